#pragma once
// The records in which the archive database hands state to the rest of the
// system and takes new facts from it. Equality compares every field; the
// hashable ones expose `tie()` (see hashOf in Core/Models.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "Core/Models.hpp"

namespace orrin {

/// One enumerated file, photo-library resource or freshly imported copy.
struct ScannedEntry {
  std::string relPath;
  std::int64_t size = 0;
  std::optional<Date> mtime;
  Availability availability = Availability::local;
  std::optional<Date> takenAt;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::optional<std::string> externalID;
  std::optional<std::string> resourceKind;

  bool operator==(const ScannedEntry&) const = default;

  /// The last path component without its extension, upper-cased with full
  /// Unicode case mapping independent of the locale ("straße.jpg" gives
  /// "STRASSE"); a leading dot does not start an extension.
  static std::string baseName(std::string_view relPath);
};

/// A file of an archive or a backup whose size or modification time no
/// longer are those recorded with its content. Only this program writes
/// there, so the change is damage until its bytes are read again: the row
/// keeps what it recorded until then; `size` and `mtime` are what the scan
/// found.
struct ChangedStoreFile {
  std::int64_t fileID = 0;
  std::int64_t size = 0;
  std::optional<Date> mtime;

  bool operator==(const ChangedStoreFile&) const = default;
};

/// One file to hash (no expected digest) or to verify.
struct PendingFile {
  std::int64_t fileID = 0;
  std::string relPath;
  std::int64_t size = 0;
  std::optional<Bytes> expectedSHA;
};

/// A present copy of a content that has no analysis yet.
struct UnanalysedFile {
  std::int64_t contentID = 0;
  PendingFile file;
};

/// Metadata read from one image or video file; every field optional.
struct MediaMetadata {
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::optional<Date> takenAt;
  std::optional<std::string> takenAtSource;  ///< "exif", "exif_offset" or "video"
  std::optional<std::string> cameraMake;
  std::optional<std::string> cameraModel;
  std::optional<std::string> lens;
  std::optional<double> gpsLat;
  std::optional<double> gpsLon;
  std::optional<std::string> livePhotoID;
  std::optional<double> duration;
  std::optional<std::string> codec;
  std::optional<std::string> software;
  std::optional<std::int64_t> utcOffsetSeconds;

  bool operator==(const MediaMetadata&) const = default;
};

/// Whole-archive counters.
struct OrrinStats {
  std::int64_t files = 0;
  std::int64_t contents = 0;
  std::int64_t totalBytes = 0;
  std::int64_t uniqueBytes = 0;
  std::int64_t duplicateGroups = 0;
  std::int64_t damaged = 0;
  std::int64_t placeholders = 0;
  std::int64_t missing = 0;
  std::int64_t hashMismatches = 0;
  std::int64_t unhashed = 0;
  std::int64_t captures = 0;
  std::int64_t visualPairs = 0;

  bool operator==(const OrrinStats&) const = default;
};

/// One content with its metadata, integrity and capture facts.
struct ContentSummary {
  std::int64_t id = 0;
  std::string sha256;  ///< lowercase hex; empty when no digest is stored
  std::int64_t size = 0;
  std::string fileName;
  std::optional<std::string> mediaType;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::optional<Date> takenAt;
  std::optional<std::string> cameraModel;
  std::optional<std::string> lens;
  std::optional<std::string> software;
  std::optional<IntegrityStatus> integrity;
  std::optional<std::string> integrityDetail;
  std::optional<MediaRole> role;
  std::optional<std::int64_t> captureID;
  std::optional<double> qualityScore;
  bool isBest = false;
  std::optional<std::string> captureNote;

  bool operator==(const ContentSummary&) const = default;
  auto tie() const {
    return std::tie(id, sha256, size, fileName, mediaType, pixelWidth, pixelHeight, takenAt,
                    cameraModel, lens, software, integrity, integrityDetail, role, captureID,
                    qualityScore, isBest, captureNote);
  }
};

/// One file (one copy of a content) with its source's name and kind.
struct FileLocation {
  std::int64_t id = 0;
  std::int64_t sourceID = 0;
  std::string sourceName;
  SourceKind sourceKind = SourceKind::nas;
  std::string relPath;
  std::int64_t size = 0;
  Availability availability = Availability::local;
  std::optional<Date> missingSince;
  std::optional<std::int64_t> contentID;
  std::optional<Date> takenAt;
  bool hashMismatch = false;
  std::optional<Date> verifiedAt;
  std::optional<Date> firstSeen;
  /// What the content's integrity check found, where the query reads it.
  std::optional<IntegrityStatus> integrity;

  bool operator==(const FileLocation&) const = default;
  auto tie() const {
    return std::tie(id, sourceID, sourceName, sourceKind, relPath, size, availability,
                    missingSince, contentID, takenAt, hashMismatch, verifiedAt, firstSeen, integrity);
  }
};

/// One scan run of a source.
struct ScanRun {
  std::int64_t id = 0;
  std::int64_t sourceID = 0;
  Date startedAt = 0;
  std::optional<Date> finishedAt;
  std::string status;  ///< "running", "completed", "cancelled" or "failed"
  std::int64_t filesSeen = 0;
  std::optional<std::string> error;
  std::string coverage;  ///< "full" or "limited"

  bool operator==(const ScanRun&) const = default;
  auto tie() const {
    return std::tie(id, sourceID, startedAt, finishedAt, status, filesSeen, error, coverage);
  }
};

/// How much of one source is in the archive.
struct CoverageReport {
  std::int64_t total = 0;
  std::int64_t archived = 0;
  std::int64_t likelyArchived = 0;
  std::int64_t missing = 0;
  std::int64_t missingBytes = 0;
  std::int64_t archivedBytes = 0;

  bool operator==(const CoverageReport&) const = default;
};

/// Backup state of the archive.
struct BackupReport {
  std::int64_t archiveContents = 0;
  std::int64_t backedUp = 0;
  std::int64_t notBackedUpBytes = 0;

  bool operator==(const BackupReport&) const = default;
};

/// One content as input of capture grouping.
struct GroupingItem {
  std::int64_t contentID = 0;
  std::string baseName;
  std::string fileExtension;
  std::optional<Date> takenAt;
  std::optional<std::string> livePhotoID;
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::int64_t size = 0;
  std::optional<std::string> software;
  std::optional<std::string> cameraModel;
  bool hasExif = false;
  std::optional<std::int64_t> captureID;
  bool decidedByUser = false;
  std::optional<IntegrityStatus> integrity;
  std::optional<std::string> resourceKind;
  std::optional<std::string> externalID;
};

/// One verified intact copy in an archive or backup source.
struct ProtectedCopy {
  std::int64_t fileID = 0;
  std::int64_t sourceID = 0;
  SourceKind kind = SourceKind::nas;
  std::optional<std::string> deviceID;
  std::string relPath;
  Bytes sha256;

  bool operator==(const ProtectedCopy&) const = default;
  auto tie() const { return std::tie(fileID, sourceID, kind, deviceID, relPath, sha256); }
};

/// One deletion request with the file it concerns.
struct DeletionItem {
  std::int64_t id = 0;
  FileLocation file;
  std::string reason;
  std::int64_t verifiedCopies = 0;
  std::string status;  ///< "proposed", "approved", "executed", "rejected" or "failed"
  Date createdAt = 0;
  std::optional<std::string> error;

  bool operator==(const DeletionItem&) const = default;
  auto tie() const { return std::tie(id, file, reason, verifiedCopies, status, createdAt, error); }
};

/// One row of the audit log.
struct AuditEntry {
  std::int64_t id = 0;
  Date at = 0;
  std::string action;
  std::string subject;
  std::optional<std::string> detail;

  bool operator==(const AuditEntry&) const = default;
  auto tie() const { return std::tie(id, at, action, subject, detail); }
};

/// Exact-duplicate totals. What a group occupies is the size of every
/// present copy of its content, wherever it lies, as its detail adds it up.
struct DuplicateSummary {
  std::int64_t allGroups = 0;
  std::int64_t redundantGroups = 0;
  std::int64_t redundantFiles = 0;
  /// Of the groups with two or more copies inside one archive or backup.
  std::int64_t occupiedBytes = 0;
  std::int64_t reclaimableBytes = 0;
  /// Of every group, safety copies included.
  std::int64_t allOccupiedBytes = 0;

  bool operator==(const DuplicateSummary&) const = default;
};

/// One redundant copy that may be removed.
struct DuplicateCopy {
  std::int64_t fileID = 0;
  std::int64_t sourceID = 0;
  std::int64_t contentID = 0;
  std::int64_t size = 0;

  bool operator==(const DuplicateCopy&) const = default;
  auto tie() const { return std::tie(fileID, sourceID, contentID, size); }
};

/// One file row with the capture date that applies to it.
struct FileRecord {
  std::int64_t id = 0;
  std::int64_t sourceID = 0;
  std::string relPath;
  std::optional<std::string> externalID;
  std::optional<std::int64_t> contentID;
  std::optional<Date> takenAt;  ///< the content's metadata date, else the file's own
  Availability availability = Availability::unreadable;
  bool hashMismatch = false;
  bool missing = false;
  std::optional<std::string> resourceKind;
  std::optional<std::string> dateSource;  ///< where `takenAt` comes from
  std::optional<std::int64_t> utcOffset;
};

/// The result of recording a file's digest.
struct HashRecord {
  std::int64_t contentID = 0;
  bool needsAnalysis = false;  ///< the content has no integrity verdict yet

  bool operator==(const HashRecord&) const = default;
};

/// What an import of one source would do.
struct ImportPreview {
  std::int64_t total = 0;
  std::int64_t newFiles = 0;
  /// Files whose content is in the archive or comes with an earlier file of the source.
  std::int64_t duplicates = 0;
  std::int64_t equivalent = 0;
  std::int64_t nameConflicts = 0;
  std::int64_t damaged = 0;
  std::int64_t extraBytes = 0;
  std::int64_t withoutDate = 0;
  std::int64_t placeholders = 0;
  std::int64_t unhashed = 0;

  bool operator==(const ImportPreview&) const = default;
};

/// The totals of one import run.
struct ImportCounts {
  std::int64_t copied = 0;
  std::int64_t duplicates = 0;
  std::int64_t renamed = 0;
  std::int64_t failed = 0;
  std::int64_t skipped = 0;
  std::int64_t bytes = 0;

  bool operator==(const ImportCounts&) const = default;
};

/// One import run with its source's name.
struct ImportRunSummary {
  std::int64_t id = 0;
  std::int64_t sourceID = 0;
  std::string sourceName;
  Date startedAt = 0;
  std::optional<Date> finishedAt;
  std::string status;  ///< "running", "completed", "cancelled" or "failed"
  std::int64_t copied = 0;
  std::int64_t duplicates = 0;
  std::int64_t renamed = 0;
  std::int64_t failed = 0;
  std::int64_t skipped = 0;
  std::int64_t bytes = 0;

  bool operator==(const ImportRunSummary&) const = default;
  auto tie() const {
    return std::tie(id, sourceID, sourceName, startedAt, finishedAt, status, copied, duplicates, renamed, failed,
                    skipped, bytes);
  }
};

/// One item of an import run as the history shows it.
struct ImportItemRecord {
  std::int64_t id = 0;
  std::int64_t fileID = 0;
  std::string status;  ///< "copied", "duplicate", "failed" or "skipped"
  std::string originalName;
  std::optional<std::string> archiveRelPath;
  bool renamed = false;
  std::optional<std::string> dateSource;
  std::optional<std::string> detail;

  bool operator==(const ImportItemRecord&) const = default;
  auto tie() const { return std::tie(id, fileID, status, originalName, archiveRelPath, renamed, dateSource, detail); }
};

/// A file of a source whose content the archive already holds, with that copy.
struct ArchivedDuplicate {
  std::int64_t fileID = 0;
  std::int64_t contentID = 0;
  std::string relPath;
  std::int64_t archiveFileID = 0;
  std::string archiveRelPath;

  bool operator==(const ArchivedDuplicate&) const = default;
};

/// A file row by id and relative path.
struct FileRef {
  std::int64_t id = 0;
  std::string relPath;

  bool operator==(const FileRef&) const = default;
};

/// The library browser's filter.
struct LibraryFilter {
  enum class Media { all, photos, videos };

  std::string text;                     ///< empty: no text condition
  std::optional<std::int64_t> sourceID;  ///< only contents with a present file there
  std::optional<Date> from;             ///< capture date on or after
  std::optional<Date> to;               ///< capture date strictly before
  Media media = Media::all;
  std::optional<bool> archived;  ///< has (true) or lacks (false) an intact archive copy
  std::optional<bool> backedUp;  ///< has (true) or lacks (false) an intact backup copy
  bool damagedOnly = false;
  bool duplicatesOnly = false;

  bool operator==(const LibraryFilter&) const = default;
};

template <>
struct EnumTable<LibraryFilter::Media> {
  struct Row { LibraryFilter::Media value; std::string_view text; };
  static constexpr std::array rows{
      Row{LibraryFilter::Media::all, "all"},
      Row{LibraryFilter::Media::photos, "photos"},
      Row{LibraryFilter::Media::videos, "videos"},
  };
};

/// One file's digest to record.
struct HashInput {
  std::int64_t fileID = 0;
  Bytes sha256;
  std::int64_t size = 0;
  std::optional<std::string> mediaType;
  bool markLocal = false;  ///< set availability "local" first
};

/// One content's analysis to store.
struct AnalysisInput {
  std::int64_t contentID = 0;
  std::optional<MediaMetadata> metadata;
  IntegrityStatus integrity = IntegrityStatus::ok;
  std::optional<std::string> detail;
};

/// A file of a source, by source id and path relative to its root.
struct SourcePath {
  std::int64_t sourceID = 0;
  std::string relPath;

  bool operator==(const SourcePath&) const = default;
};

/// A present file of a photo-library asset.
struct AssetComponent {
  std::string relPath;
  std::optional<std::int64_t> contentID;
  std::optional<Date> mtime;

  bool operator==(const AssetComponent&) const = default;
};

/// A photo-library resource still to be fetched.
struct RemoteResource {
  std::int64_t fileID = 0;
  std::string externalID;
  std::string relPath;

  bool operator==(const RemoteResource&) const = default;
};

/// The newest check of a source.
struct CheckRecord {
  std::string kind;  ///< "scan", "verify", "sync" or "restore"
  Date finishedAt = 0;
  std::int64_t checked = 0;
  std::int64_t problems = 0;

  bool operator==(const CheckRecord&) const = default;
};

/// One content to copy from one store to the other.
struct TransferItem {
  std::int64_t fileID = 0;  ///< the copy to read in the store that has it
  std::string relPath;
  Bytes sha256;
  std::int64_t size = 0;

  bool operator==(const TransferItem&) const = default;
};

/// How many contents one store lacks, and their bytes.
struct TransferTotals {
  std::int64_t count = 0;
  std::int64_t bytes = 0;

  bool operator==(const TransferTotals&) const = default;
};

/// The outcome of database maintenance.
struct CleanupResult {
  std::int64_t contents = 0;     ///< orphaned contents removed
  std::int64_t captures = 0;     ///< emptied captures removed
  std::int64_t bytesBefore = 0;  ///< size on disk before (0 when only the purge ran)
  std::int64_t bytesAfter = 0;   ///< size on disk after compaction (0 when only the purge ran)

  bool operator==(const CleanupResult&) const = default;
};

/// Two visually similar contents.
struct VisualPair {
  ContentSummary a;
  ContentSummary b;
  double distance = 0;
  /// The relative path of each image's own file (the archive's copy first).
  std::string aPath;
  std::string bPath;

  bool operator==(const VisualPair&) const = default;
};

/// A pair to store: two content ids in any order and their distance.
struct VisualPairInput {
  std::int64_t a = 0;
  std::int64_t b = 0;
  double distance = 0;

  bool operator==(const VisualPairInput&) const = default;
};

/// The position after a page of feature prints in time order.
struct FeaturePrintCursor {
  Date takenAt = 0;
  std::int64_t id = 0;

  bool operator==(const FeaturePrintCursor&) const = default;
};

/// A stored feature print with its content's capture date.
struct TimedFeaturePrint {
  std::int64_t contentID = 0;
  Date takenAt = 0;
  Bytes data;

  bool operator==(const TimedFeaturePrint&) const = default;
};

// --- Deletion safety and backup status records

/// Archive completeness of one photo-library source, counted per asset.
struct PhotosArchiveStatus {
  std::int64_t assets = 0;         ///< distinct asset ids among the present files
  std::int64_t complete = 0;       ///< assets whose every present file is in the archive
  std::int64_t withEdits = 0;      ///< assets with an edit or adjustment resource
  std::int64_t editsComplete = 0;  ///< assets that are both

  bool operator==(const PhotosArchiveStatus&) const = default;
};

// --- Photo-library bookkeeping records

/// The library's description of an asset (Providers/PhotoLibrary.hpp).
struct PhotoAssetInfo;

/// The state of one photo-library source for its screen. Asset counters
/// only take assets that still have a present file.
struct ApplePhotosOverview {
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::int64_t otherAssets = 0;
  std::int64_t livePhotos = 0;
  std::int64_t withEdits = 0;
  std::int64_t resources = 0;     ///< present resource files
  std::int64_t hashed = 0;        ///< ... with a content
  std::int64_t cloudPending = 0;  ///< ... unhashed, cloud-only, no fetch error
  std::int64_t unread = 0;        ///< ... unhashed, not cloud-only, no fetch error
  std::int64_t failed = 0;        ///< ... unhashed, with a fetch error
  std::int64_t archivedAssets = 0;
  std::int64_t toImport = 0;
  std::optional<Date> lastScan;
  std::optional<std::string> lastCoverage;  ///< "full" or "limited"

  std::int64_t assets() const { return photos + videos + otherAssets; }
  bool operator==(const ApplePhotosOverview&) const = default;
};

/// One resource whose fetch failed.
struct PhotoFetchError {
  std::int64_t id = 0;  ///< the file id
  std::string relPath;
  std::string message;
  std::optional<Date> at;

  bool operator==(const PhotoFetchError&) const = default;
};

// --- Archive overview records

/// Counters of one archive target. `contents` and `bytes` cover every file
/// row still held, missing ones included; the others only present files.
struct ArchiveOverview {
  std::int64_t files = 0;
  std::int64_t contents = 0;
  std::int64_t bytes = 0;
  std::int64_t unhashed = 0;
  std::int64_t damaged = 0;
  std::int64_t mismatches = 0;
  std::int64_t missing = 0;
  std::optional<CheckRecord> lastCheck;

  bool operator==(const ArchiveOverview&) const = default;
};

/// Contents that still have a present file, by kind.
struct MediaCounts {
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::int64_t other = 0;

  bool operator==(const MediaCounts&) const = default;
};

// --- Assistant notes records

/// One text the assistant wrote about a content; notes are only ever added.
struct AINote {
  std::int64_t id = 0;
  std::int64_t contentID = 0;
  std::string kind;  ///< "description"
  std::string text;
  std::string inputs;  ///< the metadata text the model was given
  std::string model;   ///< model identifier, "keins" without a backend
  std::int64_t logicVersion = 0;
  Date createdAt = 0;

  bool operator==(const AINote&) const = default;
  auto tie() const { return std::tie(id, contentID, kind, text, inputs, model, logicVersion, createdAt); }
};

}  // namespace orrin
