#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "HangGuard.hpp"

using namespace orrin;
using namespace std::chrono_literals;

namespace {

/// Computes without sleeping for `span` of wall time, as a call does that a
/// busy machine slows down.
int computeFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  volatile int spins = 0;
  while (std::chrono::steady_clock::now() < end) spins = spins + 1;
  return 7;
}

}  // namespace

// A call that is still computing past the timeout is waited for (a busy
// machine, not a dead mount); a call asleep in the kernel is given up at the
// timeout, and one that still computes after every extension is given up too.
TEST(HangGuard, WaitsLongerOnlyForACallThatIsStillComputing) {
  const HangGuard guard(100ms);
  EXPECT_EQ(guard.run("busy", [] { return computeFor(250ms); }), 7);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(guard.run("asleep", [] {
    std::this_thread::sleep_for(1500ms);
    return 7;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);

  EXPECT_FALSE(guard.run("endless", [] { return computeFor(3000ms); }));
}

TEST(HangGuard, TellsARunnableThreadFromASleepingOne) {
  EXPECT_TRUE(threadIsRunnable(0));  // not yet begun
  std::atomic<int> tid{0};
  std::atomic<bool> stop{false};
  std::thread sleeper([&] {
    tid = static_cast<int>(gettid());
    while (!stop) std::this_thread::sleep_for(5ms);
  });
  while (tid == 0) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(threadIsRunnable(tid));
  stop = true;
  sleeper.join();
  EXPECT_TRUE(threadIsRunnable(static_cast<int>(gettid())));
}
