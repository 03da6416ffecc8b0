/*
 * Tests the life of a source in the model: adding a folder, recognising one it already knows,
 * removing, reassigning, and connecting the photo library. Real files in the fixture's directory
 * and a real database stand behind each test. Sources that need scanned content are written
 * through a separate connection before the model starts. After that, `folders->answers` supplies
 * what the folder dialog returns, `folders->requests` records what it was asked, and the helpers
 * wait for the model's callbacks.
 */
#include <QRegularExpression>

#include <future>

#include <nlohmann/json.hpp>

#include "AppFixture.hpp"
#include "Platform/LinuxPorts.hpp"
#include "Providers/FolderPhotoPlatform.hpp"
#include "Providers/SystemPhotoLibrary.hpp"
#include "QtConversions.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Support/Content.hpp"
#include "Support/MediaFixtures.hpp"

using namespace orrin;
using namespace orrin::test;
using json = nlohmann::json;

// `scannedSource` belongs before `start()`; the other helpers dereference `model` and work only
// after it.
struct SourcesFixture : AppFixture {
  /// Registers and scans a folder source before the model starts.
  std::int64_t scannedSource(SourceKind kind, const std::string& name, const std::filesystem::path& folder) {
    // Local to the call, so the connection is closed when the helper returns.
    OrrinDatabase db(databaseURL());
    const auto id = db.addSource(kind, name, folder.string(), std::nullopt, std::nullopt, std::nullopt);
    // The scan creates the file and content rows that `contentOf` looks up later.
    InventoryService(db, 2).scan(*db.source(id), {});
    return id;
  }

  // Goes from path to file row to content id. A missing row, or a file without content, fails the
  // test and yields 0.
  std::int64_t contentOf(std::int64_t sourceID, const std::string& relPath) {
    const auto fileID = model->db()->fileID(sourceID, relPath);
    if (fileID)
      if (const auto file = model->db()->file(*fileID); file && file->contentID) return *file->contentID;
    ADD_FAILURE() << "no content for " << relPath;
    return 0;
  }

  std::optional<std::filesystem::path> urlOf(std::int64_t contentID) {
    // The outer optional tells whether the callback has run, the inner one whether the model found
    // a path. With a single optional, "no path" would look like "no answer yet".
    std::optional<std::optional<std::filesystem::path>> answer;
    model->url(contentID, model.get(), [&](std::optional<std::filesystem::path> url) { answer = url; });
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
    return answer.value_or(std::nullopt);
  }

  QImage thumbnail(std::int64_t contentID, int size) {
    std::optional<QImage> image;
    model->thumbnail(contentID, size, model.get(), [&](QImage i) { image = i; });
    EXPECT_TRUE(waitFor([&] { return image.has_value(); }));
    // If no answer comes, the caller gets a null image, which its isNull() check reports as well.
    return image.value_or(QImage());
  }

  /// Waits until the running job has ended and shown its outcome.
  void waitForJob() {
    // An error counts as an outcome too, so a failed job ends the wait and the caller checks which
    // of the two it got. A message left from an earlier job would satisfy this before a new one
    // starts, so it must be cleared first.
    EXPECT_TRUE(waitFor([&] { return !model->job() && (resultShown(*model) || model->errorMessage()); }));
  }

  // Reads the database instead of m.sources(), so it shows what was really stored.
  std::vector<Source> stored(SourceKind kind) {
    auto all = model->db()->sources();
    std::erase_if(all, [&](const Source& s) { return s.kind != kind; });
    return all;
  }
};

TEST_F(SourcesFixture, FoldersAreAddedOnceAsArchiveAndNeverInsideTheArchive) {
  std::filesystem::create_directories(dir / "nas/Inbox");
  std::filesystem::create_directories(dir / "Platte/Fotos");
  auto& m = start();

  folders->answers = {dir / "nas"};
  m.addSource(SourceKind::nas);
  ASSERT_TRUE(waitFor([&] { return m.archive().has_value(); }));
  const auto archive = *m.archive();
  EXPECT_EQ(archive.name, "nas");
  EXPECT_EQ(archive.rootPath, (dir / "nas").string());
  EXPECT_TRUE(SourceAccess::isBookmarkedFolder(archive, false, dir / "nas"));
  // Adding a source asks for no write access; that is a separate grant.
  EXPECT_FALSE(archive.writeBookmark);
  EXPECT_EQ(m.db()->auditLog(1)[0].action, "source.add");
  ASSERT_EQ(folders->requests.size(), 1u);
  EXPECT_EQ(folders->requests[0].message,
            "Ordner für das Archiv wählen (NAS-Freigabe oder externe Festplatte). Importe werden dort direkt in "
            "Jahres- und Monatsordnern (JJJJ/MM) abgelegt.");
  EXPECT_EQ(folders->requests[0].prompt, "Hinzufügen");

  // A second archive: refused before any dialog.
  m.addSource(SourceKind::nas);
  // Checked without waiting: the refusal is set within the call, and the request count stays at 1.
  EXPECT_EQ(m.errorMessage(), "Es ist bereits ein Archiv festgelegt. Zuerst das bestehende Archiv im Bereich "
                              "„Archiv“ entfernen.");
  EXPECT_EQ(folders->requests.size(), 1u);

  // A folder inside the archive, for any kind.
  m.setErrorMessage(std::nullopt);
  folders->answers = {dir / "nas/Inbox"};
  m.addSource(SourceKind::googleTakeout);
  // This wait relies on the message having been cleared above; the text of the refused second
  // archive would end it at once.
  ASSERT_TRUE(waitFor([&] { return m.errorMessage().has_value(); }));
  EXPECT_EQ(m.errorMessage(), "Ordner überschneidet sich mit „nas“ (Archiv). Archiv und Backup brauchen eigene, "
                              "getrennte Ordner.");
  EXPECT_EQ(folders->requests.back().message,
            "Entpackten Google-Takeout-Ordner wählen (ZIP vorher im Dateimanager entpacken).");

  // An external archive is named after its volume; a caller's text replaces the dialog's.
  folders->answers = {dir / "Platte/Fotos/"};
  // The choice ends in a slash, yet the stored root path checked below has none.
  m.addSource(SourceKind::externalArchive, QStringLiteral("Eigener Text"));
  ASSERT_TRUE(waitFor([&] { return m.sources().size() == 2; }));
  EXPECT_EQ(folders->requests.back().message, "Eigener Text");
  const auto external = m.sourcesOfKind(SourceKind::externalArchive).at(0);
  // The expected name comes from the same lookup as the model's, so the test does not depend on
  // the disk it runs on. A volume without a name gives "Datenträger – Fotos".
  const auto volume = SourceAccess::volumeIdentity(dir / "Platte/Fotos");
  EXPECT_EQ(external.name, volume.name.value_or("Datenträger") + " – Fotos");
  EXPECT_EQ(external.rootPath, (dir / "Platte/Fotos").string());
  EXPECT_EQ(external.volumeUUID, volume.uuid);

  // The same folder again, for any kind and however it is spelled: refused, naming the source.
  for (const auto& again : {dir / "Platte/Fotos", dir / "Platte/./Fotos/"}) {
    m.setErrorMessage(std::nullopt);
    folders->answers = {again};
    m.addSource(SourceKind::googleTakeout);
    ASSERT_TRUE(waitFor([&] { return m.errorMessage().has_value(); }));
    EXPECT_EQ(m.errorMessage(),
              toQString("Dieser Ordner ist bereits als Quelle „" + external.name + "“ eingerichtet."));
  }
  // Lets pending work finish first, so a source added late would show up in the count.
  drain(m);
  EXPECT_EQ(m.db()->sources().size(), 2u);

  // OneDrive starts in the home folder of the account; a cancelled dialog changes nothing.
  folders->answers = {std::nullopt};
  m.addSource(SourceKind::oneDrive);
  // The sixth dialog: one for the archive, one for the folder inside it, one for the external
  // disk, two for the repeated folder and this one. The refused second archive opened none.
  ASSERT_TRUE(waitFor([&] { return folders->requests.size() == 6; }));
  EXPECT_EQ(folders->requests.back().message,
            "OneDrive-Ordner wählen (den Ordner, den der OneDrive-Client abgleicht, meist „OneDrive“ im persönlichen "
            "Ordner). Fotos dort vollständig herunterladen lassen – Platzhalter werden nicht gelesen.");
  EXPECT_TRUE(folders->requests.back().startFolder);
  drain(m);
  EXPECT_EQ(m.db()->sources().size(), 2u);
}

// Folders have to be compared by where they lead and not by spelling; otherwise a link could
// register a folder twice or slip one into the archive.
TEST_F(SourcesFixture, AFolderReachedThroughALinkIsTheFolderItLeadsTo) {
  for (const auto* folder : {"karte/DCIM/100CANON", "speicher/nas/2020", "anderes"})
    std::filesystem::create_directories(dir / folder);
  // `naslink` leads below the archive folder and `speicherlink` to its parent, so both directions
  // of overlap are covered through a link.
  for (const auto& [link, target] : std::vector<std::pair<const char*, const char*>>{
           {"camlink", "karte/DCIM"}, {"sublink", "karte/DCIM/100CANON"}, {"naslink", "speicher/nas/2020"},
           {"speicherlink", "speicher"}})
    std::filesystem::create_directory_symlink(dir / target, dir / link);
  auto& m = start();
  // These two folders are registered first, and the rows below are judged against them.
  for (const auto& [kind, folder] : {std::pair{SourceKind::externalArchive, dir / "karte/DCIM"},
                                     std::pair{SourceKind::nas, dir / "speicher/nas"}}) {
    const auto before = m.sources().size();
    folders->answers = {folder};
    m.addSource(kind);
    ASSERT_TRUE(waitFor([&] { return m.sources().size() == before + 1; }));
  }
  // The name depends on the volume, so the expected refusal is built from the stored source.
  const auto camera = m.sourcesOfKind(SourceKind::externalArchive).at(0);
  const QString sameFolder = toQString("Dieser Ordner ist bereits als Quelle „" + camera.name + "“ eingerichtet.");
  const QString overlap = QStringLiteral("Ordner überschneidet sich mit „nas“ (Archiv). Archiv und Backup brauchen "
                                         "eigene, getrennte Ordner.");
  struct Row {
    const char* what;
    std::filesystem::path chosen;
    SourceKind kind;
    std::optional<QString> refusal;  ///< none: added
  };
  // Order matters, since the rows share one model and an accepted row stays registered for those
  // after it.
  const std::vector<Row> rows{
      {"the plain path", dir / "karte/DCIM", SourceKind::externalArchive, sameFolder},
      {"a trailing slash", (dir / "karte/DCIM").string() + "/", SourceKind::externalArchive, sameFolder},
      {"a link to it", dir / "camlink", SourceKind::externalArchive, sameFolder},
      {"a link to it, as another kind", dir / "camlink", SourceKind::googleTakeout, sameFolder},
      {"a link into the archive", dir / "naslink", SourceKind::externalArchive, overlap},
      {"a link around the archive", dir / "speicherlink", SourceKind::googleTakeout, overlap},
      // Input folders may nest.
      {"a link to a folder inside it", dir / "sublink", SourceKind::externalArchive, std::nullopt},
      {"a distinct folder", dir / "anderes", SourceKind::externalArchive, std::nullopt},
  };
  for (const auto& row : rows) {
    m.setErrorMessage(std::nullopt);
    // Taken anew for each row, because accepted rows raise the number.
    const auto before = m.sources().size();
    folders->answers = {row.chosen};
    m.addSource(row.kind);
    if (row.refusal) {
      ASSERT_TRUE(waitFor([&] { return m.errorMessage().has_value(); })) << row.what;
      EXPECT_EQ(m.errorMessage(), row.refusal) << row.what;
    } else {
      EXPECT_TRUE(waitFor([&] { return m.sources().size() == before + 1; })) << row.what;
      EXPECT_FALSE(m.errorMessage()) << row.what;
    }
  }
  drain(m);
  // Two sources from the start plus the two accepted rows make 4; each refused row must have added
  // nothing.
  EXPECT_EQ(m.db()->sources().size(), 4u);
}

// Removal must take away the source's rows and previews, keep those of the other source, and not
// touch a file on disk.
TEST_F(SourcesFixture, RemovingASourceCleansTheDatabaseAndLeavesItsFiles) {
  // The three pictures differ in size, so they have different bytes and become three contents with
  // one preview each.
  writeJPEG(dir / "nas/2020/01/A.jpg", 400, 300);
  writeJPEG(dir / "takeout/B.jpg", 300, 400);
  writeJPEG(dir / "takeout/sub/C.jpg", 320, 240, 70);
  scannedSource(SourceKind::nas, "Archiv", dir / "nas");
  const auto takeout = scannedSource(SourceKind::googleTakeout, "Takeout", dir / "takeout");
  // Taken before the removal, to compare the files byte by byte afterwards.
  const auto before = std::map<std::string, std::string>{{"B.jpg", readFile(dir / "takeout/B.jpg")},
                                                         {"sub/C.jpg", readFile(dir / "takeout/sub/C.jpg")}};
  auto& m = start();
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 2; }));
  for (const auto& [source, relPath] : {std::pair{m.archive()->id, std::string("2020/01/A.jpg")},
                                        {takeout, "B.jpg"}, {takeout, "sub/C.jpg"}})
    ASSERT_FALSE(thumbnail(contentOf(source, relPath), 320).isNull());
  // A delivered image does not prove that its file is written, so the preview files are awaited as
  // well.
  ASSERT_TRUE(waitFor([&] { return namesIn(thumbnails()).size() == 3; }));
  // A preview file is named after the content's SHA-256 in hex and the requested size, here
  // `<hash>_320.jpg`.
  const auto kept = hexString(*m.db()->sha256(contentOf(m.archive()->id, "2020/01/A.jpg"))) + "_320.jpg";

  m.removeSource(*m.db()->source(takeout));
  waitForJob();
  ASSERT_TRUE(m.message()) << toStdString(m.errorMessage().value_or(""));
  // The preview count is fixed at 2, one for each removed picture. The number of contents and the
  // database sizes before and after are matched by shape only.
  const QRegularExpression sentence(
      "^Quelle „Takeout“ entfernen: „Takeout“ entfernt, Datenbank bereinigt: \\d+ Inhalte und 2 Vorschauen "
      "gelöscht, \\S+ \\S+ → \\S+ \\S+\\. Dateien auf dem Datenträger sind unverändert\\.$");
  EXPECT_TRUE(sentence.match(*m.message()).hasMatch()) << toStdString(*m.message());

  EXPECT_FALSE(m.db()->source(takeout));
  EXPECT_EQ(m.db()->stats().contents, 1);
  // Compares the whole set, so both a leftover preview of the removed source and a lost one of the
  // archive would fail.
  EXPECT_EQ(namesIn(thumbnails()), std::set<std::string>{kept});
  for (const auto& [relPath, bytes] : before) EXPECT_EQ(readFile(dir / "takeout" / relPath), bytes) << relPath;
  ASSERT_TRUE(waitFor([&] { return m.sources().size() == 1; }));
}

// While another job runs, a removal drops the cached root but neither deletes the source nor
// queues itself for later.
TEST_F(SourcesFixture, RemovalWhileAJobRunsOnlyForgetsTheRoot) {
  writeJPEG(dir / "takeout/B.jpg", 300, 400);
  const auto takeout = scannedSource(SourceKind::googleTakeout, "Takeout", dir / "takeout");
  auto& m = start();
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
  // Asking for a path fills the root cache, without which the check after the removal would prove
  // nothing.
  ASSERT_EQ(urlOf(contentOf(takeout, "B.jpg")), dir / "takeout/B.jpg");
  ASSERT_TRUE(m.roots()->cached(takeout));

  std::promise<void> release;
  // A shared future can be copied into the job's closure, which then stays copyable. The job
  // blocks on it until the test sets the promise.
  auto released = release.get_future().share();
  m.run(QStringLiteral("Warten"), [released](OrrinDatabase&, const AppModel::Progress&, std::stop_token) {
    released.wait();
    return std::string("fertig");
  });
  m.removeSource(*m.db()->source(takeout));
  // No wait here: the root must be gone as soon as the call returns, while the job is still
  // blocked.
  EXPECT_FALSE(m.roots()->cached(takeout));
  EXPECT_EQ(m.job()->title, "Warten");
  release.set_value();
  waitForJob();
  EXPECT_EQ(m.message(), "Warten: fertig");
  // Checked after the job has ended, to show that the removal did not run late.
  EXPECT_TRUE(m.db()->source(takeout));
}

TEST_F(SourcesFixture, AReassignedSourceIsReadFromItsNewFolder) {
  writeJPEG(dir / "alt/IMG_1.jpg", 640, 480);
  const auto id = scannedSource(SourceKind::googleTakeout, "Fotos", dir / "alt");
  auto& m = start();
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
  const auto content = contentOf(id, "IMG_1.jpg");
  ASSERT_EQ(urlOf(content), dir / "alt/IMG_1.jpg");  // the old root is cached now

  // After the rename the old path no longer exists, so a root still cached from before could not
  // deliver the file.
  std::filesystem::rename(dir / "alt", dir / "neu");
  folders->answers = {dir / "neu"};
  m.reassignSource(m.sources().at(0));
  ASSERT_TRUE(waitFor([&] { return m.sources().at(0).rootPath == (dir / "neu").string(); }));
  EXPECT_EQ(folders->requests.at(0).message, "Ordner für „Fotos“ erneut zuordnen");
  EXPECT_EQ(folders->requests.at(0).prompt, "Zuordnen");
  // The dialog still starts at the stored path, although that folder has been moved away.
  EXPECT_EQ(folders->requests.at(0).startFolder, dir / "alt");
  EXPECT_EQ(m.db()->auditLog(1)[0].action, "source.reassign");
  EXPECT_TRUE(SourceAccess::isBookmarkedFolder(m.sources().at(0), false, dir / "neu"));

  // No new scan is needed: files are stored relative to the root, so `IMG_1.jpg` under `alt`
  // becomes `IMG_1.jpg` under `neu`, with the same content id.
  EXPECT_EQ(urlOf(content), dir / "neu/IMG_1.jpg");
  EXPECT_FALSE(thumbnail(content, 320).isNull());
  EXPECT_FALSE(m.errorMessage());
}

// --- Photo library ------------------------------------------------------------------

struct PhotosFixture : SourcesFixture {
  // May use `dir`, because the base fixture is constructed before this member.
  std::filesystem::path libraryDir = dir / "Mediathek";

  /// A library folder with one photo, whose access is `status`.
  std::shared_ptr<PhotoLibrary> library(const std::string& status) {
    // The 500 bytes match the `fileSize` given in the description below.
    writeFile(libraryDir / "media/IMG_1.JPG", content(500));
    // The answer to the access prompt equals the current status, so asking for access changes
    // nothing.
    const json description{
        {"access", {{"status", status}, {"promptAnswer", status}}},
        {"assets", json::array({{{"localIdentifier", "A1/L0/001"},
                                 {"creationDate", 1.6e9},
                                 {"mediaType", 1},
                                 {"resources", json::array({{{"type", 1},
                                                             {"originalFilename", "IMG_1.JPG"},
                                                             {"uti", "public.jpeg"},
                                                             {"data", "media/IMG_1.JPG"},
                                                             {"fileSize", 500}}})}}})}};
    writeFile(libraryDir / "library.json", description.dump());
    return std::make_shared<SystemPhotoLibrary>(std::make_shared<FolderPhotoPlatform>(libraryDir));
  }

  AppModel& startWith(std::shared_ptr<PhotoLibrary> photos) {
    auto p = ports();
    // The port hands out the same library on every call.
    p.photoLibrary = [photos] { return photos; };
    return start(std::move(p));
  }
};

TEST_F(PhotosFixture, TheLibraryIsRegisteredOnceAndEveryConnectionScansIt) {
  auto& m = startWith(library("authorized"));
  EXPECT_FALSE(m.applePhotos());
  // Two requests in a row, by different ways, must still leave a single stored source.
  m.addSource(SourceKind::applePhotos);
  m.connectApplePhotos();
  waitForJob();
  const QString scanned = "Scan Apple Fotos: 1 Asset mit 1 Ressource erfasst, 0 ohne Original. Als Nächstes "
                          "„Originale prüfen“.";
  EXPECT_EQ(m.message(), scanned);
  EXPECT_EQ(m.photosAccess(), PhotosAccess::full);
  ASSERT_EQ(stored(SourceKind::applePhotos).size(), 1u);
  EXPECT_EQ(stored(SourceKind::applePhotos)[0].name, "Apple Fotos");
  // The library has no folder, so no path is stored and no folder dialog appears.
  EXPECT_FALSE(stored(SourceKind::applePhotos)[0].rootPath);
  EXPECT_TRUE(folders->requests.empty());

  // Without this, `waitForJob` could return on the message of the first scan, before the second
  // has begun.
  m.setMessage(std::nullopt);
  m.connectApplePhotos();
  waitForJob();
  EXPECT_EQ(m.message(), scanned);
  EXPECT_EQ(stored(SourceKind::applePhotos).size(), 1u);
  EXPECT_EQ(m.applePhotos()->id, stored(SourceKind::applePhotos)[0].id);
}

TEST_F(PhotosFixture, WithoutAccessTheLibraryIsNotConnected) {
  struct Case {
    std::shared_ptr<PhotoLibrary> photos;
    PhotosAccess access;
  };
  // One library that is not available at all and one whose access is denied. They end alike and
  // differ only in the text shown.
  const Case cases[] = {{unavailablePhotoLibrary(), PhotosAccess::restricted},
                        {library("denied"), PhotosAccess::denied}};
  for (const auto& c : cases) {
    auto& m = startWith(c.photos);
    m.connectApplePhotos();
    ASSERT_TRUE(waitFor([&] { return m.message().has_value(); }));
    EXPECT_EQ(m.message(), "Apple Fotos nicht verbunden: " + toQString(title(c.access)) + ". " +
                               toQString(explanation(c.access)));
    EXPECT_TRUE(m.messageIsWarning());
    EXPECT_EQ(m.photosAccess(), c.access);
    // A connection that went ahead despite the refusal would have started its job or stored its
    // source by now.
    drain(m);
    EXPECT_FALSE(m.job());
    EXPECT_TRUE(m.db()->sources().empty());
    // Ends this model before the next case starts its own; `m` must not be used after this.
    model.reset();
  }
}
