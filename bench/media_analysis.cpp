// Media analysis throughput on one thread: MetadataReader::analyze over 200
// 12-megapixel JPEGs and 20 short H.264 videos, then 512-pixel thumbnails
// of the JPEGs. Baseline, in the same run: Debian's `vipsthumbnail` on the
// same 200 JPEGs (one process, all files as arguments, -s 512).
//
// vipsthumbnail writes each thumbnail as a JPEG file, so our side encodes
// its bitmaps with libvips' JPEG saver (default quality, like the tool's)
// and writes them too: the ratio compares like with like. The bitmap-only
// time is printed as well. vipsthumbnail runs with libvips' default thread
// pool per image; ours with one worker, as the application runs it
// (parallelism comes from several files at once).
//
//   scripts/bench media_analysis [jpegs] [videos]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "MetadataEngine/MetadataReader.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Support/MediaFixtures.hpp"

extern char** environ;

using namespace orrin;
using bench::seconds;
using test::runTool;
using test::writeJPEG;
namespace fs = std::filesystem;

namespace {

/// `prefix` + number + `suffix` (built step by step: GCC 12 at -O3 warns
/// falsely about a chain of string additions).
std::string numberedName(const char* prefix, int number, const char* suffix) {
  std::string name(prefix);
  name += std::to_string(number);
  name += suffix;
  return name;
}

/// The JPEG fixtures, written on every core (their making is not measured).
std::vector<fs::path> makeJPEGs(const fs::path& dir, int count) {
  std::vector<fs::path> paths;
  for (int i = 0; i < count; ++i) paths.push_back(dir / numberedName("IMG_", 1000 + i, ".jpg"));
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) writeJPEG(paths[i], 4000, 3000, 90, static_cast<unsigned>(i + 1));
    });
  for (auto& worker : workers) worker.join();
  return paths;
}

std::vector<fs::path> makeVideos(const fs::path& dir, int count) {
  std::vector<fs::path> paths;
  for (int i = 0; i < count; ++i) {
    const auto path = dir / numberedName("v", i, ".mp4");
    const std::vector<std::string> args{"ffmpeg", "-y", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                                        "testsrc=size=1280x720:rate=30", "-t", "2", "-c:v", "libx264",
                                        "-pix_fmt", "yuv420p", path.string()};
    if (runTool(args) != 0) {
      std::fprintf(stderr, "ffmpeg failed for %s\n", path.c_str());
      std::exit(1);
    }
    paths.push_back(path);
  }
  return paths;
}

struct AnalyzeTiming {
  double msPerFile = 0;
  int notOk = 0;
};

AnalyzeTiming analyzeAll(const std::vector<fs::path>& paths) {
  AnalyzeTiming timing;
  const double start = seconds();
  for (const auto& path : paths) {
    const auto result = MetadataReader::analyze(path, static_cast<std::int64_t>(fs::file_size(path)));
    if (result.integrity != IntegrityStatus::ok) ++timing.notOk;
  }
  timing.msPerFile = (seconds() - start) * 1000.0 / static_cast<double>(std::max<std::size_t>(1, paths.size()));
  return timing;
}

/// Encodes a bitmap as a JPEG file through libvips, as vipsthumbnail does.
bool saveJPEG(const Bitmap& bitmap, const fs::path& path) {
  VipsImage* image = vips_image_new_from_memory(bitmap.rgb.data(), bitmap.rgb.size(), bitmap.width, bitmap.height,
                                                3, VIPS_FORMAT_UCHAR);
  if (!image) return false;
  void* buffer = nullptr;
  std::size_t length = 0;
  const int rc = vips_jpegsave_buffer(image, &buffer, &length, nullptr);
  g_object_unref(image);
  if (rc != 0) return false;
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
  g_free(buffer);
  return true;
}

struct ThumbnailTiming {
  double bitmapSeconds = 0;  ///< imageThumbnail alone
  double totalSeconds = 0;   ///< plus JPEG encoding and writing
  int failed = 0;
};

ThumbnailTiming thumbnailAll(const std::vector<fs::path>& paths, const fs::path& outDir) {
  ThumbnailTiming timing;
  for (const auto& path : paths) {
    const double start = seconds();
    const auto bitmap = Thumbnailer::imageThumbnail(path, 512);
    const double decoded = seconds();
    if (!bitmap || !saveJPEG(*bitmap, outDir / (path.stem().string() + "_o.jpg"))) ++timing.failed;
    const double end = seconds();
    timing.bitmapSeconds += decoded - start;
    timing.totalSeconds += end - start;
  }
  return timing;
}

double vipsthumbnailAll(const std::vector<fs::path>& paths, const fs::path& outDir) {
  std::vector<std::string> args{"vipsthumbnail"};
  for (const auto& path : paths) args.push_back(path.string());
  args.insert(args.end(), {"-s", "512", "-o", (outDir / "%s_t.jpg").string()});
  const double start = seconds();
  const int rc = runTool(args);
  const double elapsed = seconds() - start;
  if (rc != 0) {
    std::fprintf(stderr, "vipsthumbnail failed (%d)\n", rc);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int jpegCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int videoCount = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
  initializeMediaLibraries();

  const auto dir = fs::temp_directory_path() / numberedName("orrin-bench-media-", static_cast<int>(getpid()), "");
  const auto ours = dir / "ours", theirs = dir / "theirs";
  fs::create_directories(ours);
  fs::create_directories(theirs);

  const auto jpegs = makeJPEGs(dir, jpegCount);
  const auto videos = makeVideos(dir, videoCount);
  std::printf("jpeg_files: %d\n", jpegCount);
  std::printf("video_files: %d\n", videoCount);

  const auto jpegAnalysis = analyzeAll(jpegs);
  const auto videoAnalysis = analyzeAll(videos);
  std::printf("analyze_jpeg_ms_per_file: %.2f\n", jpegAnalysis.msPerFile);
  std::printf("analyze_video_ms_per_file: %.2f\n", videoAnalysis.msPerFile);
  std::printf("analyze_not_ok_files: %d\n", jpegAnalysis.notOk + videoAnalysis.notOk);

  const auto thumbs = thumbnailAll(jpegs, ours);
  const double baseline = vipsthumbnailAll(jpegs, theirs);
  const double perFile = 1000.0 / jpegCount;
  std::printf("thumbnail_bitmap_ms_per_file: %.2f\n", thumbs.bitmapSeconds * perFile);
  std::printf("thumbnail_jpeg_ms_per_file: %.2f\n", thumbs.totalSeconds * perFile);
  std::printf("thumbnail_failed_files: %d\n", thumbs.failed);
  std::printf("vipsthumbnail_ms_per_file: %.2f\n", baseline * perFile);

  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("ratio: %.2f\n", baseline / thumbs.totalSeconds);
  return 0;
}
