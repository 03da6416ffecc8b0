#include "Shots/Shots.hpp"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string_view>

#include "AppModel.hpp"
#include "Platform/LinuxPorts.hpp"
#include "QtConversions.hpp"
#include "Shots/DemoMedia.hpp"
#include "Shots/ShotPorts.hpp"

namespace orrin::shots {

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

/// Starts a job through `start` and waits until it has ended.
void runJob(AppModel& model, const char* what, const std::function<void()>& start) {
  bool started = false;
  const auto watch = QObject::connect(&model, &AppModel::jobChanged, [&] { started = started || model.job(); });
  start();
  const bool ended = QTest::qWaitFor([&] { return (started && !model.job()) || model.errorMessage(); }, 120'000);
  QObject::disconnect(watch);
  if (!ended || model.errorMessage()) {
    std::fprintf(stderr, "%s: %s\n", what,
                 qPrintable(model.errorMessage().value_or(QStringLiteral("did not finish in time"))));
    model.setErrorMessage(std::nullopt);
  }
}

/// Waits for a refresh of sources and statistics started now.
void refreshed(AppModel& model) {
  bool done = false;
  model.refresh([&done] { done = true; });
  if (!QTest::qWaitFor([&done] { return done; }, 20'000)) std::fprintf(stderr, "no refresh in time\n");
}

}  // namespace

struct Context::Demo {
  QTemporaryDir dir;
  std::unique_ptr<AppModel> model;
  std::vector<std::int64_t> contents;

  std::filesystem::path path(const QString& rel) const { return toPath(dir.filePath(rel)); }
};

Context::Context() = default;
Context::~Context() = default;

std::filesystem::path Context::archiveFolder() {
  if (!demo_) model();
  return demo_->path(QStringLiteral("Archiv"));
}

AppModel& Context::model() {
  if (demo_) return *demo_->model;
  demo_ = std::make_unique<Demo>();
  const auto camera = demo_->path(QStringLiteral("Kamera-Import"));
  writeCameraFolder(camera);
  for (const auto* folder : {"Archiv", "Sicherung"}) std::filesystem::create_directories(demo_->path(folder));

  auto folders = std::make_shared<ScriptedFolders>();
  AppPorts ports;
  ports.folders = folders;
  ports.desktop = std::make_shared<NoDesktop>();
  ports.settings = std::make_shared<MemorySettings>();
  ports.photoLibrary = [] { return unavailablePhotoLibrary(); };
  demo_->model = std::make_unique<AppModel>(AppModel::Options{
      .ports = withSystemDefaults(std::move(ports)),
      .databaseURL = demo_->path(QStringLiteral("orrin.sqlite")),
      .thumbnailDirectory = demo_->path(QStringLiteral("Thumbnails"))});
  auto& model = *demo_->model;
  if (!QTest::qWaitFor([&model] { return model.revision() >= 1; }, 20'000))
    std::fprintf(stderr, "the demo archive did not load in time\n");

  // As a user sets it up: archive, backup and camera folder, then scan,
  // import, backup and analysis, each job after the one before.
  const auto archive = addSource(model, *folders, SourceKind::nas, archiveFolder());
  const auto backup = addSource(model, *folders, SourceKind::backup, demo_->path(QStringLiteral("Sicherung")));
  const auto source = addSource(model, *folders, SourceKind::externalArchive, camera);
  if (!archive || !backup || !source) return model;
  runJob(model, "scan", [&] { model.scan(*source); });
  runJob(model, "import", [&] { model.importMissing(*source, *archive, std::nullopt); });
  runJob(model, "backup", [&] { model.syncBackup(*backup); });
  runJob(model, "analysis", [&] { model.analyze(); });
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
  const auto camera = sourceAt(model(), demo_->path(QStringLiteral("Kamera-Import")));
  return camera ? camera->id : 0;
}

const std::vector<std::int64_t>& Context::demoContents() {
  model();
  return demo_->contents;
}

std::vector<Shot>& registry() {
  static std::vector<Shot> shots;
  return shots;
}

}  // namespace orrin::shots
