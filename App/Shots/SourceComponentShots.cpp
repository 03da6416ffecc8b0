// The source, file and status components as a user meets them: a source
// list with every kind and reachability, a content's copies in every state.

#include <QMenu>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Shots/Shots.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourceComponents.hpp"

using namespace orrin;

namespace {

// Fills just the identity, path and size; every other field keeps the default of FileLocation, so
// the caller sets the states that deviate.
FileLocation copyAt(std::int64_t id, const std::string& source, SourceKind kind, const std::string& path,
                    std::int64_t size) {
  FileLocation location;
  location.id = id;
  location.sourceName = source;
  location.sourceKind = kind;
  location.relPath = path;
  location.size = size;
  return location;
}

// Builds one copy per case of the table. The position in the list is the id minus one, so all[1]
// below is the copy with id 2; inserting a row in the middle shifts every state after it. The
// third row also carries a very long source name and path, which shows how the columns cope with
// text that cannot fit.
std::vector<FileLocation> copiesInEveryState() {
  std::vector<FileLocation> all{
      copyAt(1, "Archiv", SourceKind::nas, "2019/07/IMG_4711.HEIC", 2'481'152),
      copyAt(2, "Backup", SourceKind::backup, "2019/07/IMG_4711.HEIC", 2'481'152),
      copyAt(3, "Samsung T7 – Fotos 2009 bis 2015 von der alten Kamera", SourceKind::externalArchive,
             "Urlaub/2019 Sommer Italien mit Oma und Opa/Toskana/Tag 3 – Siena und San Gimignano/IMG_4711.HEIC",
             2'481'152),
      copyAt(4, "OneDrive", SourceKind::oneDrive, "Bilder/Eigene Aufnahmen/IMG_4711.HEIC", 0),
      copyAt(5, "Google Takeout", SourceKind::googleTakeout, "Google Fotos/Fotos von 2019/IMG_4711.HEIC", 2'481'152),
      copyAt(6, "Apple Fotos", SourceKind::applePhotos, "9F2C1A7E-IMG_4711.HEIC", 2'481'152),
  };
  // The first copy is left untouched, so the table also shows one in the default state. Each later
  // copy gets exactly one deviation, which keeps the states distinguishable in the picture.
  all[1].hashMismatch = true;
  all[2].missingSince = 1'700'000'000;
  all[3].availability = Availability::placeholder;
  all[4].availability = Availability::unreadable;
  all[5].availability = Availability::remote;
  return all;
}

}  // namespace

ORRIN_SHOT(location_table, 860) {
  auto* table = new LocationTable(context.model());
  table->setLocations(copiesInEveryState());
  table->setFixedHeight(200);
  return table;
}

ORRIN_SHOT(source_status_labels, 320) {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  // One label per demo source in the order demoSources() returns them, so a source added to the
  // demo appears here without a change.
  for (const auto& source : context.demoSources()) layout->addWidget(new SourceStatusLabel(context.model(), source));
  return column;
}

ORRIN_SHOT(source_rows, 720) {
  auto* card = new Card;
  for (const auto& source : context.demoSources()) card->body()->addWidget(new SourceRow(context.model(), source));
  return card;
}

ORRIN_SHOT(add_source_menu, 240) { return new AddSourceMenu(context.model()); }

ORRIN_SHOT(add_source_menu_entries, 240) {
  // The menu as a plain panel; its button stays alive beside it. The photo
  // library is registered, so its entry is greyed out.
  return (new AddSourceMenu(context.model()))->entries();
}

ORRIN_SHOT(remove_source_confirmation, 720) {
  auto* dialog = new RemoveSourceConfirmation(context.model());
  // Takes the third demo source, so the picture depends on the order of demoSources(); at() throws
  // if the demo ever holds fewer than three.
  dialog->setRemoving(context.demoSources().at(2));
  return dialog;
}
