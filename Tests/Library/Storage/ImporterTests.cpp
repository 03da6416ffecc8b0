/*
 * Checks how an import decides what to copy and how it books the result, from pure arithmetic up
 * to real files in a temporary database. The copy-turn tests drive the arbiter directly with
 * made-up file locations, so no disk or database is involved. The registration tests share a
 * fixture and follow one path: create an archive root and its source, copy a file below it,
 * register that copy under a recorded run, then read the rows back. Registration takes the result
 * of the copy, so the copy has to come first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "HashEngine/FileHasher.hpp"
#include "Providers/PhotoResourceKind.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/MediaFixtures.hpp"
#include "Providers/PhotosProvider.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

// The width is the request bounded by the source kind's cap and by the processor count, and is at
// least 1. With 12 processors a request of 100 gives 10, below the cap of 16, so the processors
// are the tighter bound there; 16 from applePhotos stops at that kind's 4.
TEST(ImporterLimitsTest, CopyWindowWidth) {
  struct Case { int requested; SourceKind kind; int processors; int width; };
  for (const auto& c : {Case{0, SourceKind::nas, 12, 1}, Case{-5, SourceKind::googleTakeout, 12, 1},
                        Case{100, SourceKind::externalArchive, 12, 10}, Case{16, SourceKind::applePhotos, 12, 4},
                        Case{4, SourceKind::oneDrive, 8, 4}, Case{3, SourceKind::applePhotos, 1, 1}}) {
    EXPECT_EQ(ArchiveImporter::effectiveParallelism(c.requested, c.kind, {.processors = c.processors}), c.width)
        << c.requested << " on " << c.processors << " for " << text(c.kind);
  }
  // Walks the whole enum table, so a newly added kind is held to 16 until this expectation names
  // it as an exception.
  for (const auto& row : EnumTable<SourceKind>::rows)
    EXPECT_EQ(ArchiveImporter::maxParallelism(row.value), row.value == SourceKind::applePhotos ? 4 : 16) << row.text;
}

namespace {

// An empty contentID stands for a file not hashed yet. The path is derived from the id, so two
// locations built from the same id and content compare equal in the expectations below.
FileLocation located(std::int64_t id, std::optional<std::int64_t> contentID = std::nullopt) {
  return FileLocation{.id = id, .relPath = "F" + std::to_string(id) + ".JPG", .contentID = contentID};
}

std::vector<std::int64_t> idsOf(const std::vector<FileLocation>& files) {
  std::vector<std::int64_t> ids;
  for (const auto& f : files) ids.push_back(f.id);
  return ids;
}

}  // namespace

TEST(ImporterCopyTurnsTest, TheFirstFileOfAContentCopiesItAndTheOthersWaitForThatCopy) {
  using Answer = ArchiveImporter::CopyTurns::Answer;
  // Work-list order: 11 (content 7), 12 (8), 13 (7), 14 and 15 not hashed yet, 16 (7), 17 not hashed yet.
  const std::vector<FileLocation> work{located(11, 7), located(12, 8), located(13, 7), located(14),
                                       located(15),    located(16, 7), located(17)};
  // The turns for contents already known are fixed here by list order: 7 belongs to file 11 and 8
  // to file 12, whoever asks first.
  ArchiveImporter::CopyTurns turns(work);
  EXPECT_EQ(turns.ask(work[2], 7, "b"), Answer::wait);  // before the first file asks
  EXPECT_EQ(turns.ask(work[0], 7, "a"), Answer::copy);
  EXPECT_EQ(turns.ask(work[1], 8, "a"), Answer::copy);  // other contents are independent
  EXPECT_EQ(turns.ask(work[3], 7, "c"), Answer::wait);  // hashed in the run, its content known before
  // Content 9 appears nowhere in the work list, so no file holds its turn in advance. File 17 gets
  // it by asking first, although 15 stands earlier in the list.
  EXPECT_EQ(turns.ask(work[6], 9, "e"), Answer::copy);  // a content only the run learns: the first to ask
  EXPECT_EQ(turns.ask(work[4], 9, "d"), Answer::wait);
  // Lists the files told to wait, not the copying ones 11, 12 and 17. Files 14 and 15 come back
  // with the content they named when asking, which the work list lacked.
  EXPECT_EQ(turns.unplaced(), (std::vector<FileLocation>{located(13, 7), located(14, 7), located(15, 9)}));

  // The copy of 7 is placed: its waiting files come back for booking, later ones find it placed.
  EXPECT_EQ(turns.placed(7), (std::vector<ArchiveImporter::CopyTurns::Waiting>{{located(13, 7), "b"},
                                                                               {located(14, 7), "c"}}));
  EXPECT_EQ(turns.ask(work[5], 7, "d"), Answer::placed);
  // File 12 copied content 8 with nobody waiting, so there is nothing to hand back.
  EXPECT_TRUE(turns.placed(8).empty());
  // The copy of 9 failed: its waiting file is the next round's work.
  EXPECT_EQ(idsOf(turns.unplaced()), (std::vector<std::int64_t>{15}));
}

TEST(ImporterCopyTurnsTest, ManyTasksAskingAtOnceLeaveTheTurnWithTheFirstFile) {
  constexpr int threads = 12;
  // Thread timing differs from run to run, so several rounds give a wrong interleaving more
  // chances to show.
  for (int round = 0; round < 10; ++round) {
    std::vector<FileLocation> work;
    for (int i = 0; i < threads; ++i) work.push_back(located(100 + i, 5));
    ArchiveImporter::CopyTurns turns(work);
    // Holds every thread until all 12 have started, so that the asks overlap instead of running in
    // starting order.
    std::latch ready(threads);
    std::vector<ArchiveImporter::CopyTurns::Answer> answers(threads);
    std::vector<std::thread> askers;
    // The last files ask first.
    for (int i = threads - 1; i >= 0; --i)
      askers.emplace_back([&, i] {
        ready.arrive_and_wait();
        // Each thread writes its own element, so the vector needs no lock. The index is captured
        // by value because the loop changes it while the threads run.
        answers[i] = turns.ask(work[i], 5, "");
      });
    // Joining comes before any read of the answers, and before the locals captured by reference go
    // out of scope.
    for (auto& t : askers) t.join();
    EXPECT_EQ(answers[0], ArchiveImporter::CopyTurns::Answer::copy) << round;
    for (int i = 1; i < threads; ++i) EXPECT_EQ(answers[i], ArchiveImporter::CopyTurns::Answer::wait) << round;
    // The copy failed: the rest wait for the next round, in work-list order.
    std::vector<std::int64_t> rest;
    // Expects 101 to 111, sorted by list position even though the threads asked in arbitrary
    // order.
    for (int i = 1; i < threads; ++i) rest.push_back(100 + i);
    EXPECT_EQ(idsOf(turns.unplaced()), rest) << round;
  }
}

namespace {

class RegistrationTest : public DatabaseTest {
 protected:
  TempDir originals;
  // Uses the database of the base class, which is constructed before this member.
  ArchiveImporter importer{db, nullptr, {}};

  // The root is stored as spelt, including a trailing slash or a "..", which the path test relies
  // on.
  Source archiveAt(const fs::path& root, const std::string& name = "Archiv") {
    fs::create_directories(root);
    return *db.source(db.addSource(SourceKind::nas, name, root.string(), std::nullopt, std::nullopt, std::nullopt));
  }
  /// Copies `file` into `relative` below `root` the way imports place files.
  SafeCopier::Result place(const fs::path& file, const fs::path& root, const std::string& relative) {
    return SafeCopier::copy(file, SafeCopier::Folder::pinned(root).below(relative), std::nullopt, 1, std::nullopt,
                            nullptr);
  }
  std::string column(std::int64_t fileID, const std::string& name) {
    // A column name cannot be a bound parameter, so it is spliced into the SQL; callers pass
    // literals. The row must exist, and a NULL reads as "(null)".
    return raw().query("SELECT " + name + " FROM file WHERE id = ?", fileID)[0].text(name).value_or("(null)");
  }
};

}  // namespace

TEST_F(RegistrationTest, RelativePathHoldsWhateverTheRootDepth) {
  writeFile(originals / "IMG_0001.JPG", "kein echtes Bild");
  struct Case { std::string root; };
  int n = 0;
  // Deep, non-ASCII, slash-terminated and ".." roots must all yield the same relative path, with
  // no part of the root left in it.
  for (const auto& c : {Case{"Archiv"}, Case{"tief/unten/im/Archiv"}, Case{"Schräg/"}, Case{"x/../Umweg"}}) {
    const fs::path root = dir / c.root;
    const auto archive = archiveAt(root, "Archiv " + std::to_string(++n));
    const auto run = db.recordRun(archive.id, "completed");
    const auto copy = place(originals / "IMG_0001.JPG", root, "2023/07");

    const auto registration = importer.register_(copy, "IMG_0001.JPG", archive, root, run);
    EXPECT_EQ(registration.relPath, "2023/07/IMG_0001.JPG") << c.root;
    EXPECT_EQ(db.fileID(archive.id, "2023/07/IMG_0001.JPG"), registration.fileID) << c.root;
    const auto file = db.file(registration.fileID);
    // Asserts rather than expects, since the next lines dereference both optionals.
    ASSERT_TRUE(file && file->contentID) << c.root;
    EXPECT_EQ(db.sha256(*file->contentID), copy.sha256);
    EXPECT_FALSE(file->missing);
    // A newly registered file was first and last seen in the same run.
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE id = ? AND first_seen_run = ? AND last_seen_run = ? "
                           "AND size = ?",
                           registration.fileID, run, run, copy.size),
              1)
        << c.root;
  }
}

TEST_F(RegistrationTest, RenamedCopyKeepsTheOriginalName) {
  const fs::path root = dir / "Archiv";
  const auto archive = archiveAt(root);
  // Occupies the target name with different bytes, which forces the copy to become "Straße
  // (2).jpg".
  writeFile(root / "2023/07/Straße.jpg", "schon da");
  writeFile(originals / "Straße.jpg", "neues Bild");
  const auto copy = place(originals / "Straße.jpg", root, "2023/07");
  ASSERT_TRUE(copy.renamed);

  const auto registration =
      importer.register_(copy, "Straße.jpg", archive, root, db.recordRun(archive.id, "completed"));
  EXPECT_EQ(registration.relPath, "2023/07/Straße (2).jpg");
  EXPECT_EQ(column(registration.fileID, "rel_path"), "2023/07/Straße (2).jpg");
  EXPECT_EQ(column(registration.fileID, "original_name"), "Straße.jpg");
  // The base name carries no " (2)" and is upper-cased with ß as SS, so the renamed copy still
  // matches its original's name.
  EXPECT_EQ(column(registration.fileID, "base_name"), "STRASSE");
  EXPECT_EQ(readFile(root / "2023/07/Straße.jpg"), "schon da");
}

TEST_F(RegistrationTest, AnalysesOnlyContentsWithoutVerdict) {
  const fs::path root = dir / "Archiv";
  const auto archive = archiveAt(root);
  writeJPEG(originals / "IMG_0001.JPG", 64, 48);
  const auto digest = FileHasher::sha256(originals / "IMG_0001.JPG");
  // Another source already knows the content, but nothing analysed it yet.
  const auto phone = addFolder(SourceKind::oneDrive, "Telefon");
  const auto phoneRun = db.recordRun(phone, "completed");
  // The file row has to exist before its hash can be recorded, because the hash is booked by file
  // id.
  db.upsertFiles({entry("IMG_0001.JPG", digest.size)}, phone, phoneRun);
  const auto known = db.recordHash(idOf(phone, "IMG_0001.JPG"), digest.sha256, digest.size, "public.jpeg");
  ASSERT_TRUE(known.needsAnalysis);

  const auto run = db.recordRun(archive.id, "completed");
  importer.register_(place(originals / "IMG_0001.JPG", root, "2023/07"), "IMG_0001.JPG", archive, root, run);
  // The archive copy has the phone file's bytes, so its analysis must land on the content the
  // phone already introduced.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM integrity WHERE content_id = ? AND status = 'ok'", known.contentID), 1);
  EXPECT_EQ(raw().scalar("SELECT pixel_width FROM metadata WHERE content_id = ?", known.contentID), 64);

  // A second copy of the analysed content leaves its records alone.
  raw().run("UPDATE metadata SET pixel_width = 1 WHERE content_id = ?", known.contentID);
  // The width was just set to 1, a value the 64-pixel image cannot produce; a second analysis
  // would put 64 back.
  importer.register_(place(originals / "IMG_0001.JPG", root, "2023/08"), "IMG_0001.JPG", archive, root, run);
  EXPECT_EQ(raw().scalar("SELECT pixel_width FROM metadata WHERE content_id = ?", known.contentID), 1);
  // One row from the phone and two from the archive share the content.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE content_id = ?", known.contentID), 3);
}

// The folder name joins the original's stem, or "Asset" without one, to the first eight letters
// and digits of the asset id. "EFGH/56:78.90ab" loses its punctuation and becomes EFGH5678.
// Characters are counted, not bytes: ÄäÖößé12 is eight. A rendered full-size photo does not count
// as an original, even when listed first.
TEST_F(RegistrationTest, EditsFolderNamesTheAssetsFirstOriginal) {
  using K = PhotoResourceKind;
  struct Component { K kind; std::string name; };
  struct Case {
    std::string assetID;
    std::vector<Component> components;
    std::string month;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"ABCD1234-5678/L0/001",
       {{K::fullSizePhoto, "FullSizeRender.HEIC"}, {K::photo, "IMG_0001.HEIC"}},
       "2023/07",
       "2023/07/Bearbeitungen/IMG_0001_ABCD1234"},
      // The first photo or video by file id, whichever it is; a short id is kept whole.
      {"V-1", {{K::adjustmentData, "Adjustments.plist"}, {K::video, "CLIP_7.MOV"}, {K::photo, "IMG_7.HEIC"}},
       "2024/01", "2024/01/Bearbeitungen/CLIP_7_V1"},
      {"EFGH/56:78.90ab", {{K::fullSizePhoto, "FullSizeRender.jpg"}}, "2022/12",
       "2022/12/Bearbeitungen/Asset_EFGH5678"},
      {"Ää-Öö/ßé12xyz", {{K::photo, "Über.JPG"}}, "Unsortiert", "Unsortiert/Bearbeitungen/Über_ÄäÖößé12"},
      {"ZZZZ", {}, "", "Bearbeitungen/Asset_ZZZZ"},
  };
  const auto library = addFolder(SourceKind::applePhotos, "Fotos");
  std::vector<ScannedEntry> entries;
  for (const auto& c : cases)
    for (const auto& component : c.components) {
      auto e = entry(*PhotosProvider::relPath(c.assetID, component.kind, component.name));
      e.externalID = c.assetID;
      e.resourceKind = std::string(text(component.kind));
      // Entries keep the order of the components, on which "first by file id" depends: CLIP_7.MOV
      // precedes IMG_7.HEIC.
      entries.push_back(e);
    }
  scan(library, entries);

  for (const auto& c : cases) {
    const auto month = SafeCopier::Folder::pinned(dir / "Archiv", c.month);
    // All assets sit in one library, so the lookup has to pick out the components of this asset
    // alone.
    const auto folder = importer.editsFolder(c.assetID, library, month);
    EXPECT_EQ(folder.relative, c.expected) << c.assetID;
    EXPECT_EQ(folder.root, month.root);
    EXPECT_EQ(folder.device, month.device);
    // Asking for the folder only works out its place; nothing is created on disk.
    EXPECT_FALSE(fs::exists(folder.url())) << c.assetID;
  }
}
