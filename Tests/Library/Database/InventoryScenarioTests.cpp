#include <gtest/gtest.h>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

class InventoryScenario : public DatabaseTest {};

std::vector<ScannedEntry> entries(int from, int to) {
  std::vector<ScannedEntry> out;
  for (int i = from; i < to; ++i) out.push_back(entry("2024/" + std::to_string(i) + ".jpg", 1000 + i));
  return out;
}

}  // namespace

// One source's life: scan, rescan, vanished files, hashing across sources,
// verification, removal and compaction.
TEST_F(InventoryScenario, ScanHashVerifyRemoveAndCompact) {
  raw().execute("PRAGMA foreign_keys = ON");
  const auto folder = addFolder(SourceKind::externalArchive, "Platte");
  const auto cloud = addFolder(SourceKind::oneDrive, "OneDrive");
  const auto archive = addFolder(SourceKind::nas, "Archiv");

  // First scan in batches of 500/500/200.
  auto run1 = db.beginScan(folder, "full");
  db.upsertFiles(entries(0, 500), folder, run1);
  db.upsertFiles(entries(500, 1000), folder, run1);
  db.upsertFiles(entries(1000, 1200), folder, run1);
  db.finishScan(run1, "completed", 1200, std::nullopt);
  EXPECT_EQ(db.markMissing(folder, run1), 0);
  EXPECT_EQ(db.pendingHashCount(folder, false), 1200);

  // Pages of 200 cover exactly the pending set; hash every file.
  std::int64_t after = 0, paged = 0;
  for (;;) {
    const auto page = db.pendingHashes(folder, 200, after, false);
    if (page.empty()) break;
    EXPECT_LE(page.size(), 200u);
    for (const auto& p : page) {
      EXPECT_GT(p.fileID, after);
      EXPECT_FALSE(p.expectedSHA);
      const auto i = std::stoi(p.relPath.substr(5));
      db.recordHash(p.fileID, digest(static_cast<std::uint8_t>(i % 250)), p.size, "public.jpeg");
      after = p.fileID;
    }
    paged += static_cast<std::int64_t>(page.size());
  }
  EXPECT_EQ(paged, 1200);
  EXPECT_EQ(db.pendingHashCount(folder, false), 0);

  // Rescan: one file with a new mtime, 10 files gone.
  auto rescan = entries(0, 1190);
  rescan[7].mtime = 2000.0;
  const auto run2 = scan(folder, rescan);
  EXPECT_EQ(db.pendingHashes(folder, 200, 0, false).size(), 1u);
  EXPECT_EQ(db.pendingHashes(folder, 200, 0, false)[0].relPath, "2024/7.jpg");
  EXPECT_EQ(db.markMissing(folder, run2), 10);
  EXPECT_EQ(db.markMissing(folder, run2), 0);

  // Runs that prove nothing about this source cannot mark anything.
  const auto limited = db.beginScan(folder, "limited");
  db.finishScan(limited, "completed", 0, std::nullopt);
  const auto foreign = scan(cloud, {});
  for (auto run : {limited, foreign}) {
    EXPECT_EQ(databaseError([&] { db.markMissing(folder, run); }),
              "Fehlende Dateien nur nach abgeschlossenem, vollständigem Scan markierbar");
  }
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE missing_since IS NOT NULL"), 10);

  // The same bytes in another source are one content, analysed once.
  const auto cloudRun = scan(cloud, {entry("Bilder/x.jpg", 1003)});
  const auto cloudFile = idOf(cloud, "Bilder/x.jpg");
  const auto first = db.recordHash(cloudFile, digest(3), 1003, "public.jpeg");
  EXPECT_EQ(first.contentID, *db.file(idOf(folder, "2024/3.jpg"))->contentID);
  EXPECT_TRUE(first.needsAnalysis);
  db.saveAnalysis(first.contentID, MediaMetadata{}, IntegrityStatus::ok, std::nullopt);
  EXPECT_FALSE(db.recordHash(idOf(folder, "2024/3.jpg"), digest(3), 1003, std::nullopt).needsAnalysis);
  (void)cloudRun;

  // A re-hash that differs writes its audit detail.
  const auto changed = idOf(folder, "2024/5.jpg");
  db.recordVerification(changed, digest(0xab), 4242, false);
  const auto mismatch = db.auditLog(1).at(0);
  EXPECT_EQ(mismatch.action, "integrity.mismatch");
  EXPECT_EQ(mismatch.subject, "2024/5.jpg");
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(mismatch.detail, "Neuer Hash " + hex + ", Größe 4242");

  // The archive holds a few contents. Filling it page by page, as a
  // transfer does (each copy registered before the next page is read),
  // names exactly the counted contents.
  for (int i = 0; i < 30; ++i) hashedFile(archive, "a/" + std::to_string(i) + ".jpg", static_cast<std::uint8_t>(i));
  const auto totals = db.countContentsMissing(archive, folder);
  std::int64_t listed = 0, bytes = 0;
  after = 0;
  const auto fillRun = db.recordRun(archive, "completed");
  for (;;) {
    const auto page = db.contentsMissing(archive, folder, 200, after);
    if (page.empty()) break;
    for (const auto& item : page) {
      ++listed;
      bytes += item.size;
      const auto copy = "fill/" + std::to_string(item.fileID) + ".jpg";
      db.upsertFiles({entry(copy, item.size)}, archive, fillRun);
      db.recordHash(idOf(archive, copy), item.sha256, item.size, std::nullopt);
    }
    after = page.back().fileID;
  }
  EXPECT_EQ(db.countContentsMissing(archive, folder).count, 0);
  // The changed file gets new bytes that only the folder holds.
  db.recordHash(idOf(folder, "2024/7.jpg"), digest(251), 1007, std::nullopt);
  EXPECT_EQ(listed, totals.count);
  EXPECT_EQ(bytes, totals.bytes);
  EXPECT_EQ(totals.count, 250 - 30);

  // Removing the folder purges the content only it held.
  const auto contentsBefore = raw().scalar("SELECT COUNT(*) FROM content");
  db.removeSource(folder);
  const auto log = db.auditLog(2);
  EXPECT_EQ(log[1].action, "source.remove");
  EXPECT_EQ(log[1].subject, "Platte");
  EXPECT_EQ(log[0].action, "db.cleanup");
  EXPECT_EQ(log[0].detail, "1 verwaister Inhalt, 0 leere Aufnahmen entfernt");
  EXPECT_EQ(contentsBefore - raw().scalar("SELECT COUNT(*) FROM content"), 1);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE source_id = ?", folder), 0);

  const auto sizeBefore = db.databaseBytes();
  const auto result = db.cleanup();
  EXPECT_EQ(result.bytesBefore, sizeBefore);
  EXPECT_LE(result.bytesAfter, result.bytesBefore);
  EXPECT_EQ(db.auditLog(1)[0].detail, std::to_string(result.bytesBefore) + " \u2192 " +
                                          std::to_string(result.bytesAfter) + " Bytes");
}
