/*
 * Drives the application's windows as a user would and checks what they show: the texts of the
 * status bar, the introduction, the sidebar, error and message display, help windows and cramped
 * layouts. The App fixture builds the application over the ports and temporary folders of
 * AppFixture, and a test enters through launch() or, when the introduction should be out of the
 * way, through window(). From there, tests find widgets by object name or type and act on them by
 * click, trigger or a call on the model. Results that arrive through the event loop are polled
 * with waitFor, while direct expectations mark what has to hold at once.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QShortcut>
#include <QPushButton>
#include <QToolButton>

#include <fstream>
#include <future>

#include "AppFixture.hpp"
#include "TessaroAmbrelonApp.hpp"
#include "Views/Archive/ArchiveView.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/IntroView.hpp"
#include "Views/RootView.hpp"
#include "Views/Shell/StatusBarTexts.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;

namespace {

// Owns the application for one test. Each launch() replaces `app`, so pointers and references into
// an earlier application's windows end there.
struct App : AppFixture {
  std::unique_ptr<TessaroAmbrelonApp> app;
  // Counts calls of the model factory, so a test can prove that something opened without a model
  // being made.
  int modelsMade = 0;

  /// The application over the fixture's ports and temporary folders.
  TessaroAmbrelonApp& launch() {
    // The model is handed over as a factory, not as an object, which lets the application exist
    // before any model does. The lambda captures the fixture, so the application must not outlive
    // it.
    app = std::make_unique<TessaroAmbrelonApp>(TessaroAmbrelonApp::Options{.makeModel = [this] {
      ++modelsMade;
      return std::make_unique<AppModel>(AppModel::Options{
          .ports = ports(), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails()});
    }});
    return *app;
  }

  /// A main window past its introduction, the model loaded.
  RootView& window() {
    // Has to be set before the launch, or the introduction would open over the window the test
    // wants to work with.
    settings->values[AppSettings::introSeen.name] = true;
    auto* root = launch().openMainWindow()->findChild<RootView*>();
    // Without a database no revision is waited for, so a test of a failed start gets its window
    // too. The check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    if (app->model().db()) {
      EXPECT_TRUE(waitFor([&] { return app->model().revision() >= 1; }));
    }
    return *root;
  }

  void TearDown() override {
    // The application goes first: its model works on the ports and folders that the base fixture
    // is about to tear down.
    app.reset();
    AppFixture::TearDown();
  }
};

QStringList sidebarTexts(const RootView& root) {
  QStringList texts;
  const auto* list = root.findChild<QListWidget*>("sidebar");
  // Items without a text are left out, so the result holds just headings and entries, in the order
  // shown.
  for (int i = 0; i < list->count(); ++i)
    if (!list->item(i)->text().isEmpty()) texts << list->item(i)->text();
  return texts;
}

QDialog* introSheet(const QWidget& window) {
  auto* sheet = window.findChild<QDialog*>("introSheet");
  // A sheet that still exists but is hidden counts as none, so callers can wait for opening and
  // closing with the same function.
  return sheet && sheet->isVisible() ? sheet : nullptr;
}

Job job(ScanProgress progress) { return Job{.title = "Import", .progress = std::move(progress)}; }

}  // namespace

// The expected estimate is elapsed time times what remains, divided by what is done: 1 of 3 after
// 10 s leaves 10 × 2 / 1 = 20 s, and 3 of 10 after 3 s leaves 3 × 7 / 3 = 7 s. Without a total, or
// with everything counted, no estimate appears.
TEST(StatusBarTexts, DetailLineShowsOnlyWhatTheProgressCarries) {
  struct Case {
    const char* name;
    ScanProgress progress;
    double readRate, writeRate, seconds;
    std::string expected;
  };
  ScanProgress copying{.phase = ScanProgress::Phase::copying, .processed = 3, .total = 10};
  copying.transfer = TransferMeter::Snapshot{.read = 10, .written = 10, .totalBytes = 0, .doneBytes = 0};
  const std::vector<Case> table{
      {"nothing counted yet", {}, 0, 0, 0, "0 verarbeitet · 0:00:00"},
      {"no total", {.processed = 1234}, 0, 0, 61, "1.234 verarbeitet · 0:01:01"},
      {"with total and estimate", {.processed = 1, .total = 3}, 0, 0, 10, "1 von 3 · 0:00:10 · noch ≈ 0:00:20"},
      {"all counted, still working", {.processed = 27'000, .total = 27'000}, 0, 0, 26,
       "27.000 von 27.000 · 0:00:26 · wird abgeschlossen …"},
      {"transfer with rates", copying, 0, 2'000'000, 3, "3 von 10 · Lesen – · Schreiben 2 MB/s · 0:00:03 · noch ≈ 0:00:07"},
  };
  for (const auto& c : table) {
    auto j = job(c.progress);
    j.readRate = c.readRate;
    j.writeRate = c.writeRate;
    // "Now" is derived from the job's own start, so elapsed time is exact and the test never
    // sleeps. The cast turns seconds held as a double into the clock's ticks.
    const auto now = j.startedAt + std::chrono::duration_cast<Clock::TimePoint::duration>(Clock::Duration(c.seconds));
    EXPECT_EQ(StatusBarTexts::detailLine(j, now), c.expected) << c.name;
  }
  EXPECT_EQ(StatusBarTexts::jobLine(job({.phase = ScanProgress::Phase::hashing})), "Import – Prüfsummen berechnen");

  // A transfer whose counters stood still for the last two seconds moves at
  // no rate, and how long it takes is unknown, whatever was measured before.
  auto stalled = job(copying);
  stalled.readRate = stalled.writeRate = stalled.doneRate = 1'000'000;
  // Last movement at 1 s: at 3 s the counters have stood still for 2 s, which is a stall. At 2.5 s
  // it is only 1.5 s, so the measured rates still show.
  stalled.movedAt = stalled.startedAt + 1s;
  EXPECT_EQ(StatusBarTexts::detailLine(stalled, stalled.startedAt + 3s),
            "3 von 10 · Lesen 0 B/s · Schreiben 0 B/s · 0:00:03 · Restzeit unbekannt");
  // 2.5 s elapsed reads as 0:00:03, and the estimate of 2.5 × 7 / 3 ≈ 5.8 s as 0:00:06: both are
  // rounded to the nearest second, not cut.
  EXPECT_EQ(StatusBarTexts::detailLine(stalled, stalled.startedAt + 2500ms),
            "3 von 10 · Lesen 1 MB/s · Schreiben 1 MB/s · 0:00:03 · noch ≈ 0:00:06");
}

TEST_F(App, TheFirstWindowOpensAtItsSizeWithTheIntroductionOverTheGroupedSidebar) {
  // Uses launch() and not window(), which would mark the introduction as seen and keep it from
  // opening.
  auto* window = launch().openMainWindow();
  EXPECT_EQ(window->size(), QSize(1360, 860));
  EXPECT_EQ(window->windowTitle(), "Tessaro Ambrelon");
  // The sheet may appear only after the window is returned, hence the wait. It is an ASSERT
  // because the next lines dereference the sheet.
  ASSERT_TRUE(waitFor([&] { return introSheet(*window) != nullptr; }));
  EXPECT_TRUE(introSheet(*window)->findChild<IntroView*>());

  const auto& root = *window->findChild<RootView*>();
  // The list holds the group headings "Arbeitsschritte" and "Werkzeuge" as items of their own, so
  // they count here along with the entries.
  EXPECT_EQ(sidebarTexts(root), (QStringList{"Start", "Dashboard", "Assistent", "Arbeitsschritte", "1 · Quellen",
                                             "2 · Archiv", "3 · Backup", "Werkzeuge", "Suche", "Einstellungen"}));
  EXPECT_EQ(root.selection(), SidebarItem::dashboard);
  EXPECT_TRUE(root.findChild<QWidget*>("screen.dashboard"));
  EXPECT_EQ(root.findChild<BrandHeader*>()->accessibleName(), "Tessaro Ambrelon");

  // Choosing a step in the introduction closes it for good and goes there.
  QTest::mouseClick(introSheet(*window)->findChild<QPushButton*>("startWithStep1"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !introSheet(*window); }));
  EXPECT_EQ(settings->values[AppSettings::introSeen.name], true);
  EXPECT_EQ(root.selection(), SidebarItem::sources);

  // The help menu brings it back.
  window->findChild<QAction*>("showIntro")->trigger();
  EXPECT_TRUE(waitFor([&] { return introSheet(*window) != nullptr; }));
}

TEST(AppIcon, TheApplicationHasItsOwnIconAndTheIntroductionShowsIt) {
  Theme::apply();
  const auto icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  for (const int size : {16, 32, 48, 256}) EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
  // Drawn, not blank: opaque in the middle, transparent beyond the rounded corner.
  const auto image = icon.pixmap(64, 64).toImage();
  EXPECT_EQ(qAlpha(image.pixel(32, 12)), 255);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);

  // The view stands alone, without window or model; its callback does nothing because no step is
  // chosen here.
  IntroView intro([](std::optional<SidebarItem>) {});
  auto* shown = intro.findChild<QLabel*>("appIcon");
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->pixmap().isNull());
}

TEST_F(App, AnUnusableDataFolderShowsTheDatabaseAsUnavailable) {
  std::filesystem::create_directories(dir.path());
  // A regular file takes the name of the data folder, so the folder cannot be created. This must
  // happen before window(), which makes the model. The temporary stream closes, and so writes, at
  // the end of the statement.
  std::ofstream(dir / "data") << "no folder";
  auto& root = window();
  ASSERT_TRUE(app->model().startupError());
  const auto* unavailable = root.findChild<ContentUnavailable*>();
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->title(), "Datenbank nicht verfügbar");
  EXPECT_EQ(unavailable->description(), *app->model().startupError());
  EXPECT_EQ(unavailable->property("symbol"), "exclamationmark.triangle");
  // The sidebar still switches, but no screen is built.
  root.select(SidebarItem::archive);
  EXPECT_FALSE(root.findChild<QWidget*>("screen.archive"));
  EXPECT_TRUE(root.findChild<ContentUnavailable*>());
}

TEST_F(App, ARunningJobShowsItsPhaseAndCountAndCancelsWithTheCancellationSentence) {
  auto& root = window();
  std::promise<void> started;
  // The job stays in its first phase and reports no progress until a stop is requested, then
  // leaves by CancellationError. That exception, not a returned text, is what leads to the
  // cancellation sentence.
  app->model().run("Test", [&](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) -> std::string {
    started.set_value();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    throw CancellationError();
  });
  // Blocks this thread until the job function really runs, so the function must be on another
  // thread. No events are handled meanwhile, which is why the row is waited for afterwards.
  started.get_future().wait();
  auto* row = root.findChild<QWidget*>("jobRow");
  ASSERT_TRUE(waitFor([&] { return row->isVisible(); }));
  EXPECT_EQ(root.findChild<QLabel*>("jobLine")->text(), "Test – Dateien erfassen");
  EXPECT_EQ(root.findChild<QLabel*>("jobDetail")->text(), "0 verarbeitet · 0:00:00");
  // The job has reported no total, so there is no share a bar could show.
  EXPECT_FALSE(root.findChild<QProgressBar*>("jobBar")->isVisible());

  QTest::mouseClick(root.findChild<QPushButton*>("cancelJob"), Qt::LeftButton);
  auto* message = root.findChild<QWidget*>("messageRow");
  ASSERT_TRUE(waitFor([&] { return message->isVisible(); }));
  EXPECT_FALSE(row->isVisible());
  EXPECT_EQ(root.findChild<QLabel*>("messageText")->text(),
            "Test abgebrochen. Der bisherige Fortschritt ist gespeichert; ein erneuter Start setzt dort fort.");
  EXPECT_EQ(root.findChild<QWidget*>("messageIcon")->property("symbol"), "exclamationmark.circle.fill");

  root.findChild<QToolButton*>("closeMessage")->click();
  // Checked without waiting: closing has to clear the model's message and hide the row within the
  // click itself.
  EXPECT_FALSE(app->model().message());
  EXPECT_FALSE(message->isVisible());
}

TEST_F(App, ALongMessageIsShownWholeAtTheSmallestWindow) {
  auto& root = window();
  // Qt raises a size below the window's minimum to that minimum, so the test follows the smallest
  // window without naming its size.
  root.window()->resize(1, 1);
  const auto text = QStringLiteral(
      "Entfernen nicht möglich: Die Kopie im Archiv ist nur sicher, wenn Archiv und Backup auf nachweislich getrennten "
      "Geräten liegen. Das Gerät von Archiv oder Backup ist noch unbekannt – beide scannen, dann erneut versuchen. "
      "Liegt eines davon auf einem Datenträger ohne Kennung, lässt sich das Gerät nicht ermitteln.");
  app->model().setMessage(text, true);
  auto* label = root.findChild<QLabel*>("messageText");
  ASSERT_TRUE(waitFor([&] { return label->isVisible(); }));
  EXPECT_EQ(label->text(), text);
  // Every line of it: the bar grows rather than cutting the remedy off.
  EXPECT_GT(label->heightForWidth(label->width()), 2 * label->fontMetrics().lineSpacing() + 2);
  // The label's height follows its width only after further layout passes, so the condition is
  // polled and its width read anew each time.
  EXPECT_TRUE(waitFor([&] { return label->height() >= label->heightForWidth(label->width()); }))
      << label->height() << " of " << label->heightForWidth(label->width());
}

namespace {

/// The controls of `area` that are drawn smaller than they ask to be or
/// reach past the window's right edge.
QStringList squeezed(QWidget* area) {
  QStringList found;
  auto* top = area->window();
  for (auto* widget : area->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    // Besides buttons only the widgets named "metric.…" are measured; other labels and containers
    // may be narrower than their hint.
    if (!qobject_cast<QAbstractButton*>(widget) && !widget->objectName().startsWith(QStringLiteral("metric."))) continue;
    const auto hint = widget->sizeHint();
    // The x just past the widget's right edge, in window coordinates. In a window 1000 px wide, a
    // button at 900 with width 100 gives 1000 and still fits; 1001 does not.
    const auto right = widget->mapTo(top, QPoint(widget->width(), 0)).x();
    // A widget without an object name is added as an empty entry: the result is then not empty and
    // the check fails, though the message names nothing.
    if (widget->width() < hint.width() || widget->height() < hint.height() || right > top->width())
      found << widget->objectName();
  }
  return found;
}

}  // namespace

TEST_F(App, EveryHeaderControlOfTheDuplicatesAndDeletionPanesIsWholeAtTheSmallestWindow) {
  auto& root = window();
  root.window()->resize(1000, 661);
  root.select(SidebarItem::archive);
  auto* archive = root.findChild<ArchiveView*>();
  ASSERT_TRUE(archive);
  archive->setTab(ArchiveTab::duplicates);
  QWidget* header = nullptr;
  // The header is looked up anew on each poll, since the pane may be built only after the tab has
  // changed.
  ASSERT_TRUE(waitFor([&] { return (header = root.findChild<QWidget*>("duplicatesHeader")) && header->isVisible(); }));
  for (const auto* mode : {"mode.exact", "mode.versions", "mode.visual", "mode.log"}) {
    // Each mode can change what the header holds, so the fit is measured again after every switch,
    // once the layout has settled.
    header->findChild<QAbstractButton*>(mode)->click();
    EXPECT_TRUE(waitFor([&] { return squeezed(header).isEmpty(); })) << mode << ": " << squeezed(header).join(u' ').toStdString();
  }
  archive->setTab(ArchiveTab::deletions);
  QWidget* actions = nullptr;
  ASSERT_TRUE(waitFor([&] { return (actions = root.findChild<QWidget*>("actionRow")) && actions->isVisible(); }));
  // The list of buttons is taken once, before the first click, so the loop relies on them staying
  // alive while the status changes.
  for (auto* status : actions->findChildren<QAbstractButton*>()) {
    if (!status->objectName().startsWith(QStringLiteral("status."))) continue;
    status->click();
    EXPECT_TRUE(waitFor([&] { return squeezed(actions).isEmpty(); }))
        << status->objectName().toStdString() << ": " << squeezed(actions).join(u' ').toStdString();
  }
}

TEST_F(App, TheAreaMenuStandsInForTheCollapsedSidebar) {
  auto& root = window();
  auto* menu = root.findChild<QToolButton*>("areaMenu");
  EXPECT_FALSE(menu->isVisible());
  root.setSidebarVisible(false);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->text(), "Dashboard");
  EXPECT_EQ(menu->toolTip(), "Bereich wechseln");
  for (auto* action : menu->menu()->actions())
    if (action->text() == "2 · Archiv") action->trigger();
  // The menu has to lead to the same selection and screen as the sidebar would, and its own title
  // has to follow.
  EXPECT_EQ(root.selection(), SidebarItem::archive);
  EXPECT_TRUE(root.findChild<QWidget*>("screen.archive"));
  EXPECT_EQ(menu->text(), "2 · Archiv");
  root.setSidebarVisible(true);
  EXPECT_FALSE(menu->isVisible());
  // The choice was made while the sidebar was hidden; when it returns, its current row must agree
  // with it.
  EXPECT_EQ(root.findChild<QListWidget*>("sidebar")->currentItem()->text(), "2 · Archiv");
}

TEST_F(App, AnErrorIsShownOnceAndClearedByOK) {
  auto& root = window();
  app->model().setErrorMessage(QStringLiteral("Quelle nicht erreichbar: NAS"));
  QMessageBox* alert = nullptr;
  // The alert is searched for below the top-level window, not below the root view, and must be
  // visible, not merely created.
  ASSERT_TRUE(waitFor([&] {
    alert = root.window()->findChild<QMessageBox*>("errorAlert");
    return alert && alert->isVisible();
  }));
  EXPECT_EQ(alert->windowTitle(), "Fehler");
  EXPECT_EQ(alert->text(), "Quelle nicht erreichbar: NAS");
  QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
  // Confirming has to clear the error in the model too, not just close the box.
  EXPECT_FALSE(app->model().errorMessage());
}

TEST_F(App, HelpAndChangelogOpenOnceAndWithoutTheModel) {
  launch();
  struct Window {
    const char* name;
    // A pointer to the opening method, so one loop body covers both windows.
    QWidget* (TessaroAmbrelonApp::*open)();
    QSize size;
    const char* title;
  };
  for (const auto& w : {Window{"helpWindow", &TessaroAmbrelonApp::openHelp, {900, 620}, "Tessaro Ambrelon-Hilfe"},
                        Window{"changelogWindow", &TessaroAmbrelonApp::openChangelog, {760, 620}, "Neuerungen"}}) {
    auto* first = (*app.*w.open)();
    auto* second = (*app.*w.open)();
    // Opening again must hand back the window already there; the count below also rules out a
    // second visible one with the same name.
    EXPECT_EQ(first, second) << w.name;
    EXPECT_EQ(first->size(), w.size) << w.name;
    EXPECT_EQ(first->windowTitle(), w.title) << w.name;
    int open = 0;
    for (auto* top : QApplication::topLevelWidgets()) open += top->objectName() == w.name && top->isVisible();
    EXPECT_EQ(open, 1) << w.name;
  }
  // The factory was never called: help and changelog have to work without opening the database.
  EXPECT_EQ(modelsMade, 0);
  EXPECT_TRUE(app->mainWindows().empty());
}

TEST_F(App, HelpAndChangelogCloseWithEscapeAndCtrlW) {
  launch();
  for (const auto& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    for (auto open : {&TessaroAmbrelonApp::openHelp, &TessaroAmbrelonApp::openChangelog}) {
      // QPointer turns null when the window is destroyed, so the wait below proves deletion and
      // not just hiding. The next key then opens a fresh window.
      QPointer<QWidget> window = (*app.*open)();
      // Copied now, because the window is gone by the time a failure message would need its name.
      const auto name = window->objectName().toStdString();
      // The offscreen platform delivers no window shortcuts: the window's own shortcut is fired.
      QShortcut* shortcut = nullptr;
      for (auto* candidate : window->findChildren<QShortcut*>())
        if (candidate->key() == keys) shortcut = candidate;
      ASSERT_TRUE(shortcut) << name << " " << keys.toString().toStdString();
      Q_EMIT shortcut->activated();
      EXPECT_TRUE(waitFor([&] { return !window; })) << name << " " << keys.toString().toStdString();
    }
  }
}

TEST_F(App, EveryMainWindowShowsTheSharedJob) {
  auto& first = window();
  // Opened on the running application: a second call of window() would launch a new one and
  // destroy the one `first` belongs to.
  auto& second = *app->openMainWindow()->findChild<RootView*>();
  second.select(SidebarItem::backup);
  // The selection belongs to one window, whereas the job below belongs to the model that both
  // share.
  EXPECT_EQ(first.selection(), SidebarItem::dashboard);
  std::promise<void> started;
  app->model().run("Test", [&](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) -> std::string {
    started.set_value();
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    throw CancellationError();
  });
  started.get_future().wait();
  EXPECT_TRUE(waitFor([&] {
    return first.findChild<QWidget*>("jobRow")->isVisible() && second.findChild<QWidget*>("jobRow")->isVisible();
  }));
  // The job function ends only on a stop request, so it is cancelled here and waited out before
  // teardown.
  app->model().cancelJob();
  EXPECT_TRUE(waitFor([&] { return !app->model().job(); }));
}
