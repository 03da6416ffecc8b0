/*
 * Tests the Apple Photos screen on two levels. Plain tests call the functions that choose texts,
 * tints and the import permission, while the fixture tests drive a real view over a model, a
 * database file and a photo library read from a folder. Data runs from the written library.json
 * through the photo library port into the database by way of jobs, and from there into tiles,
 * status lines and the failure table, which the tests look up by object name. Steps within a test
 * build on each other: connecting takes the inventory, hashing then records failures, and
 * importing also needs an archive.
 */
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include <atomic>
#include <set>

#include <nlohmann/json.hpp>

#include "AppFixture.hpp"
#include "Database/SQLite.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Providers/FolderPhotoPlatform.hpp"
#include "Providers/SystemPhotoLibrary.hpp"
#include "QtConversions.hpp"
#include "Support/Content.hpp"
#include "Views/Sources/ApplePhotosView.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Sources/SourcesView.hpp"

using namespace orrin;
using namespace orrin::test;
using json = nlohmann::json;
using Tint = Theme::Tint;

// --- What the screen decides ----------------------------------------------------------

TEST(ApplePhotosTexts, ConnectionAndAccessReadByMeaning) {
  // One row of the table: the inputs are whether a source exists and what access was given, the
  // rest is what the screen must show. An empty hint means that no hint appears at all.
  struct Case {
    bool hasSource;
    PhotosAccess access;
    PhotosStatus connection;
    PhotosStatus permission;
    std::optional<std::pair<std::string, Tint>> hint;  // symbol and tint
  };
  // The source matters as well as the access: denied access with a source reads "Unterbrochen",
  // restricted access without one reads "Nicht verbunden".
  const std::vector<Case> cases{
      {false, PhotosAccess::notDetermined, {"Nicht verbunden", Tint::warning}, {"Noch nicht angefragt", Tint::danger},
       std::pair{"info.circle", Tint::secondary}},
      {true, PhotosAccess::full, {"Verbunden", Tint::ok}, {"Vollzugriff", Tint::ok}, std::nullopt},
      {true, PhotosAccess::limited, {"Verbunden", Tint::ok}, {"Eingeschränkter Zugriff", Tint::warning},
       std::pair{"exclamationmark.circle", Tint::warning}},
      {true, PhotosAccess::denied, {"Unterbrochen", Tint::warning}, {"Zugriff verweigert", Tint::danger},
       std::pair{"info.circle", Tint::warning}},
      {false, PhotosAccess::restricted, {"Nicht verbunden", Tint::warning}, {"Zugriff gesperrt", Tint::danger},
       std::pair{"info.circle", Tint::warning}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectionStatus(c.hasSource, c.access), c.connection);
    EXPECT_EQ(accessStatus(c.access), c.permission);
    const auto hint = accessHint(c.access);
    // Stops the test when only one side has a hint, because both optionals are dereferenced below.
    // After this line, an empty hint means both are empty and the row is done.
    ASSERT_EQ(hint.has_value(), c.hint.has_value());
    if (!hint) continue;
    EXPECT_EQ(hint->text, explanation(c.access));
    EXPECT_EQ(std::pair(hint->symbol, hint->tint), *c.hint);
  }
}

TEST(ApplePhotosTexts, TilesWarnAboutWhatIsOpen) {
  // Finds a tile by its title and returns value and tint together. An unknown title records a
  // failure and returns an empty value with the primary tint, which matches none of the
  // expectations below.
  const auto tintOf = [](const ApplePhotosOverview& o, const std::string& title) {
    for (const auto& tile : photoTiles(o))
      if (tile.title == title) return std::pair(tile.value, tile.tint);
    ADD_FAILURE() << title;
    return std::pair(std::string(), Tint::primary);
  };
  // The two overviews differ in every figure that can warn. In the first 5 of 5 resources are
  // hashed and nothing is pending, failed or left to import; in the second 4 of 5 are hashed, 2
  // wait in iCloud, 1 failed and 1 is to be imported.
  ApplePhotosOverview done{.photos = 1234, .resources = 5, .hashed = 5, .archivedAssets = 3};
  ApplePhotosOverview open{.resources = 5, .hashed = 4, .cloudPending = 2, .failed = 1, .toImport = 1};
  std::vector<std::string> titles;
  for (const auto& tile : photoTiles(done)) titles.push_back(tile.title);
  // Comparing whole vectors pins the order of the tiles and their number, so an added or moved
  // tile fails here.
  EXPECT_EQ(titles, (std::vector<std::string>{"Fotos", "Videos", "Live Photos", "Mit Bearbeitungen",
                                              "Geprüfte Ressourcen", "Nur in iCloud, nicht geladen", "Im Archiv",
                                              "Noch zu importieren", "Fehlgeschlagen"}));
  // Counts are grouped the German way: 1234 becomes "1.234".
  EXPECT_EQ(tintOf(done, "Fotos"), std::pair(std::string("1.234"), Tint::accent));
  EXPECT_EQ(tintOf(done, "Geprüfte Ressourcen"), std::pair(std::string("5 / 5"), Tint::ok));
  EXPECT_EQ(tintOf(open, "Geprüfte Ressourcen"), std::pair(std::string("4 / 5"), Tint::warning));
  EXPECT_EQ(tintOf(done, "Nur in iCloud, nicht geladen").second, Tint::ok);
  EXPECT_EQ(tintOf(open, "Nur in iCloud, nicht geladen").second, Tint::warning);
  EXPECT_EQ(tintOf(done, "Noch zu importieren").second, Tint::ok);
  EXPECT_EQ(tintOf(open, "Noch zu importieren").second, Tint::warning);
  EXPECT_EQ(tintOf(done, "Fehlgeschlagen").second, Tint::ok);
  EXPECT_EQ(tintOf(open, "Fehlgeschlagen").second, Tint::danger);
  // Starting an import needs both conditions. The second overview has one asset to import but is
  // refused while the flag is false, and the first is refused even with the flag set because
  // nothing is left to import.
  EXPECT_FALSE(canStartImport(false, open));
  EXPECT_TRUE(canStartImport(true, open));
  EXPECT_FALSE(canStartImport(true, done));
}

TEST(ApplePhotosTexts, CopiedFailuresAreOneLineOfThreeFieldsEach) {
  // The time format is passed in, so the expected text does not depend on locale or time zone: the
  // date 5 becomes "T5".
  const auto time = [](Date date) { return "T" + std::to_string(static_cast<int>(date)); };
  // Each entry covers another case. The first path has the full form of asset, type and file name
  // and is cut to the file name; the other two lack that form and stay whole. The second has no
  // time, which gives a dash, and its message holds a line break and a tab.
  const std::vector<PhotoFetchError> errors{
      {1, "A1/L0/001/photo/IMG_1.JPG", "iCloud antwortet nicht", 5},
      {2, "kaputt/IMG_2.JPG", "Zeile eins\r\nZeile\tzwei", std::nullopt},
      {3, "A3/unbekannt/IMG_3.JPG", "Daten\tfehlen", 7},
  };
  // Control characters in a message are replaced one for one, so "\r\n" leaves two spaces and a
  // tab leaves one. Otherwise a message could add fields or lines to its record.
  EXPECT_EQ(failuresText(errors, time),
            "T5\tIMG_1.JPG\tiCloud antwortet nicht\n"
            "–\tkaputt/IMG_2.JPG\tZeile eins  Zeile zwei\n"
            "T7\tA3/unbekannt/IMG_3.JPG\tDaten fehlen");
  // Line breaks stand only between records: one failure ends without a break, and no failures give
  // an empty text.
  EXPECT_EQ(failuresText({errors[0]}, time), "T5\tIMG_1.JPG\tiCloud antwortet nicht");
  EXPECT_EQ(failuresText({}, time), "");
}

// --- The screen on a stand-in library ------------------------------------------------

namespace {

// Keeps each copied text in order instead of touching the desktop's clipboard, so a test can count
// the copies and compare the latest.
class FakeClipboard final : public ClipboardPort {
 public:
  void setText(const QString& text) override { texts.push_back(text); }
  std::vector<QString> texts;
};

/// One resource of the stand-in library: its asset, platform type, file name and bytes.
struct Resource {
  std::string asset;
  int type;
  std::string fileName;
  std::string bytes;
  // While this is null no "faults" key is written for the resource. Anything else goes into
  // library.json unchanged and makes the fetch of this resource fail as described there.
  json faults = nullptr;
};

}  // namespace

struct ApplePhotosViewFixture : AppFixture {
  std::filesystem::path libraryDir = dir / "Mediathek";
  std::filesystem::path nas = dir / "NAS";
  // Kept beside the library built on it, so a test can change the access while the model is
  // running.
  std::shared_ptr<FolderPhotoPlatform> platform;
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  // Built on the model, which belongs to the base class. Members of a derived class are destroyed
  // before those of its base, so the view goes first; a test that resets both by hand has to keep
  // that order.
  std::unique_ptr<ApplePhotosView> view;

  /// Writes the library folder: one asset per distinct asset id, dated July 2023.
  std::shared_ptr<PhotoLibrary> library(const std::vector<Resource>& resources,
                                        const std::string& access = "authorized") {
    json assets = json::array();
    for (const auto& r : resources) {
      writeFile(libraryDir / "media" / r.fileName, r.bytes);
      json resource{{"type", r.type},
                    {"originalFilename", r.fileName},
                    {"uti", "public.jpeg"},
                    {"data", "media/" + r.fileName},
                    {"fileSize", r.bytes.size()}};
      if (!r.faults.is_null()) resource["faults"] = r.faults;
      // Only the last asset is compared, so resources of one asset must stand next to each other
      // in the list. The two E1 resources of the import test thus become one asset with two
      // resources. Each further asset is dated a minute after the one before.
      if (assets.empty() || assets.back()["localIdentifier"] != r.asset)
        assets.push_back({{"localIdentifier", r.asset},
                          {"creationDate", 1689336000.0 + 60.0 * static_cast<double>(assets.size())},
                          {"mediaType", 1},
                          {"resources", json::array()}});
      // A resource of another type than 1 marks its whole asset as edited. In the import test the
      // type 5 resource makes the tile "Mit Bearbeitungen" show 1.
      if (r.type != 1) assets.back()["hasAdjustments"] = true;
      assets.back()["resources"].push_back(resource);
    }
    // Media files and library.json are complete before the platform is built on the folder.
    writeFile(libraryDir / "library.json", json{{"access", {{"status", access}}}, {"assets", assets}}.dump());
    platform = std::make_shared<FolderPhotoPlatform>(libraryDir);
    return std::make_shared<SystemPhotoLibrary>(platform);
  }

  AppModel& startWith(std::shared_ptr<PhotoLibrary> photos) {
    auto p = ports();
    // The port holds its own share of the library, so the library lives as long as the port can be
    // called.
    p.photoLibrary = [photos] { return photos; };
    p.clipboard = clipboard;
    auto& m = start(std::move(p));
    view = std::make_unique<ApplePhotosView>(m);
    view->resize(900, 1400);
    // The view must really be shown, since click() accepts only buttons that are visible.
    view->show();
    // Waits for the first completed load, so tests do not read a half-filled screen. EXPECT is
    // used because ASSERT needs a function returning void, and this one returns the model.
    EXPECT_TRUE(waitFor([&] { return view->loads() >= 1 && view->settled(); }));
    return m;
  }

  /// Starts what `action` starts and waits until its job has ended and the screen shows the result.
  void finish(const std::function<void()>& action) {
    // The two flags turn a series of job signals into one event: an end counts only after a job
    // was seen, and only the first end is recorded.
    bool started = false;
    bool ended = false;
    std::int64_t revision = 0;
    // Connected before the action runs, so a job that starts at once is not missed.
    const auto watch = QObject::connect(model.get(), &AppModel::jobChanged, [&] {
      if (model->job()) started = true;
      else if (started && !ended) {
        ended = true;
        // The end of the job comes before the model's data is renewed. Remembering the revision at
        // this moment lets the wait below insist on a newer one, and so on figures that include
        // the job's result.
        revision = model->revision();
      }
    });
    action();
    EXPECT_TRUE(waitFor([&] { return ended && model->revision() > revision && view->settled(); }))
        << toStdString(model->errorMessage().value_or("no job ended"));
    // The handler refers to local variables of this function and must not be called after it
    // returns.
    QObject::disconnect(watch);
  }

  /// Waits for a reload that starts after now.
  void reloaded(const std::function<void()>& action) {
    // Read before the action, so a reload finished earlier cannot be taken for the one the action
    // causes.
    const int loads = view->loads();
    action();
    // Another reload (a job's end, say) may settle before the action's own
    // write is done: the model is drained so the action's reload is asked.
    drain(*model);
    EXPECT_TRUE(waitFor([&] { return view->loads() > loads && view->settled(); }));
  }

  template <class W = QPushButton>
  W* find(const QString& name) const {
    // Gives null when no such widget exists. Several tests rely on that to show that a block was
    // not built at all, which is more than being hidden.
    return view->findChild<W*>(name);
  }
  /// Clicks the button once it is there for a user: shown and enabled.
  void click(const QString& name) {
    // The button is looked up anew on each try because a reload may create it only later. The
    // assertion leaves just this helper, so the calling test goes on after a failure.
    ASSERT_TRUE(waitFor([&] {
      auto* button = find(name);
      return button && button->isVisible() && button->isEnabled();
    })) << toStdString(name);
    find(name)->click();
  }
  QString status(const QString& title) const {
    // The line is found by its title and its text in a child named "value". A missing line gives
    // an empty string, so the comparison fails instead of the test crashing.
    auto* item = view->findChild<QWidget*>("status." + title);
    return item ? item->findChild<QLabel*>("value")->text() : QString();
  }
  std::pair<QString, QString> tile(const QString& title) const {
    auto* found = view->findChild<StatTile*>(title);
    // A missing tile gives two empty strings, which equal none of the expected pairs.
    if (!found) return {};
    return {found->value(), found->property("tint").toString()};
  }
  bool stepsEnabled() const {
    auto* steps = view->findChild<QWidget*>("steps");
    // False both when the block of steps does not exist and when it is disabled.
    return steps && steps->isEnabled();
  }

  /// A second connection to the database, for states a user cannot make.
  void rewrite(const std::string& sql, const std::string& relPath) {
    // The model does not learn of a change made here, so the caller has to ask for a refresh
    // before looking at the screen. The connection closes when the helper returns.
    SQLiteConnection raw(databaseURL().string(), false);
    // Exactly one row must change. A mistyped path would otherwise alter nothing and let the test
    // go on with the wrong state.
    EXPECT_EQ(raw.run(sql, relPath), 1) << sql;
  }

  std::multiset<std::string> archived() const {
    // Compares by content, whatever names and folders the import chose. A multiset also notices a
    // file that was stored twice. Files ending in .json are left out.
    std::multiset<std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(nas))
      if (entry.is_regular_file() && entry.path().extension() != ".json") contents.insert(readFile(entry.path()));
    return contents;
  }
};

TEST_F(ApplePhotosViewFixture, FailedFetchesAreListedCopiedAsLinesAndCleared) {
  // One resource can be read, two fail with a network error and the last fails with its own
  // description, which holds a line break and a tab for the copy test below.
  auto& m = startWith(library({
      {"A1/L0/001", 1, "IMG_1.JPG", content(300, 1)},
      {"A2/L0/002", 1, "IMG_2.JPG", content(310, 2), json::array({{{"error", "network"}}})},
      {"A3/L0/003", 1, "IMG_3.JPG", content(320, 3), json::array({{{"error", "network"}}})},
      {"A4/L0/004", 1, "IMG_4.JPG", content(330, 4),
       json::array({{{"error", {{"domain", "Test"}, {"code", 7}, {"description", "Zeile eins\nZeile\tzwei"}}}}})},
  }));
  EXPECT_EQ(status("Verbindung"), "Nicht verbunden");
  // Before connecting, the block of steps is not there at all, rather than merely disabled.
  EXPECT_FALSE(find<QWidget>("steps"));

  finish([&] { click("connectButton"); });
  EXPECT_EQ(status("Verbindung"), "Verbunden");
  EXPECT_FALSE(find("connectButton")->isVisible());
  EXPECT_EQ(tile("Fotos").first, "4");
  // Connecting only takes the inventory. The faults show once the resources are read for hashing.
  EXPECT_FALSE(find<QWidget>("failures"));

  finish([&] { click("hashLocalButton"); });
  // Of four resources three failed and one was hashed, hence "3" here and "1 / 4" below.
  EXPECT_EQ(tile("Fehlgeschlagen"), std::pair(QString("3"), QString("danger")));
  EXPECT_EQ(tile("Geprüfte Ressourcen"), std::pair(QString("1 / 4"), QString("warning")));
  ASSERT_EQ(view->errors().size(), 3u);
  // The list starts folded: neither its table nor its copy button exists until it is opened.
  EXPECT_FALSE(find("copyAllButton"));
  EXPECT_FALSE(find<QTableWidget>("failuresTable"));
  click("toggleFailuresButton");
  EXPECT_EQ(find("toggleFailuresButton")->text(), "Ausblenden");
  EXPECT_EQ(find<QTableWidget>("failuresTable")->rowCount(), 3);
  {
    // Each moment fits its column on one line, the cell's margins included.
    auto* failures = find<QTableWidget>("failuresTable");
    for (int row = 0; row < failures->rowCount(); ++row)
      EXPECT_GE(failures->columnWidth(2), failures->fontMetrics().horizontalAdvance(failures->item(row, 2)->text()) + 12)
          << failures->item(row, 2)->text().toStdString();
  }

  // One failure without a time, one whose path is no photo-library path.
  rewrite("UPDATE file SET fetch_error_at = NULL WHERE rel_path = ?", "A3/L0/003/photo/IMG_3.JPG");
  // The new path has no asset and type parts, so the copied line must carry it whole instead of
  // the bare file name.
  rewrite("UPDATE file SET rel_path = 'kaputt/IMG_2.JPG' WHERE rel_path = ?", "A2/L0/002/photo/IMG_2.JPG");
  reloaded([&] { m.refresh(); });
  click("copyAllButton");
  ASSERT_EQ(clipboard->texts.size(), 1u);
  const auto lines = clipboard->texts.back().split('\n');
  // Three lines also prove that the line break inside the message of IMG_4 was replaced, as it
  // would have made a fourth.
  ASSERT_EQ(lines.size(), 3);
  std::map<QString, QStringList> byFile;
  for (const auto& line : lines) {
    const auto fields = line.split('\t');
    ASSERT_EQ(fields.size(), 3) << toStdString(line);
    byFile[fields[1]] = fields;
  }
  // Three different keys show that no record overwrote another in the map.
  EXPECT_EQ(byFile.size(), 3u);
  EXPECT_TRUE(byFile.contains("kaputt/IMG_2.JPG"));
  // The failure whose time was removed comes last and shows a dash in place of the time.
  EXPECT_EQ(lines.back().section('\t', 0, 1), "–\tIMG_3.JPG");
  EXPECT_NE(byFile["IMG_4.JPG"][0], "–");
  EXPECT_TRUE(byFile["IMG_4.JPG"][2].contains("Zeile eins Zeile zwei")) << toStdString(byFile["IMG_4.JPG"][2]);

  // The context menu copies the rows it was opened on; without a row only everything.
  const auto four = std::find_if(view->errors().begin(), view->errors().end(),
                                 [](const PhotoFetchError& e) { return e.relPath.ends_with("IMG_4.JPG"); });
  // The menu gets no parent, so the test owns it. Its first action copies the given rows, the
  // second copies the whole list.
  std::unique_ptr<QMenu> menu(view->failureMenu({four->id}, nullptr));
  menu->actions().at(0)->trigger();
  // Copied lines follow the order of errors(), so the position of the failure there also picks the
  // expected line.
  EXPECT_EQ(clipboard->texts.back(), lines[static_cast<int>(four - view->errors().begin())]);
  menu.reset(view->failureMenu({}, nullptr));
  EXPECT_FALSE(menu->actions().at(0)->isEnabled());
  menu->actions().at(1)->trigger();
  EXPECT_EQ(clipboard->texts.back(), lines.join('\n'));

  // Clearing waits while a job runs.
  std::atomic<bool> release = false;
  // The job holds until the test releases it, and also ends when a stop is requested.
  m.run("Warten", [&](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) {
    while (!release && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::string("fertig");
  });
  ASSERT_TRUE(waitFor([&] { return m.job().has_value(); }));
  EXPECT_FALSE(find("clearFailuresButton")->isEnabled());
  EXPECT_FALSE(stepsEnabled());
  release = true;
  // Waits for the view as well, since the buttons are checked right after the job has ended.
  ASSERT_TRUE(waitFor([&] { return !m.job() && view->settled(); }));
  EXPECT_TRUE(find("clearFailuresButton")->isEnabled());

  reloaded([&] { click("clearFailuresButton"); });
  EXPECT_EQ(tile("Fehlgeschlagen"), std::pair(QString("0"), QString("ok")));
  EXPECT_FALSE(find<QWidget>("failures"));
  // Asks the database itself, so the failures are proven gone and not just hidden from the screen.
  EXPECT_TRUE(m.db()->photoFetchErrors(m.applePhotos()->id, 10).empty());
}

TEST_F(ApplePhotosViewFixture, WithoutReadAccessTheInventoryStaysButNothingStarts) {
  auto& m = startWith(library({{"A1/L0/001", 1, "IMG_1.JPG", content(300, 1)}}));
  finish([&] { click("connectButton"); });
  // Changes the access behind the running model. The check below makes the model ask for it again.
  platform->setAuthorizationStatus(2);
  m.checkPhotosAccess();
  ASSERT_TRUE(waitFor([&] { return m.photosAccess() == PhotosAccess::denied; }));
  EXPECT_EQ(status("Verbindung"), "Unterbrochen");
  EXPECT_EQ(status("Berechtigung"), "Zugriff verweigert");
  EXPECT_EQ(tile("Fotos").first, "1");
  EXPECT_FALSE(stepsEnabled());
  // With access denied the button stays usable, so the user can try to connect again.
  EXPECT_TRUE(find("connectButton")->isVisible() && find("connectButton")->isEnabled());
  EXPECT_EQ(find<SymbolLabel>("accessHint")->text(), toQString(explanation(PhotosAccess::denied)));

  // Where no library can be had, connecting is pointless; what was inventoried stays readable.
  view.reset();
  // The database file outlives the model, which is why the next model still counts the one photo.
  model.reset();
  startWith(unavailablePhotoLibrary());
  EXPECT_EQ(status("Berechtigung"), "Zugriff gesperrt");
  EXPECT_TRUE(find("connectButton")->isVisible());
  // Unlike with denied access, the button is shown but disabled, because another attempt could not
  // succeed.
  EXPECT_FALSE(find("connectButton")->isEnabled());
  EXPECT_EQ(tile("Fotos").first, "1");
  EXPECT_FALSE(stepsEnabled());
}

TEST_F(ApplePhotosViewFixture, LimitedAccessConnectsAndSaysWhereFullAccessIsGranted) {
  startWith(library({{"A1/L0/001", 1, "IMG_1.JPG", content(300, 1)}}, "limited"));
  finish([&] { click("connectButton"); });
  EXPECT_EQ(status("Verbindung"), "Verbunden");
  EXPECT_EQ(status("Berechtigung"), "Eingeschränkter Zugriff");
  EXPECT_EQ(find<QWidget>("accessHint")->property("symbol").toString(), "exclamationmark.circle");
  // For a library read from a folder, access is set in library.json, so the note has to name that
  // file.
  EXPECT_TRUE(find<QLabel>("limitedNote")->text().contains("library.json"));
  EXPECT_TRUE(stepsEnabled());
  EXPECT_FALSE(find("connectButton")->isVisible());
}

TEST_F(ApplePhotosViewFixture, TheImportBringsOriginalsAndEditsIntoTheArchive) {
  // Two resources of one asset: the screen counts one thing to import, but two files must arrive
  // in the archive.
  auto& m = startWith(library({{"E1/L0/001", 1, "IMG_5.JPG", "Original"},
                               {"E1/L0/001", 5, "FullSizeRender.JPG", "Bearbeitet"}}));
  finish([&] { click("connectButton"); });
  finish([&] { click("hashLocalButton"); });
  EXPECT_EQ(tile("Noch zu importieren"), std::pair(QString("1"), QString("warning")));
  EXPECT_EQ(tile("Mit Bearbeitungen").first, "1");
  EXPECT_TRUE(find<QWidget>("noArchiveWarning"));
  EXPECT_FALSE(find("importButton")->isEnabled());

  std::filesystem::create_directories(nas);
  folders->answers = {nas, nas};  // the archive folder, then its write grant
  m.addSource(SourceKind::nas);
  // Both are needed: the model must know the new archive, and the reloaded screen must have
  // enabled the button.
  ASSERT_TRUE(waitFor([&] { return m.archive() && find("importButton") && find("importButton")->isEnabled(); }));
  EXPECT_FALSE(find<QWidget>("noArchiveWarning"));

  // This only opens the confirmation. The job starts when it is confirmed, so finish() wraps that
  // second click.
  click("importButton");
  auto* confirmation = view->importConfirmation();
  ASSERT_TRUE(waitFor([&] { return confirmation->isVisible(); }));
  EXPECT_EQ(confirmation->text(), "Fehlende Apple-Fotos-Ressourcen ins Archiv übernehmen?");
  finish([&] { confirmation->findChild<QPushButton*>("confirmImportButton")->click(); });
  EXPECT_EQ(archived(), (std::multiset<std::string>{"Original", "Bearbeitet"}));
  EXPECT_EQ(tile("Noch zu importieren"), std::pair(QString("0"), QString("ok")));
  EXPECT_EQ(tile("Im Archiv").first, "1");
  EXPECT_FALSE(find("importButton")->isEnabled());
}

TEST_F(ApplePhotosViewFixture, TheLibrarysCardOnTheOverviewOpensTheScreen) {
  {
    // The inner scope closes this connection before the model opens the same file.
    OrrinDatabase db(databaseURL());
    db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  }
  auto p = ports();
  p.photoLibrary = [] { return unavailablePhotoLibrary(); };
  auto& m = start(std::move(p));
  SourcesView sources(m);
  sources.resize(900, 700);
  sources.show();
  // The card appears only after the sources are loaded, so the button has to be awaited.
  ASSERT_TRUE(waitFor([&] { return sources.findChild<QPushButton*>("photosButton") != nullptr; }));
  sources.findChild<QPushButton*>("photosButton")->click();
  EXPECT_EQ(sources.tab(), SourcesTab::photos);
  EXPECT_TRUE(qobject_cast<ApplePhotosView*>(sources.content()));
}

TEST_F(ApplePhotosViewFixture, AReloadKeepsTheSelectedFailuresAndChangesOnlyTheirRows) {
  auto& m = startWith(library({
      {"A1/L0/001", 1, "IMG_1.JPG", content(300, 1), json::array({{{"error", "network"}}})},
      {"A2/L0/002", 1, "IMG_2.JPG", content(310, 2), json::array({{{"error", "network"}}})},
      {"A3/L0/003", 1, "IMG_3.JPG", content(320, 3), json::array({{{"error", "network"}}})},
  }));
  finish([&] { click("connectButton"); });
  finish([&] { click("hashLocalButton"); });
  click("toggleFailuresButton");
  // The pointer is kept to show later that the reload went on using this very table.
  auto* table = find<QTableWidget>("failuresTable");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rowCount(), 3);
  const auto fileAt = [&](int row) { return table->item(row, 0)->text(); };
  // The middle row is chosen, so there are rows on both sides that could push the selection.
  table->selectRow(1);
  const auto chosen = fileAt(1);
  // Reports file names instead of row numbers, because a row can move when another one disappears.
  const auto selected = [&] {
    QStringList files;
    for (const auto& index : table->selectionModel()->selectedRows()) files << fileAt(index.row());
    return files;
  };

  const auto before = objectsUnder(*view);
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return view->settled(); }));
  // With unchanged data, a reload must not replace widgets.
  EXPECT_EQ(objectsUnder(*view), before);
  EXPECT_EQ(selected(), QStringList{chosen});

  // Another failure is read after all, the chosen one fails anew with another message.
  const auto other = fileAt(chosen == fileAt(0) ? 2 : 0);
  // Rebuilds the stored path from the digit in the file name: "IMG_2.JPG" gives
  // "A2/L0/002/photo/IMG_2.JPG".
  const auto path = [](const QString& file) {
    const auto n = file.mid(4, 1).toStdString();
    return "A" + n + "/L0/00" + n + "/photo/" + file.toStdString();
  };
  // Emptying the message and the time takes this failure off the list. The next statement changes
  // only the message, so the chosen row stays and must show the new text.
  rewrite("UPDATE file SET fetch_error = NULL, fetch_error_at = NULL WHERE rel_path = ?", path(other));
  rewrite("UPDATE file SET fetch_error = 'Zeitüberschreitung' WHERE rel_path = ?", path(chosen));
  reloaded([&] { m.refresh(); });
  EXPECT_EQ(find<QTableWidget>("failuresTable"), table);
  ASSERT_EQ(table->rowCount(), 2);
  // The selection has to stay with its file although a row has gone from the table.
  EXPECT_EQ(selected(), QStringList{chosen});
  EXPECT_EQ(table->item(table->selectionModel()->selectedRows().front().row(), 1)->text(), "Zeitüberschreitung");
  EXPECT_EQ(tile("Fehlgeschlagen").first, "2");
}
