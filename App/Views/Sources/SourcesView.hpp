#pragma once
// The sources area: the overview of every input source with its coverage
// by the archive, and the tabs of the photo library and the import.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Views/Shell/ScreenLoad.hpp"

class QAbstractButton;
class QButtonGroup;
class QVBoxLayout;

namespace orrin {

class AppModel;
class RemoveSourceConfirmation;

// --- What the overview says, decided without Qt --------------------------------

enum class SourcesTab { overview, photos, importer };
inline constexpr SourcesTab sourcesTabs[] = {SourcesTab::overview, SourcesTab::photos, SourcesTab::importer};
/// The segment title of a tab.
std::string_view title(SourcesTab tab);
/// The tab of exactly that segment title.
std::optional<SourcesTab> sourcesTab(std::string_view title);


/// The widths of the archived and likely parts of a bar `width` wide; the
/// rest is missing. A total below 1 divides by 1.
struct CoverageWidths {
  double archived = 0;
  double likely = 0;
  bool operator==(const CoverageWidths&) const = default;
};
CoverageWidths coverageWidths(const CoverageReport& report, double width);

/// What the overview loaded, by source id; a failed query leaves its id out.
struct SourcesOverviewData {
  std::map<std::int64_t, CoverageReport> reports;
  std::map<std::int64_t, ScanRun> lastScan;
  std::map<std::int64_t, std::int64_t> conflicts;
  bool operator==(const SourcesOverviewData&) const = default;
};

// --- Widgets ----------------------------------------------------------------

/// How much of one source the archive holds: archived, likely and missing
/// parts side by side, 8 high; its accessible name carries the figures.
class CoverageBar : public QWidget {
  Q_OBJECT
 public:
  explicit CoverageBar(const CoverageReport& report, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CoverageReport report_;
};

/// Every input source as a card with its actions, coverage and last scan.
class SourcesOverview : public QWidget {
  Q_OBJECT
 public:
  /// `openImport` receives the source whose card asked for the import.
  SourcesOverview(AppModel& model, std::function<void(std::int64_t)> openImport, std::function<void()> openPhotos,
                  QWidget* parent = nullptr);
  /// True once the newest load asked for has arrived.
  bool settled() const { return load_.settled(); }

 private:
  void load();
  void rebuild();
  /// Puts what the last load read into the cards there are; their headers stay.
  void showData();
  void followJob();
  QWidget* card(const Source& source);
  QWidget* header(const Source& source);
  /// The coverage bar, the figures and the hints of one source.
  QWidget* coverage(const Source& source);
  QWidget* figures(const Source& source);

  AppModel& model_;
  std::function<void(std::int64_t)> openImport_;
  std::function<void()> openPhotos_;
  ScreenLoad<SourcesOverviewData> load_;
  SourcesOverviewData data_;
  QVBoxLayout* cards_;
  QWidget* cardsHost_;
  RemoveSourceConfirmation* removing_;
};

/// The sources area: a picker "Ansicht" over the chosen tab, which is built
/// anew each time it is chosen.
class SourcesView : public QWidget {
  Q_OBJECT
 public:
  explicit SourcesView(AppModel& model, QWidget* parent = nullptr);
  void setTab(SourcesTab tab);
  /// Switches to the import tab with that source chosen.
  void openImport(std::int64_t sourceID);
  SourcesTab tab() const { return tab_; }
  QWidget* content() const { return content_; }

 private:
  QWidget* makeTab(SourcesTab tab);
  AppModel& model_;
  SourcesTab tab_ = SourcesTab::overview;
  QButtonGroup* picker_;
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
  /// The source the next import tab starts with; used up when it is built.
  std::optional<std::int64_t> importSource_;
};

}  // namespace orrin
