#include "Storage/SafeCopier.hpp"

#include <cstdio>

namespace orrin::SafeCopier {

namespace {

/// Offsets from which a fixed zone is made: up to 18 hours either way.
constexpr std::int64_t maxOffsetSeconds = 18 * 3600;

/// The zone in which a capture's month is taken: its own offset when a
/// fixed zone can be made of it, else the fallback. The range is checked
/// here as well, so stored offsets of any size never reach the zone maker.
TimeZone captureZone(std::optional<std::int64_t> utcOffset, const TimeZone& fallback) {
  if (utcOffset && *utcOffset >= -maxOffsetSeconds && *utcOffset <= maxOffsetSeconds) {
    if (auto zone = TimeZone::fixed(*utcOffset)) return *zone;
  }
  return fallback;
}

std::string monthFolder(int year, int month) {
  char folder[32];
  std::snprintf(folder, sizeof folder, "%04d/%02d", year, month);
  return folder;
}

}  // namespace

bool isPlausible(Date date, Date now) {
  return date > earliestPlausibleDate && date < now + plausibleLeadSeconds;
}

std::string archiveRelativeFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                  const TimeZone& timeZone, Date now) {
  if (!date || !isPlausible(*date, now)) return std::string(undatedDirectory);
  const auto [year, month] = captureZone(utcOffset, timeZone).yearMonth(*date);
  return monthFolder(year, month);
}

std::string archiveRelativeFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                  const TimeZone& timeZone) {
  return archiveRelativeFolder(date, utcOffset, timeZone, currentDate());
}

std::filesystem::path archiveFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                    const std::filesystem::path& root, const TimeZone& timeZone, Date now) {
  return root / archiveRelativeFolder(date, utcOffset, timeZone, now);
}

std::filesystem::path archiveFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                    const std::filesystem::path& root, const TimeZone& timeZone) {
  return archiveFolder(date, utcOffset, root, timeZone, currentDate());
}

}  // namespace orrin::SafeCopier
