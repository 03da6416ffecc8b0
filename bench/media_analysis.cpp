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

#include "MediaEngine/Thumbnailer.hpp"
#include "MetadataEngine/MetadataReader.hpp"
#include "Platform/MediaLibraries.hpp"

extern char** environ;

using namespace orrin;
namespace fs = std::filesystem;

namespace {

double seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/// A baseline JPEG of smooth colour gradients with some noise, so that it
/// compresses like a photograph.
void writeJPEG(const fs::path& path, int width, int height, int quality, unsigned seed) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  unsigned state = seed * 2654435761u + 12345u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      const int noise = static_cast<int>((state >> 16) & 15) - 8;
      row[x * 3 + 0] = static_cast<unsigned char>(std::clamp(x * 255 / std::max(1, width - 1) + noise, 0, 255));
      row[x * 3 + 1] = static_cast<unsigned char>(std::clamp(y * 255 / std::max(1, height - 1) + noise, 0, 255));
      row[x * 3 + 2] = static_cast<unsigned char>(std::clamp(static_cast<int>(seed * 37 % 256) + noise, 0, 255));
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
}

/// Runs `argv[0]` found on PATH with `argv` (no shell), its output discarded;
/// its exit status, or -1.
int runTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
