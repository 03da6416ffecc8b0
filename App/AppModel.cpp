#include "AppModel.hpp"

#include <unistd.h>

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "HandOff.hpp"
#include "LeftBehind.hpp"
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

/// The lock a running program holds beside its database, so that a second
/// start on the same archive leaves the database alone. A lock that cannot
/// be taken for another reason (no rights on the folder) lets the database's
/// own opening say what is wrong.
ExclusiveFileLock claimDatabase(const std::filesystem::path& url) {
  std::error_code ignored;
  std::filesystem::create_directories(url.parent_path(), ignored);
  // Named after the database's real place: a second start through a link
  // to the database finds the same lock.
  std::error_code failed;
  const auto real = std::filesystem::weakly_canonical(url, failed);
  return ExclusiveFileLock((failed ? url : real).string() + "-running");
}

}  // namespace

QString AppModel::alreadyRunningText() {
  return QStringLiteral(
      "Tessaro Ambrelon läuft bereits mit diesem Archiv – bitte im geöffneten Fenster weiterarbeiten. "
      "Ein zweites Programm darf dieselbe Archivdatenbank nicht gleichzeitig beschreiben.");
}

AppModel::AppModel(Options options, QObject* parent)
    : QObject(parent),
      ports_(withSystemDefaults(std::move(options.ports), options.machine.mounts)),
      machine_(std::move(options.machine)),
      photoLibrary_(ports_.photoLibrary ? ports_.photoLibrary() : nullptr),
      // An injected model is one the system offers; Linux itself offers none.
      intelligence_(std::make_shared<LocalIntelligenceService>(ports_.languageModel, ports_.languageModel != nullptr)),
      thumbnailDirectory_(options.thumbnailDirectory.value_or(defaultThumbnailDirectory())),
      thumbnailCopyLimit_(options.thumbnailCopyLimit),
      roots_(std::make_shared<SourceRoots>(*ports_.clock, ports_.resolveRoot, ports_.probeTimeout)),
      probeGuard_(ports_.probeTimeout),
      writer_(std::make_unique<SerialWorker>()),
      worker_(std::make_unique<SerialWorker>()) {
  machine_.systemCalls = copierCalls_.watching(std::move(machine_.systemCalls));
  // A second start on an archive in use touches nothing of the first: no
  // database, no thumbnail folder, no deletion switch.
  try {
    instance_ = claimDatabase(options.databaseURL ? *options.databaseURL : OrrinDatabase::defaultURL());
  } catch (...) {
    // The database's own opening below says what is wrong.
  }
  if (instance_.state() == ExclusiveFileLock::State::taken) {
    alreadyRunning_ = true;
    startupError_ = alreadyRunningText();
    return;
  }
  // Thumbnails decode images: a few at once, never all processors.
  filePool_.setMaxThreadCount(std::clamp(machine_.maxBlockingTasks(), 1, 4));
  actionPool_.setMaxThreadCount(2);
  probePool_.setMaxThreadCount(4);
  assistantPool_.setMaxThreadCount(2);
  std::error_code ignored;
  if (!thumbnailDirectory_.empty()) std::filesystem::create_directories(thumbnailDirectory_, ignored);
  // Copies of library resources left by a process that ended while making a
  // thumbnail; this process's own (named with its id) may be in use.
  if (!thumbnailDirectory_.empty())
    postFileWork([folder = thumbnailDirectory_, own = ".library-" + std::to_string(::getpid()) + "-"] {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (const auto name = it->path().filename().string(); name.starts_with(".library-") && !name.starts_with(own)) {
          std::error_code failed;
          std::filesystem::remove(it->path(), failed);
        }
    });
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
  // From here on no thread calls into the model: answers on their way are
  // dropped where they are made.
  life_->cut();
  // Quitting never waits long for a thread that a storage place which does
  // not answer holds in the kernel: what such a thread may still use (the
  // pools, the workers, the connections) is left behind for it and freed
  // once it returns. The copier writes under temporary names, so nothing
  // half-written is left under a final one.
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  const auto left = [&] {
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now()));
  };
  bool ended = endJobThread(750ms);
  // Threads cut loose (jobs that ended as not reachable, or the one just
  // left) may still hang or use the connections; with the job's own thread
  // stuck there is nothing to wait for.
  ended = releaseStrays(ended ? deadline : std::chrono::steady_clock::now()) && ended;
  const std::vector<QThreadPool*> pools{&filePool_, &actionPool_, &probePool_, &assistantPool_};
  for (auto* pool : pools) pool->clear();
  for (auto* pool : pools) ended = pool->waitForDone(static_cast<int>(left().count())) && ended;
  ended = worker_->stopBy(deadline) && ended;
  ended = writer_->stopBy(deadline) && ended;

  struct Remains {
    std::unique_ptr<OrrinDatabase> db, reader;
    std::vector<std::unique_ptr<QThreadPool>> pools;
    // Destroyed first: no read or write is still running when the connections close.
    std::unique_ptr<SerialWorker> writer, worker;
  };
  auto remains = std::make_shared<Remains>();
  remains->db = std::move(db_);
  remains->reader = std::move(reader_);
  for (auto* pool : pools) remains->pools.emplace_back(pool);
  remains->writer = std::move(writer_);
  remains->worker = std::move(worker_);
  if (ended) {
    handOffsJoined();
    return;
  }
  leaveBehind(remains, [remains = remains.get(), strays = straysEnded()] {
    strays();
    for (const auto& pool : remains->pools) pool->waitForDone();
    handOffsJoined();
  });
}

void AppModel::startUp() {
  backgroundProbe_ = new QTimer(this);
  backgroundProbe_->setSingleShot(true);
  connect(backgroundProbe_, &QTimer::timeout, this, &AppModel::probeInBackground);
  backgroundProbe_->start(ports_.probeInterval);
  postWrite([this, to = receiver(this)](OrrinDatabase& db) {
    // Scans and imports an earlier process left running (it quit or died
    // during one) end as cancelled before any screen shows them; a failure
    // leaves them for a later look, as it leaves the moved files for the
    // next start.
    try {
      db.closeAbandonedRuns();
    } catch (...) {
    }
    try {
      db.resolveMovedFiles();
    } catch (...) {
    }
    deliver(to, [this] { refresh(); });
  });
}

void AppModel::closeAbandonedRuns() {
  // An earlier process still open at start (hanging in the kernel on a
  // store that does not answer) may end at any time: once this is the only
  // writer left, what it left running is closed.
  postWrite([this, to = receiver(this)](OrrinDatabase& db) {
    std::int64_t closed = 0;
    try {
      closed = db.closeAbandonedRuns();
    } catch (...) {
    }
    if (closed > 0) deliver(to, [this] { refresh(); });
  });
}

// --- State ------------------------------------------------------------------

void AppModel::setMessage(std::optional<QString> text, bool warning) {
  if (message_ == text && messageIsWarning_ == warning && !messageIsPending_) return;
  message_ = std::move(text);
  messageIsWarning_ = warning;
  messageIsPending_ = false;
  Q_EMIT messageChanged();
}

void AppModel::notePending(const QString& text) {
  if (message_ == text && messageIsPending_) return;
  message_ = text;
  messageIsWarning_ = false;
  messageIsPending_ = true;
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
  const bool forgotten = std::erase_if(sourceStatus_, [&](const auto& entry) {
                           return std::none_of(sources_.begin(), sources_.end(),
                                               [&](const Source& s) { return s.id == entry.first; });
                         }) > 0;
  roots_->update(sources_, sourceStatus_);
  Q_EMIT sourcesChanged();
  if (forgotten) Q_EMIT sourceStatusChanged();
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
  ++life_->posted;
  worker_->post([db, task = std::move(task)] { task(*db); });
}

void AppModel::postWrite(std::function<void(OrrinDatabase&)> task) {
  if (!db_) return;
  ++life_->posted;
  writer_->post([db = db_.get(), task = std::move(task)] { task(*db); });
}

void AppModel::postFileWork(std::function<void()> task) {
  ++life_->posted;
  filePool_.start(handedOff(std::move(task)));
}

void AppModel::postActionWork(std::function<void()> task) {
  ++life_->posted;
  actionPool_.start(handedOff(std::move(task)));
}

void AppModel::deliver(const Receiver& to, std::function<void()> then) {
  to.life->post([context = to.context, then = std::move(then)] {
    if (context) then();
  });
}

void AppModel::drain(std::function<void()> done) {
  const auto before = life_->posted.load();
  // The marker reaches the model only through its lifeline: an ending model
  // may leave the workers running behind it.
  worker_->post([this, writer = writer_.get(), life = life_, before, done = std::move(done)]() mutable {
    writer->post([this, life, before, done = std::move(done)]() mutable {
      // Queued behind every answer the workers delivered before the marker.
      life->forward([this, before, done = std::move(done)]() mutable { drained(before, std::move(done)); });
    });
  });
}

void AppModel::drained(std::uint64_t before, std::function<void()> done) {
  // A probe under way answers within the probe timeout.
  const bool probing = !probes_.empty();
  for (auto* pool : {&filePool_, &actionPool_, &probePool_, &assistantPool_}) {
    if (probing || pool->activeThreadCount() > 0) {
      QTimer::singleShot(1, this, [this, before, done = std::move(done)]() mutable { drained(before, std::move(done)); });
      return;
    }
  }
  if (life_->posted.load() != before) return drain(std::move(done));
  done();
}

}  // namespace orrin
