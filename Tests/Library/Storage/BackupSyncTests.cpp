/*
 * Runs BackupSync between an archive and a backup in temporary directories and compares what it
 * leaves behind: files on disk, file rows, audit entries, check runs and progress reports. A test
 * writes files, scans the sources so that the database knows them, and then fills the backup or
 * restores the archive. The order matters, because a run compares the bytes it reads with the
 * content recorded by the scan. Tests common to both directions are written in terms of a source
 * and a target and run once each way. Others cover refusal, cancellation, damage and leftover
 * temporary files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "HashEngine/FileHasher.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/BackupSync.hpp"
#include "Storage/SafeCopier.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/ManualClock.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/// Every regular file below `root`, "/"-separated relative path to bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  // A sorted map makes two trees comparable with ==, whatever order the directories are walked in.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = readFile(e.path());
  return files;
}

// The index picks the folder by its remainder modulo 3 and the name by its value: 5 gives
// 2023/03/IMG_0005.aae. Indices 0 to 2 therefore already touch all three folders.
std::string itemName(int i) {
  char name[40];
  std::snprintf(name, sizeof name, "2023/%02d/IMG_%04d.aae", 1 + i % 3, i);
  return name;
}

class BackupSyncTest : public DatabaseTest {
 protected:
  // Members are initialised in the order of declaration: the roots need disks, and the sources
  // further down need the roots, so keep this order.
  TempDir disks;
  fs::path archiveRoot = disks / "Archiv";
  fs::path backupRoot = disks / "Backup";
  // Stands still unless a test advances it.
  ManualClock clock;

  const Machine machine{.processors = 18};
  // The last argument grants write access. Both sources have it, since a fill writes into the
  // backup and a restore into the archive.
  Source archive = bookmarkedSource(SourceKind::nas, "Archiv", archiveRoot, true);
  Source backup = bookmarkedSource(SourceKind::backup, "Backup", backupRoot, true);

  /// `count` small files of distinct contents in three month folders.
  void fillArchive(int count) {
    // Distinct contents matter because copies are chosen by content, not by path. Below index 10
    // the text is 8 bytes long, as is the "Inhalt X" that tests use for damage, so the file size
    // does not give the change away.
    for (int i = 0; i < count; ++i) writeFile(archiveRoot / itemName(i), "Inhalt " + std::to_string(i));
  }
  void scan(const Source& source) {
    InventoryService(db, 4, machine).scan(source, [](const ScanProgress&) {});
  }
  void scanBoth() {
    scan(archive);
    scan(backup);
  }

  // Reports arrive on the ticker's thread and on the caller's.
  std::mutex reportsMutex;
  // Tests read and clear this without the lock, which is only right while no run is in progress.
  std::vector<ScanProgress> reports;
  // Number of receivers currently inside the callback; a value above 1 means that two reports
  // overlap.
  std::atomic<int> reporting{0};
  std::atomic<bool> overlapped{false};
  /// Records every report; a tick's report may take `tickTime` in the
  /// receiver, which must never see two reports at once.
  BackupSync::Progress record(std::chrono::milliseconds tickTime = 0ms) {
    return [this, tickTime](const ScanProgress& p) {
      // Counted before the mutex is taken. Under the lock the receivers would queue up and an
      // overlap could never show. The flag is not reset, so it covers all runs of a test.
      if (++reporting > 1) overlapped = true;
      // Sleeps outside the lock, which keeps the callback open long enough for a second report to
      // run into it.
      if (p.phase == ScanProgress::Phase::copying) std::this_thread::sleep_for(tickTime);
      {
        std::lock_guard lock(reportsMutex);
        reports.push_back(p);
      }
      --reporting;
    };
  }

  // The `checked` counts of a source's runs of one kind, oldest first. A null count becomes -1, so
  // it cannot pass for a run that checked 0.
  std::vector<std::int64_t> checks(const Source& source, const std::string& kind) {
    std::vector<std::int64_t> checked;
    for (const auto& row :
         raw().query("SELECT checked FROM check_run WHERE source_id = ? AND kind = ? ORDER BY id", source.id, kind))
      checked.push_back(row.int64("checked").value_or(-1));
    return checked;
  }
  // Counts only files present at the last look. A file that vanished keeps its row with
  // missing_since set, so the table may hold more rows than this returns.
  std::int64_t rowsOf(const Source& source) {
    return raw().scalar("SELECT COUNT(*) FROM file WHERE source_id = ? AND missing_since IS NULL", source.id);
  }
  static bool holdsTemporary(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename().string().starts_with(".tam-")) return true;
    return false;
  }
};

}  // namespace

TEST_F(BackupSyncTest, FillsTheBackupOnceOverTwoPages) {
  // Keeps 300 files spanning exactly two pages. If the page size changes, this stops the build
  // before the test quietly loses its page boundary.
  static_assert(BackupSync::pageSize < 300 && 300 <= 2 * BackupSync::pageSize);
  fillArchive(300);
  scanBoth();
  BackupSync sync(db, clock, machine);

  const auto outcome = sync.copyMissing(archive, backup, 16, record());
  std::int64_t bytes = 0;
  for (const auto& [rel, content] : filesBelow(archiveRoot)) bytes += static_cast<std::int64_t>(content.size());
  // In order: copied, failed, bytes and errors. The bytes are the sum of the file sizes in the
  // archive.
  EXPECT_EQ(outcome, (BackupSync::Outcome{300, 0, bytes, {}}));
  EXPECT_EQ(filesBelow(backupRoot), filesBelow(archiveRoot));
  EXPECT_EQ(rowsOf(backup), 300);
  EXPECT_EQ(raw().scalar("SELECT COUNT(DISTINCT content_id) FROM file WHERE source_id = ?", backup.id), 300);
  ASSERT_EQ(audits("sync.start").size(), 1u);
  EXPECT_EQ(audits("sync.start")[0].subject, "Archiv \u2192 Backup");
  EXPECT_EQ(audits("sync.start")[0].detail, "300 Inhalte");
  ASSERT_EQ(audits("sync.completed").size(), 1u);
  EXPECT_EQ(audits("sync.completed")[0].detail, "300 kopiert, 0 Fehler");
  // The check run belongs to the target, not to the source that was read.
  EXPECT_EQ(checks(backup, "sync"), std::vector<std::int64_t>{300});
  ASSERT_FALSE(reports.empty());
  // The transfer value is compared with itself, so only phase, counts and path are pinned here.
  EXPECT_EQ(reports.back(), (ScanProgress{ScanProgress::Phase::finished, 300, 300, "", reports.back().transfer}));
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].phase, ScanProgress::Phase::copying);

  // A slow receiver of the first tick still gets the finished report last.
  reports.clear();
  // Nothing is missing any more, so the outcome is empty. The run is still audited and still
  // leaves a check run, with a count of 0.
  EXPECT_EQ(sync.copyMissing(archive, backup, 16, record(50ms)), BackupSync::Outcome{});
  EXPECT_EQ(audits("sync.start").back().detail, "0 Inhalte");
  EXPECT_EQ(audits("sync.completed").back().detail, "0 kopiert, 0 Fehler");
  EXPECT_EQ(checks(backup, "sync"), (std::vector<std::int64_t>{300, 0}));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().phase, ScanProgress::Phase::finished);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(rowsOf(backup), 300);
}

namespace {

/// The fill (archive to backup) and the restore (backup to archive) guard
/// their copies alike.
class BackupSyncDirection : public BackupSyncTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter is true for a restore and false for a fill.
  bool restoring() const { return GetParam(); }
  const Source& from() const { return restoring() ? backup : archive; }
  const Source& to() const { return restoring() ? archive : backup; }
  const fs::path& fromRoot() const { return restoring() ? backupRoot : archiveRoot; }
  const fs::path& toRoot() const { return restoring() ? archiveRoot : backupRoot; }
  // Serves both as the prefix of audit actions, as in "restore.failed", and as the kind of a check
  // run.
  std::string kind() const { return restoring() ? "restore" : "sync"; }
  // Source first, target second in both calls; the roles swap, not the argument order.
  BackupSync::Outcome run(BackupSync& sync, int parallelism) {
    return restoring() ? sync.restore(backup, archive, parallelism, record())
                       : sync.copyMissing(archive, backup, parallelism, record());
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(FillAndRestore, BackupSyncDirection, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "restore" : "fill"; });

TEST_P(BackupSyncDirection, FileChangedSinceItsScanIsMarkedAndNotCopied) {
  for (int i = 0; i < 12; ++i) writeFile(fromRoot() / itemName(i), "Inhalt " + std::to_string(i));
  scanBoth();
  const std::string changed = itemName(5);
  writeFile(fromRoot() / changed, "Inhalt X");  // same size, other bytes
  BackupSync sync(db, clock, machine);

  const auto outcome = run(sync, 3);
  // The error names the resolved path, which differs from fromRoot() when the temporary directory
  // is reached through a symbolic link.
  const auto sourcePath = (fs::canonical(fromRoot()) / changed).string();
  const std::string line = changed + ": Prüfsumme stimmt nicht überein: " + sourcePath;
  // One bad file does not stop the run: the other 11 of 12 are copied and the failure is listed.
  EXPECT_EQ(outcome.copied, 11);
  EXPECT_EQ(outcome.failed, 1);
  EXPECT_EQ(outcome.errors, std::vector<std::string>{line});
  EXPECT_FALSE(fs::exists(toRoot() / changed));
  EXPECT_EQ(filesBelow(toRoot()).size(), 11u);
  EXPECT_FALSE(holdsTemporary(toRoot()));

  // The mark goes on the source's row, because that is the copy whose bytes no longer match.
  EXPECT_TRUE(db.file(idOf(from().id, changed))->hashMismatch);
  ASSERT_EQ(audits("integrity.mismatch").size(), 1u);
  EXPECT_EQ(audits("integrity.mismatch")[0].subject, changed);
  ASSERT_EQ(audits(kind() + ".failed").size(), 1u);
  EXPECT_EQ(audits(kind() + ".failed")[0].subject, changed);
  EXPECT_EQ(audits(kind() + ".failed")[0].detail, "Prüfsumme stimmt nicht überein: " + sourcePath);
  EXPECT_EQ(audits(kind() + ".completed")[0].detail, "11 kopiert, 1 Fehler");
  // A run with a failure completes but records no check run.
  EXPECT_TRUE(checks(to(), kind()).empty());

  // The damaged copy is no longer offered.
  EXPECT_EQ(run(sync, 3), BackupSync::Outcome{});
  EXPECT_EQ(audits(kind() + ".start").back().detail, "0 Inhalte");
  // This single entry comes from the second run, which had nothing to copy and no failure.
  EXPECT_EQ(checks(to(), kind()), std::vector<std::int64_t>{0});
}

// Only this program writes into the archive: bytes that changed there are
// damage. The file keeps its recorded content through a rescan, which marks
// it when no verification did, stays among the archive's problems and never
// reaches the backup.
TEST_F(BackupSyncTest, DamagedArchiveFileStaysDamagedThroughARescan) {
  const struct {
    const char* name;
    bool verifiedAfterTheDamage;
  } cases[] = {{"verified after the damage", true}, {"rescanned before any verification", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one fixture, so files and file rows are rebuilt for each. Content rows
    // stay, which is why their number is taken afresh below instead of assumed.
    for (const auto& root : {archiveRoot, backupRoot}) {
      fs::remove_all(root);
      fs::create_directories(root);
    }
    raw().execute("DELETE FROM file");
    fillArchive(3);
    scan(archive);
    InventoryService inventory(db, 4, machine);
    // Proves that the files start out intact, so a later mismatch can only come from the
    // overwrite.
    ASSERT_EQ(inventory.verify(archive, [](const ScanProgress&) {}).mismatches, 0);
    const std::string damaged = itemName(1);
    const auto id = idOf(archive.id, damaged);
    const auto content = db.file(id)->contentID;
    const auto contents = raw().scalar("SELECT COUNT(*) FROM content");

    writeFile(archiveRoot / damaged, "Inhalt X");  // bytes overwritten in place, same size
    // The size is unchanged and the overwrite may follow within the clock's resolution, so the
    // later time makes sure that the file looks modified to the rescan.
    fs::last_write_time(archiveRoot / damaged, fs::last_write_time(archiveRoot / damaged) + 1h);
    // In the first case verify() sets the mark and the rescan must not clear it; in the second the
    // rescan has to set it.
    if (c.verifiedAfterTheDamage) {
      ASSERT_EQ(inventory.verify(archive, [](const ScanProgress&) {}).mismatches, 1);
    }
    scan(archive);
    // Adopting the new bytes as a new content would make the damage look like a regular file that
    // is fit for copying.
    EXPECT_EQ(db.file(id)->contentID, content);
    EXPECT_TRUE(db.file(id)->hashMismatch);
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM content"), contents);  // no new content

    BackupSync sync(db, clock, machine);
    const auto outcome = sync.copyMissing(archive, backup, 2, record());
    EXPECT_EQ(outcome.copied, 2);
    EXPECT_FALSE(fs::exists(backupRoot / damaged));
    // Searches all files by content, since the damaged bytes could also have arrived under another
    // name.
    for (const auto& [rel, bytes] : filesBelow(backupRoot)) {
      EXPECT_NE(bytes, "Inhalt X") << rel;
    }
    EXPECT_TRUE(db.file(id)->hashMismatch);
    const auto problems = db.archiveProblems(archive.id, 10);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].relPath, damaged);
    EXPECT_EQ(db.archiveOverview(archive.id).mismatches, 1);
    EXPECT_EQ(db.countContentsMissing(backup.id, archive.id).count, 0);
  }
}

TEST_P(BackupSyncDirection, OccupiedPathInTheTargetGetsANumberedName) {
  // Same path, different contents: by path nothing would be missing in the target, by content one
  // file is.
  writeFile(fromRoot() / "2023/07/IMG_0001.HEIC", "Bild der Quelle");
  writeFile(toRoot() / "2023/07/IMG_0001.HEIC", "etwas anderes");
  scanBoth();
  BackupSync sync(db, clock, machine);

  EXPECT_EQ(run(sync, 2).copied, 1);
  EXPECT_EQ(readFile(toRoot() / "2023/07/IMG_0001.HEIC"), "etwas anderes");
  EXPECT_EQ(readFile(toRoot() / "2023/07/IMG_0001 (2).HEIC"), "Bild der Quelle");
  const auto copyID = idOf(to().id, "2023/07/IMG_0001 (2).HEIC");
  // The numbered name is only where the copy lies; the name it had in the source is stored beside
  // it.
  EXPECT_EQ(db.storedOriginalName(copyID), "IMG_0001.HEIC");
  EXPECT_EQ(db.file(copyID)->contentID, db.file(idOf(from().id, "2023/07/IMG_0001.HEIC"))->contentID);
  // The copy under the numbered name counts as present. A comparison by path would add another one
  // on every run.
  EXPECT_EQ(run(sync, 2).copied, 0);
}

TEST_F(BackupSyncTest, RestoreRefillsAnEmptiedArchive) {
  fillArchive(30);
  scanBoth();
  BackupSync sync(db, clock, machine);
  ASSERT_EQ(sync.copyMissing(archive, backup, 16, record()).copied, 30);
  const auto before = filesBelow(archiveRoot);

  // Removes the entries but keeps the root itself, so the source can still be scanned.
  for (const auto& e : fs::directory_iterator(archiveRoot)) fs::remove_all(e.path());
  // Tells the database that the files are gone: the rows remain but are marked missing, hence the
  // 0 below.
  scan(archive);
  ASSERT_EQ(rowsOf(archive), 0);

  reports.clear();
  const auto outcome = sync.restore(backup, archive, 4, record());
  EXPECT_EQ(outcome.copied, 30);
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(filesBelow(archiveRoot), before);
  for (const auto& [rel, bytes] : before)
    EXPECT_EQ(FileHasher::sha256(archiveRoot / rel), FileHasher::sha256(backupRoot / rel)) << rel;
  EXPECT_EQ(rowsOf(archive), 30);
  // The total includes missing rows. 60 would mean that the restore had added new rows beside the
  // marked ones.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE source_id = ?", archive.id), 30);  // the same rows again
  ASSERT_EQ(audits("restore.start").size(), 1u);
  EXPECT_EQ(audits("restore.start")[0].subject, "Backup \u2192 Archiv");
  EXPECT_EQ(audits("restore.start")[0].detail, "30 Inhalte");
  ASSERT_EQ(audits("restore.completed").size(), 1u);
  EXPECT_EQ(audits("restore.completed")[0].detail, "30 kopiert, 0 Fehler");
  EXPECT_EQ(checks(archive, "restore"), std::vector<std::int64_t>{30});
  EXPECT_TRUE(checks(backup, "restore").empty());
  EXPECT_EQ(reports.back().phase, ScanProgress::Phase::finished);
  EXPECT_EQ(reports.back().processed, 30);
}

TEST_F(BackupSyncTest, TargetWithoutWriteGrantIsRefusedBeforeAnyWrite) {
  fillArchive(3);
  struct Case {
    std::string label;
    bool restore;
    std::optional<bool> writeBookmarkReadOnly;  ///< nothing: no write bookmark at all
  };
  int n = 0;
  for (const auto& c : {Case{"backup without write bookmark", false, std::nullopt},
                        Case{"backup with a read-only write bookmark", false, true},
                        Case{"archive without write bookmark", true, std::nullopt}}) {
    // A directory of its own for each case, Ziel1 to Ziel3, so no case sees the files or the grant
    // of another.
    const auto targetRoot = disks / ("Ziel" + std::to_string(++n));
    fs::create_directories(targetRoot);
    const auto kind = c.restore ? SourceKind::nas : SourceKind::backup;
    auto target = bookmarkedSource(kind, "Ziel " + std::to_string(n), targetRoot, false);
    // Asks whether the optional holds a value, not whether that value is true.
    if (c.writeBookmarkReadOnly) db.setWriteBookmark(target.id, SourceAccess::makeBookmark(targetRoot, true));
    // The local copy predates the bookmark, so it is read again from the database.
    target = *db.source(target.id);
    // In the restore case the backup is empty, so the refusal must come even when there is nothing
    // to copy.
    const auto& from = c.restore ? backup : archive;
    scan(from);
    scan(target);
    // Counted after the scans, which write rows of their own; any increase from here on would come
    // from the refused run.
    const auto runs = raw().scalar("SELECT COUNT(*) FROM scan_run");
    const auto audited = raw().scalar("SELECT COUNT(*) FROM audit_log");
    const auto checked = raw().scalar("SELECT COUNT(*) FROM check_run");
    reports.clear();

    BackupSync sync(db, clock, machine);
    // Caught by hand because the kind of the error matters, which EXPECT_THROW cannot check.
    try {
      c.restore ? sync.restore(from, target, 2, record()) : sync.copyMissing(from, target, 2, record());
      ADD_FAILURE() << c.label << ": no error";
    } catch (const OrrinError& e) {
      EXPECT_EQ(e.kind(), OrrinError::Case::writeAccessMissing) << c.label;
    }
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM scan_run"), runs) << c.label;
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM audit_log"), audited) << c.label;
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM check_run"), checked) << c.label;
    // Not even a finished report may arrive.
    EXPECT_TRUE(reports.empty()) << c.label;
    EXPECT_TRUE(filesBelow(targetRoot).empty()) << c.label;
  }
}

TEST_F(BackupSyncTest, CancelledRunKeepsItsCopiesAndTheNextCopiesTheRest) {
  fillArchive(300);
  scanBoth();
  BackupSync sync(db, clock, machine);
  std::stop_source stop;
  // Time moves in half seconds while the run lasts; the callback cancels
  // once some copies are done.
  std::atomic<bool> running{true};
  // Reports of progress follow the clock, so without this thread the callback might not see 40
  // copies in time to cancel. One step is half a second of test time for about a millisecond of
  // real time.
  std::thread ticking([&] {
    while (running) {
      clock.advance(0.5s);
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto cancelling = [&](const ScanProgress& p) {
    // May be true for several reports; asking a stop source again has no further effect.
    if (p.phase == ScanProgress::Phase::copying && p.processed >= 40) stop.request_stop();
  };
  // EXPECT rather than ASSERT: leaving the test here would destroy a thread that is still
  // joinable, which terminates the program.
  EXPECT_THROW(sync.copyMissing(archive, backup, 16, cancelling, stop.get_token()), CancellationError);
  running = false;
  ticking.join();

  // How many copies finish before the stop takes hold varies, so the checks below are derived from
  // this number. With 57 done, the next run has to announce and copy 243.
  const auto copied = rowsOf(backup);
  EXPECT_GE(copied, 40);
  EXPECT_LT(copied, 300);
  ASSERT_EQ(audits("sync.cancelled").size(), 1u);
  EXPECT_EQ(audits("sync.cancelled")[0].subject, "Backup");
  EXPECT_EQ(audits("sync.cancelled")[0].detail, std::to_string(copied) + " kopiert");
  EXPECT_TRUE(audits("sync.completed").empty());
  EXPECT_TRUE(checks(backup, "sync").empty());
  // Rows and files agree: a copy that was cut off leaves neither a file without a row nor a row
  // without a file.
  EXPECT_EQ(static_cast<std::int64_t>(filesBelow(backupRoot).size()), copied);
  EXPECT_FALSE(holdsTemporary(backupRoot));

  const auto rest = sync.copyMissing(archive, backup, 16, record());
  EXPECT_EQ(rest.copied, 300 - copied);
  EXPECT_EQ(audits("sync.start").back().detail, std::to_string(300 - copied) + " Inhalte");
  EXPECT_EQ(filesBelow(backupRoot), filesBelow(archiveRoot));
}

// A stopped fill or restore leaves its temporary file; the next run into
// that folder removes it once it is stale, never a fresh one nor one in a
// folder the run does not write into.
TEST_F(BackupSyncTest, EachRunSweepsStaleTemporariesFromTheFoldersItWritesInto) {
  fillArchive(3);
  BackupSync sync(db, clock, machine);
  // The order of the rows matters: the restore takes its files from the backup that the first row
  // has filled.
  const struct {
    const char* what;
    fs::path target;
    std::function<void()> prepare;
    std::function<BackupSync::Outcome()> run;
  } rows[] = {
      {"backup fill", backupRoot, [&] { scanBoth(); },
       [&] { return sync.copyMissing(archive, backup, 4, record()); }},
      {"restore", archiveRoot,
       [&] {
         for (const auto& e : fs::directory_iterator(archiveRoot)) fs::remove_all(e.path());
         scan(archive);
       },
       [&] { return sync.restore(backup, archive, 4, record()); }},
  };
  const auto dayAndAnHourAgo = fs::file_time_type::clock::now() - std::chrono::seconds(
                                                                      static_cast<int>(SafeCopier::staleAge) + 3600);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Runs before the temporaries are written, so the scans do not meet them.
    row.prepare();
    // Item 0 lies in 2023/01, a folder into which the run copies. Stale and fresh share it and
    // differ only in name and age, so age alone decides.
    const auto stale = row.target / fs::path(itemName(0)).parent_path() / SafeCopier::temporaryName();
    const auto fresh = stale.parent_path() / SafeCopier::temporaryName();
    const auto elsewhere = row.target / "Anderswo" / SafeCopier::temporaryName();
    for (const auto& path : {stale, fresh, elsewhere}) writeFile(path, "abgebrochene Kopie");
    // Only these two are aged; the fresh one keeps the time of its writing.
    for (const auto& path : {stale, elsewhere}) fs::last_write_time(path, dayAndAnHourAgo);

    EXPECT_EQ(row.run().copied, 3);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(elsewhere));
  }
}

TEST_F(BackupSyncTest, WrongKindsAreRefused) {
  // Changes the kind on a copy only; the id and the stored source stay as they are.
  auto asKind = [](Source s, SourceKind kind) {
    s.kind = kind;
    return s;
  };
  BackupSync sync(db, clock, machine);
  const auto audited = raw().scalar("SELECT COUNT(*) FROM audit_log");
  // A fill goes from nas to backup and a restore from backup to nas. The calls below break one or
  // both ends of that, and the kind passed in decides, whatever the database holds for the id.
  EXPECT_THROW(sync.copyMissing(backup, archive, 1, nullptr), std::invalid_argument);
  EXPECT_THROW(sync.copyMissing(archive, asKind(backup, SourceKind::nas), 1, nullptr), std::invalid_argument);
  EXPECT_THROW(sync.copyMissing(asKind(archive, SourceKind::externalArchive), backup, 1, nullptr),
               std::invalid_argument);
  EXPECT_THROW(sync.restore(archive, backup, 1, nullptr), std::invalid_argument);
  EXPECT_THROW(sync.restore(backup, asKind(archive, SourceKind::backup), 1, nullptr), std::invalid_argument);
  // The refusal comes before the start of a run is audited.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM audit_log"), audited);
}
