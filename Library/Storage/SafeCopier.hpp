#pragma once
// The verified exclusive copier into target folders (archive, backup, edits
// folders). For now: the archive's folder layout. Every imported file lands
// in a year and month folder of its capture date ("%04d/%02d", Gregorian
// calendar), a file without a plausible date in "Unsortiert"; no date is
// ever made up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Models.hpp"
#include "Platform/TimeZone.hpp"

namespace orrin::SafeCopier {

/// The folder of every file without a plausible capture date.
inline constexpr std::string_view undatedDirectory = "Unsortiert";

/// Plausible dates lie strictly after 1825-01-01T00:00:00Z ...
inline constexpr Date earliestPlausibleDate = -4575744000.0;
/// ... and strictly before now plus one day.
inline constexpr double plausibleLeadSeconds = 86400.0;

/// The date lies strictly between the two bounds; NaN never does.
bool isPlausible(Date date, Date now);

/// The archive folder of a capture, relative to the archive root: year and
/// month of `date` in the zone of `utcOffset` (seconds east of UTC) when it
/// is given and a zone can be made of it, else in `timeZone`; "Unsortiert"
/// when the date is absent or not plausible at `now`.
std::string archiveRelativeFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                  const TimeZone& timeZone, Date now);
/// The same at the current time.
std::string archiveRelativeFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                  const TimeZone& timeZone);

/// `root` with the relative folder appended (two levels for a month
/// folder, one for "Unsortiert").
std::filesystem::path archiveFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                    const std::filesystem::path& root, const TimeZone& timeZone, Date now);
/// The same at the current time.
std::filesystem::path archiveFolder(std::optional<Date> date, std::optional<std::int64_t> utcOffset,
                                    const std::filesystem::path& root, const TimeZone& timeZone);

}  // namespace orrin::SafeCopier
