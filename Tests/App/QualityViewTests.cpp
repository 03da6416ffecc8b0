/*
 * Drives the quality pane as a user would, with clicks, keys and context menus, and reads the
 * outcome from its table models and from what the fake desktop recorded. The fixture either writes
 * real photos and lets the model scan them, or stores rows directly in the database, then starts
 * the model and shows the view. Contents and file locations have a table each, and the chosen tab
 * decides which is visible. Loading runs in the background, so tests wait for settled() or for an
 * expected row count before they look.
 */
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "AppFixture.hpp"
#include "Formatting.hpp"
#include "ModelTestWarnings.hpp"
#include "QtConversions.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/ArchiveView.hpp"
#include "Views/Archive/QualityView.hpp"
#include "Views/RootView.hpp"
#include "Views/Shell/SourceComponents.hpp"

/// Failing comparisons show the texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

const DesktopApplication viewer{.id = "org.gnome.eog.desktop", .name = "Bildbetrachter", .exec = "eog %U",
                                .declaresType = true};
const DesktopApplication vlc{.id = "vlc.desktop", .name = "VLC Media Player", .exec = "vlc %U", .declaresType = true};
// Leaves declaresType unset, unlike the other two, which places it below the "Weitere Apps"
// heading in the chooser.
const DesktopApplication archiver{.id = "file-roller.desktop", .name = "Archiv-Manager", .exec = "file-roller %U"};

// A separator has an empty text and appears as "" in the result, so expected lists can state where
// it stands.
QStringList texts(const QMenu& menu) {
  QStringList out;
  for (const auto* action : menu.actions()) out << action->text();
  return out;
}

// Returns the first entry with exactly this text; when there is none, the text itself is reported
// as the failure.
QAction* action(const QMenu& menu, const QString& text) {
  for (auto* action : menu.actions())
    if (action->text() == text) return action;
  ADD_FAILURE() << text.toStdString();
  return nullptr;
}

/// A double-click as the window system delivers it: the second press comes
/// before the double-click event (QTest::mouseDClick leaves it out).
void doubleClick(QWidget* widget, QPoint point) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, point);
  QTest::mousePress(widget, Qt::LeftButton, {}, point);
  // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
  QMouseEvent event(QEvent::MouseButtonDblClick, point, widget->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
}

}  // namespace

// Provides the starting states for the view tests. The helpers that open their own OrrinDatabase
// are used before the model starts, so its first load already finds their rows.
struct QualityViewFixture : AppFixture {
  fs::path nas() const { return dir / "nas"; }

  /// The archive folder with two intact photos and one cut short, registered.
  AppModel& startWithArchive() {
    writeJPEG(nas() / "a.jpg", 320, 240, 85, 1);
    writeJPEG(nas() / "b.jpg", 320, 240, 85, 2);
    writeJPEG(nas() / "broken.jpg", 640, 480, 85, 3);
    // Keeping the first two fifths leaves the beginning of the JPEG and drops its end: the file
    // can still be read and hashed, but its picture is incomplete.
    fs::resize_file(nas() / "broken.jpg", fs::file_size(nas() / "broken.jpg") * 2 / 5);
    {
      // The block ends this database object before the model is started on the same file.
      OrrinDatabase db(databaseURL());
      db.addSource(SourceKind::nas, "Archiv", nas().string(), SourceAccess::makeBookmark(nas(), true), std::nullopt,
                   std::nullopt);
    }
    auto p = ports();
    // Takes the source's status from the folder on disk, which exists by now.
    p.reachability = [](const Source& source) { return SourceAccess::status(source); };
    auto& m = start(p);
    // The status arrives some time after start() returns; callers get the model once its one
    // source has been looked at.
    EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
    return m;
  }

  /// The archive scanned by the model's job.
  AppModel& startWithScannedArchive() {
    auto& m = startWithArchive();
    scanArchive();
    return m;
  }

  // Expects the first scan of the three photos. The truncated one counts as hashed and not as
  // unreadable, since all of its remaining bytes can be read.
  void scanArchive() {
    EXPECT_EQ(finished([&] { model->scan(*model->archive()); }),
              "Scan Archiv: 3 Dateien, 3 neu gehasht, 0 nicht mehr gefunden, 0 nicht lesbar.");
  }

  /// Starts a job and waits until it has ended; the message it left.
  QString finished(const std::function<void()>& action) {
    // Both messages are cleared first, or the result of an earlier job could end the wait below
    // before this one has run.
    model->setMessage(std::nullopt);
    model->setErrorMessage(std::nullopt);
    action();
    // An idle model is not enough, as it could also be one whose job has not begun; a result or an
    // error must be there too.
    EXPECT_TRUE(waitFor([&] { return !model->job() && (resultShown(*model) || model->errorMessage()); }));
    // The result text wins over an error, and an empty string comes back when the wait ran out
    // with neither.
    return model->message().value_or(model->errorMessage().value_or(""));
  }

  /// `count` truncated contents in an archive without files, stored directly.
  std::vector<std::int64_t> damagedContents(int count) {
    // Follows the order the rows depend on: source, files of a run, a hash for each file, and then
    // an analysis for each content the hashes produced.
    std::vector<std::int64_t> contents;
    OrrinDatabase db(databaseURL());
    const auto nas = db.addSource(SourceKind::nas, "Archiv", this->nas().string(), std::nullopt, std::nullopt,
                                  std::nullopt);
    std::vector<ScannedEntry> entries;
    for (int i = 0; i < count; ++i) entries.push_back(ScannedEntry{.relPath = "kaputt_" + std::to_string(i) + ".jpg",
                                                                   .size = 1000 + i, .mtime = 1.6e9});
    db.upsertFiles(entries, nas, db.recordRun(nas, "completed"));
    std::vector<HashInput> hashes;
    for (const auto& e : entries) {
      Bytes digest(32, 0);
      // Writes the size into the first four digest bytes, lowest byte first: 1000 becomes e8 03 00
      // 00 and 1001 becomes e9 03 00 00. The sizes differ, so the digests do too, and no two files
      // fall together into one content.
      for (int k = 0; k < 4; ++k) digest[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(e.size >> (8 * k));
      hashes.push_back({*db.fileID(nas, e.relPath), digest, e.size, "public.jpeg"});
    }
    std::vector<AnalysisInput> analyses;
    // Collects the IDs in the order the records come back. Tests take front() and back() of the
    // result as the first and last row of the table.
    for (const auto& record : db.recordHashes(hashes)) {
      contents.push_back(record.contentID);
      analyses.push_back({record.contentID, MediaMetadata{}, IntegrityStatus::truncated, std::nullopt});
    }
    db.saveAnalyses(analyses);
    return contents;
  }

  // The fixed size bounds how many rows are in sight, which the scrolling tests need. The returned
  // view refers to the model, and the caller owns it.
  std::unique_ptr<QualityView> shownView(AppModel& m) {
    auto view = std::make_unique<QualityView>(m);
    view->resize(1000, 640);
    view->show();
    EXPECT_TRUE(waitFor([&] { return view->settled(); }));
    return view;
  }

  /// `count` placeholders of a OneDrive folder, stored directly.
  void placeholders(int count) {
    // Stores no hashes or analyses: the availability of a location is enough to list it under
    // "Platzhalter".
    OrrinDatabase db(databaseURL());
    const auto drive = db.addSource(SourceKind::oneDrive, "OneDrive", (dir / "onedrive").string(), std::nullopt,
                                    std::nullopt, std::nullopt);
    std::vector<ScannedEntry> entries;
    for (int i = 0; i < count; ++i)
      entries.push_back({.relPath = "Bilder/" + std::to_string(i) + ".jpg", .size = 10,
                         .availability = Availability::placeholder});
    db.upsertFiles(entries, drive, db.beginScan(drive, "full"));
  }

  /// Right-clicks the table at `row` (below the rows when -1) and returns the menu once it shows.
  QMenu* rightClick(QualityContentTable& table, int row) {
    // The point below the rows lies 4 pixels above the viewport's lower edge, so it misses them
    // only while the rows don't fill the table. For a row it is the middle of column 1, which
    // requires the row to be in sight.
    const auto point = row < 0 ? QPoint(10, table.viewport()->height() - 4)
                               : table.visualRect(table.model()->index(row, 1)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, table.viewport()->mapToGlobal(point));
    QApplication::sendEvent(table.viewport(), &event);
    // Nothing is expected to open here, so there is nothing to wait for. A row's menu appears some
    // time after the event and is waited for below.
    if (row < 0) return table.rowMenu();
    EXPECT_TRUE(waitFor([&] { return table.rowMenu() && table.rowMenu()->isVisible(); }));
    return table.rowMenu();
  }
};

TEST(QualityViewTexts, TabsDetailsAndResolutions) {
  std::vector<std::string> titles;
  for (const auto tab : qualityTabs) titles.emplace_back(title(tab));
  EXPECT_EQ(titles, (std::vector<std::string>{"Beschädigt", "Prüfsummen", "Nicht lesbar", "Schwächere Versionen",
                                              "Unsichere Zuordnung", "Platzhalter", "Nicht mehr gefunden"}));
  EXPECT_EQ(subtitle(QualityTab::damaged), "Dateien, die nicht vollständig gelesen oder dekodiert werden können");
  EXPECT_EQ(subtitle(QualityTab::missing), "Beim letzten vollständigen Scan nicht mehr gefunden");
  // Tells which table serves a tab: contents for weaker versions, file locations for placeholders.
  EXPECT_TRUE(listsContents(QualityTab::weaker));
  EXPECT_FALSE(listsContents(QualityTab::placeholders));

  struct Case {
    ContentSummary content;
    std::string detail;
    std::string resolution;
  };
  // The detail takes the first of capture note, integrity detail and role that is set, and a dash
  // when none is: the first case has all three and shows the note. A resolution with only one side
  // known shows the other as 0.
  const std::vector<Case> cases{
      {{.pixelWidth = 4032, .pixelHeight = 3024, .integrityDetail = "Datei endet vorzeitig", .role = MediaRole::raw,
        .captureNote = "Zeitstempel widersprüchlich"},
       "Zeitstempel widersprüchlich", "4032 × 3024"},
      {{.pixelWidth = 640, .integrityDetail = "Datei endet vorzeitig", .role = MediaRole::raw},
       "Datei endet vorzeitig", "640 × 0"},
      {{.role = MediaRole::edited}, "Bearbeitet", "–"},
      {{}, "–", "–"},
  };
  for (const auto& c : cases) {
    // The row the table shows carries both, made on the database worker.
    const auto row = qualityContentRow(c.content);
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.resolution, c.resolution);
  }
}

TEST_F(QualityViewFixture, IntegrityCheckListsTheChangedFileAndTheScanTheTruncatedOne) {
  auto& m = startWithArchive();
  auto view = shownView(m);
  auto* table = view->findChild<QualityContentTable*>("contentTable");
  // Declared before the tester so that it outlives it: in Warning mode the tester merely logs, and
  // this object turns those messages into test failures.
  ModelTestWarnings warnings;
  QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  // The archive is registered but not scanned yet, so the pane starts out empty.
  EXPECT_TRUE(view->findChild<EmptyHint*>("emptyHint")->isVisible());
  EXPECT_FALSE(view->findChild<QLabel*>("damagedNote")->isVisible());

  // The scan's end raises the revision; the shown tab loads again.
  scanArchive();
  ASSERT_TRUE(waitFor([&] { return table->isVisible() && table->model()->rowCount() == 1; }));
  EXPECT_EQ(table->model()->index(0, QualityContentModel::fileColumn).data().toString(), "broken.jpg");
  const auto state = table->model()->index(0, QualityContentModel::stateColumn);
  EXPECT_EQ(state.data().toString(), "Unvollständig");
  EXPECT_EQ(state.data(QualityContentModel::SymbolRole).toString(), "exclamationmark.triangle.fill");
  // Its words carry the tint in the cell too, not only its symbol.
  EXPECT_EQ(state.data(QualityContentModel::TintRole).toString(), "danger");
  EXPECT_EQ(state.data(Qt::ForegroundRole).value<QColor>(), Theme::textColor(Theme::Tint::danger));
  // The painted row asks for its thumbnail.
  const auto broken = table->contentModel()->contents().front().id;
  EXPECT_TRUE(waitFor([&] { return table->contentModel()->thumbnailRequested(broken); }));
  EXPECT_TRUE(view->findChild<QLabel*>("damagedNote")->isVisible());

  // A double-click opens the file itself with its default application.
  const auto cell = table->visualRect(table->model()->index(0, QualityContentModel::fileColumn)).center();
  doubleClick(table->viewport(), cell);
  ASSERT_TRUE(waitFor([&] { return !desktop->opened.empty(); }));
  // Comparing the whole list also fails if the additional press of the double-click had the file
  // opened twice by now.
  EXPECT_EQ(desktop->opened, std::vector<fs::path>{nas() / "broken.jpg"});

  const auto original = readFile(nas() / "a.jpg");
  auto changed = original;
  // XOR with a nonzero value is certain to change the byte, and the length stays the same, so it
  // is the content and not the size that differs from the scan.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x5a);
  writeFile(nas() / "a.jpg", changed);
  // The truncated photo is no deviation: its bytes are still those the scan hashed. Only a.jpg
  // differs.
  EXPECT_EQ(finished([&] { m.verify(*m.archive()); }), "Integritätsprüfung Archiv: 3 Dateien geprüft, 1 Abweichung.");

  // Tab buttons are found by "tab." followed by the visible title.
  view->findChild<QToolButton*>("tab.Prüfsummen")->click();
  auto* locations = view->findChild<LocationTable*>("locationTable");
  ASSERT_TRUE(waitFor([&] { return locations->isVisible() && locations->model()->rowCount() == 1; }));
  const auto* rows = locations->model();
  EXPECT_EQ(rows->index(0, LocationTableModel::pathColumn).data().toString(), "a.jpg");
  EXPECT_EQ(rows->index(0, LocationTableModel::statusColumn).data().toString(), "Prüfsumme abweichend");
  EXPECT_EQ(rows->index(0, LocationTableModel::statusColumn).data(LocationTableModel::TintRole).toString(), "danger");
  EXPECT_FALSE(table->isVisible());
  // The pane only reports: the changed file is left as the check found it.
  EXPECT_EQ(readFile(nas() / "a.jpg"), changed);

  view->findChild<QToolButton*>("tab.Platzhalter")->click();
  auto* empty = view->findChild<EmptyHint*>("emptyHint");
  ASSERT_TRUE(waitFor([&] { return view->settled() && empty->isVisible(); }));
  EXPECT_EQ(empty->text(), "Keine Einträge");
  EXPECT_EQ(empty->property("symbol").toString(), "checkmark.circle");
  EXPECT_FALSE(locations->isVisible());
}

// A check that tells of unreadable files leaves them where the user finds
// them: as many as it counted, each named with its source and path.
TEST_F(QualityViewFixture, TheFilesACheckCouldNotReadAreListedUnderNichtLesbar) {
  auto& m = startWithScannedArchive();
  auto view = shownView(m);
  view->findChild<QToolButton*>("tab.Nicht lesbar")->click();
  EXPECT_EQ(view->findChild<QLabel*>("pageSubtitle")->text(),
            "Dateien, die sich beim Scan oder bei der Integritätsprüfung nicht lesen ließen");
  auto* empty = view->findChild<EmptyHint*>("emptyHint");
  // The truncated photo is not listed here: it is damaged, but its bytes could be read.
  ASSERT_TRUE(waitFor([&] { return view->settled() && empty->isVisible(); }));

  // Replaced in the order b, a, while the rows below are expected as a, b. A pipe under the old
  // name is not a file whose content can be checked, so two of the three count as unreadable.
  replaceWithFifo(nas() / "b.jpg");
  replaceWithFifo(nas() / "a.jpg");
  EXPECT_EQ(finished([&] { m.verify(*m.archive()); }),
            "Integritätsprüfung Archiv: 1 Datei geprüft, 0 Abweichungen, 2 nicht lesbar.");
  auto* locations = view->findChild<LocationTable*>("locationTable");
  ModelTestWarnings warnings;
  QAbstractItemModelTester tester(locations->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  ASSERT_TRUE(waitFor([&] { return locations->isVisible() && locations->model()->rowCount() == 2; }));
  const auto* rows = locations->model();
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(rows->index(row, LocationTableModel::sourceColumn).data().toString(), "Archiv");
    EXPECT_EQ(rows->index(row, LocationTableModel::pathColumn).data().toString(), row == 0 ? "a.jpg" : "b.jpg");
    EXPECT_EQ(rows->index(row, LocationTableModel::statusColumn).data().toString(), "Nicht lesbar");
  }
  EXPECT_FALSE(empty->isVisible());

  // Readable again, a file leaves the list with the next check.
  fs::remove(nas() / "b.jpg");
  // Uses the same arguments as startWithArchive(), so the check finds the hash from the scan again
  // and reports no deviation. The pipe had to go first, or the write would have ended up in it.
  writeJPEG(nas() / "b.jpg", 320, 240, 85, 2);
  EXPECT_EQ(finished([&] { m.verify(*m.archive()); }),
            "Integritätsprüfung Archiv: 2 Dateien geprüft, 0 Abweichungen, 1 nicht lesbar.");
  ASSERT_TRUE(waitFor([&] { return locations->model()->rowCount() == 1; }));
  EXPECT_EQ(rows->index(0, LocationTableModel::pathColumn).data().toString(), "a.jpg");
}

TEST_F(QualityViewFixture, VLCIsOfferedSecondAndOnlyWhenInstalled) {
  auto& m = startWithScannedArchive();
  auto view = shownView(m);
  auto* table = view->findChild<QualityContentTable*>("contentTable");
  ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));

  // A right-click below the rows has no file to act on and opens no menu.
  EXPECT_FALSE(rightClick(*table, -1));
  struct Case {
    std::vector<DesktopApplication> installed;
    QStringList menu;
  };
  const std::vector<Case> cases{
      {{viewer, archiver}, {"Öffnen", "Öffnen mit …", "", "Im Dateimanager zeigen"}},
      {{viewer, vlc, archiver}, {"Öffnen", "Mit VLC öffnen", "Öffnen mit …", "", "Im Dateimanager zeigen"}},
  };
  for (const auto& c : cases) {
    // Changed while the view is showing: the applications are looked up anew for each menu, so the
    // entry for VLC appears without rebuilding the table.
    desktop->installed = c.installed;
    auto* menu = rightClick(*table, 0);
    ASSERT_TRUE(menu);
    EXPECT_EQ(texts(*menu), c.menu);
    // Closed before the next round, because rightClick() waits for a visible menu and would
    // otherwise be content with this one.
    menu->close();
  }
  // The last case left VLC installed, so its entry exists here.
  action(*rightClick(*table, 0), "Mit VLC öffnen")->trigger();
  ASSERT_TRUE(waitFor([&] { return !desktop->openedWith.empty(); }));
  EXPECT_EQ(desktop->openedWith.front(), std::make_pair(nas() / "broken.jpg", QStringLiteral("vlc.desktop")));

  action(*rightClick(*table, 0), "Im Dateimanager zeigen")->trigger();
  ASSERT_TRUE(waitFor([&] { return !desktop->revealed.empty(); }));
  EXPECT_EQ(desktop->revealed.front(), std::vector<fs::path>{nas() / "broken.jpg"});
  // Opening with a chosen application and revealing a file must not open it with the default
  // application as well.
  EXPECT_TRUE(desktop->opened.empty());
}

TEST_F(QualityViewFixture, OpenWithChoosesAnApplicationAndACancelOpensWithTheDefault) {
  auto& m = startWithScannedArchive();
  desktop->installed = {viewer, archiver};
  auto view = shownView(m);
  auto* table = view->findChild<QualityContentTable*>("contentTable");
  ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));

  // Picks the menu entry and waits for the dialog, which appears later as the active modal widget.
  // The assignment inside the condition is intended: it keeps the dialog that ended the wait, or
  // null if none came.
  const auto chooser = [&] {
    action(*rightClick(*table, 0), "Öffnen mit …")->trigger();
    ApplicationChooser* dialog = nullptr;
    EXPECT_TRUE(waitFor([&] { return (dialog = qobject_cast<ApplicationChooser*>(QApplication::activeModalWidget())); }));
    return dialog;
  };

  auto* dialog = chooser();
  ASSERT_TRUE(dialog);
  QStringList listed;
  for (int i = 0; i < dialog->list()->count(); ++i) listed << dialog->list()->item(i)->text();
  // The heading is a list item of its own at row 1, which puts the archiver at row 2.
  EXPECT_EQ(listed, (QStringList{"Bildbetrachter", "Weitere Apps", "Archiv-Manager"}));
  // Nothing is selected at first, so there is no application to open with yet.
  EXPECT_FALSE(dialog->openButton()->isEnabled());
  dialog->reject();
  ASSERT_TRUE(waitFor([&] { return !desktop->opened.empty(); }));
  EXPECT_EQ(desktop->opened, std::vector<fs::path>{nas() / "broken.jpg"});
  EXPECT_TRUE(desktop->openedWith.empty());

  dialog = chooser();
  ASSERT_TRUE(dialog);
  // Row 2 is the archiver, since the heading takes up row 1.
  dialog->list()->setCurrentRow(2);
  dialog->openButton()->click();
  ASSERT_TRUE(waitFor([&] { return !desktop->openedWith.empty(); }));
  EXPECT_EQ(desktop->openedWith.front(), std::make_pair(nas() / "broken.jpg", QStringLiteral("file-roller.desktop")));
  // The one entry stems from the cancelled dialog; choosing an application added no further
  // opening with the default.
  EXPECT_EQ(desktop->opened.size(), 1u);
}

TEST_F(QualityViewFixture, LocationListsStopAtTheirLimit) {
  // Five more than the list takes, so the cut at 1000 rows becomes visible.
  placeholders(1005);
  auto& m = start();
  auto view = shownView(m);
  view->findChild<QToolButton*>("tab.Platzhalter")->click();
  auto* locations = view->findChild<LocationTable*>("locationTable");
  ASSERT_TRUE(waitFor([&] { return view->settled() && locations->isVisible(); }));
  EXPECT_EQ(locations->model()->rowCount(), 1000);
  EXPECT_EQ(locations->model()->index(0, LocationTableModel::statusColumn).data().toString(),
            "Platzhalter (nicht geladen)");
}

TEST_F(QualityViewFixture, WithoutADatabaseEveryTabHasNoEntries) {
  // A regular file stands where the database folder belongs, so the folder can't be made and the
  // model starts without a database.
  writeFile(dir / "data", "eine Datei, wo der Datenbankordner hingehört");
  auto& m = start();
  ASSERT_FALSE(m.db());
  QualityView view(m);
  view.show();
  auto* empty = view.findChild<EmptyHint*>("emptyHint");
  for (const auto tab : qualityTabs) {
    // The title is UTF-8 and passed with its length, which keeps the umlauts intact and needs no
    // terminating zero.
    view.findChild<QToolButton*>("tab." + QString::fromUtf8(title(tab).data(), qsizetype(title(tab).size())))->click();
    EXPECT_EQ(view.tab(), tab);
    // Checked without waiting: with no database there is nothing to load, so the tab is settled as
    // soon as it is chosen.
    EXPECT_TRUE(view.settled());
    EXPECT_TRUE(empty->isVisible()) << title(tab);
  }
}

TEST_F(QualityViewFixture, AReloadKeepsTheScrolledTableAndChangesOnlyTheRowsThatChanged) {
  const auto contents = damagedContents(40);
  auto& m = start();
  auto view = shownView(m);
  auto* table = view->findChild<QualityContentTable*>("contentTable");
  // In Fatal mode a broken model signal ends the test run by itself, so no ModelTestWarnings is
  // needed here.
  QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(table->model()->rowCount(), 40);
  table->scrollToBottom();
  const int scrolled = table->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  int resets = 0;
  // A model reset would throw away scroll position and selection. The count must still be 0 at the
  // end, so changes have to arrive as single row updates.
  QObject::connect(table->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

  const auto before = objectsUnder(*view);
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return view->settled(); }));
  // Reloading unchanged data must not create or drop any object below the view.
  EXPECT_EQ(objectsUnder(*view), before);
  EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);

  // The first content turns out intact and the last one undecodable.
  m.db()->saveAnalyses({{contents.front(), MediaMetadata{}, IntegrityStatus::ok, std::nullopt},
                        {contents.back(), MediaMetadata{}, IntegrityStatus::undecodable, std::nullopt}});
  bumpRevision();
  // Waits for the row count as well, since settled() may still be true from the load before. Of 40
  // contents the intact one leaves the list, so the last row is now 38.
  ASSERT_TRUE(waitFor([&] { return view->settled() && table->model()->rowCount() == 39; }));
  const auto last = table->model()->index(38, QualityContentModel::stateColumn);
  EXPECT_EQ(last.data().toString(), "Nicht dekodierbar");
  EXPECT_EQ(last.data(QualityContentModel::TintRole).toString(), "danger");
  // With one row less the scroll range is shorter. The table was at the bottom and must still be
  // there, hence the comparison with the new maximum and not with the old value.
  EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
  EXPECT_EQ(resets, 0);
}

TEST_F(QualityViewFixture, ALongListLoadedBeforeItShowsCostsOnlyTheRowsInSight) {
  const auto contents = damagedContents(400);
  auto& m = start();
  // The pane is built and its list arrives before it is shown, as when the
  // area is opened for the first time.
  QualityView view(m);
  view.resize(1000, 640);
  ASSERT_TRUE(waitFor([&] { return view.settled(); }));
  auto* table = view.findChild<QualityContentTable*>("contentTable");
  ASSERT_EQ(table->model()->rowCount(), 400);
  view.show();
  ASSERT_TRUE(waitFor([&] { return table->contentModel()->thumbnailRequested(contents.front()); }));

  // Thumbnails and badges are painted: no widget per row, none asked for below the rows in sight.
  EXPECT_TRUE(table->viewport()->findChildren<QWidget*>().isEmpty());
  // Lets pending work finish first; the checks below that nothing more was requested would
  // otherwise prove little.
  drain(m);
  const int lastShown = table->rowAt(table->viewport()->height() - 1);
  // rowAt() returns -1 when no row reaches the lower edge. This check rules that out before the
  // value is cast to an unsigned index.
  ASSERT_GT(lastShown, 0);
  EXPECT_TRUE(table->contentModel()->thumbnailRequested(contents[static_cast<std::size_t>(lastShown)]));
  for (std::size_t row = static_cast<std::size_t>(lastShown) + 1; row < contents.size(); ++row)
    ASSERT_FALSE(table->contentModel()->thumbnailRequested(contents[row])) << row;

  table->scrollToBottom();
  EXPECT_TRUE(waitFor([&] { return table->contentModel()->thumbnailRequested(contents.back()); }));
  EXPECT_TRUE(table->viewport()->findChildren<QWidget*>().isEmpty());
}

TEST_F(QualityViewFixture, AListTakesTheFocusAndItsKeysMoveWithinItNeverToAnotherArea) {
  damagedContents(60);
  placeholders(60);
  // Marks the introduction as seen, so the window opens with its areas and not with the
  // introduction.
  settings->values[AppSettings::introSeen.name] = true;
  auto& m = start();
  RootView root(m);
  root.resize(1200, 800);
  root.show();
  root.select(SidebarItem::archive);
  root.findChild<ArchiveView*>()->setTab(ArchiveTab::quality);
  QualityView* view = nullptr;
  // The pane is found only once the area has been built, so the lookup is repeated inside the wait
  // and the pointer kept from there.
  ASSERT_TRUE(waitFor([&] { return (view = root.findChild<QualityView*>()) && view->settled(); }));
  // Activated once the area is open: the offscreen platform takes the
  // activation away when the screen left goes.
  root.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
  auto* contents = view->findChild<QualityContentTable*>("contentTable");
  auto* locations = view->findChild<LocationTable*>("locationTable");
  ASSERT_TRUE(waitFor([&] { return contents->isVisible() && contents->model()->rowCount() == 60; }));
  auto* sidebar = root.findChild<QListWidget*>("sidebar");
  auto* area = sidebar->currentItem();

  // Keys go to the window and not to the list, so they reach whichever widget has the focus. Sent
  // to the list directly, they would hide a lost focus.
  const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(root.windowHandle(), key, modifiers);
  };
  // Comparing the pointer too shows that the pane was neither replaced nor rebuilt on the way.
  const auto stayed = [&] {
    EXPECT_EQ(root.selection(), SidebarItem::archive);
    EXPECT_EQ(sidebar->currentItem(), area);
    EXPECT_EQ(root.findChild<QualityView*>(), view);
  };
  // Each key from where the one before left the list; -1: a row further
  // down than before, in sight, not the last.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int row;
  };
  // `from` must be the current row, with more than one page of rows below it: the page step has to
  // land before the last row.
  const auto walk = [&](QAbstractItemView& list, int from) {
    const int last = list.model()->rowCount() - 1;
    // From row 2 of 60 the expected rows are 3, 2, one further down, 59, 59, 59, 0, 0, 0, 59 and
    // 0. The repeated values are the point: a key pressed at either end must stay there and not
    // pass on to the sidebar.
    const std::vector<Case> cases{
        {Qt::Key_Down, {}, from + 1}, {Qt::Key_Up, {}, from},         {Qt::Key_PageDown, {}, -1},
        {Qt::Key_End, Qt::ControlModifier, last}, {Qt::Key_PageDown, {}, last}, {Qt::Key_Down, {}, last},
        {Qt::Key_Home, {}, 0},        {Qt::Key_Up, {}, 0},             {Qt::Key_PageUp, {}, 0},
        {Qt::Key_End, {}, last},      {Qt::Key_Home, Qt::ControlModifier, 0},
    };
    for (const auto& c : cases) {
      const int before = list.currentIndex().row();
      press(c.key, c.modifiers);
      const auto current = list.currentIndex();
      const auto what = QKeySequence(c.key | c.modifiers).toString().toStdString();
      if (c.row < 0) {
        EXPECT_GT(current.row(), before) << what;
        EXPECT_LT(current.row(), last) << what;
        EXPECT_TRUE(list.viewport()->rect().intersects(list.visualRect(current))) << what;
      } else {
        EXPECT_EQ(current.row(), c.row) << what;
      }
      EXPECT_TRUE(list.hasFocus()) << what;
      stayed();
    }
  };

  // A click on a row gives the list the focus.
  const auto third = contents->visualRect(contents->model()->index(2, QualityContentModel::fileColumn)).center();
  QTest::mouseClick(contents->viewport(), Qt::LeftButton, {}, third);
  ASSERT_TRUE(contents->hasFocus());
  // walk() starts from the current row, which the click must have set to 2.
  ASSERT_EQ(contents->currentIndex().row(), 2);
  walk(*contents, 2);

  // Another tab's list takes the focus from the one it replaces.
  QTest::mouseClick(view->findChild<QToolButton*>("tab.Platzhalter"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return locations->isVisible() && locations->model()->rowCount() == 60; }));
  EXPECT_TRUE(locations->hasFocus());
  press(Qt::Key_PageDown);
  // Remembered to show below that the list keeps its current row while the focus is elsewhere.
  const int paged = locations->currentIndex().row();
  EXPECT_GT(paged, 0);
  stayed();

  // Tabbed to from the picker, the list goes on from its current row.
  view->findChild<QToolButton*>("tab.Platzhalter")->setFocus(Qt::TabFocusReason);
  // Stops after 20 presses, so a focus chain that never reaches the list ends in a failure and not
  // in an endless loop.
  for (int tabs = 0; tabs < 20 && !locations->hasFocus(); ++tabs) press(Qt::Key_Tab);
  ASSERT_TRUE(locations->hasFocus());
  EXPECT_EQ(locations->currentIndex().row(), paged);
  // Now starts one page down, so 60 rows must leave room for another full page before the last
  // row.
  walk(*locations, paged);
  press(Qt::Key_Tab);
  EXPECT_FALSE(locations->hasFocus()) << "Tab leaves the list";

  // The sidebar's arrows still change the area while it has the focus.
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(area).center());
  ASSERT_TRUE(sidebar->hasFocus());
  press(Qt::Key_Down);
  EXPECT_NE(root.selection(), SidebarItem::archive);
  EXPECT_NE(sidebar->currentItem(), area);
}

