#pragma once
// The importer of missing files into the archive: the importer value that
// import runs, single-file imports and registration share, the outcome they
// fill, the run-wide turns of contents to copy, the width of the copy
// windows, registration of a placed copy in its target's inventory, the
// edits folder of a photo-library asset and the download of a cloud
// placeholder before it is read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "HashEngine/FileHasher.hpp"
#include "Platform/Clock.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "Platform/TimeZone.hpp"
#include "Storage/Machine.hpp"
#include "Storage/PlacedCopy.hpp"
#include "Storage/SafeCopier.hpp"
#include "Providers/PhotosProvider.hpp"

namespace orrin {

class ArchiveImporter {
 public:
  /// What an import run, one companion group or one file import adds up.
  struct Outcome {
    std::int64_t runID = 0;
    std::int64_t copied = 0;
    std::int64_t duplicates = 0;
    std::int64_t renamed = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    std::int64_t bytes = 0;
    std::vector<std::string> errors;  ///< in the order the run learned of them

    bool operator==(const Outcome&) const = default;
  };

  /// Which file of a run copies a content, so a content held under several
  /// names goes in once and is named after its first file in work-list
  /// order, whatever the tasks' timing. That file holds the content's turn
  /// (for a content the run learns by hashing, the first file to ask); every
  /// later file of it waits, and the task that placed the copy books it as a
  /// duplicate. Files still waiting when a round of the run ends (their
  /// copy failed or was never made) are the next round's work, in which the
  /// first of them holds the turn.
  class CopyTurns {
   public:
    enum class Answer { copy, wait, placed };

    /// A file waiting for its content's copy.
    struct Waiting {
      FileLocation file;  ///< with its content id
      std::string groupKey;

      bool operator==(const Waiting&) const = default;
    };

    /// Gives each content that `work` knows to its first file there.
    explicit CopyTurns(const std::vector<FileLocation>& work);

    /// Whether `file`, whose content is `contentID`, copies it now, waits
    /// for another file's copy (and is queued) or comes after that copy
    /// was placed. Asking and queueing are one step with `placed`.
    Answer ask(const FileLocation& file, std::int64_t contentID, const std::string& groupKey);
    /// The turn's holder placed its copy of the content: the files that
    /// waited for it, to be booked; every later file hears `placed`.
    std::vector<Waiting> placed(std::int64_t contentID);
    /// The files still waiting, in work-list order.
    std::vector<FileLocation> unplaced() const;

   private:
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, std::size_t> positions_;  ///< file id -> place in the work list
    std::unordered_map<std::int64_t, std::int64_t> holders_;   ///< content id -> file id
    std::unordered_set<std::int64_t> placed_;
    std::unordered_map<std::int64_t, std::vector<Waiting>> waiting_;  ///< by content id
  };

  /// A placed copy as its target's inventory now knows it.
  using Registration = PlacedCopy::Registration;

  /// Files that belong together (a RAW file and its JPEG, the parts of a
  /// Live Photo, the resources of one photo-library asset): imported one
  /// after the other by one task, with one name-conflict index per folder.
  struct CompanionGroup {
    std::string key;
    std::vector<FileLocation> members;  ///< in work-list order, never empty

    /// Every member's file name.
    std::vector<std::string> names() const;
    /// The names of the members that are originals (`original` true) or
    /// photo-library edits and adjustments (false).
    std::vector<std::string> names(bool original) const;

    bool operator==(const CompanionGroup&) const = default;
  };

  /// How one companion group names its files, folder by folder: the
  /// conflict index its first file there chose, which its companions share
  /// so their names keep matching, and the folded names it placed there.
  struct GroupNaming {
    struct InFolder {
      int index = 1;
      std::unordered_set<std::string> placed;
    };
    std::map<std::string, InFolder> folders;
  };

  /// Edits folders filled in a run, by photo-library asset id.
  using EditFolders = std::map<std::string, SafeCopier::Folder>;

  /// What one group task hands back to the run.
  struct GroupResult {
    Outcome outcome;
    EditFolders editFolders;
    bool cancelled = false;
  };

  /// What every file import of one run shares.
  struct RunContext {
    std::int64_t runID = 0;
    Source source;
    std::optional<std::filesystem::path> sourceRoot;  ///< none for the photo library
    bool networkSource = false;  ///< the source root lies on a network file system
    Source archive;
    SafeCopier::Folder archiveRoot;
    std::int64_t scanRun = 0;
    bool allowNetwork = false;
    TransferMeter* meter = nullptr;
    CopyTurns* turns = nullptr;  ///< of the run's current round
  };

  using Progress = std::function<void(const ScanProgress&)>;

  /// `library` may be null for an importer that only registers copies.
  /// `clock` times the retries of photo-library transfers; `timeZone` dates
  /// files whose capture has no offset of its own; `machine` bounds the
  /// copy windows.
  ArchiveImporter(OrrinDatabase& db, PhotoLibrary* library, std::vector<Clock::Duration> retryDelays,
                  Clock& clock = Clock::system(), std::optional<TimeZone> timeZone = std::nullopt,
                  Machine machine = {});

  OrrinDatabase& db() const { return *db_; }
  PhotoLibrary* library() const { return library_; }
  const std::vector<Clock::Duration>& retryDelays() const { return retryDelays_; }

  /// The import preview of the database for the two sources.
  ImportPreview preview(const Source& from, const Source& into, bool includeAppleEdits);

  /// Copies every file of `from` whose content the archive `into` lacks
  /// into the archive's year/month folders as verified copies, at most
  /// `limit` files, in companion groups worked `parallelism` at a time, and
  /// records the run with an item per file. Throws the roots' resolution
  /// errors, database errors and CancellationError (the run is then closed
  /// "cancelled"; a new run goes on where it stopped).
  Outcome importMissing(const Source& from, const Source& into, bool allowNetwork, std::int64_t limit,
                        int parallelism, bool includeAppleEdits, const Progress& progress,
                        std::stop_token stop = {});

  /// Books the source's files whose content the archive already holds.
  void recordKnownDuplicates(const Source& source, Outcome& outcome);

  /// Cuts a work list into companion groups, in the order of their first member.
  static std::vector<CompanionGroup> companionGroups(const std::vector<FileLocation>& files, const Source& source);
  /// The companion key of one file.
  static std::string companionKey(const std::string& relPath, const Source& source);

  /// Imports one file of a group: a duplicate, skipped, or copied into its
  /// month folder (a photo-library edit into its asset's edits folder) and
  /// registered, with its import item; a copy also books the files that
  /// waited for it. Returns false when the file waits for another file's
  /// copy of its content, which books it (or the run's next round takes
  /// it). Throws when the file failed (the run books it) and
  /// CancellationError when stopped.
  bool importOne(const FileLocation& location, const CompanionGroup& group, const RunContext& run,
                 GroupNaming& naming, EditFolders& editFolders, Outcome& outcome, std::stop_token stop = {});

  /// Writes "manifest.json" (or the next free numbered name) into an
  /// asset's edits folder: every present component with kind, name, digest
  /// and archive path, whether all are archived, and a note on restoring.
  void writeManifest(const std::string& assetID, std::int64_t sourceID, const SafeCopier::Folder& folder);

  /// 4 for the photo library, 16 for every other kind.
  static int maxParallelism(SourceKind kind);
  /// The width of a copy window: min(the machine's maxBlockingTasks, the
  /// kind's limit, max(1, requested)).
  static int effectiveParallelism(int requested, SourceKind kind, const Machine& machine);

  /// Makes a copy just placed below `archiveRoot` known to the target's
  /// inventory: its file row (first and last seen in `scanRun`), the name
  /// it came with, its content and, for a content never analysed, its
  /// analysis, in one database call. A failure never touches the placed file.
  Registration register_(const SafeCopier::Result& copy, const std::string& originalName, const Source& archive,
                         const std::filesystem::path& archiveRoot, std::int64_t scanRun);

  /// The folder for the edited resources of a photo-library asset inside
  /// `monthFolder`: "Bearbeitungen", then the name of the asset's first
  /// photo or video without extension ("Asset" without one), "_" and the
  /// first 8 letters or digits of the asset id. Creates nothing.
  SafeCopier::Folder editsFolder(const std::string& assetID, std::int64_t sourceID,
                                 const SafeCopier::Folder& monthFolder);


  /// Makes a cloud placeholder local before it is hashed or copied: reads
  /// one byte (which makes a sync client fetch the file) and checks that
  /// `placeholders` no longer declares it a placeholder. Throws the open's or read's error (a FIFO
  /// or device: NotRegularFileError, at once), or
  /// OrrinError::sourceUnavailable "<name> ist weiterhin nur in der Cloud".
  static void download(const std::filesystem::path& url, const PlaceholderProbe* placeholders);

 private:
  /// The detail of every import item booked as a duplicate.
  static constexpr const char* duplicateDetail = "Identischer Inhalt (SHA-256) bereits im Archiv";

  /// Works one round's companion groups in a copy window; throws
  /// CancellationError when stopped.
  void importRound(const std::vector<CompanionGroup>& groups, int parallelism, const RunContext& run,
                   EditFolders& editFolders, Outcome& outcome, const Progress& progress, std::stop_token stop);
  GroupResult importGroup(const CompanionGroup& group, const RunContext& run, const Progress& progress,
                          std::stop_token stop);
  /// Books the files that waited for the copy of `contentID` just placed,
  /// into `outcome` and the run's meter: as duplicates of `copy`, or
  /// skipped for the next run when the copy could not be recorded.
  void bookWaiting(std::int64_t contentID, const std::optional<Registration>& copy, const RunContext& run,
                   Outcome& outcome);
  /// Analyses a content from a source file whose digest (`digest`, or read
  /// now) is the content's; a changed file is left for the copy to refuse.
  void analyseFromSource(const std::filesystem::path& sourceFile, std::int64_t contentID,
                         const std::optional<FileDigest>& digest, std::stop_token stop);
  void stageResource(const std::string& assetID, const PhotosProvider::ResourcePath& resource,
                     const std::filesystem::path& staged, bool allowNetwork, std::stop_token stop);

  OrrinDatabase* db_;
  PhotoLibrary* library_;
  std::vector<Clock::Duration> retryDelays_;
  Clock* clock_;
  TimeZone timeZone_;
  Machine machine_;
};

}  // namespace orrin
