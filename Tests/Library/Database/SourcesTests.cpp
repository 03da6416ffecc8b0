/*
 * Exercises the source records of the database: listing, adding, reassigning and removing them,
 * with the audit entries these steps leave. Tests act through `db` and use `raw()` for SQL that
 * plants rows or counts what is left. The audit log is read newest first, so index 0 belongs to
 * the latest audited call, and an unaudited call in between does not shift it. The removal tests
 * need their related rows in place beforehand, because they check what disappears along with the
 * source and what must survive.
 */
#include <gtest/gtest.h>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {
class SourcesTest : public DatabaseTest {};
}  // namespace

// Insertion order, name order and kind order all differ here: "AAA Archiv" goes in first and sorts
// first by name, yet comes fifth because its kind text follows those of the backup and external
// archive kinds. Only the two backups, added as B then A, are decided by name.
TEST_F(SourcesTest, ListedByKindTextThenName) {
  EXPECT_TRUE(db.sources().empty());
  EXPECT_FALSE(db.source(1));
  db.addSource(SourceKind::nas, "AAA Archiv", "/mnt/a", std::nullopt, std::nullopt, std::nullopt);
  db.addSource(SourceKind::backup, "B", "/mnt/b", std::nullopt, std::nullopt, std::nullopt);
  db.addSource(SourceKind::backup, "A", "/mnt/c", std::nullopt, std::nullopt, std::nullopt);
  db.addSource(SourceKind::applePhotos, "Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  db.addSource(SourceKind::oneDrive, "OneDrive", "/od", std::nullopt, std::nullopt, std::nullopt);
  db.addSource(SourceKind::externalArchive, "Platte", "/p", std::nullopt, std::nullopt, std::nullopt);
  std::vector<std::string> names;
  for (const auto& s : db.sources()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Fotos", "A", "B", "Platte", "AAA Archiv", "OneDrive"}));

  // A stored kind the system does not know reads as the archive kind.
  raw().execute("PRAGMA ignore_check_constraints = ON;"
                "INSERT INTO source (id, kind, name, created_at) VALUES (99, 'ftp', 'Alt', 0)");
  EXPECT_EQ(db.source(99)->kind, SourceKind::nas);
}

TEST_F(SourcesTest, AddStoresEveryFieldAndAudits) {
  const auto photos = db.addSource(SourceKind::applePhotos, "Fotos", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
  const auto disk = db.addSource(SourceKind::externalArchive, "Platte", "/media/anna/Platte",
                                 Bytes{7, 8}, "UUID-1", "Platte");
  const auto log = db.auditLog(2);
  // The detail is kind, path and volume name joined by single spaces. Absent parts become empty
  // text but keep their separator, hence the two trailing spaces.
  EXPECT_EQ(log[1].detail, "apple_photos  ");
  EXPECT_EQ(log[0].detail, "external_archive /media/anna/Platte Volume Platte");
  EXPECT_EQ(log[0].subject, "Platte");

  // The two empty values in the middle are fields `addSource` takes no argument for, so a new
  // source starts without them.
  const Source expected{disk, SourceKind::externalArchive, "Platte", "/media/anna/Platte",
                        Bytes{7, 8}, std::nullopt, std::nullopt, "UUID-1", "Platte"};
  EXPECT_EQ(db.source(disk), expected);
  EXPECT_FALSE(db.source(photos)->rootPath);
}

TEST_F(SourcesTest, ReassignDropsWriteGrantAndDeviceIdentity) {
  const auto id = addFolder(SourceKind::nas, "Archiv");
  db.setWriteBookmark(id, Bytes{9});
  db.setDeviceID(id, "local:disk-1");
  db.updateBookmark(id, Bytes{2});
  auto s = *db.source(id);
  EXPECT_EQ(s.writeBookmark, Bytes{9});
  EXPECT_EQ(s.deviceID, "local:disk-1");
  EXPECT_EQ(s.bookmark, Bytes{2});

  // A new location invalidates what was tied to the old one: the write bookmark and device ID are
  // cleared although no argument mentions them, while the name stays.
  db.reassignSource(id, "/mnt/neu", Bytes{3}, "U2", std::nullopt);
  s = *db.source(id);
  EXPECT_EQ(s.rootPath, "/mnt/neu");
  EXPECT_EQ(s.bookmark, Bytes{3});
  EXPECT_FALSE(s.writeBookmark);
  EXPECT_FALSE(s.deviceID);
  EXPECT_EQ(s.volumeUUID, "U2");
  EXPECT_EQ(s.name, "Archiv");
  const auto log = db.auditLog(2);
  EXPECT_EQ(log[0].action, "source.reassign");
  EXPECT_EQ(log[0].detail, "/mnt/neu ");
  // The entry just before the reassignment is the write grant, so `setDeviceID` and
  // `updateBookmark` added none of their own.
  EXPECT_EQ(log[1].detail, "Schreibzugriff erteilt");

  db.setDeviceID(id, std::nullopt);
  EXPECT_FALSE(db.source(id)->deviceID);
}

TEST_F(SourcesTest, RemovingTheArchiveRemovesImportsIntoIt) {
  raw().execute("PRAGMA foreign_keys = ON");
  const auto archive = addFolder(SourceKind::nas, "Archiv");
  const auto cloud = addFolder(SourceKind::oneDrive, "OneDrive");
  // Fill 1 is used twice, so the cloud file and the first archive file share one content; fill 2
  // exists only in the archive.
  const auto shared = hashedFile(cloud, "x.jpg", 1);
  const auto archived = hashedFile(archive, "2024/01/x.jpg", 1);
  const auto onlyArchive = hashedFile(archive, "2024/01/y.jpg", 2);
  // The run reads from the cloud and writes to the archive, so it must be found through
  // `archive_source_id`; matching `source_id` alone would leave it behind.
  raw().execute("INSERT INTO import_run (id, source_id, archive_source_id, started_at, status) "
                "VALUES (1, " + std::to_string(cloud) + ", " + std::to_string(archive) + ", 0, 'completed')");
  raw().run("INSERT INTO import_item (run_id, file_id, status, content_id, original_name, archive_file_id, created_at) "
            "VALUES (1, ?, 'copied', ?, 'x.jpg', ?, 0)",
            shared, *db.file(shared)->contentID, archived);
  raw().run("INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
            "VALUES (?, 'r', 2, 'proposed', 0)", archived);
  db.recordCheck(archive, "scan", 2, 0, 5);
  raw().run("INSERT INTO photo_asset (source_id, asset_id, media_kind, resource_count, last_seen_run) "
            "VALUES (?, 'A', 'photo', 1, 0)", archive);

  db.removeSource(archive);
  EXPECT_FALSE(db.source(archive));
  for (const char* table : {"import_run", "import_item", "deletion_request", "check_run", "photo_asset"})
    EXPECT_EQ(raw().scalar(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM scan_run WHERE source_id = ?", archive), 0);
  // The content the cloud still holds stays; the archive-only one is purged.
  EXPECT_TRUE(db.sha256(*db.file(shared)->contentID));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM content"), 1);
  (void)onlyArchive;
}

TEST_F(SourcesTest, RemovingAnUnknownIdAuditsTheId) {
  // Removing an id that has no row does not throw and is still audited; with no name to show, the
  // id itself becomes the subject.
  db.removeSource(42);
  const auto log = db.auditLog(1);
  EXPECT_EQ(log[0].action, "source.remove");
  EXPECT_EQ(log[0].subject, "42");
  EXPECT_EQ(log[0].detail, "Nur Inventar entfernt, keine Dateien gelöscht");
}

TEST_F(SourcesTest, FailedRemovalChangesNothing) {
  raw().execute("PRAGMA foreign_keys = ON");
  const auto cloud = addFolder(SourceKind::oneDrive, "OneDrive");
  hashedFile(cloud, "x.jpg", 1);
  // The trigger aborts the removal at the source row. The file row must still be there and the
  // newest audit entry must still be the addition, so the removal takes effect as a whole or not
  // at all.
  raw().execute("CREATE TRIGGER refuse BEFORE DELETE ON source BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  EXPECT_EQ(databaseError([&] { db.removeSource(cloud); }), "gesperrt");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file"), 1);
  EXPECT_EQ(db.auditLog(1)[0].action, "source.add");
}
