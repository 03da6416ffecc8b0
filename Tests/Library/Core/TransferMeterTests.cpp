/*
 * Checks that a meter shared between threads loses no addition and hands out consistent snapshots.
 * Writers change it by adding bytes or by an update that sets several fields, while readers take
 * copies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/TransferMeter.hpp"

using orrin::TransferMeter;

TEST(TransferMeterTest, FreshMeterIsZero) {
  TransferMeter meter;
  EXPECT_EQ(meter.snapshot(), TransferMeter::Snapshot{});
  meter.addRead(0);
  EXPECT_EQ(meter.snapshot(), TransferMeter::Snapshot{});
}

TEST(TransferMeterTest, ParallelAdditionsSumExactly) {
  // Two threads add 1000 chunks of 8 MiB each. The sum of 16,777,216,000 bytes does not fit into
  // 32 bits, so a narrower counter would fail too.
  constexpr std::int64_t chunk = 8 << 20;
  TransferMeter meter;
  auto work = [&] {
    for (int i = 0; i < 1000; ++i) {
      meter.addRead(chunk);
      meter.addWritten(chunk);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  const auto s = meter.snapshot();
  EXPECT_EQ(s.read, 2000 * chunk);  // 16,000 MiB
  EXPECT_EQ(s.written, 2000 * chunk);
}

TEST(TransferMeterTest, SnapshotNeverShowsHalfAnUpdate) {
  TransferMeter meter;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::int64_t i = 1; i <= 200000; ++i)
      meter.update([&](TransferMeter::Snapshot& s) {
        s.processed = i;
        s.doneBytes = i * 3;
        s.currentItem = i % 2 ? "odd-and-rather-long-name.jpg" : "e.jpg";
      });
    stop = true;
  });
  std::int64_t inconsistent = 0;
  while (!stop) {
    const auto s = meter.snapshot();
    if (s.doneBytes != s.processed * 3) ++inconsistent;
    // Even counts go with "e.jpg", which has five characters, odd ones with the long name. Count 0
    // is skipped because the fresh meter has no name yet.
    if (s.processed > 0 && (s.currentItem.size() == 5) != (s.processed % 2 == 0)) ++inconsistent;
  }
  writer.join();
  EXPECT_EQ(inconsistent, 0);
}
