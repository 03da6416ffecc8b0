#pragma once
// The duplicates pane of the archive area: exact duplicate copies, the
// versions of one capture, visually similar pairs and the log of past
// cleanups. It deletes nothing itself: every deletion passes one of its
// three confirmations and then runs as a job of the model, whose removers
// re-read the copies before they touch them.

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QImage>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "Database/OrrinDatabase.hpp"
#include "ReconciliationEngine/DeletionPolicy.hpp"
#include "Views/Archive/DuplicatesFigures.hpp"
#include "Views/Shell/RowsModel.hpp"
#include "Views/Shell/ScreenLoad.hpp"
#include "Views/Shell/Theme.hpp"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QListView;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTableView;

namespace orrin {

class AppModel;
class DuplicateCopiesList;
class ElidedLabel;
class EmptyHint;

/// A delete confirmation: the question, its explanation, the destructive
/// action and "Abbrechen", which is also what Return and Escape press.
QMessageBox* deleteConfirmation(const QString& name, const QString& title, const QString& message,
                                const QString& action, QWidget* parent = nullptr);

/// The cleanup log as a table, newest first; a reload changes its rows in place.
class CleanupLogModel : public RowsModel {
  Q_OBJECT
 public:
  enum Column { time, action, subject, detail, columnCount_ };
  using RowsModel::RowsModel;
  void setEntries(std::vector<AuditEntry> entries);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  /// The file and the reason open in a read-only editor, to select and copy.
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<AuditEntry> entries_;
};

/// One row of the pane's lists as its delegate paints it: the thumbnails
/// of up to two contents, the name, a tinted caption and a figure at the end.
struct DuplicateRow {
  /// What names the row across reloads: a content id, capture id or pair
  /// position; a negative key names a row that cannot be chosen.
  std::int64_t key = 0;
  std::vector<std::int64_t> thumbnails;
  QString name;
  QString caption;
  Theme::Tint captionTint = Theme::Tint::secondary;
  QString figure;
  QString figureTip;
  bool operator==(const DuplicateRow&) const = default;
};

/// The rows of one list of the pane, replaced by key.
class DuplicateRowsModel : public KeyedRows<QAbstractListModel> {
  Q_OBJECT
 public:
  enum Role { KeyRole = Qt::UserRole + 1, CaptionRole, CaptionTintRole, FigureRole, FigureTipRole, ThumbnailsRole };

  explicit DuplicateRowsModel(AppModel& model, QObject* parent = nullptr);
  void setRows(std::vector<DuplicateRow> rows);
  const std::vector<DuplicateRow>& rows() const { return rows_; }
  /// The row whose key this is; -1 when none has it.
  int rowOf(std::int64_t key) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  /// A content's thumbnail when it is at hand; otherwise it is asked for
  /// once and the rows that show it change when it has come.
  QImage thumbnail(std::int64_t contentID) const;

 private:
  AppModel& model_;
  std::vector<DuplicateRow> rows_;
  mutable std::unordered_set<std::int64_t> asked_;
  mutable std::unordered_set<std::int64_t> none_;
};

/// Paints a `DuplicateRow`; the figure's tooltip shows over the figure.
class DuplicateRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  /// Where the caption and the figure of a row lie in `rect`.
  static QRect captionRect(const QRect& rect, const QModelIndex& index);
  static QRect figureRect(const QRect& rect, const QModelIndex& index);
};

class DuplicatesView : public QWidget {
  Q_OBJECT
 public:
  enum class Mode { exact, versions, visual, log };

  struct VisualPair {
    int id = 0;
    ContentSummary a;
    ContentSummary b;
    double distance = 0;
    bool operator==(const VisualPair&) const = default;
  };
  /// Copies waiting for the delete confirmation.
  struct PendingDeletion {
    QUuid id;
    QString title;
    std::vector<DuplicateCopy> copies;
    /// The file name of a damaged copy that is asked for on its own; empty
    /// for redundant copies.
    QString damaged;
  };
  struct PendingVisual {
    ContentSummary keep;
    ContentSummary drop;
  };
  /// One capture with its verdicts, planned once when it is loaded.
  struct Review {
    OrrinDatabase::CleanupCapture capture;
    std::vector<CleanupDecision> decisions;  ///< as the planner gives them
    std::vector<CleanupDecision> ordered;    ///< in display order
    std::vector<CleanupDecision> removable;  ///< of `ordered`
    bool operator==(const Review&) const = default;
  };
  /// What the detail of an exact group shows, worked out with the load: a
  /// group of 10,000 copies is sorted by store on the worker, not when it
  /// is chosen.
  struct ExactGroup {
    std::vector<DuplicatesFigures::CopyLine> lines;
    std::int64_t occupied = 0;
    std::int64_t reclaimable = 0;
    /// Holds copies a cleanup would take (`DuplicatesFigures::redundant`).
    bool redundant = false;
    bool operator==(const ExactGroup&) const = default;
  };
  /// Everything one load reads, with the rows of the three lists.
  struct Loaded {
    DuplicateSummary summary;
    std::vector<std::vector<FileLocation>> exact;
    /// Per group of `exact`, in its order.
    std::vector<ExactGroup> exactGroups;
    std::vector<VisualPair> visual;
    /// Every open pair, also those beyond the pairs listed.
    std::int64_t visualCount = 0;
    std::vector<Review> versions;
    std::vector<AuditEntry> log;
    std::vector<DuplicateRow> exactRows;
    std::vector<DuplicateRow> versionRows;
    std::vector<DuplicateRow> visualRows;
    /// The archives and backups that were ever scanned: a scan looks up the
    /// device, so one still without a device cannot be identified.
    std::set<std::int64_t> scannedStores;
    bool operator==(const Loaded&) const = default;
  };

  static constexpr std::int64_t groupLimit = 300;
  static constexpr std::int64_t pairLimit = 300;
  static constexpr std::int64_t logLimit = 1000;

  explicit DuplicatesView(AppModel& model, QWidget* parent = nullptr);

  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  bool includeSafetyCopies() const { return includeSafetyCopies_; }
  void setIncludeSafetyCopies(bool on);
  const std::set<std::int64_t>& selection() const { return selection_; }
  void setSelection(std::set<std::int64_t> selection);
  std::optional<std::int64_t> selectedCapture() const { return selectedCapture_; }
  void selectCapture(std::optional<std::int64_t> id);
  std::optional<int> selectedPair() const { return selectedPair_; }
  void selectPair(std::optional<int> id);

  const DuplicateSummary& summary() const { return shown().summary; }
  const std::vector<std::vector<FileLocation>>& exact() const { return shown().exact; }
  const std::vector<VisualPair>& visual() const { return shown().visual; }
  /// Every open pair the analysis found; only the closest `pairLimit` are listed.
  std::int64_t visualCount() const { return shown().visualCount; }
  const std::vector<Review>& versions() const { return shown().versions; }
  const std::vector<AuditEntry>& log() const { return shown().log; }
  const std::optional<PendingDeletion>& pending() const { return pending_; }
  const std::optional<PendingVisual>& pendingVisual() const { return pendingVisual_; }
  const std::optional<std::vector<CleanupDecision>>& pendingVersions() const { return pendingVersions_; }
  /// How many loads have been asked for; true once the newest has been answered.
  int loads() const { return loads_; }
  bool settled() const { return load_.settled(); }
  /// The rows of the three lists.
  const DuplicateRowsModel& exactRows() const { return *exactRows_; }
  const DuplicateRowsModel& versionRows() const { return *versionRows_; }
  const DuplicateRowsModel& visualRows() const { return *visualRows_; }

  /// Every removable decision of every loaded capture; none while no
  /// removal can be protected (see `separationObstacle`).
  std::vector<CleanupDecision> removable() const;
  /// What keeps removals in archive and backups from being protected, told
  /// from the devices the registered archive and backups were scanned on.
  /// A store scanned without a device found cannot be identified at all; one
  /// never scanned has no device recorded yet. Either way the pane offers no
  /// removal until a scan has recorded separate devices.
  std::optional<DeletionPolicy::SeparationObstacle> separationObstacle() const;

 Q_SIGNALS:
  /// After every change of what the detail shows.
  void detailChanged();

 private:
  /// `separated`: archive and a backup lie on separate devices, so a kept
  /// version can protect a removal.
  static Loaded read(OrrinDatabase& db, bool redundantOnly, const std::vector<std::int64_t>& chosen, bool separated);
  /// The answer the pane shows; empty before the first.
  const Loaded& shown() const;
  static ExactGroup exactGroup(const std::vector<FileLocation>& copies);
  static DuplicateRow exactRow(const std::vector<FileLocation>& group, const ExactGroup& facts, std::size_t position);
  static DuplicateRow versionRow(const Review& review);
  static DuplicateRow visualRow(const VisualPair& pair);
  void load();
  void showLoaded(const Loaded& loaded);
  void loadPairLocations();
  /// The selections as the lists show them, without telling the pane back.
  void showSelections();
  /// The detail built anew, at the place it was scrolled to.
  void refreshDetail();
  void followSources();

  QWidget* makeHeader();
  void rebuildHeader();
  void rebuildFigures();
  void rebuildDetail();
  void showMode();
  void followJob();
  /// A button that starts or prepares a job: enabled only while `allowed` and no job runs.
  void gate(QAbstractButton* button, bool allowed);

  QWidget* exactDetail();
  /// The position in `exact` of the one group selected, when it is loaded.
  std::optional<std::size_t> chosenGroup() const;
  /// The group of the exact detail shown, changed in place: its list keeps
  /// its place and what it learnt of the copies. False when the detail shows
  /// no group or another one.
  bool updateExactDetail();
  /// The copies of the group shown, per store, and their actions.
  DuplicateCopiesList* copiesList(QWidget* parent);
  QWidget* versionDetail();
  QWidget* versionCard(const CleanupDecision& decision, const Review& review);
  QWidget* visualDetail();
  QWidget* pairSide(const ContentSummary& image, const ContentSummary& other);

  void confirm(const QString& title, std::optional<std::vector<std::int64_t>> contentIDs);
  void ask(PendingDeletion pending);
  void askCopies(std::vector<std::int64_t> stores);
  void askVisual(PendingVisual pending);
  void askVisualRemoval();
  /// Runs `then` with the names of the stores that have no trash, unless
  /// another confirmation was asked for since.
  void whenTrashKnown(std::vector<std::int64_t> storeIDs,
                      std::function<void(const std::vector<std::string>&)> then);
  std::vector<std::int64_t> archiveAndBackups() const;
  /// Those of the stores last found connected.
  std::vector<std::int64_t> connectedStores(const std::vector<std::int64_t>& stores) const;
  /// Runs `then` once the archive answered a fresh probe as connected; a
  /// refusal is the model's warning.
  void whenArchiveConnected(std::function<void()> then);
  void askVersions(std::vector<CleanupDecision> decisions);
  void askVersionRemoval();
  void openFile(std::int64_t contentID);

  AppModel& model_;
  Mode mode_ = Mode::exact;
  std::optional<std::int64_t> selectedCapture_;
  std::optional<std::vector<CleanupDecision>> pendingVersions_;
  std::optional<PendingVisual> pendingVisual_;
  std::map<std::int64_t, std::vector<FileLocation>> pairLocations_;
  bool includeSafetyCopies_ = false;
  std::set<std::int64_t> selection_;
  std::optional<int> selectedPair_;
  std::optional<PendingDeletion> pending_;
  /// Counts the confirmations asked for; a late answer for an earlier one is dropped.
  std::uint64_t askSerial_ = 0;

  ScreenLoad<Loaded> load_;
  int loads_ = 0;
  bool syncing_ = false;
  QString pairKey_;
  std::optional<DeletionPolicy::SeparationObstacle> obstacle_;

  QButtonGroup* picker_ = nullptr;
  QHBoxLayout* figures_ = nullptr;
  QWidget* figuresHost_ = nullptr;
  QLabel* separationNote_ = nullptr;
  QAbstractButton* analyze_ = nullptr;
  QSplitter* split_ = nullptr;
  QStackedWidget* lists_ = nullptr;
  DuplicateRowsModel* exactRows_ = nullptr;
  DuplicateRowsModel* versionRows_ = nullptr;
  DuplicateRowsModel* visualRows_ = nullptr;
  QListView* exactList_ = nullptr;
  QListView* versionList_ = nullptr;
  QListView* visualList_ = nullptr;
  EmptyHint* exactEmpty_ = nullptr;
  QLabel* exactLimit_ = nullptr;
  QLabel* visualLimit_ = nullptr;
  EmptyHint* versionEmpty_ = nullptr;
  EmptyHint* visualEmpty_ = nullptr;
  QScrollArea* detail_ = nullptr;
  /// The parts of the exact detail that follow its group.
  struct ExactPage {
    QPointer<QWidget> page;
    std::int64_t key = 0;
    ElidedLabel* title = nullptr;
    QLabel* sizes = nullptr;
    QPushButton* clean = nullptr;
    DuplicateCopiesList* copies = nullptr;
  };
  ExactPage exactPage_;
  QWidget* logPane_ = nullptr;
  QTableView* logTable_ = nullptr;
  CleanupLogModel* logModel_ = nullptr;
  EmptyHint* logEmpty_ = nullptr;
};

}  // namespace orrin
