// The job runner: one job at a time on a thread of its own, its progress
// carried to the UI thread, the screens refreshed while it runs, and its
// outcome shown as a message or an error.

#include <sys/resource.h>
#include <unistd.h>

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "AppModel.hpp"
#include "HandOff.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

/// How much lower than the thread that starts it a job runs.
constexpr int jobNicenessStep = 10;

/// How a job ends that a store did not answer.
QString notAnsweringText(const QString& title, const QString& store) {
  return title + QStringLiteral(": „%1“ antwortet nicht; die Aufgabe wurde beendet. Der bisherige Fortschritt ist "
                                "gespeichert; ein erneuter Start setzt dort fort.")
                     .arg(store);
}

/// Said while a job let go waits for its stores' answer.
QString stillAsking(const QString& title) {
  return title + QStringLiteral(" wurde beendet; die Speicherorte werden geprüft …");
}

QString cancelledText(const QString& title) {
  return title + QStringLiteral(" abgebrochen. Der bisherige Fortschritt ist gespeichert; ein erneuter Start setzt "
                                "dort fort.");
}

}  // namespace

/// Progress reports of one job on their way to the UI thread. Reports that
/// arrive faster than the UI thread applies them replace each other, so a
/// service reporting every file cannot flood the event queue; a report of
/// the finished phase is never replaced.
struct AppModel::JobChannel {
  explicit JobChannel(std::uint64_t serial) : serial(serial) {}
  const std::uint64_t serial;
  std::mutex mutex;
  std::optional<ScanProgress> pending;
  bool posted = false;
  /// Set, under the exclusive lock, when the model no longer waits for the
  /// thread (it ends while the thread hangs); the thread posts nothing more.
  std::shared_mutex life;
  bool abandoned = false;
  /// Whether the thread's work has returned.
  std::mutex endMutex;
  std::condition_variable endSignal;
  bool ended = false;
  /// The last report the thread made, and when it last gave a sign of life
  /// (a report that differs from it), in steady-clock nanoseconds: a job
  /// silent on a storage place that does not answer is taken to hang in one
  /// of its calls.
  ScanProgress last;
  std::atomic<std::int64_t> lastSign{steadyNanoseconds()};

  static std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool hasEnded() {
    std::lock_guard lock(endMutex);
    return ended;
  }
};

void AppModel::run(const QString& title, Work work, std::vector<Source> watched) {
  if (!db_ || job_) return;
  // The previous job's thread has ended before its finish reached us.
  if (jobThread_.joinable()) jobThread_.join();
  std::erase_if(strays_, [](const auto& stray) { return stray->hasEnded(); });
  const auto serial = ++jobSerial_;
  job_ = Job{.title = toStdString(title), .startedAt = clock().now(), .serial = serial};
  Q_EMIT jobChanged();
  auto channel = std::make_shared<JobChannel>(serial);
  jobChannel_ = channel;
  threadChannel_ = channel;
  startTicker();
  watched_ = watched;
  watchJob(serial, std::move(watched));

  // Relative to the UI thread, so an application started with `nice` still
  // gives its window the edge over its jobs.
  const int niceness = std::min(19, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) + jobNicenessStep);
  // The job holds the database itself: a model that ends while the job hangs
  // in the kernel lets go of its handle without touching the job's.
  jobThread_ = std::jthread([this, db = db_.get(), title, serial, channel, niceness,
                             work = std::move(work)](std::stop_token stop) {
    // A job and the worker threads it starts (which inherit this) yield the
    // processor to the UI thread: a scan keeps more runnable threads busy
    // than there are cores, and at equal priority the window waited behind
    // them for a whole time slice. An idle machine still runs the job at
    // full speed. Failing leaves the job at normal priority.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
    const Progress progress = [this, channel](const ScanProgress& report) {
      {
        std::lock_guard lock(channel->mutex);
        // A progress ticker repeats its report while the work hangs: only a
        // report that differs from the last is a sign of life.
        if (report != channel->last) {
          channel->last = report;
          channel->lastSign = JobChannel::steadyNanoseconds();
        }
        if (channel->pending && channel->pending->phase == ScanProgress::Phase::finished) return;
        channel->pending = report;
        if (std::exchange(channel->posted, true)) return;
      }
      // Posted outside this lock: a job thread at low priority must never
      // hold what the UI thread takes to apply the report. The life lock is
      // taken exclusively only by the ending model.
      std::shared_lock life(channel->life);
      if (channel->abandoned) return;
      QMetaObject::invokeMethod(this, handedOff([this, channel] { applyProgress(channel); }), Qt::QueuedConnection);
    };
    std::optional<JobResult> result;
    std::exception_ptr error;
    try {
      result = work(*db, progress, stop);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::shared_lock life(channel->life);
      if (!channel->abandoned)
        QMetaObject::invokeMethod(
            this, handedOff([this, serial, result, error, title] { finishJob(serial, result, error, title); }),
            Qt::QueuedConnection);
    }
    {
      std::lock_guard lock(channel->endMutex);
      channel->ended = true;
    }
    channel->endSignal.notify_all();
  });
}

void AppModel::cancelJob() {
  if (!job_ || !jobThread_.joinable() || job_->cancelling) return;
  // Answered at once: the job says it is stopping, even while a call stuck
  // on a storage place that does not answer keeps its thread.
  jobThread_.request_stop();
  job_->cancelling = true;
  Q_EMIT jobChanged();
  // A call that hangs never sees the stop: on a store that does not answer,
  // or on one file while its store answers (a failing disk, a page locked
  // by a process that died). The stores the job works on are asked afresh
  // at once: one that does not answer ends the job as not reachable after a
  // grace in which a job that merely finishes its step ends on its own.
  // Whatever hangs, a job still running at the probe timeout is let go as
  // a cancelled one, so the window and the job runner are free again.
  struct Ending {
    bool graceOver = false;
    bool answered = false;
    bool letGo = false;
    std::optional<QString> silent;
  };
  auto ending = std::make_shared<Ending>();
  const auto serial = job_->serial;
  const auto decide = [this, serial, ending] {
    if (!ending->graceOver || !ending->answered || !ending->silent || !job_ || job_->serial != serial) return;
    abandonJob(*ending->silent);
  };
  QTimer::singleShot(ports_.probeTimeout / 4, this, [ending, decide] {
    ending->graceOver = true;
    decide();
  });
  const auto title = toQString(job_->title);
  QTimer::singleShot(ports_.probeTimeout, this, [this, serial, ending, title] {
    if (!job_ || job_->serial != serial) return;
    if (ending->silent) return abandonJob(*ending->silent);
    if (ending->answered) {
      setMessage(cancelledText(title), true);
      return letJobGo();
    }
    // The stores have not answered yet: the job goes now, and their answer
    // tells how it ended. A store merely slow on a busy machine still
    // answers, one that hangs is given up by its probe.
    ending->letGo = true;
    notePending(stillAsking(title));
    letJobGo();
  });
  probeStores(watched_, [this, ending, decide, title, watched = watched_](const StatusMap& status) {
    ending->answered = true;
    for (const auto& source : watched)
      if (answersNot(status, source.id)) {
        ending->silent = toQString(source.name);
        break;
      }
    if (!ending->letGo) return decide();
    // Unless a later job has told its own ending meanwhile.
    if (!messageIsPending_ || message_ != stillAsking(title)) return;
    if (ending->silent)
      endInError(notAnsweringText(title, *ending->silent));
    else
      setMessage(cancelledText(title), true);
  });
}

bool AppModel::endJobThread(std::chrono::milliseconds grace) {
  if (!jobThread_.joinable()) return true;
  jobThread_.request_stop();
  {
    std::unique_lock lock(threadChannel_->endMutex);
    if (threadChannel_->endSignal.wait_for(lock, grace, [&] { return threadChannel_->ended; })) {
      lock.unlock();
      jobThread_.join();
      return true;
    }
  }
  cutLoose();
  return false;
}

void AppModel::cutLoose() {
  // No lock here: a low-priority thread posting a report must never hold
  // the UI thread up. What it still posts carries a serial that no longer
  // counts; only the ending model cuts it off (`releaseStrays`).
  jobThread_.request_stop();
  jobThread_.detach();
  strays_.push_back(std::move(threadChannel_));
}

bool AppModel::releaseStrays(std::chrono::steady_clock::time_point deadline) {
  bool all = true;
  for (const auto& stray : strays_) {
    {
      std::unique_lock lock(stray->endMutex);
      if (stray->endSignal.wait_until(lock, deadline, [&] { return stray->ended; })) continue;
    }
    all = false;
    std::unique_lock life(stray->life);
    stray->abandoned = true;
  }
  return all;
}

std::function<void()> AppModel::straysEnded() const {
  return [strays = strays_] {
    for (const auto& stray : strays) {
      std::unique_lock lock(stray->endMutex);
      stray->endSignal.wait(lock, [&] { return stray->ended; });
    }
  };
}

void AppModel::watchJob(std::uint64_t serial, std::vector<Source> watched) {
  delete std::exchange(watchdog_, nullptr);
  if (watched.empty()) return;
  auto* timer = new QTimer(this);
  timer->setInterval(std::max(ports_.probeTimeout / 2, std::chrono::milliseconds(10)));
  auto probing = std::make_shared<bool>(false);
  connect(timer, &QTimer::timeout, this, [this, serial, watched, probing] {
    const auto channel = jobChannel_;
    if (!channel || channel->serial != serial || *probing) return;
    const auto sign = channel->lastSign.load();
    const auto silent = std::chrono::nanoseconds(JobChannel::steadyNanoseconds() - sign);
    if (silent < ports_.probeTimeout) return;
    // Silent for a whole probe timeout: if a storage place it works on does
    // not answer a fresh probe either, its call hangs there.
    *probing = true;
    const auto judge = [this, serial, watched, probing, channel, sign](std::optional<QString> stuck) {
      probeStores(watched, [this, serial, watched, probing, channel, sign, stuck](const StatusMap& status) {
        *probing = false;
        if (!job_ || job_->serial != serial || channel->lastSign.load() != sign) return;
        for (const auto& source : watched)
          if (answersNot(status, source.id))
            return abandonJob(toQString(source.name));
        if (stuck) endStuckTransfer(*stuck);
      });
    };
    // A transfer that moved no byte for a minute, a read or write of it
    // under way all that time, hangs on its file even while its stores
    // answer. One that merely waits (a flush, a read-back, a retry) is in
    // no such call.
    const auto now = clock().now();
    const auto call = copierCalls_.oldest();
    if (!call || now - call->began < Job::stuckAfter || !job_->standsStill(now, Job::stuckAfter))
      return judge(std::nullopt);
    // Copies run side by side: the file shown last need not be the one
    // that hangs, a read names its own.
    const auto shown = toQString(job_->progress.currentItem);
    if (!call->reading) return judge(shown);
    probePool_.start(handedOff([to = receiver(this), judge, shown, fd = call->fd] {
      std::error_code failed;
      const auto file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), failed);
      deliver(to, [judge, name = failed ? shown : toQString(file.filename())] { judge(name); });
    }));
  });
  timer->start();
  watchdog_ = timer;
}

void AppModel::abandonJob(const QString& name) {
  endInError(notAnsweringText(toQString(job_->title), name));
  letJobGo();
}

void AppModel::endStuckTransfer(const QString& item) {
  const auto transfer = item.isEmpty() ? QStringLiteral("Die Übertragung")
                                       : QStringLiteral("Die Übertragung von „%1“").arg(item);
  endInError(toQString(job_->title) + QStringLiteral(": ") + transfer +
             QStringLiteral(" kommt seit einer Minute nicht voran; die Aufgabe wurde beendet. Der bisherige "
                            "Fortschritt ist gespeichert; ein erneuter Start setzt dort fort."));
  letJobGo();
}

void AppModel::letJobGo() {
  // The thread stops at its next check once the call returns. The copier
  // writes under temporary names and every step is booked when it is done,
  // so what it leaves is what a cancelled run leaves, and a later run
  // resumes from there.
  const auto thread = jobThread_.get_id();
  cutLoose();
  // Its run ends now, as a cancelled one does; should the thread return, it
  // books what it reached after all. A job started meanwhile runs on
  // another thread and keeps its run.
  postWrite([this, thread, to = receiver(this)](OrrinDatabase& db) {
    try {
      if (db.cancelOpenRuns(thread) > 0) deliver(to, [this] { refresh(); });
    } catch (...) {
    }
  });
  endJob();
}

void AppModel::applyProgress(const std::shared_ptr<JobChannel>& channel) {
  std::optional<ScanProgress> report;
  {
    std::lock_guard lock(channel->mutex);
    channel->posted = false;
    report = std::move(channel->pending);
    channel->pending.reset();
  }
  // A report of an ended or earlier job, or one after the finished phase, changes nothing.
  if (!report || !job_ || job_->serial != channel->serial) return;
  if (job_->progress.phase == ScanProgress::Phase::finished) return;
  job_->progress = std::move(*report);
  job_->measure(clock().now());
  Q_EMIT jobChanged();
}

void AppModel::finishJob(std::uint64_t serial, std::optional<JobResult> result, std::exception_ptr error,
                         QString title) {
  if (!job_ || job_->serial != serial) return;
  if (result) {
    setMessage(title + QStringLiteral(": ") + toQString(result->text), result->warning);
  } else if (const auto failure = describeFailure(error); failure.cancelled) {
    setMessage(cancelledText(title), true);
  } else {
    endInError(title + QStringLiteral(": ") + failure.text);
  }
  endJob();
}

void AppModel::endInError(const QString& text) {
  // The alert tells it now; the status bar keeps telling how the last job
  // ended instead of what an earlier one said.
  setErrorMessage(text);
  warn(text);
}

void AppModel::endJob() {
  job_.reset();
  jobChannel_.reset();
  // A job may have purged contents whose ids a later content takes over;
  // images in memory are made again from the disk cache cheaply.
  thumbnails_.clear();
  Q_EMIT jobChanged();
  delete std::exchange(ticker_, nullptr);
  delete std::exchange(watchdog_, nullptr);
  watched_.clear();
  refresh();
}

void AppModel::startTicker() {
  delete std::exchange(ticker_, nullptr);
  auto* timer = new QTimer(this);
  timer->setInterval(ports_.refreshInterval);
  connect(timer, &QTimer::timeout, this, [this] { refresh(); });
  timer->start();
  ticker_ = timer;
}

}  // namespace orrin
