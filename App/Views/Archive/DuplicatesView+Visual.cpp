// Visually similar pairs: side by side, each side deletable from archive
// and backup while the other image stays.

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesView+Parts.hpp"
#include "Views/Archive/DuplicatesView.hpp"
#include "Views/Shell/SourcePresentation.hpp"

namespace orrin {

namespace Figures = DuplicatesFigures;
using namespace DuplicatesParts;

namespace {

QString distance(double value) { return toQString(Figures::distanceText(value)); }

/// Where an image has a present copy, from the locations loaded for it.
struct Presence {
  bool archive = false;
  bool backup = false;
};

Presence presence(const std::map<std::int64_t, std::vector<FileLocation>>& locations, std::int64_t contentID) {
  // An image whose locations have not been loaded yet looks the same as one stored nowhere: both
  // flags stay false, and its deletion stays locked.
  Presence p;
  const auto found = locations.find(contentID);
  if (found == locations.end()) return p;
  for (const auto& copy : found->second) {
    // A copy marked as missing is still listed among the locations but does not count as present.
    if (copy.missingSince) continue;
    // The flags add up over the copies: one present copy of a kind is enough. Copies of other
    // kinds, such as plain sources, set neither flag.
    p.archive = p.archive || copy.sourceKind == SourceKind::nas;
    p.backup = p.backup || copy.sourceKind == SourceKind::backup;
  }
  return p;
}

}  // namespace

// Runs inside read() while loading, so it uses the pair alone. The key is the pair's position in
// the loaded list, the same number that selectedPair_ holds.
DuplicateRow DuplicatesView::visualRow(const VisualPair& pair) {
  return {.key = pair.id,
          .thumbnails = {pair.a.id, pair.b.id},
          .name = toQString(pair.a.fileName),
          .caption = QStringLiteral("Abstand ") + distance(pair.distance)};
}

// Fetches where the two images of the selected pair lie and redraws the detail when the answer
// differs from what is known. Without a selected pair it does nothing.
void DuplicatesView::loadPairLocations() {
  const auto pair = std::find_if(shown().visual.begin(), shown().visual.end(),
                                 [&](const VisualPair& p) { return selectedPair_ == p.id; });
  if (pair == shown().visual.end()) return;
  // Images 12 and 40 at revision 7 give "12|40|7". The same pair is read again once the revision
  // moves on, but not on a mere redraw.
  const auto key = QStringLiteral("%1|%2|%3").arg(pair->a.id).arg(pair->b.id).arg(model_.revision());
  if (key == pairKey_) return;
  // Set before the requests go out. store() may redraw the detail, which calls this method again,
  // and the key then ends that second call at once.
  pairKey_ = key;
  for (const auto id : {pair->a.id, pair->b.id}) {
    const auto store = [this, id, key](std::vector<FileLocation> locations) {
      const auto known = pairLocations_.find(id);
      // An unchanged answer causes no redraw, so the page does not flicker or lose its place after
      // each refresh. A first answer counts as a change even when it is empty.
      if (known != pairLocations_.end() && known->second == locations) return;
      pairLocations_[id] = std::move(locations);
      // Only the pair still shown is drawn again.
      if (key == pairKey_ && mode_ == Mode::visual) refreshDetail();
    };
    if (!model_.db()) {
      // Without a database the locations are stored as empty, as they are after a failed read
      // below, and the delete buttons then stay off.
      store({});
      continue;
    }
    model_.load<std::vector<FileLocation>>(
        this, [id](OrrinDatabase& db) { return db.locations(id); }, store, [store](const Failure&) { store({}); });
  }
}

QWidget* DuplicatesView::visualDetail() {
  const auto pair = std::find_if(shown().visual.begin(), shown().visual.end(),
                                 [&](const VisualPair& p) { return selectedPair_ == p.id; });
  if (pair == shown().visual.end()) {
    auto* hint = new EmptyHint(QStringLiteral("Paar auswählen"), QStringLiteral("eye"));
    hint->setObjectName(QStringLiteral("detailHint"));
    return hint;
  }
  // Asked for before the sides are built. Locations already known show at once; otherwise the
  // sides appear without ticks until the answer redraws them.
  loadPairLocations();
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("visualDetail"));
  auto* lines = column(page, 20, 16);
  auto* heading = styledLabel(QStringLiteral("Visuell ähnlich · Abstand ") + distance(pair->distance),
                              Theme::TextStyle::headline, Theme::Tint::primary, page);
  heading->setObjectName(QStringLiteral("pairHeading"));
  lines->addWidget(heading);
  // The sides are built with swapped arguments, so each one deletes its own image and keeps the
  // other.
  auto* left = pairSide(pair->a, pair->b);
  left->setObjectName(QStringLiteral("side.a"));
  auto* right = pairSide(pair->b, pair->a);
  right->setObjectName(QStringLiteral("side.b"));
  // Side by side where the detail holds both, else one above the other.
  auto* rightEnd = new QWidget;
  // The stretch takes up the spare width, so the right image keeps its fixed width and stays next
  // to the left one.
  auto* rightRow = row(rightEnd, 0, 0);
  rightRow->addWidget(right);
  rightRow->addStretch(1);
  auto* sides = new WrapRow(left, rightEnd, 24, page);
  sides->setObjectName(QStringLiteral("sides"));
  sides->alignTops();
  lines->addWidget(sides);
  auto* note = styledLabel(
      QStringLiteral("Ähnlich heißt nicht identisch: z. B. Serienbilder oder bearbeitete Versionen – deshalb wird hier "
                     "nie automatisch gelöscht. „Dieses löschen“ entfernt das Bild aus Archiv und Backup und behält "
                     "das andere; vorher wird das behaltene Bild in Archiv und Backup neu geprüft. Quellen bleiben "
                     "unverändert. Bild anklicken öffnet die Datei."),
      Theme::TextStyle::caption, Theme::Tint::secondary, page);
  note->setWordWrap(true);
  lines->addWidget(note);
  lines->addStretch(1);
  return page;
}

// `image` is the one shown and offered for deletion, `other` the one that would be kept. The
// button depends on the locations of both.
QWidget* DuplicatesView::pairSide(const ContentSummary& image, const ContentSummary& other) {
  auto* side = new QWidget;
  side->setFixedWidth(260);
  auto* lines = column(side, 0, 4);
  auto* thumbnail = new ThumbnailView(&model_, image.id, 260, side);
  onClick(thumbnail, [this, id = image.id] { openFile(id); });
  lines->addWidget(thumbnail);
  auto* name = new ElidedLabel(toQString(image.fileName), Theme::TextStyle::callout, Theme::Tint::primary,
                               Qt::ElideMiddle, side);
  name->setObjectName(QStringLiteral("sideName"));
  lines->addWidget(name);
  auto* size = styledLabel(QString::number(image.pixelWidth.value_or(0)) + QStringLiteral(" × ") +
                               QString::number(image.pixelHeight.value_or(0)) + QStringLiteral(" · ") +
                               toQString(fileByteCount(image.size)),
                           Theme::TextStyle::caption, Theme::Tint::secondary, side);
  size->setObjectName(QStringLiteral("sideSize"));
  lines->addWidget(size);
  if (image.takenAt)
    lines->addWidget(styledLabel(abbreviatedDateTime(*image.takenAt),
                                 Theme::TextStyle::caption, Theme::Tint::secondary, side));
  const auto mine = presence(pairLocations_, image.id);
  const auto theirs = presence(pairLocations_, other.id);
  const auto archive = model_.archive();
  // The online state is a mere filler when there is no archive: both uses below check for the
  // archive first.
  const auto archiveState = archive ? storeState(*archive, model_.sourceStatus()) : StoreState::online;
  const auto archiveAway = archive ? storeUnavailable(*archive, archiveState) : std::nullopt;
  lines->addWidget(storeLabels(mine.archive, mine.backup, side,
                               archive ? storeStateWord(*archive, archiveState) : std::string()));
  lines->addSpacing(4);
  auto* drop = iconButton(QStringLiteral("Dieses löschen"), QStringLiteral("trash"), Theme::Tint::danger,
                          QStringLiteral("dropButton"), side);
  drop->setText(QStringLiteral("Dieses löschen"));
  drop->setFlat(false);
  drop->setToolTip(QStringLiteral("Aus Archiv und Backup löschen, ") + toQString(other.fileName) +
                   QStringLiteral(" behalten"));
  makeDestructive(drop);
  const bool stored = mine.archive || mine.backup;
  // The cleaner refuses every removal while archive and backup are not
  // known to lie apart: the note above the pair says why.
  const auto obstacle = separationObstacle();
  // Four conditions must hold: this image lies in archive or backup, the other one lies in the
  // archive, no obstacle is known, and the archive can be reached. An image found nowhere but in
  // sources has nothing to delete here.
  gate(drop, stored && theirs.archive && !obstacle && !archiveAway);
  if (obstacle) drop->setToolTip(toQString(obstacle->text));
  // The image to keep goes first and the one to drop second; swapped, the dialog would ask about
  // the wrong image. Both are captured as copies, so a reload cannot change the request.
  connect(drop, &QPushButton::clicked, this, [this, image, other] { askVisual({other, image}); });
  lines->addWidget(drop, 0, Qt::AlignLeft);
  QString why;
  // One reason is shown, the first that applies. The separation obstacle is not among them, as the
  // note in the header already explains it.
  if (!stored) why = QStringLiteral("Liegt nur in Quellen – Quellen werden nicht verändert");
  else if (!theirs.archive) why = QStringLiteral("Das andere Bild liegt nicht im Archiv – erst importieren");
  else if (archiveAway) why = toQString(*archiveAway);
  if (!why.isEmpty()) {
    auto* reason = styledLabel(why, Theme::TextStyle::caption, Theme::Tint::secondary, side);
    reason->setObjectName(QStringLiteral("dropReason"));
    reason->setWordWrap(true);
    lines->addWidget(reason);
  }
  return side;
}

}  // namespace orrin
