// The job runner: one job at a time on a thread of its own, its progress
// carried to the UI thread, the screens refreshed while it runs, and its
// outcome shown as a message or an error.

#include <sys/resource.h>
#include <unistd.h>

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "AppModel.hpp"
#include "HandOff.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

/// How much lower than the thread that starts it a job runs.
constexpr int jobNicenessStep = 10;

}  // namespace

/// Progress reports of one job on their way to the UI thread. Reports that
/// arrive faster than the UI thread applies them replace each other, so a
/// service reporting every file cannot flood the event queue; a report of
/// the finished phase is never replaced.
struct AppModel::JobChannel {
  explicit JobChannel(std::uint64_t serial) : serial(serial) {}
  const std::uint64_t serial;
  std::mutex mutex;
  std::optional<ScanProgress> pending;
  bool posted = false;
  /// Set, under the exclusive lock, when the model no longer waits for the
  /// thread (it ends while the thread hangs); the thread posts nothing more.
  std::shared_mutex life;
  bool abandoned = false;
  /// Whether the thread's work has returned.
  std::mutex endMutex;
  std::condition_variable endSignal;
  bool ended = false;
};

void AppModel::run(const QString& title, Work work) {
  if (!db_ || job_) return;
  // The previous job's thread has ended before its finish reached us.
  if (jobThread_.joinable()) jobThread_.join();
  const auto serial = ++jobSerial_;
  job_ = Job{.title = toStdString(title), .startedAt = clock().now(), .serial = serial};
  Q_EMIT jobChanged();
  auto channel = std::make_shared<JobChannel>(serial);
  jobChannel_ = channel;
  threadChannel_ = channel;
  startTicker();

  // Relative to the UI thread, so an application started with `nice` still
  // gives its window the edge over its jobs.
  const int niceness = std::min(19, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) + jobNicenessStep);
  // The job holds the database itself: a model that ends while the job hangs
  // in the kernel lets go of its handle without touching the job's.
  jobThread_ = std::jthread([this, db = db_.get(), title, serial, channel, niceness,
                             work = std::move(work)](std::stop_token stop) {
    // A job and the worker threads it starts (which inherit this) yield the
    // processor to the UI thread: a scan keeps more runnable threads busy
    // than there are cores, and at equal priority the window waited behind
    // them for a whole time slice. An idle machine still runs the job at
    // full speed. Failing leaves the job at normal priority.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
    const Progress progress = [this, channel](const ScanProgress& report) {
      {
        std::lock_guard lock(channel->mutex);
        if (channel->pending && channel->pending->phase == ScanProgress::Phase::finished) return;
        channel->pending = report;
        if (std::exchange(channel->posted, true)) return;
      }
      // Posted outside this lock: a job thread at low priority must never
      // hold what the UI thread takes to apply the report. The life lock is
      // taken exclusively only by the ending model.
      std::shared_lock life(channel->life);
      if (channel->abandoned) return;
      QMetaObject::invokeMethod(this, handedOff([this, channel] { applyProgress(channel); }), Qt::QueuedConnection);
    };
    std::optional<JobResult> result;
    std::exception_ptr error;
    try {
      result = work(*db, progress, stop);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::shared_lock life(channel->life);
      if (!channel->abandoned)
        QMetaObject::invokeMethod(
            this, handedOff([this, serial, result, error, title] { finishJob(serial, result, error, title); }),
            Qt::QueuedConnection);
    }
    {
      std::lock_guard lock(channel->endMutex);
      channel->ended = true;
    }
    channel->endSignal.notify_all();
  });
}

void AppModel::cancelJob() {
  if (!job_ || !jobThread_.joinable() || job_->cancelling) return;
  // Answered at once: the job says it is stopping, even while a call stuck
  // on a storage place that does not answer keeps its thread.
  jobThread_.request_stop();
  job_->cancelling = true;
  Q_EMIT jobChanged();
}

bool AppModel::endJobThread(std::chrono::milliseconds grace) {
  if (!jobThread_.joinable()) return true;
  jobThread_.request_stop();
  auto channel = threadChannel_;
  {
    std::unique_lock lock(channel->endMutex);
    if (channel->endSignal.wait_for(lock, grace, [&] { return channel->ended; })) {
      lock.unlock();
      jobThread_.join();
      return true;
    }
  }
  {
    std::unique_lock life(channel->life);
    channel->abandoned = true;
  }
  jobThread_.detach();
  return false;
}

void AppModel::applyProgress(const std::shared_ptr<JobChannel>& channel) {
  std::optional<ScanProgress> report;
  {
    std::lock_guard lock(channel->mutex);
    channel->posted = false;
    report = std::move(channel->pending);
    channel->pending.reset();
  }
  // A report of an ended or earlier job, or one after the finished phase, changes nothing.
  if (!report || !job_ || job_->serial != channel->serial) return;
  if (job_->progress.phase == ScanProgress::Phase::finished) return;
  job_->progress = std::move(*report);
  job_->measure(clock().now());
  Q_EMIT jobChanged();
}

void AppModel::finishJob(std::uint64_t serial, std::optional<JobResult> result, std::exception_ptr error,
                         QString title) {
  if (!job_ || job_->serial != serial) return;
  if (result) {
    setMessage(title + QStringLiteral(": ") + toQString(result->text), result->warning);
  } else if (const auto failure = describeFailure(error); failure.cancelled) {
    setMessage(title + QStringLiteral(" abgebrochen. Der bisherige Fortschritt ist gespeichert; ein erneuter "
                                      "Start setzt dort fort."),
               true);
  } else {
    setErrorMessage(title + QStringLiteral(": ") + failure.text);
  }
  job_.reset();
  jobChannel_.reset();
  // A job may have purged contents whose ids a later content takes over;
  // images in memory are made again from the disk cache cheaply.
  thumbnails_.clear();
  Q_EMIT jobChanged();
  delete std::exchange(ticker_, nullptr);
  refresh();
}

void AppModel::startTicker() {
  delete std::exchange(ticker_, nullptr);
  auto* timer = new QTimer(this);
  timer->setInterval(ports_.refreshInterval);
  connect(timer, &QTimer::timeout, this, [this] { refresh(); });
  timer->start();
  ticker_ = timer;
}

}  // namespace orrin
