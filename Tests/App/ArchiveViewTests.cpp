/*
 * Tests the archive pages, from the functions that choose texts and tints up to the overview
 * running on a real model. The fixture registers a folder with two small pictures as the archive
 * before the model starts, and replaces the volume port, and in some tests the reachability port,
 * so that free space and connection are under the test's control. Scans, checks and port answers
 * arrive later than the call that asked for them, so tests wait for a tile, label or button to
 * change before comparing. A last group covers the setup card, the choice of panes and a drive
 * that goes and comes back.
 */
#include <QLabel>

#include <atomic>
#include <mutex>
#include <thread>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "AppFixture.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/MediaFixtures.hpp"
#include "Views/Archive/ArchiveView.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DeletionView.hpp"
#include "Views/Shell/SourceComponents.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

struct ArchiveViewFixture : AppFixture {
  // The temporary folder is resolved first and the name added afterwards, because canonical()
  // needs a path that exists and this folder is created later. The setup test compares the result
  // with the stored root path.
  fs::path folder = fs::canonical(dir.path()) / "Archiv";
  // The free space is exactly a tenth of the volume, the lowest figure that still counts as
  // enough.
  std::optional<VolumeSpace> volume = VolumeSpace{.free = 100, .total = 1000};

  AppPorts withVolume() {
    auto p = ports();
    // Reads the field when the port is called, so a test can change the volume after taking the
    // ports. An empty value stands for a volume that gives no answer.
    p.volumeSpace = [this](const fs::path&) { return volume; };
    return p;
  }

  /// An archive folder with two photos, registered as the archive.
  std::int64_t registerArchive() {
    writeJPEG(folder / "2024/01/a.jpg", 64, 48, 85, 1);
    writeJPEG(folder / "2024/02/b.jpg", 64, 48, 85, 2);
    // The connection closes on return, so this has to be called before start() opens the same
    // file.
    OrrinDatabase db(databaseURL());
    return addBookmarkedSource(db, SourceKind::nas, "Archiv", folder, false);
  }

  // The caller owns the view. As a local variable of the test it is destroyed before the fixture's
  // model, on which it is built.
  std::unique_ptr<ArchiveOverviewView> overview(AppModel& m) {
    auto view = std::make_unique<ArchiveOverviewView>(m);
    view->resize(1000, 900);
    view->show();
    return view;
  }

  // Gives null for an unknown title, whereas text() below needs its label to exist.
  static StatTile* tile(QWidget& view, const QString& title) { return view.findChild<StatTile*>("tile." + title); }
  static QString text(QWidget& view, const char* name) { return view.findChild<QLabel*>(name)->text(); }
  static QPushButton* button(QWidget& view, const char* name) { return view.findChild<QPushButton*>(name); }

  /// Clicks the button and waits for the job it starts to end.
  void runThrough(QPushButton* button) {
    // The page enables its buttons only after it has learned about the archive, so clicking at
    // once could do nothing.
    ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }));
    bool started = false;
    // The flag stays set once a job was seen. Without it, the wait below would already succeed
    // before the job has begun.
    const auto watch = QObject::connect(model.get(), &AppModel::jobChanged, [&] { started = started || model->job(); });
    button->click();
    EXPECT_TRUE(waitFor([&] { return started && !model->job(); }));
    // The handler writes to a local variable and must not outlive it.
    QObject::disconnect(watch);
  }
};

}  // namespace

TEST(ArchiveTexts, FreeSpaceIsLowBelowATenthOfTheVolume) {
  struct Case {
    std::optional<VolumeSpace> space;
    Theme::Tint tint;
  };
  // The limit for 1009 bytes is 1009 / 10 = 100: with 100 free the tint is ok, with 99 it warns. A
  // volume of size zero has the limit 0, and 0 is not below it. Unknown space warns.
  const std::vector<Case> cases{
      {VolumeSpace{.free = 100, .total = 1009}, Theme::Tint::ok},  // a tenth by integer division
      {VolumeSpace{.free = 99, .total = 1009}, Theme::Tint::warning},
      {VolumeSpace{.free = 0, .total = 0}, Theme::Tint::ok},
      {std::nullopt, Theme::Tint::warning},
  };
  for (const auto& c : cases) EXPECT_EQ(freeSpaceTint(c.space), c.tint) << (c.space ? c.space->free : -1);
  // Units are decimal and rounded: 1500 bytes read as 2 KB and 4,000,000,000 bytes as 4 GB.
  EXPECT_EQ(volumeText({.free = 1500, .total = 4'000'000'000}), "Datenträger: 2 KB frei von 4 GB.");
}

TEST(ArchiveTexts, ACheckIsOverdueAfterThirtyDays) {
  // The present moment is passed in, so the result does not depend on the clock.
  const Date now = 1'800'000'000;
  struct Case {
    std::optional<Date> finished;
    Theme::Tint tint;
  };
  // Thirty days are 30 * 86,400 = 2,592,000 seconds. Exactly that age is still fine, one second
  // more warns, and so does an archive that was never checked.
  const std::vector<Case> cases{
      {now - 2'592'000, Theme::Tint::ok},
      {now - 2'592'001, Theme::Tint::warning},
      {now, Theme::Tint::ok},
      {std::nullopt, Theme::Tint::warning},
  };
  for (const auto& c : cases) {
    const auto check = c.finished ? std::optional(CheckRecord{.kind = "scan", .finishedAt = *c.finished}) : std::nullopt;
    EXPECT_EQ(checkTint(check, now), c.tint) << c.finished.value_or(-1);
  }
}

TEST(ArchiveTexts, LastCheckNamesItsKind) {
  // The kind "sync" has no label of its own and reads like a full scan.
  const std::vector<std::pair<std::string, std::string>> labels{{"scan", "vollständiger Scan"},
                                                                {"verify", "Integritätsprüfung"},
                                                                {"restore", "Wiederherstellung"},
                                                                {"sync", "vollständiger Scan"}};
  for (const auto& [kind, label] : labels) EXPECT_EQ(checkKindLabel(kind), label);
  // Both counts are grouped by thousands and the problems stand in the plural. The singular is
  // covered by the integrity check further down.
  EXPECT_EQ(lastCheckText(CheckRecord{.kind = "verify", .checked = 12345, .problems = 1234}),
            "Letzte Prüfung: Integritätsprüfung, 12.345 Dateien, 1.234 Auffälligkeiten. Empfohlen: "
            "Integritätsprüfung mindestens alle 30 Tage.");
  EXPECT_EQ(lastCheckText(std::nullopt),
            "Noch keine vollständige Prüfung. „Scannen“ erfasst das Archiv, „Integrität prüfen“ liest jede Datei "
            "erneut und vergleicht die Prüfsumme.");
  // Tabs are found by their exact label, so a lower-case first letter finds none.
  EXPECT_EQ(archiveTab("Löschfreigaben"), ArchiveTab::deletions);
  EXPECT_EQ(archiveTab("Qualität"), ArchiveTab::quality);
  EXPECT_EQ(archiveTab("qualität"), std::nullopt);
}

TEST_F(ArchiveViewFixture, ScanAndIntegrityCheckFillTheFiguresAndListAChangedFile) {
  registerArchive();
  auto& m = start(withVolume());
  auto view = overview(m);
  EXPECT_FALSE(view->findChild<QWidget*>("archiveSetup")->isVisible());
  EXPECT_EQ(view->findChild<SourceRow*>()->source().name, "Archiv");
  ASSERT_TRUE(waitFor([&] { return view->settled(); }));
  EXPECT_EQ(tile(*view, "Freier Speicher")->value(), "100 Byte");
  // 1000 / 10 = 100, and 100 free bytes are not below that, so there is no warning.
  EXPECT_EQ(tile(*view, "Freier Speicher")->property("tint").toString(), "ok");
  EXPECT_EQ(text(*view, "volumeText"), "Datenträger: 100 Byte frei von 1 KB.");
  EXPECT_EQ(tile(*view, "Letzte Prüfung")->value(), "noch nie");
  EXPECT_EQ(tile(*view, "Letzte Prüfung")->property("tint").toString(), "warning");
  // The problem table exists from the start and is hidden while there is nothing to list.
  EXPECT_FALSE(view->findChild<QWidget*>("problemTable")->isVisible());

  runThrough(button(*view, "scanButton"));
  // The end of the job is not yet the reload of the page, so the new text has to be awaited. The
  // tiles below are read after it.
  ASSERT_TRUE(waitFor([&] { return text(*view, "lastCheckText").startsWith("Letzte Prüfung: vollständiger Scan"); }));
  EXPECT_EQ(text(*view, "lastCheckText"), "Letzte Prüfung: vollständiger Scan, 2 Dateien, 0 Auffälligkeiten. "
                                          "Empfohlen: Integritätsprüfung mindestens alle 30 Tage.");
  EXPECT_EQ(tile(*view, "Archivierte Dateien")->value(), "2");
  // The expected size is measured on disk, because it depends on how the pictures were encoded.
  const auto bytes = fs::file_size(folder / "2024/01/a.jpg") + fs::file_size(folder / "2024/02/b.jpg");
  EXPECT_EQ(tile(*view, "Belegt (Archivdateien)")->value(), toQString(fileByteCount(static_cast<std::int64_t>(bytes))));
  EXPECT_EQ(tile(*view, "Ohne Prüfsumme")->value(), "0");
  EXPECT_EQ(tile(*view, "Ohne Prüfsumme")->property("tint").toString(), "ok");
  EXPECT_EQ(tile(*view, "Letzte Prüfung")->property("tint").toString(), "ok");
  EXPECT_NE(tile(*view, "Letzte Prüfung")->value(), "noch nie");

  // Same size, one byte changed: only reading the file again finds it.
  auto changed = readFile(folder / "2024/02/b.jpg");
  // Flipping a bit makes the byte differ whatever its value was, and the length of the file stays
  // the same.
  changed[changed.size() / 2] ^= 0x20;
  writeFile(folder / "2024/02/b.jpg", changed);
  runThrough(button(*view, "verifyButton"));
  ASSERT_TRUE(waitFor([&] { return text(*view, "lastCheckText").startsWith("Letzte Prüfung: Integritätsprüfung"); }));
  // One problem takes the singular, unlike the zero after the scan.
  EXPECT_EQ(text(*view, "lastCheckText"), "Letzte Prüfung: Integritätsprüfung, 2 Dateien, 1 Auffälligkeit. "
                                          "Empfohlen: Integritätsprüfung mindestens alle 30 Tage.");
  EXPECT_EQ(tile(*view, "Verändert")->value(), "1");
  EXPECT_EQ(tile(*view, "Verändert")->property("tint").toString(), "danger");
  ASSERT_TRUE(waitFor([&] { return view->findChild<QWidget*>("problemTable")->isVisible(); }));
  EXPECT_TRUE(view->findChild<QWidget*>("problemsHeading")->isVisible());
  auto* problems = view->findChild<LocationTable*>("problemTable");
  // The row count is asserted because the first location is read right after it.
  ASSERT_EQ(problems->locationModel()->rowCount(), 1);
  EXPECT_EQ(problems->locationModel()->locations()[0].relPath, "2024/02/b.jpg");
  EXPECT_EQ(problems->locationModel()->index(0, LocationTableModel::statusColumn).data().toString(),
            "Prüfsumme abweichend");
}

TEST_F(ArchiveViewFixture, ADamagedFileAmongTheProblemsSaysWhatIsWrongWithIt) {
  registerArchive();
  writeJPEG(folder / "2024/03/c.jpg", 640, 480, 85, 3);
  // Half of the file is cut away, so the picture begins properly but has no end.
  fs::resize_file(folder / "2024/03/c.jpg", fs::file_size(folder / "2024/03/c.jpg") / 2);
  auto& m = start(withVolume());
  auto view = overview(m);
  runThrough(button(*view, "scanButton"));
  // The analysis is not started by a button of this page, so runThrough() cannot be used and its
  // wait is repeated here.
  bool started = false;
  const auto watch = QObject::connect(&m, &AppModel::jobChanged, [&] { started = started || m.job(); });
  m.analyze();
  ASSERT_TRUE(waitFor([&] { return started && !m.job(); }));
  QObject::disconnect(watch);
  ASSERT_TRUE(waitFor([&] { return view->findChild<QWidget*>("problemTable")->isVisible(); }));
  auto* problems = view->findChild<LocationTable*>("problemTable");
  // Only the cut file is listed; the two whole pictures stay out.
  ASSERT_EQ(problems->locationModel()->rowCount(), 1);
  EXPECT_EQ(problems->locationModel()->locations()[0].relPath, "2024/03/c.jpg");
  const auto status = problems->locationModel()->index(0, LocationTableModel::statusColumn);
  // The status column names the damage here, where a changed file shows that its checksum differs.
  EXPECT_EQ(status.data().toString(), "Unvollständig");
  EXPECT_EQ(status.data(LocationTableModel::TintRole).toString(), "danger");
}

TEST_F(ArchiveViewFixture, FreeSpaceIsBeingFoundOutUntilTheVolumeAnswers) {
  registerArchive();
  // Holds the port back until the test allows an answer, so the state in between can be seen for
  // certain. It is atomic because the port waits on another thread while this one sets it.
  std::atomic<bool> answer = false;
  auto p = withVolume();
  p.volumeSpace = [this, &answer](const fs::path&) {
    while (!answer) std::this_thread::yield();
    return volume;
  };
  auto& m = start(p);
  auto view = overview(m);
  // Needs no waiting: the port cannot answer before the flag is set, so this text cannot be
  // overtaken.
  EXPECT_EQ(tile(*view, "Freier Speicher")->value(), "wird ermittelt");
  EXPECT_EQ(tile(*view, "Freier Speicher")->property("tint").toString(), "secondary");
  answer = true;
  ASSERT_TRUE(waitFor([&] { return tile(*view, "Freier Speicher")->value() == "100 Byte"; }));
  EXPECT_EQ(tile(*view, "Freier Speicher")->property("tint").toString(), "ok");
}

TEST_F(ArchiveViewFixture, UnmountedArchiveIsUnreachableAndOffersNoJob) {
  registerArchive();
  // Set before the model starts, so no earlier figure exists that could remain on the tile.
  volume = std::nullopt;
  auto p = withVolume();
  p.reachability = [](const Source&) { return SourceAccess::Status::offline("nicht angeschlossen"); };
  auto& m = start(p);
  // The offline status is in the model before the page is built, so the page shows it from the
  // start.
  ASSERT_TRUE(waitFor([&] { return !m.sourceStatus().empty(); }));
  auto view = overview(m);
  ASSERT_TRUE(waitFor([&] { return view->settled(); }));
  EXPECT_EQ(tile(*view, "Freier Speicher")->value(), "offline");
  EXPECT_EQ(tile(*view, "Freier Speicher")->property("tint").toString(), "warning");
  EXPECT_FALSE(view->findChild<QWidget*>("volumeText")->isVisible());
  // With an archive that is out of reach the buttons stay visible and are disabled. Without any
  // archive they are hidden, as the setup test shows.
  EXPECT_TRUE(button(*view, "scanButton")->isVisible());
  EXPECT_FALSE(button(*view, "scanButton")->isEnabled());
  EXPECT_FALSE(button(*view, "verifyButton")->isEnabled());
}

TEST_F(ArchiveViewFixture, RunningJobHoldsBothChecks) {
  registerArchive();
  auto& m = start(withVolume());
  auto view = overview(m);
  // True only when both buttons are in the asked state. If one is enabled and the other is not,
  // held(true) and held(false) are both false.
  const auto held = [&](bool disabled) {
    return button(*view, "scanButton")->isEnabled() != disabled &&
           button(*view, "verifyButton")->isEnabled() != disabled;
  };
  // The buttons must be enabled first. Otherwise the wait for disabled ones could succeed while
  // the page is still loading.
  ASSERT_TRUE(waitFor([&] { return held(false); }));
  // The job runs on another thread and keeps its own share of the flag, so the flag lives as long
  // as the job needs it.
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Ends on release or on a requested stop, so closing the model does not have to wait for the
  // test.
  m.run("Warten", [released](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) {
    while (!*released && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("fertig");
  });
  EXPECT_TRUE(waitFor([&] { return held(true); }));
  *released = true;
  EXPECT_TRUE(waitFor([&] { return held(false); }));
}

TEST_F(ArchiveViewFixture, WithoutAnArchiveTheSetupCardAddsOneWithItsOwnMessage) {
  auto& m = start(withVolume());
  auto view = overview(m);
  EXPECT_TRUE(view->findChild<QWidget*>("archiveSetup")->isVisible());
  // The setup card stands in for the blocks of the page: exactly one of the two is visible, and
  // adding an archive swaps them.
  EXPECT_FALSE(view->findChild<QWidget*>("archiveBlocks")->isVisible());
  EXPECT_FALSE(button(*view, "scanButton")->isVisible());
  EXPECT_FALSE(button(*view, "verifyButton")->isVisible());

  button(*view, "driveArchiveButton")->click();  // cancelled: nothing added
  fs::create_directories(folder);
  folders->answers = {folder};
  button(*view, "nasArchiveButton")->click();
  // The cancelled request is counted too, so there are two, in the order of the clicks.
  ASSERT_TRUE(waitFor([&] { return folders->requests.size() == 2u; }));
  EXPECT_EQ(folders->requests[0].message,
            "Ordner auf der externen Festplatte als Archiv wählen. Importe landen dort direkt unter JJJJ/MM.");
  EXPECT_EQ(folders->requests[1].message, "NAS-Freigabe als Archiv wählen. Importe landen dort direkt unter JJJJ/MM.");
  ASSERT_TRUE(waitFor([&] { return view->findChild<QWidget*>("archiveBlocks")->isVisible(); }));
  EXPECT_FALSE(view->findChild<QWidget*>("archiveSetup")->isVisible());
  EXPECT_TRUE(button(*view, "scanButton")->isVisible());
  // Only the second request was answered, so its folder must be the archive.
  EXPECT_EQ(m.archive()->rootPath, folder.string());
}

TEST_F(ArchiveViewFixture, PanesAreChosenThroughTheViewPicker) {
  // No archive is registered here; the panes can be chosen without one.
  auto& m = start();
  ArchiveView view(m);
  view.resize(1000, 800);
  view.show();
  EXPECT_EQ(view.content()->objectName(), "archiveOverview");
  // Each tool button is named after the label of its tab, so renaming a tab also changes the names
  // used here.
  view.findChild<QToolButton*>("tab.Löschfreigaben")->click();
  EXPECT_EQ(view.tab(), ArchiveTab::deletions);
  EXPECT_TRUE(qobject_cast<DeletionView*>(view.content()));
  view.findChild<QToolButton*>("tab.Qualität")->click();
  EXPECT_EQ(view.content()->objectName(), "qualityView");
  view.findChild<QToolButton*>("tab.Duplikate")->click();
  EXPECT_EQ(view.content()->objectName(), "duplicatesView");
}

TEST_F(ArchiveViewFixture, FreeSpaceFollowsAnUnmountAndARemountWithoutAVisit) {
  registerArchive();
  // The ports are called from other threads while the test changes their answers, hence the lock.
  // Shared ownership keeps lock and values alive for a call that comes late.
  auto reach = std::make_shared<std::mutex>();
  auto away = std::make_shared<bool>(false);
  auto space = std::make_shared<std::optional<VolumeSpace>>(VolumeSpace{.free = 100, .total = 1000});
  auto p = ports();
  p.volumeSpace = [reach, space](const fs::path&) {
    std::lock_guard lock(*reach);
    return *space;
  };
  p.reachability = [reach, away](const Source&) {
    std::lock_guard lock(*reach);
    return *away ? SourceAccess::Status::offline("getrennt") : SourceAccess::Status::online();
  };
  auto& m = start(p);
  auto view = overview(m);
  ASSERT_TRUE(waitFor([&] { return view->settled() && tile(*view, "Freier Speicher")->value() == "100 Byte"; }));

  // Stands for pulling or plugging in the drive: it changes both answers and then asks the model
  // to check again.
  const auto set = [&](bool gone, std::optional<VolumeSpace> now) {
    {
      // Both values change under one lock, which is released before the check so that the ports
      // can take it.
      std::lock_guard lock(*reach);
      *away = gone;
      *space = now;
    }
    m.recheckReachability();
  };
  // Unmounted: the former figure does not stay.
  set(true, std::nullopt);
  // The test does not reload the page itself, so the tile has to follow the changed reachability
  // on its own.
  EXPECT_TRUE(waitFor([&] { return tile(*view, "Freier Speicher")->value() == "offline"; }))
      << toStdString(tile(*view, "Freier Speicher")->value());
  EXPECT_FALSE(view->findChild<QWidget*>("volumeText")->isVisible());
  // Mounted again, with other room: read anew on the page as it stands.
  set(false, VolumeSpace{.free = 200, .total = 1000});
  // The figure differs from the first one: 200 proves a new reading, while 100 would be the old
  // value shown again.
  EXPECT_TRUE(waitFor([&] { return tile(*view, "Freier Speicher")->value() == "200 Byte"; }))
      << toStdString(tile(*view, "Freier Speicher")->value());
  EXPECT_EQ(text(*view, "volumeText"), "Datenträger: 200 Byte frei von 1 KB.");
}
