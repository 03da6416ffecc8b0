#include "ReconciliationEngine/DuplicateRemover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

#include "HashEngine/FileHasher.hpp"
#include "Platform/CheckedPath.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/Trash.hpp"

namespace orrin::DuplicateRemover {

namespace fs = std::filesystem;

namespace {

const std::string notVerified = "Datei nicht mehr eindeutig geprüft";

/// The file a directory entry names, as far as a change of it shows: the
/// same inode with the same size and times is taken as unchanged.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime = 0, mtimeNanos = 0, ctime = 0, ctimeNanos = 0;

  static Identity of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
  }
  bool sameFile(const Identity& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const Identity&) const = default;
};

/// A regular file below a root, reached without following any link, so no
/// stored path and no link planted in the store leads outside the root.
struct Opened {
  FileDescriptor folder;
  FileDescriptor file;
  std::string name;
  Identity identity;
};

std::system_error systemError(int error, const std::string& relPath, const std::string& what) {
  return std::system_error(error, std::generic_category(), relPath + ": " + what);
}

/// Throws std::system_error naming `relPath` (already checked by `joinChecked`).
Opened openBelow(const fs::path& root, const std::string& relPath) {
  Opened opened;
  opened.folder = FileDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.folder) throw systemError(errno, relPath, "Ordner lässt sich nicht öffnen");
  std::size_t start = 0;
  for (auto slash = relPath.find('/'); slash != std::string::npos; slash = relPath.find('/', start)) {
    const std::string part = relPath.substr(start, slash - start);
    FileDescriptor next(::openat(opened.folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      struct stat st {};
      if (::fstatat(opened.folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw systemError(ELOOP, relPath, "Ordner ist ein symbolischer Verweis und wird nicht verfolgt");
      throw systemError(error, relPath, "Ordner lässt sich nicht öffnen");
    }
    opened.folder = std::move(next);
    start = slash + 1;
  }
  opened.name = relPath.substr(start);
  // Non-blocking: a FIFO planted under the name must not stall the run.
  opened.file = FileDescriptor(
      ::openat(opened.folder.get(), opened.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened.file) throw systemError(errno, relPath, "Datei lässt sich nicht öffnen");
  struct stat st {};
  if (::fstat(opened.file.get(), &st) != 0) throw systemError(errno, relPath, "Datei lässt sich nicht lesen");
  if (!S_ISREG(st.st_mode)) throw systemError(EINVAL, relPath, "keine gewöhnliche Datei");
  opened.identity = Identity::of(st);
  return opened;
}

std::optional<Identity> identityAt(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return Identity::of(st);
}

std::optional<Identity> identityAt(const fs::path& url) {
  struct stat st {};
  if (::lstat(url.c_str(), &st) != 0) return std::nullopt;
  return Identity::of(st);
}

struct Run {
  OrrinDatabase& db;
  const SourceAccess::Environment& environment;
  std::stop_token stop;
  /// Write access of each store touched, ended when the run ends.
  std::map<std::int64_t, SourceAccess::Scope> roots;
  /// "sourceID|relPath" of each keeper whose digest was confirmed in this
  /// run, with the file it was then; trusted only while it is unchanged.
  std::map<std::string, Identity> verifiedKeepers;
};

const fs::path& rootOf(Run& run, const Source& source) {
  if (const auto found = run.roots.find(source.id); found != run.roots.end()) return *found->second.url;
  auto resolved = SourceAccess::resolve(source, true, run.environment);
  return *run.roots.try_emplace(source.id, std::move(resolved.url)).first->second.url;
}

/// The keeper as it is now, its digest confirmed at most once per run.
/// Throws the refusal for the keeper, or the cancellation.
Identity confirmKeeper(Run& run, const Source& source, const fs::path& root, const std::string& keeperPath,
                       const std::string& relPath, const Bytes& sha) {
  const auto refuse = [&] {
    return OrrinError::deletionNotSafe("verbleibende Kopie " + keeperPath + " fehlt oder weicht ab – " + relPath +
                                       " bleibt erhalten");
  };
  if (!joinChecked(root, keeperPath)) throw refuse();
  const std::string key = std::to_string(source.id) + "|" + keeperPath;
  try {
    const auto keeper = openBelow(root, keeperPath);
    if (const auto known = run.verifiedKeepers.find(key);
        known != run.verifiedKeepers.end() && known->second == keeper.identity)
      return keeper.identity;
    run.verifiedKeepers.erase(key);
    if (FileHasher::sha256(keeper.file.get(), nullptr, run.stop).sha256 != sha) throw refuse();
    run.verifiedKeepers[key] = keeper.identity;
    return keeper.identity;
  } catch (const CancellationError&) {
    throw;
  } catch (const OrrinError&) {
    throw;
  } catch (const std::exception&) {
    throw refuse();
  }
}

/// Trash first; deleted outright only when the trash fails.
void discard(const Opened& file, const fs::path& url, const std::string& relPath) {
  try {
    Trash::moveToTrash(url);
    return;
  } catch (const std::exception&) {
    // The trash left the file where it was.
  }
  if (identityAt(file.folder.get(), file.name) != file.identity)
    throw OrrinError::deletionNotSafe(relPath + " hat sich seit der Prüfung verändert");
  if (::unlinkat(file.folder.get(), file.name.c_str(), 0) != 0)
    throw systemError(errno, relPath, "Datei lässt sich nicht löschen");
}

/// Removes one file; returns the bytes read of it. Throws the reason not to.
std::int64_t removeOne(Run& run, std::int64_t fileID) {
  const auto record = run.db.file(fileID);
  if (!record || record->missing || record->hashMismatch || !record->contentID)
    throw OrrinError::deletionNotSafe(notVerified);
  const auto sha = run.db.sha256(*record->contentID);
  if (!sha) throw OrrinError::deletionNotSafe(notVerified);
  const std::string& relPath = record->relPath;

  const auto source = run.db.source(record->sourceID);
  if (!source || (source->kind != SourceKind::nas && source->kind != SourceKind::backup))
    throw OrrinError::deletionNotSafe(relPath +
                                      ": Quellen bleiben unverändert – gelöscht wird nur in Archiv und Backup");

  const auto keeperPath = run.db.keeperCopy(*record->contentID, source->id, fileID);
  if (!keeperPath)
    throw OrrinError::deletionNotSafe(relPath + " ist die letzte Kopie in „" + source->name + "“ und bleibt erhalten");

  const fs::path& root = rootOf(run, *source);
  const auto url = joinChecked(root, relPath);
  if (!url) throw OrrinError::deletionNotSafe(notVerified);

  const Identity keeper = confirmKeeper(run, *source, root, *keeperPath, relPath, *sha);

  const auto file = openBelow(root, relPath);
  // Two names of one file (a hard link, or a name that differs only in case
  // on a case-blind volume) are no second copy.
  if (file.identity.sameFile(keeper))
    throw OrrinError::deletionNotSafe("verbleibende Kopie " + *keeperPath + " fehlt oder weicht ab – " + relPath +
                                      " bleibt erhalten");
  const auto digest = FileHasher::sha256(file.file.get(), nullptr, run.stop);
  // The name must still lead to the bytes just read, also along the path the
  // trash renames by.
  if (digest.sha256 != *sha || identityAt(file.folder.get(), file.name) != file.identity ||
      identityAt(*url) != file.identity)
    throw OrrinError::deletionNotSafe(relPath + " hat sich seit der Prüfung verändert");

  discard(file, *url, relPath);
  run.verifiedKeepers.erase(std::to_string(source->id) + "|" + relPath);

  run.db.forgetRemovedFile(fileID);
  run.db.audit("duplicate.remove", source->name + ": " + relPath, "Kopie bleibt: " + *keeperPath);
  return digest.size;
}

std::string describe(const std::exception& error) {
  if (const auto* own = dynamic_cast<const OrrinError*>(&error)) return own->description();
  return error.what();
}

}  // namespace

Outcome remove(const std::vector<std::int64_t>& fileIDs, OrrinDatabase& db, const Progress& progress,
               std::stop_token stop, const SourceAccess::Environment& environment) {
  Run run{db, environment, stop, {}, {}};
  Outcome outcome;
  const auto report = [&](ScanProgress p) {
    if (progress) progress(p);
  };
  const auto total = static_cast<std::int64_t>(fileIDs.size());
  for (std::int64_t i = 0; i < total; ++i) {
    if (stop.stop_requested()) throw CancellationError();
    report({ScanProgress::Phase::analyzing, i, total, "Duplikate löschen", std::nullopt});
    std::string reason;
    try {
      outcome.freed += removeOne(run, fileIDs[static_cast<std::size_t>(i)]);
      ++outcome.removed;
      continue;
    } catch (const std::exception& error) {
      reason = describe(error);
    } catch (...) {
      reason = "Unbekannter Fehler";
    }
    ++outcome.failed;
    if (outcome.errors.size() < maxErrorLines) outcome.errors.push_back(std::move(reason));
  }
  report({ScanProgress::Phase::finished, total, total, "", std::nullopt});
  return outcome;
}

}  // namespace orrin::DuplicateRemover
