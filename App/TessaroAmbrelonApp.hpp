#pragma once
// The program's windows and menus: any number of main windows over the one
// model, and the help and changelog windows, each at most once and usable
// without the model, so they work when the database could not be opened.

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "AppModel.hpp"
#include "Help/AppUpdaterController.hpp"

class QMenuBar;

namespace orrin {

class SettingsStore;

/// The menu commands of a main window: a new window, the help menu with
/// help, news and the introduction, and the update check.
struct AmbrelonCommands {
  AppUpdaterController& updater;
  /// Opens a window by its identifier: "main", "help" or "changelog".
  std::function<void(const QString&)> openWindow;
  /// Holds "introSeen".
  SettingsStore& settings;

  void install(QMainWindow& window) const;
};

class TessaroAmbrelonApp : public QObject {
  Q_OBJECT
 public:
  struct Options {
    /// The model, made the first time a window needs it.
    std::function<std::unique_ptr<AppModel>()> makeModel;
    std::function<std::unique_ptr<AppUpdaterController>()> makeUpdater;
    /// The contents of the help and the changelog window, built each time the window opens.
    std::function<QWidget*()> helpView;
    std::function<QWidget*()> changelogView;
  };
  /// Options left empty take the desktop's: the Linux ports, the null updater
  /// and placeholders for the contents of the help and changelog windows.
  explicit TessaroAmbrelonApp(Options options = {});
  ~TessaroAmbrelonApp() override;

  AppModel& model();
  AppUpdaterController& updater();

  /// A new main window over the shared model, shown.
  QMainWindow* openMainWindow();
  /// The help window, brought to the front when it is already open.
  QWidget* openHelp();
  QWidget* openChangelog();
  /// "main", "help" or "changelog".
  void openWindow(const QString& id);

  std::vector<QMainWindow*> mainWindows() const;

 private:
  QWidget* openSingle(QPointer<QWidget>& slot, const QString& name, const QString& title, QSize size,
                      const std::function<QWidget*()>& content);

  Options options_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<AppUpdaterController> updater_;
  std::vector<QPointer<QMainWindow>> windows_;
  QPointer<QWidget> help_;
  QPointer<QWidget> changelog_;
};

}  // namespace orrin
