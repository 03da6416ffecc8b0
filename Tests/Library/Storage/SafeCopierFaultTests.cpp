/*
 * Puts SafeCopier::copy through trouble that a healthy disk doesn't give: a killed process, a file
 * size limit, failing reads, writes and flushes, taken names, and copies racing for one name.
 * Faults enter through SafeCopier::SystemCalls, whose members a test replaces with lambdas that
 * count calls, set errno or pass on to the real call. Faults that hit a whole process run in a
 * forked child, which the parent judges by its wait status. The checks then compare the folder
 * listing with the names that may be there, so a leftover temporary file shows up as well as a
 * missing copy.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "HashEngine/FileHasher.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"
#include "Storage/SafeCopier.hpp"
#include "Support/ForkedChild.hpp"
#include "Support/Content.hpp"
#include "Support/Patience.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;
namespace fs = std::filesystem;
using test::content;
using test::digestOf;
using test::namesIn;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t MiB = 1024 * 1024;

/// A large file made of one random MiB, each repetition stamped with its
/// number, so no two MiB are alike.
void writeLargeFile(const fs::path& path, std::size_t mebibytes) {
  fs::create_directories(path.parent_path());
  auto block = content(MiB, 7);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < mebibytes; ++i) {
    // Overwrites only the first sizeof i bytes: the first MiB starts with the number 0, the next
    // with 1, and the rest of the block stays the same.
    std::memcpy(block.data(), &i, sizeof i);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

/// The first temporary file in `folder` that holds bytes, waiting up to `limit` for one.
std::optional<fs::path> awaitTemporary(const fs::path& folder, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& name : namesIn(folder)) {
      std::error_code ec;
      // On failure file_size returns the largest value, which would pass the > 0 test, so ec is
      // read after the call. A file that vanished since the listing is skipped this way.
      if (SafeCopier::isTemporaryName(name) && fs::file_size(folder / name, ec) > 0 && !ec) return folder / name;
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

/// Runs `body` in a forked child that ends with its return value; returns the wait status.
template <class Body>
int inChild(Body&& body) {
  // With false the child ends by itself and the status holds its exit code; the kill test passes
  // true and expects SIGKILL.
  return test::endChild(test::startChild(std::forward<Body>(body)), false);
}

/// How placing decides that a name is free, as different file systems allow.
enum class Placement { noReplaceRename, hardLink, reservation };

// The strings also serve as folder names in the tests that loop over allPlacements, so they must
// stay distinct and free of slashes.
const char* describe(Placement p) {
  switch (p) {
    case Placement::noReplaceRename: return "no-replace rename";
    case Placement::hardLink: return "hard link";
    case Placement::reservation: return "reservation";
  }
  return "";
}

/// System calls that force `placement`; `links` counts link attempts.
SafeCopier::SystemCalls forcing(Placement placement, std::atomic<int>& links) {
  // The default calls never touch links, so a caller can expect a count only for the other two
  // placements.
  if (placement == Placement::noReplaceRename) return {};
  SafeCopier::SystemCalls calls;
  // EINVAL makes the copier treat this rename as unsupported and try a link instead.
  calls.renameNoReplace = [](int, const char*, int, const char*) {
    errno = EINVAL;
    return -1;
  };
  // Captured by reference, links must outlive the returned calls. It is atomic because concurrent
  // copies share one set of calls.
  calls.link = [placement, &links](int fromDir, const char* from, int toDir, const char* to) {
    ++links;
    // The real linkat fails with EEXIST on a taken name, so the kernel decides which copy gets it.
    if (placement == Placement::hardLink) return ::linkat(fromDir, from, toDir, to, 0);
    // EPERM rules out links too, which leaves the reservation.
    errno = EPERM;
    return -1;
  };
  return calls;
}

constexpr Placement allPlacements[] = {Placement::noReplaceRename, Placement::hardLink, Placement::reservation};

}  // namespace

TEST(SafeCopierFaults, KilledCopyLeavesOnlyAStaleTemporary) {
  test::TempDir dir;
  const auto source = dir / "in" / "clip.mov";
  writeLargeFile(source, 64);
  const auto out = dir / "out";
  test::writeFile(out / "keep.jpg", "kept");
  const SafeCopier::Folder folder{out, "", {}};

  // The child writes in slices with a short pause each and stalls half-way,
  // so the kill always lands in the middle of the copy.
  const SafeCopier::SystemCalls calls{.write = [](int fd, const void* data, std::size_t size) {
    // After the fork the static lives in the child's own memory and counts this one copy. A call
    // stores at most 1 MiB, so reaching 32 MiB takes at least 32 calls and 64 ms; the next call
    // then blocks in pause() with half the file still to come.
    static std::size_t written = 0;
    while (written >= 32 * MiB) ::pause();
    std::this_thread::sleep_for(2ms);
    const auto n = ::write(fd, data, std::min(size, MiB));
    if (n > 0) written += static_cast<std::size_t>(n);
    return n;
  }};
  const pid_t child = test::startChild([&] {
    SafeCopier::copy(source, folder, std::nullopt, 1, std::nullopt, nullptr, {}, calls);
    return 0;
  });
  ASSERT_GT(child, 0);
  const auto temporary = awaitTemporary(out, test::patience);
  // The child is ended before temporary is asserted: a failing ASSERT leaves the test at once, and
  // the child would stay stalled.
  const int status = test::endChild(child, true);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(temporary) << "no temporary file appeared";

  // No file under the final name, partial or empty: only the temporary one.
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"keep.jpg", temporary->filename().string()}));
  EXPECT_LT(fs::file_size(*temporary), 64 * MiB);

  std::vector<std::string> scanned;
  DirectoryScanner().scan(out, [&](std::vector<ScannedEntry> batch) {
    for (const auto& e : batch) scanned.push_back(e.relPath);
  });
  EXPECT_EQ(scanned, std::vector<std::string>{"keep.jpg"});

  struct stat st {};
  ASSERT_EQ(::lstat(temporary->c_str(), &st), 0);
  // Keeps the fraction of a second, so that the age seen by the sweep can be placed right at the
  // limit.
  const Date written = static_cast<Date>(st.st_mtim.tv_sec) + static_cast<Date>(st.st_mtim.tv_nsec) / 1e9;
  // The file must be older than the limit, not just as old: 86400 seconds keep it, 86400.5 remove
  // it.
  EXPECT_EQ(SafeCopier::removeStaleTemporaries(folder, SafeCopier::staleAge, written + 86400), 0);
  EXPECT_TRUE(fs::exists(*temporary));
  EXPECT_EQ(SafeCopier::removeStaleTemporaries(folder, SafeCopier::staleAge, written + 86400.5), 1);
  EXPECT_EQ(namesIn(out), std::set<std::string>{"keep.jpg"});
}

// The limit and the ignored signal apply to the whole process, so they are set in a child. Its
// exit code names the outcome: 0 the copy succeeded, 1 the expected error, 2 another system error,
// 3 another exception, 4 the limit could not be set.
TEST(SafeCopierFaults, FileSizeLimitFailsCleanly) {
  test::TempDir dir;
  const auto source = dir / "in" / "big.mov";
  writeLargeFile(source, 4);
  const auto out = dir / "out";
  fs::create_directories(out);
  const int status = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past 1 MiB fails with EFBIG instead of ending the process. The
    // 4 MiB source has to cross that mark.
    const rlimit limit{MiB, MiB};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    try {
      SafeCopier::copy(source, {out, "", {}}, std::nullopt, 1, std::nullopt, nullptr);
      return 0;
    } catch (const std::system_error& e) {
      return e.code() == std::errc::file_too_large ? 1 : 2;
    } catch (...) {
      return 3;
    }
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the copy threw the write error
  EXPECT_TRUE(namesIn(out).empty());
}

TEST(SafeCopierFaults, ReadErrorFailsOnlyThatCopy) {
  test::TempDir dir;
  const auto bad = content(MiB, 1);
  const auto good = content(MiB, 2);
  test::writeFile(dir / "in" / "bad.jpg", bad);
  test::writeFile(dir / "in" / "good.jpg", good);
  struct stat badFile {};
  // The read hook sees only a descriptor, so the bad file is recognised by its inode and device
  // numbers.
  ASSERT_EQ(::stat((dir / "in" / "bad.jpg").c_str(), &badFile), 0);
  const auto out = dir / "out";
  fs::create_directories(out);

  // Sources arrive in short reads; the bad file's second read fails.
  int badReads = 0;
  const SafeCopier::SystemCalls calls{.read = [&](int fd, void* buffer, std::size_t size) {
    struct stat st {};
    // The && chain raises the counter only for the bad file. Its first read delivers up to 64 KiB
    // and the second fails, so the error comes when data has already been taken in.
    if (::fstat(fd, &st) == 0 && st.st_ino == badFile.st_ino && st.st_dev == badFile.st_dev && ++badReads == 2) {
      errno = EIO;
      // Spelled as ssize_t so that both returns have the same type, which the lambda's deduced
      // return type requires.
      return ssize_t{-1};
    }
    // A 1 MiB source needs at least 16 such reads; taking a short read for the end of the file
    // would give good.jpg a wrong digest.
    return ::read(fd, buffer, std::min<std::size_t>(size, 64 * 1024));
  }};
  try {
    SafeCopier::copy(dir / "in" / "bad.jpg", {out, "", {}}, std::nullopt, 1, std::nullopt, nullptr, {}, calls);
    ADD_FAILURE() << "copy of an unreadable file succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::io_error) << e.what();
  }
  EXPECT_TRUE(namesIn(out).empty());

  const auto result =
      SafeCopier::copy(dir / "in" / "good.jpg", {out, "", {}}, std::nullopt, 1, std::nullopt, nullptr, {}, calls);
  EXPECT_EQ(result.sha256, digestOf(good));
  EXPECT_EQ(test::readFile(out / "good.jpg"), good);
  EXPECT_EQ(namesIn(out), std::set<std::string>{"good.jpg"});
}

TEST(SafeCopierFaults, FailedWritesAndFlushesFailCleanly) {
  // Injected into the copy's output: each fails the copy with its error and
  // leaves nothing in the folder.
  struct Row {
    const char* what;
    std::errc code;
    // Installs the faulty call. The lambdas keep a reference to calls, so the counter must live
    // until the copy is over.
    std::function<void(SafeCopier::SystemCalls&, int& calls)> inject;
  } rows[] = {
      {"disk full after a short write", std::errc::no_space_on_device,
       [](SafeCopier::SystemCalls& c, int& calls) {
         c.write = [&calls](int fd, const void* data, std::size_t size) {
           // The first call stores half of what it was given, so the copier has to come back with
           // the rest, and that second call meets the full disk.
           if (++calls > 1) {
             errno = ENOSPC;
             return ssize_t{-1};
           }
           return ::write(fd, data, size / 2);
         };
       }},
      {"flush to the device fails", std::errc::io_error,
       [](SafeCopier::SystemCalls& c, int& calls) {
         c.fsync = [&calls](int) {
           ++calls;
           errno = EIO;
           return -1;
         };
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    test::writeFile(dir / "in" / "a.jpg", content(MiB, 3));
    const auto out = dir / "out";
    fs::create_directories(out);
    int calls = 0;
    SafeCopier::SystemCalls injected;
    row.inject(injected, calls);
    try {
      SafeCopier::copy(dir / "in" / "a.jpg", {out, "", {}}, std::nullopt, 1, std::nullopt, nullptr, {}, injected);
      ADD_FAILURE() << "the copy succeeded";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), row.code) << e.what();
    }
    // A count of 0 would mean that the copy failed before it reached the injected call.
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(namesIn(out).empty());
  }
}

TEST(SafeCopierFaults, ConcurrentCopiesUnderOneNameNeverOverwrite) {
  constexpr int count = 32;
  test::TempDir dir;
  std::vector<std::string> contents;
  // The seed i makes the sources differ, so a destination can be matched to the thread that wrote
  // it.
  for (int i = 0; i < count; ++i) {
    contents.push_back(content(64 * 1024, static_cast<unsigned>(i)));
    test::writeFile(dir / "in" / std::to_string(i), contents.back());
  }
  // Index 1 is the plain name, so the set holds IMG.JPG and IMG (2).JPG to IMG (32).JPG, one name
  // per thread.
  std::set<std::string> expectedNames{"IMG.JPG"};
  for (int i = 2; i <= count; ++i) expectedNames.insert(SafeCopier::candidateName("IMG.JPG", i));

  for (const auto placement : allPlacements) {
    SCOPED_TRACE(describe(placement));
    const auto out = dir / describe(placement);
    fs::create_directories(out);
    std::atomic<int> links = 0;
    const auto calls = forcing(placement, links);
    // Each thread writes only its own element of results and errors, and neither vector is resized
    // meanwhile, so no lock is needed.
    std::vector<std::optional<SafeCopier::Result>> results(count);
    std::vector<std::string> errors(count);
    std::latch start(count);
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        // Holds the threads until all 32 have arrived, so that the copies really compete for the
        // name.
        start.arrive_and_wait();
        try {
          results[i] = SafeCopier::copy(dir / "in" / std::to_string(i), {out, "", {}}, "IMG.JPG", 1, std::nullopt,
                                        nullptr, {}, calls);
        } catch (const std::exception& e) {
          // An exception leaving the thread function would terminate the process, so its text is
          // kept for the main thread.
          errors[i] = e.what();
        }
      });
    }
    // Destroying a jthread joins it; only after this may the results be read.
    threads.clear();

    EXPECT_EQ(namesIn(out), expectedNames);  // 32 distinct names and no temporary file
    int plain = 0;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(errors[i], "") << i;
      if (!results[i]) continue;
      EXPECT_EQ(test::readFile(results[i]->destination), contents[i]) << results[i]->destination;
      EXPECT_EQ(results[i]->sha256, digestOf(contents[i]));
      EXPECT_EQ(results[i]->renamed, results[i]->destination.filename() != "IMG.JPG");
      plain += results[i]->renamed ? 0 : 1;
    }
    EXPECT_EQ(plain, 1);
    if (placement != Placement::noReplaceRename) {
      EXPECT_GE(links.load(), count);  // every copy went through the fallback
    }
  }
}

TEST(SafeCopierFaults, ExistingFileStaysUntouched) {
  test::TempDir dir;
  const auto bytes = content(200 * 1024, 11);
  test::writeFile(dir / "in" / "IMG.JPG", bytes);
  for (const auto placement : allPlacements) {
    SCOPED_TRACE(describe(placement));
    const auto out = dir / describe(placement);
    test::writeFile(out / "IMG.JPG", "the archived original");
    // The nanoseconds matter: a time rewritten in whole seconds would come back with 0 instead of
    // 42.
    const timespec archived[2] = {{1500000000, 42}, {1500000000, 42}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (out / "IMG.JPG").c_str(), archived, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat((out / "IMG.JPG").c_str(), &before), 0);

    std::atomic<int> links = 0;
    const auto calls = forcing(placement, links);
    const auto result = SafeCopier::copy(dir / "in" / "IMG.JPG", {out, "", {}}, std::nullopt, 1, std::nullopt,
                                         nullptr, {}, calls);
    EXPECT_EQ(result.destination, out / "IMG (2).JPG");
    EXPECT_TRUE(result.renamed);
    EXPECT_EQ(test::readFile(out / "IMG (2).JPG"), bytes);

    struct stat after {};
    ASSERT_EQ(::stat((out / "IMG.JPG").c_str(), &after), 0);
    EXPECT_EQ(test::readFile(out / "IMG.JPG"), "the archived original");
    // Equal contents alone would not show whether the file had been replaced by another one; the
    // inode number does.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 42);
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"IMG.JPG", "IMG (2).JPG"}));
  }
}

TEST(SafeCopierFaults, SweepDuringVerificationKeepsTheCopyInFlight) {
  // The temporary file carries the source's old date before it is placed; a sweep run by a parallel
  // import into the same folder at that moment must not take it for a crashed copy.
  test::TempDir dir;
  const auto bytes = content(100 * 1024, 5);
  test::writeFile(dir / "in" / "IMG.JPG", bytes);
  // Far more than a day back, so by its modification time alone the temporary file would count as
  // stale.
  const timespec old[2] = {{1400000000, 0}, {1400000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in" / "IMG.JPG").c_str(), old, 0), 0);
  const SafeCopier::Folder folder{dir.path(), "2014/05", {}};
  int sweeps = 0;
  const SafeCopier::SystemCalls calls{
      .renameNoReplace = [&](int fromDir, const char* from, int toDir, const char* to) {
        // Runs when the temporary file is complete but has no final name yet. firstFreeIndex
        // sweeps the folder before it looks at names, and returns 1 because no OTHER.JPG exists.
        ++sweeps;
        EXPECT_EQ(SafeCopier::firstFreeIndex({"OTHER.JPG"}, folder), 1);
        // The real rename: had the sweep removed the temporary file, this would fail with ENOENT.
        return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE));
      }};
  const auto result =
      SafeCopier::copy(dir / "in" / "IMG.JPG", folder, std::nullopt, 1, digestOf(bytes), nullptr, {}, calls);
  EXPECT_EQ(sweeps, 1);
  EXPECT_EQ(test::readFile(result.destination), bytes);
  EXPECT_EQ(namesIn(dir / "2014/05"), std::set<std::string>{"IMG.JPG"});
}
