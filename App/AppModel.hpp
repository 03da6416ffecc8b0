#pragma once
// The one object between the screens and the archive services. It lives on
// the UI thread and holds what the screens show (sources, statistics,
// reachability, the running job, messages); screens reload when `revision`
// rises. Nothing here blocks the UI thread: database reads go to one serial
// worker over a read-only connection, jobs run on a thread of their own,
// and file-system probes run on a pool with a timeout. Every asynchronous
// answer returns to the UI thread bound to a context object, so a closed
// screen never receives one.

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "AppSettings.hpp"
#include "CopierCalls.hpp"
#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "Failure.hpp"
#include "Intelligence/LocalIntelligenceService.hpp"
#include "Job.hpp"
#include "Lifeline.hpp"
#include "Platform/ExclusiveFileLock.hpp"
#include "Ports.hpp"
#include "SerialWorker.hpp"
#include "SourceRoots.hpp"
#include "Storage/Machine.hpp"

class QTimer;

namespace orrin {

class AppModel : public QObject {
  Q_OBJECT

 public:
  using StatusMap = SourceRoots::StatusMap;
  using Progress = std::function<void(const ScanProgress&)>;
  /// A job's work: runs off the UI thread with the database, a progress
  /// function callable from any thread and the job's stop token; returns
  /// the German result sentence, a warning where the work fell short.
  using Work = std::function<JobResult(OrrinDatabase&, const Progress&, std::stop_token)>;

  struct Options {
    AppPorts ports;
    /// The archive database; the XDG location when absent.
    std::optional<std::filesystem::path> databaseURL;
    /// The thumbnail disk cache; "Tessaro Ambrelon/Thumbnails" in the XDG cache folder when absent.
    std::optional<std::filesystem::path> thumbnailDirectory;
    /// The largest photo-library resource copied to make its thumbnail when
    /// the library has no file of it to read in place.
    std::int64_t thumbnailCopyLimit = std::int64_t{256} << 20;
    Machine machine;
  };

  explicit AppModel(Options options, QObject* parent = nullptr);
  /// Stops a running job and waits for it and for every worker.
  ~AppModel() override;

  // --- Observed state -----------------------------------------------------
  OrrinDatabase* db() const { return db_.get(); }
  const std::optional<QString>& startupError() const { return startupError_; }
  /// Whether another model (of this process or another) works on the same
  /// database: this one then left it unopened and says so as its start-up error.
  bool alreadyRunning() const { return alreadyRunning_; }
  static QString alreadyRunningText();
  const std::vector<Source>& sources() const { return sources_; }
  const OrrinStats& stats() const { return stats_; }
  const std::optional<Job>& job() const { return job_; }
  std::int64_t revision() const { return revision_; }
  const std::optional<QString>& message() const { return message_; }
  bool messageIsWarning() const { return messageIsWarning_; }
  /// Whether the message tells of a check still under way, not of a success.
  bool messageIsPending() const { return messageIsPending_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const StatusMap& sourceStatus() const { return sourceStatus_; }
  PhotosAccess photosAccess() const { return photosAccess_; }

  /// Screens clear messages they have shown; the duplicates screen sets one.
  void setMessage(std::optional<QString> text, bool warning = false);
  void setErrorMessage(std::optional<QString> text);

  /// Reloads sources and statistics, re-checks reachability and raises
  /// `revision`; of overlapping refreshes only the last started stores its
  /// results. `then` runs on the UI thread when this refresh has ended.
  void refresh(std::function<void()> then = {});

  /// Calls `done` on the UI thread once nothing the model queued before is
  /// left: a marker passes the read worker and the writer, the pools run dry,
  /// the probes under way answer, and rounds repeat while the answers queued
  /// further work. A running job
  /// and timers are not waited for. Tests assert after it that nothing happened.
  void drain(std::function<void()> done);
  /// How many tasks the model has handed to a worker, a pool or the UI
  /// thread so far: unchanged across a `drain`, nothing was asked meanwhile.
  std::uint64_t tasksPosted() const { return life_->posted.load(); }

  // --- Settings -----------------------------------------------------------
  SettingsStore& settings() const { return *ports_.settings; }
  template <class T>
  T setting(const AppSettings::Key<T>& key) const {
    return key.clamp(settings().value(key.name, QVariant::fromValue(key.fallback)).template value<T>());
  }

  // --- Derived source lists -------------------------------------------------
  std::optional<Source> archive() const;
  std::vector<Source> backups() const;
  std::vector<Source> inputSources() const;
  std::vector<Source> sourcesOfKind(SourceKind kind) const;

  // --- Screen loads -------------------------------------------------------
  /// Runs `query` on the database worker over the read-only connection and
  /// hands its result to `done` on the UI thread, or the failure to
  /// `failed`; nothing arrives once `context` is gone. Without a database
  /// nothing runs.
  template <class R>
  void load(QObject* context, std::function<R(OrrinDatabase&)> query, std::function<void(R)> done,
            std::function<void(const Failure&)> failed = {});

  /// Runs `update` on the writer connection, off the UI thread and in the
  /// order requested, for the small writes of user actions outside jobs;
  /// its result or failure reaches the UI thread as with `load`.
  template <class R>
  void change(QObject* context, std::function<R(OrrinDatabase&)> update, std::function<void(R)> done,
              std::function<void(const Failure&)> failed = {});

  // --- Jobs -----------------------------------------------------------------
  /// Starts `work` as the one running job; dropped silently without a
  /// database or while a job runs. The job's thread, and every thread it
  /// starts, runs at a lower priority than the UI thread. A job that stays
  /// silent for the probe timeout while one of the `watched` sources does
  /// not answer a fresh probe either ends as not reachable at once; its
  /// thread is stopped and left to end when its call returns.
  void run(const QString& title, Work work, std::vector<Source> watched = {});
  /// Asks the running job to stop; nothing while none runs. A job that has
  /// not ended within the probe timeout is let go (its thread left to end
  /// when its call returns): as not reachable when one of its stores does
  /// not answer, else as cancelled.
  void cancelJob();
  Clock& clock() const { return *ports_.clock; }
  const Machine& machine() const { return machine_; }
  const AppPorts& ports() const { return ports_; }
  std::shared_ptr<PhotoLibrary> photoLibrary() const { return photoLibrary_; }
  LocalIntelligenceService& intelligence() { return *intelligence_; }

  // --- Source roots and folder access ----------------------------------------
  /// Whether `path` must be refused: it is the folder of another source,
  /// however reached, or it overlaps a registered folder where the archive
  /// or a backup is involved (the error message is set), or
  /// `path` did not answer within the probe timeout (a warning naming it
  /// `name`). Only `path` is examined, on the probe pool; the registered
  /// folders are compared by what was recorded at their registration. `done`
  /// runs on the UI thread unless `context` is gone.
  void rejectOverlap(const std::string& path, SourceKind kind, std::optional<std::int64_t> excluding,
                     const QString& name, QObject* context, std::function<void(bool rejected)> done);
  /// Reachability as last checked; unchecked sources count as online.
  bool isOnline(const Source& source) const;
  /// Probes every source again, off the UI thread: when a screen showing
  /// sources opens, or the user acts on one. Besides, every source is probed
  /// in the background, one after another over `AppPorts::probeInterval`.
  void recheckReachability();
  /// The roots of all sources, usable from any thread.
  const std::shared_ptr<SourceRoots>& roots() const { return roots_; }
  void root(std::int64_t sourceID, QObject* context, std::function<void(std::optional<std::filesystem::path>)> done);
  /// The source as it must be used for writing (with its write grant), or
  /// none when the user cancelled or chose another folder.
  void grantWriteAccess(const Source& source, QObject* context, std::function<void(std::optional<Source>)> done);
  /// False, after setting the error message, only when the target's volume
  /// is known to hold less than the bytes plus 5 %.
  void hasRoom(const Source& target, std::int64_t bytes, QObject* context, std::function<void(bool)> done);
  void space(const Source& source, QObject* context, std::function<void(std::optional<VolumeSpace>)> done);
  /// Before a removal from these stores asks anything: probes them afresh
  /// and runs `then` only when each is connected; otherwise warns about the
  /// first that is not, as every refused action does. Nothing runs for a
  /// store no longer registered, or once `context` is gone.
  void whenConnected(const std::vector<std::int64_t>& storeIDs, QObject* context, std::function<void()> then);
  /// The names of those of the stores where a removal cannot use a trash
  /// and deletes outright; a store that does not answer is left out (a
  /// removal there is refused anyway).
  void storesWithoutTrash(const std::vector<std::int64_t>& sourceIDs, QObject* context,
                          std::function<void(std::vector<std::string>)> done);

  // --- Files and thumbnails -----------------------------------------------------
  /// A readable file of the content, from any thread (blocks on the
  /// database and the roots): the copy the database prefers, or none.
  std::function<std::optional<std::filesystem::path>(std::int64_t)> contentResolver() const;
  /// A file of a content and the source it lies on.
  struct ContentFile {
    std::int64_t sourceID = 0;
    std::filesystem::path file;
  };
  using ContentFiles = std::function<std::optional<ContentFile>(std::int64_t contentID,
                                                                const std::set<std::int64_t>& skipping)>;
  /// `contentResolver` that passes over the copies on the `skipping`
  /// sources: the preferred copy, else the next that answers.
  ContentFiles contentFiles() const;
  void url(std::int64_t contentID, QObject* context, std::function<void(std::optional<std::filesystem::path>)> done);
  void url(const FileLocation& location, QObject* context,
           std::function<void(std::optional<std::filesystem::path>)> done);
  /// The content's thumbnail (memory, disk cache, file, photo library);
  /// a null image when there is none.
  void thumbnail(std::int64_t contentID, int size, QObject* context, std::function<void(QImage)> done);
  const std::filesystem::path& thumbnailDirectory() const { return thumbnailDirectory_; }
  /// Removes the cache files whose digest is not in `keeping`; returns how many.
  static std::int64_t pruneThumbnailCache(const std::filesystem::path& directory,
                                          const std::unordered_set<std::string>& keeping);
  void revealContents(const std::vector<std::int64_t>& contentIDs);
  /// Opens the content's file with its default application, or with `application`.
  void openContent(std::int64_t contentID, const std::optional<DesktopApplication>& application = std::nullopt);
  void reveal(const FileLocation& location);

  // --- Assistant ---------------------------------------------------------------
  // Several requests may run at once, beside any job; each answers on the UI
  // thread. "aiEnabled" is read afresh at every request.
  /// Never fails: a problem comes back as the answer's notice.
  void ask(const std::string& question, QObject* context, std::function<void(AssistantAnswer)> done);
  /// Describes the content and keeps the description as a note.
  void describeWithAI(const ContentSummary& content, QObject* context, std::function<void(std::string)> done,
                      std::function<void(const Failure&)> failed);
  void explainWithAI(const ContentSummary& content, const std::vector<FileLocation>& locations, QObject* context,
                     std::function<void(std::string)> done, std::function<void(const Failure&)> failed);
  void summarizeWithAI(const ImportRunSummary& run, QObject* context, std::function<void(std::string)> done,
                       std::function<void(const Failure&)> failed);

  // --- Cleanup, deletion and maintenance ----------------------------------------
  /// A database step of a version cleanup that runs first, inside its job.
  using BeforeCleanup = std::function<void(OrrinDatabase&)>;
  /// A database step that runs inside the job once the cleaner has ended,
  /// with how many versions it removed.
  using AfterCleanup = std::function<void(OrrinDatabase&, std::int64_t removedVersions)>;
  /// Deletes the chosen redundant copies from the archive and the backups.
  void removeDuplicates(const std::vector<DuplicateCopy>& copies);
  /// Moves damaged files, no copies of their content, to the trash.
  void trashDamaged(const std::vector<DuplicateCopy>& copies);
  /// Tops up the reachable backups, then carries out the remove verdicts.
  void cleanVersions(const std::vector<CleanupDecision>& decisions, const QString& title,
                     BeforeCleanup before = {}, AfterCleanup after = {});
  /// Removes `drop` like a weaker version; the pair is resolved (captures
  /// united, `keep` the user's choice) only when `drop` was removed.
  void removeVisualDuplicate(const ContentSummary& keep, const ContentSummary& drop);
  void proposeDeletions();
  /// `status`: "approved" or "rejected".
  void setDeletionStatus(const std::vector<std::int64_t>& ids, const std::string& status);
  /// Hands the stored "deletionEnabled" to the deletion executor; the
  /// deletion approvals call it when they are shown, later changes follow.
  void armDeletionSwitch();
  /// Carries out approved deletions, only while the deletion switch is on.
  void executeDeletions(const std::vector<DeletionItem>& items);
  void setBest(std::int64_t captureID, std::int64_t contentID);
  /// Purges orphaned rows, compacts the database and prunes the thumbnail cache.
  void cleanupDatabase();

  // --- Photo library connection and adding/removing sources ---
  /// The registered photo-library source, if any.
  std::optional<Source> applePhotos() const;
  /// Re-reads the photo-library authorization off the UI thread.
  void checkPhotosAccess();
  /// Asks for access, registers "Apple Fotos" unless it exists and scans it
  /// as a job; nothing without a database or while a job runs.
  void connectApplePhotos();
  /// The desktop has no privacy page for the photo library: nothing to open.
  void openPhotosPrivacySettings();
  /// Registers a source of that kind on a folder the user chooses (the
  /// photo library without one); `message` replaces the dialog's text.
  void addSource(SourceKind kind, const std::optional<QString>& message = std::nullopt);
  /// Points the source at a folder the user chooses.
  void reassignSource(const Source& source);
  /// Forgets the source's root at once, then removes it and everything
  /// recorded about it as a job; its files stay untouched.
  void removeSource(const Source& source);

  // --- Inventory, import and backup jobs ---------------------------------------
  /// Inventories the source: the photo library in batches of 500, a folder
  /// with its files hashed "hashParallelism" at a time.
  void scan(const Source& source);
  /// The work of `scan`, also started when a photo library is connected.
  Work scanWork(const Source& source) const;
  /// Re-reads every recorded file of a folder source against its digest.
  void verify(const Source& source);
  /// Hashes the pending resources of the photo library; `network` allows
  /// downloading originals that are only in iCloud (none: not allowed).
  void hashPhotos(const Source& source, std::optional<bool> network);
  /// Groups captures and finds visually similar images.
  void analyze();
  /// Copies the files of `source` whose contents the archive lacks.
  void importMissing(const Source& source, const Source& archive, std::optional<bool> network);
  /// Fills the backup with what the archive holds and the backup lacks.
  void syncBackup(const Source& backup);
  /// Copies into the archive what only the backup holds.
  void restoreFromBackup(const Source& backup);

  // --- Quality pane: applications for a file ---
  /// The installed applications that can open the content's file, those
  /// declaring its type first, read off the UI thread; empty without a file.
  void applications(std::int64_t contentID, QObject* context,
                    std::function<void(std::vector<DesktopApplication>)> done);

  // --- Duplicates ---
  /// The picture of one file at most `maxPixelSize` on its longest side,
  /// made on the file pool; a null image when the file yields none.
  void fileThumbnail(const std::filesystem::path& file, int maxPixelSize, QObject* context,
                     std::function<void(QImage)> done);

  // --- Import screen ---
  /// Whether `importMissing` also copies the source's photo-library edits;
  /// a preview of that import counts them alike.
  static bool importsEdits(const Source& source);

 Q_SIGNALS:
  void startupErrorChanged();
  void sourcesChanged();
  void statsChanged();
  void jobChanged();
  void revisionChanged();
  void messageChanged();
  void errorMessageChanged();
  void sourceStatusChanged();
  void photosAccessChanged();

 private:
  struct JobChannel;
  /// Where a worker's answer goes: the UI thread, while the model lives (its
  /// lifeline) and `context` too (checked there, where it is destroyed).
  /// Made on the UI thread and handed to the worker instead of `this`.
  struct Receiver {
    std::shared_ptr<Lifeline> life;
    QPointer<QObject> context;
  };
  Receiver receiver(QObject* context) const { return {life_, context}; }

  void startUp();
  /// Closes the import runs of writers that have ended since, in the background.
  void closeAbandonedRuns();
  void checkReachability();
  void storeReachability(StatusMap status);
  /// Probes the sources afresh and runs `then` only when all are online;
  /// otherwise warns about the first that is not. While the probes take a
  /// moment the status line says so.
  void whenOnline(std::vector<Source> sources, std::function<void()> then);
  /// Probes the sources afresh as `whenOnline` does and runs `then` once
  /// all have answered, whatever they answered.
  void whenProbed(std::vector<Source> sources, std::function<void()> then);
  /// Probes the source under the probe timeout, stores its reachability and
  /// hands it to `then` (when given) on the UI thread. One probe per source
  /// at a time: an ask while one runs waits for its answer, and a source
  /// whose last probe still hangs does not answer at once.
  void probeStore(const Source& source, std::function<void(const SourceAccess::Status&)> then);
  void answerProbe(std::int64_t sourceID, const SourceAccess::Status& status);
  /// `probeStore` for each source; `then` receives all answers.
  void probeStores(const std::vector<Source>& sources, std::function<void(const StatusMap&)> then);
  /// Probes the next source in turn and sets the time of the next.
  void probeInBackground();
  void bumpRevision();
  void setSources(std::vector<Source> sources);
  void setStats(const OrrinStats& stats);
  void setPhotosAccess(PhotosAccess access);
  void applyProgress(const std::shared_ptr<JobChannel>& channel);
  void finishJob(std::uint64_t serial, std::optional<JobResult> result, std::exception_ptr error, QString title);
  void startTicker();
  /// Probes the watched sources while the job with `serial` stays silent;
  /// ends it when one does not answer, or when its transfer has stood still
  /// for `Job::stuckAfter` with a read or write hanging that long.
  void watchJob(std::uint64_t serial, std::vector<Source> watched);
  /// Ends the running job as not reachable (`name` did not answer) without
  /// waiting for its thread.
  void abandonJob(const QString& name);
  /// Ends the running job without waiting for its thread, once its outcome
  /// is shown: the thread is cut loose and its runs are closed as cancelled
  /// with what they booked.
  void letJobGo();
  /// Ends the running job whose transfer of `item` moved no byte for
  /// `Job::stuckAfter` while its stores answer.
  void endStuckTransfer(const QString& item);
  /// Shows how a job failed: as an alert, and in the status bar.
  void endInError(const QString& text);
  /// The end of a job on the UI thread, once its outcome is shown.
  void endJob();
  /// Stops the job's thread and detaches it; its reports no longer count.
  void cutLoose();
  /// Waits until `deadline` for the threads cut loose; those still running
  /// post nothing more to the ending model. True when all have ended.
  bool releaseStrays(std::chrono::steady_clock::time_point deadline);
  /// Waits without limit until every thread cut loose so far has ended.
  std::function<void()> straysEnded() const;
  void drained(std::uint64_t before, std::function<void()> done);
  void postRead(std::function<void(OrrinDatabase&)> task);
  void postWrite(std::function<void(OrrinDatabase&)> task);
  template <class R>
  static std::function<void(OrrinDatabase&)> answering(Receiver to,
                                                       std::function<R(OrrinDatabase&)> query,
                                                       std::function<void(R)> done,
                                                       std::function<void(const Failure&)> failed);
  /// Runs `task` on the file pool.
  void postFileWork(std::function<void()> task);
  /// Reveal, open and "open with": their own pool, so thumbnail reads
  /// waiting on a slow disk never hold them up.
  void postActionWork(std::function<void()> task);
  /// Stops the job's thread, waiting at most `grace`; a thread stuck in the
  /// kernel is left to end on its own (see `releaseStrays`). True when it
  /// ended.
  bool endJobThread(std::chrono::milliseconds grace);
  /// Runs `then` on the UI thread unless the model or the context has gone;
  /// from any thread, even after the model has ended.
  static void deliver(const Receiver& to, std::function<void()> then);
  void warn(const QString& text);
  /// Says what the model waits for before an action starts.
  void notePending(const QString& text);
  template <class R>
  void assist(QObject* context, std::function<R()> request, std::function<void(R)> done,
              std::function<void(const Failure&)> failed);

  // --- Cleanup, deletion and maintenance ---
  /// The registered sources of these ids, each once; none when one is gone.
  std::optional<std::vector<Source>> registeredSources(const std::vector<std::int64_t>& ids) const;
  /// Removes the copies as one job, told as damaged files or as duplicates.
  void removeCopies(const std::vector<DuplicateCopy>& copies, bool damaged);
  /// Obtains write access for the targets one after another and calls
  /// `then` with the granted sources only when every grant succeeded.
  void withWriteAccess(std::vector<Source> targets, std::function<void(std::vector<Source>)> then,
                       std::vector<Source> granted = {});
  /// The job of a version cleanup on the stores granted (the archive first);
  /// the copies in the stores `unconnected` stay as they are.
  void runCleanup(const std::vector<CleanupDecision>& decisions, const QString& title, const BeforeCleanup& before,
                  const AfterCleanup& after, std::vector<Source> granted, const std::set<std::int64_t>& unconnected);
  /// Starts the core's deletion switch off and lets it follow every change
  /// of the "deletionEnabled" setting.
  void mirrorDeletionSwitch();

  // --- Source roots and folder access ---
  /// Shows the folder chooser; the one way every folder choice goes.
  void chooseFolder(FolderRequest request, std::function<void(std::optional<std::filesystem::path>)> done);
  /// Asks the user to confirm the source's folder and stores the write
  /// grant; the part of `grantWriteAccess` after the overlap check.
  void confirmWriteFolder(const Source& source, QPointer<QObject> guard,
                          std::function<void(std::optional<Source>)> done);

  // --- Photo library connection and adding/removing sources ---
  void connectWith(PhotosAccess access);
  void chooseNewFolder(SourceKind kind, FolderRequest request);
  /// Makes the folder's read bookmark and reads its volume off the UI
  /// thread; a failure is shown and the model refreshed instead.
  void examineFolder(const std::filesystem::path& folder,
                     std::function<void(Bytes bookmark, SourceAccess::VolumeIdentity volume)> then);
  /// Examines the folder chosen for the source off the UI thread: refuses
  /// the empty mount point of its disk while that is away, asks before a
  /// folder that holds none of the recorded files, else stores it.
  void examineReassignment(const Source& source, const std::filesystem::path& folder,
                           OrrinDatabase::RecordedFiles recorded);
  void storeReassignment(std::int64_t id, const std::filesystem::path& folder, const Bytes& bookmark,
                         const SourceAccess::VolumeIdentity& volume);

  // --- Inventory, import and backup jobs ---
  /// Whether every given source is reachable; warns about the first that is not.
  bool allOnline(const std::vector<Source>& sources);
  /// Warns that the source is not reachable (or does not answer) and nothing was started.
  void refuseUnreachable(const Source& source);
  /// The checks before a copy into `target`: write access, then the bytes
  /// `bytesToCopy` counts (on the read connection; 0 when it fails), then
  /// room for them; `start` receives the target with its write grant.
  void prepareCopy(const Source& target, std::function<std::int64_t(OrrinDatabase&, const Source&)> bytesToCopy,
                   std::function<void(const Source&)> start);

  AppPorts ports_;
  /// The reads and writes of the copies the jobs make (`machine_` notes them here).
  CopierCalls copierCalls_{*ports_.clock};
  Machine machine_;
  std::shared_ptr<PhotoLibrary> photoLibrary_;
  /// Shared with the requests, which may outlive the model.
  std::shared_ptr<LocalIntelligenceService> intelligence_;
  std::filesystem::path thumbnailDirectory_;
  std::int64_t thumbnailCopyLimit_;

  /// Held while this model works on its database: one program at a time
  /// writes one archive.
  ExclusiveFileLock instance_;
  bool alreadyRunning_ = false;
  std::unique_ptr<OrrinDatabase> db_;
  std::unique_ptr<OrrinDatabase> reader_;
  std::optional<QString> startupError_;
  std::vector<Source> sources_;
  OrrinStats stats_;
  std::optional<Job> job_;
  std::int64_t revision_ = 0;
  std::optional<QString> message_;
  bool messageIsWarning_ = false;
  bool messageIsPending_ = false;
  std::optional<QString> errorMessage_;
  StatusMap sourceStatus_;
  PhotosAccess photosAccess_ = PhotosAccess::notDetermined;

  std::int64_t refreshGeneration_ = 0;
  /// Probes under way, by source, with who waits for their answers.
  std::map<std::int64_t, std::vector<std::function<void(const SourceAccess::Status&)>>> probes_;
  QTimer* backgroundProbe_ = nullptr;
  std::size_t nextProbe_ = 0;
  std::uint64_t jobSerial_ = 0;
  std::shared_ptr<JobChannel> jobChannel_;
  std::jthread jobThread_;
  /// The channel of the thread in `jobThread_`, which outlives the job.
  std::shared_ptr<JobChannel> threadChannel_;
  /// Channels of job threads cut loose while still stuck in a call.
  std::vector<std::shared_ptr<JobChannel>> strays_;
  QObject* ticker_ = nullptr;
  QObject* watchdog_ = nullptr;
  /// The stores the running job reads or writes.
  std::vector<Source> watched_;
  /// Held by every thread the model starts instead of the model; counts the
  /// tasks handed to a worker, a pool or the UI thread (`drain` ends when
  /// that stops rising).
  std::shared_ptr<Lifeline> life_ = std::make_shared<Lifeline>(this);

  std::shared_ptr<SourceRoots> roots_;
  /// Copied into the tasks that use it: the copies share which calls hang.
  HangGuard probeGuard_;
  QCache<std::int64_t, QImage> thumbnails_{1500};
  /// Who waits for a thumbnail being made, by content: a second ask joins
  /// the first instead of reading the file again.
  std::map<std::int64_t, std::vector<std::pair<QPointer<QObject>, std::function<void(QImage)>>>> thumbnailWaiters_;
  // On the heap: a pool whose thread hangs in the kernel on a dead mount
  // when the model ends is left behind rather than waited for, with the
  // workers and connections (see `leaveBehind`).
  QThreadPool& filePool_ = *new QThreadPool;
  QThreadPool& actionPool_ = *new QThreadPool;
  QThreadPool& probePool_ = *new QThreadPool;
  QThreadPool& assistantPool_ = *new QThreadPool;
  // Declared last: destroyed first, so no read or write is still running
  // when the connections close.
  std::unique_ptr<SerialWorker> writer_;
  std::unique_ptr<SerialWorker> worker_;
};

template <class R>
std::function<void(OrrinDatabase&)> AppModel::answering(Receiver to,
                                                        std::function<R(OrrinDatabase&)> query,
                                                        std::function<void(R)> done,
                                                        std::function<void(const Failure&)> failed) {
  return [to = std::move(to), query = std::move(query), done = std::move(done),
          failed = std::move(failed)](OrrinDatabase& db) {
    auto result = std::make_shared<std::optional<R>>();
    std::exception_ptr error;
    try {
      result->emplace(query(db));
    } catch (...) {
      error = std::current_exception();
    }
    deliver(to, [result, error, done, failed] {
      if (*result) done(std::move(**result));
      else if (failed) failed(describeFailure(error));
    });
  };
}

template <class R>
void AppModel::load(QObject* context, std::function<R(OrrinDatabase&)> query, std::function<void(R)> done,
                    std::function<void(const Failure&)> failed) {
  if (!db_) return;
  postRead(answering<R>(receiver(context), std::move(query), std::move(done), std::move(failed)));
}

template <class R>
void AppModel::change(QObject* context, std::function<R(OrrinDatabase&)> update, std::function<void(R)> done,
                      std::function<void(const Failure&)> failed) {
  if (!db_) return;
  postWrite(answering<R>(receiver(context), std::move(update), std::move(done), std::move(failed)));
}

}  // namespace orrin
