// The import tab on a memory card of its own, beside the demo archive: an
// earlier import of part of it, then new pictures, a copy of an imported
// one and a scan without a date, so the preview has something to say.
// The card has an archive of its own, which goes with the picture, so the
// demo archive's sources stay as they are.

#include "AppModel.hpp"
#include "QtConversions.hpp"
#include "Shots/DemoMedia.hpp"
#include "Shots/Shots.hpp"
#include "Storage/SourceAccess.hpp"
#include "Views/Sources/ImportView.hpp"

using namespace orrin;
using namespace orrin::shots;
namespace fs = std::filesystem;

namespace {

std::optional<Source> registered(const AppModel& model, std::int64_t id) {
  for (const auto& source : model.sources())
    if (source.id == id) return source;
  return std::nullopt;
}

/// The memory card's archive, with the id of the card.
std::int64_t fillCardArchive(OwnArchive& made) {
  const auto card = made.path("SD-Karte");
  const auto archive = made.path("Archiv");
  fs::create_directories(archive);
  writePhoto(card / "DCIM/100MSDCF/DSC01021.JPG", demoPicture(1200, 900, 210), "2024:05:18 09:41:12");
  writePhoto(card / "DCIM/100MSDCF/DSC01022.JPG", demoPicture(1200, 900, 230), "2024:05:18 09:44:50");

  std::int64_t cardID = 0;
  {
    OrrinDatabase db(made.databaseURL());
    db.addSource(SourceKind::nas, "Archiv", archive.string(), SourceAccess::makeBookmark(archive, true), std::nullopt,
                 std::nullopt);
    cardID = db.addSource(SourceKind::externalArchive, "SD-Karte Sommer", card.string(),
                          SourceAccess::makeBookmark(card, true), std::nullopt, std::nullopt);
  }
  auto& model = made.start(quietPorts(std::make_shared<GrantingFolders>()));
  runJob(model, "scan", [&] { model.scan(*registered(model, cardID)); });
  runJob(model, "import", [&] { model.importMissing(*registered(model, cardID), *model.archive(), true); });

  // Later on the same card: new pictures, a copy and a scan without a date.
  for (int i = 0; i < 4; ++i)
    writePhoto(card / ("DCIM/101MSDCF/DSC0" + std::to_string(1180 + i) + ".JPG"), demoPicture(1200, 900, 20 + 40 * i),
               "2024:08:0" + std::to_string(2 + i) + " 17:20:00");
  fs::create_directories(card / "Kopien");
  fs::copy_file(card / "DCIM/100MSDCF/DSC01021.JPG", card / "Kopien/DSC01021.JPG");
  fs::create_directories(card / "Scans");
  demoPicture(900, 1200, 40).save(toQString(card / "Scans/Oma 1962.jpg"), "JPEG");
  runJob(model, "second scan", [&] { model.scan(*registered(model, cardID)); });
  return cardID;
}

}  // namespace

ORRIN_SHOT(import_view, 1000) {
  auto* made = new OwnArchive;
  const auto cardID = fillCardArchive(*made);
  auto* view = new ImportView(made->model(), cardID);
  made->keepWith(view);
  view->setMinimumHeight(720);
  return view;
}

ORRIN_SHOT(import_confirmation, 560) {
  auto* dialog = new ImportConfirmation([](const ImportConfirmation::Pending&) {});
  dialog->setPending(ImportConfirmation::Pending{.sourceID = 1, .newFiles = 6});
  return dialog;
}

ORRIN_SHOT(import_view_archived, 1000) {
  // The demo camera, imported already: the blocker says so.
  auto* view = new ImportView(context.model(), context.cameraSourceID());
  view->setMinimumHeight(720);
  return view;
}
