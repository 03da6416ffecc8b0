/*
 * Lets the user review deletion requests of one status at a time and approve, reject, withdraw or
 * execute them. A change of filter or model revision starts a load; the worker turns the requests
 * into shared rows, and showRows puts them into the table and fits the row height. The selection
 * is kept as request ids in selection_, and followState derives the buttons and hints from it, the
 * filter, the running job and the switch. Approving and executing first pass through a dialog that
 * keeps its own copy of what was selected. The widgets must all exist before followState first
 * runs.
 */
#include "Views/Archive/DeletionView.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesFigures.hpp"
#include "Core/Counted.hpp"

namespace orrin {

// --- Texts ----------------------------------------------------------------------------

DeletionActions deletionActions(std::string_view status) {
  // Review shows reject and approve, execute shows withdraw and execute. Every other status, an
  // unknown one included, gives none, so its list is read-only.
  if (status == "proposed") return DeletionActions::review;
  if (status == "approved") return DeletionActions::execute;
  return DeletionActions::none;
}

std::string approveQuestion(std::size_t count) { return counted(static_cast<std::int64_t>(count), "Datei", "Dateien") + " zur Löschung freigeben?"; }

std::string executeQuestion(std::size_t count) { return counted(static_cast<std::int64_t>(count), "Datei", "Dateien") + " jetzt löschen?"; }

// The text names the sum that askExecute adds up over the chosen items, not the size of the whole
// list.
std::string executeMessage(std::int64_t bytes) {
  return "Vor jeder Löschung werden die Kopien erneut geprüft. " + fileByteCount(bytes) + " werden freigegeben.";
}

// Only the first obstacle is told: with the switch off and a job running, the text speaks of the
// switch alone. Nothing comes back exactly when all three are true, which is the same condition
// under which followState enables the execute button, so the hint and the button agree.
std::optional<std::string> executeObstacle(bool switchedOn, bool idle, bool chosen) {
  if (!switchedOn) return "Ausführen ist erst möglich, wenn „Löschen in Apple Fotos und OneDrive zulassen“ eingeschaltet ist.";
  if (!idle) return "Ausführen ist möglich, sobald die laufende Aufgabe beendet ist.";
  if (!chosen) return "Freigaben in der Liste auswählen, um sie auszuführen.";
  return std::nullopt;
}

// Picks the rows worth measuring while it wraps the items, so the UI thread need not look through
// all reasons. For texts of 40, 40 (the same text), 90 and 10 bytes in rows 0 to 3 the candidates
// are (40, 0), (90, 2) and (10, 3), and measured becomes 2, 0, 3.
DeletionRows deletionRows(std::vector<DeletionItem> items) {
  // Upper bound for the rows fitRowHeight asks for a size hint, however long the list is. More
  // than one is kept because the length in bytes only approximates the wrapped height: word breaks
  // and glyph widths matter too.
  constexpr std::size_t measured = 16;
  DeletionRows made;
  made.rows.reserve(items.size());
  std::unordered_set<std::string_view> seen;
  std::vector<std::pair<std::size_t, int>> candidates;  // length, row
  std::string_view previous;
  for (auto& item : items) {
    const auto row = static_cast<int>(made.rows.size());
    // Each item moves into its own heap object before any view of its text is taken. The views in
    // seen and previous therefore stay valid while rows grows, as growing moves the pointers and
    // not the items.
    made.rows.push_back({std::make_shared<const DeletionItem>(std::move(item))});
    const auto& kept = *made.rows.back();
    // An error takes the place of the reason, as it does in the reason column of data(). Both
    // choices must stay the same, or the wrong text is measured.
    const std::string_view text = kept.error ? *kept.error : kept.reason;
    // Neighbours mostly share their reason: it is hashed only when it changes.
    if (row > 0 && text == previous) continue;
    // The test for row > 0 above matters for an empty first text: previous starts out empty as
    // well, and without the test that row would be skipped instead of becoming a candidate.
    previous = text;
    if (seen.insert(text).second) candidates.emplace_back(text.size(), row);
  }
  // With fewer than 16 distinct texts the bound shrinks to their number, so top never lies past
  // the end; an empty list leaves measured empty.
  const auto top = candidates.begin() + static_cast<std::ptrdiff_t>(std::min(measured, candidates.size()));
  // Pairs compare by length first and then by row, so greater puts the longest texts in front, and
  // of two equally long ones the later row. The order behind top is unspecified and not used.
  std::partial_sort(candidates.begin(), top, candidates.end(), std::greater<>());
  for (auto it = candidates.begin(); it != top; ++it) made.measured.push_back(it->second);
  return made;
}

namespace {

/// Cells shortened as `mode` says; a selected row shows its text in the
/// selection's own colour, whatever tint the cell carries.
class CellDelegate : public QStyledItemDelegate {
 public:
  /// `wraps`: the text goes onto as many lines as it needs, else it is shortened by `mode`.
  CellDelegate(Qt::TextElideMode mode, QObject* parent, bool wraps = false)
      : QStyledItemDelegate(parent), mode_(mode), wraps_(wraps) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base class fills the option from the model's roles, the foreground colour among them. It
    // has to run first, or it would overwrite the changes that follow.
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = mode_;
    if (wraps_) option->features |= QStyleOptionViewItem::WrapText;
    else option->features &= ~QStyleOptionViewItem::WrapText;
    // The base class has put the cell's tint into the Text colour. Replacing it here keeps a
    // danger or secondary tint from being drawn on the selection's background.
    if (option->state & QStyle::State_Selected)
      option->palette.setBrush(QPalette::Text, option->palette.brush(QPalette::HighlightedText));
  }

 private:
  Qt::TextElideMode mode_;
  bool wraps_;
};

QLabel* wrapped(const QString& text, Theme::TextStyle style, Theme::Tint tint, QWidget* parent) {
  auto* label = styledLabel(text, style, tint, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// --- DeletionTableModel ---------------------------------------------------------------

DeletionTableModel::DeletionTableModel(QObject* parent) : RowsModel(parent) {}

void DeletionTableModel::setRows(std::vector<DeletionRow> rows) {
  replaceRows(rows_, std::move(rows), [](const DeletionRow& row) { return row->id; });
}

int DeletionTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeletionTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant DeletionTableModel::data(const QModelIndex& index, int role) const {
  // Also rejects rows and columns out of range and indexes of another model, so the unchecked
  // access to rows_ below stays within its bounds.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto& item = *rows_[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case sourceColumn: {
      const auto kindSymbol = toQString(symbol(item.file.sourceKind));
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return toQString(item.file.sourceName);
      if (role == Qt::DecorationRole) return Theme::symbolIcon(kindSymbol);
      if (role == SymbolRole) return kindSymbol;
      return {};
    }
    case fileColumn:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return toQString(item.file.relPath);
      return {};
    case sizeColumn:
      if (role == Qt::DisplayRole) return toQString(fileByteCount(item.file.size));
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case copiesColumn:
      if (role == Qt::DisplayRole) return QString::number(item.verifiedCopies);
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case reasonColumn: {
      // One tint serves both roles below: TintRole gives its name, ForegroundRole its colour. They
      // cannot drift apart.
      const auto tint = item.error ? Theme::Tint::danger : Theme::Tint::secondary;
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return toQString(item.error.value_or(item.reason));
      if (role == TintRole) return Theme::name(tint);
      if (role == Qt::ForegroundRole) return Theme::textColor(tint);
      return {};
    }
    default: return {};
  }
}

QVariant DeletionTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The headings of the two number columns are right-aligned like their cells. The other headings
  // get no alignment from here and take the header's default, which the view sets to left.
  if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole &&
      (section == sizeColumn || section == copiesColumn))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case sourceColumn: return QStringLiteral("Quelle");
    case fileColumn: return QStringLiteral("Datei");
    case sizeColumn: return QStringLiteral("Größe");
    case copiesColumn: return QStringLiteral("Kopien");
    case reasonColumn: return QStringLiteral("Begründung");
    default: return {};
  }
}

// --- DeletionView ---------------------------------------------------------------------

DeletionView::DeletionView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), load_(model, this) {
  setObjectName(QStringLiteral("deletionView"));
  model_.armDeletionSwitch();
  // The rules, the actions and the list together need more height than the
  // smallest window has: the page scrolls rather than cutting the rules.
  auto* page = scrolledPage(this, QStringLiteral("deletionPage"));
  auto* layout = column(page, 24, 16);

  auto* header = new PageHeader(QStringLiteral("Löschfreigaben"), QStringLiteral("Cloud-Speicher kontrolliert reduzieren"),
                                QStringLiteral("trash.slash"), this);
  propose_ = new QPushButton(Theme::symbolIcon(QStringLiteral("list.bullet.clipboard")),
                             QStringLiteral("Vorschläge erzeugen"), header);
  propose_->setObjectName(QStringLiteral("proposeButton"));
  connect(propose_, &QPushButton::clicked, this, [this] { model_.proposeDeletions(); });
  header->accessory()->addWidget(propose_);
  layout->addWidget(header);
  layout->addWidget(rulesCard());
  layout->addWidget(actionRow());
  executeHint_ = styledLabel(QString(), Theme::TextStyle::caption, Theme::Tint::secondary, this);
  executeHint_->setObjectName(QStringLiteral("executeHint"));
  executeHint_->setWordWrap(true);
  executeHint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(executeHint_);

  empty_ = new EmptyHint(QStringLiteral("Keine Einträge"), QStringLiteral("checkmark.circle"), this);
  empty_->setObjectName(QStringLiteral("emptyHint"));
  Theme::mark(empty_, Theme::Tint::secondary, QStringLiteral("checkmark.circle"));
  layout->addWidget(empty_);
  rows_ = new DeletionTableModel(this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("deletionTable"));
  // The model must be set before the selection model is connected further down: setModel gives the
  // view a new selection model, and a connection to the earlier one would hear nothing.
  table_->setModel(rows_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  // The reason is read whole, on as many lines as its column needs; the
  // other cells keep to one line.
  table_->setWordWrap(true);
  table_->setIconSize(QSize(16, 16));
  // A view does not own its delegates, so the table is passed as their parent and deletes them.
  // The delegates set for a column below take precedence over this one.
  table_->setItemDelegate(new CellDelegate(Qt::ElideRight, table_));
  table_->setItemDelegateForColumn(DeletionTableModel::fileColumn, new CellDelegate(Qt::ElideMiddle, table_));
  table_->setItemDelegateForColumn(DeletionTableModel::reasonColumn, new CellDelegate(Qt::ElideRight, table_, true));
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setMinimumSectionSize(24);
  // One height for every row: a long list is not measured row by row.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  auto* columns = table_->horizontalHeader();
  columns->setHighlightSections(false);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  columns->setMinimumSectionSize(60);
  columns->setSectionResizeMode(DeletionTableModel::sourceColumn, QHeaderView::Fixed);
  // The file and reason columns share the width that the three fixed columns leave. Resizing the
  // window therefore changes the reason column and, through sectionResized, the row height.
  columns->setSectionResizeMode(DeletionTableModel::fileColumn, QHeaderView::Stretch);
  columns->setSectionResizeMode(DeletionTableModel::sizeColumn, QHeaderView::Fixed);
  columns->setSectionResizeMode(DeletionTableModel::copiesColumn, QHeaderView::Fixed);
  columns->setSectionResizeMode(DeletionTableModel::reasonColumn, QHeaderView::Stretch);
  columns->resizeSection(DeletionTableModel::sourceColumn, 150);
  columns->resizeSection(DeletionTableModel::sizeColumn, 90);
  columns->resizeSection(DeletionTableModel::copiesColumn, 60);
  // A narrower reason column needs more lines. The header tells of a
  // stretched column before it has taken its new width: the rows are
  // measured once it has.
  connect(
      columns, &QHeaderView::sectionResized, table_,
      [this](int section) {
        if (section == DeletionTableModel::reasonColumn) fitRowHeight();
      },
      Qt::QueuedConnection);
  table_->setMinimumHeight(220);
  layout->addWidget(table_, 1);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DeletionView::takeSelection);

  connect(&model_, &AppModel::revisionChanged, this, &DeletionView::load);
  connect(&model_, &AppModel::jobChanged, this, &DeletionView::followState);
  // Gives the pane a defined state before the first answer arrives: the empty hint instead of the
  // table, and, through takeSelection and followState, the right buttons. It needs every widget
  // built above.
  showRows({});
  load();
}

// Besides building the card it sets enabled_, enabledNote_ and disabledWarning_, which followState
// uses without a null check.
QWidget* DeletionView::rulesCard() {
  auto* card = new Card(this);
  card->setObjectName(QStringLiteral("rulesCard"));
  auto* body = card->body();
  body->setSpacing(6);
  auto* heading = new SymbolLabel(QStringLiteral("Regeln"), QStringLiteral("shield.lefthalf.filled"),
                                  Theme::Tint::primary, Theme::TextStyle::headline, card);
  body->addWidget(heading);
  body->addWidget(wrapped(
      QStringLiteral("Vorgeschlagen werden nur Dateien aus Apple Fotos und OneDrive, deren identischer, intakter "
                     "Inhalt im NAS und im unabhängigen Backup auf nachweislich getrennten Geräten liegt. Google "
                     "Takeout, NAS und Backup werden nie gelöscht, Platzhalter ebenfalls nicht. Unmittelbar vor der "
                     "Ausführung werden NAS- und Backup-Kopie erneut gelesen und geprüft; lokale Dateien wandern in "
                     "den Papierkorb, Apple-Fotos-Objekte nach „Zuletzt gelöscht“. Für Apple Fotos ist Vollzugriff "
                     "erforderlich."),
      Theme::TextStyle::callout, Theme::Tint::secondary, card));
  enabled_ = new QCheckBox(QStringLiteral("Löschen in Apple Fotos und OneDrive zulassen"), card);
  enabled_->setObjectName(QStringLiteral("deletionEnabled"));
  enabled_->setToolTip(
      QStringLiteral("Standard: aus. Ohne diesen Schalter werden Freigaben nur gespeichert, nichts wird gelöscht."));
  // Set before toggled is connected. Otherwise a stored "on" would be written back at once, and
  // followState would run while the buttons of actionRow do not exist yet.
  enabled_->setChecked(model_.setting(AppSettings::deletionEnabled));
  body->addWidget(enabled_);
  // On Linux the photo library is a folder: deleted objects are moved into
  // its "Zuletzt gelöscht" folder and stay there, on this computer only.
  enabledNote_ = wrapped(QStringLiteral("Apple Fotos fragt vor dem Löschen je Bündel von bis zu 50 Objekten selbst "
                                        "nach. Gelöschte Objekte werden in den Ordner „Zuletzt gelöscht“ der "
                                        "Mediathek verschoben und bleiben dort, bis du sie selbst entfernst."),
                         Theme::TextStyle::caption, Theme::Tint::secondary, card);
  enabledNote_->setObjectName(QStringLiteral("enabledNote"));
  body->addWidget(enabledNote_);
  disabledWarning_ =
      new SymbolLabel(QStringLiteral("Löschen ist ausgeschaltet. Freigaben werden gespeichert, aber nichts wird gelöscht."),
                      QStringLiteral("lock.fill"), Theme::Tint::warning, Theme::TextStyle::callout, card);
  disabledWarning_->setObjectName(QStringLiteral("disabledWarning"));
  Theme::mark(disabledWarning_, Theme::Tint::warning, QStringLiteral("lock.fill"));
  auto font = disabledWarning_->label()->font();
  font.setWeight(QFont::Medium);
  disabledWarning_->label()->setFont(font);
  disabledWarning_->label()->setWordWrap(true);
  body->addWidget(disabledWarning_);
  // The model hands the stored value to the deletion executor on every change.
  connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
    // Stored first, then the pane is updated. followState reads the check box itself and not the
    // setting.
    model_.settings().setValue(AppSettings::deletionEnabled.name, on);
    followState();
  });
  return card;
}

// Sets statusPicker_ and the four action buttons. All four are created once and stay in the
// layout; followState shows the pair that fits the filter.
QWidget* DeletionView::actionRow() {
  auto* segments = new QWidget;
  segments->setObjectName(QStringLiteral("statusPicker"));
  // A segment's id is its index in deletionStatuses, as the size is read before the entry is
  // added: "proposed" gets 0, "approved" 1. The click handler and setFilter both index by that id,
  // so the two orders must match.
  std::vector<Segment> choices;
  for (const auto& status : deletionStatuses)
    choices.push_back({toQString(status.label), static_cast<int>(choices.size()),
                       QStringLiteral("status.") + toQString(status.value)});
  int current = 0;
  for (std::size_t i = 0; i < std::size(deletionStatuses); ++i)
    if (deletionStatuses[i].value == filter_) current = static_cast<int>(i);
  statusPicker_ = segmentedPicker(segments, QStringLiteral("Status"), choices, current);
  connect(statusPicker_, &QButtonGroup::idClicked, this,
          [this](int id) { setFilter(std::string(deletionStatuses[static_cast<std::size_t>(id)].value)); });
  auto* buttons = new QWidget;
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addStretch(1);
  auto* row = new WrapRow(segments, buttons, 8, this);
  row->setObjectName(QStringLiteral("actionRow"));

  const auto button = [buttons, line](const QString& text, const QString& name) {
    auto* b = new QPushButton(text, buttons);
    b->setObjectName(name);
    line->addWidget(b, 0, Qt::AlignVCenter);
    return b;
  };
  reject_ = button(QStringLiteral("Ablehnen"), QStringLiteral("rejectButton"));
  approve_ = button(QStringLiteral("Freigeben …"), QStringLiteral("approveButton"));
  makeProminent(approve_);
  withdraw_ = button(QStringLiteral("Zurückziehen"), QStringLiteral("withdrawButton"));
  execute_ = button(QStringLiteral("Ausführen …"), QStringLiteral("executeButton"));
  makeDestructive(execute_);

  // The ids are read at the moment of the click. Rejecting and withdrawing take effect without a
  // question, unlike the two actions connected below.
  connect(reject_, &QPushButton::clicked, this, [this] { model_.setDeletionStatus(selectedIDs(), "rejected"); });
  // A withdrawn approval does not return to the proposals.
  connect(withdraw_, &QPushButton::clicked, this, [this] { model_.setDeletionStatus(selectedIDs(), "rejected"); });
  connect(approve_, &QPushButton::clicked, this, &DeletionView::confirmApprove);
  connect(execute_, &QPushButton::clicked, this, &DeletionView::confirmExecute);
  return row;
}

void DeletionView::setFilter(const std::string& status) {
  // Clicking the segment already shown neither drops the selection nor loads again.
  if (status == filter_) return;
  filter_ = status;
  // Keeps the picker right when the filter is set by code. Checking a button this way does not
  // emit idClicked, so setFilter is not entered a second time.
  for (std::size_t i = 0; i < std::size(deletionStatuses); ++i)
    if (deletionStatuses[i].value == status) statusPicker_->button(static_cast<int>(i))->setChecked(true);
  // The rows shown belong to the status left: nothing of them may be acted on.
  table_->clearSelection();
  // Cleared by hand as well, since the table reports a change only if it had something selected.
  // followState then disables the actions at once, before the new rows arrive.
  selection_.clear();
  followState();
  load();
}

void DeletionView::load() {
  // A list asked for under an older status or revision arrives late: dropped.
  const auto status = filter_;
  // The status is captured by value: the query runs on the database worker and must not read
  // filter_, which the UI thread may change meanwhile.
  load_.run([status](OrrinDatabase& db) { return deletionRows(db.deletionRequests(status)); },
            [this](const DeletionRows& rows) { showRows(rows); }, DeletionRows{});
}

void DeletionView::showRows(const DeletionRows& rows) {
  // The rows change in place: the selection moves with its rows, and rows
  // that left take their part of it along.
  restoring_ = true;
  // While the rows change, the selection model may report changes in the middle of the update.
  // restoring_ makes takeSelection ignore these, and the call at the end reads the selection once
  // from the finished rows.
  rows_->setRows(rows.rows);
  restoring_ = false;
  const bool none = rows_->rowCount() == 0;
  empty_->setVisible(none);
  table_->setVisible(!none);
  // Comes after setRows, because the row numbers in measured refer to the rows just set.
  fitRowHeight();
  takeSelection();
}

void DeletionView::fitRowHeight() {
  // Only the rows of the longest reasons are measured, chosen on the
  // database worker: the table's rows are those of the answer shown.
  const auto& shown = load_.shown();
  // The floor for every row, also for an empty list or before the first answer. With a floor of 24
  // and hints of 20, 58 and 41, all rows become 58 high.
  int height = table_->verticalHeader()->minimumSectionSize();
  // QTableView declares sizeHintForRow protected, while the base class has it public; hence the
  // call goes through a base pointer.
  const QAbstractItemView* view = table_;
  if (shown)
    for (const int row : shown->measured) height = std::max(height, view->sizeHintForRow(row));
  auto* rowsHeader = table_->verticalHeader();
  // A resize that leaves the height as it was ends here, without laying out the table again.
  if (height == rowsHeader->defaultSectionSize()) return;
  {
    // The header would tell of each row on its own; the table is laid out once instead.
    const QSignalBlocker quiet(rowsHeader);
    rowsHeader->setDefaultSectionSize(height);
  }
  // With the header's signals blocked the table has not heard of the new height, so it must be
  // laid out explicitly.
  table_->doItemsLayout();
}

void DeletionView::takeSelection() {
  if (restoring_) return;
  // Rebuilt from the table each time and kept as ids, not row numbers: a row number would point to
  // another request once a reload adds or removes rows.
  selection_.clear();
  for (const auto& index : table_->selectionModel()->selectedRows())
    selection_.insert(rows_->rows()[static_cast<std::size_t>(index.row())]->id);
  followState();
}

// Can be called at any time, as it computes everything afresh from the current state. Example:
// under "approved" with two rows selected, no job and the switch off, withdraw is enabled, execute
// is disabled and the hint names the switch.
void DeletionView::followState() {
  const auto actions = deletionActions(filter_);
  // While a job runs the model would drop the request: nothing is offered.
  const bool idle = !model_.job();
  // Every selection action needs both a selection and an idle model. Execute needs the switch in
  // addition; withdrawing an approval stays possible without it.
  const bool chosen = !selection_.empty() && idle;
  const bool enabled = enabled_->isChecked();
  propose_->setEnabled(idle);
  reject_->setVisible(actions == DeletionActions::review);
  approve_->setVisible(actions == DeletionActions::review);
  withdraw_->setVisible(actions == DeletionActions::execute);
  execute_->setVisible(actions == DeletionActions::execute);
  reject_->setEnabled(chosen);
  approve_->setEnabled(chosen);
  withdraw_->setEnabled(chosen);
  execute_->setEnabled(chosen && enabled);
  // A disabled button cannot answer a click: the reason stands beside it.
  const auto obstacle = executeObstacle(enabled, idle, !selection_.empty());
  const auto why = obstacle ? toQString(*obstacle) : QString();
  execute_->setToolTip(obstacle ? why : QStringLiteral("Die ausgewählten Freigaben jetzt löschen"));
  executeHint_->setText(why);
  executeHint_->setVisible(actions == DeletionActions::execute && obstacle);
  enabledNote_->setVisible(enabled);
  disabledWarning_->setVisible(!enabled);
}

// The ids come out ascending and without duplicates, as selection_ is a set; this need not be the
// order of the table.
std::vector<std::int64_t> DeletionView::selectedIDs() const { return {selection_.begin(), selection_.end()}; }

// Returns copies in table order, so that the execute dialog keeps whole items even if the rows are
// replaced while it is open.
std::vector<DeletionItem> DeletionView::selected() const {
  std::vector<DeletionItem> chosen;
  for (const auto& row : rows_->rows())
    if (selection_.contains(row->id)) chosen.push_back(*row);
  return chosen;
}

// The box deletes itself once closed, so each question builds a new one and no pointer to it is
// kept. The label is looked up by Qt's internal object name; if it is not found, the question
// merely keeps its normal font.
QMessageBox* DeletionView::confirmation(const QString& name) {
  auto* box = new QMessageBox(this);
  box->setObjectName(name);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::NoIcon);
  if (auto* question = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
    question->setFont(Theme::font(Theme::TextStyle::headline));
  return box;
}

void DeletionView::explain(QMessageBox* box, const QString& message) {
  // Must come before the lookup: Qt creates the informative label only when such a text is set.
  box->setInformativeText(message);
  // Wide enough that the explanation reads as one or two lines.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setMinimumWidth(340);
}

// Only the confirming button is held, so cancelling stays possible during a job. The connection
// has the box as its context and ends with it, so confirm is not touched after the box is gone.
void DeletionView::holdWhileBusy(QPushButton* confirm, QMessageBox* box) {
  // A job started meanwhile would make the model drop the request silently.
  const auto follow = [this, confirm] { confirm->setEnabled(!model_.job()); };
  follow();
  connect(&model_, &AppModel::jobChanged, box, follow);
}

void DeletionView::confirmApprove() {
  // What the dialog names is what it approves, whatever reloads meanwhile.
  const auto ids = selectedIDs();
  auto* box = confirmation(QStringLiteral("approveConfirmation"));
  const auto title = toQString(approveQuestion(ids.size()));
  box->setWindowTitle(title);
  box->setText(title);
  explain(box, QStringLiteral("Es wird noch nichts gelöscht. Die Ausführung ist ein eigener Schritt."));
  auto* confirm = box->addButton(QStringLiteral("Freigeben"), QMessageBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("confirmApproveButton"));
  auto* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  // Return confirms here, since an approval alone deletes nothing; askExecute makes cancel the
  // default instead.
  box->setDefaultButton(confirm);
  box->setEscapeButton(cancel);
  holdWhileBusy(confirm, box);
  // The result code says nothing dependable about custom buttons, so the clicked button itself is
  // compared. Escape counts as cancel and changes nothing.
  connect(box, &QMessageBox::finished, this, [this, box, confirm, ids] {
    if (box->clickedButton() == confirm) model_.setDeletionStatus(ids, "approved");
  });
  box->open();
}

void DeletionView::confirmExecute() {
  // A folder source that is not connected refuses the deletion before any question.
  auto items = selected();
  std::vector<std::int64_t> folders;
  for (const auto& item : items)
    if (item.file.sourceKind == SourceKind::oneDrive) folders.push_back(item.file.sourceID);
  // Only OneDrive items contribute a source to wait for. The items move into the callback, which
  // owns them until askExecute is called.
  model_.whenConnected(folders, this, [this, items = std::move(items)] { askExecute(items); });
}

void DeletionView::askExecute(const std::vector<DeletionItem>& items) {
  std::int64_t bytes = 0;
  // Summed through saturatingAdd because overflow of a plain signed addition would be undefined
  // behaviour.
  for (const auto& item : items) bytes = DuplicatesFigures::saturatingAdd(bytes, item.file.size);
  auto* box = confirmation(QStringLiteral("executeConfirmation"));
  const auto title = toQString(executeQuestion(items.size()));
  box->setWindowTitle(title);
  box->setText(title);
  explain(box, toQString(executeMessage(bytes)));
  auto* confirm = box->addButton(QStringLiteral("Endgültig ausführen"), QMessageBox::DestructiveRole);
  confirm->setObjectName(QStringLiteral("confirmExecuteButton"));
  makeDestructive(confirm);
  auto* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  // A slip of the Return key must not delete anything.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  holdWhileBusy(confirm, box);
  // The items are captured by value: open() returns at once, and the reference passed in may be
  // gone by the time the user answers. Exactly the items counted in the question are handed to the
  // model.
  connect(box, &QMessageBox::finished, this, [this, box, confirm, items] {
    if (box->clickedButton() == confirm) model_.executeDeletions(items);
  });
  box->open();
}

}  // namespace orrin
