#pragma once
// The program's side of self-updating: whether the updater starts, whether
// a check is possible now, the button that asks for one, and the version
// texts. On Linux the package manager brings updates, so the backend is a
// null updater that never starts, never checks and never downloads.

#include <QDateTime>
#include <QPushButton>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace orrin {

/// The software-update framework as the program uses it.
class Updater : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  /// From now on the updater checks on its own schedule.
  virtual void start() = 0;
  /// Whether a user-initiated check may start now.
  virtual bool canCheckForUpdates() const = 0;
  /// A user-initiated check; the updater shows its own dialogs.
  virtual void checkForUpdates() = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  /// None before the first check.
  virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool canCheck);
};

/// The Linux backend: updates come from the package manager.
class NullUpdater : public Updater {
  Q_OBJECT
 public:
  using Updater::Updater;
  void start() override {}
  bool canCheckForUpdates() const override { return false; }
  void checkForUpdates() override {}
  bool automaticallyChecksForUpdates() const override { return false; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }
};

/// Where the program runs from and the update feed it names.
struct UpdaterBundle {
  /// The location of the application bundle (here: the executable).
  QString location;
  /// The configured feed address; invalid when none is configured.
  QVariant feed;

  /// The running program; Linux packages configure no feed.
  static UpdaterBundle current();
};

/// Only an installed application bundle with a feed starts the updater.
bool updaterShouldStart(const UpdaterBundle& bundle);

/// The one object between the application and the updater.
class AppUpdaterController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
 public:
  explicit AppUpdaterController(QObject* parent = nullptr);
  AppUpdaterController(std::unique_ptr<Updater> updater, const UpdaterBundle& bundle, QObject* parent = nullptr);

  bool canCheckForUpdates() const { return canCheckForUpdates_; }
  /// The updater itself: checks, and the settings' automatic-check flag and last check date.
  Updater& controller() const { return *controller_; }

 Q_SIGNALS:
  void canCheckForUpdatesChanged(bool canCheck);

 private:
  void setCanCheckForUpdates(bool canCheck);

  std::unique_ptr<Updater> controller_;
  bool canCheckForUpdates_ = false;
};

/// "Nach Updates suchen …", enabled exactly while a check is possible.
class CheckForUpdatesButton : public QPushButton {
  Q_OBJECT
 public:
  explicit CheckForUpdatesButton(AppUpdaterController& updater, QWidget* parent = nullptr);
};

/// The version texts of the application; "–" for what is not set.
namespace AppInfo {
/// QCoreApplication's application version.
QString version();
/// The application's "buildVersion" property (set at start-up from the build).
QString build();
/// "Version " + version + " beta (" + build + ")".
QString displayVersion();
QString displayVersion(const QString& version, const QString& build);
/// Gives the application the version and build number it was built with.
void adoptBuildVersion();
}  // namespace AppInfo

}  // namespace orrin
