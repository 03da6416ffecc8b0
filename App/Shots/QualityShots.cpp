// The quality pane on the demo archive: the photo cut short under
// "Beschädigt", the edited version under "Schwächere Versionen", the row
// menu with VLC installed and the choice of an application.

#include <QListWidget>
#include <QMenu>

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Archive/QualityView.hpp"

using namespace orrin;

namespace {

QWidget* pane(shots::Context& context, QualityTab tab) {
  auto* view = new QualityView(context.model());
  view->setTab(tab);
  view->setMinimumHeight(tab == QualityTab::damaged ? 360 : 420);
  return view;
}

}  // namespace

ORRIN_SHOT(quality_damaged, 1000) { return pane(context, QualityTab::damaged); }

ORRIN_SHOT(quality_weaker, 1000) { return pane(context, QualityTab::weaker); }

ORRIN_SHOT(quality_menu, 240) {
  auto* menu = new QMenu;
  auto* table = new QualityContentTable(context.model(), menu);
  table->hide();
  const std::vector<DesktopApplication> installed{
      {.id = "vlc.desktop", .name = "VLC Media Player", .exec = "vlc %U", .declaresType = true}};
  table->fillMenu(*menu, context.demoContents().front(), installed);
  return menu;
}

ORRIN_SHOT(quality_open_with, 400) {
  const std::vector<DesktopApplication> installed{
      {.id = "org.gnome.eog.desktop", .name = "Bildbetrachter", .declaresType = true},
      {.id = "org.gimp.GIMP.desktop", .name = "GNU Image Manipulation Program", .declaresType = true},
      {.id = "vlc.desktop", .name = "VLC Media Player", .declaresType = true},
      {.id = "org.gnome.FileRoller.desktop", .name = "Archiv-Manager"},
      {.id = "org.gnome.TextEditor.desktop", .name = "Texteditor"},
  };
  auto* chooser = new ApplicationChooser(QStringLiteral("IMG_0795.JPG"), installed);
  chooser->list()->setCurrentRow(2);
  return chooser;
}
