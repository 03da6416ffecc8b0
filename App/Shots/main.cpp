// Renders every registered component offscreen on a light window background
// and saves "<name>.png" into the folder given as the first argument.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMenu>
#include <QPalette>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

#include "AppModel.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Platform/MediaLibraries.hpp"
#include "QtConversions.hpp"
#include "Shots.hpp"
#include "Views/Theme.hpp"

namespace orrin::shots {

std::vector<Shot>& shots() {
  static std::vector<Shot> all;
  return all;
}

std::vector<Seed>& seeds() {
  static std::vector<Seed> all;
  return all;
}

}  // namespace orrin::shots

namespace {

using namespace orrin;

template <class F>
bool waitUntil(F condition, int milliseconds = 10000) {
  QDeadlineTimer deadline(milliseconds);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void settle() {
  QDeadlineTimer deadline(300);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void useLightAppearance() {
  // Active and inactive only: disabled entries keep their greyed colours.
  QPalette palette = QApplication::palette();
  const std::pair<QPalette::ColorRole, QColor> colours[]{
      {QPalette::Window, QColor(0xEC, 0xEC, 0xEC)}, {QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F)},
      {QPalette::Base, Qt::white},                  {QPalette::AlternateBase, QColor(0xF4, 0xF4, 0xF6)},
      {QPalette::Text, QColor(0x1D, 0x1D, 0x1F)},   {QPalette::Button, QColor(0xF6, 0xF6, 0xF6)},
      {QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F)},
  };
  for (const auto group : {QPalette::Active, QPalette::Inactive})
    for (const auto& [role, colour] : colours) palette.setColor(group, role, colour);
  QApplication::setPalette(palette);
}

/// Dialogs and menus are pictured as their own windows; everything else
/// inside a padded window.
QWidget* frame(QWidget* component, QSize size) {
  if (component->isWindow() && (qobject_cast<QDialog*>(component) || qobject_cast<QMenu*>(component))) {
    component->show();
    return component;
  }
  auto* window = new QWidget;
  window->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->addWidget(component);
  layout->addStretch(1);
  window->resize(size.isValid() ? size : window->sizeHint());
  window->show();
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  initializeMediaLibraries();
  Theme::apply();
  useLightAppearance();
  const std::filesystem::path out = argc > 1 ? argv[1] : "shots";
  std::filesystem::create_directories(out);

  QTemporaryDir scratch;
  const std::filesystem::path folder = toPath(scratch.path());
  {
    OrrinDatabase db(folder / "orrin.sqlite");
    for (const auto& seed : shots::seeds()) seed(db, folder);
  }
  AppModel model(AppModel::Options{
      .ports = linuxPorts(), .databaseURL = folder / "orrin.sqlite", .thumbnailDirectory = folder / "thumbs"});
  if (!waitUntil([&] { return model.revision() >= 1 && model.sourceStatus().size() == model.sources().size(); }))
    std::fprintf(stderr, "the model did not start in time\n");

  shots::Scene scene{model, folder};
  int failures = 0;
  for (const auto& shot : shots::shots()) {
    auto* window = frame(shot.build(scene), shot.size);
    settle();
    const auto file = out / (toStdString(shot.name) + ".png");
    if (!window->grab().save(toQString(file))) {
      std::fprintf(stderr, "could not save %s\n", file.c_str());
      ++failures;
    } else {
      std::printf("%s\n", file.c_str());
    }
    // A menu belongs to its button, which the shot keeps; the button goes with the process.
    window->close();
    window->deleteLater();
  }
  return failures == 0 ? 0 : 1;
}
