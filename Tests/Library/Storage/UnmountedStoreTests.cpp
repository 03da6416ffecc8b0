#include <gtest/gtest.h>

#include <map>

#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/BackupSync.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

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

  const std::string notConnected = "Quelle nicht erreichbar: Archiv (" + mountPoint.string() +
                                   ") – nicht verbunden: nas:/export ist nicht eingebunden";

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
