// The video branch of the media analysis, read through FFmpeg: duration,
// display size, codec and capture tags of a video file, and a verdict on
// whether it can be played and whether its sample data is all there. No
// frame is decoded.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "MetadataEngine/MetadataReader.hpp"
#include "Platform/MediaFile.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Platform/SystemErrorText.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace orrin::MetadataReader {

namespace {

constexpr std::string_view detailCannotOpen = "Video lässt sich nicht öffnen: ";
constexpr std::string_view detailCannotReadStreams = "Videospuren lassen sich nicht lesen: ";
constexpr std::string_view detailIncompleteVideo = "Videodaten unvollständig";

// ---------------------------------------------------------------------------
// FFmpeg objects

// ---------------------------------------------------------------------------
// Streams

bool isMediaStream(const AVStream& stream) {
  const auto type = stream.codecpar->codec_type;
  return (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && !MediaFile::isAttachedPicture(stream);
}

bool hasDecoder(const AVStream& stream) { return avcodec_find_decoder(stream.codecpar->codec_id) != nullptr; }

/// True when FFmpeg learned the stream's picture or sample format while
/// probing: it could read and decode the stream's first data.
bool hasKnownParameters(const AVStream& stream) {
  const AVCodecParameters& p = *stream.codecpar;
  if (p.codec_type == AVMEDIA_TYPE_VIDEO) return p.format != AV_PIX_FMT_NONE && p.width > 0 && p.height > 0;
  return p.format != AV_SAMPLE_FMT_NONE && p.sample_rate > 0;
}

/// True when some audio or video stream (cover art aside) satisfies `test`.
template <typename Test>
bool anyMediaStream(const AVFormatContext& format, Test test) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (isMediaStream(stream) && test(stream)) return true;
  }
  return false;
}

/// The linear part (a, b, c, d) of the stream's display matrix, where a
/// point (x, y) is shown at (a·x + c·y, b·x + d·y); nothing without one.
std::optional<std::array<double, 4>> displayTransform(const AVStream& stream) {
  const auto matrix = MediaFile::displayMatrix(stream);
  if (!matrix) return std::nullopt;
  constexpr double unit = 65536.0;  // 16.16 fixed point
  const auto& m = *matrix;
  return std::array<double, 4>{m[0] / unit, m[1] / unit, m[3] / unit, m[4] / unit};
}

/// A transformed length as a pixel count: truncated toward zero, nothing
/// when it is not a finite number that fits 64 bits.
std::optional<std::int64_t> pixelCount(double length) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(length) || length >= limit) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(length));
}

/// Width and height of the bounding box of the rectangle (0, 0, w, h)
/// under the stream's display transform.
void setDisplaySize(const AVStream& stream, MediaMetadata& metadata) {
  const double w = stream.codecpar->width;
  const double h = stream.codecpar->height;
  const auto [a, b, c, d] = displayTransform(stream).value_or(std::array<double, 4>{1, 0, 0, 1});
  const std::array<double, 4> xs{0, a * w, c * h, a * w + c * h};
  const std::array<double, 4> ys{0, b * w, d * h, b * w + d * h};
  const auto extent = [](const std::array<double, 4>& v) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return *high - *low;
  };
  const auto width = pixelCount(extent(xs));
  const auto height = pixelCount(extent(ys));
  if (!width || !height) return;
  metadata.pixelWidth = width;
  metadata.pixelHeight = height;
}

/// FFmpeg keeps a four-character code with its first letter in the lowest
/// byte; the codec text reads it with the first letter in the highest.
std::uint32_t bigEndianCode(std::uint32_t tag) {
  return ((tag & 0xFFu) << 24) | ((tag & 0xFF00u) << 8) | ((tag >> 8) & 0xFF00u) | (tag >> 24);
}

void setCodec(const AVStream& stream, MediaMetadata& metadata) {
  const std::uint32_t tag = stream.codecpar->codec_tag;
  if (tag != 0) metadata.codec = fourCC(bigEndianCode(tag));
}

// ---------------------------------------------------------------------------
// Dates

/// Reads fixed-width numbers and single characters from the front of a text.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  std::optional<int> number(std::size_t digits) {
    if (text_.size() < digits) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char ch = text_[i];
      if (ch < '0' || ch > '9') return std::nullopt;
      value = value * 10 + (ch - '0');
    }
    text_.remove_prefix(digits);
    return value;
  }

  /// The decimal fraction after a '.' or ',' already consumed (at least one digit).
  std::optional<double> fraction() {
    double value = 0;
    double scale = 0.1;
    std::size_t count = 0;
    while (count < text_.size() && text_[count] >= '0' && text_[count] <= '9') {
      value += (text_[count] - '0') * scale;
      scale /= 10;
      ++count;
    }
    if (count == 0) return std::nullopt;
    text_.remove_prefix(count);
    return value;
  }

  bool accept(char ch) {
    if (text_.empty() || text_.front() != ch) return false;
    text_.remove_prefix(1);
    return true;
  }

  bool atEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

std::string_view withoutBlanksAround(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

/// Seconds east of UTC of a zone designator ("Z", "+02", "+0200",
/// "-02:00"); an absent designator means UTC. Consumes the rest of the text.
std::optional<int> zoneOffset(DateScanner& scan) {
  if (scan.atEnd()) return 0;
  if (scan.accept('Z')) return scan.atEnd() ? std::optional<int>(0) : std::nullopt;
  const bool east = scan.accept('+');
  if (!east && !scan.accept('-')) return std::nullopt;
  const int sign = east ? 1 : -1;
  const auto hours = scan.number(2);
  if (!hours || *hours > 18) return std::nullopt;
  int minutes = 0;
  if (!scan.atEnd()) {
    scan.accept(':');
    const auto m = scan.number(2);
    if (!m || *m > 59) return std::nullopt;
    minutes = *m;
  }
  if (!scan.atEnd()) return std::nullopt;
  return sign * (*hours * 3600 + minutes * 60);
}

/// An ISO 8601 date as written in video tags: "2023-07-14T18:30:05+0200",
/// "2023-07-14T18:30:05.000000Z", "2023-07-14 18:30:05" (UTC without a
/// zone) or a bare day "2023-07-14" (midnight UTC).
std::optional<Date> parseVideoDate(std::string_view text) {
  DateScanner scan(withoutBlanksAround(text));
  const auto year = scan.number(4);
  if (!year || !scan.accept('-')) return std::nullopt;
  const auto month = scan.number(2);
  if (!month || !scan.accept('-')) return std::nullopt;
  const auto day = scan.number(2);
  if (!day) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return std::nullopt;
  const double dayStart = static_cast<double>(std::chrono::sys_days(ymd).time_since_epoch().count()) * 86400.0;
  if (scan.atEnd()) return dayStart;

  if (!scan.accept('T') && !scan.accept(' ')) return std::nullopt;
  const auto hour = scan.number(2);
  if (!hour || *hour > 23 || !scan.accept(':')) return std::nullopt;
  const auto minute = scan.number(2);
  if (!minute || *minute > 59) return std::nullopt;
  double second = 0;
  if (scan.accept(':')) {
    const auto whole = scan.number(2);
    if (!whole || *whole > 60) return std::nullopt;
    second = *whole;
    if (scan.accept('.') || scan.accept(',')) {
      const auto part = scan.fraction();
      if (!part) return std::nullopt;
      second += *part;
    }
  }
  const auto offset = zoneOffset(scan);
  if (!offset) return std::nullopt;
  return dayStart + *hour * 3600.0 + *minute * 60.0 + second - *offset;
}

// ---------------------------------------------------------------------------
// Metadata items

/// Where a tag comes from: the file as a whole or its video stream.
enum class TagLevel { file, stream };

bool isCreationDateKey(std::string_view key) { return key.ends_with("creationdate") || key == "date"; }

bool isMakeKey(std::string_view key) { return key == "make" || key == "com.apple.quicktime.make"; }

bool isModelKey(std::string_view key) { return key == "model" || key == "com.apple.quicktime.model"; }

bool isSoftwareKey(std::string_view key, TagLevel level) {
  // A stream's "encoder" is the compressor name of its sample description
  // ("H.264", "HEVC"), not the software that recorded the file.
  if (key == "encoder") return level == TagLevel::file;
  return key == "software" || key == "com.apple.quicktime.software";
}

/// Tests one item against every rule in turn; one item may set several fields.
void applyItem(std::string_view key, std::string_view value, TagLevel level, MediaMetadata& metadata) {
  if (key.ends_with("content.identifier")) metadata.livePhotoID = std::string(value);
  if (isCreationDateKey(key)) {
    if (const auto date = parseVideoDate(value)) {
      metadata.takenAt = *date;
      metadata.takenAtSource = "video";
    }
  }
  if (isMakeKey(key)) metadata.cameraMake = std::string(value);
  if (isModelKey(key)) metadata.cameraModel = std::string(value);
  if (isSoftwareKey(key, level)) metadata.software = std::string(value);
}

void applyItems(const AVDictionary* tags, TagLevel level, MediaMetadata& metadata) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    if (entry->key && entry->value) applyItem(entry->key, entry->value, level, metadata);
  }
}

/// The movie header's creation time, when no item gave a capture date.
void applyCreationTimeFallback(const AVFormatContext& format, MediaMetadata& metadata) {
  if (metadata.takenAt) return;
  const AVDictionaryEntry* entry = av_dict_get(format.metadata, "creation_time", nullptr, AV_DICT_MATCH_CASE);
  if (!entry || !entry->value) return;
  if (const auto date = parseVideoDate(entry->value)) {
    metadata.takenAt = *date;
    metadata.takenAtSource = "video";
  }
}

// ---------------------------------------------------------------------------
// Verdict

/// True when a sample of the index lies beyond the end of the file: the
/// file was cut after its index was written.
bool indexPointsPastEnd(AVFormatContext& format) {
  if (!format.pb) return false;
  const std::int64_t fileSize = avio_size(format.pb);
  if (fileSize < 0) return false;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    AVStream* stream = format.streams[i];
    const int count = avformat_index_get_entries_count(stream);
    for (int k = 0; k < count; ++k) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, k);
      if (entry && entry->pos >= 0 && entry->pos > fileSize - std::max(entry->size, 0)) return true;
    }
  }
  return false;
}

MediaAnalysis verdict(MediaMetadata metadata, IntegrityStatus integrity, std::string_view detail) {
  std::optional<std::string> text;
  if (!detail.empty()) text = std::string(detail);
  return MediaAnalysis{std::move(metadata), integrity, std::move(text), std::nullopt};
}

MediaAnalysis analyzeOpened(AVFormatContext& format) {
  MediaMetadata metadata;
  std::optional<double> seconds;
  if (format.duration != AV_NOPTS_VALUE) seconds = static_cast<double>(format.duration) / AV_TIME_BASE;
  if (seconds && std::isfinite(*seconds)) metadata.duration = seconds;

  const AVStream* video = MediaFile::firstVideoStream(format);
  if (video) {
    setDisplaySize(*video, metadata);
    setCodec(*video, metadata);
  }
  applyItems(format.metadata, TagLevel::file, metadata);
  if (video) applyItems(video->metadata, TagLevel::stream, metadata);
  applyCreationTimeFallback(format, metadata);

  if (!anyMediaStream(format, hasDecoder))  // no streams, or none that can be played
    return verdict(std::move(metadata), IntegrityStatus::undecodable, detailNoTrack);
  if (!metadata.duration || *metadata.duration <= 0)
    return verdict(std::move(metadata), IntegrityStatus::truncated, detailZeroDuration);
  if (indexPointsPastEnd(format))
    return verdict(std::move(metadata), IntegrityStatus::truncated, detailIncompleteVideo);
  // A sample table cut short leaves streams whose first data could not be read.
  const auto decodable = [](const AVStream& stream) { return hasDecoder(stream) && hasKnownParameters(stream); };
  if (!anyMediaStream(format, decodable))
    return verdict(std::move(metadata), IntegrityStatus::undecodable, detailNoTrack);
  return verdict(std::move(metadata), IntegrityStatus::ok, {});
}

}  // namespace

MediaAnalysis analyzeVideo(const std::filesystem::path& url) {
  try {
    initializeMediaLibraries();
    std::string failure;
    const MediaFile::FormatContext format = MediaFile::open(url, &failure);
    if (!format) return verdict(MediaMetadata{}, IntegrityStatus::undecodable, std::string(detailCannotOpen) + failure);
    if (const int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0)
      return verdict(MediaMetadata{}, IntegrityStatus::undecodable,
                     std::string(detailCannotReadStreams) + MediaFile::failureText(rc, url));
    return analyzeOpened(*format);
  } catch (const std::exception& error) {
    return verdict(MediaMetadata{}, IntegrityStatus::undecodable, std::string(detailCannotOpen) + errorText(error));
  }
}

std::string fourCC(std::uint32_t code) {
  std::string text;
  for (const int shift : {24, 16, 8, 0}) {
    const auto byte = static_cast<unsigned char>((code >> shift) & 0xFFu);
    if (byte >= 0x80) return std::to_string(code);
    text.push_back(static_cast<char>(byte));
  }
  return std::string(withoutBlanksAround(text));
}

}  // namespace orrin::MetadataReader
