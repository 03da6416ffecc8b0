#include <QApplication>

#include "Help/AppUpdaterController.hpp"
#include "Platform/MediaLibraries.hpp"
#include "TessaroAmbrelonApp.hpp"
#include "Views/Theme.hpp"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessaro Ambrelon"));
  orrin::AppInfo::adoptBuildVersion();
  orrin::initializeMediaLibraries();
  orrin::Theme::apply();

  orrin::TessaroAmbrelonApp ambrelon;
  ambrelon.openMainWindow();
  return app.exec();
}
