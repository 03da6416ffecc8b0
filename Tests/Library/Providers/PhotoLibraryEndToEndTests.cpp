/*
 * Runs scan, hashing, deletion and import over a real folder library and checks the database, the
 * archive and the platform's own counters. Building the fixture writes the data files and prepares
 * the description; open() then writes library.json and creates the platform and the adapter, so a
 * test must change the description before open() and call open() before scan(). Hashing and import
 * work on the rows a scan has left. Each helper builds a new provider or importer, so what carries
 * over between steps lies in the database, the folder and the platform object. Faults are tied to
 * request numbers, and retry waits are read from the fixture's clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Providers/FolderPhotoPlatform.hpp"
#include "Providers/PhotosProvider.hpp"
#include "Providers/SystemPhotoLibrary.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Support/Content.hpp"
#include "Support/HeldWrites.hpp"
#include "Support/ImportFixture.hpp"
#include "Support/Patience.hpp"

// The whole chain over one library folder: FolderPhotoPlatform → SystemPhotoLibrary → PhotosProvider and
// ArchiveImporter → database and archive folder.

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Fault = FolderPhotoPlatform::Fault;
using Seconds = Clock::Duration;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

/// One resource of the fixture library as the test wrote it.
struct FixtureResource {
  std::string assetID;
  // The platform's resource type number as written to library.json. The scan test shows the
  // mapping used here: 1 becomes photo, 5 full_size_photo, 7 adjustment_data and 9 paired_video,
  // while 3 (audio) has no kind.
  std::int64_t type = 0;
  std::string fileName;
  std::string bytes;
  std::string dataPath;  ///< relative to the library folder

  /// The stored relative path; none for a type the adapter leaves out (audio).
  std::optional<std::string> relPath() const {
    const auto kind = SystemPhotoLibrary::kind(type);
    return kind ? PhotosProvider::relPath(assetID, *kind, fileName) : std::nullopt;
  }
};

// One string for the whole outcome, so a single comparison covers every counter and the stop flag.
std::string describe(const PhotosProvider::HashOutcome& o) {
  return std::to_string(o.hashed) + " hashed, " + std::to_string(o.downloaded) + " downloaded, " +
         std::to_string(o.cloudOnly) + " cloud-only, " + std::to_string(o.failed) + " failed, " +
         std::to_string(o.missingResources) + " missing" + (o.stoppedForNetwork ? ", stopped" : "");
}

/// Polls `done` in real time; fails when it never holds.
void waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + test::patience;
  while (!done()) {
    // FAIL leaves only this helper, not the test calling it: the test goes on, already marked as
    // failed.
    if (std::chrono::steady_clock::now() > deadline) FAIL() << "timed out";
    std::this_thread::sleep_for(1ms);
  }
}

/// The library folder: eight assets dated July 2023, one a minute, in this order — a Live Photo, an edited
/// photo with a full-size render and adjustment data, an asset whose id contains "/", an audio-only asset,
/// a cloud-only photo, a photo without reported size, a burst member that does not represent its burst, and
/// a hidden photo. Every data file has bytes of its own.
class PhotoLibraryEndToEnd : public ImportTest {
 protected:
  fs::path libraryDir = dir / "Mediathek";
  PrivateTemp temp{dir / "tmp"};
  RetryClock clock;
  Source photos = *db.source(
      db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // Has to be declared before the description, whose initialiser calls buildLibrary() and so
  // appends to this list; the folder path above is needed by then as well.
  std::vector<FixtureResource> resources;  // filled while the description is built
  json description = buildLibrary();
  // Shared with the adapter, so a test can set faults, change the access status and read counters
  // while the adapter is using it.
  std::shared_ptr<FolderPhotoPlatform> platform;
  // Empty until open() has run; scan(), hash() and import() depend on it.
  std::unique_ptr<SystemPhotoLibrary> library;
  std::vector<std::string> reports;

  // Builds the description in memory and writes the data files on the way. Resources are numbered
  // in the order of the resource() calls, which a braced list evaluates from left to right.
  json buildLibrary() {
    json assets = json::array();
    const auto add = [&](const std::string& id, std::int64_t mediaType, json resourceList,
                         const json& extra = json::object()) {
      // The size is read before the asset is appended, so the first is dated one minute after
      // july2023 and the eighth eight minutes. Queries ordered by creation date therefore return
      // the assets in this order.
      const Date created = july2023 + 60.0 * static_cast<double>(assets.size() + 1);
      json entry{{"localIdentifier", id}, {"creationDate", created}, {"modificationDate", created},
                 {"pixelWidth", 4032}, {"pixelHeight", 3024}, {"mediaType", mediaType},
                 {"resources", std::move(resourceList)}};
      // Merged last, so an extra field replaces a default of the same name.
      entry.update(extra);
      assets.push_back(std::move(entry));
    };
    add("LIVE0001", 1,
        json::array({resource("LIVE0001", 1, "IMG_0001.HEIC"), resource("LIVE0001", 9, "IMG_0001.MOV")}),
        {{"mediaSubtypes", 8}});
    add("EDIT0002", 1,
        json::array({resource("EDIT0002", 1, "IMG_0002.JPG"), resource("EDIT0002", 5, "FullSizeRender.JPG"),
                     resource("EDIT0002", 7, "Adjustments.plist")}),
        {{"hasAdjustments", true}});
    add("9F2C/L0/003", 1, json::array({resource("9F2C/L0/003", 1, "IMG_0003.JPG")}));
    add("AUDIO004", 3, json::array({resource("AUDIO004", 3, "Memo.m4a")}));
    auto cloud = resource("CLOUD005", 1, "IMG_0005.HEIC");
    // The reported size stays in place, so the scan can store an expected size although the data
    // is not held locally.
    cloud["cloudOnly"] = true;
    add("CLOUD005", 1, json::array({cloud}));
    auto unsized = resource("NOSIZE06", 1, "IMG_0006.PNG");
    unsized.erase("fileSize");
    add("NOSIZE06", 1, json::array({unsized}));
    // Gives only the burst identifier and no subtype; the "burst" subtype the scan test expects is
    // derived from it.
    add("BURST007", 1, json::array({resource("BURST007", 1, "IMG_0007.JPG")}),
        {{"burstIdentifier", "K"}, {"representsBurst", false}});
    add("HIDDEN08", 1, json::array({resource("HIDDEN08", 1, "IMG_0008.JPG")}), {{"hidden", true}});
    return {{"access", {{"status", "authorized"}}}, {"assets", std::move(assets)}};
  }

  /// Writes the data file and returns the resource's entry, with its size reported.
  json resource(const std::string& assetID, std::int64_t type, const std::string& fileName) {
    // Counts from 1 and sets size, content and path: the first resource has 300 + 41 = 341 bytes
    // and lies at media/1_IMG_0001.HEIC. The different sizes and seeds let a mixed-up file show in
    // a digest or size check.
    const auto number = resources.size() + 1;
    FixtureResource r{assetID, type, fileName, content(300 + 41 * number, static_cast<unsigned>(number)),
                      "media/" + std::to_string(number) + "_" + fileName};
    writeFile(libraryDir / r.dataPath, r.bytes);
    resources.push_back(r);
    return {{"type", type}, {"originalFilename", fileName}, {"uti", "public.data"}, {"data", r.dataPath},
            {"fileSize", r.bytes.size()}};
  }

  // Looks up by file name alone, which works because the names in the fixture are distinct. Throws
  // on an unknown name, so a typing error in a test does not go unnoticed.
  const FixtureResource& named(const std::string& fileName) const {
    for (const auto& r : resources)
      if (r.fileName == fileName) return r;
    throw std::invalid_argument("no resource " + fileName);
  }

  /// Writes the description (or `text` in its place) and opens the platform and the adapter over it.
  void open(const std::optional<std::string>& text = std::nullopt) {
    // A given text is written as it stands, which allows content that is not valid JSON.
    writeFile(libraryDir / "library.json", text.value_or(description.dump(2)));
    platform = std::make_shared<FolderPhotoPlatform>(libraryDir);
    library = std::make_unique<SystemPhotoLibrary>(platform);
  }

  // Starts a new report list and scans in batches of 3, so that eight assets need several of them.
  PhotosProvider::ScanOutcome scan() {
    reports.clear();
    return PhotosProvider(db, *library, clock).scan(photos, 3, [&](const ScanProgress& p) {
      reports.push_back(std::to_string(p.processed) + "/" + std::to_string(p.total));
    });
  }

  // Replaces the earlier reports, so they describe the latest pass only. Uses the standard retry
  // delays on the fixture's clock.
  PhotosProvider::HashOutcome hash(bool allowNetwork) {
    reports.clear();
    return PhotosProvider(db, *library, clock)
        .hashResources(photos, allowNetwork, noLimit, PhotosProvider::networkRetryDelays, [&](const ScanProgress& p) {
          reports.push_back(std::to_string(p.processed) + "/" + std::to_string(p.total) + " " + p.currentItem);
        });
  }

  /// Imports everything, edits included, `parallelism` companion groups at a time.
  ArchiveImporter::Outcome import(int parallelism, std::stop_token stop = {}) {
    ProgressLog log;
    // UTC is fixed so that the month folder does not depend on the time zone of the computer
    // running the test.
    return ArchiveImporter(db, library.get(), PhotosProvider::networkRetryDelays, clock, TimeZone::named("UTC"), machine)
        .importMissing(photos, archive, true, noLimit, parallelism, true, log.callback(), stop);
  }

  std::vector<std::string> pending() {
    std::vector<std::string> out;
    for (const auto& r : db.pendingRemote(photos.id, 1000, 0)) out.push_back(r.relPath);
    return out;
  }

  std::vector<std::string> missingRows() {
    std::vector<std::string> out;
    // Sorted by id, which gives the order in which the rows were first recorded.
    for (const auto& row : raw().query(
             "SELECT rel_path FROM file WHERE source_id = ? AND missing_since IS NOT NULL ORDER BY id", photos.id))
      out.push_back(row.text("rel_path").value_or(""));
    return out;
  }

  std::optional<Bytes> recordedDigest(const std::string& relPath) {
    // The inner join drops rows without content, so a resource that is not hashed yet and an
    // unknown path both give none.
    const auto rows = raw().query(
        "SELECT c.sha256 FROM file f JOIN content c ON c.id = f.content_id WHERE f.source_id = ? AND f.rel_path = ?",
        photos.id, relPath);
    if (rows.empty()) return std::nullopt;
    return rows[0].blob("sha256");
  }

  std::optional<std::string> fetchError(const std::string& relPath) {
    return raw().query("SELECT fetch_error FROM file WHERE id = ?", idOf(photos.id, relPath))[0].text("fetch_error");
  }

  /// The message of the network failure the platform's network fault gives for a resource.
  static std::string networkMessage(const std::string& assetID, const std::string& fileName) {
    return PhotosError::networkFailed(PhotosError::subjectOf(assetID, fileName),
                                      Fault::networkFailure().error->localizedDescription)
        .description();
  }
};

}  // namespace

// Checks the inventory alone: what a scan writes to the file and asset tables before any data is
// read.
TEST_F(PhotoLibraryEndToEnd, ScanRecordsEveryResourceAssetAndIncompleteAsset) {
  open();
  const auto outcome = scan();
  EXPECT_EQ(outcome.access, PhotosAccess::full);
  EXPECT_EQ(outcome.assets, 8);
  // The fixture has eleven resources; the audio one gets no row, which leaves ten.
  EXPECT_EQ(outcome.summary.filesSeen, 10);
  EXPECT_EQ(outcome.incompleteAssets, 1);
  // Three batches of 3, 3 and 2 assets, and a closing report that repeats the full count.
  EXPECT_EQ(reports, (std::vector<std::string>{"3/8", "6/8", "8/8", "8/8"}));
  ASSERT_EQ(audits("photos.scan").size(), 1u);
  EXPECT_EQ(audits("photos.scan")[0].subject, "Apple Fotos");
  EXPECT_EQ(audits("photos.scan")[0].detail, "8 Assets, 10 Ressourcen, Zugriff Vollzugriff, 1 unvollständige Assets");
  const auto incomplete = audits("photos.incomplete");
  ASSERT_EQ(incomplete.size(), 1u);
  EXPECT_EQ(incomplete[0].subject, "AUDIO004");
  EXPECT_EQ(incomplete[0].detail, "Keine Originalressource: ");

  // One remote row per resource in creation order; the audio resource has none, the unsized one no
  // expected size, and an id with "/" keeps its separators.
  const auto sized = [&](const std::string& name) { return std::to_string(named(name).bytes.size()); };
  const std::vector<std::string> expectedFiles{
      "LIVE0001/photo/IMG_0001.HEIC " + sized("IMG_0001.HEIC"),
      "LIVE0001/paired_video/IMG_0001.MOV " + sized("IMG_0001.MOV"),
      "EDIT0002/photo/IMG_0002.JPG " + sized("IMG_0002.JPG"),
      "EDIT0002/full_size_photo/FullSizeRender.JPG " + sized("FullSizeRender.JPG"),
      "EDIT0002/adjustment_data/Adjustments.plist " + sized("Adjustments.plist"),
      "9F2C/L0/003/photo/IMG_0003.JPG " + sized("IMG_0003.JPG"),
      "CLOUD005/photo/IMG_0005.HEIC " + sized("IMG_0005.HEIC"),
      "NOSIZE06/photo/IMG_0006.PNG -",
      "BURST007/photo/IMG_0007.JPG " + sized("IMG_0007.JPG"),
      "HIDDEN08/photo/IMG_0008.JPG " + sized("IMG_0008.JPG"),
  };
  std::vector<std::string> files;
  for (const auto& row : raw().query(
           "SELECT rel_path, expected_size, external_id, availability, size FROM file WHERE source_id = ? ORDER BY id",
           photos.id)) {
    const auto relPath = row.text("rel_path").value_or("");
    const auto expected = row.int64("expected_size");
    // A dash stands for a size the library did not report, keeping it apart from a reported size
    // of zero.
    files.push_back(relPath + " " + (expected ? std::to_string(*expected) : "-"));
    // The path must begin with the asset id and a slash, including the id that contains slashes
    // itself. A NULL id turns into "?" and so fails the check.
    EXPECT_EQ(relPath.rfind(row.text("external_id").value_or("?") + "/", 0), 0u) << relPath;
    EXPECT_EQ(row.text("availability"), "remote") << relPath;
    // Nothing has been read yet: the reported size goes to expected_size and the size column
    // remains 0.
    EXPECT_EQ(row.int64("size"), 0) << relPath;
  }
  EXPECT_EQ(files, expectedFiles);

  // Hidden assets and burst members are inventoried; subtypes, bursts and edits come from the platform.
  std::vector<std::string> assets;
  // Missing numbers are shown as -1, so a NULL cannot pass for the real value 0 that several
  // assets have here.
  for (const auto& row : raw().query("SELECT asset_id, media_kind, subtypes, burst_id, has_edits, resource_count "
                                     "FROM photo_asset WHERE source_id = ? ORDER BY created_at",
                                     photos.id))
    assets.push_back(row.text("asset_id").value_or("") + "|" + row.text("media_kind").value_or("") + "|" +
                     row.text("subtypes").value_or("") + "|" + row.text("burst_id").value_or("") + "|" +
                     std::to_string(row.int64("has_edits").value_or(-1)) + "|" +
                     std::to_string(row.int64("resource_count").value_or(-1)));
  // The audio asset is listed although none of its resources was recorded, hence its count of 0.
  EXPECT_EQ(assets, (std::vector<std::string>{"LIVE0001|photo|live||0|2", "EDIT0002|photo|||1|3",
                                              "9F2C/L0/003|photo|||0|1", "AUDIO004|audio|||0|0",
                                              "CLOUD005|photo|||0|1", "NOSIZE06|photo|||0|1",
                                              "BURST007|photo|burst|K|0|1", "HIDDEN08|photo|||0|1"}));
}

// Checks that an unknown id blocks the whole deletion, and that a vanished asset is marked missing
// only by a scan with full access.
TEST_F(PhotoLibraryEndToEnd, DeletionIsAllOrNothingAndOnlyAFullScanMarksTheDeletedAssetMissing) {
  open();
  scan();
  const auto described = readFile(libraryDir / "library.json");
  try {
    // HIDDEN08 is named twice but counted once, which is why the message speaks of 1 of 2 assets.
    library->deleteAssets({"HIDDEN08", "HIDDEN08", "UNKNOWN9"});
    ADD_FAILURE() << "deleted with an unknown id";
  } catch (const PhotosError& e) {
    EXPECT_EQ(e.kind(), PhotosError::Case::resourceMissing);
    EXPECT_EQ(e.subject(), "1 von 2 Assets nicht gefunden – nichts gelöscht");
  }
  // The unknown id is noticed before the user would be asked, so no confirmation is counted and
  // library.json stays as it was.
  EXPECT_EQ(platform->confirmationCount(), 0);
  EXPECT_EQ(readFile(libraryDir / "library.json"), described);
  EXPECT_TRUE(library->asset("HIDDEN08"));

  library->deleteAssets({"HIDDEN08", "HIDDEN08"});
  // The repeated id leads to one confirmation and one deletion.
  EXPECT_EQ(platform->confirmationCount(), 1);
  EXPECT_FALSE(library->asset("HIDDEN08"));
  const auto& hidden = named("IMG_0008.JPG");
  // The data file is moved, not erased: it keeps its numbered name, 11_IMG_0008.JPG, in the folder
  // for deleted items with its bytes unchanged.
  EXPECT_EQ(readFile(libraryDir / "Zuletzt gelöscht" / fs::path(hidden.dataPath).filename()), hidden.bytes);

  // Limited access shows a selection only: the asset's absence proves nothing.
  platform->setAuthorizationStatus(4);
  const auto limited = scan();
  EXPECT_EQ(limited.access, PhotosAccess::limited);
  EXPECT_EQ(limited.summary.markedMissing, 0);
  EXPECT_EQ(audits("photos.scan").back().detail,
            "7 Assets, 9 Ressourcen, Zugriff Eingeschränkter Zugriff, 1 unvollständige Assets");
  EXPECT_TRUE(missingRows().empty());

  platform->setAuthorizationStatus(3);
  // With full access the absence counts as evidence, so the row is marked; it is kept and not
  // deleted.
  EXPECT_EQ(scan().summary.markedMissing, 1);
  EXPECT_EQ(missingRows(), std::vector<std::string>{"HIDDEN08/photo/IMG_0008.JPG"});
}

// Takes the cloud-only photo through three passes: skipped without network, failed after all
// retries, and finally downloaded.
TEST_F(PhotoLibraryEndToEnd, HashingSkipsCloudOnlyDataThenRetriesNetworkFailuresOnTheClock) {
  open();
  scan();
  EXPECT_EQ(describe(hash(false)), "9 hashed, 0 downloaded, 1 cloud-only, 0 failed, 0 missing");
  EXPECT_EQ(audits("photos.hash").back().detail,
            "9 geprüft (0 aus iCloud), 1 nur in iCloud, 0 Fehler, 0 fehlende Ressourcen");
  for (const auto& r : resources) {
    const auto relPath = r.relPath();
    if (!relPath) continue;
    // The cloud-only photo is expected to have no digest; every other recorded resource must match
    // the bytes the fixture wrote.
    const auto expected = r.fileName == "IMG_0005.HEIC" ? std::optional<Bytes>() : digestOf(r.bytes);
    EXPECT_EQ(recordedDigest(*relPath), expected) << *relPath;
  }
  EXPECT_TRUE(clock.waits().empty());

  // The next request is the local attempt, refused for want of network; the four downloads after it fail.
  const auto& cloud = named("IMG_0005.HEIC");
  const auto cloudPath = *cloud.relPath();
  // Faults are addressed by request number, and earlier passes have already made requests, so the
  // numbering starts from the current count.
  const int before = platform->requestCount(cloud.assetID, cloud.type, cloud.fileName);
  // Request before + 1 is the local attempt; before + 2 to before + 5 are the first download and
  // its three retries, all of which must fail to exhaust the delays.
  for (int attempt = before + 2; attempt <= before + 5; ++attempt)
    platform->setFault(cloud.assetID, cloud.type, cloud.fileName, attempt, Fault::networkFailure());
  EXPECT_EQ(describe(hash(true)), "0 hashed, 0 downloaded, 0 cloud-only, 1 failed, 0 missing");
  const std::string retry = "1/1 iCloud antwortet nicht – neuer Versuch für IMG_0005.HEIC in ";
  EXPECT_EQ(reports, (std::vector<std::string>{retry + "10 s", retry + "60 s", retry + "300 s", "1/1 IMG_0005.HEIC"}));
  // One wait before each retry and none after the last failure.
  EXPECT_EQ(clock.waits(), (std::vector<Seconds>{Seconds(10), Seconds(60), Seconds(300)}));
  EXPECT_EQ(platform->requestCount(cloud.assetID, cloud.type, cloud.fileName), before + 5);
  const auto failed = audits("photos.download_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].subject, cloudPath);
  EXPECT_EQ(failed[0].detail.value_or("").rfind("mit iCloud-Abruf: ", 0), 0u);
  EXPECT_EQ(failed[0].detail, "mit iCloud-Abruf: " + networkMessage(cloud.assetID, cloud.fileName));
  EXPECT_EQ(fetchError(cloudPath), networkMessage(cloud.assetID, cloud.fileName));

  // The next pass gets the data on its first download.
  EXPECT_EQ(describe(hash(true)), "1 hashed, 1 downloaded, 0 cloud-only, 0 failed, 0 missing");
  EXPECT_EQ(recordedDigest(cloudPath), digestOf(cloud.bytes));
  EXPECT_TRUE(pending().empty());
}

// Makes every resource fail for network reasons and checks that the pass gives up at the fifth,
// leaving the other five alone.
TEST_F(PhotoLibraryEndToEnd, FiveResourcesFailingTheNetworkInARowStopThePass) {
  for (auto& asset : description["assets"])
    for (auto& resource : asset["resources"]) {
      // Changed before open(), which writes the description to disk. The fault names no request
      // number, and it strikes each download of the pass.
      resource["cloudOnly"] = true;
      resource["faults"] = json::array({{{"error", "network"}}});
    }
  open();
  scan();
  const auto before = pending();
  ASSERT_EQ(before.size(), 10u);
  // Pins the row that will stop the pass: index 4, the fifth in file id order.
  ASSERT_EQ(before[4], "EDIT0002/adjustment_data/Adjustments.plist");

  // Four failures and not five, because the fifth resource is counted as the reason for stopping.
  EXPECT_EQ(describe(hash(true)), "0 hashed, 0 downloaded, 0 cloud-only, 4 failed, 0 missing, stopped");
  // Three waits for each of the five resources, none after the fifth.
  EXPECT_EQ(clock.waits().size(), 15u);
  std::vector<std::string> failed;
  for (const auto& entry : audits("photos.download_failed")) failed.push_back(entry.subject);
  EXPECT_EQ(failed, std::vector<std::string>(before.begin(), before.begin() + 4));
  const auto stop = audits("photos.network_stop");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].subject, before[4]);
  EXPECT_EQ(stop[0].detail, networkMessage("EDIT0002", "Adjustments.plist"));
  // The resource that stopped the pass is not booked as failed; nothing after it was requested.
  EXPECT_TRUE(fetchError(before[3]));
  EXPECT_EQ(fetchError(before[4]), std::nullopt);
  // Five requests per tried resource are one local attempt and four downloads. Zero for the others
  // proves that the pass did not go on behind the stop.
  for (const auto& r : resources) {
    const auto relPath = r.relPath();
    if (!relPath) continue;
    const bool tried = std::find(before.begin(), before.begin() + 5, *relPath) != before.begin() + 5;
    EXPECT_EQ(platform->requestCount(r.assetID, r.type, r.fileName), tried ? 5 : 0) << *relPath;
  }
  // Failed and untouched rows are all still pending in the same order, so a later pass can begin
  // again with the first.
  EXPECT_EQ(pending(), before);
}

// Imports the whole library and compares the complete list of archive files, their bytes and the
// manifest of the one edited asset.
TEST_F(PhotoLibraryEndToEnd, ImportPutsEditsUnderBearbeitungenWithACompleteManifest) {
  open();
  scan();
  EXPECT_EQ(describe(hash(true)), "10 hashed, 1 downloaded, 0 cloud-only, 0 failed, 0 missing");
  // Set before import(), which hands these machine values to the importer.
  machine.processors = 8;
  const auto outcome = import(4);
  EXPECT_EQ(outcome.copied, 10);
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();

  const std::string month = "2023/07/";
  const std::string edits = month + "Bearbeitungen/IMG_0002_EDIT0002/";
  // The render and the adjustment data go to the folder of their asset; every other file, the
  // edited photo's original included, lies directly in the month folder.
  const auto placed = [&](const std::string& name) {
    return (name == "FullSizeRender.JPG" || name == "Adjustments.plist" ? edits : month) + name;
  };
  // Ten resources and one manifest make eleven files. Comparing the full list also catches files
  // that should not be there.
  std::vector<std::string> expected{edits + "manifest.json"};
  for (const auto& r : resources)
    if (r.relPath()) expected.push_back(placed(r.fileName));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(archiveFiles(), expected);
  for (const auto& r : resources) {
    if (!r.relPath()) continue;
    EXPECT_EQ(readFile(archiveRoot / placed(r.fileName)), r.bytes) << r.fileName;
  }

  // The manifest also names the original, although that lies outside the edits folder, so its
  // archive paths start from the archive root.
  const auto manifest = json::parse(readFile(archiveRoot / edits / "manifest.json"));
  EXPECT_EQ(manifest["assetID"], "EDIT0002");
  EXPECT_EQ(manifest["complete"], true);
  std::vector<std::string> components;
  for (const auto& r : manifest["resources"]) {
    const auto name = r["fileName"].get<std::string>();
    components.push_back(r["kind"].get<std::string>() + " " + name + " " + r["archivePath"].get<std::string>());
    EXPECT_EQ(r["sha256"], hexString(digestOf(named(name).bytes))) << name;
  }
  EXPECT_EQ(components, (std::vector<std::string>{"photo IMG_0002.JPG " + placed("IMG_0002.JPG"),
                                                  "full_size_photo FullSizeRender.JPG " + placed("FullSizeRender.JPG"),
                                                  "adjustment_data Adjustments.plist " + placed("Adjustments.plist")}));
  // Only one asset has edits, so only one manifest is written.
  EXPECT_EQ(audits("import.manifest").size(), 1u);
  EXPECT_TRUE(temp.leftovers().empty());
}

// Cancels an import while the platform is still writing, lets that write finish afterwards, and
// checks that its data goes nowhere.
TEST_F(PhotoLibraryEndToEnd, WriteCompletingAfterCancellationNeverReachesTheArchive) {
  open();
  scan();
  hash(true);
  // Wraps the same platform only now, after scanning and hashing, so that the import's writes are
  // the ones held back.
  auto writes = std::make_shared<HeldWrites>(platform);
  library = std::make_unique<SystemPhotoLibrary>(writes);

  std::stop_source stop;
  // With one group at a time there is a single write under way, which makes the count of held
  // writes exactly 1.
  auto running = std::async(std::launch::async, [&] { return import(1, stop.get_token()); });
  // Stopped while the platform holds the first write back; the write itself
  // completes once the run has returned.
  waitUntil([&] { return writes->held() > 0; });
  stop.request_stop();
  EXPECT_EQ(running.wait_for(patience), std::future_status::ready) << "the run waited for the write";
  // The write is still held although the run has returned, which proves that the run did not wait
  // for it.
  EXPECT_EQ(writes->held(), 1u);
  writes->release();
  EXPECT_THROW(running.get(), CancellationError);
  // Waits until the platform has finished the late write; checking the archive sooner would prove
  // nothing.
  waitUntil([&] { return platform->pendingRequests() == 0; });
  EXPECT_TRUE(archiveFiles().empty());
  EXPECT_TRUE(temp.leftovers().empty());
  // The cancelled run stays on record with its status and no copied files.
  const auto runs = db.importRuns(10);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "cancelled");
  EXPECT_EQ(runs[0].copied, 0);

  // Without the hold-up a new run imports everything.
  EXPECT_EQ(import(1).copied, 10);
  // Ten resources and the manifest of the edited asset.
  EXPECT_EQ(archiveFiles().size(), 11u);
}

// Spoils the library folder in one way per case and checks that the error names folder and reason,
// and that the database has no trace of a scan.
TEST_F(PhotoLibraryEndToEnd, UnusableLibraryFolderIsRefusedBeforeAnythingIsScanned) {
  struct Case {
    std::string name;
    // Left empty for the malformed case, which replaces the whole text instead of changing the
    // description.
    std::function<void(json&)> spoil;
    std::string reason;
  };
  // The file really exists, so a refusal is due to the path leading out of the folder and not to
  // missing data.
  writeFile(dir / "outside.jpg", "outside");
  // The return type must be a reference: otherwise the lambda would return a copy and the cases
  // would change nothing in the description.
  const auto dataOfFirst = [](json& d) -> json& { return d["assets"][0]["resources"][0]["data"]; };
  const std::vector<Case> cases{
      {"malformed JSON", {}, "library.json ist kein gültiges JSON"},
      {"parent component", [&](json& d) { dataOfFirst(d) = "../outside.jpg"; }, "enthält „..“"},
      {"absolute path", [&](json& d) { dataOfFirst(d) = (dir / "outside.jpg").string(); }, "ist absolut"},
      {"symbolic link leading outside",
       [&](json& d) {
         fs::create_symlink(dir / "outside.jpg", libraryDir / "media/link.jpg");
         dataOfFirst(d) = "media/link.jpg";
       },
       "führt über einen symbolischen Link"},
  };
  const json intact = description;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the description, so that each case has only its own defect.
    description = intact;
    // Both open() and scan() are inside, so the test accepts the refusal from either of them.
    try {
      if (c.spoil) c.spoil(description);
      open(c.spoil ? std::nullopt : std::optional<std::string>("{\"assets\": ["));
      scan();
      ADD_FAILURE() << "the library was opened";
    } catch (const OrrinError& e) {
      EXPECT_EQ(e.kind(), OrrinError::Case::sourceUnavailable);
      EXPECT_EQ(e.message().rfind("Fotomediathek " + libraryDir.string() + ": ", 0), 0u) << e.message();
      EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
    }
    // Not even a scan run is recorded, so the refusal comes before the first write for this
    // source.
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM scan_run WHERE source_id = ?", photos.id), 0);
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE source_id = ?", photos.id), 0);
  }
}
