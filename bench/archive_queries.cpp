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
#include "Database/OrrinDatabase.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"

using namespace orrin;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

constexpr Date year2010 = 1262304000.0;

/// Content c: a photo taken somewhere in 2010-2024, every fifth one a RAW
/// with a JPEG partner of the same name and second.
struct Shot {
  std::string path;
  Date takenAt;
};

Shot shotOf(std::int64_t c) {
  const Date when = year2010 + static_cast<double>((c * 7919) % (15LL * 365 * 86400));
  const auto stem = "IMG_" + std::to_string(c / 2);
  const bool raw = c % 5 == 0;
  const auto year = 2010 + static_cast<int>((when - year2010) / (365.25 * 86400));
  return {std::to_string(year) + "/" + std::string(raw ? "raw/" : "") + stem + (raw ? ".CR2" : ".JPG"), when};
}

Bytes digestOf(std::int64_t c) {
  Bytes d(32, 0);
  for (int k = 0; k < 8; ++k) d[k] = static_cast<std::uint8_t>(c >> (8 * k));
  return d;
}

/// Stores `count` files of contents [first, first + count) in one source.
void fill(OrrinDatabase& db, std::int64_t source, std::int64_t first, std::int64_t count, const std::string& prefix) {
  const auto run = db.recordRun(source, "completed");
  for (std::int64_t start = 0; start < count; start += 500) {
    std::vector<ScannedEntry> batch;
    std::vector<std::int64_t> contents;
    for (std::int64_t i = start; i < std::min(count, start + 500); ++i) {
      const auto c = first + i;
      const auto shot = shotOf(c);
      ScannedEntry e;
      e.relPath = prefix + shot.path;
      e.size = 2'000'000 + c % 4'000'000;
      e.mtime = shot.takenAt;
      e.takenAt = shot.takenAt;
      batch.push_back(e);
      contents.push_back(c);
    }
    db.upsertFiles(batch, source, run);
    std::vector<HashInput> hashes;
    for (std::size_t k = 0; k < batch.size(); ++k)
      hashes.push_back({*db.fileID(source, batch[k].relPath), digestOf(contents[k]), batch[k].size,
                        batch[k].relPath.ends_with(".CR2") ? "com.canon.cr2-raw-image" : "public.jpeg"});
    std::vector<AnalysisInput> analyses;
    for (const auto& record : db.recordHashes(hashes))
      if (record.needsAnalysis) {
        MediaMetadata m;
        m.takenAt = shotOf(contents[analyses.size()]).takenAt;
        m.cameraModel = "EOS R6";
        m.pixelWidth = 6000;
        m.pixelHeight = 4000;
        analyses.push_back({record.contentID, m, IntegrityStatus::ok, std::nullopt});
      }
    db.saveAnalyses(analyses);
  }
}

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
  const std::int64_t contents = files * 2 / 5;
  const auto dir = fs::temp_directory_path() / ("orrin-bench-queries-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto path = dir / "orrin.sqlite";
  {
    OrrinDatabase db(path);
    auto add = [&](SourceKind kind, const char* name) {
      return db.addSource(kind, name, std::string("/srv/") + name, std::nullopt, std::nullopt, std::nullopt);
    };
    const auto archive = add(SourceKind::nas, "Archiv"), backup = add(SourceKind::backup, "Backup");
    const auto disk = add(SourceKind::externalArchive, "Platte"), cloud = add(SourceKind::oneDrive, "OneDrive");
    const auto takeout = add(SourceKind::googleTakeout, "Takeout");
    const double build = seconds();
    // Archive: 70 % of the contents; backup: 60 %; sources overlap them and
    // hold some contents of their own.
    fill(db, archive, 0, contents * 7 / 10, "");
    fill(db, backup, 0, contents * 6 / 10, "");
    fill(db, disk, contents / 2, contents / 2, "Fotos/");
    fill(db, cloud, contents * 8 / 10, contents / 5, "Bilder/");
    const auto rest = files - (contents * 7 / 10 + contents * 6 / 10 + contents / 2 + contents / 5);
    fill(db, takeout, contents - rest, rest, "Takeout/");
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
