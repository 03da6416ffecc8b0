#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "HashEngine/FileHasher.hpp"
#include "Platform/Trash.hpp"
#include "Providers/PhotosProvider.hpp"
#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/Failures.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Support/ScopedEnvironment.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

// The common refusal when the copies cannot be confirmed. A copy that failed its own check is
// added in parentheses after it, with the name of its source.
const std::string notSeparated = "Keine aktuell bestätigte Kopie in NAS und Backup auf getrennten Geräten";
// Used for both the library's assets and their inventory rows, so an asset counts as unchanged
// until a test edits it.
const Date modified = 1'700'000'000.0;

// Refusals by the executor's own checks carry this prefix. Errors about library access, write
// access or the trash arrive without it, so those rows spell out the bare message.
std::string notSafe(const std::string& reason) { return "Löschen nicht sicher: " + reason; }

/// Declares every file of one name a cloud placeholder.
class Probe final : public PlaceholderProbe {
 public:
  explicit Probe(std::string name) : name_(std::move(name)) {}
  bool isPlaceholder(const fs::path& path) const override { return path.filename() == name_; }

 private:
  std::string name_;
};

/// The in-memory library, with every deletion it was asked for.
class RecordingLibrary final : public PhotoLibrary {
 public:
  // Tests arrange the library through this member, so their own setup does not show up in the
  // records below.
  InMemoryPhotoLibrary inner;
  // One entry per call, which is also one entry per prompt shown to the user.
  std::vector<std::vector<std::string>> deletions;
  // Lets a test show that a disabled run did not even ask for access to the library.
  int accessRequests = 0;

  PhotosAccess authorizationStatus() override { return inner.authorizationStatus(); }
  PhotosAccess requestAccess() override {
    ++accessRequests;
    return inner.requestAccess();
  }
  void enumerateAssets(std::int64_t batchSize, const BatchBody& body, std::stop_token stop) override {
    inner.enumerateAssets(batchSize, body, stop);
  }
  std::optional<PhotoAssetInfo> asset(const std::string& id) override { return inner.asset(id); }
  FileDigest streamHash(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
                        bool allowNetwork, std::stop_token stop) override {
    return inner.streamHash(assetID, kind, fileName, allowNetwork, stop);
  }
  void write(const std::string& assetID, PhotoResourceKind kind, const std::string& fileName,
             const fs::path& destination, bool allowNetwork, std::stop_token stop) override {
    inner.write(assetID, kind, fileName, destination, allowNetwork, stop);
  }
  void deleteAssets(const std::vector<std::string>& ids) override {
    // Recorded before the call is passed on, because the inner library throws when a prompt is
    // declined and that batch has to be listed as well.
    deletions.push_back(ids);
    inner.deleteAssets(ids);
  }
};

// The order of the members matters: folder() builds its paths under the temporary directory, so
// that directory must be constructed before the sources that use it.
class DeletionTest : public DatabaseTest {
 protected:
  TempDir disks;
  // The source names serve three purposes: folder name under the temporary directory, text in
  // error messages and key in the device table. Renaming a source means changing all three. Of the
  // folders, only OneDrive is writable, since files are removed only from there.
  Source archive = folder(SourceKind::nas, "Archiv");
  Source backup = folder(SourceKind::backup, "Backup");
  Source drive = folder(SourceKind::oneDrive, "OneDrive", true);
  // Has no folder and no bookmark, since its files are reached through the photo library and not
  // through a path.
  Source photos = *db.source(db.addSource(SourceKind::applePhotos, "Fotos", std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt));
  RecordingLibrary library;
  std::stop_source stopSource;

  /// Device ids by the name of the root folder; unlisted roots have none.
  std::map<std::string, std::optional<std::string>> devices{{"Archiv", "local:A"}, {"Backup", "local:B"}};
  // A preflight that reaches the copies asks twice, once for the archive and then once for the
  // backup. Hooks use this number to hit one exact moment: call 5, for instance, falls into the
  // third such preflight.
  int deviceQueries = 0;
  /// Runs on every device query, with its number (from 1).
  std::function<void(int)> onDeviceQuery;
  DeletionExecutor::DeviceIDFunction deviceID = [this](const fs::path& root) -> std::optional<std::string> {
    ++deviceQueries;
    // The hook runs before the lookup, so a change it makes to the device table already counts for
    // this very call.
    if (onDeviceQuery) onDeviceQuery(deviceQueries);
    const auto found = devices.find(root.filename().string());
    // No value means that the device is unknown, which the confirmation must treat as not
    // separate.
    return found == devices.end() ? std::nullopt : found->second;
  };

  /// What went to the trash; a test may put a trash of its own in its place.
  std::vector<fs::path> trashed;
  Trash::Mover trashInstead;

  Machine machine{.trash = [this](const fs::path& file, const Trash::Removal& removal) {
    // A replacement takes over completely: the file is then neither recorded nor deleted unless
    // the replacement does so itself.
    if (trashInstead) return trashInstead(file, removal);
    trashed.push_back(file);
    fs::remove(file);
  }};

  fs::path rootOf(const Source& source) { return disks / source.name; }

  Source folder(SourceKind kind, const std::string& name, bool writable = false) {
    return bookmarkedSource(kind, name, disks / name, writable);
  }

  /// A file on disk, inventoried and hashed, its content judged intact.
  std::int64_t stored(const Source& source, const std::string& relPath, const std::string& bytes) {
    // Disk, inventory and digest all come from the same bytes, so they agree until a test changes
    // one of them.
    writeFile(rootOf(source) / relPath, bytes);
    const auto id = hashedFile(source.id, relPath, digestOf(bytes), static_cast<std::int64_t>(bytes.size()));
    // The analysis belongs to the content and not to the file, so copies with equal bytes share
    // this verdict.
    db.saveAnalysis(contentOf(id), std::nullopt, IntegrityStatus::ok, std::nullopt);
    return id;
  }

  /// Verified copies of `bytes` in the archive and in the backup.
  std::pair<std::int64_t, std::int64_t> protect(const std::string& relPath, const std::string& bytes) {
    // The archive id comes first and the backup id second. Initialisation in braces is evaluated
    // from left to right, so the archive file is also stored first.
    return {stored(archive, relPath, bytes), stored(backup, relPath, bytes)};
  }

  struct Resource {
    PhotoResourceKind kind;
    std::string fileName;
    std::string bytes;
  };

  static PhotoAssetInfo assetInfo(const std::string& id, const std::vector<Resource>& resources) {
    PhotoAssetInfo info;
    info.localIdentifier = id;
    info.modificationDate = modified;
    info.mediaKind = "photo";
    for (const auto& r : resources) info.resources.push_back({r.kind, r.fileName, std::nullopt, std::nullopt});
    return info;
  }

  /// An asset in the library and in the inventory, every resource hashed.
  /// Its contents are not protected by this alone.
  std::vector<std::int64_t> asset(const std::string& id, const std::vector<Resource>& resources) {
    // Library and inventory are filled from the same resource list, so an asset starts out
    // unchanged. Contents are matched by digest: once protect() has stored the bytes "P", every
    // asset resource with the bytes "P" counts as having copies.
    library.inner.add(assetInfo(id, resources));
    std::vector<ScannedEntry> entries;
    for (const auto& r : resources) {
      // The path has the form identifier/kind/name, such as
      // L/4/full_size_photo/FullSizeRender.jpeg. The recorded size is 100 whatever the bytes are,
      // so tests must not draw conclusions from it.
      auto e = entry(*PhotosProvider::relPath(id, r.kind, r.fileName), 100, modified, Availability::remote);
      // Identifier and kind tie the inventory row to its resource in the library; the executor
      // needs the identifier to name the asset to be deleted.
      e.externalID = id;
      e.resourceKind = std::string(text(r.kind));
      entries.push_back(e);
    }
    db.upsertFiles(entries, photos.id, db.recordRun(photos.id, "completed"));
    std::vector<HashInput> hashes;
    for (std::size_t i = 0; i < resources.size(); ++i)
      hashes.push_back({idOf(photos.id, entries[i].relPath), digestOf(resources[i].bytes), 100, "public.heic"});
    for (const auto& record : db.recordHashes(hashes))
      db.saveAnalysis(record.contentID, std::nullopt, IntegrityStatus::ok, std::nullopt);
    // The ids keep the order of the resources, so at(0) is the first one listed by the caller.
    std::vector<std::int64_t> ids;
    for (const auto& h : hashes) ids.push_back(h.fileID);
    return ids;
  }

  /// Adds an approved request per file; returns every stored request, by id.
  std::vector<DeletionItem> requests(const std::vector<std::int64_t>& fileIDs) {
    // Inserts the rows directly as approved, whatever state the file is in, so a test can present
    // requests that the preflight has to refuse.
    raw().transaction([&] {
      for (const auto id : fileIDs)
        raw().run("INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
                  "VALUES (?, 'r', 2, 'approved', 1)",
                  id);
    });
    auto items = db.deletionRequests(std::nullopt);
    // Ids rise with insertion, so in a table that was empty before, the n-th item belongs to the
    // n-th file passed in. Where older requests exist, back() is the newest.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return items;
  }

  /// An item as the deletion list passes it, over a request stored as approved.
  DeletionItem itemFor(std::int64_t fileID, std::int64_t sourceID, const std::string& status = "approved") {
    // The stored row is approved in any case, while the returned item takes the status and source
    // passed in. That lets a test make the two disagree or name a source that does not exist.
    raw().run("INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
              "VALUES (?, 'r', 2, 'approved', 1)",
              fileID);
    // Fills in only the ids and the status. The path stays empty, so a preflight that passes must
    // have read the file row from the database.
    DeletionItem item;
    item.id = raw().scalar("SELECT max(id) FROM deletion_request");
    item.file.id = fileID;
    item.file.sourceID = sourceID;
    item.status = status;
    return item;
  }

  std::map<std::string, int> statusCounts() {
    std::map<std::string, int> counts;
    // A status without requests has no entry at all, so comparing with a complete map also shows
    // that no request ended in some other status.
    for (const auto& item : db.deletionRequests(std::nullopt)) ++counts[item.status];
    return counts;
  }

  std::vector<AuditEntry> auditRows(const std::string& action) {
    std::vector<AuditEntry> rows;
    for (const auto& row : db.auditLog(1000))
      if (row.action == action) rows.push_back(row);
    return rows;
  }

  DeletionExecutor::Result execute(const std::vector<DeletionItem>& items, bool enabled = true) {
    // The token comes from the fixture's stop source, so a hook can stop a run from inside. The
    // enabled flag is passed in directly, which keeps these tests independent of the process-wide
    // switch.
    return DeletionExecutor::execute(items, db, library, deviceID, enabled, stopSource.get_token(), machine);
  }
};

}  // namespace

// --- Preflight ------------------------------------------------------------------------

TEST_F(DeletionTest, PreflightRefusesWithTheFirstFailedCheck) {
  const auto takeout = folder(SourceKind::googleTakeout, "Takeout");
  const auto external = folder(SourceKind::externalArchive, "Extern");
  // Gives the bytes "A" their two copies. Each file stored with "A" below would therefore pass,
  // apart from the single defect its case adds.
  protect("a.jpg", "A");
  struct Case {
    std::string name;
    // A function and not a finished item, because each case changes shared state and must do so
    // just before its own check.
    std::function<DeletionItem()> item;
    std::string error;
  };
  const Case cases[] = {
      {"proposed as passed in, though approved when stored (and its source gone)",
       [&] {
         auto item = requests({stored(drive, "proposed.jpg", "A")}).back();
         item.status = "proposed";
         // The missing source would be refused as well, so the expected message shows that the
         // status is checked first.
         item.file.sourceID = 999;
         return item;
       },
       notSafe("nicht freigegeben")},
      {"approved as passed in, though rejected since the list was read",
       [&] {
         auto item = requests({stored(drive, "rejected.jpg", "A")}).back();
         // The item in hand still says approved. Both the item and the stored request have to be
         // approved, since a user may reject a request after the list was read.
         db.setDeletionStatus({item.id}, "rejected", std::nullopt);
         return item;
       },
       notSafe("nicht freigegeben")},
      {"source gone", [&] { return itemFor(stored(drive, "nosource.jpg", "A"), 999); }, notSafe("Quelle fehlt")},
      {"takeout", [&] { return itemFor(stored(takeout, "t.jpg", "A"), takeout.id); },
       notSafe("Google Takeout ist keine löschbare Cloud-Quelle")},
      {"archive", [&] { return itemFor(idOf(archive.id, "a.jpg"), archive.id); },
       notSafe("Archiv ist keine löschbare Cloud-Quelle")},
      {"backup", [&] { return itemFor(idOf(backup.id, "a.jpg"), backup.id); },
       notSafe("Backup ist keine löschbare Cloud-Quelle")},
      {"external folder", [&] { return itemFor(stored(external, "e.jpg", "A"), external.id); },
       notSafe("Ordner (NAS oder Festplatte) ist keine löschbare Cloud-Quelle")},
      {"file row gone", [&] { return itemFor(424242, drive.id); }, notSafe("Datei nicht mehr eindeutig geprüft")},
      {"mismatched",
       [&] {
         const auto id = stored(drive, "mismatch.jpg", "A");
         // Records a digest that does not match, which marks the file as mismatched while its
         // bytes on disk stay intact.
         db.recordVerification(id, digest(9), 1, false);
         return itemFor(id, drive.id);
       },
       notSafe("Datei nicht mehr eindeutig geprüft")},
      {"missing",
       [&] {
         const auto id = stored(drive, "missing.jpg", "A");
         raw().run("UPDATE file SET missing_since = 5 WHERE id = ?", id);
         return itemFor(id, drive.id);
       },
       notSafe("Datei nicht mehr eindeutig geprüft")},
      {"never hashed",
       [&] {
         // Inventoried without ever being hashed, so the row has no content whose copies could be
         // confirmed.
         db.upsertFiles({entry("new.jpg")}, drive.id, db.recordRun(drive.id, "completed"));
         return itemFor(idOf(drive.id, "new.jpg"), drive.id);
       },
       notSafe("Datei nicht mehr eindeutig geprüft")},
      {"cloud placeholder in the inventory",
       [&] {
         const auto id = stored(drive, "cloud.jpg", "A");
         db.markPlaceholder(id);
         return itemFor(id, drive.id);
       },
       notSafe("Cloud-Platzhalter werden nie gelöscht")},
      {"placeholder by now",
       [&] {
         // The inventory still lists an ordinary file here and only the probe reports a
         // placeholder. The state on disk therefore has to be asked for again, not just read from
         // the row.
         machine.placeholders = std::make_shared<Probe>("now.jpg");
         return itemFor(stored(drive, "now.jpg", "A"), drive.id);
       },
       notSafe("Datei ist inzwischen ein Cloud-Platzhalter")},
      {"bytes changed on disk",
       [&] {
         const auto id = stored(drive, "changed.jpg", "A");
         // "B" is as long as "A", so comparing sizes would not reveal the change; the file has to
         // be hashed again.
         writeFile(rootOf(drive) / "changed.jpg", "B");
         return itemFor(id, drive.id);
       },
       notSafe("Datei hat sich seit der Prüfung verändert")},
      {"path leaving the root",
       [&] {
         const auto id = stored(drive, "escape.jpg", "A");
         // The path leads to the archive copy, which exists and has the right content. Only the
         // check of the path itself can refuse it, and without that check the archive copy would
         // be the file to go.
         raw().run("UPDATE file SET rel_path = '../Archiv/a.jpg' WHERE id = ?", id);
         return itemFor(id, drive.id);
       },
       notSafe("Ungültiger Pfad: ../Archiv/a.jpg")},
      {"passes", [&] { return itemFor(stored(drive, "ok.jpg", "A"), drive.id); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = c.item();
    // An expected error of "" stands for a preflight that throws nothing.
    EXPECT_EQ(failureOf([&] { DeletionExecutor::preflight(item, db, library, deviceID, {}, machine); }), c.error);
    // The probe belongs to the fixture and would otherwise stay in force for the cases that
    // follow.
    machine.placeholders = nullptr;
  }
  // The refused preflight also corrects the inventory, so the file is listed as a placeholder from
  // then on.
  EXPECT_EQ(db.file(idOf(drive.id, "now.jpg"))->availability, Availability::placeholder);
  EXPECT_EQ(readFile(rootOf(archive) / "a.jpg"), "A");
}

TEST_F(DeletionTest, PreflightOfAnAssetChecksAccessPresenceAndEveryResource) {
  protect("p.heic", "P");
  struct Case {
    std::string name;
    std::function<DeletionItem()> item;
    std::string error;
  };
  const Case cases[] = {
      {"limited access",
       [&] {
         // The asset itself would pass, so the message can only come from the access check.
         // Limited access is not enough, because the library may then hide assets or resources.
         library.inner.setAccess(PhotosAccess::limited);
         return itemFor(asset("L/1", {{PhotoResourceKind::photo, "IMG_1.HEIC", "P"}}).at(0), photos.id);
       },
       "Nur eingeschränkter Zugriff auf die Fotos-Mediathek."},
      {"deleted in the library",
       [&] {
         const auto ids = asset("L/2", {{PhotoResourceKind::photo, "IMG_2.HEIC", "P"}});
         // Removes the asset from the library only; its inventory rows stay, as they do when a
         // user deletes a photo between two scans.
         library.inner.remove("L/2");
         return itemFor(ids.at(0), photos.id);
       },
       notSafe("Asset existiert in Apple Fotos nicht mehr")},
      {"edit not kept elsewhere",
       [&] {
         // The request is for the photo, whose bytes have copies, yet deleting an asset removes
         // its edit too. One resource without copies therefore blocks the whole asset.
         return itemFor(asset("L/3", {{PhotoResourceKind::photo, "IMG_3.HEIC", "P"},
                                      {PhotoResourceKind::fullSizePhoto, "FullSizeRender.jpeg", "edit"}})
                            .at(0),
                        photos.id);
       },
       notSafe(notSeparated)},
      {"edit without digest",
       [&] {
         const auto ids = asset("L/4", {{PhotoResourceKind::photo, "IMG_4.HEIC", "P"},
                                        {PhotoResourceKind::fullSizePhoto, "FullSizeRender.jpeg", "edit"}});
         // Clears the digest of the second resource, not of the requested one, so the check has to
         // look at the sibling rows as well.
         raw().run("UPDATE file SET content_id = NULL WHERE id = ?", ids.at(1));
         return itemFor(ids.at(0), photos.id);
       },
       notSafe("Bestandteil ohne Prüfsumme: L/4/full_size_photo/FullSizeRender.jpeg")},
      {"passes",
       [&] { return itemFor(asset("L/5", {{PhotoResourceKind::photo, "IMG_5.HEIC", "P"}}).at(0), photos.id); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = c.item();
    EXPECT_EQ(failureOf([&] { DeletionExecutor::preflight(item, db, library, deviceID); }), c.error);
    library.inner.setAccess(PhotosAccess::full);
  }
}

// Calls the comparison directly, without database or library: the asset as the library reports it
// now on one side, the rows from the inventory on the other.
TEST(DeletionAssetCheckTest, ComparesResourcesAndOneModificationTime) {
  const auto component = [](const std::string& kindAndName, std::optional<Date> mtime) {
    // The identifier contains slashes itself, so kind and name are the last two parts of the path.
    return AssetComponent{"L/0/001/" + kindAndName, 1, mtime};
  };
  const auto info = [](std::vector<PhotoResourceInfo> resources, std::optional<Date> date) {
    PhotoAssetInfo a;
    a.localIdentifier = "L/0/001";
    a.modificationDate = date;
    a.resources = std::move(resources);
    return std::optional(a);
  };
  const PhotoResourceInfo photo{PhotoResourceKind::photo, "IMG_1.HEIC", std::nullopt, std::nullopt};
  const PhotoResourceInfo video{PhotoResourceKind::pairedVideo, "IMG_1.MOV", std::nullopt, std::nullopt};
  const PhotoResourceInfo edit{PhotoResourceKind::fullSizePhoto, "FullSizeRender.jpeg", std::nullopt, std::nullopt};
  // Ends inside the parenthesis on purpose; each row appends its own lists of new and removed
  // resources and closes it.
  const std::string resourcesChanged = "Ressourcen haben sich seit der Inventarisierung geändert (neu: ";
  const std::string dateChanged = notSafe("Asset wurde seit der Inventarisierung geändert");
  struct Case {
    std::string name;
    std::optional<PhotoAssetInfo> asset;
    std::vector<AssetComponent> components;
    std::string error;
  };
  // Dates may differ by less than a millisecond: 0.5 ms passes in both directions and 1 ms does
  // not. A date on one side only, components that disagree, or no components at all count as
  // changed. Two resources under one key are refused although nothing is new or removed, since one
  // inventory row cannot stand for both; a component path that does not parse is refused with the
  // same two empty lists.
  const std::vector<Case> cases{
      {"unchanged", info({photo, video}, modified), {component("photo/IMG_1.HEIC", modified),
                                                     component("paired_video/IMG_1.MOV", modified)}, ""},
      {"0.5 ms later", info({photo}, modified + 0.0005), {component("photo/IMG_1.HEIC", modified)}, ""},
      {"0.5 ms earlier", info({photo}, modified - 0.0005), {component("photo/IMG_1.HEIC", modified)}, ""},
      {"1 ms later", info({photo}, modified + 0.001), {component("photo/IMG_1.HEIC", modified)}, dateChanged},
      {"1 ms earlier", info({photo}, modified - 0.001), {component("photo/IMG_1.HEIC", modified)}, dateChanged},
      {"no dates on either side", info({photo}, std::nullopt), {component("photo/IMG_1.HEIC", std::nullopt)}, ""},
      {"date only in the library", info({photo}, modified), {component("photo/IMG_1.HEIC", std::nullopt)},
       dateChanged},
      {"components disagree", info({photo, video}, modified),
       {component("photo/IMG_1.HEIC", modified), component("paired_video/IMG_1.MOV", modified + 1)}, dateChanged},
      {"asset gone", std::nullopt, {component("photo/IMG_1.HEIC", modified)},
       notSafe("Asset existiert in Apple Fotos nicht mehr")},
      {"new full-size edit", info({photo, edit}, modified), {component("photo/IMG_1.HEIC", modified)},
       notSafe(resourcesChanged + "[\"full_size_photo/FullSizeRender.jpeg\"], entfernt: [])")},
      {"edit replaced by a video", info({photo, video}, modified),
       {component("photo/IMG_1.HEIC", modified), component("full_size_photo/FullSizeRender.jpeg", modified)},
       notSafe(resourcesChanged +
               "[\"paired_video/IMG_1.MOV\"], entfernt: [\"full_size_photo/FullSizeRender.jpeg\"])")},
      {"two resources under one key", info({photo, photo}, modified), {component("photo/IMG_1.HEIC", modified)},
       notSafe(resourcesChanged + "[], entfernt: [])")},
      {"component path that does not parse", info({photo}, modified),
       {component("photo/IMG_1.HEIC", modified), AssetComponent{"IMG_1.HEIC", 2, modified}},
       notSafe(resourcesChanged + "[], entfernt: [])")},
      {"no components", info({}, modified), {}, dateChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { DeletionExecutor::checkAssetUnchanged(c.asset, c.components); }), c.error);
  }
}

// --- Copy confirmation ------------------------------------------------------------------

TEST_F(DeletionTest, ConfirmationNeedsMatchingCopiesOnKnownSeparateDevices) {
  struct Case {
    std::string relPath;
    std::optional<std::string> archiveDevice, backupDevice;
    std::function<void()> spoil;
    std::string error;
  };
  const auto none = [] {};
  // Built while the folder still exists, because fs::canonical throws for a missing path and the
  // offline case moves the folder away.
  const std::string offline = "Backup: Quelle nicht erreichbar: Backup (" + fs::canonical(rootOf(backup)).string() +
                              ") – ist das Volume eingebunden?";
  // "local:" and "remote:" differ as strings but carry no id after the prefix, so they count as
  // unknown devices and not as separate ones. The offline case has to stay last, since it takes
  // the backup folder away from any case after it.
  const std::vector<Case> cases{
      {"separate.jpg", "local:A", "local:B", none, ""},
      {"one-device.jpg", "local:A", "local:A", none, notSafe(notSeparated)},
      {"archive-unknown.jpg", std::nullopt, "local:B", none, notSafe(notSeparated)},
      {"empty-id.jpg", "", "local:B", none, notSafe(notSeparated)},
      {"bare-prefixes.jpg", "local:", "remote:", none, notSafe(notSeparated)},
      {"escape.jpg", "local:A", "local:B",
       [&] {
         // Points the backup row at the archive's own copy, whose content would match. Accepting
         // it would count one file as two copies.
         raw().run("UPDATE file SET rel_path = '../Archiv/escape.jpg' WHERE source_id = ? AND rel_path = 'escape.jpg'",
                   backup.id);
       },
       notSafe(notSeparated + " (Backup: Ungültiger Pfad: ../Archiv/escape.jpg)")},
      {"offline.jpg", "local:A", "local:B", [&] { fs::rename(rootOf(backup), disks / "Backup-weg"); },
       notSafe(notSeparated + " (" + offline + ")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relPath);
    // Different bytes per case give each its own content, so copies left by earlier cases cannot
    // help a later one to pass.
    const auto bytes = "Inhalt " + c.relPath;
    const auto archived = protect(c.relPath, bytes).first;
    // Runs after protect(), because the rows and folders it damages must exist first.
    c.spoil();
    devices = {{"Archiv", c.archiveDevice}, {"Backup", c.backupDevice}};
    EXPECT_EQ(failureOf([&] {
                DeletionExecutor::confirmSeparatedCopies(*db.file(archived)->contentID, digestOf(bytes), db, deviceID);
              }),
              c.error);
  }
}

TEST_F(DeletionTest, BackupCopyChangedOnDiskIsMarkedMismatchedAndBlocks) {
  const auto [archived, backedUp] = protect("x.jpg", "original");
  // Both texts are 8 bytes long, so only the content reveals the change. The audit row below
  // accordingly names size 8 with the new hash.
  writeFile(rootOf(backup) / "x.jpg", "altered!");
  const auto content = *db.file(archived)->contentID;

  EXPECT_EQ(failureOf([&] { DeletionExecutor::confirmSeparatedCopies(content, digestOf("original"), db, deviceID); }),
            notSafe(notSeparated + " (Backup: Inhalt verändert)"));
  // The mismatch is stored on the copy that failed and not on the archive copy, which still
  // matches and goes on counting.
  EXPECT_TRUE(db.file(backedUp)->hashMismatch);
  EXPECT_FALSE(db.file(archived)->hashMismatch);
  const auto rows = auditRows("integrity.mismatch");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].subject, "x.jpg");
  EXPECT_EQ(rows[0].detail, "Neuer Hash " + hexString(digestOf("altered!")) + ", Größe 8");
  // Marked, it no longer protects anything.
  EXPECT_EQ(db.protectedCopies(content).size(), 1u);
}

TEST_F(DeletionTest, CopyReachedThroughALinkToAnotherDeviceDoesNotCount) {
  std::string pattern = "/dev/shm/orrin-test-XXXXXX";
  // mkdtemp writes the generated name into the string itself, so the buffer has to be mutable and
  // is read only after the call.
  if (!mkdtemp(pattern.data())) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern;
  // The directory lies outside the fixture's temporary folder and has to be removed separately. A
  // destructor also covers the skip below and failed checks, and the error_code overload keeps it
  // from throwing.
  const struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{other};
  struct stat here {}, there {};
  // The case only means something if the link crosses to another device, so the test is skipped
  // when both paths have the same device number.
  if (::stat(rootOf(backup).c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "/dev/shm lies on the same device as the backup";
  const auto [archived, backedUp] = protect("x.jpg", "X");
  writeFile(other / "x.jpg", "X");
  fs::create_directory_symlink(other, rootOf(backup) / "linked");
  // The path stays below the backup root and the bytes match, so path and content checks both
  // pass. What must refuse it is the device of the file actually reached, since the backup source
  // would be credited with a copy it does not hold.
  raw().run("UPDATE file SET rel_path = 'linked/x.jpg' WHERE id = ?", backedUp);

  EXPECT_EQ(failureOf([&] {
              DeletionExecutor::confirmSeparatedCopies(*db.file(archived)->contentID, digestOf("X"), db, deviceID);
            }),
            notSafe(notSeparated + " (Backup: Datei liegt nicht auf dem Datenträger der Quelle)"));
}

TEST_F(DeletionTest, StopDuringConfirmationCancelsInsteadOfRefusing) {
  const auto [archived, backedUp] = protect("s.jpg", "S");
  onDeviceQuery = [&](int) { stopSource.request_stop(); };  // after the first copy matched
  // A stop has to surface as a cancellation and not as a refusal, because a run records a refusal
  // as a failed request while a cancelled one stays approved.
  EXPECT_THROW(DeletionExecutor::confirmSeparatedCopies(*db.file(archived)->contentID, digestOf("S"), db, deviceID,
                                                        stopSource.get_token()),
               CancellationError);
  // The interrupted check of the second copy must not be taken for changed content.
  EXPECT_FALSE(db.file(backedUp)->hashMismatch);
}

// --- Executor -------------------------------------------------------------------------------

TEST_F(DeletionTest, DisabledRunThrowsAndTouchesNothing) {
  // With this copy pair in place both requests could be carried out, so it is the disabled flag
  // alone that prevents it.
  protect("a.jpg", "A");
  const auto items =
      requests({stored(drive, "a.jpg", "A"), asset("L/1", {{PhotoResourceKind::photo, "a.heic", "A"}}).at(0)});
  const auto auditBefore = db.auditLog(1000).size();

  EXPECT_EQ(failureOf([&] { execute(items, false); }), "Löschen ist in diesem Build deaktiviert.");
  // An empty list throws too: the flag is checked before the requests are looked at.
  EXPECT_EQ(failureOf([&] { execute({}, false); }), "Löschen ist in diesem Build deaktiviert.");
  EXPECT_EQ(statusCounts(), (std::map<std::string, int>{{"approved", 2}}));
  EXPECT_EQ(db.auditLog(1000).size(), auditBefore);
  EXPECT_EQ(library.accessRequests, 0);
  EXPECT_TRUE(library.deletions.empty());
  EXPECT_TRUE(trashed.empty());
  // No device was asked about, so the run ended before any preflight reached the copies.
  EXPECT_EQ(deviceQueries, 0);
  EXPECT_EQ(readFile(rootOf(drive) / "a.jpg"), "A");
}

TEST_F(DeletionTest, PhotoRequestsGoInBatchesOfFiftyWithOnePromptEach) {
  // One pair of copies is enough for all 120 assets, because they share the same bytes.
  protect("p.heic", "P");
  std::vector<std::int64_t> files;
  for (int i = 0; i < 120; ++i)
    files.push_back(asset("L/" + std::to_string(i), {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}).at(0));
  const auto items = requests(files);
  struct Case {
    bool declineFirst;
    // The three counts are requests carried out, requests failed and requests left approved after
    // a declined prompt, in that order.
    DeletionExecutor::Result result;
    std::map<std::string, int> statuses;
  };
  for (const auto& c : {Case{false, {120, 0, 0}, {{"executed", 120}}},
                        Case{true, {70, 0, 50}, {{"approved", 50}, {"executed", 70}}}}) {
    SCOPED_TRACE(c.declineFirst);
    // Both rounds use the same requests, so the second must begin with all of them approved again.
    raw().run("UPDATE deletion_request SET status = 'approved'");
    library.deletions.clear();
    // The first round has emptied the library, so the assets are put back before the next one.
    for (int i = 0; i < 120; ++i)
      library.inner.add(assetInfo("L/" + std::to_string(i), {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}));
    // Declines only the first prompt. Its 50 requests stay approved, and the run carries on with
    // the other batches: 50 + 20 = 70 executed.
    if (c.declineFirst) library.inner.failNextDeletion(std::make_exception_ptr(CancellationError()));

    EXPECT_EQ(execute(items), c.result);
    std::vector<std::size_t> sizes;
    for (const auto& d : library.deletions) sizes.push_back(d.size());
    // The sizes are the same in both rounds, as the library records a declined batch too: 120 = 50
    // + 50 + 20.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_EQ(statusCounts(), c.statuses);
    std::set<std::int64_t> approved, firstFifty;
    for (const auto& item : db.deletionRequests("approved")) approved.insert(item.id);
    // Stays empty when nothing was declined, so the comparison below then demands that no request
    // is still approved.
    for (std::size_t i = 0; i < 50 && c.declineFirst; ++i) firstFifty.insert(items[i].id);
    EXPECT_EQ(approved, firstFifty);
  }
}

TEST_F(DeletionTest, RequestsOfOneAssetNameItOnce) {
  protect("p.heic", "P");
  protect("p.mov", "V");
  // A live photo has two resources and so two requests, but a single identifier in the library.
  const auto files =
      asset("L/live", {{PhotoResourceKind::photo, "IMG.HEIC", "P"}, {PhotoResourceKind::pairedVideo, "IMG.MOV", "V"}});

  // Counts requests and not assets: both are executed although the library is given one
  // identifier.
  EXPECT_EQ(execute(requests(files)), (DeletionExecutor::Result{2, 0, 0}));
  EXPECT_EQ(library.deletions, (std::vector<std::vector<std::string>>{{"L/live"}}));
  EXPECT_EQ(statusCounts(), (std::map<std::string, int>{{"executed", 2}}));
  EXPECT_EQ(auditRows("deletion.executed").size(), 1u);  // one row per batch
}

TEST_F(DeletionTest, FailedRequestDoesNotStopTheRunAndFilesGoBeforeTheBatch) {
  protect("p.heic", "P");
  const auto placeholder = stored(drive, "cloud.jpg", "P");
  db.markPlaceholder(placeholder);
  const auto photo = asset("L/1", {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}).at(0);
  // The order is chosen so that the failing request comes first and the photo stands before the
  // file. The later requests show that the run goes on, and the file overtakes the photo.
  const auto items = requests({placeholder, photo, stored(drive, "ok.jpg", "P")});
  trashInstead = [&](const fs::path& file, const Trash::Removal&) {
    EXPECT_TRUE(library.deletions.empty()) << "the file goes while the asset waits for its batch";
    trashed.push_back(file);
  };

  EXPECT_EQ(execute(items), (DeletionExecutor::Result{2, 1, 0}));
  EXPECT_EQ(trashed.size(), 1u);
  EXPECT_EQ(library.deletions, (std::vector<std::vector<std::string>>{{"L/1"}}));
  const auto failed = db.deletionRequests("failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].id, items[0].id);
  // The reason is stored with the request, so it can still be read after the run.
  EXPECT_EQ(failed[0].error, notSafe("Cloud-Platzhalter werden nie gelöscht"));
}

TEST_F(DeletionTest, AssetChangedWhileItsBatchWaitsFailsAlone) {
  protect("p.heic", "P");
  const auto a = asset("L/a", {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}).at(0);
  const auto b = asset("L/b", {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}).at(0);
  const auto c = asset("L/c", {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}).at(0);
  // Each preflight asks about two devices, so calls 1 and 2 belong to L/a, 3 and 4 to L/b, and 5
  // to L/c. By call 5 the first asset has already passed its own preflight, and only another
  // comparison right before the batch can notice the edit.
  onDeviceQuery = [&](int n) {
    if (n != 5) return;  // during the last preflight: the user edits the first asset
    auto edited = *library.asset("L/a");
    edited.resources.push_back({PhotoResourceKind::fullSizePhoto, "FullSizeRender.jpeg", std::nullopt, std::nullopt});
    // Adding the asset again under the same identifier puts the edited version in place of the old
    // one.
    library.inner.add(edited);
  };
  const auto items = requests({a, b, c});

  EXPECT_EQ(execute(items), (DeletionExecutor::Result{2, 1, 0}));
  // The changed asset is taken out of the batch while the other two still go together in one
  // prompt.
  EXPECT_EQ(library.deletions, (std::vector<std::vector<std::string>>{{"L/b", "L/c"}}));
  const auto failed = db.deletionRequests("failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].id, items[0].id);
  EXPECT_EQ(failed[0].error, notSafe("Ressourcen haben sich seit der Inventarisierung geändert (neu: "
                                     "[\"full_size_photo/FullSizeRender.jpeg\"], entfernt: [])"));
  EXPECT_TRUE(library.asset("L/a"));
}

TEST_F(DeletionTest, RequestsRejectedSinceTheListWasReadAreNeverDeleted) {
  protect("p.heic", "P");
  const auto a = asset("L/a", {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}).at(0);
  const auto b = asset("L/b", {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}).at(0);
  const auto file = stored(drive, "ok.jpg", "P");
  const auto items = requests({file, a, b});  // the list as the deletion screen read it
  // Changes only the database; the items in hand still say approved, like a list that was read
  // earlier.
  db.setDeletionStatus({items[0].id}, "rejected", std::nullopt);
  onDeviceQuery = [&](int n) {
    // The rejected file never gets as far as the copies, so calls 1 and 2 belong to L/a and call 3
    // to L/b, which is items[2]. Its stored status was already checked by then, so it has to be
    // read again before the batch is deleted.
    if (n == 3) db.setDeletionStatus({items[2].id}, "rejected", std::nullopt);  // while its batch waits
  };

  // Both rejected requests count as failed in the result, but their stored status must stay
  // "rejected" and not be overwritten with "failed".
  EXPECT_EQ(execute(items), (DeletionExecutor::Result{1, 2, 0}));
  EXPECT_TRUE(trashed.empty());
  EXPECT_EQ(library.deletions, (std::vector<std::vector<std::string>>{{"L/a"}}));
  EXPECT_EQ(db.deletionStatus(items[0].id), "rejected");
  EXPECT_EQ(db.deletionStatus(items[2].id), "rejected");
}

TEST_F(DeletionTest, OneDriveFileGoesToTheTrashOnlyAsItWasChecked) {
  protect("a.jpg", "A");
  const auto elsewhere = disks / "Anderswo";
  struct Case {
    std::string name;
    // Spoils one condition after the request and the write grant are in place.
    std::function<void()> arrange;
    std::string status;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases{
      {"moved", [] {}, "executed", std::nullopt},
      {"trash refuses",
       [&] { trashInstead = [](const fs::path&, const Trash::Removal&) { throw std::runtime_error("Papierkorb nicht verfügbar"); }; },
       "failed", "Papierkorb nicht verfügbar"},
      {"rewritten after it was read",
       [&] {
         // The bytes are equal, so another hash would not notice the exchange. The check has to
         // recognise that the path now leads to a different file from the one that was read.
         onDeviceQuery = [&](int) {  // same bytes, saved as a new file the way sync clients do
           writeFile(rootOf(drive) / "a.jpg.tmp", "A");
           fs::rename(rootOf(drive) / "a.jpg.tmp", rootOf(drive) / "a.jpg");
         };
       },
       "failed", notSafe("Datei hat sich seit der Prüfung verändert")},
      {"write grant for another folder",
       [&] {
         // The other folder holds a file with the same name and bytes, so neither of them tells
         // the two apart. The file reached through the write grant must be the very one that was
         // checked.
         writeFile(elsewhere / "a.jpg", "A");
         db.setWriteBookmark(drive.id, SourceAccess::makeBookmark(elsewhere, false));
       },
       "failed", notSafe("Datei hat sich seit der Prüfung verändert")},
      {"no write grant",
       [&] { raw().run("UPDATE source SET write_bookmark = NULL WHERE id = ?", drive.id); },
       "failed", "Kein Schreibzugriff erteilt: OneDrive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the requests of the previous case, so that at(0) below is the request of this one.
    raw().run("DELETE FROM deletion_request");
    // In the first round the file is not in the inventory yet, and 0 is passed as an id in its
    // place.
    db.forgetRemovedFile(db.fileID(drive.id, "a.jpg").value_or(0));
    const auto items = requests({stored(drive, "a.jpg", "A")});
    // Restores the grant that an earlier case may have redirected or removed. It must come before
    // arrange(), which would otherwise be undone.
    db.setWriteBookmark(drive.id, SourceAccess::makeBookmark(rootOf(drive), false));
    trashed.clear();
    c.arrange();

    const auto result = execute(items);
    // The hooks are fixture members and would carry over into the next case, so they are cleared
    // as soon as the run is over.
    onDeviceQuery = nullptr;
    trashInstead = nullptr;
    const auto request = db.deletionRequests(std::nullopt).at(0);
    EXPECT_EQ(request.status, c.status);
    EXPECT_EQ(request.error, c.error);
    // The audit action is built from the final status, giving "deletion.executed" or
    // "deletion.failed", with the request id as its subject.
    EXPECT_EQ(auditRows("deletion." + c.status).at(0).subject, std::to_string(items[0].id));
    if (c.status == "executed") {
      EXPECT_EQ(result, (DeletionExecutor::Result{1, 0, 0}));
      EXPECT_EQ(trashed, (std::vector<fs::path>{rootOf(drive) / "a.jpg"}));
      EXPECT_FALSE(fs::exists(rootOf(drive) / "a.jpg"));
    } else {
      EXPECT_EQ(result, (DeletionExecutor::Result{0, 1, 0}));
      EXPECT_TRUE(trashed.empty());
      // After any refusal the file has to be where it was, with its content unchanged.
      EXPECT_EQ(readFile(rootOf(drive) / "a.jpg"), "A");
    }
  }
}

TEST_F(DeletionTest, OneDriveFileLandsInTheUsersTrashWithItsInfo) {
  // The real trash, in a data folder on the same device as the OneDrive folder.
  const auto dataHome = disks / "Daten";
  // The trash is located through this variable, so setting it keeps the test out of the real
  // user's trash.
  ScopedEnvironment data("XDG_DATA_HOME", dataHome.string());
  // An empty mover makes the executor fall back to the platform's own trash.
  machine.trash = {};
  protect("a.jpg", "A");
  const auto items = requests({stored(drive, "Urlaub 2023/a.jpg", "A")});

  const auto result = execute(items);

  EXPECT_EQ(result, (DeletionExecutor::Result{1, 0, 0}));
  EXPECT_FALSE(fs::exists(rootOf(drive) / "Urlaub 2023/a.jpg"));
  EXPECT_EQ(readFile(dataHome / "Trash/files/a.jpg"), "A");
  // The trash keeps each file under files and a note of where it came from under info, with the
  // same name plus .trashinfo.
  const auto info = readFile(dataHome / "Trash/info/a.jpg.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath="), std::string::npos) << info;
  // The path is stored percent-encoded, so the space in "Urlaub 2023" becomes %20 while the
  // slashes stay. Only the end is compared, since the start depends on the temporary folder.
  EXPECT_NE(info.find("/Urlaub%202023/a.jpg\n"), std::string::npos) << info;
  EXPECT_EQ(db.deletionStatus(items[0].id), "executed");
  EXPECT_EQ(auditRows("deletion.executed").size(), 1u);
}

TEST_F(DeletionTest, StoppedRunLeavesItsRemainingRequestsApproved) {
  // Photos and file have different contents, so each needs its own pair of copies; without them
  // the requests would fail before the stop could matter.
  protect("p.heic", "P");
  protect("d.jpg", "D");
  std::vector<std::int64_t> files;
  for (int i = 0; i < 5; ++i)
    files.push_back(asset("L/" + std::to_string(i), {{PhotoResourceKind::photo, "IMG.HEIC", "P"}}).at(0));
  files.push_back(stored(drive, "d.jpg", "D"));
  const auto items = requests(files);
  // Four requests wait in the batch when the stop comes inside the fifth's
  // copy confirmation, after its archive copy matched.
  onDeviceQuery = [&](int n) {
    // Four complete preflights use 4 × 2 = 8 calls, so call 9 is the first one of the fifth.
    if (n == 9) stopSource.request_stop();
  };

  EXPECT_THROW(execute(items), CancellationError);
  // All six stay approved, including the four that had already passed their preflight, so a later
  // run can take them up again.
  EXPECT_EQ(statusCounts(), (std::map<std::string, int>{{"approved", 6}}));
  EXPECT_TRUE(library.deletions.empty());
  EXPECT_TRUE(trashed.empty());
  // A stop is not a failure of the request it interrupts, so no failure may be logged for it.
  EXPECT_TRUE(auditRows("deletion.failed").empty());
  EXPECT_EQ(readFile(rootOf(drive) / "d.jpg"), "D");
}

// --- Deletion switch --------------------------------------------------------------------

namespace {

/// Puts the switch back off when a test ends, so no test leaks it into another.
struct SwitchReset {
  ~SwitchReset() { DeletionExecutor::setUserEnabled(false); }
};

}  // namespace

TEST(DeletionSwitchTest, IsOffAtProcessStartAlsoWhenFirstUsesRace) {
  // A fresh process of this binary: earlier tests here may have used the switch.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process exits with 0 only if none of the eight readers nor the final check saw the
  // switch on. The readers wait for a common signal so that their first calls fall together, which
  // is when a lazily initialised switch could show a wrong value.
  EXPECT_EXIT(
      {
        std::atomic<bool> go{false};
        std::atomic<int> on{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 8; ++i)
          readers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (DeletionExecutor::isEnabled()) ++on;
          });
        go = true;
        for (auto& t : readers) t.join();
        std::exit(on == 0 && !DeletionExecutor::isEnabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DeletionSwitchTest, FollowsTheLastValueSet) {
  SwitchReset reset;
  DeletionExecutor::setUserEnabled(false);
  EXPECT_FALSE(DeletionExecutor::isEnabled());
  DeletionExecutor::setUserEnabled(true);
  EXPECT_TRUE(DeletionExecutor::isEnabled());
  // Setting the same value twice must leave it on, which a switch that merely toggles would not
  // do.
  DeletionExecutor::setUserEnabled(true);
  EXPECT_TRUE(DeletionExecutor::isEnabled());
  DeletionExecutor::setUserEnabled(false);
  EXPECT_FALSE(DeletionExecutor::isEnabled());
}

TEST(DeletionSwitchTest, ReadersOnOtherThreadsSeeTheLastValueSet) {
  SwitchReset reset;
  std::atomic<bool> done{false};
  std::atomic<int> sawOnAfterDone{0};
  std::atomic<int> reading{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      // The result does not matter here. The call only makes sure that this reader has used the
      // switch before it reports itself as reading.
      DeletionExecutor::isEnabled();
      ++reading;
      while (!done.load(std::memory_order_acquire)) DeletionExecutor::isEnabled();
      // Runs after the reader has seen the done flag, so the last value set must be visible and
      // each reader adds exactly one.
      if (DeletionExecutor::isEnabled()) ++sawOnAfterDone;
    });
  // Writes start once every reader is reading, so reads and writes overlap.
  while (reading.load() < 4) std::this_thread::yield();
  // The last round has i = 19,999, which is odd and leaves the switch off. The call after the loop
  // is therefore what turns it on for the final check.
  for (int i = 0; i < 20'000; ++i) DeletionExecutor::setUserEnabled(i % 2 == 0);
  DeletionExecutor::setUserEnabled(true);
  // The release store pairs with the acquire load in the readers: whoever sees done also sees the
  // switch value written before it. Setting done any earlier would let a reader finish with an old
  // value.
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  // One count for each of the four readers; a lower number means that a thread still saw the
  // switch off after the last write.
  EXPECT_EQ(sawOnAfterDone, 4);
}
