// BackupSync::copyMissing of 200 files of 10 MiB (random bytes) from an
// archive (kind nas, scanned first, untimed) into an empty backup at
// parallelism 16. Baseline, in the same run, with the same guarantees: a
// flushed copy whose bytes are read back from the device and hashed:
//   cp -r ARCHIVE DEST; sync; dd if=F iflag=nocache count=0 (each F in DEST);
//   openssl dgst -sha256 (every F in DEST)
// ratio = baseline time / our time (above 1 is faster).
//
// Before each measured run everything dirty is flushed and every source file
// is read once, so both start with the whole archive in the page cache and
// neither pays for the other's write-back.
//
//   scripts/bench verified_copy [parent-folder]   (default: the temporary folder)

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "BenchSupport.hpp"
#include "Database/OrrinDatabase.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/BackupSync.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/Process.hpp"

using namespace orrin;
using bench::require;
using bench::run;
using bench::Scratch;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

constexpr int fileCount = 200;
constexpr int folderCount = 10;
constexpr std::size_t fileSize = 10u << 20;
constexpr std::int64_t totalBytes = static_cast<std::int64_t>(fileCount) * fileSize;
// Archive, backup and one copy of the baseline at a time, plus headroom.
constexpr std::uintmax_t requiredFree = 5ull << 30;
constexpr int parallelism = 16;

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "write");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

/// Relative paths "2024/01/bild000.aae" ...: a sidecar extension, so the
/// scan records and hashes the files without decoding them.
std::vector<std::string> relativePaths() {
  std::vector<std::string> paths;
  for (int i = 0; i < fileCount; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "2024/%02d/bild%03d.aae", i % folderCount + 1, i);
    paths.emplace_back(name);
  }
  return paths;
}

void makeArchive(const fs::path& root, const std::vector<std::string>& paths) {
  std::mt19937_64 seed(std::random_device{}());
  std::vector<std::uint64_t> words(fileSize / sizeof(std::uint64_t));
  for (const auto& rel : paths) {
    // xorshift64* from a fresh seed per file: random, distinct contents at memory speed
    std::uint64_t state = seed() | 1;
    for (auto& word : words) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      word = state * 0x2545F4914F6CDD1Dull;
    }
    const auto file = root / rel;
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
    writeAll(fd, reinterpret_cast<const char*>(words.data()), fileSize);
    ::close(fd);
  }
}

/// Flushes what is dirty and reads every source file once.
void settle(const fs::path& root, const std::vector<std::string>& paths) {
  ::sync();
  std::vector<char> buffer(8 << 20);
  for (const auto& rel : paths) {
    const int fd = ::open((root / rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), rel);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
}

double baseline(const fs::path& archive, const fs::path& destination, const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& rel : paths) files.push_back((destination / rel).string());
  std::vector<std::string> digest{"openssl", "dgst", "-sha256"};
  digest.insert(digest.end(), files.begin(), files.end());

  const double start = seconds();
  run({"cp", "-r", archive.string(), destination.string()});
  run({"sync"});
  for (const auto& file : files) run({"dd", "if=" + file, "iflag=nocache", "count=0", "status=none"});
  run(digest);
  return seconds() - start;
}

Source registered(OrrinDatabase& db, SourceKind kind, const std::string& name, const fs::path& root) {
  const auto id =
      db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true), std::nullopt, std::nullopt);
  if (kind == SourceKind::backup) db.setWriteBookmark(id, SourceAccess::makeBookmark(root, false));
  return *db.source(id);
}

void checkFreeSpace(const fs::path& parent) {
  struct statvfs vfs {};
  if (::statvfs(parent.c_str(), &vfs) != 0) throw std::system_error(errno, std::generic_category(), parent.string());
  const auto available = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
  if (available < requiredFree)
    throw std::runtime_error("only " + std::to_string(available >> 20) + " MiB free in " + parent.string() +
                             ", need " + std::to_string(requiredFree >> 20) + " MiB");
}

int benchmark(const fs::path& parent) {
  checkFreeSpace(parent);
  const Scratch scratch{parent / ("orrin-bench-copy-" + std::to_string(::getpid()))};
  const auto archive = scratch.dir / "archiv", backup = scratch.dir / "backup", copied = scratch.dir / "cp";
  fs::create_directories(archive);
  fs::create_directories(backup);
  const auto paths = relativePaths();
  makeArchive(archive, paths);

  OrrinDatabase db(scratch.dir / "orrin.sqlite");
  const auto from = registered(db, SourceKind::nas, "Archiv", archive);
  const auto to = registered(db, SourceKind::backup, "Backup", backup);
  const auto ignore = [](const ScanProgress&) {};
  const auto scanned = InventoryService(db, ArchiveImporter::maxBlockingTasks()).scan(from, ignore);
  require(scanned.hashed == fileCount && scanned.failed == 0, "archive scan incomplete");

  settle(archive, paths);
  const double theirs = baseline(archive, copied, paths);
  fs::remove_all(copied);  // keeps the disk footprint at two copies

  settle(archive, paths);
  BackupSync transfer(db);
  const double start = seconds();
  const auto outcome = transfer.copyMissing(from, to, parallelism, ignore);
  const double ours = seconds() - start;
  require(outcome.copied == fileCount && outcome.failed == 0 && outcome.bytes == totalBytes,
          "copyMissing copied " + std::to_string(outcome.copied) + ", failed " + std::to_string(outcome.failed) +
              (outcome.errors.empty() ? "" : ": " + outcome.errors.front()));
  for (const auto& rel : paths) require(fs::file_size(backup / rel) == fileSize, "backup lacks " + rel);

  const double megabytes = static_cast<double>(totalBytes) / 1e6;
  std::printf("files: %d\n", fileCount);
  std::printf("bytes: %lld\n", static_cast<long long>(totalBytes));
  std::printf("ours_mb_per_s: %.0f\n", megabytes / ours);
  std::printf("baseline_mb_per_s: %.0f\n", megabytes / theirs);
  std::printf("ours_seconds: %.2f\n", ours);
  std::printf("baseline_seconds: %.2f\n", theirs);
  std::printf("ratio: %.2f\n", theirs / ours);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return benchmark(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_verified_copy: %s\n", e.what());
    return 1;
  }
}
