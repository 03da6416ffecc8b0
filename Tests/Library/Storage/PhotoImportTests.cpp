/*
 * These tests run an archive importer against an in-memory photo library, an inventory database
 * and a real archive directory. A test puts an asset into both library and inventory, runs the
 * import, then compares the files, item rows, audit entries and manifest it finds with exact
 * expected values. One test skips the import, writes inventory rows by hand and calls the manifest
 * writer directly. A clock that records its waits makes the retry schedule part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "HashEngine/FileHasher.hpp"
#include "Support/Content.hpp"
#include "Support/ImportFixture.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Providers/PhotosProvider.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

using K = PhotoResourceKind;

// GoogleTest builds a new fixture object for each test, so read counts, recorded waits and log
// entries start fresh every time.
class PhotoImportTest : public ImportTest {
 protected:
  struct Resource {
    K kind;
    std::string name;
    std::string bytes;
    // When false, addAsset still stores the bytes and the inventory row but records no digest,
    // which the importer answers with an error before any read.
    bool hashed = true;
  };

  PrivateTemp temp{dir / "tmp"};
  InMemoryPhotoLibrary library;
  RetryClock clock;
  // Members are initialised in declaration order, so library and clock must stay declared above
  // the importer that is built from them. The time zone is fixed to UTC so that the year and month
  // folders do not depend on the machine.
  ArchiveImporter importer{db, &library, PhotosProvider::networkRetryDelays, clock, TimeZone::named("UTC")};
  Source photos = *db.source(
      db.addSource(SourceKind::applePhotos, "Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  ProgressLog log;

  static std::string pathOf(const std::string& assetID, K kind, const std::string& name) {
    // The result is dereferenced unchecked, so callers must pass only identifiers and names that
    // yield a path.
    return *PhotosProvider::relPath(assetID, kind, name);
  }

  /// The asset in the library with its bytes, and in the inventory as a
  /// library scan and "Ressourcen prüfen" leave it.
  void addAsset(const std::string& assetID, const std::vector<Resource>& resources) {
    std::vector<PhotoResourceInfo> infos;
    std::vector<ScannedEntry> entries;
    for (const auto& r : resources) {
      infos.push_back({r.kind, r.name, std::nullopt, static_cast<std::int64_t>(r.bytes.size())});
      // Size comes from the same bytes the library will deliver, so by default inventory and
      // library agree. The july2023 date is what puts the copies under 2023/07.
      auto e = entry(pathOf(assetID, r.kind, r.name), static_cast<std::int64_t>(r.bytes.size()), july2023);
      e.takenAt = july2023;
      e.externalID = assetID;
      e.resourceKind = std::string(text(r.kind));
      entries.push_back(e);
    }
    library.add(PhotoAssetInfo(assetID, july2023, july2023, 0, 0, infos, "photo", {}, std::nullopt, false));
    // The rows have to exist before the loop below, because idOf looks up each file's row to
    // attach the digest.
    db.upsertFiles(entries, photos.id, db.recordRun(photos.id, "completed"));
    for (const auto& r : resources) {
      library.setData(assetID, r.kind, r.name, bytesOf(r.bytes));
      if (!r.hashed) continue;
      const auto data = bytesOf(r.bytes);
      db.recordHash(idOf(photos.id, pathOf(assetID, r.kind, r.name)), FileHasher::sha256(data),
                    static_cast<std::int64_t>(data.size()), std::nullopt);
    }
  }

  ArchiveImporter::Outcome import(bool includeAppleEdits, int parallelism = 4) {
    // Parallelism defaults to 4; a test that checks the order of events across assets has to pass
    // 1.
    return importer.importMissing(photos, archive, true, std::numeric_limits<std::int64_t>::max(), parallelism,
                                  includeAppleEdits, log.callback());
  }
};

}  // namespace

// The original lands in the month folder, and the other resources go to a folder named after it
// plus a shortened asset identifier. Here A1B2/L0/001 loses its slashes and is cut to eight
// characters, giving IMG_5_A1B2L000.
TEST_F(PhotoImportTest, EditsGoBesideTheOriginalWithACompleteManifest) {
  const std::string asset = "A1B2/L0/001";
  addAsset(asset, {{K::photo, "IMG_5.HEIC", "Original"},
                   {K::fullSizePhoto, "FullSizeRender.HEIC", "Bearbeitet"},
                   {K::adjustmentData, "Adjustments.plist", "Einstellungen"}});

  const auto outcome = import(true);
  EXPECT_EQ(outcome.copied, 3);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
  const std::string edits = "2023/07/Bearbeitungen/IMG_5_A1B2L000";
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{edits + "/Adjustments.plist", edits + "/FullSizeRender.HEIC",
                                                      edits + "/manifest.json", "2023/07/IMG_5.HEIC"}));
  EXPECT_EQ(readFile(archiveRoot / "2023/07/IMG_5.HEIC"), "Original");
  EXPECT_EQ(readFile(archiveRoot / edits / "FullSizeRender.HEIC"), "Bearbeitet");
  EXPECT_EQ(readFile(archiveRoot / edits / "Adjustments.plist"), "Einstellungen");
  // All three items share one group key derived from the asset, which ties the edits to their
  // original.
  for (const auto& item : items(outcome.runID)) EXPECT_EQ(groupKey(item.id), "asset:" + asset);

  const auto manifest = nlohmann::json::parse(readFile(archiveRoot / edits / "manifest.json"));
  EXPECT_EQ(manifest["complete"], true);
  std::vector<std::string> archived;
  for (const auto& r : manifest["resources"]) archived.push_back(r["archivePath"].get<std::string>());
  // The manifest keeps the order in which the resources were added, original first, unlike the
  // directory listing above, which is in path order.
  EXPECT_EQ(archived, (std::vector<std::string>{"2023/07/IMG_5.HEIC", edits + "/FullSizeRender.HEIC",
                                                edits + "/Adjustments.plist"}));
  const auto entries = audits("import.manifest");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].subject, asset);
  EXPECT_EQ(entries[0].detail, (archiveRoot / edits / "manifest.json").string() + ", vollständig: true");
  EXPECT_TRUE(temp.leftovers().empty());
}

TEST_F(PhotoImportTest, ManifestBytesAndAnExistingManifestKept) {
  const std::string asset = "AB/CD-1";
  const std::string edits = "2023/07/Bearbeitungen/IMG_1_ABCD1";
  // Archived original and render, adjustments hashed but not archived, a base never hashed.
  const auto run = db.recordRun(photos.id, "completed");
  std::vector<ScannedEntry> entries;
  // The order matters: the digests below are attached through entries[0] to entries[2], and the
  // expected manifest lists its resources in the same sequence. The last entry shares its file
  // name with the first and differs in kind.
  for (const auto& [kind, name] : std::vector<std::pair<K, std::string>>{{K::photo, "IMG_1.HEIC"},
                                                                         {K::fullSizePhoto, "FullSizeRender.HEIC"},
                                                                         {K::adjustmentData, "Adjustments.plist"},
                                                                         {K::adjustmentBasePhoto, "IMG_1.HEIC"}}) {
    auto e = entry(pathOf(asset, kind, name));
    e.externalID = asset;
    e.resourceKind = std::string(text(kind));
    entries.push_back(e);
  }
  db.upsertFiles(entries, photos.id, run);
  db.recordHash(idOf(photos.id, entries[0].relPath), digest(0x11), 100, std::nullopt);
  db.recordHash(idOf(photos.id, entries[1].relPath), digest(0x22), 100, std::nullopt);
  db.recordHash(idOf(photos.id, entries[2].relPath), digest(0x33), 100, std::nullopt);
  const auto archiveRun = db.recordRun(archive.id, "completed");
  // These are inventory rows only; no image files are written. That is why the final directory
  // listing contains just the two manifests.
  db.upsertFiles({entry("2023/07/IMG_1.HEIC"), entry(edits + "/FullSizeRender.HEIC")}, archive.id, archiveRun);
  db.recordHash(idOf(archive.id, "2023/07/IMG_1.HEIC"), digest(0x11), 100, std::nullopt);
  db.recordHash(idOf(archive.id, edits + "/FullSizeRender.HEIC"), digest(0x22), 100, std::nullopt);

  const auto folder = SafeCopier::Folder::pinned(archiveRoot).below(edits);
  // This occupies the usual name with foreign content, so the writer has to choose another one and
  // leave this file untouched.
  writeFile(folder.url() / "manifest.json", "von Hand");
  importer.writeManifest(asset, photos.id, folder);

  // The text is compared byte for byte, so sorted keys, two-space indentation and escaped slashes
  // all count. Resources with digests 11 and 22 get the path of the archive row with the same
  // digest. The base photo stays null although an archived file bears its name, and the two null
  // paths go with complete being false.
  std::string golden = R"({
  "assetID": "AB\/CD-1",
  "complete": false,
  "format": "tessaro-ambrelon-asset\/1",
  "resources": [
    {
      "archivePath": "2023\/07\/IMG_1.HEIC",
      "fileName": "IMG_1.HEIC",
      "kind": "photo",
      "sha256": "<11>"
    },
    {
      "archivePath": "2023\/07\/Bearbeitungen\/IMG_1_ABCD1\/FullSizeRender.HEIC",
      "fileName": "FullSizeRender.HEIC",
      "kind": "full_size_photo",
      "sha256": "<22>"
    },
    {
      "archivePath": null,
      "fileName": "Adjustments.plist",
      "kind": "adjustment_data",
      "sha256": "<33>"
    },
    {
      "archivePath": null,
      "fileName": "IMG_1.HEIC",
      "kind": "adjustment_base_photo",
      "sha256": null
    }
  ],
  "restoration": "Original und gerenderte Bearbeitung sind als Dateien wiederherstellbar. Bearbeitungsdaten sind gesichert; ob Apple Fotos sie beim erneuten Import als bearbeitbare Bearbeitung übernimmt, ist nicht verifiziert."
})";
  // Each digest's 64 hexadecimal digits in place of its fill byte.
  for (const std::uint8_t fill : {0x11, 0x22, 0x33}) {
    // For 0x11 the marker is <11>. Only the first match is replaced, so each marker may occur just
    // once in the text.
    const auto marker = "<" + hexString({fill}) + ">";
    golden.replace(golden.find(marker), marker.size(), hexString(digest(fill)));
  }
  EXPECT_EQ(readFile(folder.url() / "manifest (2).json"), golden);
  EXPECT_EQ(readFile(folder.url() / "manifest.json"), "von Hand");
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{edits + "/manifest (2).json", edits + "/manifest.json"}));
  EXPECT_EQ(audits("import.manifest").back().detail,
            (folder.url() / "manifest (2).json").string() + ", vollständig: false");
}

// Each case is one asset with a single photo, all imported in one run, so a failing transfer must
// also leave the others unaffected.
TEST_F(PhotoImportTest, TransfersRetryNetworkFailuresOnlyAndNeverPlaceUnprovenBytes) {
  const auto subject = [](int n) {
    return PhotosError::subjectOf("N" + std::to_string(n), "IMG_" + std::to_string(n) + ".HEIC");
  };
  // arrange runs after the asset has been added and disturbs its library side; reads is the total
  // number of attempts expected, the first one included.
  struct Case {
    std::function<void(const std::string& asset, const std::string& name)> arrange;
    bool hashed;
    int reads;
    std::string error;  ///< empty: copied
  };
  // Position fixes identity: index 0 becomes asset N1 with IMG_1.HEIC, and the subjects and
  // messages below spell those numbers out. Inserting or reordering a case means renumbering them.
  const std::vector<Case> cases{
      {[&](const auto& a, const auto& n) {
         // With no count given, every read fails: one first attempt plus three retries makes 4
         // reads.
         library.failReads(a, K::photo, n, PhotosError::networkFailed(subject(1), "Zeitüberschreitung"));
       },
       true, 4, PhotosError::networkFailed(subject(1), "Zeitüberschreitung").what()},
      {[&](const auto& a, const auto& n) {
         // Two failures are used up by the first two reads, so the third succeeds and the photo is
         // copied.
         library.failReads(a, K::photo, n, PhotosError::networkFailed(subject(2), "Zeitüberschreitung"), 2);
       },
       true, 3, ""},
      // The system stopping a request is no cancellation of the run.
      {[&](const auto& a, const auto& n) {
         library.failReads(a, K::photo, n, std::make_exception_ptr(CancellationError()));
       },
       true, 4, PhotosError::networkFailed(subject(3), "Abruf vom System abgebrochen").what()},
      {[&](const auto& a, const auto& n) {
         // A missing resource is not a network failure, so it is read once and reported without
         // any wait.
         library.failReads(a, K::photo, n, PhotosError::resourceMissing(subject(4)));
       },
       true, 1, PhotosError::resourceMissing(subject(4)).what()},
      {[](const auto&, const auto&) {}, false, 0,
       "Prüfsumme stimmt nicht überein: IMG_5.HEIC: noch keine Prüfsumme – zuerst „Ressourcen prüfen“"},
      // The library delivers one byte less than the inventory holds.
      {[&](const auto& a, const auto& n) { library.setData(a, K::photo, n, bytesOf("Bild 6 kurz")); }, true, 1,
       "Prüfsumme stimmt nicht überein: IMG_6.HEIC: Größe weicht vom inventarisierten Stand ab"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto n = std::to_string(i + 1);
    addAsset("N" + n, {{K::photo, "IMG_" + n + ".HEIC", "Bild " + n + " kurz.", cases[i].hashed}});
    // This must follow addAsset, which stores the matching bytes; the last case overwrites them
    // with 11 bytes where the inventory holds 12.
    cases[i].arrange("N" + n, "IMG_" + n + ".HEIC");
  }

  // One transfer at a time keeps the recorded waits in case order.
  const auto outcome = import(false, 1);
  EXPECT_EQ(outcome.copied, 1);
  EXPECT_EQ(outcome.failed, 5);
  EXPECT_EQ(runRow(outcome.runID).status, "completed");
  const auto failed = itemsWith(outcome.runID, "failed");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto n = std::to_string(i + 1);
    const auto path = pathOf("N" + n, K::photo, "IMG_" + n + ".HEIC");
    EXPECT_EQ(library.readCount("N" + n, K::photo, "IMG_" + n + ".HEIC"), cases[i].reads) << path;
    // The outcome's error list puts the relative path before the message, while the item's detail
    // holds the message alone.
    const auto listed = std::find(outcome.errors.begin(), outcome.errors.end(), path + ": " + cases[i].error);
    const auto item = std::find_if(failed.begin(), failed.end(),
                                   [&](const auto& it) { return it.originalName == "IMG_" + n + ".HEIC"; });
    if (cases[i].error.empty()) {
      EXPECT_EQ(readFile(archiveRoot / ("2023/07/IMG_" + n + ".HEIC")), "Bild " + n + " kurz.");
      EXPECT_EQ(item, failed.end()) << path;
    } else {
      EXPECT_NE(listed, outcome.errors.end()) << path << ": " << cases[i].error;
      // A fatal assertion is needed because the next line dereferences the iterator.
      ASSERT_NE(item, failed.end()) << path;
      EXPECT_EQ(item->detail, cases[i].error);
      EXPECT_FALSE(fs::exists(archiveRoot / ("2023/07/IMG_" + n + ".HEIC"))) << path;
    }
  }
  // One group after the other: each retried transfer waited 10, 60 and 300 s as far as it got.
  using S = Clock::Duration;
  // The first case contributes 10, 60, 300, the second 10, 60 and the third 10, 60, 300. The other
  // three add nothing because they are never retried.
  EXPECT_EQ(clock.waits(), (std::vector<S>{S(10), S(60), S(300), S(10), S(60), S(10), S(60), S(300)}));
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"2023/07/IMG_2.HEIC"}));
  EXPECT_TRUE(temp.leftovers().empty());
}

TEST_F(PhotoImportTest, EditsOnlyWhenAskedFor) {
  const std::string asset = "E1";
  addAsset(asset, {{K::photo, "IMG_9.HEIC", "Original"},
                   {K::fullSizePhoto, "FullSizeRender.HEIC", "Bearbeitet"},
                   {K::adjustmentData, "Adjustments.plist", "Einstellungen"}});

  const auto originals = import(false);
  EXPECT_EQ(originals.copied, 1);
  EXPECT_EQ(items(originals.runID).size(), 1u);
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"2023/07/IMG_9.HEIC"}));
  // Zero reads show that edits left out of the run are not even fetched from the library, rather
  // than fetched and discarded.
  EXPECT_EQ(library.readCount(asset, K::fullSizePhoto, "FullSizeRender.HEIC"), 0);
  EXPECT_EQ(library.readCount(asset, K::adjustmentData, "Adjustments.plist"), 0);
  EXPECT_TRUE(audits("import.manifest").empty());

  // Asked for later, the edits join the archived original.
  const auto withEdits = import(true);
  // The second run copies only the two edits. The original counts as a duplicate, yet the manifest
  // is still complete because the copy from the first run is already in the archive.
  EXPECT_EQ(withEdits.copied, 2);
  EXPECT_EQ(withEdits.duplicates, 1);
  const std::string edits = "2023/07/Bearbeitungen/IMG_9_E1";
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{edits + "/Adjustments.plist", edits + "/FullSizeRender.HEIC",
                                                      edits + "/manifest.json", "2023/07/IMG_9.HEIC"}));
  EXPECT_EQ(audits("import.manifest").back().detail,
            (archiveRoot / edits / "manifest.json").string() + ", vollständig: true");
}
