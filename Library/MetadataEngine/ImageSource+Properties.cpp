/*
 * Turns Exif, XMP and Apple maker-note data into ImageProperties. Two entry points, one for a
 * whole file and one for a bare Exif block, both feed fromExif, which looks up each key through
 * small typed helpers. A value that is missing or has an unexpected type is left unset and does
 * not disturb the others. Exceptions from exiv2 stop at the entry points, which then return empty
 * properties.
 */
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstring>

#include "MetadataEngine/ImageSource+Formats.hpp"

namespace orrin {

namespace {

// Nothing for a missing key or a type other than ASCII. A value made up only of NULs gives an
// empty string, which still counts as present.
std::optional<std::string> asciiValue(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->typeId() != Exiv2::asciiString) return std::nullopt;
  auto text = it->toString();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Takes the first component of a 16- or 32-bit integer entry; other types give nothing rather than
// a converted number.
std::optional<std::int64_t> integerValue(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() < 1) return std::nullopt;
  switch (it->typeId()) {
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong: return it->toLong(0);
    default: return std::nullopt;
  }
}

/// Degrees from the three rationals degrees, minutes, seconds.
std::optional<double> coordinate(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->typeId() != Exiv2::unsignedRational || it->count() < 1) return std::nullopt;
  double degrees = 0;
  // Each part is divided by 60 to the power i: 48, 51, 30 gives 48 + 51/60 + 30/3600 = 48.8583.
  // Missing minutes or seconds are simply not added.
  for (long i = 0; i < std::min<long>(3, it->count()); ++i) {
    const auto [num, den] = it->toRational(i);
    // One zero denominator discards the whole coordinate, even when the degrees were valid.
    if (den == 0) return std::nullopt;
    degrees += static_cast<double>(num) / den / std::pow(60.0, static_cast<double>(i));
  }
  return std::isfinite(degrees) ? std::optional<double>(degrees) : std::nullopt;
}

// Sets no pixel size; each caller takes that from its own source.
ImageProperties fromExif(const Exiv2::ExifData& exif) {
  ImageProperties p;
  p.orientation = integerValue(exif, "Exif.Image.Orientation");
  p.exif.dateTimeOriginal = asciiValue(exif, "Exif.Photo.DateTimeOriginal");
  p.exif.dateTimeDigitized = asciiValue(exif, "Exif.Photo.DateTimeDigitized");
  p.exif.offsetTimeOriginal = asciiValue(exif, "Exif.Photo.OffsetTimeOriginal");
  p.exif.lensModel = asciiValue(exif, "Exif.Photo.LensModel");
  p.tiff.make = asciiValue(exif, "Exif.Image.Make");
  p.tiff.model = asciiValue(exif, "Exif.Image.Model");
  p.tiff.software = asciiValue(exif, "Exif.Image.Software");
  p.tiff.dateTime = asciiValue(exif, "Exif.Image.DateTime");
  // Latitude and longitude are stored without a sign; the hemisphere is only in the Ref values, so
  // the two must be read together.
  p.gps.latitude = coordinate(exif, "Exif.GPSInfo.GPSLatitude");
  p.gps.longitude = coordinate(exif, "Exif.GPSInfo.GPSLongitude");
  p.gps.latitudeRef = asciiValue(exif, "Exif.GPSInfo.GPSLatitudeRef");
  p.gps.longitudeRef = asciiValue(exif, "Exif.GPSInfo.GPSLongitudeRef");
  // The maker note stays raw for makers exiv2 does not know, Apple among them.
  if (const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")); it != exif.end()) {
    // Notes from other makers are passed on too; appleMakerNote rejects them by their header and
    // returns an empty map.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(it->size()));
    it->copy(bytes.data(), Exiv2::bigEndian);
    p.makerApple = appleMakerNote(bytes);
  }
  return p;
}

// Does no bounds check: the caller must know that at + n lies inside b. n may be at most 4. Bytes
// 01 02 give 258.
std::uint32_t readBE(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

std::map<std::string, std::string> appleMakerNote(std::span<const std::uint8_t> note) {
  std::map<std::string, std::string> entries;
  static constexpr std::string_view header("Apple iOS\0", 10);
  // 16 bytes cover the 10-byte header, two bytes that are not examined, the byte-order mark and
  // the entry count, so the fixed reads below stay inside.
  if (note.size() < 16 || std::memcmp(note.data(), header.data(), header.size()) != 0) return entries;
  if (note[12] != 'M' || note[13] != 'M') return entries;  // the notes written so far are big-endian
  const std::size_t count = readBE(note, 14, 2);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each, starting at 16; the third (i = 2) is at 40.
    const std::size_t at = 16 + i * 12;
    // The count may claim more entries than the note holds; those read so far are kept.
    if (at + 12 > note.size()) break;
    const auto tag = readBE(note, at, 2);
    const auto type = readBE(note, at + 2, 2);
    const std::size_t length = readBE(note, at + 4, 4);
    if (type != 2 || length == 0) continue;  // ASCII only
    // Up to four bytes sit in the entry itself; longer values lie at an offset counted from the
    // start of the note.
    const std::size_t offset = length <= 4 ? at + 8 : readBE(note, at + 8, 4);
    // The first test keeps the subtraction in the second from wrapping. A bad entry is skipped and
    // the rest are still read.
    if (offset > note.size() || length > note.size() - offset) continue;
    std::string value(reinterpret_cast<const char*>(note.data() + offset), length);
    // Cuts at the first NUL, so a terminator counted in the length does not end up in the text.
    value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
    // If a tag occurs twice, the later usable entry wins.
    entries[std::to_string(tag)] = value;
  }
  return entries;
}

ImageProperties exiv2Properties(std::span<const std::uint8_t> file) {
  try {
    // Read from the bytes already mapped: no second open, no link followed.
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (!image.get()) return {};
    // Must run before the Exif, XMP and pixel size are asked for; until then the image object
    // holds none of them.
    image->readMetadata();
    auto p = fromExif(image->exifData());
    // XMP is only a fallback, and its lens goes into exifAux so that the two origins remain
    // distinguishable.
    if (!p.exif.lensModel) {
      const auto& xmp = image->xmpData();
      if (const auto it = xmp.findKey(Exiv2::XmpKey("Xmp.aux.Lens")); it != xmp.end())
        p.exifAux.lensModel = it->toString();
    }
    // Both sides are set or neither, so a size is never half filled.
    if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
      p.pixelWidth = image->pixelWidth();
      p.pixelHeight = image->pixelHeight();
    }
    return p;
  } catch (...) {
    return {};  // unreadable metadata is no metadata
  }
}

// Takes the bytes from the TIFF header on; offsets inside the block count from there, so a span
// that starts elsewhere would misread.
ImageProperties exifBlockProperties(std::span<const std::uint8_t> tiff) {
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
    return fromExif(exif);
  } catch (...) {
    return {};
  }
}

}  // namespace orrin
