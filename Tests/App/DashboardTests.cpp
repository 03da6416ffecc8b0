/*
 * Checks the dashboard in two stages. The first tests feed hand-made facts to the functions that
 * turn them into tile texts, tints, warning lines and captions, mostly as tables of cases, with no
 * window or database involved. The later ones fill a database, start the model on it and read the
 * widgets of the real screen, found by object name. There the sources are registered before
 * start(), and changes that come from the model are awaited, because they reach the view through
 * the event loop.
 */
#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <map>

#include "AppFixture.hpp"
#include "QtConversions.hpp"
#include "Storage/SourceAccess.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourceComponents.hpp"
#include "Views/Shell/DashboardStatus.hpp"
#include "Views/Dashboard/DashboardView.hpp"
#include "Views/RootView.hpp"

/// Failing comparisons show the texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
namespace orrin {
// GoogleTest finds PrintTo through the namespace of the argument's type, so this one has to live
// beside StatusItem, while the one for QString stays global. The tint appears as its number.
static void PrintTo(const StatusItem& item, std::ostream* out) {
  *out << '"' << item.text << "\" " << item.symbol << ' ' << static_cast<int>(item.tint);
}
}  // namespace orrin

using namespace orrin;
using namespace orrin::test;

namespace {

// A fixed moment in seconds, so the ages below are exact and do not depend on when the tests run.
constexpr Date now = 1'800'000'000;

// Leaves the last backup and the silent backups unset. With equal counts these facts therefore
// give no warning, and a case only shows what it adds itself.
DashboardFacts withBackup(std::int64_t archiveContents, std::int64_t backedUp) {
  return {.hasArchive = true, .hasBackup = true, .backup = {archiveContents, backedUp, 0}, .now = now};
}

// Keeps the order, so comparing the result also checks the sequence of the warnings.
std::vector<std::string> texts(const std::vector<StatusItem>& items) {
  std::vector<std::string> result;
  for (const auto& item : items) result.push_back(item.text);
  return result;
}

}  // namespace

// --- Status texts and warnings --------------------------------------------------------------

TEST(DashboardStatus, BackupShareRoundsHalvesAwayFromZeroButNeverUpToAllAndTintsByWhatIsMissing) {
  // Each case gives the facts and the tile's expected text and tint.
  struct Case {
    DashboardFacts facts;
    std::string status;
    StatusTint tint;
  };
  // 1999 of 2000 is 99.95 % and 243 of 244 is 99.59 %; both would round to 100, yet that figure is
  // kept for a complete backup. 1 of 200 is exactly 0.5 % and becomes 1, where rounding halves to
  // even would give 0. With no contents there is no share to compute, hence the dash, and without
  // a backup the counts do not matter.
  const std::vector<Case> cases{
      {withBackup(2000, 1999), "99 % gesichert", StatusTint::warning},
      {withBackup(244, 243), "99 % gesichert", StatusTint::warning},
      {withBackup(200, 1), "1 % gesichert", StatusTint::warning},
      {withBackup(3, 0), "0 % gesichert", StatusTint::warning},
      {withBackup(8, 8), "100 % gesichert", StatusTint::ok},
      {withBackup(0, 0), "–", StatusTint::ok},
      {{.hasArchive = true, .backup = {40, 0, 0}}, "fehlt", StatusTint::danger},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backupStatus(c.facts), c.status) << c.status;
    EXPECT_EQ(backupTint(c.facts), c.tint) << c.status;
  }
}

TEST(DashboardStatus, ArchiveTileSaysWhetherItIsThereReachableAndSound) {
  struct Case {
    bool hasArchive;
    bool online;
    std::int64_t files;
    std::int64_t missing;
    std::string status;
    StatusTint tint;
  };
  // The first state that applies decides: without an archive the online flag is ignored, and an
  // offline archive hides its 1234 files. A single missing file is enough for the warning tint,
  // even when no file is left to count.
  const Case cases[] = {
      {false, true, 0, 0, "nicht festgelegt", StatusTint::danger},
      {true, false, 1234, 0, "offline", StatusTint::danger},
      {true, true, 1234, 0, "1.234 Dateien", StatusTint::ok},
      {true, true, 0, 1, "0 Dateien", StatusTint::warning},
  };
  for (const auto& c : cases) {
    DashboardFacts facts{.hasArchive = c.hasArchive, .archiveOnline = c.online};
    facts.archive.files = c.files;
    facts.archive.missing = c.missing;
    EXPECT_EQ(archiveStatus(facts), c.status);
    EXPECT_EQ(archiveTint(facts), c.tint) << c.status;
  }
}

TEST(DashboardStatus, ABackupCheckIsOverdueOnlyAfterMoreThanThirtyDays) {
  struct Case {
    std::optional<Date> last;
    StatusTint tint;
    bool warned;
  };
  // 30 days are 30 * 86,400 = 2,592,000 seconds. Exactly that age is still fine, one second more
  // is overdue. A backup that was never made tints the tile but adds no line about its age.
  const std::vector<Case> cases{
      {std::nullopt, StatusTint::warning, false},
      {now - 2'592'000, StatusTint::ok, false},
      {now - 2'592'001, StatusTint::warning, true},
      {now + 86'400, StatusTint::ok, false},  // a clock set back: counts as recent
  };
  for (const auto& c : cases) {
    // With zero contents on both sides nothing is left without a backup, so a warning can only
    // come from the age.
    auto facts = withBackup(0, 0);
    facts.lastBackup = c.last;
    EXPECT_EQ(backupAgeTint(facts), c.tint) << c.last.value_or(-1);
    const auto warnings = texts(warningItems(facts));
    // Counts the line instead of searching for it, so a duplicate would fail as well.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Letzte Sicherung älter als 30 Tage"), c.warned ? 1 : 0);
  }
}

TEST(DashboardStatus, WarningsComeInTheirFixedOrderWithCountsGroupedAsTheTilesAre) {
  // Sets off every warning expected below at once. hasBackup stays unset, 1240 - 6 = 1234 contents
  // lack a backup, and 3,000,000 seconds are about 34.7 days, more than the 30 allowed.
  DashboardFacts facts{.hasArchive = true, .archiveOnline = false,
                       .archiveAway = "„NAS“ ist offline – Freigabe nicht eingebunden", .backup = {1240, 6, 0},
                       .lastBackup = now - 3e6, .now = now};
  facts.archive.missing = 3;
  facts.stats.damaged = 1234;
  facts.stats.hashMismatches = 2;
  facts.stats.placeholders = 5;
  const auto items = warningItems(facts);
  // Whole items are compared, symbol and tint included. The order runs from danger through warning
  // to secondary, and thousands are grouped with a dot, as in "1.234".
  const std::vector<StatusItem> expected{
      {"Archiv „NAS“ ist offline – Freigabe nicht eingebunden", "externaldrive.badge.xmark", StatusTint::danger},
      {"1.234 beschädigte Inhalte (Archiv › Qualität)", "exclamationmark.triangle", StatusTint::danger},
      {"2 Dateien seit der letzten Prüfung verändert", "xmark.seal", StatusTint::danger},
      {"3 Archivdateien nicht mehr gefunden – nichts wurde gelöscht", "questionmark.folder", StatusTint::danger},
      {"Keine zweite Sicherung eingerichtet", "lock.slash", StatusTint::warning},
      {"1.234 Archivinhalte ohne Backup", "shield.slash", StatusTint::warning},
      {"Letzte Sicherung älter als 30 Tage", "clock.badge.exclamationmark", StatusTint::warning},
      {"5 Cloud-Platzhalter werden nicht gelesen", "icloud.slash", StatusTint::secondary},
  };
  EXPECT_EQ(items, expected);

  // One content is missing, 2000 - 1999, so the noun must be singular.
  EXPECT_EQ(texts(warningItems(withBackup(2000, 1999))), std::vector<std::string>{"1 Archivinhalt ohne Backup"});
  // Having no backup and having contents without one are two separate lines, and both appear.
  EXPECT_EQ(texts(warningItems({.hasArchive = true, .backup = {40, 0, 0}})),
            (std::vector<std::string>{"Keine zweite Sicherung eingerichtet", "40 Archivinhalte ohne Backup"}));
  EXPECT_TRUE(warningItems(withBackup(5, 5)).empty());
}

TEST(DashboardStatus, AnArchiveThatDoesNotAnswerIsNotCalledUnplugged) {
  // The archive's own line comes before the others, so index 0 reaches it; at() throws if there is
  // no warning at all.
  const auto first = [](const DashboardFacts& facts) { return warningItems(facts).at(0); };
  // For an archive that does not answer, the advice to check the connection is appended to the
  // given reason. The offline reason in the next case already says what is wrong and is taken over
  // unchanged.
  EXPECT_EQ(first({.hasArchive = true, .archiveOnline = false, .archiveAnswersNot = true,
                   .archiveAway = "„NAS“ antwortet nicht"}),
            (StatusItem{"Archiv „NAS“ antwortet nicht – Verbindung prüfen", "externaldrive.badge.xmark",
                        StatusTint::danger}));
  EXPECT_EQ(first({.hasArchive = true, .archiveOnline = false,
                   .archiveAway = "„Platte“ ist offline – Datenträger nicht angeschlossen"})
                .text,
            "Archiv „Platte“ ist offline – Datenträger nicht angeschlossen");
  // The tile makes the same distinction, though archiveOnline is false in both cases.
  EXPECT_EQ(archiveStatus({.hasArchive = true, .archiveOnline = false, .archiveAnswersNot = true}), "antwortet nicht");
  EXPECT_EQ(archiveStatus({.hasArchive = true, .archiveOnline = false}), "offline");
}

TEST(DashboardStatus, ABackupThatDoesNotAnswerIsWarnedAboutAndNotCountedAsSafe) {
  struct Case {
    std::size_t backups;
    std::vector<std::string> silent;
    std::string status;
    StatusTint tint;
  };
  // Only when every backup is silent does the state replace the share. With one of two silent the
  // 100 % still holds, but the tint drops from ok to warning.
  const std::vector<Case> cases{
      {1, {"Backup"}, "antwortet nicht", StatusTint::danger},
      {2, {"Backup", "Zweitplatte"}, "antwortet nicht", StatusTint::danger},
      // The other backup still answers: its share holds, but not as all well.
      {2, {"Backup"}, "100 % gesichert", StatusTint::warning},
      {1, {}, "100 % gesichert", StatusTint::ok},
  };
  for (const auto& c : cases) {
    // All 8 contents are backed up, so silence is the only thing that can spoil the tint or add a
    // warning.
    auto facts = withBackup(8, 8);
    facts.backupCount = c.backups;
    facts.silentBackups = c.silent;
    EXPECT_EQ(backupStatus(facts), c.status) << c.silent.size() << " of " << c.backups;
    EXPECT_EQ(backupTint(facts), c.tint) << c.silent.size() << " of " << c.backups;
    // One line for each silent backup, in the order given; with none silent the list must be
    // empty.
    std::vector<std::string> warned;
    for (const auto& name : c.silent)
      warned.push_back("Backup „" + name + "“ antwortet nicht – Verbindung prüfen");
    EXPECT_EQ(texts(warningItems(facts)), warned);
  }
}

TEST(DashboardStatus, SourceSubtitleTellsTheLastRunAndItsGroupedFileCount) {
  // Coverage defaults to full, so a case names it only where limited access has to appear in the
  // text.
  const auto run = [](std::string status, std::int64_t files, std::string coverage = "full") {
    return ScanRun{.status = std::move(status), .filesSeen = files, .coverage = std::move(coverage)};
  };
  struct Case {
    SourceKind kind;
    std::optional<ScanRun> lastRun;
    std::string subtitle;
  };
  // Covers a source without a run, the four run states and the two additions, limited access and
  // read errors. One file reads "1 Datei", the other counts take the plural. An error turns a
  // completed run into an incomplete one and is quoted in brackets.
  const std::vector<Case> cases{
      {SourceKind::googleTakeout, std::nullopt, "Google Takeout · noch nicht gescannt"},
      {SourceKind::googleTakeout, run("completed", 12345),
       "Google Takeout · letzter Lauf 05.03.21, 10:00 · abgeschlossen · 12.345 Dateien"},
      {SourceKind::nas, run("running", 0), "Archiv · letzter Lauf 05.03.21, 10:00 · läuft · 0 Dateien"},
      {SourceKind::backup, run("cancelled", 3), "Backup · letzter Lauf 05.03.21, 10:00 · abgebrochen · 3 Dateien"},
      {SourceKind::oneDrive, run("failed", 1), "OneDrive · letzter Lauf 05.03.21, 10:00 · fehlgeschlagen · 1 Datei"},
      {SourceKind::applePhotos, run("completed", 7, "limited"),
       "Apple Fotos · letzter Lauf 05.03.21, 10:00 · abgeschlossen · eingeschränkter Zugriff · 7 Dateien"},
      // A folder it could not read leaves the run incomplete, as the card says too.
      {SourceKind::externalArchive,
       ScanRun{.status = "completed", .filesSeen = 4, .error = "1 Lesefehler", .coverage = "full"},
       "Ordner (NAS oder Festplatte) · letzter Lauf 05.03.21, 10:00 · unvollständig (1 Lesefehler) · 4 Dateien"},
  };
  // The time is passed in as finished text, so the result does not depend on time zone or locale.
  for (const auto& c : cases) EXPECT_EQ(sourceRowSubtitle(c.kind, c.lastRun, "05.03.21, 10:00"), c.subtitle);
}

TEST(DashboardStatus, JobCountAndCaption) {
  // A total of zero means that it is not known, so only the count is shown, as in the next line.
  EXPECT_EQ(jobCountText(17, 250), "17 von 250");
  EXPECT_EQ(jobCountText(4711, 0), "4.711");
  EXPECT_EQ(jobCountText(1200, 20000), "1.200 von 20.000");
  // The space at the end belongs to the expected text; the sentence about missing checksums
  // follows directly after it.
  EXPECT_EQ(figuresCaption(0), "Fotos und Videos zählen eindeutige, geprüfte Inhalte über alle Speicherorte. ");
  EXPECT_EQ(figuresCaption(1234), "Fotos und Videos zählen eindeutige, geprüfte Inhalte über alle Speicherorte. "
                                  "1.234 Dateien haben noch keine Prüfsumme.");
}

// --- The screen -----------------------------------------------------------------------------

struct DashboardFixture : AppFixture {
  // The areas the dashboard asked to switch to, in order, filled by the callback that dashboard()
  // passes in.
  std::vector<SidebarItem> selected;

  // Adds a source with a real folder and a bookmark to it. It uses a database object of its own
  // that ends with the call, and has to run before start() for the model to begin with the source.
  std::int64_t registered(SourceKind kind, const std::string& name) {
    std::filesystem::create_directories(dir / name);
    OrrinDatabase db(databaseURL());
    return db.addSource(kind, name, (dir / name).string(), SourceAccess::makeBookmark(dir / name, true), std::nullopt,
                        std::nullopt);
  }

  // The fixed size keeps the layout the same in each test, and waiting for settled() means that
  // tiles and rows are read only after the first load. The callback captures the fixture, which
  // must outlive the view.
  std::unique_ptr<DashboardView> dashboard(AppModel& m) {
    auto view = std::make_unique<DashboardView>(m, [this](SidebarItem item) { selected.push_back(item); });
    view->resize(1000, 900);
    view->show();
    EXPECT_TRUE(waitFor([&] { return view->settled(); }));
    return view;
  }

  // Returns the tile's full value rather than the possibly shortened label. A title without a tile
  // yields a null pointer that is dereferenced here, so the title must match exactly.
  static QString tile(QWidget& view, const QString& title) {
    return view.findChild<StatTile*>("tile." + title)->value();
  }
  static QStringList warnings(QWidget& view) {
    QStringList lines;
    auto* card = view.findChild<QWidget*>("warningsCard");
    // A hidden card counts as no warnings, whatever lines it may still contain.
    if (!card->isVisible()) return lines;
    for (auto* line : card->findChildren<SymbolLabel*>("warning")) lines << line->text();
    return lines;
  }
  static QPushButton* button(QWidget& view, const QString& name) { return view.findChild<QPushButton*>(name); }
};

TEST_F(DashboardFixture, AFreshInstallWelcomesAndWarnsOnlyAboutTheMissingBackup) {
  auto& m = start();
  auto view = dashboard(m);
  EXPECT_EQ(tile(*view, "Archiv"), "nicht festgelegt");
  EXPECT_EQ(tile(*view, "Backup"), "fehlt");
  EXPECT_EQ(tile(*view, "Letzte Sicherung"), "noch nie");
  EXPECT_EQ(tile(*view, "Speicherbedarf"), "Null Byte");
  EXPECT_EQ(tile(*view, "Fotos"), "0");
  // The missing archive shows as danger on its tile and through the button on the welcome card,
  // but adds no warning line; the check below expects the backup line alone.
  EXPECT_EQ(view->findChild<StatTile*>("tile.Archiv")->property("tint"), "danger");
  EXPECT_EQ(warnings(*view), QStringList{"Keine zweite Sicherung eingerichtet"});
  EXPECT_TRUE(view->findChild<QWidget*>("welcomeCard")->isVisible());
  EXPECT_TRUE(button(*view, "setArchiveButton")->isVisible());
  EXPECT_TRUE(button(*view, "addSourcesButton")->isVisible());
  EXPECT_FALSE(view->findChild<QWidget*>("analysisHint")->isVisible());
  EXPECT_FALSE(button(*view, "analyzeButton")->isEnabled());
  // Awaited because the hint for an empty source list may appear later than the figures.
  EXPECT_TRUE(waitFor([&] { return view->findChild<QWidget*>("noSources")->isVisible(); }));
  EXPECT_FALSE(view->findChild<QWidget*>("jobCard")->isVisible());

  // Tiles and buttons switch areas; the plain figures do nothing.
  QTest::mouseClick(view->findChild<StatTile*>("tile.Backup"), Qt::LeftButton);
  // Waiting for the first switch before the next click fixes the order of the recorded areas.
  EXPECT_TRUE(waitFor([&] { return selected.size() == 1; }));
  QTest::mouseClick(view->findChild<StatTile*>("tile.Fotos"), Qt::LeftButton);
  button(*view, "addSourcesButton")->click();
  // Gives a wrong reaction to the click on the photo tile time to arrive; exactly two entries
  // prove that it did nothing.
  drain(m);
  EXPECT_EQ(selected, (std::vector{SidebarItem::backup, SidebarItem::sources}));
}

TEST_F(DashboardFixture, ArchiveFestlegenSwitchesTheWindowToTheArchiveArea) {
  // Stored before start(), so the model and the window are both built with the introduction marked
  // as seen.
  settings->values[AppSettings::introSeen.name] = true;
  auto& m = start();
  RootView root(m);
  root.resize(1200, 800);
  root.show();
  auto* set = root.findChild<QPushButton*>("setArchiveButton");
  ASSERT_TRUE(set);
  set->click();
  // Looks for the archive screen itself, not just the selection, so a switch that only marked the
  // sidebar entry would fail.
  EXPECT_TRUE(waitFor([&] { return root.findChild<QWidget*>("screen.archive") != nullptr; }));
  EXPECT_EQ(root.selection(), SidebarItem::archive);
}

TEST_F(DashboardFixture, WithAnArchiveButNoSourceOnlyTheSourcesButtonIsOffered) {
  registered(SourceKind::nas, "Archiv");
  registered(SourceKind::backup, "Sicherung");
  auto& m = start();
  auto view = dashboard(m);
  EXPECT_TRUE(view->findChild<QWidget*>("welcomeCard")->isVisible());
  EXPECT_FALSE(button(*view, "setArchiveButton")->isVisible());
  EXPECT_TRUE(button(*view, "addSourcesButton")->isVisible());
  EXPECT_EQ(tile(*view, "Archiv"), "0 Dateien");
  // An archive without contents has no share to show, hence the dash, and never having made a
  // backup raises no warning.
  EXPECT_EQ(tile(*view, "Backup"), "–");
  EXPECT_TRUE(warnings(*view).isEmpty());
  EXPECT_FALSE(view->findChild<QWidget*>("warningsCard")->isVisible());
  // The archive and the backup are listed too, without a divider after the last.
  const auto rows = view->findChildren<DashboardSourceRow*>();
  // Stops here on a wrong count, since the lines below index both rows.
  ASSERT_EQ(rows.size(), 2);
  // The backup comes first although the archive was registered first, so the list does not follow
  // the order of registration.
  EXPECT_EQ(rows[0]->subtitle(), "Backup · noch nicht gescannt");
  EXPECT_EQ(rows[1]->subtitle(), "Archiv · noch nicht gescannt");
  EXPECT_TRUE(rows[0]->findChild<QPushButton*>("verifyButton"));
}

TEST_F(DashboardFixture, ARunningJobShowsItsCountAndHoldsEveryButton) {
  registered(SourceKind::googleTakeout, "Takeout");
  auto& m = start();
  auto view = dashboard(m);
  auto* row = view->findChild<DashboardSourceRow*>();
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->findChild<QPushButton*>("scanButton")->isEnabled());
  EXPECT_TRUE(view->findChild<QWidget*>("analysisHint")->isVisible());

  // Shared with the job by copy, so the flag stays valid for the worker even if a failed ASSERT
  // ends the test early.
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Holds the job open until the test releases it, so the running state can be inspected without
  // racing against its end. The loop also watches the stop token, so a cancelled job finishes
  // without being released.
  m.run("Warten", [released](OrrinDatabase&, const AppModel::Progress& progress, std::stop_token stop) {
    progress({.phase = ScanProgress::Phase::hashing, .processed = 17, .total = 250});
    while (!*released && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("fertig");
  });
  auto* count = view->findChild<QLabel*>("jobCount");
  // The progress is reported from the job and shown by the view later, so both visibility and text
  // are polled.
  EXPECT_TRUE(waitFor([&] { return count->isVisible() && count->text() == "17 von 250"; }));
  // The title joins the job's name with the words for the phase reported above.
  EXPECT_EQ(view->findChild<QLabel*>("jobTitle")->text(), "Läuft: Warten – Prüfsummen berechnen");
  EXPECT_FALSE(row->findChild<QPushButton*>("scanButton")->isEnabled());
  EXPECT_FALSE(row->findChild<QPushButton*>("verifyButton")->isEnabled());
  EXPECT_FALSE(view->findChild<QWidget*>("analysisHint")->isVisible());
  *released = true;
  // Once the card is gone the job has ended, and the row's button must be usable again.
  EXPECT_TRUE(waitFor([&] { return !view->findChild<QWidget*>("jobCard")->isVisible(); }));
  EXPECT_TRUE(row->findChild<QPushButton*>("scanButton")->isEnabled());
}

TEST_F(DashboardFixture, ASourceKeepsItsLastRunWhenOthersRanFiftyTimesSince) {
  const auto quiet = registered(SourceKind::externalArchive, "Platte");
  const auto busy = registered(SourceKind::oneDrive, "OneDrive");
  {
    OrrinDatabase db(databaseURL());
    db.finishScan(db.beginScan(quiet, "full"), "completed", 12345, std::nullopt);
    // The 55 newer runs push the quiet source's only run out of a list of the latest fifty, so its
    // row is right only if the last run is found for each source separately.
    for (int i = 0; i < 55; ++i) db.finishScan(db.beginScan(busy, "full"), "completed", 2, std::nullopt);
    db.beginScan(busy, "full");  // never closed: the application ended during the scan
  }
  auto& m = start();
  auto view = dashboard(m);
  const auto subtitle = [&](std::int64_t id) {
    return view->findChild<DashboardSourceRow*>("dashboardSourceRow." + QString::number(id))->subtitle();
  };
  // The date in between depends on when the test runs, so only the start and the end are compared.
  EXPECT_TRUE(subtitle(quiet).startsWith("Ordner (NAS oder Festplatte) · letzter Lauf ")) << subtitle(quiet).toStdString();
  EXPECT_TRUE(subtitle(quiet).endsWith(" · abgeschlossen · 12.345 Dateien")) << subtitle(quiet).toStdString();
  // No process runs that scan any more: it is closed as cancelled.
  EXPECT_TRUE(waitFor([&] { return subtitle(busy).endsWith(" · abgebrochen · 0 Dateien"); }))
      << subtitle(busy).toStdString();
}

TEST_F(DashboardFixture, AStoreRowShowsItsLastInventoryNotTheRunItsCopiesWereRecordedWith) {
  const auto archive = registered(SourceKind::nas, "Archiv");
  const auto backup = registered(SourceKind::backup, "Sicherung");
  {
    OrrinDatabase db(databaseURL());
    db.finishScan(db.beginScan(archive, "full"), "completed", 10, std::nullopt);
    // Newer than the inventory above, so a row that simply took the latest run would lose the 10
    // files.
    db.recordRun(archive, "completed");  // an import's copies
    db.recordRun(backup, "completed");   // a backup fill's copies
  }
  auto& m = start();
  auto view = dashboard(m);
  const auto subtitle = [&](std::int64_t id) {
    return view->findChild<DashboardSourceRow*>("dashboardSourceRow." + QString::number(id))->subtitle();
  };
  EXPECT_TRUE(subtitle(archive).endsWith(" · abgeschlossen · 10 Dateien")) << subtitle(archive).toStdString();
  // Its only run was recorded for copies, and that does not count as a scan.
  EXPECT_EQ(subtitle(backup), "Backup · noch nicht gescannt");
}

TEST_F(DashboardFixture, AnUnreachableFolderOffersNeitherCheckNorScanAndSaysWhyAndThePhotoLibraryHasNoCheck) {
  const auto away = registered(SourceKind::externalArchive, "Weg");
  // Called on the spot, so the database object ends before the model starts. The photo library has
  // no folder, which is why it cannot go through registered().
  const auto photos = [&] {
    OrrinDatabase db(databaseURL());
    return db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  }();
  auto p = ports();
  // The folder "Weg" does exist on disk, since registered() created it; it is offline only because
  // this port says so. It has to be replaced before start() receives the ports.
  p.reachability = [](const Source& s) {
    return s.name == "Weg" ? SourceAccess::Status::offline("nicht da") : SourceAccess::Status::online();
  };
  auto& m = start(p);
  // Waits until the model knows the folder's state, so the view is built with it.
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().contains(away); }));
  auto view = dashboard(m);
  auto* folder = view->findChild<DashboardSourceRow*>("dashboardSourceRow." + QString::number(away));
  auto* library = view->findChild<DashboardSourceRow*>("dashboardSourceRow." + QString::number(photos));
  EXPECT_TRUE(waitFor([&] { return !folder->findChild<QPushButton*>("scanButton")->isEnabled(); }));
  EXPECT_FALSE(folder->findChild<QPushButton*>("verifyButton")->isEnabled());
  // Beside them, the store's state in its card's words.
  EXPECT_EQ(folder->findChild<SourceStatusLabel*>("sourceStatus")->text(), "offline – Datenträger nicht angeschlossen");
  // The library has no check button at all, whereas the folder has one that is disabled; findChild
  // returns null here.
  EXPECT_FALSE(library->findChild<QPushButton*>("verifyButton"));
  EXPECT_TRUE(library->findChild<QPushButton*>("scanButton")->isEnabled());
}

TEST_F(DashboardFixture, EveryTabStopShowsWhereTheFocusIs) {
  // The three sources give the screen rows with buttons, and so enough tab stops to walk through.
  registered(SourceKind::nas, "Archiv");
  registered(SourceKind::backup, "Sicherung");
  registered(SourceKind::externalArchive, "Kamera");
  auto& m = start();
  auto view = dashboard(m);
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  // Each stop's picture without the focus, taken while a button outside the screen holds it.
  auto* away = new QPushButton(QStringLiteral("anderswo"), view.get());
  away->move(0, 0);
  away->show();
  away->setFocus();
  // Maps each visible widget that accepts Tab to its look without the focus.
  std::map<QWidget*, QImage> unfocused;
  for (auto* widget : view->findChildren<QWidget*>())
    if (widget != away && widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus))
      unfocused[widget] = widget->grab().toImage();
  // Then through the chain with the Tab key, as the user goes.
  QStringList unmarked;
  int stops = 0;
  // The limit ends the test if the focus gets caught between a few widgets and never returns to
  // the outside button.
  for (int press = 0; press < 100; ++press) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* stop = QApplication::focusWidget();
    if (!stop || stop == away) break;
    ++stops;
    // A stop that was not recorded above has nothing to be compared with and is only counted. An
    // identical picture means the focus leaves no visible mark, and the stop is noted by class and
    // object name.
    const auto before = unfocused.find(stop);
    if (before != unfocused.end() && stop->grab().toImage() == before->second)
      unmarked << QString::fromLatin1(stop->metaObject()->className()) + QLatin1Char(' ') + stop->objectName();
  }
  // Without a minimum, a chain that ends at once would pass with nothing examined.
  EXPECT_GE(stops, 4);
  EXPECT_TRUE(unmarked.isEmpty()) << unmarked.join(u", ").toStdString();
}
