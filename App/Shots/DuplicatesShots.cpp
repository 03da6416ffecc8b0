// The duplicates pane in its four modes on the demo archive, and its three
// delete confirmations.

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "AppModel.hpp"
#include "QtConversions.hpp"
#include "Shots/Shots.hpp"
#include "Views/Archive/DuplicatesFigures.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesView.hpp"

using namespace orrin;

namespace {

DuplicatesView* pane(shots::Context& context, DuplicatesView::Mode mode, std::function<bool(DuplicatesView*)> ready = {}) {
  auto* view = new DuplicatesView(context.model());
  view->setMinimumHeight(760);
  view->setMode(mode);
  context.readyWhen([view, ready] { return view->settled() && (!ready || ready(view)); });
  return view;
}

/// How many rows of a list show all their pictures; asks for those not yet at hand.
std::ptrdiff_t pictured(const DuplicateRowsModel& rows) {
  return std::count_if(rows.rows().begin(), rows.rows().end(), [&](const DuplicateRow& row) {
    return std::all_of(row.thumbnails.begin(), row.thumbnails.end(),
                       [&](std::int64_t id) { return !rows.thumbnail(id).isNull(); });
  });
}

}  // namespace

ORRIN_SHOT(duplicates_exact, 1200) {
  // The demo archive holds each picture once; its wanted copies in the
  // camera folder and the backup make the groups.
  auto* view = pane(context, DuplicatesView::Mode::exact, [](DuplicatesView* v) {
    // Every copy shows its own picture, and the list the pictures of its
    // contents but the damaged one and the clip.
    const auto files = v->findChildren<FileThumbnail*>();
    const auto rows = static_cast<std::ptrdiff_t>(v->exactRows().rows().size());
    return !v->exact().empty() && !files.isEmpty() &&
           std::all_of(files.begin(), files.end(), [](auto* t) { return !t->image().isNull(); }) &&
           pictured(v->exactRows()) + 2 >= rows;
  });
  view->setIncludeSafetyCopies(true);
  return view;
}

ORRIN_SHOT(duplicates_versions, 1200) {
  return pane(context, DuplicatesView::Mode::versions, [](DuplicatesView* v) {
    if (v->versions().empty() ||
        pictured(v->versionRows()) < static_cast<std::ptrdiff_t>(v->versionRows().rows().size()))
      return false;
    // The capture with the most versions tells most.
    const auto most = std::max_element(v->versions().begin(), v->versions().end(), [](const auto& a, const auto& b) {
      return a.decisions.size() < b.decisions.size();
    });
    if (v->selectedCapture() != most->capture.id) v->selectCapture(most->capture.id);
    return true;
  });
}

ORRIN_SHOT(duplicates_visual, 1200) {
  return pane(context, DuplicatesView::Mode::visual, [](DuplicatesView* v) {
    if (pictured(v->visualRows()) < static_cast<std::ptrdiff_t>(v->visualRows().rows().size())) return false;
    // The sides know where their images lie once a drop button is enabled.
    for (auto* button : v->findChildren<QPushButton*>(QStringLiteral("dropButton")))
      if (button->isEnabled()) return true;
    return v->visual().empty();
  });
}

ORRIN_SHOT(duplicates_log, 1200) { return pane(context, DuplicatesView::Mode::log); }

// The pane as the smallest window (1000 × 640) leaves it beside the
// sidebar and below the area's picker.
ORRIN_SHOT(duplicates_versions_smallest, 789) {
  auto* view = pane(context, DuplicatesView::Mode::versions, [](DuplicatesView* v) {
    return !v->versions().empty() &&
           pictured(v->versionRows()) == static_cast<std::ptrdiff_t>(v->versionRows().rows().size());
  });
  view->setMinimumHeight(0);
  view->setFixedHeight(560);
  return view;
}

ORRIN_SHOT(duplicates_exact_smallest, 789) {
  auto* view = pane(context, DuplicatesView::Mode::exact, [](DuplicatesView* v) {
    return !v->exact().empty() && pictured(v->exactRows()) + 2 >= static_cast<std::ptrdiff_t>(v->exactRows().rows().size());
  });
  view->setMinimumHeight(0);
  view->setFixedHeight(560);
  view->setIncludeSafetyCopies(true);
  return view;
}

ORRIN_SHOT(duplicates_confirm_copies, 560) {
  const std::vector<DuplicateCopy> copies{{.size = 2'400'000}, {.size = 2'400'000}};
  return deleteConfirmation(QStringLiteral("copiesConfirmation"), QStringLiteral("Alle überzähligen Kopien löschen?"),
                            toQString(DuplicatesFigures::copiesMessage(copies)),
                            toQString(DuplicatesFigures::copiesAction(copies.size())));
}

ORRIN_SHOT(duplicates_confirm_copy, 560) {
  const std::vector<DuplicateCopy> copies{{.size = 2'400'000}};
  return deleteConfirmation(QStringLiteral("copiesConfirmation"), QStringLiteral("Diese Kopie löschen?"),
                            toQString(DuplicatesFigures::copiesMessage(copies)),
                            toQString(DuplicatesFigures::copiesAction(copies.size())));
}

ORRIN_SHOT(duplicates_confirm_visual, 560) {
  return deleteConfirmation(QStringLiteral("visualConfirmation"), QStringLiteral("„IMG_0602.JPG“ löschen?"),
                            toQString(DuplicatesFigures::visualMessage("IMG_0601.JPG")), QStringLiteral("Löschen"));
}

ORRIN_SHOT(duplicates_confirm_versions, 560) {
  std::vector<CleanupDecision> decisions{
      {.member = {.size = 1'800'000, .inArchive = true, .inBackup = true}, .verdict = CleanupDecision::Verdict::remove}};
  return deleteConfirmation(QStringLiteral("versionsConfirmation"), QStringLiteral("Schwächere Versionen entfernen?"),
                            toQString(DuplicatesFigures::versionsMessage(decisions)),
                            toQString(DuplicatesFigures::versionsAction(decisions.size())));
}
