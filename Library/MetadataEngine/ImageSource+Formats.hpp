#pragma once
// The pieces behind ImageSource, one set of functions per concern; used
// only by the ImageSource files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <map>
#include <span>
#include <string>

#include "MetadataEngine/ImageSource.hpp"

namespace orrin {

std::unique_ptr<ImageSource> makeImageSource(const std::filesystem::path& url, ImageSource::Format format);

// Properties --------------------------------------------------------------

/// Exif, TIFF, GPS, lens and Apple maker-note values that exiv2 reads from
/// the file, with the pixel size it knows; empty when it cannot read it.
ImageProperties exiv2Properties(std::span<const std::uint8_t> file);

/// The same from a bare Exif block (a TIFF header and its IFDs).
ImageProperties exifBlockProperties(std::span<const std::uint8_t> tiff);

/// Entries of an Apple maker note ("Apple iOS" header, big-endian IFD), by
/// tag number as text, ASCII values only.
std::map<std::string, std::string> appleMakerNote(std::span<const std::uint8_t> note);

// Structure: does the file reach its end? ------------------------------------

bool pngIsComplete(std::span<const std::uint8_t> file);
bool gifIsComplete(std::span<const std::uint8_t> file);
bool tiffIsComplete(std::span<const std::uint8_t> file);  ///< strips and tiles inside the file
bool webpIsComplete(std::span<const std::uint8_t> file);
bool bmpIsComplete(std::span<const std::uint8_t> file);
bool isoBoxesAreComplete(std::span<const std::uint8_t> file);  ///< HEIF/AVIF top-level boxes

// Decoding ----------------------------------------------------------------------

ImageSource::Decode decodeJPEG(std::span<const std::uint8_t> file, int maxPixelSize);
ImageSource::Decode decodeWithVips(const std::filesystem::path& url, int maxPixelSize);
ImageSource::Decode decodeHEIF(const std::filesystem::path& url);
ImageSource::Decode decodeRAW(const std::filesystem::path& url);
ImageSource::Decode decodeBMP(std::span<const std::uint8_t> file);

/// Pixel counts above this are refused before decoding.
inline constexpr std::uint64_t maxDecodePixels = 400'000'000;

}  // namespace orrin
