#pragma once
// The components that show and act on registered sources and on the stored
// copies of a content. They keep no state of their own beyond what they
// show: every action goes to the model, and long work runs as its job.

#include <QAbstractTableModel>
#include <QMessageBox>
#include <QToolButton>
#include <QWidget>

#include <optional>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Views/Shell/ListTable.hpp"
#include "Views/Shell/PagedRows.hpp"

class QMenu;
class QPushButton;

namespace orrin {

class AppModel;
class ElidedLabel;
class TintedIconLabel;

/// The stored copies of one content, one row each: source, path, size, status.
class LocationTableModel : public PagedRows<FileLocation> {
  Q_OBJECT
 public:
  enum Column { sourceColumn, pathColumn, sizeColumn, statusColumn, columnCount_ };
  /// The meaning of a cell's colour, as a Theme tint name.
  static constexpr int TintRole = Qt::UserRole + 1;
  /// The symbol name a cell shows, if any.
  static constexpr int SymbolRole = Qt::UserRole + 2;

  explicit LocationTableModel(QObject* parent = nullptr);
  /// The whole list at once; a long one is read page by page through `open`.
  void setLocations(std::vector<FileLocation> locations);
  const std::vector<FileLocation>& locations() const { return rows(); }

  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

/// The table of a content's copies, with "show in the file manager" on
/// its context menu; it has no selection and no double-click action. While
/// it has the focus the keys move its current row.
class LocationTable : public ListTable {
  Q_OBJECT
 public:
  explicit LocationTable(AppModel& model, QWidget* parent = nullptr);
  void setLocations(std::vector<FileLocation> locations);
  LocationTableModel* locationModel() const { return rows_; }
  /// Fills `menu` for the clicked rows `ids`; leaves it empty when there is
  /// nothing to reveal.
  void fillMenu(QMenu& menu, const std::vector<std::int64_t>& ids);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  AppModel& model_;
  LocationTableModel* rows_;
};

/// Whether a source's volume is connected, in the caption style; hidden
/// when there is nothing to say. Follows the model's reachability checks.
class SourceStatusLabel : public QWidget {
  Q_OBJECT
 public:
  SourceStatusLabel(AppModel& model, Source source, QWidget* parent = nullptr);
  void setSource(Source source);
  /// What the label says; empty while it is hidden.
  QString text() const;

 private:
  void showStatus();
  AppModel& model_;
  Source source_;
  TintedIconLabel* label_;
};

/// One line of a source list: kind symbol, name, kind and folder, status,
/// and the reassign and remove buttons, disabled while a job runs.
class SourceRow : public QWidget {
  Q_OBJECT
 public:
  SourceRow(AppModel& model, Source source, QWidget* parent = nullptr);
  const Source& source() const { return source_; }

 Q_SIGNALS:
  /// The user asked to remove the source; the screen hands it to its
  /// `RemoveSourceConfirmation`.
  void removeRequested(const orrin::Source& source);

 private:
  void followJob();
  AppModel& model_;
  Source source_;
  QPushButton* reassign_ = nullptr;
  QPushButton* remove_;
};

/// The menu button from which the user adds a source of any input kind.
class AddSourceMenu : public QToolButton {
  Q_OBJECT
 public:
  explicit AddSourceMenu(AppModel& model, QWidget* parent = nullptr);
  QMenu* entries() const { return entries_; }

 private:
  void updateEntries();
  AppModel& model_;
  QMenu* entries_;
};

/// Asks before a source is removed, then removes it through the model.
/// `ask` sets the source and opens the dialog; however it is dismissed,
/// no source is pending afterwards.
class RemoveSourceConfirmation : public QMessageBox {
  Q_OBJECT
 public:
  explicit RemoveSourceConfirmation(AppModel& model, QWidget* parent = nullptr);
  void ask(const Source& source);
  /// The pending source, shown in the title; none clears it.
  void setRemoving(std::optional<Source> source);
  const std::optional<Source>& removing() const { return removing_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  void answered();
  AppModel& model_;
  std::optional<Source> removing_;
  QPushButton* remove_;
  QPushButton* cancel_;
};

}  // namespace orrin
