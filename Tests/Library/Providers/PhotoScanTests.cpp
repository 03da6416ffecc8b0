/*
 * Scans an in-memory photo library through PhotosProvider and checks what reaches the database:
 * file and asset rows, scan runs, audit rows and progress reports. The fixture joins a test
 * database, the library and a registered source; a test fills the library, scans, then reads the
 * tables back. Progress and outcomes are flattened to short strings so that a whole sequence can
 * be compared at once. HookedLibrary sits between provider and library to stop or fail a scan at a
 * chosen batch. Rows, runs and audit entries of earlier scans stay in the database, so the order
 * of scans within a test matters.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stop_token>

#include "Providers/PhotosProvider.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

using K = PhotoResourceKind;

// In seconds, the unit of Date.
constexpr Date day = 86400.0;
constexpr Date start = 1689336000.0;  // 2023-07-14 12:00 UTC

// Places the asset n days after start and its modification 60 seconds later, so n = 1 gives
// 1689422400 and 1689422460. The closing false is the adjustment flag: an asset from here that
// counts as edited does so through its resources.
PhotoAssetInfo makeAsset(std::string id, int n, std::vector<PhotoResourceInfo> resources,
                         std::string mediaKind = "photo", std::vector<std::string> subtypes = {},
                         std::optional<std::string> burst = std::nullopt) {
  return PhotoAssetInfo(std::move(id), start + n * day, start + n * day + 60, 4032, 3024, std::move(resources),
                        std::move(mediaKind), std::move(subtypes), std::move(burst), false);
}

/// Eight assets covering what a real library holds, in creation order.
std::vector<PhotoAssetInfo> sampleLibrary() {
  // Ten resources in total: 2 + 3 + 1 + 0 + 1 + 1 + 1 + 1. AUDIO-1 has none and is the one
  // incomplete asset; NOSIZE-1 has a resource without a reported size. The tests quote these sums,
  // so a change here shifts their expected counts.
  return {
      makeAsset("LIVE-1", 1,
                {{K::photo, "IMG_0001.HEIC", "public.heic", 1000},
                 {K::pairedVideo, "IMG_0001.MOV", "com.apple.quicktime-movie", 2000}},
                "photo", {"live"}),
      makeAsset("EDIT-1", 2,
                {{K::photo, "IMG_0002.HEIC", "public.heic", 1000},
                 {K::fullSizePhoto, "FullSizeRender.HEIC", "public.heic", 1100},
                 {K::adjustmentData, "Adjustments.plist", "com.apple.property-list", 300}}),
      makeAsset("AB12/L0/001", 3, {{K::photo, "IMG_1.HEIC", "public.heic", 900}}),
      makeAsset("AUDIO-1", 4, {}, "audio"),
      makeAsset("CLOUD-1", 5, {{K::photo, "IMG_0005.JPG", "public.jpeg", 500}}),
      makeAsset("NOSIZE-1", 6, {{K::video, "IMG_0006.MOV", "com.apple.quicktime-movie", std::nullopt}}, "video"),
      makeAsset("BURST-1", 7, {{K::photo, "IMG_0007.JPG", "public.jpeg", 700}}, "photo", {"burst"}, "BURST-A"),
      makeAsset("HIDDEN-1", 8, {{K::photo, "IMG_0008.JPG", "public.jpeg", 800}}),
  };
}

// Yields text such as "Dateien erfassen 3/8". An empty current item leaves no trailing space,
// which the exact comparisons rely on.
std::string describe(const ScanProgress& p) {
  return std::string(text(p.phase)) + " " + std::to_string(p.processed) + "/" + std::to_string(p.total) +
         (p.currentItem.empty() ? "" : " " + p.currentItem);
}

// Folds hashed, failed and enumerationErrors into one "other" figure, since a scan that merely
// lists resources is expected to leave all three at 0.
std::string describe(const PhotosProvider::ScanOutcome& o) {
  return std::to_string(o.summary.filesSeen) + " seen, " + std::to_string(o.summary.markedMissing) + " missing, " +
         std::to_string(o.summary.hashed + o.summary.failed + o.summary.enumerationErrors) + " other, " +
         std::string(text(o.access)) + ", " + std::to_string(o.assets) + " assets, " +
         std::to_string(o.incompleteAssets) + " incomplete";
}

/// The in-memory library with a hook that runs before each batch reaches
/// the scan: after the library's own cancellation check, as a stop or a
/// failure arriving while the batch is in hand.
class HookedLibrary final : public PhotoLibrary {
 public:
  // Keeps a reference to inner, which must therefore outlive this object.
  HookedLibrary(PhotoLibrary& inner, std::function<void(int batch)> hook) : inner_(inner), hook_(std::move(hook)) {}

  PhotosAccess authorizationStatus() override { return inner_.authorizationStatus(); }
  PhotosAccess requestAccess() override { return inner_.requestAccess(); }
  void enumerateAssets(std::int64_t batchSize, const BatchBody& body, std::stop_token stop) override {
    // Local to the call, so the numbering starts at zero again with each enumeration.
    int batch = 0;
    inner_.enumerateAssets(
        batchSize,
        [&](const std::vector<PhotoAssetInfo>& assets, std::int64_t total) {
          // The hook comes first: if it throws, the body does not get this batch. If it requests a
          // stop, the body still receives the batch and has to notice the stop itself.
          hook_(batch++);
          body(assets, total);
        },
        stop);
  }
  std::optional<PhotoAssetInfo> asset(const std::string& id) override { return inner_.asset(id); }
  FileDigest streamHash(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                        bool allowNetwork, std::stop_token stop) override {
    return inner_.streamHash(assetID, kind, fileName, allowNetwork, stop);
  }
  void write(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
             const std::filesystem::path& destination, bool allowNetwork, std::stop_token stop) override {
    inner_.write(assetID, kind, fileName, destination, allowNetwork, stop);
  }
  void deleteAssets(const std::vector<std::string>& ids) override { inner_.deleteAssets(ids); }

 private:
  PhotoLibrary& inner_;
  std::function<void(int)> hook_;
};

class PhotoScanTest : public DatabaseTest {
 protected:
  InMemoryPhotoLibrary library;
  // Built from library, which must be declared, and so constructed, before it.
  PhotosProvider provider{db, library};
  Source photos = *db.source(
      db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // Grows across the scans of a test until it is cleared by hand.
  std::vector<std::string> reports;

  void addSample() {
    for (auto& asset : sampleLibrary()) library.add(asset);
  }

  PhotosProvider::ScanOutcome scanLibrary(std::int64_t batchSize = 500, std::stop_token stop = {},
                                          std::function<void(const ScanProgress&)> also = {}) {
    return provider.scan(
        photos, batchSize,
        [&, also](const ScanProgress& p) {
          reports.push_back(describe(p));
          if (also) also(p);
        },
        stop);
  }

  // The condition is pasted into the SQL as text, so it must be a valid expression; the default 1
  // holds for every row. Ordering by id makes the result comparable with a list in recording
  // order.
  std::vector<std::string> relPaths(const std::string& condition = "1") {
    std::vector<std::string> out;
    for (const auto& row :
         raw().query("SELECT rel_path FROM file WHERE source_id = ? AND " + condition + " ORDER BY id", photos.id))
      out.push_back(*row.text("rel_path"));
    return out;
  }
};

TEST_F(PhotoScanTest, FirstScanRecordsEveryResourceAsRemote) {
  addSample();
  // Batches of three split the 8 assets into 3, 3 and 2, which gives the reports 3/8, 6/8 and 8/8
  // before the closing one.
  const auto outcome = scanLibrary(3);

  EXPECT_EQ(describe(outcome), "10 seen, 0 missing, 0 other, full, 8 assets, 1 incomplete");
  EXPECT_EQ(reports, (std::vector<std::string>{"Dateien erfassen 3/8", "Dateien erfassen 6/8",
                                               "Dateien erfassen 8/8", "Abgeschlossen 8/8"}));
  const auto runs = db.scanRuns(photos.id, 10);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "completed");
  EXPECT_EQ(runs[0].coverage, "full");
  EXPECT_EQ(runs[0].filesSeen, 10);
  EXPECT_EQ(runs[0].error, std::nullopt);
  const auto scan = audits("photos.scan");
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan[0].subject, "Apple Fotos");
  EXPECT_EQ(scan[0].detail, "8 Assets, 10 Ressourcen, Zugriff Vollzugriff, 1 unvollständige Assets");
  const auto incomplete = audits("photos.incomplete");
  ASSERT_EQ(incomplete.size(), 1u);
  EXPECT_EQ(incomplete[0].subject, "AUDIO-1");
  // Nothing follows the colon because the asset has no resource whose kind could be listed.
  EXPECT_EQ(incomplete[0].detail, "Keine Originalressource: ");

  struct Row {
    std::string relPath, externalID, kind;
    std::optional<std::int64_t> expectedSize;
    int n;  // the asset's place in creation order
  };
  const std::vector<Row> expected{
      {"LIVE-1/photo/IMG_0001.HEIC", "LIVE-1", "photo", 1000, 1},
      {"LIVE-1/paired_video/IMG_0001.MOV", "LIVE-1", "paired_video", 2000, 1},
      {"EDIT-1/photo/IMG_0002.HEIC", "EDIT-1", "photo", 1000, 2},
      {"EDIT-1/full_size_photo/FullSizeRender.HEIC", "EDIT-1", "full_size_photo", 1100, 2},
      {"EDIT-1/adjustment_data/Adjustments.plist", "EDIT-1", "adjustment_data", 300, 2},
      {"AB12/L0/001/photo/IMG_1.HEIC", "AB12/L0/001", "photo", 900, 3},
      {"CLOUD-1/photo/IMG_0005.JPG", "CLOUD-1", "photo", 500, 5},
      {"NOSIZE-1/video/IMG_0006.MOV", "NOSIZE-1", "video", std::nullopt, 6},
      {"BURST-1/photo/IMG_0007.JPG", "BURST-1", "photo", 700, 7},
      {"HIDDEN-1/photo/IMG_0008.JPG", "HIDDEN-1", "photo", 800, 8},
  };
  // Sorted by id so that row i can be compared with expected[i], which lists the resources in the
  // order the scan meets them.
  const auto rows = raw().query(
      "SELECT rel_path, external_id, resource_kind, expected_size, size, availability, mtime, taken_at, "
      "pixel_width, pixel_height, content_id FROM file WHERE source_id = ? ORDER BY id",
      photos.id);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].relPath);
    EXPECT_EQ(rows[i].text("rel_path"), expected[i].relPath);
    EXPECT_EQ(rows[i].text("external_id"), expected[i].externalID);
    EXPECT_EQ(rows[i].text("resource_kind"), expected[i].kind);
    EXPECT_EQ(rows[i].int64("expected_size"), expected[i].expectedSize);
    // Until the content has been read, size stays 0 and content_id null; what the library claims
    // is kept apart in expected_size.
    EXPECT_EQ(rows[i].int64("size"), 0);
    EXPECT_EQ(rows[i].text("availability"), "remote");
    EXPECT_EQ(rows[i].real("taken_at"), start + expected[i].n * day);
    EXPECT_EQ(rows[i].real("mtime"), start + expected[i].n * day + 60);
    EXPECT_EQ(rows[i].int64("pixel_width"), 4032);
    EXPECT_EQ(rows[i].int64("pixel_height"), 3024);
    EXPECT_EQ(rows[i].int64("content_id"), std::nullopt);
  }

  // Sorted by creation date, index i is the asset made with n = i + 1: 1 is EDIT-1, 3 is AUDIO-1
  // and 6 is BURST-1.
  const auto assets = raw().query(
      "SELECT asset_id, media_kind, subtypes, burst_id, has_edits, resource_count FROM photo_asset "
      "WHERE source_id = ? ORDER BY created_at",
      photos.id);
  ASSERT_EQ(assets.size(), 8u);
  EXPECT_EQ(assets[0].text("subtypes"), "live");
  // EDIT-1 was built with its adjustment flag false, so this 1 has to follow from its edit
  // resources.
  EXPECT_EQ(assets[1].int64("has_edits"), 1);
  EXPECT_EQ(assets[1].int64("resource_count"), 3);
  EXPECT_EQ(assets[3].text("media_kind"), "audio");
  EXPECT_EQ(assets[3].int64("resource_count"), 0);
  EXPECT_EQ(assets[6].text("burst_id"), "BURST-A");
  EXPECT_EQ(assets[0].int64("has_edits"), 0);
}

TEST_F(PhotoScanTest, IncompleteAssetsAndRefusedNames) {
  struct Case {
    std::string name;
    std::vector<PhotoResourceInfo> resources;
    std::optional<std::string> detail;  // none: the asset is complete
    std::vector<std::string> stored;
  };
  // Each case gives the same asset X another list of resources. An asset is incomplete without an
  // original, or when a name is refused even though the original is there, as in the last case. A
  // refused original is reported by its name and not a second time as lacking, and two refused
  // names share one audit row.
  const std::vector<Case> cases{
      {"edit without original",
       {{K::adjustmentData, "Adjustments.plist", std::nullopt, 10}, {K::fullSizePhoto, "R.HEIC", std::nullopt, 10}},
       "Keine Originalressource: adjustment_data, full_size_photo",
       {"X/adjustment_data/Adjustments.plist", "X/full_size_photo/R.HEIC"}},
      {"no resources", {}, "Keine Originalressource: ", {}},
      {"live photo",
       {{K::photo, "IMG.HEIC", std::nullopt, 10}, {K::pairedVideo, "IMG.MOV", std::nullopt, 10}},
       std::nullopt,
       {"X/photo/IMG.HEIC", "X/paired_video/IMG.MOV"}},
      {"alternate photo only", {{K::alternatePhoto, "IMG.DNG", std::nullopt, 10}}, std::nullopt,
       {"X/alternate_photo/IMG.DNG"}},
      // A name that cannot be a path component is never recorded; an
      // original among them leaves the asset without its original.
      {"original named with a slash",
       {{K::photo, "../../etc/passwd", std::nullopt, 10}, {K::adjustmentData, "A.plist", std::nullopt, 10}},
       "Unzulässiger Dateiname, nicht erfasst: photo",
       {"X/adjustment_data/A.plist"}},
      {"hidden and empty names",
       {{K::photo, "IMG.JPG", std::nullopt, 10},
        {K::fullSizePhoto, ".tam-x.tmp", std::nullopt, 10},
        {K::adjustmentData, "", std::nullopt, 10}},
       "Unzulässiger Dateiname, nicht erfasst: full_size_photo, adjustment_data",
       {"X/photo/IMG.JPG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& id : library.assetIDs()) library.remove(id);
    library.add(makeAsset("X", 1, c.resources));
    // Audit rows of earlier cases remain, so the growth is checked and not the total.
    const auto before = audits("photos.incomplete").size();

    const auto outcome = scanLibrary();

    EXPECT_EQ(outcome.assets, 1);
    EXPECT_EQ(outcome.incompleteAssets, c.detail ? 1 : 0);
    // Refused resources are not counted as seen: with one of two names refused, filesSeen is 1.
    EXPECT_EQ(outcome.summary.filesSeen, static_cast<std::int64_t>(c.stored.size()));
    const auto incomplete = audits("photos.incomplete");
    ASSERT_EQ(incomplete.size(), before + (c.detail ? 1 : 0));
    if (c.detail) {
      EXPECT_EQ(incomplete.back().subject, "X");
      EXPECT_EQ(incomplete.back().detail, c.detail);
    }
    // Files of X from earlier cases are still in the table; the id of the newest run picks out
    // what this scan saw.
    EXPECT_EQ(relPaths("last_seen_run = " + std::to_string(db.scanRuns(photos.id, 1)[0].id)), c.stored);
    // Scanning X again must update its row, not add a second one.
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM photo_asset WHERE asset_id = 'X'"), 1);
  }
}

TEST_F(PhotoScanTest, RescanMarksMissingOnlyWithFullAccessAndKeepsDigests) {
  struct Case {
    std::string name;
    PhotosAccess access;
    std::vector<std::string> removed;
    std::int64_t markedMissing;
    std::string detail;
    std::vector<std::string> reports;
  };
  // With full access, whatever the scan does not meet is missing: LIVE-1 takes two files with it,
  // an emptied library all ten. With limited access the same absence may just mean that the asset
  // is not shared, so nothing is marked. An empty library yields no batch and hence no report
  // before the closing 0/0.
  const std::vector<Case> cases{
      {"full access", PhotosAccess::full, {"LIVE-1"}, 2,
       "7 Assets, 8 Ressourcen, Zugriff Vollzugriff, 1 unvollständige Assets",
       {"Dateien erfassen 7/7", "Abgeschlossen 7/7"}},
      {"limited access", PhotosAccess::limited, {"LIVE-1"}, 0,
       "7 Assets, 8 Ressourcen, Zugriff Eingeschränkter Zugriff, 1 unvollständige Assets",
       {"Dateien erfassen 7/7", "Abgeschlossen 7/7"}},
      {"empty library", PhotosAccess::full,
       {"LIVE-1", "EDIT-1", "AB12/L0/001", "AUDIO-1", "CLOUD-1", "NOSIZE-1", "BURST-1", "HIDDEN-1"}, 10,
       "0 Assets, 0 Ressourcen, Zugriff Vollzugriff, 0 unvollständige Assets", {"Abgeschlossen 0/0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Library, source and provider are new for each case, so removals and digests do not carry
    // over.
    InMemoryPhotoLibrary lib;
    for (auto& asset : sampleLibrary()) lib.add(asset);
    const auto source = *db.source(
        db.addSource(SourceKind::applePhotos, c.name, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    PhotosProvider service(db, lib);
    service.scan(source, 500, {});
    // Every resource hashed, as a hashing pass leaves them.
    std::uint8_t fill = 0;
    // The ten resources get the fill values 1 to 10, so no two share a digest.
    for (const auto& r : db.pendingRemote(source.id, 100, 0)) db.recordHash(r.fileID, digest(++fill), 10, std::nullopt);
    // With nothing pending here, whatever is pending after the second scan was put back by that
    // scan.
    ASSERT_EQ(db.pendingRemoteCount(source.id), 0);

    for (const auto& id : c.removed) lib.remove(id);
    if (auto edited = lib.asset("EDIT-1")) {  // edited again since the last scan
      edited->modificationDate = *edited->modificationDate + 3600;
      // Adding under an existing id replaces the asset; the expected total of 7 depends on it.
      lib.add(*edited);
    }
    lib.setAccess(c.access);
    std::vector<std::string> seen;
    const auto outcome = service.scan(source, 500, [&](const ScanProgress& p) { seen.push_back(describe(p)); });

    EXPECT_EQ(outcome.access, c.access);
    EXPECT_EQ(outcome.summary.markedMissing, c.markedMissing);
    EXPECT_EQ(seen, c.reports);
    const auto run = db.scanRuns(source.id, 1)[0];
    EXPECT_EQ(run.coverage, c.access == PhotosAccess::full ? "full" : "limited");
    EXPECT_EQ(run.status, "completed");
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE source_id = ? AND missing_since IS NOT NULL", source.id),
              c.markedMissing);
    // Reads just the newest audit row, so the scan must write its summary after the rows for
    // incomplete assets.
    EXPECT_EQ(db.auditLog(1)[0].detail, c.detail);
    // Only the edited asset's resources lost their digest.
    std::vector<std::string> pending;
    for (const auto& r : db.pendingRemote(source.id, 100, 0)) pending.push_back(r.relPath);
    // Removing eight assets takes EDIT-1 away too, so nothing is pending then. In the other cases
    // its three resources are due again because the modification date moved on by an hour, while
    // unchanged assets keep their digests.
    const auto edits = c.removed.size() < 8 ? std::vector<std::string>{"EDIT-1/photo/IMG_0002.HEIC",
                                                                        "EDIT-1/full_size_photo/FullSizeRender.HEIC",
                                                                        "EDIT-1/adjustment_data/Adjustments.plist"}
                                            : std::vector<std::string>{};
    EXPECT_EQ(pending, edits);
  }
}

TEST_F(PhotoScanTest, WithoutReadAccessNothingIsRecorded) {
  struct Case {
    PhotosAccess access;
    PhotosAccess promptAnswer;
  };
  // Where access is already decided, the prompt would answer full: a provider that asked anyway
  // would go on to scan and the case would fail. For notDetermined the prompt itself says no.
  for (const auto c : {Case{PhotosAccess::denied, PhotosAccess::full},
                       Case{PhotosAccess::restricted, PhotosAccess::full},
                       Case{PhotosAccess::notDetermined, PhotosAccess::denied}}) {
    SCOPED_TRACE(std::string(text(c.access)));
    addSample();
    const auto auditRows = db.auditLog(1000).size();
    library.setAccess(c.access);
    library.setPromptAnswer(c.promptAnswer);
    // Hashing has to refuse just as scanning does.
    for (const bool hashing : {false, true}) {
      try {
        if (hashing)
          provider.hashResources(photos, true, 100, {}, {});
        else
          scanLibrary();
        ADD_FAILURE() << "no error";
      } catch (const OrrinError& e) {
        EXPECT_EQ(e.kind(), OrrinError::Case::photosAccessDenied);
      }
    }
    // The refusal comes before a run is opened, so no run, audit row or progress report may exist.
    EXPECT_TRUE(db.scanRuns(photos.id, 10).empty());
    EXPECT_EQ(db.auditLog(1000).size(), auditRows);
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(PhotoScanTest, CancellationAndFailureCloseTheRunOnce) {
  addSample();
  struct Case {
    std::string name;
    int atBatch;  // the hook acts before this batch (of three assets) is walked
    bool cancel;  // else a library error
    // 6 stands for the whole first batch: 2 + 3 + 1 resources.
    std::int64_t filesSeen;
    std::vector<std::string> reports;
    // Differs between a stop and an error at the same batch. After a stop the body still walks the
    // batch and reports AUDIO-1; an error thrown by the hook keeps the batch from the body
    // altogether.
    std::size_t incompleteRows;
  };
  // Batches: LIVE-1, EDIT-1, AB12 (6 resources) | AUDIO-1, CLOUD-1, NOSIZE-1 | ...
  const std::vector<Case> cases{
      {"stopped before the first batch", 0, true, 0, {}, 0},
      {"stopped while the second batch is walked", 1, true, 6, {"Dateien erfassen 3/8"}, 1},
      {"library fails at the second batch", 1, false, 6, {"Dateien erfassen 3/8"}, 0},
  };
  const auto error = PhotosError::networkFailed("AUDIO-1/x", "Testfehler");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = audits("photos.incomplete").size();
    reports.clear();
    std::stop_source stop;
    HookedLibrary hooked(library, [&](int batch) {
      if (batch != c.atBatch) return;
      if (!c.cancel) throw error;
      stop.request_stop();
    });
    // Works over the hooked library but writes to the same database and source as the fixture's
    // provider.
    PhotosProvider service(db, hooked);
    try {
      service.scan(photos, 3, [&](const ScanProgress& p) { reports.push_back(describe(p)); }, stop.get_token());
      ADD_FAILURE() << "no error";
    } catch (const CancellationError&) {
      EXPECT_TRUE(c.cancel);
    } catch (const PhotosError& e) {
      EXPECT_FALSE(c.cancel);
      EXPECT_EQ(e, error);
    }
    const auto run = db.scanRuns(photos.id, 1)[0];
    EXPECT_EQ(run.status, c.cancel ? "cancelled" : "failed");
    EXPECT_EQ(run.filesSeen, c.filesSeen);
    // A stop is no error: its run has no error text, while a failure stores the text of the
    // exception.
    EXPECT_EQ(run.error, c.cancel ? std::nullopt : std::optional<std::string>(error.what()));
    EXPECT_NE(run.finishedAt, std::nullopt);
    EXPECT_EQ(reports, c.reports);
    // The batch in hand is not stored; its incomplete asset was already reported.
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE source_id = ? AND last_seen_run = ?", photos.id, run.id),
              c.filesSeen);
    EXPECT_EQ(audits("photos.incomplete").size(), before + c.incompleteRows);
    // The summary row belongs to scans that reach their end.
    EXPECT_TRUE(audits("photos.scan").empty());
  }
  // One run for each case: ending early must close the open run, not add another.
  EXPECT_EQ(db.scanRuns(photos.id, 10).size(), cases.size());
}

}  // namespace
