#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/PathNames.hpp"

#include <libraw/libraw.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "Core/Models.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Platform/ReadOnlyFile.hpp"

// Still images go through libvips: the file is opened as a libvips source
// (never by name, so a "[...]" in a file name is not read as loader options),
// decoded with shrink-on-load, turned upright by its orientation tag and
// reduced into a maxPixelSize square. Camera RAW files give their embedded
// preview through LibRaw instead of a full raw decode.

namespace orrin::Thumbnailer {
namespace {

/// Images with more pixels than this are refused from their header alone.
constexpr std::int64_t maxSourcePixels = 200'000'000;

/// Loaders we hand files to: the photo formats. Anything else libvips could
/// sniff (matrix text files and the like) is not a picture to us.
constexpr std::array<std::string_view, 6> photoLoaders{
    "VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadWebp",
    "VipsForeignLoadTiff", "VipsForeignLoadNsgif", "VipsForeignLoadHeif"};

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Image = std::unique_ptr<VipsImage, GObjectUnref>;
using Source = std::unique_ptr<VipsSource, GObjectUnref>;

struct LibRawClose {
  void operator()(libraw_data_t* raw) const { libraw_close(raw); }
};
struct LibRawImageFree {
  void operator()(libraw_processed_image_t* image) const { libraw_dcraw_clear_mem(image); }
};
using RawFile = std::unique_ptr<libraw_data_t, LibRawClose>;
using RawPreview = std::unique_ptr<libraw_processed_image_t, LibRawImageFree>;

/// Runs one libvips operation that writes its result to `out`; empty on failure.
template <class Operation>
Image run(Operation&& operation) {
  VipsImage* out = nullptr;
  if (operation(&out) != 0) {
    if (out) g_object_unref(out);
    return {};
  }
  return Image(out);
}


/// A libvips source on the file; the source keeps its own duplicate descriptor.
Source openSource(const std::filesystem::path& url) {
  const ReadOnlyFile file(url);
  if (!file) return {};
  return Source(vips_source_new_from_descriptor(file.descriptor()));
}

bool isPhotoLoader(const char* loader) {
  if (!loader) return false;
  const std::string_view name(loader);
  for (const auto prefix : photoLoaders)
    if (name.starts_with(prefix)) return true;
  return false;
}

bool withinPixelCap(VipsImage* header) {
  const auto pixels = static_cast<std::int64_t>(vips_image_get_width(header)) * vips_image_get_height(header);
  return pixels > 0 && pixels <= maxSourcePixels;
}

/// 8-bit sRGB with three bands: colour converted, alpha flattened onto white.
Image toRGB8(Image image) {
  if (vips_colourspace_issupported(image.get()) &&
      vips_image_guess_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB) {
    image = run([&](VipsImage** out) {
      return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
    if (!image) return {};
  }
  if (vips_image_hasalpha(image.get())) {
    const double max = vips_image_get_format(image.get()) == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
    VipsArrayDouble* white = vips_array_double_newv(3, max, max, max);
    image = run([&](VipsImage** out) {
      return vips_flatten(image.get(), out, "background", white, "max_alpha", max, nullptr);
    });
    vips_area_unref(VIPS_AREA(white));
    if (!image) return {};
  }
  if (vips_image_get_bands(image.get()) < 3) {
    std::array<VipsImage*, 3> grey{image.get(), image.get(), image.get()};
    image = run([&](VipsImage** out) { return vips_bandjoin(grey.data(), out, 3, nullptr); });
    if (!image) return {};
  }
  if (vips_image_get_bands(image.get()) > 3) {
    image = run([&](VipsImage** out) { return vips_extract_band(image.get(), out, 0, "n", 3, nullptr); });
    if (!image) return {};
  }
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
    image = run([&](VipsImage** out) { return vips_cast_uchar(image.get(), out, nullptr); });
  return image;
}

/// Decodes the (reduced) image into a bitmap.
std::optional<Bitmap> toBitmap(Image image) {
  if (!image) return std::nullopt;
  image = toRGB8(std::move(image));
  if (!image) return std::nullopt;
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(image.get(), &size);
  if (!pixels) return std::nullopt;
  const std::unique_ptr<void, decltype(&g_free)> owner(pixels, &g_free);
  Bitmap bitmap{.width = vips_image_get_width(image.get()), .height = vips_image_get_height(image.get())};
  if (size != static_cast<std::size_t>(bitmap.width) * bitmap.height * 3) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(pixels);
  bitmap.rgb.assign(bytes, bytes + size);
  return bitmap;
}

/// A JPEG: libjpeg's DCT scaling down to the smallest of 1/2, 1/4 and 1/8
/// that still covers the square, then a Lanczos reduction that turns it
/// upright. libvips' own thumbnail stops one scaling step earlier and
/// reduces twice as much afterwards, which costs more than the decoding
/// itself once the vector kernels are off.
Image jpegThumbnail(VipsSource* source, int longestSide, int maxPixelSize) {
  int shrink = 1;
  while (shrink < 8 && longestSide / (shrink * 2) >= maxPixelSize) shrink *= 2;
  const Image scaled(
      vips_image_new_from_source(source, "", "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!scaled) return {};
  return run([&](VipsImage** out) {
    return vips_thumbnail_image(scaled.get(), out, maxPixelSize, "height", maxPixelSize, "size", VIPS_SIZE_DOWN,
                                nullptr);
  });
}

/// Any other still format: libvips' thumbnail with the loader's own
/// shrink-on-load (WebP scaling, HEIF thumbnails, TIFF pyramids).
Image sourceThumbnail(VipsSource* source, int maxPixelSize) {
  return run([&](VipsImage** out) {
    return vips_thumbnail_source(source, out, maxPixelSize, "height", maxPixelSize, "size", VIPS_SIZE_DOWN, nullptr);
  });
}

/// A still file through libvips: its header checked first, then reduced
/// into maxPixelSize × maxPixelSize (never enlarged) and turned upright.
std::optional<Bitmap> stillThumbnail(const std::filesystem::path& url, int maxPixelSize) {
  const Source source = openSource(url);
  const char* loader = source ? vips_foreign_find_load_source(source.get()) : nullptr;
  if (!isPhotoLoader(loader)) return std::nullopt;
  int longestSide = 0;
  {
    const Image header(vips_image_new_from_source(source.get(), "", nullptr));
    if (!header || !withinPixelCap(header.get())) return std::nullopt;
    longestSide = std::max(vips_image_get_width(header.get()), vips_image_get_height(header.get()));
  }
  if (std::string_view(loader).starts_with("VipsForeignLoadJpeg"))
    return toBitmap(jpegThumbnail(source.get(), longestSide, maxPixelSize));
  return toBitmap(sourceThumbnail(source.get(), maxPixelSize));
}

/// LibRaw's `flip` (dcraw's bits: 4 transpose, 2 mirror rows, 1 mirror
/// columns) as an EXIF orientation.
int exifOrientation(int flip) {
  static constexpr std::array<int, 8> orientation{1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? orientation[static_cast<std::size_t>(flip)] : 1;
}

/// Turns an image whose own tags say nothing by the RAW file's orientation.
Image applyOrientation(Image image, int orientation) {
  if (!image || orientation == 1) return image;
  image = run([&](VipsImage** out) { return vips_copy(image.get(), out, nullptr); });
  if (!image) return {};
  vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
  return run([&](VipsImage** out) { return vips_autorot(image.get(), out, nullptr); });
}

/// An embedded JPEG preview: turned by its own orientation tag when it has
/// one, else by the RAW file's.
std::optional<Bitmap> jpegPreviewThumbnail(const libraw_processed_image_t& preview, int rawOrientation,
                                           int maxPixelSize) {
  bool ownOrientation = false;
  {
    const Image header(vips_image_new_from_buffer(preview.data, preview.data_size, "", nullptr));
    if (!header || !isPhotoLoader(vips_foreign_find_load_buffer(preview.data, preview.data_size)) ||
        !withinPixelCap(header.get()))
      return std::nullopt;
    ownOrientation = vips_image_get_typeof(header.get(), VIPS_META_ORIENTATION) != 0;
  }
  Image thumb = run([&](VipsImage** out) {
    return vips_thumbnail_buffer(const_cast<unsigned char*>(preview.data), preview.data_size, out, maxPixelSize,
                                 "height", maxPixelSize, "size", VIPS_SIZE_DOWN, nullptr);
  });
  // The fit is a square, so turning after reducing keeps it.
  return toBitmap(ownOrientation ? std::move(thumb) : applyOrientation(std::move(thumb), rawOrientation));
}

/// An embedded preview stored as plain pixels.
std::optional<Bitmap> bitmapPreviewThumbnail(const libraw_processed_image_t& preview, int rawOrientation,
                                             int maxPixelSize) {
  const bool wide = preview.bits == 16;
  if ((preview.bits != 8 && !wide) || (preview.colors != 1 && preview.colors != 3)) return std::nullopt;
  const std::size_t expected =
      static_cast<std::size_t>(preview.width) * preview.height * preview.colors * (wide ? 2 : 1);
  if (preview.width == 0 || preview.height == 0 || preview.data_size < expected) return std::nullopt;
  const Image pixels(vips_image_new_from_memory_copy(preview.data, expected, preview.width, preview.height,
                                                     preview.colors, wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR));
  if (!pixels) return std::nullopt;
  const auto interpretation = preview.colors == 1 ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                                  : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  const Image image = run([&](VipsImage** out) {
    return vips_copy(pixels.get(), out, "interpretation", interpretation, nullptr);
  });
  if (!image) return std::nullopt;
  Image thumb = run([&](VipsImage** out) {
    return vips_thumbnail_image(image.get(), out, maxPixelSize, "height", maxPixelSize, "size", VIPS_SIZE_DOWN,
                                nullptr);
  });
  return toBitmap(applyOrientation(std::move(thumb), rawOrientation));
}

/// A camera RAW file: its embedded preview through LibRaw, or nothing when
/// it has none. A file LibRaw does not take for a RAW at all (a JPEG with a
/// RAW extension, say) is tried as a still image.
std::optional<Bitmap> rawThumbnail(const std::filesystem::path& url, int maxPixelSize) {
  const ReadOnlyFile file(url);
  if (!file) return std::nullopt;
  RawFile raw(libraw_init(0));
  if (!raw) return std::nullopt;
  // LibRaw opens by name; this name is the very regular file opened above,
  // so neither a link is followed nor a FIFO waited on here either.
  if (libraw_open_file(raw.get(), file.pinnedPath().c_str()) != LIBRAW_SUCCESS)
    return stillThumbnail(url, maxPixelSize);
  if (libraw_unpack_thumb(raw.get()) != LIBRAW_SUCCESS) return std::nullopt;
  int error = 0;
  const RawPreview preview(libraw_dcraw_make_mem_thumb(raw.get(), &error));
  if (!preview || error != LIBRAW_SUCCESS) return std::nullopt;
  const int orientation = exifOrientation(raw->sizes.flip);
  switch (preview->type) {
    case LIBRAW_IMAGE_JPEG:
      return jpegPreviewThumbnail(*preview, orientation, maxPixelSize);
    case LIBRAW_IMAGE_BITMAP:
      return bitmapPreviewThumbnail(*preview, orientation, maxPixelSize);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bitmap> imageThumbnail(const std::filesystem::path& url, int maxPixelSize) {
  if (maxPixelSize <= 0) return std::nullopt;
  try {
    initializeMediaLibraries();
    auto bitmap = MediaTypes::isRaw(extensionOf(url.native())) ? rawThumbnail(url, maxPixelSize)
                                                       : stillThumbnail(url, maxPixelSize);
    // libvips keeps one error text for the whole process; leave nothing of ours in it.
    if (!bitmap) vips_error_clear();
    return bitmap;
  } catch (...) {
    vips_error_clear();
    return std::nullopt;
  }
}

std::optional<Bitmap> thumbnail(const std::filesystem::path& url, int maxPixelSize) {
  try {
    if (MediaTypes::isVideo(extensionOf(url.native()))) return videoThumbnail(url, maxPixelSize);
    return imageThumbnail(url, maxPixelSize);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orrin::Thumbnailer
