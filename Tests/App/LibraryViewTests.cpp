/*
 * Tests the library screen, from the plain functions behind its texts, date range and backup state
 * up to the widgets on show. The screen tests first fill the database, either with invented rows
 * through store() or with real files through scanned(), then start the model and open the view,
 * which waits for the first page. After that they click, scroll or change the data and follow the
 * effect through the list model, the grid and the inspector. List and inspector load
 * asynchronously, so a change is awaited with waitFor, and the absence of one is checked after
 * drain().
 */
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <ctime>
#include <set>

#include "AppFixture.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/ScriptedBackend.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Library/LibraryView.hpp"
#include "Formatting.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono;

namespace {

/// Runs with the process in a zone that changes to and from daylight-saving time.
struct BerlinTime {
  struct Reread {
    ~Reread() { tzset(); }
  } reread;  // destroyed last, after the zone is back
  ScopedEnvironment zone{"TZ", "Europe/Berlin"};
  // The members are initialised before this body runs, so tzset() already reads the new zone. A
  // test must create the object before it computes its first local time.
  BerlinTime() { tzset(); }
};

// Gives the seconds since the epoch for a wall-clock time in the current zone. struct tm counts
// years from 1900 and months from 0, so March 2024 goes in as 124 and 2. With tm_isdst at -1,
// mktime decides itself whether daylight-saving time applies.
Date localTime(int year, int month, int day, int hour, int minute) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_isdst = -1;
  return static_cast<Date>(std::mktime(&fields));
}

// Fills in just the source and the path. The tests add the dates, marks and source ids that their
// case depends on.
FileLocation copyIn(SourceKind kind, const std::string& source, const std::string& path) {
  return FileLocation{.sourceName = source, .sourceKind = kind, .relPath = path};
}

}  // namespace

// --- Texts, positions and filters ---------------------------------------------------------

TEST(LibraryTexts, DimensionsPagingAndHints) {
  // The width decides whether a size is shown: a missing height reads as 0, but a missing width
  // turns the whole size into a dash. Bytes are counted in decimal units, so 2,500,000 gives 2,5
  // MB.
  EXPECT_EQ(dimensions({.size = 2'500'000, .pixelWidth = 4032}), "4032 × 0 · 2,5 MB");
  EXPECT_EQ(dimensions({.size = 0, .pixelHeight = 300}), "– · Null Byte");
  EXPECT_EQ(dimensions({.size = 512, .pixelWidth = 6000, .pixelHeight = 4000}), "6000 × 4000 · 512 Byte");
  // The trigger is the tile 60 places before the end, so the next page is asked for before the
  // user reaches it: 600 - 60 = 540. Lists of up to 60 tiles use the first tile, and an empty list
  // has no trigger.
  const std::vector<std::pair<std::size_t, std::optional<std::size_t>>> triggers{
      {0, std::nullopt}, {1, 0}, {60, 0}, {61, 1}, {599, 539}, {600, 540}, {1200, 1140}};
  for (const auto& [count, position] : triggers) EXPECT_EQ(pagingTrigger(count), position) << count;
  EXPECT_EQ(libraryEmptyText(0), "Noch keine geprüften Inhalte – zuerst eine Quelle oder das Archiv scannen");
  EXPECT_EQ(libraryEmptyText(3), "Keine Treffer für diese Filter");
  EXPECT_EQ(triStateTitles("Archiv", "im Archiv", "nicht im Archiv"),
            (std::vector<std::string>{"Archiv: egal", "im Archiv", "nicht im Archiv"}));
}

TEST(LibraryTexts, ADateRangeCoversWholeLocalDaysAcrossDaylightSaving) {
  BerlinTime zone;
  const auto day = [](int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, std::chrono::day{d}}; };
  LibraryFilter typed;
  typed.text = "IMG";
  typed.from = 1.0;  // the browser's own filter never carries dates
  // With the date switch off, the two days are ignored and a date already in the filter is
  // cleared; only the other criteria pass through.
  const auto off = effectiveFilter(typed, false, day(2024, 3, 31), day(2024, 3, 31));
  EXPECT_EQ(off.text, "IMG");
  EXPECT_FALSE(off.from);
  EXPECT_FALSE(off.to);

  struct Case {
    year_month_day from, to;
    Date start, end;
  };
  const Case cases[] = {
      {day(2024, 3, 31), day(2024, 3, 31), localTime(2024, 3, 31, 0, 0), localTime(2024, 4, 1, 0, 0)},    // 23 hours
      {day(2024, 10, 27), day(2024, 10, 27), localTime(2024, 10, 27, 0, 0), localTime(2024, 10, 28, 0, 0)},  // 25 hours
      {day(2024, 12, 31), day(2024, 12, 31), localTime(2024, 12, 31, 0, 0), localTime(2025, 1, 1, 0, 0)},
  };
  // The range is half-open: it runs from midnight of the first day to midnight after the last one.
  // Both ends come from the calendar, because adding 86,400 seconds would miss midnight by an hour
  // on the two days when the clocks change.
  for (const auto& c : cases) {
    const auto f = effectiveFilter(LibraryFilter{}, true, c.from, c.to);
    EXPECT_EQ(f.from, c.start);
    EXPECT_EQ(f.to, c.end);
  }
  EXPECT_EQ(cases[0].end - cases[0].start, 23 * 3600);
  EXPECT_EQ(cases[1].end - cases[1].start, 25 * 3600);
  // "from" after "to": no capture time is at or after the one and before the other.
  const auto crossed = effectiveFilter(LibraryFilter{}, true, day(2024, 4, 3), day(2024, 4, 1));
  EXPECT_GT(*crossed.from, *crossed.to);
  // One day crossed is the border case. The range starts on 2 April at midnight and, since the
  // last day is 1 April, ends at that same moment, so it is empty without being reversed.
  const auto adjacent = effectiveFilter(LibraryFilter{}, true, day(2024, 4, 2), day(2024, 4, 1));
  EXPECT_EQ(*adjacent.from, *adjacent.to);
}

TEST(InspectorTexts, BackupStateCountsOnlyIntactCopies) {
  auto archive = copyIn(SourceKind::nas, "Archiv", "2024/a.jpg");
  archive.verifiedAt = 50;
  archive.firstSeen = 30;
  // The missing copy carries the earliest date. It is not counted as an archive copy, yet its
  // firstSeen of 10 still tells when the content was first recorded.
  auto missingArchive = copyIn(SourceKind::nas, "Archiv", "2023/a.jpg");
  missingArchive.missingSince = 99;
  missingArchive.firstSeen = 10;
  auto changedBackup = copyIn(SourceKind::backup, "Backup", "a.jpg");
  changedBackup.hashMismatch = true;
  changedBackup.verifiedAt = 80;
  auto backup = copyIn(SourceKind::backup, "Backup 2", "x/a.jpg");
  backup.verifiedAt = 70;
  auto cloud = copyIn(SourceKind::oneDrive, "OneDrive", "Bilder/a.jpg");
  cloud.verifiedAt = 500;  // other copies do not count for "Zuletzt geprüft"

  EXPECT_EQ(backupState({}), BackupState{});
  // Neither copy is intact: one is missing, the other has a wrong checksum. The check at 80 that
  // found the mismatch does not count as a last verification, so that date stays empty.
  const auto onlyMissing = backupState({missingArchive, changedBackup});
  EXPECT_FALSE(onlyMissing.archive);
  EXPECT_FALSE(onlyMissing.backup);
  EXPECT_TRUE(onlyMissing.mismatch);
  EXPECT_EQ(onlyMissing.firstSeen, 10);
  EXPECT_FALSE(onlyMissing.lastVerified);

  // The last check is the later one of the intact archive copy (50) and the intact backup copy
  // (70); 80 belongs to the changed copy and 500 to the cloud. The cloud copy is passed twice to
  // show that its source is named once as an origin.
  const auto full = backupState({changedBackup, backup, missingArchive, archive, cloud, cloud});
  EXPECT_EQ(full.archive, archive);
  EXPECT_EQ(full.backup, backup);
  EXPECT_EQ(full.origins, (std::vector<std::string>{"OneDrive"}));
  EXPECT_EQ(full.lastVerified, 70);
  EXPECT_TRUE(full.mismatch);
}

TEST(InspectorTexts, TheBackupCopyNamedIsOneOnABackupThatCanBeReadNow) {
  auto first = copyIn(SourceKind::backup, "Backup", "a.jpg");
  first.sourceID = 2;
  auto second = copyIn(SourceKind::backup, "Zweitbackup", "x/a.jpg");
  second.sourceID = 3;
  // Maps the id of a source that can't be read at the moment to the reason. Backups listed here
  // are passed over as long as another intact one can be read.
  const std::map<std::int64_t, std::string> away{{2, "antwortet nicht"}};
  EXPECT_EQ(backupState({first, second}).backup, first);
  EXPECT_EQ(backupState({first, second}, away).backup, second);
  EXPECT_EQ(backupState({second, first}, away).backup, second);
  // With every backup away, the first copy is still named, as away.
  EXPECT_EQ(backupState({first, second}, {{2, "offline"}, {3, "offline"}}).backup, first);
}

TEST(InspectorTexts, VersionsAndResolution) {
  EXPECT_EQ(resolutionText({.pixelWidth = 4032}), "4032 × 0");
  EXPECT_EQ(resolutionText({.pixelHeight = 3000}), "–");
  EXPECT_EQ(versionDetail({.size = 1'500'000, .pixelWidth = 6000, .pixelHeight = 4000, .role = MediaRole::raw}),
            "RAW · 6000×4000 · 1,5 MB");
  EXPECT_EQ(versionDetail({.size = 0}), "– · 0×0 · Null Byte");
  // A version can be offered as the best one if it is not the best already and is not known to be
  // damaged. A content without an integrity result yet counts as eligible.
  EXPECT_TRUE(offersBest({.integrity = IntegrityStatus::ok}));
  EXPECT_TRUE(offersBest({}));
  EXPECT_FALSE(offersBest({.integrity = IntegrityStatus::ok, .isBest = true}));
  for (const auto damaged : {IntegrityStatus::truncated, IntegrityStatus::undecodable, IntegrityStatus::empty})
    EXPECT_FALSE(offersBest({.integrity = damaged}));
}

// --- The screen ---------------------------------------------------------------------------

struct LibraryFixture : AppFixture {
  /// Stores `count` dated contents in `source` without files on disk; the
  /// content of `first + i` is taken i minutes after `start`.
  static void store(OrrinDatabase& db, std::int64_t source, int first, int count, Date start = 1.6e9) {
    // The steps build on each other: the run is needed for the file rows, the file rows for the
    // ids in the hash inputs, and the recorded hashes for the content ids of the analyses.
    const auto run = db.recordRun(source, "completed");
    std::vector<ScannedEntry> entries;
    for (int i = 0; i < count; ++i) {
      ScannedEntry e;
      e.relPath = "IMG_" + std::to_string(first + i) + ".jpg";
      e.size = 1000 + first + i;
      e.mtime = start;
      entries.push_back(e);
    }
    db.upsertFiles(entries, source, run);
    std::vector<HashInput> hashes;
    for (int i = 0; i < count; ++i) {
      Bytes digest(32, 0);
      // Writes the number into the first four bytes, lowest byte first, so different numbers get
      // different digests and become separate contents. Number 300 gives 44 and 1, followed by
      // zeros.
      for (int k = 0; k < 4; ++k) digest[k] = static_cast<std::uint8_t>((first + i) >> (8 * k));
      hashes.push_back({*db.fileID(source, entries[i].relPath), digest, entries[i].size, "public.jpeg"});
    }
    std::vector<AnalysisInput> analyses;
    int i = 0;
    // The counter pairs the returned records with the inputs by position. The capture times are
    // right only if the records come back in the order of the hashes passed in.
    for (const auto& record : db.recordHashes(hashes)) {
      MediaMetadata m;
      // The minutes count from number 0, not from first: number 1300 lies 1300 minutes after
      // start. With the same start, a later call with higher numbers therefore adds newer
      // contents, which appear at the top of the list.
      m.takenAt = start + 60.0 * (first + i++);
      analyses.push_back({record.contentID, m, IntegrityStatus::ok, std::nullopt});
    }
    db.saveAnalyses(analyses);
  }

  AppModel& startWith(int count) {
    {
      // The inner block closes this connection before the model is started on the same database.
      OrrinDatabase db(databaseURL());
      const auto nas = db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(), std::nullopt, std::nullopt,
                                    std::nullopt);
      store(db, nas, 0, count);
    }
    return start();
  }

  /// A folder source scanned by the inventory service; returns its id.
  std::int64_t scanned(SourceKind kind, const std::string& name) {
    OrrinDatabase db(databaseURL());
    std::int64_t id = 0;
    // A source of this name is used again, so a second call scans the same source anew. That is
    // how tests let files removed from disk become missing. An id of 0 stands for not found.
    for (const auto& s : db.sources())
      if (s.name == name) id = s.id;
    if (!id) id = db.addSource(kind, name, (dir / name).string(), std::nullopt, std::nullopt, std::nullopt);
    InventoryService(db, 2).scan(*db.source(id), {});
    return id;
  }

  // Returns once the first page is there, so callers can read rows at once. The check is an EXPECT
  // because the ASSERT macros of GoogleTest need a function that returns void.
  std::unique_ptr<LibraryView> view(AppModel& m) {
    auto v = std::make_unique<LibraryView>(m);
    v->resize(1100, 760);
    v->show();
    EXPECT_TRUE(waitFor([&] { return v->list().settled(); }));
    return v;
  }

  // Collects names without order or duplicates. Tests that care about the order read the rows by
  // index instead.
  static std::set<std::string> names(LibraryView& v) {
    std::set<std::string> out;
    for (const auto& c : v.list().items()) out.insert(c.fileName);
    return out;
  }

  static void click(LibraryView& v, int row, Qt::KeyboardModifiers modifiers = {}) {
    auto* grid = v.grid();
    // visualRect() is relative to the current scroll position, so the tile has to be scrolled into
    // view before its centre is a point that can be clicked. This scrolling may itself bring the
    // paging tile into view and load a page.
    grid->scrollTo(v.list().index(row));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, grid->visualRect(v.list().index(row)).center());
  }

  // Finds the entry by its exact visible text among the top-level actions. A missing entry is
  // recorded as a failure and the test goes on.
  static void trigger(QMenu* menu, const QString& text) {
    for (auto* action : menu->actions())
      if (action->text() == text) return action->trigger();
    ADD_FAILURE() << "no entry " << text.toStdString();
  }

  int rowOf(LibraryView& v, const std::string& fileName) {
    const auto& items = v.list().items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].fileName == fileName) return static_cast<int>(i);
    // The failure is recorded without ending the test, and the caller still gets row 0 to go on
    // with.
    ADD_FAILURE() << "no tile " << fileName;
    return 0;
  }
};

TEST_F(LibraryFixture, AFullPageAsksForTheNextOnlyWhenItsPagingTileComesIntoView) {
  // Exactly one full page. From its length alone the list can't tell whether anything follows, so
  // hasMore() stays true until a further page has come back empty.
  auto& m = startWith(600);
  auto v = view(m);
  QAbstractItemModelTester tester(&v->list(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<std::int64_t> offsets;
  QObject::connect(&v->list(), &LibraryModel::pageRequested, [&](std::int64_t offset) { offsets.push_back(offset); });
  ASSERT_EQ(v->list().rowCount(), 600);
  EXPECT_TRUE(v->list().hasMore());
  EXPECT_EQ(v->list().item(0).fileName, "IMG_599.jpg");  // newest first
  drain(m);
  EXPECT_TRUE(offsets.empty());

  // Tile 540 is the trigger for 600 rows. With 539 at the bottom edge the trigger is still out of
  // view, so nothing may be requested yet.
  v->grid()->scrollTo(v->list().index(539), QAbstractItemView::PositionAtBottom);
  drain(m);
  EXPECT_TRUE(offsets.empty());
  v->grid()->scrollTo(v->list().index(540));
  ASSERT_TRUE(waitFor([&] { return !v->list().hasMore() && !v->list().loadingMore(); }));
  // One request went out, starting behind the 600 rows already there. It brought nothing, which
  // leaves the row count as it was and marks the list complete.
  EXPECT_EQ(offsets, std::vector<std::int64_t>{600});
  EXPECT_EQ(v->list().rowCount(), 600);
  // Scrolling on asks no more: the list is complete.
  v->grid()->scrollTo(v->list().index(599));
  drain(m);
  EXPECT_EQ(offsets.size(), 1u);
}

TEST_F(LibraryFixture, ARefreshWithTheSameFirstPageKeepsThePagesScrolledTo) {
  auto& m = startWith(601);
  auto v = view(m);
  v->grid()->scrollTo(v->list().index(540));
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 601; }));
  int firstPages = 0;
  // Counts the requests for a first page, which show that the refresh has reached the list.
  // Waiting for settled() alone could succeed before the reload has even begun.
  QObject::connect(&v->list(), &LibraryModel::pageRequested, [&](std::int64_t offset) { firstPages += offset == 0; });
  m.refresh();
  ASSERT_TRUE(waitFor([&] { return firstPages > 0 && v->list().settled(); }));
  EXPECT_EQ(v->list().rowCount(), 601);
  EXPECT_FALSE(v->list().hasMore());
}

TEST_F(LibraryFixture, AReloadChangesRowsBeyondTheFirstPageInPlaceAndTheNextPageFollowsTheShownRows) {
  auto& m = startWith(1300);
  auto v = view(m);
  QAbstractItemModelTester tester(&v->list(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Brings up the second page, so that 1200 of the 1300 rows are shown and the following steps can
  // work beyond the first page.
  v->grid()->scrollTo(v->list().index(599));
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 1200 && !v->list().loadingMore(); }));
  click(*v, 650);
  ASSERT_TRUE(v->selected());
  const auto selected = v->list().item(650).id;
  const int scrolled = v->grid()->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  // A model reset makes an item view start over. Counting resets shows that the reload is applied
  // as single row changes, which is what keeps selection and scroll position.
  int resets = 0;
  QObject::connect(&v->list(), &QAbstractItemModel::modelReset, [&] { ++resets; });

  // A reload that brings nothing new must leave the objects below the grid as they are, without
  // adding or rebuilding any.
  const auto before = objectsUnder(*v->grid());
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return v->list().settled(); }));
  EXPECT_EQ(objectsUnder(*v->grid()), before);
  EXPECT_EQ(v->grid()->verticalScrollBar()->value(), scrolled);

  // A content beyond the first page turns out damaged, and a newer one arrives.
  const auto changed = v->list().item(700);
  MediaMetadata meta;
  // The capture time is carried over, so the content keeps its place in the order and only its
  // integrity changes.
  meta.takenAt = changed.takenAt;
  m.db()->saveAnalyses({{changed.id, meta, IntegrityStatus::truncated, std::nullopt}});
  store(*m.db(), m.archive()->id, 1300, 1);
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return v->list().settled() && v->list().item(0).fileName == "IMG_1300.jpg"; }));
  // The newer content at the top moves the damaged one from row 700 to 701. The list still shows
  // 1200 rows, so IMG_100 falls off its end and has to come back with the next page.
  EXPECT_EQ(v->list().data(v->list().index(701), LibraryModel::DamagedRole), true);
  EXPECT_EQ(v->list().rowCount(), 1200);
  EXPECT_EQ(v->list().selectedID(), selected);
  EXPECT_EQ(resets, 0);

  // The next page continues behind the last row shown: every content once, in order.
  v->grid()->scrollTo(v->list().index(1199));
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 1301 && !v->list().loadingMore(); }));
  for (int row = 0; row < 1301; ++row)
    ASSERT_EQ(v->list().item(row).fileName, "IMG_" + std::to_string(1300 - row) + ".jpg") << row;
}

TEST_F(LibraryFixture, ContentsThatComeOrGoAboveTheLastTileDoNotShiftTheNextPage) {
  auto& m = startWith(1300);
  auto v = view(m);
  QAbstractItemModelTester tester(&v->list(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Nothing of the start-up is still on its way to reload the list meanwhile.
  drain(m);
  const auto nas = m.archive()->id;
  // Marks the content's only file as missing, which takes the content out of the result while its
  // tile is still on show.
  const auto vanish = [&](int number) {
    ASSERT_TRUE(m.db()->markFileMissing(*m.db()->fileID(nas, "IMG_" + std::to_string(number) + ".jpg")));
  };
  struct Step {
    std::vector<int> vanishing;
    int arriving;  ///< newer contents stored before the page is asked for
  };
  // Fewer rows above the last tile than were read, then more.
  const Step steps[] = {{{1000, 800}, 1}, {{650}, 3}};
  // An offset equal to the tiles shown would go wrong in both steps. After the first, 599 contents
  // remain down to the last tile, IMG_700, so offset 600 would skip IMG_699. After the second
  // there are 1201 down to IMG_100, so offset 1200 would bring IMG_100 a second time.
  int shown = 600;
  int next = 1300;
  for (const auto& step : steps) {
    for (const auto number : step.vanishing) vanish(number);
    store(*m.db(), nas, next, step.arriving);
    next += step.arriving;
    v->grid()->scrollTo(v->list().index(shown - 1));
    ASSERT_TRUE(waitFor([&] { return v->list().rowCount() > shown && !v->list().loadingMore(); }));
    shown += 600;
    ASSERT_EQ(v->list().rowCount(), std::min(shown, 1300));
  }
  // Without a reload the tiles shown stay; every page went on right behind the last one.
  for (int row = 0; row < 1300; ++row)
    ASSERT_EQ(v->list().item(row).fileName, "IMG_" + std::to_string(1299 - row) + ".jpg") << row;
  EXPECT_FALSE(v->list().hasMore());

  // The reload then shows what came and went.
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return v->list().settled() && v->list().item(0).fileName == "IMG_1303.jpg"; }));
  // Numbers 0 to 1303 have been stored, 1304 in all, and three of them have vanished.
  EXPECT_EQ(v->list().rowCount(), 1304 - 3);
  for (const auto gone : {"IMG_1000.jpg", "IMG_800.jpg", "IMG_650.jpg"}) EXPECT_FALSE(names(*v).contains(gone));
}

TEST_F(LibraryFixture, FiveHundredNinetyNineResultsNeverPage) {
  auto& m = startWith(599);
  auto v = view(m);
  std::vector<std::int64_t> offsets;
  QObject::connect(&v->list(), &LibraryModel::pageRequested, [&](std::int64_t offset) { offsets.push_back(offset); });
  EXPECT_EQ(v->list().rowCount(), 599);
  EXPECT_FALSE(v->list().hasMore());
  // This passes tile 539, the trigger for 599 rows. A page that was not full already proves the
  // end, so no request follows.
  v->grid()->scrollTo(v->list().index(598));
  drain(m);
  EXPECT_TRUE(offsets.empty());
}

TEST_F(LibraryFixture, MarksPushedBeyondTheFirstPageAreDroppedByTheReload) {
  auto& m = startWith(601);
  auto v = view(m);
  // The oldest tile of the first page and the newest one.
  const auto oldest = v->list().item(599).id;
  click(*v, 599, Qt::ControlModifier);
  click(*v, 0, Qt::ControlModifier);
  auto* menu = v->findChild<QToolButton*>("markedMenu");
  ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
  EXPECT_EQ(menu->text(), "2 ausgewählt");
  EXPECT_FALSE(v->selected());  // marking leaves the inspector alone

  // A newer capture arrives: the marked one is now the 601st.
  const auto nas = m.archive()->id;
  // IMG_601 takes the top row and pushes IMG_1 from row 599 to row 600, just behind the first
  // page. IMG_600 stays within it and keeps its mark.
  store(*m.db(), nas, 601, 1);
  m.refresh();
  ASSERT_TRUE(waitFor([&] { return v->list().item(0).fileName == "IMG_601.jpg"; }));
  EXPECT_FALSE(v->list().isMarked(oldest));
  EXPECT_EQ(menu->text(), "1 ausgewählt");
  // Paged in again, it stays unmarked.
  v->grid()->scrollTo(v->list().index(599));
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 602; }));
  EXPECT_FALSE(v->list().isMarked(oldest));
}

TEST_F(LibraryFixture, MarkedTilesRevealTogetherAndAnUnmarkedOneAlone) {
  int width = 64;
  // The growing width makes three different pictures. Files with equal bytes would be one content
  // with three places and show up as a single tile.
  for (const auto* name : {"a.jpg", "b.jpg", "c.jpg"}) writeJPEG(dir / "Platte" / name, width++, 48);
  scanned(SourceKind::externalArchive, "Platte");
  auto& m = start();
  auto v = view(m);
  ASSERT_EQ(v->list().rowCount(), 3);
  click(*v, rowOf(*v, "a.jpg"), Qt::ControlModifier);
  click(*v, rowOf(*v, "b.jpg"), Qt::ControlModifier);
  auto* menu = v->findChild<QToolButton*>("markedMenu");
  ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
  EXPECT_EQ(menu->text(), "2 ausgewählt");

  menu->menu()->findChild<QAction*>("revealMarked")->trigger();
  ASSERT_TRUE(waitFor([&] { return desktop->revealed.size() == 1; }));
  // Both files arrive in a single call to the file manager. They are compared as a set, so their
  // order does not matter.
  const std::set<std::filesystem::path> both(desktop->revealed[0].begin(), desktop->revealed[0].end());
  EXPECT_EQ(both, (std::set<std::filesystem::path>{dir / "Platte/a.jpg", dir / "Platte/b.jpg"}));

  // Opened on an unmarked tile, the menu acts on that tile alone, although two others are marked
  // at the time. The pointer is declared after the view, so the menu is deleted before its parent.
  std::unique_ptr<QMenu> unmarked(v->contextMenu(rowOf(*v, "c.jpg"), v.get()));
  trigger(unmarked.get(), "Im Dateimanager zeigen");
  ASSERT_TRUE(waitFor([&] { return desktop->revealed.size() == 2; }));
  EXPECT_EQ(desktop->revealed[1], std::vector<std::filesystem::path>{dir / "Platte/c.jpg"});

  std::unique_ptr<QMenu> marked(v->contextMenu(rowOf(*v, "a.jpg"), v.get()));
  trigger(marked.get(), "Aus Auswahl entfernen");
  EXPECT_EQ(menu->text(), "1 ausgewählt");
  menu->menu()->findChild<QAction*>("clearMarks")->trigger();
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(LibraryFixture, TheThumbnailSizeIsKept) {
  auto& m = startWith(3);
  {
    auto v = view(m);
    v->findChild<QSlider*>("thumbSize")->setValue(260);
    // The value is stored as soon as the slider moves, not when the view closes. The second view
    // then reads it from the same settings.
    EXPECT_EQ(settings->values["thumbSize"].toDouble(), 260.0);
    EXPECT_EQ(v->grid()->metrics().thumbWidth, 260);
  }
  auto again = view(m);
  EXPECT_EQ(again->findChild<QSlider*>("thumbSize")->value(), 260);
  const auto& metrics = again->grid()->metrics();
  EXPECT_EQ(metrics.thumbWidth, 260);
  // The cell may be wider than the thumbnail to fill the row, but only within limits.
  EXPECT_GE(metrics.cellWidth, 260);
  EXPECT_LE(metrics.cellWidth, 300);
}

TEST_F(LibraryFixture, EmptyArchiveAndEmptyResultSayDifferentThings) {
  auto& m = start();
  auto v = view(m);
  auto* hint = v->findChild<EmptyHint*>("libraryEmpty");
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), "Noch keine geprüften Inhalte – zuerst eine Quelle oder das Archiv scannen");
}

TEST_F(LibraryFixture, SearchByNameNarrowedToUnarchivedAndDamaged) {
  writeJPEG(dir / "Archiv/urlaub_a.jpg", 64, 48, 85);
  writeJPEG(dir / "Platte/urlaub_b.jpg", 80, 48, 85);
  writeJPEG(dir / "Platte/urlaub_kaputt.jpg", 640, 480, 95);
  writeJPEG(dir / "Platte/anderes.jpg", 96, 48, 85);
  // The file is cut to half its length before the scan, so the scan meets a picture whose data
  // ends early and reports it as damaged.
  std::filesystem::resize_file(dir / "Platte/urlaub_kaputt.jpg",
                               std::filesystem::file_size(dir / "Platte/urlaub_kaputt.jpg") / 2);
  scanned(SourceKind::nas, "Archiv");
  scanned(SourceKind::externalArchive, "Platte");
  auto& m = start();
  auto v = view(m);
  ASSERT_EQ(v->list().rowCount(), 4);
  auto* reset = v->findChild<QPushButton*>("resetFilters");
  EXPECT_FALSE(reset->isVisible());

  // Upper case on purpose: the search ignores case and finds the three files whose names contain
  // the word.
  v->findChild<QLineEdit*>("search")->setText("URLAUB");
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 3; }));
  EXPECT_TRUE(reset->isVisible());
  auto* archived = v->findChild<QComboBox*>("archived");
  EXPECT_EQ(archived->currentText(), "Archiv: egal");
  archived->setCurrentIndex(archived->findText("nicht im Archiv"));
  // Qt sends activated() only when a user picks an entry, not for setCurrentIndex(), so the test
  // emits it itself. The filter changes at once, while the list follows after its query.
  Q_EMIT archived->activated(archived->currentIndex());
  EXPECT_EQ(v->effective().archived, false);
  ASSERT_TRUE(waitFor([&] { return names(*v) == std::set<std::string>{"urlaub_b.jpg", "urlaub_kaputt.jpg"}; }));
  v->findChild<QCheckBox*>("damagedOnly")->setChecked(true);
  ASSERT_TRUE(waitFor([&] { return names(*v) == std::set<std::string>{"urlaub_kaputt.jpg"}; }));
  EXPECT_EQ(v->list().data(v->list().index(0), LibraryModel::DamagedRole), true);

  reset->click();
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 4; }));
  EXPECT_TRUE(v->findChild<QLineEdit*>("search")->text().isEmpty());
  EXPECT_EQ(v->effective(), LibraryFilter{});
  EXPECT_FALSE(reset->isVisible());
}

TEST_F(LibraryFixture, AOneDayRangeMatchesTheWholeDayAndTheResetKeepsTheDates) {
  BerlinTime zone;
  {
    OrrinDatabase db(databaseURL());
    const auto nas = db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(), std::nullopt, std::nullopt,
                                  std::nullopt);
    // The night the clocks go forward: 23 hours long.
    store(db, nas, 0, 1, localTime(2024, 3, 30, 23, 59));
    // store() adds one minute per number, so the start is moved back by as much: number 1 lands
    // exactly on midnight of 31 March, number 2 on 23:58 and number 3 on midnight of 1 April. The
    // range must include the first midnight and leave out the second.
    store(db, nas, 1, 1, localTime(2024, 3, 31, 0, 0) - 60);
    store(db, nas, 2, 1, localTime(2024, 3, 31, 23, 58) - 120);
    store(db, nas, 3, 1, localTime(2024, 4, 1, 0, 0) - 180);
  }
  auto& m = start();
  auto v = view(m);
  ASSERT_EQ(v->list().rowCount(), 4);
  auto* from = v->findChild<QDateEdit*>("from");
  auto* to = v->findChild<QDateEdit*>("to");
  EXPECT_FALSE(from->isVisible());
  // The dates are set while the switch is still off, where they have no effect. Ticking it applies
  // both at once.
  from->setDate(QDate(2024, 3, 31));
  to->setDate(QDate(2024, 3, 31));
  v->findChild<QCheckBox*>("useDates")->setChecked(true);
  EXPECT_TRUE(from->isVisible());
  ASSERT_TRUE(waitFor([&] { return names(*v) == std::set<std::string>{"IMG_1.jpg", "IMG_2.jpg"}; }));

  from->setDate(QDate(2024, 4, 1));
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 0; }));
  EXPECT_EQ(v->findChild<EmptyHint*>("libraryEmpty")->text(), "Keine Treffer für diese Filter");

  // The reset takes the dates out of the filter by clearing the switch, but leaves the days in the
  // fields. Ticking it again therefore brings back the same empty range.
  v->findChild<QPushButton*>("resetFilters")->click();
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 4; }));
  EXPECT_FALSE(v->findChild<QCheckBox*>("useDates")->isChecked());
  EXPECT_FALSE(from->isVisible());
  v->findChild<QCheckBox*>("useDates")->setChecked(true);
  EXPECT_EQ(from->date(), QDate(2024, 4, 1));
  EXPECT_EQ(to->date(), QDate(2024, 3, 31));
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 0; }));
}

TEST_F(LibraryFixture, TheInspectorTellsAMissingArchiveCopyAndAChangedBackup) {
  writeJPEG(dir / "Archiv/2024/foto.jpg", 120, 90);
  std::filesystem::create_directories(dir / "Backup/2024");
  // The backup gets a byte-for-byte copy, so both files belong to one content. That content stays
  // in the list after the archive's file is gone.
  std::filesystem::copy_file(dir / "Archiv/2024/foto.jpg", dir / "Backup/2024/foto.jpg");
  writeJPEG(dir / "Archiv/anderes.jpg", 64, 48);
  scanned(SourceKind::nas, "Archiv");
  const auto backup = scanned(SourceKind::backup, "Backup");
  std::filesystem::remove(dir / "Archiv/2024/foto.jpg");
  // The second scan no longer finds the file and marks its row as missing. The row has to exist
  // from the first scan, which is why the file is removed only in between.
  scanned(SourceKind::nas, "Archiv");
  {
    OrrinDatabase db(databaseURL());
    // A verification found the backup's bytes changed.
    db.recordVerification(*db.fileID(backup, "2024/foto.jpg"), Bytes(32, 9), 1, false);
  }
  auto& m = start();
  auto v = view(m);
  ASSERT_EQ(v->list().rowCount(), 2);
  click(*v, rowOf(*v, "foto.jpg"));
  ASSERT_TRUE(v->selected());
  auto* inspector = v->inspector();
  ASSERT_TRUE(inspector);
  ASSERT_TRUE(waitFor([&] { return inspector->settled(); }));
  EXPECT_EQ(v->list().data(v->list().index(rowOf(*v, "foto.jpg")), LibraryModel::SelectedRole), true);

  // A date beside its label stays on one line.
  for (const auto* label : {"Erstmals erfasst", "Zuletzt geprüft"}) {
    auto* value = inspector->findChild<QWidget*>(QStringLiteral("row.") + QString::fromUtf8(label))->findChild<QLabel*>("value");
    // The height the label needs at its present width must stay below two line spacings, which
    // rules out a wrapped date.
    EXPECT_LT(value->heightForWidth(value->width()), 2 * value->fontMetrics().lineSpacing())
        << label << ": " << value->text().toStdString() << " in " << value->width() << " px";
  }
  auto status = [&](const QString& label) { return inspector->findChild<QWidget*>("status." + label); };
  // Both states are warnings for different reasons: the archive's copy is missing, while the
  // backup's copy exists but failed its check and so does not count as a verified one.
  EXPECT_EQ(status("Archiv")->findChild<ElidedLabel*>("value")->fullText(), "nicht im Archiv");
  EXPECT_EQ(status("Archiv")->property("tint").toString(), "warning");
  EXPECT_EQ(status("Backup")->findChild<ElidedLabel*>("value")->fullText(), "keine geprüfte Kopie");
  EXPECT_EQ(status("Backup")->property("symbol").toString(), "xmark.circle");
  auto* mismatch = inspector->findChild<SymbolLabel*>("mismatchLabel");
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->text(), "Mindestens eine Kopie weicht von der Prüfsumme ab.");
  // The archive's copy a scan no longer found is no place of the content: listed last, marked, not counted.
  auto* places = inspector->findChild<QWidget*>("locationsBlock");
  EXPECT_EQ(places->findChild<QLabel*>("title")->text(), "Fundorte (1)");
  const auto lines = places->findChildren<QWidget*>(QRegularExpression("^location\\."));
  // Two lines stand under a title that counts one place, because the missing copy is listed
  // without being counted.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0]->findChild<ElidedLabel*>("sourceName")->fullText(), "Backup");
  EXPECT_FALSE(lines[0]->findChild<QWidget*>("missingMark"));
  EXPECT_EQ(lines[1]->findChild<ElidedLabel*>("sourceName")->fullText(), "Archiv");
  auto* missing = lines[1]->findChild<ElidedLabel*>("missingMark");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->fullText().startsWith("nicht mehr vorhanden – fehlt seit ")) << missing->fullText().toStdString();
  // A file that is gone can't be shown in the file manager, so its line has no button for that.
  EXPECT_FALSE(lines[1]->findChild<QToolButton*>("reveal"));
  // Without a local model the assistant section takes no space at all.
  EXPECT_FALSE(inspector->findChild<QWidget*>("aiSection"));

  // Another content: the pane follows, and closing it clears the selection.
  click(*v, rowOf(*v, "anderes.jpg"));
  // The new content and the end of its loading are awaited together, since settled() alone could
  // still refer to the content shown before.
  ASSERT_TRUE(waitFor([&] { return inspector->content().fileName == "anderes.jpg" && inspector->settled(); }));
  EXPECT_EQ(inspector->findChild<QWidget*>("status.Archiv")->findChild<ElidedLabel*>("value")->fullText(),
            "anderes.jpg");
  inspector->findChild<QToolButton*>("closeInspector")->click();
  EXPECT_FALSE(v->selected());
  EXPECT_FALSE(v->findChild<QWidget*>("inspectorColumn")->isVisible());
}

TEST_F(LibraryFixture, TheInspectorKeepsItsPlaceOnAReloadAndNamesEachSourceOnce) {
  writeJPEG(dir / "Archiv/foto.jpg", 120, 90);
  std::filesystem::create_directories(dir / "Kamera");
  // Three files with equal bytes are one content with three places. Two of them lie in the same
  // source, which must still be named once as the origin; the archive is not an origin.
  std::filesystem::copy_file(dir / "Archiv/foto.jpg", dir / "Kamera/a.jpg");
  std::filesystem::copy_file(dir / "Archiv/foto.jpg", dir / "Kamera/b.jpg");
  scanned(SourceKind::nas, "Archiv");
  scanned(SourceKind::externalArchive, "Kamera");
  auto& m = start();
  auto v = view(m);
  // The low window makes the inspector taller than its room, so there is a scroll position that a
  // reload could lose.
  v->resize(1100, 420);
  click(*v, rowOf(*v, "foto.jpg"));
  auto* inspector = v->inspector();
  ASSERT_TRUE(inspector);
  ASSERT_TRUE(waitFor([&] { return inspector->settled() && inspector->locations().size() == 3; }));
  const auto value = [&](const char* row) {
    return inspector->findChild<QWidget*>(QString("row.") + row)->findChild<QLabel*>("value")->text();
  };
  EXPECT_EQ(value("Herkunft"), "Kamera");
  // The thumbnail comes on its own; what follows is about the reload alone.
  ASSERT_TRUE(waitFor([&] { return !inspector->findChild<ThumbnailView*>()->image().isNull(); }));
  drain(m);
  auto* scroll = inspector->findChild<QScrollArea*>()->verticalScrollBar();
  scroll->setValue(scroll->maximum());
  const int scrolled = scroll->value();
  ASSERT_GT(scrolled, 0);

  // As with the grid, a reload without changes must leave the objects of the pane untouched.
  // Rebuilt rows would also put the scroll position at risk.
  const auto before = objectsUnder(*inspector);
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return inspector->settled(); }));
  EXPECT_EQ(objectsUnder(*inspector), before);
  EXPECT_EQ(scroll->value(), scrolled);

  // Now the reload does bring a change, a fourth place. The count follows, while the origin and
  // the scroll position stay as they were.
  std::filesystem::copy_file(dir / "Archiv/foto.jpg", dir / "Kamera/c.jpg");
  scanned(SourceKind::externalArchive, "Kamera");
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return inspector->settled() && inspector->locations().size() == 4; }));
  EXPECT_EQ(inspector->findChild<QWidget*>("locationsBlock")->findChild<QLabel*>("title")->text(), "Fundorte (4)");
  EXPECT_EQ(value("Herkunft"), "Kamera");
  EXPECT_EQ(scroll->value(), scrolled);
}

// The background of this test: a source pointed at a folder without its
// files keeps its rows until a scan marks them missing; from then on they are
// no place where the content is, neither a location nor an origin.
TEST_F(LibraryFixture, AfterAReassignmentAndAScanTheSourcesFilesAreNoLongerShownAsItsPlaces) {
  writeJPEG(dir / "Archiv/foto.jpg", 120, 90);
  std::filesystem::create_directories(dir / "Kamera");
  std::filesystem::copy_file(dir / "Archiv/foto.jpg", dir / "Kamera/a.jpg");
  std::filesystem::create_directories(dir / "Leer");
  scanned(SourceKind::nas, "Archiv");
  const auto camera = scanned(SourceKind::externalArchive, "Kamera");
  auto& m = start();
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 2; }));
  // Reads the source from the model on each call, because a copy taken earlier would still hold
  // the old folder after the reassignment.
  const auto source = [&] {
    for (const auto& s : m.sources())
      if (s.id == camera) return s;
    return Source{};
  };
  // The answers to the confirmation and to the folder dialog are laid out beforehand, as
  // reassignSource() asks for both on its way.
  questions->answers = {true};
  folders->answers = {dir / "Leer"};
  m.reassignSource(source());
  ASSERT_TRUE(waitFor([&] { return source().rootPath == (dir / "Leer").string(); }));
  EXPECT_EQ(questions->asked.size(), 1u);
  // Clears the message left by the reassignment, so that the text awaited below can only be the
  // result of the scan.
  m.setMessage(std::nullopt);
  m.scan(source());
  ASSERT_TRUE(waitFor([&] { return !m.job() && resultShown(m); }));
  EXPECT_EQ(m.message(), "Scan Kamera: 0 Dateien, 0 neu gehasht, 1 nicht mehr gefunden, 0 nicht lesbar.");

  auto v = view(m);
  ASSERT_TRUE(waitFor([&] { return v->list().rowCount() == 1; }));
  click(*v, 0);
  auto* inspector = v->inspector();
  ASSERT_TRUE(inspector);
  // Both rows are still known to the inspector, the archive's copy and the camera's missing one.
  // The title below counts only the first.
  ASSERT_TRUE(waitFor([&] { return inspector->settled() && inspector->locations().size() == 2; }));
  auto* places = inspector->findChild<QWidget*>("locationsBlock");
  EXPECT_EQ(places->findChild<QLabel*>("title")->text(), "Fundorte (1)");
  // The line's object name contains the file's id, which picks out the camera's row whatever its
  // position.
  auto* gone = places->findChild<QWidget*>("location." + QString::number(*m.db()->fileID(camera, "a.jpg")));
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->findChild<QWidget*>("missingMark"));
  EXPECT_FALSE(gone->findChild<QToolButton*>("reveal"));
  EXPECT_EQ(inspector->findChild<QWidget*>("row.Herkunft")->findChild<QLabel*>("value")->text(), "–");
  // Nor does the camera's filter list the content.
  EXPECT_TRUE(m.db()->contents(camera, "", 10, 0).empty());
}

struct LibraryAssistantFixture : LibraryFixture {
  // Held together with the model, so the test can set the reply before the start and the backend
  // stays alive while a request is running.
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
};

TEST_F(LibraryAssistantFixture, ALateExplanationForAnotherContentIsDropped) {
  {
    OrrinDatabase db(databaseURL());
    const auto nas = db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(), std::nullopt, std::nullopt,
                                  std::nullopt);
    store(db, nas, 0, 2);
  }
  // Shared with the pool thread, which may outlive this frame when an
  // assertion ends the test early; it gives up after a minute at most.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The reply keeps the request open until the test lets it go, which leaves time to select
  // another content in between. It captures the shared flag by value and so does not depend on the
  // test's own variables.
  backend->reply = [release](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!*release && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(5));
    return std::string("Die Datei ist im Archiv.");
  };
  auto p = ports();
  p.languageModel = backend;
  auto& m = start(std::move(p));
  auto v = view(m);
  click(*v, 0);
  auto* inspector = v->inspector();
  auto* explain = inspector->findChild<QPushButton*>("explain");
  // The button exists because a language model was passed in with the ports; without one the
  // inspector has no assistant section.
  ASSERT_TRUE(explain);
  explain->click();
  EXPECT_TRUE(inspector->aiBusy());
  click(*v, 1);
  // The busy state belongs to the content on show, so it ends with the change of selection
  // although the first request is still waiting for its release.
  EXPECT_FALSE(inspector->aiBusy());
  *release = true;
  drain(m);
  // The answer for the first content has had its chance to arrive by now. It must not appear
  // beside the second one.
  EXPECT_FALSE(inspector->aiText());
  EXPECT_FALSE(inspector->findChild<QWidget*>("aiAnswer"));

  // Its own answer is shown under the caption.
  inspector->findChild<QPushButton*>("explain")->click();
  // The flag stays set, so this request is answered without a wait, and its text belongs to the
  // content on show.
  ASSERT_TRUE(waitFor([&] { return inspector->aiText().has_value(); }));
  EXPECT_EQ(*inspector->aiText(), "Die Datei ist im Archiv.");
}
