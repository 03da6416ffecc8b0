// Renders every registered shot offscreen on a light window background and
// saves <folder>/<name>.png. Arguments: the folder, then optionally the
// names of the shots to render.

#include <QApplication>
#include <QLocale>
#include <QDir>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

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

bool render(const shots::Shot& shot, shots::Context& context, const QDir& folder) {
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
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : host.sizeHint().height();
    host.setFixedHeight(std::max(height, host.minimumSizeHint().height()));
  };
  fitHeight();
  // A picture taken before its state arrived shows something else than its
  // name says: it is still saved, to look at, but the run fails.
  bool inTime = true;
  if (auto ready = context.takeReady(); ready) {
    inTime = QTest::qWaitFor(ready, 20'000);
    if (!inTime) std::fprintf(stderr, "%s: not ready in time\n", qPrintable(shot.name));
    // What arrived late may need more room than the first layout gave.
    QTest::qWait(20);
    fitHeight();
  }
  QTest::qWait(50);
  const auto file = folder.filePath(shot.name + QStringLiteral(".png"));
  if (!host.grab().save(file)) {
    std::fprintf(stderr, "%s: cannot write %s\n", qPrintable(shot.name), qPrintable(file));
    return false;
  }
  std::printf("%s\n", qPrintable(file));
  return inTime;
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
