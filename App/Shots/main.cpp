// Renders every registered shot offscreen on a light window background and
// saves <folder>/<name>.png. Arguments: the folder, then optionally the
// names of the shots to render. Exits non-zero when a picture was not ready
// in time or what it staged was not undone; stderr names it.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "AppModel.hpp"
#include "Help/AppUpdaterController.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Shots/Shots.hpp"
#include "Views/Shell/Theme.hpp"

using namespace orrin;

namespace {

/// The same light look on every machine, whatever the desktop's theme.
void useLightLook() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(QApplication::style()->standardPalette());
  Theme::apply();
}

using Clock = std::chrono::steady_clock;

/// The milliseconds left until `deadline`.
int left(Clock::time_point deadline) {
  return static_cast<int>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

std::uint64_t tasksPosted() {
  std::uint64_t posted = 0;
  for (const auto* model : shots::openModels()) posted += model->tasksPosted();
  return posted;
}

/// Waits until every open model has run dry; false when one had not by `deadline`.
bool drained(Clock::time_point deadline) {
  const auto models = shots::openModels();
  auto waiting = std::make_shared<std::size_t>(models.size());
  for (auto* model : models) model->drain([waiting] { --*waiting; });
  return QTest::qWaitFor([waiting] { return *waiting == 0; }, left(deadline));
}

/// Whether a line edit's clear button is still fading in or out, as Qt
/// does over a fraction of a second when the text starts or ends.
bool fading(const QWidget& picture) {
  for (const auto* field : picture.findChildren<QLineEdit*>())
    for (const auto* button : field->findChildren<QToolButton*>()) {
      const auto* action = button->defaultAction();
      if (!action || action->objectName() != QLatin1String("_q_qlineeditclearaction")) continue;
      if (button->property("opacity").toDouble() != (field->text().isEmpty() ? 0.0 : 1.0)) return true;
    }
  return false;
}

/// Waits until the picture shows everything its screens asked for. Screen
/// loads, thumbnails, free-space reads and reachability probes all pass
/// through a model, and a view asks for the thumbnails it is about to show
/// when it paints: so the picture is painted and every model drained, until
/// two rounds in a row have asked nothing new and nothing fades. What an
/// answer queued for the widgets (a layout request) is handled within the
/// round, so a round never ends with the picture still to be laid out.
bool settle(QWidget& picture, Clock::time_point deadline) {
  for (int quiet = 0; quiet < 2;) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::sendPostedEvents();
    (void)picture.grab();
    const auto before = tasksPosted();
    if (!drained(deadline)) return false;
    QCoreApplication::sendPostedEvents();
    if (fading(picture)) QTest::qWait(20);
    quiet = tasksPosted() == before && !fading(picture) ? quiet + 1 : 0;
  }
  return true;
}

/// Waits until the picture has settled and its shot's own condition holds,
/// at the size its content then needs.
bool ready(QWidget& picture, std::function<bool()> condition, const std::function<bool()>& fitHeight,
           Clock::time_point deadline) {
  while (!settle(picture, deadline) || (condition && !condition())) {
    if (Clock::now() > deadline) return false;
    // What the condition waits for comes without the models (a job's report).
    QTest::qWait(10);
  }
  // The condition may have acted on the picture, and what arrived may need
  // more room than the first layout gave.
  do {
    if (!settle(picture, deadline)) return false;
  } while (fitHeight());
  return true;
}

/// Waits until no job runs in any model and every model has run dry.
bool atRest(Clock::time_point deadline) {
  const auto running = [] {
    const auto models = shots::openModels();
    return std::any_of(models.begin(), models.end(), [](const AppModel* model) { return model->job().has_value(); });
  };
  return QTest::qWaitFor([&] { return !running(); }, left(deadline)) && drained(deadline);
}

bool render(const shots::Shot& shot, shots::Context& context, const QDir& folder) {
  // Generous: a picture that is not ready by then waits for something that never comes.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  bool ok = true;
  {
    QWidget host;
    host.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* content = shot.make(context);
    layout->addWidget(content);
    const int width = shot.width + 40;
    host.setFixedWidth(width);
    host.show();
    const auto fitHeight = [&] {
      const int height = std::max(layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                              : host.sizeHint().height(),
                                  host.minimumSizeHint().height());
      if (height == host.height()) return false;
      host.setFixedHeight(height);
      return true;
    };
    fitHeight();
    // A picture taken before its state arrived shows something else than
    // its name says: it is still saved, to look at, but the run fails.
    if (!ready(host, context.takeReady(), fitHeight, deadline)) {
      std::fprintf(stderr, "%s: not ready in time\n", qPrintable(shot.name));
      ok = false;
    }
    const auto file = folder.filePath(shot.name + QStringLiteral(".png"));
    if (host.grab().save(file)) {
      std::printf("%s\n", qPrintable(file));
    } else {
      std::fprintf(stderr, "%s: cannot write %s\n", qPrintable(shot.name), qPrintable(file));
      ok = false;
    }
  }
  // The next picture starts from the demo as it was: what this one staged
  // is undone once its objects are gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto restDeadline = Clock::now() + std::chrono::seconds(60);
  bool undone = true;
  for (auto& undo : context.takeAfterwards()) undone = undo() && undone;
  if (!undone || !atRest(restDeadline)) {
    std::fprintf(stderr, "%s: what it staged was not undone in time\n", qPrintable(shot.name));
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Every text of the application is German, dates and month names included.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  initializeMediaLibraries();
  // The help and changelog footers show the build's version, as the application does.
  AppInfo::adoptBuildVersion();
  useLightLook();
  const auto arguments = QApplication::arguments();
  const QDir folder(arguments.size() > 1 ? arguments[1] : QStringLiteral("shots"));
  if (!QDir().mkpath(folder.path())) return 1;
  const auto wanted = arguments.mid(2);
  shots::Context context;
  bool ok = true;
  auto all = shots::registry();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& shot : all)
    if (wanted.isEmpty() || wanted.contains(shot.name)) ok = render(shot, context, folder) && ok;
  return ok ? 0 : 1;
}
