// Analysis scaling: how the visual-duplicate analysis uses the cores.
//
// 1. Feature prints of generated 12-megapixel JPEGs (4000 × 3000, varied
//    shapes and colours per image) through AnalysisService::
//    findVisualDuplicates on a database that holds them as intact image
//    contents: once at parallelism 6, once at parallelism 1, each on a
//    database of its own without prints. The printing phase is timed up to
//    the service's last progress report (its matching pass over these few
//    prints is not part of it). The files are read once before, so both
//    runs find them in the page cache. For comparison the same prints are
//    made once more six at a time in one sliding work window, without the
//    service's lock-step batches and database writes ("unbatched").
// 2. The matching pass over stored prints: synthetic prints of the current
//    revision (the real encoder on small generated bitmaps; shots of one
//    session are perturbed copies of one picture) with capture dates in
//    sessions of 1-40 shots 0.5-15 s apart, inserted into a database; then
//    findVisualDuplicates, which has nothing to print and matches them in
//    capture-time order. The comparisons are counted by replaying the
//    matcher's window (120 s) over the same dates; the same prints matched
//    in memory by FeaturePrinter::SlidingMatcher alone are timed too.
//
// ratio = prints per second at parallelism 6 / (prints per second at
// parallelism 1 × min(6, cores − 2)); cores from the CPU affinity
// (Machine{}.maxBlockingTasks() + 2). 1 would be perfect scaling.
//
// On a shared machine the cores of the affinity mask are not the cores this
// process gets: the kernel shares the CPU between sessions (autogroups)
// before it looks at nice values. So the program also prints the process's
// CPU time per print and cores kept busy in each run, and the cores six
// threads of pure computation get just before and just after the printing
// runs ("probe"); ratio_available divides by min(6, cores − 2, that probe)
// instead.
//
//   scripts/bench analysis [images] [stored prints]
//
// Defaults: 2,000 images and 100,000 stored prints. ORRIN_BENCH_QUICK=1
// makes 200 images and 10,000 prints (arguments still win).
// The JPEGs are generated once, on every core, into
// $ORRIN_BENCH_CACHE/analysis-12mp-v1 (default: the temporary folder's
// orrin-bench-cache) and reused by later runs; the full set takes about
// 2.7 GB. The databases live in a scratch folder removed at the end.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "Support/JPEGWriter.hpp"
#include "Core/WorkWindow.hpp"
#include "MediaEngine/FeaturePrinter.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Storage/Machine.hpp"
#include "ReconciliationEngine/AnalysisService.hpp"
#include "Storage/ArchiveImporter.hpp"

using namespace orrin;
using bench::require;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

constexpr int imageWidth = 4000, imageHeight = 3000;
constexpr double threshold = 0.35;
constexpr Date firstDate = 1420070400.0;  // 2015-01-01

std::string numbered(const char* prefix, long number, const char* suffix) {
  std::string name(prefix);
  name += std::to_string(number);
  name += suffix;
  return name;
}

/// CPU seconds of the whole process (libvips decodes on threads of its
/// own, so a worker's own CPU time says little), user and system apart.
struct CPU {
  double user = 0, system = 0;
  static CPU now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {of(usage.ru_utime), of(usage.ru_stime)};
  }
  CPU operator-(const CPU& o) const { return {user - o.user, system - o.system}; }
  double total() const { return user + system; }
};

void loadLine(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load_%s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
  std::fflush(stdout);
}

// --- Images -----------------------------------------------------------------

struct Shape {
  bool disc;
  int x0, y0, x1, y1;  ///< bounding box
  int colour[3];
};

/// A picture of its own per seed: a two-colour gradient in a random
/// direction, 4-9 discs and rectangles and a little noise.
void writeScene(const fs::path& path, unsigned seed) {
  std::mt19937 random(seed * 7919u + 17u);
  const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  int from[3], to[3];
  for (int c = 0; c < 3; ++c) from[c] = uniform(0, 255), to[c] = uniform(0, 255);
  const double angle = uniform(0, 359) * 3.14159265358979 / 180;
  const double gx = std::cos(angle) / imageWidth, gy = std::sin(angle) / imageHeight;
  std::vector<Shape> shapes(static_cast<std::size_t>(uniform(4, 9)));
  for (auto& s : shapes) {
    s.disc = uniform(0, 1) == 1;
    const int w = uniform(imageWidth / 12, imageWidth / 2), h = uniform(imageHeight / 12, imageHeight / 2);
    s.x0 = uniform(-w / 2, imageWidth - w / 2);
    s.y0 = uniform(-h / 2, imageHeight - h / 2);
    s.x1 = s.x0 + w;
    s.y1 = s.y0 + h;
    for (auto& c : s.colour) c = uniform(0, 255);
  }

  const auto temporary = path.string() + numbered(".part-", getpid(), "");
  unsigned state = seed * 2654435761u + 12345u;
  const bool written = test::writeJPEGRows(temporary, imageWidth, imageHeight, 90, [&](int y, unsigned char* row) {
    for (int x = 0; x < imageWidth; ++x) {
      const double t = std::clamp(0.5 + (x - imageWidth / 2) * gx + (y - imageHeight / 2) * gy, 0.0, 1.0);
      int pixel[3];
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<int>(from[c] + (to[c] - from[c]) * t);
      for (const auto& s : shapes) {
        if (x < s.x0 || x >= s.x1 || y < s.y0 || y >= s.y1) continue;
        if (s.disc) {
          const double dx = (x - (s.x0 + s.x1) / 2.0) / ((s.x1 - s.x0) / 2.0);
          const double dy = (y - (s.y0 + s.y1) / 2.0) / ((s.y1 - s.y0) / 2.0);
          if (dx * dx + dy * dy > 1) continue;
        }
        for (int c = 0; c < 3; ++c) pixel[c] = s.colour[c];
      }
      state = state * 1103515245u + 12345u;
      const int noise = static_cast<int>((state >> 16) & 7) - 4;
      for (int c = 0; c < 3; ++c)
        row[static_cast<std::size_t>(x) * 3 + c] = static_cast<unsigned char>(std::clamp(pixel[c] + noise, 0, 255));
    }
  });
  require(written, "cannot write " + temporary);
  fs::rename(temporary, path);
}

/// The first `count` images of the cache, generated (on every core) where missing.
std::vector<fs::path> cachedImages(const fs::path& cache, int count) {
  fs::create_directories(cache);
  std::vector<fs::path> paths;
  std::vector<int> missing;
  for (int i = 0; i < count; ++i) {
    paths.push_back(cache / numbered("IMG_", 10000 + i, ".jpg"));
    std::error_code ec;
    if (!fs::is_regular_file(paths.back(), ec)) missing.push_back(i);
  }
  if (!missing.empty()) {
    bench::checkFreeSpace(cache, static_cast<std::uintmax_t>(missing.size()) * (4u << 20));
    const double start = seconds();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
      workers.emplace_back([&] {
        try {
          for (std::size_t k = next++; k < missing.size() && !failed; k = next++)
            writeScene(paths[static_cast<std::size_t>(missing[k])], static_cast<unsigned>(missing[k] + 1));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "analysis: %s\n", e.what());
          failed = true;
        }
      });
    for (auto& worker : workers) worker.join();
    require(!failed, "generating the images failed");
    std::printf("images_generated: %zu in %.1f s\n", missing.size(), seconds() - start);
  }
  return paths;
}

// --- Databases --------------------------------------------------------------

/// `count` intact JPEG contents in one archive source, dated `dates[i]`;
/// returns their content ids in the order of `dates`.
std::vector<std::int64_t> addContents(OrrinDatabase& db, const fs::path& root, const std::vector<Date>& dates) {
  const auto source = bench::registered(db, SourceKind::nas, "Archiv", root, false);
  const auto count = dates.size();
  std::vector<ScannedEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].relPath = numbered("IMG_", static_cast<long>(i), ".jpg");
    entries[i].size = 4'000'000;
    entries[i].mtime = dates[i];
  }
  const auto run = db.recordRun(source.id, "completed");
  for (std::size_t start = 0; start < count; start += 10'000) {
    const std::vector<ScannedEntry> page(entries.begin() + static_cast<std::ptrdiff_t>(start),
                                         entries.begin() + static_cast<std::ptrdiff_t>(std::min(count, start + 10'000)));
    db.upsertFiles(page, source.id, run);
  }
  std::vector<std::int64_t> contents;
  for (std::size_t start = 0; start < count; start += 10'000) {
    std::vector<HashInput> hashes;
    for (std::size_t i = start; i < std::min(count, start + 10'000); ++i) {
      Bytes digest(32, 0x5a);
      for (int b = 0; b < 8; ++b) digest[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
      const auto file = db.fileID(source.id, entries[i].relPath);
      require(file.has_value(), "file row of " + entries[i].relPath);
      hashes.push_back({*file, digest, entries[i].size, std::string("public.jpeg"), false});
    }
    std::vector<AnalysisInput> analyses;
    for (const auto& record : db.recordHashes(hashes)) {
      const auto i = contents.size();
      contents.push_back(record.contentID);
      MediaMetadata metadata;
      metadata.takenAt = dates[i];
      metadata.pixelWidth = imageWidth;
      metadata.pixelHeight = imageHeight;
      analyses.push_back({record.contentID, metadata, IntegrityStatus::ok, std::nullopt});
    }
    db.saveAnalyses(analyses);
  }
  require(contents.size() == count, "contents recorded");
  return contents;
}

// --- Printing ---------------------------------------------------------------

struct PrintRun {
  double printSeconds = 0;  ///< up to the last progress report
  double totalSeconds = 0;  ///< the whole call
  CPU cpu;                  ///< the process's CPU time during the call
  std::int64_t printed = 0;
};

PrintRun printThroughService(const fs::path& dbPath, const std::vector<fs::path>& images, int parallelism) {
  fs::create_directories(dbPath.parent_path());
  OrrinDatabase db(dbPath);
  std::vector<Date> dates;
  for (std::size_t i = 0; i < images.size(); ++i) dates.push_back(firstDate + 3600.0 * static_cast<double>(i));
  const auto contents = addContents(db, dbPath.parent_path() / "archive", dates);
  // Content ids are handed out in order; the resolver looks them up in a
  // table filled before the run and only read during it.
  const auto firstID = contents.front();
  for (std::size_t i = 0; i < contents.size(); ++i)
    require(contents[i] == firstID + static_cast<std::int64_t>(i), "consecutive content ids");
  const AnalysisService::Resolve resolve = [&](std::int64_t id) -> std::optional<fs::path> {
    const auto index = id - firstID;
    if (index < 0 || index >= static_cast<std::int64_t>(images.size())) return std::nullopt;
    return images[static_cast<std::size_t>(index)];
  };
  PrintRun result;
  const CPU cpuStart = CPU::now();
  const double start = seconds();
  double lastReport = start;
  AnalysisService service(db);
  service.findVisualDuplicates(threshold, parallelism, resolve, [&](const ScanProgress& progress) {
    lastReport = seconds();
    result.printed = progress.processed;
  });
  result.totalSeconds = seconds() - start;
  result.cpu = CPU::now() - cpuStart;
  result.printSeconds = lastReport - start;
  require(result.printed == static_cast<std::int64_t>(images.size()), "every image reported");
  auto stored = 0;
  for (const auto& print : db.featurePrintsInTimeOrder(std::nullopt, static_cast<std::int64_t>(images.size())))
    if (!print.data.empty()) ++stored;
  require(stored == static_cast<int>(images.size()), numbered("prints stored: ", stored, ""));
  return result;
}

/// The same prints `width` at a time in one sliding window, nothing stored.
struct Unbatched {
  double seconds = 0;
  std::vector<double> itemWall;  ///< per print, in image order
  CPU cpu;
};

Unbatched printUnbatched(const std::vector<fs::path>& images, int width) {
  struct Timed {
    Bytes print;
    double wall;
  };
  std::vector<std::size_t> indices(images.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  WorkWindow window(width);
  Unbatched result;
  result.itemWall.resize(images.size());
  std::size_t made = 0;
  const CPU cpuStart = CPU::now();
  const double start = seconds();
  window.run(
      indices,
      [&](std::size_t i, std::stop_token) {
        const double wall = seconds();
        const auto image = Thumbnailer::thumbnail(images[i], 512);
        Bytes print = image ? FeaturePrinter::featurePrint(*image) : Bytes{};
        return Timed{std::move(print), seconds() - wall};
      },
      [&](std::size_t i, Timed timed) {
        made += timed.print.empty() ? 0 : 1;
        result.itemWall[i] = timed.wall;
      });
  result.seconds = seconds() - start;
  result.cpu = CPU::now() - cpuStart;
  require(made == images.size(), "unbatched prints");
  return result;
}

/// What lock-step batches of `width` would take with these print times:
/// each batch lasts as long as its slowest print.
double lockStepEstimate(const std::vector<double>& itemWall, std::size_t width) {
  double total = 0;
  for (std::size_t start = 0; start < itemWall.size(); start += width)
    total += *std::max_element(itemWall.begin() + static_cast<std::ptrdiff_t>(start),
                               itemWall.begin() + static_cast<std::ptrdiff_t>(std::min(itemWall.size(), start + width)));
  return total;
}

/// Six threads that only compute for `duration` seconds: how many cores the
/// machine gives this process right now.
double probeBusyCores(int threads, double duration) {
  const CPU cpuStart = CPU::now();
  const double start = seconds();
  std::atomic<std::uint64_t> sink{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::uint64_t x = static_cast<std::uint64_t>(t) + 1;
      while (seconds() - start < duration)
        for (int i = 0; i < 100'000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
      sink += x;
    });
  for (auto& worker : workers) worker.join();
  return (CPU::now() - cpuStart).total() / (seconds() - start) + (sink.load() == 42 ? 1e-9 : 0);
}

// --- Stored prints ----------------------------------------------------------

struct Stored {
  std::vector<Date> dates;
  std::vector<Bytes> prints;
};

/// Sessions of 1-40 shots 0.5-15 s apart, sessions 1 hour to 3 days apart;
/// each shot a perturbed copy (up to 20 blocks recoloured, noise, a small
/// shift, a brightness change) of its session's 64 × 48 picture of 8 × 6
/// coloured blocks, printed by the real encoder.
Stored storedPrints(int count) {
  Stored stored;
  std::mt19937 random(20260101u);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::uint32_t> sessionSeeds;
  std::vector<int> sessionOf;
  Date date = firstDate;
  while (static_cast<int>(stored.dates.size()) < count) {
    const int shots = 1 + static_cast<int>(unit(random) * 40);
    date += 3600 + unit(random) * 3 * 86400;
    sessionSeeds.push_back(static_cast<std::uint32_t>(random()));
    for (int s = 0; s < shots && static_cast<int>(stored.dates.size()) < count; ++s) {
      if (s > 0) date += 0.5 + unit(random) * 14.5;
      stored.dates.push_back(date);
      sessionOf.push_back(static_cast<int>(sessionSeeds.size()) - 1);
    }
  }
  stored.prints.resize(stored.dates.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&] {
      constexpr int w = 64, h = 48;
      for (std::size_t i = next++; i < stored.prints.size(); i = next++) {
        std::mt19937 scene(sessionSeeds[static_cast<std::size_t>(sessionOf[i])]);
        std::mt19937 shot(static_cast<std::uint32_t>(i) * 2654435761u + 1u);
        std::uniform_int_distribution<int> byte(0, 255), shift(-2, 2), noise(-12, 12);
        int blocks[6][8][3];
        for (auto& line : blocks)
          for (auto& block : line)
            for (auto& c : block) c = byte(scene);
        // The subject moves: some blocks change from shot to shot.
        for (int changed = std::uniform_int_distribution<int>(0, 20)(shot); changed > 0; --changed) {
          auto& block = blocks[std::uniform_int_distribution<int>(0, 5)(shot)][std::uniform_int_distribution<int>(0, 7)(shot)];
          for (auto& c : block) c = byte(shot);
        }
        const int dx = shift(shot), dy = shift(shot);
        const double gain = 0.9 + 0.2 * std::uniform_real_distribution<double>(0, 1)(shot);
        Bitmap bitmap{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int bx = std::clamp((x + dx) / 8, 0, 7), by = std::clamp((y + dy) / 8, 0, 5);
            for (int c = 0; c < 3; ++c)
              bitmap.rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                  static_cast<std::uint8_t>(std::clamp(static_cast<int>(blocks[by][bx][c] * gain) + noise(shot), 0, 255));
          }
        stored.prints[i] = FeaturePrinter::featurePrint(bitmap);
      }
    });
  for (auto& worker : workers) worker.join();
  return stored;
}

/// The comparisons SlidingMatcher makes for these dates (ascending).
std::int64_t comparisonsOf(const std::vector<Date>& dates, double window) {
  std::int64_t comparisons = 0;
  std::size_t oldest = 0;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    while (oldest < i && dates[i] - dates[oldest] > window) ++oldest;
    comparisons += static_cast<std::int64_t>(i - oldest);
  }
  return comparisons;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quick();
  const int imageCount = argc > 1 ? std::max(6, std::atoi(argv[1])) : quick ? 200 : 2000;
  const int printCount = argc > 2 ? std::max(2, std::atoi(argv[2])) : quick ? 10'000 : 100'000;
  return bench::runInFolder("analysis", 1, argv, [&](const fs::path& temp) {
    initializeMediaLibraries();
    const char* cacheRoot = std::getenv("ORRIN_BENCH_CACHE");
    const fs::path cache = (cacheRoot && *cacheRoot ? fs::path(cacheRoot) : temp / "orrin-bench-cache") /
                           "analysis-12mp-v1";
    const bench::Scratch scratch{temp / numbered("orrin-bench-analysis-", getpid(), "")};
    fs::create_directories(scratch.dir);

    const int cores = Machine{}.maxBlockingTasks() + 2;
    const int expected = std::max(1, std::min(6, cores - 2));
    std::printf("cores: %d\n", cores);
    std::printf("images: %d (%d x %d JPEG)\n", imageCount, imageWidth, imageHeight);
    std::printf("stored_prints: %d\n", printCount);
    loadLine("start");

    const auto images = cachedImages(cache, imageCount);
    std::uintmax_t bytes = 0;
    for (const auto& image : images) bytes += fs::file_size(image);
    std::printf("image_mib_per_file: %.2f\n", static_cast<double>(bytes) / images.size() / (1 << 20));
    bench::settle(fs::path("/"), images, [](const fs::path& p) -> const std::string& { return p.native(); });

    loadLine("probe_before");
    const double probeBefore = probeBusyCores(6, 3.0);
    loadLine("p6");
    const auto p6 = printThroughService(scratch.dir / "p6" / "orrin.sqlite", images, 6);
    loadLine("p1");
    const auto p1 = printThroughService(scratch.dir / "p1" / "orrin.sqlite", images, 1);
    loadLine("unbatched");
    const auto unbatched = printUnbatched(images, 6);
    loadLine("probe_after");
    const double probeAfter = probeBusyCores(6, 3.0);
    loadLine("after_printing");
    const double n = imageCount;
    const double rateP6 = n / p6.printSeconds, rateP1 = n / p1.printSeconds;
    std::printf("print_seconds_p6: %.2f (call %.2f)\n", p6.printSeconds, p6.totalSeconds);
    std::printf("print_seconds_p1: %.2f (call %.2f)\n", p1.printSeconds, p1.totalSeconds);
    std::printf("prints_per_second_p6: %.2f\n", rateP6);
    std::printf("prints_per_second_p1: %.2f\n", rateP1);
    std::printf("prints_per_second_p6_unbatched: %.2f\n", n / unbatched.seconds);
    // Where the time goes: the process's CPU per print (user + system) and
    // how many cores it kept busy; per print wall time when six run at once.
    const auto cpuLine = [&](const char* name, const CPU& cpu, double wall) {
      std::printf("cpu_ms_per_print_%s: %.1f (user %.1f, system %.1f), busy_cores %.2f\n", name,
                  1000.0 * cpu.total() / n, 1000.0 * cpu.user / n, 1000.0 * cpu.system / n, cpu.total() / wall);
    };
    cpuLine("p1", p1.cpu, p1.totalSeconds);
    cpuLine("p6", p6.cpu, p6.totalSeconds);
    cpuLine("p6_unbatched", unbatched.cpu, unbatched.seconds);
    std::printf("ms_per_print_p1: %.1f\n", 1000.0 / rateP1);
    auto walls = unbatched.itemWall;
    std::sort(walls.begin(), walls.end());
    double wallSum = 0;
    for (const double w : walls) wallSum += w;
    std::printf("ms_per_print_p6_unbatched: mean %.1f, median %.1f, p90 %.1f, max %.1f\n", 1000.0 * wallSum / n,
                1000.0 * walls[walls.size() / 2], 1000.0 * walls[walls.size() * 9 / 10], 1000.0 * walls.back());
    std::printf("lock_step_estimate_seconds_p6: %.2f (from the unbatched print times)\n",
                lockStepEstimate(unbatched.itemWall, 6));
    std::printf("probe_busy_cores_6_threads: %.2f before, %.2f after (pure computation, 3 s each)\n",
                probeBefore, probeAfter);
    std::fflush(stdout);

    // The matching pass over stored prints.
    const double madeStart = seconds();
    const auto stored = storedPrints(printCount);
    const fs::path matchPath = scratch.dir / "match" / "orrin.sqlite";
    fs::create_directories(matchPath.parent_path());
    std::vector<std::int64_t> contents;
    {
      OrrinDatabase db(matchPath);
      contents = addContents(db, matchPath.parent_path() / "archive", stored.dates);
      for (std::size_t i = 0; i < contents.size(); ++i)
        db.saveFeaturePrint(contents[i], FeaturePrinter::revision, stored.prints[i]);
    }
    std::printf("stored_prints_setup_seconds: %.1f\n", seconds() - madeStart);
    const auto comparisons = comparisonsOf(stored.dates, AnalysisService::window);

    loadLine("match");
    OrrinDatabase db(matchPath);
    AnalysisService service(db);
    const double matchStart = seconds();
    const auto pairs = service.findVisualDuplicates(
        threshold, 6, [](std::int64_t) { return std::optional<fs::path>(); }, nullptr);
    const double matchSeconds = seconds() - matchStart;

    std::vector<FeaturePrinter::Item> items;
    for (std::size_t i = 0; i < stored.prints.size(); ++i)
      items.push_back({static_cast<std::int64_t>(i), stored.dates[i], stored.prints[i]});
    const double memoryStart = seconds();
    const auto memoryPairs = FeaturePrinter::similarPairs(items, threshold, AnalysisService::window);
    const double memorySeconds = seconds() - memoryStart;
    // The service's pass in parts: reading the prints page by page, and
    // storing the pairs.
    const double readStart = seconds();
    std::size_t read = 0;
    std::optional<FeaturePrintCursor> cursor;
    for (;;) {
      const auto page = db.featurePrintsInTimeOrder(cursor, AnalysisService::pageSize);
      if (page.empty()) break;
      cursor = FeaturePrintCursor{page.back().takenAt, page.back().contentID};
      read += page.size();
    }
    const double readSeconds = seconds() - readStart;
    require(read == stored.prints.size(), "prints read back");
    std::vector<VisualPairInput> pairInputs;
    for (const auto& pair : memoryPairs) pairInputs.push_back({contents[static_cast<std::size_t>(pair.first)], contents[static_cast<std::size_t>(pair.second)], pair.distance});
    const double storeStart = seconds();
    db.replaceVisualPairs(pairInputs);
    const double storeSeconds = seconds() - storeStart;
    loadLine("end");
    require(static_cast<std::int64_t>(memoryPairs.size()) == pairs, "pairs in memory and through the service");

    std::printf("comparisons: %lld\n", static_cast<long long>(comparisons));
    std::printf("comparisons_per_print: %.2f\n", static_cast<double>(comparisons) / printCount);
    std::printf("visual_pairs: %lld\n", static_cast<long long>(pairs));
    std::printf("match_seconds: %.3f\n", matchSeconds);
    std::printf("match_in_memory_seconds: %.3f\n", memorySeconds);
    std::printf("match_read_prints_seconds: %.3f\n", readSeconds);
    std::printf("match_store_pairs_seconds: %.3f\n", storeSeconds);
    std::printf("comparisons_per_second: %.0f\n", static_cast<double>(comparisons) / matchSeconds);
    std::printf("comparisons_per_second_in_memory: %.0f\n", static_cast<double>(comparisons) / memorySeconds);
    // The same scaling without the service's lock-step batches, and as CPU
    // spent per print (1: a print costs as much CPU six at a time as alone).
    std::printf("ratio_unbatched: %.2f\n", n / unbatched.seconds / (rateP1 * expected));
    std::printf("ratio_cpu_per_print_p1_over_p6: %.2f\n", p1.cpu.total() / p6.cpu.total());
    const double available = std::min<double>(expected, std::max(1.0, (probeBefore + probeAfter) / 2));
    std::printf("ratio_available: %.2f (against %.2f cores)\n", rateP6 / (rateP1 * available), available);
    std::printf("ratio: %.2f\n", rateP6 / (rateP1 * expected));
    return 0;
  });
}
