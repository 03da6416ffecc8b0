// Start-up on a large archive: the real application, started as a child
// process on a database of 1,000,000 files (five sources, built through the
// project's own methods), until its main window has been painted once. The
// application reports that paint by writing the file named in
// ORRIN_REPORT_FIRST_PAINT; this program polls for it every millisecond
// from just before the process is spawned. Three starts, each on a fresh
// copy of the database and fresh configuration, cache and runtime folders
// (a first start: the introduction sheet opens too); the database file is
// in the page cache (a warm start). Runs on Qt's offscreen platform.
// ratio = 1.5 s / median time to the first paint (above 1: faster).
//
//   scripts/bench app_start [files]
//
// ORRIN_BENCH_QUICK=1 makes 100,000 files (an argument still wins). The
// database is built once into $ORRIN_BENCH_CACHE/app-start-<files>-v2
// (default: the temporary folder's orrin-bench-cache) and reused.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "LargeArchive.hpp"

extern char** environ;

using namespace orrin;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

/// The cached database of `files` files, built on first use (into a
/// sibling folder first, so an interrupted build leaves no half database).
fs::path cachedDatabase(const fs::path& cacheRoot, std::int64_t files) {
  const auto dir = cacheRoot / ("app-start-" + std::to_string(files) + "-v2");
  const auto path = dir / "orrin.sqlite";
  if (fs::exists(path)) {
    std::printf("database: cached\n");
    return path;
  }
  const auto building = cacheRoot / ("app-start-building-" + std::to_string(getpid()));
  fs::remove_all(building);
  fs::create_directories(building);
  const double start = seconds();
  {
    OrrinDatabase db(building / "orrin.sqlite");
    // The generator's files of two contents of a name share a path, and
    // three in ten fold into one row: 10/7 of them make `files` rows.
    bench::fillLargeArchive(db, (files * 10 + 6) / 7);
  }  // closing checkpoints the log into the file
  fs::remove_all(dir);
  fs::rename(building, dir);
  std::printf("database: built\n");
  std::printf("build_seconds: %.1f\n", seconds() - start);
  return path;
}

struct Start {
  double firstPaintMs = 0;
  bool refreshed = false;
};

void sleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&t, nullptr);
}

/// The environment of this process with `overrides` set.
std::vector<std::string> environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!overrides.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

/// One start of the application on a fresh copy of `database` in `dir`.
Start startOnce(const fs::path& database, const fs::path& dir) {
  const auto data = dir / "data";
  fs::create_directories(data / "Tessaro Ambrelon");
  fs::copy_file(database, data / "Tessaro Ambrelon" / "orrin.sqlite");
  std::map<std::string, std::string> overrides{{"QT_QPA_PLATFORM", "offscreen"},
                                               {"XDG_DATA_HOME", data.string()},
                                               {"ORRIN_REPORT_FIRST_PAINT", (dir / "first-paint").string()}};
  for (const char* name : {"config", "cache", "runtime"}) {
    fs::create_directories(dir / name);
    fs::permissions(dir / name, fs::perms::owner_all, fs::perm_options::replace);
  }
  overrides["XDG_CONFIG_HOME"] = (dir / "config").string();
  overrides["XDG_CACHE_HOME"] = (dir / "cache").string();
  overrides["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
  const auto env = environment(overrides);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string program = ORRIN_APP_EXECUTABLE, log = (dir / "app.log").string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  const auto report = dir / "first-paint";
  const double start = seconds();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  bench::require(rc == 0, "could not start " + program);
  struct stat st {};
  int status = 0;
  bool exited = false;
  while (::stat(report.c_str(), &st) != 0) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    if (seconds() - start > 120) break;
    sleepMs(1);
  }
  const double painted = seconds();
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (::stat(report.c_str(), &st) != 0) {
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    throw std::runtime_error(std::string(exited ? "the application ended" : "no paint within 120 s") +
                             " before its first paint; its output:\n" + output);
  }
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {(painted - start) * 1000, text.find("refreshed: yes") != std::string::npos};
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = bench::quick();
  const std::int64_t files = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : quick ? 100'000 : 1'000'000;
  return bench::runInFolder("app_start", 1, argv, [&](const fs::path& temp) {
    const char* cacheRoot = std::getenv("ORRIN_BENCH_CACHE");
    const auto database = cachedDatabase(cacheRoot && *cacheRoot ? fs::path(cacheRoot) : temp / "orrin-bench-cache",
                                         files);
    const bench::Scratch scratch{temp / ("orrin-bench-app-start-" + std::to_string(getpid()))};
    bench::checkFreeSpace(temp, 3 * fs::file_size(database) + (256u << 20));
    std::printf("files: %lld\n", static_cast<long long>(files));
    std::printf("file_rows: %lld\n", static_cast<long long>(OrrinDatabase(database).stats().files));
    std::printf("database_mib: %ju\n", fs::file_size(database) >> 20);

    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
      const auto start = startOnce(database, scratch.dir / ("start-" + std::to_string(i)));
      times.push_back(start.firstPaintMs);
      std::printf("start_%d_ms: %.1f\n", i + 1, start.firstPaintMs);
      std::printf("start_%d_refreshed_at_first_paint: %s\n", i + 1, start.refreshed ? "yes" : "no");
      fs::remove_all(scratch.dir / ("start-" + std::to_string(i)));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("first_paint_median_ms: %.1f\n", median);
    std::printf("first_paint_max_ms: %.1f\n", times.back());
    std::printf("first_paint_ms: %.1f\n", median);
    std::printf("ratio: %.2f\n", 1500 / median);
    return 0;
  });
}
