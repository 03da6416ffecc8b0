/*
 * Checks SHA-256 hashing of files against known digests and against the overload that hashes bytes
 * in memory. The file overload returns digest and size, and optionally reports bytes read to a
 * `TransferMeter` and obeys a stop token. The meter doubles as evidence in the failure tests: a
 * count of zero shows that no content was read before the call gave up.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "HashEngine/FileHasher.hpp"
#include "Support/Failures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;
namespace fs = std::filesystem;

TEST(FileHasherTest, KnownVectors) {
  const std::string abc = "abc";
  EXPECT_EQ(hexString(FileHasher::sha256(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), 3))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::TempDir dir;
  test::writeFile(dir / "empty", "");
  test::writeFile(dir / "abc", abc);
  TransferMeter meter;
  const auto empty = FileHasher::sha256(dir / "empty", &meter);
  EXPECT_EQ(hexString(empty.sha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty.size, 0);
  EXPECT_EQ(meter.snapshot().read, 0);
  // The meter is optional, and reading from disk must give the same digest as hashing the bytes
  // directly.
  EXPECT_EQ(FileHasher::sha256(dir / "abc").sha256, FileHasher::sha256(std::span(
                                                        reinterpret_cast<const std::uint8_t*>(abc.data()), 3)));
}

TEST(FileHasherTest, ChunkBoundaries) {
  test::TempDir dir;
  // An exact chunk must end cleanly with no further data, and one byte more forces a second,
  // nearly empty read.
  for (const std::size_t size : {FileHasher::chunkSize, FileHasher::chunkSize + 1}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The pattern passes through 251 different values before repeating (0, 31, 62, and 28 at index
    // 9), so shifted or lost bytes show up in a way a constant fill would hide.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    test::writeFile(dir / "f", bytes);
    TransferMeter meter;
    const auto result = FileHasher::sha256(dir / "f", &meter);
    EXPECT_EQ(result.size, static_cast<std::int64_t>(size));
    EXPECT_EQ(meter.snapshot().read, static_cast<std::int64_t>(size));
    EXPECT_EQ(result.sha256, FileHasher::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                          bytes.size())));
  }
}

// Bytes copied from the page cache are hashed while they are still in the
// core's cache: a chunk that, with the lines it was copied from, overflows
// a smaller core's L2 (256 KiB) goes to memory and back, and hashing fell
// well behind `openssl dgst`.
TEST(FileHasherTest, ChunkFitsACoresCache) { EXPECT_LE(2 * FileHasher::chunkSize, 256u * 1024); }

TEST(FileHasherTest, CancellationAndErrors) {
  test::TempDir dir;
  test::writeFile(dir / "f", std::string(FileHasher::chunkSize + 10, 'x'));
  // Listing the directory opens a descriptor of its own, but it does so in both calls, so the
  // comparison still holds.
  auto openFiles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = openFiles();
  std::stop_source source;
  // Stopping before the call makes the outcome independent of timing.
  source.request_stop();
  TransferMeter meter;
  EXPECT_THROW(FileHasher::sha256(dir / "f", &meter, source.get_token()), CancellationError);
  EXPECT_EQ(meter.snapshot().read, 0);  // nothing read before the first check
  EXPECT_EQ(openFiles(), before);       // and the file is closed again

  EXPECT_THROW(FileHasher::sha256(dir / "missing", &meter), std::system_error);
  // The link points to a readable file, so the failure can only come from the link itself.
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_THROW(FileHasher::sha256(dir / "link", &meter), std::system_error);  // never through a link
  EXPECT_EQ(meter.snapshot().read, 0);
}

TEST(FileHasherTest, SpecialFilesFailAtOnce) {
  test::TempDir dir;
  test::replaceWithFifo(dir / "fifo.jpg");
  test::makeSocketEntry(dir / "socket.jpg");
  fs::create_directory(dir / "folder.jpg");
  const auto notRegular = [](const fs::path& path) { return "Keine reguläre Datei: " + path.string(); };
  struct Case {
    fs::path path;
    std::string error;
  };
  // A socket entry cannot be opened at all, so it reports the system's `ENXIO` error, while the
  // others get the message for a non-regular file. Building the expected text from
  // `std::system_error` avoids fixing the platform's wording.
  const std::vector<Case> cases{
      {dir / "fifo.jpg", notRegular(dir / "fifo.jpg")},
      {"/dev/null", notRegular("/dev/null")},
      {dir / "folder.jpg", notRegular(dir / "folder.jpg")},
      {dir / "socket.jpg", std::system_error(ENXIO, std::generic_category(), "Datei lässt sich nicht öffnen").what()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Opening a FIFO for reading normally blocks until a writer appears, so the call runs under a
    // time limit and a hang becomes a test failure.
    const auto hash = [&] { return test::failureOf([&] { FileHasher::sha256(c.path); }); };
    EXPECT_EQ(test::finishesInTime({c.path}, hash), c.error);
  }
}
