// Feature prints: how far the distances of edited copies and of different
// scenes lie from the similarity setting's marks (0.10 re-saved/rescaled,
// 0.35 near-identical, 0.5 different scenes), on synthetic scenes whose
// seeds differ from the test's held-out set, and how fast prints are made
// and compared.
//
// Baseline, in the same run: making the 512-pixel thumbnails the prints are
// computed from (Thumbnailer::thumbnail on the same JPEG files); the ratio is
// thumbnail time over print time (above 1: printing costs less than the
// thumbnail it needs).
//
//   scripts/bench feature_print [scenes] [first seed] [folder to keep the images in]
//
// The tests' held-out scenes start at seed 1001; the default here is 1.

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "MediaEngine/FeaturePrinter.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Support/SyntheticScenes.hpp"

using namespace orrin;
using bench::require;
using bench::seconds;
using namespace orrin::test::scenes;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------

struct Edit {
  const char* name;
  double limit;  ///< the largest distance allowed to the original
  std::function<Image(VipsImage*)> make;
  int quality = 92;
};

std::vector<Edit> edits() {
  return {
      {"jpeg_q95", 0.10, copyOf, 95},
      {"jpeg_q50", 0.10, copyOf, 50},
      {"resize_50", 0.10, [](VipsImage* i) { return resized(i, 0.5); }},
      {"resize_25", 0.10, [](VipsImage* i) { return resized(i, 0.25); }},
      {"exposure_plus_20", 0.35, [](VipsImage* i) { return exposed(i, 1.2); }},
      {"exposure_minus_20", 0.35, [](VipsImage* i) { return exposed(i, 0.8); }},
      {"crop_10_centre", 0.35, [](VipsImage* i) { return cropped(i, 0.1, true); }},
      {"crop_10_corner", 0.35, [](VipsImage* i) { return cropped(i, 0.1, false); }},
      {"rotate_3", 0.35, [](VipsImage* i) { return rotated(i, 3); }},
      {"rotate_minus_3", 0.35, [](VipsImage* i) { return rotated(i, -3); }},
      {"text_overlay", 0.35, captioned},
  };
}

struct Range {
  double low = 1e9, high = -1e9;
  void add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
};

struct Timed {
  double thumbnailSeconds = 0, printSeconds = 0;
  int prints = 0;
};

Bytes printOf(const fs::path& file, Timed& timing) {
  const double start = seconds();
  const auto thumb = Thumbnailer::thumbnail(file, 512);
  const double made = seconds();
  require(thumb.has_value(), "thumbnail of " + file.string());
  auto print = FeaturePrinter::featurePrint(*thumb);
  timing.thumbnailSeconds += made - start;
  timing.printSeconds += seconds() - made;
  ++timing.prints;
  return print;
}

double distanceOf(const Bytes& a, const Bytes& b) {
  const auto d = FeaturePrinter::distance(a, b);
  require(d.has_value(), "distance");
  return *d;
}

}  // namespace

int main(int argc, char** argv) {
  const int sceneCount = argc > 1 ? std::max(2, std::atoi(argv[1])) : 40;
  const int firstSeed = argc > 2 ? std::atoi(argv[2]) : 1;
  initializeMediaLibraries();
  // A folder given as third argument keeps the images for looking at them.
  const bool keep = argc > 3;
  const fs::path folder =
      keep ? fs::path(argv[3]) : fs::temp_directory_path() / ("orrin-bench-fprint-" + std::to_string(getpid()));
  const bench::Scratch scratch{keep ? fs::path() : folder};
  fs::create_directories(folder);

  Timed timing;
  std::map<std::string, Range> ranges;
  std::vector<Bytes> originals;
  const auto edited = edits();
  int failures = 0;
  for (int s = 0; s < sceneCount; ++s) {
    const Image scene = makeScene(static_cast<unsigned>(firstSeed + s), 768, 512);
    const auto dir = folder / std::to_string(firstSeed + s);
    fs::create_directories(dir);
    saveJPEG(scene.get(), dir / "original.jpg", 92);
    originals.push_back(printOf(dir / "original.jpg", timing));
    for (const auto& edit : edited) {
      const auto file = dir / (std::string(edit.name) + ".jpg");
      saveJPEG(edit.make(scene.get()).get(), file, edit.quality);
      const double d = distanceOf(originals.back(), printOf(file, timing));
      ranges[edit.name].add(d);
      if (d > edit.limit) ++failures;
    }
    std::vector<Bytes> burst;
    for (int frame = 0; frame < 3; ++frame) {
      const auto file = dir / ("burst" + std::to_string(frame) + ".jpg");
      saveJPEG(burstFrame(scene.get(), frame).get(), file, 92);
      burst.push_back(printOf(file, timing));
    }
    for (int frame = 1; frame < 3; ++frame) {
      const double d = distanceOf(burst[frame - 1], burst[frame]);
      ranges["burst_consecutive"].add(d);
      if (d > 0.35) ++failures;
    }
  }
  Range different;
  std::vector<double> differences;
  int closeScenes = 0;
  for (std::size_t i = 0; i < originals.size(); ++i)
    for (std::size_t j = i + 1; j < originals.size(); ++j) {
      const double d = distanceOf(originals[i], originals[j]);
      different.add(d);
      differences.push_back(d);
      if (d <= 0.5) {
        ++closeScenes;
        std::printf("close_scenes: seeds %zu %zu %.3f\n", i + firstSeed, j + firstSeed, d);
      }
    }

  for (const auto& [name, range] : ranges)
    std::printf("distance_%s: %.3f..%.3f\n", name.c_str(), range.low, range.high);
  std::printf("distance_different_scenes: %.3f..%.3f\n", different.low, different.high);
  std::sort(differences.begin(), differences.end());
  std::printf("distance_different_scenes_percentile_1: %.3f\n", differences[differences.size() / 100]);
  std::printf("distance_different_scenes_median: %.3f\n", differences[differences.size() / 2]);
  std::printf("edits_over_limit: %d\n", failures);
  std::printf("different_scene_pairs_at_or_below_0_5: %d\n", closeScenes);

  const auto observation = FeaturePrinter::decode(originals.front());
  const auto other = FeaturePrinter::decode(originals.back());
  constexpr int rounds = 2'000'000;
  double sink = 0;
  const double start = seconds();
  for (int i = 0; i < rounds; ++i) sink += FeaturePrinter::distance(*observation, i % 2 ? *other : *observation);
  const double compareSeconds = seconds() - start;
  std::printf("print_bytes: %zu\n", originals.front().size());
  std::printf("print_us_per_image: %.1f\n", timing.printSeconds / timing.prints * 1e6);
  std::printf("thumbnail_us_per_image: %.1f\n", timing.thumbnailSeconds / timing.prints * 1e6);
  std::printf("distance_ns_per_pair: %.1f (%g)\n", compareSeconds / rounds * 1e9, sink > 0 ? 1.0 : 0.0);
  std::printf("ratio: %.2f\n", timing.thumbnailSeconds / timing.printSeconds);
  return 0;
}
