/*
 * Runs the jobs that delete, from the model's action to the files on disk, the records and the
 * text the user reads. Each test seeds sources and files through a database connection, hands over
 * to the model with startModel, starts an action and takes its text from outcome. Deleted files
 * are moved to a trash folder whose file names tell where they came from. Which stores count as
 * separate is decided by a map of devices that can change while the model runs. The seed
 * connection is closed by startModel, so all seeding comes before it.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "AppFixture.hpp"
#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;

/// The decision to remove m.jpg, a weaker version of k.jpg.
CleanupDecision weakerThanK(std::int64_t weaker, std::int64_t keeper) {
  // The file name given here is the one that result messages use for the version; the capture id
  // is the same for all decisions.
  return {.member = {.contentID = weaker, .captureID = 1, .fileName = "m.jpg"},
          .keeperID = keeper,
          .verdict = CleanupDecision::Verdict::remove,
          .reason = "Schwächer als k.jpg"};
}

/// Folders of an archive, backups and a OneDrive folder below one temporary
/// folder, each on the device its folder name stands for, and a trash folder
/// that receives what the removers delete, named by where it came from.
struct CleanupFixture : AppFixture {
  // fs::canonical needs an existing path. That holds because dir belongs to the base class, which
  // is constructed first; trash in turn needs base, so the order of these members matters.
  fs::path base = fs::canonical(dir.path());
  fs::path trash = base / "Papierkorb";
  // Used twice: addSource records the device in the database, and the model's deviceIdentity port
  // looks it up on each call. A folder not listed, such as OneDrive, has no device.
  std::map<std::string, std::string> devices{
      {"Archiv", "local:A"}, {"Backup", "local:B"}, {"Zweitbackup", "local:C"}};
  // Held for the whole move, so calls from different threads take their turns.
  std::mutex trashMutex;
  Machine machine{.trash = [this](const fs::path& file, const Trash::Removal&) {
    std::lock_guard lock(trashMutex);
    // The path below base with its slashes replaced: Archiv/2023/m.jpg ends up as
    // Archiv_2023_m.jpg. Copies of one file from two stores thus keep separate names.
    auto name = fs::relative(file, base).generic_string();
    std::replace(name.begin(), name.end(), '/', '_');
    fs::create_directories(trash);
    fs::rename(file, trash / name);
  }};
  // For preparing data before the model exists. It is null after startModel, and tests then use
  // the model's db().
  std::unique_ptr<OrrinDatabase> seed = std::make_unique<OrrinDatabase>(databaseURL());

  // The switch is static and outlives a test, so it is put into a known state here and again at
  // the end.
  void SetUp() override { DeletionExecutor::setUserEnabled(false); }
  void TearDown() override {
    // The fixture's own teardown comes first, so the switch ends up off whatever happens there.
    AppFixture::TearDown();
    DeletionExecutor::setUserEnabled(false);
  }

  // Holds because addSource names each source after its folder.
  fs::path rootOf(const Source& source) const { return base / source.name; }

  // Without a write grant (writable = false) a job that wants to write or delete there must first
  // ask for the folder. The source is read back from the database so that the result includes the
  // device recorded after its creation.
  Source addSource(SourceKind kind, const std::string& name, bool writable) {
    const auto id = addBookmarkedSource(*seed, kind, name, base / name, writable);
    if (const auto device = devices.find(name); device != devices.end()) seed->setDeviceID(id, device->second);
    return *seed->source(id);
  }

  /// A file on disk, inventoried as a verified copy of an intact content.
  std::int64_t store(const Source& source, const std::string& relPath, const std::string& bytes) {
    // Returns the file's id. Storing the same bytes under two paths is how the tests make
    // duplicates.
    return storeVerifiedFile(*seed, source, rootOf(source), relPath, bytes);
  }

  // Needs a recorded file that has a content, and the seed connection, so it must be called before
  // startModel.
  std::int64_t contentOf(std::int64_t fileID) { return *seed->file(fileID)->contentID; }

  /// The model on the seeded database, with this machine and these devices.
  AppModel& startModel() {
    // Closes the seed connection before the model opens the same database.
    seed.reset();
    auto p = ports();
    p.deviceIdentity = [this](const fs::path& root) -> std::optional<std::string> {
      // Looked up by the last part of the path at the time of the call, which lets a test move a
      // store to another disk under a running model.
      const auto device = devices.find(root.filename().string());
      return device == devices.end() ? std::nullopt : std::optional(device->second);
    };
    // Built here directly so that the machine with the test's trash can be handed in.
    model = std::make_unique<AppModel>(AppModel::Options{.ports = std::move(p),
                                                         .databaseURL = databaseURL(),
                                                         .thumbnailDirectory = thumbnails(),
                                                         .machine = machine});
    // The first revision stands for the first load; without the wait an action could meet a model
    // that has no sources yet.
    EXPECT_TRUE(waitFor([&] { return model->revision() >= 1; }));
    return *model;
  }

  /// What the user reads when the job that an action started has ended.
  std::string outcome() {
    // Waits for a result as well as for the end of the job, as no job runs before the action has
    // started one either.
    EXPECT_TRUE(waitFor([&] { return !model->job() && (resultShown(*model) || model->errorMessage()); }));
    const auto text = model->errorMessage().value_or(model->message().value_or(QString()));
    // Cleared so that the next call waits for its own job. For the same reason it can be called
    // once per action; a second call would find nothing to read.
    model->setMessage(std::nullopt);
    model->setErrorMessage(std::nullopt);
    return text.toStdString();
  }

  // Gathers the subjects of up to 1,000 log entries as a set, so entries with an equal subject
  // count once.
  Names auditSubjects(const std::string& action) {
    Names subjects;
    for (const auto& row : model->db()->auditLog(1000))
      if (row.action == action) subjects.insert(row.subject);
    return subjects;
  }
};

}  // namespace

TEST_F(CleanupFixture, VersionCleanupTopsUpTheReachableBackupAndTrashesTheWeakerVersionEverywhere) {
  const auto archive = addSource(SourceKind::nas, "Archiv", true);
  const auto backup = addSource(SourceKind::backup, "Backup", false);
  addSource(SourceKind::backup, "Zweitbackup", true);
  // Renaming the folder plays the unplugged disk: the recorded path no longer exists, while the
  // contents can still be inspected under the new name.
  fs::rename(base / "Zweitbackup", base / "Zweitbackup-abgehängt");
  // The sizes show up in the results: removing two copies of the 2,000-byte m.jpg frees 4,000
  // bytes, shown as 4 KB.
  const auto keeper = contentOf(store(archive, "2023/k.jpg", content(3000, 1)));
  const auto weaker = contentOf(store(archive, "2023/m.jpg", content(2000, 2)));
  auto& m = startModel();

  folders->answers = {rootOf(backup)};
  // The job first fills up the backup it can reach and then removes the weaker version from all
  // stores within reach.
  m.cleanVersions({weakerThanK(weaker, keeper)}, "Versionen bereinigen");

  EXPECT_EQ(outcome(), "Versionen bereinigen: 1 Version entfernt (2 Dateien, 4 KB frei) – Archiv: 1 entfernt · "
                       "Backup: 1 entfernt.");
  // Only the backup without a write grant asked; the unplugged one already holds its grant.
  ASSERT_EQ(folders->requests.size(), 1u);
  EXPECT_EQ(folders->requests[0].startFolder, rootOf(backup));
  // The keeper reached the backup before the cleaner looked for it there.
  EXPECT_EQ(readFile(rootOf(backup) / "2023/k.jpg"), content(3000, 1));
  EXPECT_EQ(readFile(rootOf(archive) / "2023/k.jpg"), content(3000, 1));
  // m.jpg was seeded in the archive alone. The copy from the backup got there through the job's
  // own top-up and was then removed again along with the other.
  EXPECT_EQ(namesIn(trash), (Names{"Archiv_2023_m.jpg", "Backup_2023_m.jpg"}));
  EXPECT_EQ(readFile(trash / "Archiv_2023_m.jpg"), content(2000, 2));
  EXPECT_EQ(auditSubjects("cleanup.remove"), (Names{"Archiv: 2023/m.jpg", "Backup: 2023/m.jpg"}));
  // Nothing was written to the unplugged backup, although it holds a write grant.
  EXPECT_TRUE(namesIn(base / "Zweitbackup-abgehängt").empty());
}

// A backup that is not connected is neither asked for nor written to; the
// result says per store what became of the copies.
TEST_F(CleanupFixture, AVersionCleanupLeavesTheCopiesOfABackupThatIsNotConnectedAndSaysSoPerStore) {
  const auto archive = addSource(SourceKind::nas, "Archiv", true);
  const auto backup = addSource(SourceKind::backup, "Backup", false);
  const auto away = addSource(SourceKind::backup, "Zweitbackup", false);
  const auto keeper = contentOf(store(archive, "2023/k.jpg", content(3000, 1)));
  const auto weaker = contentOf(store(archive, "2023/m.jpg", content(2000, 2)));
  // Here the backup that is away does hold a copy of the weaker version, so the cleanup cannot be
  // complete.
  store(away, "2023/m.jpg", content(2000, 2));
  // Renamed after storing, since the file has to be written and recorded while the backup is
  // connected.
  fs::rename(base / "Zweitbackup", base / "Zweitbackup-abgehängt");
  auto& m = startModel();

  folders->answers = {rootOf(backup)};
  m.cleanVersions({weakerThanK(weaker, keeper)}, "Versionen bereinigen");

  // The version counts as removed and as skipped at once: two copies are gone, and a third stays
  // where it cannot be reached.
  EXPECT_EQ(outcome(), "Versionen bereinigen: 1 Version entfernt (2 Dateien, 4 KB frei), 1 übersprungen – Archiv: 1 "
                       "entfernt · Backup: 1 entfernt · Zweitbackup: 1 nicht verbunden. Erster Grund: m.jpg: "
                       "Zweitbackup: nicht verbunden – 2023/m.jpg bleibt");
  ASSERT_EQ(folders->requests.size(), 1u);
  EXPECT_EQ(folders->requests[0].startFolder, rootOf(backup));
  EXPECT_EQ(namesIn(trash), (Names{"Archiv_2023_m.jpg", "Backup_2023_m.jpg"}));
  EXPECT_EQ(readFile(base / "Zweitbackup-abgehängt/2023/m.jpg"), content(2000, 2));
  // No grant was recorded either, as nobody was asked for this folder.
  EXPECT_FALSE(m.db()->source(away.id)->writeBookmark);
}

TEST_F(CleanupFixture, ARemovalThatFindsItsCopyGoneSaysSoAsAWarning) {
  const auto archive = addSource(SourceKind::nas, "Archiv", true);
  store(archive, "a.jpg", content(2000, 3));
  const auto copy = store(archive, "Kopie/a.jpg", content(2000, 3));
  // Deleted on disk behind the database's back. The record stays, so the copy is still listed as
  // redundant and the job finds out when it looks for the file.
  fs::remove(rootOf(archive) / "Kopie/a.jpg");
  auto& m = startModel();

  m.removeDuplicates(m.db()->redundantCopies(std::nullopt));
  EXPECT_EQ(outcome(), "Duplikate löschen: 0 gelöscht, Null Byte frei geworden, 1 nicht mehr vorhanden. Erster Grund: "
                       "Kopie/a.jpg ist nicht mehr vorhanden – als fehlend vermerkt");
  // The record is kept and marked as missing; a copy that the job deletes itself loses its record,
  // as the next test shows.
  EXPECT_TRUE(m.db()->file(copy)->missing);
}

TEST_F(CleanupFixture, DuplicateRemovalTrashesTheRedundantCopyAndKeepsTheOther) {
  const auto archive = addSource(SourceKind::nas, "Archiv", true);
  const auto kept = store(archive, "a.jpg", content(2000, 3));
  const auto copy = store(archive, "Kopie/a.jpg", content(2000, 3));
  auto& m = startModel();

  // A copy in a source removed meanwhile: no job, nothing touched.
  m.removeDuplicates({{.fileID = copy, .sourceID = archive.id}, {.fileID = copy, .sourceID = 999}});
  // A refused action leaves no message to wait for, so outcome would not return in time. One
  // unknown source stops the whole list, including the entry that is valid by itself.
  drain(m);
  EXPECT_FALSE(m.job());
  EXPECT_FALSE(m.message());
  EXPECT_TRUE(fs::exists(rootOf(archive) / "Kopie/a.jpg"));

  // Of two equal files one is listed as redundant and the other is the one to keep.
  const auto copies = m.db()->redundantCopies(std::nullopt);
  ASSERT_EQ(copies.size(), 1u);
  m.removeDuplicates(copies);

  EXPECT_EQ(outcome(), "Duplikate löschen: 1 gelöscht, 2 KB frei geworden.");
  // The archive was added with a write grant, so there was nothing to ask.
  EXPECT_TRUE(folders->requests.empty());
  EXPECT_EQ(namesIn(trash), Names{"Archiv_Kopie_a.jpg"});
  EXPECT_EQ(readFile(rootOf(archive) / "a.jpg"), content(2000, 3));
  // Record and file go together, while the kept copy retains both.
  EXPECT_FALSE(m.db()->file(copy));
  EXPECT_TRUE(m.db()->file(kept));
  EXPECT_EQ(auditSubjects("duplicate.remove").size(), 1u);
}

TEST_F(CleanupFixture, DeletionFollowsTheSwitchAsItIsWhenTheJobRuns) {
  const auto archive = addSource(SourceKind::nas, "Archiv", false);
  const auto backup = addSource(SourceKind::backup, "Backup", false);
  const auto drive = addSource(SourceKind::oneDrive, "OneDrive", false);
  store(archive, "a.jpg", content(500, 4));
  store(backup, "a.jpg", content(500, 4));
  const auto cloud = store(drive, "Bilder/a.jpg", content(500, 4));
  // Stored in the settings before the model starts. The setting alone does not enable deletion:
  // the switch stays off until armDeletionSwitch is called.
  settings->values["deletionEnabled"] = true;
  auto& m = startModel();
  EXPECT_FALSE(DeletionExecutor::isEnabled());
  m.armDeletionSwitch();  // as the deletion approvals do when shown
  EXPECT_TRUE(DeletionExecutor::isEnabled());

  // The same bytes lie in three stores, archive and backup being on separate devices. This gives
  // one proposal, for the copy in OneDrive.
  m.proposeDeletions();
  EXPECT_EQ(outcome(), "Löschvorschläge: 1 neuer Vorschlag.");
  std::vector<std::int64_t> proposed;
  for (const auto& item : m.db()->deletionRequests("proposed")) proposed.push_back(item.id);
  // A request moves from proposed to approved to executed, and the execution below works on
  // approved ones.
  m.setDeletionStatus(proposed, "approved");
  EXPECT_EQ(outcome(), "Freigaben: 1 Eintrag aktualisiert.");
  const auto items = m.db()->deletionRequests("approved");
  ASSERT_EQ(items.size(), 1u);

  // Switched off while the write-access panel is still open: the job refuses.
  folders->answers = {rootOf(drive)};
  m.executeDeletions(items);
  // Turned off after the action has returned but before its job does the work. The job must go by
  // the switch as it finds it, not as it was at the start.
  settings->setValue("deletionEnabled", false);
  EXPECT_EQ(outcome(), "Löschung: Löschen ist in diesem Build deaktiviert.");
  EXPECT_EQ(readFile(rootOf(drive) / "Bilder/a.jpg"), content(500, 4));
  // The refusal leaves the request approved, so the same items can be run again once the switch is
  // back on.
  EXPECT_EQ(m.db()->deletionStatus(items[0].id), "approved");

  settings->setValue("deletionEnabled", true);
  m.executeDeletions(items);
  EXPECT_EQ(outcome(), "Löschung: 1 ausgeführt, 0 abgelehnt.");
  // Still the one request from the refused attempt: the grant given then was kept, and the second
  // run did not have to ask.
  EXPECT_EQ(folders->requests.size(), 1u);
  EXPECT_EQ(namesIn(trash), Names{"OneDrive_Bilder_a.jpg"});
  EXPECT_FALSE(fs::exists(rootOf(drive) / "Bilder/a.jpg"));
  EXPECT_EQ(readFile(rootOf(archive) / "a.jpg"), content(500, 4));
  EXPECT_EQ(readFile(rootOf(backup) / "a.jpg"), content(500, 4));
  EXPECT_EQ(m.db()->deletionStatus(items[0].id), "executed");
  EXPECT_EQ(auditSubjects("deletion.executed"), Names{std::to_string(items[0].id)});
  EXPECT_TRUE(m.db()->file(cloud));  // the request still names it
}

TEST_F(CleanupFixture, ADamagedVersionIsNeitherBestNorKeptWithTheDatabaseReason) {
  const auto archive = addSource(SourceKind::nas, "Archiv", true);
  const auto damaged = contentOf(store(archive, "d.jpg", content(100, 5)));
  const auto intact = contentOf(store(archive, "e.jpg", content(100, 8)));
  // Marks the content as truncated after it was stored as intact. The file itself is untouched, so
  // both refusals rest on the recorded status alone.
  seed->saveAnalysis(damaged, std::nullopt, IntegrityStatus::truncated, "abgeschnitten");
  auto& m = startModel();
  // The part both errors share. Each action puts its own title in front and its own reason behind.
  const std::string refused = "Datenbankfehler: Beschädigte Version (Unvollständig) ";
  struct Case {
    std::function<void()> action;
    std::string error;
  };
  const Case cases[] = {
      {[&] { m.setBest(1, damaged); }, "Beste Version: " + refused + "kann nicht als beste Version gewählt werden"},
      {[&] {
         // The first image is the one to keep, the second the one to delete. The damaged one is
         // offered as the keeper, which would give up the intact image for it.
         m.removeVisualDuplicate({.id = damaged, .fileName = "d.jpg"}, {.id = intact, .size = 100, .fileName = "e.jpg"});
       },
       "Ähnliches Bild löschen: " + refused + "kann nicht behalten werden"},
  };
  for (const auto& c : cases) {
    c.action();
    // Reading the outcome also clears it, so the second case cannot pass on the first one's error.
    EXPECT_EQ(outcome(), c.error);
  }
  // Refused before any effect: no choice of best version was logged, and no file was moved.
  EXPECT_TRUE(auditSubjects("capture.best").empty());
  EXPECT_TRUE(namesIn(trash).empty());
  EXPECT_EQ(namesIn(rootOf(archive)), (Names{"d.jpg", "e.jpg"}));
}

TEST_F(CleanupFixture, ARefusedVisualRemovalKeepsThePairAndSaysWhatToDo) {
  // Must come before addSource, which records the device it finds in the map.
  devices["Backup"] = "local:A";  // on the archive's disk
  const auto archive = addSource(SourceKind::nas, "Archiv", true);
  const auto backup = addSource(SourceKind::backup, "Backup", true);
  const auto keep = contentOf(store(archive, "k.jpg", content(3000, 11)));
  store(backup, "k.jpg", content(3000, 11));
  const auto drop = contentOf(store(archive, "m.jpg", content(2000, 12)));
  // The pair is given with the smaller id first, whichever of the two is kept.
  seed->replaceVisualPairs({{std::min(keep, drop), std::max(keep, drop), 0.1}});
  auto& m = startModel();
  // Does its own waiting instead of using outcome, which clears the message and so could not tell
  // afterwards whether it was a warning.
  const auto removeDrop = [&] {
    m.setMessage(std::nullopt);
    m.removeVisualDuplicate({.id = keep, .fileName = "k.jpg"}, {.id = drop, .size = 2000, .fileName = "m.jpg"});
    EXPECT_TRUE(waitFor([&] { return !m.job() && resultShown(m); }));
    return std::pair(m.message()->toStdString(), m.messageIsWarning());
  };

  const auto [refusal, warned] = removeDrop();
  // The middle of the text, the first reason's details, is left open; the counts at the start and
  // the advice at the end are what the user needs.
  EXPECT_TRUE(refusal.starts_with("Ähnliches Bild löschen: 0 Versionen entfernt (0 Dateien, Null Byte frei), 1 "
                                  "übersprungen – Archiv: 1 nicht entfernt · Backup: 1 nicht entfernt. Erster Grund: "))
      << refusal;
  EXPECT_TRUE(refusal.ends_with("Das Backup liegt auf demselben Gerät wie das Archiv – ein Backup auf einem eigenen "
                                "Datenträger einrichten."))
      << refusal;
  EXPECT_TRUE(warned);
  // The pair stays so that the user meets it again, and the kept image is not logged as best while
  // the removal has not gone through.
  EXPECT_EQ(m.db()->visualPairs(10).size(), 1u);
  EXPECT_TRUE(auditSubjects("capture.best").empty());
  EXPECT_TRUE(namesIn(trash).empty());

  // On a disk of its own the backup protects the kept image: the pair is resolved.
  devices["Backup"] = "local:B";
  // The new device reaches the model through its port while it runs. The seeded record said
  // local:A, so the decision follows what the port reports when the job runs.
  const auto [removal, warnedAgain] = removeDrop();
  EXPECT_EQ(removal, "Ähnliches Bild löschen: 1 Version entfernt (2 Dateien, 4 KB frei) – Archiv: 1 entfernt · "
                     "Backup: 1 entfernt.");
  EXPECT_FALSE(warnedAgain);
  EXPECT_TRUE(m.db()->visualPairs(10).empty());
  // Logged now that the removal succeeded, under the id of the kept content.
  EXPECT_EQ(auditSubjects("capture.best"), Names{"Inhalt " + std::to_string(keep)});
  // The backup's m.jpg was not seeded; the job's top-up had copied it there, and it goes to the
  // trash like the archive's.
  EXPECT_EQ(namesIn(trash), (Names{"Archiv_m.jpg", "Backup_m.jpg"}));
}

TEST_F(CleanupFixture, DatabaseCleanupPurgesOrphansAndTheirThumbnailsOnly) {
  const auto archive = addSource(SourceKind::nas, "Archiv", false);
  store(archive, "k.jpg", content(100, 6));
  const auto gone = store(archive, "o.jpg", content(100, 7));
  // Drops the record of the file but leaves its content without any file, which is what makes it
  // an orphan. The file on disk stays.
  seed->forgetRemovedFile(gone);
  // Thumbnails are named by the hash of the content, so the cleanup can tell from the name whether
  // the content still exists.
  const auto keptThumb = hexString(digestOf(content(100, 6))) + "_150.jpg";
  const auto orphanThumb = hexString(digestOf(content(100, 7))) + "_150.jpg";
  // notizen.txt does not have the name of a thumbnail and must survive, although it belongs to no
  // content either.
  for (const auto& name : {keptThumb, orphanThumb, std::string("notizen.txt")}) writeFile(thumbnails() / name, "x");
  auto& m = startModel();

  m.cleanupDatabase();

  // Both sizes, also when compaction freed nothing.
  const auto text = outcome();
  // The sizes before and after depend on the database file, so the pattern fixes the counts and
  // the form and leaves the numbers open.
  EXPECT_TRUE(std::regex_match(text, std::regex("Datenbank bereinigen: 1 verwaister Inhalt, 0 leere Aufnahmen "
                                                     "und 1 Vorschau entfernt; [0-9,]+ (Byte|KB|MB) → [0-9,]+ "
                                                     "(Byte|KB|MB)\\.")))
      << text;
  EXPECT_EQ(namesIn(thumbnails()), (Names{keptThumb, "notizen.txt"}));
  // The content of k.jpg is all that remains, as it still has a file.
  EXPECT_EQ(m.db()->contentHashes(), std::unordered_set<std::string>{hexString(digestOf(content(100, 6)))});
}
