/*
 * Checks the records kept around an import: the preview that sorts source files into new,
 * duplicate and equivalent, the items and names booked for a run, and what becomes of runs that
 * are never finished. An import run is opened, gets its items and is then finished with counts;
 * until then its summary is added up from the items. The later tests open several `OrrinDatabase`
 * objects on one database file, or begin runs on another thread, because closing a leftover run
 * depends on who began it and who is still open.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

constexpr Date july2023 = 1689352205.0;  // 2023-07-14 16:30:05 UTC

class ImportBookkeepingTest : public DatabaseTest {
 protected:
  // These initialisers run after the base fixture is built, so `addFolder` can already use the
  // database.
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  std::int64_t source = addFolder(SourceKind::externalArchive, "Platte");

  // Books one file of 100 bytes under a bookkeeping run of its own, since files can be entered
  // only under a run that exists. The result is the file's id.
  std::int64_t file(std::int64_t src, const std::string& path, std::optional<Date> takenAt,
                    Availability availability = Availability::local) {
    auto e = entry(path, 100, 1000.0, availability);
    e.takenAt = takenAt;
    db.upsertFiles({e}, src, db.recordRun(src, "completed"));
    return idOf(src, path);
  }
};

}  // namespace

TEST_F(ImportBookkeepingTest, PreviewCountsEveryKindOfFile) {
  // With no files in the source, the preview has zero in each count.
  EXPECT_EQ(db.importPreview(source, archive, false), ImportPreview{});
  // Ten days earlier: the same month folder, but no likely match by name and time.
  db.recordHash(file(archive, "2023/07/img_5.jpg", july2023 - 864000), digest(50), 100, std::nullopt);
  // This archive file serves two cases below: its digest makes dup.jpg a duplicate, and its name
  // and time make likely/DUP.JPG an equivalent that needs no digest.
  db.recordHash(file(archive, "2024/01/DUP.JPG", july2023), digest(1), 100, std::nullopt);
  db.recordHash(file(source, "dup.jpg", july2023), digest(1), 100, std::nullopt);        // duplicate
  file(source, "likely/DUP.JPG", july2023 + 1);                                          // equivalent (same name, 1 s)
  file(source, "a/IMG_5.JPG", july2023);                                                 // new, clashes with the archive
  file(source, "b/IMG_6.jpg", july2023);                                                 // new
  file(source, "c/img_6.JPG", july2023);                                                 // new, clashes with b
  file(source, "d/undated.jpg", std::nullopt);                                           // new, without date
  // A date this far back counts as no date, just like the missing one of the line above.
  file(source, "e/old.jpg", -4575744000.0);                                              // new, 1825-01-01: without date
  file(source, "f/cloud.jpg", july2023, Availability::placeholder);                     // new placeholder
  file(source, "g/bad.jpg", july2023, Availability::unreadable);                        // new, damaged
  const auto hashed = file(source, "h/kaputt.jpg", july2023);
  const auto content = db.recordHash(hashed, digest(7), 100, std::nullopt).contentID;
  db.saveAnalysis(content, std::nullopt, IntegrityStatus::truncated, std::nullopt);       // new, damaged, hashed

  const auto p = db.importPreview(source, archive, false);
  // Of 10 source files one is a duplicate and one an equivalent, which leaves 8 new ones of 100
  // bytes, hence 800 extra bytes. The two name conflicts are a/IMG_5.JPG against the archive's
  // img_5.jpg and c/img_6.JPG against b/IMG_6.jpg, so names are compared without regard to case
  // and also among the new files themselves. The damaged ones are g, which cannot be read, and h,
  // whose analysis found it truncated.
  EXPECT_EQ(p, (ImportPreview{.total = 10, .newFiles = 8, .duplicates = 1, .equivalent = 1, .nameConflicts = 2,
                               .damaged = 2, .extraBytes = 800, .withoutDate = 2, .placeholders = 1, .unhashed = 6}));
  // The importer's work list is the same classification.
  EXPECT_EQ(db.missingInArchive(source, 1000, true).size(), 8u);
}

TEST_F(ImportBookkeepingTest, PhotoLibraryEditsCountOnlyWhenAsked) {
  const auto photos = db.addSource(SourceKind::applePhotos, "Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  file(photos, "AB/CD/photo/IMG_1.HEIC", july2023, Availability::remote);
  // Same asset and same file name as the original, told apart only by the folder full_size_photo.
  file(photos, "AB/CD/full_size_photo/IMG_1.HEIC", july2023, Availability::remote);
  auto p = db.importPreview(photos, archive, false);
  // The total counts the edit even when edits are not asked for; only `newFiles` leaves it out.
  EXPECT_EQ(p.total, 2);
  EXPECT_EQ(p.newFiles, 1);
  p = db.importPreview(photos, archive, true);
  EXPECT_EQ(p.newFiles, 2);
  EXPECT_EQ(p.nameConflicts, 0);  // the edit goes to its own folder
}

TEST_F(ImportBookkeepingTest, RunsItemsAndNames) {
  const auto f = file(source, "x/img_0042.heic", july2023);
  const auto run = db.beginImportRun(source, archive);
  EXPECT_FALSE(db.hasImportRecord(f, "duplicate"));
  // The record is found again by file and status, so this one item turns the answer of
  // `hasImportRecord` from false to true.
  db.recordImportItem(run, f, "duplicate", std::nullopt, "img_0042.heic", "2023/07/IMG_0042.heic", std::nullopt, true,
                      "exif", std::nullopt, std::nullopt);
  EXPECT_TRUE(db.hasImportRecord(f, "duplicate"));
  // "pending" is not accepted as the status of an item, and the refused call leaves nothing
  // behind: one item is listed further down.
  EXPECT_FALSE(databaseError([&] {
                 db.recordImportItem(run, f, "pending", std::nullopt, "x", std::nullopt, std::nullopt, false,
                                     std::nullopt, std::nullopt, std::nullopt);
               }).empty());
  // The counts are, in order, copied, duplicates, renamed, failed, skipped and bytes. They are
  // taken as given and need not agree with the single item booked above.
  db.finishImportRun(run, "completed", ImportCounts{3, 1, 1, 0, 2, 4096});
  const auto runs = db.importRuns(50);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sourceName, "Platte");
  EXPECT_EQ(runs[0].status, "completed");
  EXPECT_EQ(runs[0].bytes, 4096);
  EXPECT_TRUE(runs[0].finishedAt);
  const auto items = db.importItems(run, 10);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].renamed);
  EXPECT_EQ(items[0].archiveRelPath, "2023/07/IMG_0042.heic");

  db.setOriginalName(f, "Ordner/img_0042.heic");
  EXPECT_EQ(db.storedOriginalName(f), "Ordner/img_0042.heic");
  // The base name is stored in upper case, without folder and extension.
  EXPECT_EQ(raw().query("SELECT base_name FROM file WHERE id = ?", f)[0].text("base_name"), "IMG_0042");
  // An unknown file id gives an empty result, not an error.
  EXPECT_FALSE(db.storedOriginalName(999999));

  // Two archive files with the same bytes, one in the older folder pattern year/year-month and one
  // in year/month. Only the first counts as legacy layout.
  const auto a1 = file(archive, "2023/2023-07/a.jpg", july2023);
  const auto a2 = file(archive, "2023/07/b.jpg", july2023);
  db.recordHash(a1, digest(3), 100, std::nullopt);
  db.recordHash(a2, digest(3), 100, std::nullopt);
  // The same digest as the two archive files makes f a duplicate of something already archived.
  db.recordHash(f, digest(3), 100, std::nullopt);
  EXPECT_EQ(db.legacyLayoutCount(archive), 1);
  EXPECT_EQ(db.archiveFile(*db.file(f)->contentID), (FileRef{a1, "2023/2023-07/a.jpg"}));
  const auto dups = db.duplicatesAlreadyArchived(source);
  // f has two copies in the archive but is listed once, with a1, the same copy that `archiveFile`
  // names.
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(dups[0].archiveFileID, a1);
  EXPECT_TRUE(db.archiveKeys(archive).contains("2023/2023-07/a.jpg"));
}

namespace {

/// One import run from `source` into `archive` with an item of each kind: a
/// copy of 300 bytes, a renamed copy of 200, a duplicate, a failure and a
/// skipped file. Returns the run's id.
std::int64_t runWithItems(OrrinDatabase& db, std::int64_t source, std::int64_t archive) {
  // Each source gets a bookkeeping run of its own, because the files must be entered before items
  // can refer to them.
  const auto sourceRun = db.recordRun(source, "completed");
  const auto archiveRun = db.recordRun(archive, "completed");
  db.upsertFiles({entry("a.jpg"), entry("b.jpg"), entry("c.jpg"), entry("d.jpg"), entry("e.jpg")}, source, sourceRun);
  db.upsertFiles({entry("2023/07/a.jpg", 300), entry("2023/07/b_1.jpg", 200)}, archive, archiveRun);
  // `value()` throws on a path that was not entered, so a mistyped item cannot be booked
  // unnoticed.
  const auto id = [&](std::int64_t src, const std::string& path) { return db.fileID(src, path).value(); };
  const auto run = db.beginImportRun(source, archive);
  // The archive file's id is looked up only when a copy is named; failed and skipped items carry
  // neither path nor id.
  const auto item = [&](const std::string& path, const std::string& status, std::optional<std::string> copy,
                        bool renamed) {
    db.recordImportItem(run, id(source, path), status, std::nullopt, path, copy,
                        copy ? std::optional(id(archive, *copy)) : std::nullopt, renamed, std::nullopt, std::nullopt,
                        std::nullopt);
  };
  item("a.jpg", "copied", "2023/07/a.jpg", false);
  item("b.jpg", "copied", "2023/07/b_1.jpg", true);
  // The duplicate points at the copy made for a.jpg, yet its 300 bytes are not counted a second
  // time.
  item("c.jpg", "duplicate", "2023/07/a.jpg", false);
  item("d.jpg", "failed", std::nullopt, false);
  item("e.jpg", "skipped", std::nullopt, false);
  return run;
}

/// The counts and status of the summary of `run`.
std::tuple<std::string, ImportCounts> shown(OrrinDatabase& db, std::int64_t run) {
  // Looks through the 50 runs the history returns, which is ample for the few runs a test makes.
  for (const auto& r : db.importRuns(50))
    if (r.id == run) return {r.status, ImportCounts{r.copied, r.duplicates, r.renamed, r.failed, r.skipped, r.bytes}};
  // Marks the test as failed but lets it go on with an empty status and zero counts.
  ADD_FAILURE() << "no run " << run;
  return {};
}

/// The status and files seen of the scan run `run`, as the history shows it.
std::tuple<std::string, std::int64_t> scanShown(OrrinDatabase& db, std::int64_t run) {
  // Without a source the history covers the runs of all sources.
  for (const auto& r : db.scanRuns(std::nullopt, 50))
    if (r.id == run) return {r.status, r.filesSeen};
  ADD_FAILURE() << "no scan run " << run;
  return {};
}

// What `runWithItems` must add up to: b.jpg counts as copied and as renamed, so five items give a
// sum of six. The bytes are 300 + 200 = 500 from the two copies.
constexpr ImportCounts itemCounts{.copied = 2, .duplicates = 1, .renamed = 1, .failed = 1, .skipped = 1, .bytes = 500};

}  // namespace

TEST_F(ImportBookkeepingTest, RunningRunShowsWhatItsItemsSaySoFar) {
  const auto run = runWithItems(db, source, archive);
  EXPECT_EQ(shown(db, run), std::tuple("running", itemCounts));
  // Once closed, the run's own counts hold (they also count duplicates
  // booked by earlier runs).
  db.finishImportRun(run, "completed", ImportCounts{2, 4, 1, 1, 1, 500});
  EXPECT_EQ(shown(db, run), std::tuple("completed", ImportCounts{2, 4, 1, 1, 1, 500}));
}

TEST_F(ImportBookkeepingTest, RunsLeftRunningByEndedWritersAreClosedAsCancelledOnce) {
  const auto url = dir / "earlier.sqlite";
  // The ids live outside the block below, because they are needed after the writer that made them
  // is gone.
  std::int64_t left = 0;
  std::int64_t empty = 0;
  std::int64_t finished = 0;
  std::int64_t nas = 0;
  std::int64_t drive = 0;
  std::int64_t scanFinished = 0;
  std::int64_t scanLeft = 0;
  {
    OrrinDatabase earlier(url);
    nas = earlier.addSource(SourceKind::nas, "Archiv", "/data/a", Bytes{1}, std::nullopt, std::nullopt);
    drive =
        earlier.addSource(SourceKind::externalArchive, "Platte", "/data/p", Bytes{1}, std::nullopt, std::nullopt);
    finished = earlier.beginImportRun(drive, nas);
    earlier.finishImportRun(finished, "completed", ImportCounts{7, 0, 0, 0, 0, 700});
    left = runWithItems(earlier, drive, nas);
    // A run without items, to see what closing does when there is nothing to add up.
    empty = earlier.beginImportRun(drive, nas);
    scanFinished = earlier.beginScan(drive, "full");
    earlier.finishScan(scanFinished, "completed", 12, std::nullopt);
    scanLeft = earlier.beginScan(nas, "full");
  }
  // Sets the booking time to a known value while no writer is open, so the finish time can be
  // compared exactly below.
  SQLiteConnection(url.string(), false).run("UPDATE import_item SET created_at = 5000 WHERE run_id = ?", left);

  OrrinDatabase later(url);
  // A writer open beside it, of this process or another, may still finish its runs.
  {
    OrrinDatabase beside(url);
    // Nothing is closed here because `later` is open at the same time; the runs still read as
    // running.
    EXPECT_EQ(beside.closeAbandonedRuns(), 0);
    EXPECT_EQ(shown(beside, left), std::tuple("running", itemCounts));
    EXPECT_EQ(scanShown(beside, scanLeft), std::tuple("running", 0));
  }
  // Begun before the cleanup, so the calls below must tell the writer's own open runs from those
  // left behind.
  const auto own = later.beginImportRun(drive, nas);
  const auto ownScan = later.beginScan(drive, "full");

  // The three are the import with items, the import without items and the open scan. Finished runs
  // keep their status and counts.
  EXPECT_EQ(later.closeAbandonedRuns(), 3);
  EXPECT_EQ(scanShown(later, scanLeft), std::tuple("cancelled", 0));
  EXPECT_EQ(scanShown(later, scanFinished), std::tuple("completed", 12));
  EXPECT_EQ(scanShown(later, ownScan), std::tuple("running", 0));
  const auto scans = later.scanRuns(std::nullopt, 50);
  const auto scanClosed = std::find_if(scans.begin(), scans.end(), [&](const auto& r) { return r.id == scanLeft; });
  ASSERT_NE(scanClosed, scans.end());
  // A scan has no items to take a time from, so it ends when it started.
  EXPECT_EQ(scanClosed->finishedAt, scanClosed->startedAt);
  EXPECT_EQ(shown(later, left), std::tuple("cancelled", itemCounts));
  EXPECT_EQ(shown(later, empty), std::tuple("cancelled", ImportCounts{}));
  EXPECT_EQ(shown(later, finished), std::tuple("completed", ImportCounts{7, 0, 0, 0, 0, 700}));
  EXPECT_EQ(shown(later, own), std::tuple("running", ImportCounts{}));
  const auto runs = later.importRuns(50);
  const auto closed = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.id == left; });
  ASSERT_NE(closed, runs.end());
  EXPECT_EQ(closed->finishedAt, 5000.0);  // when it last booked an item
  const auto emptyRun = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.id == empty; });
  // An import without items falls back to its start time in the same way.
  EXPECT_EQ(emptyRun->finishedAt, emptyRun->startedAt);

  // A second call finds nothing more and still leaves the writer's own runs alone.
  EXPECT_EQ(later.closeAbandonedRuns(), 0);
  EXPECT_EQ(shown(later, own), std::tuple("running", ImportCounts{}));
  EXPECT_EQ(scanShown(later, ownScan), std::tuple("running", 0));
}

TEST_F(ImportBookkeepingTest, RunsOfAWriterThatEndsWhileAnotherIsOpenAreClosedByTheOneLeft) {
  const auto url = dir / "beside.sqlite";
  // Here the writer that cleans up was open first and outlives the other, the reverse of the test
  // above.
  OrrinDatabase later(url);
  const auto nas = later.addSource(SourceKind::nas, "Archiv", "/data/a", Bytes{1}, std::nullopt, std::nullopt);
  const auto drive =
      later.addSource(SourceKind::externalArchive, "Platte", "/data/p", Bytes{1}, std::nullopt, std::nullopt);
  const auto own = later.beginImportRun(drive, nas);
  const auto ownScan = later.beginScan(nas, "full");
  std::int64_t left = 0;
  std::int64_t scanLeft = 0;
  {
    // A writer opened beside it (another process hanging in a call) begins
    // runs; while it is open, they may yet finish.
    OrrinDatabase earlier(url);
    left = runWithItems(earlier, drive, nas);
    scanLeft = earlier.beginScan(drive, "full");
    // The other writer is still open, so its two runs must be left alone.
    EXPECT_EQ(later.closeAbandonedRuns(), 0);
    EXPECT_EQ(shown(later, left), std::tuple("running", itemCounts));
    EXPECT_EQ(scanShown(later, scanLeft), std::tuple("running", 0));
  }
  // It has ended: its runs are closed, the import with what its items say;
  // the own runs run on.
  EXPECT_EQ(later.closeAbandonedRuns(), 2);
  EXPECT_EQ(shown(later, left), std::tuple("cancelled", itemCounts));
  EXPECT_EQ(scanShown(later, scanLeft), std::tuple("cancelled", 0));
  EXPECT_EQ(shown(later, own), std::tuple("running", ImportCounts{}));
  EXPECT_EQ(scanShown(later, ownScan), std::tuple("running", 0));
  // A writer opened after that finds nothing left to close, and neither
  // closes the other's run while both are open.
  OrrinDatabase next(url);
  // The import and scan of `later` are still open, but `later` is too, so 0 is the right answer.
  EXPECT_EQ(next.closeAbandonedRuns(), 0);
  EXPECT_EQ(later.closeAbandonedRuns(), 0);
  EXPECT_EQ(shown(next, own), std::tuple("running", ImportCounts{}));
}

TEST_F(ImportBookkeepingTest, AWritersOpenRunsAreCancelledWithTheirCountsWhenItsJobIsGivenUp) {
  const auto finished = db.beginImportRun(source, archive);
  db.finishImportRun(finished, "completed", ImportCounts{7, 0, 0, 0, 0, 700});
  // This also records two scan runs, but as completed, so they do not add to the number cancelled
  // below.
  const auto run = runWithItems(db, source, archive);
  const auto scanFinished = db.beginScan(archive, "full");
  db.finishScan(scanFinished, "completed", 12, std::nullopt);
  const auto scan = db.beginScan(source, "full");
  // Runs another thread began meanwhile (the next job) are not the given-up one's.
  std::int64_t next = 0;
  std::int64_t nextScan = 0;
  // Runs belong to the thread that began them, hence a real second thread. It is joined at once,
  // so both ids are set before they are read.
  std::thread([&] {
    next = db.beginImportRun(source, archive);
    nextScan = db.beginScan(archive, "full");
  }).join();
  // The two are `run` and `scan`; finished runs and those of the other thread are not touched.
  EXPECT_EQ(db.cancelOpenRuns(std::this_thread::get_id()), 2);
  EXPECT_EQ(shown(db, run), std::tuple("cancelled", itemCounts));
  EXPECT_EQ(scanShown(db, scan), std::tuple("cancelled", 0));
  EXPECT_EQ(shown(db, finished), std::tuple("completed", ImportCounts{7, 0, 0, 0, 0, 700}));
  EXPECT_EQ(scanShown(db, scanFinished), std::tuple("completed", 12));
  EXPECT_EQ(shown(db, next), std::tuple("running", ImportCounts{}));
  EXPECT_EQ(scanShown(db, nextScan), std::tuple("running", 0));
  EXPECT_EQ(db.cancelOpenRuns(std::this_thread::get_id()), 0);
  // Should the job's thread return after all, it books what it reached;
  // the run stays cancelled, even when that thread took itself for done.
  db.finishImportRun(run, "completed", ImportCounts{3, 1, 1, 1, 1, 800});
  db.finishScan(scan, "completed", 9, std::nullopt);
  // The late counts replace those added up from the items, 3 copies and 800 bytes instead of 2 and
  // 500, while the status does not go back to completed.
  EXPECT_EQ(shown(db, run), std::tuple("cancelled", ImportCounts{3, 1, 1, 1, 1, 800}));
  EXPECT_EQ(scanShown(db, scan), std::tuple("cancelled", 9));
}
