// Renders every registered component into <folder>/<name>.png:
//   orrin_shots [folder] [name ...]

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

#include "Platform/LinuxPorts.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Shots.hpp"
#include "Views/Theme.hpp"

namespace orrin::shots {

namespace {

// The static inside the function is built at first use. This lets add() run from static
// initialisers of other source files, whose order among each other is not defined.
std::vector<Shot>& registry() {
  static std::vector<Shot> shots;
  return shots;
}

/// The light appearance, whatever the machine's theme is.
void lightAppearance() {
  // Qt draws Fusion itself, so the pictures do not depend on the desktop's native style.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette palette(QColor(0xEC, 0xEC, 0xEC));
  palette.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
  palette.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
  palette.setColor(QPalette::Text, QColor(0x1D, 0x1D, 0x1F));
  palette.setColor(QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Button, QColor(0xF7, 0xF7, 0xF7));
  QApplication::setPalette(palette);
  Theme::apply();
}

// Returns whether the file was written. The window lives on the stack and takes the built widget
// with it when it goes.
bool render(const Shot& shot, Studio& studio, const QDir& folder) {
  QWidget window;
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(24, 24, 24, 24);
  // The layout makes the widget a child of `window`, which then owns it.
  column->addWidget(shot.build(studio));
  column->addStretch(1);
  // The width is fixed before the height is asked for, because wrapped text needs more height the
  // narrower it is. The events processed in between let the layout settle, and the second round
  // applies the final height before the grab.
  window.setFixedWidth(shot.width);
  window.show();
  QApplication::processEvents();
  const int height = window.hasHeightForWidth() ? window.heightForWidth(shot.width) : window.sizeHint().height();
  window.setFixedHeight(std::max(height, window.minimumSizeHint().height()));
  QApplication::processEvents();
  const auto file = folder.filePath(shot.name + QStringLiteral(".png"));
  const bool saved = window.grab().save(file);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(file));
  // Each picture starts without a running job.
  studio.model.cancelJob();
  // Cancelling is only a request. Without the wait the next builder could start its job while this
  // one is still ending.
  waitFor([&] { return !studio.model.job(); });
  return saved;
}

}  // namespace

bool add(Shot shot) {
  registry().push_back(std::move(shot));
  return true;
}

const std::vector<Shot>& all() { return registry(); }

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10'000); }

}  // namespace orrin::shots

int main(int argc, char** argv) {
  using namespace orrin;
  // The 0 keeps a value that is already set, so another platform can be chosen from outside.
  // QApplication reads the variable when it is constructed, so it has to be set before.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  initializeMediaLibraries();
  shots::lightAppearance();

  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots"));
  QDir().mkpath(folder.absolutePath());
  QStringList wanted;
  for (int i = 2; i < argc; ++i) wanted << QString::fromLocal8Bit(argv[i]);

  // Folder and clock are declared before the model so that they are destroyed after it: the model
  // keeps its database in the one and is given a pointer to the other.
  QTemporaryDir archive;
  test::ManualClock clock;
  auto ports = linuxPorts();
  ports.clock = &clock;
  AppModel model({.ports = ports,
                  .databaseURL = archive.filePath(QStringLiteral("orrin.sqlite")).toStdString(),
                  .thumbnailDirectory = archive.filePath(QStringLiteral("thumbs")).toStdString()});
  // A startup error ends the wait too, which would otherwise last the full ten seconds.
  shots::waitFor([&] { return model.revision() >= 1 || model.startupError(); });
  shots::Studio studio{model, clock};

  bool ok = true;
  // render() stands before `&& ok`, so one failed picture does not keep the following ones from
  // being drawn.
  for (const auto& shot : shots::all())
    if (wanted.isEmpty() || wanted.contains(shot.name)) ok = shots::render(shot, studio, folder) && ok;
  return ok ? 0 : 1;
}
