// The main window: after a job with its result, with the introduction of
// the first start over it, and while a scan runs.

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/IntroView.hpp"
#include "Views/RootView.hpp"

using namespace orrin;

namespace {

constexpr QSize windowSize{1360, 860};

/// A main window's content at the window's first size, past the introduction.
RootView* mainWindow(shots::Context& context) {
  auto& model = context.model();
  model.settings().setValue(QString::fromLatin1(AppSettings::introSeen.name), true);
  if (!QTest::qWaitFor([&] { return !model.job(); }, 20'000)) qWarning("an earlier job is still running");
  auto* root = new RootView(model);
  root->setFixedSize(windowSize);
  return root;
}

/// The introduction as its sheet sits on the window: centred below the top, over a dimmed window.
void addSheet(RootView* root) {
  auto* dim = new QWidget(root);
  dim->setGeometry(root->rect());
  dim->setAutoFillBackground(true);
  auto palette = dim->palette();
  palette.setColor(QPalette::Window, QColor(0, 0, 0, 40));
  dim->setPalette(palette);
  auto* sheet = new IntroView([](std::optional<SidebarItem>) {}, root);
  sheet->setAutoFillBackground(true);
  sheet->adjustSize();
  sheet->move((root->width() - sheet->width()) / 2, 40);
  auto* shadow = new QGraphicsDropShadowEffect(sheet);
  shadow->setBlurRadius(30);
  shadow->setOffset(0, 8);
  shadow->setColor(QColor(0, 0, 0, 90));
  sheet->setGraphicsEffect(shadow);
}

}  // namespace

ORRIN_SHOT(main_window, 1360) {
  auto* root = mainWindow(context);
  auto& model = context.model();
  model.setMessage(QStringLiteral("Scannen: 3 Dateien erfasst, 0 übersprungen."));
  QObject::connect(root, &QObject::destroyed, &model, [&model] { model.setMessage(std::nullopt); });
  return root;
}

ORRIN_SHOT(main_window_intro, 1360) {
  auto* root = mainWindow(context);
  addSheet(root);
  return root;
}

ORRIN_SHOT(main_window_job, 1360) {
  auto* root = mainWindow(context);
  auto& model = context.model();
  QObject::connect(root, &QObject::destroyed, &model, &AppModel::cancelJob);
  model.run(QStringLiteral("Scannen"), [](OrrinDatabase&, const AppModel::Progress& progress,
                                           std::stop_token stop) -> std::string {
    progress({.phase = ScanProgress::Phase::hashing, .processed = 1284, .total = 5120});
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
    throw CancellationError();
  });
  context.readyWhen([&model] { return model.job() && model.job()->progress.processed > 0; });
  return root;
}
