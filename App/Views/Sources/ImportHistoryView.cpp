/*
 * Shows the import runs of a source as cards, with a summary and a table of items under the opened
 * one. Answers from runsLoad_ carry the source they were read for; runs() passes on only those for
 * the current source, and showRuns() matches the cards to them by run id, so a card that stays is
 * refilled, not rebuilt. toggle() sets the open run and details() builds its content. One table
 * widget moves between the view and the open card, so it must be taken back before its card or
 * details are deleted.
 */
#include "Views/Sources/ImportHistoryView.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/ListTable.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/Theme.hpp"
#include "Core/Counted.hpp"

namespace orrin {

// Serves both the status of a run and the result of a single item, so the two share one list of
// keys. A key that is not listed comes back unchanged and is shown as it stands.
std::string importStatusTitle(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> titles{{
      {"copied", "kopiert"},
      {"duplicate", "Duplikat"},
      {"skipped", "übersprungen"},
      {"failed", "Fehler"},
      {"completed", "abgeschlossen"},
      {"cancelled", "abgebrochen"},
      {"running", "läuft"},
  }};
  for (const auto& [k, title] : titles)
    if (k == key) return std::string(title);
  return std::string(key);
}

// An unlisted key is returned as it is. A title added here should also join the keys that
// itemsTable() measures, or its column may cut it off.
std::string dateSourceTitle(std::string_view key) {
  // As the help names where a capture date comes from.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> titles{{
      {"exif", "EXIF"},
      {"exif_offset", "EXIF mit Zeitzone"},
      {"video", "Video-Metadaten"},
      {"photokit", "Fotomediathek"},
      {"takeout_json", "Takeout-JSON"},
      {"quelle", "Quelle"},
  }};
  for (const auto& [k, title] : titles)
    if (k == key) return std::string(title);
  return std::string(key);
}

// Makes any text fit a row of one line: line breaks become U+21B5 and other control characters,
// tabs among them, U+FFFD. It replaces one UTF-16 unit by one, so the length stays that of the
// decoded text: "a\r\nb" becomes "a↵↵b", with two signs for the pair.
QString singleLine(std::string_view text) {
  // Decoding replaces every invalid byte sequence with U+FFFD.
  const auto decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QString line;
  line.reserve(decoded.size());
  for (const QChar c : decoded) {
    const auto u = c.unicode();
    // Besides CR and LF this catches the Unicode line separator, the paragraph separator and NEL.
    // It must come before the next test, which would turn CR and LF into replacement characters.
    if (u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029 || u == 0x85) line += QChar(0x21B5);
    else if (u < 0x20 || u == 0x7F) line += QChar(QChar::ReplacementCharacter);
    else line += c;
  }
  return line;
}

QString importCounterLine(const ImportRunSummary& run) {
  // Each arg() fills the lowest place number still open, so the calls have to keep the order of
  // the line. The duplicates bring their own noun, singular or plural, which is why %2 has no word
  // after it.
  return QStringLiteral("%1 kopiert · %2 · %3 umbenannt · %4 übersprungen · %5 Fehler · %6")
      .arg(toQString(groupedCount(run.copied)))
      .arg(toQString(counted(run.duplicates, "Duplikat", "Duplikate")))
      .arg(toQString(groupedCount(run.renamed)))
      .arg(toQString(groupedCount(run.skipped)))
      .arg(toQString(groupedCount(run.failed)))
      .arg(toQString(fileByteCount(run.bytes)));
}

// --- ImportItemsModel -------------------------------------------------------------

void ImportItemsModel::openRun(AppModel& model, std::int64_t runID) {
  // The read holds the run id by value, so reading again later stays with the run that was opened.
  open(model, [runID](OrrinDatabase& db, const std::optional<ImportItemRecord>& after, std::int64_t limit) {
    return db.importItemsByName(runID, limit, after);
  });
}

// A table has no rows below rows, hence no columns under a valid parent.
int ImportItemsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant ImportItemsModel::data(const QModelIndex& index, int role) const {
  // An index that is invalid, out of range or has a parent yields an empty value here, before it
  // is used to reach into rows().
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto& item = rows()[static_cast<std::size_t>(index.row())];
  const auto dash = QStringLiteral("–");
  // Missing values differ by role: the path and date source show a dash in the cell but give no
  // tooltip, and a missing hint leaves its cell blank. Role and column pairs not handled here end
  // in the empty value at the bottom.
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case original: return singleLine(item.originalName);
        case result: return toQString(importStatusTitle(item.status));
        case archivePath: return item.archiveRelPath ? singleLine(*item.archiveRelPath) : dash;
        case dateSource: return item.dateSource ? toQString(dateSourceTitle(*item.dateSource)) : dash;
        case hint: return item.detail ? singleLine(*item.detail) : QString();
      }
      break;
    case Qt::ToolTipRole:
      if (index.column() == archivePath) return item.archiveRelPath ? singleLine(*item.archiveRelPath) : QString();
      if (index.column() == dateSource && item.dateSource) return toQString(dateSourceTitle(*item.dateSource));
      if (index.column() == hint) return item.detail ? singleLine(*item.detail) : QString();
      break;
    case Qt::ForegroundRole:
      if (index.column() == hint) return Theme::color(Theme::Tint::secondary);
      break;
  }
  return {};
}

QVariant ImportItemsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The titles stand in the order of the column constants that data() switches on; a moved column
  // must move in both places.
  static const std::array<const char*, columnCount_> titles{"Original", "Ergebnis", "Archivpfad", "Datum aus",
                                                            "Hinweis"};
  if (section < 0 || section >= columnCount_) return {};
  return QString::fromUtf8(titles[static_cast<std::size_t>(section)]);
}

// --- Widgets of a card ----------------------------------------------------------

namespace {

/// Archive paths keep their start (year/month) and their file name visible.
class MiddleElidingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call comes first because it fills the option from the index. The mode set
    // afterwards replaces, for this column alone, the right-hand eliding the table asks for.
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
  }
};

// Writes a colour with its alpha for a style sheet. Plain place numbers use a decimal point in any
// locale, as the style sheet needs; an alpha of 0.08 is written as 0.080.
QString cssColor(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alphaF(), 0, 'f', 3);
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(Theme::font(Theme::TextStyle::callout));
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                            .arg(cssColor(Theme::accent())));
  return button;
}

QLabel* statusCapsule(const QString& text, QWidget* parent) {
  auto* label = styledLabel(text, Theme::TextStyle::caption, Theme::Tint::primary, parent);
  label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 6px; }")
                           .arg(cssColor(Theme::color(Theme::Tint::quaternary))));
  return label;
}

QString startTime(Date date) { return abbreviatedDateTime(date); }

QTableView* itemsTable(ImportItemsModel* items, QWidget* parent) {
  // One list: it keeps the keys while it has the focus.
  auto* table = new ListTable(parent);
  table->setObjectName(QStringLiteral("importItemsTable"));
  // The model goes in before the header is set up: resize modes and widths are given per section,
  // and sections exist only once the model supplies columns.
  table->setModel(items);
  // A view does not own its delegates, so the table is made the parent and takes the delegate with
  // it.
  table->setItemDelegateForColumn(ImportItemsModel::archivePath, new MiddleElidingDelegate(table));
  table->setWordWrap(false);
  table->setTextElideMode(Qt::ElideRight);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setMinimumHeight(220);
  table->setFixedHeight(260);
  table->verticalHeader()->hide();
  // Fixed row heights keep a long list cheap and its rows one line each.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(22);
  auto* header = table->horizontalHeader();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(ImportItemsModel::original, QHeaderView::Interactive);
  header->setSectionResizeMode(ImportItemsModel::result, QHeaderView::Fixed);
  header->setSectionResizeMode(ImportItemsModel::archivePath, QHeaderView::Stretch);
  header->setSectionResizeMode(ImportItemsModel::dateSource, QHeaderView::Fixed);
  // The path and the hint share the spare width; each keeps its tooltip.
  header->setSectionResizeMode(ImportItemsModel::hint, QHeaderView::Stretch);
  header->resizeSection(ImportItemsModel::original, 180);
  header->resizeSection(ImportItemsModel::result, 100);
  // 90, or as wide as the longest date source needs.
  const QFontMetrics metrics(table->font());
  int dateWidth = 90;
  // Measures the titles, not the keys, and adds 14 pixels of room: a longest title of 100 pixels
  // gives 114, while one of 70 gives 84 and leaves the width at 90.
  for (const auto* key : {"exif", "exif_offset", "video", "photokit", "takeout_json", "quelle"})
    dateWidth = std::max(dateWidth, metrics.horizontalAdvance(toQString(dateSourceTitle(key))) + 14);
  header->resizeSection(ImportItemsModel::dateSource, dateWidth);
  return table;
}

}  // namespace

// --- ImportHistoryView ----------------------------------------------------------

ImportHistoryView::ImportHistoryView(AppModel* model, QWidget* parent)
    : QWidget(parent), model_(model), runsLoad_(*model, this),
      items_(new ImportItemsModel(this)), itemsTable_(itemsTable(items_, this)) {
  setObjectName(QStringLiteral("importHistory"));
  // Until a run is opened the table waits as a hidden child of the view.
  itemsTable_->hide();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(styledLabel(QStringLiteral("Importberichte"), Theme::TextStyle::headline));
  empty_ = styledLabel(QStringLiteral("Noch kein Import aus dieser Quelle."), Theme::TextStyle::body,
                       Theme::Tint::secondary);
  empty_->setObjectName(QStringLiteral("importHistoryEmpty"));
  // Stays hidden until an answer shows that there really are no runs.
  empty_->hide();
  column->addWidget(empty_);
  cards_ = new QVBoxLayout;
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(8);
  column->addLayout(cards_);
  connect(model_, &AppModel::revisionChanged, this, &ImportHistoryView::reload);
  // Comes last because the answer ends in showRuns(), which needs the card layout and the empty
  // label.
  reload();
}

// The runs of the current source, or an empty list while the answer at hand belongs to another
// source or none has arrived. The static list lets both cases return a reference. With no source
// set, only an answer read without one matches.
const std::vector<ImportRunSummary>& ImportHistoryView::runs() const {
  static const std::vector<ImportRunSummary> none;
  const auto& shown = runsLoad_.shown();
  return shown && shown->sourceID == sourceID_ ? shown->runs : none;
}

void ImportHistoryView::setSource(std::optional<std::int64_t> sourceID) {
  if (sourceID != sourceID_) {
    // The runs of the source left behind must not stand under the new one,
    // nor "no import yet" before its runs are read.
    sourceID_ = sourceID;
    // With sourceID_ already changed, runs() rejects the old answer, so this call clears the cards
    // at once instead of waiting for the new read.
    showRuns();
  }
  // Runs for an unchanged source too, so setting the same source again refreshes the list.
  reload();
}

void ImportHistoryView::reload() {
  if (!model_) return;
  // The read works on this copy, and the answer is labelled with it; if sourceID_ changes in the
  // meantime, runs() can tell that the answer no longer fits.
  const auto sourceID = sourceID_;
  runsLoad_.run(
      [sourceID](OrrinDatabase& db) {
        auto runs = db.importRuns(runLimit);
        // Without a source the condition is never true and all runs read are kept.
        std::erase_if(runs, [&](const auto& run) { return sourceID && run.sourceID != *sourceID; });
        return Runs{sourceID, std::move(runs)};
      },
      [this](const Runs&) { showRuns(); }, Runs{sourceID, {}});
  // The open run read again changes its rows in place.
  if (selectedRun_) items_->reload();
}

// Opens the run, or closes it if it is the open one; opening another run closes the first, since
// there is only one selectedRun_.
void ImportHistoryView::toggle(std::int64_t runID) {
  // Counts closings as well as openings. A summary asked for at 3 is thus dropped after closing
  // (4) and reopening (5), although the run id is the same again.
  ++openSerial_;
  summary_.reset();
  if (selectedRun_ == runID) {
    selectedRun_.reset();
    items_->close();
  } else {
    selectedRun_ = runID;
    // Items of a run the user has left again are dropped.
    if (model_) items_->openRun(*model_, runID);
  }
  // The cards read selectedRun_ in fillCard(), so it has to be settled before this.
  showRuns();
}

void ImportHistoryView::summarize(const ImportRunSummary& run) {
  if (!model_) return;
  // One flag for the whole view: until the answer comes, the summary button is disabled in
  // whichever run is open. The details are rebuilt at once so that the button shows it.
  summarizing_ = true;
  showDetails();
  const auto serial = openSerial_;
  const auto runID = run.id;
  // A summary for a run the user has left is not shown under another one.
  auto answer = [this, serial, runID](std::optional<QString> text) {
    // Cleared even when the text is dropped, or the button would stay disabled for the next run.
    summarizing_ = false;
    if (serial == openSerial_ && selectedRun_ == runID) summary_ = std::move(text);
    showDetails();
  };
  model_->summarizeWithAI(
      run, this, [answer](std::string text) { answer(toQString(text)); },
      [answer](const Failure& failure) { answer(failure.text); });
}

namespace {

// Finds a card by the "runID" property that card() sets; null if the run has none.
QWidget* cardOf(QVBoxLayout* cards, std::int64_t runID) {
  for (int i = 0; i < cards->count(); ++i)
    if (auto* card = cards->itemAt(i)->widget(); card && card->property("runID").toLongLong() == runID) return card;
  return nullptr;
}

}  // namespace

// Brings the cards in line with runs() in two passes: first those whose run is gone are removed,
// then each run in order gets its card filled or built and put in its place.
void ImportHistoryView::showRuns() {
  const auto& shownRuns = runs();
  std::set<std::int64_t> wanted;
  for (const auto& run : shownRuns) wanted.insert(run.id);
  // Goes backwards because taking an item out shifts the ones after it.
  for (int i = cards_->count() - 1; i >= 0; --i) {
    auto* card = cards_->itemAt(i)->widget();
    if (wanted.contains(card->property("runID").toLongLong())) continue;
    // The table is a child of the open card and would be destroyed with it, so the view takes it
    // back first.
    if (itemsTable_->parent() != this && card->isAncestorOf(itemsTable_)) {
      itemsTable_->hide();
      itemsTable_->setParent(this);
    }
    // This frees only the layout's item. The card itself remains a child of the view until the
    // event loop deletes it, so it is hidden right away.
    delete cards_->takeAt(i);
    card->hide();
    card->deleteLater();
  }
  for (int i = 0; i < static_cast<int>(shownRuns.size()); ++i) {
    const auto& run = shownRuns[static_cast<std::size_t>(i)];
    auto* card = cardOf(cards_, run.id);
    if (!card) card = this->card(run);
    else fillCard(card, run);
    // The places before i are already right, so one move is enough. With cards 5, 4 and runs 6, 5,
    // 4, the new card 6 is in no layout (index -1) and goes to 0; 5 and 4 then already stand at 1
    // and 2.
    if (cards_->indexOf(card) != i) {
      cards_->removeWidget(card);
      cards_->insertWidget(i, card);
    }
    // Only after the insertion, which gives a new card its parent; shown earlier it would open as
    // a window of its own.
    card->show();
  }
  // Needs an answer for this very source: while one is still awaited, an empty list does not yet
  // mean that nothing was imported.
  empty_->setVisible(runsLoad_.shown() && runsLoad_.shown()->sourceID == sourceID_ && shownRuns.empty());
  Q_EMIT shown();
}

// Builds the frame of a card with blank texts. The object names are how fillCard() finds the parts
// again, so names must match in both.
QWidget* ImportHistoryView::card(const ImportRunSummary& run) {
  auto* card = new Card;
  card->setObjectName(QStringLiteral("importRunCard"));
  card->setProperty("runID", QVariant::fromValue(run.id));
  card->body()->setSpacing(8);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* started = styledLabel(QString(), Theme::TextStyle::callout);
  started->setFont(Theme::systemFont(12, QFont::Medium));
  started->setObjectName(QStringLiteral("runStarted"));
  row->addWidget(started);
  auto* status = statusCapsule(QString(), card);
  status->setObjectName(QStringLiteral("runStatus"));
  row->addWidget(status);
  row->addStretch(1);
  auto* toggleButton = linkButton(QString(), card);
  toggleButton->setObjectName(QStringLiteral("runToggle"));
  connect(toggleButton, &QPushButton::clicked, this, [this, id = run.id] { toggle(id); });
  row->addWidget(toggleButton);
  card->body()->addLayout(row);

  auto* counters = styledLabel(QString(), Theme::TextStyle::callout, Theme::Tint::secondary);
  counters->setObjectName(QStringLiteral("runCounters"));
  card->body()->addWidget(counters);
  // The labels become children of the card only when their layouts are added to its body; filled
  // earlier, they would not be found.
  fillCard(card, run);
  return card;
}

// Updates a card in place. Texts are set only where they differ, and details that are already open
// are left alone, so a reload disturbs neither the table nor a summary.
void ImportHistoryView::fillCard(QWidget* card, const ImportRunSummary& run) {
  const auto set = [card](const QString& name, const QString& text) {
    auto* widget = card->findChild<QWidget*>(name);
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->text() != text) label->setText(text);
    if (auto* button = qobject_cast<QPushButton*>(widget); button && button->text() != text) button->setText(text);
  };
  set(QStringLiteral("runStarted"), startTime(run.startedAt));
  set(QStringLiteral("runStatus"), toQString(importStatusTitle(run.status)));
  const bool open = selectedRun_ == run.id;
  set(QStringLiteral("runToggle"), open ? QStringLiteral("Ausblenden") : QStringLiteral("Details"));
  set(QStringLiteral("runCounters"), importCounterLine(run));

  auto* shownDetails = card->findChild<QWidget*>(QStringLiteral("runDetails"));
  if (open && !shownDetails) static_cast<Card*>(card)->body()->addWidget(details(run));
  if (!open && shownDetails) {
    // When the open run changes, the newly opened card may have been filled first and have the
    // table already. It is taken back only if it is still in here.
    if (shownDetails->isAncestorOf(itemsTable_)) {
      itemsTable_->hide();
      itemsTable_->setParent(this);
    }
    delete shownDetails;
  }
}

// Builds the details of the open run anew, as their button and summary box are fixed when built.
// Does nothing when no run is open or its card is not there.
void ImportHistoryView::showDetails() {
  if (!selectedRun_) return;
  auto* card = cardOf(cards_, *selectedRun_);
  if (!card) return;
  if (auto* shownDetails = card->findChild<QWidget*>(QStringLiteral("runDetails"))) {
    // Moved out before the delete, which would destroy the table along with the box.
    itemsTable_->hide();
    itemsTable_->setParent(this);
    delete shownDetails;
  }
  for (const auto& run : runs())
    if (run.id == *selectedRun_) static_cast<Card*>(card)->body()->addWidget(details(run));
  Q_EMIT shown();
}

// Builds the content of an open card from the state at this moment and moves the shared table into
// it. The box has no parent yet; the caller adds it to the card.
QWidget* ImportHistoryView::details(const ImportRunSummary& run) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("runDetails"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  const auto enabled = model_->setting(AppSettings::aiEnabled);
  const auto assistant = model_->intelligence().status(enabled);
  const bool available = assistant.kind() == IntelligenceStatus::Case::available;
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* button = new QPushButton(Theme::symbolIcon(QStringLiteral("sparkles"), Theme::accent()),
                                 summarizing_ ? QStringLiteral("Wird zusammengefasst …")
                                              : QStringLiteral("Bericht zusammenfassen (lokale KI)"));
  button->setObjectName(QStringLiteral("summaryButton"));
  button->setEnabled(!summarizing_ && enabled && available);
  // The handler keeps its own copy of the run, since the one passed in need not live until the
  // click.
  connect(button, &QPushButton::clicked, this, [this, run] { summarize(run); });
  row->addWidget(button);
  if (!available) {
    auto* note = styledLabel(toQString(assistant.title()), Theme::TextStyle::caption, Theme::Tint::secondary);
    note->setObjectName(QStringLiteral("assistantStatus"));
    row->addWidget(note);
  }
  row->addStretch(1);
  column->addLayout(row);

  if (summary_) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("summaryBox"));
    auto fill = Theme::accent();
    fill.setAlphaF(0.08f);
    // The selector names this frame, so the labels inside do not paint the tint a second time.
    frame->setStyleSheet(
        QStringLiteral("QFrame#summaryBox { background: %1; border-radius: 8px; }").arg(cssColor(fill)));
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->setSpacing(4);
    auto* text = styledLabel(*summary_, Theme::TextStyle::body);
    text->setObjectName(QStringLiteral("summaryText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(text);
    inner->addWidget(styledLabel(QStringLiteral("KI-Vorschlag · lokal erstellt · Entscheidungen trifft der Importprozess"),
                                 Theme::TextStyle::caption, Theme::Tint::secondary));
    column->addWidget(frame);
  }

  // One table for every opening: its scroll position and selection outlive a reload.
  itemsTable_->setParent(box);
  column->addWidget(itemsTable_);
  // Changing its parent hides a widget, so the table has to be shown again after each move.
  itemsTable_->show();
  return box;
}

}  // namespace orrin
