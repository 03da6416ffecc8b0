// Every area of the main window, and the help window, at the window's own
// minimum size with names, paths and figures as long as real ones: every
// control lies within reach and every wrapped text is shown whole.

#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QScrollArea>
#include <QToolButton>

#include "../bench/LargeArchive.hpp"
#include "AppFixture.hpp"
#include "DeadMount.hpp"
#include "Help/HelpView.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"
#include "ReachableControls.hpp"
#include "SourceRoots.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/FixtureCache.hpp"
#include "TessaroAmbrelonApp.hpp"
#include "Views/Archive/ArchiveView.hpp"
#include "Views/Archive/DuplicatesView.hpp"
#include "Views/Archive/DuplicateCopies.hpp"
#include "Views/Archive/QualityView.hpp"
#include "Views/Library/LibraryView.hpp"
#include "Views/RootView.hpp"
#include "Views/Sources/SourcesView.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

/// An archive, a backup, a OneDrive folder and a camera folder with long
/// names; copies to back up and nothing to restore, a scan that missed a folder,
/// a proposal to delete a cloud copy that is safe in archive and backup, an
/// archive copy that changed since its check beside two intact ones, two
/// versions of one capture and a visually similar pair.
struct SmallestWindow : AppFixture {
  // Resolved through symbolic links, in case the temporary folder lies behind one.
  fs::path base = fs::canonical(dir.path());
  // Open only while data is written. window() closes it before the app opens the same file, and
  // the inspector test opens it again for a single write.
  std::unique_ptr<OrrinDatabase> seed = std::make_unique<OrrinDatabase>(databaseURL());
  std::unique_ptr<TessaroAmbrelonApp> app;
  // The content of the archive's three copies of IMG_1005, set by window() and used to select
  // their group in the duplicates pane.
  std::int64_t copiedContent = 0;

  // Without a `device` the source stays without a known device, as the OneDrive folder does. The
  // result is read from the database after the device was set, so it carries the id.
  Source addSource(SourceKind kind, const std::string& name, std::optional<std::string> device) {
    const auto id = addBookmarkedSource(*seed, kind, name, base / name, kind != SourceKind::oneDrive);
    if (device) seed->setDeviceID(id, *device);
    return *seed->source(id);
  }

  // Writes below base / source.name, the same folder that addSource() registered for that name.
  void store(const Source& source, const std::string& relPath, const std::string& bytes) {
    storeVerifiedFile(*seed, source, base / source.name, relPath, bytes);
  }

  // Fills the database, closes it, opens the app on it and shrinks the main window. It can be
  // called once per test, as `seed` is null afterwards.
  QMainWindow& window() {
    // Archive and backup get different device ids, since a copy counts as safe only when the two
    // lie on separate devices.
    const auto archive = addSource(SourceKind::nas, "Archiv auf dem NAS im Keller (Familienfotos)", "local:A");
    const auto backup =
        addSource(SourceKind::backup, "Sicherung auf der USB-Festplatte im Wohnzimmerschrank", "local:B");
    const auto drive = addSource(SourceKind::oneDrive, "OneDrive – Familie Mustermann-Schmidt", std::nullopt);
    const auto camera =
        addSource(SourceKind::externalArchive, "Datenträger – Kamera-Import vom Sommerurlaub in Südtirol", "local:C");
    // The number passed to content() tells the contents apart, and the same number gives the same
    // bytes. IMG_1000 therefore exists in archive, backup and OneDrive, and IMG_1001 in archive
    // and camera folder, while most of the others are in the archive alone and remain to be backed
    // up.
    for (int i = 0; i < 12; ++i)
      store(archive, "2024/07/IMG_" + std::to_string(1000 + i) + ".JPG", content(150'000, i));
    store(backup, "2024/07/IMG_1000.JPG", content(150'000, 0));
    store(drive, "Bilder/Urlaub/IMG_1000.JPG", content(150'000, 0));
    store(camera, "DCIM/100CANON/IMG_1001.JPG", content(150'000, 1));
    // The bytes of IMG_1005 from the loop. With the two files stored next, the archive holds them
    // three times.
    const auto copied = content(150'000, 5);
    store(archive, "2024/07/Kopien vom Familienrechner/IMG_1005.JPG", copied);
    const auto changed = storeVerifiedFile(*seed, archive, base / archive.name,
                                           "2024/07/Bearbeitet im Sommer/IMG_1005.JPG", copied);
    // The check reports the digest of content 99 where content 5 was stored, so this copy counts
    // as changed. The content id is read afterwards, as it stands once the check is recorded.
    seed->recordVerification(changed, digestOf(content(150'000, 99)), 150'000, false);
    copiedContent = *seed->file(changed)->contentID;
    // Dereferences both lookups without a test, so it may be used only for paths stored above.
    const auto contentAt = [&](const std::string& relPath) { return *seed->file(*seed->fileID(archive.id, relPath))->contentID; };
    // IMG_1003 and IMG_1004 have different bytes, so what links them is this entry and not an
    // exact match.
    seed->replaceVisualPairs({{contentAt("2024/07/IMG_1003.JPG"), contentAt("2024/07/IMG_1004.JPG"), 0.12}});
    // Two versions of one capture whose grouping is uncertain.
    const std::vector versions{contentAt("2024/07/IMG_1006.JPG"), contentAt("2024/07/IMG_1007.JPG")};
    CaptureGrouper::Output grouping;
    // A group names its members, then its leading version, then the reason why the grouping is
    // uncertain.
    grouping.groups = {{versions, versions.front(),
                        std::string("Unsichere Zuordnung: gleiche Aufnahmezeit, aber verschiedene Kameras laut "
                                    "Metadaten")}};
    for (const auto id : versions) {
      // Role and score agree with the group's leading version: the first is the original and
      // scores 2.0, the other is derived from it and scores 1.0.
      grouping.roles[id] = id == versions.front() ? MediaRole::original : MediaRole::derivative;
      grouping.scores[id] = id == versions.front() ? 2.0 : 1.0;
    }
    seed->applyGrouping(grouping);
    seed->finishScan(seed->beginScan(camera.id, "full"), "completed", 1, "1 Lesefehler");
    // Comes after the copies are stored, because it weighs them against each other: the OneDrive
    // copy of IMG_1000 has one counterpart in the archive and one in the backup.
    EXPECT_GE(seed->proposeDeletions(), 1);
    // Closes the connection before the app opens the same file.
    seed.reset();

    // Marked as seen so that the app goes to its areas and not to the introduction.
    settings->values[AppSettings::introSeen.name] = true;
    // The factory captures `this`, so the fixture has to outlive the app; TearDown() sees to that.
    app = std::make_unique<TessaroAmbrelonApp>(TessaroAmbrelonApp::Options{.makeModel = [this] {
      return std::make_unique<AppModel>(AppModel::Options{
          .ports = ports(), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails()});
    }});
    auto* main = app->openMainWindow();
    // Revision 1 stands for the first finished load. Before that the screens would have nothing to
    // measure.
    EXPECT_TRUE(waitFor([&] { return app->model().revision() >= 1; }));
    // The last result stays in the status bar and takes its height from the screens.
    app->model().setMessage(QStringLiteral(
        "Entfernen nicht möglich: Die Kopie im Archiv ist nur sicher, wenn Archiv und Backup auf nachweislich "
        "getrennten Geräten liegen. Das Gerät von Archiv oder Backup ist noch unbekannt – beide scannen, dann erneut "
        "versuchen. Liegt eines davon auf einem Datenträger ohne Kennung, lässt sich das Gerät nicht ermitteln: "
        "dann die Sicherung auf einen anderen Datenträger legen."));
    main->resize(1, 1);  // as small as it goes
    return *main;
  }

  void TearDown() override {
    // The app goes first, while the settings, ports and folder that its model uses still exist.
    app.reset();
    AppFixture::TearDown();
  }
};

// `open` runs after the area was selected and brings up a tab or a selection. When it is empty,
// the area is checked as it comes up.
struct Area {
  const char* name;
  SidebarItem item;
  std::function<void(RootView&)> open;
};

std::function<void(RootView&)> archivePane(ArchiveTab tab) {
  // The view is looked up when the step runs and not when the table is built, because one test
  // opens a new window for each store state.
  return [tab](RootView& root) { root.findChild<ArchiveView*>()->setTab(tab); };
}
std::function<void(RootView&)> sourcesTab(SourcesTab tab) {
  return [tab](RootView& root) { root.findChild<SourcesView*>()->setTab(tab); };
}
/// The duplicates pane in `mode`, `choose` picking what its detail shows.
std::function<void(RootView&)> duplicates(DuplicatesView::Mode mode,
                                          std::function<void(DuplicatesView&)> choose = {}) {
  return [mode, choose](RootView& root) {
    root.findChild<ArchiveView*>()->setTab(ArchiveTab::duplicates);
    auto& pane = *root.findChild<DuplicatesView*>();
    // The pane needs its data before the mode is switched and `choose` can select something in it.
    EXPECT_TRUE(waitFor([&] { return pane.settled(); }));
    pane.setMode(mode);
    if (choose) choose(pane);
  };
}

/// How many copies of the list know where their files lie.
int placesKnown(const DuplicateCopiesModel& copies) {
  // A copy's place is an empty text until its file has been looked up, so counting the filled ones
  // shows how far the lookup has come.
  int known = 0;
  for (int row = 0; row < copies.rowCount(); ++row)
    if (!copies.index(row).data(DuplicateCopiesModel::PlaceRole).toString().isEmpty()) ++known;
  return known;
}

/// What of the painted lines in sight lies outside the list or is cut: a
/// button, picture or text beyond the viewport's width, a text wider than
/// its room, two parts on each other.
QStringList cutInCopies(const DuplicateCopiesList& list) {
  QStringList cut;
  const auto sight = list.viewport()->rect();
  const auto& copies = *list.copies();
  // The two fonts have to be those the delegate paints with, otherwise the widths measured below
  // would say nothing about what is seen.
  const QFontMetrics path(Theme::font(Theme::TextStyle::callout));
  const QFontMetrics caption(Theme::font(Theme::TextStyle::caption));
  for (int row = 0; row < copies.rowCount(); ++row) {
    const auto index = copies.index(row);
    const auto rect = list.visualRect(index);
    // A line that is partly in sight is still checked; lines scrolled away are not.
    if (!rect.intersects(sight)) continue;
    // The parts of a line are painted and are no widgets, so their rectangles come from the
    // delegate's own layout.
    const auto g = DuplicateCopyDelegate::layout(rect, index);
    const auto name = index.data().toString();
    const std::pair<const char*, QRect> parts[] = {{"picture", g.thumbnail}, {"path", g.path},   {"facts", g.facts},
                                                   {"mark", g.mark},         {"title", g.title}, {"reveal", g.reveal},
                                                   {"remove", g.remove},     {"trash", g.trash}};
    for (const auto& [part, box] : parts) {
      // An empty rectangle means that this line does not show the part.
      if (box.isEmpty()) continue;
      if (box.left() < sight.left() || box.right() > sight.right())
        cut << QStringLiteral("%1: %2 reaches past the list").arg(name, QLatin1String(part));
      // Comparing the names takes each pair once and never a part with itself: "path" is checked
      // against "picture", but not the other way round.
      for (const auto& [other, beside] : parts)
        if (QLatin1String(other) > QLatin1String(part) && !beside.isEmpty() && box.intersects(beside))
          cut << QStringLiteral("%1: %2 lies on %3").arg(name, QLatin1String(part), QLatin1String(other));
    }
    for (const auto& line : g.pathLines)
      if (path.horizontalAdvance(line) > g.facts.width()) cut << QStringLiteral("%1: the path is cut").arg(name);
    for (const auto& line : g.factLines)
      if (caption.horizontalAdvance(line) > g.facts.width()) cut << QStringLiteral("%1: a fact is cut").arg(name);
    // Headings carry no buttons. On any other line an empty `reveal` means that the layout found
    // no room for it.
    if (!index.data(DuplicateCopiesModel::HeadingRole).toBool() && g.reveal.isEmpty())
      cut << QStringLiteral("%1: no room for its buttons").arg(name);
  }
  return cut;
}

}  // namespace

TEST_F(SmallestWindow, EveryAreaKeepsItsControlsWithinReachAndItsTextsWhole) {
  auto& main = window();
  // The request for 1 × 1 px was stopped by the window's minimum size, which leaves exactly this
  // much for the central widget.
  EXPECT_EQ(main.centralWidget()->size(), QSize(1000, 640));
  auto& root = *main.findChild<RootView*>();
  // Where an area is listed both with and without a step, the plain entry comes first, while no
  // step has yet changed its tab.
  const std::vector<Area> areas{
      {"Dashboard", SidebarItem::dashboard, {}},
      {"Assistent", SidebarItem::assistant, {}},
      {"Quellen", SidebarItem::sources, {}},
      {"Quellen › Apple Fotos", SidebarItem::sources, sourcesTab(SourcesTab::photos)},
      {"Quellen › Import", SidebarItem::sources, sourcesTab(SourcesTab::importer)},
      {"Archiv", SidebarItem::archive, {}},
      {"Archiv › Qualität", SidebarItem::archive, archivePane(ArchiveTab::quality)},
      {"Archiv › Qualität › Unsichere Zuordnung", SidebarItem::archive,
       [](RootView& root) {
         // The outer tab comes first, so that the quality view is the one on display when its own
         // tab is set.
         root.findChild<ArchiveView*>()->setTab(ArchiveTab::quality);
         root.findChild<QualityView*>()->setTab(QualityTab::uncertain);
       }},
      {"Archiv › Duplikate", SidebarItem::archive, archivePane(ArchiveTab::duplicates)},
      {"Archiv › Duplikate › Exakt, eine Gruppe", SidebarItem::archive,
       duplicates(DuplicatesView::Mode::exact,
                  [this](DuplicatesView& pane) {
                    // Selects the group of the three IMG_1005 copies, which is why three places
                    // are awaited below.
                    pane.setSelection({copiedContent});
                    auto* list = pane.findChild<DuplicateCopiesList*>(QStringLiteral("copiesList"));
                    // Leaves this lambda only. The check for unreachable controls still runs for
                    // the area.
                    ASSERT_TRUE(list) << "no group is shown";
                    // Each copy's line is whole once its file was looked up.
                    EXPECT_TRUE(waitFor([&] { return placesKnown(*list->copies()) == 3; }));
                    const auto cut = cutInCopies(*list);
                    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
                  })},
      {"Archiv › Duplikate › Versionen, eine Aufnahme", SidebarItem::archive,
       duplicates(DuplicatesView::Mode::versions,
                  [](DuplicatesView& pane) {
                    EXPECT_TRUE(pane.findChild<QWidget*>(QStringLiteral("versionDetail"))) << "no capture is shown";
                  })},
      {"Archiv › Duplikate › Visuell, ein Paar", SidebarItem::archive,
       duplicates(DuplicatesView::Mode::visual,
                  [](DuplicatesView& pane) {
                    // Index 0 is the one pair that window() stored.
                    pane.selectPair(0);
                    EXPECT_TRUE(pane.findChild<QWidget*>(QStringLiteral("side.b"))) << "no pair is shown";
                  })},
      {"Archiv › Duplikate › Protokoll", SidebarItem::archive, duplicates(DuplicatesView::Mode::log)},
      {"Archiv › Löschfreigaben", SidebarItem::archive, archivePane(ArchiveTab::deletions)},
      {"Backup", SidebarItem::backup, {}},
      {"Suche", SidebarItem::search, {}},
      {"Einstellungen", SidebarItem::settings, {}},
  };
  for (const auto& area : areas) {
    SCOPED_TRACE(area.name);
    root.select(area.item);
    if (area.open) area.open(root);
    // Lets outstanding reads finish first, since data that arrives later would change the layout
    // being measured.
    drain(app->model());
    const auto problems = unreachableControls(main);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    // The sidebar keeps its width whatever the screen beside it needs.
    EXPECT_EQ(root.findChild<QWidget*>(QStringLiteral("sidebarColumn"))->width(), 210);
  }
}

/// What of the inspector is not shown whole: a block of what was read that
/// is not shown yet, a page shorter than its blocks, a value or path shorter
/// than its lines or reaching past the pane's edge.
QStringList cutInInspector(const ContentInspector& inspector) {
  QStringList cut;
  for (const auto* name : {"backupBlock", "locationsBlock"}) {
    const auto* block = inspector.findChild<QWidget*>(QLatin1String(name));
    // Asks for visibility relative to the inspector, so a hidden parent further out does not count
    // as a missing block.
    if (!block || !block->isVisibleTo(&inspector)) cut << QStringLiteral("%1 is not shown").arg(QLatin1String(name));
  }
  const auto* area = inspector.findChild<QScrollArea*>();
  const auto* page = area->widget();
  // The need is taken at the page's present width, because wrapped labels grow taller as they get
  // narrower.
  const int needed = page->layout()->totalHeightForWidth(page->width());
  if (page->height() < needed)
    cut << QStringLiteral("the page is %1 px high, its blocks need %2 px").arg(page->height()).arg(needed);
  for (const auto* label : inspector.findChildren<QLabel*>()) {
    if (!QStringList{"value", "path", "sourceName"}.contains(label->objectName())) continue;
    if (!label->isVisibleTo(&inspector) || label->text().isEmpty()) continue;
    // Used for the messages only; line breaks are flattened so that each problem stays on one
    // line.
    const auto text = label->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int lines = label->heightForWidth(label->width());
    if (label->height() < lines)
      cut << QStringLiteral("„%1“ is %2 px high, its lines need %3").arg(text).arg(label->height()).arg(lines);
    // Carries the label's right edge over into the viewport. A label 300 px wide that starts at x
    // = 20 in a viewport of 310 px gives 320 - 310 = 10 px beyond; zero or less means that it
    // fits.
    const int beyond = label->mapTo(area->viewport(), QPoint(label->width(), 0)).x() - area->viewport()->width();
    if (beyond > 0) cut << QStringLiteral("„%1“ reaches %2 px past the pane").arg(text).arg(beyond);
  }
  return cut;
}

TEST_F(SmallestWindow, TheSearchInspectorShowsEveryValueWholeAsSoonAsItsCopiesAreRead) {
  auto& main = window();
  auto& root = *main.findChild<RootView*>();
  root.select(SidebarItem::search);
  auto& library = *root.findChild<LibraryView*>();
  // Waits for rows as well as for a settled list, as the photo is looked up in them right away.
  ASSERT_TRUE(waitFor([&] { return library.list().settled() && library.list().rowCount() > 0; }));
  const auto& items = library.list().items();
  // In archive, backup and OneDrive: long store names, a backup path that takes two lines.
  const auto photo =
      std::find_if(items.begin(), items.end(), [](const auto& c) { return c.fileName == "IMG_1000.JPG"; });
  ASSERT_NE(photo, items.end());
  // A copy, because `photo` points into the list's items and a reload may replace them.
  const auto chosen = *photo;
  // Counts on across calls, so the first extra copy goes to 101CANON and the second to 102CANON
  // and neither overwrites the other.
  int folder = 100;
  // Adds one more copy of the chosen photo through a connection of its own, which is closed again
  // before the model reloads.
  const auto anotherCameraCopy = [&] {
    seed = std::make_unique<OrrinDatabase>(databaseURL());
    const auto sources = seed->sources();
    const auto camera = std::find_if(sources.begin(), sources.end(),
                                     [](const Source& s) { return s.kind == SourceKind::externalArchive; });
    store(*camera, "DCIM/" + std::to_string(++folder) + "CANON/IMG_1000.JPG", content(150'000, 0));
    seed.reset();
  };

  for (const auto size : {QSize(1, 1), QSize(1400, 1000)}) {
    SCOPED_TRACE(size.width() == 1 ? "smallest window" : "larger window");
    main.resize(size);
    // The new size has to be worked in before the selection, so that what is measured below is the
    // inspector's doing and not the resize's.
    reach::settleLayouts();
    // Checked in the pass of the event loop that brings the answer: a frame
    // or a picture taken then shows the pane whole.
    library.select(chosen);
    auto* inspector = library.inspector();
    ASSERT_TRUE(inspector);
    ASSERT_TRUE(waitFor([&] { return inspector->settled() && !inspector->locations().empty(); }));
    auto cut = cutInInspector(*inspector);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();

    // A reload finds one more copy: what was read is shown anew and takes more room.
    const auto copies = inspector->locations().size();
    anotherCameraCopy();
    bool refreshed = false;
    app->model().refresh([&] { refreshed = true; });
    // Counted from `copies` and not from a fixed number, because the second size starts with the
    // copy that the first one added.
    ASSERT_TRUE(waitFor([&] { return inspector->settled() && inspector->locations().size() == copies + 1; }));
    cut = cutInInspector(*inspector);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
    // The callback writes to `refreshed` by reference, so it has to have run before the variable
    // goes out of scope.
    ASSERT_TRUE(waitFor([&] { return refreshed; }));
    // Closed so that the next size opens the inspector anew.
    inspector->findChild<QToolButton*>(QStringLiteral("closeInspector"))->click();
  }
}

/// An archive of 120,000 files, a backup of 60,000, a camera folder with
/// 30,000 not yet archived and 21,801 captures of two versions, with archive
/// and backup in one of the states a store can be in.
struct SmallestWindowWithLongCounts : AppFixture {
  // Shared because the probe function keeps a reference of its own, so a probe that is still
  // running cannot lose the mount when the window goes.
  std::shared_ptr<DeadMount> dead = std::make_shared<DeadMount>();
  std::unique_ptr<TessaroAmbrelonApp> app;

  void SetUp() override {
    dead->release();
    // Made once per build: filling it takes seconds.
    const auto made = sharedFixture("long-counts.sqlite", "long-counts 1", [](const fs::path& file) {
      OrrinDatabase db(file);
      const auto add = [&](SourceKind kind, const char* name) {
        // These paths stand in until SetUp() points the sources to this test's own folder, which
        // is not known when the shared file is made.
        return db.addSource(kind, name, std::string("/nowhere/") + name, std::nullopt, std::nullopt, std::nullopt);
      };
      const auto archive = add(SourceKind::nas, "Archiv"), backup = add(SourceKind::backup, "Backup");
      const auto camera = add(SourceKind::externalArchive, "Kamera");
      // The third argument is where the contents start and the fourth how many there are. The
      // backup repeats the archive's first 60,000, which leaves 60,000 without a backup. The
      // camera folder starts at 120,000, just past the archive, so none of its 30,000 is archived.
      bench::fill(db, archive, 0, 120'000, "");
      bench::fill(db, backup, 0, 60'000, "");
      bench::fill(db, camera, 120'000, 30'000, "DCIM/");
      CaptureGrouper::Output grouping;
      // `c` takes the odd numbers from 1 to 43,601, as 2 × 21,801 = 43,602 is excluded. That makes
      // 21,801 pairs, (1, 2) to (43,601, 43,602), and relies on content ids that count up from 1.
      for (std::int64_t c = 1; c < 2 * 21'801; c += 2) {
        const std::vector versions{c, c + 1};
        grouping.groups.push_back({versions, c, std::nullopt});
        grouping.roles[c] = MediaRole::original;
        grouping.roles[c + 1] = MediaRole::derivative;
        grouping.scores[c] = 2.0;
        grouping.scores[c + 1] = 1.0;
      }
      db.applyGrouping(grouping);
      return true;
    });
    // An empty path means that the fixture could not be made.
    ASSERT_FALSE(made.empty());
    fs::create_directories(databaseURL().parent_path());
    // Works on a copy, because the app writes to its database and `made` is shared.
    fs::copy_file(made, databaseURL());
    OrrinDatabase db(databaseURL());
    for (const auto& source : db.sources()) {
      fs::create_directories(dir / source.name);
      // Points each source to a folder that exists in this test's directory, replacing the path it
      // had in the shared file.
      db.reassignSource(source.id, (dir / source.name).string(), {}, std::nullopt, std::nullopt);
    }
  }

  /// The window at its smallest, archive and backup answering as `state` says.
  QMainWindow& window(std::function<SourceAccess::Status(const Source&)> state,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    settings->values[AppSettings::introSeen.name] = true;
    auto p = ports();
    p.probeTimeout = timeout;
    // `state` and the mount are captured by value, since probes run after this function has
    // returned.
    p.reachability = [state, mount = dead](const Source& source) {
      // Archive and backup alone go through the mount and the given state. The camera folder is
      // asked for its real status.
      if (source.kind != SourceKind::nas && source.kind != SourceKind::backup) return SourceAccess::status(source);
      mount->touch(source);
      return state(source);
    };
    app = std::make_unique<TessaroAmbrelonApp>(TessaroAmbrelonApp::Options{.makeModel = [this, p] {
      return std::make_unique<AppModel>(
          AppModel::Options{.ports = p, .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails()});
    }});
    auto* main = app->openMainWindow();
    // The first load has to finish even while the probes hang, so it is awaited in all states
    // alike.
    EXPECT_TRUE(waitFor([&] { return app->model().revision() >= 1; }));
    main->resize(1, 1);
    return *main;
  }

  void TearDown() override {
    // Released before the app is destroyed, which could otherwise wait for a probe that is still
    // held up.
    dead->release();
    app.reset();
    AppFixture::TearDown();
  }
};

TEST_F(SmallestWindowWithLongCounts, ShowsEveryFigureAndStoreStateWhole) {
  using Status = SourceAccess::Status;
  // `timeout` is how long the model gives a probe, and `hangs` whether the mount holds the probe
  // up before `answer` gets its turn.
  struct State {
    const char* name;
    std::function<Status(const Source&)> answer;
    std::chrono::milliseconds timeout;
    bool hangs;
  };
  // Makes a probe that gives the same status for archive and backup.
  const auto answer = [](Status status) { return [status](const Source&) { return status; }; };
  // The last two states both hang and differ in the timeout alone: with 60,000 ms the probe is
  // still within its time while the screens are measured, with 200 ms it runs out and the store
  // counts as not answering.
  const State states[] = {
      {"verbunden", answer(Status::online()), std::chrono::milliseconds(2000), false},
      {"nicht verbunden", answer(Status::offline("nicht eingebunden")), std::chrono::milliseconds(2000), false},
      {"anderer Datenträger", answer(Status::wrongVolume("anderer Datenträger angeschlossen")),
       std::chrono::milliseconds(2000), false},
      {"wird geprüft", answer(Status::online()), std::chrono::milliseconds(60'000), true},
      {"antwortet nicht", answer(Status::online()), std::chrono::milliseconds(200), true},
  };
  const std::vector<Area> areas{
      {"Dashboard", SidebarItem::dashboard, {}},
      {"Quellen", SidebarItem::sources, {}},
      {"Quellen › Import", SidebarItem::sources, sourcesTab(SourcesTab::importer)},
      {"Archiv", SidebarItem::archive, {}},
      {"Backup", SidebarItem::backup, {}},
  };
  // Their counts do not follow the stores' states.
  const std::vector<Area> counts{
      {"Archiv › Duplikate › Exakt", SidebarItem::archive, duplicates(DuplicatesView::Mode::exact)},
      {"Archiv › Duplikate › Versionen", SidebarItem::archive, duplicates(DuplicatesView::Mode::versions)},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    // Comes before window(), so that the model's first probe already meets the hanging mount.
    if (state.hangs) dead->hang();
    dead->watch(dir.path().string());
    auto& main = window(state.answer, state.timeout);
    auto& root = *main.findChild<RootView*>();
    const auto archive = app->model().archive()->id;
    // Makes sure the state under test has been reached: after the short timeout the archive has to
    // be marked as not answering, while with the long one it must not have a status yet.
    if (state.hangs && state.timeout < std::chrono::milliseconds(1000))
      ASSERT_TRUE(waitFor([&] { return answersNot(app->model().sourceStatus(), archive); }));
    else if (state.hangs)
      EXPECT_FALSE(app->model().sourceStatus().contains(archive));
    auto shown = areas;
    // `states` decays to a pointer to its first element, so the counts are added in the first
    // state only and not measured five times.
    if (&state == states) shown.insert(shown.end(), counts.begin(), counts.end());
    for (const auto& area : shown) {
      SCOPED_TRACE(area.name);
      root.select(area.item);
      if (area.open) area.open(root);
      // While a probe hangs the model never runs dry: its reads have answered.
      if (state.hangs) {
        readsDone(app->model());
      } else {
        drain(app->model());
      }
      const auto problems = unreachableControls(main);
      EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    }
    // The same order as in TearDown(): the held-up probes are let go, then the window closes, and
    // the next state starts with a new one.
    dead->release();
    app.reset();
  }
}

TEST(SmallestHelpWindow, KeepsItsControlsWithinReach) {
  HelpView help;
  // The window's own minimum is the tightest size that it allows.
  help.resize(help.minimumSize());
  // Shown before it is checked, because the layout takes effect when the window is shown.
  help.show();
  const auto problems = unreachableControls(help);
  EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}
