#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

// Whoever acts on an answer may ask again at once: the key is free by then.
TEST(HangGuard, AKeyIsFreeAsSoonAsItsAnswerIsThere) {
  const HangGuard guard(2000ms);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(guard.run("store:1", [i] { return i; }), i) << "ask " << i;
}

TEST(HangGuard, TellsARunnableThreadFromASleepingOne) {
  EXPECT_TRUE(threadIsRunnable(0));  // not yet begun
  std::atomic<int> tid{0};
  std::promise<void> stop;
  std::thread sleeper([&, stopped = stop.get_future()] {
    tid = static_cast<int>(gettid());
    stopped.wait();
  });
  while (tid == 0) std::this_thread::yield();
  // Asleep once it waits; on a busy machine it may take a moment to get there.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (threadIsRunnable(tid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(threadIsRunnable(tid));
  stop.set_value();
  sleeper.join();
  EXPECT_TRUE(threadIsRunnable(static_cast<int>(gettid())));
}
