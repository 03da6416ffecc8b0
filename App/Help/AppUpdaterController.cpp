/*
 * Connects an updater to the user interface and supplies the version text shown there. The
 * controller owns the updater, starts it only for a suitable bundle and mirrors its readiness in a
 * flag that the button follows; a click goes straight to the updater. Version and build are stored
 * on the application object first and read back from there, with a dash for whatever is absent.
 */
#include "Help/AppUpdaterController.hpp"

#include <QCoreApplication>
#include <QFileInfo>

namespace orrin {

namespace {

const QString dash = QStringLiteral("–");

QString orDash(const QVariant& value) {
  // Only a real string counts: a build stored as a number shows the dash too.
  const auto text = value.typeId() == QMetaType::QString ? value.toString() : QString();
  return text.isEmpty() ? dash : text;
}

}  // namespace

// The feed stays empty, so `updaterShouldStart` refuses this bundle and the default constructor
// starts nothing.
UpdaterBundle UpdaterBundle::current() { return {.location = QCoreApplication::applicationFilePath(), .feed = {}}; }

bool updaterShouldStart(const UpdaterBundle& bundle) {
  const bool installed = QFileInfo(bundle.location).suffix() == QLatin1String("app");
  const bool feed = bundle.feed.typeId() == QMetaType::QString && !bundle.feed.toString().isEmpty();
  return installed && feed;
}

AppUpdaterController::AppUpdaterController(QObject* parent)
    : AppUpdaterController(std::make_unique<NullUpdater>(), UpdaterBundle::current(), parent) {}

AppUpdaterController::AppUpdaterController(std::unique_ptr<Updater> updater, const UpdaterBundle& bundle,
                                           QObject* parent)
    : QObject(parent), controller_(std::move(updater)) {
  if (updaterShouldStart(bundle)) controller_->start();
  // Queued: the updater may report from its own thread; the flag lives on this one.
  connect(controller_.get(), &Updater::canCheckForUpdatesChanged, this,
          &AppUpdaterController::setCanCheckForUpdates, Qt::QueuedConnection);
  // Read directly because a change made during the start came before the connection; a queued
  // report repeating this value is dropped by the setter.
  setCanCheckForUpdates(controller_->canCheckForUpdates());
}

void AppUpdaterController::setCanCheckForUpdates(bool canCheck) {
  if (canCheck == canCheckForUpdates_) return;
  canCheckForUpdates_ = canCheck;
  Q_EMIT canCheckForUpdatesChanged(canCheck);
}

CheckForUpdatesButton::CheckForUpdatesButton(AppUpdaterController& updater, QWidget* parent)
    : QPushButton(QStringLiteral("Nach Updates suchen …"), parent) {
  setObjectName(QStringLiteral("checkForUpdatesButton"));
  // The signal reports changes only, so the initial state is copied here.
  setEnabled(updater.canCheckForUpdates());
  connect(&updater, &AppUpdaterController::canCheckForUpdatesChanged, this, &QWidget::setEnabled);
  // The updater is the connection's context, so the captured reference is not used after it is
  // destroyed.
  connect(this, &QPushButton::clicked, &updater, [&updater] { updater.controller().checkForUpdates(); });
}

namespace AppInfo {

QString version() { return orDash(QCoreApplication::applicationVersion()); }

QString build() {
  return QCoreApplication::instance() ? orDash(QCoreApplication::instance()->property("buildVersion")) : dash;
}

QString displayVersion(const QString& version, const QString& build) {
  return QStringLiteral("Version ") + orDash(version) + QStringLiteral(" beta (") + orDash(build) +
         QStringLiteral(")");
}

QString displayVersion() { return displayVersion(version(), build()); }

void adoptBuildVersion() {
  QCoreApplication::setApplicationVersion(QStringLiteral(ORRIN_VERSION));
  // The application object must exist by now, and callers reading the build earlier get the dash.
  QCoreApplication::instance()->setProperty("buildVersion", QStringLiteral(ORRIN_BUILD));
}

}  // namespace AppInfo

}  // namespace orrin
