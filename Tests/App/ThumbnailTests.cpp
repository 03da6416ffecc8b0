#include "AppFixture.hpp"
#include "QtConversions.hpp"
#include "Providers/PhotosProvider.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Support/InMemoryPhotoLibrary.hpp"
#include "Support/MediaFixtures.hpp"

using namespace orrin;
using namespace orrin::test;

struct ThumbnailFixture : AppFixture {
  /// An archive folder with the given files, scanned; returns the model.
  AppModel& startWithScannedArchive() {
    {
      OrrinDatabase db(databaseURL());
      const auto id = db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(), std::nullopt, std::nullopt,
                                   std::nullopt);
      InventoryService(db, 2).scan(*db.source(id), {});
    }
    auto& m = start();
    EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
    return m;
  }

  std::int64_t contentOf(const std::string& relPath) {
    for (const auto& row : model->db()->sources())
      if (const auto fileID = model->db()->fileID(row.id, relPath))
        if (const auto file = model->db()->file(*fileID); file && file->contentID) return *file->contentID;
    ADD_FAILURE() << "no content for " << relPath;
    return 0;
  }

  QImage thumbnail(std::int64_t contentID, int size) {
    std::optional<QImage> image;
    model->thumbnail(contentID, size, model.get(), [&](QImage i) { image = i; });
    EXPECT_TRUE(waitFor([&] { return image.has_value(); }));
    return image.value_or(QImage());
  }
};

TEST_F(ThumbnailFixture, MadeOnceThenServedFromMemoryAndPrunedByDigest) {
  writeJPEG(dir / "nas/2021/03/IMG_1.jpg", 1200, 800);
  writeFile(dir / "thumbs/notes.txt", "not ours");
  auto& m = startWithScannedArchive();
  const auto id = contentOf("2021/03/IMG_1.jpg");

  const auto image = thumbnail(id, 320);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(std::max(image.width(), image.height()), 320);
  const auto digest = hexString(*m.db()->sha256(id));
  const auto cached = thumbnails() / (digest + "_320.jpg");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(cached); }));
  EXPECT_FALSE(QImage(toQString(cached)).isNull());

  // The second request comes from memory at once, whatever the size.
  std::filesystem::remove(dir / "nas/2021/03/IMG_1.jpg");
  std::optional<QImage> again;
  m.thumbnail(id, 160, &m, [&](QImage i) { again = i; });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), image.size());

  EXPECT_EQ(AppModel::pruneThumbnailCache(thumbnails(), {digest}), 0);
  EXPECT_EQ(AppModel::pruneThumbnailCache(thumbnails(), {}), 1);
  EXPECT_EQ(namesIn(thumbnails()), std::set<std::string>{"notes.txt"});
}

TEST_F(ThumbnailFixture, DamagedFilesAndUnwritableCacheStillAnswer) {
  writeJPEG(dir / "nas/good.jpg", 640, 480);
  writeFile(dir / "nas/broken.jpg", "\xff\xd8\xff\xe0 nur ein Anfang");
  writeFile(dir / "nas/clip.mov", "kein Film");
  auto& m = startWithScannedArchive();
  EXPECT_TRUE(thumbnail(contentOf("broken.jpg"), 320).isNull());
  EXPECT_TRUE(thumbnail(contentOf("clip.mov"), 320).isNull());
  EXPECT_TRUE(thumbnail(999'999, 320).isNull());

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

  m.revealContents({id, 424242});
  ASSERT_TRUE(waitFor([&] { return !desktop->revealed.empty(); }));
  EXPECT_EQ(desktop->revealed[0], std::vector<std::filesystem::path>{dir / "nas/a b.jpg"});

  m.revealContents({424242});
  ASSERT_TRUE(waitFor([&] { return m.message().has_value(); }));
  EXPECT_EQ(m.message(), "Keine Datei im Dateisystem gefunden (nur in Apple Fotos vorhanden).");
  EXPECT_TRUE(m.messageIsWarning());

  desktop->opens = false;
  m.setMessage(std::nullopt);
  m.openContent(id);
  ASSERT_TRUE(waitFor([&] { return m.message().has_value(); }));
  EXPECT_EQ(m.message(), "Keine App kann „a b.jpg“ öffnen – „Öffnen mit …“ wählen, z. B. VLC.");

  m.openContent(id, DesktopApplication{.id = "vlc.desktop", .name = "VLC", .exec = "vlc %U"});
  ASSERT_TRUE(waitFor([&] { return !desktop->openedWith.empty(); }));
  EXPECT_EQ(desktop->openedWith[0].first, dir / "nas/a b.jpg");
  EXPECT_EQ(desktop->openedWith[0].second, "vlc.desktop");
}

TEST_F(ThumbnailFixture, ThePhotoLibraryStandsInWhenTheArchiveIsOffline) {
  writeJPEG(dir / "nas/IMG_1.jpg", 800, 600);
  const auto bytes = readFile(dir / "nas/IMG_1.jpg");
  auto library = std::make_shared<InMemoryPhotoLibrary>();
  library->add(PhotoAssetInfo("A1/L0/001", 1.6e9, 1.6e9, 800, 600,
                              {{.kind = PhotoResourceKind::photo, .fileName = "IMG_1.JPG"}}, "photo", {},
                              std::nullopt, false));
  library->setData("A1/L0/001", PhotoResourceKind::photo, "IMG_1.JPG", Bytes(bytes.begin(), bytes.end()));
  {
    OrrinDatabase db(databaseURL());
    const auto nas = db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(), std::nullopt, std::nullopt,
                                  std::nullopt);
    InventoryService(db, 2).scan(*db.source(nas), {});
    const auto photos = db.addSource(SourceKind::applePhotos, "Apple Fotos", std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
    PhotosProvider provider(db, *library);
    provider.scan(*db.source(photos), 100, {});
    provider.hashResources(*db.source(photos), false, 100, {}, {});
  }
  // The archive is unplugged before the model starts.
  std::filesystem::rename(dir / "nas", dir / "unplugged");
  auto p = ports();
  p.photoLibrary = [library] { return library; };
  auto& m = start(std::move(p));
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 2; }));
  const auto id = contentOf("IMG_1.jpg");

  const auto image = thumbnail(id, 320);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 320);
  const auto cached = thumbnails() / (hexString(*m.db()->sha256(id)) + "_320.jpg");
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(cached); }));
  // Only the cache file stays: the library's bytes went through a temporary file.
  EXPECT_EQ(namesIn(thumbnails()), std::set<std::string>{cached.filename().string()});
  // A photo-library copy has no file to show.
  m.revealContents({id});
  ASSERT_TRUE(waitFor([&] { return m.message().has_value(); }));
  EXPECT_TRUE(desktop->revealed.empty());
}
