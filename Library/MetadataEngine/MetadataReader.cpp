/*
 * Routes a file to the still or the video branch and supplies what the still branch builds on.
 * analyze settles empty and companion files from size and extension alone; otherwise it delegates
 * and adds the type identifier. For stills, image properties become metadata: the date text goes
 * through parseExifDate, which itself uses parseOffset for the zone. Two byte-level checks, one
 * for a JPEG end marker and one for a movie appended to a still, need only the path. Problems come
 * back as absent values, false or a verdict.
 */
#include "MetadataEngine/MetadataReader.hpp"
#include "Platform/PathNames.hpp"

#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Platform/MappedFile.hpp"
#include "Platform/ReadOnlyFile.hpp"
#include "Platform/TextCase.hpp"

namespace orrin::MetadataReader {

namespace {

std::string lowerExtension(const std::filesystem::path& url) { return lowerCased(extensionOf(url.native())); }

/// Type identifiers by extension. Video identifiers contain one of the
/// words the database classifies videos by (movie, video, mpeg, avi, 3gpp,
/// m4v); still images one of its image words.
const std::unordered_map<std::string, std::string>& typeTable() {
  // Built once on the first call, even when several threads arrive together, and constant
  // afterwards. Keys must be lower case, because lookups use the lowered extension.
  static const std::unordered_map<std::string, std::string> table{
      {"jpg", "public.jpeg"},
      {"jpeg", "public.jpeg"},
      {"heic", "public.heic"},
      {"heif", "public.heif"},
      {"png", "public.png"},
      {"tif", "public.tiff"},
      {"tiff", "public.tiff"},
      {"gif", "com.compuserve.gif"},
      {"bmp", "com.microsoft.bmp"},
      {"webp", "org.webmproject.webp"},
      {"avif", "public.avif-image"},
      {"dng", "com.adobe.raw-image"},
      {"cr2", "com.canon.cr2-raw-image"},
      {"cr3", "com.canon.cr3-raw-image"},
      {"nef", "com.nikon.raw-image"},
      {"nrw", "com.nikon.nrw-raw-image"},
      {"arw", "com.sony.arw-raw-image"},
      {"srf", "com.sony.raw-image"},
      {"sr2", "com.sony.sr2-raw-image"},
      {"raf", "com.fuji.raw-image"},
      {"orf", "com.olympus.raw-image"},
      {"rw2", "com.panasonic.rw2-raw-image"},
      {"pef", "com.pentax.raw-image"},
      {"srw", "com.samsung.raw-image"},
      {"3fr", "com.hasselblad.3fr-raw-image"},
      {"iiq", "com.phaseone.raw-image"},
      {"x3f", "com.sigma.raw-image"},
      {"mov", "com.apple.quicktime-movie"},
      {"mp4", "public.mpeg-4"},
      {"m4v", "com.apple.m4v-video"},
      {"avi", "public.avi"},
      {"mts", "public.avchd-mpeg-2-transport-stream"},
      {"m2ts", "public.avchd-mpeg-2-transport-stream"},
      {"3gp", "public.3gpp"},
      {"mkv", "org.matroska.mkv-video"},
      {"wmv", "com.microsoft.windows-media-wmv-video"},
      {"mpg", "public.mpeg"},
      {"mpeg", "public.mpeg"},
      {"aae", "com.apple.photos.apple-adjustment-envelope"},
      {"plist", "com.apple.property-list"},
      {"xmp", "com.adobe.xmp"},
      {"json", "public.json"},
  };
  return table;
}

// Text made only of blanks becomes an empty string, not an absent value.
std::string trimmedBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

/// Reads a decimal integer with an optional leading sign; the whole text.
std::optional<std::int64_t> decimal(std::string_view text, bool allowSign) {
  // from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (allowSign && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Overflow sets `ec`; trailing characters leave `ptr` short of the end, so "12a" is rejected
  // instead of read as 12.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (!allowSign && text.front() == '-') return std::nullopt;
  return value;
}

// The first byte is the most significant: 00 00 01 00 gives 256. At most 8 bytes fit the result.
std::uint64_t bigEndian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

bool isAlphanumericASCII(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::string> uti(const std::filesystem::path& url) {
  const auto& table = typeTable();
  const auto it = table.find(lowerExtension(url));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

MediaAnalysis analyze(const std::filesystem::path& url, std::int64_t size) {
  const auto type = uti(url);
  // Tested before the extension, so an empty file is reported as empty whatever its type,
  // companions included.
  if (size == 0) return MediaAnalysis{std::nullopt, IntegrityStatus::empty, std::string(detailEmpty), type};
  const auto ext = lowerExtension(url);
  const bool video = MediaTypes::videoExtensions().contains(ext);
  if (!video && !MediaTypes::rawExtensions().contains(ext) && !MediaTypes::imageExtensions().contains(ext))
    return MediaAnalysis{std::nullopt, IntegrityStatus::ok, std::string(detailCompanion), type};
  auto result = video ? analyzeVideo(url) : analyzeImage(url);
  // Both branches leave the identifier absent, so it is filled in here for every verdict they
  // return.
  result.uti = type;
  return result;
}

MediaMetadata metadata(const ImageProperties& p) { return metadata(p, TimeZone::current()); }

MediaMetadata metadata(const ImageProperties& p, const TimeZone& deviceZone) {
  MediaMetadata m;
  m.pixelWidth = p.pixelWidth;
  m.pixelHeight = p.pixelHeight;
  // Width and height are swapped to match the picture as shown: 4000 x 3000 with orientation 6
  // becomes 3000 x 4000. With one side missing nothing is swapped.
  if (p.orientation && *p.orientation >= 5 && m.pixelWidth && m.pixelHeight)
    std::swap(m.pixelWidth, m.pixelHeight);
  if (p.tiff.make) m.cameraMake = trimmedBlanks(*p.tiff.make);
  if (p.tiff.model) m.cameraModel = trimmedBlanks(*p.tiff.model);
  m.software = p.tiff.software;
  m.lens = p.exif.lensModel ? p.exif.lensModel : p.exifAux.lensModel;

  // The first date text present is the one parsed, also when it fails.
  const auto& dateText = p.exif.dateTimeOriginal     ? p.exif.dateTimeOriginal
                         : p.exif.dateTimeDigitized ? p.exif.dateTimeDigitized
                                                    : p.tiff.dateTime;
  if (dateText) {
    if (auto date = parseExifDate(*dateText, p.exif.offsetTimeOriginal, deviceZone)) {
      m.takenAt = date;
      m.takenAtSource = "exif";
      // The source becomes "exif_offset" only when the offset text parses. Otherwise the date was
      // read in `deviceZone`, the source stays "exif" and no offset is stored.
      if (p.exif.offsetTimeOriginal) {
        if (auto zone = parseOffset(*p.exif.offsetTimeOriginal)) {
          m.utcOffsetSeconds = zone->offsetSeconds(*date);
          m.takenAtSource = "exif_offset";
        }
      }
    }
  }

  // A position needs both coordinates. The sign comes from the reference letter: 33.9 with "S"
  // becomes -33.9, and an absent reference leaves the value unchanged.
  if (p.gps.latitude && p.gps.longitude) {
    m.gpsLat = p.gps.latitudeRef == "S" ? -*p.gps.latitude : *p.gps.latitude;
    m.gpsLon = p.gps.longitudeRef == "W" ? -*p.gps.longitude : *p.gps.longitude;
  }
  if (auto it = p.makerApple.find("17"); it != p.makerApple.end()) m.livePhotoID = it->second;
  return m;
}

// Separators don't matter, only the order of the numbers: "2023:07:14 18:30:05" yields 2023, 7,
// 14, 18, 30, 5.
std::optional<Date> parseExifDate(std::string_view text, const std::optional<std::string>& offset,
                                  const TimeZone& zone) {
  // Maximal runs of characters with the Unicode number property; only runs
  // of ASCII digits that fit a 64-bit integer count.
  std::vector<std::int64_t> numbers;
  std::string run;
  bool runIsASCII = true;
  auto flush = [&] {
    // A run holding any non-ASCII number character is dropped whole, as is one too large for 64
    // bits; later numbers then move up one place.
    if (!run.empty() && runIsASCII)
      if (auto v = decimal(run, false)) numbers.push_back(*v);
    run.clear();
    runIsASCII = true;
  };
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative `c` for malformed UTF-8, which therefore ends a run like any
    // separator.
    if (c >= 0 && (U_GET_GC_MASK(c) & U_GC_N_MASK)) {
      run.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      if (c > 0x7F) runIsASCII = false;
    } else {
      flush();
    }
  }
  // The text usually ends in digits, so without this last flush the seconds would be lost.
  flush();
  // Numbers after the sixth, such as fractions of a second, are ignored. A first number of 1800 or
  // less is not accepted as a year.
  if (numbers.size() < 6 || numbers[0] <= 1800) return std::nullopt;

  std::optional<TimeZone> offsetZone;
  if (offset) offsetZone = parseOffset(*offset);
  // An offset that is absent or doesn't parse falls back to the caller's zone instead of failing
  // the date.
  const TimeZone& in = offsetZone ? *offsetZone : zone;
  return in.date(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]);
}

// Expects a sign, hours, a colon and minutes: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800
// seconds. "Z" and "+0200" give nothing, as they don't split into two numbers.
std::optional<TimeZone> parseOffset(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (text.empty()) return std::nullopt;
  // Drop the sign position, whatever character stands there.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t first = 0;
  // Steps over one whole UTF-8 character, so a multi-byte one isn't cut in the middle.
  U8_FWD_1(s, first, static_cast<std::int32_t>(text.size()));
  text.remove_prefix(static_cast<std::size_t>(first));

  std::vector<std::int64_t> parts;
  std::size_t pos = 0;
  // `pos` may equal the size after a trailing colon; substr then returns an empty piece, which is
  // skipped.
  while (pos <= text.size()) {
    const auto colon = text.find(':', pos);
    const auto piece = text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    if (!piece.empty())
      if (auto v = decimal(piece, true)) parts.push_back(*v);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (parts.size() != 2) return std::nullopt;
  constexpr std::int64_t limit = 1'000'000'000;
  // Keeps the sum below within 3.66e12, far from 64-bit overflow.
  if (std::llabs(parts[0]) > limit || std::llabs(parts[1]) > limit) return std::nullopt;
  std::int64_t seconds = parts[0] * 3600 + parts[1] * 60;
  // The sign applies to the whole sum, so "-00:30" correctly gives -1800 although its hours are
  // zero.
  if (negative) seconds = -seconds;
  return TimeZone::fixed(seconds);
}

bool jpegHasEndMarker(const std::filesystem::path& url) {
  const ReadOnlyFile file(url);
  if (!file) return false;
  bool found = false;
  const off_t length = lseek(file.descriptor(), 0, SEEK_END);
  if (length > 0) {
    const off_t n = std::min<off_t>(length, 4096);
    std::uint8_t tail[4096];
    const ssize_t got = pread(file.descriptor(), tail, static_cast<std::size_t>(n), length - n);
    // Starts at the last full pair, since each step also reads `i + 1`. A failed read returns -1,
    // so the loop doesn't run and the marker counts as missing.
    for (ssize_t i = got - 2; i >= 0 && !found; --i) found = tail[i] == 0xFF && tail[i + 1] == 0xD9;
  }
  return found;
}

bool isMotionPhoto(const std::filesystem::path& url) {
  std::error_code ec;
  const auto fileSize = std::filesystem::file_size(url, ec);
  // Larger files are turned down before mapping, which bounds the search over the whole content
  // below.
  if (ec || fileSize > 200'000'000) return false;
  const MappedFile file(url);
  const std::uint8_t* data = file.data();
  const std::size_t size = file.size();
  if (!data) return false;

  // The last "ftyp"; its box starts 4 bytes before, at its size field.
  static constexpr std::uint8_t ftyp[] = {'f', 't', 'y', 'p'};
  const auto* hit = std::find_end(data, data + size, std::begin(ftyp), std::end(ftyp));
  // Without four bytes before the hit there is no room for the size field, and the subtraction
  // below would wrap around.
  if (hit == data + size || hit - data < 4) return false;
  std::size_t x = static_cast<std::size_t>(hit - data) - 4;

  // The still's end marker lies shortly before the movie.
  const std::size_t from = x > 4096 ? x - 4096 : 0;
  bool marker = false;
  // Both marker bytes must lie before `x`, so the movie's own bytes can't supply half of the pair.
  for (std::size_t i = from; i + 1 < x && !marker; ++i) marker = data[i] == 0xFF && data[i + 1] == 0xD9;
  if (!marker) return false;

  bool moov = false, mdat = false;
  // Walks the boxes from "ftyp" on, with `x` at a box's size field and never past `size`. Both
  // "moov" and "mdat" must turn up, in either order.
  for (;;) {
    const std::size_t remaining = size - x;
    if (remaining < 8) return moov && mdat;
    const std::uint8_t* type = data + x + 4;
    // Bytes that can't be a box type end the walk without failing it, so other data may follow the
    // movie.
    if (!std::all_of(type, type + 4, isAlphanumericASCII)) return moov && mdat;
    std::uint64_t boxSize = bigEndian(data + x, 4);
    // Size 0 means the box reaches to the end of the file; size 1 means the real length is in the
    // 8 bytes after the type, so the header takes 16 bytes.
    if (boxSize == 0) {
      boxSize = remaining;
    } else if (boxSize == 1) {
      if (remaining < 16) return false;
      boxSize = bigEndian(data + x + 8, 8);
    }
    // The lower bound makes every step advance, so the loop ends; the upper one keeps `x` inside
    // the mapping and rejects a movie whose box runs past the end.
    if (boxSize < 8 || boxSize > remaining) return false;
    if (std::memcmp(type, "moov", 4) == 0) moov = true;
    if (std::memcmp(type, "mdat", 4) == 0) mdat = true;
    x += static_cast<std::size_t>(boxSize);
  }
}

}  // namespace orrin::MetadataReader
