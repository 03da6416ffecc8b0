// The import tab on a memory card of its own, beside the demo archive: an
// earlier import of part of it, then new pictures, a copy of an imported
// one and a scan without a date, so the preview has something to say.
// It keeps its own model so the demo archive's sources stay as they are.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "AppModel.hpp"
#include "Platform/LinuxPorts.hpp"
#include "QtConversions.hpp"
#include "Shots/DemoMedia.hpp"
#include "Shots/ShotPorts.hpp"
#include "Shots/Shots.hpp"
#include "Storage/SourceAccess.hpp"
#include "Views/Sources/ImportHistoryView.hpp"
#include "Views/Sources/ImportView.hpp"

using namespace orrin;
using namespace orrin::shots;
namespace fs = std::filesystem;

namespace {

struct CardArchive {
  QTemporaryDir dir;
  AppModel* model = nullptr;
  std::int64_t cardID = 0;

  fs::path path(const char* name) const { return toPath(dir.filePath(QString::fromLatin1(name))); }
};

void runJob(AppModel& model, const std::function<void()>& start) {
  bool started = false;
  const auto watch = QObject::connect(&model, &AppModel::jobChanged, [&] { started = started || model.job(); });
  start();
  if (!QTest::qWaitFor([&] { return started && !model.job(); }, 120'000)) std::fprintf(stderr, "no job end in time\n");
  QObject::disconnect(watch);
}

std::optional<Source> registered(const AppModel& model, std::int64_t id) {
  for (const auto& source : model.sources())
    if (source.id == id) return source;
  return std::nullopt;
}

CardArchive& cardArchive() {
  static CardArchive* made = nullptr;
  if (made) return *made;
  made = new CardArchive;
  const auto card = made->path("SD-Karte");
  const auto archive = made->path("Archiv");
  fs::create_directories(archive);
  shots::writePhoto(card / "DCIM/100MSDCF/DSC01021.JPG", shots::demoPicture(1200, 900, 210), "2024:05:18 09:41:12");
  shots::writePhoto(card / "DCIM/100MSDCF/DSC01022.JPG", shots::demoPicture(1200, 900, 230), "2024:05:18 09:44:50");

  {
    OrrinDatabase db(made->path("orrin.sqlite"));
    db.addSource(SourceKind::nas, "Archiv", archive.string(), SourceAccess::makeBookmark(archive, true), std::nullopt,
                 std::nullopt);
    made->cardID = db.addSource(SourceKind::externalArchive, "SD-Karte Sommer", card.string(),
                                SourceAccess::makeBookmark(card, true), std::nullopt, std::nullopt);
  }
  AppPorts ports;
  ports.folders = std::make_shared<GrantingFolders>();
  ports.desktop = std::make_shared<NoDesktop>();
  ports.settings = std::make_shared<MemorySettings>();
  ports.photoLibrary = [] { return unavailablePhotoLibrary(); };
  // Owned by the application, so it closes its database before the folder goes.
  made->model = new AppModel(AppModel::Options{.ports = withSystemDefaults(std::move(ports)),
                                               .databaseURL = made->path("orrin.sqlite"),
                                               .thumbnailDirectory = made->path("Thumbnails")},
                             QCoreApplication::instance());
  auto& model = *made->model;
  if (!QTest::qWaitFor([&model] { return model.revision() >= 1; }, 20'000))
    std::fprintf(stderr, "the memory card's archive did not load in time\n");
  runJob(model, [&] { model.scan(*registered(model, made->cardID)); });
  runJob(model, [&] { model.importMissing(*registered(model, made->cardID), *model.archive(), true); });

  // Later on the same card: new pictures, a copy and a scan without a date.
  for (int i = 0; i < 4; ++i)
    shots::writePhoto(card / ("DCIM/101MSDCF/DSC0" + std::to_string(1180 + i) + ".JPG"),
               shots::demoPicture(1200, 900, 20 + 40 * i), "2024:08:0" + std::to_string(2 + i) + " 17:20:00");
  fs::create_directories(card / "Kopien");
  fs::copy_file(card / "DCIM/100MSDCF/DSC01021.JPG", card / "Kopien/DSC01021.JPG");
  fs::create_directories(card / "Scans");
  shots::demoPicture(900, 1200, 40).save(toQString(card / "Scans/Oma 1962.jpg"), "JPEG");
  runJob(model, [&] { model.scan(*registered(model, made->cardID)); });
  return *made;
}

}  // namespace

ORRIN_SHOT(import_view, 1000) {
  auto& demo = cardArchive();
  auto* view = new ImportView(*demo.model, demo.cardID);
  view->setMinimumHeight(720);
  context.readyWhen([view] { return view->settled() && view->preview() && !view->history()->runs().empty(); });
  return view;
}

ORRIN_SHOT(import_confirmation, 560) {
  auto* dialog = new ImportConfirmation([](const ImportConfirmation::Pending&) {});
  dialog->setPending(ImportConfirmation::Pending{.sourceID = 1, .newFiles = 6});
  return dialog;
}

ORRIN_SHOT(import_view_archived, 1000) {
  // The demo camera, imported already: the blocker says so.
  auto& model = context.model();
  auto* view = new ImportView(model, context.cameraSourceID());
  view->setMinimumHeight(720);
  context.readyWhen([view] { return view->settled() && view->preview() && !view->history()->runs().empty(); });
  return view;
}
