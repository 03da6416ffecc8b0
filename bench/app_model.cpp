// The UI thread while a job scans a large folder: the application model on
// a temporary database scans 100,000 files of 4 KiB (random bytes under
// .jpg names, in 1,000 folders) as its job at parallelism 4. Meanwhile, on
// the UI thread:
//  - a 10 ms timer measures how much later than due each tick comes (the
//    stall: what a user feels as a frozen window);
//  - every 100 ms, unless the last is still outstanding, a dashboard-sized
//    load (statistics, sources, backup report, the last five scan runs)
//    goes through AppModel::load on the read-only connection and is timed
//    from request to its answer on the UI thread; "query" is the part spent
//    running it on the database worker, the rest is waiting in the worker's
//    queue and in the event loop.
// After the scan the same load is timed on the idle database, and the list
// of damaged contents once (every file here is one: no dashboard figure).
// For the longest stall and the slowest query the threads' scheduler counts
// split the time into on a processor, waiting for one, and blocked.
// Then the duplicates pane (1400 x 900) shows 2,000 exact groups (the 300
// largest listed), 2,000 captures with a weaker version each and 300
// similar pairs while the revision changes as it does every 15 s while a
// job runs: in each list mode 10 refreshes that change nothing and 5 that
// change a group, a capture and a pair; the same 10 ms timer measures the
// longest stall (split as above), each reload is timed from the refresh to
// the pane settled.
// ratio = 50 ms / the longer of the two longest stalls (above 1: no stall a
// user would notice).
// The dashboard loads should stay under 250 ms (dashboard_load_under_250ms).
// Other work on the machine shows up as "waiting for a processor".
//
//   scripts/bench app_model [files]
//
// ORRIN_BENCH_QUICK=1 makes 10,000 files (an argument still wins). Runs
// with QT_QPA_PLATFORM=offscreen unless set otherwise; the settings live in
// memory, never in the user's.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "AppModel.hpp"
#include "AppBenchSupport.hpp"
#include "BenchSupport.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Platform/MediaLibraries.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Views/Archive/DuplicatesView.hpp"

using namespace orrin;
using bench::seconds;
using bench::MemorySettings;
using bench::waitFor;
namespace fs = std::filesystem;

namespace {


void makeFiles(const fs::path& root, int files) {
  std::vector<std::uint64_t> words;
  for (int i = 0; i < files; ++i) {
    const auto name = "ordner" + std::to_string(i % 1000) + "/bild" + std::to_string(i) + ".jpg";
    bench::writeRandomFile(root / name, 4096, (static_cast<std::uint64_t>(i) + 1) * 0x9E3779B97F4A7C15ull | 1, words);
  }
}

/// This thread's time on a processor and waiting for one, in seconds
/// (/proc/thread-self/schedstat); zeros where the kernel keeps no such counts.
struct SchedTimes {
  double running = 0, waiting = 0;
};

SchedTimes schedTimes(int fd) {
  char text[128] = {};
  if (fd < 0 || ::pread(fd, text, sizeof text - 1, 0) <= 0) return {};
  unsigned long long running = 0, waiting = 0;
  if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return {};
  return {static_cast<double>(running) / 1e9, static_cast<double>(waiting) / 1e9};
}

struct Dashboard {
  OrrinStats stats;
  std::vector<Source> sources;
  BackupReport backup;
  std::vector<ScanRun> runs;
  double querySeconds = 0;
  /// The worker thread's time on a processor and waiting for one during the
  /// reads; the rest of querySeconds it was blocked.
  SchedTimes querySched;
  /// Seconds of each of the reads, in the order above.
  std::array<double, 4> parts{};
};

constexpr std::array<const char*, 4> partNames{"stats", "sources", "backup_report", "scan_runs"};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

const char* phaseName(ScanProgress::Phase phase) {
  switch (phase) {
    case ScanProgress::Phase::enumerating: return "enumerating";
    case ScanProgress::Phase::hashing: return "hashing";
    case ScanProgress::Phase::analyzing: return "analyzing";
    case ScanProgress::Phase::copying: return "copying";
    case ScanProgress::Phase::finished: return "finished";
  }
  return "?";
}


/// Verified, analysed files of contents [first, first + count), one each
/// at "<prefix>IMG_<c>.JPG", in batches of 500.
void storeContents(OrrinDatabase& db, std::int64_t source, std::int64_t first, std::int64_t count,
                   const std::string& prefix) {
  const auto run = db.recordRun(source, "completed");
  for (std::int64_t start = 0; start < count; start += 500) {
    std::vector<ScannedEntry> batch;
    for (std::int64_t c = first + start; c < first + std::min(count, start + 500); ++c)
      batch.push_back({.relPath = prefix + "IMG_" + std::to_string(c) + ".JPG", .size = 2'000'000 + c % 1000});
    db.upsertFiles(batch, source, run);
    std::vector<HashInput> hashes;
    for (std::size_t k = 0; k < batch.size(); ++k) {
      Bytes digest(32, 0);
      const auto c = first + start + static_cast<std::int64_t>(k);
      for (int b = 0; b < 8; ++b) digest[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(c >> (8 * b));
      hashes.push_back({*db.fileID(source, batch[k].relPath), digest, batch[k].size, "public.jpeg"});
    }
    std::vector<AnalysisInput> analyses;
    for (const auto& record : db.recordHashes(hashes))
      if (record.needsAnalysis) {
        MediaMetadata m;
        m.pixelWidth = 4000;
        m.pixelHeight = 3000;
        analyses.push_back({record.contentID, m, IntegrityStatus::ok, std::nullopt});
      }
    db.saveAnalyses(analyses);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quick();
  const int fileCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : quick ? 10'000 : 100'000;
  // Without a display server the window system is Qt's own in memory.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);

  return bench::runInFolder("app_model", 1, argv, [&](const fs::path& temp) {
    initializeMediaLibraries();
    const bench::Scratch scratch{temp / ("orrin-bench-app-model-" + std::to_string(getpid()))};
    const auto root = scratch.dir / "quelle";
    bench::checkFreeSpace(temp, static_cast<std::uintmax_t>(fileCount) * 3 * 4096 + (256u << 20));
    const double made = seconds();
    makeFiles(root, fileCount);
    ::sync();  // no write-back of the fixture competes with the scan
    std::printf("files: %d\n", fileCount);
    std::printf("fixture_seconds: %.2f\n", seconds() - made);

    AppPorts ports = linuxPorts();
    ports.settings = std::make_shared<MemorySettings>();
    auto owner = std::make_unique<AppModel>(AppModel::Options{.ports = std::move(ports),
                                                              .databaseURL = scratch.dir / "data" / "orrin.sqlite",
                                                              .thumbnailDirectory = scratch.dir / "thumbs"});
    AppModel& model = *owner;
    bench::require(model.db() != nullptr, "no database: " + model.startupError().value_or(QString()).toStdString());
    bench::require(waitFor([&] { return model.revision() >= 1; }, 30'000), "the start-up refresh did not end");

    const auto sourceID = model.db()->addSource(SourceKind::externalArchive, "Quelle", root.string(), std::nullopt,
                                                std::nullopt, std::nullopt);
    const Source source = *model.db()->source(sourceID);
    bool refreshed = false;
    model.refresh([&] { refreshed = true; });
    bench::require(waitFor([&] { return refreshed; }, 30'000), "the refresh did not end");

    // Stalls: how much later than due each tick of the 10 ms timer comes.
    // For the longest, the thread's own counts tell where the gap went: on a
    // processor (work on the UI thread), waiting for one (the machine is
    // busy) or neither (blocked: a lock, a wait, a system call).
    std::vector<double> stalls;
    double longest = 0, longestStallAt = 0;
    std::optional<ScanProgress::Phase> longestStallPhase;
    SchedTimes longestStallSched;
    double lastTick = 0, scanStart = 0, scanEnd = 0;
    const int schedFD = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    SchedTimes lastSched = schedTimes(schedFD);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const double now = seconds();
      const auto sched = schedTimes(schedFD);
      const double stall = std::max(0.0, (now - lastTick) * 1000 - 10);
      if (stalls.empty() || stall > longest) {
        longest = stall;
        longestStallAt = now - scanStart;
        longestStallSched = {sched.running - lastSched.running, sched.waiting - lastSched.waiting};
        longestStallPhase = model.job() ? std::optional(model.job()->progress.phase) : std::nullopt;
      }
      stalls.push_back(stall);
      lastTick = now;
      lastSched = sched;
    });

    // Dashboard loads: one every 100 ms while none is outstanding (a screen
    // does not ask again before its answer came); a tick that finds one still
    // outstanding is counted as skipped.
    QObject screen;
    std::vector<double> loads, queries;
    std::array<double, 4> partMax{};
    SchedTimes slowestQuerySched;
    std::vector<std::array<double, 4>> idleParts;
    int outstanding = 0, skipped = 0;
    const auto query = [](OrrinDatabase& db) {
      Dashboard d;
      const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
      const auto schedStart = schedTimes(fd);
      const double start = seconds();
      double mark = start;
      const auto timed = [&](std::size_t part, auto read) {
        read();
        const double now = seconds();
        d.parts[part] = now - mark;
        mark = now;
      };
      timed(0, [&] { d.stats = db.stats(); });
      timed(1, [&] { d.sources = db.sources(); });
      timed(2, [&] { d.backup = db.backupReport(); });
      timed(3, [&] { d.runs = db.scanRuns(std::nullopt, 5); });
      d.querySeconds = mark - start;
      const auto schedEnd = schedTimes(fd);
      d.querySched = {schedEnd.running - schedStart.running, schedEnd.waiting - schedStart.waiting};
      if (fd >= 0) ::close(fd);
      return d;
    };
    const auto failed = [&](const Failure& failure) {
      --outstanding;
      std::fprintf(stderr, "app_model: dashboard load failed: %s\n", failure.text.toStdString().c_str());
    };
    QTimer loader;
    loader.setInterval(100);
    QObject::connect(&loader, &QTimer::timeout, [&] {
      if (outstanding > 0) {
        ++skipped;
        return;
      }
      const double requested = seconds();
      ++outstanding;
      model.load<Dashboard>(
          &screen, query,
          [&, requested](Dashboard d) {
            --outstanding;
            loads.push_back((seconds() - requested) * 1000);
            if (queries.empty() || d.querySeconds * 1000 > *std::max_element(queries.begin(), queries.end()))
              slowestQuerySched = d.querySched;
            queries.push_back(d.querySeconds * 1000);
            for (std::size_t i = 0; i < d.parts.size(); ++i) partMax[i] = std::max(partMax[i], d.parts[i] * 1000);
          },
          failed);
    });

    std::optional<ScanSummary> summary;
    bool started = false, ended = false;
    QObject::connect(&model, &AppModel::jobChanged, [&] {
      if (started && !model.job() && !ended) {
        ended = true;
        scanEnd = seconds();
        ticker.stop();
        loader.stop();
      }
    });

    scanStart = lastTick = seconds();
    ticker.start();
    loader.start();
    started = true;
    model.run(QStringLiteral("Scannen"), [source, &summary](OrrinDatabase& db, const AppModel::Progress& progress,
                                                           std::stop_token stop) {
      summary = InventoryService(db, 4).scan(source, progress, stop);
      return std::to_string(summary->filesSeen) + " Dateien erfasst, " + std::to_string(summary->hashed) +
             " Prüfsummen berechnet.";
    });
    bench::require(model.job().has_value(), "the scan did not start");
    bench::require(waitFor([&] { return ended; }, 3'600'000), "the scan did not end within an hour");
    bench::require(waitFor([&] { return outstanding == 0; }, 600'000), "dashboard loads still outstanding");
    if (model.errorMessage()) throw std::runtime_error(model.errorMessage()->toStdString());
    bench::require(summary.has_value(), "the scan left no summary");

    // The same loads on the idle database: what the reads cost without the job.
    Dashboard last;
    for (int i = 0; i < 3; ++i) {
      ++outstanding;
      model.load<Dashboard>(
          &screen, query,
          [&](Dashboard d) {
            --outstanding;
            idleParts.push_back(d.parts);
            last = std::move(d);
          },
          failed);
      bench::require(waitFor([&] { return outstanding == 0; }, 600'000), "an idle dashboard load did not end");
    }

    // The list of damaged contents is no dashboard figure: here every content
    // is one (random bytes under .jpg names), so it is read once, idle.
    std::size_t problemRows = 0;
    double problemsMs = 0;
    ++outstanding;
    model.load<std::pair<std::size_t, double>>(
        &screen,
        [](OrrinDatabase& db) {
          const double start = seconds();
          const auto rows = db.integrityProblems().size();
          return std::pair(rows, (seconds() - start) * 1000);
        },
        [&](std::pair<std::size_t, double> result) {
          --outstanding;
          std::tie(problemRows, problemsMs) = result;
        },
        failed);
    bench::require(waitFor([&] { return outstanding == 0; }, 600'000), "the integrity list did not load");

    // The duplicates pane while the revision changes.
    constexpr std::int64_t groups = 2000;
    OrrinDatabase& db = *model.db();
    const auto archiveID = db.addSource(SourceKind::nas, "Archiv", (scratch.dir / "archiv").string(), std::nullopt,
                                        std::nullopt, std::nullopt);
    const auto backupID = db.addSource(SourceKind::backup, "Backup", (scratch.dir / "backup").string(), std::nullopt,
                                       std::nullopt, std::nullopt);
    // Contents from far above the scanned ones: [0, 2000) in two copies each,
    // [2000, 6000) the two versions of 2,000 captures, all in the backup too.
    constexpr std::int64_t first = 10'000'000;
    storeContents(db, archiveID, first, 3 * groups, "");
    storeContents(db, archiveID, first, groups, "Kopie/");
    storeContents(db, backupID, first, 3 * groups, "");
    const auto path = [](std::int64_t c) { return "IMG_" + std::to_string(c) + ".JPG"; };
    const auto contentOf = [&](std::int64_t c) { return *db.file(*db.fileID(archiveID, path(c)))->contentID; };
    CaptureGrouper::Output grouping;
    std::vector<VisualPairInput> pairs;
    for (std::int64_t k = 0; k < groups; ++k) {
      const auto a = contentOf(first + groups + 2 * k), b = contentOf(first + groups + 2 * k + 1);
      grouping.groups.push_back({{a, b}, a, std::nullopt});
      grouping.roles[a] = MediaRole::original;
      grouping.roles[b] = MediaRole::derivative;
      grouping.scores[a] = 2;
      grouping.scores[b] = 1;
      if (k < 300) pairs.push_back({contentOf(first + k), contentOf(first + k + 1), 0.1 + 0.0001 * static_cast<double>(k)});
    }
    db.applyGrouping(grouping);
    db.replaceVisualPairs(pairs);
    for (int i = 0; i < 1000; ++i) db.audit("duplicate.remove", "Archiv: Kopie/" + std::to_string(i) + ".jpg", "Kopie");
    bool seeded = false;
    model.refresh([&] { seeded = true; });
    bench::require(waitFor([&] { return seeded; }, 60'000), "the refresh after seeding did not end");

    auto pane = std::make_unique<DuplicatesView>(model);
    pane->resize(1400, 900);
    pane->show();
    const double opening = seconds();
    bench::require(waitFor([&] { return pane->settled() && !pane->versions().empty(); }, 120'000),
                   "the duplicates pane did not load");
    std::printf("duplicates_open_ms: %.1f\n", (seconds() - opening) * 1000);
    std::printf("duplicates_exact_rows: %zu\n", pane->exact().size());
    std::printf("duplicates_version_rows: %zu\n", pane->versions().size());
    std::printf("duplicates_visual_rows: %zu\n", pane->visual().size());

    std::vector<double> paneStalls, unchangedReloads, changedReloads;
    double paneLongest = 0;
    double paneTick = seconds();
    QTimer paneTicker;
    paneTicker.setTimerType(Qt::PreciseTimer);
    paneTicker.setInterval(10);
    SchedTimes paneSched, paneLongestSched;
    QObject::connect(&paneTicker, &QTimer::timeout, [&] {
      const double now = seconds();
      const auto sched = schedTimes(schedFD);
      const double stall = std::max(0.0, (now - paneTick) * 1000 - 10);
      if (stall > paneLongest) {
        paneLongest = stall;
        paneLongestSched = {sched.running - paneSched.running, sched.waiting - paneSched.waiting};
      }
      paneStalls.push_back(stall);
      paneTick = now;
      paneSched = sched;
    });
    const auto reload = [&](std::vector<double>& times) {
      const double asked = seconds();
      const auto loads = pane->loads();
      bool done = false;
      model.refresh([&] { done = true; });
      bench::require(waitFor([&] { return done && pane->loads() > loads && pane->settled(); }, 60'000),
                     "a reload of the duplicates pane did not end");
      times.push_back((seconds() - asked) * 1000);
      // What changed is painted within the measured time, as the window would.
      const double painted = seconds() + 0.05;
      waitFor([&] { return seconds() > painted; }, 1000);
    };
    std::int64_t change = 0;
    for (const auto mode : {DuplicatesView::Mode::exact, DuplicatesView::Mode::versions, DuplicatesView::Mode::visual}) {
      // The user's switch of mode is no reload: it is shown before the timer runs.
      paneTicker.stop();
      pane->setMode(mode);
      const double shown = seconds() + 0.2;
      waitFor([&] { return seconds() > shown; }, 1000);
      paneTick = seconds();
      paneSched = schedTimes(schedFD);
      paneTicker.start();
      for (int i = 0; i < 10; ++i) reload(unchangedReloads);
      for (int i = 0; i < 5; ++i, ++change) {
        // A group loses its copy, a capture gets its other best, a pair
        // goes: written off the UI thread, as a job or a user's action does.
        const auto& review = pane->versions()[static_cast<std::size_t>(change)];
        pairs.erase(pairs.begin());
        bool written = false;
        model.change<bool>(
            &screen,
            [copy = "Kopie/" + path(first + change), archiveID, capture = review.capture.id,
             best = review.capture.members.back().contentID, pairs](OrrinDatabase& db) {
              db.forgetRemovedFile(*db.fileID(archiveID, copy));
              db.setBestVersion(capture, best);
              db.replaceVisualPairs(pairs);
              return true;
            },
            [&](bool) { written = true; });
        bench::require(waitFor([&] { return written; }, 60'000), "a change of the duplicates did not end");
        reload(changedReloads);
      }
    }
    paneTicker.stop();
    pane.reset();
    const auto slowest = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    std::printf("duplicates_reloads: %zu\n", unchangedReloads.size() + changedReloads.size());
    std::printf("duplicates_unchanged_reload_max_ms: %.1f\n", slowest(unchangedReloads));
    std::printf("duplicates_changed_reload_max_ms: %.1f\n", slowest(changedReloads));
    std::printf("duplicates_longest_stall_ms: %.1f\n", paneLongest);
    std::printf("duplicates_longest_stall_on_cpu_ms: %.1f\n", paneLongestSched.running * 1000);
    std::printf("duplicates_longest_stall_waiting_for_cpu_ms: %.1f\n", paneLongestSched.waiting * 1000);
    std::printf("duplicates_p99_stall_ms: %.1f\n", percentile(paneStalls, 0.99));
    std::printf("duplicates_stall_under_50ms: %s\n", paneLongest < 50 ? "yes" : "no");

    // Closing checkpoints the log into the database file; timed apart, as the
    // removal of the fixture is.
    const double closing = seconds();
    owner.reset();
    const double closed = seconds();
    fs::remove_all(scratch.dir);
    const double removed = seconds();

    const double loadMax = loads.empty() ? 0 : *std::max_element(loads.begin(), loads.end());
    std::printf("scan_seconds: %.2f\n", scanEnd - scanStart);
    std::printf("scan_files_seen: %lld\n", static_cast<long long>(summary->filesSeen));
    std::printf("scan_hashed: %lld\n", static_cast<long long>(summary->hashed));
    std::printf("ui_ticks: %zu\n", stalls.size());
    std::printf("ui_longest_stall_ms: %.1f\n", longest);
    std::printf("ui_longest_stall_at_s: %.2f\n", longestStallAt);
    std::printf("ui_longest_stall_phase: %s\n",
                longestStallPhase ? phaseName(*longestStallPhase) : "-");
    std::printf("ui_longest_stall_on_cpu_ms: %.1f\n", longestStallSched.running * 1000);
    std::printf("ui_longest_stall_waiting_for_cpu_ms: %.1f\n", longestStallSched.waiting * 1000);
    std::printf("ui_p99_stall_ms: %.1f\n", percentile(stalls, 0.99));
    std::printf("ui_stalls_over_50ms: %lld\n",
                static_cast<long long>(std::count_if(stalls.begin(), stalls.end(), [](double s) { return s > 50; })));
    std::printf("dashboard_loads: %zu\n", loads.size());
    std::printf("dashboard_loads_skipped: %d\n", skipped);
    std::printf("dashboard_load_max_ms: %.1f\n", loadMax);
    std::printf("dashboard_load_median_ms: %.1f\n", percentile(loads, 0.5));
    std::printf("dashboard_query_max_ms: %.1f\n", queries.empty() ? 0 : *std::max_element(queries.begin(), queries.end()));
    std::printf("dashboard_query_median_ms: %.1f\n", percentile(queries, 0.5));
    std::printf("dashboard_slowest_query_on_cpu_ms: %.1f\n", slowestQuerySched.running * 1000);
    std::printf("dashboard_slowest_query_waiting_for_cpu_ms: %.1f\n", slowestQuerySched.waiting * 1000);
    for (std::size_t i = 0; i < partNames.size(); ++i)
      std::printf("dashboard_query_%s_max_ms: %.1f\n", partNames[i], partMax[i]);
    for (std::size_t i = 0; i < partNames.size(); ++i) {
      double best = 1e9;
      for (const auto& parts : idleParts) best = std::min(best, parts[i] * 1000);
      std::printf("idle_query_%s_ms: %.1f\n", partNames[i], best);
    }
    std::printf("archive_contents: %lld\n", static_cast<long long>(last.stats.contents));
    std::printf("archive_damaged: %lld\n", static_cast<long long>(last.stats.damaged));
    std::printf("integrity_problem_rows: %zu\n", problemRows);
    std::printf("integrity_problems_idle_ms: %.1f\n", problemsMs);
    std::printf("dashboard_load_under_250ms: %s\n", loadMax < 250 ? "yes" : "no");
    std::printf("model_close_seconds: %.2f\n", closed - closing);
    std::printf("fixture_removal_seconds: %.2f\n", removed - closed);
    std::printf("peak_rss_mib: %ld\n", bench::peakRSSMiB());
    if (schedFD >= 0) ::close(schedFD);
    std::printf("ratio: %.2f\n", 50 / std::max({longest, paneLongest, 0.1}));
    return 0;
  });
}
