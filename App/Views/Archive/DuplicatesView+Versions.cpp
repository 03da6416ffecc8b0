// The versions of one capture: the planner's verdict for each, the facts it
// rests on, and the user's own choice of the best version.

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesView+Parts.hpp"
#include "Views/Archive/DuplicatesView.hpp"

namespace orrin {

namespace Figures = DuplicatesFigures;
using namespace DuplicatesParts;

namespace {

using Verdict = CleanupDecision::Verdict;

/// The decision a list row shows: the best version's, else the first.
const CleanupDecision* shownDecision(const DuplicatesView::Review& review) {
  // The result points into review.decisions, so it stays usable only while that review lives and
  // its vector is unchanged.
  const auto& decisions = review.decisions;
  if (decisions.empty()) return nullptr;
  // The best version counts only if it is still among the decisions. With best = 7 and decisions
  // for 3 and 9, no entry matches and the first one is shown.
  for (const auto& d : decisions)
    if (review.capture.best && d.member.contentID == *review.capture.best) return &d;
  return &decisions.front();
}

struct Badge {
  QString text;
  QString symbol;
  Theme::Tint tint;
};

/// `blocked`: no removal can be protected now, so none is announced; nor one
/// the cleaner would refuse.
Badge badge(const CleanupDecision& decision, const DuplicatesView::Review& review, bool blocked) {
  // The verdict alone decides keep and manual. A remove verdict is checked further, because a
  // badge must not announce a removal that the pane does not offer.
  switch (decision.verdict) {
    case Verdict::keep: {
      // Several versions of one capture may be kept, for example an original and its edit, so the
      // text tells the chosen best from the others that merely stay.
      const bool best = review.capture.best && *review.capture.best == decision.member.contentID;
      return {best ? QStringLiteral("Beste Version") : QStringLiteral("Bleibt"), QStringLiteral("checkmark.seal.fill"),
              Theme::Tint::ok};
    }
    case Verdict::remove:
      // review.removable was worked out when the list was read, while `blocked` is the state now.
      // Both must agree before the badge says that the version will be removed.
      if (blocked || std::none_of(review.removable.begin(), review.removable.end(), [&](const CleanupDecision& d) {
            return d.member.contentID == decision.member.contentID;
          }))
        return {QStringLiteral("Nicht entfernbar"), QStringLiteral("exclamationmark.triangle"), Theme::Tint::warning};
      return {QStringLiteral("Wird entfernt"), QStringLiteral("trash"), Theme::Tint::danger};
    case Verdict::manual:
      return {QStringLiteral("Manuell entscheiden"), QStringLiteral("hand.raised"), Theme::Tint::warning};
  }
  return {};
}

// Filters on the verdict alone, not on Review::removable. An empty result means that the row gets
// no figure.
std::vector<CleanupDecision> removed(const std::vector<CleanupDecision>& decisions) {
  std::vector<CleanupDecision> found;
  for (const auto& d : decisions)
    if (d.verdict == Verdict::remove) found.push_back(d);
  return found;
}

}  // namespace

// read() calls this while loading, away from the UI thread, so it must work from the review alone
// and touch no widget.
DuplicateRow DuplicatesView::versionRow(const Review& review) {
  const auto* shown = shownDecision(review);
  // One manual verdict among the versions is enough to tint the row's whole caption as a warning.
  const bool manual = std::any_of(review.decisions.begin(), review.decisions.end(),
                                  [](const auto& d) { return d.verdict == Verdict::manual; });
  DuplicateRow row{.key = review.capture.id,
                   .name = shown ? toQString(shown->member.fileName) : QStringLiteral("–"),
                   .caption = toQString(Figures::versionCaption(review.decisions, review.removable.size())),
                   .captionTint = manual ? Theme::Tint::warning : Theme::Tint::secondary};
  if (shown) row.thumbnails.push_back(shown->member.contentID);
  // Without removals the figure stays empty, and the delegate then leaves its room to the texts.
  // The escape is the true minus sign, so a gain reads as a size with a minus before it.
  if (const auto gone = removed(review.decisions); !gone.empty())
    row.figure = QStringLiteral("\u2212") + toQString(fileByteCount(Figures::freed(gone)));
  return row;
}

// Builds a new page from the loaded review on each call. The page has no parent yet:
// rebuildDetail() hands it to the scroll area, which then owns it.
QWidget* DuplicatesView::versionDetail() {
  // selectedCapture_ is optional. When it is empty it equals no id, so the search ends at end()
  // and the hint is returned.
  const auto review = std::find_if(shown().versions.begin(), shown().versions.end(),
                                   [&](const Review& r) { return selectedCapture_ == r.capture.id; });
  if (review == shown().versions.end()) {
    auto* hint = new EmptyHint(QStringLiteral("Aufnahme auswählen"), QStringLiteral("square.stack.3d.up"));
    hint->setObjectName(QStringLiteral("detailHint"));
    return hint;
  }
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("versionDetail"));
  auto* lines = column(page, 20, 12);
  auto* titles = new QWidget;
  auto* titleLines = column(titles, 0, 4);
  auto* title = styledLabel(QStringLiteral("Versionen einer Aufnahme"), Theme::TextStyle::title3, Theme::Tint::primary,
                            titles);
  auto font = title->font();
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  titleLines->addWidget(title);
  if (review->capture.uncertainNote) {
    auto* note = new SymbolLabel(toQString(*review->capture.uncertainNote), QStringLiteral("questionmark.diamond"),
                                 Theme::Tint::warning, Theme::TextStyle::caption, titles);
    note->setObjectName(QStringLiteral("uncertainNote"));
    note->label()->setWordWrap(true);
    titleLines->addWidget(note);
  }
  // The size in the title and the decisions handed over on a click both come from
  // review->removable, so the button frees what it names.
  auto* weaker = button(QStringLiteral("Schwächere entfernen (") + toQString(fileByteCount(Figures::freed(review->removable))) +
                            QLatin1Char(')'),
                        QStringLiteral("trash"), QStringLiteral("removeWeakerButton"));
  // Nothing is offered that the cleaner would refuse (see the note above).
  gate(weaker, !review->removable.empty() && !separationObstacle());
  // The decisions are copied into the handler. A reload replaces the loaded reviews, and a
  // reference to them would dangle while this button still exists.
  connect(weaker, &QPushButton::clicked, this, [this, decisions = review->removable] { askVersions(decisions); });
  lines->addWidget(detailHead(titles, weaker, page));
  // Cards follow the order made by Figures::versionOrder(), not the order in which the planner
  // gave its decisions.
  for (const auto& decision : review->ordered) lines->addWidget(versionCard(decision, *review));
  auto* note = styledLabel(
      QStringLiteral("Bewertung: Original vor Vorschau, RAW, Live-Photo-Videos, Bearbeitungen und Bearbeitungsdaten "
                     "bleiben immer. Danach zählt die Auflösung, dann die Kompression; beschädigte Dateien werden nie "
                     "behalten. Unsichere Fälle (höhere Auflösung, zusätzliche Metadaten, andere Videolänge, unsichere "
                     "Zuordnung) werden nicht automatisch entfernt. Bild anklicken öffnet die Datei."),
      Theme::TextStyle::caption, Theme::Tint::secondary, page);
  note->setWordWrap(true);
  lines->addWidget(note);
  lines->addStretch(1);
  return page;
}

// Builds the card of one version: picture at the left, then name, badge, reason, facts and stores.
// The review is needed beside the decision to know which version is best and what can be removed.
QWidget* DuplicatesView::versionCard(const CleanupDecision& decision, const Review& review) {
  const auto& member = decision.member;
  auto* card = new Card;
  card->setObjectName(QStringLiteral("version.") + QString::number(member.contentID));
  card->body()->setContentsMargins(12, 12, 12, 12);
  auto* inner = new QWidget(card);
  auto* layout = row(inner, 0, 12);
  auto* thumbnail = new ThumbnailView(&model_, member.contentID, 120, inner);
  // The id is captured by value, because the decision passed in belongs to the loaded data and may
  // be gone when the click comes.
  onClick(thumbnail, [this, id = member.contentID] { openFile(id); });
  layout->addWidget(thumbnail, 0, Qt::AlignTop);

  auto* texts = new QWidget(inner);
  auto* lines = column(texts, 0, 4);
  auto* name = new ElidedLabel(toQString(member.fileName), Theme::TextStyle::callout, Theme::Tint::primary,
                               Qt::ElideMiddle, texts);
  name->setObjectName(QStringLiteral("versionName"));
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lines->addWidget(name);
  // The obstacle is asked for anew here, so the badge follows the devices as they are known at
  // this moment.
  const auto look = badge(decision, review, separationObstacle().has_value());
  auto* mark = new SymbolLabel(look.text, look.symbol, look.tint, Theme::TextStyle::caption, texts);
  auto markFont = mark->label()->font();
  markFont.setWeight(QFont::DemiBold);
  mark->label()->setFont(markFont);
  mark->setObjectName(QStringLiteral("verdictBadge"));
  Theme::mark(mark, look.tint, look.symbol);
  lines->addWidget(mark);
  auto* reason = styledLabel(toQString(decision.reason), Theme::TextStyle::caption, Theme::Tint::secondary, texts);
  reason->setObjectName(QStringLiteral("verdictReason"));
  reason->setWordWrap(true);
  lines->addWidget(reason);
  // The facts come as one text joined by " · " and are split at the same separator. If factsLine()
  // joined them differently, the label would get a single long fact.
  auto* facts = new FactsLabel(toQString(Figures::factsLine(member)).split(QStringLiteral(" · ")),
                               Theme::TextStyle::caption, Theme::Tint::secondary, texts);
  facts->setObjectName(QStringLiteral("facts"));
  facts->setFont(Theme::systemFont(11));
  lines->addWidget(facts);
  lines->addWidget(storeLabels(member.inArchive, member.inBackup, texts));

  const bool isBest = review.capture.best && *review.capture.best == member.contentID;
  // The present best needs no button to become it, and a damaged file is not offered as best.
  if (!isBest && !CaptureGrouper::isDamaged(member.integrity)) {
    auto* end = new QWidget(inner);
    auto* endLine = row(end, 0, 0);
    endLine->addStretch(1);
    auto* best = new QPushButton(QStringLiteral("Als beste wählen"), end);
    best->setObjectName(QStringLiteral("chooseBestButton"));
    best->setToolTip(QStringLiteral(
        "Diese Version als beste festlegen – die Bewertung wird dann nicht mehr automatisch geändert"));
    // No condition of its own, but gate() still keeps the button off while a job or a reload runs.
    gate(best, true);
    connect(best, &QPushButton::clicked, this,
            [this, capture = review.capture.id, content = member.contentID] { model_.setBest(capture, content); });
    endLine->addWidget(best);
    // A narrow card puts the button below the texts rather than squeeze them.
    auto* beside = new WrapRow(texts, end, 16, inner);
    beside->alignTops();
    layout->addWidget(beside, 1);
  } else {
    // With an ignored width policy the texts take the width the card has instead of widening it to
    // their own size hint.
    texts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(texts, 1);
  }
  card->body()->addWidget(inner);
  return card;
}

}  // namespace orrin
