/*
 * Tests how the database keeps the asset rows, resource rows and download failures of an Apple
 * Photos source in step. A resource is a file row addressed by a path made from asset id, kind and
 * file name, so the tests write these rows first and then upsert the assets that refer to them.
 * Hashing a resource links it to a content, and on that link rest the overview counts, the
 * comparison with the archive and the metadata fill. Results are read back through the database's
 * own queries or by raw SQL, which also lets a test set times and missing marks by hand.
 */
#include <gtest/gtest.h>

#include "Providers/PhotoLibrary.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Providers/PhotosProvider.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

using Kind = PhotoResourceKind;

// Leaving out the size stands for a library that reports none. That is not neutral in an upsert:
// it overwrites a size stored earlier.
PhotoResourceInfo res(Kind kind, std::string fileName, std::optional<std::int64_t> expectedSize = std::nullopt) {
  return PhotoResourceInfo{.kind = kind, .fileName = std::move(fileName), .uti = std::nullopt,
                           .expectedSize = expectedSize};
}

// Creation time 1000, modification time 2000 and the pixel size are fixed, so a test that depends
// on them builds its PhotoAssetInfo directly. The burst id starts empty and is set afterwards
// where needed.
PhotoAssetInfo asset(std::string id, std::string mediaKind, std::vector<std::string> subtypes = {},
                     std::vector<PhotoResourceInfo> resources = {}, bool edits = false) {
  return PhotoAssetInfo(std::move(id), 1000.0, 2000.0, 4032, 3024, std::move(resources), std::move(mediaKind),
                        std::move(subtypes), std::nullopt, edits);
}

class PhotoBookkeepingTest : public DatabaseTest {
 protected:
  // These initialisers already write to the database. That works because the base class, which
  // holds db, is constructed before the members of this class.
  std::int64_t photos = addFolder(SourceKind::applePhotos, "Fotos");
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");

  /// The file row of one resource as the provider writes it: remote, unhashed.
  static ScannedEntry resourceEntry(const std::string& assetID, Kind kind, const std::string& fileName) {
    // The provider builds the path, so the tests follow its rules for joining and refusing names.
    // Calling value() presumes a name it accepts.
    auto e = entry(PhotosProvider::relPath(assetID, kind, fileName).value(), 0, 1000.0, Availability::remote);
    e.externalID = assetID;
    e.resourceKind = std::string(text(kind));
    return e;
  }

  // Looks the row up by the same path that resourceEntry() writes; asset "F", a photo and "f.jpg"
  // give "F/photo/f.jpg". Any other spelling would miss the row.
  std::int64_t resourceID(const std::string& assetID, Kind kind, const std::string& fileName) {
    return idOf(photos, PhotosProvider::relPath(assetID, kind, fileName).value());
  }

  /// One resource row written in a bookkeeping run; returns its file id.
  std::int64_t addResource(const std::string& assetID, Kind kind, const std::string& fileName) {
    // Each call records a completed run of its own. Resources from earlier calls still stay
    // present, because going missing takes a separate markMissing() call.
    db.upsertFiles({resourceEntry(assetID, kind, fileName)}, photos, db.recordRun(photos, "completed"));
    return resourceID(assetID, kind, fileName);
  }

  // Keeps the order of the query, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> fetchErrorPaths(std::int64_t limit = 500) {
    std::vector<std::string> out;
    for (const auto& e : db.photoFetchErrors(photos, limit)) out.push_back(e.relPath);
    return out;
  }
};

TEST_F(PhotoBookkeepingTest, RescannedAssetKeepsOneRowWithTheSecondScan) {
  const std::string id = "9F1C/L0/001";  // asset ids may contain "/"
  // The file row has to exist before the upsert, since an expected size is stored on that row and
  // not on the asset.
  addResource(id, Kind::photo, "IMG_1.HEIC");
  auto first = asset(id, "photo", {"live", "hdr"}, {res(Kind::photo, "IMG_1.HEIC", 5000)}, true);
  first.burstID = "B1";
  db.upsertPhotoAssets({first}, photos, 7);
  EXPECT_EQ(db.expectedSize(resourceID(id, Kind::photo, "IMG_1.HEIC")), 5000);

  // The library now reports other facts and no size for the resource.
  const PhotoAssetInfo second(id, std::nullopt, 3000.0, 640, 480,
                              {res(Kind::photo, "IMG_1.HEIC"), res(Kind::pairedVideo, "IMG_1.MOV", 9)}, "video", {},
                              std::nullopt, false);
  db.upsertPhotoAssets({second}, photos, 8);

  // The second upsert must replace every fact, not merge: values that are now absent have to clear
  // the old ones, or a burst id or creation date from the first scan would live on.
  const auto rows = raw().query("SELECT * FROM photo_asset");
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows.front();
  EXPECT_EQ(row.text("asset_id"), id);
  EXPECT_EQ(row.text("media_kind"), "video");
  // No subtypes are stored as empty text, while a missing burst id is NULL.
  EXPECT_EQ(row.text("subtypes"), "");
  EXPECT_EQ(row.text("burst_id"), std::nullopt);
  EXPECT_EQ(row.int64("has_edits"), 0);
  EXPECT_EQ(row.date("created_at"), std::nullopt);
  EXPECT_EQ(row.date("modified_at"), 3000.0);
  EXPECT_EQ(row.int64("pixel_width"), 640);
  EXPECT_EQ(row.int64("pixel_height"), 480);
  // Counts the resources the library reported, including the paired video, although just one of
  // the two has a file row.
  EXPECT_EQ(row.int64("resource_count"), 2);
  EXPECT_EQ(row.int64("last_seen_run"), 8);
  // A size reported no longer is erased; a resource without a file row is skipped.
  EXPECT_EQ(db.expectedSize(resourceID(id, Kind::photo, "IMG_1.HEIC")), std::nullopt);
  // Upserting assets creates no file rows; the scan's upsertFiles() does that.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file"), 1);
}

TEST_F(PhotoBookkeepingTest, SubtypesAreStoredJoinedByCommas) {
  db.upsertPhotoAssets({asset("A", "photo", {"live", "hdr", "depth"})}, photos, 1);
  // The order of the input is kept; sorted, the text would begin with "depth".
  EXPECT_EQ(raw().query("SELECT subtypes FROM photo_asset").front().text("subtypes"), "live,hdr,depth");
}

TEST_F(PhotoBookkeepingTest, ExpectedSizeNeverReachesAnotherAssetsResource) {
  // Joined by hand, asset "A" with the file name "B/photo/x.jpg" would name
  // the resource of asset "A/photo/B"; the provider refuses such a name.
  const auto victim = addResource("A/photo/B", Kind::photo, "x.jpg");
  db.upsertPhotoAssets({asset("A/photo/B", "photo", {}, {res(Kind::photo, "x.jpg", 10)})}, photos, 1);
  // Both joins would spell "A/photo/B/photo/x.jpg". If the path were put together without the
  // provider's check, the 99 would overwrite the 10 stored just before.
  db.upsertPhotoAssets({asset("A", "photo", {}, {res(Kind::photo, "B/photo/x.jpg", 99)})}, photos, 1);
  EXPECT_EQ(db.expectedSize(victim), 10);
  // An id without a row gives no size instead of an error.
  EXPECT_EQ(db.expectedSize(victim + 1000), std::nullopt);
}

TEST_F(PhotoBookkeepingTest, FailingBatchWritesNothing) {
  const auto file = addResource("good", Kind::photo, "a.jpg");
  // RAISE(ABORT) undoes just the statement that failed and leaves earlier ones of the transaction
  // in place. Nothing but a rollback of the whole batch can therefore remove an asset written
  // before the bad one.
  raw().execute(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON photo_asset WHEN NEW.asset_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'abgelehnt'); END");
  const auto message = databaseError([&] {
    // The good asset comes first so that there is work to undo when the second one is refused.
    db.upsertPhotoAssets({asset("good", "photo", {}, {res(Kind::photo, "a.jpg", 42)}), asset("bad", "photo")},
                         photos, 1);
  });
  EXPECT_NE(message.find("abgelehnt"), std::string::npos) << message;
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM photo_asset"), 0);
  EXPECT_EQ(db.expectedSize(file), std::nullopt);
}

// The four resources end in four different states: failed, kept in the cloud, hashed after a
// failure, and untouched. Each is counted once, so the four counts add up to the number of
// resources.
TEST_F(PhotoBookkeepingTest, FetchFailuresAreListedUntilHashedOrCleared) {
  const auto failed = addResource("F", Kind::photo, "f.jpg");
  const auto cloud = addResource("C", Kind::photo, "c.jpg");
  const auto healed = addResource("H", Kind::photo, "h.jpg");
  addResource("U", Kind::photo, "u.jpg");  // never fetched

  const auto before = currentDate();
  db.recordFetchFailure(failed, false, "Netzwerkfehler");
  // The flag marks a file that is available in the cloud alone. It counts as pending and does not
  // appear in the error list.
  db.recordFetchFailure(cloud, true, std::nullopt);
  db.recordFetchFailure(healed, false, "Zeitüberschreitung");
  // A successful hash removes the failure recorded just before, so this resource leaves the error
  // list and counts as hashed.
  db.recordHash(healed, digest(1), 100, "public.jpeg");
  db.recordFetchFailure(failed + 1000, false, "kein Eintrag");  // no row: no change, no error

  const auto errors = db.photoFetchErrors(photos, 500);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].id, failed);
  EXPECT_EQ(errors[0].relPath, "F/photo/f.jpg");
  EXPECT_EQ(errors[0].message, "Netzwerkfehler");
  ASSERT_TRUE(errors[0].at);
  EXPECT_GE(*errors[0].at, before);
  EXPECT_LE(*errors[0].at, currentDate());

  auto o = db.applePhotosOverview(photos);
  EXPECT_EQ(o.resources, 4);
  EXPECT_EQ(o.hashed, 1);
  EXPECT_EQ(o.failed, 1);
  EXPECT_EQ(o.cloudPending, 1);
  EXPECT_EQ(o.unread, 1);
  // The resource stays in the fetch set.
  EXPECT_EQ(db.file(failed)->availability, Availability::remote);

  // The return value is the number of rows cleared. The freed resource moves to the unread ones,
  // which go from 1 to 2.
  EXPECT_EQ(db.clearPhotoFetchErrors(photos), 1);
  EXPECT_TRUE(db.photoFetchErrors(photos, 500).empty());
  o = db.applePhotosOverview(photos);
  EXPECT_EQ(o.failed, 0);
  EXPECT_EQ(o.unread, 2);
  EXPECT_EQ(o.cloudPending, 1);  // the cloud-only mark stays
  EXPECT_EQ(db.clearPhotoFetchErrors(photos), 0);
}

TEST_F(PhotoBookkeepingTest, FetchErrorsNewestFirstWithinTheLimitAndPresentOnly) {
  const auto old = addResource("O", Kind::photo, "o.jpg");
  const auto recent = addResource("R", Kind::photo, "r.jpg");
  const auto gone = addResource("G", Kind::photo, "g.jpg");
  for (const auto id : {old, recent, gone}) db.recordFetchFailure(id, false, "Fehler");
  // The times are set by hand, because three failures recorded in a row could carry nearly the
  // same time and leave the order to chance.
  raw().run("UPDATE file SET fetch_error_at = ? WHERE id = ?", 100.0, old);
  raw().run("UPDATE file SET fetch_error_at = ? WHERE id = ?", 200.0, recent);
  // The missing file gets the newest time, so it would head the list if presence were not checked.
  raw().run("UPDATE file SET fetch_error_at = ?, missing_since = 1 WHERE id = ?", 300.0, gone);

  EXPECT_EQ(fetchErrorPaths(), (std::vector<std::string>{"R/photo/r.jpg", "O/photo/o.jpg"}));
  EXPECT_EQ(fetchErrorPaths(1), (std::vector<std::string>{"R/photo/r.jpg"}));
  // Missing files are cleared too.
  EXPECT_EQ(db.clearPhotoFetchErrors(photos), 3);
}

TEST_F(PhotoBookkeepingTest, OverviewCountsAssetsWithAPresentFile) {
  struct Case {
    std::string id;
    std::string mediaKind;
    std::vector<std::string> subtypes;
    bool edits;
  };
  const std::vector<Case> cases = {
      {"hdr-live", "photo", {"hdr", "live"}, true},  // Live Photo with edits
      {"live", "photo", {"live"}, false},
      {"lively", "photo", {"livestream"}, false},  // begins with "live", is not
      {"plain", "photo", {}, false},
      {"clip", "video", {"high_frame_rate"}, true},
      {"sound", "audio", {}, false},
      {"odd", "unknown", {}, false},
      {"gone", "photo", {"live"}, true},  // its only file goes missing
  };
  std::vector<ScannedEntry> entries;
  std::vector<PhotoAssetInfo> assets;
  for (const auto& c : cases) {
    entries.push_back(resourceEntry(c.id, Kind::photo, c.id + ".jpg"));
    assets.push_back(asset(c.id, c.mediaKind, c.subtypes, {res(Kind::photo, c.id + ".jpg")}, c.edits));
  }
  // This asset has no file row at all. If it were counted, the photos, the Live Photos and the
  // edits would each be one too high.
  assets.push_back(asset("no-file", "photo", {"live"}, {}, true));
  const auto firstRun = scan(photos, entries);
  db.upsertPhotoAssets(assets, photos, firstRun);
  // Drops the entry of "gone", which works because that case stands last in the table. The second
  // scan then does not see its file and markMissing() marks it.
  entries.pop_back();
  db.markMissing(photos, scan(photos, entries));

  // "hdr-live" is wholly in the archive; every other listed asset is not.
  db.recordHash(resourceID("hdr-live", Kind::photo, "hdr-live.jpg"), digest(1), 100, "public.jpeg");
  // Fill 1 gives the same digest as the library file hashed above, so both files share one content
  // and the asset counts as archived.
  hashedFile(archive, "2024/hdr-live.jpg", 1);

  // A later run with its own coverage shows that the overview takes time and coverage from the
  // newest completed run, not from the two scans above.
  const auto limited = db.beginScan(photos, "limited");
  db.finishScan(limited, "completed", 0, std::nullopt);
  const auto finished = db.scanRuns(photos, 1).front().finishedAt;

  const auto o = db.applePhotosOverview(photos);
  // Present are hdr-live, live, lively and plain as photos, clip as a video, sound and odd as
  // others: 4 + 1 + 2 = 7. Live Photos are hdr-live and live; edits belong to hdr-live and clip.
  // With one asset archived, 7 - 1 = 6 remain to import.
  EXPECT_EQ(o.photos, 4);
  EXPECT_EQ(o.videos, 1);
  EXPECT_EQ(o.otherAssets, 2);
  EXPECT_EQ(o.assets(), 7);
  EXPECT_EQ(o.livePhotos, 2);
  EXPECT_EQ(o.withEdits, 2);
  EXPECT_EQ(o.resources, 7);
  EXPECT_EQ(o.hashed, 1);
  EXPECT_EQ(o.unread, 6);
  EXPECT_EQ(o.archivedAssets, 1);
  EXPECT_EQ(o.toImport, 6);
  EXPECT_EQ(o.lastScan, finished);
  EXPECT_EQ(o.lastCoverage, "limited");
  // Rows of assets that left the library stay.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM photo_asset"), 9);
}

TEST_F(PhotoBookkeepingTest, OverviewOfAnEmptySourceIsTheInitialValue) {
  // Comparing with a default value covers all fields at once, so a source without data must not
  // yield a stray count or date.
  EXPECT_EQ(db.applePhotosOverview(photos), ApplePhotosOverview{});
  // Running or failed scans are no last scan.
  db.finishScan(db.beginScan(photos, "full"), "failed", 0, "Abbruch");
  db.beginScan(photos, "full");
  EXPECT_EQ(db.applePhotosOverview(photos), ApplePhotosOverview{});
}

TEST_F(PhotoBookkeepingTest, LibraryMetadataFillsOnlyContentsWithout) {
  // Two assets hold the same bytes; an edit rendering and an analysed
  // content must not get library metadata.
  const auto a = addResource("A", Kind::photo, "a.heic");
  const auto b = addResource("B", Kind::alternatePhoto, "b.heic");
  const auto edit = addResource("B", Kind::fullSizePhoto, "b-edit.heic");
  const auto read = addResource("C", Kind::photo, "c.heic");
  // A and B share content 1 but disagree on size and date, which shows how several assets are
  // merged into one metadata row.
  db.upsertPhotoAssets({PhotoAssetInfo("A", 5000.0, std::nullopt, 4000, 3000, {}, "photo", {}, std::nullopt, false),
                        PhotoAssetInfo("B", 4000.0, std::nullopt, 3000, 4500, {}, "photo", {}, std::nullopt, true),
                        PhotoAssetInfo("C", 6000.0, std::nullopt, 10, 10, {}, "photo", {}, std::nullopt, false)},
                       photos, 1);
  db.recordHash(a, digest(1), 100, "public.heic");
  db.recordHash(b, digest(1), 100, "public.heic");
  db.recordHash(edit, digest(2), 100, "public.heic");
  db.recordHash(read, digest(3), 100, "public.heic");
  MediaMetadata exif;
  exif.takenAt = 123.0;
  exif.takenAtSource = "exif";
  db.saveAnalysis(contentOf(read), exif, IntegrityStatus::ok, std::nullopt);

  // The result counts contents, not assets: A and B together give 1. A second run finds nothing
  // left to fill, so repeating the call is harmless.
  EXPECT_EQ(db.applyPhotoKitMetadata(photos), 1);
  EXPECT_EQ(db.applyPhotoKitMetadata(photos), 0);

  const auto rows = raw().query(
      "SELECT content_id, pixel_width, pixel_height, taken_at, taken_at_source FROM metadata ORDER BY content_id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].int64("content_id"), contentOf(a));
  // The merge takes the larger value for each side separately, max(4000, 3000) and max(3000,
  // 4500), and the earlier date, min(5000, 4000). The size may thus come from two different
  // assets.
  EXPECT_EQ(rows[0].int64("pixel_width"), 4000);
  EXPECT_EQ(rows[0].int64("pixel_height"), 4500);
  EXPECT_EQ(rows[0].date("taken_at"), 4000.0);
  EXPECT_EQ(rows[0].text("taken_at_source"), "photokit");
  EXPECT_EQ(rows[1].text("taken_at_source"), "exif");
  EXPECT_EQ(rows[1].date("taken_at"), 123.0);
}

TEST_F(PhotoBookkeepingTest, AssetIDOnlyFromAPresentLibraryCopy) {
  const auto inLibrary = addResource("LIB/1", Kind::photo, "x.jpg");
  db.recordHash(inLibrary, digest(1), 100, "public.jpeg");
  // The archive file shares its content with the library file, so the lookup has to pick the
  // library copy among several files.
  hashedFile(archive, "x.jpg", 1);
  const auto folderOnly = contentOf(hashedFile(archive, "y.jpg", 2));
  const auto gone = addResource("LIB/2", Kind::photo, "z.jpg");
  db.recordHash(gone, digest(3), 100, "public.jpeg");
  raw().run("UPDATE file SET missing_since = 1 WHERE id = ?", gone);

  EXPECT_EQ(db.photoAssetID(contentOf(inLibrary)), "LIB/1");
  EXPECT_EQ(db.photoAssetID(folderOnly), std::nullopt);
  EXPECT_EQ(db.photoAssetID(contentOf(gone)), std::nullopt);
}

}  // namespace
