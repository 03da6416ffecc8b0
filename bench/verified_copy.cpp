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

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Database/OrrinDatabase.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/BackupSync.hpp"

using namespace orrin;
using bench::registered;
using bench::require;
using bench::run;
using bench::Scratch;
using bench::seconds;
using bench::settle;
namespace fs = std::filesystem;

namespace {

constexpr int fileCount = 200;
constexpr int folderCount = 10;
constexpr std::size_t fileSize = 10u << 20;
constexpr std::int64_t totalBytes = static_cast<std::int64_t>(fileCount) * fileSize;
// Archive, backup and one copy of the baseline at a time, plus headroom.
constexpr std::uintmax_t requiredFree = 5ull << 30;
constexpr int parallelism = 16;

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

/// Random, distinct contents: a fresh seed per file.
void makeArchive(const fs::path& root, const std::vector<std::string>& paths) {
  std::mt19937_64 seed(std::random_device{}());
  std::vector<std::uint64_t> words;
  for (const auto& rel : paths) bench::writeRandomFile(root / rel, fileSize, seed() | 1, words);
}

double baseline(const fs::path& archive, const fs::path& destination, const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& rel : paths) files.push_back((destination / rel).string());

  const double start = seconds();
  run({"cp", "-r", archive.string(), destination.string()});
  bench::flushReadBackAndHash(files);
  return seconds() - start;
}

int benchmark(const fs::path& parent) {
  bench::checkFreeSpace(parent, requiredFree);
  const Scratch scratch{parent / ("orrin-bench-copy-" + std::to_string(::getpid()))};
  const auto archive = scratch.dir / "archiv", backup = scratch.dir / "backup", copied = scratch.dir / "cp";
  fs::create_directories(archive);
  fs::create_directories(backup);
  const auto paths = relativePaths();
  makeArchive(archive, paths);

  OrrinDatabase db(scratch.dir / "orrin.sqlite");
  const auto from = registered(db, SourceKind::nas, "Archiv", archive, false);
  const auto to = registered(db, SourceKind::backup, "Backup", backup, true);
  const auto ignore = [](const ScanProgress&) {};
  const auto scanned = InventoryService(db, Machine{}.maxBlockingTasks()).scan(from, ignore);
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

int main(int argc, char** argv) { return bench::runInFolder("bench_verified_copy", argc, argv, benchmark); }
