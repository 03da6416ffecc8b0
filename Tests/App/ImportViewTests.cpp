/*
 * Checks the import screen in two layers. The text tests hand plain counts and facts to the
 * functions that word the blocker, the tiles, the notes and the question, so they need neither a
 * model nor a widget. The screen tests register sources in the database, start a model on real
 * folders, find widgets by object name and compare what is shown, asked for and copied. Jobs and
 * reads end asynchronously, so a test waits for a state before it reads the values that depend on
 * it. Answers for the folder chooser are queued before the click that leads to the prompt.
 */
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <atomic>
#include <thread>

#include "AppFixture.hpp"
#include "HashEngine/FileHasher.hpp"
#include "Database/SQLite.hpp"
#include "QtConversions.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/Content.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Support/MediaFixtures.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Sources/ImportHistoryView.hpp"
#include "Views/Sources/ImportView.hpp"
#include "Views/Shell/SourceComponents.hpp"
#include "Views/Sources/SourcesView.hpp"

/// Failing comparisons show the texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

// --- Texts ------------------------------------------------------------------------

TEST(ImportTexts, TheFirstReasonThatHoldsBlocksTheImport) {
  // Three previews for the states told apart at the end of the table: 5 files to copy, 5 files
  // that are all duplicates, and a scan that counted nothing and is treated like no scan.
  const ImportPreview scanned{.total = 5, .newFiles = 5};
  const ImportPreview archived{.total = 5, .newFiles = 0, .duplicates = 5};
  const ImportPreview empty{};
  struct Case {
    ImportFacts facts;
    // Empty when nothing stands in the way of the import.
    std::optional<std::string> blocker;
    // Whether a scan is offered beside the reason. It is expected where a source is chosen and
    // reachable, no job runs and there is no preview or one that counts 0 files.
    bool scanNow;
  };
  const std::string away = "„Kamera“ ist offline – Datenträger nicht angeschlossen";
  const std::string archiveAway = "„NAS“ antwortet nicht";
  // Several rows set more than one obstacle, and the expected text shows which ranks first: no
  // source, then no archive, then a source that is away, then an archive that is away, then a
  // running job. The first row has four obstacles and still asks just for a source. A new reason
  // needs a row that pairs it with its neighbours in this order.
  const Case cases[] = {
      {{.sourceChosen = false, .archiveSet = false, .sourceUnavailable = away, .jobRunning = true}, "Quelle wählen",
       false},
      {{.sourceChosen = true, .archiveSet = false, .sourceUnavailable = away, .jobRunning = true},
       "Kein Archiv festgelegt (Bereich „Archiv“)", false},
      {{.sourceChosen = true, .archiveSet = false}, "Kein Archiv festgelegt (Bereich „Archiv“)", true},
      // Waiting for the job would not connect the source.
      {{.sourceChosen = true, .archiveSet = true, .sourceUnavailable = away, .jobRunning = true, .preview = scanned},
       away, false},
      // Nor the archive: the import is held before anything is asked.
      {{.sourceChosen = true, .archiveSet = true, .archiveUnavailable = archiveAway, .jobRunning = true,
        .preview = scanned},
       archiveAway, false},
      {{.sourceChosen = true, .archiveSet = true, .sourceUnavailable = away, .archiveUnavailable = archiveAway,
        .preview = scanned},
       away, false},
      {{.sourceChosen = true, .archiveSet = true, .jobRunning = true, .preview = scanned},
       "Es läuft bereits ein Vorgang", false},
      {{.sourceChosen = true, .archiveSet = true}, "Quelle noch nicht gescannt – zuerst „Scannen“", true},
      {{.sourceChosen = true, .archiveSet = true, .preview = empty}, "Quelle noch nicht gescannt – zuerst „Scannen“",
       true},
      {{.sourceChosen = true, .archiveSet = true, .preview = archived},
       "Alles bereits im Archiv – nichts zu importieren", false},
      {{.sourceChosen = true, .archiveSet = true, .preview = scanned}, std::nullopt, false},
  };
  // Both functions get the same facts, so the offer to scan cannot drift away from the reason it
  // stands beside. The expected blocker is printed to tell which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(importBlocker(c.facts), c.blocker) << c.blocker.value_or("none");
    EXPECT_EQ(offersScanNow(c.facts), c.scanNow) << c.blocker.value_or("none");
  }
}

// Compares the tints by position. With zero counts the fourth to sixth tiles are `ok`; with 1, 2
// and 3 problems they turn to warning, danger and warning. The other five keep their tint, so
// inserting or moving a tile changes both expected lists.
TEST(ImportTexts, TilesAreTintedByWhatTheyCount) {
  const auto tones = [](const ImportPreview& preview) {
    std::vector<PreviewTone> tones;
    for (const auto& tile : previewTiles(preview)) tones.push_back(tile.tone);
    return tones;
  };
  using enum PreviewTone;
  EXPECT_EQ(tones({}), (std::vector{accent, ok, accent, ok, ok, ok, accent, accent}));
  EXPECT_EQ(tones({.nameConflicts = 1, .damaged = 2, .withoutDate = 3}),
            (std::vector{accent, ok, accent, warning, danger, warning, accent, accent}));

  // Figures are formatted the German way: 12345 is grouped as "12.345", and 0 bytes are spelled
  // "Null Byte". The first and last tiles are compared whole, so their label and symbol are fixed
  // here too.
  const auto tiles = previewTiles({.total = 12345, .newFiles = 3, .extraBytes = 0});
  EXPECT_EQ(tiles.front(), (PreviewTile{"Dateien gesamt", "12.345", "doc.on.doc", accent}));
  EXPECT_EQ(tiles[1].value, "3");
  EXPECT_EQ(tiles.back(), (PreviewTile{"Zusätzlicher Speicher", "Null Byte", "internaldrive", accent}));
}

TEST(ImportTexts, NotesSpeakOfResourcesOnlyForThePhotoLibrary) {
  // 1234 of 1500 files lack a checksum. A count above 999 shows that the notes group their digits
  // as the tiles do.
  const ImportPreview unhashed{.total = 1500, .unhashed = 1234};
  struct Case {
    std::optional<SourceKind> kind;
    std::string note;
  };
  // The kind of the source decides the advice as well as the noun. Resources of the photo library
  // must be checked before the import, while files of the other kinds are hashed by the import
  // itself. Without a known kind the wording for files applies.
  const Case cases[] = {
      {SourceKind::applePhotos, "1.234 Ressourcen ohne Prüfsumme – vor dem Import „Ressourcen prüfen“."},
      {SourceKind::oneDrive, "1.234 Dateien ohne Prüfsumme – werden beim Import zuerst gelesen und geprüft."},
      {SourceKind::externalArchive, "1.234 Dateien ohne Prüfsumme – werden beim Import zuerst gelesen und geprüft."},
      {std::nullopt, "1.234 Dateien ohne Prüfsumme – werden beim Import zuerst gelesen und geprüft."},
  };
  for (const auto& c : cases) EXPECT_EQ(previewNotes(unhashed, c.kind), std::vector{c.note});

  // New files alone are no reason for a note.
  EXPECT_TRUE(previewNotes({.total = 3, .newFiles = 3}, SourceKind::oneDrive).empty());
  // The notes have an order of their own, not that of the fields: cloud files, equivalent
  // versions, name conflicts, undated files. The last two carry no count, so one conflict reads
  // like many.
  EXPECT_EQ(previewNotes({.equivalent = 2, .nameConflicts = 1, .withoutDate = 1, .placeholders = 7},
                         SourceKind::oneDrive),
            (std::vector<std::string>{
                "7 Dateien liegen nur in der Cloud (z. B. OneDrive). Sie werden beim Import heruntergeladen und dann "
                "geprüft kopiert.",
                "2 Dateien sind durch eine gleichwertige bessere Version bereits archiviert.",
                "Namenskonflikte: unterschiedlicher Inhalt unter gleichem Namen erhält automatisch „Name (2)“ – "
                "zusammengehörige Dateien (RAW/JPEG, Live Photo, AAE) denselben Zusatz.",
                "Dateien ohne verwertbares Aufnahmedatum landen in „Unsortiert“ – es wird kein Datum erfunden.",
            }));
  // One of each speaks in the singular.
  EXPECT_EQ(previewNotes({.equivalent = 1, .placeholders = 1}, SourceKind::oneDrive),
            (std::vector<std::string>{
                "1 Datei liegt nur in der Cloud (z. B. OneDrive). Sie wird beim Import heruntergeladen und dann "
                "geprüft kopiert.",
                "1 Datei ist durch eine gleichwertige bessere Version bereits archiviert.",
            }));
  // With a count of 1 the verb must follow the noun: "wird" where 1.234 files need "werden". The
  // sentence for the photo library has no such verb, so just its noun changes.
  EXPECT_EQ(previewNotes({.unhashed = 1}, SourceKind::googleTakeout),
            std::vector<std::string>{"1 Datei ohne Prüfsumme – wird beim Import zuerst gelesen und geprüft."});
  EXPECT_EQ(previewNotes({.unhashed = 1}, SourceKind::applePhotos),
            std::vector<std::string>{"1 Ressource ohne Prüfsumme – vor dem Import „Ressourcen prüfen“."});
  EXPECT_EQ(importQuestion(5), "5 Dateien ins Archiv übernehmen?");
  EXPECT_EQ(importQuestion(12000), "12.000 Dateien ins Archiv übernehmen?");
}

// --- The screen -------------------------------------------------------------------------

namespace {

// Hashes the bytes on disk afresh, so a copy is compared with its original without relying on the
// digests that the database holds.
Bytes digestOfFile(const fs::path& file) { return FileHasher::sha256(file).sha256; }

// Keeps a camera folder and an archive folder below the test's directory. Sources are registered
// first and the model is started afterwards; `startWithArchive` adds the archive itself, so a test
// registers just its other sources.
struct ImportViewFixture : AppFixture {
  fs::path camera = dir / "kamera";
  fs::path nas = dir / "nas";
  // Stays 0 until `startWithArchive` has registered the archive.
  std::int64_t archiveID = 0;

  /// Four dated photos in three months and a scan without any date.
  std::vector<std::pair<fs::path, fs::path>> writeCamera() {
    // Path below the camera, capture time and the path expected below the archive. B.JPG, taken
    // 2023:07:14, belongs in 2023/07; a null time leaves the file undated, so Scan.JPG belongs in
    // Unsortiert.
    const std::vector<std::tuple<const char*, const char*, const char*>> photos{
        {"DCIM/A.JPG", "2021:03:05 10:00:00", "2021/03/A.JPG"},
        {"DCIM/B.JPG", "2023:07:14 18:30:05", "2023/07/B.JPG"},
        {"DCIM/C.JPG", "2023:07:15 08:00:00", "2023/07/C.JPG"},
        {"Urlaub/D.JPG", "2024:01:05 15:47:10", "2024/01/D.JPG"},
        {"Scan.JPG", nullptr, "Unsortiert/Scan.JPG"},
    };
    std::vector<std::pair<fs::path, fs::path>> placed;
    // The seed rises with each picture, so the five files differ in content. Equal pictures would
    // be counted as duplicates and the expected 5 new files would no longer hold.
    int seed = 1;
    for (const auto& [path, date, archived] : photos) {
      writeJPEG(camera / path, 64, 48, 85, seed++);
      // The date is written into the finished JPEG, so the picture has to exist first.
      if (date) writeExif(camera / path, {{"Exif.Photo.DateTimeOriginal", date}});
      placed.emplace_back(camera / path, nas / archived);
    }
    return placed;
  }

  // The folder is created before its bookmark is made. The bookmark is one for reading, so a
  // source registered here has no write grant and the first import into it has to ask. The
  // database connection ends with this function.
  std::int64_t registered(SourceKind kind, const std::string& name, const fs::path& root) {
    fs::create_directories(root);
    OrrinDatabase db(databaseURL());
    return db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true), std::nullopt,
                        std::nullopt);
  }

  AppModel& startWithArchive(AppPorts p) {
    archiveID = registered(SourceKind::nas, "Archiv", nas);
    auto& m = start(std::move(p));
    // Reachability is answered after the start. Waiting until there are as many states as sources
    // keeps a test from reading buttons and blockers while those answers are still open.
    EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == m.sources().size(); }));
    return m;
  }
  AppModel& startWithArchive() { return startWithArchive(ports()); }

  Source source(std::int64_t id) const {
    for (const auto& s : model->sources())
      if (s.id == id) return s;
    // A function that returns a value cannot use a fatal assertion, so an unknown id is recorded
    // as a failure and the test goes on with an empty source.
    ADD_FAILURE() << "no source " << id;
    return {};
  }

  /// Runs a job through `action` and waits until it has left its message.
  void finished(const std::function<void()>& action) {
    // The old message is cleared first. Otherwise the result of an earlier job would satisfy the
    // wait below, because no job is running yet at the moment the action returns.
    model->setMessage(std::nullopt);
    action();
    ASSERT_TRUE(waitFor([&] { return !model->job() && resultShown(*model); }))
        << toStdString(model->errorMessage().value_or("no message"));
  }

  /// Holds the model's one read connection until the returned flag is set,
  /// a minute at most (a test ended early never sets it).
  std::shared_ptr<std::atomic<bool>> holdReads() {
    // The flag is shared with the waiting read, which may still poll it after the test has let go
    // of its own pointer.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The value read does not matter. The load just occupies the connection, so a preview asked
    // for afterwards queues behind it until the flag is set.
    model->load<int>(
        model.get(),
        [released](OrrinDatabase&) {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          while (!*released && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return 0;
        },
        [](int) {});
    return released;
  }

  /// Waits until every read asked for so far has been answered.
  void readsDone() { test::readsDone(*model); }

  // Empty for a tile that is absent or hidden, so "0" means a zero that the user can see.
  // `isVisibleTo` asks about hiding within the view and does not depend on the window being on
  // screen.
  static QString tile(QWidget& view, const QString& title) {
    auto* t = view.findChild<StatTile*>("tile." + title);
    return t && t->isVisibleTo(&view) ? t->value() : QString();
  }

  // Empty when the row is hidden, which is how the tests recognise that nothing blocks the import.
  // The row itself must exist.
  static QString blocker(QWidget& view) {
    auto* row = view.findChild<QWidget*>("blockerRow");
    return row->isVisibleTo(&view) ? view.findChild<SymbolLabel*>("blocker")->text() : QString();
  }

  static QStringList notes(QWidget& view) {
    QStringList texts;
    for (auto* note : view.findChildren<QLabel*>("previewNote"))
      if (note->isVisibleTo(&view)) texts << note->text();
    return texts;
  }

  static QPushButton& button(QWidget& within, const char* name) {
    auto* found = within.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return *found;
  }
};

// The label is looked up inside the widget named after the title, because the name `value` alone
// does not say which figure it belongs to.
QLabel* figure(QWidget& card, const QString& title) {
  return card.findChild<QWidget*>("metric." + title)->findChild<QLabel*>("value");
}

}  // namespace

// Follows five photos through the whole screen: 5 on the source's card, in the tile, in the
// question, in the result message and in the history. Each step depends on the one before it, so
// the order of the clicks matters.
TEST_F(ImportViewFixture, AFolderIsAddedScannedPreviewedAndImportedIntoMonthFolders) {
  const auto placed = writeCamera();
  auto& m = startWithArchive();
  SourcesView view(m);
  view.resize(1000, 900);
  view.show();

  // Added as a user does: the menu, then the folder chooser.
  folders->answers = {camera};
  auto* add = view.findChild<AddSourceMenu*>();
  for (auto* action : add->entries()->actions())
    if (action->text() == "Externe Festplatte / SSD") action->trigger();
  ASSERT_TRUE(waitFor([&] { return m.sourcesOfKind(SourceKind::externalArchive).size() == 1; }));
  const auto added = m.sourcesOfKind(SourceKind::externalArchive).front();
  const auto cameraID = added.id;
  // Looks the card up by its id at each use instead of keeping a pointer, so a card that was built
  // anew after a scan is found as well.
  const auto card = [&] { return view.findChild<QWidget*>("sourceCard." + QString::number(cameraID)); };
  ASSERT_TRUE(waitFor([&] { return card() && button(*card(), "scanButton").isEnabled(); }));

  finished([&] { button(*card(), "scanButton").click(); });
  ASSERT_TRUE(waitFor([&] { return card() && figure(*card(), "Noch nicht archiviert")->text() == "5"; }));
  EXPECT_EQ(figure(*card(), "Noch nicht archiviert")->property("tint").toString(), "danger");

  button(*card(), "importButton").click();
  // The tab changes within the click, so nothing is waited for here. The figures on the new screen
  // are loaded later and do need a wait.
  ASSERT_EQ(view.tab(), SourcesTab::importer);
  auto* screen = qobject_cast<ImportView*>(view.content());
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->sourceID(), cameraID);
  EXPECT_EQ(screen->findChild<QComboBox*>("sourcePicker")->currentText(), toQString(added.name));
  EXPECT_EQ(screen->findChild<SymbolLabel*>("target")->text(), "Ziel: Archiv/JJJJ/MM");
  // Once this tile shows 5 the preview has arrived, and the other tiles can be read without
  // waiting again.
  ASSERT_TRUE(waitFor([&] { return tile(*screen, "Neu") == "5"; }));
  EXPECT_EQ(tile(*screen, "Dateien gesamt"), "5");
  EXPECT_EQ(tile(*screen, "Ohne Aufnahmedatum"), "1");
  EXPECT_EQ(screen->findChild<StatTile*>("tile.Ohne Aufnahmedatum")->property("tint").toString(), "warning");
  const QStringList undated{"Dateien ohne verwertbares Aufnahmedatum landen in „Unsortiert“ – es wird kein Datum "
                            "erfunden."};
  EXPECT_TRUE(waitFor([&] { return notes(*screen) == undated; })) << notes(*screen).join('|').toStdString();
  EXPECT_EQ(blocker(*screen), QString());

  button(*screen, "importButton").click();
  auto* confirmation = screen->confirmation();
  ASSERT_TRUE(waitFor([&] { return confirmation->isVisible(); }));
  EXPECT_EQ(confirmation->text(), "5 Dateien ins Archiv übernehmen?");
  // The archive was registered for reading, so confirming leads to a prompt for write access. Its
  // answer has to be in place before the button is clicked.
  folders->answers = {nas};
  finished([&] { confirmation->importButton()->click(); });
  EXPECT_EQ(m.message(), "Import aus " + toQString(added.name) +
                             ": 5 kopiert, 0 Duplikate (nicht erneut kopiert), 0 wegen Namenskonflikt umbenannt, "
                             "0 übersprungen, 0 Fehler.");
  // The first request added the camera folder; the second is the write prompt, which must open at
  // the archive.
  ASSERT_EQ(folders->requests.size(), 2u);
  EXPECT_EQ(folders->requests.back().startFolder, nas);
  for (const auto& [original, archived] : placed) {
    ASSERT_TRUE(fs::exists(archived)) << archived;
    EXPECT_EQ(digestOfFile(archived), digestOfFile(original)) << archived;
  }

  // The screen has to load its preview again after the import: the same five files are now
  // duplicates, and the button that started the import is disabled.
  ASSERT_TRUE(waitFor([&] { return blocker(*screen) == "Alles bereits im Archiv – nichts zu importieren"; }));
  EXPECT_FALSE(button(*screen, "importButton").isEnabled());
  EXPECT_EQ(tile(*screen, "Neu"), "0");
  auto* history = screen->history();
  ASSERT_TRUE(waitFor([&] { return history->runs().size() == 1; }));
  EXPECT_EQ(history->runs().front().copied, 5);
  // Unfolding a run loads its items, one row for each of the five copies, so the count is waited
  // for.
  history->toggle(history->runs().front().id);
  EXPECT_TRUE(waitFor([&] { return history->items()->rowCount() == 5; }));
}

TEST_F(ImportViewFixture, OnlyImportingAtTheConfirmationAndTheRightFolderStartsTheJob) {
  writeCamera();
  const auto cameraID = registered(SourceKind::externalArchive, "Kamera", camera);
  auto& m = startWithArchive();
  finished([&] { m.scan(source(cameraID)); });
  int jobs = 0;
  // The signal also comes when a job ends, so it counts only while a job is present. Connected
  // after the scan, the counter leaves the scan out and must stay 0 to the end of the test.
  QObject::connect(&m, &AppModel::jobChanged, [&] { jobs += m.job() ? 1 : 0; });
  ImportView view(m, cameraID);
  view.resize(1000, 900);
  view.show();
  ASSERT_TRUE(waitFor([&] { return button(view, "importButton").isEnabled(); }));

  auto* confirmation = view.confirmation();
  // Two ways to leave the question without importing: the cancel button, and `reject`, which is
  // what closing a dialog amounts to.
  const std::vector<std::pair<const char*, std::function<void()>>> dismissals{
      {"cancel", [&] { confirmation->cancelButton()->click(); }},
      {"closed", [&] { confirmation->reject(); }},
  };
  for (const auto& [how, dismiss] : dismissals) {
    button(view, "importButton").click();
    ASSERT_TRUE(waitFor([&] { return confirmation->isVisible(); })) << how;
    EXPECT_TRUE(confirmation->pending()) << how;
    dismiss();
    EXPECT_FALSE(confirmation->pending()) << how;
  }
  // Lets work that is already queued finish first. Without it the checks for no request could pass
  // just because the request had not come yet.
  drain(m);
  EXPECT_TRUE(folders->requests.empty());

  // Another folder at the write prompt: the model says so and copies nothing.
  folders->answers = {dir / "kamera"};
  button(view, "importButton").click();
  ASSERT_TRUE(waitFor([&] { return confirmation->isVisible(); }));
  confirmation->importButton()->click();
  ASSERT_TRUE(waitFor([&] { return m.errorMessage().has_value(); }));
  EXPECT_EQ(m.errorMessage(), "Es wurde ein anderer Ordner gewählt. Erwartet: " + toQString(nas));
  drain(m);
  EXPECT_EQ(jobs, 0);
  // Registering the archive created its folder empty, so an empty folder here means that nothing
  // was copied.
  EXPECT_TRUE(fs::is_empty(nas));
}

TEST_F(ImportViewFixture, AnOfflineSourceIsNamedAsTheBlockerEvenWhileAJobRuns) {
  writeCamera();
  const auto cameraID = registered(SourceKind::externalArchive, "Kamera", camera);
  auto p = ports();
  // Replaces the real check: the camera counts as away although its folder exists, and the archive
  // stays reachable.
  p.reachability = [](const Source& s) {
    return s.name == "Kamera" ? SourceAccess::Status::offline("nicht da") : SourceAccess::Status::online();
  };
  auto& m = startWithArchive(p);
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Keeps a job running until the flag is set. It also ends on a stop request, so a test that
  // leaves early does not keep it waiting.
  m.run("Warten", [released](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) {
    while (!*released && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("fertig");
  });
  ImportView view(m, cameraID);
  view.resize(1000, 900);
  view.show();

  ASSERT_TRUE(waitFor([&] { return blocker(view) == "„Kamera“ ist offline – Datenträger nicht angeschlossen"; }));
  EXPECT_FALSE(button(view, "importButton").isEnabled());
  EXPECT_EQ(view.findChild<QComboBox*>("sourcePicker")->currentText(), "Kamera (offline)");
  EXPECT_TRUE(view.findChild<QWidget*>("offlineWarning")->isVisibleTo(&view));
  EXPECT_FALSE(button(view, "scanButton").isEnabled());
  // The camera has not been scanned, yet no scan is offered: it could not be read.
  EXPECT_FALSE(button(view, "scanNowButton").isVisibleTo(&view));
  EXPECT_FALSE(view.findChild<QPushButton*>("checkResourcesButton")->isVisibleTo(&view));
  *released = true;
  EXPECT_TRUE(waitFor([&] { return !m.job(); }));
  // The same reason stands once the job has ended, so it came from the source and not from the
  // job.
  EXPECT_EQ(blocker(view), "„Kamera“ ist offline – Datenträger nicht angeschlossen");
}

TEST_F(ImportViewFixture, NoFiguresStandWithoutAnArchiveOrForASourceTheUserHasLeft) {
  writeCamera();
  const auto cameraID = registered(SourceKind::externalArchive, "Kamera", camera);
  const auto otherID = registered(SourceKind::oneDrive, "OneDrive", dir / "onedrive");
  auto& m = startWithArchive();
  finished([&] { m.scan(source(cameraID)); });
  ImportView view(m);
  view.resize(1000, 900);
  view.show();
  EXPECT_TRUE(view.findChild<EmptyHint*>("chooseSourceHint")->isVisibleTo(&view));
  EXPECT_FALSE(button(view, "importButton").isEnabled());

  // The camera's preview arrives only after the user has moved on.
  auto released = holdReads();
  // The preview of the camera queues behind the held read, and the second choice makes it stale
  // before it can be answered. The late answer must be dropped.
  view.choose(cameraID);
  view.choose(std::nullopt);
  *released = true;
  // Without this wait the next check would hold merely because the answer was still on its way.
  readsDone();
  EXPECT_FALSE(view.preview());
  view.choose(otherID);
  ASSERT_TRUE(waitFor([&] { return blocker(view) == "Quelle noch nicht gescannt – zuerst „Scannen“"; }));
  // A source without a scan shows its tiles with zeros. Without an archive, further down, the
  // whole preview is hidden.
  EXPECT_EQ(tile(view, "Neu"), "0");

  view.choose(cameraID);
  ASSERT_TRUE(waitFor([&] { return tile(view, "Neu") == "5"; }));
  // The figures compare a source with the archive, so they must go when the archive does, even
  // though the camera is still chosen and scanned.
  finished([&] { m.removeSource(source(archiveID)); });
  ASSERT_TRUE(waitFor([&] { return blocker(view) == "Kein Archiv festgelegt (Bereich „Archiv“)"; }));
  EXPECT_FALSE(view.preview());
  EXPECT_FALSE(view.findChild<QWidget*>("importPreview")->isVisibleTo(&view));
  EXPECT_TRUE(view.findChild<SymbolLabel*>("noTarget")->isVisibleTo(&view));
  EXPECT_FALSE(view.findChild<SymbolLabel*>("target")->isVisibleTo(&view));
  EXPECT_TRUE(button(view, "scanNowButton").isVisibleTo(&view));
}

TEST_F(ImportViewFixture, APreviewThatCannotBeReadShowsNoFigures) {
  writeCamera();
  const auto cameraID = registered(SourceKind::externalArchive, "Kamera", camera);
  auto& m = startWithArchive();
  finished([&] { m.scan(source(cameraID)); });
  ImportView view(m, cameraID);
  view.resize(1000, 900);
  view.show();
  ASSERT_TRUE(waitFor([&] { return tile(view, "Neu") == "5"; }));

  // Renames a table through a second connection, so that the next read of the preview fails with a
  // database error while the model keeps running.
  SQLiteConnection(databaseURL().string(), false).execute("ALTER TABLE integrity RENAME TO integrity_gone");
  // Leaving the source and choosing it again asks for the preview anew; the figures shown so far
  // came from the read that succeeded.
  view.choose(std::nullopt);
  view.choose(cameraID);
  // A failed read brings no figure to wait for, so the wait is for the view to have no answer
  // outstanding.
  ASSERT_TRUE(waitFor([&] { return view.settled(); }));
  EXPECT_FALSE(view.preview());
  EXPECT_FALSE(view.findChild<QWidget*>("importPreview")->isVisibleTo(&view));
  // The failure leaves no preview behind, and the blocker therefore reads as it does for a source
  // without a scan.
  EXPECT_EQ(blocker(view), "Quelle noch nicht gescannt – zuerst „Scannen“");
  EXPECT_FALSE(button(view, "importButton").isEnabled());
}

TEST_F(ImportViewFixture, APhotoLibraryPreviewAsksForItsResourcesAndCountsWhatTheImportCopies) {
  auto library = std::make_shared<InMemoryPhotoLibrary>();
  const std::string asset = "A1B2/L0/001";
  // Seconds since 1970: noon UTC on 14 July 2023. The middle of the month keeps the month folder
  // the same in any time zone.
  const Date july2023 = 1689336000.0;
  // One asset with two resources, the original and its edit. The sizes 8 and 10 are the lengths of
  // the contents set below, "Original" and "Bearbeitet".
  library->add(PhotoAssetInfo(asset, july2023, july2023, 0, 0,
                              {{PhotoResourceKind::photo, "IMG_5.JPG", std::nullopt, 8},
                               {PhotoResourceKind::fullSizePhoto, "FullSizeRender.JPG", std::nullopt, 10}},
                              "photo", {}, std::nullopt, false));
  library->setData(asset, PhotoResourceKind::photo, "IMG_5.JPG", bytesOf("Original"));
  library->setData(asset, PhotoResourceKind::fullSizePhoto, "FullSizeRender.JPG", bytesOf("Bearbeitet"));
  // The connection lives inside the lambda and is closed before the model starts. A photo library
  // has no root folder, so path and bookmarks stay empty.
  const auto photosID = [&] {
    OrrinDatabase db(databaseURL());
    return db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
  }();
  auto p = ports();
  p.photoLibrary = [library] { return library; };
  auto& m = startWithArchive(p);
  finished([&] { m.scan(source(photosID)); });
  ImportView view(m, photosID);
  view.resize(1000, 900);
  view.show();

  const QStringList unhashed{"2 Ressourcen ohne Prüfsumme – vor dem Import „Ressourcen prüfen“."};
  ASSERT_TRUE(waitFor([&] { return notes(view) == unhashed; })) << notes(view).join('|').toStdString();
  // The button belongs to sources from the photo library; the offline test expects it hidden for a
  // folder.
  auto& check = button(view, "checkResourcesButton");
  EXPECT_TRUE(check.isVisibleTo(&view));
  finished([&] { check.click(); });
  // The edit travels with its original, in the preview as in the import.
  ASSERT_TRUE(waitFor([&] { return tile(view, "Neu") == "2" && notes(view).isEmpty(); }));

  button(view, "importButton").click();
  ASSERT_TRUE(waitFor([&] { return view.confirmation()->isVisible(); }));
  // The question counts files, not assets: the single asset is copied as two files.
  EXPECT_EQ(view.confirmation()->text(), "2 Dateien ins Archiv übernehmen?");
  folders->answers = {nas};
  finished([&] { view.confirmation()->importButton()->click(); });
  EXPECT_EQ(m.message(), "Import aus Apple Fotos: 2 kopiert, 0 Duplikate (nicht erneut kopiert), 0 wegen "
                         "Namenskonflikt umbenannt, 0 übersprungen, 0 Fehler.");
}
