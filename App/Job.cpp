/*
 * Turns the byte counters of progress reports into smoothed rates, an estimate of the time left
 * and a test for a stalled transfer. measure() writes the rates and movedAt; remaining() and
 * standsStill() only read them, so their answers are as fresh as its last call.
 */
#include "Job.hpp"

#include <algorithm>
#include <chrono>

namespace orrin {

namespace {

double seconds(Clock::TimePoint from, Clock::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

/// A falling counter (a later step of the job starts a new meter) counts as no progress.
void smooth(double& rate, std::int64_t now, std::int64_t before, double dt) {
  const double r = static_cast<double>(std::max<std::int64_t>(0, now - before)) / dt;
  // A rate of 0 takes the new figure whole: 100 gives 100, then 200 gives 0.2 * 200 + 0.8 * 100 =
  // 120.
  rate = rate == 0 ? r : 0.2 * r + 0.8 * rate;
}

/// Whether any byte counter rose from `before` to `now`.
bool moved(const TransferMeter::Snapshot& now, const TransferMeter::Snapshot& before) {
  return now.read > before.read || now.written > before.written || now.doneBytes > before.doneBytes;
}

}  // namespace

std::optional<double> Job::remaining(Clock::TimePoint now) const {
  if (const auto& t = progress.transfer; t && t->totalBytes > 0) {
    if (doneRate <= 0) return std::nullopt;
    return static_cast<double>(std::max<std::int64_t>(0, t->totalBytes - t->doneBytes)) / doneRate;
  }
  const double elapsed = seconds(startedAt, now);
  // With 10 of 40 items done in 5 s, the 30 left take 30 * 0.5 = 15 s.
  if (progress.total > 0 && progress.processed > 0 && elapsed >= itemRateAfter.count())
    return static_cast<double>(progress.total - progress.processed) * (elapsed / static_cast<double>(progress.processed));
  return std::nullopt;
}

bool Job::standsStill(Clock::TimePoint now, Clock::Duration after) const {
  return progress.transfer && movedAt && seconds(*movedAt, now) >= after.count();
}

void Job::measure(Clock::TimePoint now) {
  if (!progress.transfer) return;
  const auto& snapshot = *progress.transfer;
  if (!sample) {
    sample.emplace(now, snapshot);
    movedAt = now;
    return;
  }
  const double dt = seconds(sample->first, now);
  // The old sample stays, so short intervals add up until they count, and smooth() never divides
  // by 0.
  if (dt < 0.4) return;
  if (moved(snapshot, sample->second)) movedAt = now;
  if (movedAt && seconds(*movedAt, now) >= stillAfter.count()) {
    readRate = writeRate = doneRate = 0;
  } else {
    smooth(readRate, snapshot.read, sample->second.read, dt);
    smooth(writeRate, snapshot.written, sample->second.written, dt);
    smooth(doneRate, snapshot.doneBytes, sample->second.doneBytes, dt);
  }
  sample.emplace(now, snapshot);
}

}  // namespace orrin
