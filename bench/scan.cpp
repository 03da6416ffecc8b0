// Whole folder scans (enumerate, record, hash, analyse) at parallelism 4 of
// two generated trees: (a) 100,000 companion files of 4 KiB in 1,000
// folders (recorded and hashed, never decoded) and (b) 2,000 files of
// 2 MiB. Baseline, in the same run, on each tree:
//   find DIR -type f -print0 | xargs -0 -P4 -n500 openssl dgst -sha256 >/dev/null
// ratio = baseline time / our time on (b). A second scan of the unchanged
// tree (a) is timed too.
//
//   scripts/bench scan [files-a] [files-b]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "ScannerEngine/InventoryService.hpp"
#include "Storage/Machine.hpp"

extern char** environ;
using namespace orrin;
using bench::peakRSSMiB;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

void makeTree(const fs::path& root, int files, int folders, std::size_t size, const char* extension) {
  std::vector<char> bytes(size);
  for (int i = 0; i < files; ++i) {
    const auto folder = root / ("ordner" + std::to_string(i % folders));
    if (i < folders) fs::create_directories(folder);
    for (std::size_t k = 0; k < bytes.size(); k += 64) bytes[k] = static_cast<char>((i * 131 + k) & 0xFF);
    std::snprintf(bytes.data(), 32, "file %d", i);  // every file a content of its own
    std::ofstream(folder / ("datei" + std::to_string(i) + extension), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

double baseline(const fs::path& root) {
  // A fixed command on our own temporary folder: the shell only builds the pipe.
  const std::string command =
      "find '" + root.string() + "' -type f -print0 | xargs -0 -P4 -n500 openssl dgst -sha256 >/dev/null";
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  const double start = seconds();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds() - start;
}

struct Timing {
  double enumerate = 0, total = 0;
  ScanSummary summary;
};

Timing scan(OrrinDatabase& db, const Source& source) {
  InventoryService service(db, 4);
  Timing t;
  const double start = seconds();
  double hashingStarted = 0;
  t.summary = service.scan(source, [&](const ScanProgress& p) {
    if (p.phase == ScanProgress::Phase::hashing && hashingStarted == 0) hashingStarted = seconds();
  });
  t.total = seconds() - start;
  t.enumerate = (hashingStarted > 0 ? hashingStarted : seconds()) - start;
  return t;
}

void report(const char* name, const Timing& t, double megabytes) {
  const double files = static_cast<double>(t.summary.filesSeen);
  std::printf("%s_enumerate_files_per_s: %.0f\n", name, files / t.enumerate);
  std::printf("%s_hash_files_per_s: %.0f\n", name, static_cast<double>(t.summary.hashed) / (t.total - t.enumerate));
  std::printf("%s_hash_mb_per_s: %.0f\n", name, megabytes / (t.total - t.enumerate));
  std::printf("%s_whole_scan_files_per_s: %.0f\n", name, files / t.total);
  std::printf("%s_whole_scan_seconds: %.2f\n", name, t.total);
}

}  // namespace

int main(int argc, char** argv) {
  const int filesA = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int filesB = argc > 2 ? std::atoi(argv[2]) : 2'000;
  const auto dir = fs::temp_directory_path() / ("orrin-bench-scan-" + std::to_string(getpid()));
  const auto treeA = dir / "a", treeB = dir / "b";
  makeTree(treeA, filesA, 1000, 4096, ".aae");
  makeTree(treeB, filesB, 20, 2 << 20, ".aae");
  std::printf("max_blocking_tasks: %d\n", Machine{}.maxBlockingTasks());

  const double baseA = baseline(treeA), baseB = baseline(treeB);
  std::printf("a_baseline_seconds: %.2f\nb_baseline_seconds: %.2f\n", baseA, baseB);

  OrrinDatabase db(dir / "orrin.sqlite");
  const auto a = *db.source(db.addSource(SourceKind::externalArchive, "A", treeA.string(), std::nullopt,
                                         std::nullopt, std::nullopt));
  const auto b = *db.source(db.addSource(SourceKind::externalArchive, "B", treeB.string(), std::nullopt,
                                         std::nullopt, std::nullopt));
  const auto firstA = scan(db, a);
  report("a", firstA, filesA * 4096 / 1e6);
  const auto againA = scan(db, a);
  std::printf("a_second_scan_seconds: %.2f\n", againA.total);
  std::printf("a_second_vs_first: %.2f\n", againA.total / firstA.total);
  const auto firstB = scan(db, b);
  report("b", firstB, filesB * 2.097152);
  std::printf("b_summary: seen %lld hashed %lld failed %lld errors %lld\n", (long long)firstB.summary.filesSeen, (long long)firstB.summary.hashed, (long long)firstB.summary.failed, (long long)firstB.summary.enumerationErrors);
  std::printf("peak_rss_mib: %ld\n", peakRSSMiB());
  fs::remove_all(dir);
  std::printf("ratio: %.2f\n", baseB / firstB.total);
  return 0;
}
