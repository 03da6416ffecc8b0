#include "Shots/Shots.hpp"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "AppModel.hpp"
#include "Database/SQLite.hpp"
#include "Platform/LinuxPorts.hpp"
#include "QtConversions.hpp"
#include "Shots/DemoMedia.hpp"

namespace orrin::shots {

AppPorts quietPorts(std::shared_ptr<FolderChooser> folders) {
  AppPorts ports;
  ports.folders = std::move(folders);
  ports.desktop = std::make_shared<NoDesktop>();
  ports.settings = std::make_shared<MemorySettings>();
  ports.photoLibrary = [] { return unavailablePhotoLibrary(); };
  ports.volumeSpace = [](const std::filesystem::path&) -> std::optional<VolumeSpace> {
    return VolumeSpace{.free = 1'360'000'000'000, .total = 4'000'000'000'000};
  };
  return withSystemDefaults(std::move(ports));
}

namespace {

std::vector<QPointer<AppModel>>& models() {
  static std::vector<QPointer<AppModel>> open;
  return open;
}

}  // namespace

std::unique_ptr<AppModel> openModel(const std::filesystem::path& folder, AppPorts ports) {
  auto model = std::make_unique<AppModel>(AppModel::Options{
      .ports = std::move(ports), .databaseURL = folder / "orrin.sqlite", .thumbnailDirectory = folder / "Thumbnails"});
  std::erase_if(models(), [](const auto& open) { return !open; });
  models().emplace_back(model.get());
  if (!QTest::qWaitFor([&model] { return model->revision() >= 1; }, 20'000))
    std::fprintf(stderr, "the archive in %s did not load in time\n", folder.c_str());
  return model;
}

std::vector<AppModel*> openModels() {
  std::vector<AppModel*> open;
  for (const auto& model : models())
    if (model) open.push_back(model);
  return open;
}

bool runJob(AppModel& model, const char* what, const std::function<void()>& start) {
  bool started = false;
  const auto watch = QObject::connect(&model, &AppModel::jobChanged, [&] { started = started || model.job(); });
  // One file at a time, so ids, and the order of lists that follows them,
  // come out the same in every run; put back once the job has ended.
  const auto hashing = model.setting(AppSettings::hashParallelism);
  const auto copying = model.setting(AppSettings::importParallelism);
  model.settings().setValue(QString::fromLatin1(AppSettings::hashParallelism.name), 1);
  model.settings().setValue(QString::fromLatin1(AppSettings::importParallelism.name), 1);
  start();
  const bool ended = QTest::qWaitFor([&] { return (started && !model.job()) || model.errorMessage(); }, 120'000);
  QObject::disconnect(watch);
  model.settings().setValue(QString::fromLatin1(AppSettings::hashParallelism.name), hashing);
  model.settings().setValue(QString::fromLatin1(AppSettings::importParallelism.name), copying);
  if (ended && !model.errorMessage()) return true;
  std::fprintf(stderr, "%s: %s\n", what,
               qPrintable(model.errorMessage().value_or(QStringLiteral("did not finish in time"))));
  model.setErrorMessage(std::nullopt);
  return false;
}

// --- OwnArchive ------------------------------------------------------------------

OwnArchive::OwnArchive() = default;
OwnArchive::~OwnArchive() = default;

std::filesystem::path OwnArchive::path(const char* name) const {
  return toPath(dir_.filePath(QString::fromUtf8(name)));
}

AppModel& OwnArchive::start(AppPorts ports) {
  model_ = openModel(toPath(dir_.path()), std::move(ports));
  return *model_;
}

AppModel& OwnArchive::startOnCopyOf(const std::filesystem::path& database) {
  {
    // A consistent copy of what has been committed, whoever else has it open.
    SQLiteConnection source(database.string(), true);
    const SQLValue copy[] = {SQLValue::text(databaseURL().string())};
    source.run("VACUUM INTO ?", copy, SQLiteConnection::Caching::once);
  }
  return start();
}

namespace {

/// Answers the folder dialogs as a user would: confirms the folder a write
/// grant offers, and otherwise picks the folder the demo names next.
class ScriptedFolders final : public FolderChooser {
 public:
  void choose(const FolderRequest& request, std::function<void(std::optional<std::filesystem::path>)> done) override {
    auto answer = request.startFolder ? request.startFolder : std::exchange(next, std::nullopt);
    QTimer::singleShot(0, [done = std::move(done), answer] { done(answer); });
  }
  std::optional<std::filesystem::path> next;
};

/// One photo of the demo: where it lies in the camera folder, its scene and its capture date.
struct DemoPhoto {
  const char* path;
  QSize size;
  int hue;
  const char* date;
};

/// Photos of different days, then an exact copy, two versions of one
/// capture and two near-identical shots taken a second apart.
const std::vector<DemoPhoto>& demoPhotos() {
  static const std::vector<DemoPhoto> photos{
      {"DCIM/100CANON/IMG_0412.JPG", {1200, 900}, 200, "2023:07:14 18:30:05"},
      {"DCIM/100CANON/IMG_0533.JPG", {900, 1200}, 270, "2023:08:02 09:12:40"},
      {"DCIM/100CANON/IMG_0601.JPG", {1600, 900}, 340, "2024:01:05 15:47:10"},
      {"DCIM/100CANON/IMG_0602.JPG", {1600, 900}, 340, "2024:01:05 15:47:11"},
      {"DCIM/101CANON/IMG_0788.JPG", {1200, 900}, 30, "2024:04:21 11:03:55"},
      {"DCIM/101CANON/IMG_0791.JPG", {1200, 900}, 120, "2024:04:21 11:20:02"},
      {"DCIM/101CANON/IMG_1.JPG", {1200, 900}, 170, "2024:06:09 20:15:30"},
      {"Bearbeitet/IMG_1_edited.jpg", {1000, 750}, 180, "2024:06:09 20:15:30"},
  };
  return photos;
}

/// The camera folder as one imports it: the photos above, a copy of the
/// first elsewhere, a JPEG cut short and, when ffmpeg is there, a clip.
void writeCameraFolder(const std::filesystem::path& folder) {
  for (const auto& photo : demoPhotos()) {
    // The second of the near-identical pair: the sun has moved a little.
    const double shift = std::string_view(photo.path).ends_with("0602.JPG") ? 0.01 : 0;
    writePhoto(folder / photo.path, demoPicture(photo.size.width(), photo.size.height(), photo.hue, shift), photo.date);
  }
  std::filesystem::create_directories(folder / "Kopien");
  std::filesystem::copy_file(folder / demoPhotos().front().path, folder / "Kopien/IMG_0412.JPG");
  const auto damaged = folder / "DCIM/101CANON/IMG_0795.JPG";
  writePhoto(damaged, demoPicture(1200, 900, 60), "2024:04:21 12:41:18");
  truncate(damaged, 0.4);
  if (!writeClip(folder / "DCIM/101CANON/MVI_0800.MP4", "2024-04-21T12:55:00Z"))
    std::fprintf(stderr, "no ffmpeg: the demo archive holds no video\n");
}

std::optional<Source> sourceAt(const AppModel& model, const std::filesystem::path& folder) {
  for (const auto& source : model.sources())
    if (source.rootPath == folder.string()) return source;
  return std::nullopt;
}

/// Registers the folder through the model's own action, answering its dialog.
std::optional<Source> addSource(AppModel& model, ScriptedFolders& folders, SourceKind kind,
                                const std::filesystem::path& folder) {
  folders.next = folder;
  model.addSource(kind);
  if (!QTest::qWaitFor([&] { return sourceAt(model, folder) || model.errorMessage(); }, 20'000) ||
      model.errorMessage()) {
    std::fprintf(stderr, "cannot register %s: %s\n", folder.c_str(),
                 qPrintable(model.errorMessage().value_or(QStringLiteral("no answer in time"))));
    model.setErrorMessage(std::nullopt);
  }
  return sourceAt(model, folder);
}

/// Registers one source of every other input kind beside the demo's own;
/// the second backup's disk is absent.
void addOtherSources(OrrinDatabase& db, const std::filesystem::path& place) {
  for (const auto* name : {"Samsung T7", "Takeout", "OneDrive"}) std::filesystem::create_directories(place / name);
  db.addSource(SourceKind::backup, "Backup", (place / "Backup-Platte").string(), std::nullopt, std::nullopt,
               "Backup-Platte");
  db.addSource(SourceKind::externalArchive,
               "Samsung T7 – Fotos 2009 bis 2015 von der alten Kamera und vom Familienrechner",
               (place / "Samsung T7").string(), std::nullopt, std::nullopt, "Samsung T7");
  db.addSource(SourceKind::googleTakeout, "Takeout", (place / "Takeout").string(), std::nullopt, std::nullopt,
               std::nullopt);
  db.addSource(SourceKind::oneDrive, "OneDrive", (place / "OneDrive").string(), std::nullopt, std::nullopt,
               std::nullopt);
  db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

/// Waits for a refresh of sources and statistics started now.
void refreshed(AppModel& model) {
  bool done = false;
  model.refresh([&done] { done = true; });
  if (!QTest::qWaitFor([&done] { return done; }, 20'000)) std::fprintf(stderr, "no refresh in time\n");
}

}  // namespace

// --- Context ---------------------------------------------------------------------

struct Context::Demo {
  QTemporaryDir dir;
  std::unique_ptr<AppModel> model;
  std::vector<std::int64_t> contents;
  std::vector<Source> sources;

  std::filesystem::path path(const char* rel) const { return toPath(dir.filePath(QString::fromUtf8(rel))); }
};

Context::Context() = default;
Context::~Context() = default;

std::filesystem::path Context::archiveFolder() {
  model();
  return demo_->path("Archiv");
}

std::filesystem::path Context::databaseURL() {
  model();
  return demo_->path("orrin.sqlite");
}

AppModel& Context::model() {
  if (demo_) return *demo_->model;
  demo_ = std::make_unique<Demo>();
  const auto camera = demo_->path("Kamera-Import");
  writeCameraFolder(camera);
  for (const auto* folder : {"Archiv", "Sicherung"}) std::filesystem::create_directories(demo_->path(folder));

  auto folders = std::make_shared<ScriptedFolders>();
  demo_->model = openModel(toPath(demo_->dir.path()), quietPorts(folders));
  auto& model = *demo_->model;

  // As a user sets it up: archive, backup and camera folder, then scan,
  // import, backup and analysis, each job after the one before.
  const auto archive = addSource(model, *folders, SourceKind::nas, demo_->path("Archiv"));
  const auto backup = addSource(model, *folders, SourceKind::backup, demo_->path("Sicherung"));
  const auto source = addSource(model, *folders, SourceKind::externalArchive, camera);
  if (!archive || !backup || !source) return model;
  runJob(model, "scan", [&] { model.scan(*source); });
  runJob(model, "import", [&] { model.importMissing(*source, *archive, std::nullopt); });
  runJob(model, "backup", [&] { model.syncBackup(*backup); });
  runJob(model, "analysis", [&] { model.analyze(); });

  // The other sources a user has registered, and a few log entries as a
  // day's work leaves them.
  auto& db = *model.db();
  addOtherSources(db, toPath(demo_->dir.path()));
  db.audit("scan.start", "Archiv");
  db.audit("scan.finish", "Archiv", "3 Dateien erfasst");
  db.audit("database.cleanup", "Datenbank", "0 verwaiste Inhalte entfernt");
  demo_->sources = db.sources();
  refreshed(model);

  bool loaded = false;
  model.load<std::vector<std::int64_t>>(
      &model,
      [sourceID = source->id](OrrinDatabase& db) {
        std::vector<std::int64_t> contents;
        for (const auto& photo : demoPhotos())
          if (const auto fileID = db.fileID(sourceID, photo.path))
            if (const auto file = db.file(*fileID); file && file->contentID) contents.push_back(*file->contentID);
        return contents;
      },
      [this, &loaded](std::vector<std::int64_t> contents) {
        demo_->contents = std::move(contents);
        loaded = true;
      });
  if (!QTest::qWaitFor([&loaded] { return loaded; }, 20'000)) std::fprintf(stderr, "no demo contents in time\n");
  return model;
}

std::int64_t Context::cameraSourceID() {
  const auto camera = sourceAt(model(), demo_->path("Kamera-Import"));
  return camera ? camera->id : 0;
}

const std::vector<std::int64_t>& Context::demoContents() {
  model();
  return demo_->contents;
}

const std::vector<Source>& Context::demoSources() {
  model();
  return demo_->sources;
}

void Context::stageJob(const QString& title, std::vector<ScanProgress> reports) {
  auto& model = this->model();
  afterwards([&model, message = model.message(), warning = model.messageIsWarning()] {
    model.cancelJob();
    const bool ended = QTest::qWaitFor([&model] { return !model.job(); }, 20'000);
    model.setMessage(message, warning);
    return ended;
  });
  model.run(title, [reports = std::move(reports)](OrrinDatabase&, const AppModel::Progress& progress,
                                                  std::stop_token stop) -> JobResult {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    for (const auto& report : reports) {
      progress(report);
      // Apart, so the rates have two readings.
      wake.wait_for(lock, stop, std::chrono::milliseconds(600), [] { return false; });
    }
    wake.wait(lock, stop, [] { return false; });
    throw CancellationError();
  });
}

std::vector<Shot>& registry() {
  static std::vector<Shot> shots;
  return shots;
}

}  // namespace orrin::shots
