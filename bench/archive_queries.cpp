// The queries the screens run on a large archive, on a database built
// through the project's own methods: 1,000,000 files of 400,000 contents in
// one archive, one backup and three sources, with realistic dates and
// duplicates. Baseline in the same run: SELECT count(*), sum(size) FROM file.
// ratio = baseline time / time of the first library page.
//
//   scripts/bench archive_queries [files]

#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "LargeArchive.hpp"
#include "Database/OrrinDatabase.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"

using namespace orrin;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

template <class F>
double timed(const char* name, F&& f) {
  const double start = seconds();
  f();
  const double elapsed = seconds() - start;
  std::printf("%s_ms: %.1f\n", name, elapsed * 1000);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t files = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  const auto dir = fs::temp_directory_path() / ("orrin-bench-queries-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto path = dir / "orrin.sqlite";
  {
    OrrinDatabase db(path);
    const double build = seconds();
    const auto sources = bench::fillLargeArchive(db, files);
    const auto archive = sources.archive, disk = sources.disk;
    std::printf("build_seconds: %.1f\n", seconds() - build);

    const double baseline = timed("baseline_count_sum", [&] {
      sqlite3* raw = nullptr;
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_exec(raw, "SELECT count(*), sum(size) FROM file", nullptr, nullptr, nullptr);
      sqlite3_close(raw);
    });
    timed("stats", [&] { db.stats(); });
    LibraryFilter all, text;
    text.text = "IMG_12";
    const double firstPage = timed("library_first_page", [&] { db.contents(all, 600, 0); });
    timed("library_page_100", [&] { db.contents(all, 600, 600 * 99); });
    timed("library_text_first_page", [&] { db.contents(text, 600, 0); });
    timed("library_text_page_100", [&] { db.contents(text, 600, 600 * 99); });
    timed("coverage_largest_source", [&] { db.coverage(disk); });
    timed("import_preview", [&] { db.importPreview(disk, archive, false); });
    std::vector<GroupingItem> items;
    timed("grouping_items", [&] { items = db.groupingItems(); });
    CaptureGrouper::Output output;
    timed("group", [&] { output = CaptureGrouper::group(items); });
    timed("apply_grouping", [&] { db.applyGrouping(output); });
    std::printf("peak_rss_mib: %ld\n", bench::peakRSSMiB());
    std::printf("ratio: %.2f\n", baseline / firstPage);
  }
  fs::remove_all(dir);
  return 0;
}
