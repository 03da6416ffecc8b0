#pragma once
// The large progress display of a copying job (photo-library download,
// import, backup or restore): phase, share done, six figures, results and
// the item in work, with "Abbrechen".

#include "Job.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/TransferProgressTexts.hpp"

class QProgressBar;
class QPushButton;
class QTimer;

namespace orrin {

class AppModel;

/// Shows the model's running job, follows its reports and moves the times
/// every second. The one rate and duration formatting comes with it, so the
/// status bar and the card read alike.
class TransferProgressCard : public Card, public TransferProgressTexts {
  Q_OBJECT
 public:
  explicit TransferProgressCard(AppModel& model, QWidget* parent = nullptr);

  /// Shows `job` as of now; without a running job the last one stays.
  void display(const Job& job);

 private:
  void follow();
  void showTimes();
  void showRates();
  QLayout* header();
  QWidget* tiles();
  QLayout* results();

  AppModel& model_;
  std::optional<Job> job_;
  QTimer* timer_;

  SymbolLabel* title_ = nullptr;
  QLabel* phase_ = nullptr;
  QLabel* percent_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QProgressBar* bar_ = nullptr;
  StatTile* files_ = nullptr;
  StatTile* volume_ = nullptr;
  StatTile* read_ = nullptr;
  StatTile* write_ = nullptr;
  StatTile* elapsed_ = nullptr;
  StatTile* remaining_ = nullptr;
  SymbolLabel* copied_ = nullptr;
  SymbolLabel* duplicates_ = nullptr;
  SymbolLabel* failed_ = nullptr;
  ElidedLabel* item_ = nullptr;
};

}  // namespace orrin
