#pragma once
// The search area: every content with a present file as a paged thumbnail
// grid, narrowed by the filter bar, with marks for revealing several files
// at once and the inspector of one content beside the grid.
//
// The grid stays fluid on hundreds of thousands of contents: pages of 600
// are read on the database worker, only visible tiles are painted, and
// their thumbnails are asked for when a tile is first painted. The first
// pages load as every screen does (`ScreenLoad`); a further page carries the
// filter it was read for and is dropped when another filter's list is shown.

#include <QAbstractListModel>
#include <QCache>
#include <QDate>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Views/Shell/RowsModel.hpp"
#include "Views/Shell/ScreenLoad.hpp"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orrin {

class AppModel;
class ActivitySpinner;
class ContentInspector;
class EmptyHint;

// --- What the browser decides, without Qt ---------------------------------------------

inline constexpr std::int64_t libraryPageSize = 600;
/// How many tiles before the end of the list the next page is asked for.
inline constexpr std::size_t libraryPagingLead = 60;

/// "4032 × 3024 · 2,5 MB"; "–" instead of the pixels when the width is unknown.
std::string dimensions(const ContentSummary& content);
/// The position of the tile whose appearance asks for the next page; none for an empty list.
std::optional<std::size_t> pagingTrigger(std::size_t count);
/// The empty hint: no content at all, or none for these filters.
std::string libraryEmptyText(std::int64_t contents);
/// Truncated, undecodable and empty count as damaged.
bool isDamaged(std::optional<IntegrityStatus> status);
/// The filter the query receives: the date range, when on, from local
/// midnight of `from` to local midnight after `to`, so both days count in
/// full however long daylight-saving makes them.
LibraryFilter effectiveFilter(LibraryFilter filter, bool useDates, std::chrono::year_month_day from,
                              std::chrono::year_month_day to);
/// The entries of a tri-state menu: none, true, false.
std::vector<std::string> triStateTitles(const std::string& title, const std::string& yes, const std::string& no);

// --- What the inspector decides, without Qt --------------------------------------------

/// The backup state of one content, derived from its file rows.
struct BackupState {
  std::optional<FileLocation> archive;  ///< first intact archive copy, one that answers first
  std::optional<FileLocation> backup;   ///< first intact backup copy, one that answers first
  std::vector<std::string> origins;     ///< source names of the other intact copies, each once
  std::optional<Date> firstSeen;        ///< over every row, missing ones too
  std::optional<Date> lastVerified;     ///< over the archive and backup copies
  bool mismatch = false;                ///< some row no longer matches its digest
  bool operator==(const BackupState&) const = default;
};
BackupState backupState(const std::vector<FileLocation>& locations,
                        const std::map<std::int64_t, std::string>& unreachable = {});
/// "Original · 6000×4000 · 2,5 MB" of one version of a capture.
std::string versionDetail(const ContentSummary& version);
/// "Als beste" is offered for versions that are not the best and not damaged:
/// the database refuses a damaged one anyway.
bool offersBest(const ContentSummary& version);

// --- The grid's list -------------------------------------------------------------------

/// The loaded contents in query order, with the marks, the selection and
/// a small cache of thumbnails for painting.
class LibraryModel : public KeyedRows<QAbstractListModel> {
  Q_OBJECT
 public:
  enum Role { ContentIDRole = Qt::UserRole + 1, DimensionsRole, DamagedRole, MarkedRole, SelectedRole };

  explicit LibraryModel(AppModel& model, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const std::vector<ContentSummary>& items() const { return items_; }
  const ContentSummary& item(int row) const { return items_.at(static_cast<std::size_t>(row)); }
  bool hasMore() const { return hasMore_; }
  bool loadingMore() const { return loadingMore_; }
  /// True once the newest first page asked for has arrived.
  bool settled() const { return load_.settled(); }

  /// Reads the first page for `filter`; the list stays as it is until the
  /// page arrives. For the filter shown, it reads as many rows as are shown
  /// (and the page on its way) and changes them in place.
  void reload(const LibraryFilter& filter);
  /// Reads the page after the loaded ones, unless the list is complete, a
  /// page is on its way or a newer first page is.
  void loadMore();

  const std::set<std::int64_t>& marked() const { return marked_; }
  bool isMarked(std::int64_t id) const { return marked_.contains(id); }
  void toggleMark(std::int64_t id);
  void clearMarks();
  std::optional<std::int64_t> selectedID() const { return selected_; }
  void setSelectedID(std::optional<std::int64_t> id);

  /// The thumbnail of the row's content when it is at hand; otherwise it is
  /// asked for and the row changes once it has come.
  QImage thumbnail(int row) const;
  /// Whether the row's thumbnail has been answered (a picture or none).
  bool thumbnailAnswered(int row) const { return thumbnails_.contains(item(row).id); }

 Q_SIGNALS:
  /// A page at this offset is asked for (0: a first page); a further page
  /// is read behind the last row shown, this many rows in.
  void pageRequested(std::int64_t offset);
  /// A first page replaced the list.
  void firstPageShown();
  void loadingMoreChanged();
  void marksChanged();

 private:
  /// The rows from the top of one filter's list, and whether more follow.
  struct Read {
    LibraryFilter filter;
    std::vector<ContentSummary> rows;
    bool more = false;
    bool failed = false;
    bool operator==(const Read&) const = default;
  };
  void showFirstPage(const Read& read);
  void appendPage(const LibraryFilter& filter, std::vector<ContentSummary> page);
  void keepMarksWithin(std::size_t firstPage);
  void rowChanged(std::int64_t id);
  void setLoadingMore(bool loading);

  AppModel& model_;
  std::vector<ContentSummary> items_;
  std::unordered_map<std::int64_t, int> rowOf_;
  bool hasMore_ = false;
  bool loadingMore_ = false;
  ScreenLoad<Read> load_;
  /// The filter of the rows shown; none before the first page and after a failed one.
  std::optional<LibraryFilter> shownFilter_;
  std::set<std::int64_t> marked_;
  std::optional<std::int64_t> selected_;
  mutable QCache<std::int64_t, QImage> thumbnails_;
  mutable std::unordered_set<std::int64_t> asked_;
};

/// The tile geometry of one thumbnail size.
struct TileMetrics {
  int thumbWidth = 150;
  int cellWidth = 150;
  int height = 0;
};

/// Paints one tile: thumbnail with damage, mark and selection, name and dimensions.
class TileDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TileDelegate(const TileMetrics& metrics, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const TileMetrics& metrics_;
};

/// The thumbnail grid: adaptive columns between the thumbnail size and 40
/// more, a click selects, Ctrl+click marks, and a tile that comes into
/// view at the paging position asks for the next page.
class LibraryGrid : public QListView {
  Q_OBJECT
 public:
  LibraryGrid(LibraryModel& model, QWidget* parent = nullptr);
  void setThumbSize(int size);
  const TileMetrics& metrics() const { return metrics_; }
  /// Asks for the next page when the paging tile is in view (or scrolled past).
  void checkPaging();

 Q_SIGNALS:
  void clicked(int row);
  void toggled(int row);
  void menuRequested(int row, QPoint globalPosition);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void layoutColumns();
  LibraryModel& model_;
  TileMetrics metrics_;
  int thumbSize_ = 150;
};

// --- The screen -------------------------------------------------------------------------

class LibraryView : public QWidget {
  Q_OBJECT
 public:
  explicit LibraryView(AppModel& model, QWidget* parent = nullptr);

  /// The filter the list is loaded with (the date range applied).
  LibraryFilter effective() const;
  LibraryModel& list() { return *list_; }
  LibraryGrid* grid() const { return grid_; }
  ContentInspector* inspector() const { return inspector_; }
  const std::optional<ContentSummary>& selected() const { return selected_; }

  void select(const ContentSummary& content);
  void closeInspector();
  /// Reveals the marked contents when `row` is marked, else that content alone.
  void revealFrom(int row);
  /// The context menu of a tile, built for `row` (the caller shows it).
  QMenu* contextMenu(int row, QWidget* parent);

 private:
  QWidget* filterBar();
  QComboBox* triState(const QString& name, const QString& title, const QString& yes, const QString& no,
                      std::optional<bool> LibraryFilter::*field);
  void filterChanged(int delay);
  void reloadNow();
  void resetFilters();
  void refreshSources();
  void followList();
  void followMarks();

  AppModel& model_;
  LibraryModel* list_;
  LibraryGrid* grid_;
  LibraryFilter filter_;
  bool useDates_ = false;
  QDate from_;
  QDate to_;
  std::optional<ContentSummary> selected_;
  /// The revision and filter of the newest first page asked for.
  std::optional<std::pair<std::int64_t, LibraryFilter>> loadedKey_;
  QTimer* debounce_;

  QLineEdit* search_;
  QToolButton* markedMenu_;
  QSlider* slider_;
  QComboBox* source_;
  QComboBox* archived_;
  QComboBox* backedUp_;
  QCheckBox* useDatesBox_;
  QWidget* dates_;
  QDateEdit* fromEdit_;
  QDateEdit* toEdit_;
  QCheckBox* damaged_;
  QCheckBox* duplicates_;
  QPushButton* reset_;
  EmptyHint* empty_;
  QWidget* paging_;
  QSplitter* split_;
  QWidget* inspectorColumn_;
  ContentInspector* inspector_ = nullptr;
};

// --- The inspector ----------------------------------------------------------------------

/// One content in detail: capture data, digest, backup state, locations and
/// the versions of its capture; the on-device model's explanation where
/// there is one. Given another content it forgets the previous one's
/// assistant text, and answers that come late for another content are dropped.
class ContentInspector : public QWidget {
  Q_OBJECT
 public:
  ContentInspector(AppModel& model, const ContentSummary& content, QWidget* parent = nullptr);
  void setContent(const ContentSummary& content);
  const ContentSummary& content() const { return content_; }
  const std::vector<FileLocation>& locations() const { return loaded().locations; }
  const std::vector<ContentSummary>& versions() const { return loaded().versions; }
  /// True once the load for the current content and revision has arrived.
  bool settled() const { return load_.settled() && loaded().contentID == content_.id; }
  const std::optional<QString>& aiText() const { return aiText_; }
  bool aiBusy() const { return aiBusy_; }

 Q_SIGNALS:
  void closeRequested();

 private:
  struct Loaded {
    std::int64_t contentID = 0;
    std::vector<FileLocation> locations;
    std::vector<ContentSummary> versions;
    /// The sources that could not be read when it was asked for, with their
    /// state in words: their copies are shown so.
    std::map<std::int64_t, std::string> unreachable;
    bool operator==(const Loaded&) const = default;
  };
  const Loaded& loaded() const;
  void load();
  /// Makes the blocks of one part anew; the other parts stay as they are.
  void rebuildContent();
  void rebuildAI();
  void rebuildLoaded();
  /// Replaces what `part` holds by `blocks` and fits the page to them at once.
  void refill(QWidget* part, const std::vector<QWidget*>& blocks);
  void followJob();
  QWidget* header();
  QWidget* aiSection();
  QWidget* captureBlock();
  QWidget* checksumBlock();
  QWidget* backupBlock();
  QWidget* locationsBlock();
  QWidget* versionsBlock();
  void runAI(bool explain);

  AppModel& model_;
  ContentSummary content_;
  ScreenLoad<Loaded> load_;
  std::optional<QString> aiText_;
  bool aiBusy_ = false;
  std::uint64_t aiToken_ = 0;
  /// What the content itself says, the assistant's part, and what the load read.
  QWidget* headPart_;
  QWidget* aiPart_;
  QWidget* factsPart_;
  QWidget* loadedPart_;
  QVBoxLayout* stack_;
  QWidget* page_;
  QScrollArea* scroll_;
};

}  // namespace orrin
