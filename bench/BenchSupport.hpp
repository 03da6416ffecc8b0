#pragma once
// What every benchmark program needs: a steady clock in seconds and the
// process's peak memory. Fixtures and tool runs come from the tests' support
// headers (MediaFixtures.hpp, Process.hpp).

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Support/Process.hpp"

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

/// Removes the benchmark's folder on every way out.
struct Scratch {
  std::filesystem::path dir;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

inline void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

/// Runs a tool (never through a shell); its failure ends the benchmark.
inline void run(const std::vector<std::string>& argv) {
  require(test::runTool(argv) == 0, argv.front() + " failed");
}

}  // namespace orrin::bench
