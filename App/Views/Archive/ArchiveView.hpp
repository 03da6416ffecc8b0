#pragma once
// The archive area: the overview of the archive target with its figures,
// checks and problem files, and the panes for quality, duplicates and
// deletion approvals.

#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Ports.hpp"
#include "Views/Shell/DashboardStatus.hpp"
#include "Views/Shell/ScreenLoad.hpp"
#include "Views/Shell/SourcePresentation.hpp"
#include "Views/Shell/Theme.hpp"

class QButtonGroup;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orrin {

class AppModel;
class Card;
class LocationTable;
class RemoveSourceConfirmation;
class StatTile;

// --- What the overview says, decided without Qt --------------------------------

enum class ArchiveTab { overview, quality, duplicates, deletions };
inline constexpr ArchiveTab archiveTabs[] = {ArchiveTab::overview, ArchiveTab::quality, ArchiveTab::duplicates,
                                             ArchiveTab::deletions};
/// The segment title of a pane.
std::string_view title(ArchiveTab tab);
/// The pane of exactly that segment title.
std::optional<ArchiveTab> archiveTab(std::string_view title);

/// Warning when the free space is unknown or below a tenth of the volume.
Theme::Tint freeSpaceTint(const std::optional<VolumeSpace>& space);
/// Warning without a check or when the last one is older than 30 days at `now`.
Theme::Tint checkTint(const std::optional<CheckRecord>& check, Date now);
/// "vollständiger Scan", "Integritätsprüfung" or "Wiederherstellung".
std::string checkKindLabel(const std::string& kind);
/// The sentence under the figures about the last complete check.
std::string lastCheckText(const std::optional<CheckRecord>& check);
/// "Datenträger: 1 GB frei von 4 GB."
std::string volumeText(const VolumeSpace& space);

// --- Widgets ----------------------------------------------------------------

/// The archive target: its row, eight figures, last check, free space and
/// problem files, with the scan and integrity jobs; without an archive the
/// card that sets one up.
class ArchiveOverviewView : public QWidget {
  Q_OBJECT
 public:
  explicit ArchiveOverviewView(AppModel& model, QWidget* parent = nullptr);
  /// True once every answer of the newest load has arrived.
  bool settled() const { return overviewLoad_.settled() && problemsLoad_.settled() && !spaceAsked_; }

 private:
  void load();
  void showBranch();
  void followJob();
  /// Reads the free space anew when the archive's state changed.
  void followState();
  void askSpace();
  void showOverview(const ArchiveOverview& overview);
  void showSpace();
  void showProblems(const std::vector<FileLocation>& problems);
  QWidget* setupCard();
  QWidget* numbers();

  AppModel& model_;
  ScreenLoad<ArchiveOverview> overviewLoad_;
  ScreenLoad<std::vector<FileLocation>> problemsLoad_;
  std::optional<VolumeSpace> space_;
  /// Whether the shown archive's volume has answered yet.
  bool spaceKnown_ = false;
  /// The archive whose free space is being read, while its answer is awaited.
  std::optional<std::int64_t> spaceAsked_;
  /// The archive's state when its free space was last asked for.
  std::optional<StoreState> spaceState_;

  QPushButton* verify_;
  QPushButton* scan_;
  QWidget* setup_;
  QWidget* archiveBlocks_;
  QVBoxLayout* rowHost_;
  std::optional<Source> shownSource_;
  std::map<QString, StatTile*> tiles_;
  QLabel* lastCheck_;
  QLabel* volume_;
  QLabel* problemsHeading_;
  LocationTable* problemTable_;
  RemoveSourceConfirmation* removing_;
};

/// The archive area: a picker "Ansicht" over the chosen pane, which is built
/// anew each time it is chosen.
class ArchiveView : public QWidget {
  Q_OBJECT
 public:
  explicit ArchiveView(AppModel& model, QWidget* parent = nullptr);
  void setTab(ArchiveTab tab);
  ArchiveTab tab() const { return tab_; }
  QWidget* content() const { return content_; }

 private:
  QWidget* makePane(ArchiveTab tab);
  AppModel& model_;
  ArchiveTab tab_ = ArchiveTab::overview;
  QButtonGroup* picker_;
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
};

}  // namespace orrin
