#pragma once
// The monotonic clock of retry waits and progress tickers. Services take a
// `Clock&` so tests can run timed behaviour without waiting.

#include <chrono>
#include <stop_token>

namespace orrin {

class Clock {
 public:
  using Duration = std::chrono::duration<double>;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  /// Waits for `duration`, or less when `stop` is requested; true when the
  /// whole duration passed.
  virtual bool sleep(Duration duration, std::stop_token stop) = 0;

  /// The real steady clock.
  static Clock& system();
};

}  // namespace orrin
