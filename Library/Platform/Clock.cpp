/*
 * Provides the process-wide steady clock, whose sleep is a timed wait that a stop request can cut
 * short.
 */
#include "Platform/Clock.hpp"

#include <condition_variable>
#include <mutex>

namespace orrin {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  bool sleep(Duration duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto until = now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    // wait_until returns the predicate's value, here constantly false, so the stop test alone
    // decides the result; spurious wakeups go back to waiting.
    return !wake.wait_until(lock, stop, until, [] { return false; }) && !stop.stop_requested();
  }
};

}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace orrin
