#include <gtest/gtest.h>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

/// A small archive: contents 1..6 (by digest fill) in an archive, a backup
/// and two sources, with dates, cameras, media types and damage.
class LibraryQueryTest : public DatabaseTest {
 protected:
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  std::int64_t backup = addFolder(SourceKind::backup, "Backup");
  std::int64_t folder = addFolder(SourceKind::externalArchive, "Platte");
  std::int64_t cloud = addFolder(SourceKind::oneDrive, "OneDrive");
  std::map<int, std::int64_t> content;  // digest fill -> content id

  void SetUp() override {
    add(folder, "2020/Urlaub/IMG_1.JPG", 1, "public.jpeg", 100.0, "X100", "23mm");
    add(archive, "2020/01/IMG_1.JPG", 1);
    add(backup, "2020/01/IMG_1.JPG", 1);
    add(folder, "clips/Film 50%.mov", 2, "com.apple.quicktime-movie", 200.0, "iPhone 12");
    add(archive, "2021/02/Film.mov", 2);
    add(cloud, "Bilder/scan_3.png", 3, "public.png", 300.0);
    add(cloud, "Bilder/kaputt.jpg", 4, "public.jpeg", 50.0);
    add(cloud, "Bilder/ohne Datum.heic", 5, "public.heic");
    add(folder, "misc/notes.aae", 6, std::nullopt);
    raw().run("INSERT INTO integrity (content_id, status, checked_at, detail) VALUES (?, 'truncated', 0, 'JPEG-Endmarke fehlt')",
              content[4]);
    // The archive's copy of the film changed: it protects nothing.
    db.recordVerification(idOf(archive, "2021/02/Film.mov"), digest(9), 1, false);
  }

  void add(std::int64_t source, const std::string& path, int fill, std::optional<std::string> type = "public.jpeg",
           std::optional<Date> takenAt = std::nullopt, std::optional<std::string> camera = std::nullopt,
           std::optional<std::string> lens = std::nullopt) {
    const bool first = !content.contains(fill);
    const auto id = hashedFile(source, path, static_cast<std::uint8_t>(fill));
    content[fill] = *db.file(id)->contentID;
    if (first) raw().run("UPDATE content SET media_type = ? WHERE id = ?", type, content[fill]);
    if (takenAt || camera || lens)
      raw().run("INSERT OR REPLACE INTO metadata (content_id, taken_at, camera_model, lens) VALUES (?,?,?,?)",
                content[fill], takenAt, camera, lens);
  }

  std::vector<int> fills(const std::vector<ContentSummary>& rows) {
    std::vector<int> out;
    for (const auto& r : rows)
      for (const auto& [fill, id] : content)
        if (id == r.id) out.push_back(fill);
    return out;
  }
};

}  // namespace

TEST(LibraryQueryEmpty, EverythingIsZeroOrEmpty) {
  TempDir dir;
  OrrinDatabase db(dir / "orrin.sqlite");
  EXPECT_EQ(db.stats(), OrrinStats{});
  EXPECT_TRUE(db.contents(LibraryFilter{}, 600, 0).empty());
  EXPECT_TRUE(db.integrityProblems().empty());
  EXPECT_TRUE(db.missingFiles(10).empty());
  EXPECT_FALSE(db.content(1));
}

TEST_F(LibraryQueryTest, Statistics) {
  const auto s = db.stats();
  EXPECT_EQ(s.files, 9);
  EXPECT_EQ(s.contents, 6);
  EXPECT_EQ(s.totalBytes, 900);
  EXPECT_EQ(s.uniqueBytes, 6 * 100);
  // Copies in a source beside the archive's and the backup's are no groups
  // of Duplikate › Exakt; only a second copy within one store is.
  EXPECT_EQ(s.duplicateGroups, 0);
  EXPECT_EQ(s.damaged, 1);
  EXPECT_EQ(s.hashMismatches, 1);
  EXPECT_EQ(s.unhashed, 0);
  EXPECT_EQ(s.missing, 0);

  add(archive, "2020/02/IMG_1 Kopie.JPG", 1);
  add(backup, "2021/02/Film Kopie.mov", 2);
  add(backup, "2021/02/Film.mov", 2);
  EXPECT_EQ(db.stats().duplicateGroups, 2);
  EXPECT_EQ(db.stats().duplicateGroups, db.duplicateSummary().redundantGroups);
}

TEST_F(LibraryQueryTest, FilterTable) {
  struct Case {
    const char* name;
    std::function<void(LibraryFilter&)> set;
    std::vector<int> expected;  // newest capture first; undated last, highest id first
  };
  const Case cases[] = {
      {"everything", [](LibraryFilter&) {}, {3, 2, 1, 4, 6, 5}},
      {"one source", [&](LibraryFilter& f) { f.sourceID = cloud; }, {3, 4, 5}},
      {"text in a path", [](LibraryFilter& f) { f.text = "urlaub"; }, {1}},
      {"text in a camera", [](LibraryFilter& f) { f.text = "iphone"; }, {2}},
      {"text in a lens", [](LibraryFilter& f) { f.text = "23mm"; }, {1}},
      {"percent is a wildcard", [](LibraryFilter& f) { f.text = "50%"; }, {2}},
      {"quote is plain text", [](LibraryFilter& f) { f.text = "' OR 1=1 --"; }, {}},
      {"camera only in another source", [&](LibraryFilter& f) { f.text = "X100"; f.sourceID = cloud; }, {}},
      {"from is inclusive, to exclusive", [](LibraryFilter& f) { f.from = 100.0; f.to = 300.0; }, {2, 1}},
      {"photos", [](LibraryFilter& f) { f.media = LibraryFilter::Media::photos; }, {3, 1, 4, 5}},
      {"videos", [](LibraryFilter& f) { f.media = LibraryFilter::Media::videos; }, {2}},
      {"archived", [](LibraryFilter& f) { f.archived = true; }, {1}},
      {"not archived: a changed copy protects nothing", [](LibraryFilter& f) { f.archived = false; }, {3, 2, 4, 6, 5}},
      {"backed up", [](LibraryFilter& f) { f.backedUp = true; }, {1}},
      {"damaged", [](LibraryFilter& f) { f.damagedOnly = true; }, {4}},
      {"duplicates", [](LibraryFilter& f) { f.duplicatesOnly = true; }, {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFilter filter;
    c.set(filter);
    EXPECT_EQ(fills(db.contents(filter, 600, 0)), c.expected);
  }
  // Paging by offset, also across the end of the dated contents.
  EXPECT_EQ(fills(db.contents(LibraryFilter{}, 2, 2)), (std::vector<int>{1, 4}));
  EXPECT_EQ(fills(db.contents(LibraryFilter{}, 2, 3)), (std::vector<int>{4, 6}));
  EXPECT_EQ(fills(db.contents(LibraryFilter{}, 2, 4)), (std::vector<int>{6, 5}));
  EXPECT_EQ(fills(db.contents(LibraryFilter{}, 5, 5)), (std::vector<int>{5}));
  EXPECT_TRUE(db.contents(LibraryFilter{}, 5, 6).empty());
  EXPECT_EQ(fills(db.contents(folder, "IMG", 10, 0)), (std::vector<int>{1}));
}

TEST_F(LibraryQueryTest, PagingByKeyContinuesBehindTheLastRowShown) {
  // Content 7 is taken at the same moment as content 1: the higher id comes first.
  add(cloud, "Bilder/gleichzeitig.jpg", 7, "public.jpeg", 100.0);
  const auto all = db.contents(LibraryFilter{}, 600, 0);
  ASSERT_EQ(fills(all), (std::vector<int>{3, 2, 7, 1, 4, 6, 5}));
  // The same pages as by offset, also across equal dates and the end of the dated contents.
  for (std::size_t shown = 1; shown < all.size(); ++shown) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(fills(db.contentsAfter(LibraryFilter{}, 2, all[shown - 1])),
              fills(db.contents(LibraryFilter{}, 2, static_cast<std::int64_t>(shown))));
  }
  EXPECT_TRUE(db.contentsAfter(LibraryFilter{}, 5, all.back()).empty());
  LibraryFilter fromCloud;
  fromCloud.sourceID = cloud;
  EXPECT_EQ(fills(db.contentsAfter(fromCloud, 5, all[0])), (std::vector<int>{7, 4, 5}));

  // Rows above the last one shown leave and arrive, the last one shown itself
  // leaves: the next page still starts right behind it.
  for (const auto& [source, path] : {std::pair(folder, "clips/Film 50%.mov"), std::pair(archive, "2021/02/Film.mov")})
    db.markFileMissing(idOf(source, path));
  add(folder, "neu.jpg", 8, "public.jpeg", 400.0);
  ASSERT_EQ(fills(db.contents(LibraryFilter{}, 600, 0)), (std::vector<int>{8, 3, 7, 1, 4, 6, 5}));
  EXPECT_EQ(fills(db.contentsAfter(LibraryFilter{}, 3, all[2])), (std::vector<int>{1, 4, 6}));
  EXPECT_EQ(fills(db.contentsAfter(LibraryFilter{}, 3, all[1])), (std::vector<int>{7, 1, 4}));
  EXPECT_EQ(fills(db.contentsAfter(LibraryFilter{}, 3, all[5])), (std::vector<int>{5}));
}

TEST_F(LibraryQueryTest, ContentRowsAndQualityLists) {
  // Content 1 is in a capture with content 2 as its best; the capture is uncertain.
  raw().run("INSERT INTO capture (id, best_content_id, uncertain, note) VALUES (7, ?, 1, 'Notiz')", content[2]);
  raw().run("UPDATE content SET capture_id = 7, role = 'original', quality_score = 1.5 WHERE id = ?", content[1]);
  raw().run("UPDATE content SET capture_id = 7, role = 'weird', quality_score = 2.5 WHERE id = ?", content[2]);
  const auto one = *db.content(content[1]);
  EXPECT_EQ(one.sha256, hexString(digest(1)));
  EXPECT_EQ(one.fileName, "IMG_1.JPG");
  EXPECT_EQ(one.role, MediaRole::original);
  EXPECT_FALSE(one.isBest);
  EXPECT_EQ(one.captureNote, "Notiz");
  EXPECT_EQ(one.cameraModel, "X100");
  const auto members = db.captureMembers(7);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].id, content[2]);
  EXPECT_TRUE(members[0].isBest);
  EXPECT_FALSE(members[0].role);  // an unknown stored role reads as none
  EXPECT_EQ(fills(db.weakerVersions(10)), (std::vector<int>{1}));
  EXPECT_EQ(db.uncertainContents(10).size(), 2u);
  raw().run("UPDATE capture SET uncertain = 0");
  EXPECT_FALSE(db.content(content[1])->captureNote);
  EXPECT_EQ(fills(db.integrityProblems()), (std::vector<int>{4}));

  // The name comes from a present file even when a missing one has a lower id.
  raw().run("UPDATE file SET missing_since = 1 WHERE rel_path = '2020/Urlaub/IMG_1.JPG'");
  raw().run("UPDATE file SET rel_path = '2020/01/Neu.JPG' WHERE source_id = ? AND content_id = ?", archive, content[1]);
  EXPECT_EQ(db.content(content[1])->fileName, "Neu.JPG");
  EXPECT_EQ(db.missingFiles(10).size(), 1u);

  const auto copies = db.locations(content[1]);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].sourceKind, SourceKind::backup);  // "backup" sorts before "external_archive" and "nas"
  EXPECT_EQ(copies[1].sourceKind, SourceKind::externalArchive);
  EXPECT_TRUE(copies[1].missingSince);
  EXPECT_TRUE(copies[2].firstSeen);
  EXPECT_EQ(db.hashMismatches().size(), 1u);
  db.markPlaceholder(idOf(cloud, "Bilder/scan_3.png"));
  EXPECT_EQ(db.placeholders(10).size(), 1u);
  EXPECT_EQ(db.stats().placeholders, 1);
}
