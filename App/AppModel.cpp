#include "AppModel.hpp"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>

#include "HandOff.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Platform/XdgDirectories.hpp"
#include "QtConversions.hpp"

namespace orrin {

namespace {

std::filesystem::path defaultThumbnailDirectory() {
  try {
    return XdgDirectories::cacheHome() / "Tessaro Ambrelon" / "Thumbnails";
  } catch (...) {
    return {};
  }
}

}  // namespace

AppModel::AppModel(Options options, QObject* parent)
    : QObject(parent),
      ports_(withSystemDefaults(std::move(options.ports))),
      machine_(std::move(options.machine)),
      photoLibrary_(ports_.photoLibrary ? ports_.photoLibrary() : nullptr),
      // An injected model is one the system offers; Linux itself offers none.
      intelligence_(ports_.languageModel, ports_.languageModel != nullptr),
      thumbnailDirectory_(options.thumbnailDirectory.value_or(defaultThumbnailDirectory())),
      roots_(std::make_shared<SourceRoots>(*ports_.clock, ports_.resolveRoot, ports_.probeTimeout)),
      probeGuard_(ports_.probeTimeout),
      writer_(std::make_unique<SerialWorker>()),
      worker_(std::make_unique<SerialWorker>()) {
  // Thumbnails decode images: a few at once, never all processors.
  filePool_.setMaxThreadCount(std::clamp(machine_.maxBlockingTasks(), 1, 4));
  probePool_.setMaxThreadCount(4);
  assistantPool_.setMaxThreadCount(2);
  std::error_code ignored;
  if (!thumbnailDirectory_.empty()) std::filesystem::create_directories(thumbnailDirectory_, ignored);
  // The authorization of the folder-backed library is a small file read;
  // every later reading happens off the UI thread.
  if (photoLibrary_) photosAccess_ = photoLibrary_->authorizationStatus();
  mirrorDeletionSwitch();

  try {
    const auto url = options.databaseURL ? *options.databaseURL : OrrinDatabase::defaultURL();
    db_ = std::make_unique<OrrinDatabase>(url);
    try {
      reader_ = OrrinDatabase::openReader(url);
    } catch (const std::exception&) {
      // Screens then read through the writer and may wait for a job's commit.
    }
  } catch (...) {
    db_.reset();
    startupError_ = describeFailure(std::current_exception()).text;
    return;
  }
  QMetaObject::invokeMethod(this, [this] { startUp(); }, Qt::QueuedConnection);
}

AppModel::~AppModel() {
  if (jobThread_.joinable()) {
    jobThread_.request_stop();
    jobThread_.join();
  }
  for (auto* pool : {&filePool_, &probePool_, &assistantPool_}) pool->clear();
  for (auto* pool : {&filePool_, &probePool_, &assistantPool_}) pool->waitForDone();
  worker_.reset();
  writer_.reset();
}

void AppModel::startUp() {
  QPointer<QObject> self(this);
  postWrite([this, self](OrrinDatabase& db) {
    // A failure only leaves the moved files for the next start.
    try {
      db.resolveMovedFiles();
    } catch (...) {
    }
    deliver(self, [this] { refresh(); });
  });
}

// --- State ------------------------------------------------------------------

void AppModel::setMessage(std::optional<QString> text, bool warning) {
  if (message_ == text && messageIsWarning_ == warning) return;
  message_ = std::move(text);
  messageIsWarning_ = warning;
  Q_EMIT messageChanged();
}

void AppModel::setErrorMessage(std::optional<QString> text) {
  if (errorMessage_ == text) return;
  errorMessage_ = std::move(text);
  Q_EMIT errorMessageChanged();
}

void AppModel::warn(const QString& text) { setMessage(text, true); }

void AppModel::setSources(std::vector<Source> sources) {
  if (sources_ == sources) return;
  sources_ = std::move(sources);
  roots_->update(sources_, sourceStatus_);
  Q_EMIT sourcesChanged();
}

void AppModel::setStats(const OrrinStats& stats) {
  if (stats_ == stats) return;
  stats_ = stats;
  Q_EMIT statsChanged();
}

void AppModel::setPhotosAccess(PhotosAccess access) {
  if (photosAccess_ == access) return;
  photosAccess_ = access;
  Q_EMIT photosAccessChanged();
}

void AppModel::bumpRevision() {
  ++revision_;
  Q_EMIT revisionChanged();
}

// --- Derived lists ------------------------------------------------------------

std::optional<Source> AppModel::archive() const {
  const auto it = std::find_if(sources_.begin(), sources_.end(),
                               [](const Source& s) { return s.kind == SourceKind::nas; });
  if (it == sources_.end()) return std::nullopt;
  return *it;
}

std::vector<Source> AppModel::sourcesOfKind(SourceKind kind) const {
  std::vector<Source> out;
  std::copy_if(sources_.begin(), sources_.end(), std::back_inserter(out),
               [&](const Source& s) { return s.kind == kind; });
  return out;
}

std::vector<Source> AppModel::backups() const { return sourcesOfKind(SourceKind::backup); }

std::vector<Source> AppModel::inputSources() const {
  std::vector<Source> out;
  std::copy_if(sources_.begin(), sources_.end(), std::back_inserter(out), [](const Source& s) {
    return s.kind != SourceKind::nas && s.kind != SourceKind::backup;
  });
  return out;
}

// --- Threads ------------------------------------------------------------------

void AppModel::postRead(std::function<void(OrrinDatabase&)> task) {
  OrrinDatabase* db = reader_ ? reader_.get() : db_.get();
  if (!db) return;
  worker_->post([db, task = std::move(task)] { task(*db); });
}

void AppModel::postWrite(std::function<void(OrrinDatabase&)> task) {
  if (!db_) return;
  writer_->post([db = db_.get(), task = std::move(task)] { task(*db); });
}

void AppModel::postFileWork(std::function<void()> task) { filePool_.start(handedOff(std::move(task))); }

void AppModel::deliver(QPointer<QObject> context, std::function<void()> then) {
  // Posted to the model, which outlives every worker; the context is checked
  // on the UI thread, where it is destroyed.
  QMetaObject::invokeMethod(
      this,
      handedOff([context, then = std::move(then)] {
        if (context) then();
      }),
      Qt::QueuedConnection);
}

}  // namespace orrin
