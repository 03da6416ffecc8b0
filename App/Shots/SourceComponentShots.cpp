// The source, file and status components as a user meets them: a source
// list with every kind and reachability, a content's copies in every state.

#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "AppModel.hpp"
#include "Shots.hpp"
#include "Views/Components.hpp"
#include "Views/SourceComponents.hpp"

namespace orrin::shots {

namespace {

const Register sources([](OrrinDatabase& db, const std::filesystem::path& folder) {
  for (const auto* name : {"Archiv", "Samsung T7", "Takeout", "OneDrive"})
    std::filesystem::create_directories(folder / name);
  // Absent on purpose: the backup disk is not connected.
  db.addSource(SourceKind::nas, "Archiv", (folder / "Archiv").string(), std::nullopt, std::nullopt, "Fotoarchiv");
  db.addSource(SourceKind::backup, "Backup", (folder / "Backup-Platte").string(), std::nullopt, std::nullopt,
               "Backup-Platte");
  db.addSource(SourceKind::externalArchive,
               "Samsung T7 – Fotos 2009 bis 2015 von der alten Kamera und vom Familienrechner",
               (folder / "Samsung T7").string(), std::nullopt, std::nullopt, "Samsung T7");
  db.addSource(SourceKind::googleTakeout, "Takeout", (folder / "Takeout").string(), std::nullopt, std::nullopt,
               std::nullopt);
  db.addSource(SourceKind::oneDrive, "OneDrive", (folder / "OneDrive").string(), std::nullopt, std::nullopt,
               std::nullopt);
  db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
});

FileLocation location(std::int64_t id, const std::string& source, SourceKind kind, const std::string& path,
                      std::int64_t size) {
  FileLocation l;
  l.id = id;
  l.sourceName = source;
  l.sourceKind = kind;
  l.relPath = path;
  l.size = size;
  return l;
}

std::vector<FileLocation> copies() {
  std::vector<FileLocation> all{
      location(1, "Archiv", SourceKind::nas, "2019/07/IMG_4711.HEIC", 2'481'152),
      location(2, "Backup", SourceKind::backup, "2019/07/IMG_4711.HEIC", 2'481'152),
      location(3, "Samsung T7 – Fotos 2009 bis 2015 von der alten Kamera", SourceKind::externalArchive,
               "Urlaub/2019 Sommer Italien mit Oma und Opa/Toskana/Tag 3 – Siena und San Gimignano/IMG_4711.HEIC",
               2'481'152),
      location(4, "OneDrive", SourceKind::oneDrive, "Bilder/Eigene Aufnahmen/IMG_4711.HEIC", 0),
      location(5, "Google Takeout", SourceKind::googleTakeout, "Google Fotos/Fotos von 2019/IMG_4711.HEIC", 2'481'152),
      location(6, "Apple Fotos", SourceKind::applePhotos, "9F2C1A7E-IMG_4711.HEIC", 2'481'152),
  };
  all[1].hashMismatch = true;
  all[2].missingSince = 1'700'000'000;
  all[3].availability = Availability::placeholder;
  all[4].availability = Availability::unreadable;
  all[5].availability = Availability::remote;
  return all;
}

const Register locationTable("LocationTable", QSize(900, 270), [](Scene& scene) -> QWidget* {
  auto* table = new LocationTable(scene.model);
  table->setLocations(copies());
  return table;
});

const Register statusLabels("SourceStatusLabel", QSize(), [](Scene& scene) -> QWidget* {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  for (const auto& source : scene.model.sources()) layout->addWidget(new SourceStatusLabel(scene.model, source));
  return column;
});

const Register sourceRows("SourceRow", QSize(760, 0), [](Scene& scene) -> QWidget* {
  auto* card = new Card;
  for (const auto& source : scene.model.sources()) card->body()->addWidget(new SourceRow(scene.model, source));
  return card;
});

const Register addSourceMenu("AddSourceMenu", QSize(), [](Scene& scene) -> QWidget* {
  return new AddSourceMenu(scene.model);
});

const Register addSourceEntries("AddSourceMenu-entries", QSize(), [](Scene& scene) -> QWidget* {
  // The button stays alive for the menu it owns.
  return (new AddSourceMenu(scene.model))->entries();
});

const Register removeConfirmation("RemoveSourceConfirmation", QSize(), [](Scene& scene) -> QWidget* {
  auto* dialog = new RemoveSourceConfirmation(scene.model);
  dialog->ask(scene.model.sources().at(0));
  return dialog;
});

}  // namespace

}  // namespace orrin::shots
