#pragma once
// The screenshot program's registry: each component registers how to build
// it, and optionally what the database must hold for it, so one run renders
// every component into a PNG that can be looked at.

#include <QSize>
#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

class QWidget;

namespace orrin {
class AppModel;
class OrrinDatabase;
}  // namespace orrin

namespace orrin::shots {

struct Scene {
  AppModel& model;
  /// A scratch folder for files the pictures show.
  std::filesystem::path folder;
};

struct Shot {
  QString name;
  /// The picture's size; the component's own size hint when empty.
  QSize size;
  std::function<QWidget*(Scene&)> build;
};

/// Fills the database before the model starts.
using Seed = std::function<void(OrrinDatabase&, const std::filesystem::path& folder)>;

std::vector<Shot>& shots();
std::vector<Seed>& seeds();

struct Register {
  Register(QString name, QSize size, std::function<QWidget*(Scene&)> build) {
    shots().push_back({std::move(name), size, std::move(build)});
  }
  explicit Register(Seed seed) { seeds().push_back(std::move(seed)); }
};

}  // namespace orrin::shots
