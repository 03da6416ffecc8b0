// ArchiveImporter::importMissing at the default parallelism (4, within the
// cap on blocking tasks) from a folder source into an archive on the same
// disk, one month folder per capture date; the scans before are not timed.
// (a) 400 files of 1 to 10 MiB (random bytes, 2 GiB in all) over 60 months.
//     Baseline, in the same run, with the same guarantees: copies flushed
//     to the device and read back from it and hashed:
//       mkdir YYYY/MM; cp FILES... DEST/YYYY/MM/ (one per month); sync;
//       dd if=F iflag=nocache count=0 (each F in DEST); openssl dgst -sha256 (every F)
//     ratio = baseline time / our time (above 1 is faster).
// (b) 20,000 files of 1 to 8 KiB in 10 source folders, from a fresh source
//     into a fresh archive: files per second.
//
// Before each measured run everything dirty is flushed and every source file
// is read once, so both start with the whole source in the page cache and
// neither pays for the other's write-back.
//
//   scripts/bench import [parent-folder]   (default: the temporary folder)

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Database/OrrinDatabase.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/ArchiveImporter.hpp"
#include "Storage/SafeCopier.hpp"

using namespace orrin;
using bench::registered;
using bench::require;
using bench::run;
using bench::Scratch;
using bench::seconds;
using bench::settle;
namespace fs = std::filesystem;

namespace {

const auto ignore = [](const ScanProgress&) {};

constexpr int largeCount = 400;
constexpr std::int64_t largeBytes = 2ll << 30;
constexpr int smallCount = 20'000;
constexpr int smallFolders = 10;
constexpr int monthCount = 60;
// The default of the "importParallelism" setting.
constexpr int parallelism = 4;
// Source, archive and at most one baseline copy at a time, plus headroom.
constexpr std::uintmax_t requiredFree = 5ull << 30;

/// One generated file: where it lies in the source, its size, its capture
/// date and the archive folder that date belongs in.
struct Planned {
  std::string relPath;
  std::size_t size = 0;
  Date takenAt = 0;
  std::string month;
};

/// Noon on the 15th of month `index` from January 2019 on, in UTC: no zone
/// moves it into another month.
Date captureDate(int index) {
  std::tm tm{};
  tm.tm_year = 2019 + index / 12 - 1900;
  tm.tm_mon = index % 12;
  tm.tm_mday = 15;
  tm.tm_hour = 12;
  return static_cast<Date>(::timegm(&tm));
}

Planned planned(std::string relPath, std::size_t size, int index) {
  const Date date = captureDate(index % monthCount);
  return {std::move(relPath), size, date, SafeCopier::archiveRelativeFolder(date, std::nullopt, TimeZone::current())};
}

/// Sizes in pairs around the mean, so the whole comes to exactly 2 GiB with
/// every file between 1 and 10 MiB.
std::vector<Planned> largePlan() {
  std::mt19937_64 random(20240501);
  const std::int64_t mean = largeBytes / largeCount;
  std::uniform_int_distribution<std::int64_t> spread(0, mean - (1 << 20));
  std::vector<Planned> plan;
  for (int i = 0; i < largeCount; i += 2) {
    const auto d = spread(random);
    for (const auto size : {mean + d, mean - d}) {
      char name[64];
      std::snprintf(name, sizeof name, "karte%d/bild%03d.aae", i % 4, static_cast<int>(plan.size()));
      plan.push_back(planned(name, static_cast<std::size_t>(size), static_cast<int>(plan.size())));
    }
  }
  plan.front().size += static_cast<std::size_t>(largeBytes - mean * largeCount);
  return plan;
}

std::vector<Planned> smallPlan() {
  std::mt19937_64 random(20240502);
  std::uniform_int_distribution<std::size_t> size(1024, 8192);
  std::vector<Planned> plan;
  for (int i = 0; i < smallCount; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "ordner%d/notiz%05d.aae", i % smallFolders, i);
    plan.push_back(planned(name, size(random), i));
  }
  return plan;
}

/// Random, distinct contents: a fresh seed per file.
void makeFiles(const fs::path& root, const std::vector<Planned>& plan) {
  std::mt19937_64 seed(std::random_device{}());
  std::vector<std::uint64_t> words;
  for (const auto& file : plan) bench::writeRandomFile(root / file.relPath, file.size, seed() | 1, words);
}

std::string fileName(const Planned& file) { return fs::path(file.relPath).filename().string(); }

double baseline(const fs::path& source, const fs::path& destination, const std::vector<Planned>& plan) {
  std::map<std::string, std::vector<std::string>> copies;  // cp arguments by month folder
  std::vector<std::string> files;
  for (const auto& file : plan) {
    auto& argv = copies[file.month];
    if (argv.empty()) argv.push_back("cp");
    argv.push_back((source / file.relPath).string());
    files.push_back((destination / file.month / fileName(file)).string());
  }

  const double start = seconds();
  for (auto& [month, argv] : copies) {
    fs::create_directories(destination / month);
    argv.push_back((destination / month).string() + "/");
    run(argv);
  }
  bench::flushReadBackAndHash(files);
  return seconds() - start;
}

/// Scans the source and gives every file its capture date (random bytes
/// carry none, and the file's modification date is never taken for one).
void inventory(OrrinDatabase& db, const Source& source, const std::vector<Planned>& plan) {
  const auto scanned = InventoryService(db, Machine{}.maxBlockingTasks()).scan(source, ignore);
  require(scanned.hashed == static_cast<std::int64_t>(plan.size()) && scanned.failed == 0,
          "scan hashed " + std::to_string(scanned.hashed) + " of " + std::to_string(plan.size()));
  std::map<std::string, Date> dates;
  for (const auto& file : plan) dates.emplace(file.relPath, file.takenAt);
  db.setTakenAt(dates, source.id);
}

std::int64_t bytesOf(const std::vector<Planned>& plan) {
  std::int64_t bytes = 0;
  for (const auto& file : plan) bytes += static_cast<std::int64_t>(file.size);
  return bytes;
}

/// The timed import; checks that every file arrived in its month folder.
double import(OrrinDatabase& db, const Source& from, const Source& into, const std::vector<Planned>& plan) {
  ArchiveImporter importer(db, nullptr, {});
  const double start = seconds();
  const auto outcome = importer.importMissing(from, into, false, -1, parallelism, false, ignore);
  const double elapsed = seconds() - start;
  require(outcome.copied == static_cast<std::int64_t>(plan.size()) && outcome.failed == 0 &&
              outcome.bytes == bytesOf(plan),
          "import copied " + std::to_string(outcome.copied) + ", failed " + std::to_string(outcome.failed) +
              (outcome.errors.empty() ? "" : ": " + outcome.errors.front()));
  const fs::path archive = *into.rootPath;
  for (const auto& file : plan) {
    const auto placed = archive / file.month / fileName(file);
    require(fs::file_size(placed) == file.size, "archive lacks " + placed.string());
  }
  return elapsed;
}

int benchmark(const fs::path& parent) {
  bench::checkFreeSpace(parent, requiredFree);
  const Scratch scratch{parent / ("orrin-bench-import-" + std::to_string(::getpid()))};
  fs::create_directories(scratch.dir);
  OrrinDatabase db(scratch.dir / "orrin.sqlite");
  const int window = ArchiveImporter::effectiveParallelism(parallelism, SourceKind::externalArchive, {});
  std::printf("import_window: %d\n", window);

  const auto large = largePlan();
  const auto cards = scratch.dir / "karten", copied = scratch.dir / "cp";
  makeFiles(cards, large);
  const auto from = registered(db, SourceKind::externalArchive, "Karten", cards, false);
  inventory(db, from, large);

  settle(cards, large, &Planned::relPath);
  const double theirs = baseline(cards, copied, large);
  fs::remove_all(copied);  // keeps the disk footprint at two copies

  const auto into = registered(db, SourceKind::nas, "Archiv", scratch.dir / "archiv", true);
  settle(cards, large, &Planned::relPath);
  const double ours = import(db, from, into, large);

  const double megabytes = static_cast<double>(largeBytes) / 1e6;
  std::printf("files: %d\n", largeCount);
  std::printf("bytes: %lld\n", static_cast<long long>(largeBytes));
  std::printf("ours_seconds: %.2f\n", ours);
  std::printf("baseline_seconds: %.2f\n", theirs);
  std::printf("ours_mb_per_s: %.0f\n", megabytes / ours);
  std::printf("baseline_mb_per_s: %.0f\n", megabytes / theirs);
  std::fflush(stdout);

  const auto small = smallPlan();
  const auto notes = scratch.dir / "notizen";
  makeFiles(notes, small);
  OrrinDatabase fresh(scratch.dir / "klein.sqlite");
  const auto fromSmall = registered(fresh, SourceKind::externalArchive, "Notizen", notes, false);
  inventory(fresh, fromSmall, small);
  const auto intoSmall = registered(fresh, SourceKind::nas, "Archiv", scratch.dir / "archiv-klein", true);
  settle(notes, small, &Planned::relPath);
  const double smallSeconds = import(fresh, fromSmall, intoSmall, small);
  std::printf("small_files: %d\n", smallCount);
  std::printf("small_seconds: %.2f\n", smallSeconds);
  std::printf("small_files_per_s: %.0f\n", smallCount / smallSeconds);

  std::printf("ratio: %.2f\n", theirs / ours);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::runInFolder("bench_import", argc, argv, benchmark); }
