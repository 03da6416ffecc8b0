/*
 * Tests the import history from its text helpers up to the view on a running model. The fixture
 * lays out a camera and an archive folder, scans and imports through the model, and the tests then
 * open a run's card and read its labels and item table. Results arrive asynchronously, so steps
 * wait for a visible state, and cards are looked up by run id because a reload may replace them.
 * Runs that a plain import does not leave behind, such as very long, unfinished or abandoned ones,
 * are written straight to the database.
 */
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QApplication>
#include <QKeyEvent>
#include <QTableView>

#include "AppFixture.hpp"
#include "ModelTestWarnings.hpp"
#include "QtConversions.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/MediaFixtures.hpp"
#include "Views/Sources/ImportHistoryView.hpp"

/// Failing comparisons show the texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

// A key without a word of its own, here "verschollen", comes back unchanged, so the column is
// never blank for it.
TEST(ImportHistoryTexts, StatusKeysBecomeWordsAndUnknownKeysStay) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"copied", "kopiert"},       {"duplicate", "Duplikat"},  {"skipped", "übersprungen"},
      {"failed", "Fehler"},        {"completed", "abgeschlossen"}, {"cancelled", "abgebrochen"},
      {"running", "läuft"},        {"verschollen", "verschollen"},
  };
  for (const auto& [key, title] : cases) EXPECT_EQ(importStatusTitle(key), title) << key;
}

// Whole keys have to match: "exif_offset" starts with "exif" but has its own title. "quelle" is a
// known key and gets its capital, while "xmp" is unknown and stays as it is.
TEST(ImportHistoryTexts, DateSourcesAreNamedAsTheHelpNamesThemAndUnknownKeysStay) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"exif", "EXIF"},          {"exif_offset", "EXIF mit Zeitzone"}, {"video", "Video-Metadaten"},
      {"photokit", "Fotomediathek"}, {"takeout_json", "Takeout-JSON"},    {"quelle", "Quelle"},
      {"xmp", "xmp"},
  };
  for (const auto& [key, title] : cases) EXPECT_EQ(dateSourceTitle(key), title) << key;
}

TEST(ImportHistoryTexts, CountersAreGroupedAsTheFiguresBesideThem) {
  // The initialisers follow the struct's order, with failed before skipped, but the line prints
  // skipped first. 999 has no separator and 12345 becomes 12.345, which covers both sides of the
  // grouping limit. The part after the last dot is left out of the comparison.
  const auto line = importCounterLine({.copied = 20000, .duplicates = 1500, .renamed = 1000, .failed = 12345,
                                       .skipped = 999, .bytes = 0});
  EXPECT_TRUE(line.startsWith("20.000 kopiert · 1.500 Duplikate · 1.000 umbenannt · 999 übersprungen · 12.345 Fehler · "))
      << line.toStdString();
}

TEST(ImportHistoryTexts, FileNamesStayOnOneLine) {
  // Replacement goes character by character: "\r\n" gives two arrows, not one, and each of the two
  // bytes that are not valid UTF-8 gives its own replacement character. A tab is replaced as well,
  // while umlauts pass through.
  const std::vector<std::pair<std::string, QString>> cases{
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"Strand\nAbend.jpg", "Strand↵Abend.jpg"},
      {"a\r\nb", "a↵↵b"},
      {"Tab\there", "Tab�here"},
      {"Bild\xff\xfe.jpg", "Bild��.jpg"},
      {"Grüße.jpg", "Grüße.jpg"},
  };
  for (const auto& [name, line] : cases) EXPECT_EQ(singleLine(name), line) << name;
}

namespace {

// Both ids stay 0 until imported() has run, so tests call it before they use them or source().
struct ImportHistory : AppFixture {
  fs::path camera = dir / "kamera";
  fs::path nas = dir / "nas";
  std::int64_t cameraID = 0, archiveID = 0;

  std::int64_t addSource(SourceKind kind, const std::string& name, const fs::path& root) {
    fs::create_directories(root);
    // Uses a connection of its own that closes on return, so sources can be added before start()
    // has made a model.
    OrrinDatabase db(databaseURL());
    return db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true), std::nullopt,
                        std::nullopt);
  }

  Source source(std::int64_t id) const {
    for (const auto& s : model->sources())
      if (s.id == id) return s;
    // An unknown id marks the test as failed but does not stop it; the caller goes on with an
    // empty Source. The fatal checks of the test library cannot be used here, as they need a
    // function returning void.
    ADD_FAILURE() << "no source " << id;
    return {};
  }

  /// Runs a job through the model and waits until it has left its message.
  void finished(const std::function<void()>& action) {
    // A message left by the step before would satisfy the wait below before this action has done
    // anything.
    model->setMessage(std::nullopt);
    action();
    // Having no job is not enough by itself, since that is also true before the job has begun; the
    // message shows that it ran. On a timeout this leaves only finished(), and the calling test
    // continues.
    ASSERT_TRUE(waitFor([&] { return !model->job() && resultShown(*model); }))
        << toStdString(model->errorMessage().value_or("no message"));
  }

  /// A camera with three pictures, one of them named across two lines,
  /// scanned and imported into the archive through the model.
  AppModel& imported() {
    // The last argument differs for each picture, and the tests count on three distinct ones: 3
    // copied, 0 duplicates. Only A.JPG gets a recording date, which later puts it under 2021/03
    // with EXIF as its date source.
    writeJPEG(camera / "DCIM/A.JPG", 64, 48, 85, 1);
    writeExif(camera / "DCIM/A.JPG", {{"Exif.Photo.DateTimeOriginal", "2021:03:05 10:00:00"}});
    writeJPEG(camera / "DCIM/Strand\nAbend.JPG", 64, 48, 85, 2);
    writeJPEG(camera / "Scan.JPG", 64, 48, 85, 3);
    // Both sources are in the database before start(), so the model knows them from the beginning.
    cameraID = addSource(SourceKind::externalArchive, "Kamera", camera);
    archiveID = addSource(SourceKind::nas, "Archiv", nas);
    auto& m = start();
    // Waits until there is a status for each source, so that the scan does not start while they
    // are still being looked at.
    EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == m.sources().size(); }));
    finished([&] { m.scan(source(cameraID)); });
    // Has to be set before the import begins, because finished() returns only after the import is
    // over.
    folders->answers = {nas};
    finished([&] { m.importMissing(source(cameraID), source(archiveID), true); });
    return m;
  }

  /// The card of the run as currently shown.
  static QWidget* card(ImportHistoryView& view, std::int64_t runID) {
    // A card on its way out can still be a child of the view, so hidden ones are passed over.
    // isVisibleTo() asks whether the card would show if the view did, which makes this work for a
    // view that is never shown. Returns null when there is no such card yet.
    for (auto* c : view.findChildren<QWidget*>(QStringLiteral("importRunCard")))
      if (c->property("runID").toLongLong() == runID && c->isVisibleTo(&view)) return c;
    return nullptr;
  }

  static QString text(QWidget* card, const char* name) {
    // A missing card or label gives an empty text instead of a crash, so this can be polled inside
    // waitFor() before the card exists.
    auto* label = card ? card->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    return label ? label->text() : QString();
  }

  static QPushButton* button(QWidget* card, const char* name) {
    // Null for a missing card or button; callers that click the result at once have waited for the
    // card first.
    return card ? card->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
  }

  static QStringList column(const ImportItemsModel& items, int column) {
    QStringList values;
    // Covers only the rows loaded so far: a long run has to be scrolled to its end before this
    // returns all its items.
    for (int row = 0; row < items.rowCount(); ++row) values << items.index(row, column).data().toString();
    return values;
  }
};

}  // namespace

TEST_F(ImportHistory, ShowsTheImportWithItsItemsOnOneLineEachAndTogglesItsDetails) {
  auto& m = imported();
  const auto run = m.db()->importRuns(1).front();
  // In warning mode the tester reports a broken model as a warning instead of ending the program,
  // so the count read at the end is the real check. It is declared first so that it is there when
  // the tester starts.
  ModelTestWarnings warnings;
  ImportHistoryView view(&m);
  QAbstractItemModelTester tester(view.items(), QAbstractItemModelTester::FailureReportingMode::Warning);
  view.setSource(cameraID);
  view.resize(760, 600);
  view.show();

  ASSERT_TRUE(waitFor([&] { return card(view, run.id); }));
  auto* shown = card(view, run.id);
  EXPECT_EQ(text(shown, "runStatus"), "abgeschlossen");
  EXPECT_TRUE(text(shown, "runCounters").startsWith("3 kopiert · 0 Duplikate · 0 umbenannt · 0 übersprungen · 0 Fehler · "));
  EXPECT_EQ(button(shown, "runToggle")->text(), "Details");
  // The item table does not exist until the details are opened.
  EXPECT_EQ(shown->findChild<QTableView*>(), nullptr);

  button(shown, "runToggle")->click();
  ASSERT_TRUE(waitFor([&] { return view.items()->rowCount() == 3; }));
  // Fetched again because opening the details may have replaced the card, and the old pointer must
  // not be used after that.
  shown = card(view, run.id);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(button(shown, "runToggle")->text(), "Ausblenden");
  auto* table = shown->findChild<QTableView*>(QStringLiteral("importItemsTable"));
  ASSERT_NE(table, nullptr);
  QStringList headers;
  for (int c = 0; c < view.items()->columnCount(); ++c)
    headers << view.items()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(headers, (QStringList{"Original", "Ergebnis", "Archivpfad", "Datum aus", "Hinweis"}));
  // Sorted by name, not by folder: Scan.JPG lies outside DCIM but stands between the two files
  // from there. The line break in the third name shows as an arrow.
  EXPECT_EQ(column(*view.items(), ImportItemsModel::original), (QStringList{"A.JPG", "Scan.JPG", "Strand↵Abend.JPG"}));
  EXPECT_EQ(view.items()->index(0, ImportItemsModel::dateSource).data().toString(), "EXIF");
  EXPECT_EQ(column(*view.items(), ImportItemsModel::result), (QStringList{"kopiert", "kopiert", "kopiert"}));
  // Only A.JPG has a recording date, so only its archive path is fixed here.
  EXPECT_TRUE(column(*view.items(), ImportItemsModel::archivePath).contains("2021/03/A.JPG"));

  button(shown, "runToggle")->click();
  // Checked without waiting: closing empties the model and the selection within the click, while
  // the card may lose its table later, hence the wait below.
  EXPECT_EQ(view.items()->rowCount(), 0);
  EXPECT_FALSE(view.selectedRun());
  ASSERT_TRUE(waitFor([&] { return card(view, run.id) && !card(view, run.id)->findChild<QTableView*>(); }));
  EXPECT_EQ(button(card(view, run.id), "runToggle")->text(), "Details");
  EXPECT_EQ(warnings.count(), 0);
}

TEST_F(ImportHistory, TheSummaryButtonIsDisabledAndNamesTheAssistantsStatus) {
  auto& m = imported();
  const auto run = m.db()->importRuns(1).front();
  // The button is disabled in both cases, so only the status text tells the reasons apart: with
  // the setting on it is the system, with it off the setting itself.
  const std::vector<std::pair<bool, QString>> cases{{true, "Nicht unterstütztes System"},
                                                    {false, "Lokale KI deaktiviert"}};
  for (const auto& [enabled, status] : cases) {
    // Written before the view is made, and each case gets a new view, so no state carries over
    // from the first case.
    settings->setValue("aiEnabled", enabled);
    ImportHistoryView view(&m);
    // Called before the view has loaded anything and without showing it; the wait therefore asks
    // for both the card and its items.
    view.toggle(run.id);
    ASSERT_TRUE(waitFor([&] { return card(view, run.id) && view.items()->rowCount() == 3; }));
    auto* summary = button(card(view, run.id), "summaryButton");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(), "Bericht zusammenfassen (lokale KI)");
    EXPECT_FALSE(summary->isEnabled());
    EXPECT_EQ(text(card(view, run.id), "assistantStatus"), status);
  }
}

TEST_F(ImportHistory, ARunWithMoreItemsThanAPageReachesItsLastItemByNameAndLateItemsAreDropped) {
  auto& m = imported();
  const auto first = m.db()->importRuns(1).front();
  // All the items recorded below point to this one existing file, as only their names matter here.
  const auto fileID = m.db()->importItems(first.id, 1).front().fileID;
  // Recorded from the last name to the first, in either letter case.
  constexpr int count = 1234;
  const auto name = [](int i) {
    auto digits = std::to_string(i);
    // Pads to four digits, so text order equals number order: 8 gives "Datei 0008" and 9 gives
    // "datei 0009". The changing first letter would split the list in two if sorting minded case.
    // Numbers of five digits must not be passed, as 4 minus 5 wraps round to a huge length.
    return std::string(i % 2 ? "datei " : "Datei ") + std::string(4 - digits.size(), '0') + digits;
  };
  std::optional<std::int64_t> large;
  QObject context;
  m.change<std::int64_t>(
      &context,
      [&](OrrinDatabase& db) {
        const auto runID = db.beginImportRun(cameraID, archiveID);
        // Counting down makes the insertion order the reverse of the expected one, so the order
        // seen later has to come from sorting.
        for (int i = count - 1; i >= 0; --i)
          db.recordImportItem(runID, fileID, "skipped", std::nullopt, name(i), std::nullopt, std::nullopt, false,
                              std::nullopt, std::nullopt, std::nullopt);
        db.finishImportRun(runID, "completed", ImportCounts{.skipped = count});
        return runID;
      },
      [&](std::int64_t id) { large = id; });
  ASSERT_TRUE(waitFor([&] { return large.has_value(); }));
  m.refresh();

  ModelTestWarnings warnings;
  ImportHistoryView view(&m);
  QAbstractItemModelTester tester(view.items(), QAbstractItemModelTester::FailureReportingMode::Warning);
  view.resize(760, 900);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.runs().size() == 2; }));
  // Opened and left again before its items arrive: only the large run's items are shown.
  view.toggle(first.id);
  // Follows the first toggle with no event loop turn between, so the items of the first run cannot
  // have been delivered yet.
  view.toggle(*large);
  ASSERT_TRUE(waitFor([&] { return view.settled() && view.items()->rowCount() > 0; }));
  // Shows that only a part was loaded; otherwise scrolling to the end would prove nothing about
  // loading further pages.
  ASSERT_LT(view.items()->rowCount(), count);
  EXPECT_TRUE(text(card(view, *large), "runCounters").startsWith("0 kopiert · 0 Duplikate · 0 umbenannt · 1.234 übersprungen"));

  auto* table = card(view, *large)->findChild<QTableView*>(QStringLiteral("importItemsTable"));
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(scrolledToEnd(*table));
  QStringList expected;
  for (int i = 0; i < count; ++i) expected << QString::fromStdString(name(i));
  EXPECT_EQ(column(*view.items(), ImportItemsModel::original), expected);
  // Its keys move within it and, at its end, go no further.
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_PageDown, Qt::NoModifier}}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(table, &press);
    // An ignored key press is passed on to the parent widget, where it could scroll the list of
    // cards, so the table has to accept it even when it cannot move any further.
    EXPECT_TRUE(press.isAccepted()) << key;
    EXPECT_EQ(table->currentIndex().row(), count - 1) << key;
  }
  const auto* items = view.items();
  // A missing archive path or date source shows as a dash, whereas a missing hint leaves the cell
  // empty.
  EXPECT_EQ(items->index(0, ImportItemsModel::archivePath).data().toString(), "–");
  EXPECT_EQ(items->index(0, ImportItemsModel::dateSource).data().toString(), "–");
  EXPECT_EQ(items->index(0, ImportItemsModel::hint).data().toString(), "");
  EXPECT_EQ(warnings.count(), 0);
}

TEST_F(ImportHistory, AReloadKeepsTheOpenRunsTablePlaceAndSelectionAndMakesNothingAnewWhenNothingChanged) {
  auto& m = imported();
  const auto fileID = m.db()->importItems(m.db()->importRuns(1).front().id, 1).front().fileID;
  // Returns only once the answer is there, which keeps `answer` and `context` alive for the
  // callback that refers to them. After a timeout the test is marked as failed and 0 is returned.
  const auto write = [&](std::function<std::int64_t(OrrinDatabase&)> update) {
    std::optional<std::int64_t> answer;
    QObject context;
    m.change<std::int64_t>(&context, std::move(update), [&](std::int64_t id) { answer = id; });
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
    return answer.value_or(0);
  };
  const auto item = [&](OrrinDatabase& db, std::int64_t runID, int i) {
    db.recordImportItem(runID, fileID, "skipped", std::nullopt, "Datei " + std::to_string(i), std::nullopt,
                        std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
  };
  // An import still running, 60 items so far.
  const auto runID = write([&](OrrinDatabase& db) {
    // There is no finishImportRun() here, so the run stays open until the second write completes
    // it.
    const auto id = db.beginImportRun(cameraID, archiveID);
    for (int i = 0; i < 60; ++i) item(db, id, i);
    return id;
  });
  bumpRevision();

  ImportHistoryView view(&m);
  view.setSource(cameraID);
  view.resize(760, 900);
  view.show();
  ASSERT_TRUE(waitFor([&] { return card(view, runID); }));
  view.toggle(runID);
  ASSERT_TRUE(waitFor([&] { return view.settled() && view.items()->rowCount() == 60; }));
  auto* table = card(view, runID)->findChild<QTableView*>(QStringLiteral("importItemsTable"));
  ASSERT_NE(table, nullptr);
  table->scrollToBottom();
  const int scrolled = table->verticalScrollBar()->value();
  // With a value of 0 a table that jumped back to the top would look the same as one that kept its
  // place.
  ASSERT_GT(scrolled, 0);
  table->selectRow(50);
  // Run after each reload with the same `table` pointer, so it also depends on the table having
  // survived.
  const auto kept = [&] {
    EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);
    const auto selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 50);
  };

  // Taken before a reload without any change in the data: the same objects afterwards mean that no
  // widget was rebuilt.
  const auto before = objectsUnder(view);
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return view.settled(); }));
  EXPECT_EQ(objectsUnder(view), before);
  kept();

  write([&](OrrinDatabase& db) {
    // Number 60 is the 61st item, as counting began at 0; hence 61 rows and 61 skipped below.
    item(db, runID, 60);
    db.finishImportRun(runID, "completed", ImportCounts{.skipped = 61});
    return runID;
  });
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return view.settled() && view.items()->rowCount() == 61; }));
  EXPECT_EQ(text(card(view, runID), "runStatus"), "abgeschlossen");
  EXPECT_TRUE(text(card(view, runID), "runCounters").contains("61 übersprungen"));
  // The very same widget, not an equal one: the card is updated around its table, and that is what
  // keeps scroll position and selection.
  EXPECT_EQ(card(view, runID)->findChild<QTableView*>(QStringLiteral("importItemsTable")), table);
  kept();
}

TEST_F(ImportHistory, AnImportLeftRunningWhenTheApplicationEndedReadsAsCancelledWithWhatItBooked) {
  // The items are taken out as a copy, so they remain usable after the model they came from is
  // destroyed.
  const auto items = [&] {
    auto& m = imported();
    return m.db()->importItems(m.db()->importRuns(1).front().id, 10);
  }();
  ASSERT_EQ(items.size(), 3u);
  // Ends the first model before the test writes by itself, so that it does not count as a writer
  // that is still open.
  model.reset();
  // The application ended in the middle of a second import of the camera.
  std::int64_t left = 0;
  {
    // The connection closes at the end of this block without finishing the run, which leaves the
    // state of an application that stopped midway.
    OrrinDatabase db(databaseURL());
    left = db.beginImportRun(cameraID, archiveID);
    for (const auto& item : items)
      db.recordImportItem(left, item.fileID, "duplicate", std::nullopt, item.originalName, item.archiveRelPath,
                          std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
  }

  // A second start on the same database: the new model finds the open run and closes it.
  auto& m = start();
  ImportHistoryView view(&m);
  view.setSource(cameraID);
  view.resize(760, 600);
  view.show();
  EXPECT_TRUE(waitFor([&] { return text(card(view, left), "runStatus") == "abgebrochen"; }))
      << text(card(view, left), "runStatus").toStdString();
  // No ImportCounts were ever handed over for this run, so the 3 duplicates can only come from the
  // items it recorded.
  EXPECT_TRUE(text(card(view, left), "runCounters").startsWith("0 kopiert · 3 Duplikate · 0 umbenannt · "))
      << text(card(view, left), "runCounters").toStdString();
  // The status is changed in the database as well, not just worded differently in the view.
  EXPECT_EQ(m.db()->importRuns(1).front().status, "cancelled");
}

TEST_F(ImportHistory, AnImportOfAWriterThatIsStillOpenRunsUntilThatWriterEndsAndIsThenClosedAtOnce) {
  const auto items = [&] {
    auto& m = imported();
    return m.db()->importItems(m.db()->importRuns(1).front().id, 10);
  }();
  ASSERT_EQ(items.size(), 3u);
  model.reset();
  // An earlier process still hangs in the kernel, its import open, when the
  // application starts: it still holds the writers' lock.
  auto earlier = std::make_unique<OrrinDatabase>(databaseURL());
  // The writer is held by a pointer so that the test can choose the moment it ends, with reset()
  // further down.
  const auto left = earlier->beginImportRun(cameraID, archiveID);
  for (const auto& item : items)
    earlier->recordImportItem(left, item.fileID, "duplicate", std::nullopt, item.originalName, item.archiveRelPath,
                              std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);

  auto p = ports();
  // The ports are adjusted before start() takes them over.
  p.probeInterval = std::chrono::milliseconds(50);
  auto& m = start(std::move(p));
  ImportHistoryView view(&m);
  view.setSource(cameraID);
  view.resize(760, 600);
  view.show();
  // Here the run must stay open, unlike in the test before, because its writer still exists when
  // the model starts.
  ASSERT_TRUE(waitFor([&] { return text(card(view, left), "runStatus") == "läuft"; }))
      << text(card(view, left), "runStatus").toStdString();
  // The counters already follow the recorded items while the run is open, before any totals are
  // written.
  EXPECT_TRUE(text(card(view, left), "runCounters").startsWith("0 kopiert · 3 Duplikate · "));

  // The earlier process ends: nothing else happens in the application, and
  // the run is closed with what it booked.
  earlier.reset();
  // No refresh or revision bump is made here: the model has to notice by itself that the writer is
  // gone, and the view has to follow.
  EXPECT_TRUE(waitFor([&] { return text(card(view, left), "runStatus") == "abgebrochen"; }))
      << text(card(view, left), "runStatus").toStdString();
  EXPECT_TRUE(text(card(view, left), "runCounters").startsWith("0 kopiert · 3 Duplikate · 0 umbenannt · "))
      << text(card(view, left), "runCounters").toStdString();
  EXPECT_EQ(m.db()->importRuns(1).front().status, "cancelled");

  // The application's own import is never taken for one whose writer ended.
  finished([&] { m.importMissing(source(cameraID), source(archiveID), true); });
  // The newest run comes first, so front() is the import just made and not the one closed above.
  const auto runs = m.db()->importRuns(2);
  EXPECT_EQ(runs.front().status, "completed");
}
