#pragma once
// The content of every main window: the sidebar of the areas, the screen of
// the chosen area over the status bar, the first-run introduction as a
// sheet and the model's errors as an alert. Several windows share one
// model; each keeps its own area and sidebar state.

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "SidebarItem.hpp"

class QDialog;
class QLabel;
class QListWidget;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolButton;
class QVBoxLayout;

namespace orrin {

class AppModel;
class AppUpdaterController;
class SymbolView;

/// The product's name at the top of the sidebar, beside the application's icon when it has one.
class BrandHeader : public QWidget {
  Q_OBJECT
 public:
  explicit BrandHeader(QWidget* parent = nullptr);
};

/// The running job with its progress and a way to cancel it, or else the
/// last result message; below them the performance strip.
class StatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit StatusBar(AppModel& model, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFrame* jobRow();
  QFrame* messageRow();
  void showState();
  void showJob();
  void showDetail();

  AppModel& model_;
  QFrame* job_;
  QLabel* jobLine_;
  QLabel* detailLine_;
  QProgressBar* bar_;
  QFrame* message_;
  SymbolView* messageIcon_;
  QLabel* messageText_;
  QTimer clock_;
};

class RootView : public QWidget {
  Q_OBJECT
 public:
  /// `updater` reaches the settings screen; it may be absent.
  explicit RootView(AppModel& model, AppUpdaterController* updater = nullptr, QWidget* parent = nullptr);

  SidebarItem selection() const { return selection_; }
  /// Shows the area's screen, built afresh.
  void select(SidebarItem item);
  bool sidebarVisible() const { return sidebarVisible_; }
  void setSidebarVisible(bool visible);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* sidebar();
  QWidget* toolbar();
  void buildAreaMenu();
  void showDetail();
  QWidget* screen(SidebarItem item);
  void syncIntro();
  void syncError();
  void setIntroSeen();

  AppModel& model_;
  AppUpdaterController* updater_;
  SidebarItem selection_ = SidebarItem::dashboard;
  bool sidebarVisible_ = true;
  QSplitter* split_;
  QWidget* sidebar_;
  QListWidget* list_;
  QToolButton* areaMenu_;
  QVBoxLayout* content_;
  QPointer<QWidget> screen_;
  QPointer<QDialog> intro_;
  QPointer<QMessageBox> alert_;
};

}  // namespace orrin
