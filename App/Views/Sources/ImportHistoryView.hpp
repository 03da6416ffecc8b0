#pragma once
// The import reports: one card per import run with its status and counters;
// one run at a time shows its recorded items in a table and offers a short
// summary by the local assistant. Reads only, through the model.

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Database/OrrinDatabase+Models.hpp"
#include "Views/Shell/PagedRows.hpp"
#include "Views/Shell/ScreenLoad.hpp"

class QLabel;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace orrin {

class AppModel;

/// The display word of a run or item status key; unknown keys unchanged.
std::string importStatusTitle(std::string_view key);

/// The display words of a capture-date source key ("exif" → "EXIF"); unknown keys unchanged.
std::string dateSourceTitle(std::string_view key);

/// A file name as one table line: line breaks become "↵", other control
/// characters and invalid UTF-8 become "�", so a row never breaks apart.
QString singleLine(std::string_view text);

/// The counter line of a run ("3 kopiert · 0 Duplikate · … · 1,2 MB").
QString importCounterLine(const ImportRunSummary& run);

/// The items of one run as the details table shows them, by name, read
/// page by page to the run's last item.
class ImportItemsModel : public PagedRows<ImportItemRecord> {
  Q_OBJECT

 public:
  enum Column { original, result, archivePath, dateSource, hint, columnCount_ };

  using PagedRows::PagedRows;
  /// Shows the items of the run, from its first by name.
  void openRun(AppModel& model, std::int64_t runID);
  const std::vector<ImportItemRecord>& items() const { return rows(); }

  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

class ImportHistoryView : public QWidget {
  Q_OBJECT

 public:
  /// How many of the newest runs of all sources are read.
  static constexpr std::int64_t runLimit = 50;

  explicit ImportHistoryView(AppModel* model, QWidget* parent = nullptr);

  /// Shows only the runs of this source; all runs when none.
  void setSource(std::optional<std::int64_t> sourceID);
  /// Opens the run's details, or closes them when it is the open one.
  void toggle(std::int64_t runID);

  const std::vector<ImportRunSummary>& runs() const;
  /// True once the newest reads asked for have been answered.
  bool settled() const { return runsLoad_.settled() && (!selectedRun_ || items_->settled()); }
  std::optional<std::int64_t> selectedRun() const { return selectedRun_; }
  ImportItemsModel* items() const { return items_; }
  const std::optional<QString>& summary() const { return summary_; }
  bool summarizing() const { return summarizing_; }

 Q_SIGNALS:
  /// After every change of what is shown (runs, items, summary).
  void shown();

 private:
  /// The runs read for one source (all sources when none).
  struct Runs {
    std::optional<std::int64_t> sourceID;
    std::vector<ImportRunSummary> runs;
    bool operator==(const Runs&) const = default;
  };
  void reload();
  void summarize(const ImportRunSummary& run);
  /// Brings the cards in line with the runs: new ones made, gone ones
  /// removed, the others updated in place.
  void showRuns();
  /// Makes the open run's details anew; the items table stays.
  void showDetails();
  QWidget* card(const ImportRunSummary& run);
  void fillCard(QWidget* card, const ImportRunSummary& run);
  QWidget* details(const ImportRunSummary& run);

  QPointer<AppModel> model_;
  std::optional<std::int64_t> sourceID_;
  ScreenLoad<Runs> runsLoad_;
  std::optional<std::int64_t> selectedRun_;
  std::optional<QString> summary_;
  bool summarizing_ = false;
  /// Raised by every toggle: answers asked for under an older one are late.
  std::uint64_t openSerial_ = 0;

  ImportItemsModel* items_;
  QTableView* itemsTable_;
  QLabel* empty_;
  QVBoxLayout* cards_;
};

}  // namespace orrin
