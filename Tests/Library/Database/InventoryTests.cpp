/*
 * Checks the inventory of files: what a scan writes, when a known file keeps its digest, which
 * files count as missing, and how contents are shared, analysed, located and moved. A scan begins
 * a run, enters entries in batches and finishes the run; hashing then ties a file to a content,
 * and later scans decide whether that tie still holds. Stores, meaning the archive and the
 * backups, follow a stricter rule than other sources, so several tests run the same steps on both.
 * Results are read through `db` where it offers a view and through `raw()` for single columns.
 */
#include <gtest/gtest.h>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

class InventoryTest : public DatabaseTest {
 protected:
  // The default source is of a kind whose files may change at any time; tests of stores add their
  // own.
  std::int64_t folder = addFolder(SourceKind::externalArchive, "Platte");

  /// Scans `first` in `source`, hashes it, marks it mismatched, then rescans `second`.
  FileRecord rescan(ScannedEntry first, ScannedEntry second, std::int64_t source) {
    // The false verification sets the mismatch mark before the second scan, so a caller can see
    // whether digest and mark survive together. The record is read by id at the end, so the row
    // must outlast the rescan.
    scan(source, {first});
    const auto id = idOf(source, first.relPath);
    db.recordHash(id, digest(1), first.size, std::nullopt);
    db.recordVerification(id, digest(2), first.size, false);
    scan(source, {second});
    return *db.file(id);
  }
  FileRecord rescan(ScannedEntry first, ScannedEntry second) { return rescan(first, second, folder); }
};

}  // namespace

// Runs each pair of entries through two scans and asks whether the digest of the first still holds
// after the second. Size and time must both be unchanged, and a time that appears or vanishes
// counts as a change.
TEST_F(InventoryTest, UnchangedRuleKeepsOrDropsTheDigest) {
  struct Case {
    const char* name;
    ScannedEntry first, second;
    bool keeps;
  };
  // A remote resource may be listed without its size, so 0 there means unknown and not a new size.
  auto remote = [](std::int64_t size, std::optional<Date> mtime) {
    return entry("r.heic", size, mtime, Availability::remote);
  };
  const Case cases[] = {
      {"same size and time", entry("a.jpg", 10, 5.0), entry("a.jpg", 10, 5.0), true},
      {"new time", entry("a.jpg", 10, 5.0), entry("a.jpg", 10, 6.0), false},
      {"new size", entry("a.jpg", 10, 5.0), entry("a.jpg", 11, 5.0), false},
      {"time now absent", entry("a.jpg", 10, 5.0), entry("a.jpg", 10, std::nullopt), false},
      {"time now present", entry("a.jpg", 10, std::nullopt), entry("a.jpg", 10, 5.0), false},
      {"both times absent", entry("a.jpg", 10, std::nullopt), entry("a.jpg", 10, std::nullopt), true},
      {"remote reported with size 0", remote(10, 5.0), remote(0, 5.0), true},
  };
  // Only this program writes into the archive and the backups: there a
  // change is damage, and the file keeps its content and its mark.
  const std::pair<std::int64_t, bool> sources[] = {{folder, false},
                                                    {addFolder(SourceKind::nas, "Archiv"), true},
                                                    {addFolder(SourceKind::backup, "Backup"), true}};
  // Seven cases in three sources. In the folder the case decides; in the two stores the digest is
  // kept even for a new size or time.
  for (const auto& [source, store] : sources)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (store ? " in a store" : ""));
      // The cases reuse the same paths, so each must start without a known file. It also means
      // that the last pass leaves a single r.heic, the one the size check at the end reads.
      raw().execute("DELETE FROM file");
      const auto f = rescan(c.first, c.second, source);
      // For example, "new size" gives false in the folder and true in the archive.
      const bool keeps = c.keeps || store;
      EXPECT_EQ(f.contentID.has_value(), keeps);
      EXPECT_EQ(f.hashMismatch, keeps);  // the mismatch mark lives and dies with the digest
    }
  // A remote resource reported with size 0 keeps its stored size.
  EXPECT_EQ(raw().scalar("SELECT size FROM file WHERE rel_path = 'r.heic'"), 10);
}

// A changed file of a store with a recorded content keeps its recorded size
// and time (and content) until its bytes were judged, so a scan stopped
// before that leaves the change for the next; the batch names it. Files
// without content, and files of other sources, take what was found.
TEST_F(InventoryTest, AChangedStoreFileKeepsItsRecordedStatusUntilItsBytesAreJudged) {
  const auto archive = addFolder(SourceKind::nas, "Archiv");
  // pending.jpg gets no digest below, which makes it the store file without a recorded content.
  scan(archive, {entry("a.jpg", 10, 5.0), entry("b.jpg", 10, 5.0), entry("pending.jpg", 10, 5.0)});
  // The same name in a source that is no store, for comparison at the end.
  scan(folder, {entry("a.jpg", 10, 5.0)});
  for (const auto source : {archive, folder})
    db.recordHash(idOf(source, "a.jpg"), digest(1), 10, std::nullopt);
  db.recordHash(idOf(archive, "b.jpg"), digest(2), 10, std::nullopt);
  // Gives -1 for a missing size or time, so an absent value fails the comparison instead of
  // throwing.
  const auto status = [&](std::int64_t source, const char* path) {
    const auto row = raw().query("SELECT size, mtime FROM file WHERE id = ?", idOf(source, path))[0];
    return std::pair{row.int64("size").value_or(-1), row.date("mtime").value_or(-1)};
  };

  // The run is driven by hand because the return value of `upsertFiles` is under test.
  const auto run = db.beginScan(archive, "full");
  const auto changed =
      db.upsertFiles({entry("a.jpg", 11, 6.0), entry("b.jpg", 10, 5.0), entry("pending.jpg", 12, 7.0)}, archive, run);
  const auto a = idOf(archive, "a.jpg");
  // b.jpg did not change and pending.jpg has no content to protect, so a.jpg alone is named, with
  // the size and time that were found.
  EXPECT_EQ(changed, (std::vector<ChangedStoreFile>{{a, 11, 6.0}}));
  // The row still shows 10 bytes and time 5, so another scan would notice the change again.
  EXPECT_EQ(status(archive, "a.jpg"), std::pair(std::int64_t{10}, 5.0));
  EXPECT_TRUE(db.file(a)->contentID);
  // The file was seen by this run although its new status was not taken; otherwise it would look
  // as if it had vanished.
  EXPECT_EQ(raw().scalar("SELECT last_seen_run FROM file WHERE id = ?", a), run);
  EXPECT_EQ(status(archive, "pending.jpg"), std::pair(std::int64_t{12}, 7.0));
  db.takeFileStatus(changed[0]);
  // Only the explicit `takeFileStatus` writes the size and time that were found.
  EXPECT_EQ(status(archive, "a.jpg"), std::pair(std::int64_t{11}, 6.0));

  const auto folderRun = db.beginScan(folder, "full");
  // Outside a store the same change is not reported: the new status is written at once and the
  // content is dropped.
  EXPECT_TRUE(db.upsertFiles({entry("a.jpg", 11, 6.0)}, folder, folderRun).empty());
  EXPECT_EQ(status(folder, "a.jpg"), std::pair(std::int64_t{11}, 6.0));
  EXPECT_FALSE(db.file(idOf(folder, "a.jpg"))->contentID);
}

TEST_F(InventoryTest, MixedBatchFollowsTheSameRules) {
  // Gives an entry the asset id under which a photo library knows it.
  auto withAsset = [](const char* path, const char* asset) {
    auto e = entry(path);
    e.externalID = asset;
    return e;
  };
  scan(folder, {entry("a.jpg"), entry("b.jpg"), withAsset("c.jpg", "X")});
  // The first letter of the path serves as the fill, so the three files get three different
  // digests.
  for (const char* path : {"a.jpg", "b.jpg", "c.jpg"})
    db.recordHash(idOf(folder, path), digest(path[0]), 100, std::nullopt);

  // New and known files alternate, so every order of tries is taken.
  const auto run = db.beginScan(folder, "full");
  // a.jpg comes back unchanged, b.jpg with another time and c.jpg with another asset id. Only b
  // loses its content, since an asset id says nothing about the bytes.
  db.upsertFiles({entry("new1.jpg"), entry("a.jpg"), entry("new2.jpg"), entry("b.jpg", 100, 2000.0),
                  entry("new3.jpg"), withAsset("c.jpg", "Y"), entry("new4.jpg")},
                 folder, run);
  EXPECT_TRUE(db.file(idOf(folder, "a.jpg"))->contentID);
  EXPECT_FALSE(db.file(idOf(folder, "b.jpg"))->contentID);
  const auto c = *db.file(idOf(folder, "c.jpg"));
  EXPECT_TRUE(c.contentID);
  EXPECT_EQ(c.externalID, "Y");
  // New, unchanged and changed files must all carry the new run, or a later check for missing
  // files would take them for gone.
  for (const char* path : {"new1.jpg", "new2.jpg", "new3.jpg", "new4.jpg", "a.jpg", "b.jpg", "c.jpg"})
    EXPECT_EQ(raw().scalar("SELECT last_seen_run FROM file WHERE rel_path = ?", path), run) << path;
  EXPECT_EQ(raw().query("SELECT base_name FROM file WHERE rel_path = 'new3.jpg'")[0].text("base_name"), "NEW3");
  // Three known files and four new ones; none was entered twice.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file"), 7);
}

TEST_F(InventoryTest, RescanRefreshesAvailabilityAndKeepsKnownFacts) {
  // The first scan knows date, width and asset id. The second reports none of them, and what is
  // missing there must not wipe what is stored.
  auto first = entry("IMG_1.JPG");
  first.takenAt = 111.0;
  first.pixelWidth = 4000;
  first.externalID = "asset";
  const auto run1 = scan(folder, {first, entry("gone.jpg")});
  const auto id = idOf(folder, "IMG_1.JPG");
  db.markUnreadable(id, "E/A-Fehler");
  // The audit entry names the file by its id, not by its path.
  EXPECT_EQ(db.auditLog(1)[0].subject, std::to_string(id));
  EXPECT_EQ(db.auditLog(1)[0].detail, "E/A-Fehler");

  const auto run2 = scan(folder, {entry("IMG_1.JPG")});
  // gone.jpg was left out of the second scan, so it is the one file marked.
  EXPECT_EQ(db.markMissing(folder, run2), 1);
  const auto f = *db.file(id);
  // Seeing the file again lifts the unreadable mark.
  EXPECT_EQ(f.availability, Availability::local);
  EXPECT_EQ(f.takenAt, 111.0);
  EXPECT_EQ(f.externalID, "asset");
  EXPECT_EQ(raw().scalar("SELECT pixel_width FROM file WHERE id = ?", id), 4000);
  // The first run stays recorded however often the file is seen again.
  EXPECT_EQ(raw().scalar("SELECT first_seen_run FROM file WHERE id = ?", id), run1);
  EXPECT_EQ(raw().query("SELECT base_name FROM file WHERE id = ?", id)[0].text("base_name"), "IMG_1");

  // A file that reappears is no longer missing and was seen by the new run.
  const auto gone = idOf(folder, "gone.jpg");
  EXPECT_TRUE(db.file(gone)->missing);
  const auto run3 = scan(folder, {entry("IMG_1.JPG"), entry("gone.jpg")});
  EXPECT_FALSE(db.file(gone)->missing);
  EXPECT_EQ(raw().scalar("SELECT last_seen_run FROM file WHERE id = ?", gone), run3);
}

TEST_F(InventoryTest, OnlyACompletedFullScanOfThisSourceMarksMissing) {
  scan(folder, {entry("a.jpg"), entry("b.jpg")});
  const auto other = addFolder(SourceKind::oneDrive, "OneDrive");
  // A run meant to stay "running" is simply never finished, as `beginScan` already leaves it in
  // that state.
  auto run = [&](std::int64_t source, const char* coverage, const char* status) {
    const auto r = db.beginScan(source, coverage);
    if (std::string(status) != "running") db.finishScan(r, status, 0, std::nullopt);
    return r;
  };
  // Each run lacks one condition: a limited scan, a cancelled, a failed and an open one, a full
  // scan of another source, a bookkeeping run that scanned nothing, and an id that does not exist.
  // The bookkeeping run matters most, because it reads as completed and full in the history.
  const std::int64_t refused[] = {
      run(folder, "limited", "completed"), run(folder, "full", "cancelled"),
      run(folder, "full", "failed"),       run(folder, "full", "running"),
      run(other, "full", "completed"),     db.recordRun(folder, "completed"),
      9999,
  };
  for (auto r : refused) {
    EXPECT_EQ(databaseError([&] { db.markMissing(folder, r); }),
              "Fehlende Dateien nur nach abgeschlossenem, vollständigem Scan markierbar")
        << "run " << r;
  }
  // The refusals changed nothing, so both files are still there for the last step.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE missing_since IS NOT NULL"), 0);
  // An empty scan of the source proves both files gone.
  EXPECT_EQ(db.markMissing(folder, scan(folder, {})), 2);
}

TEST_F(InventoryTest, ScanRunsNewestFirst) {
  const auto other = addFolder(SourceKind::oneDrive, "OneDrive");
  const auto r1 = db.beginScan(folder, "full");
  db.finishScan(r1, "failed", 3, "Kaputt");
  // Left open on purpose, so the newest run has no finish time.
  const auto r2 = db.beginScan(other, "limited");
  // Asking for one source leaves out the run of the other.
  const auto runs = db.scanRuns(folder, 10);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "failed");
  EXPECT_EQ(runs[0].filesSeen, 3);
  EXPECT_EQ(runs[0].error, "Kaputt");
  EXPECT_TRUE(runs[0].finishedAt);
  const auto newest = db.scanRuns(std::nullopt, 1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].id, r2);
  EXPECT_EQ(newest[0].coverage, "limited");
  EXPECT_FALSE(newest[0].finishedAt);

  // A bookkeeping run is finished as soon as it is recorded; it shows full coverage and no files
  // seen, so these two columns alone do not set it apart from a scan of an empty source.
  const auto book = db.recordRun(folder, "completed");
  const auto r = db.scanRuns(folder, 1)[0];
  EXPECT_EQ(r.id, book);
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.coverage, "full");
  EXPECT_EQ(r.filesSeen, 0);
  EXPECT_FALSE(r.error);
  EXPECT_GE(*r.finishedAt, r.startedAt);
}

// Bookkeeping runs look like completed scans that saw no file, so finding the last real scan needs
// more than the newest run. What decides is files seen, a scan check that follows the run, or a
// status other than completed.
TEST_F(InventoryTest, TheLastInventoryPassesOverBookkeepingRuns) {
  const auto other = addFolder(SourceKind::backup, "Sicherung");
  db.recordRun(other, "completed");
  EXPECT_FALSE(db.lastInventoryRun(other)) << "a store only written to was never scanned";

  // Throws when there is no inventory run at all, which would end the test.
  const auto id = [&] { return db.lastInventoryRun(folder).value().id; };
  const auto full = scan(folder, {entry("a.jpg"), entry("b.jpg")});
  db.recordRun(folder, "completed");
  EXPECT_EQ(id(), full);
  // An empty store's scan counts: its check of 0 files follows it.
  const auto empty = db.beginScan(folder, "full");
  db.finishScan(empty, "completed", 0, std::nullopt);
  // This check of kind "scan" is what makes the empty run before it count.
  db.recordCheck(folder, "scan", 0, 2, currentDate());
  db.recordRun(folder, "completed");
  // Neither a check of another kind nor a scan check of another source may lift the bookkeeping
  // run just recorded to an inventory.
  db.recordCheck(folder, "verify", 0, 0, currentDate());
  db.recordCheck(other, "scan", 0, 0, currentDate());
  // The newer bookkeeping run is passed over, and the empty scan is found instead of the older
  // full one.
  EXPECT_EQ(id(), empty);
  // A run that ended otherwise counts whatever it saw.
  const auto failed = db.beginScan(folder, "full");
  db.finishScan(failed, "failed", 0, "Kaputt");
  db.recordRun(folder, "completed");
  EXPECT_EQ(id(), failed);
  const auto open = db.beginScan(folder, "full");
  // A scan still running counts as well, although it has seen nothing yet.
  EXPECT_EQ(id(), open);
}

TEST_F(InventoryTest, BatchesAreAllOrNothing) {
  const auto run = db.beginScan(folder, "full");
  db.upsertFiles({}, folder, run);  // an empty batch writes nothing
  // Source 777 does not exist, and neither does run 888 in the next line; both batches must fail
  // as a whole.
  EXPECT_FALSE(databaseError([&] { db.upsertFiles({entry("a.jpg")}, 777, run); }).empty());
  EXPECT_FALSE(databaseError([&] { db.upsertFiles({entry("a.jpg")}, folder, 888); }).empty());
  // The trigger lets a.jpg in and refuses the second entry, so the batch breaks after a row was
  // already written.
  raw().execute("CREATE TRIGGER refuse BEFORE INSERT ON file WHEN NEW.rel_path = 'bad.jpg' "
                "BEGIN SELECT RAISE(ABORT, 'abgelehnt'); END");
  EXPECT_EQ(databaseError([&] { db.upsertFiles({entry("a.jpg"), entry("bad.jpg")}, folder, run); }),
            "abgelehnt");
  // Zero rows shows that a.jpg was rolled back with its batch, and that the two earlier refusals
  // left nothing either.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file"), 0);
}

TEST_F(InventoryTest, TakenAtByPath) {
  scan(folder, {entry("a.jpg"), entry("b.jpg")});
  // A path that is not in the source is passed over without an error, and so is an empty list in
  // the next call.
  db.setTakenAt({{"a.jpg", 1234.5}, {"nicht/da.jpg", 1.0}}, folder);
  db.setTakenAt({}, folder);
  EXPECT_EQ(db.file(idOf(folder, "a.jpg"))->takenAt, 1234.5);
  EXPECT_FALSE(db.file(idOf(folder, "b.jpg"))->takenAt);
}

TEST_F(InventoryTest, WorkSetsOfHashingAndVerification) {
  // One file for each state: ready to hash, in the cloud, unreadable without a digest, hashed, and
  // unreadable after hashing.
  scan(folder, {entry("local.jpg"), entry("cloud.jpg", 100, 1000.0, Availability::placeholder),
                entry("bad.jpg"), entry("hashed.jpg"), entry("unreadable.jpg")});
  const auto hashed = idOf(folder, "hashed.jpg");
  const auto unreadable = idOf(folder, "unreadable.jpg");
  db.recordHash(hashed, digest(1), 100, std::nullopt);
  // The digest is recorded before the file turns unreadable, so it is known what its bytes should
  // be.
  db.recordHash(unreadable, digest(2), 100, std::nullopt);
  db.markUnreadable(unreadable, "x");
  db.markUnreadable(idOf(folder, "bad.jpg"), "x");
  db.recordVerification(hashed, digest(9), 100, false);

  auto paths = [](const std::vector<PendingFile>& page) {
    std::vector<std::string> out;
    for (const auto& p : page) out.push_back(p.relPath);
    return out;
  };
  // bad.jpg appears in neither list: it cannot be read, so there is nothing to hash. The flag adds
  // placeholders and nothing else.
  EXPECT_EQ(paths(db.pendingHashes(folder, 10, 0, false)), std::vector<std::string>{"local.jpg"});
  EXPECT_EQ(paths(db.pendingHashes(folder, 10, 0, true)),
            (std::vector<std::string>{"local.jpg", "cloud.jpg"}));
  EXPECT_EQ(db.pendingHashCount(folder, false), 1);
  EXPECT_EQ(db.pendingHashCount(folder, true), 2);

  const auto verify = db.filesForVerification(folder, 10, 0);
  // Verification asks for files with a recorded digest, and being unreadable or mismatched does
  // not take a file off the list.
  EXPECT_EQ(paths(verify), (std::vector<std::string>{"hashed.jpg", "unreadable.jpg"}));
  // The digest to compare with is still the recorded one; the differing digest(9) did not replace
  // it.
  EXPECT_EQ(verify[0].expectedSHA, digest(1));
  EXPECT_TRUE(db.file(hashed)->hashMismatch);
  // A verification that matches clears the mark again.
  db.recordVerification(hashed, digest(1), 100, true);
  EXPECT_FALSE(db.file(hashed)->hashMismatch);
  // The last argument is the id to continue after, so hashed.jpg itself is left out and one file
  // remains.
  EXPECT_EQ(db.filesForVerification(folder, 10, hashed).size(), 1u);

  // A vanished file's mismatch is audited under its id.
  db.recordVerification(5555, digest(3), 7, false);
  EXPECT_EQ(db.auditLog(1)[0].subject, "5555");
}

TEST_F(InventoryTest, ContentsAreSharedAndAnalysedOnce) {
  const auto cloud = addFolder(SourceKind::oneDrive, "OneDrive");
  const auto a = hashedFile(folder, "a.jpg", 7);
  // Fill 0 gives b a content of its own first, so the next call has to move it to another one.
  const auto b = hashedFile(cloud, "b.jpg", 0);
  // The digest is known already, so b joins the content of a. Its size of 555 and its type are
  // ignored, and the values stored first stay.
  const auto first = db.recordHash(b, digest(7), 555, "public.png");
  EXPECT_EQ(first.contentID, *db.file(a)->contentID);
  // Sharing a content does not count as an analysis; that is still due until `saveAnalysis` was
  // called.
  EXPECT_TRUE(first.needsAnalysis);
  EXPECT_EQ(raw().scalar("SELECT size FROM content WHERE id = ?", first.contentID), 100);
  EXPECT_EQ(raw().query("SELECT media_type FROM content WHERE id = ?", first.contentID)[0].text("media_type"),
            "public.jpeg");
  // The content b pointed to before stays until the purge.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM content"), 2);

  MediaMetadata meta;
  meta.takenAt = 100.0;
  meta.takenAtSource = "exif";
  meta.cameraModel = "X100";
  db.saveAnalysis(first.contentID, meta, IntegrityStatus::truncated, "JPEG-Endmarke fehlt");
  // Any stored analysis settles the question, even one that found the file truncated.
  EXPECT_FALSE(db.recordHash(a, digest(7), 100, std::nullopt).needsAnalysis);
  EXPECT_EQ(db.contentWithMissingEndMarker(a), first.contentID);

  // Without metadata only the integrity is replaced: the status turns ok and the camera model from
  // before stays.
  db.saveAnalysis(first.contentID, std::nullopt, IntegrityStatus::ok, std::nullopt);
  EXPECT_FALSE(db.contentWithMissingEndMarker(a));
  EXPECT_EQ(raw().query("SELECT camera_model FROM metadata")[0].text("camera_model"), "X100");
  EXPECT_EQ(raw().query("SELECT status FROM integrity")[0].text("status"), "ok");

  // A new analysis replaces the whole metadata row.
  MediaMetadata other;
  other.lens = "35mm";
  // Metadata that is given replaces the old row as a whole, so fields left empty in it are cleared
  // and not merged.
  db.saveAnalysis(first.contentID, other, IntegrityStatus::ok, std::nullopt);
  EXPECT_TRUE(raw().query("SELECT camera_model FROM metadata")[0].values.at("camera_model").isNull());
}

// Adds copies of one content from the least to the most preferred place and asks after each step
// which is read. The order is archive, backup, other folder; a copy in the photo library alone
// gives no readable path.
TEST_F(InventoryTest, ReadableLocationPrefersIntactArchiveCopies) {
  const auto archive = addFolder(SourceKind::nas, "Archiv");
  const auto backup = addFolder(SourceKind::backup, "Backup");
  const auto photos = db.addSource(SourceKind::applePhotos, "Fotos", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
  const auto inPhotos = hashedFile(photos, "A/photo/a.heic", 1);
  const auto content = *db.file(inPhotos)->contentID;
  EXPECT_FALSE(db.readableLocation(content));

  hashedFile(folder, "a.heic", 1);
  EXPECT_EQ(db.readableLocation(content), (SourcePath{folder, "a.heic"}));
  const auto inBackup = hashedFile(backup, "b/a.heic", 1);
  // The backup wins over the folder although its copy was entered later.
  EXPECT_EQ(db.readableLocation(content), (SourcePath{backup, "b/a.heic"}));
  const auto inArchive = hashedFile(archive, "2024/a.heic", 1);
  EXPECT_EQ(db.readableLocation(content), (SourcePath{archive, "2024/a.heic"}));

  // Changed bytes are never the first choice.
  db.recordVerification(inArchive, digest(9), 100, false);
  db.recordVerification(inBackup, digest(9), 100, false);
  // Both store copies are marked as mismatched, so the plain folder comes first despite its lower
  // rank.
  EXPECT_EQ(db.readableLocation(content), (SourcePath{folder, "a.heic"}));
  db.markPlaceholder(idOf(folder, "a.heic"));
  // The folder's file is no longer on disk, so a marked copy is better than none, and among the
  // marked ones the archive comes before the backup.
  EXPECT_EQ(db.readableLocation(content), (SourcePath{archive, "2024/a.heic"}));
}

// Shows where the date of a file comes from. Without a content the date found by the scan is used
// and named after the kind of source; a date from the analysis takes precedence as soon as there
// is one.
TEST_F(InventoryTest, FileRecordDateSources) {
  const auto photos = db.addSource(SourceKind::applePhotos, "Fotos", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
  const auto takeout = addFolder(SourceKind::googleTakeout, "Takeout");
  const auto archive = addFolder(SourceKind::nas, "Archiv");
  struct Case { std::int64_t source; const char* expected; };
  const Case cases[] = {{photos, "photokit"}, {takeout, "takeout_json"}, {folder, "quelle"}, {archive, "quelle"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto e = entry("IMG.jpg");
    e.takenAt = 50.0;
    // Books the entry without a digest, so no metadata can supply the date yet.
    db.upsertFiles({e}, c.source, db.recordRun(c.source, "completed"));
    auto f = *db.file(idOf(c.source, "IMG.jpg"));
    EXPECT_FALSE(f.contentID);
    EXPECT_EQ(f.takenAt, 50.0);
    EXPECT_EQ(f.dateSource, c.expected);
  }
  // A metadata row without a date does not count; one with a date wins.
  const auto id = idOf(photos, "IMG.jpg");
  const auto content = db.recordHash(id, digest(4), 100, std::nullopt).contentID;
  db.saveAnalysis(content, MediaMetadata{}, IntegrityStatus::ok, std::nullopt);
  // The analysis ran but found no date, so date and origin still come from the source.
  EXPECT_EQ(db.file(id)->dateSource, "photokit");
  MediaMetadata meta;
  meta.takenAt = 99.0;
  meta.takenAtSource = "exif_offset";
  meta.utcOffsetSeconds = 7200;
  db.saveAnalysis(content, meta, IntegrityStatus::ok, std::nullopt);
  const auto f = *db.file(id);
  // 99 from the metadata replaces the 50 of the scan, and origin and time offset come along with
  // it.
  EXPECT_EQ(f.takenAt, 99.0);
  EXPECT_EQ(f.dateSource, "exif_offset");
  EXPECT_EQ(f.utcOffset, 7200);

  scan(folder, {entry("plain.jpg")});
  const auto plain = *db.file(idOf(folder, "plain.jpg"));
  EXPECT_FALSE(plain.takenAt);
  // Without a date there is no origin either, so callers must expect both to be empty.
  EXPECT_FALSE(plain.dateSource);
  EXPECT_FALSE(db.file(123456));
  EXPECT_FALSE(db.fileID(folder, "PLAIN.jpg"));  // paths compare exactly
  EXPECT_FALSE(db.sha256(123456));
  EXPECT_EQ(db.sha256(content), digest(4));

  // An availability the system does not know reads as unreadable.
  raw().execute("PRAGMA ignore_check_constraints = ON");
  // The table refuses this value by itself, which is why the check had to be switched off first.
  raw().run("UPDATE file SET availability = 'weird' WHERE id = ?", id);
  EXPECT_EQ(db.file(id)->availability, Availability::unreadable);
}

TEST_F(InventoryTest, AvailabilityMarksAndRemoteWork) {
  const auto photos = db.addSource(SourceKind::applePhotos, "Fotos", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
  // The entry has size 0, as a remote resource may be listed before it was loaded.
  auto remote = [](const char* path, std::optional<std::string> asset) {
    auto e = entry(path, 0, 1.0, Availability::remote);
    e.externalID = std::move(asset);
    return e;
  };
  const auto run = db.beginScan(photos, "full");
  // One entry is fit for loading and three are not: B has no asset id to ask for, C gets a digest
  // below and D is set missing.
  db.upsertFiles({remote("A/photo/1.heic", "A"), remote("B/photo/2.heic", std::nullopt),
                  remote("C/photo/3.heic", "C"), remote("D/photo/4.heic", "D")},
                 photos, run);
  db.recordHash(idOf(photos, "C/photo/3.heic"), digest(1), 10, std::nullopt);
  raw().run("UPDATE file SET missing_since = 1 WHERE rel_path = 'D/photo/4.heic'");
  const auto page = db.pendingRemote(photos, 100, 0);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], (RemoteResource{idOf(photos, "A/photo/1.heic"), "A", "A/photo/1.heic"}));
  EXPECT_EQ(db.pendingRemoteCount(photos), 1);
  // Continuing after the only result gives an empty page, which is how a paging loop ends.
  EXPECT_TRUE(db.pendingRemote(photos, 100, page[0].fileID).empty());

  scan(folder, {entry("a.jpg")});
  const auto a = idOf(folder, "a.jpg");
  db.recordHash(a, digest(5), 100, std::nullopt);
  // Removing the local bytes does not remove what is known about them, so the content stays.
  db.markPlaceholder(a);
  EXPECT_EQ(db.file(a)->availability, Availability::placeholder);
  EXPECT_TRUE(db.file(a)->contentID);
  db.markLocal(a);
  EXPECT_EQ(db.file(a)->availability, Availability::local);
}

// A moved file first looks like one that vanished and one that is new. Only when the new one is
// hashed do equal digests show that they are the same, so scan, marking and hashing must come
// before `resolveMovedFiles`.
TEST_F(InventoryTest, MovedFilesAreReconciled) {
  const auto archive = addFolder(SourceKind::nas, "Archiv");
  scan(folder, {entry("alt/a.jpg"), entry("b.jpg")});
  const auto old = idOf(folder, "alt/a.jpg");
  db.recordHash(old, digest(1), 100, std::nullopt);
  const auto archived = hashedFile(archive, "2024/a.jpg", 1);
  // Written directly, because the test needs rows that refer to the old file without running an
  // import.
  raw().run("INSERT INTO import_run (id, source_id, archive_source_id, started_at, status) VALUES (1, ?, ?, 0, 'completed')",
            folder, archive);
  raw().run("INSERT INTO import_item (run_id, file_id, status, original_name, archive_file_id, created_at) "
            "VALUES (1, ?, 'copied', 'a.jpg', ?, 0)", old, archived);
  // A proposal to delete the file at its old path, to see what a move does to it.
  raw().run("INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
            "VALUES (?, 'r', 2, 'proposed', 0)", old);

  // The file moved to another folder of the same source.
  db.markMissing(folder, scan(folder, {entry("neu/a.jpg"), entry("b.jpg")}));
  const auto moved = idOf(folder, "neu/a.jpg");
  db.recordHash(moved, digest(1), 100, std::nullopt);
  // One pair is joined: the old record goes and the new one takes its place.
  EXPECT_EQ(db.resolveMovedFiles(), 1);
  EXPECT_FALSE(db.file(old));
  // The import history follows the file to its new id, while the link to the archive copy in the
  // next line is unchanged.
  EXPECT_EQ(raw().scalar("SELECT file_id FROM import_item"), moved);
  EXPECT_EQ(raw().scalar("SELECT archive_file_id FROM import_item"), archived);
  // The request is dropped and not carried over to the new path.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM deletion_request"), 0);
  const auto log = db.auditLog(1)[0];
  EXPECT_EQ(log.action, "file.moved");
  EXPECT_EQ(log.subject, "1 Datei");
  // With the old record gone there is nothing left to join, and a call without result writes no
  // audit entry.
  EXPECT_EQ(db.resolveMovedFiles(), 0);
  EXPECT_EQ(db.auditLog(1)[0].action, "file.moved");  // no second entry
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM audit_log WHERE action = 'file.moved'"), 1);

  // Names are matched by path; the second path is not in the source and is passed over without an
  // error.
  db.setSourceOriginalNames({{"b.jpg", "Ein sehr langer Originalname.jpg"}, {"fehlt.jpg", "x"}}, folder);
  EXPECT_EQ(raw().query("SELECT original_name FROM file WHERE rel_path = 'b.jpg'")[0].text("original_name"),
            "Ein sehr langer Originalname.jpg");
}
