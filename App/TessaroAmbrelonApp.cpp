/*
 * Builds windows on demand around one model and one updater, each made at its first use by a
 * factory from the options. Opening a main window needs both, since its RootView and its menus
 * refer to them; the help and changelog windows go through openSingle and touch neither. Menu
 * entries come back to openWindow with an identifier, so each main window can open further ones.
 * Windows delete themselves when closed, which turns the QPointers kept here null, and the
 * destructor deletes those still open.
 */
#include "TessaroAmbrelonApp.hpp"

#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "Platform/LinuxPorts.hpp"
#include "Help/ChangelogView.hpp"
#include "Help/HelpView.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/RootView.hpp"

namespace orrin {

namespace {

// Only empty factories are filled, so a caller can replace one and keep the others. Afterwards all
// four can be called without a check.
TessaroAmbrelonApp::Options withDefaults(TessaroAmbrelonApp::Options options) {
  // The ports are made inside the lambda, so nothing is opened until model() is first called.
  if (!options.makeModel)
    options.makeModel = [] { return std::make_unique<AppModel>(AppModel::Options{.ports = linuxPorts()}); };
  if (!options.makeUpdater) options.makeUpdater = [] { return std::make_unique<AppUpdaterController>(); };
  if (!options.helpView) options.helpView = [] { return makeHelpWindowContent(); };
  if (!options.changelogView) options.changelogView = [] { return makeChangelogWindowContent(); };
  return options;
}

}  // namespace

// --- AmbrelonCommands ---------------------------------------------------------------

void AmbrelonCommands::install(QMainWindow& window) const {
  auto* bar = window.menuBar();
  // The actions outlive this object, which openMainWindow makes as a temporary. They therefore
  // hold a copy of the function and must not capture `this`.
  const auto open = openWindow;

  auto* file = bar->addMenu(QStringLiteral("Datei"));
  auto* newWindow = file->addAction(QStringLiteral("Neues Fenster"), [open] { open(QStringLiteral("main")); });
  newWindow->setShortcut(QKeySequence::New);
  file->addAction(QStringLiteral("Fenster schließen"), &window, &QWidget::close)->setShortcut(QKeySequence::Close);
  file->addSeparator();
  // Closing the windows, rather than quitting outright, gives each one its close event.
  file->addAction(QStringLiteral("Beenden"), qApp, &QApplication::closeAllWindows)->setShortcut(QKeySequence::Quit);

  auto* help = bar->addMenu(QStringLiteral("Hilfe"));
  auto* helpItem = help->addAction(QStringLiteral("Tessaro Ambrelon-Hilfe"), [open] { open(QStringLiteral("help")); });
  helpItem->setObjectName(QStringLiteral("showHelp"));
  helpItem->setShortcuts({QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_Question)});
  help->addAction(QStringLiteral("Neuerungen"), [open] { open(QStringLiteral("changelog")); })
      ->setObjectName(QStringLiteral("showChangelog"));
  // Bound to the store itself, not to this short-lived object; the store must outlive the menu.
  auto& store = settings;
  help->addAction(QStringLiteral("Einführung anzeigen"), [&store] {
        store.setValue(QString::fromLatin1(AppSettings::introSeen.name), false);
      })->setObjectName(QStringLiteral("showIntro"));
  help->addSeparator();
  auto& controller = updater;
  auto* check = help->addAction(QStringLiteral("Nach Updates suchen …"),
                                [&controller] { controller.controller().checkForUpdates(); });
  check->setObjectName(QStringLiteral("checkForUpdates"));
  // The signal below reports only later changes, so the current state has to be set here first.
  check->setEnabled(updater.canCheckForUpdates());
  QObject::connect(&updater, &AppUpdaterController::canCheckForUpdatesChanged, check, &QAction::setEnabled);
}

// --- TessaroAmbrelonApp -------------------------------------------------------------

TessaroAmbrelonApp::TessaroAmbrelonApp(Options options) : options_(withDefaults(std::move(options))) {}

// The QPointers own nothing, so without these deletes the windows would outlive the model. A
// window already closed, or never opened, is a null pointer here, and deleting that does nothing.
TessaroAmbrelonApp::~TessaroAmbrelonApp() {
  // Windows read the model, so they go before it.
  for (auto& window : windows_) delete window.data();
  delete help_.data();
  delete changelog_.data();
}

// Returns the same object for the life of the program. If the factory throws, nothing is stored
// and the next call tries again.
AppModel& TessaroAmbrelonApp::model() {
  if (!model_) model_ = options_.makeModel();
  return *model_;
}

AppUpdaterController& TessaroAmbrelonApp::updater() {
  if (!updater_) updater_ = options_.makeUpdater();
  return *updater_;
}

QMainWindow* TessaroAmbrelonApp::openMainWindow() {
  auto* window = new QMainWindow;
  window->setObjectName(QStringLiteral("mainWindow"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Tessaro Ambrelon"));
  window->setCentralWidget(new RootView(model(), &updater(), window));
  window->resize(1360, 860);
  AmbrelonCommands{.updater = updater(),
                   .openWindow = [this](const QString& id) { openWindow(id); },
                   .settings = model().settings()}
      .install(*window);
  // Drops the entries of closed windows so the list doesn't grow: with three opened and two
  // closed, one entry stays and the new window becomes the second.
  std::erase_if(windows_, [](const auto& w) { return w.isNull(); });
  windows_.emplace_back(window);
  window->show();
  return window;
}

QWidget* TessaroAmbrelonApp::openHelp() {
  return openSingle(help_, QStringLiteral("helpWindow"), QStringLiteral("Tessaro Ambrelon-Hilfe"), {900, 620},
                    options_.helpView);
}

QWidget* TessaroAmbrelonApp::openChangelog() {
  return openSingle(changelog_, QStringLiteral("changelogWindow"), QStringLiteral("Neuerungen"), {760, 620},
                    options_.changelogView);
}

// An unknown identifier opens a main window too.
void TessaroAmbrelonApp::openWindow(const QString& id) {
  if (id == QLatin1String("help")) openHelp();
  else if (id == QLatin1String("changelog")) openChangelog();
  else openMainWindow();
}

// Entries are pruned only when a main window opens, so closed ones can still be in the list and
// are skipped.
std::vector<QMainWindow*> TessaroAmbrelonApp::mainWindows() const {
  std::vector<QMainWindow*> open;
  for (const auto& window : windows_)
    if (window) open.push_back(window.data());
  return open;
}

// `slot` is null before the first opening and again once the closed window has been deleted; only
// then is the window built and `content` called. Otherwise the existing window comes to the front
// unchanged.
QWidget* TessaroAmbrelonApp::openSingle(QPointer<QWidget>& slot, const QString& name, const QString& title,
                                        QSize size, const std::function<QWidget*()>& content) {
  if (!slot) {
    auto* window = new QWidget;
    window->setObjectName(name);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout gives the content to the window, so both are deleted together.
    layout->addWidget(content());
    window->resize(size);
    // Secondary windows close like the desktop's own: Escape and Ctrl+W.
    for (const auto& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
      QObject::connect(new QShortcut(keys, window), &QShortcut::activated, window, &QWidget::close);
    slot = window;
  }
  slot->show();
  slot->raise();
  slot->activateWindow();
  return slot;
}

}  // namespace orrin
