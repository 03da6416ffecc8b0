#pragma once
// The copies of one exact group as the detail lists them: per store a
// heading and its copies, painted by a delegate on one card per store, so a
// group of 10,000 copies costs what its rows in sight cost. Where a copy's
// file lies and its picture are asked only for rows in sight, a few at a
// time, and kept for the rows they were asked for.

#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Views/Archive/DuplicatesFigures.hpp"
#include "Views/Shell/RowsModel.hpp"

namespace orrin {

class AppModel;

/// Questions about rows asked only while their rows are in sight: at most
/// `limit` at a time, the row painted last first; a row scrolled away before
/// its turn is not asked.
class InSightAsks {
 public:
  explicit InSightAsks(std::size_t limit) : limit_(limit) {}
  /// True when `key` may be asked now; else it waits for a free place
  /// (unless it is already being asked).
  bool begin(std::int64_t key);
  /// `key` was answered: the next waiting one that is still `wanted`, if any,
  /// which counts as asked from now on.
  std::optional<std::int64_t> end(std::int64_t key, const std::function<bool(std::int64_t)>& wanted);
  bool asking(std::int64_t key) const { return flying_.contains(key); }
  /// Forgets the waiting ones; those asked still end.
  void clearWaiting() { waiting_.clear(); }

 private:
  std::size_t limit_;
  std::unordered_set<std::int64_t> flying_;
  std::deque<std::int64_t> waiting_;  ///< newest first
};

/// The lines of the group shown, replaced by key; where each copy's file
/// lies and its picture, kept for the exact copy they were asked for.
class DuplicateCopiesModel : public KeyedRows<QAbstractListModel> {
  Q_OBJECT
 public:
  enum Role {
    HeadingRole = Qt::UserRole + 1,  ///< bool: a store's heading
    FileIDRole,
    SourceIDRole,
    SymbolRole,       ///< a heading's symbol of its store's kind
    FactsRole,        ///< QStringList: size, when first seen
    KeeperRole,       ///< bool: "bleibt erhalten"
    ChangedRole,      ///< bool: "seit der Prüfung verändert"
    DeletableRole,    ///< bool: "Diese Kopie löschen" offered
    DamagedRole,      ///< bool: "Beschädigte Datei in den Papierkorb" offered
    TrashableRole,    ///< bool: ... and the trash can take it now
    LastInStoreRole,  ///< bool: its store's card ends below it
    PlaceRole,        ///< QString: the file's place once answered; invalid before, empty when none
    ActionsRole,      ///< bool: deleting actions are free (no job runs, the pane is loaded)
  };

  explicit DuplicateCopiesModel(AppModel& model, QObject* parent = nullptr);

  /// Shows the lines of the group `key`; another group starts anew, the
  /// same group changes its rows in place and keeps what was learnt of the
  /// copies that did not change.
  void setGroup(std::optional<std::int64_t> key, std::vector<DuplicatesFigures::CopyLine> lines);
  std::optional<std::int64_t> group() const { return group_; }
  const std::vector<DuplicatesFigures::CopyLine>& lines() const { return lines_; }
  const DuplicatesFigures::CopyLine& line(int row) const { return lines_[static_cast<std::size_t>(row)]; }
  /// The row of a copy's file or a store's heading (`CopyLine::key`); -1 when none.
  int rowOf(std::int64_t key) const;

  /// Whether a row is in sight; rows are asked about only then.
  void setInSight(std::function<bool(int row)> inSight) { inSight_ = std::move(inSight); }
  /// Buttons that start a job are free only while this holds.
  void setActionsAllowed(bool allowed);
  bool actionsAllowed() const { return actionsAllowed_; }
  /// The places learnt so far may be outdated (the stores changed): rows in
  /// sight ask again and keep showing the old answer until then.
  void forgetPlaces();

  /// Where the copy of `row` lies: none before the answer, an empty
  /// optional inside when it is not reachable. Asks when not known for this
  /// copy (a painted row).
  std::optional<std::optional<std::filesystem::path>> place(int row) const;
  /// The picture of the copy of `row`: of its own file once that is known,
  /// else of its content once the file is known to be out of reach; a null
  /// image until then. Asks when not at hand (a painted row).
  QImage picture(int row) const;
  /// The longest side of the pictures asked from files.
  static constexpr int picturePixels = 192;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  /// An answer about one copy, valid for that copy as it was and for the stores as they were.
  struct Place {
    FileLocation asked;
    std::uint64_t generation = 0;
    std::optional<std::filesystem::path> url;
  };
  struct Picture {
    FileLocation asked;
    std::filesystem::path url;
    QImage image;
  };
  bool current(const Place& place, const FileLocation& copy) const {
    return place.generation == generation_ && place.asked == copy;
  }
  void askPlace(std::int64_t fileID);
  void sendPlace(std::int64_t fileID);
  bool needsPlace(std::int64_t fileID) const;
  void askPicture(std::int64_t fileID);
  void sendPicture(std::int64_t fileID);
  bool needsPicture(std::int64_t fileID) const;
  void askContentPicture(std::int64_t contentID);
  /// The file's row changed where it is in sight; -1 when it left.
  int changedRow(std::int64_t fileID, const QList<int>& roles = {});
  bool inSight(std::int64_t fileID) const;
  void reindex();

  AppModel& model_;
  std::optional<std::int64_t> group_;
  std::vector<DuplicatesFigures::CopyLine> lines_;
  std::unordered_map<std::int64_t, int> rows_;
  std::function<bool(int)> inSight_;
  bool actionsAllowed_ = false;
  /// Counts the changes of stores and groups: an answer asked before is no longer current.
  std::uint64_t generation_ = 1;
  mutable std::unordered_map<std::int64_t, Place> places_;
  mutable QCache<std::int64_t, Picture> pictures_;
  mutable std::unordered_set<std::int64_t> noPicture_;
  mutable std::unordered_map<std::int64_t, QImage> contentPictures_;
  mutable std::unordered_set<std::int64_t> contentAsked_;
  mutable InSightAsks placeAsks_{4};
  mutable InSightAsks pictureAsks_{3};
};

/// Where the parts of a painted line lie, and the texts they show.
struct CopyRowLayout {
  QRect card;  ///< the card's part in this row (a heading's starts below the gap)
  QRect thumbnail;
  QRect symbol;
  QRect title;  ///< a heading's title
  QString titleText;
  bool titleWhole = true;
  QRect path;
  QStringList pathLines;
  bool pathWhole = true;
  QRect facts;
  QStringList factLines;
  QRect mark;
  QRect reveal;
  QRect remove;
  QRect trash;
};

/// Paints a `DuplicateCopiesModel` line: a store's heading as the top of its
/// card, a copy as the picture, its path (a link once its file is known),
/// size and date, its mark and its buttons.
class DuplicateCopyDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  enum class Part { none, thumbnail, path, reveal, remove, trash };
  static constexpr int rowHeight = 92;
  static constexpr int thumbnailWidth = 96;
  static constexpr int thumbnailHeight = 72;

  using QStyledItemDelegate::QStyledItemDelegate;
  static CopyRowLayout layout(const QRect& rect, const QModelIndex& index);
  /// The part of the row at `point`, as a click would meet it: a link or
  /// button only while it can act.
  static Part partAt(const QRect& rect, const QModelIndex& index, const QPoint& point);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  /// What a row's part says when the pointer rests on it.
  static QString toolTipAt(const QRect& rect, const QModelIndex& index, Part part);
};

/// The list of a group's copies. A click on a picture or path opens the
/// file, a button acts on its copy; Return opens the current copy and the
/// context menu offers what its buttons offer, so the keys reach every action.
class DuplicateCopiesList : public QListView {
  Q_OBJECT
 public:
  explicit DuplicateCopiesList(DuplicateCopiesModel* copies, QWidget* parent = nullptr);
  ~DuplicateCopiesList() override;
  DuplicateCopiesModel* copies() const { return copies_; }
  /// The part of `row` under the pointer, which is drawn as such.
  DuplicateCopyDelegate::Part hoveredPart(int row) const;
  /// Acts as a click on `part` of `row` would.
  void press(int row, DuplicateCopyDelegate::Part part);

 Q_SIGNALS:
  void openRequested(const std::filesystem::path& file);
  void revealRequested(const FileLocation& copy);
  void removeRequested(const FileLocation& copy);
  void trashRequested(const FileLocation& copy);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  DuplicateCopyDelegate::Part partAt(const QPoint& point, int* row = nullptr) const;
  void hover(int row, DuplicateCopyDelegate::Part part);
  DuplicateCopiesModel* copies_;
  int hoveredRow_ = -1;
  DuplicateCopyDelegate::Part hoveredPart_ = DuplicateCopyDelegate::Part::none;
};

}  // namespace orrin
