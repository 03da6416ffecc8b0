#pragma once
// The sources area: the overview of every input source with its coverage
// by the archive, and the tabs of the photo library and the import.

#include <QPointer>
#include <QPushButton>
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
class Card;
class ElidedLabel;
class EmptyHint;
class RemoveSourceConfirmation;
class SourceStatusLabel;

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
/// The cards are kept by source id and updated in place, so focus and
/// scroll position survive a change of the sources and every reload.
class SourcesOverview : public QWidget {
  Q_OBJECT
 public:
  /// `openImport` receives the source whose card asked for the import.
  SourcesOverview(AppModel& model, std::function<void(std::int64_t)> openImport, std::function<void()> openPhotos,
                  QWidget* parent = nullptr);
  /// True once the newest load asked for has arrived.
  bool settled() const { return load_.settled(); }

 private:
  /// One card and the parts of its header that follow the source.
  struct SourceCard {
    Source source;
    Card* card = nullptr;
    QWidget* header = nullptr;
    ElidedLabel* name = nullptr;
    ElidedLabel* location = nullptr;
    SourceStatusLabel* status = nullptr;
  };

  void load();
  /// Brings the cards in line with the model's sources: new ones are added,
  /// changed ones updated in place, gone ones removed, the rest left alone.
  void followSources();
  /// Puts what the last load read into the cards whose figures changed; their headers stay.
  void showData(const SourcesOverviewData& before);
  void followJob();
  SourceCard card(const Source& source);
  void fill(SourceCard& card, const Source& source);
  QWidget* header(const Source& source, SourceCard& parts);
  /// The coverage bar, the figures and the hints of one source.
  QWidget* coverage(const Source& source);
  QWidget* figures(const Source& source);
  /// The source a card's action acts on, as the model knows it now.
  std::optional<Source> current(std::int64_t id) const;
  /// Lays out `widgets` in this order, moving only those out of place.
  void arrange(const std::vector<QWidget*>& widgets);

  AppModel& model_;
  std::function<void(std::int64_t)> openImport_;
  std::function<void()> openPhotos_;
  ScreenLoad<SourcesOverviewData> load_;
  SourcesOverviewData data_;
  QVBoxLayout* cards_;
  QWidget* cardsHost_;
  std::map<std::int64_t, SourceCard> shown_;
  /// The "Scannen" that had the focus when a job took it away; it gets it
  /// back once it can be pressed again.
  QPointer<QPushButton> focusedScan_;
  Card* noArchive_ = nullptr;
  EmptyHint* noSources_ = nullptr;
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
