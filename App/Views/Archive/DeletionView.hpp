#pragma once
// The deletion approvals: the one place where deletions in the cloud
// sources are proposed, approved, rejected, withdrawn and executed. Every
// change runs as a job of the model; execution needs the user's switch.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Database/OrrinDatabase+Models.hpp"
#include "Views/Shell/RowsModel.hpp"
#include "Views/Shell/ScreenLoad.hpp"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QTableView;

namespace orrin {

class AppModel;
class EmptyHint;
class SymbolLabel;

// --- What the pane says, decided without Qt --------------------------------------

/// A stored request status and its segment label.
struct DeletionStatus {
  std::string_view value;
  std::string_view label;
};
inline constexpr DeletionStatus deletionStatuses[] = {
    {"proposed", "Vorgeschlagen"}, {"approved", "Freigegeben"}, {"executed", "Ausgeführt"},
    {"rejected", "Abgelehnt"},     {"failed", "Fehlgeschlagen"},
};

/// Which buttons the action row offers under a status.
enum class DeletionActions { none, review, execute };
DeletionActions deletionActions(std::string_view status);

std::string approveQuestion(std::size_t count);
std::string executeQuestion(std::size_t count);
std::string executeMessage(std::int64_t bytes);
/// Why "Ausführen …" is not offered now, nothing when it is: the switch
/// comes first, as no selection helps while it is off.
std::optional<std::string> executeObstacle(bool switchedOn, bool idle, bool chosen);

/// A request as the table holds it: shared with the answer it arrived in,
/// so a long list reaches the table without a copy on the UI thread.
struct DeletionRow {
  std::shared_ptr<const DeletionItem> item;
  const DeletionItem& operator*() const { return *item; }
  const DeletionItem* operator->() const { return item.get(); }
  bool operator==(const DeletionRow& other) const { return item == other.item || *item == *other.item; }
};
/// The requests of one status as the table shows them, made on the database worker.
struct DeletionRows {
  std::vector<DeletionRow> rows;
  /// The rows of the longest distinct reasons (or errors): the reasons are
  /// few texts repeated over the rows, so the rows' height is measured on these.
  std::vector<int> measured;
  bool operator==(const DeletionRows&) const = default;
};
DeletionRows deletionRows(std::vector<DeletionItem> items);

// --- Widgets ----------------------------------------------------------------

/// The requests of one status, one row each: source, file, size, copies, reason.
class DeletionTableModel : public RowsModel {
  Q_OBJECT
 public:
  enum Column { sourceColumn, fileColumn, sizeColumn, copiesColumn, reasonColumn, columnCount_ };
  /// The meaning of a cell's colour, as a Theme tint name.
  static constexpr int TintRole = Qt::UserRole + 1;
  /// The symbol name a cell shows, if any.
  static constexpr int SymbolRole = Qt::UserRole + 2;

  explicit DeletionTableModel(QObject* parent = nullptr);
  /// Changes the rows in place, by request id.
  void setRows(std::vector<DeletionRow> rows);
  const std::vector<DeletionRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<DeletionRow> rows_;
};

/// The pane "Löschfreigaben".
class DeletionView : public QWidget {
  Q_OBJECT
 public:
  explicit DeletionView(AppModel& model, QWidget* parent = nullptr);
  void setFilter(const std::string& status);
  const std::string& filter() const { return filter_; }
  const std::set<std::int64_t>& selection() const { return selection_; }
  /// True once the newest load asked for has arrived.
  bool settled() const { return load_.settled(); }

 private:
  QWidget* rulesCard();
  QWidget* actionRow();
  void load();
  void showRows(const DeletionRows& rows);
  void takeSelection();
  /// Gives every row the height the longest reason needs at the column's width.
  void fitRowHeight();
  void followState();
  void confirmApprove();
  void confirmExecute();
  /// The confirmation of the deletions, once their folders answered as connected.
  void askExecute(const std::vector<DeletionItem>& items);
  QMessageBox* confirmation(const QString& name);
  static void explain(QMessageBox* box, const QString& message);
  void holdWhileBusy(QPushButton* confirm, QMessageBox* box);
  std::vector<std::int64_t> selectedIDs() const;
  std::vector<DeletionItem> selected() const;

  AppModel& model_;
  std::string filter_ = "proposed";
  std::set<std::int64_t> selection_;
  ScreenLoad<DeletionRows> load_;
  bool restoring_ = false;

  QPushButton* propose_;
  QCheckBox* enabled_;
  QLabel* enabledNote_;
  SymbolLabel* disabledWarning_;
  QButtonGroup* statusPicker_;
  QPushButton* reject_;
  QPushButton* approve_;
  QPushButton* withdraw_;
  QPushButton* execute_;
  /// Says under the buttons why "Ausführen …" is disabled.
  QLabel* executeHint_;
  EmptyHint* empty_;
  QTableView* table_;
  DeletionTableModel* rows_;
};

}  // namespace orrin
