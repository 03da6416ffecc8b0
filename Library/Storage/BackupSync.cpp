/*
 * Copies the contents that one store holds and the other lacks, page by page, and registers each
 * copy in the target's inventory. Both public directions check the kinds of their two stores and
 * then share transfer, which resolves the roots, asks the database for missing contents and hands
 * each page to a work window. The tasks run copyOne, which turns a failed copy into a result
 * instead of throwing; merge then counts the results by content digest. A stop request ends the
 * run with CancellationError, while failed copies come back as sorted error lines.
 */
#include "Storage/BackupSync.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "Core/ProgressTicker.hpp"
#include "Core/TransferMeter.hpp"
#include "Core/WorkWindow.hpp"
#include "Database/RecordedRun.hpp"
#include "HashEngine/FileHasher.hpp"
#include "Platform/CheckedPath.hpp"
#include "Platform/PathNames.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/PlacedCopy.hpp"
#include "Storage/SafeCopier.hpp"
#include "Core/Counted.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin {

namespace fs = std::filesystem;

/// What every copy task of one transfer shares.
struct BackupSync::Run {
  // Prefix of the audit entries, as in "sync.start" or "restore.failed", and the kind of the
  // recorded check.
  std::string kind;
  const Source* to;
  fs::path fromRoot;
  SafeCopier::Folder toRoot;
  // The run row opened on the target for this transfer; the placed copies are recorded under it.
  std::int64_t targetRun = 0;
  TransferMeter* meter;
  SafeCopier::SweptFolders* swept;  ///< the target folders written into so far
};

// A placed copy has size and no error, a failed one has error and no size, a cancelled one has
// neither. merge tells success from failure by size alone, so cancelled results must be dropped
// before they reach it.
struct BackupSync::TaskResult {
  std::string item;
  std::optional<std::int64_t> size;
  std::optional<std::string> error;
  // The size the database expects, counted as progress even when the copy failed; size is that of
  // the placed copy.
  std::int64_t bytes = 0;
  Bytes sha;
  bool cancelled = false;  ///< stopped before its copy was placed
};

// Keeps the addresses of the database and the clock, so both must outlive this object.
BackupSync::BackupSync(OrrinDatabase& db, Clock& clock, Machine machine)
    : db_(&db), clock_(&clock), machine_(std::move(machine)) {}

BackupSync::Outcome BackupSync::copyMissing(const Source& from, const Source& to, int parallelism,
                                            const Progress& progress, std::stop_token stop) {
  if (from.kind != SourceKind::nas || to.kind != SourceKind::backup)
    throw std::invalid_argument("Sicherung nur vom Archiv in ein Backup");
  return transfer(from, to, "sync", parallelism, progress, stop);
}

BackupSync::Outcome BackupSync::restore(const Source& from, const Source& to, int parallelism,
                                        const Progress& progress, std::stop_token stop) {
  if (from.kind != SourceKind::backup || to.kind != SourceKind::nas)
    throw std::invalid_argument("Wiederherstellung nur aus einem Backup ins Archiv");
  return transfer(from, to, "restore", parallelism, progress, stop);
}

BackupSync::Outcome BackupSync::transfer(const Source& from, const Source& to, const std::string& kind,
                                         int parallelism, const Progress& progress, std::stop_token stop) {
  // Both roots are resolved before the run row and the start entry are written, so a root that
  // throws here leaves neither behind.
  const SourceAccess::Scope fromRoot{SourceAccess::resolve(from, false, machine_.mounts).url};
  const SourceAccess::Scope toRoot{SourceAccess::resolve(to, true, machine_.mounts).url};
  // These totals feed only the progress and the start entry; the loop below goes on until a page
  // comes back empty, whatever was counted here.
  const auto totals = db_->countContentsMissing(to.id, from.id);

  TransferMeter meter;
  meter.update([&](auto& m) {
    m.total = totals.count;
    m.totalBytes = totals.bytes;
  });
  ProgressTicker ticker(meter, progress, *clock_);
  const auto targetRun = db_->recordRun(to.id, "completed");

  // A request for 0 gives a width of 1, a request for 40 at most 16, or less if the machine allows
  // less.
  WorkWindow window(ArchiveImporter::effectiveParallelism(parallelism, SourceKind::nas, machine_));
  SafeCopier::SweptFolders swept;
  const Run run{
      kind, &to, *fromRoot.url, SafeCopier::Folder::pinned(*toRoot.url), targetRun, &meter, &swept};
  std::int64_t copied = 0, bytes = 0, processed = 0;
  RecordedRun recorded(*db_, RecordedRun::Row::none(),
                       RecordedRun::Entry{kind + ".start", from.name + " → " + to.name,
                                          counted(totals.count, "Inhalt", "Inhalte")},
                       [&](RecordedRun::Ending ending, const std::string&) -> std::optional<RecordedRun::Entry> {
                         // Only a cancelled run gets its closing entry from here; a completed one
                         // passes its own to complete below.
                         if (ending != RecordedRun::Ending::cancelled) return std::nullopt;
                         return RecordedRun::Entry{kind + ".cancelled", to.name, std::to_string(copied) + " kopiert"};
                       });
  std::map<Bytes, std::string> failures;
  // Counts contents, not attempts. If a content fails through one file and is offered again
  // through another, the second result leaves processed and doneBytes alone: fail then success
  // ends with processed 1, copied 1, failed 0.
  const auto merge = [&](const TransferItem&, TaskResult r) {
    const bool triedBefore = failures.contains(r.sha);
    if (!r.size) {
      failures[r.sha] = r.item + ": " + r.error.value_or("");
    } else {
      failures.erase(r.sha);
      ++copied;
      bytes += *r.size;
    }
    meter.update([&](auto& m) {
      if (!triedBefore) {
        ++processed;
        m.doneBytes += r.bytes;
      }
      m.processed = processed;
      m.copied = copied;
      m.failed = static_cast<std::int64_t>(failures.size());
    });
  };

  std::int64_t afterID = 0;
  recorded.guard([&] {
    for (;;) {
      const auto page = db_->contentsMissing(to.id, from.id, pageSize, afterID);
      if (page.empty()) break;
      // Moves past the whole page, failed items included; they are still missing in the target,
      // and without this step the same page could be fetched forever.
      afterID = page.back().fileID;
      std::size_t merged = 0;
      window.run(
          page, [&](const TransferItem& item, std::stop_token token) { return copyOne(run, item, token); },
          [&](const TransferItem& item, TaskResult r) {
            // Not counting a cancelled item keeps merged below the page size, which is what raises
            // CancellationError after the window.
            if (r.cancelled) return;
            merge(item, std::move(r));
            ++merged;
          },
          stop);
      // A stop leaves the page's later items unstarted: the run was cancelled.
      if (merged < page.size()) throw CancellationError();
    }
  });
  // The finished report is the last one, never overtaken by a tick.
  ticker.stop();

  Outcome outcome;
  outcome.copied = copied;
  outcome.failed = static_cast<std::int64_t>(failures.size());
  outcome.bytes = bytes;
  for (auto& [sha, line] : failures) outcome.errors.push_back(std::move(line));
  // The map is ordered by digest, so the lines need sorting by their text.
  std::sort(outcome.errors.begin(), outcome.errors.end());

  // The target is recorded as checked only when no failure is left open.
  if (outcome.failed == 0) db_->recordCheck(to.id, kind, copied, 0, currentDate());
  recorded.complete({.entry = RecordedRun::Entry{kind + ".completed", to.name,
                                                 std::to_string(copied) + " kopiert, " +
                                                     std::to_string(outcome.failed) + " Fehler"}});
  if (progress) progress(ProgressTicker::finished(meter, processed, totals.count));
  return outcome;
}

BackupSync::TaskResult BackupSync::copyOne(const Run& run, const TransferItem& item, std::stop_token stop) {
  // A stopped task hands back a cancelled result instead of throwing: the
  // window then still collects the copies other tasks placed meanwhile, so
  // the run counts every copy it registered.
  const TaskResult cancelled{item.relPath, std::nullopt, std::nullopt, 0, item.sha256, true};
  if (stop.stop_requested()) return cancelled;
  const std::string name(lastComponent(item.relPath));
  run.meter->update([&](auto& m) { m.currentItem = name; });

  const auto source = joinChecked(run.fromRoot, item.relPath);
  try {
    // Thrown inside the try, so an unusable path fails this one item and the run goes on.
    if (!source) throw OrrinError::database("Ungültiger Pfad: " + item.relPath);
    const auto folder = run.toRoot.below(std::string(folderOf(item.relPath)));
    // What a stopped run left in the folder goes before this run writes there.
    run.swept->sweepOnce(folder);
    const auto copy = PlacedCopy::placeOnce(
        *db_, folder, name, 1, item.size, item.sha256, *run.to,
        [&] { return SafeCopier::copy(*source, folder, name, 1, item.sha256, run.meter, stop, machine_.systemCalls); },
        stop);
    PlacedCopy::record(*db_, copy, name, *run.to, run.toRoot.root, run.targetRun);
    // The filled size is what marks this result as a success for merge.
    return {item.relPath, copy.size, std::nullopt, item.size, item.sha256};
  } catch (const CancellationError&) {
    return cancelled;
  } catch (const std::exception& e) {
    const auto message = failureMessage(item, source.value_or(fs::path()), e);
    db_->audit(run.kind + ".failed", item.relPath, message);
    return {item.relPath, std::nullopt, message, item.size, item.sha256};
  }
}

/// A copy that failed verification may have failed because the source
/// itself changed: re-hash it, and mark it damaged when it no longer has its
/// recorded digest, so no later run offers it as an intact copy. A failed
/// mark ends the run.
std::string BackupSync::failureMessage(const TransferItem& item, const fs::path& source,
                                       const std::exception& error) {
  const auto* orrin = dynamic_cast<const OrrinError*>(&error);
  if (orrin && orrin->kind() == OrrinError::Case::verificationFailed) {
    std::optional<FileDigest> now;
    try {
      now = FileHasher::sha256(source);
    } catch (const std::exception&) {
    }
    // If the hashing itself threw, now is empty and the file's record stays as it was: an
    // unreadable source is not marked as damaged.
    if (now && now->sha256 != item.sha256) db_->recordVerification(item.fileID, now->sha256, now->size, false);
  }
  return errorText(error);
}

}  // namespace orrin
