#include "ReconciliationEngine/DuplicateRemover.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "Platform/CheckedPath.hpp"
#include "ReconciliationEngine/CheckedFile.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin::DuplicateRemover {

namespace fs = std::filesystem;

namespace {

using Identity = CheckedFile::Identity;

const std::string notVerified = "Datei nicht mehr eindeutig geprüft";
const std::string recordedMissing = "nicht mehr vorhanden – als fehlend vermerkt";

/// A chosen copy found gone from its store: skipped, not failed.
class Gone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Run {
  OrrinDatabase& db;
  std::stop_token stop;
  const Machine& machine;
  const SourceAccess::Environment& environment;
  WriteRoots roots;
  /// `keeperKey` of each keeper whose digest was confirmed in this run, with
  /// the file it was then; trusted only while it is unchanged.
  std::map<std::string, Identity> verifiedKeepers;
  /// The store of the file being removed, once its record named it.
  std::optional<Source> store;
};

std::string keeperKey(const Source& source, const std::string& relPath) {
  return std::to_string(source.id) + "|" + relPath;
}

OrrinError keeperMissing(const std::string& keeperPath, const std::string& relPath) {
  return OrrinError::deletionNotSafe("verbleibende Kopie " + keeperPath + " fehlt oder weicht ab – " + relPath +
                                     " bleibt erhalten");
}

/// The keeper as it is now, its digest confirmed at most once per run.
/// Throws the refusal for the keeper, or the cancellation.
Identity confirmKeeper(Run& run, const Source& source, const fs::path& root, const std::string& keeperPath,
                       const std::string& relPath, const Bytes& sha) {
  const std::string key = keeperKey(source, keeperPath);
  try {
    auto keeper = CheckedFile::open(root, keeperPath);
    if (const auto known = run.verifiedKeepers.find(key);
        known != run.verifiedKeepers.end() && known->second == keeper.identity())
      return keeper.identity();
    run.verifiedKeepers.erase(key);
    if (keeper.read(run.stop).sha256 == sha) return run.verifiedKeepers[key] = keeper.identity();
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
    // An invalid path, a folder or file that does not open, a failed read.
  }
  throw keeperMissing(keeperPath, relPath);
}

/// The removal of a copy beside `keeperPath`, as its audit row and its
/// trash info record it.
Trash::Removal removalBeside(const std::string& keeperPath) {
  return {"duplicate.remove", "Kopie bleibt: " + keeperPath};
}

/// Forgets the removed file together with its audit row.
void book(Run& run, std::int64_t fileID, const Source& source, const std::string& relPath,
          const std::string& keeperPath) {
  const auto removal = removalBeside(keeperPath);
  run.db.forgetRemovedFile(fileID, removal.action, source.name + ": " + relPath, removal.detail);
}

/// Records a chosen copy that is gone as missing, as a scan would, and
/// skips it (`Gone`).
[[noreturn]] void recordGone(Run& run, std::int64_t fileID, const Source& source, const std::string& relPath) {
  run.db.markFileMissing(fileID);
  run.db.audit("duplicate.skipped", source.name + ": " + relPath, "Datei " + recordedMissing);
  throw Gone(relPath + " ist " + recordedMissing);
}

/// A chosen copy already gone from its store. One that a stopped run moved
/// to the trash is booked as removed now, while its keeper still holds the
/// content; returns its bytes. Any other is recorded missing and skipped.
std::int64_t bookGone(Run& run, std::int64_t fileID, const Source& source, const fs::path& root,
                      const std::string& relPath, const std::string& keeperPath, const Bytes& sha) {
  if (const auto size = run.roots.trashedCopy(source, relPath, sha, run.stop)) {
    try {
      confirmKeeper(run, source, root, keeperPath, relPath, sha);
      book(run, fileID, source, relPath, keeperPath);
      return *size;
    } catch (const OrrinError&) {
      // The keeper no longer holds the content: the copy is not booked away.
    }
  }
  recordGone(run, fileID, source, relPath);
}

/// Whether `copy` reads now as the content `sha` and is another file than
/// `damaged`. A store other than the damaged copy's is only read.
bool readsIntact(Run& run, const FileLocation& copy, const Source& damagedSource, const CheckedFile& damaged,
                 const Bytes& sha) {
  try {
    std::optional<SourceAccess::Scope> access;
    fs::path root;
    if (copy.sourceID == damagedSource.id) {
      root = run.roots.of(damagedSource);
    } else {
      const auto source = run.db.source(copy.sourceID);
      if (!source) return false;
      root = *access.emplace(SourceAccess::resolve(*source, false, run.environment).url).url;
    }
    auto file = CheckedFile::open(root, copy.relPath);
    return !file.identity().sameFile(damaged.identity()) && file.read(run.stop).sha256 == sha;
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
    return false;  // a store that does not resolve, a file that does not open or read
  }
}

/// The first intact copy of `kind` that reads as the content now.
std::optional<FileLocation> confirmedCopy(Run& run, const std::vector<FileLocation>& copies, SourceKind kind,
                                          const Source& damagedSource, const CheckedFile& damaged, const Bytes& sha) {
  for (const auto& copy : copies)
    if (copy.sourceKind == kind && !copy.hashMismatch && readsIntact(run, copy, damagedSource, damaged, sha))
      return copy;
  return std::nullopt;
}

/// Moves a damaged copy to the trash once the content reads intact from a
/// copy in the archive and one in a backup; returns its size. Never deletes
/// outright: a store without a trash keeps the file.
std::int64_t trashDamaged(Run& run, std::int64_t fileID, const Source& source, const std::string& relPath,
                          std::int64_t contentID, const Bytes& sha) {
  auto file = run.roots.openCopy(source, relPath);
  if (!file) recordGone(run, fileID, source, relPath);
  const auto copies = run.db.storeFiles(contentID);
  const auto notHeld = OrrinError::deletionNotSafe(
      relPath + " ist beschädigt; ohne unveränderte Kopie im Archiv und in einem Backup bleibt die Datei erhalten");
  if (!contentHeld(copies)) throw notHeld;
  const auto archived = confirmedCopy(run, copies, SourceKind::nas, source, *file, sha);
  if (!archived) throw notHeld;
  const auto saved = confirmedCopy(run, copies, SourceKind::backup, source, *file, sha);
  if (!saved) throw notHeld;
  const Trash::Removal removal{"duplicate.remove", "Beschädigt – Inhalt bleibt: " + archived->relPath + ", " +
                                                       saved->sourceName + ": " + saved->relPath};
  // Read like any removed copy, so a share that reports its times late can
  // show that the bytes held still. A file too damaged to read goes while
  // its attributes are unchanged.
  std::int64_t size = file->identity().size;
  try {
    size = file->read(run.stop).size;
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
  }
  file->remove(CheckedFile::Fallback::keep, relPath + " hat sich seit der Prüfung verändert",
               run.machine.trashMover(), removal, run.stop);
  run.db.forgetRemovedFile(fileID, removal.action, source.name + ": " + relPath, removal.detail);
  return size;
}

/// Removes one file; returns the bytes read of it. Throws the reason not to,
/// or `Gone`.
std::int64_t removeOne(Run& run, std::int64_t fileID) {
  const auto record = run.db.file(fileID);
  if (!record || record->missing || !record->contentID) throw OrrinError::deletionNotSafe(notVerified);
  const auto sha = run.db.sha256(*record->contentID);
  if (!sha) throw OrrinError::deletionNotSafe(notVerified);
  const std::string& relPath = record->relPath;

  const auto source = run.db.source(record->sourceID);
  run.store = source;
  if (!source || (source->kind != SourceKind::nas && source->kind != SourceKind::backup))
    throw OrrinError::deletionNotSafe(relPath +
                                      ": Quellen bleiben unverändert – gelöscht wird nur in Archiv und Backup");

  const auto keeperPath = run.db.keeperCopy(*record->contentID, source->id, fileID);
  if (!keeperPath && !record->hashMismatch)
    throw OrrinError::deletionNotSafe(relPath + " ist die letzte Kopie in „" + source->name + "“ und bleibt erhalten");

  const fs::path& root = run.roots.of(*source);
  if (!joinChecked(root, relPath)) throw OrrinError::deletionNotSafe(notVerified);
  if (record->hashMismatch) return trashDamaged(run, fileID, *source, relPath, *record->contentID, *sha);

  auto file = run.roots.openCopy(*source, relPath);
  if (!file) return bookGone(run, fileID, *source, root, relPath, *keeperPath, *sha);

  const Identity keeper = confirmKeeper(run, *source, root, *keeperPath, relPath, *sha);
  // Two names of one file (a hard link, or a name that differs only in case
  // on a case-blind volume) are no second copy.
  if (file->identity().sameFile(keeper)) throw keeperMissing(*keeperPath, relPath);
  const auto digest = file->read(run.stop);
  const std::string changed = relPath + " hat sich seit der Prüfung verändert";
  if (digest.sha256 != *sha) throw OrrinError::deletionNotSafe(changed);
  // Removed only while its name still leads to the bytes just read.
  file->remove(CheckedFile::Fallback::deleteOutright, changed, run.machine.trashMover(), removalBeside(*keeperPath),
               run.stop);
  run.verifiedKeepers.erase(keeperKey(*source, relPath));
  book(run, fileID, *source, relPath, *keeperPath);
  return digest.size;
}

std::string describe(const std::exception& error) { return errorText(error); }

void addLine(Outcome& outcome, std::string line) {
  if (outcome.errors.size() < maxErrorLines) outcome.errors.push_back(std::move(line));
}

}  // namespace

bool contentHeld(const std::vector<FileLocation>& copies) {
  const auto intactIn = [&](SourceKind kind) {
    return std::any_of(copies.begin(), copies.end(), [&](const FileLocation& copy) {
      return copy.sourceKind == kind && !copy.hashMismatch && !copy.missingSince;
    });
  };
  return intactIn(SourceKind::nas) && intactIn(SourceKind::backup);
}

Outcome remove(const std::vector<std::int64_t>& fileIDs, OrrinDatabase& db, const Progress& progress,
               std::stop_token stop, const SourceAccess::Environment& environment, const Machine& machine) {
  Run run{db, stop, machine, environment, WriteRoots(environment, machine.trashFolders(), machine.fileStatus), {}};
  Outcome outcome;
  const auto report = [&](ScanProgress p) {
    if (progress) progress(p);
  };
  const auto total = static_cast<std::int64_t>(fileIDs.size());
  for (std::int64_t i = 0; i < total; ++i) {
    if (stop.stop_requested()) throw CancellationError();
    report({ScanProgress::Phase::analyzing, i, total, "Duplikate löschen", std::nullopt});
    run.store.reset();
    const auto tally = [&](std::int64_t StoreRemovals::*count) {
      if (run.store) ++(tallyOf(outcome.stores, run.store->id, run.store->name, run.store->kind).*count);
    };
    std::string reason;
    auto failure = &StoreRemovals::kept;
    try {
      outcome.freed += removeOne(run, fileIDs[static_cast<std::size_t>(i)]);
      ++outcome.removed;
      tally(&StoreRemovals::removed);
      continue;
    } catch (const CancellationError&) {
      // A read cut short by the stop is the end of the run, also for the
      // last file, not a failed file.
      if (stop.stop_requested()) throw;
      reason = "Abgebrochen";
    } catch (const Gone& gone) {
      ++outcome.skipped;
      tally(&StoreRemovals::gone);
      addLine(outcome, gone.what());
      continue;
    } catch (const std::exception& error) {
      reason = describe(error);
      if (meansNotConnected(error)) failure = &StoreRemovals::notConnected;
    } catch (...) {
      reason = "Unbekannter Fehler";
    }
    ++outcome.failed;
    tally(failure);
    addLine(outcome, std::move(reason));
  }
  report({ScanProgress::Phase::finished, total, total, "", std::nullopt});
  return outcome;
}

}  // namespace orrin::DuplicateRemover
