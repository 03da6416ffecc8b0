#pragma once
// An image source over one still file: what the image branch asks of the
// platform's image framework. The format is recognised from the file's
// bytes; properties come from exiv2 (HEIF: the Exif block through libheif),
// the decode test from the format's own decoder at a reduced size.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "MetadataEngine/MetadataReader.hpp"

namespace orrin {

class ImageSource {
 public:
  enum class Format { jpeg, png, gif, tiff, webp, bmp, heif, raw };
  enum class Decode { ok, truncated, undecodable };

  /// Opens the file; nothing when it holds no image format we can read.
  static std::unique_ptr<ImageSource> open(const std::filesystem::path& url);
  virtual ~ImageSource() = default;

  Format format() const { return format_; }
  /// Number of images in the file (at least 1 for an open source).
  virtual int imageCount() const { return 1; }
  /// The properties of image 0.
  virtual ImageProperties properties() const = 0;
  /// Whether the file's structure reaches its end (trailer, strips, boxes).
  virtual bool isComplete() const = 0;
  /// Decodes image 0 from its full image data (never an embedded preview)
  /// to at most `maxPixelSize` on the longest side, discarding the result.
  virtual Decode decode(int maxPixelSize) const = 0;

 protected:
  ImageSource(std::filesystem::path url, Format format) : url_(std::move(url)), format_(format) {}
  const std::filesystem::path& url() const { return url_; }

 private:
  std::filesystem::path url_;
  Format format_;
};

}  // namespace orrin
