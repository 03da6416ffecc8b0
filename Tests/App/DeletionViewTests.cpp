/*
 * Drives the deletion workflow from proposal through approval to execution, mostly by clicking the
 * pane, and checks both what the widgets show and what happens to files on disk. The fixture seeds
 * a database through its own connection, closes it, then starts a model on the same database and
 * builds the pane on that model. Work runs as jobs, so a test acts, waits, reads the result line
 * with outcome() and then looks at the list. The executor's switch is static and outlives a test,
 * so the fixture turns it off before and after. Tests without the fixture check texts and table
 * rows directly.
 */
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <set>

#include "AppFixture.hpp"
#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DeletionView.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;

/// An archive, a backup and a OneDrive folder, each on a device of its own,
/// and a trash folder that receives what the executor deletes.
struct DeletionFixture : AppFixture {
  // Declared before trash because members are initialised in declaration order and trash is built
  // from it.
  fs::path base = fs::canonical(dir.path());
  fs::path trash = base / "Papierkorb";
  // Keyed by source name, which is also the last part of the source's folder. OneDrive has no
  // entry, so it gets no stored device ID and the identity lookup answers nullopt for it.
  std::map<std::string, std::string> devices{{"Archiv", "local:A"}, {"Backup", "local:B"}};
  // Stands in for the system trash by moving the file, so a test can still read what was deleted.
  // The lambda captures this, so the fixture has to outlive whatever calls it.
  Machine machine{.trash = [this](const fs::path& file, const Trash::Removal&) {
    auto name = fs::relative(file, base).generic_string();
    // Flattens the path below base into one file name that still tells the source:
    // OneDrive/Bilder/a.jpg becomes OneDrive_Bilder_a.jpg.
    std::replace(name.begin(), name.end(), '/', '_');
    fs::create_directories(trash);
    fs::rename(file, trash / name);
  }};
  // Used to fill the database before the model starts. Once a test has reset it, addSource and
  // store can no longer be called, because both dereference it.
  std::unique_ptr<OrrinDatabase> seed = std::make_unique<OrrinDatabase>(databaseURL());
  Source drive;

  void SetUp() override { DeletionExecutor::setUserEnabled(false); }
  // The switch goes off after the base teardown, so a test that turned it on cannot pass that
  // state to the next one in the same process.
  void TearDown() override {
    AppFixture::TearDown();
    DeletionExecutor::setUserEnabled(false);
  }

  // The source is read back after the device ID is written, so the returned value carries it. The
  // folder is always base / name, and store relies on that.
  Source addSource(SourceKind kind, const std::string& name) {
    const auto id = addBookmarkedSource(*seed, kind, name, base / name, false);
    if (const auto device = devices.find(name); device != devices.end()) seed->setDeviceID(id, device->second);
    return *seed->source(id);
  }

  /// A file on disk, inventoried as a verified copy of an intact content.
  void store(const Source& source, const std::string& relPath, const std::string& bytes) {
    storeVerifiedFile(*seed, source, base / source.name, relPath, bytes);
  }

  /// One OneDrive photo that lies intact in the archive and in the backup.
  AppModel& startWithProtectedCloudFile() {
    // All three files get the same 1500 bytes, which makes the OneDrive file a copy of content
    // held on two other devices, local:A and local:B. That yields exactly one proposal.
    const auto archive = addSource(SourceKind::nas, "Archiv");
    const auto backup = addSource(SourceKind::backup, "Backup");
    drive = addSource(SourceKind::oneDrive, "OneDrive");
    store(archive, "2024/a.jpg", content(1500, 4));
    store(backup, "2024/a.jpg", content(1500, 4));
    store(drive, "Bilder/a.jpg", content(1500, 4));
    // Closes the seeding connection before the model opens the same database.
    seed.reset();
    auto p = ports();
    // Right before deleting, the executor asks again where the copies lie.
    p.deviceIdentity = [this](const fs::path& root) -> std::optional<std::string> {
      // The root's last path part is the source name, so base / "Archiv" finds local:A, the same
      // ID that addSource stored.
      const auto device = devices.find(root.filename().string());
      return device == devices.end() ? std::nullopt : std::optional(device->second);
    };
    // Built here with its own options because the trash and the device lookup must be in place
    // before the model starts.
    model = std::make_unique<AppModel>(AppModel::Options{
        .ports = std::move(p), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails(), .machine = machine});
    EXPECT_TRUE(waitFor([&] { return model->revision() >= 1; }));
    drain(*model);
    return *model;
  }

  std::unique_ptr<DeletionView> pane(AppModel& m) {
    // The view has to be shown, since Qt reports a child as visible only when its ancestors are,
    // and many checks use isVisible().
    auto view = std::make_unique<DeletionView>(m);
    view->resize(1000, 760);
    view->show();
    EXPECT_TRUE(waitFor([&] { return view->settled(); }));
    return view;
  }

  /// The model's result line once the job has ended; then cleared.
  QString outcome() {
    // Waiting for the job to end is not enough; a result or an error must be there too. An error
    // takes precedence over a message. Both are cleared afterwards because successive steps can
    // give the same text, as approving and withdrawing do, and a leftover line would end the next
    // wait too early.
    EXPECT_TRUE(waitFor([&] { return !model->job() && (resultShown(*model) || model->errorMessage()); }));
    const auto text = model->errorMessage().value_or(model->message().value_or(QString()));
    model->setMessage(std::nullopt);
    model->setErrorMessage(std::nullopt);
    return text;
  }

  // Gives null for an unknown object name, and the callers dereference the result directly, so
  // renaming a widget breaks these tests with a crash.
  static QPushButton* button(QWidget& view, const char* name) { return view.findChild<QPushButton*>(name); }
  static QTableView* table(QWidget& view) { return view.findChild<QTableView*>("deletionTable"); }

  /// Selects every row once the list has `rows` rows.
  static void selectAll(DeletionView& view, int rows) {
    // A failed ASSERT leaves this helper, not the calling test, so the test goes on without a
    // selection.
    ASSERT_TRUE(waitFor([&] { return view.settled() && table(view)->model()->rowCount() == rows; }));
    table(view)->selectAll();
  }

  static void showStatus(DeletionView& view, const char* status) {
    // The status buttons are named "status." plus the database value, for example status.approved.
    // The list reloads after the click, hence the wait.
    view.findChild<QToolButton*>(QStringLiteral("status.") + status)->click();
    EXPECT_TRUE(waitFor([&] { return view.settled(); }));
  }

  /// The confirmation that is open now.
  static QMessageBox* dialog() {
    // Called after click() has returned, so it needs a confirmation that does not block inside the
    // click. Stays null when no box appears in time, which is why callers assert the result before
    // using it.
    QMessageBox* box = nullptr;
    EXPECT_TRUE(waitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); }));
    return box;
  }
};

}  // namespace

TEST(DeletionTexts, StatusesActionsAndQuestions) {
  // Listed in the same order as deletionStatuses, because the loop compares the two by index.
  // Requests can be reviewed while proposed and executed while approved; the three end states
  // offer nothing.
  const std::vector<std::pair<std::string, DeletionActions>> actions{{"proposed", DeletionActions::review},
                                                                     {"approved", DeletionActions::execute},
                                                                     {"executed", DeletionActions::none},
                                                                     {"rejected", DeletionActions::none},
                                                                     {"failed", DeletionActions::none}};
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(deletionStatuses[i].value, actions[i].first);
    EXPECT_EQ(deletionActions(actions[i].first), actions[i].second) << actions[i].first;
  }
  EXPECT_EQ(approveQuestion(3), "3 Dateien zur Löschung freigeben?");
  EXPECT_EQ(executeQuestion(3), "3 Dateien jetzt löschen?");
  // The size is rounded to whole units, so 1500 bytes read as 2 KB.
  EXPECT_EQ(executeMessage(1500), "Vor jeder Löschung werden die Kopien erneut geprüft. 2 KB werden freigegeben.");
}

TEST(DeletionTable, AnErrorReplacesTheReasonInTheDangerTint) {
  DeletionTableModel rows;
  // Attached before setRows so that it sees the rows arrive; in Fatal mode an inconsistent model
  // signal aborts the test.
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  DeletionItem plain{.id = 1, .reason = "Im Archiv und Backup", .verifiedCopies = 2};
  plain.file.sourceName = "OneDrive";
  plain.file.sourceKind = SourceKind::oneDrive;
  plain.file.relPath = "Bilder/a.jpg";
  plain.file.size = 2'000'000;
  // The copy keeps its reason, so row 1 has both texts and shows which one wins.
  auto failed = plain;
  failed.id = 2;
  failed.error = "NAS-Kopie weicht ab";
  rows.setRows(deletionRows({plain, failed}).rows);
  const auto cell = [&](int row, int column, int role = Qt::DisplayRole) { return rows.index(row, column).data(role); };
  EXPECT_EQ(cell(0, DeletionTableModel::sourceColumn).toString(), "OneDrive");
  EXPECT_EQ(cell(0, DeletionTableModel::sourceColumn, DeletionTableModel::SymbolRole).toString(), "cloud");
  // Units are decimal: 2,000,000 bytes make exactly 2 MB.
  EXPECT_EQ(cell(0, DeletionTableModel::sizeColumn).toString(), "2 MB");
  EXPECT_EQ(cell(0, DeletionTableModel::copiesColumn).toString(), "2");
  EXPECT_EQ(cell(0, DeletionTableModel::reasonColumn).toString(), "Im Archiv und Backup");
  EXPECT_EQ(cell(0, DeletionTableModel::reasonColumn, DeletionTableModel::TintRole).toString(), "secondary");
  EXPECT_EQ(cell(1, DeletionTableModel::reasonColumn).toString(), "NAS-Kopie weicht ab");
  EXPECT_EQ(cell(1, DeletionTableModel::reasonColumn, DeletionTableModel::TintRole).toString(), "danger");
}

TEST(DeletionTable, TheRowsMeasuredAreTheFirstOfEachOfTheLongestReasons) {
  // 20 reasons of lengths 1..20, each on two rows apart, the longest as an
  // error: the first row of each of the 16 longest texts is measured.
  std::vector<DeletionItem> items;
  for (int pass = 0; pass < 2; ++pass)
    for (int length = 1; length <= 20; ++length) {
      // IDs run from 1 to 20 in the first pass and from 101 to 120 in the second. In the first
      // pass a text of length n lands in row n - 1.
      DeletionItem item{.id = pass * 100 + length, .reason = std::string(static_cast<std::size_t>(length), 'x')};
      // The reason has just four characters while the error has 20, so ranking by reason alone
      // would not put this row first.
      if (length == 20) item = {.id = item.id, .reason = "kurz", .error = std::string(20, 'e')};
      items.push_back(item);
    }
  const auto made = deletionRows(items);
  ASSERT_EQ(made.rows.size(), items.size());
  EXPECT_EQ(made.rows[19]->error, std::string(20, 'e'));
  // Rows 19 down to 4 hold the texts of length 20 down to 5, which makes 16. Rows 24 to 39 repeat
  // those texts and are left out, as are the four shortest lengths.
  EXPECT_EQ(made.measured, (std::vector<int>{19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4}));
}

TEST_F(DeletionFixture, ProposeApproveSwitchOnAndExecuteMovesTheCloudFileToTheTrash) {
  // Turned on beforehand so that the check after the start proves that starting the model turns it
  // off, not that it was off already.
  DeletionExecutor::setUserEnabled(true);
  auto& m = startWithProtectedCloudFile();
  // A fresh start with the stored default: the executor is off.
  EXPECT_FALSE(DeletionExecutor::isEnabled());
  auto view = pane(m);
  // Nothing has been proposed yet, so the list is empty.
  EXPECT_TRUE(view->findChild<EmptyHint*>("emptyHint")->isVisible());

  button(*view, "proposeButton")->click();
  EXPECT_EQ(outcome(), "Löschvorschläge: 1 neuer Vorschlag.");
  selectAll(*view, 1);
  ASSERT_TRUE(button(*view, "approveButton")->isEnabled());
  button(*view, "approveButton")->click();
  auto* approve = dialog();
  ASSERT_TRUE(approve);
  EXPECT_EQ(approve->text(), "1 Datei zur Löschung freigeben?");
  EXPECT_EQ(approve->informativeText(), "Es wird noch nichts gelöscht. Die Ausführung ist ein eigener Schritt.");
  approve->findChild<QPushButton*>("confirmApproveButton")->click();
  EXPECT_EQ(outcome(), "Freigaben: 1 Eintrag aktualisiert.");
  // The approved request leaves the list of proposals, which empties both the list and the
  // selection.
  EXPECT_TRUE(waitFor([&] { return view->findChild<EmptyHint*>("emptyHint")->isVisible(); }));
  EXPECT_TRUE(view->selection().empty());

  showStatus(*view, "approved");
  EXPECT_FALSE(button(*view, "approveButton")->isVisible());
  selectAll(*view, 1);
  auto* execute = button(*view, "executeButton");
  // A row is selected and no job runs, so the switch alone keeps the button disabled here.
  EXPECT_FALSE(execute->isEnabled());
  EXPECT_TRUE(view->findChild<QWidget*>("disabledWarning")->isVisible());
  // One click has to reach three places: the executor's static switch, the stored setting and the
  // button with its notes.
  view->findChild<QCheckBox*>("deletionEnabled")->click();
  EXPECT_TRUE(DeletionExecutor::isEnabled());
  EXPECT_EQ(settings->values["deletionEnabled"], QVariant(true));
  EXPECT_TRUE(execute->isEnabled());
  EXPECT_FALSE(view->findChild<QWidget*>("disabledWarning")->isVisible());
  EXPECT_TRUE(view->findChild<QWidget*>("enabledNote")->isVisible());

  execute->click();
  auto* confirm = dialog();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->text(), "1 Datei jetzt löschen?");
  EXPECT_EQ(confirm->informativeText(), "Vor jeder Löschung werden die Kopien erneut geprüft. 2 KB werden freigegeben.");
  // Set before the confirming click so that the answer is ready when the running deletion asks for
  // the folder.
  folders->answers = {base / "OneDrive"};  // the write grant for the OneDrive folder
  confirm->findChild<QPushButton*>("confirmExecuteButton")->click();
  EXPECT_EQ(outcome(), "Löschung: 1 ausgeführt, 0 abgelehnt.");
  // Compares the whole set of names, so any further file in the trash would fail the test.
  EXPECT_EQ(namesIn(trash), Names{"OneDrive_Bilder_a.jpg"});
  EXPECT_TRUE(readFile(trash / "OneDrive_Bilder_a.jpg") == content(1500, 4));
  EXPECT_FALSE(fs::exists(base / "OneDrive/Bilder/a.jpg"));
  // The copies that justified the deletion must still be there, byte for byte.
  EXPECT_TRUE(readFile(base / "Archiv/2024/a.jpg") == content(1500, 4));
  EXPECT_TRUE(readFile(base / "Backup/2024/a.jpg") == content(1500, 4));
  showStatus(*view, "executed");
  ASSERT_EQ(table(*view)->model()->rowCount(), 1);
  EXPECT_FALSE(button(*view, "executeButton")->isVisible());
  EXPECT_FALSE(button(*view, "rejectButton")->isVisible());
}

TEST_F(DeletionFixture, TheReasonIsReadWholeInItsColumnAtAnyWidth) {
  auto& m = startWithProtectedCloudFile();
  auto view = pane(m);
  button(*view, "proposeButton")->click();
  EXPECT_EQ(outcome(), "Löschvorschläge: 1 neuer Vorschlag.");
  auto* rows = table(*view);
  ASSERT_TRUE(waitFor([&] { return view->settled() && rows->model()->rowCount() == 1; }));
  const auto reason = rows->model()->index(0, DeletionTableModel::reasonColumn);
  // The pane at the smallest window's width, then wider: the row follows its reason's lines.
  for (const int width : {770, 1400}) {
    view->resize(width, 760);
    // A lambda, because the column width changes with the layout and the height must be worked out
    // anew on each poll.
    const auto needed = [&] {
      const auto text = reason.data().toString();
      // Ten pixels are taken off the column width, so the row must be tall enough even for text
      // wrapped a little narrower than the column.
      const int room = rows->columnWidth(DeletionTableModel::reasonColumn) - 10;
      // The height of 10,000 is just a generous bound that lets the text wrap freely; the result
      // is the height it really takes.
      return rows->fontMetrics().boundingRect(QRect(0, 0, room, 10'000), Qt::TextWordWrap, text).height();
    };
    EXPECT_TRUE(waitFor([&] { return rows->rowHeight(0) >= needed(); }))
        << width << ": " << rows->rowHeight(0) << " of " << needed();
    if (width == 770) {
      // Requires more than two lines at the narrow width, since a reason that fits on one line
      // would pass the row height check without proving anything.
      EXPECT_GT(needed(), 2 * rows->fontMetrics().lineSpacing()) << "the narrow column wraps it";
    }
  }
}

TEST_F(DeletionFixture, AStoredSwitchReachesTheExecutorOnlyWithTheApprovals) {
  // Both the stored setting and the static switch start as true. Starting the model must clear the
  // switch, opening the pane must apply the stored value, and a click must then turn it off.
  settings->values["deletionEnabled"] = true;
  DeletionExecutor::setUserEnabled(true);
  auto& m = startWithProtectedCloudFile();
  EXPECT_FALSE(DeletionExecutor::isEnabled());
  auto view = pane(m);
  EXPECT_TRUE(DeletionExecutor::isEnabled());
  view->findChild<QCheckBox*>("deletionEnabled")->click();
  EXPECT_FALSE(DeletionExecutor::isEnabled());
}

TEST_F(DeletionFixture, WithdrawnApprovalIsRejectedAndTheFileCanBeProposedAgain) {
  auto& m = startWithProtectedCloudFile();
  m.proposeDeletions();
  EXPECT_EQ(outcome(), "Löschvorschläge: 1 neuer Vorschlag.");
  // The ID is kept to follow this one request through its later states.
  const auto first = m.db()->deletionRequests("proposed").at(0).id;
  m.setDeletionStatus({first}, "approved");
  EXPECT_EQ(outcome(), "Freigaben: 1 Eintrag aktualisiert.");

  auto view = pane(m);
  showStatus(*view, "approved");
  selectAll(*view, 1);
  button(*view, "withdrawButton")->click();
  EXPECT_EQ(outcome(), "Freigaben: 1 Eintrag aktualisiert.");
  EXPECT_EQ(m.db()->deletionStatus(first), "rejected");
  showStatus(*view, "rejected");
  EXPECT_EQ(table(*view)->model()->rowCount(), 1);

  // Clicked while the rejected list is shown, so the new proposal becomes visible after changing
  // to the proposed status.
  button(*view, "proposeButton")->click();
  EXPECT_EQ(outcome(), "Löschvorschläge: 1 neuer Vorschlag.");
  showStatus(*view, "proposed");
  ASSERT_EQ(table(*view)->model()->rowCount(), 1);
  const auto again = m.db()->deletionRequests("proposed").at(0).id;
  // A rejected request does not block its file. Proposing again creates a second request and
  // leaves the old one rejected.
  EXPECT_NE(again, first);
  EXPECT_EQ(m.db()->deletionStatus(first), "rejected");
}

TEST_F(DeletionFixture, NothingIsOfferedWithoutASelectionOrWhileAJobRuns) {
  auto& m = startWithProtectedCloudFile();
  m.proposeDeletions();
  EXPECT_EQ(outcome(), "Löschvorschläge: 1 neuer Vorschlag.");
  auto view = pane(m);
  ASSERT_TRUE(waitFor([&] { return table(*view)->model()->rowCount() == 1; }));
  const auto offered = [&] {
    return std::vector<bool>{button(*view, "proposeButton")->isEnabled(), button(*view, "rejectButton")->isEnabled(),
                             button(*view, "approveButton")->isEnabled()};
  };
  // Order is propose, reject, approve. Proposing needs no selection; the other two do.
  EXPECT_EQ(offered(), (std::vector<bool>{true, false, false}));
  table(*view)->selectAll();
  EXPECT_EQ(offered(), (std::vector<bool>{true, true, true}));

  // Shared with the job by value, so the flag lives as long as either side uses it.
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Keeps a job running until the test releases it. It also ends on a stop request, so a shutdown
  // does not wait forever.
  m.run("Warten", [released](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) {
    while (!*released && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("fertig");
  });
  EXPECT_TRUE(waitFor([&] { return offered() == std::vector<bool>{false, false, false}; }));
  *released = true;
  // Reject and approve come back without a new selectAll, so the selection has survived the job.
  EXPECT_TRUE(waitFor([&] { return offered() == std::vector<bool>{true, true, true}; }));

  // Another status chosen: the rows still shown are the old ones and are not acted on.
  view->findChild<QToolButton*>("status.approved")->click();
  // Checked right after the click without waiting, because the point is the moment before the new
  // rows arrive.
  EXPECT_TRUE(view->selection().empty());
  EXPECT_FALSE(button(*view, "withdrawButton")->isEnabled());
  EXPECT_FALSE(button(*view, "executeButton")->isEnabled());
}

TEST_F(DeletionFixture, AReloadKeepsTheScrolledToRowsSelectedAndShowsOnlyWhatChanged) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto backup = addSource(SourceKind::backup, "Backup");
  drive = addSource(SourceKind::oneDrive, "OneDrive");
  // Size and second argument both change with i, so the 40 photos differ from each other while the
  // three copies of one photo are identical.
  for (unsigned i = 0; i < 40; ++i) {
    const auto name = "2024/" + std::to_string(i) + ".jpg";
    for (const auto& source : {archive, backup, drive}) store(source, name, content(200 + i, i + 1));
  }
  ASSERT_EQ(seed->proposeDeletions(), 40);
  seed.reset();
  auto& m = start();
  auto view = pane(m);
  auto* list = table(*view);
  // Watches the view's own model, so wrong row signals during the reloads below abort the test.
  QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(waitFor([&] { return list->model()->rowCount() == 40; }));
  list->scrollToBottom();
  list->selectRow(35);
  const auto chosen = view->selection();
  ASSERT_EQ(chosen.size(), 1u);
  // Read after selectRow, since selecting a row can scroll the table itself.
  const int scrolled = list->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  // A model reset makes the table drop its selection, so the reloads must change rows in place;
  // the count has to stay at zero.
  int resets = 0;
  QObject::connect(list->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

  const auto before = objectsUnder(*view);
  // Nothing in the database has changed, so this reload must leave objects, selection and scroll
  // position as they were.
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return view->settled(); }));
  EXPECT_EQ(objectsUnder(*view), before);
  EXPECT_EQ(view->selection(), chosen);
  EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);

  // A request above the selected one is rejected elsewhere: it leaves, the selection stays on its file.
  const auto gone = m.db()->deletionRequests("proposed").at(2).id;
  // Written straight to the database, past the model's own action, so the revision is bumped to
  // make the view reload.
  m.db()->setDeletionStatus({gone}, "rejected", std::nullopt);
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return view->settled() && list->model()->rowCount() == 39; }));
  EXPECT_EQ(view->selection(), chosen);
  ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
  // One row above it has gone, so the selected request moves from row 35 to row 34.
  EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 34);
  EXPECT_TRUE(button(*view, "approveButton")->isEnabled());
  EXPECT_EQ(resets, 0);
}

TEST_F(DeletionFixture, ADisabledExecuteLooksDisabledAndSaysWhy) {
  auto& m = startWithProtectedCloudFile();
  m.proposeDeletions();
  EXPECT_EQ(outcome(), "Löschvorschläge: 1 neuer Vorschlag.");
  m.setDeletionStatus({m.db()->deletionRequests("proposed").at(0).id}, "approved");
  EXPECT_EQ(outcome(), "Freigaben: 1 Eintrag aktualisiert.");
  auto view = pane(m);
  showStatus(*view, "approved");
  ASSERT_TRUE(waitFor([&] { return table(*view)->model()->rowCount() == 1; }));
  auto* execute = button(*view, "executeButton");
  auto* hint = view->findChild<QLabel*>("executeHint");
  ASSERT_TRUE(hint);

  // Red only while it can be pressed; disabled it takes the palette's pale text.
  const auto text = [&](QPalette::ColorGroup group) { return execute->palette().color(group, QPalette::ButtonText); };
  // Compares colour groups of the palette, so both looks can be checked whatever state the button
  // is in now.
  EXPECT_EQ(text(QPalette::Active), Theme::danger());
  EXPECT_NE(text(QPalette::Disabled), Theme::danger());
  EXPECT_EQ(text(QPalette::Disabled), QApplication::palette(execute).color(QPalette::Disabled, QPalette::ButtonText));

  // A hidden hint counts as empty text, while the tooltip is read as it is.
  const auto said = [&] { return std::pair(hint->isVisible() ? hint->text() : QString(), execute->toolTip()); };
  const QString switchedOff =
      "Ausführen ist erst möglich, wenn „Löschen in Apple Fotos und OneDrive zulassen“ eingeschaltet ist.";
  // Neither the switch nor a selection is there yet. The switch is named first, and selecting a
  // row does not change the text.
  EXPECT_FALSE(execute->isEnabled());
  EXPECT_EQ(said(), std::pair(switchedOff, switchedOff));
  table(*view)->selectAll();
  EXPECT_FALSE(execute->isEnabled());
  EXPECT_EQ(said(), std::pair(switchedOff, switchedOff));

  view->findChild<QCheckBox*>("deletionEnabled")->click();
  EXPECT_TRUE(execute->isEnabled());
  EXPECT_EQ(said().first, QString());
  // With the switch on, the lack of a selection becomes the reason given.
  table(*view)->clearSelection();
  const QString unchosen = "Freigaben in der Liste auswählen, um sie auszuführen.";
  EXPECT_FALSE(execute->isEnabled());
  EXPECT_EQ(said(), std::pair(unchosen, unchosen));

  table(*view)->selectAll();
  auto released = std::make_shared<std::atomic<bool>>(false);
  m.run("Warten", [released](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) {
    while (!*released && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("fertig");
  });
  const QString busy = "Ausführen ist möglich, sobald die laufende Aufgabe beendet ist.";
  // Switch and selection are both in place, so the running job is the sole reason left.
  EXPECT_TRUE(waitFor([&] { return said() == std::pair(busy, busy); }));
  EXPECT_FALSE(execute->isEnabled());
  *released = true;
  EXPECT_TRUE(waitFor([&] { return execute->isEnabled() && said().first.isEmpty(); }));
}
