#pragma once
// The archive database: owns the one SQLite connection for its whole life
// and offers every query and update of the archive state. Every public
// method may be called from any thread; one mutex serialises them, so the
// statements of one call (and the transaction it opens) never interleave
// with another caller's. Private bodies named `...Unlocked` expect the
// mutex to be held. The mutex nests so that a read which must see one state
// throughout (the assistant's facts) can hold it across several public reads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <map>
#include <memory>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Database/SQLite.hpp"
#include "Platform/SharedFileLock.hpp"
#include "Database/Schema.hpp"
#include "Intelligence/ArchiveFacts.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"
#include "ReconciliationEngine/CleanupPlanner.hpp"

namespace orrin {

class OrrinDatabase {
 public:
  /// $XDG_DATA_HOME/Tessaro Ambrelon/orrin.sqlite (the folder is created
  /// by the constructor, not here).
  static std::filesystem::path defaultURL();

  /// Opens or creates the database at `url` (in memory when absent),
  /// creating missing folders, and migrates it to the current schema after
  /// copying an older file beside itself; a newer one is used as it is. A
  /// database that lacks a table or index its version must hold (of a newer
  /// version: a table of the current schema) is refused before anything is
  /// written to it. Throws OrrinError::database; an existing file is never
  /// deleted, truncated or recreated.
  explicit OrrinDatabase(std::optional<std::filesystem::path> url);

  OrrinDatabase(const OrrinDatabase&) = delete;
  OrrinDatabase& operator=(const OrrinDatabase&) = delete;

  /// A second, read-only connection to the database file at `url`, which
  /// must already be at the current schema (the writer opened it first).
  /// In WAL mode its reads see the last commit and never wait for a writer,
  /// so screens stay fresh while a job holds the writer for seconds. Every
  /// write through it fails with OrrinError::database.
  static std::unique_ptr<OrrinDatabase> openReader(const std::filesystem::path& url);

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
  /// The files recorded in a source and not recorded missing.
  struct RecordedFiles {
    std::int64_t count = 0;
    std::vector<std::string> relPaths;  ///< of the first ones by id, at most the limit asked

    bool operator==(const RecordedFiles&) const = default;
  };
  RecordedFiles recordedFiles(std::int64_t sourceID, std::int64_t limit);

  // --- Runs left running -----------------------------------------------------
  // Scan and import runs begin "running" and are closed when they end. These
  // close those no one will close any more as cancelled: a scan with the
  // files its row holds, an import with the counts its items give.

  /// Closes the runs left running by writers that have ended (a process
  /// that quit or died during one): those that ended before this one opened,
  /// when it was the only one open then, and, when it is the only one open
  /// now, every run but its own. A run of a writer still open, in this
  /// process or another, may yet finish. Returns how many runs it closed.
  std::int64_t closeAbandonedRuns();
  /// Closes the runs that `thread` began on this writer and has not
  /// finished: its job was given up while it hangs in a call. Should it
  /// return, it closes them again with what it reached. Returns how many
  /// runs it closed.
  std::int64_t cancelOpenRuns(std::thread::id thread);

  // --- Scan runs and file inventory ----------------------------------------
  std::int64_t beginScan(std::int64_t sourceID, const std::string& coverage);
  void finishScan(std::int64_t runID, const std::string& status, std::int64_t filesSeen,
                  const std::optional<std::string>& error);
  /// Newest first; all sources when `sourceID` is absent.
  std::vector<ScanRun> scanRuns(std::optional<std::int64_t> sourceID, std::int64_t limit);
  /// The source's newest run that inventoried it, passing over the
  /// bookkeeping runs of `recordRun`; nothing when it was never scanned.
  std::optional<ScanRun> lastInventoryRun(std::int64_t sourceID);
  /// Marks every file of the source that the run did not see. Only a scan
  /// of this source opened by `beginScan` and closed "completed" with
  /// coverage "full" may do so; anything else throws and marks nothing.
  std::int64_t markMissing(std::int64_t sourceID, std::int64_t completedRunID);
  /// The files of the source with a recorded content that the run did not
  /// see (those `markMissing` would mark, and those marked before), with
  /// their digests, by id after `afterID`.
  std::vector<PendingFile> unseenFiles(std::int64_t sourceID, std::int64_t runID, std::int64_t afterID,
                                       std::int64_t limit);
  /// Marks one file missing as a full scan would, for a caller that found
  /// nothing at its path below a root that is still there. A file already
  /// marked keeps its first time. Returns whether the row changed.
  bool markFileMissing(std::int64_t fileID);
  /// Writes one batch of enumerated files in one transaction. Returns the
  /// files of an archive or backup with a recorded content whose size or
  /// modification time changed: their rows keep the recorded ones (and their
  /// content) until `takeFileStatus` after their bytes were read again, so a
  /// stopped scan leaves them for the next one.
  std::vector<ChangedStoreFile> upsertFiles(const std::vector<ScannedEntry>& entries, std::int64_t sourceID,
                                            std::int64_t runID);
  /// The files with the given ids that are linked to a content, with its
  /// digest, in id order.
  std::vector<PendingFile> recordedFiles(const std::vector<std::int64_t>& fileIDs);
  /// Records a store file's size and modification time once its bytes were
  /// read again and judged (see `upsertFiles`).
  void takeFileStatus(const ChangedStoreFile& file);
  /// Capture dates by relative path, in one transaction.
  void setTakenAt(const std::map<std::string, Date>& dates, std::int64_t sourceID);
  /// Original file names by relative path, in one transaction.
  void setSourceOriginalNames(const std::map<std::string, std::string>& names, std::int64_t sourceID);
  /// Removes missing file rows whose content is present elsewhere in the same
  /// source (the file moved), pointing import items at the present copy.
  /// Returns the number of rows removed.
  std::int64_t resolveMovedFiles();
  /// Groups of present files of one content: every content with more than
  /// one (`redundantOnly` false), or only contents with several copies in
  /// one archive or backup, largest waste first. The groups of `keep` that
  /// still exist are listed too, in their place, even beyond `limit`.
  std::vector<std::vector<FileLocation>> exactDuplicateGroups(std::int64_t limit, bool redundantOnly,
                                                              const std::vector<std::int64_t>& keep = {});
  DuplicateSummary duplicateSummary();
  /// Intact archive and backup copies beside the lowest-id intact copy of
  /// their content in the same store; all contents when `contentIDs` is none.
  std::vector<DuplicateCopy> redundantCopies(const std::optional<std::vector<std::int64_t>>& contentIDs);
  /// The relative path of the lowest-id intact copy of the content in the
  /// source other than `excluding`.
  std::optional<std::string> keeperCopy(std::int64_t contentID, std::int64_t sourceID, std::int64_t excluding);
  /// Removes a deleted file's row, its deletion requests and import items,
  /// and clears import items' links to it as archive copy. With `action`
  /// given, the removal's audit row is written in the same transaction, so
  /// a stopped process never leaves a removal forgotten but unrecorded.
  void forgetRemovedFile(std::int64_t fileID, std::string_view action = {}, std::string_view subject = {},
                         const std::optional<std::string>& detail = std::nullopt);
  /// The stored visual pairs, most similar first; pairs of purged contents are left out.
  std::vector<VisualPair> visualPairs(std::int64_t limit);
  /// How many pairs `visualPairs` lists without a limit.
  std::int64_t openVisualPairCount();
  /// Replaces every stored visual pair by `pairs` (smaller id first).
  void replaceVisualPairs(const std::vector<VisualPairInput>& pairs);
  /// Image contents with integrity "ok" without a print of `revision`;
  /// a negative limit means all.
  std::vector<std::int64_t> contentsNeedingFeaturePrint(std::int64_t revision, std::int64_t limit);
  void saveFeaturePrint(std::int64_t contentID, std::int64_t revision, const Bytes& data);
  /// Non-empty prints of dated contents after `after`, by capture date and id.
  std::vector<TimedFeaturePrint> featurePrintsInTimeOrder(const std::optional<FeaturePrintCursor>& after,
                                                         std::int64_t limit);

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
  /// Whether the content has no analysis (integrity verdict) yet.
  bool needsAnalysis(std::int64_t contentID);
  /// One present local copy in the source, whose bytes matched at its last
  /// reading, of each content without an analysis (a run stopped between
  /// hashing and analysing), by content id after `afterContentID`.
  std::vector<UnanalysedFile> contentsLackingAnalysis(std::int64_t sourceID, std::int64_t limit,
                                                      std::int64_t afterContentID);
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
  /// The contents that follow `last` in that order, found by its capture
  /// date and id: contents added or gone before it do not shift the page.
  std::vector<ContentSummary> contentsAfter(const LibraryFilter& filter, std::int64_t limit, const ContentSummary& last);
  std::vector<ContentSummary> contents(std::optional<std::int64_t> sourceID, const std::string& search,
                                       std::int64_t limit, std::int64_t offset);
  std::optional<ContentSummary> content(std::int64_t id);
  std::vector<ContentSummary> captureMembers(std::int64_t captureID);
  std::vector<ContentSummary> integrityProblems();
  std::vector<ContentSummary> uncertainContents(std::int64_t limit);
  std::vector<ContentSummary> weakerVersions(std::int64_t limit);
  std::vector<FileLocation> locations(std::int64_t contentID);
  std::vector<FileLocation> hashMismatches();
  /// Every present file marked unreadable (by a scan's hashing or an
  /// integrity check), by source and path; no limit, so each one a check
  /// counted is listed.
  std::vector<FileLocation> unreadableFiles();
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
  /// The newest runs first. A run still running shows the counts its items
  /// give so far (its own are written only when it ends).
  std::vector<ImportRunSummary> importRuns(std::int64_t limit);
  std::vector<ImportItemRecord> importItems(std::int64_t runID, std::int64_t limit);
  /// The run's items by original name (letter case aside), then id: at most
  /// `limit` after `after`, from the first without it. Found by the key of
  /// `after`, so items added before it do not shift the page.
  std::vector<ImportItemRecord> importItemsByName(std::int64_t runID, std::int64_t limit,
                                                  const std::optional<ImportItemRecord>& after = std::nullopt);
  /// Stores the original name and, from it, the base name.
  void setOriginalName(std::int64_t fileID, const std::string& originalName);
  /// Makes a copy just placed in a target known, in one transaction: its
  /// file row (seen in `runID`), the name it came with, its digest and, for
  /// a content without one yet, `analysis` (its content id is ignored).
  /// Returns the file's id.
  std::int64_t registerCopy(std::int64_t sourceID, const ScannedEntry& entry, std::int64_t runID,
                            const std::string& originalName, const Bytes& sha256,
                            const std::optional<std::string>& mediaType,
                            const std::optional<AnalysisInput>& analysis);
  /// Whether no content of that digest has an analysis yet.
  bool digestNeedsAnalysis(const Bytes& sha256);
  /// Whether the source has a present file at `relPath` whose digest is recorded.
  bool knowsHashedFile(std::int64_t sourceID, const std::string& relPath);
  std::optional<std::string> storedOriginalName(std::int64_t fileID);
  /// The intact archive copy of the content with the lowest file id.
  std::optional<FileRef> archiveFile(std::int64_t contentID);
  /// Every path of the archive (missing files too), NFC and lower-cased.
  std::unordered_set<std::string> archiveKeys(std::int64_t archiveSourceID);
  /// Present archive files still in the older "YYYY/YYYY-MM/" layout.
  std::int64_t legacyLayoutCount(std::int64_t archiveSourceID);
  /// What an import would do, going through the files in the importer's
  /// order (by path). A file whose content an earlier file of the source
  /// already brings counts as a duplicate, as the importer books it.
  ImportPreview importPreview(std::int64_t sourceID, std::int64_t archiveSourceID, bool includeAppleEdits);
  std::vector<ArchivedDuplicate> duplicatesAlreadyArchived(std::int64_t sourceID);

  // --- Archive coverage ------------------------------------------------------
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
  /// Present files of the source whose bytes no longer match their digest.
  std::int64_t changedFileCount(std::int64_t sourceID);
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
  /// Per asset: how many assets of a photo-library source are wholly in the archive.
  PhotosArchiveStatus photosArchiveStatus(std::int64_t sourceID);
  BackupReport backupReport();
  /// Intact archive files whose content has no intact backup copy, by path.
  std::vector<FileLocation> notBackedUp(std::int64_t limit);
  /// The same files, at most `limit` after `after` (found by its store and
  /// path), from the first without it.
  std::vector<FileLocation> notBackedUp(std::int64_t limit, const std::optional<FileLocation>& after);
  /// The verified, intact, local copies in the archive and backups whose
  /// content is judged "ok": the only copies that may protect a deletion.
  std::vector<ProtectedCopy> protectedCopies(std::int64_t contentID);
  /// Proposes every cloud file whose content (and, in the photo library, the
  /// whole asset) is protected on separate devices; returns the count.
  std::int64_t proposeDeletions();
  /// All requests, or those with `status`, newest first.
  std::vector<DeletionItem> deletionRequests(const std::optional<std::string>& status);
  /// The stored status of one request; nothing when there is no such request.
  std::optional<std::string> deletionStatus(std::int64_t id);
  /// Moves requests along proposed → approved → executed, or to rejected or
  /// failed; an executed request never changes again. One transaction.
  void setDeletionStatus(const std::vector<std::int64_t>& ids, const std::string& status,
                         const std::optional<std::string>& error);

  // --- Photo-library bookkeeping
  /// Writes one batch of assets and the expected sizes of their resources,
  /// in one transaction. The resources' file rows must already exist.
  void upsertPhotoAssets(const std::vector<PhotoAssetInfo>& assets, std::int64_t sourceID, std::int64_t runID);
  std::optional<std::int64_t> expectedSize(std::int64_t fileID);
  /// A failed fetch (a message, cloud-only false) or a resource found to be
  /// only in the cloud (no message); availability and content stay.
  void recordFetchFailure(std::int64_t fileID, bool cloudOnly, const std::optional<std::string>& message);
  /// Present, unhashed resources with a recorded failure, newest first.
  std::vector<PhotoFetchError> photoFetchErrors(std::int64_t sourceID, std::int64_t limit);
  /// Forgets the failures of unhashed resources; returns the rows changed.
  std::int64_t clearPhotoFetchErrors(std::int64_t sourceID);
  ApplePhotosOverview applePhotosOverview(std::int64_t sourceID);
  /// Adds "photokit" metadata for hashed originals whose content has none;
  /// returns the number of rows added.
  std::int64_t applyPhotoKitMetadata(std::int64_t sourceID);
  /// The asset id of a present photo-library copy of the content.
  std::optional<std::string> photoAssetID(std::int64_t contentID);

  // --- Version-cleanup store
  /// One capture with something removable, its members by content id.
  struct CleanupCapture {
    std::int64_t id = 0;
    std::optional<std::int64_t> best;
    /// The note while the capture is marked uncertain, else none.
    std::optional<std::string> uncertainNote;
    std::vector<CleanupMember> members;

    /// The planner's verdicts, one per member; a version that lives only in
    /// sources always stays. Recomputed on every call.
    std::vector<CleanupDecision> decisions() const;

    bool operator==(const CleanupCapture&) const = default;
  };
  /// Captures with a non-best member that has a present archive or backup copy.
  std::vector<CleanupCapture> cleanupCaptures();
  /// The content's present archive copies, then its backup copies, each by file id.
  std::vector<FileLocation> storeFiles(std::int64_t contentID);
  /// Audit entries of cleanups and duplicate removals, newest first.
  std::vector<AuditEntry> cleanupLog(std::int64_t limit);
  /// Unites the captures of two visually similar contents with `keep` as the
  /// user's best version and forgets the pairs of `drop`. Refused for a
  /// damaged `keep`.
  void resolveVisualDuplicate(std::int64_t keep, std::int64_t drop);
  /// Throws what `resolveVisualDuplicate` would refuse, changing nothing.
  void checkVisualDuplicate(std::int64_t keep, std::int64_t drop);

  // --- Archive overview
  /// Contents with a present file, by their stored type identifier.
  MediaCounts mediaCounts();
  ArchiveOverview archiveOverview(std::int64_t targetID);
  /// The target's files that are missing, mismatched or damaged, by path.
  std::vector<FileLocation> archiveProblems(std::int64_t targetID, std::int64_t limit);
  /// Files of every input source that are neither archived nor likely so.
  std::int64_t notArchivedCount();
  /// How many present paths of the source look like conflict copies.
  std::int64_t possibleConflictCopies(std::int64_t sourceID);
  /// The paths named like another path of the same folder plus "-" and a
  /// suffix (how OneDrive names its conflict copies), in input order.
  static std::vector<std::string> conflictCopies(const std::vector<std::string>& in);

  // --- Assistant notes
  /// Stores one note; returns its row id.
  std::int64_t saveAINote(std::int64_t contentID, const std::string& kind, const std::string& text,
                          const std::string& inputs, const std::string& model, std::int64_t logicVersion);
  /// The content's notes, newest first.
  std::vector<AINote> aiNotes(std::int64_t contentID);

  // --- Assistant facts
  /// Everything the assistant may answer one question from: the overview,
  /// then one or two sections per chosen topic in topic order. Lists are
  /// capped by `limit` (a negative one counts as 0). Reads only.
  ArchiveFacts assistantFacts(const ArchiveFacts::TopicSet& topics, std::int64_t limit);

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
  /// The number of exact duplicate groups as Duplikate › Exakt counts them:
  /// contents with more than one present copy in the archive or in one backup.
  static const std::string exactGroupCount;
  /// The id of content `c`'s own file as the user finds it: present before
  /// missing, archive before backup before sources, then the lowest id.
  static const std::string ownFileSQL;
  /// Content `c` has a video, or an image, type identifier; an MPEG-4 one matches both.
  static const char* const videoTypes;
  static const char* const imageTypes;
  /// Whether file `f` counts as archived: its content is in the archive, or,
  /// for an original, an equal or better version of its capture is.
  static const std::string archivedCondition;
  /// Whether unhashed file `f` is likely archived: an archive file of the
  /// same base name taken within 2 s.
  static const std::string likelyCondition;
  /// File `a` is a present, unchanged copy in the archive (kind "nas").
  static const std::string intactArchiveCopy;
  std::vector<ContentSummary> contentRows(const std::string& sql, std::span<const SQLValue> params);
  std::vector<ContentSummary> contentsPage(const LibraryFilter& filter, std::int64_t limit, std::int64_t offset,
                                           const ContentSummary* after);
  std::vector<FileLocation> locationRows(const std::string& sql, std::span<const SQLValue> params);
  std::optional<Source> sourceUnlocked(std::int64_t id);
  std::int64_t beginScanUnlocked(std::int64_t sourceID, const std::string& coverage);
  /// With `changed`, files of an archive or backup whose status changed keep
  /// the recorded one and are added there; without, every row takes the
  /// entry's (a registration of bytes just written and read).
  void upsertFilesUnlocked(const std::vector<ScannedEntry>& entries, std::int64_t sourceID, std::int64_t runID,
                           std::vector<ChangedStoreFile>* changed = nullptr);
  void setOriginalNameUnlocked(std::int64_t fileID, const std::string& originalName);
  CleanupResult purgeOrphansUnlocked();
  std::unordered_set<std::string> archiveKeysUnlocked(std::int64_t archiveSourceID);
  void mergeCaptureUnlocked(std::int64_t from, std::int64_t into);
  /// A version stored as damaged is never kept: throws with `refusal` as
  /// the end of the message.
  void refuseDamagedVersionUnlocked(std::int64_t contentID, const std::string& refusal);
  void checkVisualDuplicateUnlocked(std::int64_t keep, std::int64_t drop);
  HashRecord recordHashUnlocked(const HashInput& in);
  /// The content of a digest, inserted when new.
  HashRecord contentOfHashUnlocked(const HashInput& in);
  void saveAnalysisUnlocked(const AnalysisInput& in);
  std::int64_t databaseBytesUnlocked() const;
  /// The counts the items of an import run give.
  ImportCounts importItemCountsUnlocked(std::int64_t runID);

  struct ReaderTag {};
  OrrinDatabase(const std::filesystem::path& url, ReaderTag);

  std::recursive_mutex mutex_;
  std::optional<std::filesystem::path> url_;
  SQLiteConnection conn_;
  /// Held by every writer of the file while it is open.
  SharedFileLock writers_;
  /// The tables of runs that begin "running" (see `closeAbandonedRuns`).
  enum class RunTable : std::size_t { scan, import };
  static constexpr std::size_t runTableCount = 2;
  /// Per table: runs below this id were left running by writers that have
  /// ended; 0 when there are none to close (or no longer).
  std::array<std::int64_t, runTableCount> abandonedRunsBelow_{};
  /// Per table: the runs this writer began and has not finished, with the
  /// thread that began each.
  std::array<std::unordered_map<std::int64_t, std::thread::id>, runTableCount> runsOpened_;
  /// Per table: the runs closed as cancelled because their job was let go
  /// while its thread hung. Should the thread return, it adds its counts
  /// but leaves their ending as it is.
  std::array<std::unordered_set<std::int64_t>, runTableCount> runsLetGo_;
  void noteAbandonedRunsUnlocked();
  /// Begins tracking the run `id` as open on the calling thread.
  void runOpenedUnlocked(RunTable table, std::int64_t id);
  void runFinishedUnlocked(RunTable table, std::int64_t id);
  /// Closes those of `runs` still running as cancelled; each ended when it
  /// last booked something (a run whose writer is gone, as far as anyone
  /// can tell), or now.
  std::int64_t cancelRunsUnlocked(RunTable table, const std::vector<std::int64_t>& runs, bool endedAtLastEntry);
  /// Scan runs opened by `beginScan` in this process: the only runs that
  /// may mark files missing (bookkeeping runs of `recordRun` never may).
  std::unordered_set<std::int64_t> scanRunsOpened_;
};

}  // namespace orrin
