/*
 * Checks how photo groupings are stored: the items offered for grouping, the way a grouping result
 * becomes capture rows that contents point to, and which version of a capture counts as best.
 * Files are hashed into contents through `db`, a hand-written result goes to `applyGrouping`, and
 * the outcome is read back with plain SQL through `raw()`. A choice made with `setBestVersion` is
 * state that later groupings must respect, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

class GroupingStoreTest : public DatabaseTest {
 protected:
  std::int64_t folder = addFolder(SourceKind::externalArchive, "Platte");

  // The fill decides the digest, so different fills give different contents, while equal fills
  // would share one.
  std::int64_t newContent(const std::string& path, std::uint8_t fill) { return *db.file(hashedFile(folder, path, fill))->contentID; }
  std::optional<std::int64_t> captureOf(std::int64_t content) {
    const auto rows = raw().query("SELECT capture_id FROM content WHERE id = ?", content);
    return rows[0].int64("capture_id");
  }
  // Throws when the row is absent, so asking for a capture that was merged away ends the test.
  SQLRow capture(std::int64_t id) { return raw().query("SELECT * FROM capture WHERE id = ?", id).at(0); }
};

}  // namespace

TEST_F(GroupingStoreTest, ItemsDescribeEveryContent) {
  const auto a = newContent("2024/IMG_0001.JPG", 1);
  raw().run("INSERT INTO metadata (content_id, taken_at, camera_make, pixel_width) VALUES (?, 50, 'Canon', 4000)", a);
  raw().run("INSERT INTO content (id, sha256, size) VALUES (99, x'09', 7)");  // no file at all
  const auto items = db.groupingItems();
  // The content without a file is listed too, after a, with empty names and the size of its own
  // row.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].contentID, a);
  EXPECT_EQ(items[0].baseName, "IMG_0001");
  EXPECT_EQ(items[0].fileExtension, "jpg");
  EXPECT_EQ(items[0].takenAt, 50.0);
  EXPECT_EQ(items[0].pixelWidth, 4000);
  EXPECT_TRUE(items[0].hasExif);
  EXPECT_EQ(items[1].baseName, "");
  EXPECT_EQ(items[1].fileExtension, "");
  EXPECT_EQ(items[1].size, 7);
}

TEST_F(GroupingStoreTest, ApplyCreatesMergesAndKeepsTheUsersChoice) {
  const auto a = newContent("a.jpg", 1), b = newContent("b.jpg", 2), c = newContent("c.jpg", 3);
  CaptureGrouper::Output out;
  // A group holds its members, the proposed best version and an optional note.
  out.groups = {{{a, b, c}, b, std::nullopt}};
  out.roles = {{a, MediaRole::original}, {b, MediaRole::raw}, {c, MediaRole::derivative}};
  out.scores = {{a, 1.0}, {b, 2.0}, {c, 0.5}};
  out.takenAt = {{a, 36005.0}, {b, 36001.0}};
  db.applyGrouping(out);
  const auto target = *captureOf(a);
  EXPECT_EQ(captureOf(c), target);
  // 36001 is the earlier of the two known times and also the time of the proposed best b; c has no
  // time at all.
  EXPECT_EQ(capture(target).date("taken_at"), 36001.0);
  EXPECT_EQ(capture(target).int64("best_content_id"), b);
  EXPECT_EQ(raw().query("SELECT role FROM content WHERE id = ?", b)[0].text("role"), "raw");

  // The user's choice stays through regrouping; a note marks the capture uncertain and goes again.
  db.setBestVersion(target, c);
  out.groups[0].note = "Notiz";
  db.applyGrouping(out);
  EXPECT_EQ(capture(target).int64("best_content_id"), c);
  EXPECT_EQ(capture(target).int64("uncertain"), 1);
  // With note and proposal both gone the capture turns certain again, but c still stands because
  // the user chose it.
  out.groups[0].note.reset();
  out.groups[0].best.reset();
  db.applyGrouping(out);
  EXPECT_EQ(capture(target).int64("uncertain"), 0);
  EXPECT_TRUE(capture(target).values.at("note").isNull());
  EXPECT_EQ(capture(target).int64("best_content_id"), c);
}

TEST_F(GroupingStoreTest, MergingKeepsTheSmallerCaptureAndTheChoiceOfTheMergedOne) {
  const auto a = newContent("a.jpg", 1), b = newContent("b.jpg", 2), stray = newContent("s.jpg", 3);
  raw().run("INSERT INTO capture (id, best_content_id, decided_by_user) VALUES (4, NULL, 0), (9, ?, 1)", b);
  raw().run("UPDATE content SET capture_id = 4 WHERE id = ?", a);
  raw().run("UPDATE content SET capture_id = 9 WHERE id IN (?, ?)", b, stray);
  CaptureGrouper::Output out;
  // The proposal is a, so finding b as best afterwards shows that the choice came over from
  // capture 9.
  out.groups = {{{a, b}, a, std::nullopt}};
  db.applyGrouping(out);
  EXPECT_EQ(captureOf(a), 4);
  EXPECT_EQ(captureOf(b), 4);
  EXPECT_EQ(captureOf(stray), 4);  // a content of the merged capture that is no member moves too
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM capture WHERE id = 9"), 0);
  EXPECT_EQ(capture(4).int64("best_content_id"), b);  // the user's choice survives
  EXPECT_EQ(capture(4).int64("decided_by_user"), 1);
}

TEST_F(GroupingStoreTest, BestVersionRules) {
  const auto good = newContent("a.jpg", 1), broken = newContent("b.jpg", 2), other = newContent("c.jpg", 3);
  raw().run("INSERT INTO capture (id) VALUES (1)");
  raw().run("UPDATE content SET capture_id = 1 WHERE id IN (?, ?)", good, broken);
  db.saveAnalysis(broken, std::nullopt, IntegrityStatus::truncated, std::nullopt);
  // Unknown integrity does not bar a version from being chosen, as the last call shows; truncated
  // does.
  db.saveAnalysis(good, std::nullopt, IntegrityStatus::unknown, std::nullopt);
  EXPECT_EQ(databaseError([&] { db.setBestVersion(1, broken); }),
            "Beschädigte Version (Unvollständig) kann nicht als beste Version gewählt werden");
  // Counted after the first refusal, so the comparison below covers the two refusals that follow.
  const auto audits = db.auditLog(100).size();
  EXPECT_FALSE(databaseError([&] { db.setBestVersion(1, other); }).empty());   // not a member
  EXPECT_FALSE(databaseError([&] { db.setBestVersion(42, good); }).empty());   // no such capture
  EXPECT_EQ(db.auditLog(100).size(), audits);
  EXPECT_TRUE(capture(1).values.at("best_content_id").isNull());
  db.setBestVersion(1, good);
  EXPECT_EQ(capture(1).int64("best_content_id"), good);
  const auto entry = db.auditLog(1)[0];
  EXPECT_EQ(entry.action, "capture.best");
  EXPECT_EQ(entry.subject, "Aufnahme 1");
  EXPECT_EQ(entry.detail, "Inhalt " + std::to_string(good) + " durch Benutzer gewählt");
}
