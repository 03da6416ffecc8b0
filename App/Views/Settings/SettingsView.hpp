#pragma once
// The settings area: analysis and fetch settings with the assistant switch,
// the software update, the database and the audit log. Every control is
// bound to the settings store and stores a change at once; there is no Save.
// Size and log are read off the UI thread and reload with the model's revision.

#include <QScrollArea>

#include <cstdint>
#include <vector>

#include "Database/OrrinDatabase.hpp"
#include "Views/Shell/ScreenLoad.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace orrin {

class AppModel;
class AppUpdaterController;
class ElidedLabel;

class SettingsView : public QScrollArea {
  Q_OBJECT
 public:
  /// Entries the log card shows, newest first.
  static constexpr std::int64_t auditLimit = 200;

  SettingsView(AppModel& model, AppUpdaterController& updater, QWidget* parent = nullptr);

  /// The column inside the scroll area (for pictures of the whole page).
  QWidget* page() const { return widget(); }
  const std::vector<AuditEntry>& audit() const { return audit_; }
  std::int64_t databaseBytes() const { return dbBytes_; }
  /// True once the newest load has been answered.
  bool settled() const { return load_.settled(); }

 private:
  QWidget* analysisCard();
  QWidget* updateCard();
  QWidget* databaseCard();
  QWidget* auditCard();

  /// Shows the stored values, clamped as the model reads them.
  void showSettings();
  void showIntelligenceStatus();
  void showSize();
  void showAudit();
  void load();

  /// What a load reads: the log's newest entries and the file's size.
  struct Loaded {
    std::vector<AuditEntry> audit;
    std::int64_t bytes = 0;
    bool operator==(const Loaded&) const = default;
  };

  AppModel& model_;
  AppUpdaterController& updater_;
  std::vector<AuditEntry> audit_;
  std::int64_t dbBytes_ = 0;

  QSpinBox* hashParallelism_ = nullptr;
  QSpinBox* importParallelism_ = nullptr;
  QLabel* thresholdLabel_ = nullptr;
  QSlider* threshold_ = nullptr;
  QCheckBox* allowNetwork_ = nullptr;
  QCheckBox* aiEnabled_ = nullptr;
  QLabel* aiStatus_ = nullptr;
  QLabel* size_ = nullptr;
  QPushButton* cleanup_ = nullptr;
  QVBoxLayout* auditRows_ = nullptr;
  ScreenLoad<Loaded> load_;
};

}  // namespace orrin
