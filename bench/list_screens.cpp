// The list screens on a large archive: the application model on a database
// with 100,000 rows for each list (damaged contents, copies with a changed
// checksum, unreadable files, versions and uncertain captures, placeholders,
// missing files, duplicate groups, visual pairs, deletion requests, the
// items of one import, archive files without a backup copy, the library)
// and each real screen in a 1200 × 800 window, offscreen. Each screen is
// opened (its tab or mode chosen), its load waited for, its longest list
// scrolled to the end and back in 200 steps. The import items and the
// archive files without a backup copy are read page by page: their lists
// are scrolled until their last row has come, then back.
//
// Besides, one small picture lies in 10,000 folders of the archive: the
// exact pane is opened on that group and its copies are scrolled
// ("exact_group", with "exact_group_copies: N").
//
// Per screen: the rows shown, the longest stall of the UI thread (how much
// later than due a 1 ms timer came) and the memory the screen added (the
// highest resident size while it was open above the size before it). The
// screen is closed before the next one opens.
// ratio = 50 ms / the longest stall of all screens; the run fails when a
// stall passes 50 ms or a screen adds more than 40 MiB + 4 KiB per row of
// the fixture (430 MiB at 100,000 rows; a widget per row costs ~36 KiB).
//
//   scripts/bench list_screens [rows [screen]]
//
// A screen name (its prefix, e.g. "quality") measures only those screens.
// ORRIN_BENCH_QUICK=1 makes 10,000 rows (an argument still wins).

#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "AppModel.hpp"
#include "AppBenchSupport.hpp"
#include "BenchSupport.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Views/Archive/DeletionView.hpp"
#include "Views/Archive/DuplicateCopies.hpp"
#include "Views/Archive/DuplicatesView.hpp"
#include "Views/Archive/QualityView.hpp"
#include "Views/Dashboard/BackupView.hpp"
#include "Views/Library/LibraryView.hpp"
#include "Views/Sources/ImportHistoryView.hpp"

using namespace orrin;
using bench::seconds;
using bench::MemorySettings;
using bench::waitFor;
namespace fs = std::filesystem;

namespace {

constexpr double stallBoundMs = 50;
/// What a screen may add per row of the archive's lists (the fixture's row
/// count), whether it shows them all or reads them to show a part: the
/// records read on the database worker (about 600 bytes for a content),
/// kept as the answer shown and as the model's rows, SQLite's pages read
/// for them and what the allocator keeps of the worker's memory. A
/// thumbnail and a badge widget per row cost about 36 KiB a row (726 MiB
/// for 20,601 rows).
constexpr double bytesPerRowBound = 4096;
/// What a screen costs whatever its rows: its widgets, fonts and symbols,
/// the thumbnails of the rows in sight, the glyph caches.
constexpr double screenBaseMiB = 40;
/// The fixture's row count, which the memory bound is taken of.
double fixtureRows = 0;
/// The copies of the one exact group that a placeholder picture makes.
constexpr std::int64_t groupCopies = 10'000;



/// Runs the event loop for `ms` milliseconds.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

/// The longest gap of the UI thread and the highest resident size, both
/// read on a 1 ms timer while the watch runs.
class Watch {
 public:
  Watch() {
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(1);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const double now = seconds();
      longestMs_ = std::max(longestMs_, (now - last_) * 1000 - 1);
      last_ = now;
      // The resident size every 20 ticks: reading it costs a little itself.
      if (++ticks_ % 20 == 0) peakMiB_ = std::max(peakMiB_, residentMiB());
    });
  }
  void start() {
    longestMs_ = 0;
    baseMiB_ = peakMiB_ = residentMiB();
    last_ = seconds();
    tick_.start();
  }
  void stop() {
    // What happened since the last tick counts too.
    longestMs_ = std::max(longestMs_, (seconds() - last_) * 1000 - 1);
    peakMiB_ = std::max(peakMiB_, residentMiB());
    tick_.stop();
  }
  double longestMs() const { return longestMs_; }
  double addedMiB() const { return peakMiB_ - baseMiB_; }

 private:
  QTimer tick_;
  double last_ = 0;
  double longestMs_ = 0;
  double baseMiB_ = 0;
  double peakMiB_ = 0;
  long ticks_ = 0;
};

/// The list of the screen with the most rows that is in sight.
QAbstractItemView* longestList(QWidget& screen) {
  QAbstractItemView* longest = nullptr;
  for (auto* view : screen.findChildren<QAbstractItemView*>())
    if (view->isVisible() && view->model() &&
        (!longest || view->model()->rowCount() > longest->model()->rowCount()))
      longest = view;
  return longest;
}

/// Drags the list's scroll bar to the end and back in 200 steps, each
/// painted before the next.
void scrollThrough(QAbstractItemView& list) {
  auto* bar = list.verticalScrollBar();
  const int steps = 100;
  for (int pass = 0; pass < 2; ++pass)
    for (int step = 1; step <= steps; ++step) {
      const int to = pass == 0 ? step : steps - step;
      bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * to / steps));
      spin(4);
    }
  spin(50);
}

/// Drags the scroll bar of a paged list to its end, again after each page
/// that came, each painted before the next, until no page follows; then
/// back to the top in 100 steps.
void scrollToLastRow(QAbstractItemView& list) {
  auto* bar = list.verticalScrollBar();
  auto& rows = *list.model();
  while (true) {
    const int shown = rows.rowCount();
    // Lays out the rows that came before it goes to the end.
    list.scrollToBottom();
    spin(4);
    bench::require(waitFor([&] { return rows.rowCount() > shown || !rows.canFetchMore({}); }, 60'000),
                   "no page of the list came after row " + std::to_string(shown));
    if (!rows.canFetchMore({})) break;
  }
  const int steps = 100;
  const int top = bar->maximum();
  for (int step = 1; step <= steps; ++step) {
    bar->setValue(static_cast<int>(static_cast<long long>(top) * (steps - step) / steps));
    spin(4);
  }
  spin(50);
}

struct Figures {
  std::string name;
  int rows = 0;
  double openMs = 0;
  double stallMs = 0;
  double addedMiB = 0;
  double boundMiB = 0;
};

/// Opens a screen with `open`, waits until `ready`, scrolls its longest
/// list; `close` ends it. The figures cover all of it.
/// The screens measured: those whose name starts with this.
std::string only;

Figures measure(const std::string& name, Watch& watch, const std::function<QWidget*()>& open,
                const std::function<bool()>& ready, const std::function<void()>& close,
                const std::function<QAbstractItemView*(QWidget&)>& scrolled = longestList,
                const std::function<void(QAbstractItemView&)>& scroll = scrollThrough) {
  Figures figures{.name = name};
  if (!name.starts_with(only)) return figures;
  watch.start();
  const double start = seconds();
  QWidget* screen = open();
  bench::require(waitFor(ready, 300'000), name + ": the screen's load did not arrive");
  spin(20);
  figures.openMs = (seconds() - start) * 1000;
  auto* list = scrolled(*screen);
  bench::require(list != nullptr, name + ": no list in sight");
  scroll(*list);
  // A paged list has grown while it was scrolled.
  figures.rows = list->model()->rowCount();
  watch.stop();
  figures.stallMs = watch.longestMs();
  figures.addedMiB = watch.addedMiB();
  figures.boundMiB = screenBaseMiB + fixtureRows * bytesPerRowBound / (1 << 20);
  close();
  spin(50);
  std::printf("%s_rows: %d\n", name.c_str(), figures.rows);
  std::printf("%s_open_ms: %.1f\n", name.c_str(), figures.openMs);
  std::printf("%s_stall_ms: %.1f\n", name.c_str(), figures.stallMs);
  std::printf("%s_added_mib: %.1f\n", name.c_str(), figures.addedMiB);
  std::fflush(stdout);
  return figures;
}

// --- The fixture ---------------------------------------------------------------------

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string what = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(what + " in: " + sql.substr(0, 120));
  }
}

Bytes digestOf(std::int64_t c) {
  Bytes d(32, 0);
  for (int k = 0; k < 8; ++k) d[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(c >> (8 * k));
  d[31] = 0x5a;
  return d;
}

struct Stores {
  std::int64_t archive, backup, cloud, disk;
};

/// `rows` damaged contents in the archive through the project's own
/// methods, in batches; then with plain SQL in a few statements: a second
/// archive copy of each whose checksum changed (exact duplicates and
/// checksum mismatches), a placeholder, an unreadable and a missing copy of
/// each on other sources, captures of two contents (every one uncertain, one version the
/// weaker), visual pairs, deletion requests and one import of every file.
Stores fillListsArchive(const fs::path& database, const fs::path& root, std::int64_t rows) {
  Stores stores{};
  {
    OrrinDatabase db(database);
    const auto add = [&](SourceKind kind, const char* name) {
      fs::create_directories(root / name);
      return db.addSource(kind, name, (root / name).string(), std::nullopt, std::nullopt, std::nullopt);
    };
    stores = {add(SourceKind::nas, "Archiv"), add(SourceKind::backup, "Backup"), add(SourceKind::oneDrive, "OneDrive"),
              add(SourceKind::externalArchive, "Platte")};
    const auto run = db.recordRun(stores.archive, "completed");
    for (std::int64_t start = 0; start < rows; start += 1000) {
      std::vector<ScannedEntry> batch;
      for (std::int64_t c = start; c < std::min(rows, start + 1000); ++c)
        batch.push_back({.relPath = std::to_string(2010 + c % 15) + "/IMG_" + std::to_string(c) + ".JPG",
                         .size = 2'000'000 + c % 4'000'000, .mtime = 1.3e9 + static_cast<double>(c) * 600,
                         .takenAt = 1.3e9 + static_cast<double>(c) * 600});
      db.upsertFiles(batch, stores.archive, run);
      std::vector<HashInput> hashes;
      for (const auto& entry : batch)
        hashes.push_back({*db.fileID(stores.archive, entry.relPath),
                          digestOf(std::stoll(entry.relPath.substr(entry.relPath.find('_') + 1))), entry.size,
                          "public.jpeg"});
      std::vector<AnalysisInput> analyses;
      for (const auto& record : db.recordHashes(hashes)) {
        MediaMetadata m;
        m.pixelWidth = 6000;
        m.pixelHeight = 4000;
        m.cameraModel = "EOS R6";
        analyses.push_back({record.contentID, m, IntegrityStatus::truncated, "Datei endet vorzeitig"});
      }
      db.saveAnalyses(analyses);
    }
    // One small picture copied into 10,000 folders of the archive: the
    // largest exact group, which the pane selects when it opens.
    std::vector<HashInput> placeholder;
    for (std::int64_t start = 0; start < groupCopies; start += 1000) {
      std::vector<ScannedEntry> batch;
      for (std::int64_t c = start; c < std::min(groupCopies, start + 1000); ++c)
        batch.push_back({.relPath = "Alben/Album " + std::to_string(c) + "/platzhalter.jpg", .size = 4'000,
                         .mtime = 1.3e9, .takenAt = 1.3e9});
      db.upsertFiles(batch, stores.archive, run);
      for (const auto& entry : batch)
        placeholder.push_back({*db.fileID(stores.archive, entry.relPath), digestOf(-1), entry.size, "public.jpeg"});
    }
    db.recordHashes(placeholder);
  }
  sqlite3* db = nullptr;
  bench::require(sqlite3_open(database.c_str(), &db) == SQLITE_OK, "the database does not open");
  const auto id = [](std::int64_t value) { return std::to_string(value); };
  const auto archive = id(stores.archive);
  try {
    exec(db, "BEGIN");
    const std::string copyColumns =
        "(source_id, rel_path, base_name, size, mtime, content_id, availability, taken_at, hash_mismatch, "
        "first_seen_run, last_seen_run, missing_since)";
    const std::string from = " FROM file WHERE source_id = " + archive;
    exec(db, "INSERT INTO file " + copyColumns + " SELECT " + archive +
                 ", 'Kopie/' || rel_path, base_name, size, mtime, content_id, 'local', taken_at, 1, first_seen_run, "
                 "last_seen_run, NULL" + from);
    exec(db, "INSERT INTO file " + copyColumns + " SELECT " + id(stores.cloud) +
                 ", rel_path, base_name, size, mtime, NULL, 'placeholder', taken_at, 0, first_seen_run, "
                 "last_seen_run, NULL" + from + " AND rel_path NOT LIKE 'Kopie/%'");
    exec(db, "INSERT INTO file " + copyColumns + " SELECT " + id(stores.cloud) +
                 ", 'Unlesbar/' || rel_path, base_name, size, mtime, NULL, 'unreadable', taken_at, 0, first_seen_run, "
                 "last_seen_run, NULL" + from + " AND rel_path NOT LIKE 'Kopie/%'");
    exec(db, "INSERT INTO file " + copyColumns + " SELECT " + id(stores.disk) +
                 ", rel_path, base_name, size, mtime, content_id, 'local', taken_at, 0, first_seen_run, "
                 "last_seen_run, 1.7e9 + id" + from + " AND rel_path NOT LIKE 'Kopie/%'");
    // Captures of two contents each: the even one is the best version.
    exec(db, "INSERT INTO capture (id, taken_at, best_content_id, uncertain, note) SELECT id, 1.3e9 + id, id, 1, "
             "'Zeitstempel widersprüchlich' FROM content WHERE id % 2 = 0");
    exec(db, "UPDATE content SET capture_id = id - id % 2, role = CASE WHEN id % 2 = 0 THEN 'original' ELSE "
             "'edited' END WHERE id - id % 2 IN (SELECT id FROM capture)");
    exec(db, "INSERT INTO visual_pair (a, b, distance) SELECT id, id + 1, 0.05 + (id % 100) / 1000.0 FROM content "
             "WHERE id % 2 = 0 AND id + 1 IN (SELECT id FROM content)");
    exec(db, "INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) SELECT id, "
             "'Überzählige Kopie im Archiv', 2, 'proposed', 1.7e9" + from + " AND rel_path LIKE 'Kopie/%'");
    exec(db, "INSERT INTO import_run (source_id, archive_source_id, started_at, finished_at, status, copied, bytes) "
             "SELECT " + id(stores.disk) + ", " + archive + ", 1.7e9, 1.7e9 + 3600, 'completed', COUNT(*), SUM(size)" +
             from + " AND rel_path NOT LIKE 'Kopie/%'");
    exec(db, "INSERT INTO import_item (run_id, file_id, status, content_id, original_name, archive_rel_path, "
             "archive_file_id, renamed, date_source, created_at) SELECT (SELECT MAX(id) FROM import_run), d.id, "
             "'copied', d.content_id, d.base_name, a.rel_path, a.id, 0, 'exif', 1.7e9 FROM file d JOIN file a ON "
             "a.source_id = " + archive + " AND a.rel_path = d.rel_path WHERE d.source_id = " + id(stores.disk));
    exec(db, "COMMIT");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
  return stores;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quick();
  const std::int64_t rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : quick ? 10'000 : 100'000;
  if (argc > 2) only = argv[2];
  fixtureRows = static_cast<double>(rows);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  // As the application does before its window: loading the image
  // libraries' modules when the first thumbnail is made would block every
  // thread that starts a thread meanwhile, the UI thread too.
  initializeMediaLibraries();

  return bench::runInFolder("list_screens", 1, argv, [&](const fs::path& temp) {
    const bench::Scratch scratch{temp / ("orrin-bench-lists-" + std::to_string(getpid()))};
    const auto database = scratch.dir / "data" / "orrin.sqlite";
    fs::create_directories(database.parent_path());
    const double made = seconds();
    const auto stores = fillListsArchive(database, scratch.dir / "stores", rows);
    std::printf("rows: %lld\n", static_cast<long long>(rows));
    std::printf("fixture_seconds: %.1f\n", seconds() - made);
    std::fflush(stdout);

    AppPorts ports = linuxPorts();
    ports.settings = std::make_shared<MemorySettings>();
    AppModel model(AppModel::Options{
        .ports = std::move(ports), .databaseURL = database, .thumbnailDirectory = scratch.dir / "thumbs"});
    bench::require(model.db() != nullptr, "no database");
    bench::require(waitFor([&] { return model.revision() >= 1; }, 600'000), "the start-up refresh did not end");
    spin(200);

    Watch watch;
    std::vector<Figures> all;
    std::unique_ptr<QWidget> shown;
    const auto show = [&](QWidget* screen) {
      shown.reset(screen);
      screen->resize(1200, 800);
      screen->show();
      return screen;
    };
    const auto close = [&] { shown.reset(); };
    // The application's first window loads the fonts and styles when it
    // starts (app_start measures that): a window is shown and painted
    // before the first screen here, so it does not count as that screen's.
    {
      QLabel first(QStringLiteral("Ambrelon"));
      first.show();
      first.repaint();
      spin(50);
    }

    // Qualität: the pane opens on "Beschädigt"; each further tab is chosen in it.
    QualityView* quality = nullptr;
    const char* tabNames[] = {"damaged", "mismatch", "unreadable", "weaker", "uncertain", "placeholders", "missing"};
    static_assert(std::size(tabNames) == std::size(qualityTabs));
    for (const auto tab : qualityTabs) {
      const auto name = std::string("quality_") + tabNames[static_cast<int>(tab)];
      all.push_back(measure(
          name, watch,
          [&]() -> QWidget* {
            if (!quality) return quality = static_cast<QualityView*>(show(new QualityView(model)));
            quality->setTab(tab);
            return quality;
          },
          [&] { return quality->settled(); }, [] {}));
    }
    close();

    // Duplikate: each mode on a new pane, as when the area is opened on it.
    const std::pair<const char*, DuplicatesView::Mode> modes[] = {{"duplicates_exact", DuplicatesView::Mode::exact},
                                                                  {"duplicates_versions", DuplicatesView::Mode::versions},
                                                                  {"duplicates_visual", DuplicatesView::Mode::visual}};
    // The lists of groups, captures and pairs; the exact pane opens on the
    // largest group, whose copies it lists beside them.
    const auto modeList = [](QWidget& screen) -> QAbstractItemView* {
      for (const auto* name : {"exactList", "versionList", "visualList"})
        if (auto* list = screen.findChild<QAbstractItemView*>(QLatin1String(name)); list && list->isVisible())
          return list;
      return nullptr;
    };
    for (const auto& [name, mode] : modes) {
      DuplicatesView* duplicates = nullptr;
      all.push_back(measure(
          name, watch,
          [&, mode = mode] {
            duplicates = static_cast<DuplicatesView*>(show(new DuplicatesView(model)));
            duplicates->setMode(mode);
            return duplicates;
          },
          [&] { return duplicates->settled(); }, close, modeList));
    }

    // The group of 10,000 copies: the pane opened on it, its copies scrolled.
    DuplicatesView* group = nullptr;
    std::int64_t listed = 0;
    std::int64_t inGroup = 0;  // the archive's copies and those the backup holds
    const auto copiesList = [&listed](QWidget& screen) {
      auto* list = screen.findChild<QAbstractItemView*>(QStringLiteral("copiesList"));
      listed = 0;
      // The rows are the copies and a heading per store.
      if (list)
        for (int row = 0; row < list->model()->rowCount(); ++row)
          listed += list->model()->index(row, 0).data(DuplicateCopiesModel::HeadingRole).toBool() ? 0 : 1;
      return list;
    };
    const auto figures = measure(
        "exact_group", watch,
        [&] {
          group = static_cast<DuplicatesView*>(show(new DuplicatesView(model)));
          return group;
        },
        [&] {
          if (!group->settled()) return false;
          const auto largest = std::max_element(group->exact().begin(), group->exact().end(),
                                                [](const auto& a, const auto& b) { return a.size() < b.size(); });
          if (largest == group->exact().end()) return false;
          const auto key = *largest->front().contentID;
          inGroup = static_cast<std::int64_t>(largest->size());
          if (group->selection() != std::set<std::int64_t>{key}) group->setSelection({key});
          return copiesList(*group) != nullptr;
        },
        close, copiesList);
    if (figures.rows > 0) {
      std::printf("exact_group_copies: %lld\n", static_cast<long long>(listed));
      std::printf("exact_group_stall_ms: %.1f\n", figures.stallMs);
      bench::require(inGroup >= groupCopies && listed == inGroup, "exact_group: the detail does not list every copy");
    }
    all.push_back(figures);

    DeletionView* deletion = nullptr;
    all.push_back(measure(
        "deletions", watch, [&] { return deletion = static_cast<DeletionView*>(show(new DeletionView(model))); },
        [&] { return deletion->settled() && deletion->findChild<QAbstractItemView*>() &&
                     deletion->findChild<QAbstractItemView*>()->model()->rowCount() > 0; },
        close));

    // The import history with the one import's items opened.
    ImportHistoryView* history = nullptr;
    bool toggled = false;
    std::int64_t imported = 0;
    const auto items = measure(
        "import_history", watch,
        [&] {
          toggled = false;
          return history = static_cast<ImportHistoryView*>(show(new ImportHistoryView(&model)));
        },
        [&] {
          if (!history->settled()) return false;
          if (!toggled && !history->runs().empty()) {
            imported = history->runs().front().copied;
            history->toggle(history->runs().front().id);
            toggled = true;
            return false;
          }
          return toggled && history->items()->rowCount() > 0;
        },
        close, longestList, scrollToLastRow);
    // The run imported every file of the disk, one item each.
    if (items.rows > 0)
      bench::require(items.rows == imported, "import_history: the list does not reach the run's last item");
    all.push_back(items);

    BackupView* backup = nullptr;
    all.push_back(measure(
        "backup", watch, [&] { return backup = static_cast<BackupView*>(show(new BackupView(model))); },
        [&] { return backup->settled() && longestList(*backup) && longestList(*backup)->model()->rowCount() > 0; },
        close, longestList, scrollToLastRow));

    LibraryView* library = nullptr;
    all.push_back(measure(
        "library", watch, [&] { return library = static_cast<LibraryView*>(show(new LibraryView(model))); },
        [&] { return library->list().settled() && library->list().rowCount() > 0; }, close));

    (void)stores;
    double longest = 0;
    bool withinMemory = true;
    for (const auto& f : all) {
      longest = std::max(longest, f.stallMs);
      if (f.addedMiB > f.boundMiB) {
        withinMemory = false;
        std::printf("over_memory_bound: %s %.1f MiB > %.1f MiB\n", f.name.c_str(), f.addedMiB, f.boundMiB);
      }
    }
    std::printf("longest_stall_ms: %.1f\n", longest);
    std::printf("stall_bound_ms: %.0f\n", stallBoundMs);
    std::printf("memory_bound_mib: %.0f\n", screenBaseMiB + fixtureRows * bytesPerRowBound / (1 << 20));
    std::printf("peak_rss_mib: %ld\n", bench::peakRSSMiB());
    std::printf("ratio: %.2f\n", stallBoundMs / std::max(longest, 0.1));
    return longest <= stallBoundMs && withinMemory ? 0 : 1;
  });
}
