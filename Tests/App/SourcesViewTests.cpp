/*
 * Tests the pages for sources through their widgets: texts, cards, coverage bar, tabs, and what
 * survives a refresh. The fixture writes sources into the database, starts the model and shows the
 * view in a real window, then waits until its data has loaded. Widgets are found by object name,
 * such as `sourceCard.` followed by the source id, so those names are part of what the tests rely
 * on. Clicks on the buttons drive the model, and the tests read the result from the same widgets.
 */
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <atomic>

#include "AppFixture.hpp"
#include "Formatting.hpp"
#include "QtConversions.hpp"
#include "Support/Content.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Sources/ImportView.hpp"
#include "Formatting.hpp"
#include "Views/Sources/SourcesView.hpp"
#include "Views/Shell/Theme.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

// The texts come in menu order, so comparing the list checks the order of entries too.
QStringList menuTexts(QWidget& card) {
  QStringList texts;
  for (auto* action : card.findChild<QToolButton*>("sourceMenu")->menu()->actions()) texts << action->text();
  return texts;
}

// The visible title is part of the object name, so a renamed figure is no longer found. The card
// must have that figure, as the result is dereferenced at once.
QLabel* figure(QWidget& card, const QString& title) {
  return card.findChild<QWidget*>("metric." + title)->findChild<QLabel*>("value");
}

}  // namespace

struct SourcesViewFixture : AppFixture {
  // Stores a source without scanning it. The folder is created in either case; `withFolder` only
  // decides whether its path is stored, and the photo library is registered without one.
  std::int64_t registered(SourceKind kind, const std::string& name, bool withFolder = true) {
    std::filesystem::create_directories(dir / name);
    OrrinDatabase db(databaseURL());
    return db.addSource(kind, name, withFolder ? std::optional((dir / name).string()) : std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt);
  }

  /// An overview whose first load has arrived.
  std::unique_ptr<SourcesOverview> overview(
      AppModel& m, std::function<void(std::int64_t)> openImport = [](std::int64_t) {},
      std::function<void()> openPhotos = [] {}) {
    auto view = std::make_unique<SourcesOverview>(m, std::move(openImport), std::move(openPhotos));
    view->resize(900, 700);
    view->show();
    // The cards are built from data that arrives after the view is shown, so looking for them
    // earlier could find none.
    EXPECT_TRUE(waitFor([&] { return view->settled(); }));
    return view;
  }

  static QWidget& card(QWidget& view, std::int64_t id) {
    auto* found = view.findChild<QWidget*>("sourceCard." + QString::number(id));
    EXPECT_TRUE(found) << id;
    return *found;
  }
};

TEST(SourcesViewTexts, TabsAndScanStatesReadInGerman) {
  EXPECT_EQ(title(SourcesTab::overview), "Übersicht");
  EXPECT_EQ(sourcesTab("Apple Fotos"), SourcesTab::photos);
  EXPECT_EQ(sourcesTab("Import"), SourcesTab::importer);
  // Tab titles are matched exactly, including case.
  EXPECT_EQ(sourcesTab("import"), std::nullopt);
  // `paused` has no German title, so the key itself comes back.
  const std::vector<std::pair<std::string, std::string>> states{{"completed", "abgeschlossen"},
                                                                {"cancelled", "abgebrochen"},
                                                                {"failed", "fehlgeschlagen"},
                                                                {"running", "läuft"},
                                                                {"paused", "paused"}};
  for (const auto& [key, text] : states) EXPECT_EQ(scanStatusTitle(key), text);
  // A scan that could not read every folder does not claim a complete inventory.
  const struct {
    ScanRun run;
    std::string text;
    bool incomplete;
  } runs[] = {
      {{.status = "completed"}, "abgeschlossen", false},
      {{.status = "completed", .error = "1 Lesefehler"}, "unvollständig (1 Lesefehler)", true},
      {{.status = "failed", .error = "Datenbankfehler"}, "fehlgeschlagen", false},
  };
  // A completed run with an error counts as incomplete and shows the error in brackets. A failed
  // run keeps its plain title and is not marked incomplete, even though it has an error too.
  for (const auto& r : runs) {
    EXPECT_EQ(scanRunStatus(r.run), r.text);
    EXPECT_EQ(scanRunIncomplete(r.run), r.incomplete) << r.text;
  }
}

TEST(SourcesViewTexts, CoverageBarDividesByAtLeastOne) {
  struct Case {
    CoverageReport report;
    CoverageWidths widths;
  };
  // The two widths are the archived and the likely archived part. Of 4 files in 100 pixels, 1
  // archived gives 100 * 1 / 4 = 25 and 2 likely give 50, which leaves 25 for the missing one.
  // With 0 files the divisor becomes 1, so both widths are 0.
  const std::vector<Case> cases{
      {{.total = 0}, {0, 0}},
      {{.total = 1, .archived = 1}, {100, 0}},
      {{.total = 4, .archived = 1, .likelyArchived = 2, .missing = 1}, {25, 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(coverageWidths(c.report, 100), c.widths);
}

TEST_F(SourcesViewFixture, NeverScannedSourceShowsZerosNeverAndAnAllMissingBar) {
  const auto id = registered(SourceKind::googleTakeout, "Takeout");
  auto& m = start();
  auto view = overview(m);
  auto& c = card(*view, id);
  EXPECT_EQ(figure(c, "Letzter Scan")->text(), "noch nie");
  for (const auto* title : {"Dateien", "Im Archiv", "Wahrscheinlich im Archiv", "Noch nicht archiviert"})
    EXPECT_EQ(figure(c, title)->text(), "0") << title;
  // Zero missing files is a good figure and is tinted so, although the bar below is drawn entirely
  // in the danger colour.
  EXPECT_EQ(figure(c, "Noch nicht archiviert")->property("tint").toString(), "ok");
  EXPECT_FALSE(c.findChild<QWidget*>("likelyHint"));
  EXPECT_FALSE(c.findChild<QWidget*>("conflictHint"));
  EXPECT_TRUE(view->findChild<QWidget*>("noArchiveWarning"));
  // Importing needs an archive as its target, and none is registered here.
  EXPECT_FALSE(c.findChild<QPushButton*>("importButton")->isEnabled());

  auto* bar = c.findChild<CoverageBar*>("coverageBar");
  EXPECT_EQ(bar->accessibleName(), "0 von 0 im Archiv");
  // The bar needs its final size before it is drawn into an image, and enough width to keep the
  // three sampled points apart.
  ASSERT_TRUE(waitFor([&] { return bar->isVisible() && bar->width() > 100; }));
  QImage image(bar->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // Drawn without the window background onto a transparent image, so the pixels carry the bar's
  // own opacity.
  bar->render(&image, {}, {}, QWidget::DrawChildren);
  // Near the left end, in the middle and near the right end. At a width of 200 these are 6, 100
  // and 193, the last being 6 pixels from the final one at 199.
  for (const int x : {6, bar->width() / 2, bar->width() - 7}) {
    const QColor pixel = image.pixelColor(x, 4);
    const QColor danger = Theme::danger();
    // The small tolerance allows for rounding when a translucent colour is stored in 8 bits per
    // channel.
    EXPECT_NEAR(pixel.red(), danger.red(), 2) << x;
    EXPECT_NEAR(pixel.green(), danger.green(), 2) << x;
    EXPECT_NEAR(pixel.blue(), danger.blue(), 2) << x;
    EXPECT_NEAR(pixel.alphaF(), 0.7, 0.02) << x;
  }
}

TEST_F(SourcesViewFixture, CardsOfferWhatEachKindAndReachabilityAllows) {
  const auto offline = registered(SourceKind::externalArchive, "Weg");
  const auto photos = registered(SourceKind::applePhotos, "Apple Fotos", false);
  registered(SourceKind::nas, "Archiv");
  auto p = ports();
  // Decides by name, so only the source called `Weg` is offline.
  p.reachability = [](const Source& s) {
    return s.name == "Weg" ? SourceAccess::Status::offline("nicht da") : SourceAccess::Status::online();
  };
  auto& m = start(p);
  // Until the model has a status for this source, the view has nothing to tell it is offline.
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().contains(offline); }));
  int photosOpened = 0;
  auto view = overview(m, [](std::int64_t) {}, [&] { ++photosOpened; });
  EXPECT_FALSE(view->findChild<QWidget*>("noArchiveWarning"));

  auto& folder = card(*view, offline);
  // The button is awaited because the card may take up the status after it has been built.
  EXPECT_TRUE(waitFor([&] { return !folder.findChild<QPushButton*>("scanButton")->isEnabled(); }));
  // An unreachable folder can still be reassigned or removed, so the menu must stay usable.
  EXPECT_TRUE(folder.findChild<QToolButton*>("sourceMenu")->isEnabled());
  EXPECT_EQ(menuTexts(folder), (QStringList{"Neu zuordnen", "Entfernen …"}));

  auto& library = card(*view, photos);
  // The photo library is scanned from its own page, so its card has a button leading there
  // instead.
  EXPECT_FALSE(library.findChild<QPushButton*>("scanButton"));
  auto* open = library.findChild<QPushButton*>("photosButton");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->text(), "Apple Fotos öffnen");
  open->click();
  EXPECT_EQ(photosOpened, 1);
  // Without a folder there is nothing to reassign, and only removal is left.
  EXPECT_EQ(menuTexts(library), (QStringList{"Entfernen …"}));
  // An archive is registered in this test, which is what enables the import.
  EXPECT_TRUE(library.findChild<QPushButton*>("importButton")->isEnabled());
  EXPECT_EQ(library.findChild<ElidedLabel*>("sourceLocation")->fullText(), "Apple Fotos");
}

TEST_F(SourcesViewFixture, RunningJobHoldsScansAndMenusButNotImport) {
  const auto first = registered(SourceKind::googleTakeout, "Takeout");
  const auto second = registered(SourceKind::oneDrive, "OneDrive");
  const auto photos = registered(SourceKind::applePhotos, "Apple Fotos", false);
  registered(SourceKind::nas, "Archiv");
  auto& m = start();
  auto view = overview(m);
  const auto folders = {first, second};
  // True only if the scan button and the menu of both folder cards are in the asked state. A
  // half-updated view fails both `held(true)` and `held(false)`, so waiting for either means
  // waiting for all four controls.
  const auto held = [&](bool disabled) {
    for (const auto id : folders) {
      auto& c = card(*view, id);
      if (c.findChild<QPushButton*>("scanButton")->isEnabled() == disabled) return false;
      if (c.findChild<QToolButton*>("sourceMenu")->isEnabled() == disabled) return false;
    }
    return true;
  };
  ASSERT_TRUE(waitFor([&] { return held(false); }));

  // Shared with the job, which runs on another thread: the copy in the closure keeps the flag
  // alive even if the test ends early.
  auto released = std::make_shared<std::atomic<bool>>(false);
  m.run("Warten", [released](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) {
    while (!*released && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("fertig");
  });
  EXPECT_TRUE(waitFor([&] { return held(true); }));
  // The library's menu is held as well, since removal is among its entries; opening the page
  // changes nothing and stays possible.
  EXPECT_FALSE(card(*view, photos).findChild<QToolButton*>("sourceMenu")->isEnabled());
  EXPECT_TRUE(card(*view, photos).findChild<QPushButton*>("photosButton")->isEnabled());
  for (const auto id : {first, second, photos})
    EXPECT_TRUE(card(*view, id).findChild<QPushButton*>("importButton")->isEnabled()) << id;
  *released = true;
  EXPECT_TRUE(waitFor([&] { return held(false); }));
}

TEST_F(SourcesViewFixture, ImportOnACardSwitchesToTheImportTabWithThatSource) {
  const auto id = registered(SourceKind::googleTakeout, "Takeout");
  registered(SourceKind::nas, "Archiv");
  auto& m = start();
  SourcesView view(m);
  view.resize(900, 700);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.findChild<QWidget*>("sourceCard." + QString::number(id)) != nullptr; }));
  // The click has to carry the source id from the card to the import tab, not just switch tabs.
  view.findChild<QWidget*>("sourceCard." + QString::number(id))->findChild<QPushButton*>("importButton")->click();
  EXPECT_EQ(view.tab(), SourcesTab::importer);
  ASSERT_TRUE(qobject_cast<ImportView*>(view.content()));
  EXPECT_EQ(qobject_cast<ImportView*>(view.content())->sourceID(), id);
  view.findChild<QToolButton*>("tab.Übersicht")->click();
  EXPECT_EQ(view.tab(), SourcesTab::overview);
  EXPECT_EQ(view.content()->objectName(), "sourcesOverview");
  // Through the picker the import tab starts without a source.
  view.findChild<QToolButton*>("tab.Import")->click();
  // The source chosen on the card before must not carry over to this new import view.
  ASSERT_TRUE(qobject_cast<ImportView*>(view.content()));
  EXPECT_EQ(qobject_cast<ImportView*>(view.content())->sourceID(), std::nullopt);
}

TEST_F(SourcesViewFixture, NoSourcesShowsTheHintAndNoCard) {
  auto& m = start();
  auto view = overview(m);
  ASSERT_TRUE(view->findChild<EmptyHint*>("noSourcesHint"));
  // Matches object names by prefix, so a card for any id would be found.
  EXPECT_TRUE(view->findChildren<Card*>(QRegularExpression("^sourceCard")).isEmpty());
}

TEST_F(SourcesViewFixture, AScanAndAChangedSourceLeaveThePageWhereItWasWithItsFocus) {
  std::vector<std::int64_t> ids;
  // Six cards plus the archive in a window 500 high are meant to overflow, so that there is a
  // scroll position to lose.
  for (int i = 1; i <= 6; ++i) {
    const auto name = "Kamera " + std::to_string(i);
    ids.push_back(registered(SourceKind::externalArchive, name));
    // The number seeds the bytes, so each camera has its own content.
    writeFile(dir / name / "DCIM/IMG_0001.JPG", content(2000, static_cast<unsigned>(i)));
  }
  registered(SourceKind::nas, "Archiv");
  auto& m = start();
  SourcesView view(m);
  view.resize(900, 500);
  view.show();
  view.activateWindow();
  // Qt reports a focus widget only while a window of the application is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  auto& overview = *view.findChild<SourcesOverview*>();
  ASSERT_TRUE(waitFor([&] { return overview.settled(); }));
  auto* bar = overview.findChild<QScrollArea*>()->verticalScrollBar();
  // Without room to scroll, the later comparison of positions would always succeed.
  ASSERT_GT(bar->maximum(), 0);

  // The fourth card scrolled into the middle, its "Scannen" pressed.
  const QPointer<QWidget> card = &this->card(overview, ids[3]);
  const QPointer<QPushButton> scan = card->findChild<QPushButton*>("scanButton");
  ASSERT_TRUE(waitFor([&] { return scan && scan->isEnabled(); }));
  // Puts the card's top 100 pixels below the top edge, limited to the end of the range. A card at
  // 600 gives 500, or 450 if the bar ends there.
  bar->setValue(std::min(bar->maximum(), card->mapTo(overview.findChild<QScrollArea*>()->widget(), QPoint()).y() - 100));
  const int place = bar->value();
  ASSERT_GT(place, 0);
  ASSERT_TRUE(card && scan) << "the card was made anew";
  scan->setFocus();
  // Asks for focus anywhere in the card, because a disabled button cannot keep it and passes it
  // on.
  const auto focusIn = [&] {
    auto* focus = QApplication::focusWidget();
    return focus && card && card->isAncestorOf(focus);
  };
  ASSERT_TRUE(focusIn());
  const auto before = m.revision();
  scan->click();
  // A short scan may start and end between two checks, so a higher revision counts as having
  // started too.
  ASSERT_TRUE(waitFor([&] { return m.job().has_value() || m.revision() > before; }));
  EXPECT_TRUE(focusIn());
  // The job's end alone is not enough: the revision must have moved and the view must have loaded
  // the new data.
  ASSERT_TRUE(waitFor([&] { return !m.job() && m.revision() > before && overview.settled(); }));
  drain(m);
  // Shows that the surviving card took in the scan's result and was not merely left alone.
  EXPECT_TRUE(figure(*card, "Letzter Scan")->text().endsWith("abgeschlossen"));

  // Another source changes: its card follows in place, the others stay.
  const auto other = ids[0];
  // Written straight to the database, so the revision has to be raised by hand for the model to
  // notice.
  m.db()->setDeviceID(other, "local:Kamera");
  bumpRevision();
  drain(m);

  ASSERT_TRUE(card) << "the card was made anew";
  // The name lookup must give the very widget held since before the scan, not a new one for the
  // same source.
  EXPECT_EQ(overview.findChild<QWidget*>("sourceCard." + QString::number(ids[3])), card.data());
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->isEnabled());
  EXPECT_EQ(bar->value(), place);
  // While the scan ran the card's next button held the focus; "Scannen" has it back.
  EXPECT_EQ(QApplication::focusWidget(), scan.data())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string("none"));
}
