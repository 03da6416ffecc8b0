// The folder chooser over the demo's folders, beside a network share among
// its places; and the same share once it has not answered in time.

#include <QListWidget>

#include <thread>

#include "Platform/FolderBrowser.hpp"
#include "Shots/Shots.hpp"

using namespace orrin;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path share = "/mnt/nas-fotos";

/// The demo's folders as home; a share that answers after the chooser gave up.
std::shared_ptr<FolderWork> demoWork(shots::Context& context) {
  auto disk = FolderSystem::disk();
  disk.home = context.archiveFolder().parent_path();
  disk.list = [list = disk.list](const std::filesystem::path& folder) {
    if (folder == share) std::this_thread::sleep_for(600ms);
    return list(folder);
  };
  disk.places = [] {
    return std::vector<FolderPlace>{{QStringLiteral("Rechner"), "/", QStringLiteral("internaldrive")},
                                    {QStringLiteral("nas-fotos"), share, QStringLiteral("network")}};
  };
  // The browser keeps its work as long as it lives.
  return std::make_shared<FolderWork>(200ms, std::move(disk));
}

FolderBrowser* chooser(shots::Context& context) {
  auto* browser = new FolderBrowser(demoWork(context),
                                    QStringLiteral("NAS-Freigabe als Archiv wählen. Importe landen dort direkt unter "
                                                   "JJJJ/MM."),
                                    QStringLiteral("Hinzufügen"), context.archiveFolder().parent_path());
  context.readyWhen([browser] { return browser->settled(); });
  return browser;
}

}  // namespace

ORRIN_SHOT(folder_chooser, 640) {
  auto* browser = chooser(context);
  auto* list = browser->findChild<QListWidget*>(QStringLiteral("folderList"));
  context.readyWhen([browser, list] {
    if (!browser->settled() || list->count() == 0) return false;
    if (!list->currentItem()) list->setCurrentRow(0);
    return true;
  });
  return browser;
}

ORRIN_SHOT(folder_chooser_silent, 640) {
  auto* browser = chooser(context);
  browser->showFolder(share);
  return browser;
}
