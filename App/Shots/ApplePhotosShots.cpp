// The photo-library screen on a stand-in library folder: connected,
// inventoried, checked without iCloud and partly imported, with three
// fetches that failed; and the question before an import.
//
// The shared demo model has no photo library (as on a desktop without one),
// so this screen gets a model of its own on a library folder.

#include <QMessageBox>

#include <fstream>
#include <nlohmann/json.hpp>

#include "AppModel.hpp"
#include "Providers/FolderPhotoPlatform.hpp"
#include "Providers/SystemPhotoLibrary.hpp"
#include "Shots/Shots.hpp"
#include "Storage/SourceAccess.hpp"
#include "Views/Sources/ApplePhotosView.hpp"

using namespace orrin;
using namespace orrin::shots;
using json = nlohmann::json;

namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

/// A library of eight assets in July 2023: a Live Photo, an edited photo,
/// a video, a photo only in iCloud and four plain photos, three of whose
/// fetches fail.
void writeLibrary(const std::filesystem::path& folder) {
  json assets = json::array();
  int number = 0;
  const auto resource = [&](int type, const std::string& name, json faults = nullptr) {
    const auto data = "media/" + std::to_string(++number) + "_" + name;
    write(folder / data, std::string(2000 + 37 * number, static_cast<char>('a' + number)));
    json entry{{"type", type}, {"originalFilename", name}, {"uti", "public.data"}, {"data", data},
               {"fileSize", 2000 + 37 * number}};
    if (!faults.is_null()) entry["faults"] = std::move(faults);
    return entry;
  };
  const auto asset = [&](const std::string& id, int mediaType, json resources, json extra = json::object()) {
    json entry{{"localIdentifier", id}, {"creationDate", 1689336000.0 + 3600.0 * static_cast<double>(assets.size())},
               {"mediaType", mediaType}, {"resources", std::move(resources)}};
    entry.update(extra);
    assets.push_back(std::move(entry));
  };
  const json network = json::array({{{"error", "network"}}});
  asset("7C1E/L0/001", 1, json::array({resource(1, "IMG_4711.HEIC"), resource(9, "IMG_4711.MOV")}),
        {{"mediaSubtypes", 8}});
  asset("7C1E/L0/002", 1,
        json::array({resource(1, "IMG_4712.JPG"), resource(5, "FullSizeRender.JPG"),
                     resource(7, "Adjustments.plist")}),
        {{"hasAdjustments", true}});
  asset("7C1E/L0/003", 2, json::array({resource(2, "IMG_4713.MOV")}));
  auto cloud = resource(1, "IMG_4714.HEIC");
  cloud["cloudOnly"] = true;
  asset("7C1E/L0/004", 1, json::array({cloud}));
  asset("7C1E/L0/005", 1, json::array({resource(1, "IMG_4715.JPG")}));
  asset("7C1E/L0/006", 1, json::array({resource(1, "IMG_4716.HEIC", network)}));
  asset("7C1E/L0/007", 1, json::array({resource(1, "IMG_4717.HEIC", network)}));
  asset("7C1E/L0/008", 1,
        json::array({resource(1, "IMG_4718.HEIC",
                              json::array({{{"error",
                                             {{"domain", "CloudPhotoLibraryErrorDomain"},
                                              {"code", 1005},
                                              {"description", "Das Original ist auf dem Server beschädigt."}}}}}))}));
  write(folder / FolderPhotoPlatform::descriptionFileName,
        json{{"access", {{"status", "authorized"}}}, {"assets", std::move(assets)}}.dump(2));
}

/// The screen with the archive it alone uses, which goes with it.
ApplePhotosView* photosScreen() {
  auto* made = new OwnArchive;
  writeLibrary(made->path("Mediathek"));
  const auto archive = made->path("Archiv");
  std::filesystem::create_directories(archive);
  {
    OrrinDatabase db(made->databaseURL());
    db.addSource(SourceKind::nas, "Archiv", archive.string(), SourceAccess::makeBookmark(archive, true), std::nullopt,
                 std::nullopt);
  }
  auto ports = quietPorts(std::make_shared<GrantingFolders>());
  const auto library = std::make_shared<SystemPhotoLibrary>(std::make_shared<FolderPhotoPlatform>(made->path("Mediathek")));
  ports.photoLibrary = [library] { return library; };
  auto& model = made->start(std::move(ports));
  runJob(model, "connect", [&] { model.connectApplePhotos(); });
  if (const auto photos = model.applePhotos(); photos && model.archive()) {
    runJob(model, "check", [&] { model.hashPhotos(*photos, false); });
    runJob(model, "import", [&] { model.importMissing(*photos, *model.archive(), false); });
  }
  model.setMessage(std::nullopt);

  auto* view = new ApplePhotosView(model);
  made->keepWith(view);
  view->setMinimumHeight(1040);
  view->setShowErrors(true);
  return view;
}

}  // namespace

ORRIN_SHOT(apple_photos_view, 1000) { return photosScreen(); }

ORRIN_SHOT(apple_photos_import_confirmation, 520) { return newImportConfirmation(nullptr); }
