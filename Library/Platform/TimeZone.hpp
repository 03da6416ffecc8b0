#pragma once
// Time zones for calendar computations: a fixed offset from UTC or a named
// zone of the system's database (through ICU).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Core/Models.hpp"

namespace orrin {

class TimeZone {
 public:
  /// The zone the process runs in (TZ, else /etc/localtime).
  static TimeZone current();
  /// A named zone such as "Europe/Berlin"; UTC for an unknown name.
  static TimeZone named(const std::string& identifier);
  /// A fixed offset east of UTC; nothing beyond ±18 hours.
  static std::optional<TimeZone> fixed(std::int64_t secondsEastOfUTC);

  /// The offset from UTC at `date`, in seconds east.
  std::int64_t offsetSeconds(Date date) const;

  /// The date of a Gregorian wall time in this zone; nothing when the
  /// components do not form one. Out-of-range components roll over.
  std::optional<Date> date(std::int64_t year, std::int64_t month, std::int64_t day,
                           std::int64_t hour, std::int64_t minute, std::int64_t second) const;

  /// Year and month (1-12) of `date` in this zone.
  std::pair<int, int> yearMonth(Date date) const;

  const std::string& identifier() const { return identifier_; }

 private:
  struct Impl;
  explicit TimeZone(std::shared_ptr<const Impl> impl, std::string identifier)
      : impl_(std::move(impl)), identifier_(std::move(identifier)) {}
  std::shared_ptr<const Impl> impl_;
  std::string identifier_;
};

}  // namespace orrin
