#pragma once
// A clock that only moves when the test says so: `sleep` blocks until the
// test has advanced time past its deadline or its stop is requested, so
// tickers and retry waits run without real waiting.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "Platform/Clock.hpp"
#include "Support/Patience.hpp"

namespace orrin::test {

class ManualClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep(Duration duration, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    const auto until = now_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    ++sleeps_;
    changed_.notify_all();
    return changed_.wait(lock, stop, [&] { return now_ >= until; });
  }

  /// Moves time forward and wakes every sleeper whose deadline has passed.
  void advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    changed_.notify_all();
  }

  /// How many sleeps have begun so far.
  std::int64_t sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  /// Waits (in real time, at most `limit`) until `count` sleeps have begun;
  /// false when they did not.
  bool waitForSleeps(std::int64_t count, std::chrono::milliseconds limit = patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sleeps_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  TimePoint now_{};
  std::int64_t sleeps_ = 0;
};

}  // namespace orrin::test
