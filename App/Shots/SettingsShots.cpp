// The settings area on the demo archive, the whole page at once.

#include "AppModel.hpp"
#include "Help/AppUpdaterController.hpp"
#include "Shots/Shots.hpp"
#include "Views/Settings/SettingsView.hpp"

using namespace orrin;

ORRIN_SHOT(settings, 760) {
  AppInfo::adoptBuildVersion();
  auto* updater = new AppUpdaterController;
  auto* view = new SettingsView(context.model(), *updater);
  updater->setParent(view);
  // The picture shows the whole page without its scroll area, which stays
  // alive, hidden, as long as the page.
  auto* page = view->takeWidget();
  view->setParent(page);
  view->hide();
  return page;
}
