/*
 * Runs the model's long jobs on real folders, an in-memory photo library and an invented mount
 * table, then compares the result line, the database and the disk. Tests register sources first
 * and then start the model, whose ports read volume, reachability and mounts from the fixture. The
 * fixture records the title of each job that starts, which lets its helpers tell an action that
 * ran from one that was refused. A probe in the path of the file reads can hold them, count them
 * or make them fail. Tests that change the mounts outside a running job end the model first and
 * start a new one, as a restart would.
 */
#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "AppFixture.hpp"
#include "Formatting.hpp"
#include "HashEngine/FileHasher.hpp"
#include "QtConversions.hpp"
#include "SourceRoots.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/Content.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/ThreadCapabilities.hpp"
#include "Views/Archive/ArchiveView.hpp"
#include "Views/Dashboard/DashboardView.hpp"
#include "Views/Library/LibraryView.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/SourcePresentation.hpp"
#include "Views/Shell/StatusBarTexts.hpp"
#include "Views/Sources/ImportView.hpp"

/// Failing comparisons show the texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

/// Asked by every hashing task just before it reads a file: counts the
/// files read at the same moment and puts a FIFO in place of the chosen
/// ones, which the scanner then cannot read.
class HashingProbe final : public PlaceholderProbe {
 public:
  // This and the other public fields of the probe are read by the hashing threads without a common
  // lock, so they are set while no job is running.
  std::vector<fs::path> unreadable;
  /// Files whose hashing waits until the hashing of each of them has begun:
  /// parallel hashing then shows however busy the machine is.
  std::set<fs::path> meeting;
  /// Called once, as the reading of `dropsOutAt` after its listing begins.
  fs::path dropsOutAt;
  std::function<void()> dropOut;

  // The answer is always false, so files are read as usual and the effects are what counts.
  // Waiting for the release comes before the counter goes up, so a held file is not counted as
  // being read.
  bool isPlaceholder(const fs::path& path) const override {
    const bool hashing = waitWhileHeld(path);
    const int now = ++running_;
    // Raises the maximum without a lock. A failed exchange puts the current maximum into `seen`:
    // with `now` 3 and `seen` 1, a 4 stored by another thread in between ends the loop and stays.
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    if (hashing && meeting.contains(path)) {
      // Each waits for the other meeting files, not for any call beside it:
      // one that arrived after the rest had ended would wait in vain.
      std::unique_lock lock(mutex_);
      // With two meeting files the first waits at 1, and the second raises the count to 2 and
      // wakes it. The count is not reset, so a probe serves one meeting. The wait has a time
      // limit, so hashing one file at a time ends in a failed expectation and not in a hang.
      ++arrived_;
      met_.notify_all();
      met_.wait_for(lock, patience, [&] { return arrived_ >= meeting.size(); });
    }
    if (std::find(unreadable.begin(), unreadable.end(), path) != unreadable.end()) replaceWithFifo(path);
    // `exchange` returns the former value, so of several threads that get here just one makes the
    // share drop out.
    if (hashing && dropOut && path == dropsOutAt && !droppedOut_.exchange(true)) dropOut();
    // The short pause lengthens the time in which calls overlap; the running count goes down after
    // it.
    std::this_thread::sleep_for(200us);
    --running_;
    return false;
  }
  int most() const { return most_; }

  /// From now on a file asked about a second time (its hashing, after its
  /// listing) waits until released.
  void holdHashing() {
    // Takes effect for calls that come later, so it is called before the scan starts.
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Held threads wait without a time limit. A test that holds them must release them before it
  // waits for the job to end.
  void releaseHashing() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  /// True for a file asked before (its hashing).
  bool waitWhileHeld(const fs::path& path) const {
    std::unique_lock lock(mutex_);
    // `insert` reports whether the path is new. The first question, from the listing, passes;
    // later ones count as hashing. Paths are remembered across jobs, so a file known from an
    // earlier scan counts as hashing at once. The test that uses `meeting` therefore names files
    // that were not there before.
    if (asked_.insert(path).second) return false;
    released_.wait(lock, [&] { return !held_; });
    return true;
  }

  // The probe's question is a const method that still has to keep records, hence the mutable
  // members.
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  mutable std::condition_variable met_;
  mutable std::size_t arrived_ = 0;  ///< meeting files whose hashing began
  mutable std::set<fs::path> asked_;
  bool held_ = false;
  mutable std::atomic<int> running_{0};
  mutable std::atomic<int> most_{0};
  mutable std::atomic<bool> droppedOut_{false};
};

// `to` is not included: 116 to 120 writes f116 up to f119. The number is part of the content, so
// no two files of a folder are duplicates. Returns the folder so that a call can stand where its
// path is needed.
fs::path writeSidecars(const fs::path& folder, int from, int to) {
  for (int i = from; i < to; ++i) writeFile(folder / ("f" + std::to_string(i) + ".aae"), "inhalt " + std::to_string(i));
  return folder;
}

Bytes digestOfFile(const fs::path& file) { return FileHasher::sha256(file).sha256; }

std::int64_t bytesIn(const std::vector<fs::path>& files) {
  std::int64_t sum = 0;
  for (const auto& f : files) sum += static_cast<std::int64_t>(fs::file_size(f));
  return sum;
}

}  // namespace

// The ports hold `this` and look at the fields again each time they are asked, so a new value of
// `volume` counts from the next question without a restart.
struct InventoryJobs : AppFixture {
  std::shared_ptr<HashingProbe> probe = std::make_shared<HashingProbe>();
  std::optional<VolumeSpace> volume;
  std::set<std::int64_t> offline;
  std::set<std::int64_t> silent;  ///< there, but they do not answer
  std::vector<std::string> jobTitles;  ///< of every job started
  // Serial of the job recorded last; it tells a new job from another signal of the same one.
  std::uint64_t lastSerial = 0;
  SourceAccess::Environment mounts;  ///< the machine's mount table; none: the system's
  std::mutex mountsMutex;            ///< `mounts` changes while the model runs when a share drops out

  // Returns a copy made under the lock, so a worker goes on with one consistent table while a test
  // replaces it. Tests assign to `mounts` directly just while no model exists.
  SourceAccess::Environment currentMounts() {
    std::lock_guard lock(mountsMutex);
    return mounts;
  }
  void setMounts(SourceAccess::Environment now) {
    std::lock_guard lock(mountsMutex);
    mounts = std::move(now);
  }

  fs::path nas() const { return dir / "nas"; }

  /// Registers a folder source with a read bookmark before the model opens the database.
  std::int64_t addSource(SourceKind kind, const std::string& name, const fs::path& root) {
    // The bookmark is made against `mounts`, so a test with its own mount table sets it before
    // registering. Otherwise the bookmark would not know the volume that is taken away later.
    fs::create_directories(root);
    OrrinDatabase db(databaseURL());
    return db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true, mounts), std::nullopt,
                        std::nullopt);
  }

  AppModel& startModel(std::shared_ptr<PhotoLibrary> library = nullptr) {
    auto p = ports();
    if (library) p.photoLibrary = [library] { return library; };
    p.volumeSpace = [this](const fs::path&) { return volume; };
    // Asked in this order: a source in `silent` gives no answer, one in `offline` is disconnected,
    // and the rest are checked for real against the current mount table.
    p.reachability = [this](const Source& source) {
      if (silent.contains(source.id)) return SourceAccess::Status::offline(SourceRoots::noAnswer);
      return offline.contains(source.id) ? SourceAccess::Status::offline("getrennt")
                                         : SourceAccess::status(source, currentMounts());
    };
    // A fixed number of processors, so the parallelism of the jobs does not depend on the computer
    // that runs the tests.
    Machine machine{.processors = 16};
    machine.placeholders = probe;
    // The table as it is at the start; the function on the next line gives the table of the
    // moment, which is what lets a share vanish during a job.
    machine.mounts = mounts;
    machine.mountsNow = [this] { return currentMounts(); };
    model = std::make_unique<AppModel>(AppModel::Options{
        .ports = std::move(p), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails(), .machine = machine});
    lastSerial = 0;  // a new model numbers its jobs afresh
    // The signal can come several times for one job. A title is added just when the serial differs
    // from the last one, so the list has one entry for each job.
    QObject::connect(model.get(), &AppModel::jobChanged, [this] {
      if (model->job() && model->job()->serial != lastSerial) {
        lastSerial = model->job()->serial;
        jobTitles.push_back(model->job()->title);
      }
    });
    EXPECT_TRUE(waitFor([&] {
      return model->revision() >= 1 && model->sourceStatus().size() == model->sources().size();
    }));
    return *model;
  }

  Source source(std::int64_t id) const {
    for (const auto& s : model->sources())
      if (s.id == id) return s;
    ADD_FAILURE() << "no source " << id;
    return {};
  }

  /// Starts an action and waits until its job has ended; the message it left.
  QString finished(const std::function<void()>& action) {
    model->setMessage(std::nullopt);
    model->setErrorMessage(std::nullopt);
    // Remembering the number of jobs catches one that starts and ends between two looks. Asking
    // whether a job runs would be true before the start as well as after the end.
    const auto jobs = jobTitles.size();
    action();
    EXPECT_TRUE(waitFor([&] { return jobTitles.size() > jobs && !model->job() && resultShown(*model); }))
        << "jobs started " << jobTitles.size() - jobs << ", running " << (model->job() ? "yes" : "no")
        << ", message " << toStdString(model->message().value_or("none")) << ", error "
        << toStdString(model->errorMessage().value_or("none"));
    // A job that failed leaves an error and no message, so the caller gets that text and the
    // comparison shows the reason.
    return model->message().value_or(model->errorMessage().value_or(""));
  }

  /// Starts an action that must be refused; the error it left.
  QString refused(const std::function<void()>& action) {
    model->setErrorMessage(std::nullopt);
    const auto jobs = jobTitles.size();
    action();
    EXPECT_TRUE(waitFor([&] { return model->errorMessage().has_value(); }));
    // Lets queued work run out before the jobs are counted, so a job that started in spite of the
    // refusal would be seen. The last title is evaluated just when the count differs, and then the
    // list has an entry.
    drain(*model);
    EXPECT_EQ(jobTitles.size(), jobs) << jobTitles.back();
    return model->errorMessage().value_or("");
  }
};

TEST_F(InventoryJobs, AScanCountsNewlyHashedAndUnreadableFilesWithTheParallelismOfItsRequest) {
  const auto folder = writeSidecars(dir / "platte", 0, 116);
  const auto id = addSource(SourceKind::externalArchive, "Platte", folder);
  // Read when the scan is asked for. The first scan must reach a maximum of 1 although the setting
  // changes to 8 right after the call; the second scan then works with 8.
  settings->setValue("hashParallelism", 1);
  auto& m = startModel();

  EXPECT_EQ(finished([&] {
              m.scan(source(id));
              settings->setValue("hashParallelism", 8);  // the running scan keeps its own
            }),
            "Scan Platte: 116 Dateien, 116 neu gehasht, 0 nicht mehr gefunden, 0 nicht lesbar.");
  EXPECT_EQ(probe->most(), 1);

  // Four files join the 116, which makes 120. One of them cannot be read, so 3 are newly hashed
  // and 1 is unreadable; the old ones are not hashed again.
  writeSidecars(folder, 116, 120);
  probe->unreadable = {folder / "f117.aae"};
  // These two must be in hashing at the same moment, which needs at least two workers. f117 is
  // left out because it is the unreadable one.
  probe->meeting = {folder / "f116.aae", folder / "f118.aae"};
  EXPECT_EQ(finished([&] { m.scan(source(id)); }),
            "Scan Platte: 120 Dateien, 3 neu gehasht, 0 nicht mehr gefunden, 1 nicht lesbar.");
  EXPECT_GT(probe->most(), 1);
  EXPECT_EQ(m.db()->file(*m.db()->fileID(id, "f117.aae"))->availability, Availability::unreadable);
}

// A scan of the archive reads its changed files again and names those whose
// bytes no longer have their content; a file that only got a new time is
// no finding.
TEST_F(InventoryJobs, AScanOfTheArchiveNamesTheFilesThatChangedSinceTheirCheck) {
  const auto folder = writeSidecars(dir / "archiv", 0, 4);
  const auto id = addSource(SourceKind::nas, "Archiv", folder);
  auto& m = startModel();
  finished([&] { m.scan(source(id)); });
  EXPECT_FALSE(m.messageIsWarning());

  // Moves the time forward by an hour, so the file differs from its record even on a file system
  // with coarse times and the scan reads it again.
  const auto later = [](const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
  };
  // The new content has the old length, so the size gives nothing away and just the bytes can show
  // the change. f3 is changed before f1, but the message lists them by name.
  for (const char* name : {"f3.aae", "f1.aae"}) {
    const auto bytes = readFile(folder / name);
    writeFile(folder / name, std::string(bytes.size(), 'X'));
    later(folder / name);
  }
  later(folder / "f2.aae");
  // The files that were read again do not count as newly hashed, because they had a digest before.
  // f2 got just a new time; its content still matches, so it is not named.
  EXPECT_EQ(finished([&] { m.scan(source(id)); }),
            "Scan Archiv: 4 Dateien, 0 neu gehasht, 0 nicht mehr gefunden, 0 nicht lesbar. 2 Dateien seit der "
            "Prüfung verändert: „f1.aae“, „f3.aae“.");
  EXPECT_TRUE(m.messageIsWarning());
  EXPECT_TRUE(m.db()->file(*m.db()->fileID(id, "f1.aae"))->hashMismatch);
  EXPECT_FALSE(m.db()->file(*m.db()->fileID(id, "f2.aae"))->hashMismatch);
}

TEST_F(InventoryJobs, WhileAScanHashesItsJobLineNamesThatPhase) {
  const auto id = addSource(SourceKind::externalArchive, "Platte", writeSidecars(dir / "platte", 0, 3));
  auto& m = startModel();
  probe->holdHashing();
  m.scan(source(id));
  // Every file's reading waits: the phase shows before any file is done.
  const bool shown = waitFor([&] {
    return m.job() && StatusBarTexts::jobLine(*m.job()) == "Scan Platte – Prüfsummen berechnen";
  });
  // Both texts are taken while the files are held, because the line moves on once they are
  // released. The release comes before the expectations, so the job can end whatever they find.
  const auto line = m.job() ? StatusBarTexts::jobLine(*m.job()) : "no job";
  const auto detail = m.job() ? StatusBarTexts::detailLine(*m.job(), m.clock().now()) : "";
  probe->releaseHashing();
  EXPECT_TRUE(shown) << line;
  EXPECT_TRUE(detail.starts_with("0 von 3 · ")) << detail;
  EXPECT_TRUE(waitFor([&] { return !m.job() && resultShown(m); }));
  EXPECT_EQ(m.message(), "Scan Platte: 3 Dateien, 3 neu gehasht, 0 nicht mehr gefunden, 0 nicht lesbar.");
}

TEST_F(InventoryJobs, AScanThatCannotEnterAFolderWarnsThatItsInventoryIsIncomplete) {
  const auto folder = writeSidecars(dir / "platte", 0, 2);
  writeSidecars(folder / "gesperrt", 10, 12);
  const auto id = addSource(SourceKind::externalArchive, "Platte", folder);
  auto& m = startModel();
  // The first scan records the files of the folder while it can still be entered. Without those
  // records the second scan would have nothing it could wrongly take for missing.
  finished([&] { m.scan(source(id)); });
  ASSERT_TRUE(m.db()->fileID(id, "gesperrt/f10.aae"));
  EXPECT_FALSE(m.messageIsWarning());

  fs::permissions(folder / "gesperrt", fs::perms::none);
  QString text;
  {
    // The job's thread, started from this one once the source answered its
    // probe, inherits what this thread may do: as root it would read the
    // locked folder anyway.
    const CapabilitiesDropped user({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
    text = finished([&] { m.scan(source(id)); });
  }
  // The rights are given back before anything is checked, so the folder can be removed even when
  // an assertion ends the test.
  fs::permissions(folder / "gesperrt", fs::perms::owner_all);
  // The two files outside the locked folder are counted. Those inside appear in no count at all,
  // and the sentence about the folder explains the gap.
  EXPECT_EQ(text,
            "Scan Platte: 2 Dateien, 0 neu gehasht, 0 nicht mehr gefunden, 0 nicht lesbar. 1 Ordner konnte nicht "
            "gelesen werden: Inventar unvollständig, nichts wird als fehlend gewertet. Leserechte prüfen und erneut "
            "scannen.");
  EXPECT_TRUE(m.messageIsWarning());
  // What the walk could not see is not taken for gone, and the run says it is incomplete.
  EXPECT_FALSE(m.db()->file(*m.db()->fileID(id, "gesperrt/f10.aae"))->missing);
  const auto runs = m.db()->scanRuns(id, 1);
  ASSERT_EQ(runs.size(), 1u);
  // The run counts as completed in spite of the locked folder; its error text is what marks it as
  // incomplete.
  EXPECT_EQ(runs[0].status, "completed");
  EXPECT_EQ(runs[0].error, "1 Lesefehler");
}

TEST_F(InventoryJobs, AnIntegrityCheckNamesUnreadableFilesOnlyWhenThereAreAny) {
  const auto folder = writeSidecars(dir / "platte", 0, 6);
  const auto id = addSource(SourceKind::externalArchive, "Platte", folder);
  auto& m = startModel();
  finished([&] { m.scan(source(id)); });

  EXPECT_EQ(finished([&] { m.verify(source(id)); }), "Integritätsprüfung Platte: 6 Dateien geprüft, 0 Abweichungen.");
  EXPECT_FALSE(m.messageIsWarning());
  // Of six files two become FIFOs, so 4 can be checked. f3 is one of the four: its content
  // changed, which makes it a deviation and not an unreadable file.
  replaceWithFifo(folder / "f1.aae");
  replaceWithFifo(folder / "f2.aae");
  writeFile(folder / "f3.aae", "verändert");
  EXPECT_EQ(finished([&] { m.verify(source(id)); }),
            "Integritätsprüfung Platte: 4 Dateien geprüft, 1 Abweichung, 2 nicht lesbar.");
  EXPECT_TRUE(m.messageIsWarning());  // findings are no success
}

TEST_F(InventoryJobs, AnOfflineSourceStartsNoJob) {
  const auto id = addSource(SourceKind::externalArchive, "Platte", writeSidecars(dir / "platte", 0, 2));
  const auto archiveID = addSource(SourceKind::nas, "Archiv", nas());
  offline = {id};
  auto& m = startModel();
  m.scan(source(id));
  m.verify(source(id));
  m.importMissing(source(id), source(archiveID), true);
  drain(m);
  EXPECT_EQ(m.message(), "„Platte“ ist offline – Datenträger nicht angeschlossen; es wurde nichts gestartet.");
  EXPECT_TRUE(m.messageIsWarning());
  EXPECT_TRUE(jobTitles.empty());
  // The import is refused before the write prompt, so the user is not asked for access to an
  // archive that will get nothing.
  EXPECT_TRUE(folders->requests.empty());
}

// `startWithCamera` writes two dated pictures and one without a date, scans the camera and
// returns. Archive and ids exist from then on, and the archive is still empty.
struct ImportJobs : InventoryJobs {
  std::int64_t cameraID = 0, archiveID = 0;
  fs::path camera = dir / "kamera";

  AppModel& startWithCamera() {
    writeJPEG(camera / "DCIM/A.JPG", 64, 48, 85, 1);
    writeExif(camera / "DCIM/A.JPG", {{"Exif.Photo.DateTimeOriginal", "2021:03:05 10:00:00"}});
    writeJPEG(camera / "DCIM/B.JPG", 64, 48, 85, 2);
    writeExif(camera / "DCIM/B.JPG", {{"Exif.Photo.DateTimeOriginal", "2023:07:14 18:30:05"}});
    writeJPEG(camera / "Scan.JPG", 64, 48, 85, 3);
    cameraID = addSource(SourceKind::externalArchive, "Kamera", camera);
    archiveID = addSource(SourceKind::nas, "Archiv", nas());
    auto& m = startModel();
    finished([&] { m.scan(source(cameraID)); });
    return m;
  }

  std::vector<fs::path> cameraFiles() const {
    return {camera / "DCIM/A.JPG", camera / "DCIM/B.JPG", camera / "Scan.JPG"};
  }
};

TEST_F(ImportJobs, AnImportCopiesIntoMonthFoldersAndUnsorted) {
  auto& m = startWithCamera();
  folders->answers = {nas()};
  EXPECT_EQ(finished([&] { m.importMissing(source(cameraID), source(archiveID), true); }),
            "Import aus Kamera: 3 kopiert, 0 Duplikate (nicht erneut kopiert), 0 wegen Namenskonflikt umbenannt, "
            "0 übersprungen, 0 Fehler.");
  EXPECT_EQ(folders->requests.back().startFolder, nas());
  EXPECT_EQ(digestOfFile(nas() / "2021/03/A.JPG"), digestOfFile(camera / "DCIM/A.JPG"));
  EXPECT_EQ(digestOfFile(nas() / "2023/07/B.JPG"), digestOfFile(camera / "DCIM/B.JPG"));
  EXPECT_EQ(digestOfFile(nas() / "Unsortiert/Scan.JPG"), digestOfFile(camera / "Scan.JPG"));

  // Granted once, the second import asks nothing and finds everything there.
  EXPECT_EQ(finished([&] { m.importMissing(source(cameraID), source(archiveID), true); }),
            "Import aus Kamera: 0 kopiert, 3 Duplikate (nicht erneut kopiert), 0 wegen Namenskonflikt umbenannt, "
            "0 übersprungen, 0 Fehler.");
  EXPECT_EQ(folders->requests.size(), 1u);
}

TEST_F(ImportJobs, AnImportRefusedAtTheWritePromptOrForLackOfRoomCopiesNothing) {
  auto& m = startWithCamera();
  // One twentieth is added to the size of the files: 1000 bytes would need 1050. The division
  // drops fractions, and the expected error has to name the same number.
  const auto needed = bytesIn(cameraFiles()) * 21 / 20;
  struct Case {
    fs::path answer;
    std::optional<VolumeSpace> volume;
    QString error;
  };
  // The order of the cases matters. The wrong folder brings no write grant, so the second case is
  // asked again and can answer with the archive. It then stops at the room check, with one byte
  // too few.
  const Case cases[] = {
      {dir.path(), std::nullopt, "Es wurde ein anderer Ordner gewählt. Erwartet: " + toQString(nas())},
      {nas(), VolumeSpace{needed - 1, 1'000'000'000},
       "Nicht genug Speicherplatz auf „Archiv“: benötigt " + toQString(fileByteCount(needed)) + ", frei " +
           toQString(fileByteCount(needed - 1)) + ". Es wurde nichts kopiert."},
  };
  for (const auto& c : cases) {
    folders->answers = {c.answer};
    volume = c.volume;
    EXPECT_EQ(refused([&] { m.importMissing(source(cameraID), source(archiveID), true); }), c.error);
    // Checked after each case, so it is clear which refusal would have let a file through.
    EXPECT_TRUE(fs::is_empty(nas()));
  }
}

struct BackupJobs : InventoryJobs {
  fs::path backupRoot() const { return dir / "backup"; }
};

TEST_F(BackupJobs, FillingTheBackupAndRestoringFromItCopyWhatTheOtherSideLacks) {
  // Each side holds something the other lacks: two files in the archive, one in the backup. Both
  // jobs therefore have work, and their counts of 2 and 1 cannot be confused.
  writeFile(nas() / "2024/01/a.jpg", "archiv a");
  writeFile(nas() / "2024/02/b.jpg", "archiv bb");
  writeFile(backupRoot() / "2019/05/alt.jpg", "nur in der Sicherung");
  const auto archiveID = addSource(SourceKind::nas, "Archiv", nas());
  const auto backupID = addSource(SourceKind::backup, "Sicherung", backupRoot());
  auto& m = startModel();
  finished([&] { m.scan(source(archiveID)); });
  finished([&] { m.scan(source(backupID)); });

  // Filling writes to the backup and restoring writes to the archive, so each job needs the write
  // grant of another folder and gets its own answer.
  folders->answers = {backupRoot()};
  settings->setValue("importParallelism", 2);
  EXPECT_EQ(finished([&] { m.syncBackup(source(backupID)); }),
            "Sicherung auffüllen: 2 Dateien in die Sicherung kopiert und geprüft (" +
                toQString(fileByteCount(bytesIn({nas() / "2024/01/a.jpg", nas() / "2024/02/b.jpg"}))) +
                "), 0 Fehler.");
  EXPECT_EQ(readFile(backupRoot() / "2024/01/a.jpg"), "archiv a");
  EXPECT_EQ(readFile(backupRoot() / "2024/02/b.jpg"), "archiv bb");

  folders->answers = {nas()};
  EXPECT_EQ(finished([&] { m.restoreFromBackup(source(backupID)); }),
            "Aus Sicherung wiederherstellen: 1 Datei ins Archiv wiederhergestellt und geprüft, 0 Fehler.");
  EXPECT_EQ(digestOfFile(nas() / "2019/05/alt.jpg"), digestOfFile(backupRoot() / "2019/05/alt.jpg"));
  // No scan runs after the copies, so both directions come out at 0 just when the jobs recorded
  // what they copied.
  EXPECT_EQ(m.db()->countContentsMissing(archiveID, backupID).count, 0);
  EXPECT_EQ(m.db()->countContentsMissing(backupID, archiveID).count, 0);
}

// Both jobs need the archive as source or target. Without one they must end before a folder is
// asked for and before a job appears.
TEST_F(BackupJobs, WithoutAnArchiveNothingIsFilledOrRestored) {
  const auto backupID = addSource(SourceKind::backup, "Sicherung", backupRoot());
  auto& m = startModel();
  m.syncBackup(source(backupID));
  m.restoreFromBackup(source(backupID));
  drain(m);
  EXPECT_TRUE(folders->requests.empty());
  EXPECT_TRUE(jobTitles.empty());
}

TEST_F(ImportJobs, APhotoLibraryImportBringsItsEditsAndCountsThemInTheRoomCheck) {
  auto library = std::make_shared<InMemoryPhotoLibrary>();
  const std::string asset = "A1B2/L0/001";
  const Date july2023 = 1689336000.0;
  library->add(PhotoAssetInfo(asset, july2023, july2023, 0, 0,
                              {{PhotoResourceKind::photo, "IMG_5.JPG", std::nullopt, 8},
                               {PhotoResourceKind::fullSizePhoto, "FullSizeRender.JPG", std::nullopt, 10}},
                              "photo", {}, std::nullopt, false));
  library->setData(asset, PhotoResourceKind::photo, "IMG_5.JPG", bytesOf("Original"));
  library->setData(asset, PhotoResourceKind::fullSizePhoto, "FullSizeRender.JPG", bytesOf("Bearbeitet"));
  const auto photosID = [&] {
    OrrinDatabase db(databaseURL());
    return db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
  }();
  archiveID = addSource(SourceKind::nas, "Archiv", nas());
  auto& m = startModel(library);
  EXPECT_EQ(finished([&] { m.scan(source(photosID)); }),
            "Scan Apple Fotos: 1 Asset mit 2 Ressourcen erfasst, 0 ohne Original. Als Nächstes „Originale prüfen“.");
  EXPECT_EQ(finished([&] { m.hashPhotos(source(photosID), false); }), "Originale prüfen: 2 Ressourcen geprüft.");

  // 8 bytes of the original and 10 of the edit.
  folders->answers = {nas()};
  // Both resources need 18 bytes. With the extra twentieth, 18 * 21 / 20 is 18.9, which whole
  // numbers cut to 18, so 17 free bytes are one too few. Counting the original alone would ask for
  // 8 and let the import start.
  volume = VolumeSpace{17, 1'000'000};
  EXPECT_EQ(refused([&] { m.importMissing(source(photosID), source(archiveID), true); }),
            "Nicht genug Speicherplatz auf „Archiv“: benötigt 18 Byte, frei 17 Byte. Es wurde nichts kopiert.");
  // Without a figure for the free space the import goes ahead.
  volume.reset();
  EXPECT_EQ(finished([&] { m.importMissing(source(photosID), source(archiveID), true); }),
            "Import aus Apple Fotos: 2 kopiert, 0 Duplikate (nicht erneut kopiert), 0 wegen Namenskonflikt "
            "umbenannt, 0 übersprungen, 0 Fehler.");
  EXPECT_EQ(readFile(nas() / "2023/07/IMG_5.JPG"), "Original");
  // The edit lies in a folder of its own below the month of its original. The folder name joins
  // IMG_5 with A1B2L000, the first eight characters of the asset's id once its slashes are gone.
  EXPECT_EQ(readFile(nas() / "2023/07/Bearbeitungen/IMG_5_A1B2L000/FullSizeRender.JPG"), "Bearbeitet");
}

TEST_F(InventoryJobs, TheAnalysisReadsImagesThroughTheModelsResolver) {
  // A and B share a seed and so show the same picture, but the different quality gives them
  // different bytes: they are similar, not duplicates. C gets another seed.
  writeJPEG(nas() / "A.JPG", 320, 240, 90, 1);
  writeJPEG(nas() / "B.JPG", 320, 240, 60, 1);  // the same picture, compressed harder
  writeJPEG(nas() / "C.JPG", 320, 240, 90, 7);
  // Prints are compared only within a span of capture times: C is too late for a pair.
  writeExif(nas() / "A.JPG", {{"Exif.Photo.DateTimeOriginal", "2022:05:01 12:00:00"}});
  // A and B are one minute apart, C is three hours later. That gives three shots and a single
  // pair.
  writeExif(nas() / "B.JPG", {{"Exif.Photo.DateTimeOriginal", "2022:05:01 12:01:00"}});
  writeExif(nas() / "C.JPG", {{"Exif.Photo.DateTimeOriginal", "2022:05:01 15:00:00"}});
  const auto archiveID = addSource(SourceKind::nas, "Archiv", nas());
  auto& m = startModel();
  finished([&] { m.scan(source(archiveID)); });
  EXPECT_EQ(finished([&] { m.analyze(); }), "Analyse: 3 Aufnahmen gebildet, 1 visuell ähnliches Paar.");
}

TEST_F(InventoryJobs, APhotoLibraryScanWithLimitedAccessSaysItsResultIsIncomplete) {
  // Limited access shows just a part of the library, so an asset that is absent proves nothing.
  // The usual result line stays and the warning is added behind it.
  auto library = std::make_shared<InMemoryPhotoLibrary>(PhotosAccess::limited);
  library->add(PhotoAssetInfo("A1/L0/001", 1.6e9, 1.6e9, 0, 0, {{PhotoResourceKind::photo, "IMG_1.JPG"}}, "photo",
                              {}, std::nullopt, false));
  const auto photosID = [&] {
    OrrinDatabase db(databaseURL());
    return db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt);
  }();
  auto& m = startModel(library);
  EXPECT_EQ(finished([&] { m.scan(source(photosID)); }),
            "Scan Apple Fotos: 1 Asset mit 1 Ressource erfasst, 0 ohne Original. Als Nächstes „Originale prüfen“. "
            "Nur eingeschränkter Zugriff: Ergebnis unvollständig, nichts wird als fehlend gewertet. Vollzugriff für "
            "die Fotos-Mediathek erteilen.");
}

TEST_F(InventoryJobs, AnArchiveOnAShareThatIsNotMountedIsNotConnectedAndNothingInItGoesMissing) {
  const MountTable::Mount systemDisk{"/", "/dev/vda", "ext4", "/", 0, "0b7e-system", {}};
  // The share is recorded with its device entry, nas:/export, and that is the name the offline
  // text gives later on.
  const MountTable::Mount share{nas().string(), "nas:/export", "nfs4", "/", 0, std::nullopt, std::nullopt};
  mounts = {std::vector{systemDisk, share}};
  writeSidecars(nas(), 0, 3);
  const auto id = addSource(SourceKind::nas, "Archiv", nas());
  startModel();
  EXPECT_EQ(finished([&] { model->scan(source(id)); }),
            "Scan Archiv: 3 Dateien, 3 neu gehasht, 0 nicht mehr gefunden, 0 nicht lesbar.");
  // The model is ended before folder and mount table change, so the next one meets the new state
  // at its start.
  model.reset();

  // At the next start the share is not mounted; its folder is left empty on the system disk.
  fs::rename(nas(), dir / "server");
  fs::create_directory(nas());
  mounts = {std::vector{systemDisk}};
  auto& m = startModel();
  const auto archive = source(id);
  // The folder exists and can be read, but the mount table has no share there. Taking the empty
  // folder for the archive would make all three files missing.
  ASSERT_EQ(m.sourceStatus().at(id).kind, SourceAccess::Status::Case::offline);
  EXPECT_NE(m.sourceStatus().at(id).text.find("„Archiv“ ist offline – Freigabe nicht eingebunden (nas:/export, "),
            std::string::npos);
  // The card leaves out the device that the full status text names.
  EXPECT_EQ(sourceStatusText(archive, m.sourceStatus().at(id))->text, "offline – Freigabe nicht eingebunden");

  m.setMessage(std::nullopt);
  const auto jobs = jobTitles.size();
  m.scan(archive);
  EXPECT_EQ(m.message(), "„Archiv“ ist offline – Freigabe nicht eingebunden; es wurde nichts gestartet.");
  drain(m);
  EXPECT_EQ(jobTitles.size(), jobs);
  // None of the three recorded files may be marked missing, although the folder they were recorded
  // in is empty.
  EXPECT_TRUE(m.db()->missingFiles(10).empty());
  EXPECT_TRUE(fs::is_empty(nas()));
}

// The share of the archive drops out in the middle of its integrity check:
// the check stops as not connected and takes none of the files it could no
// longer read for unreadable.
TEST_F(InventoryJobs, ACheckWhoseShareDropsOutEndsAsNotConnectedAndMarksNothingUnreadable) {
  const MountTable::Mount systemDisk{"/", "/dev/vda", "ext4", "/", 0, "0b7e-system", {}};
  const MountTable::Mount share{nas().string(), "nas:/export", "nfs4", "/", 0, std::nullopt, std::nullopt};
  mounts = {std::vector{systemDisk, share}};
  writeSidecars(nas(), 0, 30);
  const auto id = addSource(SourceKind::nas, "Archiv", nas());
  auto& m = startModel();
  EXPECT_EQ(finished([&] { m.scan(source(id)); }),
            "Scan Archiv: 30 Dateien, 30 neu gehasht, 0 nicht mehr gefunden, 0 nicht lesbar.");

  // The mount leaves the table, and the share's folder turns into the empty
  // mount point it leaves behind.
  const auto server = dir / "server";
  // Created empty and then swapped with the archive's folder. After the exchange the files lie
  // here and the former place of the share is an empty folder.
  fs::create_directory(server);
  probe->dropsOutAt = nas() / "f12.aae";
  probe->dropOut = [&] {
    // The table changes first. In the other order a worker could find the files gone while the
    // share was still listed as mounted.
    setMounts({std::vector{systemDisk}});
    exchangeFolders(nas(), server);
  };
  m.setErrorMessage(std::nullopt);
  const auto jobs = jobTitles.size();
  m.verify(source(id));
  // Waits for an error after a job has started: the check has to begin and then break off, not be
  // refused beforehand.
  ASSERT_TRUE(waitFor([&] { return jobTitles.size() > jobs && !m.job() && m.errorMessage(); }));
  const auto text = *m.errorMessage();
  EXPECT_TRUE(text.startsWith("Integritätsprüfung Archiv: Quelle nicht erreichbar: „Archiv“ ist offline – Freigabe "
                              "nicht eingebunden (nas:/export, "))
      << text.toStdString();
  EXPECT_TRUE(m.db()->unreadableFiles().empty());
  // A check that broke off is not recorded as a check, so the archive does not count as verified.
  EXPECT_FALSE(m.db()->lastCheck(id, {"verify"}));
  EXPECT_TRUE(fs::is_empty(nas()));
}

// --- A share that is away: nothing written to, granted or taken at its mount point ---------

namespace {

struct AwayShare : InventoryJobs {
  const MountTable::Mount systemDisk{"/", "/dev/vda", "ext4", "/", 0, "0b7e-system", {}};
  std::int64_t archiveID = 0;

  // The device is the same wherever the share is mounted, so the model can find it again at
  // another folder.
  MountTable::Mount shareAt(const fs::path& point) const {
    return {point.string(), "nas:/export", "nfs4", "/", 0, std::nullopt, std::nullopt};
  }
  fs::path server() const { return dir / "server"; }

  /// An archive on the share holding two copies of one file and another
  /// file, scanned while the share was mounted at its folder. Then the share
  /// is taken away: its files lie on the server, below `mountedAt` when
  /// given, and the folder is left empty on the system disk.
  AppModel& archiveWhoseShareMoved(std::optional<fs::path> mountedAt) {
    // The table is set before the archive is registered, so the bookmark records the share and not
    // the system disk.
    mounts = {std::vector{systemDisk, shareAt(nas())}};
    writeFile(nas() / "a.aae", "inhalt a");
    writeFile(nas() / "Kopie/a.aae", "inhalt a");
    writeFile(nas() / "b.aae", "inhalt b");
    archiveID = addSource(SourceKind::nas, "Archiv", nas());
    startModel();
    finished([&] { model->scan(source(archiveID)); });
    model.reset();
    // With `mountedAt` the share turns up there and the new table lists it at that folder. Without
    // it the files go to `server`, which no entry mentions. In both cases the old folder stays
    // behind empty.
    fs::rename(nas(), mountedAt.value_or(server()));
    fs::create_directory(nas());
    mounts = {mountedAt ? std::vector{systemDisk, shareAt(*mountedAt)} : std::vector{systemDisk}};
    return startModel();
  }

  /// Starts an action that must be refused with a warning; the warning.
  QString warned(const std::function<void()>& action) {
    model->setMessage(std::nullopt);
    action();
    EXPECT_TRUE(waitFor([&] { return model->message() && model->messageIsWarning(); }));
    // Lets queued work run out, so the caller can rely on a count of jobs or prompts taken
    // afterwards.
    drain(*model);
    return model->message().value_or("");
  }

  std::optional<Source> granted(const Source& store) {
    // Two levels: the outer value says whether the callback has run, the inner one whether access
    // was granted. A refusal is an answer too, so waiting for a source alone would not end there.
    std::optional<std::optional<Source>> answer;
    model->grantWriteAccess(store, model.get(), [&](std::optional<Source> source) { answer = source; });
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
    return answer.value_or(std::nullopt);
  }
};

}  // namespace

TEST_F(AwayShare, EveryRemovalAndWriteGrantRefusesTheArchiveBeforeAskingAnything) {
  auto& m = archiveWhoseShareMoved(std::nullopt);
  ASSERT_FALSE(m.isOnline(source(archiveID)));
  // The two copies of a.aae make one redundant file; b.aae has a content of its own and serves
  // below as the version to keep.
  const auto copies = m.db()->redundantCopies(std::nullopt);
  ASSERT_EQ(copies.size(), 1u);
  const auto keeper = *m.db()->file(*m.db()->fileID(archiveID, "b.aae"))->contentID;
  const ContentSummary keep{.id = keeper, .fileName = "b.aae"};
  const ContentSummary drop{.id = copies[0].contentID, .fileName = "a.aae"};
  // A decision that would remove the content of a.aae in favour of b.aae. It is complete, so it is
  // the state of the store that stops it.
  const CleanupDecision weaker{.member = {.contentID = drop.id, .fileName = "a.aae"},
                               .keeperID = keeper,
                               .verdict = CleanupDecision::Verdict::remove,
                               .reason = "schwächer"};
  // Five ways to delete from the archive or to open it for writing. All must give the same
  // sentence, and a new one that touches a store belongs in this list.
  const std::pair<std::string, std::function<void()>> actions[] = {
      {"duplicates", [&] { m.removeDuplicates(copies); }},
      {"damaged", [&] { m.trashDamaged(copies); }},
      {"versions", [&] { m.cleanVersions({weaker}, "Versionen bereinigen"); }},
      {"visual", [&] { m.removeVisualDuplicate(keep, drop); }},
      {"write access", [&] { EXPECT_FALSE(granted(source(archiveID))); }},
  };
  const auto jobs = jobTitles.size();
  for (const auto& [name, action] : actions)
    EXPECT_EQ(warned(action), "„Archiv“ ist offline – Freigabe nicht eingebunden; es wurde nichts gestartet.") << name;
  EXPECT_TRUE(folders->requests.empty());
  EXPECT_EQ(jobTitles.size(), jobs);
  // A grant made now would point at the empty folder on the system disk, so none may have been
  // saved.
  EXPECT_FALSE(m.db()->source(archiveID)->writeBookmark);
  EXPECT_TRUE(fs::is_empty(nas()));
  EXPECT_TRUE(m.db()->missingFiles(10).empty());
  // The copy on the server is untouched, which shows that no removal found its way to the real
  // files.
  EXPECT_EQ(readFile(server() / "Kopie/a.aae"), "inhalt a");
}

// A store that is away is not deleted from at all: a confirmation does not
// warn that it has no trash.
TEST_F(AwayShare, AStoreThatIsAwayIsNotNamedAsOneWithoutTrash) {
  auto& m = archiveWhoseShareMoved(std::nullopt);
  ASSERT_FALSE(m.isOnline(source(archiveID)));
  // The outer optional tells that the answer has come. An empty list is the expected answer and
  // could not be told from no answer.
  std::optional<std::vector<std::string>> without;
  m.storesWithoutTrash({archiveID}, &m, [&](std::vector<std::string> names) { without = names; });
  ASSERT_TRUE(waitFor([&] { return without.has_value(); }));
  EXPECT_TRUE(without->empty()) << without->front();
}

TEST_F(AwayShare, WriteAccessGoesToTheShareWhereItIsMountedNowNeverToItsFormerEmptyMountPoint) {
  const auto elsewhere = dir / "anderswo";
  auto& m = archiveWhoseShareMoved(elsewhere);
  // The recorded path leads to an empty folder, yet the archive is online, because the share is
  // found at its new place.
  ASSERT_TRUE(m.isOnline(source(archiveID)));

  // The recorded folder, now empty on the system disk, passes as the
  // registered path but lies on another file system.
  folders->answers = {nas()};
  EXPECT_FALSE(granted(source(archiveID)));
  // The prompt opens where the share is mounted now, not at the folder that was registered.
  EXPECT_EQ(folders->requests.back().startFolder, elsewhere);
  EXPECT_EQ(m.errorMessage(),
            "Der gewählte Ordner liegt nicht auf dem Datenträger von „Archiv“; es wurde kein Schreibzugriff erteilt.");
  EXPECT_FALSE(m.db()->source(archiveID)->writeBookmark);

  folders->answers = {elsewhere};
  const auto grant = granted(source(archiveID));
  ASSERT_TRUE(grant);
  // The source handed back already carries the new grant, and the grant leads to the folder where
  // the share is now.
  EXPECT_TRUE(SourceAccess::isBookmarkedFolder(*grant, true, elsewhere));
  EXPECT_EQ(SourceAccess::resolve(*grant, true, mounts).url, elsewhere);
}

TEST_F(AwayShare, ReassigningRefusesTheEmptyMountPointAndAsksBeforeAFolderWithoutTheRecordedFiles) {
  auto& m = archiveWhoseShareMoved(std::nullopt);
  const auto reassigned = [&](const fs::path& folder) {
    // The whole record before and after is compared, so any change to it counts as reassigned.
    // Draining lets the question and the write to the database happen first.
    const auto before = m.db()->source(archiveID);
    m.setErrorMessage(std::nullopt);
    folders->answers = {folder};
    m.reassignSource(source(archiveID));
    drain(m);
    return m.db()->source(archiveID) != before;
  };

  EXPECT_FALSE(reassigned(nas()));
  EXPECT_EQ(m.errorMessage(), "„Archiv“ ist nicht verbunden: „" + toQString(nas()) +
                                  "“ ist der leere Einhängepunkt seines Datenträgers. Bitte zuerst verbinden, dann "
                                  "erneut zuordnen.");
  // The empty mount point is refused outright. It is no matter of choice, so the user is not
  // asked.
  EXPECT_TRUE(questions->asked.empty());
  EXPECT_FALSE(m.isOnline(source(archiveID)));

  // A folder that holds none of the three recorded files: taken only when the user agrees.
  const auto empty = dir / "leer";
  fs::create_directory(empty);
  questions->answers = {false};
  EXPECT_FALSE(reassigned(empty));
  ASSERT_EQ(questions->asked.size(), 1u);
  EXPECT_EQ(questions->asked[0].text, "„" + toQString(empty) +
                                          "“ enthält keine der Dateien, die für „Archiv“ erfasst sind. Ein Scan würde "
                                          "alle 3 Dateien als fehlend vermerken.");
  EXPECT_EQ(questions->asked[0].confirm, "Trotzdem zuordnen");

  // The server's folder holds them: taken without a question, and the store is found there.
  EXPECT_TRUE(reassigned(server()));
  EXPECT_EQ(questions->asked.size(), 1u);
  EXPECT_FALSE(m.errorMessage());
  // All three files are found and none is hashed again: moving the folder kept their sizes and
  // times, and the records moved with the source.
  EXPECT_EQ(finished([&] { m.scan(source(archiveID)); }),
            "Scan Archiv: 3 Dateien, 0 neu gehasht, 0 nicht mehr gefunden, 0 nicht lesbar.");

  questions->answers = {true};
  EXPECT_TRUE(reassigned(empty));
  // The folder without the files asks again, which is the second question in all. This time the
  // answer is yes, and the new path is saved.
  EXPECT_EQ(questions->asked.size(), 2u);
  EXPECT_EQ(m.db()->source(archiveID)->rootPath.value_or(""), empty.string());
}

TEST_F(AwayShare, ACopyWhoseWriteGrantLiesOnAnotherFileSystemIsToldAsNotConnected) {
  auto& m = archiveWhoseShareMoved(std::nullopt);
  // A grant made on the empty mount point before such grants were refused.
  m.db()->setWriteBookmark(archiveID, SourceAccess::makeBookmark(nas(), false, mounts));
  model.reset();
  // The empty folder has to go before the files can take its place. Afterwards the path is the
  // same as in the grant, but the share lies there.
  fs::remove(nas());
  fs::rename(server(), nas());
  mounts = {std::vector{systemDisk, shareAt(nas())}};
  startModel();
  ASSERT_TRUE(model->isOnline(source(archiveID)));

  // The archive is online, so the job does start. The refusal comes for the single copy, which is
  // why the result counts 1 not deleted and names the reason.
  const auto text = finished([&] { model->removeDuplicates(model->db()->redundantCopies(std::nullopt)); });
  EXPECT_TRUE(text.startsWith("Duplikate löschen: 0 gelöscht, Null Byte frei geworden, 1 nicht gelöscht – Archiv: 1 "
                              "nicht verbunden. Erster Grund: "))
      << toStdString(text);
  EXPECT_TRUE(model->messageIsWarning());
  EXPECT_EQ(readFile(nas() / "Kopie/a.aae"), "inhalt a");
  // The copy was not deleted, so it must not be recorded as missing either.
  EXPECT_TRUE(model->db()->missingFiles(10).empty());
}

// --- One state of a store, one wording on every screen -----------------------------------

namespace {

struct StoreWording : InventoryJobs {
  const MountTable::Mount systemDisk{"/", "/dev/vda", "ext4", "/", 0, "0b7e-system", {}};
  enum class Away { shareNotMounted, diskUnplugged, otherVolume, noAnswer };

  /// An archive at nas() holding one photo, scanned while it was there, and
  /// an import source beside it; then the archive goes away as `away` says.
  AppModel& archiveThatWent(Away away, std::int64_t& archiveID, std::int64_t& cameraID) {
    // Just the unmounted share is set up as a network mount. The other three states use a disk
    // with an id of its own, since a replaced or unplugged disk has to be told by that id.
    const bool share = away == Away::shareNotMounted;
    const MountTable::Mount store = share ? MountTable::Mount{nas().string(), "nas:/export", "nfs4", "/", 0, {}, {}}
                                          : MountTable::Mount{nas().string(), "/dev/sdb1", "ext4", "/", 0,
                                                              "5e1f-archiv", "Archiv"};
    mounts = {std::vector{systemDisk, store}};
    writeJPEG(nas() / "2024/bild.jpg", 64, 48);
    archiveID = addSource(SourceKind::nas, "Archiv", nas());
    cameraID = addSource(SourceKind::externalArchive, "Kamera", writeSidecars(dir / "kamera", 0, 2));
    startModel();
    finished([&] { model->scan(source(archiveID)); });
    finished([&] { model->scan(source(cameraID)); });
    model.reset();
    switch (away) {
      case Away::shareNotMounted:  // the mount point stays behind, empty
        fs::rename(nas(), dir / "server");
        fs::create_directory(nas());
        mounts = {std::vector{systemDisk}};
        break;
      case Away::diskUnplugged:  // the desktop removes its mount point
        fs::rename(nas(), dir / "schublade");
        mounts = {std::vector{systemDisk}};
        break;
      // The files stay where they are and can still be read; just the id of the volume differs.
      // The archive must count as another disk although all its files are in place.
      case Away::otherVolume:
        mounts = {std::vector{systemDisk, MountTable::Mount{nas().string(), "/dev/sdc1", "ext4", "/", 0,
                                                            "77aa-fremd", "Fremd"}}};
        break;
      // Folder and mount table stay as they are. The port alone reports that no answer comes, from
      // the next start on.
      case Away::noAnswer: silent = {archiveID}; break;
    }
    return startModel();
  }
};

}  // namespace

TEST_F(StoreWording, EachStateOfTheArchiveIsWordedAlikeOnCardRefusalDashboardImportArchiveAndInspector) {
  struct Case {
    Away away;
    std::string card;      ///< the store's card
    std::string sentence;  ///< refusals and the reason beside an unavailable action
    std::string word;      ///< where room is short: tiles
    std::string words;     ///< beside a copy on the store
  };
  // One row for each state, with the wording for each place. For a foreign volume the card and the
  // sentence advise to assign the store again, while the tile and the line beside a copy leave the
  // advice out.
  const Case cases[] = {
      {Away::shareNotMounted, "offline – Freigabe nicht eingebunden",
       "„Archiv“ ist offline – Freigabe nicht eingebunden", "offline", "offline – Freigabe nicht eingebunden"},
      {Away::diskUnplugged, "offline – Datenträger nicht angeschlossen",
       "„Archiv“ ist offline – Datenträger nicht angeschlossen", "offline", "offline – Datenträger nicht angeschlossen"},
      {Away::otherVolume, "anderer Datenträger angeschlossen – neu zuordnen",
       "„Archiv“: anderer Datenträger angeschlossen – neu zuordnen", "anderer Datenträger angeschlossen",
       "anderer Datenträger angeschlossen"},
      {Away::noAnswer, "antwortet nicht – Verbindung prüfen", "„Archiv“ antwortet nicht", "antwortet nicht",
       "antwortet nicht"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    std::int64_t archiveID = 0, cameraID = 0;
    auto& m = archiveThatWent(c.away, archiveID, cameraID);
    const auto archive = source(archiveID);
    ASSERT_FALSE(m.isOnline(archive));

    // The card.
    EXPECT_EQ(sourceStatusText(archive, m.sourceStatus().at(archiveID))->text, c.card);

    // The refusal, and nothing started.
    m.setMessage(std::nullopt);
    // Counted after the two scans of the preparation, so just a job started by the refused check
    // would change the number.
    const auto jobs = jobTitles.size();
    m.verify(archive);
    drain(m);
    EXPECT_EQ(m.message().value_or(""), toQString(c.sentence + "; es wurde nichts gestartet."));
    EXPECT_EQ(jobTitles.size(), jobs);

    // The dashboard: its tile, its warning, and no check offered.
    {
      // Each screen lives in a block of its own and is gone before the next one opens and before
      // the model is ended.
      DashboardView dashboard(m, [](SidebarItem) {});
      dashboard.show();
      ASSERT_TRUE(waitFor([&] { return dashboard.settled(); }));
      EXPECT_EQ(dashboard.findChild<StatTile*>("tile.Archiv")->value(), toQString(c.word));
      QStringList warnings;
      for (auto* line : dashboard.findChild<QWidget*>("warningsCard")->findChildren<SymbolLabel*>("warning"))
        warnings << line->text();
      // Just the store that does not answer gets its advice added here; in the other states the
      // sentence is already complete.
      EXPECT_TRUE(warnings.contains(toQString("Archiv " + c.sentence +
                                              (c.away == Away::noAnswer ? " – Verbindung prüfen" : ""))))
          << toStdString(warnings.join(" | "));
      for (auto* row : dashboard.findChildren<DashboardSourceRow*>())
        if (row->source().id == archiveID) EXPECT_FALSE(row->findChild<QPushButton*>("verifyButton")->isEnabled());
    }

    // The import: held before its question, the reason in its place.
    {
      // Opened for the camera, which is there and scanned. The reason shown can therefore only
      // come from the archive.
      ImportView view(m, cameraID);
      view.resize(1000, 900);
      view.show();
      ASSERT_TRUE(waitFor([&] { return view.findChild<SymbolLabel*>("blocker")->isVisibleTo(&view); }));
      EXPECT_EQ(view.findChild<SymbolLabel*>("blocker")->text(), toQString(c.sentence));
      EXPECT_FALSE(view.findChild<QPushButton*>("importButton")->isEnabled());
    }

    // The archive's free space.
    {
      ArchiveOverviewView view(m);
      view.show();
      ASSERT_TRUE(waitFor([&] { return view.settled(); }));
      EXPECT_EQ(view.findChild<StatTile*>("tile.Freier Speicher")->value(), toQString(c.word));
    }

    // The inspector's copy in the archive.
    {
      LibraryView view(m);
      view.resize(1100, 760);
      view.show();
      // Returns nothing until the list has loaded the photo, which makes it usable both as a
      // condition to wait for and as the item to select.
      const auto photo = [&]() -> std::optional<ContentSummary> {
        for (const auto& item : view.list().items())
          if (item.fileName == "bild.jpg") return item;
        return std::nullopt;
      };
      ASSERT_TRUE(waitFor([&] { return view.list().settled() && photo(); })) << view.list().rowCount();
      view.select(*photo());
      ASSERT_TRUE(waitFor([&] { return view.inspector() && view.inspector()->settled(); }));
      // The row is found by the store's name; its full text is read because the label may cut what
      // it shows.
      auto* row = view.inspector()->findChild<QWidget*>(QStringLiteral("status.Archiv"));
      ASSERT_TRUE(row);
      EXPECT_EQ(row->findChild<ElidedLabel*>(QStringLiteral("value"))->fullText(),
                toQString("2024/bild.jpg – " + c.words));
    }
    // Clears the ground for the next state: first the model, then the folders and the database, so
    // that the stores are registered afresh. The silent ids are forgotten too, since a new
    // database may give the same ids again.
    model.reset();
    silent.clear();
    fs::remove_all(nas());
    // Depending on the state one of these folders exists or none; removing a path that is not
    // there does nothing.
    for (const auto* away : {"server", "schublade"}) fs::remove_all(dir / away);
    fs::remove_all(dir / "kamera");
    fs::remove_all(databaseURL().parent_path());
    fs::remove_all(thumbnails());
  }
}
