// The dashboard as a new user first meets it and on the demo archive, and
// the backup area with its two questions.

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "AppModel.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Shots/ShotPorts.hpp"
#include "Shots/Shots.hpp"
#include "Views/Dashboard/BackupView.hpp"
#include "Views/Dashboard/DashboardView.hpp"
#include "Views/Sources/SourceComponents.hpp"

using namespace orrin;
using namespace orrin::shots;

namespace {

/// A model on an empty database of its own, as on the first start.
struct FreshInstall {
  QTemporaryDir folder;
  std::unique_ptr<AppModel> model;

  FreshInstall() {
    AppPorts ports;
    ports.folders = std::make_shared<NoFolders>();
    ports.desktop = std::make_shared<NoDesktop>();
    ports.settings = std::make_shared<MemorySettings>();
    ports.photoLibrary = [] { return unavailablePhotoLibrary(); };
    const std::filesystem::path root = folder.path().toStdString();
    model = std::make_unique<AppModel>(AppModel::Options{.ports = withSystemDefaults(std::move(ports)),
                                                         .databaseURL = root / "orrin.sqlite",
                                                         .thumbnailDirectory = root / "Thumbnails"});
  }
};

AppModel& idle(shots::Context& context) {
  auto& model = context.model();
  if (!QTest::qWaitFor([&] { return !model.job(); }, 20'000)) qWarning("an earlier job is still running");
  return model;
}

}  // namespace

ORRIN_SHOT(dashboard_fresh, 1000) {
  auto* fresh = new FreshInstall;
  auto* view = new DashboardView(*fresh->model, [](SidebarItem) {});
  view->setMinimumHeight(900);
  // The model goes once the picture's screen has gone.
  QObject::connect(view, &QObject::destroyed, [fresh] { QTimer::singleShot(0, [fresh] { delete fresh; }); });
  auto* model = fresh->model.get();
  context.readyWhen([model, view] { return model->revision() >= 1 && view->settled(); });
  return view;
}

ORRIN_SHOT(dashboard, 1000) {
  auto* view = new DashboardView(idle(context), [](SidebarItem) {});
  view->setMinimumHeight(1000);
  context.readyWhen([view] { return view->settled(); });
  return view;
}

ORRIN_SHOT(backup_view, 1000) {
  auto* view = new BackupView(idle(context));
  view->setMinimumHeight(1000);
  context.readyWhen([view] { return view->settled(); });
  return view;
}

ORRIN_SHOT(backup_restore_confirmation, 520) {
  auto& model = idle(context);
  auto* dialog = new RestoreConfirmation(model);
  if (const auto backups = model.backups(); !backups.empty()) dialog->setBackup(backups.front());
  return dialog;
}

ORRIN_SHOT(backup_remove_confirmation, 520) {
  auto& model = idle(context);
  auto* dialog = new RemoveSourceConfirmation(model);
  if (const auto backups = model.backups(); !backups.empty()) dialog->setRemoving(backups.front());
  return dialog;
}
