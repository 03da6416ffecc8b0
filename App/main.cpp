#include <QApplication>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>

#include <optional>

#include "Help/AppUpdaterController.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Platform/MediaLibraries.hpp"
#include "TessaroAmbrelonApp.hpp"
#include "Views/Shell/Theme.hpp"

namespace {

/// The start-up benchmark (bench/app_start) times a real start up to the
/// first painted main window; it learns of that paint through this file,
/// written once the paint has ended, and whether the first refresh had
/// already delivered by then.
class FirstPaintReport : public QObject {
 public:
  FirstPaintReport(QString path, const orrin::AppModel& model) : path_(std::move(path)), model_(model) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<QMainWindow*>(watched)) {
      qApp->removeEventFilter(this);
      // The window's children paint in the same pass; a zero timer runs after it.
      QTimer::singleShot(0, this, [this] {
        QSaveFile file(path_);  // appears complete or not at all
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(model_.revision() >= 1 ? "refreshed: yes\n" : "refreshed: no\n");
        file.commit();
      });
    }
    return false;
  }

 private:
  QString path_;
  const orrin::AppModel& model_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Every text of the application is German, dates and month names included.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  orrin::installGermanQtTexts();
  QApplication::setApplicationName(QStringLiteral("Tessaro Ambrelon"));
  orrin::AppInfo::adoptBuildVersion();
  orrin::initializeMediaLibraries();
  orrin::Theme::apply();

  orrin::TessaroAmbrelonApp ambrelon;
  // A second start on an archive in use writes nothing: it says so and ends.
  if (ambrelon.model().alreadyRunning()) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Tessaro Ambrelon läuft bereits"),
                    orrin::AppModel::alreadyRunningText(), QMessageBox::Ok);
    box.exec();
    return 0;
  }
  std::optional<FirstPaintReport> report;
  if (const auto path = qEnvironmentVariable("ORRIN_REPORT_FIRST_PAINT"); !path.isEmpty()) {
    report.emplace(path, ambrelon.model());
    app.installEventFilter(&*report);
  }
  ambrelon.openMainWindow();
  return app.exec();
}
