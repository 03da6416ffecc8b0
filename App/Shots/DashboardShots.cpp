// The dashboard as a new user first meets it and on the demo archive, and
// the backup area with its two questions.

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Dashboard/BackupView.hpp"
#include "Views/Dashboard/DashboardView.hpp"
#include "Views/Shell/SourceComponents.hpp"

using namespace orrin;

ORRIN_SHOT(dashboard_fresh, 1000) {
  // A model on an empty database of its own, as on the first start.
  auto* fresh = new shots::OwnArchive;
  auto* view = new DashboardView(fresh->start(), [](SidebarItem) {});
  view->setMinimumHeight(900);
  fresh->keepWith(view);
  return view;
}

ORRIN_SHOT(dashboard, 1000) {
  auto* view = new DashboardView(context.model(), [](SidebarItem) {});
  view->setMinimumHeight(1000);
  return view;
}

ORRIN_SHOT(backup_view, 1000) {
  auto* view = new BackupView(context.model());
  view->setMinimumHeight(1000);
  return view;
}

ORRIN_SHOT(backup_restore_confirmation, 520) {
  auto& model = context.model();
  auto* dialog = new RestoreConfirmation(model);
  if (const auto backups = model.backups(); !backups.empty()) dialog->setBackup(backups.front());
  return dialog;
}

ORRIN_SHOT(backup_remove_confirmation, 520) {
  auto& model = context.model();
  auto* dialog = new RemoveSourceConfirmation(model);
  if (const auto backups = model.backups(); !backups.empty()) dialog->setRemoving(backups.front());
  return dialog;
}

ORRIN_SHOT(dashboard_smallest, 789) {
  auto* view = new DashboardView(context.model(), [](SidebarItem) {});
  view->setMinimumHeight(1000);
  return view;
}
