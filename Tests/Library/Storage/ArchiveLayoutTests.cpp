/*
 * Pins down which archive folder SafeCopier picks for a capture date: year and month in the
 * capture's own zone, or the undated folder when the date is absent or implausible. Tables of
 * fixed instants go through the date check and the relative folder, and a last test joins that
 * folder to a root. An explicit "now" makes the future limit independent of the day the tests run;
 * where it is left out, the current time takes its place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "Storage/SafeCopier.hpp"

using namespace orrin;

namespace {

constexpr Date lowerBound = -4575744000.0;  // 1825-01-01T00:00:00Z
constexpr Date newYearsEve = 1704065400.0;  // 2023-12-31T23:30:00Z
// Noon on the last day of the month, so a date less than a day ahead can already fall in April: 11
// h 59 min later is 23:59 on 31 March, 23 h later is 11:00 on 1 April.
constexpr Date endOfMarch = 1711886400.0;   // 2024-03-31T12:00:00Z, "now" of most rows
constexpr double hour = 3600.0;

TimeZone utc() { return *TimeZone::fixed(0); }
// Seconds count eastwards, so a negative value lies west of UTC. The result is dereferenced
// unchecked: pass only offsets for which fixed() yields a zone.
TimeZone east(std::int64_t seconds) { return *TimeZone::fixed(seconds); }

}  // namespace

// Both ends are exclusive: a date counts when it is later than lowerBound and earlier than now
// plus 86400 s. NaN compares false with everything, so a check that only rejects dates outside the
// range would let it through.
TEST(ArchiveLayoutTest, PlausibleDatesLieStrictlyBetweenTheBounds) {
  const struct {
    const char* what;
    Date date;
    bool plausible;
  } rows[] = {
      {"the lower bound", lowerBound, false},
      {"one second after it", lowerBound + 1, true},
      {"one second before it", lowerBound - 1, false},
      {"the epoch", 0, true},
      {"now", endOfMarch, true},
      {"23 hours ahead", endOfMarch + 23 * hour, true},
      {"one second short of a day ahead", endOfMarch + 86399, true},
      {"a day ahead", endOfMarch + 86400, false},
      {"a year ahead", endOfMarch + 365 * 24 * hour, false},
      {"NaN", std::nan(""), false},
      {"+infinity", std::numeric_limits<double>::infinity(), false},
      {"-infinity", -std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& row : rows) EXPECT_EQ(SafeCopier::isPlausible(row.date, endOfMarch), row.plausible) << row.what;
}

// The bounds apply to the instant, the folder name to local time. lowerBound stays undated even at
// +2 h, while one second later at -1 h is 23:00:01 on 31 December 1824 and gives 1824/12.
TEST(ArchiveLayoutTest, MonthFolderIsTakenInTheCapturesOwnZone) {
  const struct {
    const char* what;
    std::optional<Date> date;
    std::optional<std::int64_t> offset;
    TimeZone fallback;
    std::string folder;
  } rows[] = {
      {"absent date", std::nullopt, 7200, utc(), "Unsortiert"},
      {"absent date and offset", std::nullopt, std::nullopt, east(3600), "Unsortiert"},
      {"offset +2 h crosses into the new year", newYearsEve, 7200, utc(), "2024/01"},
      {"no offset: the fallback zone at UTC", newYearsEve, std::nullopt, utc(), "2023/12"},
      {"no offset: the fallback zone at +1 h", newYearsEve, std::nullopt, east(3600), "2024/01"},
      {"no offset: a named fallback zone", newYearsEve, std::nullopt, TimeZone::named("Europe/Berlin"), "2024/01"},
      {"offset 0 means UTC, not the fallback", newYearsEve, 0, east(7200), "2023/12"},
      {"offset -1 h beats a +1 h fallback", newYearsEve + hour, -3600, east(3600), "2023/12"},
      {"odd offset of +30 min 1 s", newYearsEve, 1801, utc(), "2024/01"},
      {"exactly the lower bound", lowerBound, std::nullopt, utc(), "Unsortiert"},
      {"exactly the lower bound, zone ahead", lowerBound, 7200, utc(), "Unsortiert"},
      {"one second later, in UTC", lowerBound + 1, std::nullopt, utc(), "1825/01"},
      {"one second later, at -1 h", lowerBound + 1, -3600, utc(), "1824/12"},
      {"mid-month", 1710000000.0, std::nullopt, utc(), "2024/03"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(SafeCopier::archiveRelativeFolder(row.date, row.offset, row.fallback, endOfMarch), row.folder)
        << row.what;
}

// In the two rows at exactly 18 h the fallback would give the other month, which proves that the
// offset was used: at -1 h the instant is 22:30 on 31 December, at +1 h it is 00:30 on 1 January.
// The smallest int64 has no positive counterpart, so a range check must not negate it.
TEST(ArchiveLayoutTest, OffsetsBeyondEighteenHoursFallBackToTheGivenZone) {
  const struct {
    std::int64_t offset;
    TimeZone fallback;
    std::string folder;
  } rows[] = {
      {18 * 3600, east(-3600), "2024/01"},      // valid: 17:30 on 1 January
      {18 * 3600 + 1, utc(), "2023/12"},        // invalid: UTC
      {18 * 3600 + 1, east(3600), "2024/01"},   // invalid: +1 h
      {-18 * 3600, east(3600), "2023/12"},      // valid: 05:30 on 31 December
      {-18 * 3600 - 1, east(3600), "2024/01"},  // invalid: +1 h
      {-18 * 3600 - 1, utc(), "2023/12"},       // invalid: UTC
      {std::numeric_limits<std::int64_t>::max(), east(3600), "2024/01"},
      {std::numeric_limits<std::int64_t>::min(), east(3600), "2024/01"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(SafeCopier::archiveRelativeFolder(newYearsEve, row.offset, row.fallback, endOfMarch), row.folder)
        << row.offset;
}

TEST(ArchiveLayoutTest, DatesUpToADayAheadOfNowAreDated) {
  const struct {
    double ahead;
    std::string folder;
  } rows[] = {
      {0, "2024/03"},
      {11 * hour + 59 * 60, "2024/03"},
      {23 * hour, "2024/04"},
      {24 * hour - 1, "2024/04"},
      {24 * hour, "Unsortiert"},
      {25 * hour, "Unsortiert"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(SafeCopier::archiveRelativeFolder(endOfMarch + row.ahead, 0, utc(), endOfMarch), row.folder)
        << row.ahead;
}

TEST(ArchiveLayoutTest, WithoutAGivenNowTheCurrentTimeBoundsTheFuture) {
  // Real time passes between this reading and the calls below, so the dates keep clear of the
  // limit: 23 h leaves an hour, and a minute beyond the day holds if the call follows within that
  // minute.
  const Date now = currentDate();
  const Date soon = now + 23 * hour;
  // Its month in UTC, as the calendar tells it.
  const auto seconds = static_cast<std::time_t>(soon);
  std::tm fields{};
  ASSERT_TRUE(gmtime_r(&seconds, &fields));
  char month[16];
  std::snprintf(month, sizeof month, "%04d/%02d", fields.tm_year + 1900, fields.tm_mon + 1);
  EXPECT_EQ(SafeCopier::archiveRelativeFolder(soon, 0, utc()), month);
  EXPECT_EQ(SafeCopier::archiveRelativeFolder(now + 24 * hour + 60, 0, utc()), "Unsortiert");
  EXPECT_EQ(SafeCopier::archiveRelativeFolder(newYearsEve, std::nullopt, utc()), "2023/12");
  EXPECT_EQ(SafeCopier::archiveRelativeFolder(std::nullopt, std::nullopt, utc()), "Unsortiert");
}

TEST(ArchiveLayoutTest, AbsoluteFolderAppendsTheRelativeOneToTheRoot) {
  const std::filesystem::path root = "/media/archiv";
  EXPECT_EQ(SafeCopier::undatedDirectory, "Unsortiert");
  EXPECT_EQ(SafeCopier::archiveFolder(newYearsEve, 7200, root, utc(), endOfMarch), root / "2024" / "01");
  EXPECT_EQ(SafeCopier::archiveFolder(std::nullopt, 7200, root, utc(), endOfMarch), root / "Unsortiert");
  // No "now" is needed here, since these dates lie far below the upper limit.
  EXPECT_EQ(SafeCopier::archiveFolder(lowerBound, std::nullopt, root, utc()), root / "Unsortiert");
  EXPECT_EQ(SafeCopier::archiveFolder(newYearsEve, std::nullopt, root, east(3600)), root / "2024" / "01");
}
