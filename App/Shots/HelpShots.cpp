// The help window on its first topic and the changelog window.

#include "Help/ChangelogView.hpp"
#include "Help/HelpView.hpp"
#include <QLineEdit>

#include "Shots/Shots.hpp"

using namespace orrin;

ORRIN_SHOT(help, 900) {
  auto* view = new HelpView;
  // first() needs a non-empty list, so the help must hold at least one topic.
  view->setSelection(HelpContent::topics().first());
  view->setFixedHeight(900);
  return view;
}

ORRIN_SHOT(help_search, 760) {
  auto* view = new HelpView;
  // The field is found by its object name; findChild returns null for an unknown one, so both must
  // change together.
  view->findChild<QLineEdit*>(QStringLiteral("helpSearch"))->setText(QStringLiteral("Papierkorb"));
  view->setFixedHeight(520);
  return view;
}

ORRIN_SHOT(changelog, 700) {
  auto* view = makeChangelogWindowContent();
  view->setFixedHeight(640);
  return view;
}
