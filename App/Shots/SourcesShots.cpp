// The sources area as a user meets it: every input kind as a card, with
// the archive's figures, an offline folder and the photo library.

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Sources/SourcesView.hpp"

using namespace orrin;

ORRIN_SHOT(sources_view, 1000) {
  auto* view = new SourcesView(context.model());
  view->setMinimumHeight(920);
  return view;
}

/// Beside the sidebar of the smallest window: a long name shortens before its buttons.
ORRIN_SHOT(sources_view_smallest, 789) {
  auto* view = new SourcesView(context.model());
  view->setFixedHeight(600);
  return view;
}
