/*
 * Checks how the app presents photo sources and the copies found in them: the table of copies, the
 * source rows, the removal prompt, the menu for adding a source and the wording of a source's
 * state. Tests that need sources write them to the database file first, then call start(), so the
 * model finds them when it loads. Widgets are built on that model and driven through clicks,
 * actions and model updates, while the fixture's replaceable ports stand between the app and the
 * desktop, the folder chooser and the reachability checks. Effects that arrive later are awaited
 * with waitFor before they are checked. The last test needs no app and calls the wording functions
 * directly.
 */
#include <QAbstractItemModelTester>
#include <QMenu>
#include <QPushButton>

#include <atomic>

#include "AppFixture.hpp"
#include "ModelTestWarnings.hpp"
#include "QtConversions.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Support/MediaFixtures.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourceComponents.hpp"
#include "SourceRoots.hpp"
#include "Storage/SourceAccess.hpp"
#include "Views/Shell/SourcePresentation.hpp"
#include "Views/Sources/ImportView.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

// Builds a copy with just the fields the tables show, leaving the rest at their defaults, so a
// test sets only what deviates. An untouched result counts as available, as the row with id 3 in
// the first test shows.
FileLocation copyAt(std::int64_t id, SourceKind kind, const std::string& relPath) {
  FileLocation location;
  location.id = id;
  location.sourceName = "Quelle " + std::to_string(id);
  location.sourceKind = kind;
  location.relPath = relPath;
  location.size = 1'500'000;
  return location;
}

// Finds a descendant by type and object name. The result is null when there is none, which the
// source row test uses to prove that a button is absent; other callers dereference it directly.
template <class W>
W* child(QWidget& parent, const char* name) {
  return parent.findChild<W*>(QString::fromLatin1(name));
}

}  // namespace

struct SourceComponentsFixture : AppFixture {
  // Writes through its own short-lived connection, closed on return. The tests call it before
  // start(), so the model loads the new source. A missing folder is stored as no root path, which
  // is how the photo library is registered.
  std::int64_t registered(SourceKind kind, const std::string& name, std::optional<std::filesystem::path> folder,
                          std::optional<std::string> volumeName = std::nullopt) {
    OrrinDatabase db(databaseURL());
    return db.addSource(kind, name, folder ? std::optional(folder->string()) : std::nullopt, std::nullopt,
                        std::nullopt, volumeName);
  }

  // Returns a copy from the model's current list, so it belongs after start(). An unknown id marks
  // the test as failed but does not end it; the caller goes on with an empty Source.
  Source source(std::int64_t id) {
    for (const auto& s : model->sources())
      if (s.id == id) return s;
    ADD_FAILURE() << "no source " << id;
    return {};
  }
};

// Some copies carry two problems at once to pin down which one is shown: a differing checksum
// outranks a missing file, and a missing file outranks a placeholder. Availability states keep the
// normal colour, while damaged content is shown as danger.
TEST_F(SourceComponentsFixture, LocationTableShowsEachCopysStateInItsColour) {
  auto& m = start();
  struct Case {
    FileLocation location;
    QString text;
    QString tint;
  };
  auto mismatchAndMissing = copyAt(1, SourceKind::nas, "a.jpg");
  mismatchAndMissing.hashMismatch = true;
  mismatchAndMissing.missingSince = 1'700'000'000;
  auto missingPlaceholder = copyAt(2, SourceKind::oneDrive, "b.jpg");
  missingPlaceholder.missingSince = 1'700'000'000;
  missingPlaceholder.availability = Availability::placeholder;
  auto placeholder = copyAt(4, SourceKind::oneDrive, "d.jpg");
  placeholder.availability = Availability::placeholder;
  auto remote = copyAt(5, SourceKind::applePhotos, "e.heic");
  remote.availability = Availability::remote;
  auto unreadable = copyAt(6, SourceKind::externalArchive, "f.jpg");
  unreadable.availability = Availability::unreadable;
  // There, but its content does not decode: no available copy.
  auto undecodable = copyAt(7, SourceKind::nas, "g.jpg");
  undecodable.integrity = IntegrityStatus::undecodable;
  auto truncated = copyAt(8, SourceKind::nas, "h.jpg");
  truncated.integrity = IntegrityStatus::truncated;
  auto sound = copyAt(9, SourceKind::nas, "i.jpg");
  sound.integrity = IntegrityStatus::ok;
  const std::vector<Case> cases{
      {mismatchAndMissing, "Prüfsumme abweichend", "danger"},
      {missingPlaceholder, "Nicht mehr gefunden", "warning"},
      {copyAt(3, SourceKind::backup, "c.jpg"), "Verfügbar", "primary"},
      {placeholder, "Platzhalter (nicht geladen)", "primary"},
      {remote, "Nur im Dienst", "primary"},
      {unreadable, "Nicht lesbar", "primary"},
      {undecodable, "Nicht dekodierbar", "danger"},
      {truncated, "Unvollständig", "danger"},
      {sound, "Verfügbar", "primary"},
  };

  LocationTable table(m);
  ModelTestWarnings warnings;
  // In Warning mode the tester logs a broken model rule instead of aborting, and the count at the
  // end turns such messages into a failure. The warnings object comes first because the tester
  // already runs checks in its constructor.
  QAbstractItemModelTester tester(table.model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  std::vector<FileLocation> locations;
  for (const auto& c : cases) locations.push_back(c.location);
  table.setLocations(locations);

  auto* rows = table.locationModel();
  QStringList titles;
  for (int column = 0; column < rows->columnCount(); ++column)
    titles << rows->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(titles, (QStringList{"Quelle", "Pfad", "Größe", "Status"}));
  // Must stop the test on a mismatch, since the loop uses the row number as an index into cases.
  // It also relies on the table keeping the order in which the locations were passed.
  ASSERT_EQ(rows->rowCount(), static_cast<int>(cases.size()));
  for (int row = 0; row < rows->rowCount(); ++row) {
    const auto& c = cases[static_cast<std::size_t>(row)];
    const auto status = rows->index(row, LocationTableModel::statusColumn);
    EXPECT_EQ(status.data().toString(), c.text) << row;
    EXPECT_EQ(status.data(LocationTableModel::TintRole).toString(), c.tint) << row;
    const auto foreground = status.data(Qt::ForegroundRole);
    // An ordinary state returns no foreground at all, so the view falls back to its palette
    // instead of a fixed colour. The two tinted states must match the theme's text colour.
    if (c.tint == "primary") EXPECT_FALSE(foreground.isValid()) << row;
    else EXPECT_EQ(foreground.value<QColor>(), Theme::textColor(c.tint == "danger" ? Theme::Tint::danger
                                                                                    : Theme::Tint::warning));
    EXPECT_EQ(rows->index(row, LocationTableModel::sourceColumn).data(LocationTableModel::SymbolRole).toString(),
              toQString(symbol(c.location.sourceKind)));
    EXPECT_EQ(rows->index(row, LocationTableModel::pathColumn).data(Qt::ToolTipRole).toString(),
              toQString(c.location.relPath));
  }
  // The 1'500'000 bytes from copyAt divided by 1'000'000 give 1,5 with a German decimal comma.
  // Units of 1024 would give about 1,4.
  EXPECT_EQ(rows->index(0, LocationTableModel::sizeColumn).data().toString(), "1,5 MB");
  // Clears the table while the tester is still attached, so the removal of the rows is checked too
  // before the warnings are counted.
  table.setLocations({});
  EXPECT_EQ(warnings.count(), 0);
}

// A reset would make attached views drop their selection and current row. So setLocations has to
// turn the old list into the new one with inserts, removals, moves and single row changes.
TEST_F(SourceComponentsFixture, LocationRowsAreReplacedRowByRowNeverReset) {
  struct Case {
    std::vector<std::int64_t> before;
    std::vector<std::int64_t> after;
    std::int64_t changed;  // a row of `after` whose path changes, or 0
  };
  // The pairs cover no change, reordering, removal, insertion at the front, middle and end,
  // emptying and first filling. In the step from 1, 2, 3, 4 to 4, 9, 2, 8 it all meets: 1 and 3
  // go, 9 and 8 arrive, 4 passes 2, and 2 also gets a new path.
  const std::vector<Case> cases{
      {{1, 2, 3}, {1, 2, 3}, 0},          {{1, 2, 3}, {1, 2, 3}, 2},  {{1, 2, 3}, {3, 1, 2}, 1},
      {{1, 2, 3, 4, 5}, {2, 4}, 4},       {{1, 2}, {0, 1, 5, 6, 2, 7}, 0}, {{1, 2, 3}, {}, 0},
      {{}, {4, 5}, 0},                    {{1, 2, 3, 4}, {4, 9, 2, 8}, 2}, {{1, 2, 3}, {1, 2, 3, 4, 5}, 2},
  };
  // A row differs from its earlier self only through its path. In the case where id 0 is inserted
  // and changed is 0, that row gets the new path as well, but it has no earlier version, so no
  // dataChanged is expected for it.
  const auto locations = [](const std::vector<std::int64_t>& ids, std::int64_t changed) {
    std::vector<FileLocation> rows;
    for (const auto id : ids) rows.push_back(copyAt(id, SourceKind::backup, id == changed ? "neu.jpg" : "alt.jpg"));
    return rows;
  };
  for (const auto& c : cases) {
    LocationTableModel rows;
    ModelTestWarnings warnings;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Warning);
    // The first filling happens before the counters are connected, so they see only the step from
    // before to after.
    rows.setLocations(locations(c.before, 0));
    int resets = 0;
    int changes = 0;
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    rows.setLocations(locations(c.after, c.changed));
    EXPECT_EQ(rows.locations(), locations(c.after, c.changed));
    EXPECT_EQ(resets, 0);
    // Exactly one signal for the row whose path differs, even if it moved as well. Rows that
    // merely shift position or are newly inserted must not report changed data.
    EXPECT_EQ(changes, c.changed ? 1 : 0);
    EXPECT_EQ(warnings.count(), 0);
  }
}

// The ids given to fillMenu are those of the copies, not of their sources, and the first one
// decides. With 7 in front the folder copy can be revealed; with 8 in front the menu stays empty
// although 7 is selected too.
TEST_F(SourceComponentsFixture, LocationTableRevealsAFolderCopyButNotAPhotoLibraryOne) {
  writeJPEG(dir / "fotos/2020/A.jpg", 64, 48);
  const auto folder = registered(SourceKind::googleTakeout, "Takeout", dir / "fotos");
  auto& m = start();
  // The path is relative to the source's root. With sourceID set, dir/fotos and 2020/A.jpg join to
  // the full path expected at the end.
  auto inFolder = copyAt(7, SourceKind::googleTakeout, "2020/A.jpg");
  inFolder.sourceID = folder;
  LocationTable table(m);
  table.setLocations({inFolder, copyAt(8, SourceKind::applePhotos, "X.heic")});

  // No selection, a photo library copy in front, and an id the table does not hold: each leaves
  // the menu without entries.
  for (const std::vector<std::int64_t>& ids : {std::vector<std::int64_t>{}, {8, 7}, {99}}) {
    QMenu menu;
    table.fillMenu(menu, ids);
    EXPECT_TRUE(menu.isEmpty()) << ids.size();
  }
  QMenu menu;
  table.fillMenu(menu, {7, 8});
  auto* reveal = menu.findChild<QAction*>("revealAction");
  ASSERT_TRUE(reveal);
  EXPECT_EQ(reveal->text(), "Im Dateimanager zeigen");
  reveal->trigger();
  // The request reaches the desktop port some time after the trigger, so it is awaited; the ASSERT
  // also protects the access to the first element below.
  ASSERT_TRUE(waitFor([&] { return !desktop->revealed.empty(); }));
  EXPECT_EQ(desktop->revealed[0], std::vector<std::filesystem::path>{dir / "fotos/2020/A.jpg"});
}

TEST_F(SourceComponentsFixture, SourceRowsTellKindFolderAndReachability) {
  auto p = ports();
  // Replaces the real check before start() receives the ports, and chooses the answer by source
  // name, so no disk or mount is needed to be offline or on the wrong volume.
  p.reachability = [](const Source& s) {
    if (s.name == "Weg") return SourceAccess::Status::offline("nicht da");
    if (s.name == "Falsch") return SourceAccess::Status::wrongVolume("andere Platte");
    return SourceAccess::Status::online();
  };
  struct Case {
    SourceKind kind;
    std::string name;
    std::optional<std::string> volume;
    QString detail;
    QString status;  ///< empty: no label
    QString tint;
    QString symbol;
  };
  const auto path = toQString((dir / "src").string());
  // A reachable source gets a label here only as a NAS with a volume name; OneDrive and Takeout
  // stay without one despite their volume. A problem is labelled for other kinds too, as the
  // backup named Falsch shows. The first part of the detail comes from the kind, not the name:
  // that same row reads Backup.
  const std::vector<Case> cases{
      {SourceKind::applePhotos, "Apple Fotos", "Macintosh HD", "Apple Fotos", "", "", ""},
      {SourceKind::nas, "Archiv", "Fotoarchiv", "Archiv · " + path, "verbunden · Fotoarchiv", "ok",
       "checkmark.circle"},
      {SourceKind::backup, "Backup", std::nullopt, "Backup · " + path, "", "", ""},
      {SourceKind::externalArchive, "Weg", "T7", "Ordner (NAS oder Festplatte) · " + path,
       "offline – Datenträger nicht angeschlossen", "warning", "bolt.horizontal.circle"},
      {SourceKind::backup, "Falsch", "T5", "Backup · " + path, "anderer Datenträger angeschlossen – neu zuordnen",
       "danger", "exclamationmark.triangle.fill"},
      {SourceKind::oneDrive, "OneDrive", "Daten", "OneDrive · " + path, "", "", ""},
      {SourceKind::googleTakeout, "Takeout", "Daten", "Google Takeout · " + path, "", "", ""},
  };
  // Filled in the order of cases, so ids[i] belongs to cases[i]. The checks after the loop rely on
  // this for the photo library at 0 and the NAS at 1.
  std::vector<std::int64_t> ids;
  for (const auto& c : cases)
    ids.push_back(registered(c.kind, c.name,
                             c.kind == SourceKind::applePhotos ? std::nullopt : std::optional(dir / "src"),
                             c.volume));
  auto& m = start(p);
  // Rows built earlier could find no status and show the fallback for unchecked sources, which
  // would hide the offline and wrong volume results. The photo library gets a status entry as
  // well, hence the full count.
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == cases.size(); }));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SourceRow row(m, source(ids[i]));
    EXPECT_EQ(child<ElidedLabel>(row, "sourceName")->fullText(), toQString(c.name));
    EXPECT_EQ(child<ElidedLabel>(row, "sourceDetail")->fullText(), c.detail);
    // The photo library has no folder that could be assigned anew, so the button does not exist
    // there at all, rather than being disabled.
    EXPECT_EQ(child<QPushButton>(row, "reassignButton") != nullptr, c.kind != SourceKind::applePhotos) << c.name;
    const auto* status = child<SourceStatusLabel>(row, "sourceStatus");
    EXPECT_EQ(status->text(), c.status) << c.name;
    EXPECT_EQ(status->property("tint").toString(), c.tint) << c.name;
    EXPECT_EQ(status->property("symbol").toString(), c.symbol) << c.name;
  }

  // A source not checked yet counts as online.
  auto unchecked = source(ids[1]);
  // No status is stored under this id, while kind and volume name still come from the NAS source
  // and shape the text.
  unchecked.id = 4711;
  SourceStatusLabel label(m, unchecked);
  EXPECT_EQ(label.text(), "verbunden · Fotoarchiv");
  // With a stand-in photo library its folder is the photo library's place.
  photoLibraryFolder.set("/home/anna/Fotos.library");
  SourceRow standIn(m, source(ids[0]));
  EXPECT_EQ(child<ElidedLabel>(standIn, "sourceDetail")->fullText(), "Apple Fotos · /home/anna/Fotos.library");
}

// Changing or removing a source has to wait for a running job, but the menu for adding one stays
// usable. The buttons follow the job in both directions without the row being rebuilt.
TEST_F(SourceComponentsFixture, SourceRowButtonsWaitForTheRunningJob) {
  const auto id = registered(SourceKind::googleTakeout, "Takeout", dir / "takeout");
  auto& m = start();
  SourceRow row(m, source(id));
  AddSourceMenu add(m);
  auto* reassign = child<QPushButton>(row, "reassignButton");
  auto* remove = child<QPushButton>(row, "removeButton");
  ASSERT_TRUE(reassign && remove);
  EXPECT_TRUE(reassign->isEnabled() && remove->isEnabled());

  // Shared with the job, which runs on another thread and may outlive this function's locals. The
  // job also watches its stop token, so it can end even if the flag is never set.
  auto released = std::make_shared<std::atomic<bool>>(false);
  m.run("Warten", [released](OrrinDatabase&, const AppModel::Progress&, std::stop_token stop) {
    while (!*released && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::string("fertig");
  });
  // An EXPECT rather than an ASSERT, so that a failure here still reaches the line that releases
  // the job.
  EXPECT_TRUE(waitFor([&] { return !reassign->isEnabled() && !remove->isEnabled(); }));
  EXPECT_TRUE(add.isEnabled());
  *released = true;
  EXPECT_TRUE(waitFor([&] { return reassign->isEnabled() && remove->isEnabled(); }));
}

TEST_F(SourceComponentsFixture, ConfirmedRemovalCleansTheDatabaseAndLeavesTheFiles) {
  writeJPEG(dir / "takeout/B.jpg", 300, 400);
  writeJPEG(dir / "takeout/sub/C.jpg", 320, 240, 70);
  const auto id = registered(SourceKind::googleTakeout, "Takeout", dir / "takeout");
  {
    OrrinDatabase db(databaseURL());
    // Fills the inventory before the app starts. Without these records the file count of 0 at the
    // end would prove nothing about the cleanup.
    InventoryService(db, 2).scan(*db.source(id), {});
  }
  // The joined bytes of both files serve as the reference, so a changed file is noticed as well as
  // a missing one.
  const auto before = readFile(dir / "takeout/B.jpg") + readFile(dir / "takeout/sub/C.jpg");
  auto& m = start();
  SourceRow row(m, source(id));
  RemoveSourceConfirmation confirmation(m);
  // The row merely announces the wish to remove; the prompt asks and starts the removal. Without
  // this connection the click would have no effect.
  QObject::connect(&row, &SourceRow::removeRequested, &confirmation, &RemoveSourceConfirmation::ask);

  // Cancelled: nothing pending, nothing removed.
  child<QPushButton>(row, "removeButton")->click();
  ASSERT_TRUE(waitFor([&] { return confirmation.isVisible(); }));
  EXPECT_EQ(confirmation.text(), "„Takeout“ entfernen?");
  EXPECT_EQ(confirmation.informativeText(),
            "Inventar, Prüfsummen, Metadaten und Vorschauen werden aus der lokalen Datenbank entfernt; Daten, die "
            "auch zu anderen Speicherorten gehören, bleiben erhalten. Die Dateien auf dem Datenträger bleiben "
            "unverändert.");
  EXPECT_EQ(confirmation.removeButton()->text(), "Entfernen und Datenbank bereinigen");
  EXPECT_EQ(confirmation.buttonRole(confirmation.removeButton()), QMessageBox::DestructiveRole);
  EXPECT_EQ(confirmation.buttonRole(confirmation.cancelButton()), QMessageBox::RejectRole);
  // The prompt keeps the source in question while it is open and forgets it on either answer.
  EXPECT_EQ(confirmation.removing()->id, id);
  confirmation.cancelButton()->click();
  ASSERT_TRUE(waitFor([&] { return !confirmation.isVisible(); }));
  EXPECT_FALSE(confirmation.removing());
  // An action that must not happen gives no signal to wait for. Pending work is run down first, so
  // a removal started by mistake would show in the checks that follow.
  drain(m);
  EXPECT_FALSE(m.job());
  EXPECT_TRUE(m.db()->source(id));

  // Confirmed: the source and its records go, its files stay.
  child<QPushButton>(row, "removeButton")->click();
  ASSERT_TRUE(waitFor([&] { return confirmation.isVisible(); }));
  confirmation.removeButton()->click();
  // Checked without waiting: the prompt lets go of the source on the click itself, while the
  // removal goes on and is awaited through the model's source list.
  EXPECT_FALSE(confirmation.removing());
  ASSERT_TRUE(waitFor([&] { return m.sources().empty(); }));
  EXPECT_FALSE(m.db()->source(id));
  EXPECT_EQ(m.db()->stats().files, 0);
  EXPECT_EQ(readFile(dir / "takeout/B.jpg") + readFile(dir / "takeout/sub/C.jpg"), before);
}

TEST_F(SourceComponentsFixture, AddSourceMenuOffersEveryInputKind) {
  // With the photo library already registered, its entry has to be disabled, since it can be added
  // just once. The folder kinds stay enabled.
  registered(SourceKind::applePhotos, "Apple Fotos", std::nullopt);
  auto& m = start();
  AddSourceMenu add(m);
  EXPECT_EQ(add.text(), "Quelle hinzufügen");
  EXPECT_EQ(add.property("symbol").toString(), "plus");

  struct Case {
    QString title;
    QString symbol;
    bool enabled;
    QString requestStart;  ///< how the folder chooser's text begins; empty: no chooser
  };
  const std::vector<Case> cases{
      {"Apple Fotos", "photo.on.rectangle", false, ""},
      {"OneDrive", "cloud", true, "OneDrive-Ordner wählen"},
      {"NAS-Ordner", "server.rack", true,
       "Ordner auf dem NAS wählen, aus dem Fotos übernommen werden sollen. Er wird nur gelesen."},
      {"Externe Festplatte / SSD", "externaldrive", true,
       "Ordner auf der externen Festplatte oder SSD wählen. Er wird nur gelesen."},
      {"Google Takeout (entpackt)", "shippingbox", true, "Entpackten Google-Takeout-Ordner wählen"},
  };
  const auto actions = add.entries()->actions();
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto* action = actions[static_cast<qsizetype>(i)];
    EXPECT_EQ(action->text(), c.title);
    EXPECT_EQ(action->property("symbol").toString(), c.symbol);
    EXPECT_EQ(action->isEnabled(), c.enabled) << toStdString(c.title);
    if (c.requestStart.isEmpty()) continue;
    const auto asked = folders->requests.size();
    // The chooser answers with no folder, so triggering an entry adds no source and leaves the
    // entries still to be checked as they were.
    folders->answers = {std::nullopt};
    action->trigger();
    // The count taken before the trigger ties the new request to this entry. Without the wait,
    // back() could return the previous entry's message or be called on an empty list.
    ASSERT_TRUE(waitFor([&] { return folders->requests.size() == asked + 1; })) << toStdString(c.title);
    EXPECT_TRUE(folders->requests.back().message.startsWith(c.requestStart)) << toStdString(c.title);
  }
}

// One state, one wording: the card, the sentence of a refusal or of an
// unavailable action, and the short word where room is short. A share is
// mounted, a disk plugged in.
TEST(StoreStates, EachStateHasOneWordingAndAShareIsNotCalledADisk) {
  TempDir dir;
  const auto folder = dir.path() / "fotos";
  std::filesystem::create_directories(folder);
  const MountTable::Mount system{"/", "/dev/vda", "ext4", "/", 0, "0b7e-system", {}};
  // Makes a source whose bookmark is taken against the given mounts instead of those of the
  // machine running the test. The root mount covers the folder too, so the more specific mount has
  // to win for share and disk to differ.
  const auto on = [&](const MountTable::Mount& mount) {
    Source source{.id = 7, .kind = SourceKind::nas, .name = "NAS", .rootPath = folder.string()};
    source.bookmark = SourceAccess::makeBookmark(folder, true, {std::vector{system, mount}});
    return source;
  };
  const auto share = on({folder.string(), "nas:/export", "nfs4", "/", 0, std::nullopt, std::nullopt});
  const auto disk = on({folder.string(), "/dev/sdb1", "ext4", "/", 0, "5e1f-t7", "T7"});
  // The expected wordings rest on this distinction, so the test ends here if the bookmarks do not
  // carry it.
  ASSERT_TRUE(SourceAccess::liesOnShare(share));
  ASSERT_FALSE(SourceAccess::liesOnShare(disk));

  using Status = SourceAccess::Status;
  struct Case {
    const char* what;
    Source source;
    Status status;
    StoreState state;
    std::string card;
    std::optional<std::string> sentence;
    std::string picker;
  };
  // The same kind of status yields different words depending on the source: offline becomes a
  // missing share or an unplugged disk. The detail text of a status does not appear in the
  // wording, but SourceRoots::noAnswer selects a state of its own, in which share and disk read
  // alike.
  const Case cases[] = {
      {"share not mounted", share, Status::offline("nicht verbunden: nas:/export ist nicht eingebunden"),
       StoreState::shareAway, "offline – Freigabe nicht eingebunden", "„NAS“ ist offline – Freigabe nicht eingebunden",
       "NAS (offline)"},
      {"disk unplugged", disk, Status::offline("ist das Volume eingebunden?"), StoreState::diskAway,
       "offline – Datenträger nicht angeschlossen", "„NAS“ ist offline – Datenträger nicht angeschlossen",
       "NAS (offline)"},
      {"another share", share, Status::wrongVolume("NAS: erwartet nas:/export"), StoreState::otherVolume,
       "andere Freigabe eingebunden – neu zuordnen", "„NAS“: andere Freigabe eingebunden – neu zuordnen",
       "NAS (andere Freigabe eingebunden)"},
      {"another disk", disk, Status::wrongVolume("NAS: erwartet T7"), StoreState::otherVolume,
       "anderer Datenträger angeschlossen – neu zuordnen", "„NAS“: anderer Datenträger angeschlossen – neu zuordnen",
       "NAS (anderer Datenträger angeschlossen)"},
      {"share without answer", share, Status::offline(SourceRoots::noAnswer), StoreState::answersNot,
       "antwortet nicht – Verbindung prüfen", "„NAS“ antwortet nicht", "NAS (antwortet nicht)"},
      {"disk without answer", disk, Status::offline(SourceRoots::noAnswer), StoreState::answersNot,
       "antwortet nicht – Verbindung prüfen", "„NAS“ antwortet nicht", "NAS (antwortet nicht)"},
      {"online", share, Status::online(), StoreState::online, "", std::nullopt, "NAS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto state = storeState(c.source, c.status);
    EXPECT_EQ(state, c.state);
    // The overload for a whole status map has to find the entry by the source's id, 7, and reach
    // the same state.
    EXPECT_EQ(storeState(c.source, std::map<std::int64_t, Status>{{7, c.status}}), c.state);
    const auto card = sourceStatusText(c.source, c.status);
    // A missing card and an empty text count as the same here. The online source has no volume
    // name, so there is nothing to show, unlike the NAS with a named volume in the row test.
    EXPECT_EQ(card ? card->text : std::string(), c.card);
    EXPECT_EQ(storeUnavailable(c.source, state), c.sentence);
    EXPECT_EQ(pickerTitle(c.source, state), c.picker);
  }
  // No status yet counts as online; the photo library is never away.
  EXPECT_EQ(storeState(share, std::nullopt), StoreState::online);
  const Source photos{.id = 8, .kind = SourceKind::applePhotos, .name = "Apple Fotos"};
  EXPECT_EQ(storeState(photos, Status::offline("x")), StoreState::online);
  // Disk and share both have id 7 and so share one status and one sentence, which must appear
  // once, not twice. The photo library adds nothing.
  EXPECT_EQ(storesUnavailable({photos, disk, share}, {{7, Status::offline(SourceRoots::noAnswer)}}),
            "„NAS“ antwortet nicht");
}
