#include "ReconciliationEngine/VariantCleaner.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "Database/RecordedRun.hpp"
#include "ReconciliationEngine/CheckedFile.hpp"
#include "Core/Counted.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin::VariantCleaner {

namespace {

const std::string runSubject = "Versionen bereinigen";
const std::string keeperUnconfirmed = "Behaltene Version nicht in Archiv und unabhängigem Backup bestätigt: ";

bool isStore(SourceKind kind) { return kind == SourceKind::nas || kind == SourceKind::backup; }

void throwIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

const char* const changedSinceCheck = "Datei hat sich seit der Prüfung verändert";
const char* const removeAction = "cleanup.remove";

class Cleaner {
 public:
  Cleaner(OrrinDatabase& db, const DeletionExecutor::DeviceIDFunction& deviceID, std::stop_token stop,
          const Machine& machine, const std::set<std::int64_t>& unconnected)
      : db_(db), deviceID_(deviceID), stop_(std::move(stop)), machine_(machine), unconnected_(unconnected),
        roots_(machine.mounts, machine.trashFolders(), machine.fileStatus) {}

  const Outcome& outcome() const { return outcome_; }

  void removeVersion(const CleanupDecision& decision) {
    const auto& member = decision.member;
    if (const auto refusal = keeperRefusal(decision.keeperID)) return keepVersion(member, *refusal);
    const auto sha = db_.sha256(member.contentID);
    if (!sha) return keepVersion(member, "Keine Prüfsumme");

    // Recorded in each copy's trash info too: a scan that finds the copy
    // gone before this run booked it books it the same way.
    const Trash::Removal removal{removeAction,
                                 "Behalten: Inhalt " + std::to_string(decision.keeperID) + " – " + decision.reason};
    bool removed = false;
    for (const auto& copy : db_.storeFiles(member.contentID)) {
      throwIfStopped(stop_);
      const auto source = db_.source(copy.sourceID);  // as registered now
      if (!source || !isStore(source->kind)) continue;
      if (unconnected_.contains(source->id)) {
        ++tally(*source).notConnected;
        skip(member, source->name + ": nicht verbunden – " + copy.relPath + " bleibt");
        continue;
      }
      try {
        auto bytes = removeCopy(copy, *source, *sha, removal);
        // A copy a stopped run moved to the trash is booked as removed now.
        if (!bytes) bytes = roots_.trashedCopy(*source, copy.relPath, *sha, stop_);
        if (!bytes) {
          recordGone(member, copy, *source);
          continue;
        }
        db_.forgetRemovedFile(copy.id, removal.action, source->name + ": " + copy.relPath, removal.detail);
        ++outcome_.removedFiles;
        ++tally(*source).removed;
        outcome_.freed += *bytes;
        removed = true;
      } catch (const CancellationError&) {
        throw;
      } catch (const std::exception& e) {
        ++(meansNotConnected(e) ? tally(*source).notConnected : tally(*source).kept);
        skip(member, source->name + ": " + errorText(e));
      }
    }
    if (!removed) return;
    ++outcome_.removedVersions;
    // A version that lost copies here may be the keeper of a later decision:
    // its earlier confirmation no longer describes what is left of it.
    keepers_.erase(member.contentID);
  }

 private:
  /// What is known of a keeper in this run: why it cannot protect a
  /// removal, or the copies that confirmed it.
  struct KeeperCheck {
    std::optional<std::string> refusal;
    std::vector<DeletionExecutor::ConfirmingCopy> confirmedBy;
  };

  /// Why the keeper cannot protect a removal; nothing when it is confirmed.
  /// Read once per run while the copies that confirmed it stay unchanged;
  /// read again when one of them changed or went, or the run itself removed
  /// copies of it.
  const std::optional<std::string>& keeperRefusal(std::int64_t keeperID) {
    auto check = keepers_.find(keeperID);
    const auto stillHolds = [](const KeeperCheck& c) {
      return std::all_of(c.confirmedBy.begin(), c.confirmedBy.end(), [](const auto& w) { return w.unchanged(); });
    };
    if (check != keepers_.end() && !stillHolds(check->second)) {
      keepers_.erase(check);
      check = keepers_.end();
    }
    if (check == keepers_.end()) check = keepers_.emplace(keeperID, confirmKeeper(keeperID)).first;
    return check->second.refusal;
  }

  KeeperCheck confirmKeeper(std::int64_t keeperID) {
    try {
      const auto sha = db_.sha256(keeperID);
      if (!sha) throw OrrinError::deletionNotSafe("Behaltene Version ohne Prüfsumme");
      return {std::nullopt, DeletionExecutor::confirmSeparatedCopies(keeperID, *sha, db_, deviceID_, stop_, machine_)};
    } catch (const std::exception& e) {
      // A check cut short by the stop is no verdict on the keeper: the run
      // ends as cancelled instead of recording a skip.
      if (stop_.stop_requested() || dynamic_cast<const CancellationError*>(&e)) throw CancellationError();
      return {keeperUnconfirmed + errorText(e), {}};
    }
  }

  /// Re-reads the copy and deletes it when it still has the version's
  /// digest; returns the bytes read, nothing when the copy is already gone.
  std::optional<std::int64_t> removeCopy(const FileLocation& copy, const Source& source, const Bytes& sha,
                                         const Trash::Removal& removal) {
    auto file = roots_.openCopy(source, copy.relPath);
    if (!file) return std::nullopt;
    const auto read = file->read(stop_);
    if (read.sha256 != sha) throw OrrinError::deletionNotSafe(changedSinceCheck);
    file->remove(CheckedFile::Fallback::deleteOutright, changedSinceCheck, machine_.trashMover(), removal, stop_);
    return read.size;
  }

  /// A copy already gone, and not in the trash with its content, is
  /// recorded missing, as a scan would, and skipped.
  void recordGone(const CleanupMember& member, const FileLocation& copy, const Source& source) {
    db_.markFileMissing(copy.id);
    ++tally(source).gone;
    skip(member, source.name + ": " + copy.relPath + " ist nicht mehr vorhanden – als fehlend vermerkt");
  }

  /// A version left alone as a whole: each of its copies stays in its store.
  void keepVersion(const CleanupMember& member, const std::string& reason) {
    for (const auto& copy : db_.storeFiles(member.contentID)) {
      auto& store = tallyOf(outcome_.stores, copy.sourceID, copy.sourceName, copy.sourceKind);
      ++(unconnected_.contains(copy.sourceID) ? store.notConnected : store.kept);
    }
    skip(member, reason);
  }

  StoreRemovals& tally(const Source& source) { return tallyOf(outcome_.stores, source.id, source.name, source.kind); }

  void skip(const CleanupMember& member, const std::string& reason) {
    ++outcome_.skipped;
    if (outcome_.errors.size() < maxErrorLines) outcome_.errors.push_back(member.fileName + ": " + reason);
    db_.audit("cleanup.skipped", member.fileName, reason);
  }

  OrrinDatabase& db_;
  const DeletionExecutor::DeviceIDFunction& deviceID_;
  std::stop_token stop_;
  const Machine& machine_;
  const std::set<std::int64_t>& unconnected_;
  std::map<std::int64_t, KeeperCheck> keepers_;
  WriteRoots roots_;
  Outcome outcome_;
};

void report(const Progress& progress, ScanProgress::Phase phase, std::int64_t processed, std::int64_t total,
            std::string item) {
  if (progress)
    progress(ScanProgress{.phase = phase, .processed = processed, .total = total, .currentItem = std::move(item)});
}

}  // namespace

Outcome run(const std::vector<CleanupDecision>& decisions, OrrinDatabase& db,
            const DeletionExecutor::DeviceIDFunction& deviceID, const Progress& progress, std::stop_token stop,
            const Machine& machine, const std::set<std::int64_t>& unconnected) {
  std::vector<const CleanupDecision*> removals;
  for (const auto& decision : decisions)
    if (decision.verdict == CleanupDecision::Verdict::remove && decision.member.contentID != decision.keeperID)
      removals.push_back(&decision);
  const auto total = static_cast<std::int64_t>(removals.size());
  Cleaner cleaner(db, deviceID, stop, machine, unconnected);
  RecordedRun recorded(db, RecordedRun::Row::none(),
                       RecordedRun::Entry{"cleanup.start", runSubject, counted(total, "Version", "Versionen")},
                       [&](RecordedRun::Ending ending, const std::string&) -> std::optional<RecordedRun::Entry> {
                         if (ending != RecordedRun::Ending::cancelled) return std::nullopt;
                         return RecordedRun::Entry{
                             "cleanup.cancelled", runSubject,
                             counted(cleaner.outcome().removedFiles, "Datei", "Dateien") + " entfernt"};
                       });
  recorded.guard([&] {
    for (std::int64_t i = 0; i < total; ++i) {
      throwIfStopped(stop);
      const auto& decision = *removals[static_cast<std::size_t>(i)];
      report(progress, ScanProgress::Phase::analyzing, i, total, decision.member.fileName);
      cleaner.removeVersion(decision);
    }
  });
  report(progress, ScanProgress::Phase::finished, total, total, {});
  const auto& outcome = cleaner.outcome();
  recorded.complete({.entry = RecordedRun::Entry{"cleanup.completed", runSubject,
                                                 counted(outcome.removedVersions, "Version", "Versionen") + ", " +
                                                     counted(outcome.removedFiles, "Datei", "Dateien") + ", " +
                                                     std::to_string(outcome.skipped) + " übersprungen"}});
  return outcome;
}

}  // namespace orrin::VariantCleaner
