/*
 * Builds small trees in temporary folders, scans them, and compares the batches handed to the
 * callback and the returned result with exact expectations. The scan() helper joins the batches
 * into one value but keeps their sizes, so order, batching and totals can be checked from a single
 * run. Tests about cancellation and throwing callbacks call the scanner directly, because they
 * need callbacks of their own. Tests that change mounts or capabilities do so on a separate
 * thread, which keeps the change away from the other tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "ScannerEngine/DirectoryScanner.hpp"
#include "Support/TempDir.hpp"
#include "Support/ThreadCapabilities.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace {

/// What one scan handed over.
struct Scanned {
  DirectoryScanner::Result result;
  // One element per callback call, since joining the batches into entries loses their boundaries.
  std::vector<std::size_t> batchSizes;
  std::vector<ScannedEntry> entries;

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.relPath);
    return out;
  }
};

// The callback fills a local by reference, so this relies on the scanner making no further calls
// once its scan() has returned.
Scanned scan(const fs::path& root, const DirectoryScanner& scanner = DirectoryScanner(),
             std::stop_token stop = {}) {
  Scanned out;
  out.result = scanner.scan(
      root,
      [&](std::vector<ScannedEntry> batch) {
        out.batchSizes.push_back(batch.size());
        for (auto& e : batch) out.entries.push_back(std::move(e));
      },
      stop);
  return out;
}

// Callers name folders that do not exist yet and rely on writeFile to create them. The default
// single byte is no valid picture, so a recorded .jpg also shows that the content is not checked.
void touch(const fs::path& path, const std::string& bytes = "x") { test::writeFile(path, bytes); }

class ProbeByName : public PlaceholderProbe {
 public:
  bool isPlaceholder(const fs::path& path) const override {
    // Only the last path component counts: a folder named cloud does not turn the files in it into
    // placeholders.
    return path.filename().string().starts_with("cloud");
  }
};

}  // namespace

TEST(DirectoryScannerTest, HandsOverFullBatchesThenTheRest) {
  // The default batch size is 500. Exactly 500 files must not be followed by an empty batch, no
  // files means no call at all, and 1201 files split into 500 + 500 + 201.
  const struct {
    int files;
    std::vector<std::size_t> batches;
  } rows[] = {
      {0, {}},
      {500, {500}},
      {501, {500, 1}},
      {1201, {500, 500, 201}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.files);
    test::TempDir dir;
    // Spreads the files over the folders 0, 1 and 2. With 500 files these hold 167, 167 and 166,
    // so a full batch only comes about if it is carried on from one folder to the next.
    for (int i = 0; i < row.files; ++i)
      touch(dir / std::to_string(i % 3) / ("IMG_" + std::to_string(i) + ".jpg"));
    const auto scanned = scan(dir.path());
    EXPECT_EQ(scanned.batchSizes, row.batches);
    // The fields not named keep their defaults, so an unexpected error or JSON path also breaks
    // the equality.
    EXPECT_EQ(scanned.result, (DirectoryScanner::Result{.mediaCount = row.files}));
  }
}

TEST(DirectoryScannerTest, RecordsFilesDepthFirstInByteOrderWithStatus) {
  test::TempDir dir;
  for (const auto* path : {"ä.jpg", "a.jpg", "a b.jpg", "a/x.jpg", "Z/1.mov", "B.jpg"}) touch(dir / path);
  touch(dir / "a/x.jpg", "12345");
  // The first element is the access time, left alone by UTIME_OMIT. The second is the modification
  // time: 250000000 ns are 0.25 s, which a double holds exactly, so the comparison below needs no
  // tolerance.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a/x.jpg").c_str(), times, 0), 0);

  const auto scanned = scan(dir.path());
  // Names are compared within their folder, not as whole paths: folder "a" is a prefix of "a
  // b.jpg" and so comes first, though by whole path "a/x.jpg" would sort last of the three, as '/'
  // follows both ' ' and '.'. Upper case precedes lower case, and the first byte of "ä" is above
  // ASCII.
  EXPECT_THAT(scanned.paths(), ElementsAre("B.jpg", "Z/1.mov", "a/x.jpg", "a b.jpg", "a.jpg", "ä.jpg"));
  EXPECT_EQ(scanned.entries[2], (ScannedEntry{.relPath = "a/x.jpg",
                                              .size = 5,
                                              .mtime = 1700000000.25,
                                              .availability = Availability::local}));
}

TEST(DirectoryScannerTest, SkipsHiddenTemporaryAndForeignMetadataNames) {
  // Folder names match by exact case, so "@EADIR" is kept, while extensions match in either case,
  // as "IMG_2.JPG" shows. A leading dot excludes a name even when its extension is a media type.
  const struct {
    const char* path;
    bool recorded;
  } rows[] = {
      {"@eaDir/SYNOFILE_THUMB_XL.jpg", false},
      {"2020/@eaDir/IMG_1.jpg/SYNOPHOTO_THUMB_M.jpg", false},
      {"2020/06/deep/@eaDir/x.jpg", false},
      {"@EADIR/kept.jpg", true},
      {"#recycle/a.jpg", false},
      {"$RECYCLE.BIN/a.jpg", false},
      {"System Volume Information/a.jpg", false},
      {"lost+found/a.jpg", false},
      {".tam-1234.tmp", false},
      {".tam-1234.jpg", false},
      {".hidden.jpg", false},
      {".thumbnails/a.jpg", false},
      {"notes.txt", false},
      {"foo.JSON", false},
      {"IMG_2.JPG", true},
      {"2020/06/IMG_3.heic", true},
      {"2020/IMG_3.aae", true},
  };
  test::TempDir dir;
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    touch(dir / row.path);
    if (row.recorded) expected.push_back(row.path);
  }
  const auto scanned = scan(dir.path());
  EXPECT_THAT(scanned.paths(), UnorderedElementsAreArray(expected));
  EXPECT_EQ(scanned.result.errors, 0);
}

TEST(DirectoryScannerTest, CollectsJSONForTakeoutWithoutRecordingIt) {
  test::TempDir dir;
  for (const auto* path : {"foo.JSON", "2020/IMG_1.jpg", "2020/IMG_1.jpg.json", "2020/IMG_1.jpg(1).json",
                           "@eaDir/x.json", ".meta.json", "2020/readme.txt"})
    touch(dir / path);
  const auto scanned = scan(dir.path(), DirectoryScanner(500, true));
  EXPECT_THAT(scanned.paths(), ElementsAre("2020/IMG_1.jpg"));
  // The JSON paths are in byte order too: '(' is 0x28 and '.' is 0x2E, so the "(1)" file comes
  // first. JSON files that are hidden or inside "@eaDir" are not collected.
  EXPECT_EQ(scanned.result, (DirectoryScanner::Result{
                                .mediaCount = 1,
                                .jsonPaths = {"2020/IMG_1.jpg(1).json", "2020/IMG_1.jpg.json", "foo.JSON"}}));
}

TEST(DirectoryScannerTest, NeverFollowsOrRecordsLinks) {
  test::TempDir dir, outside;
  touch(outside / "elsewhere.jpg");
  touch(dir / "real.jpg");
  touch(dir / "sub/in.jpg");
  // Relative targets resolve from the link's own folder, so "loop" leads back to the root and
  // "sub/up" to its parent. Following either would list the same files again.
  fs::create_directory_symlink(".", dir / "loop");
  fs::create_directory_symlink("..", dir / "sub/up");
  fs::create_directory_symlink(dir / "sub", dir / "sublink");
  fs::create_directory_symlink(outside.path(), dir / "outside");
  fs::create_symlink("real.jpg", dir / "linked.jpg");
  fs::create_symlink("missing.jpg", dir / "dangling.jpg");

  const auto scanned = scan(dir.path());
  EXPECT_THAT(scanned.paths(), ElementsAre("real.jpg", "sub/in.jpg"));
  EXPECT_EQ(scanned.result.errors, 0);
}

TEST(DirectoryScannerTest, EndsAFolderCycleWithoutRecursion) {
  test::TempDir dir;
  touch(dir / "a/photo.jpg");
  fs::create_directories(dir / "a/b/again");
  bool mounted = false;
  Scanned scanned;
  // A private mount namespace for this thread only: the bind mount vanishes with it.
  onOwnThread([&] {
    // The order matters: a new namespace can still share mount events with the old one, so the
    // tree is made private before the bind mount. The first step that fails ends the chain and
    // leaves mounted false.
    mounted = unshare(CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount((dir / "a").c_str(), (dir / "a/b/again").c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted) scanned = scan(dir.path());
  });
  // The skip returns from the enclosing function, so it has to stand outside the lambda to end the
  // test.
  if (!mounted) GTEST_SKIP() << "bind mounts need CAP_SYS_ADMIN";
  // Through the bind mount the photo is also reachable as a/b/again/photo.jpg. It must be listed
  // once, and meeting the folder again is not an error.
  EXPECT_THAT(scanned.paths(), ElementsAre("a/photo.jpg"));
  EXPECT_EQ(scanned.result.errors, 0);
}

TEST(DirectoryScannerTest, CountsUnreadableFoldersAndEntriesAsErrors) {
  // Without any permission the folder cannot be listed. With read but no search permission its
  // names can be listed, but the files behind them cannot be examined. Either way there is one
  // error and the scan goes on.
  const struct {
    const char* what;
    fs::perms mode;
  } rows[] = {
      {"folder that cannot be opened", fs::perms::none},
      {"folder whose entries cannot be examined", fs::perms::owner_read},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    touch(dir / "ok.jpg");
    touch(dir / "locked/photo.jpg");
    fs::permissions(dir / "locked", row.mode);
    onOwnThread([&] {
      // These capabilities bypass permission checks, so under root the locked folder would
      // otherwise be readable.
      dropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
      const auto scanned = scan(dir.path());
      EXPECT_THAT(scanned.paths(), ElementsAre("ok.jpg"));
      EXPECT_EQ(scanned.result.errors, 1);
    });
    // Emptying the folder needs write and search permission, so they return before dir goes out of
    // scope.
    fs::permissions(dir / "locked", fs::perms::owner_all);
  }
}

TEST(DirectoryScannerTest, KeepsNamesThatAreNotUTF8ByteForByte) {
  test::TempDir dir;
  // Neither name is valid UTF-8: 0xC3 needs a continuation byte, which '(' is not, and 0xFF and
  // 0xFE never occur in it.
  const std::string folder = "\xc3(", file = "\xff\xfe-Bild.jpg";
  touch(dir / folder / file, "abc");
  const auto scanned = scan(dir.path());
  ASSERT_THAT(scanned.paths(), ElementsAre(folder + "/" + file));
  const int fd = ::open((dir / scanned.entries[0].relPath).c_str(), O_RDONLY | O_NOFOLLOW);
  EXPECT_GE(fd, 0) << "the recorded path opens the file again";
  if (fd >= 0) ::close(fd);
}

TEST(DirectoryScannerTest, StopsOnCancellationWithoutHandingOverMore) {
  test::TempDir dir;
  for (int i = 0; i < 5; ++i) touch(dir / ("IMG_" + std::to_string(i) + ".jpg"));
  std::stop_source before;
  before.request_stop();
  int calls = 0;
  const auto count = [&](std::vector<ScannedEntry>) { ++calls; };
  EXPECT_THROW(DirectoryScanner(2).scan(dir.path(), count, before.get_token()), CancellationError);
  EXPECT_EQ(calls, 0);

  // A stop source cannot be reset, so the second half needs a new one. Five files in batches of
  // two would make three calls; a stop during the first must prevent the other two. The counter is
  // still 0 from the first half.
  std::stop_source during;
  const auto cancelAtFirst = [&](std::vector<ScannedEntry>) {
    ++calls;
    during.request_stop();
  };
  EXPECT_THROW(DirectoryScanner(2).scan(dir.path(), cancelAtFirst, during.get_token()), CancellationError);
  EXPECT_EQ(calls, 1);
}

TEST(DirectoryScannerTest, PassesOnWhatTheBatchHandlerThrows) {
  test::TempDir dir;
  for (int i = 0; i < 5; ++i) touch(dir / ("IMG_" + std::to_string(i) + ".jpg"));
  int calls = 0;
  // Throws in the second of three batches: the exception must reach the caller with its type, and
  // the third batch must not be delivered.
  const auto failAtSecond = [&](std::vector<ScannedEntry>) {
    if (++calls == 2) throw std::runtime_error("Datenbank voll");
  };
  EXPECT_THROW(DirectoryScanner(2).scan(dir.path(), failAtSecond), std::runtime_error);
  EXPECT_EQ(calls, 2);
}

TEST(DirectoryScannerTest, RootThatIsNoFolderIsUnavailable) {
  test::TempDir dir;
  touch(dir / "file.jpg");
  for (const auto& root : {dir / "missing", dir / "file.jpg"}) {
    try {
      scan(root);
      ADD_FAILURE() << root;
    } catch (const OrrinError& e) {
      EXPECT_EQ(e, OrrinError::sourceUnavailable(root.string()));
    }
  }
}

TEST(DirectoryScannerTest, PlaceholdersComeFromTheGivenProbe) {
  test::TempDir dir;
  touch(dir / "cloud-1.jpg");
  touch(dir / "local.jpg");
  EXPECT_FALSE(DirectoryScanner::isPlaceholderNow(nullptr, dir / "cloud-1.jpg")) << "no probe: every file is local";
  {
    const auto probe = std::make_shared<ProbeByName>();
    EXPECT_TRUE(DirectoryScanner::isPlaceholderNow(probe.get(), dir / "cloud-1.jpg"));
    // With the network flag set the answer is false, even though the probe would say yes.
    EXPECT_FALSE(DirectoryScanner::isPlaceholderNow(probe.get(), dir / "cloud-1.jpg", /*network=*/true));
    const auto scanned = scan(dir.path(), DirectoryScanner(500, false, probe));
    // Must hold before the indexing below. Byte order puts "cloud-1.jpg" at 0 and "local.jpg" at
    // 1.
    ASSERT_EQ(scanned.entries.size(), 2u);
    EXPECT_EQ(scanned.entries[0].availability, Availability::placeholder);
    EXPECT_EQ(scanned.entries[1].availability, Availability::local);
  }
  // Asked again after the probe was used and released: a probe given to one call or scanner must
  // not affect a later call without one.
  EXPECT_FALSE(DirectoryScanner::isPlaceholderNow(nullptr, dir / "cloud-1.jpg"));
}

TEST(DirectoryScannerTest, LocalAndUnknownPathsAreNoNetworkVolume) {
  test::TempDir dir;
  EXPECT_FALSE(DirectoryScanner::isNetworkVolume(dir.path()));
  // Neither this path nor its parent exists, and the answer is still false rather than an
  // exception.
  EXPECT_FALSE(DirectoryScanner::isNetworkVolume(dir / "missing/deeper"));
}
