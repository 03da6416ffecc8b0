#pragma once
// Small decoded bitmaps of media files: an oriented, reduced image of a
// still file (its embedded preview where it has one) and the upright first
// frame of a video. Safe to call from many threads; never throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orrin {

/// A decoded image: 8-bit RGB, rows top to bottom, no padding.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  ///< width * height * 3 bytes

  bool operator==(const Bitmap&) const = default;
};

namespace Thumbnailer {

/// The video path for files with a video extension, else `imageThumbnail`.
/// The longest side is at most `maxPixelSize`; nothing when the file yields none.
std::optional<Bitmap> thumbnail(const std::filesystem::path& url, int maxPixelSize);

/// The still-image path alone.
std::optional<Bitmap> imageThumbnail(const std::filesystem::path& url, int maxPixelSize);

/// The upright first frame of a video, scaled to fit maxPixelSize × maxPixelSize.
std::optional<Bitmap> videoThumbnail(const std::filesystem::path& url, int maxPixelSize);

}  // namespace Thumbnailer

}  // namespace orrin
