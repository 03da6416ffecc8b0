#include <gtest/gtest.h>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

class CoverageTest : public DatabaseTest {
 protected:
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  std::int64_t source = addFolder(SourceKind::externalArchive, "Platte");

  /// Puts contents into one capture with roles and scores.
  void capture(int id, std::vector<std::tuple<std::int64_t, const char*, double>> members,
               std::optional<std::int64_t> best = std::nullopt, bool byUser = false) {
    raw().run("INSERT INTO capture (id, best_content_id, decided_by_user) VALUES (?,?,?)", id, best, byUser);
    for (const auto& [content, role, score] : members)
      raw().run("UPDATE content SET capture_id = ?, role = ?, quality_score = ? WHERE id = ?", id, role, score, content);
  }
  std::int64_t unhashed(std::int64_t src, const std::string& path, std::optional<Date> takenAt) {
    auto e = entry(path);
    e.takenAt = takenAt;
    db.upsertFiles({e}, src, db.recordRun(src, "completed"));
    return idOf(src, path);
  }
};

}  // namespace

TEST_F(CoverageTest, ExactContentAndBetterVersions) {
  hashedFile(archive, "2024/01/same.jpg", 1);
  hashedFile(source, "same.jpg", 1);  // exact content: archived

  // RAW (better) and JPEG of one capture; only the JPEG is archived.
  const auto raw1 = contentOf(hashedFile(source, "IMG_2.CR2", 2));
  const auto jpg1 = contentOf(hashedFile(source, "IMG_2.JPG", 3));
  hashedFile(archive, "2024/01/IMG_2.JPG", 3);
  capture(1, {{raw1, "raw", 9.0}, {jpg1, "original", 5.0}});

  // A JPEG whose capture's better RAW is archived.
  const auto raw2 = contentOf(hashedFile(archive, "2024/01/IMG_3.CR2", 4));
  const auto jpg2 = contentOf(hashedFile(source, "IMG_3.JPG", 5));
  capture(2, {{raw2, "raw", 9.0}, {jpg2, "original", 5.0}});

  // An edited version is archived only by its own content.
  const auto original = contentOf(hashedFile(archive, "2024/01/IMG_4.JPG", 7));
  const auto edit = contentOf(hashedFile(source, "IMG_4-bearbeitet.JPG", 6));
  capture(3, {{original, "original", 9.0}, {edit, "edited", 1.0}});

  const auto report = db.coverage(source);
  EXPECT_EQ(report.total, 5);
  EXPECT_EQ(report.archived, 3);  // same.jpg, IMG_2.JPG, IMG_3.JPG
  EXPECT_EQ(report.likelyArchived, 0);
  EXPECT_EQ(report.missing, 2);  // IMG_2.CR2, the edit
  EXPECT_EQ(report.archivedBytes, 300);
  EXPECT_EQ(report.missingBytes, 200);
  std::vector<std::string> missing;
  for (const auto& f : db.missingInArchive(source, 100, true)) missing.push_back(f.relPath);
  EXPECT_EQ(missing, (std::vector<std::string>{"IMG_2.CR2", "IMG_4-bearbeitet.JPG"}));

  // The user's choice of an archived best covers every original of the capture.
  raw().run("UPDATE capture SET best_content_id = ?, decided_by_user = 1 WHERE id = 1", jpg1);
  EXPECT_EQ(db.coverage(source).archived, 4);
}

TEST_F(CoverageTest, ChangedOrMissingArchiveCopiesProtectNothing) {
  const auto copy = hashedFile(archive, "2024/01/a.jpg", 1);
  hashedFile(source, "a.jpg", 1);
  EXPECT_EQ(db.coverage(source).archived, 1);
  db.recordVerification(copy, digest(9), 100, false);
  EXPECT_EQ(db.coverage(source).archived, 0);
  db.recordVerification(copy, digest(1), 100, true);
  raw().run("UPDATE file SET missing_since = 1 WHERE id = ?", copy);
  EXPECT_EQ(db.coverage(source).archived, 0);
}

TEST_F(CoverageTest, LikelyArchivedBySameNameWithinTwoSeconds) {
  const auto heic = hashedFile(archive, "2024/01/IMG_1234.HEIC", 1);
  raw().run("INSERT INTO metadata (content_id, taken_at) VALUES (?, 36002)", contentOf(heic));
  unhashed(source, "a/IMG_1234.JPG", 36000.0);   // 2 s apart: likely
  unhashed(source, "b/IMG_1234.JPG", 35999.0);   // 3 s apart: missing
  unhashed(source, "c/IMG_1234.JPG", std::nullopt);  // no date: never likely
  const auto placeholder = unhashed(source, "d/IMG_9.JPG", 1.0);
  db.markPlaceholder(placeholder);
  const auto report = db.coverage(source);
  EXPECT_EQ(report.likelyArchived, 1);
  EXPECT_EQ(report.missing, 3);
  EXPECT_EQ(db.missingInArchive(source, 100, true).size(), 3u);
  EXPECT_EQ(db.missingInArchive(source, 100, false).size(), 2u);  // the placeholder left out
  EXPECT_EQ(db.missingInArchive(source, 1, true).size(), 1u);

  // Once hashed, the file is judged by its content.
  db.recordHash(idOf(source, "a/IMG_1234.JPG"), digest(7), 100, std::nullopt);
  EXPECT_EQ(db.coverage(source).likelyArchived, 0);
  EXPECT_EQ(db.coverage(addFolder(SourceKind::oneDrive, "leer")), CoverageReport{});
}
