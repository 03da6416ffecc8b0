/*
 * Checks a runner that works through a list with a limited number of threads and hands each result
 * to a collecting callback. The first test watches how many items run at once and that none is
 * lost or repeated. The second checks that an exception reaches the caller and ends the run early,
 * and that a stop requested beforehand prevents any work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "Core/Models.hpp"
#include "Core/WorkWindow.hpp"
#include "Support/Patience.hpp"

using namespace orrin;

TEST(WorkWindowTest, EveryItemOnceWithinTheWidth) {
  WorkWindow window(3);
  std::atomic<int> running{0}, most{0};
  for (int round = 0; round < 200; ++round) {  // many short runs: workers wake late or early
    // Lists of 1 to 7 items fall below, on and above the width of 3.
    std::vector<int> items(round % 7 + 1);
    std::iota(items.begin(), items.end(), 0);
    std::vector<int> seen;
    window.run(
        items,
        [&](int item, std::stop_token) {
          const int now = ++running;
          // Raises the peak without a lock: a failed exchange reloads m, and the loop ends once m
          // is at least as large as now.
          for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
          }
          if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          --running;
          return item * 2;
        },
        [&](int item, int result) {
          EXPECT_EQ(result, item * 2);
          // The vector has no lock, so the test relies on the collecting callback not running on
          // several threads at once.
          seen.push_back(item);
        });
    // Results may arrive in any order; after sorting, a lost or doubled item shows as a
    // difference.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen, items) << "round " << round;
  }
  EXPECT_LE(most.load(), 3);
}

TEST(WorkWindowTest, FirstFailureStopsTheRun) {
  WorkWindow window(2);
  std::vector<int> items(100);
  std::iota(items.begin(), items.end(), 0);
  std::atomic<int> started{0};
  EXPECT_THROW(window.run(
                   items,
                   [&](int item, std::stop_token stop) {
                     ++started;
                     if (item == 5) throw CancellationError();
                     // Later items end only with the stop the failure brings, so
                     // the run cannot get through them first, however the
                     // threads are scheduled.
                     if (item > 5) {
                       std::mutex mutex;
                       std::condition_variable_any stopped;
                       std::unique_lock lock(mutex);
                       // The predicate stays false, so only the stop request or the end of the
                       // patience time ends this wait.
                       stopped.wait_for(lock, stop, test::patience, [] { return false; });
                     }
                     return item;
                   },
                   [](int, int) {}),
               CancellationError);
  EXPECT_LT(started.load(), 100);

  std::stop_source stop;
  stop.request_stop();
  int collected = 0;
  window.run(items, [](int item, std::stop_token) { return item; }, [&](int, int) { ++collected; }, stop.get_token());
  EXPECT_EQ(collected, 0);  // a stopped run starts nothing and returns
}
