#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/BackupSync.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/SpecialFiles.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

/// Takes the share away at its `ask`-th question, as a share drops out in
/// the middle of a job: the probe is asked once for every file a walk lists
/// and once just before each file is read. Files opened before read on;
/// every file opened after finds the empty mount point.
class ShareDropsOut final : public PlaceholderProbe {
 public:
  ShareDropsOut(int ask, std::function<void()> dropOut) : ask_(ask), dropOut_(std::move(dropOut)) {}

  bool isPlaceholder(const std::filesystem::path&) const override {
    if (++asked_ == ask_) dropOut_();
    return false;
  }

 private:
  int ask_;
  std::function<void()> dropOut_;
  mutable std::atomic<int> asked_{0};
};

/// An archive on a network share (no file-system UUID) mounted at its own
/// folder, a backup and an import folder on the system disk. The machine is
/// described by its mount table: with the share, or without it, when the
/// share's folder is the empty mount point left on the system disk.
class UnmountedShare : public DatabaseTest {
 protected:
  TempDir disks;
  fs::path base = fs::canonical(disks.path());
  fs::path mountPoint = base / "nas";
  fs::path server = base / "server";  // what the share shows while mounted
  fs::path backupRoot = base / "Backup";
  fs::path importRoot = base / "Import";

  const MountTable::Mount systemDisk{"/", "/dev/vda", "ext4", "/", 0, "0b7e-systemdisk", {}};
  const MountTable::Mount share{mountPoint.string(), "nas:/export", "nfs4", "/", 0, std::nullopt, std::nullopt};
  const Machine mounted{.processors = 6, .mounts = {std::vector{systemDisk, share}}};
  const Machine unmounted{.processors = 6, .mounts = {std::vector{systemDisk}}};

  Source archive = registered(SourceKind::nas, "Archiv", mountPoint, true);
  Source backup = registered(SourceKind::backup, "Backup", backupRoot, true);
  Source import = registered(SourceKind::externalArchive, "Kamera", importRoot, false);

  const std::string notConnected =
      "Quelle nicht erreichbar: „Archiv“ ist offline – Freigabe nicht eingebunden (nas:/export, " + mountPoint.string() + ")";

  Source registered(SourceKind kind, const std::string& name, const fs::path& root, bool writable) {
    fs::create_directories(root);
    const auto id = db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true, mounted.mounts),
                                 std::nullopt, std::nullopt);
    if (writable) db.setWriteBookmark(id, SourceAccess::makeBookmark(root, false, mounted.mounts));
    return *db.source(id);
  }

  void scan(const Source& source, const Machine& machine) {
    InventoryService(db, 2, machine).scan(source, [](const ScanProgress&) {});
  }

  /// The share goes away: its files stay on the server, its folder stays
  /// behind empty on the system disk.
  void unmount() {
    fs::rename(mountPoint, server);
    fs::create_directory(mountPoint);
  }

  /// Whether the share is away for the machine that `droppingOut` makes.
  std::shared_ptr<std::atomic<bool>> away = std::make_shared<std::atomic<bool>>(false);

  /// A machine on which the share drops out at the probe's `ask`-th question
  /// (see ShareDropsOut): the mount leaves the table, then the share's
  /// folder and the empty mount point change places in one step, so no
  /// reader ever meets a folder that is not there.
  Machine droppingOut(int ask) {
    fs::create_directories(server);
    Machine machine = mounted;
    machine.mountsNow = [this, away = away] { return *away ? unmounted.mounts : mounted.mounts; };
    machine.placeholders = std::make_shared<ShareDropsOut>(ask, [this, away = away] {
      *away = true;
      exchangeFolders(mountPoint, server);
    });
    return machine;
  }

  /// The share is back where it was.
  void remount() {
    exchangeFolders(mountPoint, server);
    *away = false;
  }

  std::int64_t unreadable() { return raw().scalar("SELECT COUNT(*) FROM file WHERE availability = 'unreadable'"); }
  std::int64_t damaged() {
    return raw().scalar("SELECT COUNT(*) FROM integrity WHERE status IN ('truncated','undecodable','empty')");
  }
  std::string lastAudit(const std::string& action) {
    const auto entries = audits(action);
    return entries.empty() ? "(none)" : entries.back().detail.value_or("");
  }

  std::int64_t missing() {
    return raw().scalar("SELECT COUNT(*) FROM file WHERE missing_since IS NOT NULL");
  }
  std::int64_t runs() {
    return raw().scalar("SELECT (SELECT COUNT(*) FROM scan_run) + (SELECT COUNT(*) FROM import_run) + "
                        "(SELECT COUNT(*) FROM check_run)");
  }
  static std::size_t entriesBelow(const fs::path& root) {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) ++count;
    return count;
  }

  /// The text of what `action` throws; empty when it throws nothing.
  template <class F>
  static std::string refusal(F&& action) {
    try {
      action();
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
};

}  // namespace

TEST_F(UnmountedShare, EveryActionRefusesTheEmptyMountPointBeforeReadingOrWriting) {
  writeFile(mountPoint / "2023/01/IMG_0001.JPG", "erstes Bild");
  writeFile(mountPoint / "2023/02/IMG_0002.JPG", "zweites Bild");
  writeFile(importRoot / "IMG_0003.JPG", "drittes Bild");
  scan(archive, mounted);
  scan(backup, mounted);
  BackupSync(db, Clock::system(), mounted).copyMissing(archive, backup, 2, {});
  scan(import, mounted);
  ASSERT_EQ(entriesBelow(backupRoot), 5u);
  ASSERT_EQ(missing(), 0);

  unmount();
  const auto runsBefore = runs();
  EXPECT_EQ(SourceAccess::status(archive, unmounted.mounts), SourceAccess::Status::offline(notConnected));
  EXPECT_EQ(SourceAccess::status(backup, unmounted.mounts), SourceAccess::Status::online());

  struct Action {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Action> actions{
      {"scan", [&] { scan(archive, unmounted); }},
      {"verify", [&] { InventoryService(db, 2, unmounted).verify(archive, {}); }},
      {"import",
       [&] {
         ArchiveImporter(db, nullptr, {}, Clock::system(), TimeZone::named("UTC"), unmounted)
             .importMissing(import, archive, false, 0, 2, false, {});
       }},
      {"fill", [&] { BackupSync(db, Clock::system(), unmounted).copyMissing(archive, backup, 2, {}); }},
      {"restore", [&] { BackupSync(db, Clock::system(), unmounted).restore(backup, archive, 2, {}); }},
  };
  for (const auto& action : actions) {
    EXPECT_EQ(refusal(action.run), notConnected) << action.what;
    EXPECT_EQ(entriesBelow(mountPoint), 0u) << action.what;
    EXPECT_EQ(missing(), 0) << action.what;
    EXPECT_EQ(runs(), runsBefore) << action.what;
  }
  EXPECT_EQ(entriesBelow(backupRoot), 5u);

  // Mounted again, the archive is whole: nothing was taken for missing.
  fs::remove(mountPoint);
  fs::rename(server, mountPoint);
  scan(archive, mounted);
  EXPECT_EQ(missing(), 0);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE source_id = ?", archive.id), 2);
}

namespace {

/// Two mounts of one FUSE program, which names both after itself, as a phone
/// and a backup bucket would be: the camera at "camera", the backup at
/// "backup"; the archive lies on the system disk. Plugging a mount in again
/// gives its folder a new inode, as every remount of such a file system does.
class TwoMountsOfOneProgram : public UnmountedShare {
 protected:
  fs::path cameraPoint = base / "camera";
  fs::path backupPoint = base / "backup";
  fs::path archiveRoot = base / "Archiv";

  MountTable::Mount mountOf(const fs::path& point) const {
    return {point.string(), "jmtpfs", "fuse.jmtpfs", "/", 0, std::nullopt, std::nullopt};
  }
  Machine machine(std::vector<MountTable::Mount> mounts) const {
    mounts.insert(mounts.begin(), systemDisk);
    return {.processors = 6, .mounts = {std::move(mounts)}};
  }
  // The backup listed first: the order in which a wrong match used to be taken.
  Machine both() const { return machine({mountOf(backupPoint), mountOf(cameraPoint)}); }

  Source bookmarked(SourceKind kind, const std::string& name, const fs::path& root, bool writable,
                    const std::optional<Machine>& on = std::nullopt) {
    fs::create_directories(root);
    const auto env = (on ? *on : both()).mounts;
    const auto id = db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true, env),
                                 std::nullopt, std::nullopt);
    if (writable) db.setWriteBookmark(id, SourceAccess::makeBookmark(root, false, env));
    return *db.source(id);
  }

  /// The mount goes away, leaving its empty mount point; its files are kept
  /// aside for a later `plugIn`.
  void unplug(const fs::path& point) {
    fs::rename(point, fs::path(point) += ".aside");
    fs::create_directory(point);
  }
  void plugIn(const fs::path& point) {
    fs::remove(point);
    fs::rename(fs::path(point) += ".aside", point);
  }

  std::vector<std::string> presentFiles(const Source& source) {
    std::vector<std::string> paths;
    for (const auto& row : raw().query("SELECT rel_path FROM file WHERE source_id = ? AND missing_since IS NULL "
                                       "ORDER BY rel_path",
                                       source.id))
      paths.push_back(row.text("rel_path").value_or(""));
    return paths;
  }
};

}  // namespace

TEST_F(TwoMountsOfOneProgram, AStoreIsNeverTakenForTheOtherMount) {
  Source archive = bookmarked(SourceKind::nas, "Archiv", archiveRoot, true);
  Source camera = bookmarked(SourceKind::externalArchive, "Kamera", cameraPoint, false);
  Source backup = bookmarked(SourceKind::backup, "Backup", backupPoint, true);
  writeFile(archiveRoot / "2023/IMG_0001.JPG", "Archivbild eins");
  writeFile(archiveRoot / "2023/IMG_0002.JPG", "Archivbild zwei");
  writeFile(cameraPoint / "DCIM/IMG_0100.JPG", "Kamerabild");
  for (const auto* source : {&archive, &camera, &backup}) scan(*source, both());
  BackupSync(db, Clock::system(), both()).copyMissing(archive, backup, 2, {});
  ASSERT_EQ(entriesBelow(backupPoint), 3u);  // "2023" and its two files
  const auto backupFiles = presentFiles(backup);

  // The camera is plugged in again with a new photo: it is read where it was
  // recorded, and its bookmark still names its own folder.
  unplug(cameraPoint);
  plugIn(cameraPoint);
  writeFile(cameraPoint / "DCIM/IMG_0101.JPG", "neues Kamerabild");
  scan(camera, both());
  camera = *db.source(camera.id);
  EXPECT_EQ(presentFiles(camera), (std::vector<std::string>{"DCIM/IMG_0100.JPG", "DCIM/IMG_0101.JPG"}));
  EXPECT_EQ(SourceAccess::resolve(camera, false, both().mounts).url, cameraPoint);

  // The backup unplugged while the camera stays: nothing is read from or
  // written into the camera in its name.
  unplug(backupPoint);
  const Machine backupAway = machine({mountOf(cameraPoint)});
  const std::string notConnected = "Quelle nicht erreichbar: „Backup“ ist offline – Datenträger nicht angeschlossen (jmtpfs, " +
                                   backupPoint.string() + ")";
  EXPECT_EQ(refusal([&] { scan(backup, backupAway); }), notConnected);
  EXPECT_EQ(refusal([&] { BackupSync(db, Clock::system(), backupAway).copyMissing(archive, backup, 2, {}); }),
            notConnected);
  EXPECT_EQ(refusal([&] { BackupSync(db, Clock::system(), backupAway).restore(backup, archive, 2, {}); }),
            notConnected);
  EXPECT_EQ(entriesBelow(cameraPoint), 3u);
  EXPECT_EQ(presentFiles(backup), backupFiles);

  // The archive's mount away while another mount of the program answers:
  // a restore writes nothing into that other mount.
  plugIn(backupPoint);
  const Machine withBucket = machine({mountOf(base / "bucket"), mountOf(backupPoint)});
  Source moved = bookmarked(SourceKind::nas, "Bucket", base / "bucket", true, withBucket);
  writeFile(base / "bucket/IMG_0001.JPG", "im Bucket");
  scan(moved, withBucket);
  unplug(base / "bucket");
  EXPECT_THAT(refusal([&] {
                BackupSync(db, Clock::system(), machine({mountOf(backupPoint), mountOf(cameraPoint)}))
                    .restore(backup, moved, 2, {});
              }),
              ::testing::HasSubstr("„Bucket“ ist offline – "));
  EXPECT_EQ(entriesBelow(cameraPoint), 3u);
  EXPECT_EQ(entriesBelow(base / "bucket"), 0u);
}

// Many files are read at once when the share goes: each failed read asks
// whether the store is still there before it is booked, so none of them is
// marked, and the check ends with what it had checked.
TEST_F(UnmountedShare, ACheckWhoseShareDropsOutStopsAsNotConnectedAndMarksNothing) {
  for (int i = 0; i < 60; ++i) writeFile(mountPoint / ("2023/IMG_" + std::to_string(i) + ".JPG"), "Bild " + std::to_string(i));
  scan(archive, mounted);
  raw().run("UPDATE file SET verified_at = NULL");
  const auto runsBefore = runs();

  EXPECT_EQ(refusal([&] { InventoryService(db, 4, droppingOut(21)).verify(archive, {}); }), notConnected);
  EXPECT_EQ(unreadable(), 0);
  EXPECT_EQ(missing(), 0);
  // It was no check of the whole store: no check record says it was.
  EXPECT_EQ(runs(), runsBefore);
  // The files read before the share went are checked; the count names those
  // whose result had come back when it stopped.
  const auto verified = raw().scalar("SELECT COUNT(*) FROM file WHERE verified_at IS NOT NULL");
  EXPECT_GE(verified, 16);
  EXPECT_LT(verified, 60);
  const auto audit = lastAudit("verify.cancelled");
  const auto suffix = " geprüft, 0 Abweichungen, 0 nicht lesbar – " + notConnected;
  ASSERT_TRUE(audit.ends_with(suffix)) << audit;
  EXPECT_LE(std::stoll(audit.substr(0, audit.size() - suffix.size())), verified) << audit;
  EXPECT_EQ(entriesBelow(mountPoint), 0u);

  remount();
  EXPECT_EQ(InventoryService(db, 4, mounted).verify(archive, {}), (InventoryService::VerifyResult{60, 0, 0}));
}

// The first scan of a share that drops out while its files are hashed: the
// files it could not read stay pending, nothing of the share is taken for
// damaged or gone, and its run says it was cancelled.
TEST_F(UnmountedShare, AScanWhoseShareDropsOutWhileHashingStopsAsNotConnectedAndMarksNothing) {
  // More than a page: the first page is recorded and analysed while the
  // next one is read. The walk asks about every file first.
  constexpr int files = 260;
  for (int i = 0; i < files; ++i)
    writeJPEG(mountPoint / ("2023/IMG_" + std::to_string(i) + ".JPG"), 64, 48, 85, static_cast<unsigned>(i + 1));

  EXPECT_EQ(refusal([&] { InventoryService(db, 4, droppingOut(files + 230)).scan(archive, {}); }), notConnected);
  EXPECT_EQ(unreadable(), 0);
  EXPECT_EQ(damaged(), 0);
  EXPECT_EQ(missing(), 0);
  const auto scans = db.scanRuns(archive.id, 10);
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].status, "cancelled");
  EXPECT_EQ(scans[0].filesSeen, files);
  EXPECT_EQ(scans[0].error, notConnected);
  EXPECT_EQ(lastAudit("scan.cancelled"), notConnected);
  EXPECT_FALSE(db.lastCheck(archive.id, {"scan", "verify"}));
  EXPECT_GT(db.pendingHashCount(archive.id, false), 0);

  // Mounted again, the next scan reads what the first could not.
  remount();
  const auto summary = InventoryService(db, 4, mounted).scan(archive, {});
  EXPECT_EQ(summary.failed, 0);
  EXPECT_EQ(db.pendingHashCount(archive.id, false), 0);
  EXPECT_EQ(unreadable(), 0);
  EXPECT_EQ(damaged(), 0);
  EXPECT_EQ(db.scanRuns(archive.id, 1)[0].status, "completed");
}
