/*
 * Shows verified contents as a grid of thumbnails that can be filtered, marked and opened in the
 * inspector. A change of filter or revision starts a timer, whose end has the list model read the
 * rows from the database; the grid asks for further pages as the user scrolls towards the end.
 * Rows, marks, selection and cached thumbnails live in the list model, and the delegate paints
 * each tile from there. Answers are matched by filter and rows by content ID, because both can
 * change while a read is running. The page connects these pieces and opens or closes the inspector
 * beside the grid.
 */
#include "Views/Library/LibraryView.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <memory>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"

namespace orrin {

// --- Texts and positions ------------------------------------------------------------------

std::string dimensions(const ContentSummary& content) {
  return resolutionText(content) + " · " + fileByteCount(content.size);
}

// The row whose appearance calls for the next page. With a lead of 10, 200 rows give row 190 and 6
// rows give row 0. Comparing before subtracting matters because the type is unsigned and would
// wrap around.
std::optional<std::size_t> pagingTrigger(std::size_t count) {
  if (count == 0) return std::nullopt;
  return count > libraryPagingLead ? count - libraryPagingLead : 0;
}

std::string libraryEmptyText(std::int64_t contents) {
  return contents == 0 ? "Noch keine geprüften Inhalte – zuerst eine Quelle oder das Archiv scannen"
                       : "Keine Treffer für diese Filter";
}

// A status that is not set equals none of the three, so a content without one does not count as
// damaged.
bool isDamaged(std::optional<IntegrityStatus> status) {
  return status == IntegrityStatus::truncated || status == IntegrityStatus::undecodable ||
         status == IntegrityStatus::empty;
}

// --- LibraryModel -------------------------------------------------------------------------

LibraryModel::LibraryModel(AppModel& model, QObject* parent) : KeyedRows(parent), model_(model), load_(model, this) {
  // Kilobytes: about 300 thumbnails of 320 pixels, more than a screen shows.
  thumbnails_.setMaxCost(96 * 1024);
}

// The list is flat, and by Qt's convention a row in it must report no children of its own.
int LibraryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& content = item(index.row());
  switch (role) {
    case Qt::DisplayRole: return toQString(content.fileName);
    case Qt::AccessibleTextRole: return toQString(content.fileName + ", " + dimensions(content));
    case ContentIDRole: return QVariant::fromValue<qint64>(content.id);
    case DimensionsRole: return toQString(dimensions(content));
    case DamagedRole: return isDamaged(content.integrity);
    case MarkedRole: return isMarked(content.id);
    // Without a selection the optional equals no ID, so no tile is reported as selected.
    case SelectedRole: return selected_ == content.id;
    default: return {};
  }
}

void LibraryModel::reload(const LibraryFilter& filter) {
  Q_EMIT pageRequested(0);
  const auto show = [this](const Read& read) { showFirstPage(read); };
  if (!model_.db()) {
    // Without a database the failed result goes through showFirstPage like a real one, so the grid
    // is emptied and its listeners are told in the usual way.
    load_.cancel();
    return load_.present(Read{.filter = filter, .failed = true}, show);
  }
  // The filter shown is read again as far as it is shown, so rows further
  // down change too and the next page follows on from rows of the same read.
  // A page on its way arrives before this read (one worker, in order) and is
  // read along, so the reload does not take its rows away again.
  const bool inPlace = shownFilter_ == filter;
  const auto shown = static_cast<std::int64_t>(items_.size()) + (loadingMore_ ? libraryPageSize : 0);
  // If a page had 100 rows, 200 rows shown and one page on its way would make 300, read as three
  // pages. A different filter starts with a single page whatever was shown before.
  const auto wanted = inPlace ? std::max(libraryPageSize, shown) : libraryPageSize;
  load_.run(
      [filter, wanted](OrrinDatabase& db) {
        Read read{.filter = filter, .more = true};
        // The first page is read from the start, each further one from the key of the last row so
        // far. That row exists, since another round needs a full page before it. When the total is
        // an exact multiple of the page size, a last empty page ends the loop.
        while (read.more && static_cast<std::int64_t>(read.rows.size()) < wanted) {
          auto page = read.rows.empty() ? db.contents(filter, libraryPageSize, 0)
                                        : db.contentsAfter(filter, libraryPageSize, read.rows.back());
          read.more = static_cast<std::int64_t>(page.size()) == libraryPageSize;
          std::move(page.begin(), page.end(), std::back_inserter(read.rows));
        }
        return read;
      },
      // A failed read shows nothing and pages no further; the next change tries again.
      show, Read{.filter = filter, .failed = true});
}

void LibraryModel::showFirstPage(const Read& read) {
  hasMore_ = read.more;
  // Only a successful read of the filter already shown may change rows in place. A new filter or a
  // failure resets the model, and with it the view's scroll position.
  if (shownFilter_ == read.filter && !read.failed) {
    // A reload of the same filter (every 15 s while a job runs) changes the
    // rows in place: the grid keeps its scroll position and selection.
    replaceRows(items_, read.rows, [](const ContentSummary& content) { return content.id; });
    // Rebuilt as a whole, because one row added or removed shifts the number of every row after
    // it.
    rowOf_.clear();
    for (std::size_t row = 0; row < items_.size(); ++row) rowOf_[items_[row].id] = static_cast<int>(row);
  } else {
    // The rows and their index are both replaced between begin and end, so whoever reacts to the
    // reset finds them in agreement.
    beginResetModel();
    items_ = read.rows;
    rowOf_.clear();
    for (std::size_t row = 0; row < items_.size(); ++row) rowOf_[items_[row].id] = static_cast<int>(row);
    endResetModel();
  }
  // With no shown filter after a failure, loadMore refuses to page and the next reload starts from
  // the first page.
  shownFilter_ = read.failed ? std::nullopt : std::optional(read.filter);
  // Needed here because a page of an earlier filter may still be out: appendPage and the failure
  // handler ignore such a page and leave the flag as it is.
  setLoadingMore(false);
  keepMarksWithin(std::min<std::size_t>(items_.size(), libraryPageSize));
  Q_EMIT firstPageShown();
}

void LibraryModel::keepMarksWithin(std::size_t firstPage) {
  // Marks live only on the first page: a mark pushed beyond it is dropped.
  const auto before = marked_.size();
  // With a first page of 100 rows, a mark on row 99 stays and one on row 100 goes, as does the
  // mark of a content that has left the list.
  std::erase_if(marked_, [&](std::int64_t id) {
    const auto found = rowOf_.find(id);
    return found == rowOf_.end() || static_cast<std::size_t>(found->second) >= firstPage;
  });
  // Marks are only removed above, so an equal count means an unchanged set and nobody needs to be
  // told.
  if (marked_.size() != before) Q_EMIT marksChanged();
}

void LibraryModel::loadMore() {
  // The checks for rows and a filter also protect the dereferences below. While a reload is still
  // running no page is requested, since the reload is about to replace the rows it would follow.
  if (!hasMore_ || loadingMore_ || items_.empty() || !shownFilter_ || !model_.db() || !load_.settled()) return;
  setLoadingMore(true);
  Q_EMIT pageRequested(static_cast<std::int64_t>(items_.size()));
  // The page follows the last row shown by its key: rows that came or went
  // above it since it was read do not shift the page.
  model_.load<std::vector<ContentSummary>>(
      this,
      [filter = *shownFilter_, last = items_.back()](OrrinDatabase& db) {
        return db.contentsAfter(filter, libraryPageSize, last);
      },
      [this, filter = *shownFilter_](std::vector<ContentSummary> page) { appendPage(filter, std::move(page)); },
      [this, filter = *shownFilter_](const Failure&) {
        // A failure for a filter no longer shown must not stop the paging of the current one.
        if (shownFilter_ != filter) return;
        // The grid looks for more whenever the loading state changes. Were this left true, it
        // would ask for the same failing page again and again; the next successful reload sets it
        // anew.
        hasMore_ = false;
        setLoadingMore(false);
      });
}

void LibraryModel::appendPage(const LibraryFilter& filter, std::vector<ContentSummary> page) {
  // A page of another filter belongs to a list no longer shown.
  if (shownFilter_ != filter) return;
  // Judged by the page as read, before known rows are dropped. A full page of 100 with 3
  // duplicates adds only 97 rows, yet there may be more to read.
  hasMore_ = static_cast<std::int64_t>(page.size()) == libraryPageSize;
  // Rows that moved between two reads could come twice; a tile is one content.
  std::erase_if(page, [this](const ContentSummary& c) { return rowOf_.contains(c.id); });
  // beginInsertRows needs at least one row, so a page that is empty or held only known rows skips
  // the insertion.
  if (!page.empty()) {
    const int first = rowCount();
    // The last index is inclusive: 97 rows added to 200 are announced as 200 to 296.
    beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
    for (auto& content : page) {
      // The size before the insertion is the number the new row will have, so this line has to
      // stay ahead of the push.
      rowOf_[content.id] = static_cast<int>(items_.size());
      items_.push_back(std::move(content));
    }
    endInsertRows();
  }
  // The signal from this makes the grid check again, so a tall window goes on loading until the
  // paging tile lies below its edge.
  setLoadingMore(false);
}

void LibraryModel::setLoadingMore(bool loading) {
  if (loading == loadingMore_) return;
  loadingMore_ = loading;
  Q_EMIT loadingMoreChanged();
}

void LibraryModel::rowChanged(std::int64_t id) {
  const auto found = rowOf_.find(id);
  // An ID without a row is normal: the selected content may have dropped out of the current
  // filter.
  if (found == rowOf_.end()) return;
  const auto at = index(found->second);
  Q_EMIT dataChanged(at, at);
}

void LibraryModel::toggleMark(std::int64_t id) {
  // erase returns 0 when the ID was not marked, and only then is it inserted.
  if (!marked_.erase(id)) marked_.insert(id);
  rowChanged(id);
  Q_EMIT marksChanged();
}

void LibraryModel::clearMarks() {
  if (marked_.empty()) return;
  // The set is emptied before the rows are reported, so a tile that asks during its update already
  // finds itself unmarked.
  const auto ids = std::exchange(marked_, {});
  for (const auto id : ids) rowChanged(id);
  Q_EMIT marksChanged();
}

void LibraryModel::setSelectedID(std::optional<std::int64_t> id) {
  if (id == selected_) return;
  // Both tiles are reported after the change, the old one to lose its ring and the new one to gain
  // it. The ID is kept even if it has no row at present.
  const auto before = std::exchange(selected_, id);
  if (before) rowChanged(*before);
  if (id) rowChanged(*id);
}

// Called while painting, so it does not wait: it returns the cached picture or a null image, and
// requests a missing one once. The row is repainted when a late answer arrives.
QImage LibraryModel::thumbnail(int row) const {
  const auto id = item(row).id;
  // A copy is returned, not the pointer, because the cache owns its objects and may delete them at
  // a later insertion.
  if (const auto* image = thumbnails_.object(id)) return *image;
  // A tile can be painted many times before its picture arrives; this keeps all those passes to a
  // single request.
  if (asked_.contains(id)) return {};
  asked_.insert(id);
  // The model answers at once from its memory cache; then the picture is
  // painted in this very pass instead of a second one.
  auto painting = std::make_shared<bool>(true);
  // Painting reaches the model through a const pointer, yet the answer must fill the cache and
  // report a changed row.
  auto* self = const_cast<LibraryModel*>(this);
  model_.thumbnail(id, ThumbnailView::requestedSize, self, [self, id, painting](QImage image) {
    if (!image.isNull())
      self->thumbnails_.insert(id, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    else
      self->thumbnails_.insert(id, new QImage, 1);  // none exists: the placeholder stays, asked once
    // Once the answer is in, the cache takes over as the guard. If it later evicts the picture,
    // the next paint can ask for it again.
    self->asked_.erase(id);
    // While thumbnail() is still running, the lookup at its end finds the picture, and a report
    // would only cause a second paint. The flag is shared because a late answer outlives the call.
    if (!*painting) self->rowChanged(id);
  });
  *painting = false;
  if (const auto* image = thumbnails_.object(id)) return *image;
  return {};
}

// --- TileDelegate -------------------------------------------------------------------------

TileDelegate::TileDelegate(const TileMetrics& metrics, QObject* parent)
    : QStyledItemDelegate(parent), metrics_(metrics) {}

// The same size for every row, as the grid's uniform item sizes require.
QSize TileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {metrics_.cellWidth, metrics_.height};
}

void TileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The thumbnail is not offered as a role, so the delegate needs this model itself; with another
  // one it paints nothing.
  const auto* list = qobject_cast<const LibraryModel*>(index.model());
  if (!list) return;
  painter->save();
  painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const int width = metrics_.thumbWidth;
  // A thumbnail 150 wide is 113 high (112.5 rounded up). layoutColumns works out the height of a
  // cell from the same factor, so the two must change together.
  const int height = qRound(width * 0.75);
  const QRectF thumb(option.rect.x() + (option.rect.width() - width) / 2, option.rect.y(), width, height);
  QPainterPath shape;
  shape.addRoundedRect(thumb, 8, 8);
  painter->fillPath(shape, Theme::quaternaryFill());
  const auto image = list->thumbnail(index.row());
  const qreal ratio = painter->device()->devicePixelRatioF();
  if (!image.isNull()) {
    painter->save();
    painter->setClipPath(shape);
    // The picture covers the whole tile and keeps its proportions: 3000 by 2000 in a tile of 150
    // by 113 becomes 169.5 by 113. The clip path then cuts 9.75 from each side.
    const auto scaled = QSizeF(image.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
    painter->drawImage(QRectF(thumb.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), image);
    painter->restore();
  } else {
    // The placeholder is 30 percent of the height, held between 12 and 28. At a height of 113 that
    // would be 34, so 28 is used.
    const int glyph = qBound(12, qRound(height * 0.3), 28);
    painter->drawPixmap(QPointF(thumb.center().x() - glyph / 2.0, thumb.center().y() - glyph / 2.0),
                        Theme::symbolPixmap(QStringLiteral("photo"), glyph, Theme::color(Theme::Tint::tertiary), ratio));
  }
  const bool marked = index.data(LibraryModel::MarkedRole).toBool();
  // The warning sits at the right and the check mark at the left, so a tile that is both damaged
  // and marked shows the two side by side.
  if (index.data(LibraryModel::DamagedRole).toBool())
    painter->drawPixmap(QPointF(thumb.right() - 5 - 16, thumb.top() + 5),
                        Theme::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 16, Theme::danger(), ratio));
  if (marked) {
    // The disc in the accent with a white check: white beneath, accent above.
    const QRectF badge(thumb.left() + 5, thumb.top() + 5, 18, 18);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    // Two pixels smaller on each side than the symbol above it, so that no white rim shows around
    // the accent disc.
    painter->drawEllipse(badge.adjusted(2, 2, -2, -2));
    painter->drawPixmap(badge.topLeft(),
                        Theme::symbolPixmap(QStringLiteral("checkmark.circle.fill"), 18, Theme::accent(), ratio));
  }
  if (marked || index.data(LibraryModel::SelectedRole).toBool()) {
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Theme::accent(), 2.5));
    // Drawn inwards by half the pen's width of 2.5, which keeps the whole stroke within the
    // thumbnail.
    painter->drawRoundedRect(thumb.adjusted(1.25, 1.25, -1.25, -1.25), 7, 7);
  }
  // The gaps of 4 from here on and the two text heights are the ones added up in layoutColumns. A
  // change here needs the same change there, or the text runs past its cell.
  auto y = thumb.bottom() + 4;
  const QFont nameFont = Theme::font(Theme::TextStyle::caption);
  const QFontMetrics nameMetrics(nameFont);
  painter->setFont(nameFont);
  painter->setPen(Theme::color(Theme::Tint::primary));
  // Shortened in the middle, so the end of a file name stays readable; names in a series often
  // differ only there.
  painter->drawText(QRectF(thumb.left(), y, width, nameMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                    nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, width));
  y += nameMetrics.height() + 4;
  const QFont detailFont = Theme::font(Theme::TextStyle::caption2);
  const QFontMetrics detailMetrics(detailFont);
  painter->setFont(detailFont);
  painter->setPen(Theme::color(Theme::Tint::secondary));
  painter->drawText(QRectF(thumb.left(), y, width, detailMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                    detailMetrics.elidedText(index.data(LibraryModel::DimensionsRole).toString(), Qt::ElideRight,
                                             width));
  painter->restore();
}

// --- LibraryGrid --------------------------------------------------------------------------

namespace {
constexpr int columnGap = 12;
constexpr int rowGap = 14;
constexpr int inset = 20;
}  // namespace

LibraryGrid::LibraryGrid(LibraryModel& model, QWidget* parent) : QListView(parent), model_(model) {
  setObjectName(QStringLiteral("libraryGrid"));
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  // Marks and the selected tile are kept by LibraryModel and drawn by the delegate, so Qt's own
  // selection stays off.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Always on, so the width left for columns does not change when rows arrive and the tiles do not
  // jump.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(false);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  setModel(&model_);
  setItemDelegate(new TileDelegate(metrics_, this));
  verticalScrollBar()->setSingleStep(24);
  // After the rows changed the layout is redone first; then the paging tile is looked for.
  const auto later = [this] { QTimer::singleShot(0, this, &LibraryGrid::checkPaging); };
  connect(&model_, &QAbstractItemModel::modelReset, this, later);
  connect(&model_, &QAbstractItemModel::rowsInserted, this, later);
  connect(&model_, &LibraryModel::loadingMoreChanged, this, later);
  setThumbSize(150);
}

void LibraryGrid::setThumbSize(int size) {
  thumbSize_ = size;
  layoutColumns();
}

void LibraryGrid::layoutColumns() {
  // Adaptive columns: as many as fit at the thumbnail width, each widened by
  // up to 40 to share the rest; what is left then centres the grid.
  const int available = std::max(1, width() - verticalScrollBar()->sizeHint().width() - 2 * inset);
  // One gap is added to the width because n columns have only n - 1 gaps. With 1000 pixels
  // available and tiles of 150 this is 1012 / 162, so 6 columns. At least one column remains
  // however narrow the window is.
  const int columns = std::max(1, (available + columnGap) / (thumbSize_ + columnGap));
  // In the same example 1012 / 6 - 12 gives cells of 156. With 310 pixels only one column fits,
  // and the limit holds its cell at 190 instead of 310.
  const int cell = std::min(thumbSize_ + 40, (available + columnGap) / columns - columnGap);
  // The viewport holds whole grid cells plus a pixel of slack, else the
  // last column would wrap.
  const int pitch = cell + columnGap;
  // Measured from the widget and not from the viewport, whose width depends on the margins set
  // below. For the example, 1040 - 6 × 168 - 2 leaves 30 pixels, or 15 on each side.
  const int side = (width() - verticalScrollBar()->sizeHint().width() - columns * pitch - 2) / 2;
  const int nameHeight = QFontMetrics(Theme::font(Theme::TextStyle::caption)).height();
  const int detailHeight = QFontMetrics(Theme::font(Theme::TextStyle::caption2)).height();
  // The height repeats what the delegate paints: the picture, a gap of 4, the name, another gap of
  // 4, the details and 2 pixels to spare. The width does not go below the thumbnail, even in a
  // window too narrow for one.
  metrics_ = {thumbSize_, std::max(cell, thumbSize_), qRound(thumbSize_ * 0.75) + 4 + nameHeight + 4 + detailHeight + 2};
  setViewportMargins(std::max(0, side), inset - rowGap / 2, std::max(0, side), inset - rowGap / 2);
  setGridSize(QSize(metrics_.cellWidth + columnGap, metrics_.height + rowGap));
  doItemsLayout();
  viewport()->update();
  // Checked in the next pass of the event loop, because a new tile size can bring the paging tile
  // into view without any scrolling.
  QTimer::singleShot(0, this, &LibraryGrid::checkPaging);
}

void LibraryGrid::checkPaging() {
  const auto trigger = pagingTrigger(static_cast<std::size_t>(model_.rowCount()));
  // Callers need no checks of their own: while a page is loading or none is left, this returns, so
  // calling it at each scroll step costs little.
  if (!trigger || !model_.hasMore() || model_.loadingMore()) return;
  const auto rect = visualRect(model_.index(static_cast<int>(*trigger)));
  // In view, or already scrolled past when the scroll bar was dragged.
  if (rect.isValid() && rect.top() < viewport()->height()) model_.loadMore();
}

// The base class is not called, so the view starts no selection or drag of its own. The signals
// carry a row number, which a receiver has to resolve at once, before a reload can shift the rows.
void LibraryGrid::mousePressEvent(QMouseEvent* event) {
  const auto index = indexAt(event->position().toPoint());
  if (!index.isValid() || event->button() != Qt::LeftButton) return;
  if (event->modifiers() & Qt::ControlModifier) Q_EMIT toggled(index.row());
  else Q_EMIT clicked(index.row());
}

// Tiles are neither dragged nor rubber-band selected; a click is all there is.
void LibraryGrid::mouseReleaseEvent(QMouseEvent*) {}
void LibraryGrid::mouseMoveEvent(QMouseEvent*) {}
void LibraryGrid::mouseDoubleClickEvent(QMouseEvent*) {}

void LibraryGrid::contextMenuEvent(QContextMenuEvent* event) {
  const auto index = indexAt(event->pos());
  if (index.isValid()) Q_EMIT menuRequested(index.row(), event->globalPos());
}

void LibraryGrid::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  layoutColumns();
}

void LibraryGrid::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  // Runs after the base class has moved the contents, so the position of the paging tile is the
  // new one.
  checkPaging();
}

// --- LibraryView --------------------------------------------------------------------------

LibraryView::LibraryView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("libraryView"));
  from_ = QDate::currentDate().addYears(-1);
  to_ = QDate::currentDate();
  list_ = new LibraryModel(model_, this);
  debounce_ = new QTimer(this);
  // Single shot, and each start begins the wait anew, so a burst of changes ends in one reload.
  debounce_->setSingleShot(true);
  connect(debounce_, &QTimer::timeout, this, &LibraryView::reloadNow);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setChildrenCollapsible(false);
  outer->addWidget(split_);

  auto* browser = new QWidget(split_);
  browser->setObjectName(QStringLiteral("browser"));
  auto* column = new QVBoxLayout(browser);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* headerRow = new QWidget(browser);
  auto* headerBox = new QVBoxLayout(headerRow);
  headerBox->setContentsMargins(24, 20, 24, 12);
  auto* header = new PageHeader(QStringLiteral("Suche"),
                                QStringLiteral("Alle geprüften Fotos und Videos – nach Speicherort, Typ, Zeitraum "
                                               "und Zustand filtern"),
                                QStringLiteral("magnifyingglass"), headerRow);
  headerBox->addWidget(header);
  column->addWidget(headerRow);

  markedMenu_ = new QToolButton(header);
  markedMenu_->setObjectName(QStringLiteral("markedMenu"));
  markedMenu_->setPopupMode(QToolButton::InstantPopup);
  markedMenu_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  giveMenuArrowRoom(markedMenu_);
  auto* menu = new QMenu(markedMenu_);
  auto* revealMarked = menu->addAction(QStringLiteral("Im Dateimanager zeigen"));
  revealMarked->setObjectName(QStringLiteral("revealMarked"));
  connect(revealMarked, &QAction::triggered, this, [this] {
    model_.revealContents(std::vector<std::int64_t>(list_->marked().begin(), list_->marked().end()));
  });
  auto* clear = menu->addAction(QStringLiteral("Auswahl aufheben"));
  clear->setObjectName(QStringLiteral("clearMarks"));
  connect(clear, &QAction::triggered, list_, &LibraryModel::clearMarks);
  markedMenu_->setMenu(menu);
  markedMenu_->hide();
  header->accessory()->addWidget(markedMenu_);

  slider_ = new QSlider(Qt::Horizontal, header);
  slider_->setObjectName(QStringLiteral("thumbSize"));
  slider_->setRange(100, 260);
  slider_->setFixedWidth(120);
  slider_->setToolTip(QStringLiteral("Vorschaugröße"));
  slider_->setAccessibleName(QStringLiteral("Vorschaugröße"));
  // Set before the slider is connected further down, so restoring the stored size does not write
  // it back to the settings.
  slider_->setValue(qRound(model_.setting(AppSettings::thumbSize)));
  header->accessory()->addWidget(slider_);

  column->addWidget(dividerLine(browser));
  column->addWidget(filterBar());

  column->addWidget(dividerLine(browser));

  empty_ = new EmptyHint(toQString(libraryEmptyText(model_.stats().contents)),
                         QStringLiteral("photo.on.rectangle.angled"), browser);
  empty_->setObjectName(QStringLiteral("libraryEmpty"));
  column->addWidget(empty_);
  grid_ = new LibraryGrid(*list_, browser);
  grid_->setThumbSize(slider_->value());
  column->addWidget(grid_, 1);
  paging_ = new QWidget(browser);
  paging_->setObjectName(QStringLiteral("pagingIndicator"));
  auto* pagingRow = new QHBoxLayout(paging_);
  pagingRow->setContentsMargins(0, 0, 0, 20);
  pagingRow->addStretch(1);
  pagingRow->addWidget(new ActivitySpinner(16, paging_));
  pagingRow->addStretch(1);
  paging_->hide();
  column->addWidget(paging_);
  column->addStretch(0);

  inspectorColumn_ = new QWidget(split_);
  inspectorColumn_->setObjectName(QStringLiteral("inspectorColumn"));
  inspectorColumn_->setMinimumWidth(312);
  auto* inspectorBox = new QVBoxLayout(inspectorColumn_);
  inspectorBox->setContentsMargins(0, 0, 0, 0);
  inspectorColumn_->hide();
  split_->addWidget(browser);
  split_->addWidget(inspectorColumn_);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 0);

  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    model_.settings().setValue(QString::fromLatin1(AppSettings::thumbSize.name), static_cast<double>(value));
    grid_->setThumbSize(value);
  });
  connect(grid_, &LibraryGrid::clicked, this, [this](int row) { select(list_->item(row)); });
  connect(grid_, &LibraryGrid::toggled, this, [this](int row) { list_->toggleMark(list_->item(row).id); });
  connect(grid_, &LibraryGrid::menuRequested, this, [this](int row, QPoint at) {
    auto* menu = contextMenu(row, this);
    // The menu's parent is this page, so without this attribute each menu opened would stay in
    // memory as long as the page does.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
  });
  connect(list_, &LibraryModel::firstPageShown, this, &LibraryView::followList);
  connect(list_, &LibraryModel::loadingMoreChanged, this, [this] { paging_->setVisible(list_->loadingMore()); });
  connect(list_, &LibraryModel::marksChanged, this, &LibraryView::followMarks);
  // The hint's wording depends on the total number of contents, which can change without a new
  // read of the list.
  connect(&model_, &AppModel::statsChanged, this, &LibraryView::followList);
  connect(&model_, &AppModel::sourcesChanged, this, &LibraryView::refreshSources);
  // A delay of 0 still goes through the timer, so several changes within one pass of the event
  // loop cause one reload.
  connect(&model_, &AppModel::revisionChanged, this, [this] { filterChanged(0); });

  followList();
  refreshSources();
  // The first page is read at once; later changes wait as the Part's key does.
  reloadNow();
}

// Exactly one of hint and grid is visible. This has to run both after a first page and after new
// totals.
void LibraryView::followList() {
  const bool none = list_->rowCount() == 0;
  // The hint's text depends on whether anything was ever verified.
  if (none) empty_->setText(toQString(libraryEmptyText(model_.stats().contents)));
  empty_->setVisible(none);
  grid_->setVisible(!none);
}

void LibraryView::followMarks() {
  const auto count = list_->marked().size();
  markedMenu_->setText(toQString(groupedCount(count)) + QStringLiteral(" ausgewählt"));
  markedMenu_->setVisible(count > 0);
}

void LibraryView::select(const ContentSummary& content) {
  // Copied, because the argument refers to a row in the model that a later reload may replace.
  selected_ = content;
  list_->setSelectedID(content.id);
  if (inspector_) {
    inspector_->setContent(content);
  } else {
    inspector_ = new ContentInspector(model_, content, inspectorColumn_);
    inspectorColumn_->layout()->addWidget(inspector_);
    connect(inspector_, &ContentInspector::closeRequested, this, &LibraryView::closeInspector);
  }
  // The widths are set only when the column opens, so moving from tile to tile keeps a width the
  // user has dragged. A page 1200 wide is split into 880 and 320.
  if (!inspectorColumn_->isVisible()) {
    inspectorColumn_->show();
    const int total = split_->width();
    split_->setSizes({std::max(0, total - 320), 320});
  }
}

void LibraryView::closeInspector() {
  selected_.reset();
  list_->setSelectedID(std::nullopt);
  inspectorColumn_->hide();
  if (inspector_) {
    // The next selection starts a fresh pane.
    inspector_->hide();
    // Deleted later because the call may come from the pane's own close signal. The pointer is
    // cleared at once, so select() builds a new pane and does not reuse the one about to go.
    inspector_->deleteLater();
    inspector_ = nullptr;
  }
}

// With three tiles marked, a call on one of them reveals all three, while a call on an unmarked
// tile reveals that one alone and leaves the marks as they are.
void LibraryView::revealFrom(int row) {
  const auto id = list_->item(row).id;
  if (list_->isMarked(id))
    model_.revealContents(std::vector<std::int64_t>(list_->marked().begin(), list_->marked().end()));
  else
    model_.revealContents({id});
}

QMenu* LibraryView::contextMenu(int row, QWidget* parent) {
  // A copy, since the menu may stay open across a reload. Its actions work with the content's ID
  // and not with the row, which may belong to another content by then.
  const auto content = list_->item(row);
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("tileMenu"));
  connect(menu->addAction(QStringLiteral("Informationen")), &QAction::triggered, this,
          [this, content] { select(content); });
  connect(menu->addAction(QStringLiteral("Im Dateimanager zeigen")), &QAction::triggered, this, [this, content] {
    // The row is looked up again at the time of the click. If the content has left the list, it is
    // revealed by its ID, without regard to the marks.
    const auto found = std::find_if(list_->items().begin(), list_->items().end(),
                                    [&](const ContentSummary& c) { return c.id == content.id; });
    if (found != list_->items().end()) revealFrom(static_cast<int>(found - list_->items().begin()));
    else model_.revealContents({content.id});
  });
  const auto toggleText =
      list_->isMarked(content.id) ? QStringLiteral("Aus Auswahl entfernen") : QStringLiteral("Zur Auswahl hinzufügen");
  connect(menu->addAction(toggleText), &QAction::triggered, this, [this, id = content.id] { list_->toggleMark(id); });
  return menu;
}

void LibraryView::filterChanged(int delay) {
  // The reset button appears only while the filter in effect differs from the default one, and it
  // follows at once, without waiting for the reload.
  reset_->setVisible(effective() != LibraryFilter{});
  debounce_->start(delay);
}

void LibraryView::reloadNow() {
  // A direct call also covers a change still waiting for the timer, so that one need not fire
  // afterwards.
  debounce_->stop();
  auto key = std::pair(model_.revision(), effective());
  // A filter changed and changed back before the timer ends gives the same key, and nothing is
  // read.
  if (loadedKey_ == key) return;
  // Stored when the read starts and not when it succeeds, so after a failure it takes a new
  // revision or another filter to read again.
  loadedKey_ = key;
  list_->reload(key.second);
}

}  // namespace orrin
