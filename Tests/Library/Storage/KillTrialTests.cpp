// Kill trials: an import, a backup fill, a restore, a duplicate removal or a
// version cleanup runs in a forked child that is killed with SIGKILL at a
// random instant; the run is then repeated to its end, as a user would start
// it again, and the stores are checked: no partial file under a final name,
// every content exactly once under the name of its first file, no dated
// photo in "Unsortiert", no stale temporary left, an intact database. After
// a removal: every copy it took went to the trash and is booked as removed,
// none as missing, and every info in the trash is whole and has its file.
//
// Seeds are fixed and printed on failure; ORRIN_KILL_SEED reruns one trial.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "Database/SQLite.hpp"
#include "HashEngine/FileHasher.hpp"
#include "Platform/TemporaryName.hpp"
#include "ReconciliationEngine/DuplicateRemover.hpp"
#include "ReconciliationEngine/VariantCleaner.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/BackupSync.hpp"
#include "Storage/SafeCopier.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/ForkedChild.hpp"
#include "Support/MediaFixtures.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Step { import, fill, restore, remove, clean };

const char* nameOf(Step step) {
  switch (step) {
    case Step::import: return "import";
    case Step::fill: return "fill";
    case Step::restore: return "restore";
    case Step::remove: return "remove";
    case Step::clean: return "clean";
  }
  return "?";
}

bool isRemoval(Step step) { return step == Step::remove || step == Step::clean; }

/// The contents the removal roads start from, made once per process: a few
/// large enough that a kill often lands inside a read.
const std::vector<std::string>& removalContents() {
  static const std::vector<std::string> contents = [] {
    std::vector<std::string> made;
    for (unsigned i = 0; i < 16; ++i) made.push_back(content(i % 8 == 0 ? 1 << 20 : 32 << 10, 500 + i));
    return made;
  }();
  return contents;
}

std::string photoName(std::size_t i) { return "IMG_" + std::to_string(i) + ".jpg"; }

/// The entry in "files/" that an info in "info/" belongs to.
std::string fileOfInfo(std::string name) {
  constexpr std::string_view suffix = ".trashinfo";
  if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return name;
}

/// The photos every trial starts from, made once per process: dated JPEGs
/// in three months (a few large enough that a kill often lands inside a
/// copy), one of them also under two further names, undated ones, where
/// each dated one belongs and the name its first file gives it.
struct Photos {
  TempDir folder;
  std::map<std::string, std::string> monthOf;  ///< hex digest -> "YYYY/MM" or "Unsortiert"
  std::map<std::string, std::string> nameOf;   ///< hex digest -> file name

  Photos() {
    for (int i = 0; i < 18; ++i) {
      const auto path = folder / ("Kamera/IMG_" + std::to_string(i) + ".jpg");
      const int side = i % 6 == 0 ? 1600 : 96;
      writeJPEG(path, side, side * 3 / 4, 92, static_cast<unsigned>(i + 1));
      const int month = 1 + i % 3;
      writeExif(path, {{"Exif.Photo.DateTimeOriginal", "2022:0" + std::to_string(month) + ":10 12:00:00"}});
      monthOf[hex(path)] = "2022/0" + std::to_string(month);
      nameOf[hex(path)] = path.filename().string();
    }
    // Later in the import's order than the first, so they never name it.
    fs::create_directories(folder / "Kopien");
    for (const auto* copy : {"Kamera/IMG_0_copy.jpg", "Kopien/IMG_0.jpg"})
      fs::copy_file(folder / "Kamera/IMG_0.jpg", folder / copy);
    for (int i = 0; i < 4; ++i) {
      const auto path = folder / ("Scans/Scan_" + std::to_string(i) + ".jpg");
      writeJPEG(path, 80, 60, 85, static_cast<unsigned>(100 + i));
      monthOf[hex(path)] = std::string(SafeCopier::undatedDirectory);
      nameOf[hex(path)] = path.filename().string();
    }
  }

  static std::string hex(const fs::path& path) { return hexString(FileHasher::sha256(path).sha256); }
};

const Photos& photos() {
  static const Photos shared;
  return shared;
}

/// One trial's stores and database, on disk; the database is opened only
/// for one step at a time, so a forked child never shares a connection.
class Trial {
 public:
  explicit Trial(Step step) : step_(step) {
    OrrinDatabase db(url());
    if (isRemoval(step)) {
      addBookmarkedSource(db, SourceKind::nas, "Archiv", root("Archiv"), true);
      addBookmarkedSource(db, SourceKind::backup, "Backup", root("Backup"), true);
      seedRemoval(db);
      return;
    }
    addBookmarkedSource(db, SourceKind::externalArchive, "Platte", photos().folder.path(), false);
    addBookmarkedSource(db, SourceKind::nas, "Archiv", root("Archiv"), true);
    addBookmarkedSource(db, SourceKind::backup, "Backup", root("Backup"), true);
    if (step == Step::import) return;
    run(Step::import);
    if (step == Step::fill) return;
    run(Step::fill);
    // The archive disk lost everything.
    for (const auto& e : fs::directory_iterator(root("Archiv"))) fs::remove_all(e.path());
    InventoryService(db, 4, machine_).scan(source(db, "Archiv"), {});
  }

  fs::path url() const { return dir_ / "orrin.sqlite"; }
  fs::path root(const std::string& name) const { return dir_ / name; }

  /// Runs the trial's step (or `step`) to its end, on `machine` (none: the trial's).
  void run(std::optional<Step> step = std::nullopt, const Machine* machine = nullptr) const {
    OrrinDatabase db(url());
    const auto archive = source(db, "Archiv"), backup = source(db, "Backup");
    const Machine& used = machine ? *machine : machine_;
    switch (step.value_or(step_)) {
      case Step::import: {
        const auto from = source(db, "Platte");
        InventoryService(db, 4, used).scan(from, {});
        ArchiveImporter importer(db, nullptr, {}, Clock::system(), std::nullopt, used);
        importer.importMissing(from, archive, false, -1, 4, false, {});
        break;
      }
      case Step::fill:
        BackupSync(db, Clock::system(), used).copyMissing(archive, backup, 4, {});
        break;
      case Step::restore:
        BackupSync(db, Clock::system(), used).restore(backup, archive, 4, {});
        break;
      case Step::remove: {
        // What the duplicates screen offers now: the second copies still recorded.
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < removalContents().size(); ++i)
          if (const auto id = db.fileID(archive.id, "Kopien/" + photoName(i))) ids.push_back(*id);
        DuplicateRemover::remove(ids, db, {}, {}, {}, used);
        break;
      }
      case Step::clean:
        VariantCleaner::run(decisions_, db, [](const fs::path& r) { return "local:" + r.filename().string(); }, {},
                            {}, used);
        break;
    }
  }

  /// Runs the step in a child killed after `delay` (none: never); true
  /// when the kill came before the child finished on its own.
  bool runKilledAfter(std::optional<std::chrono::microseconds> delay) const {
    const pid_t child = startChild([&] {
      run();
      return 0;
    });
    if (delay) std::this_thread::sleep_for(*delay);
    const int status = endChild(child, delay.has_value());
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the uninterrupted child failed";
    }
    return WIFSIGNALED(status);
  }

  /// Runs the removal in a child that ends right after its `moves`-th move
  /// into the trash, before the database hears of it.
  void runStoppedAfterTrashMove(int moves) const {
    const pid_t child = startChild([&] {
      int moved = 0;
      Machine stopping = machine_;
      stopping.trash = [&](const fs::path& file, const Trash::Removal& removal) {
        Trash::moveToTrash(file, *machine_.trashPlace, removal);
        if (++moved == moves) ::_exit(0);
      };
      run(std::nullopt, &stopping);
      return 1;  // the removal ended before its stop
    });
    const int status = endChild(child, false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the removal did not stop after a trash move";
  }

  /// Scans both stores, as a user would after a crash.
  void scanStores() const {
    OrrinDatabase db(url());
    for (const auto* name : {"Archiv", "Backup"}) InventoryService(db, 4, machine_).scan(source(db, name), {});
  }

  std::int64_t audited(const std::string& action) const {
    OrrinDatabase db(url());
    const auto log = db.auditLog(100000);
    return std::count_if(log.begin(), log.end(), [&](const AuditEntry& e) { return e.action == action; });
  }

  /// A day passes: temporaries left by the killed run become stale.
  void ageTemporaries() const {
    const timespec old[2] = {{std::time(nullptr) - 2 * 86400, 0}, {std::time(nullptr) - 2 * 86400, 0}};
    for (const auto* name : {"Archiv", "Backup"})
      for (const auto& e : fs::recursive_directory_iterator(root(name)))
        if (SafeCopier::isTemporaryName(e.path().filename().string()))
          ::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
  }

  /// Every store the step fills holds each photo exactly once, in the
  /// folder its date gives, and nothing else; the database is intact.
  void expectComplete(const std::string& context) const {
    if (isRemoval(step_)) return expectRemoved(context);
    std::vector<std::string> stores{"Archiv"};
    if (step_ != Step::import) stores.push_back("Backup");
    for (const auto& store : stores) {
      std::map<std::string, int> copies;
      for (const auto& e : fs::recursive_directory_iterator(root(store))) {
        if (!e.is_regular_file()) continue;
        const auto rel = e.path().lexically_relative(root(store)).string();
        EXPECT_FALSE(SafeCopier::isTemporaryName(e.path().filename().string()))
            << context << ": stale temporary " << store << "/" << rel;
        if (SafeCopier::isTemporaryName(e.path().filename().string())) continue;
        const auto digest = Photos::hex(e.path());
        const auto month = photos().monthOf.find(digest);
        if (month == photos().monthOf.end()) {
          ADD_FAILURE() << context << ": partial or foreign file " << store << "/" << rel;
          continue;
        }
        EXPECT_TRUE(rel.starts_with(month->second + "/")) << context << ": " << store << "/" << rel << " belongs in "
                                                          << month->second;
        EXPECT_EQ(e.path().filename().string(), photos().nameOf.at(digest)) << context << ": " << store << "/" << rel;
        ++copies[digest];
      }
      for (const auto& [digest, month] : photos().monthOf)
        EXPECT_EQ(copies[digest], 1) << context << ": copies in " << store << " of a photo of " << month;
    }
    SQLiteConnection raw(url().string(), false);
    EXPECT_EQ(raw.query("PRAGMA integrity_check")[0].text("integrity_check"), "ok") << context;
  }

  /// What a kill left between the trash and the database: copies the
  /// removal took away whose rows are still there, and trash infos that are
  /// temporaries or lack their file.
  struct Stopped {
    int unbooked = 0;
    int leftoverInfos = 0;
  };
  Stopped stoppedState() const {
    Stopped state;
    OrrinDatabase db(url());
    for (const auto& [store, relPath, content] : removed())
      if (!fs::exists(root(store) / relPath) && db.fileID(source(db, store).id, relPath)) ++state.unbooked;
    if (fs::exists(trash() / "info"))
      for (const auto& name : namesIn(trash() / "info"))
        if (isTemporaryName(name) || !fs::exists(fs::symlink_status(trash() / "files" / fileOfInfo(name))))
          ++state.leftoverInfos;
    return state;
  }

 private:
  /// The removal roads' stores, written and recorded directly: each content
  /// once in "Fotos/" of the archive with, for "remove", a second archive
  /// copy in "Kopien/", for "clean", a backup copy and every second content
  /// the weaker version of the one before it.
  void seedRemoval(OrrinDatabase& db) {
    const auto archive = source(db, "Archiv"), backup = source(db, "Backup");
    const auto record = [&](const Source& store, const std::string& relPath, const std::string& bytes) {
      writeFile(root(store.name) / relPath, bytes);
      const auto size = static_cast<std::int64_t>(bytes.size());
      db.upsertFiles({entry(relPath, size)}, store.id, db.recordRun(store.id, "completed"));
      const auto hashed = db.recordHash(*db.fileID(store.id, relPath), digestOf(bytes), size, "public.jpeg");
      db.saveAnalysis(hashed.contentID, std::nullopt, IntegrityStatus::ok, std::nullopt);
      return hashed.contentID;
    };
    std::vector<std::int64_t> contentIDs;
    for (std::size_t i = 0; i < removalContents().size(); ++i) {
      const auto& bytes = removalContents()[i];
      contentIDs.push_back(record(archive, "Fotos/" + photoName(i), bytes));
      record(step_ == Step::remove ? archive : backup, (step_ == Step::remove ? "Kopien/" : "Fotos/") + photoName(i),
             bytes);
      if (step_ == Step::clean && i % 2 == 1)
        decisions_.push_back({.member = {.contentID = contentIDs[i], .captureID = 1, .fileName = photoName(i)},
                              .keeperID = contentIDs[i - 1],
                              .verdict = CleanupDecision::Verdict::remove,
                              .reason = "kleiner"});
    }
  }

  fs::path trash() const { return dir_ / "Trash"; }

  /// The copies the removal road takes away: store, relative path, content.
  std::vector<std::tuple<std::string, std::string, std::size_t>> removed() const {
    std::vector<std::tuple<std::string, std::string, std::size_t>> copies;
    for (std::size_t i = 0; i < removalContents().size(); ++i) {
      if (step_ == Step::remove) copies.emplace_back("Archiv", "Kopien/" + photoName(i), i);
      if (step_ == Step::clean && i % 2 == 1)
        for (const auto* store : {"Archiv", "Backup"}) copies.emplace_back(store, "Fotos/" + photoName(i), i);
    }
    return copies;
  }

  /// Every copy the removal took is in the trash once and booked as
  /// removed, with one audit row; every other copy stays, recorded; no row
  /// is marked missing; every info in the trash is whole and has its file.
  void expectRemoved(const std::string& context) const {
    OrrinDatabase db(url());
    std::map<std::string, int> audited;
    const std::string action = step_ == Step::remove ? "duplicate.remove" : "cleanup.remove";
    for (const auto& e : db.auditLog(100000))
      if (e.action == action) ++audited[e.subject];
    std::multiset<std::string> expectedInTrash;
    for (const auto& [store, relPath, content] : removed()) {
      const std::string copy = store + ": " + relPath;
      EXPECT_FALSE(fs::exists(root(store) / relPath)) << context << ": " << copy << " stayed";
      EXPECT_FALSE(db.fileID(source(db, store).id, relPath)) << context << ": " << copy << " still recorded";
      EXPECT_EQ(audited[copy], 1) << context << ": audit rows of " << copy;
      expectedInTrash.insert(hexString(digestOf(removalContents()[content])));
    }
    std::size_t staying = 0;
    for (const auto* store : {"Archiv", "Backup"})
      for (std::size_t i = 0; i < removalContents().size(); ++i) {
        const std::string relPath = "Fotos/" + photoName(i);
        if (step_ == Step::remove && std::string(store) == "Backup") continue;
        if (step_ == Step::clean && i % 2 == 1) continue;
        ++staying;
        EXPECT_EQ(readFile(root(store) / relPath), removalContents()[i]) << context << ": " << store << "/" << relPath;
        EXPECT_TRUE(db.fileID(source(db, store).id, relPath)) << context << ": " << store << "/" << relPath;
      }
    EXPECT_EQ(staying, removalContents().size());

    SQLiteConnection raw(url().string(), false);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM file WHERE missing_since IS NOT NULL"), 0)
        << context << ": copies booked as missing";
    EXPECT_EQ(raw.query("PRAGMA integrity_check")[0].text("integrity_check"), "ok") << context;

    std::multiset<std::string> inTrash;
    for (const auto& name : namesIn(trash() / "files")) inTrash.insert(Photos::hex(trash() / "files" / name));
    EXPECT_EQ(inTrash, expectedInTrash) << context << ": the trash";
    for (const auto& name : namesIn(trash() / "info")) {
      const auto info = readFile(trash() / "info" / name);
      EXPECT_TRUE(name.ends_with(".trashinfo")) << context << ": " << name << " in the trash's info folder";
      EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=") && info.find("\nDeletionDate=") != std::string::npos &&
                  info.ends_with("\n"))
          << context << ": info " << name << " is not whole: \"" << info << "\"";
      EXPECT_TRUE(fs::exists(trash() / "files" / fileOfInfo(name))) << context << ": info " << name << " without its file";
    }
    for (const auto& name : namesIn(trash() / "files"))
      EXPECT_TRUE(fs::exists(trash() / "info" / (name + ".trashinfo"))) << context << ": " << name << " without info";
  }

  static Source source(OrrinDatabase& db, const std::string& name) {
    for (const auto& s : db.sources())
      if (s.name == name) return s;
    throw std::runtime_error("no source " + name);
  }

  Step step_;
  TempDir dir_;
  /// Copy windows as wide as asked (4), whatever this machine has; the
  /// trial's own trash, on the stores' device.
  const Machine machine_{.processors = 6,
                         .trashPlace = Trash::Environment{dir_ / "Trash", ::getuid(), [](const fs::path&) {
                                                            return std::nullopt;
                                                          }}};
  std::vector<CleanupDecision> decisions_;
};

class KillTrial : public ::testing::TestWithParam<Step> {};

TEST_P(KillTrial, RerunAfterAKillAtARandomInstantCompletesCleanly) {
  const auto step = GetParam();
  // How long a child takes for the step uninterrupted (the quicker of two,
  // as a loaded machine slows some runs): kills are spread over it.
  auto span = std::chrono::microseconds::max();
  for (int i = 0; i < 2; ++i) {
    const Trial reference(step);
    const auto start = std::chrono::steady_clock::now();
    reference.runKilledAfter(std::nullopt);
    span = std::min(span, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    reference.expectComplete(std::string(nameOf(step)) + " uninterrupted");
  }

  std::vector<unsigned> seeds;
  if (const char* one = std::getenv("ORRIN_KILL_SEED")) {
    seeds.push_back(static_cast<unsigned>(std::strtoul(one, nullptr, 10)));
  } else {
    for (unsigned i = 0; i < 40; ++i) seeds.push_back(1000 * (static_cast<unsigned>(step) + 1) + i);
  }
  // Many kills must land while the step runs, or the trial proves little. A
  // loaded or instrumented machine runs the children slower and less evenly
  // than the reference did, so kills that missed the step are made up with
  // further seeds, up to as many again.
  const int wanted = static_cast<int>(seeds.size()) / 4;
  const std::size_t planned = seeds.size();
  int killedMidway = 0;
  Trial::Stopped stopped;
  for (std::size_t n = 0; n < seeds.size(); ++n) {
    const auto seed = seeds[n];
    std::mt19937 random(seed);
    const std::chrono::microseconds delay(std::uniform_int_distribution<std::int64_t>(0, span.count())(random));
    const Trial trial(step);
    if (trial.runKilledAfter(delay)) ++killedMidway;
    if (isRemoval(step)) {
      const auto state = trial.stoppedState();
      stopped.unbooked += state.unbooked;
      stopped.leftoverInfos += state.leftoverInfos;
    }
    trial.ageTemporaries();
    trial.run();
    trial.expectComplete(std::string(nameOf(step)) + " seed " + std::to_string(seed) + " killed after " +
                         std::to_string(delay.count()) + " µs");
    if (HasFailure()) break;
    if (n + 1 == seeds.size() && planned > 1 && killedMidway < wanted && seeds.size() < 2 * planned)
      seeds.push_back(seeds.back() + 1);
  }
  if (planned > 1) {
    EXPECT_GE(killedMidway, wanted);
  }
  if (isRemoval(step)) {
    RecordProperty("copies_trashed_but_unbooked_at_the_kill", stopped.unbooked);
    RecordProperty("trash_info_leftovers_at_the_kill", stopped.leftoverInfos);
  }
}

// A removal stopped right after a move into the trash, then a scan of the
// stores before the removal runs again (a user rescans after a crash): the
// scan books each copy the removal moved as the removal it was, so no copy
// is ever missing or taken for moved, and the rerun completes the removal.
TEST(StoppedRemovalTest, AScanBeforeTheRerunBooksWhatTheRemovalMoved) {
  for (const auto step : {Step::remove, Step::clean})
    for (const int moves : {1, 3}) {
      const std::string context = std::string(nameOf(step)) + " stopped after " + std::to_string(moves) + " moves";
      const Trial trial(step);
      trial.runStoppedAfterTrashMove(moves);
      trial.scanStores();
      EXPECT_EQ(trial.audited(step == Step::remove ? "duplicate.remove" : "cleanup.remove"), moves) << context;
      trial.run();
      trial.expectComplete(context);
      EXPECT_EQ(trial.audited("file.moved"), 0) << context;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, KillTrial,
                         ::testing::Values(Step::import, Step::fill, Step::restore, Step::remove, Step::clean),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
