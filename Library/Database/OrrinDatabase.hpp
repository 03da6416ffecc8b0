#pragma once
// The archive database: owns the one SQLite connection for its whole life
// and offers every query and update of the archive state. Every public
// method may be called from any thread; one mutex serialises them, so the
// statements of one call (and the transaction it opens) never interleave
// with another caller's. Private bodies named `...Unlocked` expect the
// mutex to be held.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <map>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Database/SQLite.hpp"
#include "Database/Schema.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"

namespace orrin {

class OrrinDatabase {
 public:
  /// $XDG_DATA_HOME/Tessaro Ambrelon/orrin.sqlite (the folder is created
  /// by the constructor, not here).
  static std::filesystem::path defaultURL();

  /// Opens or creates the database at `url` (in memory when absent),
  /// creating missing folders, and migrates it to the current schema after
  /// copying an older file beside itself. Throws OrrinError::database; an
  /// existing file is never deleted, truncated or recreated.
  explicit OrrinDatabase(std::optional<std::filesystem::path> url);

  OrrinDatabase(const OrrinDatabase&) = delete;
  OrrinDatabase& operator=(const OrrinDatabase&) = delete;

  /// Brings the database on `conn` to version `scripts.size()`, one
  /// transaction per step. `url` names the file for the backup copy.
  static void migrate(SQLiteConnection& conn, const std::optional<std::filesystem::path>& url,
                      std::span<const std::string_view> scripts = Schema::migrations);

  /// The copy made before migrating from `version`: beside the file, named
  /// "<stem>.v<version>.backup.sqlite".
  static std::filesystem::path backupURL(const std::filesystem::path& url, std::int64_t version);

  const std::optional<std::filesystem::path>& url() const { return url_; }

  /// PRAGMA user_version, or 0 when it cannot be read.
  std::int64_t schemaVersion();

  // --- Audit log ----------------------------------------------------------
  /// Appends one entry; never throws. A failed write is logged once.
  void audit(std::string_view action, std::string_view subject,
             std::optional<std::string> detail = std::nullopt) noexcept;
  /// The newest `limit` entries, newest first.
  std::vector<AuditEntry> auditLog(std::int64_t limit);

  // --- Sources registry -----------------------------------------------------
  /// Every source, ordered by stored kind text, then name.
  std::vector<Source> sources();
  std::optional<Source> source(std::int64_t id);
  std::int64_t addSource(SourceKind kind, const std::string& name,
                         const std::optional<std::string>& rootPath,
                         const std::optional<Bytes>& bookmark,
                         const std::optional<std::string>& volumeUUID,
                         const std::optional<std::string>& volumeName);
  /// Points a source at another folder. The write grant and the device
  /// identity belonged to the old folder and are cleared.
  void reassignSource(std::int64_t id, const std::string& rootPath, const Bytes& bookmark,
                      const std::optional<std::string>& volumeUUID,
                      const std::optional<std::string>& volumeName);
  void updateBookmark(std::int64_t sourceID, const Bytes& bookmark);
  void setWriteBookmark(std::int64_t sourceID, const Bytes& bookmark);
  void setDeviceID(std::int64_t sourceID, const std::optional<std::string>& deviceID);
  /// Removes the source's rows (never its files) in one transaction, then
  /// purges contents left without any file.
  void removeSource(std::int64_t id);

  // --- Scan runs and file inventory ----------------------------------------
  std::int64_t beginScan(std::int64_t sourceID, const std::string& coverage);
  void finishScan(std::int64_t runID, const std::string& status, std::int64_t filesSeen,
                  const std::optional<std::string>& error);
  /// Newest first; all sources when `sourceID` is absent.
  std::vector<ScanRun> scanRuns(std::optional<std::int64_t> sourceID, std::int64_t limit);
  /// Marks every file of the source that the run did not see. Only a scan
  /// of this source opened by `beginScan` and closed "completed" with
  /// coverage "full" may do so; anything else throws and marks nothing.
  std::int64_t markMissing(std::int64_t sourceID, std::int64_t completedRunID);
  /// Writes one batch of enumerated files in one transaction.
  void upsertFiles(const std::vector<ScannedEntry>& entries, std::int64_t sourceID,
                   std::int64_t runID);
  /// Capture dates by relative path, in one transaction.
  void setTakenAt(const std::map<std::string, Date>& dates, std::int64_t sourceID);
  /// Original file names by relative path, in one transaction.
  void setSourceOriginalNames(const std::map<std::string, std::string>& names, std::int64_t sourceID);
  /// Removes missing file rows whose content is present elsewhere in the same
  /// source (the file moved), pointing import items at the present copy.
  /// Returns the number of rows removed.
  std::int64_t resolveMovedFiles();

  /// Whether a stored file row still describes the same bytes as the
  /// upserted entry (`excluded`).
  static const std::string unchanged;

  // --- Hashing, verification and analysis records --------------------------
  std::vector<PendingFile> pendingHashes(std::int64_t sourceID, std::int64_t limit,
                                         std::int64_t afterID, bool includePlaceholders);
  std::int64_t pendingHashCount(std::int64_t sourceID, bool includePlaceholders);
  std::vector<PendingFile> filesForVerification(std::int64_t sourceID, std::int64_t limit,
                                                std::int64_t afterID);
  HashRecord recordHash(std::int64_t fileID, const Bytes& sha256, std::int64_t size,
                        const std::optional<std::string>& mediaType);
  /// The same for many files in one transaction (a scan's page); an entry
  /// may first mark its file local again (a downloaded placeholder).
  std::vector<HashRecord> recordHashes(const std::vector<HashInput>& inputs);
  void recordVerification(std::int64_t fileID, const Bytes& sha256, std::int64_t size,
                          bool matched);
  std::optional<std::int64_t> contentWithMissingEndMarker(std::int64_t fileID);
  void saveAnalysis(std::int64_t contentID, const std::optional<MediaMetadata>& metadata,
                    IntegrityStatus integrity, const std::optional<std::string>& detail);
  /// The same for many contents in one transaction.
  void saveAnalyses(const std::vector<AnalysisInput>& inputs);
  /// A present local copy outside the photo library whose bytes still match
  /// its digest where there is one; the archive first, then a backup.
  std::optional<SourcePath> readableLocation(std::int64_t contentID);

  // --- Statistics, library and quality queries -------------------------------
  OrrinStats stats();
  /// Contents with a present file matching the filter, newest capture first.
  std::vector<ContentSummary> contents(const LibraryFilter& filter, std::int64_t limit, std::int64_t offset);
  std::vector<ContentSummary> contents(std::optional<std::int64_t> sourceID, const std::string& search,
                                       std::int64_t limit, std::int64_t offset);
  std::optional<ContentSummary> content(std::int64_t id);
  std::vector<ContentSummary> captureMembers(std::int64_t captureID);
  std::vector<ContentSummary> integrityProblems();
  std::vector<ContentSummary> uncertainContents(std::int64_t limit);
  std::vector<ContentSummary> weakerVersions(std::int64_t limit);
  std::vector<FileLocation> locations(std::int64_t contentID);
  std::vector<FileLocation> hashMismatches();
  std::vector<FileLocation> placeholders(std::int64_t limit);
  std::vector<FileLocation> missingFiles(std::int64_t limit);

  // --- Capture grouping store --------------------------------------------------
  /// Every content as input of capture grouping, by content id.
  std::vector<GroupingItem> groupingItems();
  /// Writes a grouping back in one transaction: creates, reuses and merges
  /// captures, stores roles, scores, best versions (never over the user's
  /// choice) and the uncertain note.
  void applyGrouping(const CaptureGrouper::Output& output);
  /// Records the user's choice of best version: refused for a damaged
  /// content and for a content that is not a member of the capture.
  void setBestVersion(std::int64_t captureID, std::int64_t contentID);

  // --- Import bookkeeping -------------------------------------------------------
  std::int64_t beginImportRun(std::int64_t sourceID, std::int64_t archiveSourceID);
  void finishImportRun(std::int64_t runID, const std::string& status, const ImportCounts& counts);
  void recordImportItem(std::int64_t runID, std::int64_t fileID, const std::string& status,
                        std::optional<std::int64_t> contentID, const std::string& originalName,
                        const std::optional<std::string>& archiveRelPath, std::optional<std::int64_t> archiveFileID,
                        bool renamed, const std::optional<std::string>& dateSource,
                        const std::optional<std::string>& groupKey, const std::optional<std::string>& detail);
  bool hasImportRecord(std::int64_t fileID, const std::string& status);
  std::vector<ImportRunSummary> importRuns(std::int64_t limit);
  std::vector<ImportItemRecord> importItems(std::int64_t runID, std::int64_t limit);
  /// Stores the original name and, from it, the base name.
  void setOriginalName(std::int64_t fileID, const std::string& originalName);
  std::optional<std::string> storedOriginalName(std::int64_t fileID);
  /// The intact archive copy of the content with the lowest file id.
  std::optional<FileRef> archiveFile(std::int64_t contentID);
  /// Every path of the archive (missing files too), NFC and lower-cased.
  std::unordered_set<std::string> archiveKeys(std::int64_t archiveSourceID);
  /// Present archive files still in the older "YYYY/YYYY-MM/" layout.
  std::int64_t legacyLayoutCount(std::int64_t archiveSourceID);
  ImportPreview importPreview(std::int64_t sourceID, std::int64_t archiveSourceID, bool includeAppleEdits);
  std::vector<ArchivedDuplicate> duplicatesAlreadyArchived(std::int64_t sourceID);

  // --- Archive coverage ------------------------------------------------------
  /// Whether file `f` counts as archived: its content is in the archive, or,
  /// for an original, an equal or better version of its capture is.
  static const std::string archivedCondition;
  /// Whether unhashed file `f` is likely archived: an archive file of the
  /// same base name taken within 2 s.
  static const std::string likelyCondition;
  /// File `a` is a present, unchanged copy in the archive (kind "nas").
  static const std::string intactArchiveCopy;
  CoverageReport coverage(std::int64_t sourceID);
  /// The source's present files that are neither archived nor likely so.
  std::vector<FileLocation> missingInArchive(std::int64_t sourceID, std::int64_t limit, bool includePlaceholders);

  // --- Single files and availability ----------------------------------------
  std::optional<FileRecord> file(std::int64_t id);
  std::optional<std::int64_t> fileID(std::int64_t sourceID, const std::string& relPath);
  /// Every present file of one photo-library asset in the source, by file id.
  std::vector<AssetComponent> assetComponents(const std::string& externalID, std::int64_t sourceID);
  /// The relative path of the content's intact archive copy with the lowest id.
  std::optional<std::string> archivePath(std::int64_t contentID);
  std::optional<Bytes> sha256(std::int64_t contentID);
  void markUnreadable(std::int64_t fileID, const std::string& reason);
  void markPlaceholder(std::int64_t fileID);
  void markLocal(std::int64_t fileID);
  std::vector<RemoteResource> pendingRemote(std::int64_t sourceID, std::int64_t limit,
                                            std::int64_t afterID);
  std::int64_t pendingRemoteCount(std::int64_t sourceID);
  /// A bookkeeping run, opened and closed at once with coverage "full"; it
  /// can never mark files missing.
  std::int64_t recordRun(std::int64_t sourceID, const std::string& status);

  // --- Check runs and transfer lists ------------------------------------------
  void recordCheck(std::int64_t sourceID, const std::string& kind, std::int64_t checked,
                   std::int64_t problems, Date at);
  std::optional<CheckRecord> lastCheck(std::int64_t sourceID, const std::vector<std::string>& kinds);
  /// One page of contents that `presentIn` holds in an intact local copy
  /// and `in` lacks in any intact copy, one file per content, by file id.
  std::vector<TransferItem> contentsMissing(std::int64_t in, std::int64_t presentIn,
                                            std::int64_t limit, std::int64_t afterID);
  TransferTotals countContentsMissing(std::int64_t in, std::int64_t presentIn);

  // --- Maintenance ------------------------------------------------------------
  /// Removes contents no file or import item refers to, with everything
  /// hanging on them, and captures left empty; one transaction.
  CleanupResult purgeOrphans();
  /// The purge, then a compaction of the file.
  CleanupResult cleanup();
  /// Size of the database file plus its write-ahead log; 0 in memory.
  std::int64_t databaseBytes();
  /// Every content digest as lowercase hexadecimal.
  std::unordered_set<std::string> contentHashes();

  // --- Deletion safety and backup status

  // --- Photo-library bookkeeping

  // --- Version-cleanup store

  // --- Archive overview

  // --- Assistant notes

 private:
  template <class Body>
  auto locked(Body&& body) {
    std::lock_guard lock(mutex_);
    return body();
  }

  void auditUnlocked(std::string_view action, std::string_view subject,
                     const std::optional<std::string>& detail) noexcept;
  static AuditEntry auditEntry(const SQLRow& row);
  static Source sourceRecord(const SQLRow& row);
  /// The shared readers of content rows and location rows, and their selections.
  static ContentSummary contentSummary(const SQLRow& row);
  static FileLocation location(const SQLRow& row);
  static const std::string contentSelection;
  static const std::string locationSelection;
  std::vector<ContentSummary> contentRows(const std::string& sql, std::span<const SQLValue> params);
  std::vector<FileLocation> locationRows(const std::string& sql, std::span<const SQLValue> params);
  std::optional<Source> sourceUnlocked(std::int64_t id);
  std::int64_t beginScanUnlocked(std::int64_t sourceID, const std::string& coverage);
  CleanupResult purgeOrphansUnlocked();
  std::unordered_set<std::string> archiveKeysUnlocked(std::int64_t archiveSourceID);
  void mergeCaptureUnlocked(std::int64_t from, std::int64_t into);
  HashRecord recordHashUnlocked(const HashInput& in);
  void saveAnalysisUnlocked(const AnalysisInput& in);
  std::int64_t databaseBytesUnlocked() const;

  std::mutex mutex_;
  std::optional<std::filesystem::path> url_;
  SQLiteConnection conn_;
  /// Scan runs opened by `beginScan` in this process: the only runs that
  /// may mark files missing (bookkeeping runs of `recordRun` never may).
  std::unordered_set<std::int64_t> scanRunsOpened_;
};

}  // namespace orrin
