/*
 * Exercises VariantCleaner::run on real files in two temporary stores, with the device look-up,
 * the trash and the file status call replaceable by a test. A test writes and records contents
 * with version(), names the one to remove and the one to keep with decision(), optionally spoils a
 * copy or sets a hook, and then calls run(). The hooks are fixture members read while run()
 * executes, so they have to be set before it. The result is checked through the returned outcome,
 * the files left on disk, the rows left in the database, the audit entries and the progress
 * reports. The German texts are compared word for word, so a changed message in the cleaner fails
 * here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Trash.hpp"
#include "Core/Counted.hpp"
#include "ReconciliationEngine/VariantCleaner.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/RemovalOutcomes.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;
using Verdict = CleanupDecision::Verdict;

namespace {

// A prefix: the cause follows it directly, so the trailing space belongs to the expected text.
const std::string unconfirmed = "Behaltene Version nicht in Archiv und unabhängigem Backup bestätigt: ";
const std::string notSeparated =
    "Löschen nicht sicher: Keine aktuell bestätigte Kopie in NAS und Backup auf getrennten Geräten";
// The reason every decision() carries. It names k.jpg even where the keeper is another file,
// because the cleaner only passes the text on to the audit.
const std::string weaker = "Schwächer als k.jpg: kleiner";

/// An archive and a backup in temporary folders, each registered for reading
/// and writing, on the devices "local:A" and "local:B"; a trash that records
/// what it receives.
class VariantCleanerTest : public DatabaseTest {
 protected:
  // Canonical, so that paths built from it compare equal to paths in which symbolic links were
  // resolved. The members below are initialised in declaration order and depend on it: base, then
  // the roots, then the sources.
  fs::path base = fs::canonical(dir.path());
  fs::path archiveRoot = base / "Archiv";
  fs::path backupRoot = base / "Backup";
  Source archive = bookmarkedSource(SourceKind::nas, "Archiv", archiveRoot, true);
  Source backup = bookmarkedSource(SourceKind::backup, "Backup", backupRoot, true);

  // Keyed by the last folder name of a root, which is what run() looks up. Giving both entries the
  // same value simulates two stores on one disk.
  std::map<std::string, std::string> devices{{"Archiv", "local:A"}, {"Backup", "local:B"}};
  int deviceQueries = 0;
  // Called on each device query, before the answer is given; lets a test act in the middle of a
  // run.
  std::function<void()> onDeviceQuery;
  std::vector<fs::path> trashed;
  // The number in front keeps the copies from both stores apart: m.jpg from the archive becomes
  // 0m.jpg and the one from the backup 1m.jpg. The path is recorded only after the rename
  // succeeded, so trashed lists completed moves.
  std::function<void(const fs::path&)> trash = [this](const fs::path& file) {
    fs::create_directories(base / "Papierkorb");
    fs::rename(file, base / "Papierkorb" / (std::to_string(trashed.size()) + file.filename().string()));
    trashed.push_back(file);
  };
  std::vector<ScanProgress> reports;
  std::stop_source stop;

  // Goes through the member at call time instead of copying it, so a test may assign a new
  // function to trash after the fixture is built.
  Machine machine{.trash = [this](const fs::path& file, const Trash::Removal&) { trash(file); }};

  fs::path rootOf(const Source& s) { return s.kind == SourceKind::nas ? archiveRoot : backupRoot; }

  /// One content written to `relPath` in each store and recorded as an
  /// intact copy whose digest was verified.
  std::int64_t version(const std::string& relPath, const std::string& bytes) {
    // Hides the helper content() within this method. Both passes record the same digest, and the
    // id of the last pass is returned.
    std::int64_t content = 0;
    const auto size = static_cast<std::int64_t>(bytes.size());
    for (const auto& s : {archive, backup}) {
      writeFile(rootOf(s) / relPath, bytes);
      const auto file = hashedFile(s.id, relPath, digestOf(bytes), size);
      content = contentOf(file);
      // Without a recorded verification a copy does not count as confirmed; the NeverVerified case
      // below takes it away again.
      db.recordVerification(file, digestOf(bytes), size, true);
    }
    // Set once for the content, not per copy. The Damaged case overwrites this status.
    db.saveAnalysis(content, std::nullopt, IntegrityStatus::ok, std::nullopt);
    return content;
  }

  // Only content ids link the two versions; fileName is the label that shows up in progress
  // reports, errors and the subjects of skips. Passing the same id twice gives a decision that
  // names itself as keeper.
  static CleanupDecision decision(std::int64_t content, const std::string& fileName, std::int64_t keeper,
                                  Verdict verdict = Verdict::remove) {
    return CleanupDecision{.member = CleanupMember{.contentID = content, .captureID = 1, .fileName = fileName},
                           .keeperID = keeper,
                           .verdict = verdict,
                           .reason = weaker};
  }

  // Runs the cleaner with the fixture's hooks. Exceptions pass through to the test, which the
  // cancellation tests rely on.
  VariantCleaner::Outcome run(const std::vector<CleanupDecision>& decisions) {
    const DeletionExecutor::DeviceIDFunction deviceID = [this](const fs::path& root) -> std::optional<std::string> {
      // Counted before the hook runs, so a query during which a stop is requested is included.
      ++deviceQueries;
      if (onDeviceQuery) onDeviceQuery();
      const auto device = devices.find(root.filename().string());
      // A root without an entry yields no device id at all, which differs from an empty one.
      return device == devices.end() ? std::nullopt : std::optional(device->second);
    };
    return VariantCleaner::run(
        decisions, db, deviceID, [this](const ScanProgress& p) { reports.push_back(p); }, stop.get_token(), machine);
  }

  std::vector<std::string> details(const std::string& action) {
    std::vector<std::string> out;
    // The placeholder keeps a missing detail distinguishable from an empty one in a failed
    // comparison.
    for (const auto& e : audits(action)) out.push_back(e.detail.value_or("<none>"));
    return out;
  }
  std::vector<std::string> subjects(const std::string& action) {
    std::vector<std::string> out;
    for (const auto& e : audits(action)) out.push_back(e.subject);
    return out;
  }

  // Shows which copies the database still knows, as source name and relative path; an empty list
  // means the last row of the content is gone.
  std::vector<std::string> storedPaths(std::int64_t content) {
    std::vector<std::string> out;
    for (const auto& f : db.storeFiles(content)) out.push_back(f.sourceName + ": " + f.relPath);
    return out;
  }
};

using Paths = std::vector<std::string>;

}  // namespace

// The plain successful run: both copies go, the archive's first, and each removal gets its own
// audit entry naming the kept content. Both keeper copies must survive byte for byte.
TEST_F(VariantCleanerTest, RemovesTheWeakerVersionFromArchiveAndBackupOnSeparateDevices) {
  const auto keeper = version("2023/07/k.jpg", content(3000, 1));
  const auto weak = version("2023/07/m.jpg", content(1000, 2));

  const auto outcome = run({decision(weak, "m.jpg", keeper)});

  // Freed counts each file: two copies of 1000 bytes make 2000.
  EXPECT_EQ(totals(outcome), (VariantCleaner::Outcome{.removedVersions = 1, .removedFiles = 2, .skipped = 0, .freed = 2000}));
  EXPECT_EQ(trashed, (std::vector{archiveRoot / "2023/07/m.jpg", backupRoot / "2023/07/m.jpg"}));
  EXPECT_FALSE(fs::exists(archiveRoot / "2023/07/m.jpg"));
  EXPECT_FALSE(fs::exists(backupRoot / "2023/07/m.jpg"));
  EXPECT_EQ(readFile(archiveRoot / "2023/07/k.jpg"), content(3000, 1));
  EXPECT_EQ(readFile(backupRoot / "2023/07/k.jpg"), content(3000, 1));
  EXPECT_EQ(storedPaths(weak), Paths{});
  EXPECT_EQ(storedPaths(keeper), (Paths{"Archiv: 2023/07/k.jpg", "Backup: 2023/07/k.jpg"}));

  EXPECT_EQ(details("cleanup.start"), Paths{"1 Version"});
  EXPECT_EQ(subjects("cleanup.remove"), (Paths{"Archiv: 2023/07/m.jpg", "Backup: 2023/07/m.jpg"}));
  const auto kept = "Behalten: Inhalt " + std::to_string(keeper) + " – " + weaker;
  EXPECT_EQ(details("cleanup.remove"), (Paths{kept, kept}));
  EXPECT_EQ(details("cleanup.completed"), Paths{"1 Version, 2 Dateien, 0 übersprungen"});
  EXPECT_EQ(subjects("cleanup.completed"), Paths{"Versionen bereinigen"});
  EXPECT_TRUE(audits("cleanup.skipped").empty());
  // The report for a version comes before the work on it, hence 0 of 1; the closing report has no
  // current item.
  EXPECT_EQ(reports, (std::vector<ScanProgress>{
                         {.phase = ScanProgress::Phase::analyzing, .processed = 0, .total = 1, .currentItem = "m.jpg"},
                         {.phase = ScanProgress::Phase::finished, .processed = 1, .total = 1},
                     }));
}

// Covers the three decisions that are no removal: keep, manual, and a removal whose keeper is the
// version itself. They are filtered out before counting, so they appear neither as skipped nor in
// the total, and the start entry already says 0.
TEST_F(VariantCleanerTest, LeavesVersionsThatAreNotRemovalsOfAnotherVersion) {
  const auto keeper = version("k.jpg", content(300, 1));
  const auto weak = version("m.jpg", content(100, 2));

  const auto outcome = run({decision(weak, "m.jpg", keeper, Verdict::keep),
                            decision(weak, "m.jpg", keeper, Verdict::manual), decision(weak, "m.jpg", weak)});

  EXPECT_EQ(totals(outcome), VariantCleaner::Outcome{});
  EXPECT_TRUE(trashed.empty());
  EXPECT_EQ(storedPaths(weak), (Paths{"Archiv: m.jpg", "Backup: m.jpg"}));
  EXPECT_EQ(details("cleanup.start"), Paths{"0 Versionen"});
  EXPECT_EQ(details("cleanup.completed"), Paths{"0 Versionen, 0 Dateien, 0 übersprungen"});
  EXPECT_EQ(reports, (std::vector<ScanProgress>{{.phase = ScanProgress::Phase::finished}}));
}

namespace {

// Ways to make a keeper unusable as protection. Each is applied after the keeper was recorded as
// intact on both stores.
enum class KeeperFault { sameDevice, backupChanged, neverVerified, knownMismatch, damaged };
struct KeeperCase {
  const char* name;
  KeeperFault fault;
  std::string reason;
};
void PrintTo(const KeeperCase& c, std::ostream* os) { *os << c.name; }

class VariantKeeperNotConfirmed : public VariantCleanerTest, public ::testing::WithParamInterface<KeeperCase> {
 protected:
  // Must run after version(), since most faults alter the rows or files which that call created.
  void arrange(KeeperFault fault, std::int64_t keeper) {
    switch (fault) {
      case KeeperFault::sameDevice: devices["Backup"] = "local:A"; break;
      // Same length, other bytes: the size still matches, so only reading the file again reveals
      // the change.
      case KeeperFault::backupChanged: writeFile(backupRoot / "k.jpg", content(300, 9)); break;
      case KeeperFault::neverVerified:
        // Not limited to one source, so both copies lose their verification.
        raw().run("UPDATE file SET verified_at = NULL WHERE content_id = ?", keeper);
        break;
      case KeeperFault::knownMismatch:
        // Limited to the backup row: the archive copy stays good, but one store alone is not
        // enough.
        raw().run("UPDATE file SET hash_mismatch = 1 WHERE content_id = ? AND source_id = ?", keeper, backup.id);
        break;
      case KeeperFault::damaged:
        db.saveAnalysis(keeper, std::nullopt, IntegrityStatus::truncated, std::nullopt);
        break;
    }
  }
};

}  // namespace

// The keeper must be found intact now in the archive and in a backup on
// another device; otherwise every version it would protect stays.
TEST_P(VariantKeeperNotConfirmed, LeavesEveryVersionThatNamesIt) {
  const auto keeper = version("k.jpg", content(300, 1));
  const auto a = version("a.jpg", content(100, 2));
  const auto b = version("b.jpg", content(100, 3));
  arrange(GetParam().fault, keeper);

  const auto outcome = run({decision(a, "a.jpg", keeper), decision(b, "b.jpg", keeper)});

  const auto reason = unconfirmed + GetParam().reason;
  // Both versions are skipped with the same cause. The error line puts the file name in front,
  // while the audit entry carries it as its subject.
  EXPECT_EQ(totals(outcome), (VariantCleaner::Outcome{.skipped = 2, .errors = {"a.jpg: " + reason, "b.jpg: " + reason}}));
  EXPECT_TRUE(trashed.empty());
  EXPECT_EQ(storedPaths(a), (Paths{"Archiv: a.jpg", "Backup: a.jpg"}));
  EXPECT_EQ(readFile(archiveRoot / "a.jpg"), content(100, 2));
  EXPECT_EQ(subjects("cleanup.skipped"), (Paths{"a.jpg", "b.jpg"}));
  EXPECT_EQ(details("cleanup.skipped"), (Paths{reason, reason}));
  EXPECT_EQ(details("cleanup.completed"), Paths{"0 Versionen, 0 Dateien, 2 übersprungen"});
  // Checked once for both versions: one device look-up per matching copy.
  if (GetParam().fault == KeeperFault::sameDevice) {
    // The archive and the backup copy of the keeper give 2 queries. Confirming it again for b.jpg
    // would make 4.
    EXPECT_EQ(deviceQueries, 2);
  }
}

// The generated name becomes part of the test name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Keeper, VariantKeeperNotConfirmed,
    ::testing::Values(KeeperCase{"SameDevice", KeeperFault::sameDevice, notSeparated},
                      KeeperCase{"BackupCopyChangedOnDisk", KeeperFault::backupChanged,
                                 notSeparated + " (Backup: Inhalt verändert)"},
                      KeeperCase{"NeverVerified", KeeperFault::neverVerified, notSeparated},
                      KeeperCase{"BackupCopyKnownAsChanged", KeeperFault::knownMismatch, notSeparated},
                      KeeperCase{"Damaged", KeeperFault::damaged, notSeparated}),
    [](const auto& info) { return std::string(info.param.name); });

// The ids 999 and 1000 to 1024 are never recorded, so the keeper has no digest. All 25 skips are
// counted and audited, but the error list stops at 20 entries: v0.jpg to v19.jpg.
TEST_F(VariantCleanerTest, KeeperWithoutDigestAndSkipsBeyondTwentyLines) {
  std::vector<CleanupDecision> decisions;
  for (int i = 0; i < 25; ++i) decisions.push_back(decision(1000 + i, "v" + std::to_string(i) + ".jpg", 999));

  const auto outcome = run(decisions);

  const auto reason = unconfirmed + "Löschen nicht sicher: Behaltene Version ohne Prüfsumme";
  EXPECT_EQ(outcome.skipped, 25);
  ASSERT_EQ(outcome.errors.size(), 20u);
  EXPECT_EQ(outcome.errors.back(), "v19.jpg: " + reason);
  EXPECT_EQ(audits("cleanup.skipped").size(), 25u);
  EXPECT_EQ(details("cleanup.completed"), Paths{"0 Versionen, 0 Dateien, 25 übersprungen"});
}

// A keeper confirmed early in the run and removed later by another decision
// must not go on protecting removals on the strength of that confirmation.
TEST_F(VariantCleanerTest, KeeperRemovedEarlierInTheRunIsConfirmedAgain) {
  const auto best = version("best.jpg", content(400, 1));
  const auto keeper = version("k.jpg", content(300, 2));
  const auto a = version("a.jpg", content(100, 3));
  const auto c = version("c.jpg", content(100, 4));

  // The order matters: a.jpg confirms k.jpg, the second decision removes k.jpg, and c.jpg then
  // relies on it again.
  const auto outcome =
      run({decision(a, "a.jpg", keeper), decision(keeper, "k.jpg", best), decision(c, "c.jpg", keeper)});

  // Freed is 2 × 100 for a.jpg plus 2 × 300 for k.jpg, which is 800. c.jpg is refused because no
  // copy of its keeper is left in either store.
  EXPECT_EQ(totals(outcome), (VariantCleaner::Outcome{.removedVersions = 2,
                                              .removedFiles = 4,
                                              .skipped = 1,
                                              .freed = 800,
                                              .errors = {"c.jpg: " + unconfirmed + notSeparated}}));
  EXPECT_EQ(storedPaths(c), (Paths{"Archiv: c.jpg", "Backup: c.jpg"}));
  EXPECT_EQ(readFile(archiveRoot / "c.jpg"), content(100, 4));
  EXPECT_EQ(storedPaths(best), (Paths{"Archiv: best.jpg", "Backup: best.jpg"}));
}

namespace {

// Faults of a single copy of the version to be removed; the keeper stays confirmed in each case.
enum class CopyFault { changedOnDisk, leavesRoot, absolute };
struct CopyCase {
  const char* name;
  CopyFault fault;
};
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class VariantCopyNotChecked : public VariantCleanerTest, public ::testing::WithParamInterface<CopyCase> {
 protected:
  /// Spoils the archive copy; returns the reason it stays and the file that must survive.
  std::pair<std::string, fs::path> arrange(CopyFault fault, std::int64_t archiveFile) {
    // Beside the archive root, so that ../fremd.jpg taken from that root leads exactly here.
    const auto outside = base / "fremd.jpg";
    switch (fault) {
      case CopyFault::changedOnDisk:
        writeFile(archiveRoot / "m.jpg", content(100, 9));
        return {"Datei hat sich seit der Prüfung verändert", archiveRoot / "m.jpg"};
      case CopyFault::leavesRoot:
        // Holds the very bytes of the version. A digest check would accept the file, so only the
        // path rule can keep it from being deleted.
        writeFile(outside, content(100, 2));
        raw().run("UPDATE file SET rel_path = '../fremd.jpg' WHERE id = ?", archiveFile);
        return {"Ungültiger Pfad: ../fremd.jpg", outside};
      case CopyFault::absolute:
        writeFile(outside, content(100, 2));
        raw().run("UPDATE file SET rel_path = ? WHERE id = ?", outside.string(), archiveFile);
        return {"Ungültiger Pfad: " + outside.string(), outside};
    }
    // Each enumerator returns above; this only gives the function a value for anything else.
    return {};
  }
};

}  // namespace

// One copy of the version cannot be checked: it stays, the other goes.
TEST_P(VariantCopyNotChecked, StaysWhileTheOtherCopiesGo) {
  const auto keeper = version("k.jpg", content(300, 1));
  const auto weak = version("m.jpg", content(100, 2));
  // Needs the row created by version(), because two of the faults rewrite its path by id.
  const auto [why, survivor] = arrange(GetParam().fault, idOf(archive.id, "m.jpg"));
  const auto reason = "Archiv: Löschen nicht sicher: " + why;

  const auto outcome = run({decision(weak, "m.jpg", keeper)});

  // A version counts as removed once one of its copies went, and the copy left behind counts as
  // skipped in the same outcome.
  EXPECT_EQ(totals(outcome), (VariantCleaner::Outcome{.removedVersions = 1,
                                              .removedFiles = 1,
                                              .skipped = 1,
                                              .freed = 100,
                                              .errors = {"m.jpg: " + reason}}));
  EXPECT_EQ(trashed, std::vector{backupRoot / "m.jpg"});
  EXPECT_TRUE(fs::exists(survivor));
  // Only the number is compared, since the path in the remaining row differs from fault to fault.
  EXPECT_EQ(storedPaths(weak).size(), 1u);
  EXPECT_EQ(subjects("cleanup.skipped"), Paths{"m.jpg"});
  EXPECT_EQ(details("cleanup.skipped"), Paths{reason});
  EXPECT_EQ(details("cleanup.completed"), Paths{"1 Version, 1 Datei, 1 übersprungen"});
}

INSTANTIATE_TEST_SUITE_P(Copy, VariantCopyNotChecked,
                         ::testing::Values(CopyCase{"ChangedOnDisk", CopyFault::changedOnDisk},
                                           CopyCase{"PathLeavesTheRoot", CopyFault::leavesRoot},
                                           CopyCase{"AbsolutePath", CopyFault::absolute}),
                         [](const auto& info) { return std::string(info.param.name); });

// A trash that throws does not stop the removal: the files are deleted directly and counted like
// trashed ones, 2 × 100 bytes freed. Nothing is reported as skipped.
TEST_F(VariantCleanerTest, DeletesOutrightWhenTheTrashFails) {
  const auto keeper = version("k.jpg", content(300, 1));
  const auto weak = version("m.jpg", content(100, 2));
  trash = [](const fs::path&) { throw std::runtime_error("Papierkorb nicht verfügbar"); };

  const auto outcome = run({decision(weak, "m.jpg", keeper)});

  EXPECT_EQ(totals(outcome), (VariantCleaner::Outcome{.removedVersions = 1, .removedFiles = 2, .freed = 200}));
  EXPECT_FALSE(fs::exists(archiveRoot / "m.jpg"));
  EXPECT_FALSE(fs::exists(backupRoot / "m.jpg"));
  EXPECT_TRUE(fs::exists(archiveRoot / "k.jpg"));
  EXPECT_EQ(storedPaths(weak), Paths{});
}

namespace {

// Where the stop request arrives: before anything was removed, or between the two copies of one
// version.
enum class CancelPoint { whileKeeperIsRead, afterFirstCopyTrashed };
struct CancelCase {
  const char* name;
  CancelPoint point;
  // How many copies of the weaker version are gone when the run ends.
  std::int64_t removed;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class VariantCleanerCancelled : public VariantCleanerTest, public ::testing::WithParamInterface<CancelCase> {};

}  // namespace

TEST_P(VariantCleanerCancelled, EndsTheRunAsCancelledKeepingWhatWasDone) {
  const auto keeper = version("k.jpg", content(300, 1));
  const auto weak = version("m.jpg", content(100, 2));
  if (GetParam().point == CancelPoint::whileKeeperIsRead) {
    // The first device query happens while the keeper is being confirmed, so the stop comes before
    // any removal.
    onDeviceQuery = [this] { stop.request_stop(); };
  } else {
    // The capture copies the old function before the assignment replaces it. Calling trash inside
    // instead would call this lambda again without end.
    trash = [this, move = trash](const fs::path& file) {
      move(file);
      stop.request_stop();
    };
  }

  // A stop leaves run() as an exception, so there is no outcome to compare; the audit, the trash
  // and the rows show what was done.
  EXPECT_THROW(run({decision(weak, "m.jpg", keeper)}), CancellationError);

  const auto removed = GetParam().removed;
  EXPECT_EQ(details("cleanup.cancelled"), Paths{counted(removed, "Datei", "Dateien") + " entfernt"});
  EXPECT_TRUE(audits("cleanup.completed").empty());
  EXPECT_TRUE(audits("cleanup.skipped").empty());
  EXPECT_EQ(static_cast<std::int64_t>(trashed.size()), removed);
  // The row of a copy already trashed is gone too, although the stop was requested during its
  // move: 2 - 1 leaves one.
  EXPECT_EQ(static_cast<std::int64_t>(storedPaths(weak).size()), 2 - removed);
  // Holds at both points, because the archive copy is taken first and the backup copy is not
  // reached.
  EXPECT_EQ(readFile(backupRoot / "m.jpg"), content(100, 2));
}

INSTANTIATE_TEST_SUITE_P(Stop, VariantCleanerCancelled,
                         ::testing::Values(CancelCase{"WhileTheKeeperIsReRead", CancelPoint::whileKeeperIsRead, 0},
                                           CancelCase{"AfterTheFirstCopyWentToTheTrash",
                                                      CancelPoint::afterFirstCopyTrashed, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

/// What the backup's file system reports of the weaker copy there.
enum class ShareReport { lateChangeTime, changeTimeNeverSettles, bytesChangedAfterTheRead };
// The last field tells whether the backup copy is expected to go; the archive copy goes in each
// case.
struct ShareCase {
  const char* name;
  ShareReport report;
  bool removed;
};
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class VariantOnNetworkShare : public VariantCleanerTest, public ::testing::WithParamInterface<ShareCase> {};

}  // namespace

// A network share (FUSE, sshfs) keeps a file's attributes for a while: the
// change time that a copier's placement gave a copy just written shows only
// after the copy was opened. That copy still holds the version's bytes and
// goes; one that really changes after it was read, or never holds still,
// stays.
TEST_P(VariantOnNetworkShare, RefusesOnlyACopyThatReallyChanged) {
  const auto keeper = version("k.jpg", content(300, 1));
  const auto weak = version("m.jpg", content(100, 2));
  const auto copy = backupRoot / "m.jpg";
  // Device and inode identify the copy later on, because the replaced call receives a folder
  // descriptor and a bare name instead of a full path.
  struct stat placed {};
  ASSERT_EQ(::stat(copy.c_str(), &placed), 0);
  int asked = 0;
  // Asks the real file system first and then alters the answer, so the other fields stay genuine.
  // The references it captures are locals of this test, which outlive the run.
  machine.fileStatus = [&](int folder, const char* name, struct stat* out, int flags) {
    const int rc = ::fstatat(folder, name, out, flags);
    // Failures and other files pass through unaltered and uncounted, so asked numbers only the
    // queries about the backup copy.
    if (rc != 0 || out->st_dev != placed.st_dev || out->st_ino != placed.st_ino) return rc;
    ++asked;
    switch (GetParam().report) {
      case ShareReport::lateChangeTime:
        // With a real time T the answers are T-1, T, T and so on: one jump, then steady.
        if (asked == 1) out->st_ctim.tv_sec -= 1;  // the time from before the placement
        break;
      // Gives T+1, T+2, T+3 and so on, so no two answers agree however often the cleaner asks.
      case ShareReport::changeTimeNeverSettles: out->st_ctim.tv_sec += asked; break;
      case ShareReport::bytesChangedAfterTheRead:
        // The answer was fetched before this write, so the second query still describes the old
        // state and only later ones can show the change. The new bytes have the same length.
        if (asked == 2) writeFile(copy, content(100, 9));
        break;
    }
    return rc;
  };

  const auto outcome = run({decision(weak, "m.jpg", keeper)});

  if (GetParam().removed) {
    EXPECT_EQ(totals(outcome), (VariantCleaner::Outcome{.removedVersions = 1, .removedFiles = 2, .freed = 200}));
    EXPECT_EQ(trashed, (std::vector{archiveRoot / "m.jpg", copy}));
    EXPECT_EQ(storedPaths(weak), Paths{});
    EXPECT_TRUE(audits("cleanup.skipped").empty());
  } else {
    // Both refused cases give the same text, whether the bytes changed or only the reported time
    // kept moving.
    const std::string reason = "Backup: Löschen nicht sicher: Datei hat sich seit der Prüfung verändert";
    EXPECT_EQ(totals(outcome), (VariantCleaner::Outcome{.removedVersions = 1,
                                                .removedFiles = 1,
                                                .skipped = 1,
                                                .freed = 100,
                                                .errors = {"m.jpg: " + reason}}));
    // The refusal concerns one copy: the archive copy still goes, and the version counts as
    // removed with 100 bytes freed.
    EXPECT_EQ(trashed, std::vector{archiveRoot / "m.jpg"});
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(storedPaths(weak), Paths{"Backup: m.jpg"});
    EXPECT_EQ(details("cleanup.skipped"), Paths{reason});
  }
  // Proves that the replaced call was used for this copy; otherwise the removal case could pass
  // without meeting the late change time.
  EXPECT_GT(asked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Share, VariantOnNetworkShare,
    ::testing::Values(ShareCase{"ChangeTimeOfThePlacementReportedLate", ShareReport::lateChangeTime, true},
                      ShareCase{"ChangeTimeThatNeverSettles", ShareReport::changeTimeNeverSettles, false},
                      ShareCase{"BytesChangedAfterTheRead", ShareReport::bytesChangedAfterTheRead, false}),
    [](const auto& info) { return std::string(info.param.name); });
