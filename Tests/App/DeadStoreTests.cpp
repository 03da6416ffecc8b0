// A storage place that stops answering (a dead network share, a hung disk)
// must never hold the window: every file-system call under its root blocks
// here until the test ends; none may come from the UI thread, which goes on
// with its work while they hang.

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QThreadPool>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "AppFixture.hpp"
#include "DeadMount.hpp"
#include "Formatting.hpp"
#include "LeftBehind.hpp"
#include "MediaEngine/FeaturePrinter.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/FolderBrowser.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Platform/PlaceholderProbe.hpp"
#include "QtConversions.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/MediaFixtures.hpp"
#include "Views/Dashboard/DashboardView.hpp"
#include "Views/Library/LibraryView.hpp"
#include "Views/RootView.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/StatusBarTexts.hpp"
#include "Views/Shell/SourcePresentation.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;

struct DeadStoreFixture : AppFixture {
  std::shared_ptr<DeadMount> dead = std::make_shared<DeadMount>();
  /// Reads of a picture waiting in the store that hangs.
  std::shared_ptr<std::atomic<int>> stuckReads = std::make_shared<std::atomic<int>>(0);
  Source archive, backup, camera;

  void SetUp() override {
    for (const auto* name : {"nas", "dead", "cam", "new"}) std::filesystem::create_directories(dir / name);
    dead->watch((dir / "dead").string());
    OrrinDatabase db(databaseURL());
    const auto add = [&](SourceKind kind, const char* name, const char* folder) {
      const auto id = db.addSource(kind, name, (dir / folder).string(), std::nullopt, std::nullopt, std::nullopt);
      return *db.source(id);
    };
    archive = add(SourceKind::nas, "Archiv", "nas");
    backup = add(SourceKind::backup, "Backup", "dead");
    camera = add(SourceKind::externalArchive, "Kamera", "cam");
  }

  void TearDown() override {
    model.reset();
    EXPECT_EQ(dead->callsFromUiThread(), std::vector<std::string>{}) << "calls on the store from the UI thread";
    // The threads left hanging in the calls end now, and what they kept is freed.
    dead->release();
    EXPECT_TRUE(waitFor([] { return leftBehind() == 0 && strayThreads() == 0; }))
        << leftBehind() << " remains held, " << strayThreads() << " calls still running";
  }

  AppPorts blockingPorts() {
    auto p = ports();
    // A sanitizer build probes a healthy local folder slower than a release
    // build; the store that hangs still hangs far beyond the limit.
    p.probeTimeout = 300ms * ORRIN_TEST_SLOWDOWN;
    auto mount = dead;
    p.reachability = [mount](const Source& source) {
      mount->touch(source);
      return SourceAccess::status(source);
    };
    p.resolveRoot = [mount](const Source& source) {
      mount->touch(source);
      return SourceAccess::resolve(source, false).url;
    };
    p.volumeSpace = [mount](const std::filesystem::path& path) -> std::optional<VolumeSpace> {
      mount->touch(path.string());
      return VolumeSpace{1 << 30, 1 << 30};
    };
    p.picture = [mount, stuck = stuckReads](const std::filesystem::path& file, int size) {
      const bool inside = mount->holds(file.string());
      if (inside) ++*stuck;
      mount->touch(file.string());
      if (inside) --*stuck;
      return Thumbnailer::thumbnail(file, size);
    };
    p.overlap = [mount](std::string_view path, SourceKind kind, std::optional<std::int64_t> excluding,
                        const std::vector<Source>& sources) {
      // Examines the folder asked about; the registered ones by what was recorded of them.
      mount->touch(path);
      return SourceAccess::conflict(path, kind, excluding, sources);
    };
    return p;
  }

  /// The model on a database where `scanned` were inventoried while the
  /// archive answered; the archive's root is known before it stops answering.
  AppModel& startWithArchiveThenHang(const std::vector<Source>& scanned) {
    {
      OrrinDatabase db(databaseURL());
      for (const auto& source : scanned) InventoryService(db, 1).scan(source, {});
    }
    dead->release();
    auto& m = start(blockingPorts());
    EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));
    bool resolved = false;
    m.root(archive.id, &m, [&](std::optional<std::filesystem::path> root) { resolved = root.has_value(); });
    EXPECT_TRUE(waitFor([&] { return resolved; }));
    dead->hang();
    return m;
  }

  /// Waits for the warning the action ends with, then clears it.
  void expectWarning(const QString& text) {
    EXPECT_TRUE(waitFor([&] { return model->message() == text; })) << model->message().value_or("–").toStdString();
    model->setMessage(std::nullopt);
  }
};

TEST_F(DeadStoreFixture, TheWindowKeepsTurningAndQuittingDoesNotWait) {
  auto& m = start(blockingPorts());

  // The backup is shown as not answering, not as unplugged.
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().count(backup.id) == 1; }));
  EXPECT_FALSE(m.isOnline(backup));
  EXPECT_EQ(sourceStatusText(backup, m.sourceStatus().at(backup.id))->text, "antwortet nicht – Verbindung prüfen");

  // Adding a folder: compared with the backup by what was recorded of it.
  folders->answers = {dir / "new"};
  m.addSource(SourceKind::externalArchive);
  ASSERT_TRUE(waitFor([&] { return m.sources().size() == 4; }));
  EXPECT_FALSE(m.message());

  // Reassigning the backup: the dialog opens in the home folder instead.
  folders->answers = {std::nullopt};
  const auto asked = folders->requests.size();
  m.reassignSource(backup);
  ASSERT_TRUE(waitFor([&] { return folders->requests.size() == asked + 1; }));
  EXPECT_FALSE(folders->requests.back().startFolder);

  // A fill of the dead backup.
  m.syncBackup(backup);
  expectWarning("„Backup“ antwortet nicht; es wurde nichts gestartet.");
  EXPECT_FALSE(m.job());

  // A job stuck in the kernel on the mount: cancelling answers at once.
  m.run(QStringLiteral("Scan Backup"), [mount = dead](OrrinDatabase&, const AppModel::Progress&, std::stop_token) {
    mount->touch(mount->root());
    return std::string("fertig");
  });
  ASSERT_TRUE(m.job());
  m.cancelJob();
  ASSERT_TRUE(m.job());
  EXPECT_EQ(StatusBarTexts::detailLine(*m.job(), m.clock().now()), "wird abgebrochen …");

  EXPECT_TRUE(turnsWhileHanging(*dead));

  // Quitting leaves the stuck threads behind: it returns while they still wait.
  model.reset();
  EXPECT_GT(dead->blocked(), 0);
}

TEST_F(DeadStoreFixture, QuittingWithProbesPendingReturnsAtOnceAndTheirLateAnswersReachNothing) {
  auto p = blockingPorts();
  // The probes never give up while the test runs: quitting that waited for
  // them would never end.
  p.probeTimeout = 1h;
  auto disk = FolderSystem::disk();
  p.folders = std::make_shared<DialogFolderChooser>(
      p.probeTimeout, FolderSystem{.home = dir.path(),
                                   .examine = [mount = dead, examine = disk.examine](const std::filesystem::path& path) {
                                     mount->touch(path.string());
                                     return examine(path);
                                   },
                                   .list = [mount = dead, list = disk.list](const std::filesystem::path& path) {
                                     mount->touch(path.string());
                                     return list(path);
                                   },
                                   .places = [] { return std::vector<FolderPlace>{}; }});
  auto& m = start(std::move(p));

  // The folder chooser, confirmed on a folder of the store that hangs.
  m.reassignSource(camera);
  FolderBrowser* browser = nullptr;
  ASSERT_TRUE(waitFor([&] {
    browser = qobject_cast<FolderBrowser*>(QApplication::activeModalWidget());
    return browser && browser->isVisible() && browser->settled();
  }));
  browser->findChild<QLineEdit*>(QStringLiteral("folderPath"))->setText(toQString(dir / "dead" / "Fotos"));
  browser->findChild<QAbstractButton*>(QStringLiteral("confirmButton"))->click();
  ASSERT_FALSE(browser->settled());
  // The model's own probe of the store is still waiting for its answer too.
  ASSERT_EQ(m.sourceStatus().count(backup.id), 0u) << "the probe of the store ended before quitting";

  model.reset();
  EXPECT_GT(dead->blocked(), 0);
  // Nothing is left on Qt's shared pool, which the application waits for as it ends.
  EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
  delete browser;

  // The store answers again: the probes answer a model that is gone, and
  // what they used is freed once they have.
  dead->release();
  EXPECT_TRUE(waitFor([] { return leftBehind() == 0 && strayThreads() == 0; }))
      << leftBehind() << " remains still held";
}

TEST_F(DeadStoreFixture, AFillStuckOnTheBackupEndsAsNotReachableAndALaterFillCompletesIt) {
  dead->release();
  writeFile(dir / "nas" / "2024" / "01" / "a.jpg", "archiv a");
  Machine machine;
  machine.systemCalls.write = [mount = dead](int fd, const void* buffer, std::size_t size) {
    if (mount->hangsOnWrite.exchange(false)) mount->hang();
    mount->touch(mount->root());
    return ::write(fd, buffer, size);
  };
  // The real clock: the copy's progress ticker keeps reporting while the copy hangs.
  auto p = blockingPorts();
  p.clock = &Clock::system();
  model = std::make_unique<AppModel>(AppModel::Options{
      .ports = std::move(p), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails(), .machine = machine});
  auto& m = *model;
  const auto ended = [&] { return waitFor([&] { return !m.job() && (resultShown(m) || m.errorMessage()); }); };
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));
  m.scan(archive);
  ASSERT_TRUE(ended());

  // The backup stops answering in the middle of the copy; the scan's tick
  // stays in the status bar until then.
  ASSERT_TRUE(m.message() && !m.messageIsWarning());
  dead->hangsOnWrite = true;
  folders->answers = {dir / "dead"};
  m.syncBackup(backup);
  ASSERT_TRUE(waitFor([&] { return !dead->hangsOnWrite; }))
      << toStdString(m.errorMessage().value_or(m.message().value_or("no message")));
  // "Abbrechen" answers at once; the job then ends as not reachable while
  // its write still hangs.
  m.cancelJob();
  ASSERT_TRUE(m.job());
  EXPECT_EQ(StatusBarTexts::detailLine(*m.job(), m.clock().now()), "wird abgebrochen …");
  ASSERT_TRUE(ended());
  EXPECT_GT(dead->blocked(), 0) << "the job waited for its stuck write";
  EXPECT_EQ(m.errorMessage().value_or("–"),
            "Sicherung auffüllen: „Backup“ antwortet nicht; die Aufgabe wurde beendet. Der bisherige Fortschritt "
            "ist gespeichert; ein erneuter Start setzt dort fort.");
  // The status bar tells that ending too, not the scan's tick before it.
  EXPECT_EQ(m.message(), m.errorMessage());
  EXPECT_TRUE(m.messageIsWarning());
  EXPECT_FALSE(m.isOnline(backup));
  EXPECT_TRUE(turnsWhileHanging(*dead));
  // Nothing under the final name, nothing booked.
  EXPECT_FALSE(std::filesystem::exists(dir / "dead" / "2024" / "01" / "a.jpg"));
  EXPECT_EQ(m.db()->countContentsMissing(backup.id, archive.id).count, 1);

  // The backup answers again: the stuck thread gives up, a new fill completes the backup.
  dead->release();
  m.setErrorMessage(std::nullopt);
  m.setMessage(std::nullopt);
  m.recheckReachability();
  ASSERT_TRUE(waitFor([&] { return m.isOnline(backup); }));
  folders->answers = {dir / "dead"};
  m.syncBackup(backup);
  ASSERT_TRUE(ended());
  EXPECT_EQ(m.message().value_or(m.errorMessage().value_or("–")),
            "Sicherung auffüllen: 1 Datei in die Sicherung kopiert und geprüft (" + toQString(fileByteCount(8)) +
                "), 0 Fehler.");
  EXPECT_EQ(readFile(dir / "dead" / "2024" / "01" / "a.jpg"), "archiv a");
  EXPECT_EQ(m.db()->countContentsMissing(backup.id, archive.id).count, 0);
}

TEST_F(DeadStoreFixture, TheLibraryOpensAndShowsAContentWhoseOnlyCopyIsOnTheStore) {
  writeJPEG(dir / "dead" / "foto.jpg", 120, 90);
  {
    OrrinDatabase db(databaseURL());
    InventoryService(db, 1).scan(backup, {});
  }
  auto& m = start(blockingPorts());
  LibraryView view(m);
  view.resize(1100, 760);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.list().settled() && view.list().rowCount() == 1; }));
  // Its thumbnail, its inspector and revealing it each wait on the store off the UI thread.
  view.select(view.list().items().front());
  ASSERT_TRUE(view.inspector());
  ASSERT_TRUE(waitFor([&] { return view.inspector()->settled(); }));
  view.revealFrom(0);
  drain(m);
  EXPECT_TRUE(desktop->revealed.empty());
  EXPECT_TRUE(turnsWhileHanging(*dead));
}

// Only the stores an action works on must answer: a camera and the archive
// on local disks while the backup, or another camera, does not answer.
TEST_F(DeadStoreFixture, AnImportTheWatchdogEndsIsClosedAsCancelledWithWhatItCopied) {
  dead->watch((dir / "nas").string());
  dead->release();
  for (int i = 0; i < 3; ++i) writeFile(dir / "cam" / ("f" + std::to_string(i) + ".jpg"), "kamera " + std::to_string(i));
  // The archive stops answering while the second file is written.
  Machine machine;
  auto writes = std::make_shared<std::atomic<int>>(0);
  machine.systemCalls.write = [mount = dead, writes](int fd, const void* buffer, std::size_t size) {
    if (++*writes == 2) mount->hang();
    mount->touch(mount->root());
    return ::write(fd, buffer, size);
  };
  settings->setValue("importParallelism", 1);
  auto p = blockingPorts();
  // The real clock: the copy's progress ticker keeps reporting while the copy hangs.
  p.clock = &Clock::system();
  model = std::make_unique<AppModel>(AppModel::Options{
      .ports = std::move(p), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails(), .machine = machine});
  auto& m = *model;
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));
  m.scan(camera);
  ASSERT_TRUE(waitFor([&] { return !m.job() && resultShown(m); }));
  m.setMessage(std::nullopt);

  folders->answers = {dir / "nas"};
  m.importMissing(camera, archive, std::nullopt);
  ASSERT_TRUE(waitFor([&] { return *writes >= 2; }));
  // Nobody cancels: the watchdog ends the job.
  ASSERT_TRUE(waitFor([&] { return !m.job() && m.errorMessage(); }, 20s));
  EXPECT_EQ(m.errorMessage().value_or("–"),
            "Import aus Kamera: „Archiv“ antwortet nicht; die Aufgabe wurde beendet. Der bisherige Fortschritt ist "
            "gespeichert; ein erneuter Start setzt dort fort.");
  // Its run is closed at once, with what it booked, while its thread still hangs.
  ASSERT_TRUE(waitFor([&] { return m.db()->importRuns(1).front().status == "cancelled"; }))
      << m.db()->importRuns(1).front().status;
  const auto run = m.db()->importRuns(1).front();
  EXPECT_EQ(run.copied, 1);
  EXPECT_TRUE(run.finishedAt.has_value());
  EXPECT_EQ(*writes, 2);
}

namespace {

/// Looks at each scanned file on the store; the store stops answering at the second.
class HangsAtSecondFile final : public PlaceholderProbe {
 public:
  explicit HangsAtSecondFile(std::shared_ptr<DeadMount> mount) : mount_(std::move(mount)) {}
  bool isPlaceholder(const std::filesystem::path& path) const override {
    if (++*looked_ == 2) mount_->hang();
    mount_->touch(path.string());
    return false;
  }
  int looked() const { return *looked_; }

 private:
  std::shared_ptr<DeadMount> mount_;
  std::shared_ptr<std::atomic<int>> looked_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

TEST_F(DeadStoreFixture, AScanTheWatchdogEndsIsClosedAsCancelled) {
  dead->watch((dir / "cam").string());
  dead->release();
  for (int i = 0; i < 3; ++i) writeFile(dir / "cam" / ("f" + std::to_string(i) + ".jpg"), "kamera " + std::to_string(i));
  Machine machine;
  const auto probe = std::make_shared<HangsAtSecondFile>(dead);
  machine.placeholders = probe;
  auto p = blockingPorts();
  p.clock = &Clock::system();
  model = std::make_unique<AppModel>(AppModel::Options{
      .ports = std::move(p), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails(), .machine = machine});
  auto& m = *model;
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));

  m.scan(camera);
  ASSERT_TRUE(waitFor([&] { return probe->looked() >= 2; }));
  // Nobody cancels: the watchdog ends the job.
  ASSERT_TRUE(waitFor([&] { return !m.job() && m.errorMessage(); }, 20s));
  EXPECT_EQ(m.errorMessage().value_or("–"),
            "Scan Kamera: „Kamera“ antwortet nicht; die Aufgabe wurde beendet. Der bisherige Fortschritt ist "
            "gespeichert; ein erneuter Start setzt dort fort.");
  // Its run is closed at once while its thread still hangs: the history
  // never says "läuft" for it.
  ASSERT_TRUE(waitFor([&] { return m.db()->scanRuns(camera.id, 1).front().status == "cancelled"; }))
      << m.db()->scanRuns(camera.id, 1).front().status;
  EXPECT_TRUE(m.db()->scanRuns(camera.id, 1).front().finishedAt.has_value());
}

TEST_F(DeadStoreFixture, ALocalImportStartsAtOnceWhileAnUnrelatedStoreHangs) {
  writeFile(dir / "cam" / "a.jpg", "kamera a");
  const auto other = [&] {
    OrrinDatabase db(databaseURL());
    std::filesystem::create_directories(dir / "dead" / "cam2");
    return *db.source(db.addSource(SourceKind::externalArchive, "cam – cam", (dir / "dead" / "cam2").string(),
                                   std::nullopt, std::nullopt, std::nullopt));
  }();
  for (const auto& hanging : {backup, other}) {
    SCOPED_TRACE(hanging.name);
    dead->watch(*hanging.rootPath);
    auto& m = start(blockingPorts());
    ASSERT_TRUE(waitFor([&] { return m.sourceStatus().count(hanging.id) == 1; }));
    m.scan(camera);
    ASSERT_TRUE(waitFor([&] { return !m.job() && resultShown(m); }));
    m.setMessage(std::nullopt);

    // Its probe hangs; the import asks nothing more of it.
    const auto asked = dead->calls();
    bool started = false;
    QObject::connect(&m, &AppModel::jobChanged, &m, [&] { started = started || m.job(); });
    folders->answers = {dir / "nas"};
    m.importMissing(camera, archive, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return started && !m.job() && (resultShown(m) || m.errorMessage()); }))
        << toStdString(m.message().value_or(m.errorMessage().value_or("–")));
    drain(m);
    EXPECT_EQ(dead->calls(), asked) << "calls on the store that hangs";
    EXPECT_TRUE(m.message().value_or("–").startsWith("Import aus Kamera: ")) << toStdString(m.message().value_or("–"));
    EXPECT_EQ(m.db()->importPreview(camera.id, archive.id, false).newFiles, 0);
    EXPECT_TRUE(turnsWhileHanging(*dead));
    model.reset();
  }
}

TEST_F(DeadStoreFixture, AStoreThatStopsAnsweringShowsAsSuchWithoutAnyAction) {
  dead->release();
  auto p = blockingPorts();
  p.probeInterval = 200ms * ORRIN_TEST_SLOWDOWN;
  auto& m = start(std::move(p));
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));
  EXPECT_TRUE(m.isOnline(backup));

  // The next probe of the backup overruns its timeout.
  dead->hang();
  ASSERT_TRUE(waitFor([&] { return !m.isOnline(backup); }));
  EXPECT_EQ(sourceStatusText(backup, m.sourceStatus().at(backup.id))->text, "antwortet nicht – Verbindung prüfen");
  EXPECT_TRUE(m.isOnline(archive));
  EXPECT_TRUE(m.isOnline(camera));

  // An action on it is refused at once.
  m.syncBackup(backup);
  EXPECT_EQ(m.message().value_or("–"), "„Backup“ antwortet nicht; es wurde nichts gestartet.");
  m.setMessage(std::nullopt);
  EXPECT_TRUE(turnsWhileHanging(*dead));

  // It answers again: shown so without any action either.
  dead->release();
  ASSERT_TRUE(waitFor([&] { return m.isOnline(backup); }));
}

TEST_F(DeadStoreFixture, TheDashboardSaysThatTheOnlyBackupDoesNotAnswer) {
  dead->release();
  auto& m = start(blockingPorts());
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));
  DashboardView view(m, [](SidebarItem) {});
  view.resize(1000, 900);
  view.show();
  const auto tile = [&](const char* title) { return view.findChild<StatTile*>(QStringLiteral("tile.") + title); };
  const auto warnings = [&] {
    QStringList lines;
    auto* card = view.findChild<QWidget*>("warningsCard");
    if (!card->isVisible()) return lines;
    for (auto* line : card->findChildren<SymbolLabel*>("warning")) lines << line->text();
    return lines;
  };
  ASSERT_TRUE(waitFor([&] { return view.settled() && tile("Backup")->value() == "–"; }))
      << tile("Backup")->value().toStdString();
  EXPECT_FALSE(warnings().contains("Backup „Backup“ antwortet nicht – Verbindung prüfen"));

  dead->hang();
  m.recheckReachability();
  ASSERT_TRUE(waitFor([&] { return !m.isOnline(backup); }));
  EXPECT_TRUE(waitFor([&] {
    return warnings().contains("Backup „Backup“ antwortet nicht – Verbindung prüfen");
  })) << warnings().join(" | ").toStdString();
  EXPECT_EQ(tile("Backup")->value(), "antwortet nicht");
  EXPECT_EQ(tile("Backup")->property("tint").toString(), "danger");

  // It answers again: the warning goes.
  dead->release();
  m.recheckReachability();
  EXPECT_TRUE(waitFor([&] { return m.isOnline(backup) && tile("Backup")->value() == "–"; }));
  EXPECT_FALSE(warnings().contains("Backup „Backup“ antwortet nicht – Verbindung prüfen"));
}

TEST_F(DeadStoreFixture, AnActionWaitingForItsProbeSaysSo) {
  dead->release();
  auto p = blockingPorts();
  p.probeTimeout = 1500ms * ORRIN_TEST_SLOWDOWN;
  auto& m = start(std::move(p));
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));
  StatusBar bar(m);
  bar.show();
  const auto icon = [&] { return bar.findChild<QWidget*>("messageIcon"); };
  // Stops answering between two background probes.
  dead->hang();
  m.syncBackup(backup);
  EXPECT_TRUE(waitFor([&] { return m.message() == "„Backup“ wird geprüft …"; }));
  // A check under way is no success: the status bar shows it without the tick.
  EXPECT_TRUE(m.messageIsPending());
  EXPECT_EQ(icon()->property("symbol").toString(), "hourglass");
  EXPECT_EQ(icon()->property("tint").toString(), "secondary");
  expectWarning("„Backup“ antwortet nicht; es wurde nichts gestartet.");
  EXPECT_FALSE(m.job());
}

TEST_F(DeadStoreFixture, AnAnalysisStuckOnTheArchiveEndsAsNotReachableWhenCancelled) {
  dead->watch((dir / "nas").string());
  for (unsigned i = 0; i < 3; ++i) writeJPEG(dir / "nas" / ("f" + std::to_string(i) + ".jpg"), 120, 90, 85, i + 1);
  auto& m = startWithArchiveThenHang({archive});

  m.analyze();
  ASSERT_TRUE(waitFor([&] { return *stuckReads > 0; }));
  // The window is free again while the read still hangs.
  m.cancelJob();
  ASSERT_TRUE(m.job());
  EXPECT_EQ(StatusBarTexts::detailLine(*m.job(), m.clock().now()), "wird abgebrochen …");
  // Let go at the probe timeout; the probe that gives up on the archive then tells why.
  ASSERT_TRUE(waitFor([&] { return !m.job() && m.errorMessage(); }));
  EXPECT_GT(*stuckReads, 0) << "the job waited for its stuck read";
  EXPECT_EQ(m.errorMessage().value_or("–"),
            "Analyse: „Archiv“ antwortet nicht; die Aufgabe wurde beendet. Der bisherige Fortschritt ist "
            "gespeichert; ein erneuter Start setzt dort fort.");
  EXPECT_TRUE(turnsWhileHanging(*dead));
  // Nothing was booked for the images it could not read.
  EXPECT_EQ(m.db()->contentsNeedingFeaturePrint(FeaturePrinter::revision, -1).size(), 3u);
}

TEST_F(DeadStoreFixture, TheLibraryTakesItsPicturesFromACopyThatAnswers) {
  dead->watch((dir / "nas").string());
  constexpr unsigned count = 6;
  for (unsigned i = 0; i < count; ++i) {
    const auto name = "f" + std::to_string(i) + ".jpg";
    writeJPEG(dir / "cam" / name, 120, 90, 85, i + 1);
    std::filesystem::copy_file(dir / "cam" / name, dir / "nas" / name);
  }
  // The archive, the copy every content prefers, stops answering.
  auto& m = startWithArchiveThenHang({archive, camera});

  const auto contents = m.db()->contentsNeedingFeaturePrint(FeaturePrinter::revision, -1);
  ASSERT_EQ(contents.size(), count);
  std::map<std::int64_t, QImage> pictures;
  for (const auto id : contents) m.thumbnail(id, 160, &m, [&pictures, id](QImage image) { pictures[id] = image; });
  ASSERT_TRUE(waitFor([&] { return pictures.size() == count; }));
  for (const auto& [id, picture] : pictures) EXPECT_FALSE(picture.isNull()) << "content " << id;
  EXPECT_LE(*stuckReads, 1) << "reads stuck in the archive";

  // The inspector shows the archive's copy as not reachable.
  ASSERT_TRUE(waitFor([&] { return !m.isOnline(archive); }));
  LibraryView view(m);
  view.resize(1100, 760);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.list().settled() && view.list().rowCount() == static_cast<int>(count); }));
  view.select(view.list().items().front());
  ASSERT_TRUE(view.inspector());
  ASSERT_TRUE(waitFor([&] { return view.inspector()->settled(); }));
  auto* row = view.inspector()->findChild<QWidget*>(QStringLiteral("status.Archiv"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->property("symbol").toString(), "xmark.circle");
  auto* value = row->findChild<ElidedLabel*>(QStringLiteral("value"));
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->fullText().endsWith(" – antwortet nicht")) << toStdString(value->fullText());
  EXPECT_TRUE(turnsWhileHanging(*dead));
}

// One file hangs while every store answers its probes: a failing disk in a
// NAS, a page still locked by a process that died mid-read.
struct HangingFileFixture : DeadStoreFixture {
  /// The read of this file blocks in the mount, which no store lies in.
  std::string hanging = "f1.jpg";
  /// Probes of the stores answered so far.
  std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);

  /// The model with the camera's three files inventoried and an import of
  /// them begun that hangs in reading `hanging`.
  AppModel& startImportThatHangs() {
    dead->watch((dir / "hung").string());
    dead->release();
    for (int i = 0; i < 3; ++i) writeFile(dir / "cam" / ("f" + std::to_string(i) + ".jpg"), "kamera " + std::to_string(i));
    Machine machine;
    machine.systemCalls.read = [mount = dead, hanging = hanging, once = std::make_shared<std::atomic<bool>>(false)](
                                   int fd, void* buffer, std::size_t size) {
      std::error_code ignored;
      if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).filename() == hanging &&
          !once->exchange(true)) {
        mount->hang();
        mount->touch(mount->root());
      }
      return ::read(fd, buffer, size);
    };
    auto p = blockingPorts();
    p.reachability = [probes = probes, probe = p.reachability](const Source& source) {
      auto status = probe(source);
      ++*probes;
      return status;
    };
    model = std::make_unique<AppModel>(AppModel::Options{.ports = std::move(p),
                                                         .databaseURL = databaseURL(),
                                                         .thumbnailDirectory = thumbnails(),
                                                         .machine = machine});
    auto& m = *model;
    EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));
    m.scan(camera);
    EXPECT_TRUE(waitFor([&] { return !m.job() && resultShown(m); }));
    m.setMessage(std::nullopt);
    folders->answers = {dir / "nas"};
    m.importMissing(camera, archive, std::nullopt);
    EXPECT_TRUE(waitFor([&] { return dead->blocked() > 0; }));
    return m;
  }

  /// The files the import placed in the archive.
  int archived() {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "nas"))
      count += entry.is_regular_file() && entry.path().extension() == ".jpg";
    return count;
  }

  /// The import's run is closed as cancelled with what it copied, while its read still hangs.
  void expectRunClosedWithItsCounts(AppModel& m) {
    ASSERT_TRUE(waitFor([&] { return m.db()->importRuns(1).front().status == "cancelled"; }))
        << m.db()->importRuns(1).front().status;
    const auto run = m.db()->importRuns(1).front();
    EXPECT_TRUE(run.finishedAt.has_value());
    EXPECT_EQ(run.copied, archived());
    EXPECT_LT(run.copied, 3);
    EXPECT_GT(dead->blocked(), 0) << "the job waited for its stuck read";
  }

  /// The job runner takes the next job at once, and every store still counts as answering.
  void expectRunnerFree(AppModel& m) {
    EXPECT_TRUE(m.isOnline(archive) && m.isOnline(camera));
    // A runner still taken would drop the job silently.
    m.setMessage(std::nullopt);
    m.scan(camera);
    EXPECT_TRUE(waitFor([&] { return !m.job() && resultShown(m); }));
    EXPECT_TRUE(m.message().value_or("–").startsWith("Scan Kamera: ")) << toStdString(m.message().value_or("–"));
  }
};

TEST_F(HangingFileFixture, AbbrechenEndsTheImportWithinTheProbeTimeoutAndFreesTheRunner) {
  auto& m = startImportThatHangs();
  ASSERT_TRUE(m.job());
  m.cancelJob();
  EXPECT_EQ(StatusBarTexts::detailLine(*m.job(), m.clock().now()), "wird abgebrochen …");
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  EXPECT_EQ(m.message().value_or("–"), "Import aus Kamera abgebrochen. Der bisherige Fortschritt ist gespeichert; ein "
                                       "erneuter Start setzt dort fort.");
  EXPECT_TRUE(m.messageIsWarning());
  EXPECT_FALSE(m.errorMessage());
  expectRunClosedWithItsCounts(m);
  EXPECT_TRUE(turnsWhileHanging(*dead));
  m.setMessage(std::nullopt);
  expectRunnerFree(m);
}

TEST_F(HangingFileFixture, AnImportWhoseFileMovesNoByteForAMinuteIsEndedNamingTheFile) {
  // Side by side: the file shown last is another one than the one that hangs.
  settings->setValue("importParallelism", 3);
  auto& m = startImportThatHangs();
  // The copies that do not hang end; no byte moves any more, the stores answer.
  ASSERT_TRUE(waitFor([&] { return m.job() && m.job()->progress.processed == 2; }));
  // Measured a second later: the bytes last moved at 0 s or, seen late, at 1 s.
  clock.advance(1s);
  const auto measured = Clock::TimePoint{} + 1s;
  ASSERT_TRUE(waitFor([&] { return m.job() && m.job()->sample && m.job()->sample->first == measured; }));
  // Short of a minute the watchdog asks the stores and leaves the job alone.
  clock.advance(58s);
  const int before = *probes;
  ASSERT_TRUE(waitFor([&] { return *probes >= before + 4; }));
  drain(m);
  ASSERT_TRUE(m.job());
  EXPECT_FALSE(m.errorMessage());

  clock.advance(2s);
  ASSERT_TRUE(waitFor([&] { return !m.job(); }));
  EXPECT_EQ(m.errorMessage().value_or("–"),
            "Import aus Kamera: Die Übertragung von „f1.jpg“ kommt seit einer Minute nicht voran; die Aufgabe wurde "
            "beendet. Der bisherige Fortschritt ist gespeichert; ein erneuter Start setzt dort fort.");
  EXPECT_EQ(m.message(), m.errorMessage());
  EXPECT_TRUE(m.messageIsWarning());
  expectRunClosedWithItsCounts(m);
  EXPECT_EQ(m.db()->importRuns(1).front().copied, 2);
  m.setErrorMessage(std::nullopt);
  expectRunnerFree(m);
}
