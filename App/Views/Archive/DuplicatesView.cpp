/*
 * Lets the user look through duplicates and remove them after a question. load() has read() fetch
 * lists, verdicts and finished rows from the database; showLoaded() then repairs the selections,
 * fills the row models and rebuilds header and detail from the answer that shown() returns. The
 * delegate paints the rows and asks their model for thumbnails. A removal passes a connection
 * check and a trash check before its dialog opens, and the confirmed dialog hands the request to
 * AppModel. Buttons marked by gate() stay off while a job or a reload runs.
 */
#include "Views/Archive/DuplicatesView.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QToolTip>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesView+Parts.hpp"
#include "Views/Archive/DuplicateCopies.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace Figures = DuplicatesFigures;
using namespace DuplicatesParts;

// --- Shared pieces ----------------------------------------------------------------------

namespace DuplicatesParts {

namespace {

// Turns a plain widget into something clickable without subclassing it. Events other than a
// released left button go on to the widget untouched.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      action_();
      // The release is used up here, so the watched widget does not handle the same click a second
      // time.
      return true;
    }
    return false;
  }

 private:
  std::function<void()> action_;
};

}  // namespace

void onClick(QWidget* widget, std::function<void()> action) {
  widget->setCursor(Qt::PointingHandCursor);
  // The filter is a child of the widget and dies with it. A second call on the same widget adds a
  // second filter, so both actions would run.
  widget->installEventFilter(new ClickFilter(widget, std::move(action)));
}

QPushButton* button(const QString& text, const QString& symbol, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(Theme::symbolIcon(symbol, Theme::color(Theme::Tint::primary)), text, parent);
  b->setObjectName(name);
  Theme::mark(b, Theme::Tint::primary, symbol);
  return b;
}

QPushButton* iconButton(const QString& label, const QString& symbol, Theme::Tint tint, const QString& name,
                        QWidget* parent) {
  auto* b = new QPushButton(Theme::symbolIcon(symbol, Theme::color(tint)), QString(), parent);
  b->setObjectName(name);
  b->setFlat(true);
  b->setIconSize(QSize(16, 16));
  b->setToolTip(label);
  // The button has no text, so without this name a screen reader would have nothing to read out.
  b->setAccessibleName(label);
  Theme::mark(b, tint, symbol);
  return b;
}

QWidget* detailHead(QWidget* titles, QWidget* action, QWidget* parent) {
  auto* end = new QWidget;
  auto* line = row(end, 0, 0);
  // The stretch stands before the action and pushes it to the right edge of its half, whether
  // WrapRow places that half beside the titles or below them.
  line->addStretch(1);
  line->addWidget(action);
  return new WrapRow(titles, end, 8, parent);
}

QWidget* storeLabels(bool inArchive, bool inBackup, QWidget* parent, const std::string& archiveAway) {
  auto* host = new QWidget(parent);
  auto* line = row(host, 0, 12);
  // Captures host and line by reference, which is fine because it is called only within this
  // function.
  const auto label = [&](const QString& title, bool there, const QString& name) {
    auto* l = new TintedIconLabel(title, there ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                  there ? Theme::Tint::ok : Theme::Tint::secondary, Theme::TextStyle::caption, host);
    l->setObjectName(name);
    line->addWidget(l);
  };
  // A copy that cannot be read now protects nothing now.
  if (inArchive && !archiveAway.empty()) {
    auto* l = new TintedIconLabel(QStringLiteral("Archiv – ") + toQString(archiveAway), QStringLiteral("circle"),
                                  Theme::Tint::warning, Theme::TextStyle::caption, host);
    // Same object name as the plain label, so the archive's label is found under one name in both
    // cases.
    l->setObjectName(QStringLiteral("inArchive"));
    line->addWidget(l);
  } else {
    label(QStringLiteral("Archiv"), inArchive, QStringLiteral("inArchive"));
  }
  label(QStringLiteral("Backup"), inBackup, QStringLiteral("inBackup"));
  line->addStretch(1);
  return host;
}

}  // namespace DuplicatesParts

// --- CleanupLogModel ------------------------------------------------------------------------

void CleanupLogModel::setEntries(std::vector<AuditEntry> entries) {
  // The id tells which of the old and new entries are the same one, so entries must have distinct
  // ids.
  replaceRows(entries_, std::move(entries), [](const AuditEntry& entry) { return entry.id; });
}

int CleanupLogModel::rowCount(const QModelIndex& parent) const {
  // The log is a flat table: rows lie under the invalid root index, and an entry has no children.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int CleanupLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant CleanupLogModel::data(const QModelIndex& index, int role) const {
  // Also rejects an index whose row or column is out of range, so entries_ can be indexed below
  // without another test.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto& entry = entries_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case time: return abbreviatedDateTime(entry.at);
        case action: return toQString(Figures::actionTitle(entry.action));
        case subject: return toQString(entry.subject);
        case detail: return entry.detail ? toQString(*entry.detail) : QString();
      }
      // Roles and columns without a value of their own leave the switch and end at the empty
      // variant, which tells the view to use its default.
      break;
    case Qt::ToolTipRole:
      // File and reason are the columns whose text may be cut in the table, so their full text is
      // also given as a tooltip.
      if (index.column() == subject) return toQString(entry.subject);
      if (index.column() == detail && entry.detail) return toQString(*entry.detail);
      break;
    case Qt::ForegroundRole:
      if (index.column() == detail) return Theme::color(Theme::Tint::secondary);
      break;
    case Qt::FontRole:
      if (index.column() == time) return Theme::systemFont(12);
      break;
  }
  return {};
}

Qt::ItemFlags CleanupLogModel::flags(const QModelIndex& index) const {
  auto flags = RowsModel::flags(index);
  // Editable here means that the view may open an editor on the cell. The SelectableText delegate
  // makes that editor read-only, so the flag serves selecting and copying.
  if (index.column() == subject || index.column() == detail) flags |= Qt::ItemIsEditable;
  return flags;
}

QVariant CleanupLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The titles stand in the order of the column enumeration, and the array has columnCount_
  // places. A new column needs its title here at the same position.
  static const std::array<const char*, columnCount_> titles{"Zeit", "Vorgang", "Datei", "Begründung"};
  if (section < 0 || section >= columnCount_) return {};
  return QString::fromUtf8(titles[static_cast<std::size_t>(section)]);
}

// --- DuplicateRowsModel ---------------------------------------------------------------------

DuplicateRowsModel::DuplicateRowsModel(AppModel& model, QObject* parent) : KeyedRows(parent), model_(model) {}

void DuplicateRowsModel::setRows(std::vector<DuplicateRow> rows) {
  // The key identifies a row across reloads. The position would not do, since groups change their
  // rank when others are cleaned.
  replaceRows(rows_, std::move(rows), [](const DuplicateRow& row) { return row.key; });
}

// Searches the rows one by one and gives -1 for a key that is not listed. showSelections() relies
// on that to skip such keys.
int DuplicateRowsModel::rowOf(std::int64_t key) const {
  const auto found = std::find_if(rows_.begin(), rows_.end(), [key](const DuplicateRow& row) { return row.key == key; });
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

int DuplicateRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DuplicateRowsModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return row.name;
    // Stored as qlonglong because the selection handlers read the key back with toLongLong().
    case KeyRole: return QVariant::fromValue<qlonglong>(row.key);
    case CaptionRole: return row.caption;
    // The tint travels as an int, and the delegate's paint() casts it back to Theme::Tint.
    case CaptionTintRole: return static_cast<int>(row.captionTint);
    case FigureRole: return row.figure;
    case FigureTipRole: return row.figureTip;
    case ThumbnailsRole: {
      // The list type must be exactly the one the delegate asks for. With another element type
      // value() would give an empty list and the rows would lose their pictures.
      QList<qlonglong> ids;
      for (const auto id : row.thumbnails) ids.append(id);
      return QVariant::fromValue(ids);
    }
  }
  return {};
}

// Called while a row is painted, so it returns at once: with the picture if it is at hand,
// otherwise with a null image. A picture that comes later announces itself by dataChanged, and the
// repaint asks here again.
QImage DuplicateRowsModel::thumbnail(std::int64_t contentID) const {
  // Contents known to have no picture and contents already asked for are not requested again,
  // however often their row is repainted.
  if (none_.contains(contentID) || asked_.contains(contentID)) return {};
  // The model answers at once from its memory cache, within this paint;
  // otherwise the rows showing the content change when the picture came.
  struct Answer {
    // Tells the two ways of answering apart: still true if the callback runs inside the call
    // below, false once this method is about to return.
    bool painting = true;
    QImage image;
  };
  // Shared with the callback, which may run long after this method has returned and its local
  // variables are gone.
  const auto answer = std::make_shared<Answer>();
  // The method is const because painting calls it, but the callback must emit a signal and needs a
  // non-const receiver.
  auto* self = const_cast<DuplicateRowsModel*>(this);
  // Noted before the request goes out. An immediate answer erases the id again; inserted
  // afterwards it would stay here and block later requests for this picture.
  asked_.insert(contentID);
  model_.thumbnail(contentID, ThumbnailView::requestedSize, self, [self, contentID, answer](QImage image) {
    self->asked_.erase(contentID);
    if (image.isNull()) self->none_.insert(contentID);  // the placeholder stays, asked once
    // An answer within the call is passed back through `answer`. No signal is sent then, as the
    // row is being painted with the picture anyway.
    if (answer->painting) {
      answer->image = std::move(image);
      return;
    }
    // The rows are searched by content instead of being remembered, since setRows() may have
    // replaced them in the meantime. Two rows can show the same content, so the search goes on
    // after a match.
    for (std::size_t row = 0; row < self->rows_.size(); ++row) {
      const auto& ids = self->rows_[row].thumbnails;
      if (std::find(ids.begin(), ids.end(), contentID) == ids.end()) continue;
      const auto at = self->index(static_cast<int>(row));
      Q_EMIT self->dataChanged(at, at, {ThumbnailsRole});
    }
  });
  // From here on a later answer takes the path with the signal. Without this line it would be put
  // into `answer`, where nobody looks any more.
  answer->painting = false;
  return answer->image;
}

// --- DuplicateRowDelegate -------------------------------------------------------------------

namespace {

constexpr int thumbWidth = 56;
constexpr int thumbHeight = 42;
constexpr int rowSpacing = 10;

QFont rowNameFont() {
  auto font = Theme::font(Theme::TextStyle::callout);
  font.setWeight(QFont::Medium);
  return font;
}
QFont rowCaptionFont() { return Theme::font(Theme::TextStyle::caption); }
QFont rowFigureFont() { return Theme::systemFont(11); }

/// The parts of a painted row.
struct RowGeometry {
  std::vector<QRect> thumbnails;
  QRect name;
  QRect caption;
  QRect figure;
};

// The one place that works out where the parts of a row lie. Painting and the tooltip's hit test
// both use it, so the figure is found where it was drawn.
RowGeometry rowGeometry(const QRect& rect, const QModelIndex& index) {
  RowGeometry g;
  const auto content = rect.adjusted(6, 4, -6, -4);
  int left = content.left();
  const auto ids = index.data(DuplicateRowsModel::ThumbnailsRole).value<QList<qlonglong>>();
  for (qsizetype i = 0; i < ids.size(); ++i) {
    // Centred in the row. In a row 50 high starting at 0 the content spans 4 to 45 and its centre
    // is 24, so the picture starts at 24 - 21 + 1 = 4 and fills the content exactly.
    g.thumbnails.emplace_back(left, content.center().y() - thumbHeight / 2 + 1, thumbWidth, thumbHeight);
    // With a row starting at 0 the pictures begin at 6 and 72, and the texts after two pictures at
    // 138. The texts need no fixed column: they start after the last picture.
    left += thumbWidth + rowSpacing;
  }
  int right = content.right();
  if (const auto figure = index.data(DuplicateRowsModel::FigureRole).toString(); !figure.isEmpty()) {
    const QFontMetrics metrics(rowFigureFont());
    // One pixel more than the measured advance, so that rounding does not clip the last character.
    const int width = metrics.horizontalAdvance(figure) + 1;
    // The right edge of a QRect belongs to it, hence the + 1. With right = 293 and width = 40 the
    // box starts at 254 and ends at 293.
    g.figure = QRect(right - width + 1, content.center().y() - metrics.height() / 2, width, metrics.height());
    // Name and caption end 14 pixels before the figure. For a figure starting at 254 that is 240,
    // and with texts from 138 on their width is 240 - 138 + 1 = 103.
    right = g.figure.left() - rowSpacing - 4;
  }
  const QFontMetrics name(rowNameFont());
  const QFontMetrics caption(rowCaptionFont());
  // Name and caption are centred as one block, with two pixels between them.
  const int block = name.height() + 2 + caption.height();
  const int top = content.center().y() - block / 2 + 1;
  // In a very narrow row the pictures and the figure may leave no room. The width then becomes 0
  // instead of negative.
  g.name = QRect(left, top, std::max(0, right - left + 1), name.height());
  g.caption = QRect(left, top + name.height() + 2, g.name.width(), caption.height());
  return g;
}

}  // namespace

QRect DuplicateRowDelegate::captionRect(const QRect& rect, const QModelIndex& index) {
  return rowGeometry(rect, index).caption;
}

QRect DuplicateRowDelegate::figureRect(const QRect& rect, const QModelIndex& index) {
  return rowGeometry(rect, index).figure;
}

QSize DuplicateRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const int texts = QFontMetrics(rowNameFont()).height() + 2 + QFontMetrics(rowCaptionFont()).height();
  // The 8 pixels are the margins of 4 above and below that rowGeometry() takes off again. If the
  // texts are lower than a picture, the row is 42 + 8 = 50 high. The index plays no part, which is
  // what allows makeList() to promise uniform sizes.
  return {std::max(option.rect.width(), 1), std::max(thumbHeight, texts) + 8};
}

void DuplicateRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The pictures come from a method of this model, not from a role. On another model, such as a
  // proxy in between, nothing would be painted.
  const auto* rows = qobject_cast<const DuplicateRowsModel*>(index.model());
  if (!rows) return;
  // A light wash of the accent marks a chosen row, so the texts keep their
  // tints and stay readable on it.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF band = QRectF(option.rect).adjusted(2, 1, -2, -1);
  // Selection goes before hover: a chosen row under the mouse keeps the accent wash.
  if (option.state & QStyle::State_Selected) {
    auto wash = Theme::accent();
    wash.setAlphaF(0.2f);
    QPainterPath shape;
    shape.addRoundedRect(band, 6, 6);
    painter->fillPath(shape, wash);
  } else if (option.state & QStyle::State_MouseOver) {
    QPainterPath shape;
    shape.addRoundedRect(band, 6, 6);
    painter->fillPath(shape, Theme::quaternaryFill());
  }
  // Ends the state used for the band, so its antialiasing does not carry over to pictures and
  // texts.
  painter->restore();

  painter->save();
  const auto g = rowGeometry(option.rect, index);
  const auto ids = index.data(DuplicateRowsModel::ThumbnailsRole).value<QList<qlonglong>>();
  // Picture boxes and ids both come from ThumbnailsRole, so their counts agree and one index
  // serves both.
  for (std::size_t i = 0; i < g.thumbnails.size(); ++i)
    paintThumbnail(*painter, QRectF(g.thumbnails[i]), rows->thumbnail(ids[static_cast<qsizetype>(i)]));

  // Cuts the text to its box before drawing. The same font must be used for measuring and drawing,
  // which is why it is set here from the argument.
  const auto text = [&](const QRect& box, const QFont& font, const QColor& color, const QString& value,
                        Qt::TextElideMode elide, Qt::Alignment align) {
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(box, static_cast<int>(align | Qt::AlignVCenter),
                      QFontMetrics(font).elidedText(value, elide, box.width()));
  };
  text(g.name, rowNameFont(), Theme::textColor(Theme::Tint::primary), index.data(Qt::DisplayRole).toString(),
       Qt::ElideMiddle, Qt::AlignLeft);
  const auto tint = static_cast<Theme::Tint>(index.data(DuplicateRowsModel::CaptionTintRole).toInt());
  text(g.caption, rowCaptionFont(), Theme::textColor(tint), index.data(DuplicateRowsModel::CaptionRole).toString(),
       Qt::ElideRight, Qt::AlignLeft);
  if (!g.figure.isEmpty())
    text(g.figure, rowFigureFont(), Theme::textColor(Theme::Tint::warning),
         index.data(DuplicateRowsModel::FigureRole).toString(), Qt::ElideNone, Qt::AlignRight);
  painter->restore();
}

bool DuplicateRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  const auto tip = index.data(DuplicateRowsModel::FigureTipRole).toString();
  // Both the position and the row's rectangle are in the coordinates of the viewport, so they can
  // be compared directly.
  if (!tip.isEmpty() && figureRect(option.rect, index).contains(event->pos())) {
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
  }
  // Outside the figure, or without a tip, a tooltip left from another place is closed. Returning
  // true keeps the view from treating the request as unanswered.
  QToolTip::hideText();
  event->ignore();
  return true;
}

namespace {

/// File names keep their beginning and end.
class MiddleElision : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base goes first: it fills the option from the index and the view, and would overwrite
    // settings made before it.
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
    // The log table has word wrap switched on for its reasons. A file name must stay on one line,
    // or it would wrap instead of losing its middle.
    option->features &= ~QStyleOptionViewItem::WrapText;
  }
};

/// Opens a log cell in a read-only editor whose text can be selected and
/// copied; nothing is ever written back.
template <typename Base>
class SelectableText : public Base {
 public:
  using Base::Base;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    // A file name fits in a one-line field. The reason may run over several lines and gets a text
    // editor that wraps. The base delegate fills both through their user property.
    if (index.column() == CleanupLogModel::subject) {
      auto* line = new QLineEdit(parent);
      line->setReadOnly(true);
      line->setFrame(false);
      return line;
    }
    auto* text = new QPlainTextEdit(parent);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    // The editor is as small as its cell, and a scroll bar would cover part of the text.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return text;
  }
  // Deliberately empty: the view calls this when the editor closes, and the base version would
  // pass the text to the model.
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
};

/// A list with an empty hint laid over it.
QWidget* overlaid(QWidget* list, EmptyHint* hint) {
  auto* host = new QWidget;
  auto* grid = new QGridLayout(host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(list, 0, 0);
  // Same cell as the list. The hint is added second, so it becomes the later child and lies on
  // top.
  grid->addWidget(hint, 0, 0);
  // Clicks and the wheel reach the list underneath, even where the hint covers it.
  hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  return host;
}

QListView* makeList(const QString& name, QAbstractItemView::SelectionMode selection, DuplicateRowsModel* rows) {
  auto* list = new QListView;
  list->setObjectName(name);
  list->setModel(rows);
  // setItemDelegate() does not take ownership, so the list is given as the parent and deletes the
  // delegate with itself.
  list->setItemDelegate(new DuplicateRowDelegate(list));
  // Every row is as tall as the others: a long list is laid out without measuring each.
  list->setUniformItemSizes(true);
  list->setSelectionMode(selection);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setFrameShape(QFrame::NoFrame);
  return list;
}

// Gives the fixed part of the segments' object names. The visible titles carry counts and change,
// so they would not do as names.
QString modeName(DuplicatesView::Mode mode) {
  switch (mode) {
    case DuplicatesView::Mode::exact: return QStringLiteral("exact");
    case DuplicatesView::Mode::versions: return QStringLiteral("versions");
    case DuplicatesView::Mode::visual: return QStringLiteral("visual");
    case DuplicatesView::Mode::log: return QStringLiteral("log");
  }
  return {};
}

// Sets the order of the segments in the picker.
constexpr DuplicatesView::Mode modes[] = {DuplicatesView::Mode::exact, DuplicatesView::Mode::versions,
                                          DuplicatesView::Mode::visual, DuplicatesView::Mode::log};

}  // namespace

// --- DuplicatesView: frame --------------------------------------------------------------

DuplicatesView::DuplicatesView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), load_(model, this) {
  setObjectName(QStringLiteral("duplicatesView"));
  // Even a reload that changed nothing frees the buttons it held back.
  load_.onSettled([this] { followJob(); });
  // Header, divider, lists with detail, and log stand below each other. showMode() hides either
  // the split view or the log, so the remaining one fills the space.
  auto* frame = column(this, 0, 0);
  frame->addWidget(makeHeader());
  frame->addWidget(dividerLine(this));

  exactRows_ = new DuplicateRowsModel(model_, this);
  versionRows_ = new DuplicateRowsModel(model_, this);
  visualRows_ = new DuplicateRowsModel(model_, this);
  // Exact groups allow several rows to be chosen, since they can be cleaned together. The other
  // two lists choose one row, because their detail shows a single capture or pair.
  exactList_ = makeList(QStringLiteral("exactList"), QAbstractItemView::ExtendedSelection, exactRows_);
  versionList_ = makeList(QStringLiteral("versionList"), QAbstractItemView::SingleSelection, versionRows_);
  visualList_ = makeList(QStringLiteral("visualList"), QAbstractItemView::SingleSelection, visualRows_);
  exactEmpty_ = new EmptyHint(QStringLiteral("Keine exakten Duplikate"), QStringLiteral("checkmark.circle"));
  exactEmpty_->setObjectName(QStringLiteral("exactEmpty"));
  versionEmpty_ = new EmptyHint(
      QStringLiteral("Keine Aufnahmen mit mehreren Versionen in Archiv oder Backup – ggf. Analyse starten"),
      QStringLiteral("checkmark.circle"));
  versionEmpty_->setObjectName(QStringLiteral("versionEmpty"));
  visualEmpty_ =
      new EmptyHint(QStringLiteral("Keine visuell ähnlichen Paare – Analyse starten"), QStringLiteral("eye"));
  visualEmpty_->setObjectName(QStringLiteral("visualEmpty"));
  // The pages are added in the order exact, versions, visual. showMode() picks them by these
  // positions 0, 1 and 2.
  lists_ = new QStackedWidget;
  {
    // A long list shows its largest groups; the note says so under it.
    auto* exact = new QWidget;
    auto* lines = column(exact, 0, 0);
    lines->addWidget(overlaid(exactList_, exactEmpty_), 1);
    exactLimit_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::secondary, exact);
    exactLimit_->setObjectName(QStringLiteral("exactLimit"));
    exactLimit_->setWordWrap(true);
    exactLimit_->setContentsMargins(12, 6, 12, 6);
    exactLimit_->hide();
    lines->addWidget(exactLimit_);
    lists_->addWidget(exact);
  }
  lists_->addWidget(overlaid(versionList_, versionEmpty_));
  {
    // The pairs beyond the closest ones are counted and the note says how
    // to reach them.
    auto* visual = new QWidget;
    auto* lines = column(visual, 0, 0);
    lines->addWidget(overlaid(visualList_, visualEmpty_), 1);
    visualLimit_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::secondary, visual);
    visualLimit_->setObjectName(QStringLiteral("visualLimit"));
    visualLimit_->setWordWrap(true);
    visualLimit_->setContentsMargins(12, 6, 12, 6);
    visualLimit_->hide();
    lines->addWidget(visualLimit_);
    lists_->addWidget(visual);
  }
  lists_->setMinimumWidth(320);
  lists_->setMaximumWidth(520);

  detail_ = new QScrollArea;
  detail_->setObjectName(QStringLiteral("detail"));
  // The scroll area stretches the page to its own width. Together with the missing horizontal bar
  // this makes long texts wrap instead of running out of view.
  detail_->setWidgetResizable(true);
  detail_->setFrameShape(QFrame::NoFrame);
  detail_->setMinimumWidth(420);
  detail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setObjectName(QStringLiteral("split"));
  // Neither half can be dragged shut; each keeps at least its minimum width.
  split_->setChildrenCollapsible(false);
  split_->addWidget(lists_);
  split_->addWidget(detail_);
  // A wider window gives its extra room to the detail. The lists have a stretch factor of 0 and a
  // maximum width besides.
  split_->setStretchFactor(1, 1);
  split_->setSizes({380, 700});
  frame->addWidget(split_, 1);

  logModel_ = new CleanupLogModel(this);
  logTable_ = new QTableView;
  logTable_->setObjectName(QStringLiteral("logTable"));
  logTable_->setModel(logModel_);
  logTable_->setSelectionMode(QAbstractItemView::NoSelection);
  // A click that moves to another cell already opens that cell's read-only editor. Selection is
  // off, so this is how text in the log gets selected.
  logTable_->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked);
  // The delegate set for a column stays with its creator, so the table is given as parent here
  // too.
  logTable_->setItemDelegateForColumn(CleanupLogModel::subject, new SelectableText<MiddleElision>(logTable_));
  logTable_->setItemDelegateForColumn(CleanupLogModel::detail, new SelectableText<QStyledItemDelegate>(logTable_));
  logTable_->setWordWrap(true);
  logTable_->verticalHeader()->hide();
  // The height is fixed for the whole table, so a long log need not be measured row by row.
  logTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Room for two lines of a reason; a longer one is cut.
  logTable_->verticalHeader()->setDefaultSectionSize(2 * QFontMetrics(logTable_->font()).lineSpacing() + 8);
  auto* header = logTable_->horizontalHeader();
  header->setSectionResizeMode(CleanupLogModel::time, QHeaderView::Interactive);
  header->setSectionResizeMode(CleanupLogModel::action, QHeaderView::Interactive);
  // File and reason share the width left over, while time and action keep the width the user gives
  // them.
  header->setSectionResizeMode(CleanupLogModel::subject, QHeaderView::Stretch);
  header->setSectionResizeMode(CleanupLogModel::detail, QHeaderView::Stretch);
  header->setMinimumSectionSize(110);
  header->resizeSection(CleanupLogModel::time, 140);
  header->resizeSection(CleanupLogModel::action, 140);
  logEmpty_ = new EmptyHint(QStringLiteral("Noch keine Bereinigung"), QStringLiteral("list.bullet.rectangle"));
  logEmpty_->setObjectName(QStringLiteral("logEmpty"));
  logPane_ = overlaid(logTable_, logEmpty_);
  logPane_->setObjectName(QStringLiteral("logPane"));
  frame->addWidget(logPane_, 1);

  // Reads the chosen keys from a list's selection. It holds no state and is copied into the three
  // handlers below. Rows with a negative key are passed over.
  const auto chosen = [](QListView* list) {
    std::vector<std::int64_t> keys;
    for (const auto& index : list->selectionModel()->selectedIndexes())
      if (const auto key = index.data(DuplicateRowsModel::KeyRole).toLongLong(); key >= 0) keys.push_back(key);
    return keys;
  };
  connect(exactList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, chosen] {
    // Changes made by the pane itself, when rows are replaced or a selection is restored, are not
    // choices of the user and must not overwrite the state.
    if (syncing_) return;
    const auto keys = chosen(exactList_);
    selection_ = std::set<std::int64_t>(keys.begin(), keys.end());
    // The figures belong to this handler because the button for cleaning the selection appears and
    // counts by the number of chosen groups.
    rebuildFigures();
    rebuildDetail();
  });
  connect(versionList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, chosen] {
    if (syncing_) return;
    const auto keys = chosen(versionList_);
    // The list chooses one row at most, so the first key is the whole selection. No row means no
    // capture, and the detail falls back to its hint.
    selectedCapture_ = keys.empty() ? std::nullopt : std::optional(keys.front());
    rebuildDetail();
  });
  connect(visualList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, chosen] {
    if (syncing_) return;
    const auto keys = chosen(visualList_);
    selectedPair_ = keys.empty() ? std::nullopt : std::optional(static_cast<int>(keys.front()));
    rebuildDetail();
  });
  exactList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(exactList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const auto index = exactList_->indexAt(at);
    // The row is used as an index into shown().exact, which works because rows and groups are made
    // in the same loop of read(). The size test covers a click next to a list that has no such
    // group.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= shown().exact.size()) return;
    const auto row = static_cast<std::size_t>(index.row());
    // Taken before the menu runs: a reload while it is open must not move
    // the request onto another group.
    const auto key = Figures::groupKey(shown().exact[row]);
    QMenu menu;
    auto* action = menu.addAction(QStringLiteral("Überzählige Kopien löschen"));
    // Right after the menu is built the group may lack surplus copies, or a job may be running; in
    // both cases the entry is shown but cannot be chosen.
    action->setEnabled(shown().exactGroups[row].redundant && !model_.job());
    // exec() runs its own event loop until the menu closes, so loads and signals are handled in
    // the meantime. Nothing from shown() may be held across this line by reference or by row.
    if (menu.exec(exactList_->viewport()->mapToGlobal(at)) != action) return;
    // A group without a key gives an empty list, which asks for no group at all. std::nullopt
    // would mean the surplus copies of all groups.
    confirm(QStringLiteral("Überzählige Kopien löschen?"), key ? std::vector{*key} : std::vector<std::int64_t>{});
  });

  connect(&model_, &AppModel::revisionChanged, this, [this] {
    load();
    // The locations of the pair shown are read again after every refresh.
    if (mode_ == Mode::visual) loadPairLocations();
  });
  connect(&model_, &AppModel::jobChanged, this, &DuplicatesView::followJob);
  connect(&model_, &AppModel::sourcesChanged, this, &DuplicatesView::followSources);
  // Where the copies lie follows the stores: a store that went away or came back.
  connect(&model_, &AppModel::sourceStatusChanged, this, [this] {
    if (exactPage_.page) exactPage_.copies->copies()->forgetPlaces();
    // The pair says whether the archive can be read and removed from now.
    if (mode_ == Mode::visual) refreshDetail();
  });
  // The starting point for followSources(), which acts only when the obstacle differs from the one
  // remembered here.
  obstacle_ = separationObstacle();
  showMode();
  // Needs the lists' limit notes and the picker, so it follows after both have been built. It sets
  // the titles and, through rebuildFigures(), the figures.
  rebuildHeader();
  // Nothing is claimed before the first load has answered.
  exactEmpty_->setVisible(false);
  versionEmpty_->setVisible(false);
  visualEmpty_->setVisible(false);
  logEmpty_->setVisible(false);
  rebuildDetail();
  // Comes last, because the answer is shown in the models, hints and detail built above.
  load();
}

// Changing the mode loads nothing: the answer already holds the data of the four modes, and only
// the visible parts are built anew.
void DuplicatesView::setMode(Mode mode) {
  mode_ = mode;
  // Checking a segment from code emits no idClicked, so this does not call setMode() again.
  if (auto* segment = picker_->button(static_cast<int>(mode))) segment->setChecked(true);
  showMode();
  rebuildFigures();
  rebuildDetail();
}

void DuplicatesView::showMode() {
  const bool log = mode_ == Mode::log;
  split_->setVisible(!log);
  logPane_->setVisible(log);
  // The log has no page of its own in the stack. It selects page 0, which stays hidden with the
  // split view.
  lists_->setCurrentIndex(mode_ == Mode::versions ? 1 : mode_ == Mode::visual ? 2 : 0);
}

void DuplicatesView::setIncludeSafetyCopies(bool on) {
  // Stops a call that changes nothing from starting another load.
  if (on == includeSafetyCopies_) return;
  includeSafetyCopies_ = on;
  // The answer at hand already holds the counts with and without safety copies, so the title
  // changes at once. The list itself follows with the load.
  rebuildHeader();
  load();
}

void DuplicatesView::setSelection(std::set<std::int64_t> selection) {
  selection_ = std::move(selection);
  // Runs before the detail is built, but its changes are guarded and cause no rebuild of their
  // own. The two calls below do that once.
  showSelections();
  rebuildFigures();
  rebuildDetail();
}

void DuplicatesView::selectCapture(std::optional<std::int64_t> id) {
  selectedCapture_ = id;
  showSelections();
  rebuildDetail();
}

void DuplicatesView::selectPair(std::optional<int> id) {
  selectedPair_ = id;
  showSelections();
  rebuildDetail();
}

// Carries the remembered selections over to the three lists, the opposite direction of the
// selection handlers. The members are the truth here, and the views follow.
void DuplicatesView::showSelections() {
  const auto show = [this](QListView* list, const DuplicateRowsModel& rows, const std::set<std::int64_t>& keys) {
    QItemSelection wanted;
    for (const auto key : keys)
      if (const int row = rows.rowOf(key); row >= 0) wanted.select(rows.index(row), rows.index(row));
    auto* selection = list->selectionModel();
    // Compared as sets of rows, so the order of the indexes does not matter. If nothing differs,
    // the view's current row is left alone too.
    std::set<int> now, then;
    for (const auto& index : selection->selectedIndexes()) now.insert(index.row());
    for (const auto& index : wanted.indexes()) then.insert(index.row());
    if (now == then) return;
    // Set just around the change: the handlers see syncing_ and return. The old value comes back
    // on leaving, however the block ends.
    const QScopedValueRollback guard(syncing_, true);
    selection->select(wanted, QItemSelectionModel::ClearAndSelect);
    // Keyboard steps then start from a chosen row. NoUpdate moves the current row without touching
    // the selection just made.
    if (!wanted.isEmpty()) selection->setCurrentIndex(wanted.indexes().front(), QItemSelectionModel::NoUpdate);
  };
  show(exactList_, *exactRows_, selection_);
  show(versionList_, *versionRows_,
       selectedCapture_ ? std::set<std::int64_t>{*selectedCapture_} : std::set<std::int64_t>{});
  show(visualList_, *visualRows_,
       selectedPair_ ? std::set<std::int64_t>{static_cast<std::int64_t>(*selectedPair_)} : std::set<std::int64_t>{});
}

void DuplicatesView::followSources() {
  if (exactPage_.page) exactPage_.copies->copies()->forgetPlaces();
  // Whether removals can be protected follows the devices of archive and backups.
  rebuildFigures();
  const auto obstacle = separationObstacle();
  if (obstacle == obstacle_) return;
  // Two questions are kept apart: whether there is an obstacle, and which one. If one obstacle
  // replaces another, the rows stay right and only texts change; if one appears or goes away, the
  // lists are read again.
  const bool separatedBefore = !obstacle_;
  obstacle_ = obstacle;
  // The rows count what can be removed: read anew when that changed.
  if (separatedBefore != !obstacle) load();
  if (mode_ == Mode::versions || mode_ == Mode::visual) refreshDetail();
}

std::optional<DeletionPolicy::SeparationObstacle> DuplicatesView::separationObstacle() const {
  const auto archive = model_.archive();
  // Without an archive there is nothing to compare, so no obstacle is named. The removal paths
  // check for the archive themselves.
  if (!archive) return std::nullopt;
  const auto device = [this](const Source& store) {
    // Whether a store counts as scanned comes from the answer shown, so the result can change with
    // a load as well as with the stores.
    return DeletionPolicy::recordedDevice(store.deviceID, shown().scannedStores.contains(store.id));
  };
  std::vector<DeletionPolicy::StoreDevice> backups;
  for (const auto& backup : model_.backups()) backups.push_back(device(backup));
  return DeletionPolicy::separationObstacle(device(*archive), backups);
}

std::vector<CleanupDecision> DuplicatesView::removable() const {
  // The pane promises no removal that the cleaner would refuse.
  if (separationObstacle()) return {};
  std::vector<CleanupDecision> all;
  // Joins the removable versions of all captures, keeping the order of the captures and of the
  // versions within them.
  for (const auto& review : shown().versions) all.insert(all.end(), review.removable.begin(), review.removable.end());
  return all;
}

// --- Loading ------------------------------------------------------------------------------

namespace {

/// A list that cannot be read is shown empty; the others still load.
template <class F>
auto orEmpty(F read) -> decltype(read()) {
  try {
    // The value in the error case is an empty one of the same type: an empty list or a zero count.
    // The caller cannot tell it from a true empty answer.
    return read();
  } catch (...) {
    return {};
  }
}

}  // namespace

// Runs away from the UI thread, so it works from its arguments alone: whatever it needs from the
// pane is copied in by load(). The lists are read independently, so a failure in one leaves the
// others filled.
DuplicatesView::Loaded DuplicatesView::read(OrrinDatabase& db, bool redundantOnly,
                                            const std::vector<std::int64_t>& chosen, bool separated) {
  Loaded loaded;
  loaded.summary = orEmpty([&] { return db.duplicateSummary(); });
  loaded.exact = orEmpty([&] { return db.exactDuplicateGroups(groupLimit, redundantOnly, chosen); });
  loaded.visual = orEmpty([&] {
    std::vector<VisualPair> pairs;
    for (auto& pair : db.visualPairs(pairLimit)) {
      // Each image by its own file, as the dialog and the job's reason name it too.
      const auto names = Figures::copyNames({pair.aPath, pair.bPath});
      if (!names[0].empty()) pair.a.fileName = names[0];
      if (!names[1].empty()) pair.b.fileName = names[1];
      // The id is the position in this list: the first pair gets 0, the next 1. The size is read
      // before the pair is added. showLoaded() passes the list's length on to check a remembered
      // id.
      pairs.push_back({static_cast<int>(pairs.size()), std::move(pair.a), std::move(pair.b), pair.distance});
    }
    return pairs;
  });
  // Only a full list can leave pairs out; counting millions of pairs is left
  // to the loads that need it.
  loaded.visualCount = static_cast<std::int64_t>(loaded.visual.size());
  // With fewer pairs than the limit the list is complete and its length is the count. At the limit
  // the database is asked, and the larger value counts: a failed count gives 0, which must not
  // fall below the pairs listed.
  if (loaded.visualCount >= pairLimit)
    loaded.visualCount = std::max(loaded.visualCount, orEmpty([&] { return db.openVisualPairCount(); }));
  loaded.versions = orEmpty([&] {
    // The planner runs here, once per load, not on every repaint.
    std::vector<Review> reviews;
    for (auto& capture : db.cleanupCaptures()) {
      // Must come before decisions(), so that the decisions are made from members that already
      // carry their names.
      Figures::nameMembers(capture.members);
      // The capture is moved into the review, so from here on it has to be read from there; the
      // loop variable is used up.
      Review review{.capture = std::move(capture)};
      // Each step feeds the next: the verdicts, then their order for display, then the part of it
      // that may be removed with the stores as they are.
      review.decisions = review.capture.decisions();
      review.ordered = Figures::versionOrder(review.decisions);
      review.removable = Figures::removable(review.ordered, separated);
      reviews.push_back(std::move(review));
    }
    return reviews;
  });
  loaded.log = orEmpty([&] { return db.cleanupLog(logLimit); });
  loaded.scannedStores = orEmpty([&] {
    std::set<std::int64_t> scanned;
    // Remembers archive and backup stores that have been read at least once. separationObstacle()
    // needs this to judge the device recorded for a store.
    for (const auto& source : db.sources())
      if ((source.kind == SourceKind::nas || source.kind == SourceKind::backup) && db.lastInventoryRun(source.id))
        scanned.insert(source.id);
    return scanned;
  });
  // The rows are made here too: the UI thread only compares and places them.
  for (std::size_t i = 0; i < loaded.exact.size(); ++i) {
    loaded.exactGroups.push_back(exactGroup(loaded.exact[i]));
    loaded.exactRows.push_back(exactRow(loaded.exact[i], loaded.exactGroups.back(), i));
  }
  for (const auto& review : loaded.versions) loaded.versionRows.push_back(versionRow(review));
  for (const auto& pair : loaded.visual) loaded.visualRows.push_back(visualRow(pair));
  return loaded;
}

// Before the first answer an empty one stands in, so callers need no test and see empty lists and
// zero counts. Where unknown must differ from zero, load_.shown() is asked instead. The reference
// should not be kept across a load.
const DuplicatesView::Loaded& DuplicatesView::shown() const {
  static const Loaded none;
  return load_.shown() ? *load_.shown() : none;
}

void DuplicatesView::load() {
  ++loads_;
  // The list holds groups with surplus copies unless the user also wants to see the intended ones.
  const bool redundantOnly = !includeSafetyCopies_;
  // The chosen groups stay in the list while they exist, wherever they rank.
  load_.run([redundantOnly, chosen = std::vector(selection_.begin(), selection_.end()),
             separated = !separationObstacle()](OrrinDatabase& db) { return read(db, redundantOnly, chosen, separated); },
            [this](const Loaded& loaded) { showLoaded(loaded); }, Loaded{});
  // Without a database nothing could be read, so an empty answer is presented. The pane then
  // counts as loaded and shows its hints instead of waiting.
  if (!model_.db()) load_.present(Loaded{}, [this](const Loaded& loaded) { showLoaded(loaded); });
  // The load has just begun, so this switches the gated buttons off until it has settled.
  followJob();
}

// The order matters: selections are repaired against the new lists first, then the rows change,
// then the selections are shown in them, and last the header and detail are built from both.
void DuplicatesView::showLoaded(const Loaded& loaded) {
  // `loaded` is the answer shown: the lists are read from it, never copied.
  std::vector<std::int64_t> captureIDs;
  for (const auto& review : loaded.versions) captureIDs.push_back(review.capture.id);
  // A remembered capture, group or pair may have gone with the last cleanup. The three repairs
  // make sure that the detail is not asked for something the new lists lack.
  selectedCapture_ = Figures::repairedCapture(selectedCapture_, captureIDs);
  selection_ = Figures::prunedSelection(selection_, loaded.exact);
  selectedPair_ = Figures::repairedPair(selectedPair_, static_cast<int>(loaded.visual.size()));
  {
    // Rows leaving take their selection along; the repaired one follows.
    const QScopedValueRollback guard(syncing_, true);
    exactRows_->setRows(loaded.exactRows);
    versionRows_->setRows(loaded.versionRows);
    visualRows_->setRows(loaded.visualRows);
  }
  showSelections();
  // The hints are first allowed to appear here, when an empty list is a result and not merely a
  // list not yet read.
  exactEmpty_->setVisible(loaded.exact.empty());
  versionEmpty_->setVisible(loaded.versions.empty());
  visualEmpty_->setVisible(loaded.visual.empty());
  logModel_->setEntries(loaded.log);
  logEmpty_->setVisible(loaded.log.empty());
  rebuildHeader();
  // Not rebuildDetail(), because a reload in the background must not throw the reader back to the
  // top of the page.
  refreshDetail();
  followJob();
}

// Builds the detail anew but keeps the scroll position. Used where data changed under the same
// selection; a new choice goes through rebuildDetail() and starts at the top.
void DuplicatesView::refreshDetail() {
  auto* bar = detail_->verticalScrollBar();
  const int scrolled = bar->value();
  rebuildDetail();
  // At the top there is nothing to restore.
  if (scrolled == 0) return;
  // Back to where it was, now and once the new page has been laid out.
  bar->setValue(scrolled);
  // The new page may not have its full height yet, and the bar would cut the value to a smaller
  // range. The queued call sets it once more after the layout; the QPointer covers the case that
  // the bar is gone by then.
  QMetaObject::invokeMethod(
      detail_, [bar = QPointer(bar), scrolled] { if (bar) bar->setValue(scrolled); }, Qt::QueuedConnection);
}

// --- Header --------------------------------------------------------------------------------

QWidget* DuplicatesView::makeHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("duplicatesHeader"));
  auto* lines = new QVBoxLayout(header);
  lines->setContentsMargins(24, 20, 24, 12);
  lines->setSpacing(12);
  auto* page = new PageHeader(QStringLiteral("Duplikate"),
                              QStringLiteral("Identische Dateien (SHA-256) und visuell ähnliche Aufnahmen"),
                              QStringLiteral("square.on.square"), header);
  auto* analyze = button(QStringLiteral("Analyse starten"), QStringLiteral("wand.and.stars"),
                         QStringLiteral("analyzeButton"), page);
  connect(analyze, &QPushButton::clicked, this, [this] { model_.analyze(); });
  // Kept as a member because this button lives as long as the header, while the others in the
  // header's figures are built anew and gated as they are made.
  analyze_ = analyze;
  page->accessory()->addWidget(analyze);
  lines->addWidget(page);

  auto* segments = new QWidget;
  segments->setObjectName(QStringLiteral("modePicker"));
  std::vector<Segment> choices;
  // The titles stay empty here, since rebuildHeader() fills them in together with the counts.
  for (const auto mode : modes)
    choices.push_back({QString(), static_cast<int>(mode), QStringLiteral("mode.") + modeName(mode)});
  // As wide as its titles with long counts: the figures go below rather than squeeze it.
  picker_ = segmentedPicker(segments, QStringLiteral("Art"), choices, static_cast<int>(mode_));
  // Sent for clicks of the user and not for setChecked(), so setMode() can set the segment without
  // coming back here.
  connect(picker_, &QButtonGroup::idClicked, this, [this](int id) { setMode(static_cast<Mode>(id)); });
  figuresHost_ = new QWidget;
  figures_ = row(figuresHost_, 0, 16);
  // The row keeps its height when a mode shows no figures.
  const std::unique_ptr<QWidget> probe(figure(QStringLiteral(" "), QStringLiteral(" "), Theme::Tint::primary));
  figuresHost_->setMinimumHeight(probe->sizeHint().height());
  auto* bar = new WrapRow(segments, figuresHost_, 16, header);
  bar->setObjectName(QStringLiteral("modeRow"));
  lines->addWidget(bar);
  separationNote_ = styledLabel({}, Theme::TextStyle::caption, Theme::Tint::warning, header);
  separationNote_->setObjectName(QStringLiteral("separationNote"));
  separationNote_->setWordWrap(true);
  separationNote_->hide();
  lines->addWidget(separationNote_);
  return header;
}

// Brings limit notes, titles and figures in line with the answer shown and the checkbox. It
// changes texts and visibility; the header's fixed widgets stay.
void DuplicatesView::rebuildHeader() {
  // The count has to match the list: with the intended copies shown it covers those groups too.
  const auto exactCount = includeSafetyCopies_ ? shown().summary.allGroups : shown().summary.redundantGroups;
  // A chosen group kept beyond the limit is not among the largest.
  const auto largest = std::min(shown().exact.size(), static_cast<std::size_t>(groupLimit));
  const auto limitNote = toQString(Figures::listLimitNote(largest, exactCount));
  exactLimit_->setText(limitNote);
  exactLimit_->setVisible(!limitNote.isEmpty());
  const auto pairNote = toQString(Figures::pairLimitNote(shown().visual.size(), shown().visualCount));
  visualLimit_->setText(pairNote);
  visualLimit_->setVisible(!pairNote.isEmpty());
  // Counts only once the load has answered: before, none is known, not zero.
  const auto titled = [&](const char* title, std::int64_t count) {
    const auto name = QString::fromUtf8(title);
    // Twelve exact groups give "Exakt (12)"; before the first answer the title is just "Exakt".
    return load_.shown() ? name + QStringLiteral(" (") + toQString(groupedCount(count)) + QLatin1Char(')') : name;
  };
  // Indexed by the numeric value of the mode below, so the order here must be that of the
  // enumeration.
  const QString titles[] = {
      titled("Exakt", exactCount),
      titled("Versionen", static_cast<std::int64_t>(shown().versions.size())),
      titled("Visuell", shown().visualCount),
      QStringLiteral("Protokoll"),
  };
  for (const auto mode : modes) picker_->button(static_cast<int>(mode))->setText(titles[static_cast<int>(mode)]);
  rebuildFigures();
}

// Builds the figures and buttons of the present mode from nothing. It runs after a change of mode,
// selection, stores or data, so no widget made here may be remembered elsewhere.
void DuplicatesView::rebuildFigures() {
  // takeAt() hands the item over, so it is deleted here. A stretch has no widget, and there just
  // the item goes.
  while (auto* item = figures_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      // Without a parent an old button is no longer found by followJob(). Deletion waits for the
      // event loop, since this may run inside a signal of the very widget being removed.
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  // The analysis has no condition of its own; the call renews its state with regard to jobs and
  // reloads.
  gate(analyze_, true);
  // Said before any removal is asked for: versions and similar images are
  // removed only while the kept one lies in archive and backup on separate devices.
  const auto obstacle = separationObstacle();
  const bool removing = mode_ == Mode::versions || mode_ == Mode::visual;
  separationNote_->setText(
      obstacle ? QStringLiteral("Entfernen ist nur möglich, wenn die behaltene Version geprüft im Archiv und in einem "
                                "Backup auf einem anderen Gerät liegt. ") +
                     toQString(obstacle->text)
               : QString());
  // The note is limited to versions and similar images, where this rule about separate devices
  // locks the buttons.
  separationNote_->setVisible(removing && obstacle);
  // A figure not yet read is a dash, not a zero that says all is clean.
  const bool known = load_.shown().has_value();
  const auto value = [known](const std::string& text) { return known ? toQString(text) : QStringLiteral("–"); };
  if (mode_ == Mode::exact) {
    figures_->addWidget(figure(QStringLiteral("Überzählig"), value(groupedCount(shown().summary.redundantFiles)),
                               Theme::Tint::primary));
    // What the groups listed occupy: with the safety copies, those groups too.
    const auto occupied = includeSafetyCopies_ ? shown().summary.allOccupiedBytes : shown().summary.occupiedBytes;
    figures_->addWidget(figure(QStringLiteral("Belegt"), value(fileByteCount(occupied)), Theme::Tint::primary));
    figures_->addWidget(figure(QStringLiteral("Frei werdend"), value(fileByteCount(shown().summary.reclaimableBytes)),
                               !known                                  ? Theme::Tint::secondary
                               : shown().summary.reclaimableBytes > 0 ? Theme::Tint::warning
                                                                      : Theme::Tint::ok));
    figures_->addStretch(1);
    auto* safety = new QCheckBox(QStringLiteral("Gewollte Kopien zeigen"), figuresHost_);
    safety->setObjectName(QStringLiteral("includeSafetyCopies"));
    safety->setChecked(includeSafetyCopies_);
    safety->setToolTip(
        QStringLiteral("Auch Inhalte zeigen, die nur in verschiedenen Speicherorten liegen (Quelle, Archiv, Backup) – ") +
        toQString(groupedCount(shown().summary.allGroups) + " " + std::string(forCount(shown().summary.allGroups, "Gruppe", "Gruppen"))));
    connect(safety, &QCheckBox::toggled, this, [this](bool on) {
      // Rebuilding the header here would delete the box inside its own signal.
      QMetaObject::invokeMethod(this, [this, on] { setIncludeSafetyCopies(on); }, Qt::QueuedConnection);
    });
    figures_->addWidget(safety);
    // Appears from two chosen groups on. The number in its title is the number of chosen groups,
    // not of copies.
    if (selection_.size() >= 2) {
      auto* chosen = button(QStringLiteral("Auswahl bereinigen (") + toQString(groupedCount(selection_.size())) +
                                QLatin1Char(')'),
                            QStringLiteral("trash"), QStringLiteral("cleanSelectionButton"), figuresHost_);
      // The chosen groups may consist of intended copies alone. The button is then shown but stays
      // off until one of them has a surplus copy.
      bool anything = false;
      for (std::size_t i = 0; i < shown().exact.size(); ++i) {
        const auto key = Figures::groupKey(shown().exact[i]);
        anything = anything || (key && selection_.contains(*key) && shown().exactGroups[i].redundant);
      }
      gate(chosen, anything);
      // The selection is read when the click comes, so the request covers what is chosen then.
      connect(chosen, &QPushButton::clicked, this, [this] {
        confirm(QStringLiteral("Überzählige Kopien der Auswahl löschen?"),
                std::vector<std::int64_t>(selection_.begin(), selection_.end()));
      });
      figures_->addWidget(chosen);
    }
    auto* all = button(QStringLiteral("Alle bereinigen"), QStringLiteral("trash"), QStringLiteral("cleanAllButton"),
                       figuresHost_);
    all->setToolTip(QStringLiteral("Löscht in allen Gruppen die überzähligen Kopien; je Speicherort bleibt eine"));
    // The total comes from the summary, not from the list, which may be cut at its limit or empty.
    gate(all, shown().summary.redundantFiles > 0);
    // std::nullopt stands for all groups, including those beyond the list's limit; a list of ids
    // would restrict the request to these.
    connect(all, &QPushButton::clicked, this,
            [this] { confirm(QStringLiteral("Alle überzähligen Kopien löschen?"), std::nullopt); });
    figures_->addWidget(all);
  } else if (mode_ == Mode::versions) {
    // Taken once for count, size and colour, so the figures agree with each other. With an
    // obstacle the list is empty and they show zero.
    const auto removable = this->removable();
    std::int64_t manual = 0;
    for (const auto& review : shown().versions) manual += Figures::manualCount(review.decisions);
    figures_->addWidget(figure(QStringLiteral("Gruppen"), toQString(groupedCount(static_cast<std::int64_t>(shown().versions.size()))),
                               Theme::Tint::primary));
    figures_->addWidget(figure(QStringLiteral("Entfernbar"),
                               toQString(groupedCount(static_cast<std::int64_t>(removable.size()))), Theme::Tint::primary));
    figures_->addWidget(figure(QStringLiteral("Manuell"), toQString(groupedCount(manual)),
                               manual > 0 ? Theme::Tint::warning : Theme::Tint::primary));
    figures_->addWidget(figure(QStringLiteral("Frei werdend"), toQString(fileByteCount(Figures::freed(removable))),
                               removable.empty() ? Theme::Tint::ok : Theme::Tint::warning));
    figures_->addStretch(1);
    auto* start = button(QStringLiteral("Bereinigung starten"), QStringLiteral("sparkles.rectangle.stack"),
                         QStringLiteral("startCleanupButton"), figuresHost_);
    start->setToolTip(QStringLiteral("Entfernt alle schwächeren Versionen aus Archiv und Backup; unsichere Fälle "
                                     "bleiben zur manuellen Entscheidung"));
    // The archive is asked for here as well: without one no obstacle is named, and the list alone
    // could be filled.
    gate(start, !removable.empty() && model_.archive().has_value());
    // Collected anew on the click instead of using the local list, so an obstacle that came up
    // since then leaves nothing to remove.
    connect(start, &QPushButton::clicked, this, [this] { askVersions(this->removable()); });
    figures_->addWidget(start);
  } else {
    figures_->addStretch(1);
  }
}

// Keeps a button's own condition apart from the common lock. A button allowed during a job is off
// for now, and followJob() finds the stored `true` and switches it on when the job ends.
void DuplicatesView::gate(QAbstractButton* button, bool allowed) {
  button->setProperty("allowed", allowed);
  button->setEnabled(allowed && !model_.job() && settled());
}

// Connected to job changes and also called when a load starts, is shown or settles, so the lock is
// lifted without building the buttons anew.
void DuplicatesView::followJob() {
  // Every button that starts or prepares a job waits while one runs, and
  // while a reload is on its way: what it would hand over may be outdated.
  for (auto* button : findChildren<QAbstractButton*>()) {
    // Buttons that never went through gate(), such as the mode segments and the checkbox, lack the
    // property and stay usable.
    const auto allowed = button->property("allowed");
    if (allowed.isValid()) button->setEnabled(allowed.toBool() && !model_.job() && settled());
  }
  if (exactPage_.page) exactPage_.copies->copies()->setActionsAllowed(!model_.job() && settled());
}

// --- Confirmations ---------------------------------------------------------------------------

void DuplicatesView::confirm(const QString& title, std::optional<std::vector<std::int64_t>> contentIDs) {
  // Nothing to remove is a refusal: a warning that says which copy stays and why.
  const auto nothing = [this](const std::string& why) { model_.setMessage(toQString(why), true); };
  // Worked out from an empty list, this is the answer for a missing database and for a failed
  // read, where no copies are known.
  const std::string noCopies = Figures::nothingToRemove({});
  if (!model_.db()) return nothing(noCopies);
  struct Found {
    std::vector<DuplicateCopy> copies;
    std::string refusal;
  };
  model_.load<Found>(
      this,
      [contentIDs](OrrinDatabase& db) {
        // The copies are looked up at the moment of the request and not taken from the list.
        // Without ids the search covers all groups, with an empty list of ids none.
        Found found{db.redundantCopies(contentIDs), {}};
        if (!found.copies.empty()) return found;
        // The copies of the groups asked for, or of those the pane lists.
        std::vector<FileLocation> copies;
        // Nothing to remove has been found, so the copies in the stores are gathered merely to
        // explain why they stay.
        const auto add = [&](const std::vector<FileLocation>& more) { copies.insert(copies.end(), more.begin(), more.end()); };
        if (contentIDs)
          for (const auto id : *contentIDs) add(db.storeFiles(id));
        else
          for (const auto& group : db.exactDuplicateGroups(groupLimit, true, {})) add(group);
        found.refusal = Figures::nothingToRemove(copies);
        return found;
      },
      [this, title, nothing](Found found) {
        if (found.copies.empty()) return nothing(found.refusal);
        // The new id marks this request. askCopies() compares it later, so an answer meant for an
        // earlier one does not open or confirm this one.
        ask({QUuid::createUuid(), title, std::move(found.copies)});
      },
      [nothing, noCopies](const Failure&) { nothing(noCopies); });
}

// Builds the dialog but does not open it. The callers recognise consent by the destructive role of
// the clicked button, so a further button here must not have that role.
QMessageBox* deleteConfirmation(const QString& name, const QString& title, const QString& message,
                                const QString& action, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(name);
  box->setWindowTitle(title);
  box->setText(title);
  // The label is found by Qt's own internal name. If it is not there, the question merely keeps
  // its normal font.
  if (auto* question = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
    question->setFont(Theme::font(Theme::TextStyle::headline));
  box->setInformativeText(message);
  box->setIconPixmap(Theme::symbolPixmap(QStringLiteral("trash"), 40, Theme::danger(), box->devicePixelRatioF()));
  auto* destructive = box->addButton(action, QMessageBox::DestructiveRole);
  destructive->setObjectName(QStringLiteral("confirmButton"));
  makeDestructive(destructive);
  auto* cancel = box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  // A slip of the Return key must not delete anything.
  box->setDefaultButton(cancel);
  // Escape and the window's close button count as cancelling.
  box->setEscapeButton(cancel);
  return box;
}

void DuplicatesView::whenTrashKnown(std::vector<std::int64_t> storeIDs,
                                    std::function<void(const std::vector<std::string>&)> then) {
  // Whether a store deletes for good is asked off the UI thread; the
  // confirmation opens with the answer, and only for the last request.
  const auto serial = ++askSerial_;
  model_.storesWithoutTrash(storeIDs, this, [this, serial, then = std::move(then)](std::vector<std::string> without) {
    if (serial == askSerial_) then(without);
  });
}

// The stores from which versions and similar images are removed. Without an archive the list holds
// just the backups.
std::vector<std::int64_t> DuplicatesView::archiveAndBackups() const {
  std::vector<std::int64_t> ids;
  if (const auto archive = model_.archive()) ids.push_back(archive->id);
  for (const auto& backup : model_.backups()) ids.push_back(backup.id);
  return ids;
}

// Narrows the ids to stores that are online now. The result follows the order of the model's
// sources, not that of the argument.
std::vector<std::int64_t> DuplicatesView::connectedStores(const std::vector<std::int64_t>& stores) const {
  std::vector<std::int64_t> connected;
  for (const auto& source : model_.sources())
    if (std::find(stores.begin(), stores.end(), source.id) != stores.end() && model_.isOnline(source))
      connected.push_back(source.id);
  return connected;
}

// First step for exact and damaged copies: check the connection, then remember the request, then
// ask. Nothing is removed before the dialog's answer.
void DuplicatesView::ask(PendingDeletion pending) {
  std::vector<std::int64_t> stores;
  // One entry per copy, so a store with several of them is named several times.
  for (const auto& copy : pending.copies) stores.push_back(copy.sourceID);
  // A store that is not connected refuses the removal before any question.
  model_.whenConnected(stores, this, [this, stores, pending = std::move(pending)] {
    // Remembered only now, when the stores are connected. A refused request thus leaves no trace,
    // and askCopies() can count on pending_ being set.
    pending_ = pending;
    askCopies(stores);
  });
}

void DuplicatesView::askCopies(std::vector<std::int64_t> stores) {
  whenTrashKnown(std::move(stores), [this, id = pending_->id](const std::vector<std::string>& withoutTrash) {
    // While the trash was being asked about, the request may have ended or been replaced by
    // another one.
    if (!pending_ || pending_->id != id) return;
    // A text in `damaged` marks the request for a damaged file. It changes message and button
    // here, and the call to the model after the answer.
    const bool damaged = !pending_->damaged.isEmpty();
    auto* box = deleteConfirmation(
        QStringLiteral("copiesConfirmation"), pending_->title,
        toQString(damaged ? Figures::damagedMessage(toStdString(pending_->damaged))
                          : Figures::copiesMessage(pending_->copies, withoutTrash)),
        damaged ? QStringLiteral("In den Papierkorb") : toQString(Figures::copiesAction(pending_->copies.size())),
        this);
    connect(box, &QMessageBox::finished, this, [this, box, id] {
      // Whatever closed the dialog, the request ends with it.
      if (!pending_ || pending_->id != id) return;
      // What is needed is taken out before the reset, because the request must be over before the
      // model starts a job.
      const auto copies = std::move(pending_->copies);
      const bool damaged = !pending_->damaged.isEmpty();
      pending_.reset();
      // Any way of closing without the destructive button ends here.
      if (box->buttonRole(box->clickedButton()) != QMessageBox::DestructiveRole || copies.empty()) return;
      if (damaged)
        model_.trashDamaged(copies);
      else
        model_.removeDuplicates(copies);
    });
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of waiting as exec() would, so the answer arrives through
    // `finished` and the box deletes itself when closed.
    box->open();
  });
}

void DuplicatesView::whenArchiveConnected(std::function<void()> then) {
  // The archive holds what stays and must be connected; a backup that is
  // not is left as it is, so only the connected ones are asked about.
  const auto archive = model_.archive();
  // Without an archive nothing would hold the version that stays, so the request ends here without
  // a question.
  if (!archive) return;
  model_.whenConnected({archive->id}, this, std::move(then));
}

// First checks the archive, then remembers the pair for the dialog. The pair is set last, so a
// refused request leaves an earlier one as it was.
void DuplicatesView::askVisual(PendingVisual pending) {
  whenArchiveConnected([this, pending = std::move(pending)] {
    pendingVisual_ = pending;
    askVisualRemoval();
  });
}

void DuplicatesView::askVisualRemoval() {
  // Backups that are offline are left out, and so the message speaks of final deletion just for
  // stores that are touched now.
  whenTrashKnown(connectedStores(archiveAndBackups()), [this](const std::vector<std::string>& withoutTrash) {
    if (!pendingVisual_) return;
    auto* box = deleteConfirmation(
        QStringLiteral("visualConfirmation"),
        QStringLiteral("„") + toQString(pendingVisual_->drop.fileName) + QStringLiteral("“ löschen?"),
        toQString(Figures::visualMessage(pendingVisual_->keep.fileName, withoutTrash)), QStringLiteral("Löschen"),
        this);
    connect(box, &QMessageBox::finished, this, [this, box] {
      // Takes the pair and clears the member in one step, so the request is used up whether it is
      // confirmed or cancelled.
      const auto pair = std::exchange(pendingVisual_, std::nullopt);
      if (pair && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole)
        model_.removeVisualDuplicate(pair->keep, pair->drop);
    });
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
}

// Shared by the button for one capture and the one for the whole list; they differ in the
// decisions handed over.
void DuplicatesView::askVersions(std::vector<CleanupDecision> decisions) {
  whenArchiveConnected([this, decisions = std::move(decisions)] {
    pendingVersions_ = decisions;
    askVersionRemoval();
  });
}

void DuplicatesView::askVersionRemoval() {
  whenTrashKnown(connectedStores(archiveAndBackups()), [this](const std::vector<std::string>& withoutTrash) {
    // The member is what the message and the button's count are made from, so without it there is
    // nothing to ask.
    if (!pendingVersions_) return;
    auto* box = deleteConfirmation(QStringLiteral("versionsConfirmation"),
                                   QStringLiteral("Schwächere Versionen entfernen?"),
                                   toQString(Figures::versionsMessage(*pendingVersions_, withoutTrash)),
                                   toQString(Figures::versionsAction(pendingVersions_->size())), this);
    connect(box, &QMessageBox::finished, this, [this, box] {
      // Cleared before the model is called, as with the pair: one dialog leads to one cleanup at
      // most.
      const auto decisions = std::exchange(pendingVersions_, std::nullopt);
      if (decisions && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole)
        model_.cleanVersions(*decisions, QStringLiteral("Versionen bereinigen"));
    });
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
}

void DuplicatesView::openFile(std::int64_t contentID) {
  model_.url(contentID, this, [this](std::optional<std::filesystem::path> file) {
    // The path may be missing if no copy can be reached; the click then has no effect.
    if (file) model_.ports().desktop->open(*file);
  });
}

// --- Detail switch ------------------------------------------------------------------------------

void DuplicatesView::rebuildDetail() {
  // The log fills the pane without a detail, so the old page stays hidden until another mode
  // builds a new one.
  if (mode_ == Mode::log) return;
  // The group shown changes in place: 10,000 copies are not laid out anew.
  if (mode_ == Mode::exact && updateExactDetail()) {
    Q_EMIT detailChanged();
    return;
  }
  // The new page is built while the old one is still in place, and the two are then exchanged in
  // one go.
  QWidget* content = nullptr;
  switch (mode_) {
    case Mode::versions: content = versionDetail(); break;
    case Mode::visual: content = visualDetail(); break;
    default: content = exactDetail(); break;
  }
  // takeWidget() gives the old page back. Left inside, it would be deleted at once by setWidget(),
  // possibly in the middle of a click on one of its own buttons; deleteLater() waits until that is
  // over.
  if (auto* old = detail_->takeWidget()) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  // From here on the scroll area owns the page, which the builders returned without a parent.
  detail_->setWidget(content);
  Q_EMIT detailChanged();
}

}  // namespace orrin
