/*
 * Pins down how SafeCopier places files: which names it tries, what it verifies, what it removes
 * and which errors it throws. A file arrives either through copy, which writes a temporary file
 * next to the destination, reads it back and then gives it a free name, or through adopt, which
 * checks a staged file and moves it into place. The lookup of a free index and the sweep for stale
 * temporary files are tested alone and together. Many tests walk a table of cases, often with a
 * folder per case so that names taken by one case don't affect the next.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>

#include "HashEngine/FileHasher.hpp"
#include "Storage/SafeCopier.hpp"
#include "Support/Content.hpp"
#include "Support/Failures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;
namespace fs = std::filesystem;
using test::content;
using test::digestOf;
using test::namesIn;
using test::thrown;

namespace {

/// Installs replaced system calls for one test and always restores the real ones.

bool holdsTemporary(const fs::path& folder) {
  const auto names = namesIn(folder);
  // Tests the prefix alone, so it also catches a leftover whose ending isTemporaryName would not
  // accept.
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".tam-"); });
}

// Sets the access and modification times of the path itself; for a symbolic link that is the link,
// not its target. The ASSERT leaves only this helper, so the calling test goes on after a failure.
void setModified(const fs::path& path, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. If lstat fails, the
// zeroed struct yields time 0.
timespec modified(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

bool sameTime(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// GoogleTest builds a new fixture for each test, so both folders start empty. Sources live outside
// the target, so a listing of the target shows only what the test or the copier put there.
class SafeCopierTest : public ::testing::Test {
 protected:
  test::TempDir sources;
  test::TempDir target;

  fs::path source(const std::string& name, const std::string& bytes) {
    test::writeFile(sources / name, bytes);
    return sources / name;
  }
  // The empty last member leaves the device unpinned, so no particular device is demanded of the
  // root.
  SafeCopier::Folder folder(std::string relative = {}) const { return {target.path(), std::move(relative), {}}; }
};

}  // namespace

TEST(SafeCopierNames, CandidateNames) {
  struct Case {
    std::string_view name;
    int index;
    std::string_view expected;
  };
  // The number goes before the last extension, so clip.tar.gz becomes clip.tar (2).gz, and a
  // leading dot does not start an extension. An index below 2 leaves the name as it is.
  for (const auto& c : std::initializer_list<Case>{
           {"IMG_0001.HEIC", 2, "IMG_0001 (2).HEIC"},
           {"README", 3, "README (3)"},
           {"clip.tar.gz", 2, "clip.tar (2).gz"},
           {".hidden", 2, ".hidden (2)"},
           {"IMG.JPG", 10000, "IMG (10000).JPG"},
           {"IMG.JPG", 1, "IMG.JPG"},
           {"IMG.JPG", 0, "IMG.JPG"},
           {"IMG.JPG", -3, "IMG.JPG"},
       }) {
    EXPECT_EQ(SafeCopier::candidateName(c.name, c.index), c.expected) << c.name << " " << c.index;
  }
}

TEST(SafeCopierNames, TemporaryNames) {
  const auto name = SafeCopier::temporaryName();
  // The prefix, an upper-case UUID in its usual 8-4-4-4-12 grouping, and the suffix.
  const std::regex pattern(R"(\.tam-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.tmp)");
  EXPECT_TRUE(std::regex_match(name, pattern)) << name;
  EXPECT_NE(name, SafeCopier::temporaryName());
  EXPECT_TRUE(SafeCopier::isTemporaryName(name));
  // Near misses: wrong case in the suffix or prefix, no leading dot, something after the suffix,
  // something before the prefix, and no suffix at all. The match is case-sensitive and covers the
  // whole name.
  for (const std::string_view other :
       {".tam-x.TMP", ".TAM-x.tmp", "tam-x.tmp", ".tam-x.tmp.jpg", "x.tam-y.tmp", ".tam"})
    EXPECT_FALSE(SafeCopier::isTemporaryName(other)) << other;
}

TEST_F(SafeCopierTest, CopiesVerifiedBytesWithDatesIntoNewFolders) {
  const auto bytes = content(SafeCopier::chunkSize + 5);  // more than one chunk
  const auto sha = digestOf(bytes);
  const auto size = static_cast<std::int64_t>(bytes.size());
  const auto from = source("IMG_0001.HEIC", bytes);
  setModified(from, {1700000000, 123456789});
  // The umask belongs to the process and affects the mode of new files, so it is fixed for the
  // copy, for the 0644 check below, and then put back.
  const auto mask = ::umask(022);
  TransferMeter meter;
  const auto result = SafeCopier::copy(from, folder("2024/05"), std::nullopt, 1, sha, &meter);
  ::umask(mask);

  const auto expected = target / "2024/05/IMG_0001.HEIC";
  EXPECT_EQ(result, (SafeCopier::Result{expected, sha, size, false}));
  EXPECT_EQ(FileHasher::sha256(expected), (FileDigest{sha, size}));
  EXPECT_TRUE(sameTime(modified(expected), {1700000000, 123456789}));
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  // The mask 07777 includes the set-id and sticky bits, so the check also fails if one of them is
  // set.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(namesIn(target / "2024/05"), std::set<std::string>{"IMG_0001.HEIC"});
  // The read-back is verification, not transfer: each counter sees the bytes once.
  EXPECT_EQ(meter.snapshot().read, size);
  EXPECT_EQ(meter.snapshot().written, size);
}

TEST_F(SafeCopierTest, ChoosesTheFirstFreeName) {
  struct Case {
    std::vector<std::string> existing;
    // Without a preferred name the source's own file name is used, here src.jpg.
    std::optional<std::string> preferred;
    int startIndex;
    std::string expected;
    bool renamed;
  };
  // The search goes upwards from startIndex and takes the first name that is free. Values below 1
  // act like 1. Starting at 2 skips the plain name even if it is free, and the result then counts
  // as renamed. With only IMG (2).JPG present, a start at 1 gives IMG.JPG and a start at 2 gives
  // IMG (3).JPG.
  const std::vector<Case> cases{
      {{}, std::nullopt, 1, "src.jpg", false},
      {{}, "IMG.JPG", 1, "IMG.JPG", false},
      {{}, "IMG.JPG", 0, "IMG.JPG", false},
      {{}, "IMG.JPG", -5, "IMG.JPG", false},
      {{}, "IMG.JPG", 2, "IMG (2).JPG", true},
      {{"IMG.JPG"}, "IMG.JPG", 1, "IMG (2).JPG", true},
      {{"IMG.JPG", "IMG (2).JPG"}, "IMG.JPG", 1, "IMG (3).JPG", true},
      {{"IMG (2).JPG"}, "IMG.JPG", 1, "IMG.JPG", false},
      {{"IMG (2).JPG"}, "IMG.JPG", 2, "IMG (3).JPG", true},
      {{"README"}, "README", 1, "README (2)", true},
      {{"IMG (9999).JPG"}, "IMG.JPG", 9999, "IMG (10000).JPG", true},
  };
  const auto bytes = content(1000);
  const auto from = source("src.jpg", bytes);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.expected + " from " + std::to_string(c.startIndex) + ", case " + std::to_string(i));
    const auto dir = "case" + std::to_string(i);
    for (const auto& name : c.existing) test::writeFile(target / dir / name, "existing " + name);
    const auto result = SafeCopier::copy(from, folder(dir), c.preferred, c.startIndex, std::nullopt, nullptr);
    EXPECT_EQ(result.destination, target / dir / c.expected);
    EXPECT_EQ(result.renamed, c.renamed);
    EXPECT_EQ(test::readFile(target / dir / c.expected), bytes);
    // Each existing file holds its own name as text, so an overwritten or swapped file would be
    // noticed.
    for (const auto& name : c.existing) EXPECT_EQ(test::readFile(target / dir / name), "existing " + name);
    EXPECT_EQ(namesIn(target / dir).size(), c.existing.size() + 1);  // no temporary file left
  }
}

TEST_F(SafeCopierTest, AllNamesTaken) {
  const auto dir = target / "full";
  fs::create_directories(dir);
  // Takes each candidate from IMG.JPG, which is index 1, up to IMG (10000).JPG.
  for (int i = 1; i <= SafeCopier::highestIndex; ++i) {
    const auto name = dir / SafeCopier::candidateName("IMG.JPG", i);
    ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  }
  const auto from = source("IMG.JPG", "new");
  // With no index free the lookup returns 1, the same value as for an untouched folder. The result
  // is therefore no promise that the name is free; copy reports the conflict.
  EXPECT_EQ(SafeCopier::firstFreeIndex({"IMG.JPG"}, folder("full")), 1);
  const auto error =
      thrown<OrrinError>([&] { SafeCopier::copy(from, folder("full"), std::nullopt, 1, std::nullopt, nullptr); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), OrrinError::Case::destinationExists);
  // The error names the plain destination, not the last number that was tried.
  EXPECT_EQ(error->message(), (dir / "IMG.JPG").string());
  EXPECT_FALSE(holdsTemporary(dir));

  // The last numbered name is still a candidate.
  fs::remove(dir / "IMG (10000).JPG");
  EXPECT_EQ(SafeCopier::firstFreeIndex({"IMG.JPG"}, folder("full")), SafeCopier::highestIndex);
  const auto result = SafeCopier::copy(from, folder("full"), std::nullopt, 1, std::nullopt, nullptr);
  EXPECT_EQ(result.destination, dir / "IMG (10000).JPG");
  EXPECT_EQ(test::readFile(result.destination), "new");
}

TEST_F(SafeCopierTest, RejectsInvalidNamesAndDigests) {
  const auto bytes = content(100);
  const auto from = source("a.jpg", bytes);
  // A name must be a single path component: empty, dot names and names with a slash are refused,
  // with the kind database.
  for (const std::string name : {"", ".", "..", "a/b", "/abs"}) {
    const auto error =
        thrown<OrrinError>([&] { SafeCopier::copy(from, folder("sub"), name, 1, std::nullopt, nullptr); });
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->kind(), OrrinError::Case::database) << name;
  }
  // Not even the folder sub exists, so the name is checked before folders are created.
  EXPECT_TRUE(namesIn(target.path()).empty());

  TransferMeter meter;
  const auto error = thrown<OrrinError>(
      [&] { SafeCopier::copy(from, folder("sub"), std::nullopt, 1, digestOf(bytes + "x"), &meter); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), OrrinError::Case::verificationFailed);
  // A mismatch with the expected digest names the source, while a failed read-back names the
  // temporary file.
  EXPECT_EQ(error->message(), from.string());
  EXPECT_TRUE(namesIn(target / "sub").empty());
}

// Opening a FIFO for reading normally blocks until a writer appears, so a file swapped for one
// could hang an import. Both ways in, copy and adopt, must refuse it with the same message.
TEST_F(SafeCopierTest, AFifoInPlaceOfTheSourceFailsAtOnce) {
  const auto fifo = sources / "a.jpg";
  test::replaceWithFifo(fifo);
  const std::vector<std::pair<std::string, std::function<void()>>> readers{
      {"copy", [&] { SafeCopier::copy(fifo, folder("sub"), std::nullopt, 1, std::nullopt, nullptr); }},
      {"adopt", [&] { SafeCopier::adopt(fifo, folder("sub"), "a.jpg", 1, std::nullopt, std::nullopt); }},
  };
  for (const auto& [what, read] : readers) {
    SCOPED_TRACE(what);
    // The time limit turns a blocked open or read into a test failure instead of a hanging run.
    EXPECT_EQ(test::finishesInTime({fifo}, [&] { return test::failureOf(read); }),
              "Keine reguläre Datei: " + fifo.string());
    EXPECT_TRUE(namesIn(target / "sub").empty());
  }
}

TEST_F(SafeCopierTest, ReadBackCatchesWhatTheDeviceDidNotStore) {
  // The write path hands over different bytes than were hashed: flipped, or one byte short.
  struct Case {
    std::string what;
    std::function<ssize_t(int, const void*, std::size_t)> write;
  };
  const std::vector<Case> cases{
      {"flipped byte",
       [](int fd, const void* data, std::size_t size) {
         std::string copy(static_cast<const char*>(data), size);
         // Flips the lowest bit of the first byte; the length stays right, so only a comparison of
         // contents can find it.
         copy[0] = static_cast<char>(copy[0] ^ 1);
         return ::write(fd, copy.data(), size);
       }},
      {"short write reported as complete",
       [](int fd, const void* data, std::size_t size) {
         // Stores one byte less than it was given but reports the full size, so the copier sees no
         // error. A real failure is passed on as it is.
         const auto n = ::write(fd, data, size - 1);
         return n < 0 ? n : static_cast<ssize_t>(size);
       }},
  };
  const auto from = source("a.jpg", content(5000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SafeCopier::SystemCalls calls{.write = c.write};
    const auto error = thrown<OrrinError>(
        [&] { SafeCopier::copy(from, folder(), std::nullopt, 1, std::nullopt, nullptr, {}, calls); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OrrinError::Case::verificationFailed);
    // The message carries the path of the temporary file, which is already gone from the folder by
    // now.
    const fs::path temporary = error->message();
    EXPECT_EQ(temporary.parent_path(), target.path());
    EXPECT_TRUE(SafeCopier::isTemporaryName(temporary.filename().string())) << temporary;
    EXPECT_TRUE(namesIn(target.path()).empty());
  }
}

TEST_F(SafeCopierTest, CancellationLeavesNothing) {
  // The source read that has delivered `stopAt` bytes requests the stop; with `atEnd`, only the
  // read after it that finds the end of the file.
  struct Case {
    std::string what;
    std::size_t size;
    std::optional<std::size_t> stopAt;  // none: requested before the copy starts
    bool atEnd;
    // Expected value of both counters: what was read before the stop has also been written.
    std::int64_t read;
  };
  const auto chunk = SafeCopier::chunkSize;
  const std::vector<Case> cases{
      {"before the first chunk", 3000, std::nullopt, false, 0},
      {"before the second chunk", chunk + 1, chunk, false, static_cast<std::int64_t>(chunk)},
      // The end is found after the last check before a chunk: only the read-back can notice the stop.
      {"during the read-back", chunk, chunk, true, static_cast<std::int64_t>(chunk)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto from = source("a.jpg", std::string(c.size, 'z'));
    std::stop_source stop;
    if (!c.stopAt) stop.request_stop();
    std::size_t delivered = 0;
    const SafeCopier::SystemCalls calls{.read = [&](int fd, void* buffer, std::size_t size) {
      const auto n = ::read(fd, buffer, size);
      if (n > 0) delivered += static_cast<std::size_t>(n);
      // With size chunk + 1 and atEnd false, the read that brings delivered to chunk has n > 0 and
      // requests the stop, leaving one byte unread. With size chunk and atEnd true, that read
      // doesn't match; the next one returns 0, delivered is still chunk, and the stop is requested
      // then.
      if (c.stopAt && delivered == *c.stopAt && (n == 0) == c.atEnd) stop.request_stop();
      return n;
    }};
    TransferMeter meter;
    EXPECT_THROW(SafeCopier::copy(from, folder(), std::nullopt, 1, std::nullopt, &meter, stop.get_token(), calls),
                 CancellationError);
    EXPECT_EQ(meter.snapshot().read, c.read);
    EXPECT_EQ(meter.snapshot().written, c.read);
    EXPECT_TRUE(namesIn(target.path()).empty());
  }
}

TEST_F(SafeCopierTest, PlacementFallbacks) {
  // File systems without the no-replace rename: a hard link instead; without links either, a reservation.
  const auto failing = [](int error) {
    // Captures the error by value, because the returned lambda lives on after the call that made
    // it.
    return [error](int, const char*, int, const char*) {
      errno = error;
      return -1;
    };
  };
  struct Case {
    int renameError;
    std::optional<int> linkError;  // none: the real link
    bool places;
  };
  // EINVAL, ENOTSUP and ENOTTY from the rename mean that it isn't supported and lead on to the
  // link; EPERM and ENOTSUP from the link lead on to the reservation. EIO is a real failure at
  // either step and ends the copy.
  const std::vector<Case> cases{
      {EINVAL, std::nullopt, true}, {ENOTSUP, std::nullopt, true}, {ENOTTY, std::nullopt, true},
      {EINVAL, EPERM, true},        {ENOTTY, ENOTSUP, true},       {EIO, std::nullopt, false},
      {EINVAL, EIO, false},
  };
  const auto bytes = content(2000);
  const auto from = source("IMG.JPG", bytes);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("rename " + std::string(std::strerror(c.renameError)) + ", link " +
                 (c.linkError ? std::strerror(*c.linkError) : "real"));
    const auto dir = "case" + std::to_string(i);
    // Takes the plain name, so each fallback must first recognise a conflict and then succeed with
    // IMG (2).JPG.
    test::writeFile(target / dir / "IMG.JPG", "older");
    int links = 0;
    SafeCopier::SystemCalls calls{.renameNoReplace = failing(c.renameError)};
    calls.link = [&](int fromDir, const char* name, int toDir, const char* to) {
      ++links;
      if (c.linkError) return failing(*c.linkError)(fromDir, name, toDir, to);
      return ::linkat(fromDir, name, toDir, to, 0);
    };
    if (c.places) {
      const auto result = SafeCopier::copy(from, folder(dir), std::nullopt, 1, std::nullopt, nullptr, {}, calls);
      EXPECT_EQ(result.destination, target / dir / "IMG (2).JPG");
      EXPECT_TRUE(result.renamed);
      EXPECT_EQ(test::readFile(result.destination), bytes);
      EXPECT_EQ(links, 2);  // the fallback decided at the taken name and at the free one
    } else {
      const auto error = thrown<OrrinError>(
          [&] { SafeCopier::copy(from, folder(dir), std::nullopt, 1, std::nullopt, nullptr, {}, calls); });
      ASSERT_TRUE(error);
      // A failure while placing surfaces as an OrrinError of kind database, not as the
      // system_error that failing reads and writes throw.
      EXPECT_EQ(error->kind(), OrrinError::Case::database);
    }
    EXPECT_EQ(test::readFile(target / dir / "IMG.JPG"), "older");
    EXPECT_FALSE(holdsTemporary(target / dir));
    EXPECT_EQ(namesIn(target / dir).size(), c.places ? 2u : 1u);  // no reservation left either
  }
}

TEST_F(SafeCopierTest, NeverFollowsLinksBelowTheRoot) {
  struct Case {
    std::string link;  // below the target root
    bool dangling;
    std::string relative;
  };
  // The link stands as the last component, as the first with a folder below it, or in the middle
  // of the path. Dangling links are included because a folder might be created through them.
  const std::vector<Case> cases{
      {"a", false, "a/b"},
      {"x/y", false, "x/y"},
      {"p/q", false, "p/q/r"},
      {"d", true, "d"},
      {"e", true, "e/f"},
  };
  const auto from = source("IMG.JPG", "bytes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " in " + c.relative);
    const test::TempDir elsewhere;
    fs::create_directories((target / c.link).parent_path());
    // The dangling target lies inside elsewhere, so a folder created through the link would show
    // up in the listing below.
    fs::create_directory_symlink(c.dangling ? elsewhere / "missing" : elsewhere.path(), target / c.link);
    EXPECT_ANY_THROW(SafeCopier::copy(from, folder(c.relative), std::nullopt, 1, std::nullopt, nullptr));
    EXPECT_TRUE(namesIn(elsewhere.path()).empty());
    EXPECT_TRUE(fs::is_symlink(target / c.link));
  }
}

TEST_F(SafeCopierTest, RootMustExistOnItsDevice) {
  const auto from = source("IMG.JPG", "bytes");
  // Folders below the root are created on demand, but the root itself is not: a missing one is an
  // error and must stay missing.
  const SafeCopier::Folder missing{target / "gone", "2024/05", {}};
  EXPECT_ANY_THROW(SafeCopier::copy(from, missing, std::nullopt, 1, std::nullopt, nullptr));
  EXPECT_FALSE(fs::exists(target / "gone"));

  const auto pinned = SafeCopier::Folder::pinned(target.path(), "2024");
  ASSERT_TRUE(pinned.device);
  SafeCopier::Folder moved = pinned;
  // Adding 1 gives a device number that can't match the root's, as if another volume were now at
  // this path.
  moved.device = *pinned.device + 1;
  EXPECT_ANY_THROW(SafeCopier::copy(from, moved, std::nullopt, 1, std::nullopt, nullptr));
  // Still empty, so the device is compared before the folder 2024 is created.
  EXPECT_TRUE(namesIn(target.path()).empty());
  EXPECT_EQ(SafeCopier::copy(from, pinned, std::nullopt, 1, std::nullopt, nullptr).destination,
            target / "2024/IMG.JPG");
}

TEST_F(SafeCopierTest, FirstFreeIndex) {
  struct Case {
    std::vector<std::string> existing;
    // The index must be free for all of these names at once, so that related files can share a
    // number.
    std::vector<std::string> names;
    int expected;
  };
  // Names are compared without regard to case or to Unicode composition: e with a combining accent
  // equals the single accented letter. For IMG.HEIC and IMG.MOV, index 1 is blocked by IMG.MOV and
  // index 2 by img (2).heic, which gives 3. An empty list of names gives 1.
  const std::vector<Case> cases{
      {{}, {"IMG.JPG"}, 1},
      {{"IMG.JPG"}, {}, 1},
      {{"IMG.JPG"}, {"IMG.JPG"}, 2},
      {{"img.jpg"}, {"IMG.JPG"}, 2},
      {{"IMG.JPG", "IMG (2).JPG"}, {"IMG.JPG"}, 3},
      {{"IMG (2).JPG"}, {"IMG.JPG"}, 1},
      {{"IMG.MOV", "img (2).heic"}, {"IMG.HEIC", "IMG.MOV"}, 3},
      {{"Cafe\u0301.jpg"}, {"Caf\u00e9.JPG"}, 2},
      {{"\u00c4RGER (2).JPG", "\u00e4rger.jpg"}, {"A\u0308rger.jpg"}, 3},
      {{"README", "README (2)"}, {"README"}, 3},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto dir = "case" + std::to_string(i);
    fs::create_directories(target / dir);
    for (const auto& name : cases[i].existing) test::writeFile(target / dir / name, "x");
    EXPECT_EQ(SafeCopier::firstFreeIndex(cases[i].names, folder(dir)), cases[i].expected);
  }
  // A missing folder or root holds no names, so the answer is 1; unlike copy, the lookup doesn't
  // throw for a missing root.
  EXPECT_EQ(SafeCopier::firstFreeIndex({"IMG.JPG"}, folder("missing")), 1);
  EXPECT_EQ(SafeCopier::firstFreeIndex({"IMG.JPG"}, {target / "missing", "", {}}), 1);
}

TEST_F(SafeCopierTest, FirstFreeIndexSweepsStaleTemporariesFirst) {
  const auto now = static_cast<time_t>(currentDate());
  test::writeFile(target / ".tam-OLD.tmp", "x");
  test::writeFile(target / ".tam-NEW.tmp", "x");
  // Two days old and therefore stale, while the other file keeps the time at which it was just
  // written.
  setModified(target / ".tam-OLD.tmp", {now - 2 * 86400, 0});
  EXPECT_EQ(SafeCopier::firstFreeIndex({"IMG.JPG"}, folder()), 1);
  EXPECT_EQ(namesIn(target.path()), std::set<std::string>{".tam-NEW.tmp"});
}

TEST_F(SafeCopierTest, RemovesOnlyStaleTemporaryFiles) {
  enum class Kind { file, folder, link };
  struct Case {
    std::string name;
    Kind kind;
    time_t age;
    bool removed;
  };
  // Age, name and type must all fit. At 86400 seconds a file is kept and at 86401 it is removed.
  // Names in the wrong case, folders and symbolic links stay, however old they are.
  const std::vector<Case> cases{
      {".tam-old.tmp", Kind::file, 86401, true},
      {".tam-older.tmp", Kind::file, 30 * 86400, true},
      {".tam-edge.tmp", Kind::file, 86400, false},
      {".tam-young.tmp", Kind::file, 10, false},
      {".tam-upper.TMP", Kind::file, 30 * 86400, false},
      {".TAM-upper.tmp", Kind::file, 30 * 86400, false},
      {"tam-nodot.tmp", Kind::file, 30 * 86400, false},
      {"IMG.JPG", Kind::file, 30 * 86400, false},
      {".tam-folder.tmp", Kind::folder, 30 * 86400, false},
      {".tam-link.tmp", Kind::link, 30 * 86400, false},
  };
  // A fixed time is handed to the sweep, so the ages are exact to the second and don't depend on
  // the clock.
  const time_t now = 1700000000;
  const test::TempDir elsewhere;
  // The link's target is itself old and named like a temporary file, so a sweep that followed the
  // link would be noticed.
  const auto linked = elsewhere / ".tam-target.tmp";
  test::writeFile(linked, "keep");
  setModified(linked, {now - 30 * 86400, 0});
  const auto dir = target / "sub";
  fs::create_directories(dir);
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    if (c.kind == Kind::file) test::writeFile(path, "x");
    if (c.kind == Kind::folder) fs::create_directory(path);
    if (c.kind == Kind::link) fs::create_symlink(linked, path);
    // Set after creation, which gives the path the current time. For the link it changes the
    // link's own time, so the link really is old.
    setModified(path, {now - c.age, 0});
  }
  EXPECT_EQ(SafeCopier::removeStaleTemporaries(folder("sub"), SafeCopier::staleAge, static_cast<Date>(now)), 2);
  for (const auto& c : cases)
    EXPECT_EQ(fs::symlink_status(dir / c.name).type() == fs::file_type::not_found, c.removed) << c.name;
  EXPECT_EQ(test::readFile(linked), "keep");
  EXPECT_EQ(SafeCopier::removeStaleTemporaries(folder("missing"), SafeCopier::staleAge, currentDate()), 0);
}

TEST_F(SafeCopierTest, AdoptsVerifiedStagedFiles) {
  struct Case {
    std::vector<std::string> existing;
    int startIndex;
    std::string expected;
    bool renamed;
  };
  const std::vector<Case> cases{
      {{}, 1, "IMG.JPG", false},
      {{"IMG.JPG"}, 1, "IMG (2).JPG", true},
      {{}, 3, "IMG (3).JPG", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.expected);
    const auto bytes = content(700, static_cast<unsigned>(i));
    // Lies below the target root but outside the destination folder.
    const auto staged = target / "staging" / ("part" + std::to_string(i));
    test::writeFile(staged, bytes);
    setModified(staged, {1600000000, 5});
    const auto dir = "2023/0" + std::to_string(i + 1);
    for (const auto& name : c.existing) test::writeFile(target / dir / name, "existing");
    const auto result = SafeCopier::adopt(staged, folder(dir), "IMG.JPG", c.startIndex, digestOf(bytes),
                                          static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(result, (SafeCopier::Result{target / dir / c.expected, digestOf(bytes),
                                          static_cast<std::int64_t>(bytes.size()), c.renamed}));
    EXPECT_EQ(test::readFile(result.destination), bytes);
    EXPECT_TRUE(sameTime(modified(result.destination), {1600000000, 5}));
    // Adoption moves the file: the staged path is gone and the destination has its bytes and its
    // time.
    EXPECT_FALSE(fs::exists(staged));
    for (const auto& name : c.existing) EXPECT_EQ(test::readFile(target / dir / name), "existing");
  }
}

TEST_F(SafeCopierTest, AdoptionChecksDigestAndSize) {
  const auto bytes = content(900);
  const auto size = static_cast<std::int64_t>(bytes.size());
  struct Case {
    std::optional<Bytes> sha;
    std::optional<std::int64_t> size;
    bool accepted;
  };
  // An absent digest or size is not checked, and a size of 0 or below counts as unknown. A value
  // that is given must match even if the other one does or is absent.
  const std::vector<Case> cases{
      {digestOf(bytes), size, true},       {digestOf(bytes), 0, true},        {digestOf(bytes), -1, true},
      {std::nullopt, std::nullopt, true},  {digestOf("other"), size, false},  {digestOf(bytes), size + 1, false},
      {std::nullopt, size - 1, false},     {digestOf("other"), std::nullopt, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Written anew in each round, because an accepted file is moved away and a refused one is
    // deleted.
    const auto staged = sources / "staged.part";
    test::writeFile(staged, bytes);
    const auto dir = "case" + std::to_string(i);
    if (cases[i].accepted) {
      EXPECT_EQ(SafeCopier::adopt(staged, folder(dir), "IMG.JPG", 1, cases[i].sha, cases[i].size).destination,
                target / dir / "IMG.JPG");
    } else {
      const auto error = thrown<OrrinError>(
          [&] { SafeCopier::adopt(staged, folder(dir), "IMG.JPG", 1, cases[i].sha, cases[i].size); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), OrrinError::Case::verificationFailed);
      EXPECT_EQ(error->message(), "IMG.JPG: Prüfsumme oder Größe weicht vom inventarisierten Stand ab");
      // A staged file that fails verification is removed; one that passes but finds no name is
      // kept.
      EXPECT_FALSE(fs::exists(staged));
      EXPECT_TRUE(namesIn(target / dir).empty());
    }
  }
}

TEST_F(SafeCopierTest, FailedAdoptionKeepsTheStagedFile) {
  const auto staged = sources / "staged.part";
  test::writeFile(staged, "staged");
  // The search starts at the highest index, and that name is taken. IMG.JPG is free but lies below
  // the start, so no candidate is left.
  test::writeFile(target / "IMG (10000).JPG", "last");
  const auto error = thrown<OrrinError>(
      [&] { SafeCopier::adopt(staged, folder(), "IMG.JPG", SafeCopier::highestIndex, std::nullopt, std::nullopt); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), OrrinError::Case::destinationExists);
  EXPECT_EQ(error->message(), (target / "IMG.JPG").string());
  // Refused names must not cost the staged file either; its contents are checked after the loop.
  for (const std::string name : {"", "..", "a/b"})
    EXPECT_THROW(SafeCopier::adopt(staged, folder(), name, 1, std::nullopt, std::nullopt), OrrinError) << name;
  EXPECT_EQ(test::readFile(staged), "staged");
  EXPECT_EQ(namesIn(target.path()), std::set<std::string>{"IMG (10000).JPG"});
}
