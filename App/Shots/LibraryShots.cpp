// The search area on the demo archive: the grid with a marked tile and the
// inspector of the first photo; the two empty hints.

#include <QLineEdit>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Library/LibraryView.hpp"

using namespace orrin;

ORRIN_SHOT(library_view, 1280) {
  context.demoContents();
  auto* view = new LibraryView(context.model());
  view->setMinimumHeight(860);
  // Once the grid has loaded: the first photo in the inspector, the second marked.
  context.readyWhen([view] {
    if (view->list().rowCount() < 2) return false;
    if (!view->selected()) {
      view->select(view->list().item(0));
      view->list().toggleMark(view->list().item(1).id);
    }
    return true;
  });
  return view;
}

ORRIN_SHOT(library_no_hits, 1100) {
  context.demoContents();
  auto* view = new LibraryView(context.model());
  view->setMinimumHeight(420);
  view->findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("Sommerfest 1998"));
  // The search runs once the typing pause has passed.
  context.readyWhen([view] { return view->list().settled() && view->list().rowCount() == 0; });
  return view;
}

ORRIN_SHOT(library_empty_hints, 900) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  for (const auto contents : {0, 1})
    column->addWidget(
        new EmptyHint(QString::fromStdString(libraryEmptyText(contents)), QStringLiteral("photo.on.rectangle.angled"), box));
  return box;
}
