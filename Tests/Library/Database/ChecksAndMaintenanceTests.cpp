/*
 * Covers three areas of the database: the record of past checks, the list of contents one folder
 * has and another lacks, and the removal of contents no longer referenced. The fixtures add their
 * folders through the class under test, while raw SQL creates states such as missing files or
 * leftover rows. List and count are compared with each other because they have to agree on what is
 * missing. The clean-up tests look at what was removed, what had to stay and what was written to
 * the audit log.
 */
#include <gtest/gtest.h>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

class ChecksTest : public DatabaseTest {
 protected:
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  std::int64_t backup = addFolder(SourceKind::backup, "Backup");

  // Fetches page after page, using the last file id as the starting point of the next one, until a
  // page is empty. This works only if pages are ordered by rising id; otherwise files would be
  // skipped or repeated.
  std::vector<TransferItem> allMissing(std::int64_t in, std::int64_t presentIn, std::int64_t pageSize) {
    std::vector<TransferItem> out;
    std::int64_t after = 0;
    for (;;) {
      const auto page = db.contentsMissing(in, presentIn, pageSize, after);
      if (page.empty()) return out;
      out.insert(out.end(), page.begin(), page.end());
      after = page.back().fileID;
    }
  }
};

class MaintenanceTest : public DatabaseTest {
 protected:
  std::int64_t folder = addFolder(SourceKind::externalArchive, "Platte");
};

}  // namespace

TEST_F(ChecksTest, LastCheckIsTheNewestOfTheRequestedKinds) {
  const std::vector<std::string> all{"scan", "verify", "sync", "restore"};
  EXPECT_FALSE(db.lastCheck(archive, all));
  db.recordCheck(archive, "scan", 10, 1, 100);
  // The record puts the time second: recordCheck(…, 10, 1, 100) comes back as {"scan", 100, 10,
  // 1}.
  EXPECT_EQ(db.lastCheck(archive, all), (CheckRecord{"scan", 100, 10, 1}));
  db.recordCheck(archive, "verify", 20, 0, 200);
  // The newest check overall, at 300, but on the other folder, so the archive's last check remains
  // the one at 200.
  db.recordCheck(backup, "sync", 5, 0, 300);
  EXPECT_EQ(db.lastCheck(archive, all)->kind, "verify");
  EXPECT_EQ(db.lastCheck(archive, {"scan"})->finishedAt, 100);
  EXPECT_FALSE(db.lastCheck(archive, {}));
  // A quotation mark in a kind is matched as plain text and finds nothing, instead of becoming
  // part of the SQL.
  EXPECT_FALSE(db.lastCheck(archive, {"scan\" OR 1"}));

  // Searches for a part of the message only, as SQLite adds details of the constraint after it.
  EXPECT_NE(engineMessage([&] { db.recordCheck(archive, "hash", 0, 0, 1); }).find("CHECK constraint failed"),
            std::string::npos);
  EXPECT_EQ(engineMessage([&] { db.recordCheck(4242, "scan", 0, 0, 1); }), "FOREIGN KEY constraint failed");
}

TEST_F(ChecksTest, TransferListMatchesItsCount) {
  // Contents 1..6 in the archive, in various states.
  const auto a1 = hashedFile(archive, "a1.jpg", 1);  // missing in the backup: listed
  hashedFile(archive, "a2.jpg", 2);                  // backed up intact: not listed
  hashedFile(backup, "b2.jpg", 2);
  hashedFile(archive, "a3.jpg", 3);  // the backup's copy changed: listed
  db.recordVerification(hashedFile(backup, "b3.jpg", 3), digest(0), 100, false);
  hashedFile(archive, "a4.jpg", 4);  // the backup's copy is a placeholder: still intact, not listed
  db.markPlaceholder(hashedFile(backup, "b4.jpg", 4));
  db.markPlaceholder(hashedFile(archive, "a5.jpg", 5));  // only a placeholder here: not listed
  db.recordVerification(hashedFile(archive, "a6.jpg", 6), digest(0), 100, false);  // changed: not listed
  const auto a1b = hashedFile(archive, "z/a1-copy.jpg", 1);  // second copy of content 1

  const auto totals = db.countContentsMissing(backup, archive);
  // Contents 1 and 3 at 100 bytes each. Content 1 has two files in the archive but counts once.
  EXPECT_EQ(totals, (TransferTotals{2, 200}));
  const auto items = allMissing(backup, archive, 1);
  ASSERT_EQ(items.size(), 3u);  // content 1 comes again with its higher id on a later page
  EXPECT_EQ(items[0], (TransferItem{a1, "a1.jpg", digest(1), 100}));
  EXPECT_EQ(items[1].relPath, "a3.jpg");
  EXPECT_EQ(items[2].fileID, a1b);
  const auto onePage = db.contentsMissing(backup, archive, 200, 0);
  // Copies are merged within a page only: one large page gives 2 items, matching the count, while
  // pages of one gave 3. A caller that pages has to expect the same content again.
  EXPECT_EQ(static_cast<std::int64_t>(onePage.size()), totals.count);
  EXPECT_EQ(onePage[0].fileID, a1);

  // The backup's missing copy does not count as held either.
  raw().run("UPDATE file SET missing_since = 1 WHERE rel_path = 'b2.jpg'");
  // Content 2 joins contents 1 and 3, since its only backup file is now marked missing.
  EXPECT_EQ(db.countContentsMissing(backup, archive).count, 3);

  // Compared with itself, a folder lacks nothing, even though it holds placeholders and changed
  // files.
  EXPECT_EQ(db.countContentsMissing(archive, archive), (TransferTotals{}));
  EXPECT_TRUE(db.contentsMissing(archive, archive, 200, 0).empty());
  // Restore direction: what the backup holds intact and locally that the archive lacks.
  hashedFile(backup, "only-in-backup.jpg", 9);
  // Only content 9 counts: the archive has files for all the others.
  EXPECT_EQ(db.countContentsMissing(archive, backup).count, 1);
}

TEST_F(MaintenanceTest, NothingOrphanedStillCompacts) {
  hashedFile(folder, "a.jpg", 1);
  EXPECT_EQ(db.purgeOrphans(), CleanupResult{});
  // With nothing to remove, purgeOrphans writes no audit entry, so the newest is still the one
  // from adding the folder. cleanup below logs its run even then.
  EXPECT_EQ(db.auditLog(1)[0].action, "source.add");
  const auto result = db.cleanup();
  EXPECT_EQ(result.contents, 0);
  EXPECT_GT(result.bytesBefore, 0);
  EXPECT_LE(result.bytesAfter, result.bytesBefore);
  EXPECT_EQ(db.auditLog(1)[0].action, "db.vacuum");
}

TEST_F(MaintenanceTest, OrphansGoWithEverythingHangingOnThem) {
  const auto missing = hashedFile(folder, "missing.jpg", 1);
  // The file row still points to the content, and that link is what counts, not whether the file
  // can be found.
  raw().run("UPDATE file SET missing_since = 1 WHERE id = ?", missing);  // still not an orphan
  const auto imported = contentOf(hashedFile(folder, "imported.jpg", 2));
  const auto orphan = contentOf(hashedFile(folder, "orphan.jpg", 3));
  const auto keep = contentOf(hashedFile(folder, "keep.jpg", 4));
  // With foreign keys unenforced, the setup can store rows whose targets it does not create, such
  // as file 999 in the import item.
  raw().execute("PRAGMA foreign_keys = OFF");
  raw().run("INSERT INTO import_run (id, source_id, archive_source_id, started_at, status) VALUES (1, ?1, ?1, 0, 'completed')", folder);
  raw().run("INSERT INTO import_item (run_id, file_id, status, content_id, original_name, created_at) "
            "VALUES (1, 999, 'copied', ?, 'x', 0)", imported);
  // Both contents get the same dependent rows, so a count of exactly 1 per table later shows that
  // the orphan's went and the kept one's stayed.
  for (auto c : {orphan, keep}) {
    db.saveAnalysis(c, MediaMetadata{}, IntegrityStatus::ok, std::nullopt);
    raw().run("INSERT INTO feature_print (content_id, revision, data) VALUES (?, 1, x'00')", c);
    raw().run("INSERT INTO ai_note (content_id, kind, text, inputs, model, logic_version, created_at) "
              "VALUES (?, 'description', 't', 'i', 'm', 1, 0)", c);
  }
  // The pair joins a kept content with the orphan and has to go as soon as one side does.
  raw().run("INSERT INTO visual_pair (a, b, distance) VALUES (?, ?, 0.1)", keep, orphan);
  // Captures: one keeps a content but loses its best, one empties, one was empty.
  raw().run("INSERT INTO capture (id, best_content_id, decided_by_user) VALUES (1, ?, 1), (2, ?, 1), (3, NULL, 0)",
            orphan, orphan);
  raw().run("UPDATE content SET capture_id = 1 WHERE id = ?", keep);
  raw().run("UPDATE content SET capture_id = 2 WHERE id = ?", orphan);
  // Both contents lose their file, but the import item still refers to the imported one, so only
  // the other becomes an orphan.
  raw().run("DELETE FROM file WHERE rel_path IN ('orphan.jpg', 'imported.jpg')");

  // One content and two captures: number 2 loses its only content, number 3 had none. The sizes
  // stay 0 because purging alone does not measure the file.
  EXPECT_EQ(db.purgeOrphans(), (CleanupResult{1, 2, 0, 0}));
  EXPECT_EQ(db.auditLog(1)[0].detail, "1 verwaister Inhalt, 2 leere Aufnahmen entfernt");
  EXPECT_FALSE(db.sha256(orphan));
  EXPECT_TRUE(db.sha256(imported));
  EXPECT_TRUE(db.sha256(contentOf(missing)));
  for (const char* table : {"metadata", "integrity", "feature_print", "ai_note"})
    EXPECT_EQ(raw().scalar(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM visual_pair"), 0);
  const auto capture = raw().query("SELECT * FROM capture");
  ASSERT_EQ(capture.size(), 1u);
  // Capture 1 survives through the kept content. Its best was the orphan, so the choice is cleared
  // and the mark for a user's decision falls from 1 to 0.
  EXPECT_TRUE(capture[0].values.at("best_content_id").isNull());
  EXPECT_EQ(capture[0].int64("decided_by_user"), 0);
}

TEST_F(MaintenanceTest, HashesAndSizeOnDisk) {
  for (int i = 0; i < 3; ++i) hashedFile(folder, std::to_string(i) + ".jpg", static_cast<std::uint8_t>(i));
  const auto hashes = db.contentHashes();
  EXPECT_EQ(hashes.size(), 3u);
  // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal characters.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 64u);
  EXPECT_TRUE(hashes.contains(hexString(digest(2))));

  // Without a path there is no file to measure. Sizes are 0 before and after, yet cleanup still
  // runs and leaves its audit entry.
  OrrinDatabase memory(std::nullopt);
  EXPECT_EQ(memory.databaseBytes(), 0);
  EXPECT_EQ(memory.cleanup(), CleanupResult{});
  EXPECT_EQ(memory.auditLog(1)[0].detail, "0 \u2192 0 Bytes");
  EXPECT_TRUE(memory.contentHashes().empty());
}
