// The exact duplicate groups: one row per content, and the copies of the
// selected one by the source that holds them.

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "Platform/PathNames.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesView+Parts.hpp"
#include "Views/Archive/DuplicatesView.hpp"
#include "Views/Archive/DuplicateCopies.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace Figures = DuplicatesFigures;
using namespace DuplicatesParts;

namespace {

QString fileName(const FileLocation& copy) { return toQString(std::string(lastComponent(copy.relPath))); }

// The first copy's size speaks for all, as the group holds copies of one content; an empty group
// shows a size of 0.
QString copiesLine(const std::vector<FileLocation>& group) {
  return toQString(counted(static_cast<std::int64_t>(group.size()), "Kopie", "Kopien")) + QStringLiteral(" · je ") +
         toQString(fileByteCount(group.empty() ? 0 : group.front().size));
}

}  // namespace

// Computes once what both the row and the detail page show. occupied adds every copy, damaged ones
// and those outside the stores included, while reclaimable adds only what Figures::redundant
// takes. Both sums saturate.
DuplicatesView::ExactGroup DuplicatesView::exactGroup(const std::vector<FileLocation>& copies) {
  ExactGroup group{.lines = Figures::copyLines(copies)};
  for (const auto& copy : copies) group.occupied = Figures::saturatingAdd(group.occupied, copy.size);
  const auto taken = Figures::redundant(copies);
  // Kept apart from the byte sum because surplus copies of zero bytes free nothing and can still
  // be deleted.
  group.redundant = !taken.empty();
  for (const auto& copy : taken) group.reclaimable = Figures::saturatingAdd(group.reclaimable, copy.size);
  return group;
}

DuplicateRow DuplicatesView::exactRow(const std::vector<FileLocation>& group, const ExactGroup& facts,
                                      std::size_t position) {
  const auto key = Figures::groupKey(group);
  // A group without a content id gets a negative key from its position: -1 for position 0, -2 for
  // position 1. Such rows stay distinct from each other and from any content id that is not
  // negative.
  DuplicateRow row{.key = key.value_or(-1 - static_cast<std::int64_t>(position)),
                   .name = group.empty() ? QString() : fileName(group.front()),
                   .caption = copiesLine(group)};
  if (key) row.thumbnails.push_back(*key);
  // Below one byte the row shows no figure, which avoids a "minus zero" even where the group has
  // surplus copies.
  if (facts.reclaimable >= 1) {
    row.figure = QStringLiteral("\u2212") + toQString(fileByteCount(facts.reclaimable));
    row.figureTip = QStringLiteral("Frei werdend, wenn je Speicherort eine Kopie bleibt");
  }
  return row;
}

namespace {

QString sizesLine(const std::vector<FileLocation>& copies, const DuplicatesView::ExactGroup& facts) {
  return copiesLine(copies) + QStringLiteral(" · belegt ") + toQString(fileByteCount(facts.occupied));
}

// Says what the removal would take: a damaged copy is not among it.
QString cleanTitle(const DuplicatesView::ExactGroup& facts) {
  return QStringLiteral("Überzählige löschen (") + toQString(fileByteCount(facts.reclaimable)) + QLatin1Char(')');
}

}  // namespace

// Yields an index only when exactly one key is selected and its group is still listed. The callers
// use that index for shown().exact and shown().exactGroups alike, so the two lists must keep the
// same order and length.
std::optional<std::size_t> DuplicatesView::chosenGroup() const {
  if (selection_.size() != 1) return std::nullopt;
  const auto& groups = shown().exact;
  const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
    const auto key = Figures::groupKey(g);
    return key && *key == *selection_.begin();
  });
  if (group == groups.end()) return std::nullopt;
  return static_cast<std::size_t>(group - groups.begin());
}

// Refreshes the existing page in place after a reload. Returns false when the page on display does
// not belong to the chosen group, which then needs a new one from exactDetail.
bool DuplicatesView::updateExactDetail() {
  const auto chosen = chosenGroup();
  // The order of the tests matters: *chosen is read only once it is known to hold a value.
  // Dereferencing groupKey is sound because chosenGroup matches only groups with a key, and a
  // group with a key has at least one copy, which front() below relies on.
  if (!chosen || !exactPage_.page || detail_->widget() != exactPage_.page ||
      exactPage_.key != *Figures::groupKey(shown().exact[*chosen]))
    return false;
  const auto* copies = &shown().exact[*chosen];
  const auto& facts = shown().exactGroups[*chosen];
  const auto setText = [](QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
  };
  if (const auto name = fileName(copies->front()); exactPage_.title->fullText() != name) exactPage_.title->setFullText(name);
  setText(exactPage_.sizes, sizesLine(*copies, facts));
  if (const auto title = cleanTitle(facts); exactPage_.clean->text() != title) exactPage_.clean->setText(title);
  gate(exactPage_.clean, facts.redundant);
  exactPage_.copies->copies()->setGroup(exactPage_.key, facts.lines);
  return true;
}

QWidget* DuplicatesView::exactDetail() {
  // Cleared first, so that a hint returned below leaves no old page for updateExactDetail to write
  // into.
  exactPage_ = {};
  if (selection_.size() >= 2) {
    auto* hint = new EmptyHint(toQString(groupedCount(selection_.size())) +
                                   QStringLiteral(" Gruppen ausgewählt – „Auswahl bereinigen“ löscht deren "
                                                  "überzählige Kopien"),
                               QStringLiteral("square.stack"));
    hint->setObjectName(QStringLiteral("detailHint"));
    return hint;
  }
  const auto chosen = chosenGroup();
  if (!chosen) {
    auto* hint = new EmptyHint(QStringLiteral("Gruppe auswählen"), QStringLiteral("square.on.square"));
    hint->setObjectName(QStringLiteral("detailHint"));
    return hint;
  }
  const auto& copies = shown().exact[*chosen];
  const auto& facts = shown().exactGroups[*chosen];
  const auto key = *Figures::groupKey(copies);
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("exactDetail"));
  auto* lines = column(page, 20, 0);

  auto* titles = new QWidget;
  auto* titleLines = column(titles, 0, 4);
  // A long name keeps both ends; the whole name is its tooltip.
  auto* title = new ElidedLabel(fileName(copies.front()), Theme::TextStyle::title3, Theme::Tint::primary,
                                Qt::ElideMiddle, titles);
  auto font = title->font();
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  title->setObjectName(QStringLiteral("detailTitle"));
  titleLines->addWidget(title);
  auto* sizes = styledLabel(sizesLine(copies, facts), Theme::TextStyle::body, Theme::Tint::secondary, titles);
  sizes->setObjectName(QStringLiteral("detailSizes"));
  titleLines->addWidget(sizes);
  auto* clean = button(cleanTitle(facts), QStringLiteral("trash"), QStringLiteral("cleanGroupButton"));
  // Takes the redundant flag, not the byte sum, just as updateExactDetail does; the two calls have
  // to stay alike.
  gate(clean, facts.redundant);
  // Captures the key by value. The references copies and facts point into the shown data, which a
  // reload may replace before the click.
  connect(clean, &QPushButton::clicked, this,
          [this, key] { confirm(QStringLiteral("Überzählige Kopien löschen?"), std::vector{key}); });
  lines->addWidget(detailHead(titles, clean, page));

  // The copies by store in one list that scrolls on its own: the first
  // store's heading keeps its gap below the title.
  auto* list = copiesList(page);
  list->copies()->setGroup(key, facts.lines);
  // The stretch factor gives the list the spare height, while the head above and the note below
  // keep their own.
  lines->addWidget(list, 1);

  auto* note = styledLabel(QStringLiteral("Datei anklicken öffnet sie. Je Speicherort bleibt immer eine Kopie (die "
                                          "zuerst erfasste); vor dem Löschen werden beide Dateien erneut geprüft. "
                                          "Kopien in verschiedenen Speicherorten sind Sicherungen und werden hier "
                                          "nicht gelöscht."),
                           Theme::TextStyle::caption, Theme::Tint::secondary, page);
  note->setWordWrap(true);
  note->setContentsMargins(0, 12, 0, 0);
  lines->addWidget(note);
  // Filled last and in the field order of the struct; from here on updateExactDetail can recognise
  // this page by widget and key and update its parts.
  exactPage_ = {page, key, title, sizes, clean, list};
  return page;
}

// Builds the list and wires its four signals: opening and revealing act at once, removing and
// trashing go through ask first. With this view as context object, Qt drops the connections when
// the view is destroyed.
DuplicateCopiesList* DuplicatesView::copiesList(QWidget* parent) {
  auto* list = new DuplicateCopiesList(new DuplicateCopiesModel(model_), parent);
  // Job and settled state are read once here, so a later change has to be passed to
  // setActionsAllowed again.
  list->copies()->setActionsAllowed(!model_.job() && settled());
  connect(list, &DuplicateCopiesList::openRequested, this,
          [this](const std::filesystem::path& file) { model_.ports().desktop->open(file); });
  connect(list, &DuplicateCopiesList::revealRequested, this, [this](const FileLocation& copy) { model_.reveal(copy); });
  // Reduces a file record to what a request carries; a copy without a content id is sent with 0.
  // The slots below capture this lambda by value, since they outlive this call.
  const auto asked = [](const FileLocation& copy) {
    return DuplicateCopy{.fileID = copy.id, .sourceID = copy.sourceID, .contentID = copy.contentID.value_or(0),
                         .size = copy.size};
  };
  connect(list, &DuplicateCopiesList::removeRequested, this, [this, asked](const FileLocation& copy) {
    ask({QUuid::createUuid(), QStringLiteral("Diese Kopie löschen?"), {asked(copy)}});
  });
  // A damaged file is no copy of the content: it goes to the trash on its
  // own, once the content lies intact in the archive and in a backup.
  connect(list, &DuplicateCopiesList::trashRequested, this, [this, asked](const FileLocation& copy) {
    // Unlike the removal request above, this one also carries the file's name as a fourth value.
    ask({QUuid::createUuid(), QStringLiteral("Beschädigte Datei in den Papierkorb legen?"), {asked(copy)},
         toQString(std::string(lastComponent(copy.relPath)))});
  });
  return list;
}

}  // namespace orrin
