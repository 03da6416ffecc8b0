// The duplicates pane in its four modes on the demo archive, and its three
// delete confirmations.

#include <QMessageBox>

#include <algorithm>

#include "AppModel.hpp"
#include "QtConversions.hpp"
#include "Shots/Shots.hpp"
#include "Views/Archive/DuplicatesFigures.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesView.hpp"

using namespace orrin;

namespace {

// The 760 is only a floor, so a taller size hint still applies; `smallest` builds on this and
// replaces it.
DuplicatesView* pane(shots::Context& context, DuplicatesView::Mode mode) {
  auto* view = new DuplicatesView(context.model());
  view->setMinimumHeight(760);
  view->setMode(mode);
  return view;
}

/// The pane as the smallest window (1000 × 640) leaves it beside the
/// sidebar and below the area's picker.
DuplicatesView* smallest(shots::Context& context, DuplicatesView::Mode mode) {
  auto* view = pane(context, mode);
  view->setMinimumHeight(0);
  // setFixedHeight sets the minimum and the maximum together, so 560 also overrides the 760 from
  // `pane`.
  view->setFixedHeight(560);
  return view;
}

}  // namespace

ORRIN_SHOT(duplicates_exact, 1200) {
  // The demo archive holds each picture once; its wanted copies in the
  // camera folder and the backup make the groups.
  auto* view = pane(context, DuplicatesView::Mode::exact);
  // Without this the safety copies stay out of the groups, and the picture loses what it is meant
  // to show.
  view->setIncludeSafetyCopies(true);
  return view;
}

ORRIN_SHOT(duplicates_versions, 1200) {
  auto* view = pane(context, DuplicatesView::Mode::versions);
  // The check runs after this function has returned, so it captures the pointer by value. On a tie
  // max_element keeps the first: with 2, 3 and 3 decisions the second capture is chosen.
  context.readyWhen([view] {
    // The capture with the most versions tells most.
    const auto most = std::max_element(view->versions().begin(), view->versions().end(),
                                       [](const auto& a, const auto& b) { return a.decisions.size() < b.decisions.size(); });
    // An empty list yields end(), which must not be dereferenced; nothing is selected then and the
    // check still passes. Comparing ids first keeps a repeated check from selecting the same
    // capture again.
    if (most != view->versions().end() && view->selectedCapture() != most->capture.id)
      view->selectCapture(most->capture.id);
    return true;
  });
  return view;
}

ORRIN_SHOT(duplicates_visual, 1200) { return pane(context, DuplicatesView::Mode::visual); }

ORRIN_SHOT(duplicates_log, 1200) { return pane(context, DuplicatesView::Mode::log); }

ORRIN_SHOT(duplicates_versions_smallest, 789) { return smallest(context, DuplicatesView::Mode::versions); }

ORRIN_SHOT(duplicates_visual_smallest, 789) { return smallest(context, DuplicatesView::Mode::visual); }

ORRIN_SHOT(duplicates_exact_smallest, 789) {
  auto* view = smallest(context, DuplicatesView::Mode::exact);
  view->setIncludeSafetyCopies(true);
  return view;
}

// The message is built from the whole list, the button text from its count alone, here 2.
ORRIN_SHOT(duplicates_confirm_copies, 560) {
  const std::vector<DuplicateCopy> copies{{.size = 2'400'000}, {.size = 2'400'000}};
  return deleteConfirmation(QStringLiteral("copiesConfirmation"), QStringLiteral("Alle überzähligen Kopien löschen?"),
                            toQString(DuplicatesFigures::copiesMessage(copies)),
                            toQString(DuplicatesFigures::copiesAction(copies.size())));
}

// Same dialog name and text functions as above, but with one entry, so the count passed is 1 and
// the title speaks of a single copy.
ORRIN_SHOT(duplicates_confirm_copy, 560) {
  const std::vector<DuplicateCopy> copies{{.size = 2'400'000}};
  return deleteConfirmation(QStringLiteral("copiesConfirmation"), QStringLiteral("Diese Kopie löschen?"),
                            toQString(DuplicatesFigures::copiesMessage(copies)),
                            toQString(DuplicatesFigures::copiesAction(copies.size())));
}

// The title names the photo to go, the message gets the other of the pair; in the demo they were
// taken at 15:47:11 and 15:47:10.
ORRIN_SHOT(duplicates_confirm_visual, 560) {
  return deleteConfirmation(QStringLiteral("visualConfirmation"), QStringLiteral("„IMG_0602.JPG“ löschen?"),
                            toQString(DuplicatesFigures::visualMessage("IMG_0601.JPG")), QStringLiteral("Löschen"));
}

ORRIN_SHOT(duplicates_confirm_versions, 560) {
  std::vector<CleanupDecision> decisions{
      {.member = {.size = 1'800'000, .inArchive = true, .inBackup = true}, .verdict = CleanupDecision::Verdict::remove}};
  // The button's count is the size of the list, whatever the verdicts: 1 here, but a decision
  // added with another verdict would count too.
  return deleteConfirmation(QStringLiteral("versionsConfirmation"), QStringLiteral("Schwächere Versionen entfernen?"),
                            toQString(DuplicatesFigures::versionsMessage(decisions)),
                            toQString(DuplicatesFigures::versionsAction(decisions.size())));
}
