/*
 * Checks the backup screen at two levels. The first tests call the pure functions for hints,
 * titles and button rules with fixed values. The rest build a real database, model and BackupView
 * on temporary folders, run real scans, copies and restores, and read the result from widgets
 * found by object name. Reachability and free space come from fixture fields that the model's
 * ports read on each call, so a test can unplug a store while the model runs. Jobs and reloads are
 * asynchronous: a test acts, waits for the job or for a settled view, and then compares.
 */
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>

#include <map>
#include <mutex>
#include <set>

#include "AppFixture.hpp"
#include "Formatting.hpp"
#include "HashEngine/FileHasher.hpp"
#include "QtConversions.hpp"
#include "SourceRoots.hpp"
#include "Storage/SourceAccess.hpp"
#include "Views/Dashboard/BackupStatus.hpp"
#include "Views/Dashboard/BackupView.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Dashboard/DashboardView.hpp"
#include "Views/Shell/SourceComponents.hpp"

/// Failing comparisons show the texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

// --- Hints, titles and button rules ------------------------------------------------------------

TEST(BackupStatus, TheSeparationHintComparesTheRecordedDevices) {
  using Store = DeletionPolicy::StoreDevice;
  // Neither a device nor the mark that it cannot be told: the state of a store before its scan. It
  // must stay distinct from unidentifiable, because the two lead to different hints.
  const Store unscanned{};
  const Store unidentifiable{.unidentifiable = true};
  const StatusItem unknown{"Gerät noch unbekannt – wird beim Scan von Archiv und Backup ermittelt. Ohne Nachweis gilt "
                           "das Backup nicht als unabhängig.",
                           "questionmark.circle", StatusTint::secondary};
  // Scanning will not make such a device known: the hint says what helps.
  const auto cannotTell = [](const std::string& which) {
    // The cases pass the owner in the genitive, so "des Backups" yields "Das Gerät des Backups
    // lässt sich …". One sentence serves one store or both.
    return StatusItem{"Das Gerät " + which +
                          " lässt sich auf diesem System nicht bestimmen (etwa ein tmpfs oder ein Loop-Gerät) – Archiv "
                          "und Backup auf erkennbaren, getrennten Datenträgern einrichten. Ohne Nachweis gilt das "
                          "Backup nicht als unabhängig.",
                      "exclamationmark.triangle", StatusTint::warning};
  };
  // An archive of nullopt means there is none, which is not the same as an archive that has not
  // been scanned; both end in the same hint unless the backup cannot be identified.
  struct Case {
    const char* what;
    std::optional<Store> archive;
    Store backup;
    StatusItem hint;
  };
  // The rows fix a precedence. An unidentifiable store outranks an unscanned one, since a scan
  // would not settle the question. Equal texts count as the same device just when something
  // follows the prefix: "local:" on both sides gives the unknown hint, not the red one.
  const std::vector<Case> cases{
      {"same device", Store{"local:disk-A"}, Store{"local:disk-A"},
       {"Backup liegt auf demselben Gerät wie das Archiv. Das ist keine unabhängige Sicherung.",
        "exclamationmark.triangle.fill", StatusTint::danger}},
      {"another device", Store{"local:disk-A"}, Store{"remote:10.0.0.2"},
       {"Unabhängig: anderes Gerät als das Archiv", "checkmark.shield",
        StatusTint::ok}},
      {"archive not scanned", unscanned, Store{"local:disk-B"}, unknown},
      {"backup not scanned", Store{"local:disk-A"}, unscanned, unknown},
      {"bare prefixes name no device", Store{"local:"}, Store{"local:"}, unknown},
      {"no archive", std::nullopt, Store{"local:disk-B"}, unknown},
      {"backup cannot be identified", Store{"local:disk-A"}, unidentifiable, cannotTell("des Backups")},
      {"backup cannot be identified, archive not scanned", unscanned, unidentifiable, cannotTell("des Backups")},
      {"archive cannot be identified", unidentifiable, Store{"local:disk-B"}, cannotTell("des Archivs")},
      {"archive cannot be identified, backup not scanned", unidentifiable, unscanned, cannotTell("des Archivs")},
      {"neither can be identified", unidentifiable, unidentifiable, cannotTell("von Archiv und Backup")},
  };
  for (const auto& c : cases) EXPECT_EQ(separationHint(c.archive, c.backup), c.hint) << c.what;
}

// The limit is 30 days of 86,400 seconds, 2,592,000 in all, and it is inclusive: a check exactly
// that old still passes quietly, one second more turns the hint into a warning.
TEST(BackupStatus, TheCheckHintAsksForACheckAfterThirtyDays) {
  constexpr Date now = 1'800'000'000;
  // With no check on record the date text is not used, so an empty one is fine here.
  EXPECT_EQ(checkHint(std::nullopt, now, ""),
            (StatusItem{"Noch nie vollständig geprüft – „Scannen“ ausführen.", "clock.badge.questionmark",
                        StatusTint::warning}));
  EXPECT_EQ(checkHint(now - 2'592'000, now, "01.01.27, 10:00"),
            (StatusItem{"Zuletzt geprüft bzw. gesichert: 01.01.27, 10:00", "clock", StatusTint::secondary}));
  EXPECT_EQ(checkHint(now - 2'592'001, now, "01.01.27, 10:00"),
            (StatusItem{"Zuletzt geprüft bzw. gesichert: 01.01.27, 10:00 – älter als 30 Tage, bitte erneut prüfen",
                        "clock.badge.exclamationmark", StatusTint::warning}));
}

TEST(BackupStatus, ButtonTitlesAndRules) {
  // The arguments are the missing count, their bytes and whether the backup answers. Counts and
  // sizes are written the German way: 1234 becomes "1.234" and 2,500,000 bytes become "2,5 MB".
  EXPECT_EQ(copyTitle(0, 0, true), "Backup ist vollständig");
  EXPECT_EQ(copyTitle(1234, 2'500'000, true), "1.234 fehlende ins Backup kopieren (2,5 MB)");
  // A known shortfall is still named when the backup does not answer; it is the claim of
  // completeness that needs an answer.
  EXPECT_EQ(copyTitle(1234, 2'500'000, false), "1.234 fehlende ins Backup kopieren (2,5 MB)");
  // Complete only on the word of a backup that answers, and of figures read for it.
  EXPECT_EQ(copyTitle(0, 0, false), "Fehlende ins Backup kopieren");
  // No count means the figures have not been read, which must not be taken for zero missing.
  EXPECT_EQ(copyTitle(std::nullopt, 0, true), "Fehlende ins Backup kopieren");
  EXPECT_EQ(restoreTitle(0), "Nichts wiederherzustellen");
  EXPECT_EQ(restoreTitle(1), "1 wiederherstellen");

  // The first two flags of the expected buttons are the backup's own checks, the last two are
  // copying and restoring.
  struct Case {
    BackupSituation situation;
    BackupButtons allowed;
  };
  // Fields left out keep their defaults, which is why the first row need not say that both stores
  // are online. The row with nothing but an archive shows that copying and restoring also need
  // something to do.
  const std::vector<Case> cases{
      {{.hasArchive = true, .toBackup = 2, .toRestore = 1}, {true, true, true, true}},
      // Copying and restoring need both stores; the backup's checks only the backup.
      {{.hasArchive = true, .online = false, .toBackup = 2, .toRestore = 1}, {false, false, false, false}},
      {{.hasArchive = true, .archiveOnline = false, .toBackup = 2, .toRestore = 1}, {true, true, false, false}},
      {{.jobRuns = true, .hasArchive = true, .toBackup = 2, .toRestore = 1}, {false, false, false, false}},
      {{.hasArchive = true}, {true, true, false, false}},
      {{.hasArchive = false, .toBackup = 2, .toRestore = 1}, {true, true, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(backupButtons(c.situation), c.allowed);
}

// --- The screen with real jobs ---------------------------------------------------------------

struct BackupScreen : AppFixture {
  /// Read by the model's probe threads while the test changes it.
  std::mutex offlineMutex;
  // Ids whose store the reachability port reports as disconnected. Like the set below, it is read
  // under offlineMutex.
  std::set<std::int64_t> offline;
  std::set<std::int64_t> silent;  ///< there, but they do not answer
  // Replaces the whole set, so an empty one reconnects all stores listed here. The model is not
  // told: callers refresh it and wait until isOnline follows.
  void setOffline(std::set<std::int64_t> ids) {
    std::lock_guard lock(offlineMutex);
    offline = std::move(ids);
  }
  // What the volumeSpace port answers on each call. It stays empty, meaning no statement about
  // space, until a test sets it.
  std::optional<VolumeSpace> volume;
  // Filled by startWithArchiveAndBackup; 0 until then.
  std::int64_t archiveID = 0, backupID = 0;

  fs::path nas() const { return dir / "nas"; }
  fs::path backupRoot() const { return dir / "backup"; }

  // Works on a database connection of its own that closes on return, and is used before the model
  // starts. The folder is created first, so the bookmark is made for one that exists.
  std::int64_t addSource(SourceKind kind, const std::string& name, const fs::path& root) {
    fs::create_directories(root);
    OrrinDatabase db(databaseURL());
    return db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true), std::nullopt, std::nullopt);
  }

  /// An archive of `files` files and an empty backup "B", both scanned, on separate devices.
  AppModel& startWithArchiveAndBackup(int files = 5) {
    // The number in the text gives each file bytes of its own. Equal bytes would be one content,
    // and the expected counts of missing files would no longer match the number of files.
    for (int i = 1; i <= files; ++i) writeFile(nas() / "2024" / ("bild" + std::to_string(i) + ".jpg"), "Bild " + std::to_string(i));
    archiveID = addSource(SourceKind::nas, "Archiv", nas());
    backupID = addSource(SourceKind::backup, "B", backupRoot());
    // Starts from the fixture's ports and replaces two of them. The lambdas capture the fixture,
    // not values, so later changes to its fields reach the running model.
    auto p = ports();
    p.volumeSpace = [this](const fs::path&) { return volume; };
    // A listed id gets a made-up status, with offline checked before silent; the rest are judged
    // by the real folder on disk.
    p.reachability = [this](const Source& source) {
      {
        // The lock ends with this block, before the real status check touches the disk, so a slow
        // check does not hold up the test thread.
        std::lock_guard lock(offlineMutex);
        if (offline.contains(source.id)) return SourceAccess::Status::offline("getrennt");
        if (silent.contains(source.id)) return SourceAccess::Status::offline(SourceRoots::noAnswer);
      }
      return SourceAccess::status(source);
    };
    auto& m = start(std::move(p));
    // The backup's scan begins once the archive's has ended, because finished waits for the job.
    finished([&] { m.scan(source(archiveID)); });
    finished([&] { m.scan(source(backupID)); });
    // Both folders lie on the test machine's one disk; the scan recorded that.
    m.db()->setDeviceID(archiveID, "local:disk-A");
    m.db()->setDeviceID(backupID, "local:disk-B");
    // The device ids were written straight to the database, past the model. Without a refresh its
    // sources would still carry what the scans recorded, and the separation hint would be wrong.
    bool refreshed = false;
    m.refresh([&] { refreshed = true; });
    EXPECT_TRUE(waitFor([&] { return refreshed; }));
    return m;
  }

  // Returns a copy of what the model holds at this moment, so call it again after a refresh. An
  // unknown id fails the test and yields an empty Source.
  Source source(std::int64_t id) const {
    for (const auto& s : model->sources())
      if (s.id == id) return s;
    ADD_FAILURE() << "no source " << id;
    return {};
  }

  /// Starts an action and waits until the job it started has ended; the message it left.
  QString finished(const std::function<void()>& action) {
    // Both messages go first: the wait below takes a shown message as the sign of the end, and one
    // left over from an earlier job would end it too soon.
    model->setMessage(std::nullopt);
    model->setErrorMessage(std::nullopt);
    action();
    // The absence of a job is not enough, as it also holds before the action has started one. A
    // result or an error must have appeared as well.
    EXPECT_TRUE(waitFor([&] { return !model->job() && (resultShown(*model) || model->errorMessage()); }));
    return model->message().value_or(model->errorMessage().value_or(""));
  }

  // The caller owns the view, which works on the model passed in and so has to be destroyed before
  // it.
  std::unique_ptr<BackupView> screen(AppModel& m) {
    auto view = std::make_unique<BackupView>(m);
    view->resize(1000, 900);
    view->show();
    EXPECT_TRUE(waitFor([&] { return view->settled(); }));
    return view;
  }

  // Cards carry the source id in their object name: id 2 is found as "backupCard.2".
  static QWidget& card(QWidget& view, std::int64_t id) {
    auto* found = view.findChild<QWidget*>("backupCard." + QString::number(id));
    EXPECT_TRUE(found) << id;
    return *found;
  }
  static QPushButton* button(QWidget& card, const QString& name) { return card.findChild<QPushButton*>(name); }
  // Tiles are named after their title, so the visible word "Ohne Backup" is also the key to look
  // one up.
  static QString tile(QWidget& view, const QString& title) { return view.findChild<StatTile*>("tile." + title)->value(); }
  /// Waits for a load that shows `ready`.
  static bool shows(BackupView& view, const std::function<bool()>& ready) {
    // settled is asked first, so ready does not run while a load is under way and may look up
    // widgets without care for half-built states.
    return waitFor([&] { return view.settled() && ready(); });
  }
};

// With no sources at all the figures must be absent, not just zero. Adding a backup from this
// state has to work without leaving the screen.
TEST_F(BackupScreen, NoBackupShowsOnlyTheHint) {
  auto& m = start();
  auto view = screen(m);
  EXPECT_TRUE(view->findChild<EmptyHint*>("noBackupHint"));
  EXPECT_TRUE(view->findChild<QWidget*>("noArchiveWarning"));
  EXPECT_FALSE(view->findChild<QWidget*>("backupFigures"));
  m.setErrorMessage(std::nullopt);
  // What the folder panel will answer when asked. It has to be set before the click that opens the
  // panel.
  folders->answers = {dir / "neu"};
  fs::create_directories(dir / "neu");
  view->findChild<QPushButton*>("addBackupButton")->click();
  EXPECT_TRUE(waitFor([&] { return m.backups().size() == 1; }));
  // The model learns of the new backup before the view has loaded again, so the card needs a wait
  // of its own.
  EXPECT_TRUE(waitFor([&] { return view->findChild<QWidget*>("backupCard." + QString::number(m.backups()[0].id)); }));
}

// Copying and restoring need both stores, the checks only the backup: what
// a store that is away cannot do is unavailable, and why stands beside it
// before anything is asked.
TEST_F(BackupScreen, AStoreThatIsAwayDisablesWhatNeedsItAndSaysWhyBeforeAnyQuestion) {
  // The expected state is keyed by the buttons' object names. The reason names the store that is
  // away by its own name, B or Archiv.
  struct Case {
    const char* away;
    std::map<std::string, bool> enabled;
    QString reason;
  };
  const Case cases[] = {
      {"backup",
       {{"scanButton", false}, {"verifyButton", false}, {"copyButton", false}, {"restoreButton", false}},
       "„B“ ist offline – Datenträger nicht angeschlossen"},
      {"archive",
       {{"scanButton", true}, {"verifyButton", true}, {"copyButton", false}, {"restoreButton", false}},
       "„Archiv“ ist offline – Datenträger nicht angeschlossen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.away);
    // Each round starts from empty folders with both stores connected. Files or records left by
    // the first round would change the counts of the second.
    fs::remove_all(dir / "data");
    fs::remove_all(nas());
    fs::remove_all(backupRoot());
    setOffline({});
    // Lies in the backup but not in the archive, which makes one file to restore. It must be
    // written before the scans, or they would not record it.
    writeFile(backupRoot() / "alt.jpg", "nur in der Sicherung");
    auto& m = startWithArchiveAndBackup();
    const auto away = std::string(c.away) == "backup" ? backupID : archiveID;
    // Taken away after the scans, which need both stores within reach.
    setOffline({away});
    bool refreshed = false;
    m.refresh([&] { refreshed = true; });
    // The refresh callback and the new status are both awaited, since the view should be built on
    // a model that already knows the store is away.
    ASSERT_TRUE(waitFor([&] { return refreshed && !m.isOnline(source(away)); }));
    auto view = screen(m);
    auto& shown = card(*view, backupID);
    EXPECT_EQ(button(shown, "restoreButton")->text(), "1 wiederherstellen");
    // The figures come from the last scans and stay readable while a store is away. The five files
    // hold "Bild 1" to "Bild 5", 6 bytes each, hence 30 bytes.
    EXPECT_EQ(button(shown, "copyButton")->text(),
              "5 fehlende ins Backup kopieren (" + toQString(fileByteCount(30)) + ")");
    for (const auto& [name, enabled] : c.enabled)
      EXPECT_EQ(button(shown, QString::fromStdString(name))->isEnabled(), enabled) << name;
    auto* reason = shown.findChild<SymbolLabel*>("unavailableReason");
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->isVisibleTo(view.get()));
    EXPECT_EQ(reason->text(), c.reason);

    m.setMessage(std::nullopt);
    // Qt ignores click() on a disabled button. The checks below prove that nothing follows: no
    // dialog, no question, no folder panel and no copied file.
    for (const auto* name : {"copyButton", "restoreButton"}) button(shown, name)->click();
    // Lets anything a click might have set going come to its end first; otherwise the checks for
    // absence could pass just by being early.
    drain(m);
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_FALSE(view->restoreConfirmation()->isVisible());
    EXPECT_TRUE(folders->requests.empty());
    EXPECT_FALSE(fs::exists(backupRoot() / "2024"));

    // Back again: the reason goes, the buttons come back.
    setOffline({});
    refreshed = false;
    m.refresh([&] { refreshed = true; });
    ASSERT_TRUE(waitFor([&] { return refreshed && m.isOnline(source(away)); }));
    // shown and reason are the widgets found before the store came back, so this also relies on
    // the card being updated in place rather than rebuilt.
    EXPECT_TRUE(waitFor([&] { return button(shown, "copyButton")->isEnabled(); }));
    EXPECT_FALSE(reason->isVisibleTo(view.get()));
    // The view goes before the model it refers to, and the model before the next round deletes the
    // files beneath it.
    view.reset();
    model.reset();
  }
}

TEST_F(BackupScreen, ABackupIsCompleteOnlyWhileItAnswers) {
  auto& m = startWithArchiveAndBackup();
  auto view = screen(m);
  // The copy has to write into the backup and asks for access; the panel answers with the backup's
  // own folder.
  folders->answers = {backupRoot()};
  button(card(*view, backupID), "copyButton")->click();
  ASSERT_TRUE(shows(*view, [&] { return tile(*view, "Ohne Backup") == "0"; }));
  EXPECT_EQ(button(card(*view, backupID), "copyButton")->text(), "Backup ist vollständig");

  // The figures still say nothing is missing; a backup that does not answer cannot confirm them.
  {
    std::lock_guard lock(offlineMutex);
    // Silent rather than offline, because the reason reads differently: "antwortet nicht" instead
    // of "ist offline – …".
    silent = {backupID};
  }
  bool refreshed = false;
  m.refresh([&] { refreshed = true; });
  ASSERT_TRUE(waitFor([&] { return refreshed && !m.isOnline(source(backupID)); }));
  // The card is looked up again on each poll, so the wait does not depend on a reload keeping the
  // same widget.
  EXPECT_TRUE(waitFor([&] { return button(card(*view, backupID), "copyButton")->text() == "Fehlende ins Backup kopieren"; }))
      << button(card(*view, backupID), "copyButton")->text().toStdString();
  EXPECT_FALSE(button(card(*view, backupID), "copyButton")->isEnabled());
  EXPECT_EQ(card(*view, backupID).findChild<SymbolLabel*>("unavailableReason")->text(), "„B“ antwortet nicht");
}

TEST_F(BackupScreen, ABackupWhoseDeviceCannotBeIdentifiedSaysWhatHelps) {
  auto& m = startWithArchiveAndBackup();
  // A scan of a backup on a tmpfs records no device: the system cannot tell it.
  m.db()->setDeviceID(backupID, std::nullopt);
  // The backup has been scanned and yet has no device, and this combination is what the screen
  // takes for unidentifiable. Without the earlier scan the hint would ask for one instead.
  bool refreshed = false;
  m.refresh([&] { refreshed = true; });
  ASSERT_TRUE(waitFor([&] { return refreshed; }));
  auto view = screen(m);
  auto& c = card(*view, backupID);
  const QString expected = QStringLiteral(
      "Das Gerät des Backups lässt sich auf diesem System nicht bestimmen (etwa ein tmpfs oder ein Loop-Gerät) – "
      "Archiv und Backup auf erkennbaren, getrennten Datenträgern einrichten. Ohne Nachweis gilt das Backup nicht "
      "als unabhängig.");
  EXPECT_TRUE(shows(*view, [&] { return c.findChild<SymbolLabel*>("separationHint")->text() == expected; }))
      << c.findChild<SymbolLabel*>("separationHint")->text().toStdString();
  EXPECT_EQ(c.findChild<SymbolLabel*>("separationHint")->property("tint"), Theme::name(Theme::Tint::warning));
}

// One run through the life of a backup: a refused copy, a full copy, a loss in the archive and its
// restoration. Each step builds on the state the one before it left, so the order matters.
TEST_F(BackupScreen, FillingCheckingAndRestoringThroughTheScreen) {
  auto& m = startWithArchiveAndBackup();
  auto view = screen(m);
  auto& c = card(*view, backupID);
  EXPECT_EQ(c.findChild<SymbolLabel*>("separationHint")->text(),
            "Unabhängig: anderes Gerät als das Archiv");
  // The rest of the text is the time of the scan and changes from run to run, so the fixed
  // beginning is compared.
  EXPECT_TRUE(c.findChild<SymbolLabel*>("checkHint")->text().startsWith("Zuletzt geprüft bzw. gesichert: "));
  EXPECT_EQ(tile(*view, "Ohne Backup"), "5");
  EXPECT_EQ(view->findChild<LocationTable*>("missingTable")->locationModel()->rowCount(), 5);
  EXPECT_EQ(button(c, "restoreButton")->text(), "Nichts wiederherzustellen");
  EXPECT_FALSE(button(c, "restoreButton")->isEnabled());

  // A volume that reports no free space at all refuses the copy.
  volume = VolumeSpace{0, 1'000'000};
  folders->answers = {backupRoot()};
  button(c, "copyButton")->click();
  EXPECT_TRUE(waitFor([&] { return m.errorMessage().has_value(); }));
  EXPECT_TRUE(m.errorMessage()->startsWith("Nicht genug Speicherplatz auf „B“")) << m.errorMessage()->toStdString();
  // The refusal comes before the first write: not even the year's folder has been created.
  EXPECT_FALSE(fs::exists(backupRoot() / "2024"));
  // The port now makes no statement about space, and an unknown amount does not stop a copy.
  volume.reset();

  button(card(*view, backupID), "copyButton")->click();
  EXPECT_TRUE(shows(*view, [&] { return view->findChild<EmptyHint*>("allBackedUpHint")->isVisibleTo(view.get()); }));
  EXPECT_FALSE(view->findChild<LocationTable*>("missingTable")->isVisibleTo(view.get()));
  EXPECT_EQ(tile(*view, "Gesichert"), "5");
  EXPECT_EQ(tile(*view, "Ohne Backup"), "0");
  EXPECT_EQ(view->findChild<EmptyHint*>("allBackedUpHint")->text(), "Alle Archivinhalte sind geprüft im Backup vorhanden");
  EXPECT_EQ(readFile(backupRoot() / "2024/bild3.jpg"), "Bild 3");
  EXPECT_EQ(button(card(*view, backupID), "copyButton")->text(), "Backup ist vollständig");
  {
    // The dashboard shares the model with the open screen, so its tile must show the same result,
    // 5 of 5 files. It lives in a block of its own and is gone before the archive changes.
    DashboardView dashboard(m, [](SidebarItem) {});
    dashboard.show();
    ASSERT_TRUE(waitFor([&] { return dashboard.settled(); }));
    EXPECT_EQ(dashboard.findChild<StatTile*>("tile.Backup")->value(), "100 % gesichert");
  }

  // A file lost from the archive comes back from the backup.
  const auto lost = nas() / "2024/bild3.jpg";
  // Taken while the file still exists, to prove later that the restored bytes are the same.
  const auto digest = FileHasher::sha256(lost).sha256;
  fs::remove(lost);
  // The model knows of the loss only through a scan; until then the file counts as present and
  // there is nothing to restore.
  finished([&] { m.scan(source(archiveID)); });
  // The poll below assigns this variable again, so the click after it goes to the button of the
  // card as it then is.
  auto* restore = button(card(*view, backupID), "restoreButton");
  ASSERT_TRUE(shows(*view, [&] {
    restore = button(card(*view, backupID), "restoreButton");
    return restore->text() == "1 wiederherstellen";
  }));
  restore->click();
  auto* question = view->restoreConfirmation();
  ASSERT_TRUE(waitFor([&] { return question->isVisible(); }));
  EXPECT_EQ(question->text(), "Aus „B“ wiederherstellen?");
  // Restoring writes into the archive, so this time the access panel is answered with the
  // archive's folder.
  folders->answers = {nas()};
  question->restoreButton()->click();
  // Not awaited: the question lets go of its backup within the click itself.
  EXPECT_FALSE(question->backup());
  // The file can appear before the job has finished its records, so the end of the job is awaited
  // too.
  EXPECT_TRUE(waitFor([&] { return fs::exists(lost) && !m.job(); }));
  EXPECT_EQ(FileHasher::sha256(lost).sha256, digest);
  EXPECT_EQ(m.db()->archiveOverview(archiveID).lastCheck->kind, "restore");
}

TEST_F(BackupScreen, AReloadKeepsTheListsPlaceAndMenuAndMakesNothingAnewWhenNothingChanged) {
  // Forty rows are more than the table can show at once. The assertion on the scroll position
  // below guards this, as the test would prove nothing with a list that fits.
  auto& m = startWithArchiveAndBackup(40);
  auto view = screen(m);
  auto* table = view->findChild<LocationTable*>("missingTable");
  ASSERT_EQ(table->locationModel()->rowCount(), 40);
  table->scrollToBottom();
  const int scrolled = table->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  // Row 35 of 0 to 39 is near the end and in view after scrolling down, so it has a rectangle that
  // can be clicked.
  const auto row = table->model()->index(35, LocationTableModel::pathColumn);
  table->setCurrentIndex(row);
  // The file's id, not its row number, tells whether the same entry is still current after a
  // reload.
  const auto currentID = table->locationModel()->locations()[35].id;
  const auto at = table->visualRect(row).center();
  // Sent to the viewport, because item views receive mouse events there and visualRect is in its
  // coordinates.
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(table->viewport(), &click);
  auto* menu = table->findChild<QMenu*>();
  ASSERT_TRUE(menu && menu->isVisible());
  const auto kept = [&] {
    EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(table->locationModel()->locations()[static_cast<std::size_t>(table->currentIndex().row())].id, currentID);
    EXPECT_TRUE(menu->isVisible());
  };

  // Compared after a reload that brings the same data. A view that rebuilt its widgets would not
  // leave the same objects behind.
  const auto before = objectsUnder(*view);
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return view->settled(); }));
  EXPECT_EQ(objectsUnder(*view), before);
  kept();

  // "2025" sorts after "2024", so the new rows join at the end: 40 + 3 = 43. The current row and
  // the scroll position can therefore stay where they are.
  for (int i = 1; i <= 3; ++i) writeFile(nas() / "2025" / ("neu" + std::to_string(i) + ".jpg"), "Neu " + std::to_string(i));
  finished([&] { m.scan(source(archiveID)); });
  EXPECT_TRUE(shows(*view, [&] { return table->locationModel()->rowCount() == 43; }));
  // The same table object, filled anew; a replacement would have lost the position and the open
  // menu.
  EXPECT_EQ(view->findChild<LocationTable*>("missingTable"), table);
  EXPECT_EQ(tile(*view, "Ohne Backup"), "43");
  kept();
}

TEST_F(BackupScreen, AListLongerThanAPageReachesItsLastFileWhenScrolledToTheEnd) {
  // More pages than the first read made room for.
  constexpr int files = 1250;
  auto& m = startWithArchiveAndBackup(files);
  auto view = screen(m);
  // The tile counts all missing files from the start, while the table has read just part of them.
  EXPECT_EQ(tile(*view, "Ohne Backup"), "1.250");
  auto* table = view->findChild<LocationTable*>("missingTable");
  // If the first read already held all rows, scrolling would show nothing about paging.
  ASSERT_LT(table->locationModel()->rowCount(), files);
  ASSERT_TRUE(scrolledToEnd(*table));
  // Every file once, by path.
  std::vector<std::string> paths;
  // The comparison is with a sorted copy freed of duplicates. It holds just when the paths ascend
  // with no repeat, and together with the count of 1,250 that rules out a page read twice, skipped
  // or out of order.
  for (const auto& location : table->locationModel()->locations()) paths.push_back(location.relPath);
  auto expected = paths;
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(files));
  EXPECT_EQ(paths, expected);
  // Paths sort as text, not by number: "bild999" comes after "bild1250" because 9 is greater than
  // 1.
  EXPECT_EQ(paths.back(), "2024/bild999.jpg");
}
