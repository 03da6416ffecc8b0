#pragma once
// Brings one folder source into the archive database (scan: enumerate,
// record, book the copies our removals moved to the trash, mark vanished
// files, hash, analyse new contents, reconcile moved files) and verifies
// recorded files against their digests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Core/WorkWindow.hpp"
#include "Database/OrrinDatabase.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Storage/Machine.hpp"

namespace orrin {

struct ScanSummary {
  std::int64_t filesSeen = 0;
  std::int64_t markedMissing = 0;  ///< newly missing, less moved files found again
  std::int64_t hashed = 0;
  std::int64_t failed = 0;
  std::int64_t enumerationErrors = 0;
  /// Files of an archive or backup whose size or modification time changed
  /// and whose bytes, read again, no longer have their content.
  std::int64_t changed = 0;
  /// The relative paths of the first `maxNamedChanges` of them.
  std::vector<std::string> changedPaths;

  static constexpr std::size_t maxNamedChanges = 20;

  bool operator==(const ScanSummary&) const = default;
};

class InventoryService {
 public:
  using Progress = std::function<void(const ScanProgress&)>;

  /// Outcome of hashing one pending file.
  enum class Outcome { hashed, failed, placeholder };
  /// Outcome of verifying one recorded file; `removed`: not in its store
  /// but in the trash, where a removal of this program moved it (booked as
  /// that removal).
  enum class Verification { matched, mismatch, unreadable, skipped, removed };

  struct HashResult {
    std::int64_t hashed = 0;
    std::int64_t failed = 0;
    bool operator==(const HashResult&) const = default;
  };
  struct VerifyResult {
    std::int64_t checked = 0;
    std::int64_t mismatches = 0;
    std::int64_t unreadable = 0;
    bool operator==(const VerifyResult&) const = default;
  };

  /// `parallelism` is clamped to 1 ... the machine's maxBlockingTasks; the
  /// machine's placeholders are the files whose content is not on the disk.
  InventoryService(OrrinDatabase& db, int parallelism, Machine machine = {});

  int parallelism() const { return parallelism_; }

  /// Scans a folder source (never the photo library). Throws the root's
  /// resolution error, database errors and CancellationError. A store that
  /// goes away during the scan ends it with the error `confirmStore` throws;
  /// its run is then recorded as cancelled and nothing is marked for the
  /// files it did not read.
  ScanSummary scan(const Source& source, const Progress& progress, std::stop_token stop = {});

  /// Hashes the source's pending files page by page and analyses contents
  /// never analysed before, also those a stopped run hashed but left
  /// without their analysis.
  HashResult hashPending(const Source& source, const std::filesystem::path& root, const Progress& progress,
                         std::stop_token stop = {});

  /// Re-hashes every recorded file of the source and records the outcome.
  /// A store that goes away ends the check with the error `confirmStore`
  /// throws: what it checked stays recorded, the files it did not reach are
  /// not marked, and no check record is written.
  VerifyResult verify(const Source& source, const Progress& progress, std::stop_token stop = {});

  /// One file of a verification, below `root`, the source's folder resolved
  /// at the start. A file that does not read is marked unreadable only while
  /// `root` is still the source's store; otherwise nothing is marked and the
  /// error that resolving the store now gives is thrown (see `confirmStore`).
  Verification verifyOne(const PendingFile& file, const Source& source, const std::filesystem::path& root,
                         bool network, std::stop_token stop = {});

 private:
  struct Hashed;
  class StoreTrash;
  /// Throws unless `root` is still the source's folder on its recorded file
  /// system: the resolution's error ("nicht verbunden" for a share that went
  /// away and left its empty mount point), or "nicht verbunden" when the
  /// store is now found elsewhere. Asked after a read failed, before the
  /// failure is booked: a store gone must not make its files unreadable.
  void confirmStore(const Source& source, const std::filesystem::path& root) const;
  /// `verifyOne`; a file that does not read is looked for in `trash` first.
  Verification verifyFile(const PendingFile& file, const Source& source, const std::filesystem::path& root,
                          bool network, StoreTrash* trash, std::stop_token stop);
  /// The trash of an archive or backup, for the files a removal of ours may
  /// have moved there before it was stopped; nothing for other sources.
  std::unique_ptr<StoreTrash> storeTrash(const Source& source, const std::filesystem::path& root) const;
  /// Walks the root and stores every file it lists, counting them in
  /// `stored`; collects their paths into `mediaPaths` when given (which
  /// also collects the JSON files).
  /// Files of an archive or backup whose status changed are collected into
  /// `changed` (see `OrrinDatabase::upsertFiles`).
  DirectoryScanner::Result list(const std::filesystem::path& root, std::int64_t sourceID, std::int64_t runID,
                                std::vector<std::string>* mediaPaths, std::vector<ChangedStoreFile>& changed,
                                std::int64_t& stored, const Progress& progress, std::stop_token stop);
  /// Reads the changed files of an archive or backup again, as a
  /// verification would: one whose bytes still have its content only takes
  /// its new size and time; one whose bytes differ is marked changed since
  /// the check, counted and named in `summary`; one that cannot be read is
  /// marked so and counted as failed. Each keeps its recorded status until
  /// its bytes were judged.
  void recheckChanged(const std::vector<ChangedStoreFile>& changed, const Source& source,
                      const std::filesystem::path& root, ScanSummary& summary, const Progress& progress,
                      std::stop_token stop);
  /// Books each file of an archive or backup that the run did not see and
  /// that a removal of this program moved to the trash (the info records
  /// the removal and names the file's path, the bytes have its digest) as
  /// that removal, with its audit row: a removal stopped before its booking
  /// never leaves a file missing.
  void bookRemovals(const Source& source, const std::filesystem::path& root, std::int64_t runID,
                    std::stop_token stop);
  /// A file that does not read fails only while `root` is still the store.
  std::optional<Hashed> hashOne(const PendingFile& file, const Source& source, const std::filesystem::path& root,
                                bool download, bool network, std::stop_token stop);
  /// Hashes a page; files not hashed are marked and counted here, the
  /// hashed ones come back for recording.
  std::vector<Hashed> hashPage(const std::vector<PendingFile>& page, const Source& source,
                               const std::filesystem::path& root, bool download, bool network, std::stop_token stop,
                               const std::function<void(Outcome)>& count);
  std::vector<Outcome> recordPage(std::vector<Hashed>& page, const Source& source, const std::filesystem::path& root,
                                  std::stop_token stop);
  /// A content to analyse from one of its files.
  struct AnalysisTarget {
    std::int64_t contentID = 0;
    std::filesystem::path url;
    std::int64_t size = 0;
  };
  /// Analyses and stores each target, files of the source's store below
  /// `root`; returns the contents whose analysis could not be stored. Damage
  /// is stored only while `root` is still the store (`confirmStore`).
  std::vector<std::int64_t> analyse(const std::vector<AnalysisTarget>& targets, const Source& source,
                                    const std::filesystem::path& root, std::stop_token stop);
  void analyseLeftovers(const Source& source, const std::filesystem::path& root, std::stop_token stop);
  void markUnreadableQuietly(std::int64_t fileID, const std::string& reason);
  /// Marks a file left in the cloud; failed when the mark cannot be stored.
  Outcome markPlaceholder(std::int64_t fileID);
  Outcome markFailed(const Hashed& h);

  OrrinDatabase* db_;
  Machine machine_;
  int parallelism_;
  std::shared_ptr<WorkWindow> window_;
  /// Analyses run on windows of their own: a page's analyses run while the
  /// next page is hashed.
  std::shared_ptr<WorkWindow> analysisWindow_;
};

}  // namespace orrin
