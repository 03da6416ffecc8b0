#pragma once
// The screenshot program's registry: each component or screen renders once
// into <name>.png so it can be looked at. A shot is one function anywhere in
// App/Shots/*.cpp:
//
//   ORRIN_SHOT(stat_tiles, 640) {
//     return new StatTile(...);          // may use context.model()
//   }
//
// The name becomes the file name; the width is the content width in pixels
// (the height follows the widget). A picture is taken once everything its
// screens asked of the models has arrived (main.cpp).

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Core/Models.hpp"
#include "Shots/ShotPorts.hpp"

namespace orrin {
class AppModel;
}

namespace orrin::shots {

/// Opens the model of the archive whose database and thumbnails lie in
/// `folder` and waits for its first refresh. Every model of a run is made
/// here, so a picture can wait until all of them have settled.
std::unique_ptr<AppModel> openModel(const std::filesystem::path& folder, AppPorts ports);
/// The models of the run that are still open.
std::vector<AppModel*> openModels();

/// Starts a job through `start` and waits until it has ended; false, with
/// the reason on stderr, when it failed or did not end in time.
bool runJob(AppModel& model, const char* what, const std::function<void()>& start);

/// An archive of its own in a temporary folder, for a picture that needs a
/// state the demo archive must not take on. It goes with the picture.
class OwnArchive : public QObject {
 public:
  OwnArchive();
  ~OwnArchive() override;
  std::filesystem::path path(const char* name) const;
  std::filesystem::path databaseURL() const { return path("orrin.sqlite"); }
  /// Opens the model on the database the folder holds (or a new one).
  AppModel& start(AppPorts ports = quietPorts());
  /// Opens the model on a copy of the database at `database`, whose sources
  /// stay where they are: what the picture stages stays in the copy.
  AppModel& startOnCopyOf(const std::filesystem::path& database);
  AppModel& model() const { return *model_; }
  /// Lives as long as `picture`; the picture's own widgets go first.
  void keepWith(QWidget* picture) { setParent(picture); }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<AppModel> model_;
};

/// What shots share during one run: the application model on a demo archive
/// in a temporary folder, built the first time a shot asks for it.
class Context {
 public:
  Context();
  ~Context();
  AppModel& model();
  /// The contents of the demo archive's pictures, in the order they were made.
  const std::vector<std::int64_t>& demoContents();
  /// Every source of the demo archive: the archive, the backup and the
  /// camera folder it was imported from, and one source of every other
  /// input kind beside them; a second backup's disk is absent, so it shows
  /// as offline.
  const std::vector<Source>& demoSources();
  /// The folder of the demo archive.
  std::filesystem::path archiveFolder();
  /// The database of the demo archive.
  std::filesystem::path databaseURL();
  /// The id of the demo camera folder, the source the demo archive was imported from.
  std::int64_t cameraSourceID();

  /// The picture is taken once `ready` holds, asked each time the picture
  /// has settled; it may act on the picture (select a row, open a dialog).
  void readyWhen(std::function<bool()> ready) { ready_ = std::move(ready); }
  std::function<bool()> takeReady() { return std::exchange(ready_, {}); }
  /// `undo` runs once the picture has gone and puts back what the picture
  /// changed in a model that later pictures share; false when it could not.
  void afterwards(std::function<bool()> undo) { undo_.push_back(std::move(undo)); }
  std::vector<std::function<bool()>> takeAfterwards() { return std::exchange(undo_, {}); }
  /// Runs a job on the demo model that makes `reports`, each followed by a
  /// pause, and then waits to be cancelled: once the picture has gone, it is
  /// cancelled and the model's message is put back as it was.
  void stageJob(const QString& title, std::vector<ScanProgress> reports);

 private:
  struct Demo;
  std::unique_ptr<Demo> demo_;
  std::function<bool()> ready_;
  std::vector<std::function<bool()>> undo_;
};

struct Shot {
  QString name;
  int width;
  std::function<QWidget*(Context&)> make;
};

std::vector<Shot>& registry();

struct Register {
  Register(const char* name, int width, QWidget* (*make)(Context&)) {
    registry().push_back({QString::fromLatin1(name), width, make});
  }
};

}  // namespace orrin::shots

#define ORRIN_SHOT(id, width)                                                       \
  static QWidget* orrin_shot_##id(::orrin::shots::Context& context);                \
  static const ::orrin::shots::Register orrin_shot_register_##id(#id, width, &orrin_shot_##id); \
  static QWidget* orrin_shot_##id([[maybe_unused]] ::orrin::shots::Context& context)
