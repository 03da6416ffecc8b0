#pragma once
// What the application costs the machine, read from Linux's /proc: CPU load
// and resident memory of this process, its disk read and write rates, and
// the network rates of the whole machine. Qt-free, so the arithmetic is
// tested on fixed texts.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace orrin {

struct PerformanceSample {
  /// CPU time per elapsed time, in percent of one core (may exceed 100).
  double cpu = 0;
  /// Resident memory of this process, bytes.
  std::int64_t memory = 0;
  /// Bytes per second this process read from and wrote to storage.
  double diskRead = 0;
  double diskWrite = 0;
  /// Bytes per second received and sent on all non-loopback interfaces.
  double netIn = 0;
  double netOut = 0;
  bool operator==(const PerformanceSample&) const = default;
};

/// One reading of this process's counters.
struct ProcessReading {
  std::uint64_t cpuNanoseconds = 0;
  std::int64_t memory = 0;
  /// Cumulative bytes read and written; none when the kernel keeps no I/O accounting.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> io;
  bool operator==(const ProcessReading&) const = default;
};

/// Received and sent bytes per interface, as 32-bit counters that wrap.
using InterfaceCounters = std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>;

/// Utime + stime (all threads) of a /proc/<pid>/stat text, in clock ticks.
std::optional<std::uint64_t> parseProcStatCpuTicks(const std::string& stat);
/// Resident pages (second field) of a /proc/<pid>/statm text.
std::optional<std::uint64_t> parseStatmResidentPages(const std::string& statm);
/// read_bytes and write_bytes of a /proc/<pid>/io text.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parseProcIo(const std::string& io);
/// The counters of /proc/net/dev without loopback interfaces (names beginning with "lo").
InterfaceCounters parseNetDev(const std::string& netDev);

/// Where the sampler reads from; tests give fixed texts and a hand-moved clock.
struct PerformanceSources {
  /// The text of a /proc file, none when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> read;
  /// A monotonic clock in nanoseconds.
  std::function<std::uint64_t()> now;
  std::uint64_t clockTicksPerSecond = 100;
  std::uint64_t pageSize = 4096;

  /// This process's /proc and the system's monotonic clock.
  static PerformanceSources system();
};

/// A rate in bytes per second as the strip shows it: "0" below 1024 B/s
/// (and for what is not a number), else the file-style byte count and "/s".
std::string performanceRate(double bytesPerSecond);
/// A CPU load as a whole percentage, halves away from zero: "13 %".
std::string performancePercent(double cpu);

/// The strip's four texts, in its order.
struct PerformanceTexts {
  std::string cpu;
  std::string memory;
  std::string disk;
  std::string network;
  bool operator==(const PerformanceTexts&) const = default;
};
PerformanceTexts performanceTexts(const PerformanceSample& sample);

/// What each figure measures, one line each.
extern const char* const performanceToolTip;

class PerformanceSampler {
 public:
  explicit PerformanceSampler(PerformanceSources sources = PerformanceSources::system());

  /// Rates since the previous call; the first call gives 0 for every rate.
  /// Never fails: what cannot be read counts as 0.
  PerformanceSample sample();

 private:
  struct Last {
    std::uint64_t at = 0;
    ProcessReading reading;
  };
  std::optional<ProcessReading> readProcess() const;
  void sampleProcess(std::uint64_t now, PerformanceSample& sample);
  void sampleNetwork(std::uint64_t now, PerformanceSample& sample);

  PerformanceSources sources_;
  std::optional<Last> last_;
  InterfaceCounters lastNet_;
  std::uint64_t lastNetAt_ = 0;
};

}  // namespace orrin
