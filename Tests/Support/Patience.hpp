#pragma once
// How long a test waits for what must happen before it counts it as never
// happening. Only a fault reaches the limit, also in a sanitizer build on a
// machine that runs the whole suite in parallel: a test bounds no elapsed
// time, it only keeps from hanging for ever.

#include <chrono>

namespace orrin::test {

inline constexpr std::chrono::seconds patience = std::chrono::seconds(20) * ORRIN_TEST_SLOWDOWN;

}  // namespace orrin::test
