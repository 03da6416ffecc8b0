#pragma once
// What a file is, what capture metadata it carries and whether its data is
// complete and decodable. Every function here is safe to call from many
// threads at once and never throws: every problem becomes a verdict.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Platform/TimeZone.hpp"

namespace orrin {

/// The result of analysing one file.
struct MediaAnalysis {
  std::optional<MediaMetadata> metadata;
  IntegrityStatus integrity = IntegrityStatus::ok;
  std::optional<std::string> detail;  ///< German reason of the verdict
  std::optional<std::string> uti;     ///< type identifier of the extension

  bool operator==(const MediaAnalysis&) const = default;
};

/// The properties of image 0 of a still file, as far as the metadata rules
/// read them (Exif, TIFF, GPS, ExifAux and the Apple maker note).
struct ImageProperties {
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::optional<std::int64_t> orientation;  ///< 1-8; 5 and above turn by 90 degrees

  struct {
    std::optional<std::string> dateTimeOriginal;
    std::optional<std::string> dateTimeDigitized;
    std::optional<std::string> offsetTimeOriginal;
    std::optional<std::string> lensModel;
  } exif;
  struct {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> software;
    std::optional<std::string> dateTime;
  } tiff;
  struct {
    std::optional<double> latitude;   ///< degrees, without sign
    std::optional<double> longitude;  ///< degrees, without sign
    std::optional<std::string> latitudeRef;
    std::optional<std::string> longitudeRef;
  } gps;
  struct {
    std::optional<std::string> lensModel;
  } exifAux;
  /// Apple maker-note entries by tag number as text ("17": Live Photo id).
  std::map<std::string, std::string> makerApple;
};

namespace MetadataReader {

/// German details, stored as they are.
inline constexpr std::string_view detailEmpty = "Datei ist leer";
inline constexpr std::string_view detailCompanion = "Begleitdatei – nur Prüfsumme";
inline constexpr std::string_view detailNoImage = "Kein lesbares Bildformat";
inline constexpr std::string_view detailIncomplete = "Bilddaten unvollständig";
inline constexpr std::string_view detailNoEndMarker = "JPEG-Endmarke fehlt";
inline constexpr std::string_view detailUndecodable = "Bild nicht dekodierbar";
inline constexpr std::string_view detailNoTrack = "Keine abspielbare Spur";
inline constexpr std::string_view detailZeroDuration = "Dauer 0";

/// Routes by size and extension to the image or video branch.
MediaAnalysis analyze(const std::filesystem::path& url, std::int64_t size);

/// The type identifier of the file-name extension (a fixed table), or
/// nothing for an extension the table does not know.
std::optional<std::string> uti(const std::filesystem::path& url);

/// The still-image branch; `uti` stays absent.
MediaAnalysis analyzeImage(const std::filesystem::path& url);

/// The video branch: metadata always present; ok, truncated or
/// undecodable; `uti` stays absent.
MediaAnalysis analyzeVideo(const std::filesystem::path& url);

/// Metadata from the properties of image 0; dates without an offset are
/// read in `deviceZone`.
MediaMetadata metadata(const ImageProperties& properties, const TimeZone& deviceZone);
MediaMetadata metadata(const ImageProperties& properties);  // the process's current zone

std::optional<Date> parseExifDate(std::string_view text, const std::optional<std::string>& offset,
                                  const TimeZone& zone);
std::optional<TimeZone> parseOffset(std::string_view text);

/// True when FF D9 occurs within the last 4096 bytes of the file.
bool jpegHasEndMarker(const std::filesystem::path& url);

/// True when the file is a still JPEG followed by an ISO base-media movie.
bool isMotionPhoto(const std::filesystem::path& url);

/// A four-character code as text, or its decimal number when a byte is not ASCII.
std::string fourCC(std::uint32_t code);

}  // namespace MetadataReader

}  // namespace orrin
