#pragma once
// The quality pane of the archive: what is wrong or doubtful in the
// inventory, one list at a time. It changes nothing and starts no job; from
// a content row the user opens its file (with the default application, VLC
// or a chosen one) or shows it in the file manager.

#include <QAbstractTableModel>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Platform/DesktopEntries.hpp"
#include "Views/Shell/ListTable.hpp"
#include "Views/Shell/RowsModel.hpp"
#include "Views/Shell/ScreenLoad.hpp"

class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;

namespace orrin {

class AppModel;
class EmptyHint;
class LocationTable;
class OrrinDatabase;
class PageHeader;

// --- What the pane says, decided without Qt ---------------------------------------

enum class QualityTab { damaged, mismatch, unreadable, weaker, uncertain, placeholders, missing };
inline constexpr QualityTab qualityTabs[] = {QualityTab::damaged,      QualityTab::mismatch,  QualityTab::unreadable,
                                             QualityTab::weaker,       QualityTab::uncertain, QualityTab::placeholders,
                                             QualityTab::missing};
/// The segment title of a tab.
std::string_view title(QualityTab tab);
/// What the tab lists, shown under the pane's title.
std::string_view subtitle(QualityTab tab);
/// Whether the tab lists contents (else file locations).
bool listsContents(QualityTab tab);

/// The "Detail" cell: the uncertain capture's note, else the integrity
/// detail, else the role, else "–".
std::string qualityDetail(const ContentSummary& content);

/// A content row as the table shows it, made on the database worker: a
/// long list is copied and compared on the UI thread in these few fields.
struct QualityContentRow {
  std::int64_t id = 0;
  std::string fileName;
  std::optional<IntegrityStatus> integrity;
  std::string detail;      ///< `qualityDetail`
  std::string resolution;  ///< `resolutionText`
  std::int64_t size = 0;
  bool operator==(const QualityContentRow&) const = default;
};
QualityContentRow qualityContentRow(const ContentSummary& content);

/// The rows of one tab: the kind it does not list stays empty.
struct QualityRows {
  std::vector<QualityContentRow> contents;
  std::vector<FileLocation> locations;
  bool operator==(const QualityRows&) const = default;
};
/// Runs the tab's query with its limit.
QualityRows qualityRows(OrrinDatabase& db, QualityTab tab);

/// What the pane's load answers: the rows, compared with the next answer,
/// and a second copy of them, made on the database worker, that the tables
/// take over. The tables change their rows in place while the load keeps
/// its answer; copying a list of 100,000 rows on the UI thread would hold
/// it up for longer than a frame.
struct QualityAnswer {
  QualityRows rows;
  /// Moved from by the tables; none in the answer that stands for a failure.
  std::shared_ptr<QualityRows> forTables;
  bool operator==(const QualityAnswer& other) const { return rows == other.rows; }
};
QualityAnswer qualityAnswer(OrrinDatabase& db, QualityTab tab);

// --- Widgets ----------------------------------------------------------------------

/// The contents of a content tab, one row each, in the order of the query.
/// The state cell gives the badge's title, tint and symbol; the thumbnail
/// of a row is asked for when its row is painted.
class QualityContentModel : public RowsModel {
  Q_OBJECT
 public:
  enum Column { thumbnailColumn, fileColumn, stateColumn, detailColumn, resolutionColumn, sizeColumn, columnCount_ };
  /// The meaning of the badge's colour, as a Theme tint name.
  static constexpr int TintRole = Qt::UserRole + 1;
  /// The badge's symbol name.
  static constexpr int SymbolRole = Qt::UserRole + 2;

  explicit QualityContentModel(AppModel& model, QObject* parent = nullptr);
  /// Changes the rows in place, by content id.
  void setContents(std::vector<QualityContentRow> contents);
  const std::vector<QualityContentRow>& contents() const { return contents_; }
  /// The row's thumbnail when it is at hand; otherwise it is asked for
  /// once and the row changes when it has come.
  QImage thumbnail(int row) const;
  /// Whether the content's thumbnail was asked for since it came into the list.
  bool thumbnailRequested(std::int64_t contentID) const { return requested_.contains(contentID); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  AppModel& model_;
  std::vector<QualityContentRow> contents_;
  mutable std::unordered_set<std::int64_t> requested_;  ///< asked for, answered or not
  mutable std::unordered_set<std::int64_t> pending_;    ///< asked for, no answer yet
  mutable std::unordered_set<std::int64_t> none_;       ///< answered without a picture
};

/// Paints the thumbnail and the state badge of a content row.
class QualityRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  /// Where a row's thumbnail lies in the cell `rect` of the thumbnail column.
  static QRect thumbnailRect(const QRect& rect);
};

/// The table of a content tab: thumbnail and state per row, painted by its
/// delegate, so a long list costs what its visible rows cost. A double-click
/// opens the file, the context menu offers the ways to open and reveal it.
/// It keeps no selection; while it has the focus the keys move its current row.
class QualityContentTable : public ListTable {
  Q_OBJECT
 public:
  explicit QualityContentTable(AppModel& model, QWidget* parent = nullptr);
  void setContents(std::vector<QualityContentRow> contents);
  QualityContentModel* contentModel() const { return rows_; }
  /// Fills `menu` for the content: open, VLC when it is among the
  /// applications, open with a chosen one, reveal.
  void fillMenu(QMenu& menu, std::int64_t contentID, const std::vector<DesktopApplication>& applications);
  /// The row menu on show, if any.
  QMenu* rowMenu() const { return menu_; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::optional<std::int64_t> contentAt(const QPoint& viewportPosition) const;
  QString fileName(std::int64_t contentID) const;

  AppModel& model_;
  QualityContentModel* rows_;
  QPointer<QMenu> menu_;
  int menuRequest_ = 0;
};

/// The applications that can open a file, those declaring its type first;
/// "Öffnen mit" confirms the chosen one.
class ApplicationChooser : public QDialog {
  Q_OBJECT
 public:
  ApplicationChooser(const QString& fileName, std::vector<DesktopApplication> applications,
                     QWidget* parent = nullptr);
  std::optional<DesktopApplication> chosen() const;
  QListWidget* list() const { return list_; }
  QPushButton* openButton() const { return open_; }

 private:
  std::vector<DesktopApplication> applications_;
  QListWidget* list_;
  QPushButton* open_;
};

/// The pane: header, the picker "Ansicht" over the seven tabs, the current list.
class QualityView : public QWidget {
  Q_OBJECT
 public:
  explicit QualityView(AppModel& model, QWidget* parent = nullptr);
  void setTab(QualityTab tab);
  QualityTab tab() const { return tab_; }
  /// True once the newest load asked for has arrived.
  bool settled() const { return load_.settled(); }

  /// Lets the user pick one of `applications` in a modal dialog; `done`
  /// receives it, or none when the dialog was cancelled.
  static void chooseApp(QWidget* parent, const QString& fileName, std::vector<DesktopApplication> applications,
                        std::function<void(std::optional<DesktopApplication>)> done);

 private:
  void load();
  void store(const QualityAnswer& answer);
  /// Empties the tables the newest answer has no rows for.
  void emptyHidden();
  void showRows();

  AppModel& model_;
  QualityTab tab_ = QualityTab::damaged;
  ScreenLoad<QualityAnswer> load_;
  PageHeader* header_;
  QButtonGroup* picker_;
  EmptyHint* empty_;
  LocationTable* locationTable_;
  QWidget* contentArea_;
  QualityContentTable* contentTable_;
  QLabel* note_;
};

}  // namespace orrin
