// The exact duplicate groups: one row per content, and the copies of the
// selected one by the source that holds them.

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "Platform/PathNames.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesView+Parts.hpp"
#include "Views/Archive/DuplicatesView.hpp"
#include "Core/Counted.hpp"
#include "ReconciliationEngine/DuplicateRemover.hpp"

namespace orrin {

namespace Figures = DuplicatesFigures;
using namespace DuplicatesParts;

namespace {

QString fileName(const FileLocation& copy) { return toQString(std::string(lastComponent(copy.relPath))); }

std::int64_t occupied(const std::vector<FileLocation>& group) {
  std::int64_t sum = 0;
  for (const auto& copy : group) sum = Figures::saturatingAdd(sum, copy.size);
  return sum;
}

QString copiesLine(const std::vector<FileLocation>& group) {
  return toQString(counted(static_cast<std::int64_t>(group.size()), "Kopie", "Kopien")) + QStringLiteral(" · je ") +
         toQString(fileByteCount(group.empty() ? 0 : group.front().size));
}

}  // namespace

DuplicateRow DuplicatesView::exactRow(const std::vector<FileLocation>& group, std::size_t position) {
  const auto key = Figures::groupKey(group);
  DuplicateRow row{.key = key.value_or(-1 - static_cast<std::int64_t>(position)),
                   .name = group.empty() ? QString() : fileName(group.front()),
                   .caption = copiesLine(group)};
  if (key) row.thumbnails.push_back(*key);
  if (const auto bytes = Figures::reclaimable(group); bytes >= 1) {
    row.figure = QStringLiteral("\u2212") + toQString(fileByteCount(bytes));
    row.figureTip = QStringLiteral("Frei werdend, wenn je Speicherort eine Kopie bleibt");
  }
  return row;
}

QWidget* DuplicatesView::exactDetail() {
  if (selection_.size() >= 2) {
    auto* hint = new EmptyHint(toQString(groupedCount(selection_.size())) +
                                   QStringLiteral(" Gruppen ausgewählt – „Auswahl bereinigen“ löscht deren "
                                                  "überzählige Kopien"),
                               QStringLiteral("square.stack"));
    hint->setObjectName(QStringLiteral("detailHint"));
    return hint;
  }
  const auto group = std::find_if(shown().exact.begin(), shown().exact.end(), [&](const auto& g) {
    const auto key = Figures::groupKey(g);
    return selection_.size() == 1 && key && *key == *selection_.begin();
  });
  if (group == shown().exact.end()) {
    auto* hint = new EmptyHint(QStringLiteral("Gruppe auswählen"), QStringLiteral("square.on.square"));
    hint->setObjectName(QStringLiteral("detailHint"));
    return hint;
  }
  const auto& copies = *group;
  const auto key = *Figures::groupKey(copies);
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("exactDetail"));
  auto* lines = column(page, 20, 16);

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
  auto* sizes = styledLabel(copiesLine(copies) + QStringLiteral(" · belegt ") + toQString(fileByteCount(occupied(copies))),
                            Theme::TextStyle::body, Theme::Tint::secondary, titles);
  sizes->setObjectName(QStringLiteral("detailSizes"));
  titleLines->addWidget(sizes);
  // Says what the removal would take: a damaged copy is not among it.
  const auto bytes = Figures::reclaimable(copies);
  auto* clean = button(QStringLiteral("Überzählige löschen (") + toQString(fileByteCount(bytes)) + QLatin1Char(')'),
                       QStringLiteral("trash"), QStringLiteral("cleanGroupButton"));
  gate(clean, !Figures::redundant(copies).empty());
  connect(clean, &QPushButton::clicked, this,
          [this, key] { confirm(QStringLiteral("Überzählige Kopien löschen?"), std::vector{key}); });
  lines->addWidget(detailHead(titles, clean, page));

  const bool held = DuplicateRemover::contentHeld(copies);
  for (const auto& location : Figures::byLocation(copies)) lines->addWidget(locationCard(location, held));

  auto* note = styledLabel(QStringLiteral("Datei anklicken öffnet sie. Je Speicherort bleibt immer eine Kopie (die "
                                          "zuerst erfasste); vor dem Löschen werden beide Dateien erneut geprüft. "
                                          "Kopien in verschiedenen Speicherorten sind Sicherungen und werden hier "
                                          "nicht gelöscht."),
                           Theme::TextStyle::caption, Theme::Tint::secondary, page);
  note->setWordWrap(true);
  lines->addWidget(note);
  lines->addStretch(1);
  return page;
}

QWidget* DuplicatesView::locationCard(const DuplicatesFigures::Location& location, bool contentHeld) {
  const auto& [sourceID, copies] = location;
  auto* card = new Card;
  card->setObjectName(QStringLiteral("location.") + QString::number(sourceID));
  card->body()->setContentsMargins(12, 12, 12, 12);
  card->body()->setSpacing(8);
  const auto& first = copies.front();
  auto* title = new ElidedSymbolLabel(toQString(first.sourceName) + QStringLiteral(" · ") + toQString(groupedCount(copies.size())) +
                                    (copies.size() == 1 ? QStringLiteral(" Kopie") : QStringLiteral(" Kopien")),
                                toQString(symbol(first.sourceKind)), Theme::Tint::primary, Theme::TextStyle::headline,
                                card);
  title->setObjectName(QStringLiteral("locationTitle"));
  card->body()->addWidget(title);
  const auto keeper = Figures::keeperID(copies);
  const bool deletable = Figures::deletable(location);
  for (const auto& copy : copies)
    card->body()->addWidget(
        copyRow(copy, keeper == copy.id, deletable, Figures::copyDeletable(location, copy), contentHeld));
  return card;
}

QWidget* DuplicatesView::copyRow(const FileLocation& copy, bool keeper, bool deletable, bool offerDeletion,
                                 bool contentHeld) {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("copy.") + QString::number(copy.id));
  auto* layout = row(line, 0, 12);
  auto* thumbnail = new FileThumbnail(model_, std::nullopt, 120, line);
  thumbnail->setToolTip(QStringLiteral("Nicht erreichbar"));
  layout->addWidget(thumbnail);

  auto* texts = new QWidget(line);
  auto* lines = column(texts, 0, 3);
  // A link once the file is known to be reachable; long paths keep both ends.
  auto* path = new ElidedLabel(toQString(copy.relPath), Theme::TextStyle::callout, Theme::Tint::secondary,
                               Qt::ElideMiddle, texts);
  path->setObjectName(QStringLiteral("pathLink"));
  path->setMaximumLines(2);
  path->setEnabled(false);
  lines->addWidget(path);
  QStringList caption{toQString(fileByteCount(copy.size))};
  if (copy.firstSeen) caption << QStringLiteral("erfasst ") + abbreviatedDateTime(*copy.firstSeen);
  // A narrow detail puts the date below the size.
  auto* facts = new FactsLabel(caption, Theme::TextStyle::caption, Theme::Tint::secondary, texts);
  facts->setObjectName(QStringLiteral("copyFacts"));
  lines->addWidget(facts);
  const auto mark = [&](const QString& text, const QString& symbol, Theme::Tint tint, const QString& name) {
    auto* label = new SymbolLabel(text, symbol, tint, Theme::TextStyle::caption, texts);
    label->setObjectName(name);
    // Its words go below each other rather than past the row's buttons.
    label->label()->setWordWrap(true);
    Theme::mark(label, tint, symbol);
    lines->addWidget(label);
  };
  if (keeper && deletable)
    mark(QStringLiteral("bleibt erhalten"), QStringLiteral("checkmark.shield"), Theme::Tint::ok,
         QStringLiteral("keeperMark"));
  if (copy.hashMismatch)
    mark(QStringLiteral("seit der Prüfung verändert"), QStringLiteral("xmark.seal"), Theme::Tint::danger,
         QStringLiteral("changedMark"));
  lines->addStretch(1);
  texts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(texts, 1);
  layout->addSpacing(4);

  auto* reveal = iconButton(QStringLiteral("Im Dateimanager zeigen"), QStringLiteral("magnifyingglass"),
                            Theme::Tint::secondary, QStringLiteral("revealButton"), line);
  reveal->hide();
  connect(reveal, &QPushButton::clicked, this, [this, copy] { model_.reveal(copy); });
  layout->addWidget(reveal);
  if (offerDeletion) {
    auto* remove = iconButton(QStringLiteral("Diese Kopie löschen"), QStringLiteral("trash"), Theme::Tint::danger,
                              QStringLiteral("deleteCopyButton"), line);
    remove->setToolTip(QStringLiteral("Diese Kopie löschen – eine andere Kopie in diesem Speicherort bleibt"));
    gate(remove, true);
    connect(remove, &QPushButton::clicked, this, [this, copy] {
      ask({QUuid::createUuid(),
           QStringLiteral("Diese Kopie löschen?"),
           {DuplicateCopy{.fileID = copy.id, .sourceID = copy.sourceID, .contentID = copy.contentID.value_or(0), .size = copy.size}}});
    });
    layout->addWidget(remove);
  }
  if (copy.hashMismatch && Figures::isStore(copy.sourceKind)) {
    // A damaged file is no copy of the content: it goes to the trash on its
    // own, once the content lies intact in the archive and in a backup.
    auto* discard = iconButton(QStringLiteral("Beschädigte Datei in den Papierkorb"), QStringLiteral("trash"),
                               Theme::Tint::danger, QStringLiteral("trashDamagedButton"), line);
    discard->setToolTip(contentHeld ? QStringLiteral("Beschädigte Datei in den Papierkorb – der Inhalt liegt "
                                                     "unverändert im Archiv und im Backup")
                                    : QStringLiteral("Erst möglich, wenn der Inhalt unverändert im Archiv und in "
                                                     "einem Backup liegt"));
    gate(discard, contentHeld);
    connect(discard, &QPushButton::clicked, this, [this, copy] {
      ask({QUuid::createUuid(),
           QStringLiteral("Beschädigte Datei in den Papierkorb legen?"),
           {DuplicateCopy{.fileID = copy.id, .sourceID = copy.sourceID, .contentID = copy.contentID.value_or(0), .size = copy.size}},
           toQString(std::string(lastComponent(copy.relPath)))});
    });
    layout->addWidget(discard);
  }

  // Where the file lies is asked off the UI thread; until then the row is
  // shown as unreachable.
  const auto contentID = copy.contentID;
  model_.url(copy, line, [this, line, layout, thumbnail, path, reveal, contentID](std::optional<std::filesystem::path> url) {
    if (!url) {
      if (contentID) {
        auto* fallback = new ThumbnailView(&model_, *contentID, 120, line);
        fallback->setToolTip(QStringLiteral("Nicht erreichbar"));
        layout->replaceWidget(thumbnail, fallback);
        thumbnail->deleteLater();
      }
      return;
    }
    thumbnail->setURL(*url);
    thumbnail->setToolTip(QStringLiteral("Öffnen"));
    const auto open = [this, file = *url] { model_.ports().desktop->open(file); };
    onClick(thumbnail, open);
    path->setEnabled(true);
    auto palette = path->palette();
    palette.setColor(QPalette::WindowText, Theme::accent());
    path->setPalette(palette);
    onClick(path, open);
    reveal->show();
  });
  return line;
}

}  // namespace orrin
