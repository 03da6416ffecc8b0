/*
 * Opens a still file by recognising its format from the first 64 bytes and handing path and format
 * to makeImageSource. Content decides, not the file name: the extension matters only for TIFF-like
 * data and for a few signatures accepted solely with a RAW extension. A file that cannot be read
 * or matches no signature gives null.
 */
#include "MetadataEngine/ImageSource.hpp"
#include "Platform/PathNames.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

#include "MetadataEngine/ImageSource+Formats.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Platform/ReadOnlyFile.hpp"
#include "Platform/TextCase.hpp"

namespace orrin {

namespace {

using Format = ImageSource::Format;

// got is the number of bytes really read. The rest of head is zero, so without this test a
// signature ending in zeros could match a file that is too short.
bool startsWith(const std::array<std::uint8_t, 64>& head, std::size_t got, std::size_t at,
                std::string_view magic) {
  return got >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

/// Recognises the still format from the file's first bytes; the extension
/// only tells camera RAW files (mostly TIFF inside) from plain TIFFs.
std::optional<Format> sniff(const std::array<std::uint8_t, 64>& head, std::size_t got, bool rawExtension) {
  if (startsWith(head, got, 0, "\xFF\xD8\xFF")) return Format::jpeg;
  if (startsWith(head, got, 0, "\x89PNG\r\n\x1A\n")) return Format::png;
  if (startsWith(head, got, 0, "GIF87a") || startsWith(head, got, 0, "GIF89a")) return Format::gif;
  if (startsWith(head, got, 0, "RIFF") && startsWith(head, got, 8, "WEBP")) return Format::webp;
  if (startsWith(head, got, 0, "BM") && got >= 26) return Format::bmp;
  if (startsWith(head, got, 4, "ftyp")) {
    // The brand at byte 8 separates the formats sharing this container. Other brands, such as
    // those of videos, are refused.
    if (startsWith(head, got, 8, "crx ")) return Format::raw;  // Canon CR3
    for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"})
      if (startsWith(head, got, 8, brand)) return Format::heif;
    return std::nullopt;
  }
  // Signatures containing a NUL need an explicit length, as a plain literal would end at the NUL
  // and match too much.
  const bool tiffLike = startsWith(head, got, 0, std::string_view("II*\0", 4)) ||
                        startsWith(head, got, 0, std::string_view("MM\0*", 4)) ||
                        startsWith(head, got, 0, "IIRO") || startsWith(head, got, 0, "IIRS") ||
                        startsWith(head, got, 0, std::string_view("IIU\0", 4));
  // The same leading bytes give raw or tiff depending on the extension alone.
  if (tiffLike) return rawExtension ? Format::raw : Format::tiff;
  if (rawExtension && (startsWith(head, got, 0, "FUJIFILMCCD-RAW") || startsWith(head, got, 0, "FOVb") ||
                       startsWith(head, got, 0, "IIII")))
    return Format::raw;
  return std::nullopt;
}

}  // namespace

std::unique_ptr<ImageSource> ImageSource::open(const std::filesystem::path& url) {
  // Comes before any source is created, because the sources rely on the media libraries.
  initializeMediaLibraries();
  const ReadOnlyFile file(url);
  if (!file) return nullptr;
  std::array<std::uint8_t, 64> head{};
  const ssize_t got = pread(file.descriptor(), head.data(), head.size(), 0);
  // Covers both a read error and an empty file. Fewer than 64 bytes are fine, since sniff is told
  // the count.
  if (got <= 0) return nullptr;
  const auto format = sniff(head, static_cast<std::size_t>(got), MediaTypes::isRaw(extensionOf(url.native())));
  if (!format) return nullptr;
  return makeImageSource(url, *format);
}

}  // namespace orrin
