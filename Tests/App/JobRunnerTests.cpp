/*
 * Tests how a job's rates and remaining time are computed, how failures are worded, and how the
 * app model runs a job in the background. The Job tests pass made-up time points to a bare object,
 * so they need no waiting. The fixture tests hand the model a function that runs on another thread
 * and talks back through its progress callback. They hold that function open with a promise or a
 * flag, wait until it has started, and then poll with waitFor until the model has taken over the
 * report or the ending.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <system_error>

#include "AppFixture.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;

namespace {

// Builds a copying report from bare counters. The argument order is read, written, done, total; a
// total left at 0 suits the tests that look at rates only.
ScanProgress transfer(std::int64_t read, std::int64_t written, std::int64_t done, std::int64_t total = 0) {
  ScanProgress p{.phase = ScanProgress::Phase::copying};
  p.transfer = TransferMeter::Snapshot{.read = read, .written = written, .totalBytes = total, .doneBytes = done};
  return p;
}

}  // namespace

// A rate is the counter difference over the time since the stored sample, so the first call has
// nothing to compare with. At 500 ms the difference still counts from the sample at t0: (600 -
// 100) / 0.5 s = 1000. The first real rate is taken as it is, later ones are blended.
TEST(Job, RatesAreSampledAtMostEveryFourTenthsAndSmoothed) {
  const Clock::TimePoint t0{};
  Job job{.title = "Import", .startedAt = t0};
  job.progress = transfer(100, 100, 100);
  job.measure(t0);  // the first report only samples
  EXPECT_EQ(job.readRate, 0);
  ASSERT_TRUE(job.sample);

  job.progress = transfer(400, 400, 400);
  job.measure(t0 + 300ms);  // too soon: nothing changes, not even the sample
  EXPECT_EQ(job.readRate, 0);
  EXPECT_EQ(job.sample->first, t0);

  job.progress = transfer(600, 350, 300);
  job.measure(t0 + 500ms);  // raw rates over 0.5 s
  EXPECT_DOUBLE_EQ(job.readRate, 1000);
  EXPECT_DOUBLE_EQ(job.writeRate, 500);
  EXPECT_DOUBLE_EQ(job.doneRate, 400);

  job.progress = transfer(1600, 50, 300);
  job.measure(t0 + 1500ms);  // 0.2 × 1000 + 0.8 × 1000; a falling counter samples 0
  EXPECT_DOUBLE_EQ(job.readRate, 1000);
  EXPECT_DOUBLE_EQ(job.writeRate, 400);
  EXPECT_DOUBLE_EQ(job.doneRate, 320);

  // With a rate and a sample given from the start, a single call shows the weights: 2000 bytes in
  // one second blend to 0.2 × 2000 + 0.8 × 1000 = 1200.
  Job smoothed{.readRate = 1000, .sample = std::pair{t0, TransferMeter::Snapshot{}}};
  smoothed.progress = transfer(2000, 0, 0);
  smoothed.measure(t0 + 1s);
  EXPECT_DOUBLE_EQ(smoothed.readRate, 1200);
}

TEST(Job, RatesFallToZeroAndTheRemainingTimeIsUnknownWhileNothingMoves) {
  const Clock::TimePoint t0{};
  Job job{.title = "Import", .startedAt = t0};
  job.progress = transfer(0, 0, 0, 10'000);
  job.measure(t0);
  job.progress = transfer(1000, 1000, 500, 10'000);
  // This is the last movement the counters show until 3 s. It gives a read rate of 1000 / 0.5 s =
  // 2000 and a done rate of 1000.
  job.measure(t0 + 500ms);
  ASSERT_GT(job.readRate, 0);
  ASSERT_TRUE(job.remaining(t0 + 500ms));
  // The ticker repeats the same counters while a copy hangs.
  for (auto t = t0 + 1s; t < t0 + 2500ms; t += 500ms) {
    job.measure(t);
    EXPECT_GT(job.readRate, 0) << "a short pause only slows the rates";
  }
  // Two seconds have now passed since the last movement at 0.5 s. The rates drop to exactly 0 here
  // instead of fading further, and the estimate goes with them, whereas at 1.5 s of standstill
  // they were still positive.
  job.measure(t0 + 2500ms);
  EXPECT_EQ(job.readRate, 0);
  EXPECT_EQ(job.writeRate, 0);
  EXPECT_EQ(job.doneRate, 0);
  EXPECT_FALSE(job.remaining(t0 + 2500ms)) << "no estimate from items while the bytes stand still";
  // Moving again measures again.
  job.progress = transfer(2000, 2000, 1500, 10'000);
  job.measure(t0 + 3s);
  EXPECT_GT(job.readRate, 0);
  EXPECT_TRUE(job.remaining(t0 + 3s));
}

TEST(Job, RemainingFromBytesElseItemsElseNone) {
  const Clock::TimePoint t0{};
  Job job{.startedAt = t0, .doneRate = 100};
  // Bytes come first when a rate is known: (5000 - 1000) bytes left at 100 per second make 40
  // seconds.
  job.progress = transfer(0, 0, 1000, 5000);
  EXPECT_DOUBLE_EQ(*job.remaining(t0), 40);

  Job items{.startedAt = t0};
  // Without byte counters the elapsed time per item is carried forward. Ten items in 20 s are 2 s
  // each, so the 30 still open take 60 s.
  items.progress = {.phase = ScanProgress::Phase::hashing, .processed = 10, .total = 40};
  EXPECT_DOUBLE_EQ(*items.remaining(t0 + 20s), 60);
  items.progress.processed = 50;  // more than announced: negative, not clamped
  EXPECT_LT(*items.remaining(t0 + 20s), 0);

  EXPECT_FALSE(Job{}.remaining(t0));
  // Items done at once give no rate yet.
  items.progress.processed = 10;
  // The average needs some elapsed time to divide by. At 0 s and still at 0.9 s after the start
  // there is no estimate, although ten items are done.
  EXPECT_FALSE(items.remaining(t0));
  EXPECT_FALSE(items.remaining(t0 + 900ms));
}

TEST(Failure, SystemErrorsReadInGerman) {
  // Several error numbers share one phrase, such as EACCES and EPERM. The last row stands for a
  // number without a phrase of its own, which is shown by its symbolic name.
  const struct {
    int error;
    std::string phrase;
  } rows[] = {
      {ENOENT, "die Datei oder der Ordner ist nicht vorhanden"},
      {EACCES, "keine Berechtigung"},
      {EPERM, "keine Berechtigung"},
      {ENOSPC, "kein freier Speicherplatz"},
      {EDQUOT, "kein freier Speicherplatz"},
      {EROFS, "der Datenträger ist schreibgeschützt"},
      {ENAMETOOLONG, "der Pfad ist zu lang"},
      {ELOOP, "symbolische Verknüpfung, der nicht gefolgt wird, oder eine Verknüpfungsschleife"},
      {EIO, "Ein-/Ausgabefehler des Datenträgers"},
      {EBUSY, "die Datei ist in Gebrauch"},
      {ESTALE, "die Verbindung zur Netzwerkfreigabe ist veraltet – Freigabe neu verbinden"},
      {ETIMEDOUT, "der Speicherort antwortet nicht (Zeitüberschreitung)"},
      {EXDEV, "Systemfehler EXDEV"},
  };
  // The parameter is auto so that the exception keeps its concrete type. Taken as a std::exception
  // it would be sliced, and describeFailure could no longer find the path or the error code.
  const auto text = [](auto error) { return describeFailure(std::make_exception_ptr(error)).text.toStdString(); };
  for (const auto& row : rows) {
    const std::error_code code(row.error, std::generic_category());
    EXPECT_EQ(text(std::filesystem::filesystem_error("open", "/a/b.jpg", code)),
              "Dateisystemfehler bei „/a/b.jpg“: " + row.phrase);
    // The system's English text inside what() must not show: the caller's prefix stays and the
    // German phrase takes the place of the rest. Without a prefix, as in the next check, the
    // phrase stands alone.
    EXPECT_EQ(text(std::system_error(code, "b.jpg: Lesefehler")), "b.jpg: Lesefehler: " + row.phrase);
    EXPECT_EQ(text(std::system_error(row.error, std::system_category())), row.phrase);
  }
  // Errors of other categories keep their own text.
  EXPECT_EQ(text(std::system_error(std::make_error_code(std::future_errc::broken_promise), "Auftrag")),
            std::system_error(std::make_error_code(std::future_errc::broken_promise), "Auftrag").what());
}

TEST_F(AppFixture, OneJobAtATimeWithItsSentenceAndRates) {
  auto& m = start();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::function<void(const ScanProgress&)> report;
  std::promise<void> reported;
  // The body blocks on the shared future, so the job stays current until release is set. The
  // progress callback is copied out to let the test send reports itself, at moments it chooses.
  m.run("Scannen", [&, released](OrrinDatabase&, const AppModel::Progress& progress, std::stop_token) {
    report = progress;
    reported.set_value();
    released.wait();
    return std::string("3 Dateien gesehen.");
  });
  ASSERT_TRUE(m.job());
  // A second run() while a job is current is dropped, not queued: the title stays and this
  // function's text does not turn up in the final message.
  m.run("Analyse", [](OrrinDatabase&, const AppModel::Progress&, std::stop_token) { return std::string("x"); });
  EXPECT_EQ(m.job()->title, "Scannen");

  // Waiting for the promise makes the worker's write to report visible here. Calling report
  // earlier could race with that assignment.
  reported.get_future().wait();
  report(transfer(100, 0, 0));
  // The first report has to be measured before the clock moves on. Otherwise both reports could be
  // sampled at the same time, and the expected 500 bytes / 0.5 s = 1000 would not come out.
  ASSERT_TRUE(waitFor([&] { return m.job()->progress.transfer.has_value(); }));
  clock.advance(500ms);
  report(transfer(600, 0, 0));
  ASSERT_TRUE(waitFor([&] { return m.job()->readRate > 0; }));
  EXPECT_DOUBLE_EQ(m.job()->readRate, 1000);

  release.set_value();
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  EXPECT_EQ(m.message(), "Scannen: 3 Dateien gesehen.");
  EXPECT_FALSE(m.messageIsWarning());
  EXPECT_FALSE(m.errorMessage());
}

TEST_F(AppFixture, ReportsOfEndedJobsAndAfterTheFinishedPhaseAreDropped) {
  auto& m = start();
  AppModel::Progress first;
  m.run("Backup", [&](OrrinDatabase&, const AppModel::Progress& progress, std::stop_token) {
    // The copied callback outlives its job, which lets the test call it later while another job is
    // current.
    first = progress;
    return std::string("fertig.");
  });
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));

  std::promise<void> release;
  auto released = release.get_future().share();
  AppModel::Progress second;
  std::promise<void> started;
  m.run("Import", [&, released](OrrinDatabase&, const AppModel::Progress& progress, std::stop_token) {
    second = progress;
    started.set_value();
    released.wait();
    return std::string("fertig.");
  });
  started.get_future().wait();
  first({.phase = ScanProgress::Phase::hashing, .processed = 7, .total = 9, .currentItem = "alt"});
  second({.phase = ScanProgress::Phase::finished, .processed = 5, .total = 5});
  ASSERT_TRUE(waitFor([&] { return m.job()->progress.phase == ScanProgress::Phase::finished; }));
  // A job's reports may still trickle in after its finished phase. This one would set the display
  // back from 5 to 1, so the phase must hold. As nothing visible should happen, the test drains
  // the model instead of waiting for a change.
  second({.phase = ScanProgress::Phase::copying, .processed = 1, .total = 5});
  drain(m);
  EXPECT_EQ(m.job()->progress.phase, ScanProgress::Phase::finished);
  EXPECT_EQ(m.job()->progress.processed, 5);
  release.set_value();
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
}

// The status bar tells how the last job ended: after a failure not the
// earlier job's tick, but the failure as a warning, besides the alert.
TEST_F(AppFixture, FailureReplacesTheLastMessageAndCancellationIsAWarning) {
  auto& m = start();
  m.run("Scannen", [](OrrinDatabase&, const AppModel::Progress&, std::stop_token) { return std::string("ok."); });
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  // A lambda that only throws would be deduced to return void, so the return type is spelled out.
  // The same goes for the cancelled job below.
  m.run("Import", [](OrrinDatabase&, const AppModel::Progress&, std::stop_token) -> std::string {
    throw OrrinError::sourceUnavailable("NAS");
  });
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  EXPECT_EQ(m.errorMessage(), "Import: Quelle nicht erreichbar: NAS");
  EXPECT_EQ(m.message(), m.errorMessage());
  EXPECT_TRUE(m.messageIsWarning());

  std::promise<void> started;
  m.run("Prüfen", [&](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) -> std::string {
    started.set_value();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    throw CancellationError();
  });
  // Cancelling only after the body has begun makes sure that it is the running function that sees
  // the stop request and ends by throwing.
  started.get_future().wait();
  m.cancelJob();
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  EXPECT_EQ(m.message(), "Prüfen abgebrochen. Der bisherige Fortschritt ist gespeichert; ein erneuter Start setzt "
                         "dort fort.");
  EXPECT_TRUE(m.messageIsWarning());
}

TEST_F(AppFixture, ScreensAreRefreshedWhileAJobRuns) {
  auto p = ports();
  // The short interval lets several refreshes fall within the test's waiting time.
  p.refreshInterval = 50ms;
  auto& m = start(std::move(p));
  std::atomic<bool> done{false};
  m.run("Scannen", [&](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) {
    while (!done && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
    return std::string("ok.");
  });
  // Two steps are asked for, since a single one could come from the start of the job and would not
  // show a repeating refresh.
  const auto before = m.revision();
  EXPECT_TRUE(waitFor([&] { return m.revision() >= before + 2; }));
  done = true;
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  // After the job and its last refresh the ticker is gone: no timer of the
  // model repeats any more.
  drain(m);
  for (const auto* timer : m.findChildren<QTimer*>()) EXPECT_FALSE(timer->isActive() && !timer->isSingleShot());
}

TEST_F(AppFixture, JobsAndTheThreadsTheyStartYieldToTheUIThread) {
  auto& m = start();
  const int ui = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  // Both start at the UI thread's own value, so a job whose priority was not changed fails the
  // comparison below.
  std::atomic<int> job{ui}, started{ui};
  m.run("Scannen", [&](OrrinDatabase&, const AppModel::Progress&, std::stop_token) {
    job = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // On Linux a new thread inherits the nice value of the thread that creates it, so helpers a
    // job starts are lowered along with it. The join ensures that the value is stored before the
    // job ends.
    std::thread([&] { started = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }).join();
    return std::string("ok.");
  });
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  // Lower than the UI thread, unless that already runs at the lowest priority.
  if (ui < 19) {
    // A larger nice value means a lower priority; 19 is the end of the scale, where nothing lower
    // is left to compare.
    EXPECT_GT(job, ui);
  }
  EXPECT_EQ(started, job);
}
