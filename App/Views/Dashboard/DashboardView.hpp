#pragma once
// The first screen of the main window: is everything archived and backed
// up, what needs attention, and every source with its last scan.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "SidebarItem.hpp"
#include "Views/Shell/DashboardStatus.hpp"
#include "Views/Shell/ScreenLoad.hpp"

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orrin {

class AppModel;
class Card;
class ElidedLabel;
class StatTile;
class SymbolLabel;

/// One source on the dashboard: what it is, its last scan run, whether it
/// is reachable, and its check and scan buttons.
class DashboardSourceRow : public QWidget {
  Q_OBJECT
 public:
  DashboardSourceRow(AppModel& model, Source source, std::optional<ScanRun> lastRun, QWidget* parent = nullptr);
  const Source& source() const { return source_; }
  QString subtitle() const;
  /// Says what the source's newest inventory run was.
  void setLastRun(const std::optional<ScanRun>& lastRun);

 private:
  void followModel();
  AppModel& model_;
  Source source_;
  QPushButton* verify_ = nullptr;
  QPushButton* scan_;
  ElidedLabel* subtitle_;
};

/// What one load of the dashboard read from the database.
struct DashboardData {
  /// The newest scan run of each source that has one.
  std::map<std::int64_t, ScanRun> lastRuns;
  BackupReport backup;
  MediaCounts media;
  std::int64_t notArchived = 0;
  /// None when there was no archive to ask about: the last figures stay.
  std::optional<ArchiveOverview> archive;
  std::optional<Date> lastBackup;
  bool operator==(const DashboardData&) const = default;
};

class DashboardView : public QWidget {
  Q_OBJECT
 public:
  /// `select` switches the main window to another area.
  DashboardView(AppModel& model, std::function<void(SidebarItem)> select, QWidget* parent = nullptr);
  /// True once the newest load asked for has arrived.
  bool settled() const { return load_.settled(); }
  /// The facts the status texts are made of, as of now.
  DashboardFacts facts() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void load();
  void showState();
  void showJob();
  void showWarnings();
  void showSources();
  /// Tells the source rows there are their newest runs.
  void showRuns();
  void arrangeTiles();
  QWidget* welcome();
  QWidget* tiles();
  QWidget* activity();
  QWidget* sources();
  StatTile* tile(const QString& title, const QString& symbol, std::function<void()> tapped = {});

  AppModel& model_;
  std::function<void(SidebarItem)> select_;
  ScreenLoad<DashboardData> load_;
  DashboardData data_;
  ArchiveOverview archive_;

  QPushButton* analyze_;
  SymbolLabel* analysisHint_;
  Card* welcome_;
  QPushButton* setArchive_;
  QWidget* tileHost_;
  QGridLayout* tileGrid_;
  std::vector<StatTile*> tiles_;
  int tileColumns_ = 0;
  QLabel* caption_;
  Card* job_;
  QLabel* jobTitle_;
  QLabel* jobCount_;
  Card* warnings_;
  std::vector<StatusItem> shownWarnings_;
  bool warningsShown_ = false;
  Card* sources_;
  QVBoxLayout* sourceRows_;
};

}  // namespace orrin
