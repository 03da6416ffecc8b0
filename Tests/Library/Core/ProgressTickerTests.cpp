/*
 * Tests the periodic progress reports with a clock that moves only when told to, so half-second
 * intervals need no real waiting. The ticker reads a shared meter on its own thread and passes
 * each report to a recorder. The tests wait until the ticker has gone to sleep on the clock, which
 * shows that the preceding report is complete, and only then advance the time or read the results.
 * Meter, recorder and clock are declared before the ticker and therefore outlive it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "Core/ProgressTicker.hpp"
#include "Support/ManualClock.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;

namespace {

/// Reports as they arrive on the ticker's thread, with the clock's time of each.
class Recorder {
 public:
  explicit Recorder(const Clock& clock) : clock_(&clock) {}

  ProgressTicker::Progress callback() {
    // The lambda keeps a pointer to this recorder, so the recorder must live until the ticker has
    // stopped.
    return [this](const ScanProgress& p) {
      // One lock covers both vectors, so the report and the time at the same index belong
      // together.
      std::lock_guard lock(mutex_);
      reports_.push_back(p);
      times_.push_back(clock_->now());
    };
  }
  std::vector<ScanProgress> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<Clock::TimePoint> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  const Clock* clock_;
  mutable std::mutex mutex_;
  std::vector<ScanProgress> reports_;
  std::vector<Clock::TimePoint> times_;
};

void setMeter(TransferMeter& meter, std::int64_t processed, std::int64_t total, const std::string& item) {
  // All four fields change in one update, so the ticker cannot report a new count with an old
  // name. Bytes are ten times the count: 4 items give 40.
  meter.update([&](TransferMeter::Snapshot& s) {
    s.processed = processed;
    s.total = total;
    s.currentItem = item;
    s.doneBytes = processed * 10;
  });
}

}  // namespace

TEST(ProgressTickerTest, ReportsAtOnceThenOncePerHalfSecond) {
  ManualClock clock;
  TransferMeter meter;
  setMeter(meter, 3, 10, "IMG_0003.JPG");
  Recorder recorder(clock);
  const auto start = clock.now();
  ProgressTicker ticker(meter, recorder.callback(), clock);

  // The first report needs no time to pass.
  ASSERT_TRUE(clock.waitForSleeps(1));
  ASSERT_EQ(recorder.reports().size(), 1u);

  // Part of an interval reports nothing.
  clock.advance(0.3s);
  // The 50 ms are real time: long enough to notice a ticker that wakes too early, while the manual
  // clock stands at 0.3 s.
  EXPECT_FALSE(clock.waitForSleeps(2, 50ms));
  EXPECT_EQ(recorder.reports().size(), 1u);

  // The meter changes before the interval is completed (0.3 s + 0.2 s), so the second report must
  // already carry item 4.
  setMeter(meter, 4, 10, "IMG_0004.JPG");
  clock.advance(0.2s);
  ASSERT_TRUE(clock.waitForSleeps(2));
  clock.advance(0.5s);
  // Waiting for a new sleep after each advance keeps the steps apart; two advances in a row could
  // merge two intervals into one report.
  ASSERT_TRUE(clock.waitForSleeps(3));

  const auto reports = recorder.reports();
  const auto times = recorder.times();
  ASSERT_EQ(reports.size(), 3u);
  const std::vector<Clock::Duration> expectedOffsets{0s, 0.5s, 1s};
  for (std::size_t i = 0; i < times.size(); ++i)
    EXPECT_EQ(std::chrono::duration_cast<Clock::Duration>(times[i] - start), expectedOffsets[i]) << i;
  EXPECT_EQ(reports[0].processed, 3);
  EXPECT_EQ(reports[0].currentItem, "IMG_0003.JPG");
  EXPECT_EQ(reports[1].processed, 4);
  EXPECT_EQ(reports[1].currentItem, "IMG_0004.JPG");
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(reports[1].transfer);
  EXPECT_EQ(reports[1].transfer->doneBytes, 40);
  for (const auto& r : reports) {
    EXPECT_EQ(r.phase, ScanProgress::Phase::copying);
    EXPECT_EQ(r.total, 10);
  }
}

TEST(ProgressTickerTest, StopEndsReportsAndIsIdempotent) {
  ManualClock clock;
  TransferMeter meter;
  Recorder recorder(clock);
  ProgressTicker ticker(meter, recorder.callback(), clock);
  ASSERT_TRUE(clock.waitForSleeps(1));

  // The thread sleeps on the clock; stop must wake it without time passing.
  ticker.stop();
  ticker.stop();
  // Five seconds would be ten intervals; the counts stay at one report and one sleep because the
  // thread is gone.
  clock.advance(5s);
  EXPECT_EQ(recorder.reports().size(), 1u);
  EXPECT_EQ(clock.sleeps(), 1);
}

TEST(ProgressTickerTest, EmptyCallbackStartsNoThread) {
  ManualClock clock;
  TransferMeter meter;
  ProgressTicker ticker(meter, nullptr, clock);
  EXPECT_FALSE(clock.waitForSleeps(1, 20ms));
  ticker.stop();
}

TEST(ProgressTickerTest, ReportCarriesTheMeterSnapshot) {
  TransferMeter meter;
  setMeter(meter, 7, 9, "clip.mov");
  meter.addRead(70);
  meter.addWritten(60);
  // Called on the class, so a final report can be built without a running ticker.
  const auto report = ProgressTicker::report(meter, ScanProgress::Phase::finished);
  EXPECT_EQ(report.phase, ScanProgress::Phase::finished);
  EXPECT_EQ(report.processed, 7);
  EXPECT_EQ(report.total, 9);
  EXPECT_EQ(report.currentItem, "clip.mov");
  EXPECT_EQ(report.transfer, meter.snapshot());
}
