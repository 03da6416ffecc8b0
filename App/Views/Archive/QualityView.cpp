/*
 * Shows the archive's quality problems one tab at a time, as a table of contents with thumbnails
 * and state badges or as a table of file locations. A tab change or a new model revision starts a
 * load, which reads the tab's list from the database away from the UI and hands the answer to the
 * pane. The pane passes each changed list to its table and then decides from the newest answer
 * which area is in sight: a table or the hint that there is nothing to show. Thumbnails are
 * fetched while rows are painted, and menus and the application chooser act on content ids, so a
 * reload between click and answer cannot redirect them to another row.
 */
#include "Views/Archive/QualityView.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "AppModel.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourceComponents.hpp"

namespace orrin {

// --- Texts and rows -------------------------------------------------------------------

std::string_view title(QualityTab tab) {
  switch (tab) {
    case QualityTab::damaged: return "Beschädigt";
    case QualityTab::mismatch: return "Prüfsummen";
    case QualityTab::unreadable: return "Nicht lesbar";
    case QualityTab::weaker: return "Schwächere Versionen";
    case QualityTab::uncertain: return "Unsichere Zuordnung";
    case QualityTab::placeholders: return "Platzhalter";
    case QualityTab::missing: return "Nicht mehr gefunden";
  }
  // Reached only by a value outside the enumeration. With no default case above, the compiler can
  // still warn when a new tab is added without a text.
  return {};
}

std::string_view subtitle(QualityTab tab) {
  switch (tab) {
    case QualityTab::damaged: return "Dateien, die nicht vollständig gelesen oder dekodiert werden können";
    case QualityTab::mismatch: return "Inhalt hat sich seit der letzten Prüfung unbemerkt verändert";
    case QualityTab::unreadable: return "Dateien, die sich beim Scan oder bei der Integritätsprüfung nicht lesen ließen";
    case QualityTab::weaker:
      return "Versionen, von denen eine bessere Fassung existiert – nur Hinweis, keine Löschung";
    case QualityTab::uncertain:
      return "Mögliche Versionen derselben Aufnahme, die wegen widersprüchlicher Merkmale nicht zusammengeführt wurden";
    case QualityTab::placeholders: return "Cloud-Platzhalter werden nicht gelesen, um keine Downloads auszulösen";
    case QualityTab::missing: return "Beim letzten vollständigen Scan nicht mehr gefunden";
  }
  return {};
}

// Has to agree with `qualityRows`: these are the tabs whose answer fills `contents`. A tab that
// filled `contents` but was absent here would have its empty `locations` examined and would show
// the empty hint despite its rows.
bool listsContents(QualityTab tab) {
  return tab == QualityTab::damaged || tab == QualityTab::weaker || tab == QualityTab::uncertain;
}

// The first text present wins: the note on the capture, then the integrity finding, then the title
// of the role, then a dash. Presence is what counts, so a note that exists but is empty still
// hides the finding behind it.
std::string qualityDetail(const ContentSummary& content) {
  if (content.captureNote) return *content.captureNote;
  if (content.integrityDetail) return *content.integrityDetail;
  if (content.role) return std::string(title(*content.role));
  return "–";
}

// Detail and resolution are turned into text here, as part of the load, so painting a row does not
// have to derive them. The size stays a number and is formatted in `data`.
QualityContentRow qualityContentRow(const ContentSummary& content) {
  return {.id = content.id, .fileName = content.fileName, .integrity = content.integrity,
          .detail = qualityDetail(content), .resolution = resolutionText(content), .size = content.size};
}

namespace {

std::vector<QualityContentRow> contentRows(const std::vector<ContentSummary>& contents) {
  std::vector<QualityContentRow> rows;
  rows.reserve(contents.size());
  for (const auto& content : contents) rows.push_back(qualityContentRow(content));
  return rows;
}

}  // namespace

// Fills one of the two lists and leaves the other empty. `store` takes that emptiness as the sign
// to clear the table that is out of use.
QualityRows qualityRows(OrrinDatabase& db, QualityTab tab) {
  switch (tab) {
    case QualityTab::damaged: return {.contents = contentRows(db.integrityProblems())};
    case QualityTab::mismatch: return {.locations = db.hashMismatches()};
    case QualityTab::unreadable: return {.locations = db.unreadableFiles()};
    case QualityTab::weaker: return {.contents = contentRows(db.weakerVersions(500))};
    case QualityTab::uncertain: return {.contents = contentRows(db.uncertainContents(500))};
    case QualityTab::placeholders: return {.locations = db.placeholders(1000)};
    case QualityTab::missing: return {.locations = db.missingFiles(1000)};
  }
  return {};
}

// Makes two equal sets of rows: `rows` stays with the load for comparing and for deciding what is
// visible, while `forTables` is there to be moved from. The shared pointer lets `store` move out
// of it although it receives the answer as const. The copy has to be made before `rows` is moved
// away.
QualityAnswer qualityAnswer(OrrinDatabase& db, QualityTab tab) {
  auto rows = qualityRows(db, tab);
  auto forTables = std::make_shared<QualityRows>(rows);
  return {.rows = std::move(rows), .forTables = std::move(forTables)};
}

namespace {

// The length is passed along because a string view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

/// Whose pixel widths are fixed; the file and detail columns share the rest.
constexpr int fixedWidths[QualityContentModel::columnCount_] = {56, 0, 140, 0, 110, 90};

/// What "Nicht dekodierbar" means here: the decoders of this system, not the file.
const QString damagedNote = QStringLiteral(
    "„Nicht dekodierbar“ heißt: Die auf diesem Rechner installierten Decoder (FFmpeg und Bildbibliotheken) können "
    "das Format nicht lesen – die Datei ist nicht zwingend defekt. Rechtsklick auf eine Zeile: mit einer passenden "
    "App (z. B. VLC) öffnen und ansehen.");

/// The thumbnail box of a row: 48 × 36, as the rows are 44 high.
constexpr int thumbnailWidth = 48;
constexpr int thumbnailHeight = 36;
constexpr int badgeSpacing = 4;

}  // namespace

// --- QualityContentModel -----------------------------------------------------------------

QualityContentModel::QualityContentModel(AppModel& model, QObject* parent) : RowsModel(parent), model_(model) {}

// Replaces the list and then trims the thumbnail bookkeeping. `requested_` holds the ids asked
// for, `pending_` those still waiting for an answer, and `none_` those answered without a picture.
void QualityContentModel::setContents(std::vector<QualityContentRow> contents) {
  replaceRows(contents_, std::move(contents), [](const QualityContentRow& content) { return content.id; });
  // What is known of contents that left the list is forgotten, so a long
  // session does not gather the ids of every list it showed; only rows that
  // were painted are known, so the rows are looked up in those few.
  std::unordered_set<std::int64_t> listed;
  // Nothing was painted yet when this is empty, so the walk over the whole list can be spared.
  if (!requested_.empty())
    for (const auto& content : contents_)
      if (requested_.contains(content.id)) listed.insert(content.id);
  // A pending id stays even when its row is gone. Its answer may still put it into `none_`, and an
  // entry there survives the next line only if the id is also in `requested_`; without this a
  // content that returns to the list would be asked for again.
  std::erase_if(requested_, [&](std::int64_t id) { return !listed.contains(id) && !pending_.contains(id); });
  std::erase_if(none_, [&](std::int64_t id) { return !listed.contains(id); });
}

// Gives the picture for a row, or a null image while it is on its way or when there is none. The
// row must exist. Pictures are not kept here: the repaint after a late answer comes through this
// method again and asks the model once more.
QImage QualityContentModel::thumbnail(int row) const {
  const auto id = contents_[static_cast<std::size_t>(row)].id;
  // Repaints are frequent, so without this check each of them would send another request for the
  // same content.
  if (none_.contains(id) || pending_.contains(id)) return {};
  // The model answers at once from its memory cache, within this paint;
  // otherwise the row changes when the picture has come.
  struct Answer {
    // Tells the callback whether it runs inside the call below or later, after this method has
    // returned.
    bool painting = true;
    QImage image;
  };
  // Shared with the callback, which may outlive this call; a local variable would be gone by the
  // time a late answer writes to it.
  const auto answer = std::make_shared<Answer>();
  // Views paint through a const model, but a late answer has to emit `dataChanged`, which needs a
  // mutable one.
  auto* self = const_cast<QualityContentModel*>(this);
  requested_.insert(id);
  // Must come before the request. An answer from the cache runs the callback at once and erases
  // the id; inserted afterwards, it would stay pending for good and the row would keep its
  // placeholder.
  pending_.insert(id);
  model_.thumbnail(id, ThumbnailView::requestedSize, self, [self, id, row, answer](QImage image) {
    self->pending_.erase(id);
    if (image.isNull()) self->none_.insert(id);  // the placeholder stays, asked once
    // A picture that comes within the paint goes back as the return value. Signalling a change
    // here would ask for a repaint of the very cell being painted.
    if (answer->painting) {
      answer->image = std::move(image);
      return;
    }
    // The row is where it was asked for unless a reload moved it.
    const auto& contents = self->contents_;
    // The old row serves as a first guess, limited to the list's length. If row 7 was asked for
    // and the list now has 3 rows, the guess becomes the end and the search by id takes over.
    auto found = contents.begin() + std::min<std::ptrdiff_t>(row, std::ssize(contents));
    if (found == contents.end() || found->id != id)
      found = std::find_if(contents.begin(), contents.end(),
                           [id](const QualityContentRow& content) { return content.id == id; });
    // The content has left the list in the meantime, so there is no cell to repaint.
    if (found == contents.end()) return;
    const auto at = self->index(static_cast<int>(found - contents.begin()), thumbnailColumn);
    // `data` has no decoration to offer; the signal makes the view repaint the cell, and the
    // delegate then fetches the picture through `thumbnail`.
    Q_EMIT self->dataChanged(at, at, {Qt::DecorationRole});
  });
  // From here on an answer takes the late path. If one has already come, its picture is in
  // `answer`; otherwise the image returned is null.
  answer->painting = false;
  return answer->image;
}

int QualityContentModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(contents_.size());
}

int QualityContentModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant QualityContentModel::data(const QModelIndex& index, int role) const {
  // Turns away invalid, foreign and out-of-range indexes before the row is used as a position in
  // `contents_`, which is not checked again.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto& content = contents_[static_cast<std::size_t>(index.row())];
  // Resolution and size are right-aligned in one font so that the figures can be compared down the
  // column.
  const bool figures = index.column() == resolutionColumn || index.column() == sizeColumn;
  if (role == Qt::FontRole && figures) return Theme::font(Theme::TextStyle::body);
  if (role == Qt::TextAlignmentRole && figures) return int(Qt::AlignRight | Qt::AlignVCenter);
  switch (index.column()) {
    case fileColumn:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return toQString(content.fileName);
      return {};
    case stateColumn: {
      // The delegate paints the badge: its symbol and its title in the tint.
      const auto look = integrityLook(content.integrity);
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return text(look.title);
      if (role == Qt::ForegroundRole) return Theme::textColor(look.tint);
      if (role == TintRole) return Theme::name(look.tint);
      if (role == SymbolRole) return text(look.symbol);
      return {};
    }
    case detailColumn:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return toQString(content.detail);
      if (role == Qt::ForegroundRole) return Theme::color(Theme::Tint::secondary);
      return {};
    case resolutionColumn:
      if (role == Qt::DisplayRole) return toQString(content.resolution);
      return {};
    case sizeColumn:
      if (role == Qt::DisplayRole) return toQString(fileByteCount(content.size));
      return {};
    // The thumbnail column ends here: its picture reaches the delegate through `thumbnail(row)`,
    // not through a role.
    default: return {};
  }
}

QVariant QualityContentModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Overrides the left alignment the table sets as the header's default, so these two titles stand
  // over their right-aligned figures.
  if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole &&
      (section == resolutionColumn || section == sizeColumn))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case thumbnailColumn: return QString();
    case fileColumn: return QStringLiteral("Datei");
    case stateColumn: return QStringLiteral("Zustand");
    case detailColumn: return QStringLiteral("Detail");
    case resolutionColumn: return QStringLiteral("Auflösung");
    case sizeColumn: return QStringLiteral("Größe");
    default: return {};
  }
}

// --- QualityContentTable -------------------------------------------------------------------

// --- QualityRowDelegate ---------------------------------------------------------------------

QRect QualityRowDelegate::thumbnailRect(const QRect& rect) {
  // The added 1 makes up for `QRect::center` rounding down on even sizes. A cell of 56 × 44 at the
  // origin has its centre at (27, 21), so the box starts at (27 − 24 + 1, 21 − 18 + 1) = (4, 4)
  // and leaves 4 pixels on every side.
  return {rect.center().x() - thumbnailWidth / 2 + 1, rect.center().y() - thumbnailHeight / 2 + 1, thumbnailWidth,
          thumbnailHeight};
}

QSize QualityRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Comes to 56 × 44, the same as the fixed column width and the table's row height. The table
  // sizes its sections by those constants and not by this hint, so the three have to be changed
  // together.
  if (index.column() == QualityContentModel::thumbnailColumn) return {thumbnailWidth + 8, thumbnailHeight + 8};
  return QStyledItemDelegate::sizeHint(option, index);
}

// Paints the two columns the standard delegate cannot: the thumbnail and the state badge. The
// style draws the cell's background first and the content goes on top.
void QualityRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* rows = qobject_cast<const QualityContentModel*>(index.model());
  // `thumbnail` exists only on this model, so an index of another one, such as a proxy, is painted
  // the standard way.
  if (!rows) return QStyledItemDelegate::paint(painter, option, index);
  // The row's background (alternating, hovered) as the other cells have it.
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  // `initStyleOption` has just filled in the state's title; left there, the style would draw it
  // beneath the badge.
  background.text.clear();
  background.icon = {};
  const auto* widget = option.widget;
  auto* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

  if (index.column() == QualityContentModel::thumbnailColumn) {
    paintThumbnail(*painter, QRectF(thumbnailRect(option.rect)), rows->thumbnail(index.row()));
    return;
  }
  // The badge: the symbol at the caption's height, then the title, both in the tint.
  const auto font = Theme::font(Theme::TextStyle::caption);
  const QFontMetrics metrics(font);
  const int glyph = metrics.height();
  const auto color = index.data(Qt::ForegroundRole).value<QColor>();
  // Keeps 4 pixels free at each side. In the 140 wide state column that leaves 132; with a caption
  // 16 high, the title gets 132 − 16 − 4 = 112 pixels.
  const auto box = option.rect.adjusted(4, 0, -4, 0);
  // The symbol is rendered at the device's pixel ratio, so it stays sharp on a scaled display.
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  // The view uses one painter for all cells, so font and pen must not leak into the next one. The
  // thumbnail branch returns before this and needs no restore.
  painter->save();
  painter->drawPixmap(QPoint(box.left(), box.center().y() - glyph / 2 + 1),
                      Theme::symbolPixmap(index.data(QualityContentModel::SymbolRole).toString(), glyph, color, ratio));
  // The width is held at zero or more, as a column narrower than the symbol would otherwise give a
  // negative rectangle.
  const QRect words(box.left() + glyph + badgeSpacing, box.top(), std::max(0, box.width() - glyph - badgeSpacing),
                    box.height());
  painter->setFont(font);
  painter->setPen(color);
  painter->drawText(words, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, words.width()));
  painter->restore();
}

// --- QualityContentTable -------------------------------------------------------------------

QualityContentTable::QualityContentTable(AppModel& model, QWidget* parent)
    : ListTable(parent), model_(model), rows_(new QualityContentModel(model, this)) {
  setObjectName(QStringLiteral("contentTable"));
  setModel(rows_);
  // A view does not take ownership of its delegates; the parent given here does.
  auto* rowDelegate = new QualityRowDelegate(this);
  setItemDelegateForColumn(QualityContentModel::thumbnailColumn, rowDelegate);
  setItemDelegateForColumn(QualityContentModel::stateColumn, rowDelegate);
  // Rows are not selected; they are acted on by double click or through the context menu.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setAlternatingRowColors(true);
  setWordWrap(false);
  setTextElideMode(Qt::ElideMiddle);
  verticalHeader()->hide();
  // The 48 × 36 thumbnail with a little air above and below; every row is
  // as high, so a long list is laid out without measuring its rows.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(44);
  auto* header = horizontalHeader();
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(40);
  for (int column = 0; column < QualityContentModel::columnCount_; ++column) {
    // Zero marks a column that shares the remaining width. The fixed ones take 56 + 140 + 110 + 90
    // = 396 pixels, so a viewport of 796 leaves 200 each for file and detail.
    if (fixedWidths[column] == 0) {
      header->setSectionResizeMode(column, QHeaderView::Stretch);
    } else {
      header->setSectionResizeMode(column, QHeaderView::Fixed);
      header->resizeSection(column, fixedWidths[column]);
    }
  }
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) model_.openContent(rows_->contents()[static_cast<std::size_t>(index.row())].id);
  });
}

void QualityContentTable::setContents(std::vector<QualityContentRow> contents) {
  rows_->setContents(std::move(contents));
}

// Takes viewport coordinates. A point below the last row belongs to no content and gives no value.
std::optional<std::int64_t> QualityContentTable::contentAt(const QPoint& viewportPosition) const {
  const auto index = indexAt(viewportPosition);
  if (!index.isValid()) return std::nullopt;
  return rows_->contents()[static_cast<std::size_t>(index.row())].id;
}

// Searches by id because the row may have moved since the menu opened. The result is empty when a
// reload has taken the content off the list.
QString QualityContentTable::fileName(std::int64_t contentID) const {
  for (const auto& content : rows_->contents())
    if (content.id == contentID) return toQString(content.fileName);
  return {};
}

// Each action holds the content's id and not its row, so it still means the same file if the list
// is reloaded while the menu is open.
void QualityContentTable::fillMenu(QMenu& menu, std::int64_t contentID,
                                   const std::vector<DesktopApplication>& applications) {
  const auto add = [&](const QString& title, const char* name, std::function<void()> action) {
    auto* item = menu.addAction(title);
    item->setObjectName(QString::fromLatin1(name));
    connect(item, &QAction::triggered, this, std::move(action));
  };
  add(QStringLiteral("Öffnen"), "openAction", [this, contentID] { model_.openContent(contentID); });
  // The entry for VLC appears only when it is among the applications found for this content.
  if (const auto vlc = vlcApplication(applications))
    add(QStringLiteral("Mit VLC öffnen"), "vlcAction", [this, contentID, vlc] { model_.openContent(contentID, vlc); });
  // The applications are captured by value, as the list handed in no longer exists when the action
  // is triggered.
  add(QStringLiteral("Öffnen mit …"), "openWithAction", [this, contentID, applications] {
    QualityView::chooseApp(this, fileName(contentID), applications,
                           [model = &model_, contentID](std::optional<DesktopApplication> chosen) {
                             // Cancelled: the file still opens, with its default application.
                             model->openContent(contentID, chosen);
                           });
  });
  menu.addSeparator();
  add(QStringLiteral("Im Dateimanager zeigen"), "revealAction",
      [this, contentID] { model_.revealContents({contentID}); });
}

void QualityContentTable::contextMenuEvent(QContextMenuEvent* event) {
  const auto contentID = contentAt(viewport()->mapFrom(this, event->pos()));
  if (!contentID) return;
  // Which applications exist is read off the UI thread; the menu follows
  // once it is known, unless another click came first.
  const int request = ++menuRequest_;
  // Copied now, because the event is gone when the answer arrives.
  const auto where = event->globalPos();
  model_.applications(*contentID, this,
                      [this, request, where, id = *contentID](std::vector<DesktopApplication> applications) {
                        if (request != menuRequest_) return;
                        // Closes a menu still open from an earlier click, so two do not stand side
                        // by side.
                        if (menu_) menu_->close();
                        auto* menu = new QMenu(this);
                        menu->setObjectName(QStringLiteral("rowMenu"));
                        // Without this each closed menu would live on as a child of the table
                        // until the table itself goes.
                        menu->setAttribute(Qt::WA_DeleteOnClose);
                        fillMenu(*menu, id, applications);
                        menu_ = menu;
                        // `popup` returns at once, so no nested event loop runs inside the
                        // callback.
                        menu->popup(where);
                      });
}

// --- ApplicationChooser ---------------------------------------------------------------------

ApplicationChooser::ApplicationChooser(const QString& fileName, std::vector<DesktopApplication> applications,
                                       QWidget* parent)
    : QDialog(parent), applications_(std::move(applications)), list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("applicationChooser"));
  setWindowTitle(QStringLiteral("Öffnen mit"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(12);
  auto* question = styledLabel(QStringLiteral("Mit welcher App soll „%1“ geöffnet werden?").arg(fileName),
                               Theme::TextStyle::headline, Theme::Tint::primary, this);
  question->setWordWrap(true);
  layout->addWidget(question);

  list_->setObjectName(QStringLiteral("applicationList"));
  bool others = false;
  for (std::size_t i = 0; i < applications_.size(); ++i) {
    const auto& application = applications_[i];
    // Expects the applications that name the file's type to come first. With A and B naming it and
    // C and D not, the heading goes in before C and `others` prevents a second one before D. If
    // already the first application does not name it, there is nothing to separate and no heading
    // appears.
    if (!application.declaresType && !others && i > 0) {
      // The ones that do not name the file's type follow under their own heading.
      auto* heading = new QListWidgetItem(QStringLiteral("Weitere Apps"), list_);
      // Enabled but not selectable. The heading can still receive a click, which is why `chosen`
      // tests for it.
      heading->setFlags(Qt::ItemIsEnabled);
      heading->setFont(Theme::font(Theme::TextStyle::headline));
      heading->setForeground(Theme::color(Theme::Tint::secondary));
    }
    others = others || !application.declaresType;
    auto* item = new QListWidgetItem(toQString(application.name), list_);
    // The position in `applications_` is stored because the heading shifts the list rows: in the
    // example above C is at position 2 but in row 3.
    item->setData(Qt::UserRole, static_cast<int>(i));
    item->setToolTip(toQString(application.id));
  }
  list_->setMinimumSize(360, 260);
  layout->addWidget(list_, 1);
  if (applications_.empty()) {
    list_->hide();
    layout->addWidget(styledLabel(QStringLiteral("Keine installierte App gefunden, die Dateien öffnet."),
                                  Theme::TextStyle::callout, Theme::Tint::secondary, this));
  }

  auto* buttons = new QDialogButtonBox(this);
  open_ = buttons->addButton(QStringLiteral("Öffnen mit"), QDialogButtonBox::AcceptRole);
  open_->setObjectName(QStringLiteral("openWithButton"));
  open_->setDefault(true);
  // Stays disabled until an application is current, and for good when the list is empty.
  open_->setEnabled(false);
  auto* cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::currentItemChanged, this, [this] { open_->setEnabled(chosen().has_value()); });
  // Activation, by double click or Return, accepts at once, except on the heading, which stands
  // for no application.
  connect(list_, &QListWidget::itemActivated, this, [this] {
    if (chosen()) accept();
  });
}

std::optional<DesktopApplication> ApplicationChooser::chosen() const {
  const auto* item = list_->currentItem();
  // The heading carries no position, so it counts as no choice, just like an empty list.
  if (!item || !item->data(Qt::UserRole).isValid()) return std::nullopt;
  return applications_[static_cast<std::size_t>(item->data(Qt::UserRole).toInt())];
}

// --- QualityView ------------------------------------------------------------------------------

QualityView::QualityView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), load_(model, this) {
  setObjectName(QStringLiteral("qualityView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);
  header_ = new PageHeader(QStringLiteral("Qualitätsanalyse"), text(subtitle(tab_)), QStringLiteral("checkmark.seal"),
                           this);
  layout->addWidget(header_);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("tabPicker"));
  std::vector<Segment> segments;
  // The enumeration's value becomes the button's id; `setTab` finds the button by it and the click
  // handler below converts it back.
  for (const auto tab : qualityTabs)
    segments.push_back({text(title(tab)), static_cast<int>(tab), QStringLiteral("tab.") + text(title(tab))});
  // Seven titles need more than the narrowest window holds in one row.
  picker_ = segmentedPicker(bar, QStringLiteral("Ansicht"), segments, static_cast<int>(tab_), true);
  // Relies on the picker having given the bar a horizontal layout; the stretch keeps the buttons
  // at the left.
  static_cast<QHBoxLayout*>(bar->layout())->addStretch(1);
  layout->addWidget(bar);
  // `idClicked` reports clicks by the user and not `setChecked`, so `setTab` can check a button
  // without being called again.
  connect(picker_, &QButtonGroup::idClicked, this, [this](int id) { setTab(static_cast<QualityTab>(id)); });

  empty_ = new EmptyHint(QStringLiteral("Keine Einträge"), QStringLiteral("checkmark.circle"), this);
  empty_->setObjectName(QStringLiteral("emptyHint"));
  layout->addWidget(empty_, 1);
  locationTable_ = new LocationTable(model_, this);
  layout->addWidget(locationTable_, 1);
  // Holds the table and its note together, so both are hidden by hiding one widget.
  contentArea_ = new QWidget(this);
  auto* contentColumn = new QVBoxLayout(contentArea_);
  contentColumn->setContentsMargins(0, 0, 0, 0);
  contentColumn->setSpacing(8);
  contentTable_ = new QualityContentTable(model_, contentArea_);
  contentColumn->addWidget(contentTable_, 1);
  note_ = styledLabel(damagedNote, Theme::TextStyle::caption, Theme::Tint::secondary, contentArea_);
  note_->setObjectName(QStringLiteral("damagedNote"));
  note_->setWordWrap(true);
  contentColumn->addWidget(note_);
  layout->addWidget(contentArea_, 1);

  connect(&model_, &AppModel::revisionChanged, this, &QualityView::load);
  // Settles what is visible before the first answer; otherwise the hint and both tables would
  // stand below one another until it came.
  showRows();
  load();
}

// Also serves callers other than the picker, so the matching button is checked first. Choosing the
// current tab again does not reload.
void QualityView::setTab(QualityTab tab) {
  if (auto* segment = picker_->button(static_cast<int>(tab))) segment->setChecked(true);
  if (tab == tab_) return;
  // Has to be set before the calls below, since `showRows` and `load` both read it.
  tab_ = tab;
  header_->setSubtitle(text(subtitle(tab)));
  // Another list starts at its top; a reload of the same list keeps its place.
  contentTable_->scrollToTop();
  // Until the new list arrives the area shows what is held for this kind of list.
  showRows();
  load();
}

void QualityView::load() {
  // The tab is copied because the reading happens on the worker while the user may already be
  // changing `tab_`. The first function must not touch the pane; filling the tables is left to the
  // second.
  const auto tab = tab_;
  load_.run([tab](OrrinDatabase& db) { return qualityAnswer(db, tab); },
            [this](const QualityAnswer& answer) { store(answer); }, QualityAnswer{});
}

void QualityView::store(const QualityAnswer& answer) {
  // Only the table whose list changed is filled anew; the other keeps its
  // place. The rows are held by the tables and the load, never a third time;
  // the tables take the copy the worker made. A table the answer empties is
  // out of sight: it is emptied in a turn of its own, so freeing a long list
  // does not add to filling the other.
  const auto& rows = answer.rows;
  auto* contents = contentTable_->contentModel();
  // Compares with what the table really holds, so a reload that brings the same rows costs no
  // reset and loses no scroll position.
  if (rows.contents != contents->contents()) {
    // Empties `forTables->contents`, which must not be read afterwards. `answer.rows` stays whole,
    // and `showRows` depends on that.
    if (!rows.contents.empty()) contentTable_->setContents(std::move(answer.forTables->contents));
    else QMetaObject::invokeMethod(this, [this] { emptyHidden(); }, Qt::QueuedConnection);
  }
  if (rows.locations != locationTable_->locationModel()->locations()) {
    if (!rows.locations.empty()) locationTable_->setLocations(std::move(answer.forTables->locations));
    else QMetaObject::invokeMethod(this, [this] { emptyHidden(); }, Qt::QueuedConnection);
  }
  showRows();
}

// Goes by the newest answer at the time it runs, not by the one that queued it. If the user has
// switched back and the list is filled again by then, it is left alone; a second queued call
// merely empties an empty table.
void QualityView::emptyHidden() {
  const auto& shown = load_.shown();
  if (!shown) return;
  if (shown->rows.contents.empty()) contentTable_->setContents({});
  if (shown->rows.locations.empty()) locationTable_->setLocations({});
}

void QualityView::showRows() {
  // What the newest answer holds for this kind of list, whatever the tables still hold.
  const bool contents = listsContents(tab_);
  const auto& shown = load_.shown();
  // After a tab change this still judges the previous answer. From damaged to weaker versions the
  // old rows stay in sight until the new ones arrive; from damaged to checksums the held answer
  // has no locations, so the hint shows.
  const bool empty = !shown || (contents ? shown->rows.contents.empty() : shown->rows.locations.empty());
  QWidget* list = empty ? nullptr : contents ? static_cast<QWidget*>(contentTable_) : locationTable_;
  // A list that hides would hand the keyboard focus along the window's chain,
  // perhaps to the sidebar, whose keys change the area: the pane holds it
  // while no list is in sight and hands it to the list that shows.
  const auto* focus = window()->focusWidget();
  const bool listFocused = focus == this || focus == contentTable_ || focus == locationTable_;
  // Must precede the hiding below, while the old list still has the focus to give up.
  if (listFocused && focus != list) setFocus(Qt::OtherFocusReason);
  empty_->setVisible(empty);
  locationTable_->setVisible(!empty && !contents);
  contentArea_->setVisible(!empty && contents);
  // Lies within the content area, so it is seen only when the damaged list also has rows.
  note_->setVisible(tab_ == QualityTab::damaged);
  // Comes last because a widget can take the keyboard focus only once it is visible.
  if (listFocused && list) list->setFocus(Qt::OtherFocusReason);
}

// Returns at once; `done` runs when the dialog finishes, with the chosen application or with no
// value after a cancel. What a cancel means is left to the caller.
void QualityView::chooseApp(QWidget* parent, const QString& fileName, std::vector<DesktopApplication> applications,
                            std::function<void(std::optional<DesktopApplication>)> done) {
  auto* chooser = new ApplicationChooser(fileName, std::move(applications), parent);
  // The dialog deletes itself after closing. `chosen` is read in the `finished` handler, while its
  // list still exists.
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  chooser->setWindowModality(Qt::ApplicationModal);
  connect(chooser, &QDialog::finished, chooser, [chooser, done = std::move(done)](int result) {
    done(result == QDialog::Accepted ? chooser->chosen() : std::nullopt);
  });
  chooser->open();
}

}  // namespace orrin
