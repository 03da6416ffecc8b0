// The theme's basic components, each with its variants side by side.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/Symbols.hpp"

using namespace orrin;

namespace {

// Stacks the children at the full width of the host, which gives a long text in one of them a
// width to wrap at. The layout makes the host their parent, so the caller is left with one widget
// to own.
QWidget* column(std::initializer_list<QWidget*> children, int spacing = 12) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (auto* child : children) layout->addWidget(child);
  return host;
}

QWidget* row(std::initializer_list<QWidget*> children, int spacing = 12) {
  auto* host = new QWidget;
  auto* layout = new QHBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  // Top alignment keeps each child at its own height, so neighbours of different sizes share an
  // upper edge instead of being stretched or centred.
  for (auto* child : children) layout->addWidget(child, 0, Qt::AlignTop);
  // Takes the leftover width, so the children stay together at the left.
  layout->addStretch(1);
  return host;
}

}  // namespace

ORRIN_SHOT(card, 520) {
  auto* card = new Card;
  card->body()->addWidget(new SectionHeader(QStringLiteral("Archiv"),
                                            QStringLiteral("Der Inhalt einer Karte steht 16 Pixel vom Rand.")));
  card->body()->addWidget(styledLabel(QStringLiteral("12 345 Dateien · 1,2 TB"), Theme::TextStyle::body));
  return card;
}

// Shows the header in both forms, one with a button added to its accessory layout and one where
// that layout stays empty.
ORRIN_SHOT(page_header, 760) {
  auto* withButtons = new PageHeader(QStringLiteral("Quellen"), QStringLiteral("Woher die Fotos kommen – nur gelesen"),
                                     QStringLiteral("tray.2"));
  withButtons->accessory()->addWidget(new QPushButton(Theme::symbolIcon(QStringLiteral("plus")),
                                                      QStringLiteral("Quelle hinzufügen")));
  auto* plain = new PageHeader(QStringLiteral("Backup"), QStringLiteral("Zweite Kopie des Archivs auf anderem Gerät"),
                               QStringLiteral("lock.shield"));
  return column({withButtons, plain}, 20);
}

// Lays six tiles out in two rows of three. The values run from a single digit to an 18-digit
// number with a unit, so the picture shows how a tile copes with text far longer than usual.
ORRIN_SHOT(stat_tiles, 760) {
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(new StatTile(QStringLiteral("Dateien"), QStringLiteral("12 345"), QStringLiteral("photo.stack"),
                                 Theme::Tint::accent), 0, 0);
  layout->addWidget(new StatTile(QStringLiteral("Gesichert"), QStringLiteral("98 %"), QStringLiteral("checkmark.shield"),
                                 Theme::Tint::ok), 0, 1);
  layout->addWidget(new StatTile(QStringLiteral("Ohne Prüfsumme"), QStringLiteral("27"), QStringLiteral("number"),
                                 Theme::Tint::warning), 0, 2);
  layout->addWidget(new StatTile(QStringLiteral("Beschädigt"), QStringLiteral("3"),
                                 QStringLiteral("exclamationmark.triangle"), Theme::Tint::danger), 1, 0);
  layout->addWidget(new StatTile(QStringLiteral("Zusätzlicher Speicher"), QStringLiteral("1,24 TB von 4 TB"),
                                 QStringLiteral("internaldrive"), Theme::Tint::accent), 1, 1);
  layout->addWidget(new StatTile(QStringLiteral("Sehr lange Zahl"),
                                 QStringLiteral("123 456 789 012 345 678 Dateien"), QStringLiteral("scalemass"),
                                 Theme::Tint::secondary), 1, 2);
  // Equal stretch factors share the width evenly rather than by content, so the long number in the
  // last column does not claim more room as long as its tile's minimum width fits.
  for (int c = 0; c < 3; ++c) layout->setColumnStretch(c, 1);
  return grid;
}

ORRIN_SHOT(tinted_icon_labels, 420) {
  return column({
      new TintedIconLabel(QStringLiteral("Verbunden"), QStringLiteral("checkmark.circle.fill"), Theme::Tint::ok),
      new TintedIconLabel(QStringLiteral("Offline"), QStringLiteral("exclamationmark.triangle.fill"),
                          Theme::Tint::warning),
      new TintedIconLabel(QStringLiteral("Prüfsumme weicht ab"), QStringLiteral("xmark.seal"), Theme::Tint::danger),
      new TintedIconLabel(QStringLiteral("Assistent"), QStringLiteral("sparkles"), Theme::Tint::accent),
  }, 8);
}

// Pairs a one-line explanation with one long enough to need several lines. The adjacent literals
// join into one string, so each piece has to carry its own space at the break.
ORRIN_SHOT(section_header, 420) {
  return column({
      new SectionHeader(QStringLiteral("Importquellen"), QStringLiteral("Kurze Erklärung in einer Zeile.")),
      new SectionHeader(QStringLiteral("Versionen bereinigen"),
                        QStringLiteral("Eine lange Erklärung bricht um und bleibt vollständig lesbar: Von jeder "
                                       "Aufnahme bleibt die beste Version, überzählige Versionen wandern in den "
                                       "Papierkorb, solange eine geprüfte Kopie bleibt.")),
  }, 20);
}

ORRIN_SHOT(empty_hint, 420) {
  auto* card = new Card;
  card->body()->addWidget(new EmptyHint(QStringLiteral("Noch keine Quelle"), QStringLiteral("tray")));
  return card;
}

ORRIN_SHOT(integrity_badges, 420) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // Each value is wrapped in std::optional because the braced list must deduce a single element
  // type. The last entry is empty and shows the badge for having no status, which is a separate
  // case from the status unknown.
  for (auto status : {std::optional(IntegrityStatus::ok), std::optional(IntegrityStatus::truncated),
                      std::optional(IntegrityStatus::undecodable), std::optional(IntegrityStatus::empty),
                      std::optional(IntegrityStatus::unknown), std::optional<IntegrityStatus>()})
    layout->addWidget(new IntegrityBadge(status));
  return host;
}

ORRIN_SHOT(data_flow_card, 760) { return new DataFlowCard; }

ORRIN_SHOT(thumbnails, 760) {
  auto& model = context.model();
  std::vector<ThumbnailView*> loaded;
  const auto& contents = context.demoContents();
  // Needs at least three demo contents, since begin() + 3 must not pass the end. The loop keeps
  // the temporary vector alive until it is done.
  for (auto id : std::vector(contents.begin(), contents.begin() + 3)) loaded.push_back(new ThumbnailView(&model, id, 160));
  // Repeats the content of the second small tile at 240 instead of 160, so the same picture can be
  // compared at both sizes.
  auto* big = new ThumbnailView(&model, context.demoContents().at(1), 240);
  loaded.push_back(big);
  // This id has to stay outside the ids of the demo archive: the tile then has a model to ask but
  // no content behind the id.
  auto* missing = new ThumbnailView(&model, 987'654, 120);
  // Here the model itself is absent, so the tile has to cope with a null pointer whatever the id
  // is.
  auto* withoutModel = new ThumbnailView(nullptr, 1, 120);
  // The first three entries of loaded, all of size 160, form the upper row; the lower one mixes
  // 240 and 120 and relies on the top alignment in row.
  return column({row({loaded[0], loaded[1], loaded[2]}), row({big, missing, withoutModel})});
}

// Draws every entry of Symbols::known, so a symbol added to that list appears here without a
// change to this code.
ORRIN_SHOT(symbols, 880) {
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(10);
  layout->setVerticalSpacing(6);
  int index = 0;
  for (auto name : Symbols::known) {
    // Passing the length explicitly means the name needs no terminating zero.
    const auto symbol = QString::fromUtf8(name.data(), qsizetype(name.size()));
    auto* cell = new QWidget;
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    // Two sizes side by side show whether a symbol stays legible when it is halved from 32 to 16.
    line->addWidget(new SymbolView(symbol, 32, Theme::Tint::primary));
    line->addWidget(new SymbolView(symbol, 16, Theme::Tint::accent));
    auto* caption = styledLabel(symbol, Theme::TextStyle::caption2, Theme::Tint::secondary);
    line->addWidget(caption, 1);
    // Fills the grid row by row with four cells each: index 3 closes row 0, and index 5 lands in
    // row 1, column 1.
    layout->addWidget(cell, index / 4, index % 4);
    ++index;
  }
  return grid;
}
