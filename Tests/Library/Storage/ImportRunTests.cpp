/*
 * Runs ArchiveImporter on files in temporary folders and checks every trace a run leaves: the
 * outcome, the run row, its items, the audit entries, the progress reports and the archive's
 * files. A test usually writes files, scans the folders, sets dates where it needs month folders
 * and then imports. The import works from what the scan recorded, so changing a file between scan
 * and import is how several tests provoke failures. Replaced system calls and a placeholder probe
 * in the shared machine object simulate full disks and cloud files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "HashEngine/FileHasher.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Platform/TextCase.hpp"
#include "Support/Content.hpp"
#include "Support/ImportFixture.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Platform/SystemErrorText.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Passed as the size limit so that no file is left out for its size.
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

/// Declares files, by name, as cloud placeholders: each answers
/// "placeholder" for as many asks as it has left (forever: -1).
class CloudFiles final : public PlaceholderProbe {
 public:
  static constexpr int forever = -1;

  // Replaces the count that is left for this name, so a test can change a file's state between
  // scan and import.
  void set(const std::string& name, int asks) {
    std::lock_guard lock(mutex_);
    asksLeft_[name] = asks;
  }

  // Asking changes the answer: a count of 1 gives "placeholder" once and "local" from then on,
  // like a file that has been downloaded in the meantime. Files are looked up by name without
  // folder, so equal names in two folders would share a count. Several workers may ask at once,
  // hence the lock.
  bool isPlaceholder(const fs::path& path) const override {
    std::lock_guard lock(mutex_);
    const auto it = asksLeft_.find(path.filename().string());
    if (it == asksLeft_.end() || it->second == 0) return false;
    // Only positive counts go down; the negative value for "forever" stays as it is.
    if (it->second > 0) --it->second;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, int> asksLeft_;
};

/// A failure line ends in the German phrase of its error number.
std::string systemMessage(int code, const std::string& what) { return what + ": " + systemErrorText(code); }

// Bundles what the tests share on top of the fixture: a source, a log that records reports, and
// shortcuts for writing files, setting dates and starting an import.
class ImportRunTest : public ImportTest {
 protected:
  RetryClock clock;
  ProgressLog log;
  Source source = folderSource();

  void put(const std::string& relPath, const std::string& bytes) { writeFile(sourceRoot / relPath, bytes); }
  void putInArchive(const std::string& relPath, const std::string& bytes) { writeFile(archiveRoot / relPath, bytes); }
  // The paths must have been scanned before, since dates are stored for files the database knows.
  // Files without a date end up in "Unsortiert".
  void date(const std::map<std::string, Date>& dates) { db.setTakenAt(dates, source.id); }

  // Each call builds a new importer on the same database, so a second call behaves like a later
  // start of the program. A caller that passes its own progress function replaces the log's; it
  // has to forward to the log if the test wants to read reports.
  ArchiveImporter::Outcome import(int parallelism, const ArchiveImporter::Progress& progress = {},
                                  std::stop_token stop = {}) {
    return ArchiveImporter(db, nullptr, {}, clock, TimeZone::named("UTC"), machine)
        .importMissing(source, archive, false, noLimit, parallelism, false, progress ? progress : log.callback(), stop);
  }

  std::string sourcePathOf(const ImportItemRecord& item) { return db.file(item.fileID)->relPath; }
};

}  // namespace

// One run with four workers that meets a name conflict, a pair of companions, an undated file and
// two equal files, followed by a second run over the same source.
TEST_F(ImportRunTest, CopiesGroupsIntoMonthFoldersWithSharedConflictIndex) {
  machine.processors = 8;
  // Takes the name IMG_1.JPG in the month folder. Only the JPEG conflicts with it, but the RAW
  // file must get the same " (2)" so that the pair stays recognisable.
  putInArchive("2023/07/IMG_1.JPG", "ein anderes Bild");
  put("Kamera/IMG_1.CR2", "Rohdaten eins");
  put("Kamera/IMG_1.JPG", "JPEG eins");
  put("Kamera/Scan.JPG", "ohne Aufnahmedatum");
  put("Kopie/A.JPG", "zweimal da");
  put("Kopie/B.JPG", "zweimal da");
  scanFolder(archive);
  scanFolder(source);
  date({{"Kamera/IMG_1.CR2", july2023}, {"Kamera/IMG_1.JPG", july2023}});
  const auto copyB = db.fileID(source.id, "Kopie/B.JPG").value();

  std::atomic<bool> firstRead{true};
  std::atomic<std::size_t> reportsBeforeFirstRead{0};
  // Notes how many reports had been delivered when the first byte was read through this hook. The
  // exchange lets exactly one of the concurrent readers take that count.
  machine.systemCalls.read = [&](int fd, void* buffer, std::size_t size) -> ssize_t {
    if (firstRead.exchange(false)) reportsBeforeFirstRead = log.count();
    return ::read(fd, buffer, size);
  };
  // A slow first report: no file may be read before it was delivered.
  std::atomic<bool> firstReport{true};
  const auto record = log.callback();
  // The delay comes before the report is recorded. A worker that did not wait for the first report
  // would read during these 20 ms and find a count of 0.
  const auto outcome = import(4, [&](const ScanProgress& p) {
    if (firstReport.exchange(false)) std::this_thread::sleep_for(20ms);
    record(p);
  });

  // Five source files hold four contents: the twins share one, so four copies and one duplicate.
  // Both renames belong to the IMG_1 pair.
  EXPECT_EQ(outcome.copied, 4);
  EXPECT_EQ(outcome.duplicates, 1);
  EXPECT_EQ(outcome.renamed, 2);
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(outcome.skipped, 0);
  EXPECT_TRUE(outcome.errors.empty());
  // Each content counts once, so the ten bytes of "zweimal da" are not added again for the second
  // twin.
  const auto bytes =
      static_cast<std::int64_t>(std::string("Rohdaten eins").size() + std::string("JPEG eins").size() +
                                std::string("ohne Aufnahmedatum").size() + std::string("zweimal da").size());
  EXPECT_EQ(outcome.bytes, bytes);

  // Items: the pair renamed alike, the undated file unsorted, the first twin copied.
  struct Expected {
    std::string path, original, archivePath;
    bool renamed;
    std::optional<std::string> dateSource, detail;
  };
  const std::vector<Expected> expected{
      {"Kamera/IMG_1.CR2", "IMG_1.CR2", "2023/07/IMG_1 (2).CR2", true, "quelle",
       "Namenskonflikt: als IMG_1 (2).CR2 abgelegt"},
      {"Kamera/IMG_1.JPG", "IMG_1.JPG", "2023/07/IMG_1 (2).JPG", true, "quelle",
       "Namenskonflikt: als IMG_1 (2).JPG abgelegt"},
      {"Kamera/Scan.JPG", "Scan.JPG", "Unsortiert/Scan.JPG", false, std::nullopt, std::nullopt},
      {"Kopie/A.JPG", "A.JPG", "Unsortiert/A.JPG", false, std::nullopt, std::nullopt},
  };
  const auto copied = itemsWith(outcome.runID, "copied");
  ASSERT_EQ(copied.size(), 4u);
  for (const auto& e : expected) {
    // Workers finish in no fixed order, so items are matched by their source path and not by
    // position.
    const auto item =
        std::find_if(copied.begin(), copied.end(), [&](const auto& i) { return sourcePathOf(i) == e.path; });
    ASSERT_NE(item, copied.end()) << e.path;
    EXPECT_EQ(item->originalName, e.original);
    EXPECT_EQ(item->archiveRelPath, e.archivePath);
    EXPECT_EQ(item->renamed, e.renamed) << e.path;
    EXPECT_EQ(item->dateSource, e.dateSource) << e.path;
    EXPECT_EQ(item->detail, e.detail) << e.path;
  }
  for (const auto& item : copied) {
    if (sourcePathOf(item).starts_with("Kamera/IMG_1.")) {
      EXPECT_EQ(groupKey(item.id), "dir:kamera|img_1");
    }
  }
  // The second twin is booked in the same run, as a duplicate of the first.
  const auto duplicates = itemsWith(outcome.runID, "duplicate");
  ASSERT_EQ(duplicates.size(), 1u);
  EXPECT_EQ(duplicates[0].fileID, copyB);
  EXPECT_EQ(duplicates[0].archiveRelPath, "Unsortiert/A.JPG");
  EXPECT_EQ(duplicates[0].detail, "Identischer Inhalt (SHA-256) bereits im Archiv");
  EXPECT_EQ(groupKey(duplicates[0].id), "dir:kopie|b");

  // Every copy holds its source's bytes and is known under its original name.
  for (const auto& item : copied) {
    ASSERT_TRUE(item.archiveRelPath);
    EXPECT_EQ(FileHasher::sha256(archiveRoot / *item.archiveRelPath).sha256,
              FileHasher::sha256(sourceRoot / sourcePathOf(item)).sha256)
        << *item.archiveRelPath;
    const auto archived = db.fileID(archive.id, *item.archiveRelPath);
    ASSERT_TRUE(archived) << *item.archiveRelPath;
    EXPECT_EQ(db.storedOriginalName(*archived), item.originalName);
  }
  EXPECT_EQ(readFile(archiveRoot / "2023/07/IMG_1.JPG"), "ein anderes Bild");
  // The file that was there before plus four copies.
  EXPECT_EQ(archiveFiles().size(), 5u);  // no temporary file is left

  const auto run = runRow(outcome.runID);
  EXPECT_EQ(run.status, "completed");
  EXPECT_TRUE(run.finishedAt);
  // The stored run must agree with the returned outcome, since later views can only read the row.
  EXPECT_EQ((ImportCounts{run.copied, run.duplicates, run.renamed, run.failed, run.skipped, run.bytes}),
            (ImportCounts{4, 1, 2, 0, 0, bytes}));
  const auto start = audits("import.start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].subject, "Platte");
  EXPECT_EQ(start[0].detail, "Lauf " + std::to_string(outcome.runID) + " → Archiv");
  const auto completed = audits("import.completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].subject, "Platte");
  EXPECT_EQ(completed[0].detail, "4 kopiert, 1 Duplikat, 2 umbenannt, 0 Fehler, 0 übersprungen");

  // The ticker's first report precedes every copy; the last one closes the run.
  const auto reports = log.reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_GE(reportsBeforeFirstRead.load(), 1u);
  EXPECT_EQ(reports.front().phase, ScanProgress::Phase::copying);
  EXPECT_EQ(reports.front().processed, 0);
  // The first report counts all five files as work, while the closing one says 4 of 4, which is
  // the number of copies made.
  EXPECT_EQ(reports.front().total, 5);
  EXPECT_EQ(reports.back().phase, ScanProgress::Phase::finished);
  EXPECT_EQ(reports.back().processed, 4);
  EXPECT_EQ(reports.back().total, 4);
  EXPECT_EQ(reports.back().currentItem, "");

  // The next run finds everything archived and books no file a second time.
  const auto next = import(4);
  EXPECT_EQ(next.copied, 0);
  EXPECT_EQ(next.duplicates, 5);
  // All five files count as duplicates, but Kopie/B.JPG already received its duplicate item in the
  // first run, so only the four others get one now.
  EXPECT_EQ(itemsWith(next.runID, "duplicate").size(), 4u);
}

// Counting and booking are separate: every run counts all duplicates, but a file receives a
// duplicate item only once over all runs. Otherwise each rerun would add a row for every file that
// is already archived.
TEST_F(ImportRunTest, RerunsBookEveryFileAsDuplicateOnce) {
  putInArchive("2020/01/Alt.JPG", "altes Bild");
  put("Alt.JPG", "altes Bild");
  put("Neu/X.JPG", "neues Bild");
  put("Neu/X.jpeg", "neues Bild");  // same group, same content: found in the archive once its twin is there
  put("Neu/Y.JPG", "noch ein Bild");
  scanFolder(archive);
  scanFolder(source);

  const auto first = import(2);
  EXPECT_EQ(first.copied, 2);
  EXPECT_EQ(first.duplicates, 2);
  std::map<std::string, std::string> firstStatus;
  // Statuses are appended, not assigned, so a file booked twice in one run would show up as a
  // joined text such as "copiedduplicate".
  for (const auto& item : items(first.runID)) firstStatus[sourcePathOf(item)] += item.status;
  EXPECT_EQ(
      firstStatus,
      (std::map<std::string, std::string>{
          {"Alt.JPG", "duplicate"}, {"Neu/X.JPG", "copied"}, {"Neu/X.jpeg", "duplicate"}, {"Neu/Y.JPG", "copied"}}));

  // The second run counts all four; only the two copied last time get their duplicate item.
  const auto second = import(2);
  EXPECT_EQ(second.copied, 0);
  EXPECT_EQ(second.duplicates, 4);
  std::map<std::string, std::optional<std::string>> booked;
  for (const auto& item : items(second.runID)) {
    EXPECT_EQ(item.status, "duplicate");
    EXPECT_EQ(item.detail, "Identischer Inhalt (SHA-256) bereits im Archiv");
    booked[sourcePathOf(item)] = item.archiveRelPath;
  }
  EXPECT_EQ(booked, (std::map<std::string, std::optional<std::string>>{{"Neu/X.JPG", "Unsortiert/X.JPG"},
                                                                       {"Neu/Y.JPG", "Unsortiert/Y.JPG"}}));

  const auto third = import(2);
  // By now each of the four files has its duplicate item, so the run counts them and books
  // nothing.
  EXPECT_EQ(third.duplicates, 4);
  EXPECT_TRUE(items(third.runID).empty());
  EXPECT_EQ(runRow(third.runID).duplicates, 4);
  EXPECT_EQ(audits("import.completed").back().detail, "0 kopiert, 4 Duplikate, 0 umbenannt, 0 Fehler, 0 übersprungen");
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"2020/01/Alt.JPG", "Unsortiert/X.JPG", "Unsortiert/Y.JPG"}));
}

// The preview has to foresee duplicates inside the source, not only those already in the archive,
// and must tell a real name conflict from two equal files of one name.
TEST_F(ImportRunTest, PreviewOfCopiesInsideTheSourceIsWhatTheImportDoes) {
  putInArchive("Unsortiert/Alt.JPG", "altes Bild");
  put("G/Alt.JPG", "altes Bild");      // in the archive already
  put("A/IMG_1.JPG", "eins");
  put("B/IMG_1.JPG", "eins");          // same name, same content: one copy, no conflict
  put("C/Kopie.JPG", "eins");          // same content under another name
  put("D/IMG_1.JPG", "ein anderes");   // same name, other content: a real conflict
  put("E/X.JPG", "zwei");
  put("F/X.JPG", "zwei");
  scanFolder(archive);
  scanFolder(source);

  // Of seven files three are new: "eins", "ein anderes" and "zwei". Duplicates are the archived
  // picture, the two further copies of "eins" and the second "zwei". Only D/IMG_1.JPG conflicts,
  // since its name is taken by other content.
  const auto preview = db.importPreview(source.id, archive.id, false);
  // The texts are no pictures: every file to copy is damaged and without date.
  EXPECT_EQ(preview, (ImportPreview{.total = 7, .newFiles = 3, .duplicates = 4, .nameConflicts = 1, .damaged = 3,
                                    .extraBytes = 4 + 11 + 4, .withoutDate = 3}));

  const auto outcome = import(1);
  EXPECT_EQ(outcome.copied, preview.newFiles);
  EXPECT_EQ(outcome.duplicates, preview.duplicates);
  EXPECT_EQ(outcome.renamed, preview.nameConflicts);
  EXPECT_EQ(outcome.bytes, preview.extraBytes);
  // The sum is zero only if both are, as neither count can be negative.
  EXPECT_EQ(outcome.failed + outcome.skipped, 0);
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"Unsortiert/Alt.JPG", "Unsortiert/IMG_1 (2).JPG",
                                                      "Unsortiert/IMG_1.JPG", "Unsortiert/X.JPG"}));
  // Afterwards nothing is left to copy.
  EXPECT_EQ(db.importPreview(source.id, archive.id, false),
            (ImportPreview{.total = 7, .duplicates = 7}));
}

TEST_F(ImportRunTest, PreviewTakesCopiesInTheImportsOrderNotTheOrderTheyWereFound) {
  // Occupies the name B.JPG in the folder for undated files. Which twin is copied therefore
  // decides whether there is a conflict: Z/Neu.JPG would have none, A/B.JPG has one.
  putInArchive("Unsortiert/B.JPG", "ein anderes Bild");
  put("Z/Neu.JPG", "zweimal da");
  scanFolder(archive);
  scanFolder(source);
  put("A/B.JPG", "zweimal da");  // found later, first in the import's order: its name conflicts
  // The second scan records A/B.JPG after Z/Neu.JPG, so the order of discovery and the order of
  // paths disagree.
  scanFolder(source);

  const auto preview = db.importPreview(source.id, archive.id, false);
  EXPECT_EQ(preview, (ImportPreview{.total = 2, .newFiles = 1, .duplicates = 1, .nameConflicts = 1, .damaged = 1,
                                    .extraBytes = 10, .withoutDate = 1}));
  const auto outcome = import(2);
  EXPECT_EQ((ImportCounts{outcome.copied, outcome.duplicates, outcome.renamed, outcome.failed, outcome.skipped,
                          outcome.bytes}),
            (ImportCounts{preview.newFiles, preview.duplicates, preview.nameConflicts, 0, 0, preview.extraBytes}));
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"Unsortiert/B (2).JPG", "Unsortiert/B.JPG"}));
}

TEST_F(ImportRunTest, CopiesOfOneContentAreDuplicatesOfTheFirstWhateverTheTiming) {
  // One content under five names among other files, for four workers that
  // reach the copies at nearly the same moment. "Fotos/N1.jpg" comes first
  // in the preview's order and the import's; when it changed since the
  // scan, the next copy in that order takes its place.
  machine.processors = 8;
  const std::vector<std::string> copies{"Fotos/N1.jpg", "Fotos/N1_copy.jpg", "Fotos/N1_copy2.jpg", "Handy/N1.jpg",
                                        "Handy/N1_alt.jpg"};
  const std::vector<std::string> others{"Fotos/A.jpg", "Fotos/Z.jpg", "Handy/C.jpg"};
  struct Case {
    std::string name;
    bool firstChanged;
    std::string archived;  ///< the content's one copy in the archive
  };
  const Case cases[] = {{"alle lesbar", false, "Unsortiert/N1.jpg"},
                        {"erste verändert", true, "Unsortiert/N1_copy.jpg"}};
  // Counts across all repetitions and feeds folder names and contents alike. The first repetition
  // uses "Lauf0" and the contents 1 to 4, the second starts at "Lauf4", so no folder and no
  // content occurs twice even though all share one database.
  unsigned seed = 0;
  for (const auto& c : cases) {
    // Timing decides nothing, so every repetition ends alike.
    for (int repetition = 0; repetition < 20; ++repetition) {
      const std::string context = c.name + ", Wiederholung " + std::to_string(repetition);
      // Fresh stores and contents each time: nothing of them is archived yet.
      const auto root = dir / ("Lauf" + std::to_string(seed));
      const auto from = *db.source(
          db.addSource(SourceKind::externalArchive, "Quelle " + std::to_string(seed), (root / "Quelle").string(),
                       std::nullopt, std::nullopt, std::nullopt));
      const auto into = bookmarkedSource(SourceKind::nas, "Archiv " + std::to_string(seed), root / "Archiv", true);
      // 256 KiB, far larger than the 4 KiB of the other files, which gives the workers time to
      // overlap on the shared content.
      const auto shared = content(256 << 10, ++seed);
      for (const auto& path : copies) writeFile(root / "Quelle" / path, shared);
      for (const auto& path : others) writeFile(root / "Quelle" / path, content(4 << 10, ++seed));
      scanFolder(from);
      // Same length, other bytes: the size does not give the change away.
      if (c.firstChanged) writeFile(root / "Quelle" / copies.front(), content(shared.size(), ++seed));

      // The preview reads the database, which still describes the file as scanned. It foresees 4
      // new files and 4 duplicates in both cases; with the changed file the run ends with 4
      // copies, 3 duplicates and 1 failure.
      const auto preview = db.importPreview(from.id, into.id, false);
      const auto outcome = ArchiveImporter(db, nullptr, {}, clock, TimeZone::named("UTC"), machine)
                               .importMissing(from, into, false, noLimit, 4, false, log.callback());

      // The preview's figures are the run's; a copy that fails is the only difference.
      const std::int64_t failed = c.firstChanged ? 1 : 0;
      EXPECT_EQ(outcome.skipped, 0) << context;
      EXPECT_EQ(outcome.failed, failed) << context;
      EXPECT_EQ(outcome.copied, preview.newFiles) << context;
      EXPECT_EQ(outcome.duplicates, preview.duplicates - failed) << context;
      EXPECT_EQ(outcome.renamed, preview.nameConflicts) << context;
      EXPECT_EQ(outcome.bytes, preview.extraBytes) << context;

      std::map<std::string, std::pair<std::string, std::optional<std::string>>> booked;
      for (const auto& item : items(outcome.runID))
        booked[db.file(item.fileID)->relPath] = {item.status, item.archiveRelPath};
      for (std::size_t i = 0; i < copies.size(); ++i) {
        std::pair<std::string, std::optional<std::string>> expected{"duplicate", c.archived};
        // When the first copy is changed it fails and the second is "copied"; otherwise the first
        // is. All remaining copies are duplicates that point to the one archived path.
        if (c.firstChanged && i == 0) expected = {"failed", std::nullopt};
        if (i == (c.firstChanged ? 1u : 0u)) expected.first = "copied";
        // A copy without an item would get an empty entry from the map access here and fail the
        // comparison.
        EXPECT_EQ(booked[copies[i]], expected) << context << ": " << copies[i];
      }
      std::vector<std::string> archived;
      for (const auto& e : fs::recursive_directory_iterator(root / "Archiv"))
        if (e.is_regular_file()) archived.push_back(e.path().lexically_relative(root / "Archiv").string());
      std::sort(archived.begin(), archived.end());
      EXPECT_EQ(archived, (std::vector<std::string>{"Unsortiert/A.jpg", "Unsortiert/C.jpg", c.archived,
                                                    "Unsortiert/Z.jpg"}))
          << context;
      // Stops at the first repetition that goes wrong, so that one fault does not repeat its
      // messages for all 40.
      if (HasFailure()) return;
    }
  }
}

// A cancelled run must keep what it has copied and say so, and the next run must continue from
// there without copying anything twice.
TEST_F(ImportRunTest, CancelledRunIsResumedByTheNext) {
  putInArchive("Alt.JPG", "altes Bild");
  put("Alt.JPG", "altes Bild");
  for (int i = 1; i <= 5; ++i) put("Serie/S" + std::to_string(i) + ".JPG", "Bild " + std::to_string(i));
  scanFolder(archive);
  scanFolder(source);

  constexpr std::int64_t k = 2;
  std::stop_source stop;
  // Asks for the stop from within the progress report as soon as two copies are counted. The
  // import runs with one worker because the test expects exactly k copies.
  const auto stopAfterK = log.callback([&](const ScanProgress& p) {
    if (p.transfer && p.transfer->copied >= k) stop.request_stop();
  });
  EXPECT_THROW(import(1, stopAfterK, stop.get_token()), CancellationError);
  // The file that is already archived is counted as a duplicate before the first copy is made.
  const auto first = log.reports().front();
  ASSERT_TRUE(first.transfer);
  EXPECT_EQ((std::pair{first.transfer->copied, first.transfer->duplicates}),
            (std::pair<std::int64_t, std::int64_t>{0, 1}));
  const auto cancelled = db.importRuns(1)[0];
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_EQ(cancelled.copied, k);
  EXPECT_EQ(cancelled.duplicates, 1);
  const auto entries = audits("import.cancelled");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].subject, "Platte");
  EXPECT_EQ(entries[0].detail, "2 kopiert, 1 Duplikat – erneuter Start setzt fort");
  EXPECT_TRUE(audits("import.completed").empty());
  // The old picture and the two finished copies; a partly written file would make it more.
  EXPECT_EQ(archiveFiles().size(), 1u + k);

  const auto rest = import(1);
  // Three of the five pictures remain, and the duplicates are the old picture plus the two copies
  // of the cancelled run, again three.
  EXPECT_EQ(rest.copied, 5 - k);
  EXPECT_EQ(rest.duplicates, 1 + k);
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"Alt.JPG", "Unsortiert/S1.JPG", "Unsortiert/S2.JPG",
                                                      "Unsortiert/S3.JPG", "Unsortiert/S4.JPG", "Unsortiert/S5.JPG"}));
}

// Three kinds of failure after the scan, a vanished file, changed content and a path that is no
// longer a regular file, must each be booked without stopping the others.
TEST_F(ImportRunTest, FailedFilesAreBookedAndTheRestImported) {
  put("Gut/A.JPG", "gut eins");
  put("Weg/B.JPG", "verschwindet");
  put("Anders/C.JPG", "vorher");
  put("Gut/D.JPG", "gut zwei");
  put("Rohr/E.JPG", "wird zur Pipe");
  scanFolder(source);
  fs::remove(sourceRoot / "Weg/B.JPG");
  writeFile(sourceRoot / "Anders/C.JPG", "nachher");  // changed since the scan
  const auto fifo = sourceRoot / "Rohr/E.JPG";
  replaceWithFifo(fifo);

  // Opening a pipe for reading normally waits until somebody writes to it, so an import that
  // opened it that way would hang. The time limit turns that into a failed test.
  const auto outcome = finishesInTime({fifo}, [&] { return import(2); });
  EXPECT_EQ(outcome.copied, 2);
  EXPECT_EQ(outcome.failed, 3);
  struct Failure {
    std::string path, key, message;
  };
  const std::vector<Failure> failures{
      {"Anders/C.JPG", "dir:anders|c",
       OrrinError::verificationFailed((sourceRoot / "Anders/C.JPG").string()).description()},
      {"Rohr/E.JPG", "dir:rohr|e", "Keine reguläre Datei: " + fifo.string()},
      {"Weg/B.JPG", "dir:weg|b", systemMessage(ENOENT, "Datei lässt sich nicht öffnen")},
  };
  auto errors = outcome.errors;
  // Workers report failures in varying order. Sorting puts them in the order of the table above,
  // which is itself sorted by path.
  std::sort(errors.begin(), errors.end());
  ASSERT_EQ(errors.size(), failures.size());
  const auto failed = itemsWith(outcome.runID, "failed");
  ASSERT_EQ(failed.size(), failures.size());
  const auto failedAudits = audits("import.failed");
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const auto& f = failures[i];
    // The same message has to appear in three places: in the outcome behind the path, in the item
    // and in the audit entry.
    EXPECT_EQ(errors[i], f.path + ": " + f.message);
    const auto item =
        std::find_if(failed.begin(), failed.end(), [&](const auto& it) { return sourcePathOf(it) == f.path; });
    ASSERT_NE(item, failed.end()) << f.path;
    EXPECT_EQ(item->detail, f.message);
    EXPECT_FALSE(item->archiveRelPath) << f.path;
    EXPECT_EQ(groupKey(item->id), f.key);
    EXPECT_TRUE(std::any_of(failedAudits.begin(), failedAudits.end(), [&](const AuditEntry& e) {
      return e.subject == f.path && e.detail == f.message;
    })) << f.path;
  }
  // Failed files do not make the run a failed one; it went through its whole list and is
  // "completed".
  EXPECT_EQ(runRow(outcome.runID).status, "completed");
  EXPECT_EQ(audits("import.completed").back().detail, "2 kopiert, 0 Duplikate, 0 umbenannt, 3 Fehler, 0 übersprungen");
  // Nothing of the changed file, and no temporary file, reached the archive.
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"Unsortiert/A.JPG", "Unsortiert/D.JPG"}));
}

TEST_F(ImportRunTest, CopyPlacedButNeverRegisteredIsNotLost) {
  // Copies placed just before the process died, their registration lost:
  // the same bytes are taken over, other bytes of the same size are not.
  // Of a RAW and JPEG pair only the RAW was placed: the JPEG keeps its name.
  put("IMG_7.JPG", "Bild sieben");
  put("IMG_9.JPG", "Bild neun");
  put("IMG_5.CR2", "Rohdaten fünf");
  put("IMG_5.JPG", "Bild fünf");
  scanFolder(source);
  date({{"IMG_7.JPG", july2023}, {"IMG_9.JPG", july2023}, {"IMG_5.CR2", july2023}, {"IMG_5.JPG", july2023}});
  putInArchive("2023/07/IMG_7.JPG", "Bild sieben");
  // Equal in length to the source's "Bild neun" and different in one letter, so only a comparison
  // of the bytes can tell that this is another file.
  putInArchive("2023/07/IMG_9.JPG", "Bild Neun");
  putInArchive("2023/07/IMG_5.CR2", "Rohdaten fünf");

  const auto again = import(1);
  // All four count as copied, even those whose bytes were already in place, because only now are
  // they registered. The archive was not scanned after these files appeared, so the database could
  // not know them.
  EXPECT_EQ(again.copied, 4);
  // Only IMG_9 has to give way to foreign content and becomes "IMG_9 (2).JPG".
  EXPECT_EQ(again.renamed, 1);
  const auto copied = itemsWith(again.runID, "copied");
  ASSERT_EQ(copied.size(), 4u);
  std::map<std::string, ImportItemRecord> byName;
  for (const auto& item : copied) byName[item.originalName] = item;
  EXPECT_EQ(byName["IMG_7.JPG"].archiveRelPath, "2023/07/IMG_7.JPG");
  EXPECT_EQ(byName["IMG_7.JPG"].detail, std::nullopt);
  EXPECT_EQ(byName["IMG_9.JPG"].archiveRelPath, "2023/07/IMG_9 (2).JPG");
  EXPECT_EQ(byName["IMG_5.CR2"].archiveRelPath, "2023/07/IMG_5.CR2");
  // The RAW file's name is occupied by its own content, which is no conflict, so its companion is
  // not numbered either.
  EXPECT_EQ(byName["IMG_5.JPG"].archiveRelPath, "2023/07/IMG_5.JPG");
  EXPECT_EQ(readFile(archiveRoot / "2023/07/IMG_7.JPG"), "Bild sieben");
  EXPECT_EQ(readFile(archiveRoot / "2023/07/IMG_9 (2).JPG"), "Bild neun");
  // The copy that was taken over is now registered as the archive file of this content, so later
  // runs recognise it.
  EXPECT_EQ(db.archiveFile(db.file(byName["IMG_7.JPG"].fileID)->contentID.value())->relPath, "2023/07/IMG_7.JPG");

  // Once a scan of the archive has found such a copy, it is the duplicate.
  put("IMG_8.JPG", "Bild acht");
  scanFolder(source);
  date({{"IMG_8.JPG", july2023}});
  putInArchive("2023/07/IMG_8.JPG", "Bild acht");
  scanFolder(archive);

  const auto scanned = import(1);
  EXPECT_EQ(scanned.copied, 0);
  const auto eight = db.fileID(source.id, "IMG_8.JPG").value();
  const auto booked = items(scanned.runID);
  // This run also books duplicate items for the files copied before, so the wanted item is
  // searched by its file id.
  const auto item = std::find_if(booked.begin(), booked.end(), [&](const auto& i) { return i.fileID == eight; });
  ASSERT_NE(item, booked.end());
  EXPECT_EQ(item->status, "duplicate");
  EXPECT_EQ(item->archiveRelPath, "2023/07/IMG_8.JPG");
  EXPECT_EQ(archiveFiles(),
            (std::vector<std::string>{"2023/07/IMG_5.CR2", "2023/07/IMG_5.JPG", "2023/07/IMG_7.JPG",
                                      "2023/07/IMG_8.JPG", "2023/07/IMG_9 (2).JPG", "2023/07/IMG_9.JPG"}));
}

TEST_F(ImportRunTest, LongAndDecomposedNamesGetNumberedNamesThatFit) {
  // 255 bytes; the numbered name must cut the stem between two "ä".
  const std::string longName = [] {
    // 125 times two bytes for "ä", one for "x" and four for ".jpg" make 255, the usual limit for a
    // file name on Linux.
    std::string stem;
    for (int i = 0; i < 125; ++i) stem += "ä";
    return stem + "x.jpg";
  }();
  ASSERT_EQ(longName.size(), 255u);
  // One name in two byte sequences: "ü" as C3 BC, and "u" followed by the combining mark CC 88. On
  // disk these are two files, but in the archive they must not differ only in form.
  const std::string nfc = "M\xC3\xBCller.jpg", nfd = "Mu\xCC\x88ller.jpg";
  put("a/" + longName, "erstes langes");
  put("b/" + longName, "zweites langes");
  put("c/" + nfc, "Müller zusammengesetzt");
  put("c/" + nfd, "Müller zerlegt");
  scanFolder(source);
  date({{"a/" + longName, july2023}, {"b/" + longName, july2023}, {"c/" + nfc, july2023}, {"c/" + nfd, july2023}});

  const auto outcome = import(1);
  EXPECT_EQ(outcome.copied, 4);
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_TRUE(outcome.errors.empty());

  std::set<std::string> foldedNames;
  for (const auto& entry : fs::directory_iterator(archiveRoot / "2023/07")) {
    const auto name = entry.path().filename().string();
    EXPECT_LE(name.size(), 255u);
    // Folding removes the difference in case and in Unicode form. If two archive names fell
    // together here, the set would hold fewer than four.
    foldedNames.insert(folded(name));
  }
  EXPECT_EQ(foldedNames.size(), 4u) << "names unique in composed, lower-case form";
  std::string shortened;
  // The addition " (2)" and ".jpg" take 8 bytes and leave 247 for the stem. That holds 123 whole
  // "ä" with 246 bytes; a 124th would bring the name to 256. Cutting by bytes alone would split a
  // letter.
  for (int i = 0; i < 123; ++i) shortened += "ä";
  EXPECT_TRUE(fs::exists(archiveRoot / "2023/07" / (shortened + " (2).jpg")));
  EXPECT_TRUE(foldedNames.contains(folded("Müller (2).jpg")));
}

// A digest without its analysis must not count as finished work: neither a rescan nor an import
// may skip such a content, or the file would be filed without its date.
TEST_F(ImportRunTest, ContentsHashedButNeverAnalysedAreAnalysedBeforeTheyAreFiled) {
  for (const auto* name : {"A.jpg", "B.jpg"}) {
    // The first letter of the name goes into the picture, so the two files have different contents
    // and neither is a duplicate.
    writeJPEG(sourceRoot / name, 64, 48, 85, name[0]);
    writeExif(sourceRoot / name, {{"Exif.Photo.DateTimeOriginal", "2021:03:05 10:00:00"}});
  }
  // A scan stopped between recording the digests and analysing them.
  const auto forgetAnalyses = [&] {
    // Removes the analysis results and leaves files, contents and digests alone, which is the
    // state after such a stop.
    raw().execute("DELETE FROM metadata");
    raw().execute("DELETE FROM integrity");
  };
  scanFolder(source);
  forgetAnalyses();
  scanFolder(source);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM metadata WHERE taken_at IS NOT NULL"), 2);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM integrity"), 2);

  // Stopped again, and the import comes first.
  forgetAnalyses();
  const auto outcome = import(2);
  EXPECT_EQ(outcome.copied, 2);
  // The month folder comes from the EXIF date. Without the analysis during the import both files
  // would lie in "Unsortiert".
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"2021/03/A.jpg", "2021/03/B.jpg"}));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM integrity"), 2);
}

// Nothing has been written or scanned, yet the run is still recorded, audited and closed with a
// final report.
TEST_F(ImportRunTest, EmptyWorkListCompletesWithZeroOfZero) {
  const auto outcome = import(4);
  // The run id is not known in advance, so it is taken from the outcome itself; all other figures
  // must be zero.
  EXPECT_EQ(outcome, (ArchiveImporter::Outcome{outcome.runID, 0, 0, 0, 0, 0, 0, {}}));
  EXPECT_EQ(runRow(outcome.runID).status, "completed");
  EXPECT_EQ(audits("import.completed").back().detail, "0 kopiert, 0 Duplikate, 0 umbenannt, 0 Fehler, 0 übersprungen");
  const auto reports = log.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (ScanProgress{ScanProgress::Phase::finished, 0, 0, "", reports.back().transfer}));
}

TEST_F(ImportRunTest, CloudPlaceholdersAreFetchedOrLeftForALaterRun) {
  put("Lokal.JPG", "liegt auf der Platte");
  put("Wolke/Fest.JPG", "bleibt in der Cloud");
  put("Wolke/Geladen.JPG", "kommt beim Import");
  const auto cloud = std::make_shared<CloudFiles>();
  // The scan and the import both ask this probe, so the state set before each of them decides what
  // they see.
  machine.placeholders = cloud;
  // The scan finds one file in the cloud and leaves it unhashed; the other is evicted only after the scan.
  cloud->set("Geladen.JPG", CloudFiles::forever);
  scanFolder(source);
  const auto fetched = db.fileID(source.id, "Wolke/Geladen.JPG").value();
  const auto stuck = db.fileID(source.id, "Wolke/Fest.JPG").value();
  ASSERT_FALSE(db.file(fetched)->contentID);
  ASSERT_EQ(db.file(stuck)->availability, Availability::local);
  // The scan saw this file as local and hashed it. From here on it never becomes readable, so its
  // download must fail.
  cloud->set("Fest.JPG", CloudFiles::forever);
  cloud->set("Geladen.JPG", 1);  // the download's read brings it

  const auto outcome = import(2);
  // The local file and the downloaded one are copied. The one that stays in the cloud counts as
  // skipped and not as failed, so it leaves no error and no failure audit.
  EXPECT_EQ(outcome.copied, 2);
  EXPECT_EQ(outcome.skipped, 1);
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_TRUE(outcome.errors.empty());
  const auto run = runRow(outcome.runID);
  EXPECT_EQ(run.status, "completed");
  EXPECT_EQ((std::pair{run.skipped, run.failed}), (std::pair<std::int64_t, std::int64_t>{1, 0}));

  // The file that stays in the cloud is marked, skipped with the download's reason and left for a later run.
  EXPECT_EQ(db.file(stuck)->availability, Availability::placeholder);
  const auto skipped = itemsWith(outcome.runID, "skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].fileID, stuck);
  EXPECT_EQ(skipped[0].originalName, "Fest.JPG");
  EXPECT_EQ(skipped[0].detail,
            "Cloud-Datei konnte nicht geladen werden: "
            "Quelle nicht erreichbar: Fest.JPG ist weiterhin nur in der Cloud");
  EXPECT_FALSE(skipped[0].archiveRelPath);
  // The file does have a content from the scan, but nothing was read in this run, so the item
  // names none.
  EXPECT_FALSE(raw().query("SELECT content_id FROM import_item WHERE id = ?", skipped[0].id)[0].int64("content_id"));
  EXPECT_TRUE(itemsWith(outcome.runID, "failed").empty());
  EXPECT_TRUE(audits("import.failed").empty());

  // The downloaded file is hashed and analysed on its source row, then copied under that content.
  const auto row = db.file(fetched);
  // The scan had left this row without a content, so the link can only come from the import.
  ASSERT_TRUE(row && row->contentID);
  EXPECT_EQ(db.sha256(*row->contentID), FileHasher::sha256(sourceRoot / "Wolke/Geladen.JPG").sha256);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM integrity WHERE content_id = ?", *row->contentID), 1);
  EXPECT_TRUE(db.hasImportRecord(fetched, "copied"));
  const auto archived = db.fileID(archive.id, "Unsortiert/Geladen.JPG");
  ASSERT_TRUE(archived);
  // Source row and archive row point to the same content, which is what lets the next run see the
  // file as archived.
  EXPECT_EQ(db.file(*archived)->contentID, row->contentID);
  EXPECT_EQ(readFile(archiveRoot / "Unsortiert/Geladen.JPG"), "kommt beim Import");
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"Unsortiert/Geladen.JPG", "Unsortiert/Lokal.JPG"}));
}

// A full disk concerns the file being written at that moment. The others still go through, and the
// failed one is not treated as archived later.
TEST_F(ImportRunTest, FullArchiveDiskFailsTheFileBeingWrittenAndTheNextRunCopiesIt) {
  const std::string tooMuch = "passt nicht mehr auf die Platte";
  put("A.JPG", "passt noch");
  put("Gross/B.JPG", tooMuch);
  put("C.JPG", "passt auch noch");
  scanFolder(source);

  ArchiveImporter::Outcome first;
  {
    // The disk fills up halfway through that file: part of it is written, then nothing more.
    std::atomic<int> fullAt{-1};
    // Simulates the disk in two steps. The write that contains the marked text stores only half of
    // its bytes and remembers the descriptor; the next write to that descriptor fails with ENOSPC.
    // A short write is legal and makes the importer come back with the rest, which no longer
    // contains the whole text, so the descriptor has to identify it.
    machine.systemCalls.write = [&](int fd, const void* buffer, std::size_t size) -> ssize_t {
      if (fullAt.load() == fd) {
        // The system may give the same descriptor number to the next file, so it is forgotten once
        // the error has been delivered.
        fullAt = -1;
        errno = ENOSPC;
        return -1;
      }
      if (std::string_view(static_cast<const char*>(buffer), size).find(tooMuch) != std::string_view::npos) {
        fullAt = fd;
        return ::write(fd, buffer, size / 2);
      }
      return ::write(fd, buffer, size);
    };
    first = import(2);
    // The hook refers to fullAt, which ends with this block, so it must be removed before the
    // second import writes.
    machine.systemCalls.write = {};
  }
  const auto message = systemMessage(ENOSPC, "Schreibfehler");
  EXPECT_EQ(first.copied, 2);
  EXPECT_EQ(first.failed, 1);
  EXPECT_EQ(first.errors, (std::vector<std::string>{"Gross/B.JPG: " + message}));
  const auto failed = itemsWith(first.runID, "failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(sourcePathOf(failed[0]), "Gross/B.JPG");
  EXPECT_EQ(failed[0].detail, message);
  EXPECT_FALSE(failed[0].archiveRelPath);
  EXPECT_EQ(runRow(first.runID).status, "completed");
  // Neither a final name nor the temporary file of the broken copy is left.
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"Unsortiert/A.JPG", "Unsortiert/C.JPG"}));

  const auto second = import(2);
  EXPECT_EQ(second.copied, 1);
  // The two files that fitted are now found in the archive, and only the failed one is copied
  // again.
  EXPECT_EQ(second.duplicates, 2);
  EXPECT_EQ(second.failed, 0);
  const auto copied = itemsWith(second.runID, "copied");
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(sourcePathOf(copied[0]), "Gross/B.JPG");
  EXPECT_EQ(readFile(archiveRoot / "Unsortiert/B.JPG"), tooMuch);
  EXPECT_EQ(archiveFiles(), (std::vector<std::string>{"Unsortiert/A.JPG", "Unsortiert/B.JPG", "Unsortiert/C.JPG"}));
}
