// The archive area: the overview of the demo archive, the card that sets up
// an archive, and the deletion approvals with both of their questions. The
// last ones need cloud files protected on separate devices, which the demo
// archive has not: they run on an archive of their own, seeded directly.

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

#include "AppModel.hpp"
#include "HashEngine/FileHasher.hpp"
#include "Shots/Shots.hpp"
#include "Views/Archive/ArchiveView.hpp"
#include "Views/Archive/DeletionView.hpp"

using namespace orrin;
using namespace orrin::shots;

namespace {

/// One photo of the OneDrive folder: where it lies and its size.
struct CloudPhoto {
  const char* path;
  std::int64_t size;
};

/// Registers the archive, the backup and OneDrive, each on a device of its
/// own, with the same photos intact in all three, and proposes their deletion.
void seedProtectedCloudFiles(OwnArchive& scratch, std::size_t approved) {
  static const CloudPhoto photos[] = {
      {"Bilder/Eigene Aufnahmen/2023/IMG_4711.HEIC", 2'481'152},
      {"Bilder/Eigene Aufnahmen/2023/IMG_4712.HEIC", 2'902'016},
      {"Bilder/Kamera-Uploads/2024/20240421_110355.jpg", 3'874'201},
      {"Bilder/Kamera-Uploads/2024/20240421_112002.jpg", 4'102'377},
      {"Bilder/Kamera-Uploads/2024/Urlaub Toskana mit Oma und Opa – Siena und San Gimignano/20240609_201530.jpg",
       5'233'004},
  };
  OrrinDatabase db(scratch.databaseURL());
  const auto add = [&](SourceKind kind, const char* name, const char* device) {
    const auto root = scratch.path(name);
    std::filesystem::create_directories(root);
    const auto id = db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true), std::nullopt,
                                 std::nullopt);
    db.setDeviceID(id, std::string(device));
    return id;
  };
  const auto sources = {add(SourceKind::nas, "Archiv", "local:Archivplatte"),
                        add(SourceKind::backup, "Backup", "local:Backupplatte"),
                        add(SourceKind::oneDrive, "OneDrive", "local:Systemplatte")};
  for (const auto source : sources) {
    const auto run = db.recordRun(source, "completed");
    int seed = 0;
    for (const auto& photo : photos) {
      const bool cloud = source == *std::prev(sources.end());
      const std::string relPath = cloud ? photo.path : "2024/04/" + std::filesystem::path(photo.path).filename().string();
      ScannedEntry entry;
      entry.relPath = relPath;
      entry.size = photo.size;
      entry.mtime = 1'700'000'000;
      db.upsertFiles({entry}, source, run);
      const auto id = *db.fileID(source, relPath);
      const std::string marker = "photo " + std::to_string(++seed);
      const auto digest =
          FileHasher::sha256(std::span(reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()));
      db.recordHash(id, digest, photo.size, "public.jpeg");
      db.recordVerification(id, digest, photo.size, true);
      db.saveAnalysis(*db.file(id)->contentID, std::nullopt, IntegrityStatus::ok, std::nullopt);
    }
  }
  if (db.proposeDeletions() != static_cast<std::int64_t>(std::size(photos)))
    std::fprintf(stderr, "the scratch archive proposed an unexpected number of deletions\n");
  std::vector<std::int64_t> ids;
  for (const auto& item : db.deletionRequests("proposed"))
    if (ids.size() < approved) ids.push_back(item.id);
  db.setDeletionStatus(ids, "approved", std::nullopt);
}

/// Deletion approvals on their own archive; `whenLoaded` acts on them once their list has loaded.
DeletionView* deletionPane(shots::Context& context, const std::string& filter,
                           std::function<void(DeletionView*)> whenLoaded) {
  auto* scratch = new OwnArchive;
  seedProtectedCloudFiles(*scratch, 2);
  auto& model = scratch->start();
  auto* view = new DeletionView(model);
  view->setFilter(filter);
  view->setMinimumHeight(720);
  scratch->keepWith(view);
  context.readyWhen([view, whenLoaded] {
    whenLoaded(view);
    return true;
  });
  return view;
}

/// Puts a picture of the dialog over the dimmed pane, where the window shows it.
void embedDialog(QWidget* pane, QWidget* dialog) {
  auto* dim = new QWidget(pane);
  dim->setGeometry(pane->rect());
  dim->setAutoFillBackground(true);
  auto palette = dim->palette();
  palette.setColor(QPalette::Window, QColor(0, 0, 0, 40));
  dim->setPalette(palette);
  dim->show();
  dialog->adjustSize();
  auto* picture = new QLabel(pane);
  picture->setPixmap(dialog->grab());
  picture->adjustSize();
  picture->move((pane->width() - picture->width()) / 2, 40);
  auto* shadow = new QGraphicsDropShadowEffect(picture);
  shadow->setBlurRadius(30);
  shadow->setOffset(0, 8);
  shadow->setColor(QColor(0, 0, 0, 90));
  picture->setGraphicsEffect(shadow);
  picture->show();
}

/// Selects the first rows and opens the question `button` asks.
void ask(DeletionView* view, int rows, const char* button, const char* dialog) {
  auto* table = view->findChild<QTableView*>("deletionTable");
  for (int row = 0; row < rows; ++row)
    table->selectionModel()->select(table->model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view->findChild<QPushButton*>(button)->click();
  if (auto* box = view->findChild<QWidget*>(dialog)) {
    QTest::qWait(50);
    embedDialog(view, box);
    box->hide();
  }
}

}  // namespace

ORRIN_SHOT(archive_overview, 1000) {
  auto* view = new ArchiveOverviewView(context.model());
  view->setMinimumHeight(980);
  return view;
}

ORRIN_SHOT(archive_setup, 1000) {
  auto* scratch = new OwnArchive;
  auto* view = new ArchiveView(scratch->start());
  view->setMinimumHeight(420);
  scratch->keepWith(view);
  return view;
}

ORRIN_SHOT(deletion_approvals, 1000) {
  return deletionPane(context, "proposed", [](DeletionView* view) {
    auto* table = view->findChild<QTableView*>("deletionTable");
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  });
}

ORRIN_SHOT(deletion_approve_confirmation, 1000) {
  return deletionPane(context, "proposed", [](DeletionView* view) {
    ask(view, 3, "approveButton", "approveConfirmation");
  });
}

ORRIN_SHOT(deletion_execute_confirmation, 1000) {
  return deletionPane(context, "approved", [](DeletionView* view) {
    // Switched on, as the user does before executing.
    view->findChild<QWidget*>("deletionEnabled")->setProperty("checked", true);
    ask(view, 2, "executeButton", "executeConfirmation");
  });
}
