#pragma once
// Sends a copy run's meter to its progress callback at once and then every
// half second, from a thread of its own, until stopped, so a run shows
// progress even while one large file is being copied. Its reports may
// come at the same time as the run's own, from another thread.

#include <functional>
#include <stop_token>
#include <thread>

#include "Core/Models.hpp"
#include "Core/TransferMeter.hpp"
#include "Platform/Clock.hpp"

namespace orrin {

class ProgressTicker {
 public:
  using Progress = std::function<void(const ScanProgress&)>;

  static constexpr Clock::Duration interval{0.5};

  /// Starts reporting phase `copying` from `meter` (which must outlive the
  /// ticker). An empty callback reports nothing.
  ProgressTicker(const TransferMeter& meter, Progress progress, Clock& clock = Clock::system());
  ~ProgressTicker() { stop(); }
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

  /// Ends the reports and waits for the thread; a report under way may
  /// still complete. Idempotent.
  void stop();

  /// The report a snapshot of `meter` makes in `phase`.
  static ScanProgress report(const TransferMeter& meter, ScanProgress::Phase phase);
  /// A run's last report: phase `finished` with its own counts, no current
  /// item, and the meter's snapshot.
  static ScanProgress finished(const TransferMeter& meter, std::int64_t processed, std::int64_t total);

 private:
  std::jthread thread_;
};

}  // namespace orrin
