/*
 * Feeds a callback with progress from a background thread. The constructor starts a loop that
 * turns the meter into a report, hands it over and sleeps, until stop() requests the end and
 * joins. The static report builders also serve callers without a ticker.
 */
#include "Core/ProgressTicker.hpp"

namespace orrin {

ProgressTicker::ProgressTicker(const TransferMeter& meter, Progress progress, Clock& clock) {
  if (!progress) return;
  // The thread keeps references to meter and clock, so both must outlive it; the callback is moved
  // in.
  thread_ = std::jthread([&meter, &clock, progress = std::move(progress)](std::stop_token stop) {
    while (!stop.stop_requested()) {
      progress(report(meter, ScanProgress::Phase::copying));
      clock.sleep(interval, stop);
    }
  });
}

void ProgressTicker::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

ScanProgress ProgressTicker::report(const TransferMeter& meter, ScanProgress::Phase phase) {
  auto snapshot = meter.snapshot();
  ScanProgress p;
  p.phase = phase;
  p.processed = snapshot.processed;
  p.total = snapshot.total;
  p.currentItem = snapshot.currentItem;
  // Moved last, because the lines above still read the snapshot.
  p.transfer = std::move(snapshot);
  return p;
}

ScanProgress ProgressTicker::finished(const TransferMeter& meter, std::int64_t processed, std::int64_t total) {
  auto p = report(meter, ScanProgress::Phase::finished);
  p.processed = processed;
  p.total = total;
  p.currentItem.clear();
  return p;
}

}  // namespace orrin
