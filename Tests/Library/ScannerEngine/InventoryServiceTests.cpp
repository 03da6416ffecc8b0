#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "Platform/Trash.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/ThreadCapabilities.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

/// Counts how many files are worked on at the same moment, through the
/// placeholder probe that every hashing task asks first.
class ConcurrencyProbe : public PlaceholderProbe {
 public:
  bool isPlaceholder(const fs::path&) const override {
    const int now = ++running_;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    --running_;
    return false;
  }
  int most() const { return most_; }

 private:
  mutable std::atomic<int> running_{0};
  mutable std::atomic<int> most_{0};
};

/// Puts a FIFO in place of one file when its hashing task asks about it,
/// after the listing and just before the file is read.
class SwapsForFifo : public PlaceholderProbe {
 public:
  explicit SwapsForFifo(fs::path victim) : victim_(std::move(victim)) {}
  bool isPlaceholder(const fs::path& path) const override {
    if (path == victim_) replaceWithFifo(path);
    return false;
  }

 private:
  fs::path victim_;
};

/// Overwrites a file in place, as damage would: same size, a later time.
void damage(const fs::path& file, const std::string& bytes) {
  const auto time = fs::last_write_time(file);
  writeFile(file, bytes);
  fs::last_write_time(file, time + std::chrono::hours(1));
}

void touch(const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1)); }

class InventoryServiceTest : public DatabaseTest {
 protected:
  TempDir tree;
  const Machine machine{.processors = 16};

  /// The test's machine with `probe` for its placeholders.
  Machine probing(std::shared_ptr<const PlaceholderProbe> probe) const {
    auto m = machine;
    m.placeholders = std::move(probe);
    return m;
  }

  Source folderSource(SourceKind kind = SourceKind::externalArchive) {
    const auto id = db.addSource(kind, "Platte", tree.path().string(), std::nullopt, std::nullopt, std::nullopt);
    return *db.source(id);
  }
  /// Small companion files: recorded and hashed, never decoded.
  void sidecars(int count, const std::string& folder = "a") {
    for (int i = 0; i < count; ++i) writeFile(tree / folder / ("f" + std::to_string(i) + ".aae"), "inhalt " + std::to_string(i));
  }
  std::vector<ScanProgress> reports;
  InventoryService::Progress record() {
    return [this](const ScanProgress& p) { reports.push_back(p); };
  }
  std::string lastAudit(const std::string& action) {
    for (const auto& e : db.auditLog(500))
      if (e.action == action) return e.detail.value_or("");
    return "(none)";
  }
};

}  // namespace

TEST_F(InventoryServiceTest, ScanRecordsHashesAnalysesAndNoticesVanishedFiles) {
  writeJPEG(tree / "2024/IMG_1.jpg", 320, 240);
  writeJPEG(tree / "2024/IMG_2.jpg", 320, 240, 85, 2);
  fs::create_directories(tree / "copy");
  fs::copy_file(tree / "2024/IMG_1.jpg", tree / "copy/IMG_1.jpg");  // duplicate content
  sidecars(3);
  writeFile(tree / "notes.txt", "not inventoried");
  writeFile(tree / ".hidden.jpg", "x");
  writeJPEG(tree / "@eaDir/thumb.jpg", 16, 16);
  const auto source = folderSource();
  InventoryService service(db, 4, machine);

  const auto first = service.scan(source, record());
  EXPECT_EQ(first, (ScanSummary{6, 0, 6, 0, 0}));
  EXPECT_EQ(db.scanRuns(source.id, 1)[0].status, "completed");
  EXPECT_EQ(lastAudit("scan.completed"), "6 Dateien, 6 gehasht, 0 fehlend, 0 Fehler");
  EXPECT_EQ(db.lastCheck(source.id, {"scan"}), (CheckRecord{"scan", db.lastCheck(source.id, {"scan"})->finishedAt, 6, 0}));
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM content"), 5);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM integrity"), 5);  // the duplicate was analysed once
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM metadata WHERE pixel_width = 320"), 2);
  EXPECT_EQ(raw().query("SELECT media_type FROM content c JOIN file f ON f.content_id = c.id WHERE f.rel_path = '2024/IMG_2.jpg'")[0]
                .text("media_type"),
            "public.jpeg");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().phase, ScanProgress::Phase::enumerating);
  EXPECT_EQ(reports.back(), (ScanProgress{ScanProgress::Phase::finished, 6, 6, ""}));

  // Two files vanish, one moves within the source.
  fs::remove(tree / "a/f0.aae");
  fs::remove(tree / "a/f1.aae");
  fs::create_directories(tree / "moved");
  fs::rename(tree / "2024/IMG_2.jpg", tree / "moved/IMG_2.jpg");
  const auto second = service.scan(source, record());
  EXPECT_EQ(second.markedMissing, 2);  // the moved file is not counted missing
  EXPECT_EQ(second.hashed, 1);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM file WHERE rel_path = '2024/IMG_2.jpg'"), 0);
  EXPECT_EQ(lastAudit("scan.completed"), "4 Dateien, 1 gehasht, 2 fehlend, 0 Fehler");
}

// A store's file found in the trash instead of its folder: one that a
// removal of ours moved there (its info records the removal and names the
// file's path, its bytes are the recorded content) is booked as that
// removal, with its audit row; one the user trashed, one our info records
// no removal of, one with other bytes, and one deleted are missing.
TEST_F(InventoryServiceTest, AStoreFileOurRemovalTrashedIsBookedAsThatRemoval) {
  TempDir home;
  Machine trashing = machine;
  trashing.trashPlace = Trash::Environment{home / "Trash", ::getuid(), [](const fs::path&) { return std::nullopt; }};
  enum class Gone { trashed, trashedByTheUser, trashedChanged, deleted };
  const struct {
    std::string name;
    Gone how;
    Trash::Removal removal;
    bool booked;
  } rows[] = {
      {"dup.jpg", Gone::trashed, {"duplicate.remove", "Kopie bleibt: a/dup.jpg"}, true},
      {"weak.jpg", Gone::trashed, {"cleanup.remove", "Behalten: Inhalt 1 – kleiner"}, true},
      {"user.jpg", Gone::trashedByTheUser, {}, false},
      {"plain.jpg", Gone::trashed, {}, false},
      {"changed.jpg", Gone::trashedChanged, {"duplicate.remove", "Kopie bleibt: a/changed.jpg"}, false},
      {"deleted.jpg", Gone::deleted, {}, false},
  };
  for (const auto& row : rows) writeFile(tree / row.name, "Inhalt " + row.name);
  writeFile(tree / "stays.jpg", "bleibt");
  const auto store = folderSource(SourceKind::nas);
  InventoryService service(db, 4, trashing);
  service.scan(store, {});

  for (const auto& row : rows) {
    const auto path = tree / row.name;
    if (row.how == Gone::deleted) {
      fs::remove(path);
      continue;
    }
    if (row.how == Gone::trashedChanged) writeFile(path, "andere Bytes");
    const auto placed = Trash::moveToTrash(path, *trashing.trashPlace, row.removal);
    if (row.how == Gone::trashedByTheUser) {
      const auto info = readFile(placed.info);
      writeFile(placed.info, info.substr(0, info.find("X-TessaroAmbrelon")));
    }
  }
  EXPECT_EQ(service.scan(store, {}).markedMissing, 4);

  for (const auto& row : rows) {
    const auto id = db.fileID(store.id, row.name);
    std::vector<AuditEntry> audits;
    for (const auto& e : db.auditLog(500))
      if (e.subject == "Platte: " + row.name) audits.push_back(e);
    if (row.booked) {
      EXPECT_FALSE(id) << row.name;
      ASSERT_EQ(audits.size(), 1u) << row.name;
      EXPECT_EQ(audits[0].action, row.removal.action);
      EXPECT_EQ(audits[0].detail, row.removal.detail);
    } else {
      ASSERT_TRUE(id) << row.name;
      EXPECT_TRUE(db.file(*id)->missing) << row.name;
      EXPECT_TRUE(audits.empty()) << row.name;
    }
  }
  EXPECT_FALSE(db.file(*db.fileID(store.id, "stays.jpg"))->missing);
}

// Only this program writes into the archive and the backups: a file there
// whose size or time changed is read again by the scan, and one whose bytes
// no longer have its content is marked changed since the check, counted
// among the scan's findings and named. A file that only got a new time takes
// it; unchanged files are not read. Other sources hash a changed file anew.
TEST_F(InventoryServiceTest, AScanReadsAgainTheChangedFilesOfAStore) {
  const struct {
    SourceKind kind;
    std::set<std::string> readAgain;
    std::int64_t hashed, changed;
  } rows[] = {{SourceKind::nas, {"damaged.aae", "touched.aae"}, 0, 1},
              {SourceKind::backup, {"damaged.aae", "touched.aae"}, 0, 1},
              {SourceKind::externalArchive, {}, 2, 0}};
  // The files the scan read again, as its progress names them.
  std::set<std::string> read;
  const auto record = [&](const ScanProgress& p) {
    if (p.phase == ScanProgress::Phase::hashing && !p.currentItem.empty()) read.insert(p.currentItem);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(text(row.kind)));
    TempDir root;
    for (const char* name : {"damaged.aae", "touched.aae", "same.aae"}) writeFile(root / name, name);
    const auto source = *db.source(
        db.addSource(row.kind, "Speicher", root.path().string(), std::nullopt, std::nullopt, std::nullopt));
    InventoryService service(db, 4, machine);
    service.scan(source, {});
    const auto damagedID = *db.fileID(source.id, "damaged.aae");
    const auto content = db.file(damagedID)->contentID;
    const auto mismatchesBefore = audits("integrity.mismatch").size();

    damage(root / "damaged.aae", "DAMAGED.aae");
    touch(root / "touched.aae");
    read.clear();
    const auto summary = service.scan(source, record);
    EXPECT_EQ(read, row.readAgain);
    EXPECT_EQ(summary.hashed, row.hashed);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(summary.changed, row.changed);
    const auto expectedNames = row.changed ? std::vector<std::string>{"damaged.aae"} : std::vector<std::string>{};
    EXPECT_EQ(summary.changedPaths, expectedNames);
    EXPECT_EQ(db.lastCheck(source.id, {"scan"})->problems, row.changed);
    const bool store = row.changed > 0;
    EXPECT_EQ(db.file(damagedID)->hashMismatch, store);
    EXPECT_EQ(db.file(damagedID)->contentID == content, store);  // damage never becomes a new content
    EXPECT_FALSE(db.file(*db.fileID(source.id, "touched.aae"))->hashMismatch);
    const auto mismatches = audits("integrity.mismatch");
    ASSERT_EQ(mismatches.size(), mismatchesBefore + row.changed);
    if (store) EXPECT_EQ(mismatches.back().subject, "damaged.aae");

    // Judged once, both took their new status: nothing is read again.
    read.clear();
    const auto again = service.scan(source, record);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(again.hashed, 0);
    EXPECT_EQ(again.changed, 0);
    EXPECT_EQ(db.file(damagedID)->hashMismatch, store);
    EXPECT_EQ(db.lastCheck(source.id, {"scan"})->problems, row.changed);  // still a finding
  }
}

/// Stops a run when a file is asked about for the second time: the walk
/// asks first, a task about to read it again second.
class StopsAtASecondRead : public PlaceholderProbe {
 public:
  explicit StopsAtASecondRead(std::string name) : name_(std::move(name)) {}
  bool isPlaceholder(const fs::path& path) const override {
    if (path.filename() == name_ && ++asked_ == 2) stop.request_stop();
    return false;
  }
  mutable std::stop_source stop;

 private:
  std::string name_;
  mutable std::atomic<int> asked_{0};
};

// A scan stopped before it read a changed file again leaves the file's
// recorded status as it was: the next scan still finds the change.
TEST_F(InventoryServiceTest, AChangedStoreFileAScanDidNotReadIsLeftForTheNext) {
  writeFile(tree / "a.aae", "a.aae");
  const auto source = folderSource(SourceKind::nas);
  InventoryService(db, 2, machine).scan(source, {});
  damage(tree / "a.aae", "A.aae");

  const auto probe = std::make_shared<StopsAtASecondRead>("a.aae");
  EXPECT_THROW(InventoryService(db, 2, probing(probe)).scan(source, {}, probe->stop.get_token()), CancellationError);
  const auto id = *db.fileID(source.id, "a.aae");
  EXPECT_FALSE(db.file(id)->hashMismatch);
  const auto summary = InventoryService(db, 2, machine).scan(source, {});
  EXPECT_EQ(summary.changed, 1);
  EXPECT_TRUE(db.file(id)->hashMismatch);
}

// A verification between a removal that was stopped after it moved a copy
// to the trash and the removal's rerun finds the copy there, not
// unreadable: it books it as that removal, as a scan would. A copy another
// program trashed is no removal of ours.
TEST_F(InventoryServiceTest, AVerificationBooksTheCopyAStoppedRemovalTrashed) {
  TempDir home;
  Machine trashing = machine;
  trashing.trashPlace = Trash::Environment{home / "Trash", ::getuid(), [](const fs::path&) { return std::nullopt; }};
  for (const char* name : {"a.aae", "ours.aae", "user.aae"}) writeFile(tree / name, name);
  const auto store = folderSource(SourceKind::nas);
  InventoryService service(db, 4, trashing);
  service.scan(store, {});
  const Trash::Removal removal{"duplicate.remove", "Kopie bleibt: a.aae"};
  Trash::moveToTrash(tree / "ours.aae", *trashing.trashPlace, removal);
  const auto placed = Trash::moveToTrash(tree / "user.aae", *trashing.trashPlace, removal);
  const auto info = readFile(placed.info);
  writeFile(placed.info, info.substr(0, info.find("X-TessaroAmbrelon")));

  EXPECT_EQ(service.verify(store, {}), (InventoryService::VerifyResult{1, 0, 1}));
  EXPECT_FALSE(db.fileID(store.id, "ours.aae"));
  const auto booked = audits("duplicate.remove");
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0].subject, "Platte: ours.aae");
  EXPECT_EQ(booked[0].detail, removal.detail);
  EXPECT_EQ(db.file(*db.fileID(store.id, "user.aae"))->availability, Availability::unreadable);
  EXPECT_EQ(lastAudit("verify.completed"), "1 geprüft, 0 Abweichungen, 1 nicht lesbar");
}

TEST_F(InventoryServiceTest, PagesRunInABoundedWindow) {
  sidecars(450);
  auto probe = std::make_shared<ConcurrencyProbe>();
  const auto source = folderSource();
  InventoryService service(db, 4, probing(probe));
  EXPECT_EQ(service.scan(source, record()).hashed, 450);
  EXPECT_LE(probe->most(), 4);
  EXPECT_GE(probe->most(), 2);
  std::vector<std::int64_t> processed;
  for (const auto& r : reports)
    if (r.phase == ScanProgress::Phase::hashing) {
      EXPECT_EQ(r.total, 450);
      processed.push_back(r.processed);
    }
  // The phase is announced before the first file is read, then each file once.
  ASSERT_EQ(processed.size(), 451u);
  for (std::size_t i = 0; i < processed.size(); ++i) EXPECT_EQ(processed[i], static_cast<std::int64_t>(i));

  EXPECT_EQ(InventoryService(db, 0, machine).parallelism(), 1);
  EXPECT_EQ(InventoryService(db, 1000, machine).parallelism(), machine.maxBlockingTasks());
}

TEST_F(InventoryServiceTest, CancelledHashingLeavesTheRestForTheNextRun) {
  sidecars(450);
  const auto source = folderSource();
  InventoryService service(db, 2, machine);
  std::stop_source stop;
  EXPECT_THROW(service.scan(source,
                            [&](const ScanProgress& p) {
                              if (p.phase == ScanProgress::Phase::hashing && p.processed >= 100) stop.request_stop();
                            },
                            stop.get_token()),
               CancellationError);
  EXPECT_EQ(db.scanRuns(source.id, 1)[0].status, "completed");
  const auto left = db.pendingHashCount(source.id, false);
  EXPECT_GT(left, 0);
  EXPECT_LT(left, 450);
  EXPECT_EQ(lastAudit("scan.hash_cancelled"), "Erfassung vollständig, " + std::to_string(left) + " Dateien noch ohne Prüfsumme");
  EXPECT_FALSE(db.lastCheck(source.id, {"scan"}));

  const auto rerun = service.scan(source, record());
  EXPECT_EQ(rerun.hashed, left);
  EXPECT_EQ(db.pendingHashCount(source.id, false), 0);
}

TEST_F(InventoryServiceTest, TakeoutSidecarsGiveDatesAndOriginalNames) {
  const std::string full = "Sommerurlaub am Gardasee mit der ganzen Familie.jpg";  // 51 characters
  const std::string cut = full.substr(0, 47 - 4) + ".jpg";
  writeJPEG(tree / "Takeout/Google Fotos/2019/" / "IMG_1.jpg", 64, 48);
  writeFile(tree / "Takeout/Google Fotos/2019/IMG_1.jpg.json",
            R"({"title":"IMG_1.jpg","photoTakenTime":{"timestamp":"1561975200"}})");
  writeJPEG(tree / "Takeout/Google Fotos/2019/" / cut, 64, 48, 80, 3);
  writeFile(tree / "Takeout/Google Fotos/2019/long.json",
            R"({"title":")" + full + R"(","photoTakenTime":{"timestamp":"1562061600"}})");
  const auto source = folderSource(SourceKind::googleTakeout);
  InventoryService service(db, 2, machine);
  EXPECT_EQ(service.scan(source, record()).filesSeen, 2);
  const auto one = *db.file(idOf(source.id, "Takeout/Google Fotos/2019/IMG_1.jpg"));
  EXPECT_EQ(one.takenAt, 1561975200.0);
  const auto longRow = raw().query("SELECT taken_at, original_name FROM file WHERE rel_path LIKE '%Gardasee%'");
  ASSERT_EQ(longRow.size(), 1u);
  EXPECT_EQ(longRow[0].date("taken_at"), 1562061600.0);
  EXPECT_EQ(longRow[0].text("original_name"), full);
}

TEST_F(InventoryServiceTest, ASidecarSwappedForAFifoIsPassedOver) {
  writeJPEG(tree / "Takeout/IMG_1.jpg", 64, 48);
  writeFile(tree / "Takeout/IMG_1.jpg.json", R"({"title":"IMG_1.jpg","photoTakenTime":{"timestamp":"1561975200"}})");
  writeJPEG(tree / "Takeout/IMG_2.jpg", 64, 48, 80, 3);
  writeFile(tree / "Takeout/IMG_2.jpg.json", R"({"title":"IMG_2.jpg","photoTakenTime":{"timestamp":"1562061600"}})");
  const auto sidecar = tree / "Takeout/IMG_2.jpg.json";
  const auto source = folderSource(SourceKind::googleTakeout);
  InventoryService service(db, 2, machine);
  // The listing is done once its last batch is reported; the sidecars are read after it.
  const auto swapAfterListing = [&](const ScanProgress& p) {
    if (p.phase == ScanProgress::Phase::enumerating && p.processed > 0 && !fs::is_fifo(sidecar))
      replaceWithFifo(sidecar);
  };
  EXPECT_EQ(finishesInTime({sidecar}, [&] { return service.scan(source, swapAfterListing).filesSeen; }), 2);
  EXPECT_EQ(db.file(idOf(source.id, "Takeout/IMG_1.jpg"))->takenAt, 1561975200.0);
  EXPECT_FALSE(db.file(idOf(source.id, "Takeout/IMG_2.jpg"))->takenAt);
}

TEST_F(InventoryServiceTest, FilesSwappedForFifosFailAloneInHashingAndVerification) {
  sidecars(4);
  const auto source = folderSource();
  const auto hashed = tree / "a/f1.aae";
  InventoryService service(db, 2, probing(std::make_shared<SwapsForFifo>(hashed)));
  const auto summary = finishesInTime({hashed}, [&] { return service.scan(source, record()); });
  EXPECT_EQ(summary.hashed, 3);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_EQ(lastAudit("file.unreadable"), "Keine reguläre Datei: " + hashed.string());
  EXPECT_EQ(db.file(idOf(source.id, "a/f1.aae"))->availability, Availability::unreadable);

  InventoryService plain(db, 2, machine);
  const auto verified = tree / "a/f2.aae";
  replaceWithFifo(verified);
  EXPECT_EQ(finishesInTime({verified}, [&] { return plain.verify(source, record()); }),
            (InventoryService::VerifyResult{2, 0, 1}));
  EXPECT_EQ(db.file(idOf(source.id, "a/f2.aae"))->availability, Availability::unreadable);
  EXPECT_EQ(lastAudit("verify.completed"), "2 geprüft, 0 Abweichungen, 1 nicht lesbar");
}

TEST_F(InventoryServiceTest, VerifyCountsMatchesChangesAndUnreadableFiles) {
  sidecars(10);
  const auto source = folderSource();
  InventoryService service(db, 3, machine);
  service.scan(source, record());
  writeFile(tree / "a/f1.aae", "verändert 1");
  writeFile(tree / "a/f2.aae", "verändert 2");
  fs::remove(tree / "a/f3.aae");
  fs::create_symlink(tree / "a/f4.aae", tree / "a/f3.aae");  // never read through a link
  reports.clear();
  const auto result = service.verify(source, record());
  EXPECT_EQ(result, (InventoryService::VerifyResult{9, 2, 1}));
  EXPECT_EQ(db.lastCheck(source.id, {"verify"})->problems, 3);
  EXPECT_EQ(db.lastCheck(source.id, {"verify"})->checked, 9);
  EXPECT_EQ(lastAudit("verify.completed"), "9 geprüft, 2 Abweichungen, 1 nicht lesbar");
  EXPECT_EQ(reports.back().processed, 10);
  EXPECT_TRUE(db.file(idOf(source.id, "a/f1.aae"))->hashMismatch);

  // Bytes that change under the same size and time (decay) are not read
  // again by a scan, yet its check counts the change the verification found.
  service.scan(source, record());
  const auto decayed = tree / "a/f5.aae";
  const auto time = fs::last_write_time(decayed);
  writeFile(decayed, "inhalt X");
  fs::last_write_time(decayed, time);
  service.verify(source, record());
  service.scan(source, record());
  ASSERT_TRUE(db.file(idOf(source.id, "a/f5.aae"))->hashMismatch);
  EXPECT_EQ(db.lastCheck(source.id, {"scan"})->problems, 1);

  fs::remove_all(tree.path());
  try {
    service.verify(source, record());
    ADD_FAILURE() << "no error";
  } catch (const OrrinError& e) {
    EXPECT_EQ(e.description(), "Quelle nicht erreichbar: Platte (" + tree.path().string() +
                                   ") \u2013 ist das Volume eingebunden?");
  }
}

TEST_F(InventoryServiceTest, ReadErrorsKeepEverythingPresent) {
  sidecars(4);
  const auto source = folderSource();
  InventoryService service(db, 2, machine);
  service.scan(source, record());
  for (const char* folder : {"x", "y", "z"}) {
    fs::create_directories(tree / folder);
    fs::permissions(tree / folder, fs::perms::none);
  }
  fs::remove(tree / "a/f0.aae");
  // Without the capabilities by which root reads every folder; the scan's
  // own threads start from this one and inherit that.
  ScanSummary summary;
  onOwnThread([&] {
    dropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
    summary = service.scan(source, record());
  });
  for (const char* folder : {"x", "y", "z"}) fs::permissions(tree / folder, fs::perms::owner_all);
  EXPECT_EQ(summary.enumerationErrors, 3);
  EXPECT_EQ(summary.markedMissing, 0);
  EXPECT_EQ(db.scanRuns(source.id, 1)[0].error, "3 Lesefehler");
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM check_run"), 1);  // only the first, error-free scan
  EXPECT_FALSE(db.file(idOf(source.id, "a/f0.aae"))->missing);
}

TEST_F(InventoryServiceTest, BlockingTaskCapAndPlaceholderDownload) {
  struct Case { int processors, cap; };
  for (const auto& c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{8, 6}, Case{64, 62}}) {
    EXPECT_EQ(Machine{.processors = c.processors}.maxBlockingTasks(), c.cap) << c.processors;
  }

  // A placeholder that stays one after its download is reported by name.
  class Always : public PlaceholderProbe {
    bool isPlaceholder(const fs::path&) const override { return true; }
  };
  writeFile(tree / "cloud.jpg", "bytes");
  ArchiveImporter::download(tree / "cloud.jpg", nullptr);  // a local file passes through
  const Always always{};
  try {
    ArchiveImporter::download(tree / "cloud.jpg", &always);
    ADD_FAILURE() << "no error";
  } catch (const OrrinError& e) {
    EXPECT_EQ(e.description(), "Quelle nicht erreichbar: cloud.jpg ist weiterhin nur in der Cloud");
  }
  EXPECT_THROW(ArchiveImporter::download(tree / "fehlt.jpg", &always), std::system_error);
}

TEST_F(InventoryServiceTest, OneDrivePlaceholdersAreDownloadedOthersOnlyMarked) {
  class Always : public PlaceholderProbe {
    bool isPlaceholder(const fs::path&) const override { return true; }
  };
  sidecars(3);
  const auto folder = folderSource();
  InventoryService service(db, 2, probing(std::make_shared<Always>()));
  const auto summary = service.scan(folder, record());
  EXPECT_EQ(summary.hashed, 0);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_EQ(db.file(idOf(folder.id, "a/f0.aae"))->availability, Availability::placeholder);
}

TEST_F(InventoryServiceTest, CallersWithoutProgressDisplayPassAnEmptyCallback) {
  sidecars(2);
  const auto source = folderSource();
  InventoryService service(db, 2, machine);
  EXPECT_EQ(service.scan(source, {}), (ScanSummary{2, 0, 2, 0, 0}));
  EXPECT_EQ(service.verify(source, {}), (InventoryService::VerifyResult{2, 0, 0}));
}
