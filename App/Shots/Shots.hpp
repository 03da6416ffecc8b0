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
// (the height follows the widget).

#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace orrin {
class AppModel;
}

namespace orrin::shots {

/// What shots share during one run: the application model on a demo archive
/// in a temporary folder, built the first time a shot asks for it.
class Context {
 public:
  Context();
  ~Context();
  AppModel& model();
  /// The contents of the demo archive's pictures, in the order they were made.
  const std::vector<std::int64_t>& demoContents();
  /// The folder of the demo archive.
  std::filesystem::path archiveFolder();
  /// The id of the demo camera folder, the source the demo archive was imported from.
  std::int64_t cameraSourceID();
  /// The picture is taken once `ready` holds (for answers that arrive later).
  void readyWhen(std::function<bool()> ready) { ready_ = std::move(ready); }
  std::function<bool()> takeReady() { return std::exchange(ready_, {}); }

 private:
  struct Demo;
  std::unique_ptr<Demo> demo_;
  std::function<bool()> ready_;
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
