/*
 * Runs the code that removes stored copies on real files in temporary folders and a test database,
 * then compares disk, trash, file rows, audit rows and progress reports with what the run claims.
 * The first fixture sets up an archive and a backup; its put writes and records a file, and its
 * remove hands ids to the duplicate remover. Fixtures derived from it add links inside a store and
 * removals stopped halfway, and drive the version cleaner and the cloud executor as well. Tests
 * change the fixture's machine, report hook or disk before a run, since the run reads them. The
 * last tests exercise the lower steps directly: opening a copy below a resolved root, and removing
 * a file that was read before.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Platform/Trash.hpp"
#include "ReconciliationEngine/CheckedFile.hpp"
#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "ReconciliationEngine/DuplicateRemover.hpp"
#include "ReconciliationEngine/VariantCleaner.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/RemovalOutcomes.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/ThreadCapabilities.hpp"
#include "Support/Failures.hpp"
#include "Platform/SystemErrorText.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Outcome = DuplicateRemover::Outcome;

namespace {

// Mirrors the text of OrrinError::deletionNotSafe, so a refusal can be told from a system error,
// which lacks this beginning.
std::string notSafe(const std::string& reason) { return "Löschen nicht sicher: " + reason; }
/// A failure line ends in the German phrase of its error number.
std::string systemText(int error, const std::string& what) { return what + ": " + systemErrorText(error); }

class DuplicateRemoverTest : public DatabaseTest {
 protected:
  // Declared first because the paths and the trash environment below are initialised from them,
  // and members are initialised in order of declaration.
  TempDir disks, home;
  fs::path archiveRoot = disks / "Archiv";
  fs::path backupRoot = disks / "Backup";
  Source archive, backup;
  // The mount lookup answers that there is no mount, and removed files then land in the trash
  // below home, where trashed() looks.
  Trash::Environment trashEnvironment{home / "Trash", ::getuid(), [](const fs::path&) { return std::nullopt; }};
  Machine machine{.trashPlace = trashEnvironment};
  std::vector<ScanProgress> reports;
  // Called in the middle of a run, so a test can change files or request a stop between two
  // removals.
  std::function<void(const ScanProgress&)> onReport;

  void SetUp() override {
    archive = bookmarkedSource(SourceKind::nas, "Archiv", archiveRoot, true);
    backup = bookmarkedSource(SourceKind::backup, "Backup", backupRoot, true);
  }

  /// Records a file of the source with the digest of `bytes` (the file on
  /// disk is the caller's business).
  std::int64_t record(const Source& source, const std::string& relPath, const std::string& bytes) {
    // The row gets its digest and size from `bytes`, not from the disk, so a test can record a
    // state the file does not have.
    return hashedFile(source.id, relPath, digestOf(bytes), static_cast<std::int64_t>(bytes.size()));
  }
  /// Writes the file below the source's root and records it.
  std::int64_t put(const Source& source, const std::string& relPath, const std::string& bytes) {
    writeFile(fs::path(*source.rootPath) / relPath, bytes);
    return record(source, relPath, bytes);
  }

  Outcome remove(const std::vector<std::int64_t>& ids, std::stop_token stop = {}) {
    return DuplicateRemover::remove(
        ids, db,
        [this](const ScanProgress& p) {
          // Stored before the hook runs, so the report that triggers a stop is itself counted.
          reports.push_back(p);
          if (onReport) onReport(p);
        },
        stop, {}, machine);
  }

  std::vector<std::string> trashed() {
    std::vector<std::string> names;
    // The folder does not exist until something has been trashed; the result is then an empty
    // list.
    if (fs::exists(home / "Trash/files"))
      for (const auto& e : fs::directory_iterator(home / "Trash/files")) names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<AuditEntry> removals() { return audits("duplicate.remove"); }
};

TEST_F(DuplicateRemoverTest, RemovesRedundantCopiesAndKeepsTheLastOfEachStore) {
  const std::string photo = "Foto-Inhalt";
  const auto first = put(archive, "2023/07/IMG_1.jpg", photo);
  const auto second = put(archive, "2023/07/IMG_1 (2).jpg", photo);
  const auto backed = put(backup, "2023/07/IMG_1.jpg", photo);
  const auto backedTwice = put(backup, "Kopie/IMG_1.jpg", photo);

  // The order of the ids matters: once the first archive copy is gone, the second is the last one
  // in its store and is refused. The backup holds two copies, so one of them may go.
  const auto outcome = remove({first, second, backedTwice});

  const auto size = static_cast<std::int64_t>(photo.size());
  const auto last = notSafe("2023/07/IMG_1 (2).jpg ist die letzte Kopie in „Archiv“ und bleibt erhalten");
  // Two removed, one refused, and the bytes of two files. The refused copy appears among the error
  // lines and not as an exception.
  EXPECT_EQ(totals(outcome), (Outcome{2, 1, 2 * size, {last}}));
  // The same run split by store: the archive has one removed and one kept, the backup one removed.
  EXPECT_EQ(outcome.stores, (std::vector<StoreRemovals>{
                                {.sourceID = archive.id, .sourceName = "Archiv", .sourceKind = archive.kind, .removed = 1, .kept = 1},
                                {.sourceID = backup.id, .sourceName = "Backup", .sourceKind = backup.kind, .removed = 1}}));
  EXPECT_FALSE(fs::exists(archiveRoot / "2023/07/IMG_1.jpg"));
  EXPECT_FALSE(fs::exists(backupRoot / "Kopie/IMG_1.jpg"));
  EXPECT_EQ(readFile(archiveRoot / "2023/07/IMG_1 (2).jpg"), photo);
  EXPECT_EQ(readFile(backupRoot / "2023/07/IMG_1.jpg"), photo);
  // Both removed files are called IMG_1.jpg; the second gets a suffix instead of overwriting the
  // first.
  EXPECT_THAT(trashed(), ElementsAre("IMG_1.jpg", "IMG_1.jpg.2"));
  EXPECT_FALSE(db.file(first));
  EXPECT_FALSE(db.file(backedTwice));
  EXPECT_TRUE(db.file(second));
  EXPECT_TRUE(db.file(backed));

  const auto audits = removals();
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_EQ(audits[0].subject, "Archiv: 2023/07/IMG_1.jpg");
  // The detail names the copy that stays in the same store, so the entry shows why the removal was
  // acceptable.
  EXPECT_EQ(audits[0].detail, "Kopie bleibt: 2023/07/IMG_1 (2).jpg");
  EXPECT_EQ(audits[1].subject, "Backup: Kopie/IMG_1.jpg");
  EXPECT_EQ(audits[1].detail, "Kopie bleibt: 2023/07/IMG_1.jpg");

  using Phase = ScanProgress::Phase;
  // The number in a report counts the files finished before it: 0, 1 and 2 of 3 while working,
  // then one closing report with 3 of 3.
  EXPECT_EQ(reports, (std::vector<ScanProgress>{{Phase::analyzing, 0, 3, "Duplikate löschen", std::nullopt},
                                                {Phase::analyzing, 1, 3, "Duplikate löschen", std::nullopt},
                                                {Phase::analyzing, 2, 3, "Duplikate löschen", std::nullopt},
                                                {Phase::finished, 3, 3, "", std::nullopt}}));
  reports.clear();
  // An empty request still ends with a finished report, 0 of 0, so a progress display gets its
  // end.
  EXPECT_EQ(totals(remove({})), Outcome{});
  EXPECT_EQ(reports, (std::vector<ScanProgress>{{Phase::finished, 0, 0, "", std::nullopt}}));
}

TEST_F(DuplicateRemoverTest, RefusesUnlessEveryCheckPasses) {
  const auto platte = bookmarkedSource(SourceKind::externalArchive, "Platte", disks / "Platte", true);
  // Created without write access, unlike the other sources here.
  const auto readOnlyBackup = bookmarkedSource(SourceKind::backup, "Zweitbackup", disks / "Zweitbackup", false);
  writeFile(disks / "outside.jpg", "draußen");
  fs::create_directories(archiveRoot / "verweis");
  // The link leads from inside the archive to the folder above it, so "verweis/link/outside.jpg"
  // reaches a file outside the root.
  fs::create_directory_symlink(disks.path(), archiveRoot / "verweis/link");
  const auto fifo = archiveRoot / "k/1.jpg";

  // The rows share one database and one disk and run from top to bottom. Some build on rows
  // recorded before them, so they cannot be reordered freely.
  const struct {
    const char* what;
    std::function<std::int64_t()> prepare;  ///< returns the id to remove
    std::string error;
  } rows[] = {
      {"keeper changed on disk",
       [&] {
         const auto id = put(archive, "a/1.jpg", "eins");
         put(archive, "a/0.jpg", "eins");
         // Same length as "eins", so the size gives nothing away and the keeper's content has to
         // be read.
         writeFile(archiveRoot / "a/0.jpg", "EINS");
         return id;
       },
       notSafe("verbleibende Kopie a/0.jpg fehlt oder weicht ab – a/1.jpg bleibt erhalten")},
      {"keeper gone from disk",
       [&] {
         const auto id = put(archive, "b/1.jpg", "zwei");
         put(archive, "b/0.jpg", "zwei");
         fs::remove(archiveRoot / "b/0.jpg");
         return id;
       },
       notSafe("verbleibende Kopie b/0.jpg fehlt oder weicht ab – b/1.jpg bleibt erhalten")},
      {"keeper is the same file under another name",
       [&] {
         const auto id = put(archive, "c/1.jpg", "drei");
         // Both names lead to one file. The second name reads with the right digest, yet it is no
         // second copy of the bytes.
         fs::create_hard_link(archiveRoot / "c/1.jpg", archiveRoot / "c/0.jpg");
         record(archive, "c/0.jpg", "drei");
         return id;
       },
       notSafe("verbleibende Kopie c/0.jpg fehlt oder weicht ab – c/1.jpg bleibt erhalten")},
      {"file changed on disk",
       [&] {
         put(archive, "d/0.jpg", "vier");
         const auto id = put(archive, "d/1.jpg", "vier");
         // Again the same length, this time in the file to be removed.
         writeFile(archiveRoot / "d/1.jpg", "VIER");
         return id;
       },
       notSafe("d/1.jpg hat sich seit der Prüfung verändert")},
      {"damaged file whose content is in no backup",
       [&] {
         put(archive, "e/0.jpg", "fünf");
         const auto id = put(archive, "e/1.jpg", "fünf");
         // The bytes on disk stay as they were; the failed verification in the database is what
         // puts the file under the stricter rule for damaged files. An archive copy remains here,
         // but no backup has the content.
         db.recordVerification(id, digest(1), 4, false);
         return id;
       },
       notSafe("e/1.jpg ist beschädigt; ohne unveränderte Kopie im Archiv und in einem Backup bleibt die Datei "
               "erhalten")},
      {"source of another kind",
       [&] {
         // Two equal copies exist, so the refusal can come only from the kind of the source.
         put(platte, "f/0.jpg", "sechs");
         return put(platte, "f/1.jpg", "sechs");
       },
       notSafe("f/1.jpg: Quellen bleiben unverändert – gelöscht wird nur in Archiv und Backup")},
      {"store without write access",
       [&] {
         put(readOnlyBackup, "g/0.jpg", "sieben");
         return put(readOnlyBackup, "g/1.jpg", "sieben");
       },
       "Kein Schreibzugriff erteilt: Zweitbackup"},
      {"stored path leading out of the root",
       [&] {
         // The file outside holds exactly the recorded content and a proper keeper exists, so
         // neither a mismatch nor a missing copy can explain the refusal.
         put(archive, "h/0.jpg", "draußen");
         return record(archive, "../outside.jpg", "draußen");
       },
       notSafe("Datei nicht mehr eindeutig geprüft")},
      {"stored keeper path leading out of the root",
       [&] {
         // This content was recorded by the row before as well. Once h/0.jpg is forgotten,
         // "../outside.jpg" is the one other archive copy left to serve as keeper.
         const auto id = put(archive, "i/1.jpg", "draußen");
         // The lowest id names the keeper.
         db.forgetRemovedFile(idOf(archive.id, "h/0.jpg"));
         record(archive, "../outside.jpg", "draußen");
         return id;
       },
       notSafe("verbleibende Kopie ../outside.jpg fehlt oder weicht ab – i/1.jpg bleibt erhalten")},
      {"path through a link out of the root",
       [&] {
         // Without the outside row, proper keepers remain, and the refusal must come from the path
         // of the file to be removed.
         db.forgetRemovedFile(idOf(archive.id, "../outside.jpg"));
         put(archive, "j/0.jpg", "draußen");
         return record(archive, "verweis/link/outside.jpg", "draußen");
       },
       systemText(ELOOP, "verweis/link/outside.jpg: Ordner ist ein symbolischer Verweis und wird nicht verfolgt")},
      {"file swapped for a FIFO",
       [&] {
         put(archive, "k/0.jpg", "Rohr");
         const auto id = put(archive, "k/1.jpg", "Rohr");
         // Opening a FIFO for reading normally blocks until a writer appears, so a remover that
         // opened it carelessly would hang.
         replaceWithFifo(fifo);
         return id;
       },
       "Keine reguläre Datei: " + fifo.string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Runs here and not when the table is built, so each row finds what the rows before it left
    // behind.
    const auto id = row.prepare();
    const auto before = db.file(id);
    // The time limit turns a run stuck on the FIFO into a failure. A refusal removes nothing,
    // frees nothing and gives one line.
    EXPECT_EQ(totals(finishesInTime({fifo}, [&] { return remove({id}); })), (Outcome{0, 1, 0, {row.error}}));
    // A refused file keeps its row in the database.
    EXPECT_EQ(db.file(id).has_value(), before.has_value());
  }
  // Checked after the loop, so it holds for all rows together: nothing was trashed and no removal
  // was audited.
  EXPECT_TRUE(trashed().empty());
  EXPECT_TRUE(removals().empty());
  EXPECT_EQ(readFile(disks / "outside.jpg"), "draußen");
  for (const auto* path :
       {"a/1.jpg", "b/1.jpg", "c/1.jpg", "c/0.jpg", "d/1.jpg", "e/1.jpg", "i/1.jpg", "j/0.jpg", "k/1.jpg"})
    EXPECT_TRUE(fs::exists(archiveRoot / path)) << path;
  EXPECT_TRUE(fs::exists(disks / "Platte/f/1.jpg"));
  EXPECT_TRUE(fs::exists(disks / "Zweitbackup/g/1.jpg"));
}

TEST_F(DuplicateRemoverTest, ADamagedCopyGoesToTheTrashOnlyWhileArchiveAndBackupReadIntact) {
  // Both texts have 11 bytes, so the damage does not show in the size.
  const std::string photo = "Foto-Inhalt", broken = "Foto-Inhxlt";
  // Records the intact photo first, then overwrites the file and stores a failed verification with
  // the digest of the broken bytes. Database and disk therefore agree that the file is damaged.
  const auto damage = [&](const std::string& relPath) {
    const auto id = put(archive, relPath, photo);
    writeFile(archiveRoot / relPath, broken);
    db.recordVerification(id, digestOf(broken), static_cast<std::int64_t>(broken.size()), false);
    return id;
  };
  const auto damaged = damage("2023/IMG_1.jpg");
  put(archive, "2023/IMG_1 (2).jpg", photo);
  const std::string notHeld = notSafe(
      "2023/IMG_1.jpg ist beschädigt; ohne unveränderte Kopie im Archiv und in einem Backup bleibt die Datei erhalten");

  // Not yet in a backup; then in one whose file has changed since.
  EXPECT_EQ(totals(remove({damaged})), (Outcome{0, 1, 0, {notHeld}}));
  put(backup, "2023/IMG_1.jpg", photo);
  // The backup's row still claims the photo. The refusal below shows that the row does not count
  // without reading the file.
  writeFile(backupRoot / "2023/IMG_1.jpg", "anders");
  EXPECT_EQ(totals(remove({damaged})), (Outcome{0, 1, 0, {notHeld}}));
  // A store without a trash keeps the file: it is never deleted outright.
  writeFile(backupRoot / "2023/IMG_1.jpg", photo);
  // Kept so the working trash can be put back for the final attempt.
  const auto trash = machine.trash;
  machine.trash = [](const fs::path&, const Trash::Removal&) { throw OrrinError::deletionNotSafe("kein Papierkorb"); };
  // Archive and backup are intact by now, so the failing trash is the one thing left that stops
  // the removal. An intact duplicate would be deleted outright in the same situation.
  EXPECT_EQ(totals(remove({damaged})), (Outcome{0, 1, 0, {notSafe("kein Papierkorb")}}));
  EXPECT_EQ(readFile(archiveRoot / "2023/IMG_1.jpg"), broken);
  EXPECT_TRUE(db.file(damaged));
  EXPECT_TRUE(trashed().empty());
  EXPECT_TRUE(removals().empty());

  machine.trash = trash;
  const auto size = static_cast<std::int64_t>(broken.size());
  // The same id that was refused three times now goes, because both intact copies read correctly
  // and the trash works.
  EXPECT_EQ(totals(remove({damaged})), (Outcome{1, 0, size, {}}));
  EXPECT_FALSE(fs::exists(archiveRoot / "2023/IMG_1.jpg"));
  EXPECT_THAT(trashed(), ElementsAre("IMG_1.jpg"));
  EXPECT_FALSE(db.file(damaged));
  EXPECT_EQ(readFile(archiveRoot / "2023/IMG_1 (2).jpg"), photo);
  EXPECT_EQ(readFile(backupRoot / "2023/IMG_1.jpg"), photo);
  ASSERT_EQ(removals().size(), 1u);
  EXPECT_EQ(removals()[0].subject, "Archiv: 2023/IMG_1.jpg");
  // A damaged file has two witnesses, so the detail names the intact archive copy and the backup
  // copy.
  EXPECT_EQ(removals()[0].detail, "Beschädigt – Inhalt bleibt: 2023/IMG_1 (2).jpg, Backup: 2023/IMG_1.jpg");
}

// The keeper 0.jpg is read for the first removal and could be taken as checked for the second. It
// changes between the two, and the second removal has to notice.
TEST_F(DuplicateRemoverTest, ATrustedKeeperThatChangesIsReadAgain) {
  put(archive, "0.jpg", "Inhalt");
  const auto x = put(archive, "1.jpg", "Inhalt");
  const auto y = put(archive, "2.jpg", "Inhalt");
  onReport = [&](const ScanProgress& p) {
    // One file done while still analysing is the report just before the second file; the closing
    // report would count two.
    if (p.processed == 1 && p.phase == ScanProgress::Phase::analyzing) writeFile(archiveRoot / "0.jpg", "anders");
  };
  // The first removal stands with its 6 bytes. The second is refused, as the keeper no longer
  // holds the content.
  EXPECT_EQ(totals(remove({x, y})),
            (Outcome{1, 1, 6, {notSafe("verbleibende Kopie 0.jpg fehlt oder weicht ab – 2.jpg bleibt erhalten")}}));
  EXPECT_EQ(readFile(archiveRoot / "2.jpg"), "Inhalt");
}

TEST_F(DuplicateRemoverTest, DeletesOutrightOnlyWhenTheTrashFails) {
  // Every attempt to trash fails, which leaves deleting outright as the way to remove an intact
  // duplicate.
  machine.trash = [](const fs::path&, const Trash::Removal&) { throw OrrinError::deletionNotSafe("kein Papierkorb"); };
  put(archive, "a/0.jpg", "Inhalt");
  const auto deletable = put(archive, "a/1.jpg", "Inhalt");
  put(archive, "b/0.jpg", "anderer Inhalt");
  const auto locked = put(archive, "b/1.jpg", "anderer Inhalt");

  EXPECT_EQ(totals(remove({deletable})), (Outcome{1, 0, 6, {}}));
  EXPECT_FALSE(fs::exists(archiveRoot / "a/1.jpg"));
  EXPECT_FALSE(db.file(deletable));
  ASSERT_EQ(removals().size(), 1u);
  EXPECT_EQ(removals()[0].subject, "Archiv: a/1.jpg");

  // Removing a name needs write permission on its folder. Reading still works, so the checks pass
  // and the deletion itself is what fails.
  fs::permissions(archiveRoot / "b", fs::perms::owner_read | fs::perms::owner_exec);
  Outcome outcome;
  std::exception_ptr error;
  // Capabilities belong to a thread on Linux. Dropping them in a thread of its own leaves the rest
  // of the test program as it was, and without dropping them a run as root would ignore the
  // folder's permissions.
  std::thread([&] {
    try {
      dropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER});
      outcome = remove({locked});
    } catch (...) {
      // An exception leaving the thread's function would end the program, so it is carried out and
      // thrown again after the join.
      error = std::current_exception();
    }
  }).join();
  // Restored before the exception is passed on, so the temporary folder can be cleaned up either
  // way.
  fs::permissions(archiveRoot / "b", fs::perms::owner_all);
  if (error) std::rethrow_exception(error);
  EXPECT_EQ(totals(outcome), (Outcome{0, 1, 0, {systemText(EACCES, "b/1.jpg: Datei lässt sich nicht löschen")}}));
  // When both trash and deletion fail, the file and its row stay.
  EXPECT_EQ(readFile(archiveRoot / "b/1.jpg"), "anderer Inhalt");
  EXPECT_TRUE(db.file(locked));
}

TEST_F(DuplicateRemoverTest, KeepsTheFirstTwentyErrorLines) {
  std::vector<std::int64_t> unknown;
  // Ids 1000 to 1024 belong to no recorded file, so each one fails with the same line.
  for (int i = 0; i < 25; ++i) unknown.push_back(1000 + i);
  const auto outcome = remove(unknown);
  // The count goes on to 25 although the list of lines stops at 20, so the number of failures must
  // be taken from the count and not from the list.
  EXPECT_EQ(outcome.failed, 25);
  EXPECT_EQ(outcome.removed, 0);
  EXPECT_EQ(outcome.errors, std::vector<std::string>(20, notSafe("Datei nicht mehr eindeutig geprüft")));
}

TEST_F(DuplicateRemoverTest, CancellationEndsTheRunAndKeepsWhatWasDone) {
  put(archive, "0.jpg", "Inhalt");
  const std::vector<std::int64_t> ids{put(archive, "1.jpg", "Inhalt"), put(archive, "2.jpg", "Inhalt"),
                                      put(archive, "3.jpg", "Inhalt")};
  std::stop_source stop;
  onReport = [&](const ScanProgress& p) {
    // By this report 1.jpg is already gone. The stop must spare the second file, whose turn has
    // begun.
    if (p.processed == 1) stop.request_stop();  // during the second file
  };
  // The exception replaces the outcome, so disk, database and audit are what shows the work done
  // so far.
  EXPECT_THROW(remove(ids, stop.get_token()), CancellationError);
  EXPECT_FALSE(fs::exists(archiveRoot / "1.jpg"));
  EXPECT_FALSE(db.file(ids[0]));
  EXPECT_EQ(removals().size(), 1u);
  for (const auto* kept : {"0.jpg", "2.jpg", "3.jpg"}) EXPECT_TRUE(fs::exists(archiveRoot / kept)) << kept;
  // The reports for 0 and 1 finished files; a closing report would wrongly present the run as
  // complete.
  EXPECT_EQ(reports.size(), 2u) << "no report after the cancellation";

  // Cancelled while reading the last file: the run ends as cancelled too.
  reports.clear();
  std::stop_source last;
  // The stop comes with the first report, before the single file is removed. No further file
  // follows at which a loop could notice it, yet the run must not end as a success.
  onReport = [&](const ScanProgress&) { last.request_stop(); };
  EXPECT_THROW(remove({ids[2]}, last.get_token()), CancellationError);
  EXPECT_TRUE(fs::exists(archiveRoot / "3.jpg"));
  EXPECT_TRUE(db.file(ids[2]));
}

// --- What every remover reads and removes through ---------------------------------------

class LinkedFolderTest : public DuplicateRemoverTest {
 protected:
  /// Copies of `bytes` in the archive and the backup, checked intact, on
  /// devices of their own; returns the content.
  std::int64_t protect(const std::string& name, const std::string& bytes) {
    // The copies lie in a folder of their own, away from the link, so they can be read and count
    // as kept copies.
    const auto archived = put(archive, "behalten/" + name, bytes);
    put(backup, "behalten/" + name, bytes);
    const auto content = *db.file(archived)->contentID;
    // Marks the content as intact, which belongs to the setup of a protected version along with
    // the two copies.
    db.saveAnalysis(content, std::nullopt, IntegrityStatus::ok, std::nullopt);
    return content;
  }
  // Takes the device from the name of the root folder: "Archiv" gives "local:Archiv" and "Backup"
  // gives "local:Backup". The two stores count as separate devices although both lie in one
  // temporary folder.
  DeletionExecutor::DeviceIDFunction deviceID = [](const fs::path& root) -> std::optional<std::string> {
    return "local:" + root.filename().string();
  };

  /// `bytes` in "echt/<name>" below the source's root, recorded as
  /// "verweis/<name>", where "verweis" is a link to "echt" in the same root.
  std::int64_t behindLink(const Source& source, const std::string& name, const std::string& bytes) {
    const fs::path root = *source.rootPath;
    writeFile(root / "echt" / name, bytes);
    // The target is relative and stays inside the root, so a check for paths leaving the root
    // would not catch it. Several rows use the same store, so the link is made once.
    if (!fs::is_symlink(root / "verweis")) fs::create_directory_symlink("echt", root / "verweis");
    return record(source, "verweis/" + name, bytes);
  }
};

// A link inside a store may lead to another stored copy: a copy reached
// through it is neither removed nor counted as a copy that stays.
TEST_F(LinkedFolderTest, NoRemoverGoesThroughALinkedFolderInsideItsRoot) {
  const auto drive = bookmarkedSource(SourceKind::oneDrive, "OneDrive", disks / "OneDrive", true);
  const auto linked = [](const std::string& relPath) {
    return systemText(ELOOP, relPath + ": Ordner ist ein symbolischer Verweis und wird nicht verfolgt");
  };
  // Each row calls a different way of reading or removing a copy and returns the reasons it gave,
  // so one loop can compare them all.
  const struct {
    const char* remover;
    std::function<std::vector<std::string>()> run;  ///< the reasons given
    std::string reason;
    fs::path kept;
  } rows[] = {
      {"duplicate remover",
       [&] {
         // Sound copies exist in both stores, which leaves the link as the reason for the refusal.
         protect("d.jpg", "Duplikat");
         return remove({behindLink(archive, "d.jpg", "Duplikat")}).errors;
       },
       linked("verweis/d.jpg"), archiveRoot / "echt/d.jpg"},
      {"version cleaner",
       [&] {
         const auto keeper = protect("k.jpg", "Behaltene Version");
         // The weaker version is recorded at one place, behind the link, so the cleaner has no
         // other copy of it to remove.
         const auto weak = *db.file(behindLink(archive, "v.jpg", "Schwächere Version"))->contentID;
         const CleanupDecision decision{.member = {.contentID = weak, .captureID = 1, .fileName = "v.jpg"},
                                        .keeperID = keeper,
                                        .verdict = CleanupDecision::Verdict::remove,
                                        .reason = "kleiner"};
         return VariantCleaner::run({decision}, db, deviceID, {}, {}, machine).errors;
       },
       "v.jpg: Archiv: " + linked("verweis/v.jpg"), archiveRoot / "echt/v.jpg"},
      {"deletion preflight",
       [&] {
         protect("o.jpg", "OneDrive-Foto");
         DeletionItem item;
         item.file = {.id = behindLink(drive, "o.jpg", "OneDrive-Foto"), .sourceID = drive.id};
         raw().run("INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
                   "VALUES (?, 'r', 2, 'approved', 1)",
                   item.file.id);
         // The request inserted just before has the highest id.
         item.id = raw().scalar("SELECT max(id) FROM deletion_request");
         item.status = "approved";
         InMemoryPhotoLibrary library;
         return std::vector{failureOf([&] { DeletionExecutor::preflight(item, db, library, deviceID); })};
       },
       // The preflight throws the error itself; the executor words it.
       std::system_error(ELOOP, std::generic_category(),
                         "verweis/o.jpg: Ordner ist ein symbolischer Verweis und wird nicht verfolgt")
           .what(),
       disks / "OneDrive/echt/o.jpg"},
      {"copy confirmation",
       [&] {
         const std::string bytes = "Bestätigte Kopie";
         // The archive has a proper copy, but the backup's one copy lies behind the link. The
         // confirmation therefore lacks a backup and names the link as the cause.
         const auto content = *db.file(put(archive, "behalten/c.jpg", bytes))->contentID;
         behindLink(backup, "c.jpg", bytes);
         db.saveAnalysis(content, std::nullopt, IntegrityStatus::ok, std::nullopt);
         const auto sha = digestOf(bytes);
         return std::vector{failureOf([&] { DeletionExecutor::confirmSeparatedCopies(content, sha, db, deviceID); })};
       },
       notSafe("Keine aktuell bestätigte Kopie in NAS und Backup auf getrennten Geräten (Backup: " +
               linked("verweis/c.jpg") + ")"),
       backupRoot / "echt/c.jpg"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.remover);
    // Comparing the whole list also catches extra reasons.
    EXPECT_EQ(row.run(), std::vector{row.reason});
    // The file the link leads to must survive, since that is what a removal through the link would
    // have destroyed.
    EXPECT_TRUE(fs::exists(row.kept));
  }
  EXPECT_TRUE(trashed().empty());
}

// A removal stopped between the trash and the database leaves a row for a
// file that is gone. The next run looks for it in the trash: an entry whose
// info records a removal of ours and names its path, also below the top of
// a volume since mounted elsewhere, and whose bytes have its content was
// moved there by the stopped run, and is booked as removed with its audit
// row (the duplicate remover only while the copy it keeps still holds the
// content). A copy gone otherwise, also one another program trashed, is
// recorded missing, as a scan would, and skipped.
class StoppedRemovalTest : public LinkedFolderTest {
 protected:
  // The ways a file can have left its place. Of these, toTheTrash and toTheTrashBeforeARemount
  // leave an entry that proves a removal of ours.
  enum class Gone { toTheTrash, deleted, toTheTrashChanged, toTheTrashByAnotherProgram, toTheTrashBeforeARemount };

  StoppedRemovalTest() {
    // The stores lie on one volume whose top is the disks' folder.
    trashEnvironment.mountOf = [this](const fs::path&) { return MountTable::Mount{.mountPoint = disks.path().string()}; };
    // The machine received its trash place when the members were initialised, so the changed
    // environment has to be handed over again.
    machine.trashPlace = trashEnvironment;
  }

  std::string goneLine(const std::string& relPath) {
    return relPath + " ist nicht mehr vorhanden – als fehlend vermerkt";
  }
  /// Takes a recorded file away behind the database's back; a removal's
  /// trash info records `removal`.
  void takeAway(const Source& source, const std::string& relPath, Gone how, const Trash::Removal& removal = {}) {
    const auto path = fs::path(*source.rootPath) / relPath;
    if (how == Gone::deleted) {
      fs::remove(path);
      return;
    }
    // Changed before the move, so path and removal record in the trash are right and the content
    // alone gives the entry away.
    if (how == Gone::toTheTrashChanged) writeFile(path, "andere Bytes");
    const auto placed = Trash::moveToTrash(path, trashEnvironment, removal);
    auto info = readFile(placed.info);
    // Cuts the info off where our own entry begins. The path and whatever else stands before it
    // remain, as another program would have written them.
    if (how == Gone::toTheTrashByAnotherProgram) info = info.substr(0, info.find("X-TessaroAmbrelon"));
    if (how == Gone::toTheTrashBeforeARemount) {
      // Moved while the volume was mounted at another place.
      const auto below = fs::canonical(path.parent_path()).lexically_relative(fs::canonical(disks.path())) /
                         path.filename();
      // Skips the five characters of "Path=", so the replacement covers the value up to the end of
      // its line and leaves the key in place.
      const auto start = info.find("Path=") + 5;
      // The path in a trash info is percent-encoded, so the replacement has to be as well.
      info.replace(start, info.find('\n', start) - start, Trash::percentEncoded("/media/alt/" + below.string()));
    }
    writeFile(placed.info, info);
  }
  std::vector<AuditEntry> auditsAbout(const std::string& action, const std::string& subject) {
    auto entries = audits(action);
    std::erase_if(entries, [&](const AuditEntry& e) { return e.subject != subject; });
    return entries;
  }
};

// Each row stages one stopped removal twice, for the duplicate remover and for the version
// cleaner, and expects it either to be completed or to be recorded as missing.
TEST_F(StoppedRemovalTest, ACopyTheStoppedRunTrashedIsBookedAsRemovedAnyOtherAsMissing) {
  const struct {
    const char* what;
    Gone how;
    bool booked;
    bool keeperGone = false;
  } rows[] = {
      {"in the trash", Gone::toTheTrash, true},
      {"in the trash, moved there before a remount", Gone::toTheTrashBeforeARemount, true},
      {"deleted", Gone::deleted, false},
      {"in the trash with other bytes", Gone::toTheTrashChanged, false},
      {"in the trash, moved there by another program", Gone::toTheTrashByAnotherProgram, false},
      {"in the trash, the duplicate's keeper gone", Gone::toTheTrash, false, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A folder for each row, also worked into the contents below, keeps copies of one row from
    // counting as copies in another.
    const std::string folder = "s" + std::to_string(n++) + "/";

    const std::string duplicate = "Duplikat " + folder;
    put(archive, folder + "0.jpg", duplicate);
    const auto id = put(archive, folder + "1.jpg", duplicate);
    // The detail matches the one the duplicate remover writes for this keeper, as the stopped run
    // would have left it.
    takeAway(archive, folder + "1.jpg", row.how, {"duplicate.remove", "Kopie bleibt: " + folder + "0.jpg"});
    // The trash entry is genuine here, but nothing would be left of the duplicate in the archive,
    // so the removal must not be booked.
    if (row.keeperGone) fs::remove(archiveRoot / folder / "0.jpg");
    const auto outcome = remove({id});
    const auto subject = "Archiv: " + folder + "1.jpg";
    if (row.booked) {
      // Booking counts like a removal made now, with the size of the trashed file.
      EXPECT_EQ(totals(outcome), (Outcome{1, 0, static_cast<std::int64_t>(duplicate.size()), {}, 0}));
      EXPECT_FALSE(db.file(id));
      const auto booked = auditsAbout("duplicate.remove", subject);
      ASSERT_EQ(booked.size(), 1u);
      EXPECT_EQ(booked[0].detail, "Kopie bleibt: " + folder + "0.jpg");
    } else {
      // A missing copy is neither removed nor failed; it goes into the last number, and its line
      // explains it.
      EXPECT_EQ(totals(outcome), (Outcome{0, 0, 0, {goneLine(folder + "1.jpg")}, 1}));
      ASSERT_TRUE(db.file(id));
      // The row stays and is marked, so the database still knows the file existed.
      EXPECT_TRUE(db.file(id)->missing);
      EXPECT_TRUE(auditsAbout("duplicate.remove", subject).empty());
      const auto skipped = auditsAbout("duplicate.skipped", subject);
      ASSERT_EQ(skipped.size(), 1u);
      EXPECT_EQ(skipped[0].detail, "Datei nicht mehr vorhanden – als fehlend vermerkt");
    }
    // The missing keeper concerns duplicates; the cleaner's part has its own protected version and
    // would only repeat an earlier row.
    if (row.keeperGone) continue;

    // The version cleaner goes on with the version's other copy either way.
    const std::string weakBytes = "Schwächere Version " + folder;
    const auto keeper = protect(folder + "k.jpg", "Behaltene Version " + folder);
    const auto archived = put(archive, folder + "v.jpg", weakBytes);
    put(backup, folder + "v.jpg", weakBytes);
    // Only the archive copy is taken away. The backup copy remains for the cleaner to remove in
    // this run.
    takeAway(archive, folder + "v.jpg", row.how,
             {"cleanup.remove", "Behalten: Inhalt " + std::to_string(keeper) + " – kleiner"});
    const CleanupDecision decision{.member = {.contentID = *db.file(archived)->contentID, .captureID = 1, .fileName = "v.jpg"},
                                   .keeperID = keeper,
                                   .verdict = CleanupDecision::Verdict::remove,
                                   .reason = "kleiner"};
    const auto size = static_cast<std::int64_t>(weakBytes.size());
    const auto cleaned = VariantCleaner::run({decision}, db, deviceID, {}, {}, machine);
    EXPECT_FALSE(fs::exists(backupRoot / folder / "v.jpg"));
    const auto removed = auditsAbout("cleanup.remove", "Archiv: " + folder + "v.jpg");
    if (row.booked) {
      // One version with two copies: the archive copy booked from the trash and the backup copy
      // removed now, which makes twice the size.
      EXPECT_EQ(totals(cleaned), (VariantCleaner::Outcome{1, 2, 0, 2 * size, {}}));
      EXPECT_FALSE(db.file(archived));
      ASSERT_EQ(removed.size(), 1u);
      EXPECT_EQ(removed[0].detail, "Behalten: Inhalt " + std::to_string(keeper) + " – kleiner");
    } else {
      const auto line = "Archiv: " + goneLine(folder + "v.jpg");
      // Just the backup copy counts as removed, with its own size, and the missing archive copy
      // leaves a line.
      EXPECT_EQ(totals(cleaned), (VariantCleaner::Outcome{1, 1, 1, size, {"v.jpg: " + line}}));
      ASSERT_TRUE(db.file(archived));
      EXPECT_TRUE(db.file(archived)->missing);
      EXPECT_TRUE(removed.empty());
      const auto skipped = auditsAbout("cleanup.skipped", "v.jpg");
      ASSERT_FALSE(skipped.empty());
      // All rows use the subject "v.jpg", so earlier entries show up here too and the newest one
      // belongs to this row.
      EXPECT_EQ(skipped.back().detail, line);
    }
  }
}

// The cloud executor records a file gone from its folder missing too, but
// its request fails: it never claims a deletion it did not carry out.
TEST_F(StoppedRemovalTest, TheCloudExecutorRecordsAFileInTheTrashMissingAndFailsItsRequest) {
  const auto drive = bookmarkedSource(SourceKind::oneDrive, "OneDrive", disks / "OneDrive", true);
  protect("o.jpg", "OneDrive-Foto");
  const auto id = put(drive, "o.jpg", "OneDrive-Foto");
  raw().run("INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
            "VALUES (?, 'r', 2, 'approved', 1)",
            id);
  takeAway(drive, "o.jpg", Gone::toTheTrash);
  // The database still believes the file is there, so the mark found at the end must come from the
  // executor.
  ASSERT_FALSE(db.file(id)->missing);

  InMemoryPhotoLibrary library;
  // The request ends as failed although the file is indeed gone, because this run did not remove
  // it.
  EXPECT_EQ(DeletionExecutor::execute(db.deletionRequests("approved"), db, library, deviceID, true, {}, machine),
            (DeletionExecutor::Result{0, 1, 0}));
  const auto failed = db.deletionRequests("failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].error, notSafe("Datei ist nicht mehr vorhanden – als fehlend vermerkt"));
  ASSERT_TRUE(db.file(id));
  EXPECT_TRUE(db.file(id)->missing);
}

// Only a root that is still the folder the run resolved shows a copy gone:
// a volume that vanished leaves its mount point empty, or none at all.
TEST_F(DuplicateRemoverTest, OnlyARootStillInPlaceShowsThatACopyIsGone) {
  // Renaming the folder stands in for a volume that disappears, and it can be undone for the next
  // row.
  const auto unmount = [&] { fs::rename(archiveRoot, disks / "Archiv-weg"); };
  // The error itself, as the removers receive it.
  const std::string rootLost =
      std::system_error(ENOENT, std::generic_category(), "a/f.jpg: Ordner lässt sich nicht öffnen").what();
  const auto emptyMountPoint = [&] {
    unmount();
    fs::create_directory(archiveRoot);
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::string result;
    bool beforeTheRun = false;
  } rows[] = {
      {"present", [] {}, "geöffnet"},
      {"file gone", [&] { fs::remove(archiveRoot / "a/f.jpg"); }, "fehlt"},
      {"folder on the way gone", [&] { fs::remove_all(archiveRoot / "a"); }, "fehlt"},
      {"root replaced by an empty mount point", emptyMountPoint, rootLost},
      {"root gone", unmount, rootLost},
      {"an empty mount point from the start", emptyMountPoint, rootLost, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row starts from the bookmarked folder itself, mounted again.
    if (fs::exists(disks / "Archiv-weg")) {
      fs::remove_all(archiveRoot);
      fs::rename(disks / "Archiv-weg", archiveRoot);
    }
    // Empties the folder without replacing it. A new folder of the same name would be a different
    // one from the folder that was bookmarked.
    for (const auto& entry : fs::directory_iterator(archiveRoot)) fs::remove_all(entry.path());
    writeFile(archiveRoot / "a/f.jpg", "Inhalt");
    // A fresh object for each row, so no root resolved for an earlier row is reused.
    WriteRoots roots;
    if (row.beforeTheRun) row.change();
    // Resolves the root ahead of the change, so the copy is opened against a folder noted earlier.
    // In the last row the empty mount point is already in place at this moment.
    roots.of(archive);
    if (!row.beforeTheRun) row.change();
    const auto result = failureOf([&] {
      // A copy that opens and a copy found missing are also turned into texts, so these two
      // results and a thrown error can be compared in the same way.
      if (roots.openCopy(archive, "a/f.jpg")) throw std::runtime_error("geöffnet");
      throw std::runtime_error("fehlt");
    });
    EXPECT_EQ(result, row.result);
  }
}

class CheckedFileTest : public ::testing::Test {
 protected:
  TempDir root;
  int trashCalls = 0;
  std::function<void()> duringTrash;
  // Stands for a trash that fails: it counts the call, lets the test change the disk at that
  // moment, and throws, which leaves the remover to fall back on deleting outright.
  const Trash::Mover failingTrash = [this](const fs::path&, const Trash::Removal&) {
    ++trashCalls;
    if (duringTrash) duringTrash();
    throw std::runtime_error("kein Papierkorb");
  };
};

// Between the read and the removal, another file may take the name or the
// path; it must survive, also when the trash fails and the file would be
// deleted outright.
TEST_F(CheckedFileTest, RemovesNothingOnceThePathLeadsToAnotherFile) {
  const auto none = [] {};
  // The newcomer has the same bytes, so a comparison of contents would not notice the exchange;
  // the identity of the file has to be checked.
  const auto replaceName = [&] {
    writeFile(root / "a/neu.jpg", "Inhalt");
    fs::rename(root / "a/neu.jpg", root / "a/f.jpg");
  };
  // The file that was read now lies in "alt", while the old path leads through a link to another
  // file with equal bytes.
  const auto replaceFolder = [&] {
    writeFile(root / "b/f.jpg", "Inhalt");
    fs::rename(root / "a", root / "alt");
    fs::create_directory_symlink("b", root / "a");
  };
  const struct {
    const char* what;
    std::function<void()> beforeRemoval, duringTrash;
    // Zero means the exchange was noticed before the trash was tried. One means the path was
    // checked again after the trash had failed, just before the outright deletion.
    int trashCalls;
    std::string error;
  } rows[] = {
      {"unchanged: deleted outright once the trash fails", none, none, 1, ""},
      {"name replaced after the read", replaceName, none, 0, "Löschen nicht sicher: geändert"},
      {"folder on the path replaced by a link", replaceFolder, none, 0, "Löschen nicht sicher: geändert"},
      {"name replaced while the trash failed", none, replaceName, 1, "Löschen nicht sicher: geändert"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // An earlier row may have left "a" as a link; remove_all then deletes the link itself and not
    // the folder behind it.
    for (const auto* name : {"a", "alt", "b"}) fs::remove_all(root / name);
    writeFile(root / "a/f.jpg", "Inhalt");
    auto file = CheckedFile::open(root.path(), "a/f.jpg");
    EXPECT_EQ(file.read().size, 6);
    trashCalls = 0;
    duringTrash = row.duringTrash;
    // Comes after the file was opened and read, which is the gap the test is about.
    row.beforeRemoval();

    const auto removal = [&] { file.remove(CheckedFile::Fallback::deleteOutright, "geändert", failingTrash, {}); };
    EXPECT_EQ(failureOf(removal), row.error);
    EXPECT_EQ(trashCalls, row.trashCalls);
    // If the removal was refused, the file now found at the path is intact; where it was
    // exchanged, this is the newcomer.
    if (row.error.empty())
      EXPECT_FALSE(fs::exists(root / "a/f.jpg"));
    else
      EXPECT_EQ(readFile(root / "a/f.jpg"), "Inhalt");
  }
}

}  // namespace
