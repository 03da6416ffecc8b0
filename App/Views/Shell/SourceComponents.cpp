/*
 * Builds the widgets that list file locations and manage sources: a location table with its model,
 * a status label, a source row, a menu for adding sources and a confirmation for removing one. The
 * widgets hold a reference to the AppModel, which must outlive them, and pass the user's actions
 * on to it. In the other direction they follow its signals for source status, jobs and the list of
 * sources, and each also brings itself up to date once in its constructor. Removal takes two
 * steps: the row only emits a request, and the confirmation calls the model after a yes.
 */
#include "Views/Shell/SourceComponents.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourcePresentation.hpp"
#include "Views/Shell/Theme.hpp"

namespace orrin {

namespace {

// The switch has no default, so a compiler can warn when a new tone lacks a case. The return after
// it covers a value outside the enumeration.
Theme::Tint tintOf(StatusTone tone) {
  switch (tone) {
    case StatusTone::plain: return Theme::Tint::primary;
    case StatusTone::ok: return Theme::Tint::ok;
    case StatusTone::warning: return Theme::Tint::warning;
    case StatusTone::danger: return Theme::Tint::danger;
  }
  return Theme::Tint::primary;
}

/// Paths keep their start and their file name; the middle goes first.
class MiddleElidingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // The view has already put its own elide mode into the option, so setting it here overrides that
  // for the column using this delegate.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
  }
};

/// 150, or wider where the font needs more room for the longest status text.
int statusColumnWidth(const QFont& font) {
  const QFontMetrics metrics(font);
  int widest = 0;
  // Measures the real texts from locationStatus() rather than a fixed sample, so a reworded status
  // still fits. A new Availability value must be added to this list to be counted.
  for (const auto availability :
       {Availability::local, Availability::placeholder, Availability::remote, Availability::unreadable}) {
    FileLocation plain;
    plain.availability = availability;
    widest = std::max(widest, metrics.horizontalAdvance(toQString(locationStatus(plain).text)));
  }
  FileLocation flagged;
  flagged.hashMismatch = true;
  widest = std::max(widest, metrics.horizontalAdvance(toQString(locationStatus(flagged).text)));
  // Cleared so that the text for a missing file is measured without the mismatch flag.
  flagged.hashMismatch = false;
  flagged.missingSince = 0;
  widest = std::max(widest, metrics.horizontalAdvance(toQString(locationStatus(flagged).text)));
  // A widest text of 120 pixels gives 134 and therefore 150, while one of 160 gives 174. The 14
  // extra pixels leave room around the text.
  return std::max(150, widest + 14);
}

}  // namespace

// --- LocationTableModel ----------------------------------------------------------------

LocationTableModel::LocationTableModel(QObject* parent) : PagedRows(parent) {}

void LocationTableModel::setLocations(std::vector<FileLocation> locations) { setRows(std::move(locations)); }

// A table has no child rows, so a valid parent, which would be a cell, has no columns.
int LocationTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

// Answers each role from the row's FileLocation and returns an empty QVariant for a role the
// column does not serve, which leaves the view to its default. The index check comes first because
// the row number is used unchecked to index the vector.
QVariant LocationTableModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto& location = rows()[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case sourceColumn: {
      const auto kindSymbol = toQString(symbol(location.sourceKind));
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return toQString(location.sourceName);
      if (role == Qt::DecorationRole) return Theme::symbolIcon(kindSymbol);
      if (role == SymbolRole) return kindSymbol;
      return {};
    }
    case pathColumn:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return toQString(location.relPath);
      return {};
    case sizeColumn:
      if (role == Qt::DisplayRole) return toQString(fileByteCount(location.size));
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case statusColumn: {
      // Text and tint come from the same status, so wording and colour cannot disagree.
      const auto status = locationStatus(location);
      const auto tint = tintOf(status.tone);
      if (role == Qt::DisplayRole) return toQString(status.text);
      // The tint name is given for a plain status too, whereas the foreground role below leaves
      // that one out.
      if (role == TintRole) return Theme::name(tint);
      // The default colour stays the view's own, so selection and dark mode keep working.
      if (role == Qt::ForegroundRole && status.tone != StatusTone::plain) return Theme::textColor(tint);
      return {};
    }
    default: return {};
  }
}

QVariant LocationTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Must come before the next test, which hands every role but the display role to the base class.
  // It sets the size heading right-aligned like the numbers below it.
  if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == sizeColumn)
    return int(Qt::AlignRight | Qt::AlignVCenter);
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case sourceColumn: return QStringLiteral("Quelle");
    case pathColumn: return QStringLiteral("Pfad");
    case sizeColumn: return QStringLiteral("Größe");
    case statusColumn: return QStringLiteral("Status");
    default: return {};
  }
}

// --- LocationTable ---------------------------------------------------------------------

LocationTable::LocationTable(AppModel& model, QWidget* parent)
    : ListTable(parent), model_(model), rows_(new LocationTableModel(this)) {
  setObjectName(QStringLiteral("locationTable"));
  setModel(rows_);
  // Nothing can be selected, so the context menu works on the row under the pointer instead.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setAlternatingRowColors(true);
  setWordWrap(false);
  setIconSize(QSize(16, 16));
  // The view does not take ownership of a column delegate; the table as parent frees it.
  setItemDelegateForColumn(LocationTableModel::pathColumn, new MiddleElidingDelegate(this));
  verticalHeader()->hide();
  // Every row is as high: a long list is laid out without measuring its rows.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(24);
  auto* header = horizontalHeader();
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // This minimum holds for every column, so the higher limit of the source column needs the
  // handler at the end of this constructor.
  header->setMinimumSectionSize(90);
  header->setSectionResizeMode(LocationTableModel::sourceColumn, QHeaderView::Interactive);
  // The path column takes the width the other three leave over.
  header->setSectionResizeMode(LocationTableModel::pathColumn, QHeaderView::Stretch);
  header->setSectionResizeMode(LocationTableModel::sizeColumn, QHeaderView::Fixed);
  header->setSectionResizeMode(LocationTableModel::statusColumn, QHeaderView::Fixed);
  header->resizeSection(LocationTableModel::sourceColumn, 160);
  header->resizeSection(LocationTableModel::sizeColumn, 90);
  // Measured once with the font the table has at this point.
  header->resizeSection(LocationTableModel::statusColumn, statusColumnWidth(font()));
  // The source column may be narrowed to 120, no further.
  connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
    // The inner call emits sectionResized again, now with 120, which is not below the limit, so
    // the recursion ends after one step.
    if (section == LocationTableModel::sourceColumn && size < 120) header->resizeSection(section, 120);
  });
}

void LocationTable::setLocations(std::vector<FileLocation> locations) { rows_->setLocations(std::move(locations)); }

// Adds the reveal action when revealTarget() finds a location for the ids and otherwise leaves the
// menu untouched, which contextMenuEvent() recognises by the menu being empty.
void LocationTable::fillMenu(QMenu& menu, const std::vector<std::int64_t>& ids) {
  const auto target = revealTarget(rows_->locations(), ids);
  if (!target) return;
  auto* reveal = menu.addAction(QStringLiteral("Im Dateimanager zeigen"));
  reveal->setObjectName(QStringLiteral("revealAction"));
  // The action holds its own copy of the location, so a reload while the menu is open cannot
  // change what is revealed.
  connect(reveal, &QAction::triggered, this, [this, location = *target] { model_.reveal(location); });
}

void LocationTable::contextMenuEvent(QContextMenuEvent* event) {
  std::vector<std::int64_t> ids;
  if (const auto index = indexAt(viewport()->mapFrom(this, event->pos())); index.isValid())
    ids.push_back(rows_->locations()[static_cast<std::size_t>(index.row())].id);
  auto* menu = new QMenu(this);
  // popup() returns at once, so the menu has to outlive this method and deletes itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  fillMenu(*menu, ids);
  if (menu->isEmpty()) {
    // A menu that was never shown is never closed either, so the delete-on-close attribute would
    // not free it.
    delete menu;
    return;
  }
  menu->popup(event->globalPos());
}

// --- SourceStatusLabel -------------------------------------------------------------------

SourceStatusLabel::SourceStatusLabel(AppModel& model, Source source, QWidget* parent)
    : QWidget(parent),
      model_(model),
      source_(std::move(source)),
      label_(new TintedIconLabel({}, {}, Theme::Tint::secondary, Theme::TextStyle::caption, this)) {
  setObjectName(QStringLiteral("sourceStatus"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_);
  // The signal reports later changes only; the direct call below shows what the model knows
  // already.
  connect(&model_, &AppModel::sourceStatusChanged, this, &SourceStatusLabel::showStatus);
  showStatus();
}

void SourceStatusLabel::setSource(Source source) {
  source_ = std::move(source);
  showStatus();
}

QString SourceStatusLabel::text() const { return label_->text(); }

// Looks up the source by id in the model's known states and lets sourceStatusText() decide whether
// there is anything to say. A source without an entry is passed on as none, which differs from any
// known status.
void SourceStatusLabel::showStatus() {
  const auto& known = model_.sourceStatus();
  const auto entry = known.find(source_.id);
  const auto status = sourceStatusText(
      source_, entry == known.end() ? std::nullopt : std::optional<SourceAccess::Status>(entry->second));
  // A hidden widget takes no room in its layout, so a row without a status closes the gap.
  setVisible(status.has_value());
  if (!status) {
    label_->set({}, {}, Theme::Tint::secondary);
    // Setting an invalid QVariant removes a dynamic property, so no tint or symbol of an earlier
    // status lingers.
    setProperty("tint", QVariant());
    setProperty("symbol", QVariant());
    return;
  }
  const auto tint = tintOf(status->tone);
  label_->set(toQString(status->text), toQString(status->symbol), tint);
  label_->setTitleTint(tint);
  Theme::mark(this, tint, toQString(status->symbol));
}

// --- SourceRow ---------------------------------------------------------------------------

SourceRow::SourceRow(AppModel& model, Source source, QWidget* parent)
    : QWidget(parent), model_(model), source_(std::move(source)), remove_(new QPushButton(QStringLiteral("Entfernen"))) {
  setObjectName(QStringLiteral("sourceRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);

  auto* symbolFrame = new QWidget(this);
  // A fixed width makes the names start at the same place in every row, however wide the symbol
  // is.
  symbolFrame->setFixedWidth(24);
  auto* symbolLayout = new QHBoxLayout(symbolFrame);
  symbolLayout->setContentsMargins(0, 0, 0, 0);
  auto* kindSymbol = new SymbolView(toQString(symbol(source_.kind)), 18, Theme::Tint::accent, symbolFrame);
  kindSymbol->setObjectName(QStringLiteral("kindSymbol"));
  symbolLayout->addWidget(kindSymbol, 0, Qt::AlignCenter);
  row->addWidget(symbolFrame, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* name = new ElidedLabel(toQString(source_.name), Theme::TextStyle::body);
  name->setFullTextToolTip(true);
  name->setObjectName(QStringLiteral("sourceName"));
  auto* detail = new ElidedLabel(toQString(sourceDetail(source_, photoLibraryFolder())), Theme::TextStyle::caption,
                                 Theme::Tint::secondary, Qt::ElideMiddle);
  detail->setObjectName(QStringLiteral("sourceDetail"));
  column->addWidget(name);
  column->addWidget(detail);
  column->addWidget(new SourceStatusLabel(model_, source_, this));
  // The stretch of 1 gives the texts the spare width and keeps the buttons at the right edge.
  row->addLayout(column, 1);

  // A photo library gets no reassign button, so code using reassign_ has to test it for null, as
  // followJob() does.
  if (source_.kind != SourceKind::applePhotos) {
    reassign_ = new QPushButton(QStringLiteral("Neu zuordnen"), this);
    reassign_->setObjectName(QStringLiteral("reassignButton"));
    connect(reassign_, &QPushButton::clicked, this, [this] { model_.reassignSource(source_); });
    row->addWidget(reassign_, 0, Qt::AlignVCenter);
  }
  remove_->setObjectName(QStringLiteral("removeButton"));
  // The row only reports the wish; whoever receives the signal decides whether to ask first.
  connect(remove_, &QPushButton::clicked, this, [this] { Q_EMIT removeRequested(source_); });
  row->addWidget(remove_, 0, Qt::AlignVCenter);

  connect(&model_, &AppModel::jobChanged, this, &SourceRow::followJob);
  followJob();
}

// Both buttons are usable only while the model has no job, so no change to a source is started
// from here during one.
void SourceRow::followJob() {
  const bool idle = !model_.job();
  if (reassign_) reassign_->setEnabled(idle);
  remove_->setEnabled(idle);
}

// --- AddSourceMenu -------------------------------------------------------------------------

AddSourceMenu::AddSourceMenu(AppModel& model, QWidget* parent)
    : QToolButton(parent), model_(model), entries_(new QMenu(this)) {
  setObjectName(QStringLiteral("addSourceMenu"));
  setText(QStringLiteral("Quelle hinzufügen"));
  setIcon(Theme::symbolIcon(QStringLiteral("plus")));
  setProperty("symbol", QStringLiteral("plus"));
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setPopupMode(QToolButton::InstantPopup);
  giveMenuArrowRoom(this);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Actions are added one per entry and in the same order, which updateEntries() relies on to
  // match them by index.
  for (const auto& entry : addSourceEntries()) {
    const auto symbolName = toQString(entry.symbol);
    auto* action = entries_->addAction(Theme::symbolIcon(symbolName), toQString(entry.title));
    action->setProperty("symbol", symbolName);
    const auto message = entry.message ? std::optional(toQString(*entry.message)) : std::nullopt;
    // Kind and message are captured by value, because the loop variables are gone by the time the
    // action is triggered.
    connect(action, &QAction::triggered, this, [this, kind = entry.kind, message] { model_.addSource(kind, message); });
  }
  setMenu(entries_);
  // The entries are checked on opening as well as on each change of the sources.
  connect(entries_, &QMenu::aboutToShow, this, &AddSourceMenu::updateEntries);
  connect(&model_, &AppModel::sourcesChanged, this, &AddSourceMenu::updateEntries);
  updateEntries();
}

void AddSourceMenu::updateEntries() {
  // The photo library can be registered once.
  const auto actions = entries_->actions();
  const auto& entries = addSourceEntries();
  // Pairs action i with entry i. The second bound stops the loop should there be fewer actions
  // than entries.
  for (std::size_t i = 0; i < entries.size() && i < static_cast<std::size_t>(actions.size()); ++i)
    if (entries[i].kind == SourceKind::applePhotos)
      actions[static_cast<qsizetype>(i)]->setEnabled(model_.sourcesOfKind(SourceKind::applePhotos).empty());
}

// --- RemoveSourceConfirmation ------------------------------------------------------------------

RemoveSourceConfirmation::RemoveSourceConfirmation(AppModel& model, QWidget* parent)
    : QMessageBox(parent), model_(model) {
  setObjectName(QStringLiteral("removeSourceConfirmation"));
  setIconPixmap(Theme::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 40, Theme::warning(),
                                    devicePixelRatioF()));
  // The question stands out above its explanation.
  if (auto* question = findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
    question->setFont(Theme::font(Theme::TextStyle::headline));
  setInformativeText(toQString(removeSourceMessage));
  remove_ = addButton(toQString(removeSourceAction), QMessageBox::DestructiveRole);
  remove_->setObjectName(QStringLiteral("confirmRemoveButton"));
  makeDestructive(remove_);
  cancel_ = addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  cancel_->setObjectName(QStringLiteral("cancelRemoveButton"));
  // A slip of the Return key must not remove anything.
  setDefaultButton(cancel_);
  // Escape and closing the window count as this button, so they end without a removal.
  setEscapeButton(cancel_);
  // Gives the dialog its title for the state in which no source is chosen.
  setRemoving(std::nullopt);
  connect(this, &QMessageBox::finished, this, &RemoveSourceConfirmation::answered);
}

// open() returns at once and the answer arrives later in answered(), so the source is kept in
// removing_ until then.
void RemoveSourceConfirmation::ask(const Source& source) {
  setRemoving(source);
  open();
}

// Sets the source and the wording together, so the question always names what would be removed.
void RemoveSourceConfirmation::setRemoving(std::optional<Source> source) {
  removing_ = std::move(source);
  const auto title = toQString(removeSourceTitle(removing_));
  setWindowTitle(title);
  setText(title);
}

void RemoveSourceConfirmation::answered() {
  // Copied first, because setRemoving() below empties removing_. The dialog is thus back in its
  // neutral state before the model is called.
  const auto source = removing_;
  // The clicked button is compared directly, as the result code of a message box says nothing
  // reliable about custom buttons.
  const bool confirmed = clickedButton() == remove_;
  setRemoving(std::nullopt);
  if (confirmed && source) model_.removeSource(*source);
}

}  // namespace orrin
