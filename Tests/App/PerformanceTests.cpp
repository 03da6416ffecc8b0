/*
 * Feeds the performance sampler made-up /proc texts and a hand-moved clock, then checks the rates,
 * the texts made from them and the strip that shows them. CPU, disk and network figures are
 * differences between two readings, so the tests take one sample, change texts and clock, and
 * sample again; memory comes from a single reading. FakeProc hands its texts and clock to the
 * sampler through PerformanceSources and must outlive it. One test leaves the sources at their
 * default and reads the running process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "AppFixture.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Shell/PerformanceView.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

// The sampler's clock counts nanoseconds, so this is one second of it.
constexpr std::uint64_t second = 1'000'000'000;

/// /proc as fixed texts and a clock moved by hand; an absent file is unreadable.
struct FakeProc {
  // Keyed by the full path the sampler asks for.
  std::map<std::string, std::string> files;
  std::uint64_t now = 1000 * second;
  /// How far the clock moves on each reading.
  std::uint64_t step = 0;

  // Both lambdas hold `this`: a sampler built earlier sees later changes to the texts and the
  // clock, and the object must neither move nor die before it. The clock is advanced before it is
  // returned, so with a step of two seconds even the first reading is at 1002 s.
  PerformanceSources sources() {
    return {.read = [this](const std::string& path) -> std::optional<std::string> {
              const auto it = files.find(path);
              return it == files.end() ? std::nullopt : std::optional(it->second);
            },
            .now = [this] { return now += step; },
            .clockTicksPerSecond = 100,
            .pageSize = 4096};
  }

  // User and system ticks are fields 14 and 15 of stat, at 100 ticks per second. The resident size
  // is the second number of statm, in pages: 25'000 pages of 4096 bytes are 102'400'000 bytes.
  void process(std::uint64_t userTicks, std::uint64_t systemTicks, std::uint64_t pages) {
    // A command name with blanks and parentheses must not shift the fields.
    files["/proc/self/stat"] = "4242 (tessaro (x) a) S 1 4242 4242 0 -1 4194560 10 0 0 0 " +
                               std::to_string(userTicks) + " " + std::to_string(systemTicks) + " 0 0 20 0 9 0\n";
    files["/proc/self/statm"] = "90000 " + std::to_string(pages) + " 500 12 0 800 0\n";
  }
  // The expected disk rates follow read_bytes and write_bytes; rchar and wchar stay fixed, so a
  // sampler that read those instead would show no traffic.
  void io(std::uint64_t read, std::uint64_t written) {
    files["/proc/self/io"] = "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: " + std::to_string(read) +
                             "\nwrite_bytes: " + std::to_string(written) + "\ncancelled_write_bytes: 0\n";
  }
  // Replaces the whole table, headings included, so an interface missing from `lines` is gone at
  // the next reading.
  void net(const std::string& lines) {
    files["/proc/net/dev"] =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
        "carrier compressed\n" +
        lines;
  }
};

// Received bytes are the first number after the colon and sent bytes the ninth; the fillers
// between them keep that distance.
std::string interface(const std::string& name, std::uint64_t received, std::uint64_t sent) {
  return "  " + name + ": " + std::to_string(received) + " 7 0 0 0 0 0 0 " + std::to_string(sent) +
         " 5 0 0 0 0 0 0\n";
}

}  // namespace

TEST(PerformanceSampler, NetworkRatesSumInterfacesBetweenTwoReadings) {
  struct Case {
    const char* what;
    std::string before, after;
    std::uint64_t elapsed;
    double in, out;
  };
  // The wrap case counts 296 bytes up to 2^32 and 200 after it, 496 in one second. The case above
  // 2^32 grows by 2048 bytes in two seconds, giving 1024. An interface present in just one of the
  // two readings has no difference to add, so wg0's 900000 bytes must not appear as a burst.
  const Case cases[] = {
      {"a 32-bit counter wraps", interface("eth0", 4'294'967'000u, 100), interface("eth0", 200, 1100), second, 496,
       1000},
      {"64-bit counters count modulo 2^32", interface("eth0", 5'000'000'000u, 0),
       interface("eth0", 5'000'002'048u, 4096), 2 * second, 1024, 2048},
      {"interfaces add up", interface("eth0", 0, 0) + interface("wlan0", 0, 0),
       interface("eth0", 3000, 0) + interface("wlan0", 1000, 8000), 2 * second, 2000, 4000},
      {"loopback is no traffic", interface("lo", 0, 0) + interface("lo0", 0, 0),
       interface("lo", 90000, 90000) + interface("lo0", 90000, 90000), second, 0, 0},
      {"an interface that came up adds nothing", interface("eth0", 0, 0),
       interface("eth0", 100, 0) + interface("wg0", 900000, 900000), second, 100, 0},
      {"an interface that went away adds nothing", interface("eth0", 0, 0) + interface("wg0", 0, 0),
       interface("eth0", 100, 0), second, 100, 0},
      {"the clock did not advance", interface("eth0", 0, 0), interface("eth0", 5000, 5000), 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProc proc;
    proc.net(c.before);
    PerformanceSampler sampler(proc.sources());
    const auto first = sampler.sample();
    // With no earlier reading to subtract, the rates are zero however high the counters stand.
    EXPECT_EQ(first.netIn, 0);
    EXPECT_EQ(first.netOut, 0);
    proc.net(c.after);
    proc.now += c.elapsed;
    const auto next = sampler.sample();
    EXPECT_DOUBLE_EQ(next.netIn, c.in);
    EXPECT_DOUBLE_EQ(next.netOut, c.out);
  }
}

TEST(PerformanceSampler, ProcessCpuMemoryAndDiskFromTheSecondReadingOn) {
  FakeProc proc;
  proc.process(500, 100, 25'000);
  proc.io(10'000, 20'000);
  PerformanceSampler sampler(proc.sources());
  // Whole samples are compared, so the fields not named here must be zero: rates need a second
  // reading, and no /proc/net/dev text was given.
  EXPECT_EQ(sampler.sample(), (PerformanceSample{.memory = 25'000 * 4096}));

  // Three busy cores for 2 seconds: 6 seconds of CPU time.
  proc.process(900, 300, 26'000);
  proc.io(12'000, 30'000);
  proc.now += 2 * second;
  // User time grew by 400 ticks and system time by 200: 600 ticks are 6 s over 2 s, hence 300 %.
  // Disk counters grew by 2000 and 10'000 bytes, hence 1000 and 5000 per second.
  EXPECT_EQ(sampler.sample(),
            (PerformanceSample{.cpu = 300, .memory = 26'000 * 4096, .diskRead = 1000, .diskWrite = 5000}));

  // A clock that did not advance gives no rates and no division by zero.
  EXPECT_EQ(sampler.sample(), (PerformanceSample{.memory = 26'000 * 4096}));
}

TEST(PerformanceSampler, UnreadableProcessGivesZerosAndKeepsTheLastReading) {
  FakeProc proc;
  proc.process(0, 0, 100);
  proc.io(0, 0);
  proc.net(interface("eth0", 0, 0));
  PerformanceSampler sampler(proc.sources());
  sampler.sample();

  // Only stat goes; statm and io stay readable, yet memory and disk are expected to be zero as
  // well. The extracted node keeps the entry for putting it back later.
  auto stat = proc.files.extract("/proc/self/stat");
  proc.net(interface("eth0", 2000, 0));
  proc.now += 2 * second;
  EXPECT_EQ(sampler.sample(), (PerformanceSample{.netIn = 1000})) << "network keeps working";
  EXPECT_EQ(performanceTexts({}).memory, "Null Byte");

  // The next good reading measures over the whole gap since the last one.
  proc.files.insert(std::move(stat));
  // 200 ticks are 2 s of CPU time. Measured over the 4 s since the last good reading that is 50 %;
  // over the last 2 s alone it would be 100 %. The 4000 bytes read give 1000 per second in the
  // same way.
  proc.process(200, 0, 100);
  proc.io(4000, 0);
  proc.now += 2 * second;
  const auto after = sampler.sample();
  EXPECT_DOUBLE_EQ(after.cpu, 50);
  EXPECT_DOUBLE_EQ(after.diskRead, 1000);

  // Without I/O accounting the disk shows nothing, the rest still works.
  proc.files.erase("/proc/self/io");
  proc.process(400, 0, 100);
  proc.now += 2 * second;
  EXPECT_EQ(sampler.sample(), (PerformanceSample{.cpu = 100, .memory = 409'600}));
}

TEST(PerformanceSampler, ReadsThisProcessOnLinux) {
  // Real values vary from run to run, so only a lower bound for memory and the zeros of a first
  // reading can be checked.
  PerformanceSampler sampler;
  const auto first = sampler.sample();
  EXPECT_GT(first.memory, 1'000'000);
  EXPECT_EQ(first.cpu, 0);
  EXPECT_EQ(first.netIn, 0);
}

TEST(PerformanceSampler, ParsesNetDevWhenCountersTouchTheName) {
  const auto counters = parseNetDev(
      "h1\nh2\neth0:4294967297 1 0 0 0 0 0 0 12 1 0 0 0 0 0 0\n"
      "  lo: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
  // 4294967297 is 2^32 + 1 and is kept as 1. The two heading lines and the loopback interface
  // leave no entry.
  EXPECT_EQ(counters, (InterfaceCounters{{"eth0", {1, 12}}}));
}

TEST(PerformanceTexts, RoundAndFormatAsTheStripShowsThem) {
  struct Case {
    std::string shown, expected;
  };
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  // Rates below 1024 show as a bare 0, although the units themselves are decimal: 734'003'200
  // bytes read as 734 MB. Halves round up, so 12.5 becomes 13 %.
  const Case cases[] = {
      {performanceRate(1023.9), "0"},
      {performanceRate(1024), "1 KB/s"},
      {performanceRate(1'536'999.9), "1,5 MB/s"},
      {performanceRate(nan), "0"},
      {performanceRate(0), "0"},
      {performancePercent(12.5), "13 %"},
      {performancePercent(12.49), "12 %"},
      {performancePercent(299.7), "300 %"},
      {performancePercent(0), "0 %"},
      {performanceTexts({.memory = 734'003'200}).memory, "734 MB"},
      {performanceTexts({.diskRead = 2048, .diskWrite = 10}).disk, "↓2 KB/s ↑0"},
      {performanceTexts({.netIn = 5e6, .netOut = 1.25e9}).network, "↓5 MB/s ↑1,25 GB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
}

TEST(PerformanceStrip, SamplesWhenShownAndEveryTwoSeconds) {
  FakeProc proc;
  // The strip samples on its own timer, so the fake clock moves two seconds per reading and the
  // rates don't depend on how punctually the timer fires.
  proc.step = 2 * second;
  proc.process(0, 0, 50'000);
  proc.io(0, 0);
  proc.net(interface("eth0", 0, 0));
  PerformanceStrip strip{PerformanceSampler(proc.sources())};
  const auto label = [&](const char* name) { return strip.findChild<TintedIconLabel*>(name); };
  for (auto [name, symbol] : {std::pair{"performanceCpu", "cpu"}, {"performanceMemory", "memorychip"},
                              {"performanceDisk", "internaldrive"}, {"performanceNetwork", "network"}}) {
    ASSERT_NE(label(name), nullptr) << name;
    EXPECT_EQ(label(name)->property("symbol").toString(), symbol);
    EXPECT_EQ(label(name)->property("tint").toString(), "secondary");
  }
  EXPECT_EQ(strip.toolTip(),
            "CPU: Auslastung dieses Programms (100 % = ein Kern)\n"
            "Speicher: Arbeitsspeicher dieses Programms\n"
            "Datenträger: Lesen/Schreiben dieses Programms auf lokale Laufwerke\n"
            "Netzwerk: Empfangen/Senden des gesamten Rechners (inkl. NAS-Zugriffe über SMB)");
  EXPECT_EQ(strip.accessibleName(), "Leistung");

  strip.show();
  EXPECT_EQ(label("performanceMemory")->text(), "204,8 MB") << "the first sample comes at once";
  EXPECT_EQ(label("performanceCpu")->text(), "0 %");

  proc.process(50, 0, 50'000);
  proc.io(0, 4'000'000);
  proc.net(interface("eth0", 6000, 0));
  // 50 ticks are half a second of CPU time in two seconds, 25 %. The texts don't change again, so
  // a further sample would see no growth; the disk and network labels are therefore read right
  // after the wait.
  EXPECT_TRUE(waitFor([&] { return label("performanceCpu")->text() == "25 %"; }));
  EXPECT_EQ(label("performanceDisk")->text(), "↓0 ↑2 MB/s");
  EXPECT_EQ(label("performanceNetwork")->text(), "↓3 KB/s ↑0");
}
