#include "ScannerEngine/InventoryService.hpp"
#include "Platform/PathNames.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "Database/RecordedRun.hpp"
#include "HashEngine/FileHasher.hpp"
#include "MetadataEngine/MetadataReader.hpp"
#include "Platform/CheckedPath.hpp"
#include "Platform/ReadOnlyFile.hpp"
#include "Providers/TakeoutMatcher.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/DeviceIdentity.hpp"
#include "Storage/SourceAccess.hpp"
#include "Storage/TrashedCopy.hpp"
#include "Core/Counted.hpp"
#include "Platform/SystemErrorText.hpp"

namespace orrin {

namespace {

constexpr std::int64_t pageSize = 200;
/// Most hashed files one recording (one transaction) takes.
constexpr std::size_t recordingLimit = 2000;
/// Most listed files one store (one transaction) takes.
constexpr std::size_t storeLimit = 4000;
/// Files to hash read from the database at once.
constexpr std::int64_t readAheadSize = 2000;

/// Whether an error that ends a job says its store went away (what
/// `confirmStore` throws), rather than that the job failed.
bool meansStoreGone(const OrrinError& error) {
  return error.kind() == OrrinError::Case::sourceUnavailable || error.kind() == OrrinError::Case::wrongVolume;
}

std::string verifyCounts(const InventoryService::VerifyResult& r) {
  return std::to_string(r.checked) + " geprüft, " + std::to_string(r.mismatches) + " Abweichungen, " +
         std::to_string(r.unreadable) + " nicht lesbar";
}

/// The first page of the files read ahead, taken off them.
std::vector<PendingFile> takePage(std::deque<PendingFile>& ahead) {
  const auto n = std::min<std::size_t>(ahead.size(), pageSize);
  std::vector<PendingFile> page(std::make_move_iterator(ahead.begin()), std::make_move_iterator(ahead.begin() + n));
  ahead.erase(ahead.begin(), ahead.begin() + n);
  return page;
}

std::string describe(const std::exception& e) { return errorText(e); }

template <class T>
bool isRunning(const std::future<T>& task) {
  return task.valid() && task.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

/// Callers without a progress display pass an empty callback.
InventoryService::Progress orNothing(const InventoryService::Progress& progress) {
  return progress ? progress : [](const ScanProgress&) {};
}

/// Reads a whole sidecar below the root; nothing when it cannot be read or
/// is larger than any sidecar has reason to be.
std::optional<Bytes> readSidecar(const std::filesystem::path& root, const std::string& relPath) {
  const auto url = joinChecked(root, relPath);
  if (!url) return std::nullopt;
  const ReadOnlyFile file(*url);
  if (!file) return std::nullopt;
  Bytes data;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.descriptor(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.insert(data.end(), buffer, buffer + n);
    if (data.size() > TakeoutMatcher::maxSidecarBytes) return std::nullopt;
  }
}

}  // namespace

/// One pending file after its worker task: hashed, left as a placeholder,
/// or failed with a reason.
struct InventoryService::Hashed {
  PendingFile file;
  std::filesystem::path url;
  Outcome outcome = Outcome::hashed;
  FileDigest digest;
  std::optional<std::string> mediaType;
  bool markLocal = false;
  std::string reason;
};

/// An archive's or backup's trash folders, listed on first use (from any
/// task); a file of the store found there as a removal of ours moved it,
/// with its recorded bytes, is booked as that removal.
class InventoryService::StoreTrash {
 public:
  StoreTrash(OrrinDatabase& db, const Source& source, std::filesystem::path root, Trash::Environment place)
      : db_(db), source_(source), root_(std::move(root)), place_(std::move(place)) {}

  /// Whether the trash holds nothing at all.
  bool empty() { return listing().empty(); }

  /// Books `file` as the removal that moved it to the trash, when one did;
  /// returns whether it did. Throws database errors and `CancellationError`.
  bool book(const PendingFile& file, std::stop_token stop) {
    const auto url = joinChecked(root_, file.relPath);
    if (!url || !file.expectedSHA) return false;
    const auto copy = trashedCopyWith(listing().entriesFrom(*url), *file.expectedSHA, stop);
    if (!copy) return false;
    db_.forgetRemovedFile(file.fileID, copy->entry.removal->action, source_.name + ": " + file.relPath,
                          copy->entry.removal->detail);
    return true;
  }

 private:
  const Trash::Listing& listing() {
    std::call_once(listed_, [this] { listing_.emplace(root_, place_); });
    return *listing_;
  }

  OrrinDatabase& db_;
  Source source_;
  std::filesystem::path root_;
  Trash::Environment place_;
  std::once_flag listed_;
  std::optional<Trash::Listing> listing_;
};

std::unique_ptr<InventoryService::StoreTrash> InventoryService::storeTrash(const Source& source,
                                                                          const std::filesystem::path& root) const {
  if (source.kind != SourceKind::nas && source.kind != SourceKind::backup) return nullptr;
  auto place = machine_.trashFolders();
  if (!place) return nullptr;
  return std::make_unique<StoreTrash>(*db_, source, root, std::move(*place));
}

InventoryService::InventoryService(OrrinDatabase& db, int parallelism, Machine machine)
    : db_(&db),
      machine_(std::move(machine)),
      parallelism_(std::clamp(parallelism, 1, machine_.maxBlockingTasks())),
      window_(std::make_shared<WorkWindow>(parallelism_)),
      analysisWindow_(std::make_shared<WorkWindow>(parallelism_)) {}

InventoryService::Outcome InventoryService::markPlaceholder(std::int64_t fileID) {
  try {
    db_->markPlaceholder(fileID);
    return Outcome::placeholder;
  } catch (const std::exception& e) {
    markUnreadableQuietly(fileID, describe(e));
    return Outcome::failed;
  }
}

InventoryService::Outcome InventoryService::markFailed(const Hashed& h) {
  markUnreadableQuietly(h.file.fileID, h.reason);
  return Outcome::failed;
}

void InventoryService::markUnreadableQuietly(std::int64_t fileID, const std::string& reason) {
  try {
    db_->markUnreadable(fileID, reason);
  } catch (...) {
    // The file stays as it was; it is counted as failed either way.
  }
}

// --- Scan ------------------------------------------------------------------------

void InventoryService::confirmStore(const Source& source, const std::filesystem::path& root) const {
  if (SourceAccess::resolve(source, false, machine_.currentMounts()).url != root)
    throw OrrinError::sourceUnavailable(source.name + " (" + root.string() + ") – nicht verbunden");
}

ScanSummary InventoryService::scan(const Source& source, const Progress& progressOrNone, std::stop_token stop) {
  const auto progress = orNothing(progressOrNone);
  const auto resolved = SourceAccess::resolve(source, false, machine_.currentMounts());
  const SourceAccess::Scope access{resolved.url};
  const auto& root = resolved.url;
  if (resolved.refreshedBookmark) db_->updateBookmark(source.id, *resolved.refreshedBookmark);
  db_->setDeviceID(source.id, DeviceIdentity::identify(root));

  ScanSummary summary;
  RecordedRun run(*db_, RecordedRun::Row::scan(*db_, source.id, "full", summary.filesSeen),
                  RecordedRun::Entry{"scan.start", source.name},
                  [&](RecordedRun::Ending ending, const std::string& error) {
                    return ending == RecordedRun::Ending::cancelled
                               ? RecordedRun::Entry{"scan.cancelled", source.name}
                               : RecordedRun::Entry{"scan.failed", source.name, error};
                  });
  const bool takeout = source.kind == SourceKind::googleTakeout;
  std::vector<std::string> mediaPaths;
  std::vector<ChangedStoreFile> changed;
  run.guard([&] {
    progress(ScanProgress{ScanProgress::Phase::enumerating, 0, 0, ""});
    const auto result = list(root, source.id, run.id(), takeout ? &mediaPaths : nullptr, changed,
                             summary.filesSeen, progress, stop);
    summary.enumerationErrors = result.errors;
    if (takeout) {
      const auto matched = TakeoutMatcher::matchSidecars(
          mediaPaths, result.jsonPaths, [&](const std::string& rel) { return readSidecar(root, rel); });
      std::map<std::string, Date> dates;
      for (const auto& [path, sidecar] : matched) dates[path] = sidecar.takenAt;
      db_->setTakenAt(dates, source.id);
      db_->setSourceOriginalNames(TakeoutMatcher::truncatedOriginals(matched), source.id);
    }
  });
  run.complete({.note = summary.enumerationErrors > 0
                            ? std::optional<std::string>(std::to_string(summary.enumerationErrors) + " Lesefehler")
                            : std::nullopt});

  std::int64_t marked = 0;
  HashResult hashing;
  try {
    // A share unmounted during the walk left an empty mount point behind,
    // which proves nothing gone and has nothing to read.
    confirmStore(source, root);
    // Only a complete walk of the store proves a file gone.
    if (summary.enumerationErrors == 0) {
      bookRemovals(source, root, run.id(), stop);
      marked = db_->markMissing(source.id, run.id());
    }
    try {
      recheckChanged(changed, source, root, summary, progress, stop);
      hashing = hashPending(source, root, progress, stop);
    } catch (const CancellationError&) {
      std::int64_t left = 0;
      try {
        left = db_->pendingHashCount(source.id, false);
      } catch (...) {
      }
      db_->audit("scan.hash_cancelled", source.name,
                 "Erfassung vollständig, " + counted(left, "Datei", "Dateien") + " noch ohne Prüfsumme");
      throw;
    }
  } catch (const OrrinError& e) {
    // The store went away: the run, closed after its walk, did not end as
    // a scan of the store; it is recorded as cancelled with the files it saw.
    if (meansStoreGone(e)) {
      try {
        db_->finishScan(run.id(), "cancelled", summary.filesSeen, e.description());
        db_->audit("scan.cancelled", source.name, e.description());
      } catch (...) {
        // The error that ended the scan is still the one the caller hears.
      }
    }
    throw;
  }
  summary.hashed = hashing.hashed;
  summary.failed += hashing.failed;

  const auto moved = db_->resolveMovedFiles();
  summary.markedMissing = std::max<std::int64_t>(0, marked - moved);
  // A file known to have changed since it was recorded is still a problem
  // after a scan that did not read it again.
  if (summary.enumerationErrors == 0)
    db_->recordCheck(source.id, "scan", summary.filesSeen,
                     summary.markedMissing + summary.failed + db_->changedFileCount(source.id), currentDate());
  db_->audit("scan.completed", source.name,
             counted(summary.filesSeen, "Datei", "Dateien") + ", " + groupedCount(summary.hashed) + " gehasht, " +
                 groupedCount(summary.markedMissing) + " fehlend, " + groupedCount(summary.failed) + " Fehler");
  progress(ScanProgress{ScanProgress::Phase::finished, summary.filesSeen, summary.filesSeen, ""});
  return summary;
}

void InventoryService::bookRemovals(const Source& source, const std::filesystem::path& root, std::int64_t runID,
                                    std::stop_token stop) {
  const auto trash = storeTrash(source, root);
  if (!trash) return;
  std::int64_t after = 0;
  for (;;) {
    const auto page = db_->unseenFiles(source.id, runID, after, pageSize);
    if (page.empty() || trash->empty()) return;  // listed once the scan misses a file
    for (const auto& file : page) {
      after = file.fileID;
      trash->book(file, stop);
    }
  }
}

void InventoryService::recheckChanged(const std::vector<ChangedStoreFile>& changed, const Source& source,
                                      const std::filesystem::path& root, ScanSummary& summary,
                                      const Progress& progress, std::stop_token stop) {
  if (changed.empty()) return;
  const bool network = DirectoryScanner::isNetworkVolume(root);
  const auto total = static_cast<std::int64_t>(changed.size());
  std::int64_t done = 0;
  for (std::size_t start = 0; start < changed.size(); start += pageSize) {
    const auto end = std::min(changed.size(), start + static_cast<std::size_t>(pageSize));
    std::map<std::int64_t, ChangedStoreFile> found;
    std::vector<std::int64_t> ids;
    for (auto i = start; i < end; ++i) {
      found[changed[i].fileID] = changed[i];
      ids.push_back(changed[i].fileID);
    }
    std::map<std::int64_t, std::string> mismatched;  // named in id order, whatever order the reads end in
    window_->run(
        db_->recordedFiles(ids),
        [&](const PendingFile& f, std::stop_token token) { return verifyOne(f, source, root, network, token); },
        [&](const PendingFile& f, Verification v) {
          // Judged bytes take the status they were found with; others are
          // read again by the next scan.
          if (v == Verification::matched || v == Verification::mismatch) db_->takeFileStatus(found[f.fileID]);
          if (v == Verification::unreadable) ++summary.failed;
          if (v == Verification::mismatch) mismatched[f.fileID] = f.relPath;
          progress(ScanProgress{ScanProgress::Phase::hashing, ++done, total, f.relPath});
        },
        stop);
    if (stop.stop_requested()) throw CancellationError();
    summary.changed += static_cast<std::int64_t>(mismatched.size());
    for (auto& [id, relPath] : mismatched)
      if (summary.changedPaths.size() < ScanSummary::maxNamedChanges) summary.changedPaths.push_back(std::move(relPath));
  }
}

DirectoryScanner::Result InventoryService::list(const std::filesystem::path& root, std::int64_t sourceID,
                                                std::int64_t runID, std::vector<std::string>* mediaPaths,
                                                std::vector<ChangedStoreFile>& changed,
                                                std::int64_t& stored, const Progress& progress,
                                                std::stop_token stop) {
  // A batch is stored on a task of its own while the walk lists the next.
  // Batches listed while a store still runs wait and join the next one (one
  // transaction for them all, at most storeLimit files); progress is
  // reported here as each store ends.
  struct Stored {
    std::int64_t files = 0;
    std::string lastPath;
    std::vector<ChangedStoreFile> changed;
  };
  std::future<Stored> storing;
  std::vector<ScannedEntry> waiting;
  const auto settle = [&] {
    if (!storing.valid()) return;
    auto done = storing.get();
    stored += done.files;
    std::move(done.changed.begin(), done.changed.end(), std::back_inserter(changed));
    progress(ScanProgress{ScanProgress::Phase::enumerating, stored, 0, done.lastPath});
  };
  const auto storeWaiting = [&] {
    settle();
    storing = std::async(std::launch::async, [this, batch = std::move(waiting), sourceID, runID] {
      auto changedHere = db_->upsertFiles(batch, sourceID, runID);
      return Stored{static_cast<std::int64_t>(batch.size()), batch.empty() ? "" : batch.back().relPath,
                    std::move(changedHere)};
    });
    waiting.clear();  // a moved-from vector is valid but unspecified
  };

  const DirectoryScanner scanner(500, mediaPaths != nullptr, machine_.placeholders);
  try {
    const auto result = scanner.scan(
        root,
        [&](std::vector<ScannedEntry> batch) {
          if (mediaPaths)
            for (const auto& e : batch) mediaPaths->push_back(e.relPath);
          std::move(batch.begin(), batch.end(), std::back_inserter(waiting));
          if (!isRunning(storing) || waiting.size() >= storeLimit) storeWaiting();
        },
        stop);
    if (!waiting.empty()) storeWaiting();
    settle();
    return result;
  } catch (...) {
    // The store before ends first; a failure of it came first.
    settle();
    throw;
  }
}

// --- Hashing -------------------------------------------------------------------------

std::optional<InventoryService::Hashed> InventoryService::hashOne(const PendingFile& file, const Source& source,
                                                                  const std::filesystem::path& root,
                                                                  bool download, bool network,
                                                                  std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();
  Hashed h{.file = file};
  const auto url = joinChecked(root, file.relPath);
  if (!url) {
    h.outcome = Outcome::failed;
    h.reason = "Ungültiger Pfad";
    return h;
  }
  h.url = *url;
  const bool placeholder = DirectoryScanner::isPlaceholderNow(machine_.placeholders.get(), h.url, network);
  if (placeholder && !download) {
    h.outcome = Outcome::placeholder;
    return h;
  }
  if (placeholder) {
    try {
      ArchiveImporter::download(h.url, machine_.placeholders.get());
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      h.outcome = Outcome::placeholder;  // a failed download leaves it in the cloud, silently
      return h;
    }
  }
  h.markLocal = download;
  try {
    h.digest = FileHasher::sha256(h.url, nullptr, stop);
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    // A read that failed while the page stops, or once the store has gone,
    // says nothing about the file: it stays pending.
    if (stop.stop_requested()) throw CancellationError();
    confirmStore(source, root);
    h.outcome = Outcome::failed;
    h.reason = describe(e);
    return h;
  }
  h.mediaType = MetadataReader::uti(h.url);
  return h;
}

std::vector<InventoryService::Outcome> InventoryService::recordPage(std::vector<Hashed>& page, const Source& source,
                                                                   const std::filesystem::path& root,
                                                                   std::stop_token stop) {
  // One transaction for the page's digests; should it fail, each file on
  // its own, so one bad file fails alone.
  std::vector<HashInput> inputs;
  for (const auto& h : page) inputs.push_back({h.file.fileID, h.digest.sha256, h.digest.size, h.mediaType, h.markLocal});
  std::vector<std::optional<HashRecord>> records(page.size());
  try {
    const auto all = db_->recordHashes(inputs);
    for (std::size_t i = 0; i < all.size(); ++i) records[i] = all[i];
  } catch (const std::exception&) {
    for (std::size_t i = 0; i < page.size(); ++i) {
      try {
        records[i] = db_->recordHashes({inputs[i]}).front();
      } catch (const std::exception& e) {
        markUnreadableQuietly(page[i].file.fileID, describe(e));
      }
    }
  }

  // Each content never analysed is analysed once, whichever file brought it.
  std::vector<AnalysisTarget> targets;
  std::unordered_map<std::int64_t, bool> seen;
  for (std::size_t i = 0; i < page.size(); ++i)
    if (records[i] && records[i]->needsAnalysis && !seen[records[i]->contentID]) {
      seen[records[i]->contentID] = true;
      targets.push_back({records[i]->contentID, page[i].url, page[i].digest.size});
    }
  const auto failedContents = analyse(targets, source, root, stop);

  std::vector<Outcome> outcomes(page.size(), Outcome::hashed);
  for (std::size_t i = 0; i < page.size(); ++i) {
    const bool analysisFailed =
        records[i] && std::find(failedContents.begin(), failedContents.end(), records[i]->contentID) !=
                          failedContents.end();
    if (!records[i] || analysisFailed) {
      if (analysisFailed) markUnreadableQuietly(page[i].file.fileID, "Analyse nicht gespeichert");
      outcomes[i] = Outcome::failed;
    }
  }
  return outcomes;
}

std::vector<std::int64_t> InventoryService::analyse(const std::vector<AnalysisTarget>& targets, const Source& source,
                                                    const std::filesystem::path& root, std::stop_token stop) {
  std::vector<AnalysisInput> analyses;
  std::vector<AnalysisTarget> media;
  // Companion files are judged by their name alone: no task needed.
  for (const auto& t : targets) {
    if (MediaTypes::isMedia(extensionOf(t.url.native()))) {
      media.push_back(t);
      continue;
    }
    const auto a = MetadataReader::analyze(t.url, t.size);
    analyses.push_back(AnalysisInput{t.contentID, a.metadata, a.integrity, a.detail});
  }
  analysisWindow_->run(
      media,
      [&](const AnalysisTarget& t, std::stop_token token) {
        if (token.stop_requested()) throw CancellationError();
        const auto a = MetadataReader::analyze(t.url, t.size);
        return AnalysisInput{t.contentID, a.metadata, a.integrity, a.detail};
      },
      [&](const AnalysisTarget&, AnalysisInput in) { analyses.push_back(std::move(in)); }, stop);
  // A file of a store that went away reads as damaged: no such verdict is
  // stored then, and the contents are analysed again by a later run.
  const auto damaged = [](const AnalysisInput& a) { return CaptureGrouper::isDamaged(a.integrity); };
  if (std::any_of(analyses.begin(), analyses.end(), damaged)) confirmStore(source, root);
  // One transaction for all; should it fail, each on its own.
  std::vector<std::int64_t> failed;
  try {
    db_->saveAnalyses(analyses);
  } catch (const std::exception&) {
    for (const auto& a : analyses) {
      try {
        db_->saveAnalyses({a});
      } catch (const std::exception&) {
        failed.push_back(a.contentID);
      }
    }
  }
  return failed;
}

void InventoryService::analyseLeftovers(const Source& source, const std::filesystem::path& root,
                                        std::stop_token stop) {
  std::int64_t after = 0;
  for (;;) {
    std::vector<UnanalysedFile> page;
    try {
      page = db_->contentsLackingAnalysis(source.id, pageSize, after);
    } catch (const std::exception& e) {
      // The scan itself is done; the next one tries again.
      Log::orrin().error(std::string("Nachanalyse nicht gelesen: ") + e.what());
      return;
    }
    if (page.empty()) return;
    after = page.back().contentID;
    std::vector<AnalysisTarget> targets;
    for (const auto& u : page) {
      // A file gone or changed since its scan would give the content a false verdict.
      const auto url = joinChecked(root, u.file.relPath);
      struct stat st {};
      if (url && ::lstat(url->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == u.file.size)
        targets.push_back({u.contentID, *url, u.file.size});
    }
    analyse(targets, source, root, stop);  // what cannot be stored now is tried again next time
    if (stop.stop_requested()) throw CancellationError();
  }
}

InventoryService::HashResult InventoryService::hashPending(const Source& source, const std::filesystem::path& root,
                                                           const Progress& progressOrNone, std::stop_token stop) {
  const auto progress = orNothing(progressOrNone);
  const bool download = source.kind == SourceKind::oneDrive;
  const bool network = DirectoryScanner::isNetworkVolume(root);
  const auto total = db_->pendingHashCount(source.id, download);
  std::int64_t done = 0, failed = 0, placeholders = 0, after = 0;
  auto report = [&] { progress(ScanProgress{ScanProgress::Phase::hashing, done, total, ""}); };
  // The phase is shown as it begins: the first file may take long to read.
  report();

  // Hashed pages are recorded on a task of its own while the next page is
  // hashed; recordings run one after the other, in order, and their
  // outcomes are counted here once each has ended. Pages hashed while a
  // recording still runs wait and join the next one: fewer, larger
  // transactions write each touched index page to the log once for many
  // files, and a recording still commits at most every recordingLimit files.
  std::future<std::vector<Outcome>> recording;
  std::vector<Hashed> waiting;
  const auto settle = [&] {
    if (!recording.valid()) return;
    for (const auto outcome : recording.get()) {
      ++done;
      if (outcome == Outcome::failed) ++failed;
      report();
    }
  };
  // The files to hash are read ahead, and only while no recording holds
  // the database: a read queued behind a recording would leave the
  // workers idle for as long as the recording runs.
  std::deque<PendingFile> ahead;
  const auto readAhead = [&] {
    for (auto& f : db_->pendingHashes(source.id, readAheadSize, after, download)) {
      after = f.fileID;
      ahead.push_back(std::move(f));
    }
  };
  const auto recordWaiting = [&] {
    settle();
    if (stop.stop_requested()) throw CancellationError();  // the waiting files stay pending
    if (ahead.size() < static_cast<std::size_t>(pageSize)) readAhead();
    recording = std::async(std::launch::async,
                           [this, page = std::move(waiting), &source, &root, stop]() mutable {
                             return recordPage(page, source, root, stop);
                           });
    waiting.clear();  // a moved-from vector is valid but unspecified
  };

  try {
    readAhead();
    while (!ahead.empty()) {
      const auto page = takePage(ahead);
      auto hashed = hashPage(page, source, root, download, network, stop, [&](Outcome outcome) {
        ++done;
        if (outcome == Outcome::failed) ++failed;
        if (outcome == Outcome::placeholder) ++placeholders;
        report();
      });
      if (stop.stop_requested()) throw CancellationError();
      std::move(hashed.begin(), hashed.end(), std::back_inserter(waiting));
      if (!isRunning(recording) || waiting.size() >= recordingLimit || ahead.empty()) recordWaiting();
    }
    settle();
  } catch (...) {
    // The recording before ends first; a failure of it came first.
    settle();
    throw;
  }
  // Contents hashed by a run that stopped before analysing them.
  analyseLeftovers(source, root, stop);
  return {done - failed - placeholders, failed};
}

std::vector<InventoryService::Hashed> InventoryService::hashPage(const std::vector<PendingFile>& page,
                                                                 const Source& source,
                                                                 const std::filesystem::path& root, bool download,
                                                                 bool network, std::stop_token stop,
                                                                 const std::function<void(Outcome)>& count) {
  std::vector<Hashed> hashed;
  window_->run(
      page,
      [&](const PendingFile& f, std::stop_token token) { return hashOne(f, source, root, download, network, token); },
      [&](const PendingFile&, std::optional<Hashed> h) {
        if (h->outcome == Outcome::hashed) {
          hashed.push_back(std::move(*h));
          return;
        }
        count(h->outcome == Outcome::placeholder ? markPlaceholder(h->file.fileID) : markFailed(*h));
      },
      stop);
  return hashed;
}

// --- Verification ------------------------------------------------------------------------

InventoryService::Verification InventoryService::verifyOne(const PendingFile& file, const Source& source,
                                                           const std::filesystem::path& root, bool network,
                                                           std::stop_token stop) {
  return verifyFile(file, source, root, network, nullptr, stop);
}

InventoryService::Verification InventoryService::verifyFile(const PendingFile& file, const Source& source,
                                                            const std::filesystem::path& root, bool network,
                                                            StoreTrash* trash, std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();
  const auto url = joinChecked(root, file.relPath);
  if (!url) {
    db_->markUnreadable(file.fileID, "Bei Prüfung nicht lesbar");
    return Verification::unreadable;
  }
  if (DirectoryScanner::isPlaceholderNow(machine_.placeholders.get(), *url, network)) {
    db_->markPlaceholder(file.fileID);
    return Verification::skipped;
  }
  FileDigest digest;
  try {
    digest = FileHasher::sha256(*url, nullptr, stop);
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
    if (stop.stop_requested()) throw CancellationError();
    // A share gone leaves an empty mount point, where no file reads: that
    // ends the check, with nothing marked for this file.
    confirmStore(source, root);
    std::error_code ec;
    // A removal stopped before it booked the file left it in the trash.
    if (trash && !std::filesystem::exists(std::filesystem::symlink_status(*url, ec)) && trash->book(file, stop))
      return Verification::removed;
    db_->markUnreadable(file.fileID, "Bei Prüfung nicht lesbar");
    return Verification::unreadable;
  }
  const bool matched = file.expectedSHA && *file.expectedSHA == digest.sha256;
  db_->markLocal(file.fileID);
  db_->recordVerification(file.fileID, digest.sha256, digest.size, matched);
  if (!matched) return Verification::mismatch;
  if (const auto content = db_->contentWithMissingEndMarker(file.fileID)) {
    const auto a = MetadataReader::analyze(*url, digest.size);
    db_->saveAnalysis(*content, a.metadata, a.integrity, a.detail);
  }
  return Verification::matched;
}

InventoryService::VerifyResult InventoryService::verify(const Source& source, const Progress& progressOrNone,
                                                        std::stop_token stop) {
  const auto progress = orNothing(progressOrNone);
  // A refreshed bookmark is not stored here.
  const auto resolved = SourceAccess::resolve(source, false, machine_.currentMounts());
  const SourceAccess::Scope access{resolved.url};
  const auto& root = resolved.url;
  const bool network = DirectoryScanner::isNetworkVolume(root);
  const auto trash = storeTrash(source, root);
  VerifyResult result;
  std::int64_t after = 0;
  try {
    for (;;) {
      const auto page = db_->filesForVerification(source.id, pageSize, after);
      if (page.empty()) break;
      after = page.back().fileID;
      window_->run(
          page,
          [&](const PendingFile& f, std::stop_token token) {
            return verifyFile(f, source, root, network, trash.get(), token);
          },
          [&](const PendingFile& f, Verification v) {
            if (v == Verification::matched || v == Verification::mismatch) ++result.checked;
            if (v == Verification::mismatch) ++result.mismatches;
            if (v == Verification::unreadable) ++result.unreadable;
            progress(ScanProgress{ScanProgress::Phase::hashing, result.checked + result.unreadable, 0, f.relPath});
          },
          stop);
      if (stop.stop_requested()) throw CancellationError();
    }
  } catch (const OrrinError& e) {
    // A store gone ends the check with what it had checked; it was no check
    // of the whole store, so no check record says it was.
    if (meansStoreGone(e)) {
      try {
        db_->audit("verify.cancelled", source.name, verifyCounts(result) + " – " + e.description());
      } catch (...) {
        // The error that ended the check is still the one the caller hears.
      }
    }
    throw;
  }
  db_->recordCheck(source.id, "verify", result.checked, result.mismatches + result.unreadable, currentDate());
  db_->audit("verify.completed", source.name, verifyCounts(result));
  return result;
}

}  // namespace orrin
