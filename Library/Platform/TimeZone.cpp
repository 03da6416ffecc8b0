/*
 * Wraps ICU time zones and converts between instants in seconds and Gregorian wall times. The
 * factories build a zone that copies of a TimeZone share and that is not changed afterwards; each
 * calendar computation clones it into a calendar of its own, so no calendar state passes between
 * calls. ICU counts in milliseconds, hence the factors of 1000.
 */
#include "Platform/TimeZone.hpp"

#include <unicode/gregocal.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>

#include <mutex>

namespace orrin {

struct TimeZone::Impl {
  std::unique_ptr<icu::TimeZone> zone;  // only const methods are used after construction
};

namespace {

std::unique_ptr<icu::GregorianCalendar> calendarIn(const icu::TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone.clone(), status);
  if (U_FAILURE(status)) return nullptr;
  // Gregorian for every date, not Julian before 1582.
  calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
  calendar->setLenient(true);
  return calendar;
}

std::string identifierOf(const icu::TimeZone& zone) {
  icu::UnicodeString id;
  zone.getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

}  // namespace

TimeZone TimeZone::current() {
  // ICU reads the host's zone into static buffers of its own (and through
  // tzset): analysis threads asking at once would tear each other's name.
  static std::mutex detecting;
  auto impl = std::make_shared<Impl>();
  {
    const std::lock_guard lock(detecting);
    impl->zone.reset(icu::TimeZone::detectHostTimeZone());
  }
  const auto id = identifierOf(*impl->zone);
  return TimeZone(std::move(impl), id);
}

TimeZone TimeZone::named(const std::string& identifier) {
  auto impl = std::make_shared<Impl>();
  impl->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
  // Read back from ICU: an unknown name gives the zone "Etc/Unknown", which has no offset, and
  // that ID is kept instead of the requested name.
  const auto id = identifierOf(*impl->zone);
  return TimeZone(std::move(impl), id);
}

std::optional<TimeZone> TimeZone::fixed(std::int64_t secondsEastOfUTC) {
  if (secondsEastOfUTC > 18 * 3600 || secondsEastOfUTC < -18 * 3600) return std::nullopt;
  // The name drops leftover seconds while the zone keeps them: -5430 is named "GMT-01:30" but lies
  // 5430 seconds west.
  const auto minutes = std::llabs(secondsEastOfUTC) / 60;
  char name[16];
  std::snprintf(name, sizeof name, "GMT%c%02lld:%02lld", secondsEastOfUTC < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  auto impl = std::make_shared<Impl>();
  impl->zone = std::make_unique<icu::SimpleTimeZone>(static_cast<std::int32_t>(secondsEastOfUTC * 1000),
                                                     icu::UnicodeString(name));
  return TimeZone(std::move(impl), name);
}

std::int64_t TimeZone::offsetSeconds(Date date) const {
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // With false the date is read as UTC. Raw offset and daylight saving add up: Berlin in summer
  // gives (3600000 + 3600000) / 1000 = 7200.
  impl_->zone->getOffset(date * 1000.0, false, raw, dst, status);
  return U_FAILURE(status) ? 0 : (static_cast<std::int64_t>(raw) + dst) / 1000;
}

std::optional<Date> TimeZone::date(std::int64_t year, std::int64_t month, std::int64_t day,
                                   std::int64_t hour, std::int64_t minute, std::int64_t second) const {
  constexpr std::int64_t limit = 1'000'000;  // far beyond any capture date, inside int32
  for (auto v : {year, month, day, hour, minute, second})
    if (v < -limit || v > limit) return std::nullopt;
  auto calendar = calendarIn(*impl_->zone);
  if (!calendar) return std::nullopt;
  // Without this the fields left unset below, such as the milliseconds, would keep the current
  // time's values.
  calendar->clear();
  // ICU months start at 0. Month 13 of 2023 is passed as 12 and rolls over to January 2024.
  calendar->set(static_cast<std::int32_t>(year), static_cast<std::int32_t>(month - 1),
                static_cast<std::int32_t>(day), static_cast<std::int32_t>(hour),
                static_cast<std::int32_t>(minute), static_cast<std::int32_t>(second));
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = calendar->getTime(status);
  if (U_FAILURE(status) || !std::isfinite(millis)) return std::nullopt;
  return millis / 1000.0;
}

std::pair<int, int> TimeZone::yearMonth(Date date) const {
  auto calendar = calendarIn(*impl_->zone);
  if (!calendar) return {1970, 1};
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(date * 1000.0, status);
  // The extended year has no era: 1 BC is 0, where UCAL_YEAR would give 1.
  const int year = calendar->get(UCAL_EXTENDED_YEAR, status);
  const int month = calendar->get(UCAL_MONTH, status) + 1;
  return {year, month};
}

}  // namespace orrin
