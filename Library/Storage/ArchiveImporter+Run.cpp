/*
 * Carries out an import run from one source into the archive and keeps its books. The run is
 * opened in the database first, then known duplicates are booked and the remaining files chosen.
 * These go through one or more rounds, in which companion groups are worked on side by side and
 * the files of one group one after another. Each group gathers its counts and edit folders in a
 * result of its own, which is merged into the run's outcome; the progress meter and the copy turns
 * are shared by the groups. Manifests follow after the last round, and then the run is closed.
 */
#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>

#include "Core/ProgressTicker.hpp"
#include "Core/WorkWindow.hpp"
#include "Database/RecordedRun.hpp"
#include "Platform/PathNames.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/SourceAccess.hpp"
#include "Providers/PhotosProvider.hpp"
#include "Core/Counted.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin {

namespace fs = std::filesystem;

namespace {

// The run ID of `total` stays as it is; only counts and error lines are taken over.
void add(ArchiveImporter::Outcome& total, ArchiveImporter::Outcome&& part) {
  total.copied += part.copied;
  total.duplicates += part.duplicates;
  total.renamed += part.renamed;
  total.failed += part.failed;
  total.skipped += part.skipped;
  total.bytes += part.bytes;
  for (auto& line : part.errors) total.errors.push_back(std::move(line));
}

ImportCounts countsOf(const ArchiveImporter::Outcome& o) {
  // Filled by position, so the order must follow the fields of ImportCounts.
  return {o.copied, o.duplicates, o.renamed, o.failed, o.skipped, o.bytes};
}

std::string stoppedDetail(const ArchiveImporter::Outcome& o) {
  return groupedCount(o.copied) + " kopiert, " + counted(o.duplicates, "Duplikat", "Duplikate") +
         " – erneuter Start setzt fort";
}

std::string completedDetail(const ArchiveImporter::Outcome& o) {
  return groupedCount(o.copied) + " kopiert, " + counted(o.duplicates, "Duplikat", "Duplikate") + ", " +
         groupedCount(o.renamed) + " umbenannt, " + groupedCount(o.failed) + " Fehler, " +
         groupedCount(o.skipped) + " übersprungen";
}

/// The files to import: a photo-library import leaves out edits and
/// adjustments unless asked for them; at most `limit` files.
std::vector<FileLocation> workList(std::vector<FileLocation> missing, const Source& from, bool includeAppleEdits,
                                   std::int64_t limit) {
  if (from.kind == SourceKind::applePhotos && !includeAppleEdits) {
    std::erase_if(missing, [](const FileLocation& f) {
      const auto path = PhotosProvider::parse(f.relPath);
      return path && !isOriginal(path->kind);
    });
  }
  // A negative limit means no limit, and 0 leaves nothing to import. The cut comes after edits are
  // dropped, so they use up none of it: with limit 2, an edit followed by three originals gives
  // the first two originals.
  if (limit >= 0 && static_cast<std::uint64_t>(limit) < missing.size()) missing.resize(static_cast<std::size_t>(limit));
  return missing;
}

/// The ticker's callback: the caller's, and then the mark that the first
/// report went out.
ArchiveImporter::Progress markingFirstReport(const ArchiveImporter::Progress& progress,
                                             std::shared_ptr<std::atomic<bool>> reported) {
  // Without a caller's callback the result is empty too, and the mark is never set.
  if (!progress) return {};
  return [progress, reported = std::move(reported)](const ScanProgress& report) {
    progress(report);
    // exchange returns the old value, so only the first report wakes the waiting thread.
    if (!reported->exchange(true)) reported->notify_all();
  };
}

}  // namespace

ImportPreview ArchiveImporter::preview(const Source& from, const Source& into, bool includeAppleEdits) {
  return db_->importPreview(from.id, into.id, includeAppleEdits);
}

void ArchiveImporter::recordKnownDuplicates(const Source& source, Outcome& outcome) {
  for (const auto& d : db_->duplicatesAlreadyArchived(source.id)) {
    ++outcome.duplicates;
    // A duplicate booked by an earlier run counts in this run's outcome as well, but gets no
    // second record.
    if (db_->hasImportRecord(d.fileID, "duplicate")) continue;
    db_->recordImportItem(outcome.runID, d.fileID, "duplicate", d.contentID, std::string(lastComponent(d.relPath)),
                          d.archiveRelPath, d.archiveFileID, false, std::nullopt, std::nullopt, duplicateDetail);
  }
}

ArchiveImporter::Outcome ArchiveImporter::importMissing(const Source& from, const Source& into, bool allowNetwork,
                                                        std::int64_t limit, int parallelism, bool includeAppleEdits,
                                                        const Progress& progress, std::stop_token stop) {
  if (into.kind != SourceKind::nas || !isImportSource(from.kind))
    throw std::invalid_argument("Import nur aus einer Importquelle ins Archiv");

  const SourceAccess::Scope archiveRoot{SourceAccess::resolve(into, true, machine_.mounts).url};
  SourceAccess::Scope sourceRoot;
  // A photo library has no root folder. The URL stays empty, and importOne takes that as the sign
  // to fetch the content through the library instead of from a path.
  if (from.kind != SourceKind::applePhotos) sourceRoot.url = SourceAccess::resolve(from, false, machine_.mounts).url;

  TransferMeter meter;
  Outcome outcome;
  // The counts are read through a reference whenever they are asked for, so `outcome` must be
  // declared before `recorded` and outlive it.
  auto row = RecordedRun::Row::import(*db_, from.id, into.id, [&] { return countsOf(outcome); });
  // Taken before the row is moved away, and needed by the text of the start entry below.
  outcome.runID = row.id;
  RecordedRun recorded(*db_, std::move(row),
                       RecordedRun::Entry{"import.start", from.name,
                                          "Lauf " + std::to_string(outcome.runID) + " → " + into.name},
                       [&](RecordedRun::Ending ending, const std::string&) {
                         return RecordedRun::Entry{
                             ending == RecordedRun::Ending::cancelled ? "import.cancelled" : "import.aborted",
                             from.name, stoppedDetail(outcome)};
                       });

  recorded.guard([&] {
    recordKnownDuplicates(from, outcome);
    // Asks for as many files as the query can give, because workList applies the caller's limit
    // only after its own filter.
    const auto work = workList(db_->missingInArchive(from.id, std::numeric_limits<std::int64_t>::max(), true), from,
                               includeAppleEdits, limit);
    RunContext run{
        .runID = outcome.runID,
        .source = from,
        .sourceRoot = sourceRoot.url,
        .networkSource = sourceRoot.url && DirectoryScanner::isNetworkVolume(*sourceRoot.url),
        .archive = into,
        .archiveRoot = SafeCopier::Folder::pinned(*archiveRoot.url),
        .scanRun = db_->recordRun(into.id, "completed"),
        .allowNetwork = allowNetwork,
        .meter = &meter,
    };
    // Known duplicates show from the start but are not part of the total: 3 of them and 10 files
    // to import give a total of 10.
    meter.update([&](auto& m) {
      m.total = static_cast<std::int64_t>(work.size());
      for (const auto& f : work) m.totalBytes += f.size;
      m.duplicates = outcome.duplicates;
    });
    // The ticker reports from a thread of its own; waiting for its first
    // report makes the copy phase known before the first file is read. It
    // stops on every way out of here, before the run is closed.
    const auto reported = std::make_shared<std::atomic<bool>>(false);
    const ProgressTicker ticker(meter, markingFirstReport(progress, reported), *clock_);
    // Without a callback nothing would ever set the mark, and this wait would not end.
    if (progress) reported->wait(false);

    // Each round copies every content once; files that waited for a copy
    // that failed make the next round, until no file waits.
    EditFolders editFolders;
    // The loop ends because a file that held a content's turn never waits, so each round is
    // smaller than the one before. If A, B and C share a content and A fails, B and C form the
    // next round; B copies, and C is booked as its duplicate.
    for (auto round = work; !round.empty();) {
      CopyTurns turns(round);
      // The turns live for one round only; importRound must be done with them before the next pass
      // replaces them.
      run.turns = &turns;
      importRound(companionGroups(round, from), parallelism, run, editFolders, outcome, progress, stop);
      round = turns.unplaced();
    }

    // One manifest for each asset that had an edit placed in this run. A stopped run does not get
    // here, since importRound throws.
    for (const auto& [assetID, folder] : editFolders) {
      try {
        writeManifest(assetID, from.id, folder);
      } catch (const std::exception& e) {
        // A manifest that cannot be written adds an error line but does not raise the count of
        // failed files.
        outcome.errors.push_back("Manifest " + assetID + ": " + errorText(e));
      }
    }
  });
  recorded.complete({.entry = RecordedRun::Entry{"import.completed", from.name, completedDetail(outcome)}});
  // The ticker ended with the block above, so none of its reports can follow this final one.
  if (progress) progress(ProgressTicker::finished(meter, outcome.copied, outcome.copied));
  return outcome;
}

void ArchiveImporter::importRound(const std::vector<CompanionGroup>& groups, int parallelism, const RunContext& run,
                                  EditFolders& editFolders, Outcome& outcome, const Progress& progress,
                                  std::stop_token stop) {
  bool cancelled = false;
  std::size_t merged = 0;
  if (!groups.empty()) {
    const int width = effectiveParallelism(parallelism, run.source.kind, machine_);
    // No more slots than groups: 3 groups at a width of 16 open a window of 3.
    WorkWindow window(std::min<int>(width, static_cast<int>(groups.size())));
    window.run(
        groups,
        [&](const CompanionGroup& group, std::stop_token token) { return importGroup(group, run, progress, token); },
        [&](const CompanionGroup&, GroupResult result) {
          // A cancelled group is merged as well, so the closing entry of a stopped run counts what
          // was copied before the stop.
          add(outcome, std::move(result.outcome));
          for (auto& [asset, folder] : result.editFolders) editFolders.insert_or_assign(asset, std::move(folder));
          cancelled = cancelled || result.cancelled;
          ++merged;
        },
        stop);
  }
  // A stop also keeps groups from starting at all.
  if (cancelled || merged < groups.size()) throw CancellationError();
}

ArchiveImporter::GroupResult ArchiveImporter::importGroup(const CompanionGroup& group, const RunContext& run,
                                                          const Progress& progress, std::stop_token stop) {
  GroupResult result;
  // Shared by the group's files without a lock, which is why they must be imported one after
  // another: later companions follow the index the first one chose.
  GroupNaming naming;
  for (const auto& file : group.members) {
    if (stop.stop_requested()) {
      result.cancelled = true;
      return result;
    }
    run.meter->update([&](auto& m) { m.currentItem = std::string(lastComponent(file.relPath)); });
    Outcome one;
    one.runID = run.runID;
    bool booked = true;
    try {
      booked = importOne(file, group, run, naming, result.editFolders, one, stop);
    } catch (const CancellationError&) {
      // A stop is not a failure: no failed record is written, and the counts reached so far are
      // kept.
      result.cancelled = true;
      add(result.outcome, std::move(one));
      return result;
    } catch (const std::exception& e) {
      const std::string message = errorText(e);
      ++one.failed;
      one.errors.push_back(file.relPath + ": " + message);
      // If this record cannot be written either, the group still goes on with its next file.
      try {
        db_->recordImportItem(one.runID, file.id, "failed", file.contentID,
                              std::string(lastComponent(file.relPath)), std::nullopt, std::nullopt, false,
                              std::nullopt, group.key, message);
      } catch (const std::exception&) {
      }
      db_->audit("import.failed", file.relPath, message);
    }
    const auto copied = one.copied, duplicates = one.duplicates, failed = one.failed;
    add(result.outcome, std::move(one));
    if (!booked) continue;  // the copy it waits for or the next round counts it
    run.meter->update([&](auto& m) {
      ++m.processed;
      // Failed and skipped files count as done too, so the meter can reach its total.
      m.doneBytes += file.size;
      m.copied += copied;
      m.duplicates += duplicates;
      m.failed += failed;
    });
    // This comes on top of the ticker's reports, so the caller's callback must cope with calls
    // from more than one thread.
    if (progress) progress(ProgressTicker::report(*run.meter, ScanProgress::Phase::copying));
  }
  return result;
}

}  // namespace orrin
