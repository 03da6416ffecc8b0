/*
 * Binds each still format to its own way of reading properties, checking structure and
 * test-decoding. One ImageSource subclass serves all formats and switches on the format it was
 * built with, calling the free functions declared in the shared header. It keeps the file mapped
 * for its whole life and passes those bytes to the in-memory parsers, while libheif, LibRaw and
 * libvips work from the path. makeImageSource hands out a source only once the mapping has
 * succeeded.
 */
#include <libheif/heif.h>
#include <libraw/libraw.h>

#include "MetadataEngine/ImageSource+Formats.hpp"
#include "Platform/MappedFile.hpp"
#include "Platform/ReadOnlyFile.hpp"

namespace orrin {

namespace {

using Format = ImageSource::Format;

/// Properties of a HEIF/AVIF file: its Exif block through libheif, parsed by
/// exiv2, and the primary image's size (after its own rotation).
ImageProperties heifProperties(const std::filesystem::path& url) {
  // Returned with nothing filled in when the file cannot be opened or has no primary image.
  ImageProperties p;
  const ReadOnlyFile file(url);
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
  if (!file || !context ||
      heif_context_read_from_file(context.get(), file.pinnedPath().c_str(), nullptr).code != heif_error_Ok)
    return p;
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return p;
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                 heif_image_handle_release);
  heif_item_id exifID = 0;
  // Room for one ID, so only the first Exif block is used even if there are several.
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exifID, 1) == 1) {
    const auto size = heif_image_handle_get_metadata_size(handle.get(), exifID);
    std::vector<std::uint8_t> block(size);
    if (size > 4 && heif_image_handle_get_metadata(handle.get(), exifID, block.data()).code == heif_error_Ok) {
      // The block starts with the offset of its TIFF header.
      const std::size_t offset = 4 + ((block[0] << 24) | (block[1] << 16) | (block[2] << 8) | block[3]);
      // The offset counts from after its own four bytes: a stored 6 gives 4 + 6 = 10. The
      // assignment replaces all of p, so orientation and size have to be set after it.
      if (offset < block.size()) p = exifBlockProperties(std::span(block).subspan(offset));
    }
  }
  p.orientation.reset();  // the file's own transforms already turned the image
  p.pixelWidth = heif_image_handle_get_width(handle.get());
  p.pixelHeight = heif_image_handle_get_height(handle.get());
  return p;
}

/// The visible size of a camera RAW file; capture dates stay with exiv2
/// (LibRaw's depend on the process's time zone).
void rawSize(const std::filesystem::path& url, ImageProperties& p) {
  const ReadOnlyFile file(url);
  std::unique_ptr<libraw_data_t, decltype(&libraw_close)> raw(libraw_init(0), libraw_close);
  if (!file || !raw || libraw_open_file(raw.get(), file.pinnedPath().c_str()) != LIBRAW_SUCCESS) return;
  // If LibRaw cannot open the file or reports no size, the size exiv2 put into p stays.
  if (raw->sizes.width > 0 && raw->sizes.height > 0) {
    p.pixelWidth = raw->sizes.width;
    p.pixelHeight = raw->sizes.height;
  }
}

// Looks at the byte-order letters only, so RAW variants with another magic number after II also
// count.
bool isTIFFBased(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));
}

// The format is fixed at construction and is not checked again here, so the caller must have
// recognised it from the file's bytes.
class StillImageSource final : public ImageSource {
 public:
  StillImageSource(const std::filesystem::path& url, Format format) : ImageSource(url, format), file_(url) {}

  // Must be true before any other method is used; makeImageSource checks it.
  bool readable() const { return static_cast<bool>(file_); }

  // For RAW files the LibRaw size has to come second, because it overwrites the one from exiv2.
  ImageProperties properties() const override {
    if (format() == Format::heif) return heifProperties(url());
    auto p = exiv2Properties(file_.bytes());
    if (format() == Format::raw) rawSize(url(), p);
    return p;
  }

  bool isComplete() const override {
    const auto bytes = file_.bytes();
    switch (format()) {
      case Format::jpeg: return true;  // JPEGs are judged by their end marker and their decode
      case Format::png: return pngIsComplete(bytes);
      case Format::gif: return gifIsComplete(bytes);
      case Format::tiff: return tiffIsComplete(bytes);
      case Format::webp: return webpIsComplete(bytes);
      case Format::bmp: return bmpIsComplete(bytes);
      case Format::heif: return isoBoxesAreComplete(bytes);
      case Format::raw: return isTIFFBased(bytes) ? tiffIsComplete(bytes) : true;  // others: LibRaw decides
    }
    // The switch has no default, so compilers can warn when a new Format is not handled; only a
    // value outside the enum gets here.
    return false;
  }

  // maxPixelSize affects only the libvips formats; the other decoders do not use it.
  Decode decode(int maxPixelSize) const override {
    switch (format()) {
      case Format::jpeg: return decodeJPEG(file_.bytes(), maxPixelSize);
      case Format::heif: return decodeHEIF(url());
      case Format::raw: return decodeRAW(url());
      case Format::bmp: return decodeBMP(file_.bytes());
      case Format::png:
      case Format::gif:
      case Format::tiff:
      case Format::webp: return decodeWithVips(url(), maxPixelSize);
    }
    return Decode::undecodable;
  }

 private:
  // Owns the bytes behind the spans passed to the parsers, so none of them may keep a span beyond
  // this object's life.
  MappedFile file_;
};

}  // namespace

// Gives null when the file cannot be mapped, so callers never hold a source without bytes.
std::unique_ptr<ImageSource> makeImageSource(const std::filesystem::path& url, Format format) {
  auto source = std::make_unique<StillImageSource>(url, format);
  if (!source->readable()) return nullptr;
  return source;
}

}  // namespace orrin
