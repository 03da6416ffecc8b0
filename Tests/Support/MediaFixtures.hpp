#pragma once
// Media fixtures made by the tests themselves: JPEGs written through
// libjpeg with EXIF through exiv2, videos through the ffmpeg tool.

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/FixtureCache.hpp"
#include "Support/JPEGWriter.hpp"
#include "Support/Process.hpp"
#include "Support/TempDir.hpp"

namespace orrin::test {

/// A baseline JPEG of smooth colour gradients with some noise (so it
/// compresses like a photograph), `quality` 1-100.
inline void writeJPEG(const std::filesystem::path& path, int width, int height, int quality = 85,
                      unsigned seed = 1) {
  std::filesystem::create_directories(path.parent_path());
  unsigned state = seed * 2654435761u + 12345u;
  writeJPEGRows(path, width, height, quality, [&](int y, unsigned char* row) {
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      const int noise = static_cast<int>((state >> 16) & 15) - 8;
      row[x * 3 + 0] = static_cast<unsigned char>(std::clamp(x * 255 / std::max(1, width - 1) + noise, 0, 255));
      row[x * 3 + 1] = static_cast<unsigned char>(std::clamp(y * 255 / std::max(1, height - 1) + noise, 0, 255));
      row[x * 3 + 2] = static_cast<unsigned char>(std::clamp(static_cast<int>(seed * 37 % 256) + noise, 0, 255));
    }
  });
}

/// Writes EXIF tags into an existing image file through exiv2, e.g.
/// {{"Exif.Photo.DateTimeOriginal", "2023:07:14 18:30:05"}, {"Exif.Image.Orientation", "6"}}.
inline void writeExif(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& tags) {
  auto image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  for (const auto& [key, value] : tags) exif[key] = value;
  image->writeMetadata();
}

/// Runs ffmpeg with `args` (after "-y -loglevel error"); true on success.
inline bool ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv{"ffmpeg", "-y", "-loglevel", "error", "-nostdin"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runTool(argv) == 0;
}

/// The first line ffmpeg reports about itself (its version and build); empty without ffmpeg.
inline const std::string& ffmpegVersion() {
  static const std::string version = [] {
    const auto output = toolOutput({"ffmpeg", "-version"});
    return output ? output->substr(0, output->find('\n')) : std::string();
  }();
  return version;
}

/// Makes a clip with ffmpeg `args`, once per build (see `sharedFixture`):
/// its key is made of the arguments and ffmpeg's version. An empty path
/// when ffmpeg fails. Tests keep each clip in a function-local static, so a
/// test run on its own makes only the clips it reads.
inline std::filesystem::path makeSharedClip(const std::string& name, std::vector<std::string> args) {
  std::string key = ffmpegVersion();
  for (const auto& a : args) key += '\0' + a;
  return sharedFixture(name, key, [&](const std::filesystem::path& partial) {
    auto command = args;
    command.push_back(partial.string());
    return ffmpeg(command);
  });
}

}  // namespace orrin::test
