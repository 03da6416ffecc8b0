/*
 * Measures the CPU load, memory and disk rates of this process and the network rates of the
 * machine, then turns the figures into display text. sample() passes one timestamp to
 * sampleProcess() and sampleNetwork(), which read texts through sources_, hand them to the parse
 * functions and divide the growth since the previous reading by the elapsed time. Parse failures
 * travel as empty optionals, and a rate with nothing to compare against stays 0. The previous
 * readings live in the sampler, so each instance measures its own intervals.
 */
#include "Views/Shell/PerformanceSampler.hpp"

#include "Formatting.hpp"

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace orrin {

namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Takes decimal digits only, because std::stoull alone would accept a leading sign and stop at the
// first other character: "-1" and "12kB" give none here. A number too large for the type throws
// out_of_range, which becomes none as well.
std::optional<std::uint64_t> number(const std::string& word) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(word);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // Reads to the end of the stream without asking for a size first, since /proc files report a
  // length of 0.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

std::uint64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Needs from <= to, because the unsigned subtraction would otherwise wrap to a huge value. Both
// callers first check that time has advanced, which also keeps them from dividing by zero.
double seconds(std::uint64_t from, std::uint64_t to) { return static_cast<double>(to - from) / 1e9; }

}  // namespace

std::optional<std::uint64_t> parseProcStatCpuTicks(const std::string& stat) {
  // The command name in parentheses may itself hold spaces and parentheses;
  // the fields after the last ")" start with the state (field 3).
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For "7 (a) b) S 1 ..." the cut leaves " S 1 ...", so the state is fields[0] and field n of the
  // line sits at index n - 3.
  const auto fields = words(stat.substr(close + 1));
  // utime and stime are fields 14 and 15, i.e. 11 and 12 after the state.
  if (fields.size() < 13) return std::nullopt;
  const auto user = number(fields[11]);
  const auto system = number(fields[12]);
  if (!user || !system) return std::nullopt;
  return *user + *system;
}

std::optional<std::uint64_t> parseStatmResidentPages(const std::string& statm) {
  const auto fields = words(statm);
  if (fields.size() < 2) return std::nullopt;
  return number(fields[1]);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parseProcIo(const std::string& io) {
  std::optional<std::uint64_t> read, written;
  std::istringstream lines(io);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto key = line.substr(0, colon);
    const auto value = words(line.substr(colon + 1));
    if (value.size() != 1) continue;
    // A malformed value becomes none here and is then treated like a missing key after the loop.
    if (key == "read_bytes") read = number(value[0]);
    if (key == "write_bytes") written = number(value[0]);
  }
  if (!read || !written) return std::nullopt;
  return std::pair{*read, *written};
}

InterfaceCounters parseNetDev(const std::string& netDev) {
  InterfaceCounters counters;
  std::istringstream lines(netDev);
  for (std::string line; std::getline(lines, line);) {
    // Counters can touch the colon after a long name: split there, not at blanks.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto names = words(line.substr(0, colon));
    if (names.size() != 1 || names[0].starts_with("lo")) continue;
    const auto fields = words(line.substr(colon + 1));
    // Receive: bytes, then seven more; transmit bytes is the ninth field.
    if (fields.size() < 9) continue;
    const auto received = number(fields[0]);
    const auto sent = number(fields[8]);
    if (!received || !sent) continue;
    // Kept as 32-bit counters: differences are taken modulo 2^32, which
    // stays right across a wrap as long as an interval moves under 4 GiB.
    counters[names[0]] = {static_cast<std::uint32_t>(*received), static_cast<std::uint32_t>(*sent)};
  }
  return counters;
}

std::string performanceRate(double bytesPerSecond) {
  // The negated test also catches NaN; infinity has no byte count.
  if (!(bytesPerSecond >= 1024) || !std::isfinite(bytesPerSecond)) return "0";
  return fileByteCount(static_cast<std::int64_t>(bytesPerSecond)) + "/s";
}

std::string performancePercent(double cpu) {
  return std::to_string(std::isfinite(cpu) ? std::llround(cpu) : 0) + " %";
}

PerformanceTexts performanceTexts(const PerformanceSample& sample) {
  return {
      .cpu = performancePercent(sample.cpu),
      .memory = fileByteCount(sample.memory),
      .disk = "↓" + performanceRate(sample.diskRead) + " ↑" + performanceRate(sample.diskWrite),
      .network = "↓" + performanceRate(sample.netIn) + " ↑" + performanceRate(sample.netOut),
  };
}

const char* const performanceToolTip =
    "CPU: Auslastung dieses Programms (100 % = ein Kern)\n"
    "Speicher: Arbeitsspeicher dieses Programms\n"
    "Datenträger: Lesen/Schreiben dieses Programms auf lokale Laufwerke\n"
    "Netzwerk: Empfangen/Senden des gesamten Rechners (inkl. NAS-Zugriffe über SMB)";

PerformanceSources PerformanceSources::system() {
  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell, so only positive answers are taken. The fallback
  // for the ticks also keeps the division in readProcess() away from zero.
  return {.read = readWhole,
          .now = monotonicNanoseconds,
          .clockTicksPerSecond = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100,
          .pageSize = page > 0 ? static_cast<std::uint64_t>(page) : 4096};
}

PerformanceSampler::PerformanceSampler(PerformanceSources sources) : sources_(std::move(sources)) {}

std::optional<ProcessReading> PerformanceSampler::readProcess() const {
  const auto stat = sources_.read("/proc/self/stat");
  const auto statm = sources_.read("/proc/self/statm");
  const auto ticks = stat ? parseProcStatCpuTicks(*stat) : std::nullopt;
  const auto pages = statm ? parseStatmResidentPages(*statm) : std::nullopt;
  // CPU time and memory are required for a reading, while the I/O counters may be missing without
  // spoiling the other two.
  if (!ticks || !pages) return std::nullopt;
  const auto io = sources_.read("/proc/self/io");
  // At 100 ticks per second one tick is 10,000,000 ns, so 250 ticks become 2.5 s of CPU time.
  return ProcessReading{
      .cpuNanoseconds = *ticks * (1'000'000'000u / sources_.clockTicksPerSecond),
      .memory = static_cast<std::int64_t>(*pages * sources_.pageSize),
      .io = io ? parseProcIo(*io) : std::nullopt,
  };
}

void PerformanceSampler::sampleProcess(std::uint64_t now, PerformanceSample& sample) {
  const auto reading = readProcess();
  // An unreadable process keeps the previous reading, so the next good one
  // measures over the whole gap.
  if (!reading) return;
  sample.memory = reading->memory;
  // The first reading has no predecessor: it sets the memory and leaves the rates at 0.
  if (last_ && last_->at < now) {
    const double elapsed = seconds(last_->at, now);
    const auto& before = last_->reading;
    // For example, 500,000,000 ns of CPU time within 2 s is 0.5 / 2 * 100 = 25 percent.
    sample.cpu = static_cast<double>(reading->cpuNanoseconds - before.cpuNanoseconds) / 1e9 / elapsed * 100;
    // Both readings need I/O counters, or there is no difference to take.
    if (reading->io && before.io) {
      sample.diskRead = static_cast<double>(reading->io->first - before.io->first) / elapsed;
      sample.diskWrite = static_cast<double>(reading->io->second - before.io->second) / elapsed;
    }
  }
  last_ = Last{now, *reading};
}

void PerformanceSampler::sampleNetwork(std::uint64_t now, PerformanceSample& sample) {
  const auto text = sources_.read("/proc/net/dev");
  auto counters = text ? parseNetDev(*text) : InterfaceCounters{};
  // A lastNetAt_ of 0 stands for no reading yet.
  if (lastNetAt_ != 0 && lastNetAt_ < now) {
    std::uint64_t received = 0, sent = 0;
    for (const auto& [name, value] : counters) {
      const auto before = lastNet_.find(name);
      // An interface that has just appeared has no base value; counting its whole total would show
      // as a burst.
      if (before == lastNet_.end()) continue;
      // Unsigned 32-bit subtraction is the difference modulo 2^32.
      received += static_cast<std::uint32_t>(value.first - before->second.first);
      // A counter going from 4,294,967,290 to 10 has moved 16 bytes. The sums are 64 bits wide, so
      // several interfaces together may pass 4 GiB.
      sent += static_cast<std::uint32_t>(value.second - before->second.second);
    }
    const double elapsed = seconds(lastNetAt_, now);
    sample.netIn = static_cast<double>(received) / elapsed;
    sample.netOut = static_cast<double>(sent) / elapsed;
  }
  // Unlike in sampleProcess(), a failed read is stored too: the empty map leaves nothing to
  // compare with, so this sample and the next both report 0.
  lastNet_ = std::move(counters);
  lastNetAt_ = now;
}

PerformanceSample PerformanceSampler::sample() {
  const auto now = sources_.now();
  PerformanceSample sample;
  sampleProcess(now, sample);
  sampleNetwork(now, sample);
  return sample;
}

}  // namespace orrin
