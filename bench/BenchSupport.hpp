#pragma once
// What every benchmark program needs: a steady clock in seconds and the
// process's peak memory. Fixtures and tool runs come from the tests' support
// headers (MediaFixtures.hpp, Process.hpp).

#include <sys/resource.h>

#include <chrono>

namespace orrin::bench {

inline double seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline long peakRSSMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace orrin::bench
