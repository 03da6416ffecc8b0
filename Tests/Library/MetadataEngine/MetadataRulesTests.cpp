/*
 * Checks the rules that turn Exif text and raw image properties into metadata, without any image
 * file. Two tables feed parseExifDate and parseOffset directly; the last test fills
 * ImageProperties by hand and changes it step by step, so its expectations depend on the order of
 * the assignments. Dates are compared as seconds since 1970 in UTC.
 */
#include <gtest/gtest.h>

#include "MetadataEngine/MetadataReader.hpp"

using namespace orrin;
using MetadataReader::parseExifDate;
using MetadataReader::parseOffset;

namespace {

// A named zone stands in for the device's, so the results do not depend on where the tests run.
const TimeZone berlin = TimeZone::named("Europe/Berlin");
constexpr Date july14UTC = 1689359405.0;  // 2023-07-14 18:30:05 UTC

}  // namespace

TEST(ExifDates, ParseTable) {
  struct Case {
    const char* text;
    std::optional<std::string> offset;
    std::optional<Date> expected;
  };
  // An offset is subtracted from the local time: -05:30 adds 19800 seconds. An offset that cannot
  // be used falls back to the zone passed in. The year limit lies between 1800 and 1801. In the
  // full-width row the digits of the year do not count as numbers, though six ASCII numbers
  // remain. In the row with the overlong number, the 10 after it becomes the seconds, 5 more than
  // in the base date.
  const Case cases[] = {
      {"2023:07:14 18:30:05", std::nullopt, july14UTC - 7200},  // Berlin summer time
      {"2023:07:14 18:30:05", "+02:00", july14UTC - 7200},
      {"2023:07:14 18:30:05", "-05:30", july14UTC + 19800},
      {"2023:07:14 18:30:05", "+00:00", july14UTC},
      {"2023:07:14 18:30:05.123", std::nullopt, july14UTC - 7200},
      {"2023-07-14T18:30:05", std::nullopt, july14UTC - 7200},
      {"2023-07-14T18:30:05+09:00", std::nullopt, july14UTC - 7200},  // zone digits are ignored
      {"2023:07:14 18:30", std::nullopt, std::nullopt},
      {"1800:12:31 23:59:59", std::nullopt, std::nullopt},
      {"1801:01:01 00:00:00", "+00:00", -5333126400.0},
      {"0000:00:00 00:00:00", std::nullopt, std::nullopt},
      {"    :  :     :  :  ", std::nullopt, std::nullopt},
      {"2023:07:14 18:30:05", "Z", july14UTC - 7200},      // no zone: the device's
      {"2023:07:14 18:30:05", "+0200", july14UTC - 7200},  // one number only
      {"2023:07:14 18:30:05", "+19:00", july14UTC - 7200}, // beyond 18 h
      {"2023:07:14 18:30:05", "", july14UTC - 7200},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x93:07:14 18:30:05:00", std::nullopt, std::nullopt},
      {"2023:07:14 18:30:99999999999999999999 10", std::nullopt, july14UTC - 7200 + 5},  // too long: skipped
      {"2023:13:01 00:00:00", "+00:00", 1704067200.0},  // month 13 rolls into January
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.offset.value_or("(none)"));
    EXPECT_EQ(parseExifDate(c.text, c.offset, berlin), c.expected);
  }
}

TEST(ExifDates, OffsetTable) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Exactly two numbers are required, so "+0200" (one) and "+02:00:00" (three) give nothing. The
  // limit of 18 hours is itself allowed: 18 * 3600 = 64800. A minus covers the minutes too: -00:30
  // is -1800. A leading x counts as plus.
  const Case cases[] = {
      {"+02:00", 7200}, {"-05:30", -19800}, {"+00:00", 0},      {"-00:30", -1800},
      {"+18:00", 64800}, {"+18:01", std::nullopt}, {"Z", std::nullopt}, {"+0200", std::nullopt},
      {"", std::nullopt}, {"+02:00:00", std::nullopt}, {"x02:00", 7200}, {"+99999999999999999999:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto zone = parseOffset(c.text);
    // Compared first, so that a zone on one side only is a failure; the values are read only if
    // both exist.
    EXPECT_EQ(zone.has_value(), c.seconds.has_value());
    if (zone && c.seconds) {
      EXPECT_EQ(zone->offsetSeconds(0), *c.seconds);
    }
  }
}

TEST(ExifMetadata, PropertyRules) {
  ImageProperties p;
  p.pixelWidth = 4032;
  p.orientation = 6;
  // Trimming leaves an empty string, which is kept and differs from having no make.
  p.tiff.make = "   \t";
  p.gps.latitude = 48.1;
  p.gps.latitudeRef = "s";  // only an upper-case S turns it south
  auto m = MetadataReader::metadata(p, berlin);
  EXPECT_EQ(m.pixelWidth, 4032);  // no height: nothing to swap
  EXPECT_FALSE(m.pixelHeight);
  EXPECT_EQ(m.cameraMake, "");
  EXPECT_FALSE(m.gpsLat);  // a latitude without longitude is no position
  p.gps.longitude = 11.5;
  EXPECT_EQ(MetadataReader::metadata(p, berlin).gpsLat, 48.1);

  // The first date text present is parsed, also when it gives no date.
  ImageProperties d;
  d.exif.dateTimeOriginal = "0000:00:00 00:00:00";
  d.exif.dateTimeDigitized = "2023:07:14 18:30:05";
  EXPECT_FALSE(MetadataReader::metadata(d, berlin).takenAt);
  // With the original date gone the digitized one is used. "Z" is no usable offset, so Berlin time
  // applies and the source stays "exif".
  d.exif.dateTimeOriginal.reset();
  d.exif.offsetTimeOriginal = "Z";
  m = MetadataReader::metadata(d, berlin);
  EXPECT_EQ(m.takenAt, july14UTC - 7200);
  EXPECT_EQ(m.takenAtSource, "exif");
  EXPECT_FALSE(m.utcOffsetSeconds);
  // The offset belonging to the original date is applied to the digitized one as well.
  d.exif.offsetTimeOriginal = "-05:30";
  m = MetadataReader::metadata(d, berlin);
  EXPECT_EQ(m.takenAtSource, "exif_offset");
  EXPECT_EQ(m.utcOffsetSeconds, -19800);

  ImageProperties lens;
  // This model serves only while the main Exif one is absent, as the next two steps show.
  lens.exifAux.lensModel = "Aux";
  EXPECT_EQ(MetadataReader::metadata(lens, berlin).lens, "Aux");
  lens.exif.lensModel = "Main";
  EXPECT_EQ(MetadataReader::metadata(lens, berlin).lens, "Main");
}
