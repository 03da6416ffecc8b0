#include <gtest/gtest.h>

#include <algorithm>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

class DuplicatesTest : public DatabaseTest {
 protected:
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  std::int64_t backup = addFolder(SourceKind::backup, "Sicherung");
  std::int64_t folder = addFolder(SourceKind::externalArchive, "Platte");

  /// One hashed file of content `fill`; its size is the file's and the content's.
  std::int64_t copy(std::int64_t source, const std::string& path, std::uint8_t fill, std::int64_t size = 100) {
    return hashedFile(source, path, digest(fill), size);
  }
  void mismatch(std::int64_t fileID) { db.recordVerification(fileID, digest(0xEE), 100, false); }

  /// A full scan of the source that sees every present file but `fileID`.
  void vanish(std::int64_t source, std::int64_t fileID) {
    std::vector<ScannedEntry> seen;
    for (const auto& row : raw().query("SELECT rel_path, size FROM file WHERE source_id = ? AND id <> ? "
                                       "AND missing_since IS NULL", source, fileID))
      seen.push_back(entry(*row.text("rel_path"), *row.int64("size")));
    db.markMissing(source, scan(source, seen));
    ASSERT_TRUE(db.file(fileID)->missing);
  }
};

std::vector<std::int64_t> contentsOf(const std::vector<std::vector<FileLocation>>& groups) {
  std::vector<std::int64_t> ids;
  for (const auto& group : groups) ids.push_back(group.empty() ? 0 : group.front().contentID.value_or(0));
  return ids;
}

/// Contents with copies in every kind of source:
///   P (1000 bytes): 2 archive, 3 backup (+1 missing), 1 source copy;
///   Q (1500 bytes): 2 archive;  R (5000 bytes): 1 archive, 1 source;
///   S: 1 archive;  T: 1 archive (+1 missing);
///   M (100 bytes): 3 archive, the lowest mismatched; 2 backup, one mismatched.
class DuplicateScenario : public DuplicatesTest {
 protected:
  std::int64_t p1 = copy(archive, "a/p1.jpg", 1, 1000), p2 = copy(archive, "a/p2.jpg", 1, 1000);
  std::int64_t pb1 = copy(backup, "b/p1.jpg", 1, 1000), pb2 = copy(backup, "b/p2.jpg", 1, 1000),
               pb3 = copy(backup, "b/p3.jpg", 1, 1000), pbGone = copy(backup, "b/p4.jpg", 1, 1000);
  std::int64_t ps = copy(folder, "src/p.jpg", 1, 1000);
  std::int64_t q1 = copy(archive, "a/q1.jpg", 2, 1500), q2 = copy(archive, "a/q2.jpg", 2, 1500);
  std::int64_t r1 = copy(archive, "a/r.jpg", 3, 5000), rs = copy(folder, "src/r.jpg", 3, 5000);
  std::int64_t s1 = copy(archive, "a/s.jpg", 4);
  std::int64_t t1 = copy(archive, "a/t1.jpg", 5), tGone = copy(archive, "a/t2.jpg", 5);
  std::int64_t m1 = copy(archive, "a/m1.jpg", 6), m2 = copy(archive, "a/m2.jpg", 6), m3 = copy(archive, "a/m3.jpg", 6);
  std::int64_t mb1 = copy(backup, "b/m1.jpg", 6), mb2 = copy(backup, "b/m2.jpg", 6);
  std::int64_t P = contentOf(p1), Q = contentOf(q1), R = contentOf(r1), S = contentOf(s1), T = contentOf(t1),
               M = contentOf(m1);

  void SetUp() override {
    mismatch(m1);
    mismatch(mb2);
    vanish(backup, pbGone);
    vanish(archive, tGone);
  }
};

}  // namespace

TEST_F(DuplicateScenario, GroupsListEachContentOnceWithAllPresentCopies) {
  // By largest file: R, Q, P, M. By waste per store: P's backup (2000), Q (1500),
  // P's archive (1000, a repeat), M's archive (200), M's backup (100, a repeat).
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(300, false)), (std::vector{R, Q, P, M}));
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(300, true)), (std::vector{P, Q, M}));
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(1, false)), (std::vector{R}));
  // The limit counts (content, store) groups, before repeats are dropped.
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(3, true)), (std::vector{P, Q}));

  // P's group: every present copy, the source copy too, by kind text and path.
  const auto first = db.exactDuplicateGroups(1, true);
  ASSERT_EQ(first.size(), 1u);
  std::vector<std::string> paths;
  for (const auto& location : first[0]) paths.push_back(location.relPath);
  EXPECT_EQ(paths, (std::vector<std::string>{"b/p1.jpg", "b/p2.jpg", "b/p3.jpg", "src/p.jpg", "a/p1.jpg", "a/p2.jpg"}));

  // Mismatched copies belong to the group, marked as such.
  const auto groups = db.exactDuplicateGroups(300, true);
  const auto& m = groups.back();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const FileLocation& l) { return l.hashMismatch; }), 2);
}

TEST_F(DuplicateScenario, EqualGroupsKeepOneOrderAndChosenGroupsStayListed) {
  const auto u = contentOf(copy(archive, "a/u1.jpg", 7, 1500));
  copy(archive, "a/u2.jpg", 7, 1500);
  // Q and U are equally large and waste as much: the lower content id comes
  // first on every read, so a limit cuts the list at the same group.
  ASSERT_LT(Q, u);
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(300, false)), (std::vector{R, Q, u, P, M}));
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(2, false)), (std::vector{R, Q}));
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(2, true)), (std::vector{P, Q}));

  // A chosen group beyond the limit stays listed, in its place; a chosen
  // content that is no longer a group is not.
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(1, false, {M, S, u})), (std::vector{R, u, M}));
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(1, true, {M, R})), (std::vector{P, M}));
  EXPECT_EQ(contentsOf(db.exactDuplicateGroups(300, true, {Q})), (std::vector{P, Q, u, M}));
}

TEST_F(DuplicateScenario, SummaryCountsWhatARemovalOfAllGroupsWouldTake) {
  DuplicateSummary expected;
  expected.allGroups = 4;                          // P, Q, R, M
  expected.redundantGroups = 3;                    // P, Q, M: listed with their mismatched copies
  // Only intact copies beside the lowest intact one, as `redundantCopies`
  // chooses them: M's mismatched archive and backup copies are no copies.
  expected.redundantFiles = 1 + 2 + 1 + 1;         // P archive, P backup, Q, M archive
  // A group occupies what every present copy of its content takes, as its
  // detail adds it up: P's source copy too, M's mismatched copies too.
  expected.occupiedBytes = 6 * 1000 + 2 * 1500 + 5 * 100;
  expected.reclaimableBytes = 1000 + 2000 + 1500 + 100;
  expected.allOccupiedBytes = expected.occupiedBytes + 2 * 5000;  // and R, a safety copy
  EXPECT_EQ(db.duplicateSummary(), expected);
  const auto copies = db.redundantCopies(std::nullopt);
  EXPECT_EQ(static_cast<std::int64_t>(copies.size()), db.duplicateSummary().redundantFiles);
}

TEST_F(DuplicateScenario, RedundantCopiesAreIntactStoreCopiesBesideTheLowestIntactOne) {
  const DuplicateCopy pa{p2, archive, P, 1000}, pbb{pb2, backup, P, 1000}, pbc{pb3, backup, P, 1000};
  const DuplicateCopy q{q2, archive, Q, 1500}, m{m3, archive, M, 100};
  struct Case {
    std::optional<std::vector<std::int64_t>> contents;
    std::vector<DuplicateCopy> expected;
  };
  const Case cases[] = {
      {std::nullopt, {pa, pbb, pbc, q, m}},
      {std::vector<std::int64_t>{}, {}},
      {std::vector{M, Q}, {q, m}},
      {std::vector{S, T, R}, {}},  // single store copies, and copies outside a store
  };
  for (const auto& c : cases) EXPECT_EQ(db.redundantCopies(c.contents), c.expected);
}

TEST_F(DuplicateScenario, KeeperIsTheLowestIntactOtherCopyInTheStore) {
  struct Case {
    std::int64_t content, source, excluding;
    std::optional<std::string> keeper;
  };
  const Case cases[] = {
      {P, archive, p2, "a/p1.jpg"},
      {P, backup, pb1, "b/p2.jpg"},
      {M, archive, m3, "a/m2.jpg"},  // m1 is mismatched
      {M, archive, m2, "a/m3.jpg"},
      {M, backup, mb1, std::nullopt},  // the other backup copy is mismatched
      {S, archive, s1, std::nullopt},  // the only copy
      {T, archive, t1, std::nullopt},  // the other copy is missing
      {R, archive, r1, std::nullopt},  // the source copy lies in another source
  };
  for (const auto& c : cases) EXPECT_EQ(db.keeperCopy(c.content, c.source, c.excluding), c.keeper) << c.excluding;
}

TEST_F(DuplicatesTest, ForgettingAFileKeepsItemsThatNameItAsArchiveCopy) {
  const auto original = copy(folder, "src/x.jpg", 1);
  const auto archived = copy(archive, "2024/x.jpg", 1);
  const auto content = contentOf(archived);
  db.saveAnalysis(content, MediaMetadata{.takenAt = 5000.0}, IntegrityStatus::ok, std::nullopt);
  raw().run("INSERT INTO import_run (id, source_id, archive_source_id, started_at, status) "
            "VALUES (1, ?, ?, 0, 'completed')", folder, archive);
  raw().run("INSERT INTO import_item (id, run_id, file_id, status, original_name, archive_file_id, created_at) "
            "VALUES (1, 1, ?, 'copied', 'x.jpg', ?, 0), (2, 1, ?, 'duplicate', 'x.jpg', NULL, 0)",
            original, archived, archived);
  raw().run("INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
            "VALUES (?, 'r', 2, 'proposed', 0), (?, 'r', 2, 'proposed', 0)", archived, original);
  const auto audits = raw().scalar("SELECT COUNT(*) FROM audit_log");

  db.forgetRemovedFile(archived);
  EXPECT_FALSE(db.file(archived));
  const auto items = raw().query("SELECT id, file_id, archive_file_id FROM import_item");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].int64("id"), 1);
  EXPECT_EQ(items[0].int64("file_id"), original);
  EXPECT_FALSE(items[0].int64("archive_file_id"));
  EXPECT_EQ(raw().scalar("SELECT file_id FROM deletion_request"), original);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM deletion_request"), 1);
  // The content, its metadata and its other file stay; the removers write their own audit.
  EXPECT_EQ(db.file(original)->contentID, content);
  ASSERT_TRUE(db.content(content));
  EXPECT_EQ(db.content(content)->takenAt, 5000.0);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM audit_log"), audits);
}

class VisualStoreTest : public DuplicatesTest {
 protected:
  /// Eight contents; index i holds the id of the (i+1)-th.
  std::vector<std::int64_t> ids = [this] {
    std::vector<std::int64_t> out;
    for (std::uint8_t i = 1; i <= 8; ++i) out.push_back(contentOf(copy(archive, "v" + std::to_string(i) + ".jpg", i)));
    return out;
  }();

  std::vector<std::tuple<std::int64_t, std::int64_t, double>> storedPairs() {
    std::vector<std::tuple<std::int64_t, std::int64_t, double>> rows;
    for (const auto& row : raw().query("SELECT a, b, distance FROM visual_pair ORDER BY a, b"))
      rows.emplace_back(*row.int64("a"), *row.int64("b"), *row.real("distance"));
    return rows;
  }
};

TEST_F(VisualStoreTest, ReplacingStoresOneRowPerPairSmallerIDFirst) {
  const auto c1 = ids[0], c2 = ids[1], c3 = ids[2], c7 = ids[6];
  db.replaceVisualPairs({{c1, c2, 0.5}});
  db.replaceVisualPairs({{c7, c3, 0.2}, {c3, c7, 0.1}, {c2, c1, 0.3}});
  EXPECT_EQ(storedPairs(), (std::vector<std::tuple<std::int64_t, std::int64_t, double>>{{c1, c2, 0.3}, {c3, c7, 0.1}}));

  // A failing insert rolls the whole replacement back.
  databaseError([&] { db.replaceVisualPairs({{c1, c3, 0.4}, {c1, 999, 0.1}}); });
  EXPECT_EQ(storedPairs().size(), 2u);

  db.replaceVisualPairs({});
  EXPECT_TRUE(storedPairs().empty());
}

TEST_F(VisualStoreTest, PairsComeMostSimilarFirstWithoutPurgedContents) {
  const auto c1 = ids[0], c2 = ids[1], c3 = ids[2], c4 = ids[3], c5 = ids[4];
  db.replaceVisualPairs({{c1, c2, 0.3}, {c4, c5, 0.2}, {c2, c3, 0.1}});
  // c5 disappears behind the store's back, its pair row stays.
  raw().run("DELETE FROM file WHERE content_id = ?", c5);
  raw().run("DELETE FROM content WHERE id = ?", c5);

  std::vector<std::tuple<std::int64_t, std::int64_t, double>> got;
  for (const auto& pair : db.visualPairs(10)) got.emplace_back(pair.a.id, pair.b.id, pair.distance);
  EXPECT_EQ(got, (std::vector<std::tuple<std::int64_t, std::int64_t, double>>{{c2, c3, 0.1}, {c1, c2, 0.3}}));
  const auto first = db.visualPairs(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].a, *db.content(c2));
  EXPECT_EQ(first[0].b, *db.content(c3));
}

TEST_F(DuplicatesTest, PairsNameTheArchivedFilesAndDropARemovedVersionOfTheSameCapture) {
  // Two shots of one capture, named alike on the camera disk; the archive
  // renamed the second one on import.
  const auto kept = contentOf(copy(folder, "DCIM/IMG_0011.JPG", 1));
  copy(archive, "2024/06/IMG_0011.JPG", 1);
  const auto other = contentOf(copy(folder, "DCIM/Kopie/IMG_0011.JPG", 2));
  const auto archived = copy(archive, "2024/06/IMG_0011 (2).JPG", 2);
  // A third image elsewhere, only on the disk: its pair still asks to import it.
  const auto loose = contentOf(copy(folder, "Scans/Oma.jpg", 3));
  raw().run("INSERT INTO capture (id, best_content_id) VALUES (1, ?)", kept);
  raw().run("UPDATE content SET capture_id = 1 WHERE id IN (?, ?)", kept, other);
  db.replaceVisualPairs({{kept, other, 0.1}, {kept, loose, 0.2}});

  auto pairs = db.visualPairs(10);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].aPath, "2024/06/IMG_0011.JPG");
  EXPECT_EQ(pairs[0].bPath, "2024/06/IMG_0011 (2).JPG");
  EXPECT_EQ(pairs[1].bPath, "Scans/Oma.jpg");

  // The version cleanup removes the second shot from the archive: its pair
  // leaves, the unrelated one stays.
  EXPECT_EQ(db.openVisualPairCount(), 2);
  db.forgetRemovedFile(archived);
  pairs = db.visualPairs(10);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].b.id, loose);
  // The analysis reports the pairs still open, as the list shows them.
  EXPECT_EQ(db.openVisualPairCount(), 1);
}

TEST_F(DuplicatesTest, ContentsNeedingAPrintAreIntactImagesWithoutOneOfThisRevision) {
  constexpr std::int64_t revision = 42;
  struct Case {
    std::optional<std::string> mediaType;
    std::optional<IntegrityStatus> integrity;
    std::optional<std::int64_t> printRevision;
    bool listed;
  };
  const Case cases[] = {
      {"public.jpeg", IntegrityStatus::ok, std::nullopt, true},
      {"public.heic", IntegrityStatus::ok, std::nullopt, true},
      {"public.png", IntegrityStatus::ok, std::nullopt, true},
      {"public.tiff", IntegrityStatus::ok, std::nullopt, true},
      {"public.heif", IntegrityStatus::ok, std::nullopt, true},
      {"public.camera-raw-image", IntegrityStatus::ok, std::nullopt, true},
      {"com.canon.cr2-raw-image", IntegrityStatus::ok, std::nullopt, false},
      {"public.mpeg-4", IntegrityStatus::ok, std::nullopt, false},
      {std::nullopt, IntegrityStatus::ok, std::nullopt, false},
      {"public.jpeg", IntegrityStatus::truncated, std::nullopt, false},
      {"public.jpeg", IntegrityStatus::unknown, std::nullopt, false},
      {"public.jpeg", std::nullopt, std::nullopt, false},
      {"public.jpeg", IntegrityStatus::ok, revision, false},
      {"public.jpeg", IntegrityStatus::ok, revision - 1, true},
  };
  std::vector<std::int64_t> listed, images;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto content = contentOf(copy(archive, "f" + std::to_string(i), static_cast<std::uint8_t>(i + 1)));
    raw().run("UPDATE content SET media_type = ? WHERE id = ?", c.mediaType, content);
    if (c.integrity) db.saveAnalysis(content, std::nullopt, *c.integrity, std::nullopt);
    // The current revision's print is an empty one: no print could be made.
    if (c.printRevision)
      db.saveFeaturePrint(content, *c.printRevision, c.printRevision == revision ? Bytes{} : Bytes{1});
    if (c.listed) listed.push_back(content);
    if (c.integrity == IntegrityStatus::ok && (c.listed || c.printRevision)) images.push_back(content);
  }
  const auto sorted = [](std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(db.contentsNeedingFeaturePrint(revision, -1)), listed);
  EXPECT_EQ(db.contentsNeedingFeaturePrint(revision, 2).size(), 2u);
  EXPECT_TRUE(db.contentsNeedingFeaturePrint(revision, 0).empty());
  // Another revision lists every intact image again, the empty print's too.
  EXPECT_EQ(sorted(db.contentsNeedingFeaturePrint(revision + 1, -1)), images);
}

TEST_F(DuplicatesTest, PrintsInTimeOrderPageOnDateAndID) {
  struct Seed {
    std::optional<Date> takenAt;  ///< none: no metadata row
    Bytes data;
  };
  const Seed seeds[] = {
      {200.0, {2}},            // tie on the date with the next one
      {200.0, {3}},
      {-1e9, {1}},             // before 1970
      {300.0, {4}},
      {150.0, {}},             // no print made
      {std::nullopt, {5}},     // no metadata
      {250.0, {6}},            // its date is dropped below
      {100.0, {7}},
  };
  std::vector<std::int64_t> c;
  for (std::size_t i = 0; i < std::size(seeds); ++i) {
    c.push_back(contentOf(copy(archive, "t" + std::to_string(i) + ".jpg", static_cast<std::uint8_t>(i + 1))));
    if (seeds[i].takenAt)
      db.saveAnalysis(c[i], MediaMetadata{.takenAt = seeds[i].takenAt}, IntegrityStatus::ok, std::nullopt);
    db.saveFeaturePrint(c[i], 1, seeds[i].data);
  }
  raw().run("UPDATE metadata SET taken_at = NULL WHERE content_id = ?", c[6]);
  // A text where a date belongs sorts after every number and is skipped.
  db.saveAnalysis(c[5], MediaMetadata{.takenAt = 400.0}, IntegrityStatus::ok, std::nullopt);
  raw().run("UPDATE metadata SET taken_at = 'gestern' WHERE content_id = ?", c[5]);

  const std::vector<TimedFeaturePrint> expected{
      {c[2], -1e9, {1}}, {c[7], 100.0, {7}}, {c[0], 200.0, {2}}, {c[1], 200.0, {3}}, {c[3], 300.0, {4}}};
  for (const std::int64_t limit : {1, 2, 3, 100}) {
    std::vector<TimedFeaturePrint> all;
    std::optional<FeaturePrintCursor> cursor;
    for (int pages = 0; pages < 10; ++pages) {
      const auto page = db.featurePrintsInTimeOrder(cursor, limit);
      if (page.empty()) break;
      EXPECT_LE(static_cast<std::int64_t>(page.size()), limit);
      cursor = FeaturePrintCursor{page.back().takenAt, page.back().contentID};
      all.insert(all.end(), page.begin(), page.end());
    }
    EXPECT_EQ(all, expected) << "limit " << limit;
  }
}
