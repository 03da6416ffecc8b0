// The settings area on the demo archive, the whole page at once.

#include <QLayout>
#include <QTest>

#include <cstdio>

#include "AppModel.hpp"
#include "Help/AppUpdaterController.hpp"
#include "Shots/Shots.hpp"
#include "Views/Settings/SettingsView.hpp"

using namespace orrin;

ORRIN_SHOT(settings, 760) {
  AppInfo::adoptBuildVersion();
  auto& model = context.model();
  // A few log entries as a day's work would leave them.
  if (auto* db = model.db()) {
    db->audit("scan.start", "Archiv");
    db->audit("scan.finish", "Archiv", "3 Dateien erfasst");
    db->audit("database.cleanup", "Datenbank", "0 verwaiste Inhalte entfernt");
  }
  auto* updater = new AppUpdaterController;
  auto* view = new SettingsView(model, *updater);
  updater->setParent(view);
  if (!QTest::qWaitFor([view] { return !view->audit().empty(); }, 20'000))
    std::fprintf(stderr, "settings: the log did not load in time\n");
  // The picture shows the whole page without its scroll area, which stays
  // alive, hidden, as long as the page.
  auto* page = view->takeWidget();
  view->setParent(page);
  view->hide();
  return page;
}
