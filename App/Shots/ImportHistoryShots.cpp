// The import reports on the demo archive: its camera import, and a second
// run under way with a failure and names that would break a table row. The
// run under way is staged on a copy of the demo archive, which goes with
// the picture.

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Sources/ImportHistoryView.hpp"

using namespace orrin;

namespace {

/// A run still under way beside the demo's finished import; its id.
std::int64_t runningImport(OrrinDatabase& db, std::int64_t archiveID) {
  const auto finished = db.importRuns(1).front();
  const auto fileID = db.importItems(finished.id, 1).front().fileID;
  const auto runID = db.beginImportRun(finished.sourceID, archiveID);
  db.recordImportItem(runID, fileID, "copied", std::nullopt, "Strand\nAbend.JPG", "2023/07/Strand Abend.JPG",
                      std::nullopt, false, "exif", std::nullopt, std::nullopt);
  db.recordImportItem(runID, fileID, "failed", std::nullopt, "Bild\xff.JPG", std::nullopt, std::nullopt, false,
                      std::nullopt, std::nullopt, "Lesefehler: Die Datei ist nicht mehr vorhanden.");
  db.recordImportItem(runID, fileID, "duplicate", std::nullopt, "IMG_0042.JPG", "2021/03/IMG_0042.JPG",
                      std::nullopt, false, "exif_offset", std::nullopt, "Bereits im Archiv");
  return runID;
}

}  // namespace

ORRIN_SHOT(import_history, 760) {
  auto* copy = new shots::OwnArchive;
  auto& model = copy->startOnCopyOf(context.databaseURL());
  const auto runID = runningImport(*model.db(), model.archive()->id);
  auto* view = new ImportHistoryView(&model);
  copy->keepWith(view);
  view->toggle(runID);
  return view;
}
