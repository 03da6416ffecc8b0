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
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "AppSettings.hpp"
#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "Failure.hpp"
#include "Intelligence/LocalIntelligenceService.hpp"
#include "Job.hpp"
#include "Ports.hpp"
#include "SerialWorker.hpp"
#include "SourceRoots.hpp"
#include "Storage/Machine.hpp"

namespace orrin {

class AppModel : public QObject {
  Q_OBJECT

 public:
  using StatusMap = SourceRoots::StatusMap;
  using Progress = std::function<void(const ScanProgress&)>;
  /// A job's work: runs off the UI thread with the database, a progress
  /// function callable from any thread and the job's stop token; returns
  /// the German result sentence.
  using Work = std::function<std::string(OrrinDatabase&, const Progress&, std::stop_token)>;

  struct Options {
    AppPorts ports;
    /// The archive database; the XDG location when absent.
    std::optional<std::filesystem::path> databaseURL;
    /// The thumbnail disk cache; "Tessaro Ambrelon/Thumbnails" in the XDG cache folder when absent.
    std::optional<std::filesystem::path> thumbnailDirectory;
    Machine machine;
  };

  explicit AppModel(Options options, QObject* parent = nullptr);
  /// Stops a running job and waits for it and for every worker.
  ~AppModel() override;

  // --- Observed state -----------------------------------------------------
  OrrinDatabase* db() const { return db_.get(); }
  const std::optional<QString>& startupError() const { return startupError_; }
  const std::vector<Source>& sources() const { return sources_; }
  const OrrinStats& stats() const { return stats_; }
  const std::optional<Job>& job() const { return job_; }
  std::int64_t revision() const { return revision_; }
  const std::optional<QString>& message() const { return message_; }
  bool messageIsWarning() const { return messageIsWarning_; }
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

  // --- Settings -----------------------------------------------------------
  SettingsStore& settings() const { return *ports_.settings; }
  template <class T>
  T setting(const AppSettings::Key<T>& key) const {
    return settings().value(key.name, QVariant::fromValue(key.fallback)).template value<T>();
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

  // --- Jobs -----------------------------------------------------------------
  /// Starts `work` as the one running job; dropped silently without a
  /// database or while a job runs. The job's thread, and every thread it
  /// starts, runs at a lower priority than the UI thread.
  void run(const QString& title, Work work);
  /// Asks the running job to stop; nothing while none runs.
  void cancelJob();
  Clock& clock() const { return *ports_.clock; }
  const Machine& machine() const { return machine_; }
  const AppPorts& ports() const { return ports_; }
  std::shared_ptr<PhotoLibrary> photoLibrary() const { return photoLibrary_; }
  LocalIntelligenceService& intelligence() { return intelligence_; }

  // --- Source roots and folder access ----------------------------------------
  /// True, after setting the error message, when `path` overlaps a
  /// registered folder where the archive or a backup is involved.
  bool rejectOverlap(const std::string& path, SourceKind kind, std::optional<std::int64_t> excluding);
  /// Reachability as last checked; unchecked sources count as online.
  bool isOnline(const Source& source) const;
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

  // --- Files and thumbnails -----------------------------------------------------
  /// A readable file of the content, from any thread (blocks on the
  /// database and the roots): the copy the database prefers, or none.
  std::function<std::optional<std::filesystem::path>(std::int64_t)> contentResolver() const;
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
  /// Opens the content's file with its default application, or with `program`.
  void openContent(std::int64_t contentID, const std::optional<QString>& program = std::nullopt);
  void reveal(const FileLocation& location);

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

  void startUp();
  void checkReachability();
  void applyReachability(StatusMap status, std::vector<Source> snapshot);
  void bumpRevision();
  void setSources(std::vector<Source> sources);
  void setStats(const OrrinStats& stats);
  void setPhotosAccess(PhotosAccess access);
  void applyProgress(const std::shared_ptr<JobChannel>& channel);
  void finishJob(std::uint64_t serial, std::optional<std::string> result, std::exception_ptr error, QString title);
  void startTicker();
  void postRead(std::function<void(OrrinDatabase&)> task);
  /// Runs `task` on the file pool.
  void postFileWork(std::function<void()> task);
  /// Runs `then` on the UI thread unless `context` has gone.
  void deliver(QPointer<QObject> context, std::function<void()> then);
  void warn(const QString& text);
  std::optional<std::filesystem::path> resolveContent(std::int64_t contentID) const;
  std::optional<QImage> photosThumbnail(std::int64_t contentID, int size) const;

  AppPorts ports_;
  Machine machine_;
  std::shared_ptr<PhotoLibrary> photoLibrary_;
  LocalIntelligenceService intelligence_;
  std::filesystem::path thumbnailDirectory_;

  std::unique_ptr<OrrinDatabase> db_;
  std::unique_ptr<OrrinDatabase> reader_;
  std::optional<QString> startupError_;
  std::vector<Source> sources_;
  OrrinStats stats_;
  std::optional<Job> job_;
  std::int64_t revision_ = 0;
  std::optional<QString> message_;
  bool messageIsWarning_ = false;
  std::optional<QString> errorMessage_;
  StatusMap sourceStatus_;
  PhotosAccess photosAccess_ = PhotosAccess::notDetermined;

  std::int64_t refreshGeneration_ = 0;
  bool statusRunning_ = false;
  bool statusOutdated_ = false;
  std::uint64_t jobSerial_ = 0;
  std::shared_ptr<JobChannel> jobChannel_;
  std::jthread jobThread_;
  QObject* ticker_ = nullptr;

  std::shared_ptr<SourceRoots> roots_;
  HangGuard probeGuard_;
  QCache<std::int64_t, QImage> thumbnails_{1500};
  QThreadPool filePool_;
  QThreadPool probePool_;
  // Declared last: destroyed first, so no read is still running when the
  // connections close.
  std::unique_ptr<SerialWorker> worker_;
};

template <class R>
void AppModel::load(QObject* context, std::function<R(OrrinDatabase&)> query, std::function<void(R)> done,
                    std::function<void(const Failure&)> failed) {
  if (!db_) return;
  QPointer<QObject> guard(context);
  postRead([this, guard, query = std::move(query), done = std::move(done),
            failed = std::move(failed)](OrrinDatabase& db) {
    auto result = std::make_shared<std::optional<R>>();
    std::exception_ptr error;
    try {
      result->emplace(query(db));
    } catch (...) {
      error = std::current_exception();
    }
    deliver(guard, [result, error, done, failed] {
      if (*result) done(std::move(**result));
      else if (failed) failed(describeFailure(error));
    });
  });
}

}  // namespace orrin
