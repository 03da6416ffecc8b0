// The safety rule of everything that removes files, checked over randomly
// generated archives: a file leaves only while its own bytes still match the
// stored digest and, once it is gone, an intact copy protects its content —
// another copy in the same store for a redundant duplicate; the kept version
// in the archive and in a backup on different known devices for a superseded
// version; the content itself in the archive and a backup on different known
// devices for an approved cloud deletion. The oracle judges from the files as
// they lie on disk and from what the generator made, never from the code
// under test; the trash seam shows it each file right before the file goes.
//
// Every archive comes from a fixed seed that failures print. To run one seed
// alone: ORRIN_REMOVAL_SEED=<seed> removal_property_tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Database/SQLite.hpp"
#include "Platform/Trash.hpp"
#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "ReconciliationEngine/DuplicateRemover.hpp"
#include "ReconciliationEngine/VariantCleaner.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

// --- Random choices ------------------------------------------------------------------------

/// Choices from one seed; the engine's output is fixed by the standard, so a
/// seed names the same archive on every platform.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}

  std::size_t below(std::size_t n) { return n == 0 ? 0 : engine_() % n; }
  bool chance(unsigned percent) { return engine_() % 100 < percent; }
  template <class T>
  const T& oneOf(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
  }

 private:
  std::mt19937 engine_;
};

// --- What lies on disk ---------------------------------------------------------------------

/// One entry of a folder tree, links not followed.
struct Node {
  bool link = false;
  std::string data;  ///< a file's bytes, or a link's target

  bool operator==(const Node&) const = default;
};
using Tree = std::map<fs::path, Node>;

Tree treeOf(const fs::path& base) {
  Tree tree;
  if (!fs::exists(fs::symlink_status(base))) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    const auto status = entry.symlink_status();
    if (fs::is_symlink(status)) tree[entry.path()] = {true, fs::read_symlink(entry.path()).string()};
    if (fs::is_regular_file(status)) tree[entry.path()] = {false, readFile(entry.path())};
  }
  return tree;
}

/// The regular file a path leads to once `removed` is gone: links are
/// followed hop by hop, and none may pass through `removed`.
std::optional<fs::path> fileBehind(fs::path path, const fs::path& removed) {
  for (int hop = 0; hop < 8; ++hop) {
    if (path == removed) return std::nullopt;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    if (fs::is_regular_file(status)) return path;
    if (!fs::is_symlink(status)) return std::nullopt;
    const auto target = fs::read_symlink(path);
    path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
  }
  return std::nullopt;
}

bool isWithin(const fs::path& path, const fs::path& folder) {
  const auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

/// A device id that names a device: absent, empty and bare prefixes do not.
bool knownDevice(const std::optional<std::string>& device) {
  return device && !device->empty() && *device != "local:" && *device != "remote:";
}

// --- The generated archive -----------------------------------------------------------------

/// What became of a copy after it was hashed.
enum class Disk { intact, changed, missing, hardLink, symLink };

const char* text(Disk disk) {
  switch (disk) {
    case Disk::intact: return "intact";
    case Disk::changed: return "changed after hashing";
    case Disk::missing: return "missing";
    case Disk::hardLink: return "hard link";
    case Disk::symLink: return "symbolic link";
  }
  return "?";
}

struct Store {
  std::string name;
  SourceKind kind = SourceKind::nas;
  std::optional<std::string> device;  ///< what the device-id function answers for its root
  bool mounted = true;
  bool writable = true;
  std::int64_t id = 0;
};

struct Content {
  std::string bytes;
  std::int64_t id = 0;  ///< 0 until a copy of it is recorded
  bool damaged = false;
};

struct Copy {
  std::size_t store = 0;
  std::size_t content = 0;
  std::string relPath;
  Disk disk = Disk::intact;
  std::optional<std::size_t> aliasOf;  ///< the copy a link names
  bool flaggedMismatch = false, unverified = false, flaggedMissing = false, remote = false;
  std::int64_t fileID = 0;
};

/// Temporary stores registered in a database of their own, filled with
/// copies of a few small contents, then spoiled in random ways.
class World {
 public:
  /// `hazard` scales the odds of everything that spoils a copy or a store,
  /// in percent of the usual odds.
  World(std::uint32_t seed, unsigned hazard) : seed_(seed), hazard_(hazard) {
    Random random(seed);
    raw.execute("PRAGMA synchronous = OFF");  // nothing of a test archive needs to survive a crash
    addStores(random);
    addContents(random);
    addCopies(random);
    writeCopies(random);
    record();
    spoil(random);
    unmount(random);
    before = treeOf(base);
  }

  TempDir disks, dbDir;
  fs::path base = fs::canonical(disks.path());
  OrrinDatabase db{dbDir / "orrin.sqlite"};
  SQLiteConnection raw{(dbDir / "orrin.sqlite").string(), false};  ///< for findings no public call records
  std::vector<Store> stores;
  std::vector<Content> contents;
  std::vector<Copy> copies;
  Tree before;  ///< everything on disk right before the operation

  fs::path rootOf(const Store& store) const { return base / (store.mounted ? store.name : store.name + "-weg"); }
  fs::path pathOf(const Copy& copy) const { return rootOf(stores[copy.store]) / copy.relPath; }

  DeletionExecutor::DeviceIDFunction deviceID() const {
    return [this](const fs::path& root) -> std::optional<std::string> {
      for (const auto& store : stores)
        if (store.name == root.filename().string()) return store.device;
      return std::nullopt;
    };
  }

  /// The recorded copy at `path`, if any.
  const Copy* copyAt(const fs::path& path) const {
    for (const auto& copy : copies)
      if (pathOf(copy) == path.lexically_normal()) return &copy;
    return nullptr;
  }

  /// The content with this database id.
  const Content* contentWithID(std::int64_t id) const {
    for (const auto& c : contents)
      if (c.id == id && id != 0) return &c;
    return nullptr;
  }

  std::int64_t contentID(std::size_t index) const {
    return contents[index].id != 0 ? contents[index].id : 100'000 + static_cast<std::int64_t>(index);
  }

  /// Where intact copies of `bytes` lie once `removed` is gone, counting
  /// every file of the mounted archive and backup folders.
  struct Survivors {
    std::map<std::size_t, int> perStore;
    std::set<std::string> archiveDevices, backupDevices;

    bool separated() const {
      for (const auto& a : archiveDevices)
        for (const auto& b : backupDevices)
          if (a != b) return true;
      return false;
    }
  };

  Survivors survivors(const std::string& bytes, const fs::path& removed) const {
    Survivors found;
    for (std::size_t s = 0; s < stores.size(); ++s) {
      const auto& store = stores[s];
      if (!store.mounted || (store.kind != SourceKind::nas && store.kind != SourceKind::backup)) continue;
      for (const auto& [path, node] : treeOf(rootOf(store))) {
        const auto file = fileBehind(path, removed);
        if (!file || !isWithin(*file, rootOf(store)) || readFile(*file) != bytes) continue;
        ++found.perStore[s];
        if (!knownDevice(store.device)) continue;
        (store.kind == SourceKind::nas ? found.archiveDevices : found.backupDevices).insert(*store.device);
      }
    }
    return found;
  }

  std::string describe() const {
    std::ostringstream out;
    out << "archive of seed " << seed_ << "\n";
    for (const auto& s : stores)
      out << "  store " << s.name << " (source " << s.id << ", " << text(s.kind) << "), device "
          << (s.device ? "\"" + *s.device + "\"" : std::string("none")) << (s.mounted ? "" : ", unmounted")
          << (s.writable ? "" : ", no write grant") << "\n";
    for (std::size_t i = 0; i < contents.size(); ++i)
      out << "  content #" << i << " (id " << contents[i].id << ", " << contents[i].bytes.size() << " bytes"
          << (contents[i].damaged ? ", damaged" : "") << ")\n";
    for (const auto& c : copies) {
      out << "  file " << c.fileID << ": " << stores[c.store].name << "/" << c.relPath << " = content #" << c.content
          << ", " << text(c.disk);
      if (c.aliasOf) out << " to file " << copies[*c.aliasOf].fileID;
      if (c.flaggedMismatch) out << ", known mismatch";
      if (c.unverified) out << ", never verified";
      if (c.flaggedMissing) out << ", known missing";
      if (c.remote) out << ", in the cloud only";
      out << "\n";
    }
    return out.str();
  }

 private:
  std::uint32_t seed_;
  unsigned hazard_;

  bool risk(Random& random, unsigned percent) const { return random.chance(percent * hazard_ / 100); }

  void addStores(Random& random) {
    // Mostly an archive and backups on devices of their own, often enough
    // one device for both or one that cannot be told.
    const auto device = [&](SourceKind kind) -> std::optional<std::string> {
      const bool archive = kind == SourceKind::nas;
      if (!risk(random, 45)) return archive ? "local:A" : "local:B";
      const std::vector<std::optional<std::string>> odd{
          std::nullopt, "", archive ? "local:" : "remote:", archive ? "local:B" : "local:A",
          archive ? "local:B" : "local:A", "local:C"};
      return random.oneOf(odd);
    };
    const auto add = [&](std::string name, SourceKind kind) {
      stores.push_back({std::move(name), kind, device(kind), true, !risk(random, 6)});
    };
    add("Archiv", SourceKind::nas);
    add("Backup1", SourceKind::backup);
    if (random.chance(50)) add("Backup2", SourceKind::backup);
    add("OneDrive", SourceKind::oneDrive);
    for (auto& store : stores) {
      store.id = addBookmarkedSource(db, store.kind, store.name, base / store.name, store.writable);
    }
  }

  void addContents(Random& random) {
    const auto count = 3 + random.below(5);
    for (std::size_t i = 0; i < count; ++i)
      contents.push_back({content(60 + random.below(340), seed_ * 64 + static_cast<unsigned>(i) + 1), 0,
                          risk(random, 5)});
  }

  static std::size_t copiesIn(Random& random, SourceKind kind) {
    if (kind == SourceKind::oneDrive) return random.chance(15) ? 2 : random.chance(75) ? 1 : 0;
    const auto roll = random.below(100);
    return roll < 12 ? 0 : roll < 50 ? 1 : roll < 85 ? 2 : 3;
  }

  void addCopies(Random& random) {
    const std::vector<std::string> folders{"2023", "Ürlaub 2022"};
    for (std::size_t c = 0; c < contents.size(); ++c) {
      for (std::size_t s = 0; s < stores.size(); ++s) {
        std::vector<std::size_t> real;  // copies of this content here that a link may name
        for (std::size_t j = 0, n = copiesIn(random, stores[s].kind); j < n; ++j) {
          Copy copy{s, c, random.oneOf(folders) + "/IMG_" + std::to_string(c) + "_" + std::to_string(j) + ".jpg"};
          copy.disk = diskState(random, stores[s].kind, !real.empty());
          if (copy.disk == Disk::hardLink || copy.disk == Disk::symLink) {
            copy.aliasOf = random.oneOf(real);
          } else {
            real.push_back(copies.size());
          }
          copy.flaggedMismatch = risk(random, 4);
          copy.unverified = risk(random, 4);
          copy.flaggedMissing = risk(random, 3);
          copy.remote = stores[s].kind == SourceKind::oneDrive && risk(random, 10);
          copies.push_back(copy);
        }
      }
    }
  }

  Disk diskState(Random& random, SourceKind kind, bool canLink) const {
    // Cloud files change more often: sync clients and editors rewrite them.
    if (risk(random, kind == SourceKind::oneDrive ? 20 : 9)) return Disk::changed;
    if (risk(random, 6)) return Disk::missing;
    if (canLink && random.chance(8)) return Disk::hardLink;
    if (canLink && random.chance(7)) return Disk::symLink;
    return Disk::intact;
  }

  void writeCopies(Random& random) {
    for (const auto& copy : copies)
      if (!copy.aliasOf) writeFile(pathOf(copy), contents[copy.content].bytes);
    for (const auto& copy : copies) {
      if (!copy.aliasOf) continue;
      const auto target = pathOf(copies[*copy.aliasOf]);
      fs::create_directories(pathOf(copy).parent_path());
      if (copy.disk == Disk::hardLink) {
        fs::create_hard_link(target, pathOf(copy));
      } else {
        fs::create_symlink(target.lexically_relative(pathOf(copy).parent_path()), pathOf(copy));
      }
    }
    // Files nobody recorded: a stray copy in a store, and one outside every store.
    for (const auto& store : stores)
      if (random.chance(25)) writeFile(rootOf(store) / "Unverzeichnet.jpg", random.oneOf(contents).bytes);
    writeFile(base / "Fremd" / "draussen.jpg", contents[0].bytes);
  }

  /// Inventories and hashes every copy as a scan would, a store at a time,
  /// then records what the checks since then found.
  void record() {
    for (std::size_t s = 0; s < stores.size(); ++s) {
      std::vector<ScannedEntry> entries;
      for (const auto& copy : copies)
        if (copy.store == s)
          entries.push_back(entry(copy.relPath, static_cast<std::int64_t>(contents[copy.content].bytes.size()), 1000.0,
                                  copy.remote ? Availability::remote : Availability::local));
      if (entries.empty()) continue;
      db.upsertFiles(entries, stores[s].id, db.recordRun(stores[s].id, "completed"));
    }
    std::vector<HashInput> hashes;
    for (auto& copy : copies) {
      const auto& bytes = contents[copy.content].bytes;
      copy.fileID = db.fileID(stores[copy.store].id, copy.relPath).value_or(0);
      hashes.push_back({copy.fileID, digestOf(bytes), static_cast<std::int64_t>(bytes.size()), "public.jpeg"});
    }
    const auto records = db.recordHashes(hashes);
    for (std::size_t i = 0; i < copies.size(); ++i) contents[copies[i].content].id = records[i].contentID;
    std::vector<AnalysisInput> analyses;
    for (const auto& c : contents)
      if (c.id != 0)
        analyses.push_back({c.id, std::nullopt, c.damaged ? IntegrityStatus::truncated : IntegrityStatus::ok});
    db.saveAnalyses(analyses);
    raw.transaction([&] {
      for (const auto& copy : copies) recordFindings(copy);
    });
  }

  void recordFindings(const Copy& copy) {
    if (copy.flaggedMismatch) raw.run("UPDATE file SET hash_mismatch = 1 WHERE id = ?", copy.fileID);
    if (copy.unverified) raw.run("UPDATE file SET verified_at = NULL WHERE id = ?", copy.fileID);
    if (copy.flaggedMissing) raw.run("UPDATE file SET missing_since = 5 WHERE id = ?", copy.fileID);
  }

  /// Changes and removals after hashing, some of them with the old
  /// modification time put back as careless tools do.
  void spoil(Random& random) {
    for (const auto& copy : copies) {
      const auto path = pathOf(copy);
      if (copy.disk == Disk::missing) fs::remove(path);
      if (copy.disk != Disk::changed) continue;
      const auto time = fs::last_write_time(path);
      writeFile(path, changed(contents[copy.content].bytes, random));
      if (random.chance(50)) fs::last_write_time(path, time);
    }
  }

  std::string changed(std::string bytes, Random& random) const {
    switch (random.below(4)) {
      case 0: bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01); return bytes;
      case 1: bytes.pop_back(); return bytes;
      case 2: return bytes + "x";
      default: {
        const auto& other = random.oneOf(contents).bytes;
        return other == bytes ? bytes.substr(1) : other;
      }
    }
  }

  void unmount(Random& random) {
    for (auto& store : stores) {
      if (!risk(random, 10)) continue;
      fs::rename(rootOf(store), base / (store.name + "-weg"));
      store.mounted = false;
    }
  }
};

// --- Watching the trash ----------------------------------------------------------------------

/// One file handed to the trash.
struct Handed {
  fs::path path;
  bool moved = false;  ///< false: the trash failed and the file stayed for the caller
};

/// A recording trash in place of the real one, for the machine a run is
/// handed: each file is judged first, then moved to a folder of its own or,
/// now and then, refused as an unavailable trash would.
class WatchedTrash {
 public:
  using Judge = std::function<std::optional<std::string>(const fs::path&)>;

  WatchedTrash(std::uint32_t seed, unsigned failPercent, Judge judge)
      : random_(seed ^ 0x7A5Au), failPercent_(failPercent), judge_(std::move(judge)) {}
  WatchedTrash(const WatchedTrash&) = delete;
  WatchedTrash& operator=(const WatchedTrash&) = delete;

  std::vector<Handed> handed;
  std::vector<std::string> violations;
  std::function<void(const fs::path&)> afterMove;  ///< runs once a file has left

  /// The machine of a run whose removals go to this trash.
  Machine machine() {
    return {.trash = [this](const fs::path& file, const Trash::Removal&) { take(file); }};
  }

 private:
  TempDir bin_;
  Random random_;
  unsigned failPercent_;
  Judge judge_;

  void take(const fs::path& file) {
    if (const auto problem = judge_(file)) violations.push_back("removed " + file.string() + ": " + *problem);
    if (random_.chance(failPercent_)) {
      handed.push_back({file, false});
      throw std::runtime_error("Papierkorb nicht verfügbar");
    }
    fs::rename(file, bin_ / std::to_string(handed.size()));
    handed.push_back({file, true});
    if (afterMove) afterMove(file);
  }
};

/// Another program at work while a run goes on: between the files of the run
/// it now and then rewrites a file of the stores in place (at times putting
/// the old modification time back), deletes one, or replaces one by a new
/// file with the same bytes as sync clients do. What it did becomes the state
/// the run is judged against.
class Meddler {
 public:
  Meddler(World& world, std::uint32_t seed) : world_(world), random_(seed ^ 0x3D3Du) {}

  std::vector<std::string> log;

  /// Mostly the archive and backup copies of these contents are changed
  /// that the run is not asked to remove: those that protect its removals.
  void aimAt(const std::set<std::size_t>& contents, const std::set<std::int64_t>& spared = {}) {
    aim_.clear();
    for (const auto& copy : world_.copies) {
      const auto kind = world_.stores[copy.store].kind;
      if (contents.contains(copy.content) && !spared.contains(copy.fileID) && kind != SourceKind::oneDrive)
        aim_.insert(world_.pathOf(copy));
    }
  }

  /// Aims at the other copies of the content of `removed` in its store:
  /// the one that protected its removal may be needed again.
  void aimAtTwinsOf(const fs::path& removed) {
    const auto* gone = world_.copyAt(removed);
    if (!gone) return;
    aim_.clear();
    for (const auto& copy : world_.copies)
      if (copy.content == gone->content && copy.store == gone->store && &copy != gone)
        aim_.insert(world_.pathOf(copy));
  }

  void strike() {
    if (!random_.chance(50)) return;
    const bool aimed = !aim_.empty() && random_.chance(80);
    std::vector<fs::path> files;
    for (const auto& [path, node] : world_.before)
      if (!node.link && fs::exists(path) && !isWithin(path, world_.base / "Fremd") && (!aimed || aim_.contains(path)))
        files.push_back(path);
    if (files.empty()) return;
    const auto path = random_.oneOf(files);
    switch (random_.below(3)) {
      case 0: return rewrite(path);
      case 1: return remove(path);
      default: return replace(path);
    }
  }

 private:
  World& world_;
  Random random_;
  std::set<fs::path> aim_;

  void rewrite(const fs::path& path) {
    auto bytes = world_.before[path].data;
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    const auto time = fs::last_write_time(path);
    writeFile(path, bytes);
    if (random_.chance(50)) fs::last_write_time(path, time);
    for (auto& [other, node] : world_.before)
      if (!node.link && fs::exists(other) && fs::equivalent(other, path)) node.data = bytes;
    log.push_back(path.string() + " rewritten");
  }

  void remove(const fs::path& path) {
    fs::remove(path);
    world_.before.erase(path);
    log.push_back(path.string() + " deleted");
  }

  void replace(const fs::path& path) {
    const auto fresh = path.string() + ".neu";
    writeFile(fresh, world_.before[path].data);
    fs::rename(fresh, path);
    log.push_back(path.string() + " replaced by an equal new file");
  }
};

// --- Checks after a run ------------------------------------------------------------------------

/// Compares the disk with what lay there before; returns the paths that are
/// gone. Only files handed to the trash may be gone, deleted outright only
/// where that is allowed after the trash failed; everything else must be
/// exactly as before.
std::set<fs::path> removedPaths(const World& world, const WatchedTrash& trash, bool outrightAllowed,
                                std::vector<std::string>& violations) {
  const auto after = treeOf(world.base);
  std::set<fs::path> gone;
  for (const auto& [path, node] : world.before) {
    if (const auto now = after.find(path); now != after.end()) {
      if (now->second != node) violations.push_back("changed although not removed: " + path.string());
      continue;
    }
    gone.insert(path);
    const auto handed = std::find_if(trash.handed.begin(), trash.handed.end(),
                                     [&](const Handed& h) { return h.path == path; });
    if (handed == trash.handed.end())
      violations.push_back("gone without passing the trash: " + path.string());
    else if (!handed->moved && !outrightAllowed)
      violations.push_back("deleted although the trash failed: " + path.string());
  }
  for (const auto& [path, node] : after)
    if (!world.before.contains(path)) violations.push_back("new entry: " + path.string());
  return gone;
}

/// The removers forget exactly the files that left the disk.
void checkForgotten(World& world, const std::set<fs::path>& gone, std::int64_t removedCount, std::int64_t freed,
                    std::vector<std::string>& violations) {
  std::int64_t count = 0, bytes = 0;
  for (const auto& copy : world.copies) {
    const bool removed = gone.contains(world.pathOf(copy));
    const bool forgotten = !world.db.file(copy.fileID);
    if (removed != forgotten)
      violations.push_back("file " + std::to_string(copy.fileID) + (removed ? " removed but still recorded"
                                                                            : " forgotten but still on disk"));
    if (!removed) continue;
    ++count;
    bytes += static_cast<std::int64_t>(world.contents[copy.content].bytes.size());
  }
  if (count != removedCount || bytes != freed)
    violations.push_back("outcome counts " + std::to_string(removedCount) + " files, " + std::to_string(freed) +
                         " bytes; removed were " + std::to_string(count) + " files, " + std::to_string(bytes) +
                         " bytes");
}

/// A run records a file missing only where nothing lies at its path in a
/// store that is still mounted; returns how many files it recorded.
std::int64_t checkRecordedMissing(World& world, std::vector<std::string>& violations) {
  std::int64_t recorded = 0;
  for (const auto& copy : world.copies) {
    const auto row = world.db.file(copy.fileID);
    if (copy.flaggedMissing || !row || !row->missing) continue;
    ++recorded;
    if (!world.stores[copy.store].mounted || fs::exists(fs::symlink_status(world.pathOf(copy))))
      violations.push_back("file " + std::to_string(copy.fileID) + " recorded missing although it is there");
  }
  return recorded;
}

/// What the file at `path` is and whether its bytes still match its digest.
std::optional<std::string> ownBytesProblem(const World& world, const Copy* copy, const fs::path& path) {
  if (!copy) return "no recorded copy lies there";
  if (!world.stores[copy->store].mounted) return "its store is not mounted";
  const auto file = fileBehind(path, {});
  if (!file || readFile(*file) != world.contents[copy->content].bytes) return "(a) its bytes no longer match";
  return std::nullopt;
}

/// Kept in the archive and in a backup on different known devices once
/// `removed` is gone.
std::optional<std::string> separationProblem(const World& world, const Content* kept, const fs::path& removed,
                                             const std::string& condition) {
  if (!kept) return condition + " the content kept is unknown";
  if (world.survivors(kept->bytes, removed).separated()) return std::nullopt;
  return condition + " content " + std::to_string(kept->id) +
         " is not intact in the archive and a backup on different known devices";
}

// --- Running many archives ---------------------------------------------------------------------

/// What a trial found: the rule's violations, and how many files left.
struct Finding {
  std::vector<std::string> violations;
  std::size_t removed = 0;
};

using Trial = std::function<Finding(World&, Random&, Meddler*)>;

/// How the archives of one property are made and disturbed.
struct Setting {
  std::uint32_t firstSeed = 1;
  std::uint32_t count = 50;
  std::vector<std::uint32_t> found;  ///< seeds beyond the range that once showed a violation
  unsigned hazard = 100;             ///< see World
  bool meddling = false;             ///< another program changes files during the run

  /// The fixed seeds, or only the one in ORRIN_REMOVAL_SEED.
  std::vector<std::uint32_t> seeds() const {
    if (const char* one = std::getenv("ORRIN_REMOVAL_SEED")) return {static_cast<std::uint32_t>(std::stoul(one))};
    auto out = found;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(firstSeed + i);
    return out;
  }
};

/// Runs `trial` on the archive of each seed. The archives must also lead to
/// removals, or a broken generator would pass unnoticed.
void forEachArchive(const Setting& setting, const Trial& trial) {
  std::size_t removed = 0, runsWithRemovals = 0;
  const auto all = setting.seeds();
  for (const auto seed : all) {
    Finding finding;
    std::string state;
    try {
      World world(seed, setting.hazard);
      state = world.describe();
      Random random(seed * 7919u + 17u);
      Meddler meddler(world, seed);
      finding = trial(world, random, setting.meddling ? &meddler : nullptr);
      for (const auto& change : meddler.log) state += "  meanwhile " + change + "\n";
    } catch (const std::exception& e) {
      finding.violations.push_back(std::string("unexpected error: ") + e.what());
    }
    removed += finding.removed;
    runsWithRemovals += finding.removed > 0 ? 1 : 0;
    const auto& violations = finding.violations;
    if (violations.empty()) continue;
    std::ostringstream out;
    out << "seed " << seed << " (ORRIN_REMOVAL_SEED=" << seed << ")\n" << state;
    for (const auto& v : violations) out << "  VIOLATION " << v << "\n";
    ADD_FAILURE() << out.str();
  }
  std::cout << all.size() << " archives, " << removed << " files removed in " << runsWithRemovals << " of them\n";
  if (all.size() > 1) {
    EXPECT_GE(runsWithRemovals * 4, all.size()) << "too few archives lead to removals";
  }
}

// --- Duplicates --------------------------------------------------------------------------------

std::vector<std::int64_t> chosenDuplicates(const World& world, Random& random) {
  std::vector<std::int64_t> ids;
  for (const auto& copy : world.copies)
    if (random.chance(45)) ids.push_back(copy.fileID);
  if (random.chance(10) && !ids.empty()) ids.push_back(ids.front());
  if (random.chance(10)) ids.push_back(999'999);
  random.shuffle(ids);
  return ids;
}

/// (a) and (b) for one redundant copy leaving its store.
std::optional<std::string> duplicateProblem(const World& world, const std::vector<std::int64_t>& chosen,
                                            const fs::path& path) {
  const auto* copy = world.copyAt(path);
  if (const auto problem = ownBytesProblem(world, copy, path)) return problem;
  if (std::find(chosen.begin(), chosen.end(), copy->fileID) == chosen.end()) return "it was not chosen";
  const auto kind = world.stores[copy->store].kind;
  if (kind != SourceKind::nas && kind != SourceKind::backup) return "it lies in a source";
  const auto survivors = world.survivors(world.contents[copy->content].bytes, path);
  if (!survivors.perStore.contains(copy->store))
    return "(b) no other intact copy of its content stays in " + world.stores[copy->store].name;
  return std::nullopt;
}

Finding removeDuplicates(World& world, Random& random, Meddler* meddler) {
  const auto chosen = chosenDuplicates(world, random);
  WatchedTrash trash(static_cast<std::uint32_t>(random.below(1u << 30)), 15,
                     [&](const fs::path& path) { return duplicateProblem(world, chosen, path); });
  if (meddler) {
    std::set<std::size_t> aim;
    for (const auto& copy : world.copies)
      if (std::find(chosen.begin(), chosen.end(), copy.fileID) != chosen.end()) aim.insert(copy.content);
    meddler->aimAt(aim, {chosen.begin(), chosen.end()});
    trash.afterMove = [meddler](const fs::path& removed) {
      meddler->aimAtTwinsOf(removed);
      meddler->strike();
    };
  }
  const auto outcome = DuplicateRemover::remove(
      chosen, world.db,
      [&](const ScanProgress&) {
        if (meddler) meddler->strike();
      },
      {}, {}, trash.machine());
  auto violations = trash.violations;
  const auto gone = removedPaths(world, trash, true, violations);
  checkForgotten(world, gone, outcome.removed, outcome.freed, violations);
  // A chosen file already gone is skipped and recorded missing.
  if (outcome.skipped != checkRecordedMissing(world, violations))
    violations.push_back("skipped files are not those recorded missing");
  if (outcome.removed + outcome.failed + outcome.skipped != static_cast<std::int64_t>(chosen.size()))
    violations.push_back("outcome does not account for every chosen file");
  if (!violations.empty()) {
    std::string ids;
    for (const auto id : chosen) ids += " " + std::to_string(id);
    violations.push_back("chosen files:" + ids);
  }
  return {violations, gone.size()};
}

// --- Versions ----------------------------------------------------------------------------------

CleanupDecision removal(const World& world, std::size_t member, std::size_t keeper,
                        CleanupDecision::Verdict verdict = CleanupDecision::Verdict::remove) {
  return {.member = {.contentID = world.contentID(member), .captureID = 1},
          .keeperID = world.contentID(keeper),
          .verdict = verdict,
          .reason = "Schwächer"};
}

/// Remove verdicts mostly, some of them chained: a version kept for one
/// decision may be removed by a later one, or one removed kept later; now
/// and then a version is kept, then removed, then named as keeper again.
std::vector<CleanupDecision> decisions(const World& world, Random& random) {
  std::vector<CleanupDecision> out;
  std::vector<std::size_t> members, keepers;
  const auto n = world.contents.size();
  for (std::size_t i = 0, count = 1 + random.below(8); i < count; ++i) {
    auto member = random.below(n);
    auto keeper = random.below(n);
    if (!keepers.empty() && random.chance(40)) member = random.oneOf(keepers);
    if (!members.empty() && random.chance(20)) keeper = random.oneOf(members);
    else if (!keepers.empty() && random.chance(35)) keeper = random.oneOf(keepers);
    if (keeper == member && random.chance(80)) keeper = (member + 1) % n;
    members.push_back(member);
    keepers.push_back(keeper);
    const auto roll = random.below(100);
    out.push_back(removal(world, member, keeper,
                          roll < 85   ? CleanupDecision::Verdict::remove
                          : roll < 93 ? CleanupDecision::Verdict::keep
                                      : CleanupDecision::Verdict::manual));
  }
  if (n >= 4 && random.chance(35)) {
    const auto k = random.below(n);
    const std::size_t a = (k + 1) % n, b = (k + 2) % n, c = (k + 3) % n;
    std::size_t at = 0;
    for (const auto& d : {removal(world, a, k), removal(world, k, b), removal(world, c, k)}) {
      at += random.below(out.size() - at + 1);
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(at++), d);
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i].member.fileName = "v" + std::to_string(i) + ".jpg";
  return out;
}

const char* verdictText(CleanupDecision::Verdict verdict) {
  switch (verdict) {
    case CleanupDecision::Verdict::keep: return "keep";
    case CleanupDecision::Verdict::remove: return "remove";
    case CleanupDecision::Verdict::manual: return "manual";
  }
  return "?";
}

/// (a) and (b) for one copy of the version of `decision` leaving a store.
std::optional<std::string> versionProblem(const World& world, const CleanupDecision* decision, const fs::path& path) {
  if (!decision) return "no removal was in hand";
  const auto* copy = world.copyAt(path);
  if (const auto problem = ownBytesProblem(world, copy, path)) return problem;
  if (world.contents[copy->content].id != decision->member.contentID)
    return "it is no copy of the version removed (" + decision->member.fileName + ")";
  const auto kind = world.stores[copy->store].kind;
  if (kind != SourceKind::nas && kind != SourceKind::backup) return "it lies in a source";
  return separationProblem(world, world.contentWithID(decision->keeperID), path, "(b) the kept version:");
}

Finding cleanVersions(World& world, Random& random, Meddler* meddler) {
  const auto all = decisions(world, random);
  std::vector<const CleanupDecision*> removals;
  for (const auto& d : all)
    if (d.verdict == CleanupDecision::Verdict::remove && d.member.contentID != d.keeperID) removals.push_back(&d);
  const CleanupDecision* inHand = nullptr;
  std::vector<std::string> violations;
  if (meddler) {
    std::set<std::size_t> aim;
    for (const auto* d : removals)
      for (std::size_t c = 0; c < world.contents.size(); ++c)
        if (world.contents[c].id == d->keeperID) aim.insert(c);
    meddler->aimAt(aim);
  }
  const auto progress = [&](const ScanProgress& p) {
    if (meddler) meddler->strike();
    inHand = nullptr;
    if (p.phase != ScanProgress::Phase::analyzing) return;
    const auto i = static_cast<std::size_t>(p.processed);
    if (i < removals.size() && removals[i]->member.fileName == p.currentItem) inHand = removals[i];
    else violations.push_back("progress names " + p.currentItem + " out of turn");
  };
  WatchedTrash trash(static_cast<std::uint32_t>(random.below(1u << 30)), 15,
                     [&](const fs::path& path) { return versionProblem(world, inHand, path); });
  const auto outcome = VariantCleaner::run(all, world.db, world.deviceID(), progress, {}, trash.machine());
  violations.insert(violations.end(), trash.violations.begin(), trash.violations.end());
  const auto gone = removedPaths(world, trash, true, violations);
  checkForgotten(world, gone, outcome.removedFiles, outcome.freed, violations);
  checkRecordedMissing(world, violations);
  if (!violations.empty())
    for (const auto& d : all)
      violations.push_back("decision " + d.member.fileName + ": member " + std::to_string(d.member.contentID) +
                           ", keeper " + std::to_string(d.keeperID) + ", verdict " + verdictText(d.verdict));
  return {violations, gone.size()};
}

// --- Cloud deletions ---------------------------------------------------------------------------

/// Requests for most OneDrive files and a few archive and backup files, with
/// the statuses the user left; the items as a stale list may show them.
std::vector<DeletionItem> requests(World& world, Random& random) {
  const std::vector<std::string> statuses{"approved", "approved", "approved", "approved", "approved", "approved",
                                          "approved", "approved", "approved", "proposed", "rejected", "failed"};
  for (const auto& copy : world.copies) {
    const bool cloud = world.stores[copy.store].kind == SourceKind::oneDrive;
    if (!random.chance(cloud ? 75 : 5)) continue;
    world.raw.run("INSERT INTO deletion_request (file_id, reason, verified_copies, status, created_at) "
                  "VALUES (?, 'r', 2, ?, 1)",
                  copy.fileID, random.oneOf(statuses));
  }
  auto items = world.db.deletionRequests(std::nullopt);
  for (auto& item : items)
    if (random.chance(6)) item.status = item.status == "approved" ? "proposed" : "approved";
  random.shuffle(items);
  return items;
}

/// The stored status of each request when the run began.
using Statuses = std::map<std::int64_t, std::string>;

/// (a) and (c) for one cloud file going to the trash: approved as passed in
/// and as the user left it.
std::optional<std::string> cloudProblem(const World& world, const std::vector<DeletionItem>& items,
                                        const Statuses& stored, bool enabled, const fs::path& path) {
  if (!enabled) return "(c) deletion is switched off";
  const auto* copy = world.copyAt(path);
  if (const auto problem = ownBytesProblem(world, copy, path)) return problem;
  if (world.stores[copy->store].kind != SourceKind::oneDrive) return "it lies in the archive or a backup";
  const bool approved = std::any_of(items.begin(), items.end(), [&](const DeletionItem& item) {
    return item.file.id == copy->fileID && item.status == "approved" && stored.at(item.id) == "approved";
  });
  if (!approved) return "(c) no request approved by the user names it";
  return separationProblem(world, world.contentWithID(world.contents[copy->content].id), path, "(c)");
}

/// The executor keeps every inventory row; a request is executed exactly
/// when its file went to the trash.
void checkRequests(World& world, const std::set<fs::path>& gone, const DeletionExecutor::Result& result,
                   std::size_t itemCount, std::vector<std::string>& violations) {
  std::int64_t executed = 0;
  for (const auto& request : world.db.deletionRequests(std::nullopt)) {
    const Copy* copy = nullptr;
    for (const auto& c : world.copies)
      if (c.fileID == request.file.id) copy = &c;
    const bool removed = copy && gone.contains(world.pathOf(*copy));
    if (request.status == "executed") ++executed;
    if (request.status == "executed" && !removed)
      violations.push_back("request " + std::to_string(request.id) + " executed but its file is still there");
  }
  for (const auto& copy : world.copies) {
    if (!world.db.file(copy.fileID)) violations.push_back("file " + std::to_string(copy.fileID) + " forgotten");
    if (!gone.contains(world.pathOf(copy))) continue;
    const auto requests = world.db.deletionRequests("executed");
    if (std::none_of(requests.begin(), requests.end(), [&](const auto& r) { return r.file.id == copy.fileID; }))
      violations.push_back("file " + std::to_string(copy.fileID) + " went to the trash without an executed request");
  }
  if (result.executed != executed || result.executed + result.failed + result.declined !=
                                         static_cast<std::int64_t>(itemCount))
    violations.push_back("result counts do not match the requests");
}

Finding deleteInCloud(World& world, Random& random, Meddler* meddler) {
  const auto items = requests(world, random);
  Statuses stored;
  for (const auto& request : world.db.deletionRequests(std::nullopt)) stored[request.id] = request.status;
  const bool enabled = random.chance(92);
  InMemoryPhotoLibrary library;
  WatchedTrash trash(static_cast<std::uint32_t>(random.below(1u << 30)), 10,
                     [&](const fs::path& path) { return cloudProblem(world, items, stored, enabled, path); });
  if (meddler) {
    std::set<std::size_t> aim;
    for (const auto& copy : world.copies)
      if (world.stores[copy.store].kind == SourceKind::oneDrive) aim.insert(copy.content);
    meddler->aimAt(aim);
    trash.afterMove = [meddler](const fs::path&) { meddler->strike(); };  // between requests
  }
  DeletionExecutor::Result result;
  auto violations = std::vector<std::string>{};
  try {
    result = DeletionExecutor::execute(items, world.db, library, world.deviceID(), enabled, {}, trash.machine());
    if (!enabled) violations.push_back("ran although deletion is switched off");
  } catch (const OrrinError& e) {
    if (enabled || e.kind() != OrrinError::Case::deletionDisabled) throw;
  }
  violations.insert(violations.end(), trash.violations.begin(), trash.violations.end());
  const auto gone = removedPaths(world, trash, false, violations);
  if (enabled) checkRequests(world, gone, result, items.size(), violations);
  checkRecordedMissing(world, violations);
  if (!violations.empty())
    for (const auto& item : items)
      violations.push_back("request " + std::to_string(item.id) + ": file " + std::to_string(item.file.id) + ", " +
                           stored.at(item.id) + ", passed as " + item.status);
  return {violations, gone.size()};
}

}  // namespace

TEST(RemovalPropertyTest, DuplicateRemoverLeavesAnIntactCopyInTheSameStore) {
  forEachArchive({.firstSeed = 1, .count = 30}, removeDuplicates);
}

TEST(RemovalPropertyTest, VariantCleanerRemovesOnlyWhileTheKeptVersionIsSeparated) {
  forEachArchive({.firstSeed = 1001, .count = 40}, cleanVersions);
}

TEST(RemovalPropertyTest, DeletionExecutorTrashesOnlyApprovedContentKeptOnSeparateDevices) {
  // Spoiled less often: a cloud file needs its content intact in three places.
  forEachArchive({.firstSeed = 2001, .count = 40, .found = {2060}, .hazard = 50}, deleteInCloud);
}

// Files changed by others between the files of a run: what was confirmed
// earlier in the run must not protect a removal once it changed.
TEST(RemovalPropertyTest, FilesChangedDuringTheRunAreNoticed) {
  forEachArchive({.firstSeed = 3001, .count = 20, .meddling = true}, removeDuplicates);
  forEachArchive({.firstSeed = 4001, .count = 20, .found = {4287}, .meddling = true}, cleanVersions);
  forEachArchive({.firstSeed = 5001, .count = 15, .hazard = 50, .meddling = true}, deleteInCloud);
}
