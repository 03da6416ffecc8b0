#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "AppModel.hpp"
#include "Help/AppUpdaterController.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Platform/MediaLibraries.hpp"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaro Ambrelon"));
  orrin::AppInfo::adoptBuildVersion();
  orrin::initializeMediaLibraries();

  orrin::AppModel model({.ports = orrin::linuxPorts()});
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Tessaro Ambrelon"));
  window.resize(1360, 860);
  auto* status = new QLabel(&window);
  status->setAlignment(Qt::AlignCenter);
  const auto show = [&] {
    status->setText(model.startupError() ? QStringLiteral("Datenbank nicht verfügbar\n") + *model.startupError()
                                         : QStringLiteral("%1 Dateien im Bestand").arg(model.stats().files));
  };
  QObject::connect(&model, &orrin::AppModel::revisionChanged, status, show);
  show();
  window.setCentralWidget(status);
  window.show();
  return app.exec();
}
