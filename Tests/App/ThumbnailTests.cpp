/*
 * Exercises how the app model finds a picture or file for a content ID, with real databases,
 * folders and photo libraries behind it. Each test fills the database through its own connection
 * first, then starts the model on it, looks up the content by relative path and waits for the
 * asynchronous answer. The cases cover shared reads, the memory and disk caches, damaged files, an
 * offline archive, the size limit on library copies and a library that hangs. Scanning comes
 * before the start, so the contents are already there when the model is asked.
 */
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>

#include "AppFixture.hpp"
#include "QtConversions.hpp"
#include "Providers/FolderPhotoPlatform.hpp"
#include "Providers/PhotosProvider.hpp"
#include "Providers/SystemPhotoLibrary.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Support/MediaFixtures.hpp"

using namespace orrin;
using namespace orrin::test;
using json = nlohmann::json;

// contentOf, cacheName and thumbnail go through the running model and need start() first. The
// scanning helpers open the database by its URL instead and are called before it.
struct ThumbnailFixture : AppFixture {
  /// An archive folder with the given files, scanned; returns the model.
  AppModel& startWithScannedArchive() {
    {
      // The inner block closes this connection before start() has the model open the same
      // database.
      OrrinDatabase db(databaseURL());
      const auto id = db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(), std::nullopt, std::nullopt,
                                   std::nullopt);
      InventoryService(db, 2).scan(*db.source(id), {});
    }
    auto& m = start();
    EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
    return m;
  }

  // Asks each source for the path and returns the first file that already has a content. A source
  // that knows the path but has no content for it is passed over. If none matches, the test is
  // marked as failed but runs on with 0.
  std::int64_t contentOf(const std::string& relPath) {
    for (const auto& row : model->db()->sources())
      if (const auto fileID = model->db()->fileID(row.id, relPath))
        if (const auto file = model->db()->file(*fileID); file && file->contentID) return *file->contentID;
    ADD_FAILURE() << "no content for " << relPath;
    return 0;
  }

  /// Adds the photo library as a source and scans and hashes it.
  void scanLibrary(PhotoLibrary& library) {
    OrrinDatabase db(databaseURL());
    // Unlike the archive, this source has no folder path: its bytes come through the library given
    // to the provider.
    const auto photos = db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
    PhotosProvider provider(db, library);
    // The order matters: hashing works on the resources the scan has recorded, and contentOf finds
    // a library resource only once it has a content.
    provider.scan(*db.source(photos), 100, {});
    provider.hashResources(*db.source(photos), false, 100, {}, {});
  }

  /// The cache file a thumbnail of the content is written to.
  std::string cacheName(std::int64_t contentID, int size) {
    // The size in the name is the one asked for, so a request for 320 ends in _320.jpg. The
    // content must exist in the database, because its digest is dereferenced unchecked.
    return hexString(*model->db()->sha256(contentID)) + "_" + std::to_string(size) + ".jpg";
  }

  // Turns the asynchronous request into a blocking call. The optional separates two outcomes: a
  // callback that delivers a null image returns that image without a failure, while a callback
  // that never comes fails the expectation and yields a null image too.
  QImage thumbnail(std::int64_t contentID, int size) {
    std::optional<QImage> image;
    model->thumbnail(contentID, size, model.get(), [&](QImage i) { image = i; });
    EXPECT_TRUE(waitFor([&] { return image.has_value(); }));
    return image.value_or(QImage());
  }
};

TEST_F(ThumbnailFixture, MadeOnceThenServedFromMemoryAndPrunedByDigest) {
  writeJPEG(dir / "nas/2021/03/IMG_1.jpg", 1200, 800);
  // A foreign file in the thumbnail folder, which pruning has to leave alone at the end of the
  // test.
  writeFile(dir / "thumbs/notes.txt", "not ours");
  auto& m = startWithScannedArchive();
  const auto id = contentOf("2021/03/IMG_1.jpg");

  // Two screens asking at once (the grid and the inspector) both get the
  // picture of one read; one that went away meanwhile is not called.
  std::optional<QImage> first, second;
  bool goneCalled = false;
  {
    // The context object dies at the end of this block, while the read may still be under way. The
    // flag lives outside the block, so a callback that came anyway would be recorded.
    QObject gone;
    m.thumbnail(id, 320, &gone, [&](QImage) { goneCalled = true; });
  }
  m.thumbnail(id, 320, &m, [&](QImage i) { first = i; });
  m.thumbnail(id, 320, &m, [&](QImage i) { second = i; });
  ASSERT_TRUE(waitFor([&] { return first && second; }));
  EXPECT_FALSE(goneCalled);
  const auto image = *first;
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(second->size(), image.size());
  // 1200 by 800 is fitted to a longer side of 320, which makes the other side about 213; only the
  // exact side is compared.
  EXPECT_EQ(std::max(image.width(), image.height()), 320);
  const auto digest = hexString(*m.db()->sha256(id));
  const auto cached = thumbnails() / (digest + "_320.jpg");
  // The picture may be delivered before its cache file is written, so the file is waited for
  // separately.
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(cached); }));
  EXPECT_FALSE(QImage(toQString(cached)).isNull());

  // The second request comes from memory at once, whatever the size.
  std::filesystem::remove(dir / "nas/2021/03/IMG_1.jpg");
  std::optional<QImage> again;
  m.thumbnail(id, 160, &m, [&](QImage i) { again = i; });
  // There is no waiting here on purpose: the callback must have run inside the call itself. The
  // request for 160 gets the 320 picture unscaled, as the next check shows.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), image.size());

  // The set names the digests to keep and the result counts the files removed. With this digest
  // listed nothing goes; with an empty set the one _320.jpg goes, and notes.txt is neither counted
  // nor deleted.
  EXPECT_EQ(AppModel::pruneThumbnailCache(thumbnails(), {digest}), 0);
  EXPECT_EQ(AppModel::pruneThumbnailCache(thumbnails(), {}), 1);
  EXPECT_EQ(namesIn(thumbnails()), std::set<std::string>{"notes.txt"});
}

TEST_F(ThumbnailFixture, DamagedFilesAndUnwritableCacheStillAnswer) {
  writeJPEG(dir / "nas/good.jpg", 640, 480);
  writeFile(dir / "nas/broken.jpg", "\xff\xd8\xff\xe0 nur ein Anfang");
  writeFile(dir / "nas/clip.mov", "kein Film");
  auto& m = startWithScannedArchive();
  // Hashing needs only bytes, so files that cannot be decoded still have a content to ask for. The
  // answer is a null image, and so it is for an ID the database does not know; in each case the
  // callback must still come.
  EXPECT_TRUE(thumbnail(contentOf("broken.jpg"), 320).isNull());
  EXPECT_TRUE(thumbnail(contentOf("clip.mov"), 320).isNull());
  EXPECT_TRUE(thumbnail(999'999, 320).isNull());

  // Without write permission the cache file cannot be created, yet the picture itself must arrive.
  // The permissions are restored before the result is checked, so the folder is writable again
  // whatever the outcome.
  std::filesystem::permissions(thumbnails(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const auto image = thumbnail(contentOf("good.jpg"), 200);
  std::filesystem::permissions(thumbnails(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(image.isNull());
  (void)m;
}

TEST_F(ThumbnailFixture, FileActionsFindTheFileOrSayWhyNot) {
  writeJPEG(dir / "nas/a b.jpg", 64, 64);
  auto& m = startWithScannedArchive();
  const auto id = contentOf("a b.jpg");

  // An ID without a file is skipped as long as another one in the request has a file; on its own,
  // as in the next call, it leads to the warning.
  m.revealContents({id, 424242});
  ASSERT_TRUE(waitFor([&] { return !desktop->revealed.empty(); }));
  EXPECT_EQ(desktop->revealed[0], std::vector<std::filesystem::path>{dir / "nas/a b.jpg"});

  m.revealContents({424242});
  ASSERT_TRUE(waitFor([&] { return m.message().has_value(); }));
  EXPECT_EQ(m.message(), "Keine Datei im Dateisystem gefunden (nur in Apple Fotos vorhanden).");
  EXPECT_TRUE(m.messageIsWarning());

  desktop->opens = false;
  // Clears the earlier warning, which would otherwise satisfy the next wait before openContent has
  // answered.
  m.setMessage(std::nullopt);
  m.openContent(id);
  ASSERT_TRUE(waitFor([&] { return m.message().has_value(); }));
  EXPECT_EQ(m.message(), "Keine App kann „a b.jpg“ öffnen – „Öffnen mit …“ wählen, z. B. VLC.");

  // Naming an application takes another route: the desktop records the path together with the
  // application's ID, even though opens is still false.
  m.openContent(id, DesktopApplication{.id = "vlc.desktop", .name = "VLC", .exec = "vlc %U"});
  ASSERT_TRUE(waitFor([&] { return !desktop->openedWith.empty(); }));
  EXPECT_EQ(desktop->openedWith[0].first, dir / "nas/a b.jpg");
  EXPECT_EQ(desktop->openedWith[0].second, "vlc.desktop");
}

TEST_F(ThumbnailFixture, ThePhotoLibraryStandsInWhenTheArchiveIsOffline) {
  writeJPEG(dir / "nas/IMG_1.jpg", 800, 600);
  // The library gets exactly the bytes of the archive file, so both hash to the same content. That
  // shared content, not the file name, which differs in case, lets one copy replace the other.
  const auto bytes = readFile(dir / "nas/IMG_1.jpg");
  auto library = std::make_shared<InMemoryPhotoLibrary>();
  library->add(PhotoAssetInfo("A1/L0/001", 1.6e9, 1.6e9, 800, 600,
                              {{.kind = PhotoResourceKind::photo,
                                .fileName = "IMG_1.JPG",
                                .expectedSize = static_cast<std::int64_t>(bytes.size())}},
                              "photo", {}, std::nullopt, false));
  library->setData("A1/L0/001", PhotoResourceKind::photo, "IMG_1.JPG", Bytes(bytes.begin(), bytes.end()));
  {
    OrrinDatabase db(databaseURL());
    const auto nas = db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(), std::nullopt, std::nullopt,
                                  std::nullopt);
    InventoryService(db, 2).scan(*db.source(nas), {});
  }
  scanLibrary(*library);
  // The archive is unplugged before the model starts.
  std::filesystem::rename(dir / "nas", dir / "unplugged");
  auto p = ports();
  p.photoLibrary = [library] { return library; };
  auto& m = start(std::move(p));
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 2; }));
  const auto id = contentOf("IMG_1.jpg");

  const auto image = thumbnail(id, 320);
  ASSERT_FALSE(image.isNull());
  // 800 by 600 is wider than high, so the width is the side that is fitted to 320.
  EXPECT_EQ(image.width(), 320);
  const auto cached = thumbnails() / (hexString(*m.db()->sha256(id)) + "_320.jpg");
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(cached); }));
  // Only the cache file stays: the library's bytes went through a temporary file.
  EXPECT_EQ(namesIn(thumbnails()), std::set<std::string>{cached.filename().string()});
  // A photo-library copy has no file to show.
  m.revealContents({id});
  // The message marks the end of the request; only after it does an empty list of revealed files
  // prove anything.
  ASSERT_TRUE(waitFor([&] { return m.message().has_value(); }));
  EXPECT_TRUE(desktop->revealed.empty());
}

// A library that keeps its resources as files on this machine has them read
// in place: a video far above the copy limit still shows its first frame and
// a photo its picture, nothing is requested from the library or changed in
// its folder, and the thumbnail folder keeps only the thumbnails.
TEST_F(ThumbnailFixture, LibraryFilesAreReadInPlaceWhateverTheirSize) {
  // One second of a generated 160 by 120 test pattern, encoded as H.264, so the test needs no
  // video file of its own.
  const auto clip = makeSharedClip("plain.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1",
                                                 "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  ASSERT_FALSE(clip.empty());
  const auto libraryDir = dir / "Mediathek";
  std::filesystem::create_directories(libraryDir / "media");
  std::filesystem::copy_file(clip, libraryDir / "media/IMG_2.MOV");
  writeJPEG(libraryDir / "media/IMG_1.JPG", 800, 600);
  // Builds one entry of library.json. The type number serves both the asset and its single
  // resource, 1 for the photo and 2 for the video. The data path is relative to the library
  // folder, and the size is read from disk, so the media file must exist before this is called.
  const auto asset = [&](const std::string& id, int type, const std::string& name, const std::string& uti) {
    const json resource{{"type", type},
                        {"originalFilename", name},
                        {"uti", uti},
                        {"data", "media/" + name},
                        {"fileSize", std::filesystem::file_size(libraryDir / "media" / name)}};
    return json{{"localIdentifier", id}, {"creationDate", 1.6e9}, {"mediaType", type}, {"resources", {resource}}};
  };
  writeFile(libraryDir / "library.json",
            json{{"assets",
                  {asset("A1/L0/001", 1, "IMG_1.JPG", "public.jpeg"),
                   asset("A2/L0/001", 2, "IMG_2.MOV", "com.apple.quicktime-movie")}}}
                .dump());
  const auto platform = std::make_shared<FolderPhotoPlatform>(libraryDir);
  const auto library = std::make_shared<SystemPhotoLibrary>(platform);
  scanLibrary(*library);
  // Maps each file's path to its bytes, so that comparing two snapshots reveals an added, removed,
  // renamed or altered file.
  const auto contents = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(libraryDir))
      if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path());
    return files;
  };
  const auto requests = [&] {
    return platform->requestCount("A1/L0/001", 1, "IMG_1.JPG") + platform->requestCount("A2/L0/001", 2, "IMG_2.MOV");
  };
  const auto before = contents();
  // Scanning and hashing may have made requests of their own, so the test compares with this count
  // instead of expecting zero.
  const int requested = requests();

  auto p = ports();
  p.photoLibrary = [library] { return library; };
  // The second argument is the copy limit in bytes, the same one LibraryCopiesStayWithinTheLimit
  // takes from a file's size.
  auto& m = start(std::move(p), 1000);
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
  std::set<std::string> cached;
  // Both sizes lie below the longer side of their source, 800 for the photo and 160 for the clip,
  // so each thumbnail is scaled down to exactly the size asked for.
  for (const auto& [id, kind, name, size] : {std::tuple{"A1/L0/001", PhotoResourceKind::photo, "IMG_1.JPG", 320},
                                             std::tuple{"A2/L0/001", PhotoResourceKind::video, "IMG_2.MOV", 80}}) {
    const auto content = contentOf(*PhotosProvider::relPath(id, kind, name));
    const auto image = thumbnail(content, size);
    EXPECT_EQ(std::max(image.width(), image.height()), size) << name;
    cached.insert(cacheName(content, size));
  }
  // Comparing the whole set of names also rules out a copied photo or video left beside the
  // thumbnails.
  EXPECT_TRUE(waitFor([&] { return namesIn(thumbnails()) == cached; }));
  EXPECT_EQ(requests(), requested);
  EXPECT_EQ(contents(), before);
}

// A library without files of its own hands out only whole resources: one is
// copied for its thumbnail only when the size the library reports is within
// the limit, and no copy stays in the thumbnail folder.
TEST_F(ThumbnailFixture, LibraryCopiesStayWithinTheLimit) {
  // Writes the picture outside any library and returns its bytes; the library in this test holds
  // them in memory only.
  const auto jpeg = [&](const std::string& name, int width, int height, unsigned seed) {
    writeJPEG(dir / name, width, height, 85, seed);
    const auto bytes = readFile(dir / name);
    return Bytes(bytes.begin(), bytes.end());
  };
  // sizeReported decides whether the library states the size of the resource, and shown whether a
  // thumbnail is expected.
  struct Case {
    const char* asset;
    Bytes bytes;
    bool sizeReported;
    bool shown;
  };
  const std::vector<Case> cases{
      {"A1/L0/001", jpeg("small.jpg", 400, 300, 1), true, true},   // at the limit
      {"A2/L0/001", jpeg("large.jpg", 1600, 1200, 2), true, false},  // above it
      {"A3/L0/001", jpeg("unsized.jpg", 200, 150, 3), false, false},  // size unknown
  };
  // The limit is the exact byte count of small.jpg, so the first case shows that the bound is
  // inclusive. The unsized picture has fewer pixels than that one and is still refused, because a
  // size that is not reported cannot be checked.
  const auto limit = static_cast<std::int64_t>(cases[0].bytes.size());
  auto library = std::make_shared<InMemoryPhotoLibrary>();
  for (const auto& c : cases) {
    std::optional<std::int64_t> reported;
    if (c.sizeReported) reported = static_cast<std::int64_t>(c.bytes.size());
    library->add(PhotoAssetInfo(c.asset, 1.6e9, 1.6e9, 0, 0,
                                {{.kind = PhotoResourceKind::photo, .fileName = "IMG.JPG", .expectedSize = reported}},
                                "photo", {}, std::nullopt, false));
    library->setData(c.asset, PhotoResourceKind::photo, "IMG.JPG", c.bytes);
  }
  scanLibrary(*library);
  auto p = ports();
  p.photoLibrary = [library] { return library; };
  auto& m = start(std::move(p), limit);
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
  std::set<std::string> cached;
  for (const auto& c : cases) {
    const auto content = contentOf(*PhotosProvider::relPath(c.asset, PhotoResourceKind::photo, "IMG.JPG"));
    EXPECT_EQ(!thumbnail(content, 160).isNull(), c.shown) << c.asset;
    if (c.shown) cached.insert(cacheName(content, 160));
  }
  // Refused cases add no name to the set, so equality means that they left neither a thumbnail nor
  // a copy behind.
  EXPECT_TRUE(waitFor([&] { return namesIn(thumbnails()) == cached; }));
}

// A library whose folder stops answering costs its thumbnail, not the
// thread that asked: the read is given up at the probe timeout and the
// picture comes once the library answers again.
TEST_F(ThumbnailFixture, ALibraryThatStopsAnsweringGivesUpItsThumbnailAtTheProbeTimeout) {
  writeJPEG(dir / "photo.jpg", 400, 300, 85, 1);
  const auto bytes = readFile(dir / "photo.jpg");
  auto library = std::make_shared<InMemoryPhotoLibrary>();
  library->add(PhotoAssetInfo("A1/L0/001", 1.6e9, 1.6e9, 0, 0,
                              {{.kind = PhotoResourceKind::photo, .fileName = "IMG.JPG",
                                .expectedSize = static_cast<std::int64_t>(bytes.size())}},
                              "photo", {}, std::nullopt, false));
  library->setData("A1/L0/001", PhotoResourceKind::photo, "IMG.JPG", Bytes(bytes.begin(), bytes.end()));
  scanLibrary(*library);
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  // Shared ownership keeps the gate alive for a reader that is still waiting in the hook after its
  // read has been given up.
  auto gate = std::make_shared<Gate>();
  // Installed only after scanLibrary, whose hashing reads the same resource and would otherwise
  // block on the closed gate. Once the gate is open, later reads pass the predicate without
  // waiting.
  library->setReadHook([gate](const std::string&, PhotoResourceKind, const std::string&) {
    std::unique_lock lock(gate->mutex);
    gate->opened.wait(lock, [&] { return gate->open; });
  });
  auto p = ports();
  // The factor stretches the timeout for slow test builds.
  p.probeTimeout = std::chrono::milliseconds(300) * ORRIN_TEST_SLOWDOWN;
  p.photoLibrary = [library] { return library; };
  auto& m = start(std::move(p));
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
  const auto content = contentOf(*PhotosProvider::relPath("A1/L0/001", PhotoResourceKind::photo, "IMG.JPG"));

  // The gate is still closed, so this null image can only come from giving up the read; a request
  // that hung would fail inside thumbnail() instead.
  EXPECT_TRUE(thumbnail(content, 160).isNull());
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  // Each round makes a new request rather than waiting for one callback, because an attempt soon
  // after the gate opens may still come back empty.
  EXPECT_TRUE(waitFor([&] { return !thumbnail(content, 160).isNull(); }));
}
