// The source, file and status components as a user meets them: a source
// list with every kind and reachability, a content's copies in every state.

#include <QMenu>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Shots/DemoSources.hpp"
#include "Shots/Shots.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Sources/SourceComponents.hpp"

using namespace orrin;

/// Registers one source of every input kind beside the demo archive, once
/// per run; the backup's disk is absent, so it shows as offline.
const std::vector<Source>& shots::demoSources(shots::Context& context) {
  static std::vector<Source> sources;
  if (!sources.empty()) return sources;
  auto& model = context.model();
  const auto place = context.archiveFolder().parent_path();
  for (const auto* name : {"Samsung T7", "Takeout", "OneDrive"}) std::filesystem::create_directories(place / name);
  auto& db = *model.db();
  db.addSource(SourceKind::backup, "Backup", (place / "Backup-Platte").string(), std::nullopt, std::nullopt,
               "Backup-Platte");
  db.addSource(SourceKind::externalArchive,
               "Samsung T7 – Fotos 2009 bis 2015 von der alten Kamera und vom Familienrechner",
               (place / "Samsung T7").string(), std::nullopt, std::nullopt, "Samsung T7");
  db.addSource(SourceKind::googleTakeout, "Takeout", (place / "Takeout").string(), std::nullopt, std::nullopt,
               std::nullopt);
  db.addSource(SourceKind::oneDrive, "OneDrive", (place / "OneDrive").string(), std::nullopt, std::nullopt,
               std::nullopt);
  db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // With the demo archive's own sources, so the model's list and this one agree.
  sources = db.sources();
  model.refresh();
  return sources;
}

/// The picture waits until every source's reachability is known.
void shots::whenReachabilityKnown(shots::Context& context, const std::vector<Source>& sources) {
  auto* model = &context.model();
  context.readyWhen([model, sources] {
    for (const auto& source : sources)
      if (!model->sourceStatus().contains(source.id)) return false;
    return true;
  });
}

namespace {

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
  const auto& sources = shots::demoSources(context);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  for (const auto& source : sources) layout->addWidget(new SourceStatusLabel(context.model(), source));
  shots::whenReachabilityKnown(context, sources);
  return column;
}

ORRIN_SHOT(source_rows, 720) {
  const auto& sources = shots::demoSources(context);
  auto* card = new Card;
  for (const auto& source : sources) card->body()->addWidget(new SourceRow(context.model(), source));
  shots::whenReachabilityKnown(context, sources);
  return card;
}

ORRIN_SHOT(add_source_menu, 240) {
  auto* button = new AddSourceMenu(context.model());
  shots::demoSources(context);
  return button;
}

ORRIN_SHOT(add_source_menu_entries, 240) {
  // The menu as a plain panel; its button stays alive beside it.
  auto* menu = (new AddSourceMenu(context.model()))->entries();
  const auto& sources = shots::demoSources(context);
  auto* model = &context.model();
  context.readyWhen([model, menu, count = sources.size()] {
    // The photo library is registered: its entry greys out once the model knows.
    return model->sources().size() == count && !menu->actions().front()->isEnabled();
  });
  return menu;
}

ORRIN_SHOT(remove_source_confirmation, 720) {
  auto* dialog = new RemoveSourceConfirmation(context.model());
  dialog->setRemoving(shots::demoSources(context).at(2));
  return dialog;
}
