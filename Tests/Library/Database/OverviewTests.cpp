/*
 * Exercises the database's summary queries: media counts, one archive's overview and problem list,
 * the count of files not yet archived, and possible conflict copies. Most tests build state in the
 * same order: scan paths into a folder, attach hashes and analyses to the scanned files, then
 * rescan with fewer paths so that the rest become missing, and finally query. The name-matching
 * rule behind conflict copies is also tested on plain path lists, without a database.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

// GoogleTest builds a new fixture object for each test, so no state carries over. The folder
// initialisers run during construction, before any `SetUp()`, so `addFolder` must already work
// once the base class is constructed.
class ArchiveOverviewTest : public DatabaseTest {
 protected:
  std::int64_t archive = addFolder(SourceKind::nas, "Archiv");
  std::int64_t backup = addFolder(SourceKind::backup, "Backup");

  /// A full scan that sees `paths`, then one that sees all but `gone`,
  /// which are marked missing. Every file has `size` bytes.
  void scanThenLose(std::int64_t sourceID, const std::vector<std::string>& paths,
                    const std::vector<std::string>& gone, std::int64_t size = 100) {
    std::vector<ScannedEntry> all, kept;
    for (const auto& p : paths) {
      all.push_back(entry(p, size));
      // A name in `gone` that is not in `paths` has no effect, because only scanned paths are
      // filtered.
      if (std::find(gone.begin(), gone.end(), p) == gone.end()) kept.push_back(entry(p, size));
    }
    scan(sourceID, all);
    // The inner scan runs first, and its result tells `markMissing` which scan to measure absence
    // against.
    db.markMissing(sourceID, scan(sourceID, kept));
  }

  // Keeps the order of the query's result, so comparisons with this list also check sorting and
  // the limit.
  std::vector<std::string> problemPaths(std::int64_t limit = 1000) {
    std::vector<std::string> out;
    for (const auto& f : db.archiveProblems(archive, limit)) out.push_back(f.relPath);
    return out;
  }
};

TEST_F(ArchiveOverviewTest, EmptyDatabaseGivesZeros) {
  EXPECT_EQ(db.mediaCounts(), MediaCounts{});
  EXPECT_EQ(db.archiveOverview(archive), ArchiveOverview{});
  EXPECT_TRUE(db.archiveProblems(archive, 1000).empty());
  EXPECT_EQ(db.notArchivedCount(), 0);
  EXPECT_EQ(db.possibleConflictCopies(archive), 0);
}

TEST_F(ArchiveOverviewTest, MediaCountsClassifyByTypeIdentifier) {
  const auto folder = addFolder(SourceKind::externalArchive, "Ordner");
  struct Case {
    std::string name;
    std::optional<std::string> type;
  };
  // The part of each name before the hyphen is the expected class. "video-wins" contains both
  // "movie" and "image" in its type and must count as a video; a file without a type counts as
  // other.
  const std::vector<Case> cases = {
      {"photo-jpeg", "public.jpeg"},       {"photo-heic", "public.heic"},
      {"photo-case", "PUBLIC.PNG"},        {"photo-raw", "com.adobe.raw-image"},
      {"video-mp4", "public.mpeg-4"},      {"video-mov", "com.apple.quicktime-movie"},
      {"video-avi", "public.avi"},         {"video-wins", "com.example.movie-image"},
      {"other-pdf", "com.adobe.pdf"},      {"other-none", std::nullopt},
      {"gone", "public.jpeg"},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.name);
  paths.push_back("second-copy");
  scan(folder, [&] {
    std::vector<ScannedEntry> all;
    for (const auto& p : paths) all.push_back(entry(p));
    return all;
  }());
  // Fills 1 to 11 give every case its own content, so no two cases merge in the counts.
  for (std::size_t i = 0; i < cases.size(); ++i)
    db.recordHash(idOf(folder, cases[i].name), digest(static_cast<std::uint8_t>(i + 1)), 100, cases[i].type);
  // A second, present copy of the first photo must not count it twice.
  db.recordHash(idOf(folder, "second-copy"), digest(1), 100, "public.jpeg");
  // `erase` needs a valid element, so "gone" must be in the list. It is dropped only after
  // hashing, which makes it a hashed photo that has since gone missing.
  paths.erase(std::find(paths.begin(), paths.end(), "gone"));
  std::vector<ScannedEntry> kept;
  for (const auto& p : paths) kept.push_back(entry(p));
  db.markMissing(folder, scan(folder, kept));

  EXPECT_EQ(db.mediaCounts(), (MediaCounts{.photos = 4, .videos = 4, .other = 2}));
}

TEST_F(ArchiveOverviewTest, CountersSeparatePresentAndMissingFiles) {
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back("2024/0" + std::to_string(i) + ".jpg");
  // Looks the id up on each call, so it can be defined here but must not be called before the scan
  // below.
  const auto id = [&](int i) { return idOf(archive, paths[i]); };
  // Files 7 and 8 get 1000 bytes instead of 100, so the byte total reveals whether missing files
  // are included.
  scan(archive, [&] {
    std::vector<ScannedEntry> all;
    for (int i = 0; i < 10; ++i) all.push_back(entry(paths[i], i >= 7 && i <= 8 ? 1000 : 100));
    return all;
  }());
  const auto hash = [&](int i, std::uint8_t fill) {
    db.recordHash(id(i), digest(fill), i >= 7 && i <= 8 ? 1000 : 100, "public.jpeg");
  };
  hash(0, 1);
  hash(1, 1);  // same content twice
  hash(2, 2);
  // The analysis belongs to the content, not the file, so the hash must be recorded first. Fill 2
  // is used by one file only, which keeps the damage to that file.
  db.saveAnalysis(contentOf(id(2)), std::nullopt, IntegrityStatus::truncated, "JPEG-Endmarke fehlt");
  hash(3, 3);
  db.recordVerification(id(3), digest(0xEE), 100, false);
  hash(4, 4);
  // 5 and 6 stay unhashed; 7 (damaged and mismatched) and 8 (unhashed) go missing.
  hash(7, 7);
  db.saveAnalysis(contentOf(id(7)), std::nullopt, IntegrityStatus::undecodable, "Bild nicht lesbar");
  db.recordVerification(id(7), digest(0xEF), 1000, false);
  hash(9, 9);
  // An unknown integrity status must not count as damage.
  db.saveAnalysis(contentOf(id(9)), std::nullopt, IntegrityStatus::unknown, std::nullopt);
  std::vector<ScannedEntry> kept;
  for (int i = 0; i < 10; ++i)
    if (i != 7 && i != 8) kept.push_back(entry(paths[i], 100));
  db.markMissing(archive, scan(archive, kept));

  db.recordCheck(archive, "verify", 10, 1, 100.0);
  db.recordCheck(archive, "scan", 20, 0, 200.0);
  db.recordCheck(backup, "sync", 5, 0, 300.0);  // another target's check

  const auto o = db.archiveOverview(archive);
  // Only 2 counts as damaged and only 3 as mismatched, since 7 is missing; 8 is likewise left out
  // of the unhashed files 5 and 6. Contents and bytes do include missing files: fills 1, 2, 3, 4,
  // 7 and 9 make 6, and the bytes come to 2800.
  EXPECT_EQ(o, (ArchiveOverview{.files = 8,
                                .contents = 6,
                                .bytes = 8 * 100 + 2 * 1000,
                                .unhashed = 2,
                                .damaged = 1,
                                .mismatches = 1,
                                .missing = 2,
                                .lastCheck = CheckRecord{"scan", 200.0, 20, 0}}));

  // File 7 is damaged, mismatched and missing, yet is listed once.
  EXPECT_EQ(problemPaths(), (std::vector<std::string>{paths[2], paths[3], paths[7], paths[8]}));
  EXPECT_EQ(problemPaths(2), (std::vector<std::string>{paths[2], paths[3]}));
  const auto problems = db.archiveProblems(archive, 1000);
  EXPECT_EQ(problems[3].sourceName, "Archiv");
  EXPECT_TRUE(problems[3].missingSince);
  EXPECT_TRUE(problems[1].hashMismatch);
}

TEST_F(ArchiveOverviewTest, ProblemsAreTheTargetsOnly) {
  const auto drive = addFolder(SourceKind::oneDrive, "OneDrive");
  // The damage sits in another source, while the archive holds one file with no problem.
  const auto damaged = hashedFile(drive, "kaputt.jpg", 5);
  db.saveAnalysis(contentOf(damaged), std::nullopt, IntegrityStatus::empty, "Datei ist leer");
  hashedFile(archive, "heil.jpg", 6);
  EXPECT_TRUE(db.archiveProblems(archive, 1000).empty());
  EXPECT_EQ(db.archiveOverview(archive).damaged, 0);
}

TEST_F(ArchiveOverviewTest, NotArchivedCountsInputSourcesOnly) {
  // Neither the archive's nor the backup's own files are "not archived".
  hashedFile(archive, "a.jpg", 1);
  hashedFile(backup, "b.jpg", 2);
  EXPECT_EQ(db.notArchivedCount(), 0);

  const auto drive = addFolder(SourceKind::oneDrive, "OneDrive");
  hashedFile(drive, "a.jpg", 1);  // archived
  hashedFile(drive, "c.jpg", 3);
  scanThenLose(drive, {"a.jpg", "c.jpg", "d.jpg", "weg.jpg"}, {"weg.jpg"});  // d unhashed, weg missing
  const auto takeout = addFolder(SourceKind::googleTakeout, "Takeout");
  hashedFile(takeout, "e.jpg", 4);

  // The drive contributes 2 and Takeout's e.jpg the third, so the total adds up the input sources.
  EXPECT_EQ(db.coverage(drive).missing, 2);
  EXPECT_EQ(db.notArchivedCount(), 3);
}

TEST(ConflictCopies, FlagsNamesOfAnotherFileInTheSameFolderPlusASuffix) {
  // `flagged` is compared as a list, so it must follow the order of `paths`; `what` names the case
  // when it fails.
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> flagged;
  };
  // A name is flagged if cutting it at some hyphen leaves the non-empty stem of another file with
  // the same folder and extension. Stem and extension ignore case, the folder does not. For
  // "archiv-pc.tar.gz" the extension is only ".gz", so the cut leaves "archiv", which differs from
  // "archiv.tar".
  const std::vector<Case> cases = {
      {"empty list", {}, {}},
      {"device suffix, case-blind stem and extension",
       {"Bilder/IMG_0042.jpg", "Bilder/img_0042-Laptop.JPG"},
       {"Bilder/img_0042-Laptop.JPG"}},
      {"root folder", {"x.jpg", "x-pc.jpg"}, {"x-pc.jpg"}},
      {"other folder", {"a/x.jpg", "b/x-pc.jpg"}, {}},
      {"root against a folder", {"x.jpg", "d/x-pc.jpg"}, {}},
      {"folder case differs", {"Urlaub/x.jpg", "urlaub/x-pc.jpg"}, {}},
      {"other extension", {"x.jpg", "x-pc.png"}, {}},
      {"no hyphen", {"ab.jpg", "abc.jpg"}, {}},
      {"shortest name first", {"a-b-c.jpg", "a.jpg"}, {"a-b-c.jpg"}},
      {"longer prefix", {"a-b-c.jpg", "a-b.jpg"}, {"a-b-c.jpg"}},
      {"leading hyphen", {"pc.jpg", "-pc.jpg"}, {}},
      {"hyphen after a leading one", {"-.jpg", "--pc.jpg"}, {"--pc.jpg"}},
      {"input order", {"b-1.jpg", "a.jpg", "a-1.jpg", "b.jpg"}, {"b-1.jpg", "a-1.jpg"}},
      {"two suffixes", {"x.jpg", "x-pc.jpg", "x-pc-2.jpg"}, {"x-pc.jpg", "x-pc-2.jpg"}},
      {"dot only in the last extension", {"archiv.tar.gz", "archiv-pc.tar.gz"}, {}},
      {"umlaut in the stem", {"Fotos/Ärger.JPG", "Fotos/ärger-MacBook.jpg"}, {"Fotos/ärger-MacBook.jpg"}},
      {"decomposed umlaut in the stem", {"Fotos/A\u0308rger.jpg", "Fotos/\u00e4rger-pc.jpg"},
       {"Fotos/\u00e4rger-pc.jpg"}},
      {"decomposed umlaut in the folder", {"Mu\u0308nchen/x.jpg", "M\u00fcnchen/x-pc.jpg"}, {"M\u00fcnchen/x-pc.jpg"}},
      {"not UTF-8", {"\xff\xfe.jpg", "\xff\xfe-pc.jpg"}, {"\xff\xfe-pc.jpg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(OrrinDatabase::conflictCopies(c.paths), c.flagged) << c.what;
}

TEST_F(ArchiveOverviewTest, ConflictCopiesCountPresentPathsOfTheSource) {
  const auto drive = addFolder(SourceKind::oneDrive, "OneDrive");
  scanThenLose(drive,
               {"Dokumente/IMG_1.jpg", "Dokumente/IMG_1-LAPTOP.jpg", "Dokumente/IMG_1-PC.jpg", "Dokumente/IMG_2.jpg",
                "Dokumente/IMG_2-PC.jpg", "Dokumente/IMG_3.jpg", "Dokumente/IMG_3-PC.jpg"},
               {"Dokumente/IMG_1-PC.jpg", "Dokumente/IMG_2.jpg"});
  // Another source's file never completes a pair.
  scan(archive, {entry("Dokumente/IMG_3-Tablet.jpg")});
  // IMG_1-LAPTOP and IMG_3-PC count. IMG_1-PC is itself missing, and IMG_2-PC has lost the file it
  // would be a copy of.
  EXPECT_EQ(db.possibleConflictCopies(drive), 2);
  EXPECT_EQ(db.possibleConflictCopies(archive), 0);
}

}  // namespace
