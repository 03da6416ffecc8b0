#pragma once
// Fixtures that are slow to make are kept for the whole build: CTest starts
// a process per test, so a fixture made per process would be made again for
// every test.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "Support/TempDir.hpp"

namespace orrin::test {

/// Where such fixtures are kept: beside the test binary, in the build
/// folder; a folder of this process when that fails.
inline const std::filesystem::path& fixtureCache() {
  static const TempDir fallback;
  static const std::filesystem::path folder = [] {
    std::error_code error;
    const auto cache = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "test-fixtures";
    if (!error) std::filesystem::create_directories(cache, error);
    return error ? fallback.path() : cache;
  }();
  return folder;
}

/// The fixture file `name` in the fixture cache, made by `make` (which
/// writes the path it is given and says whether it succeeded) when the
/// cache has none yet. `key` holds everything the file's bytes depend on
/// (tool versions, arguments, generator sources): a different key names a
/// different file, so an outdated fixture is never read. An empty path when
/// `make` fails.
inline std::filesystem::path sharedFixture(const std::string& name, const std::string& key,
                                           const std::function<bool(const std::filesystem::path&)>& make) {
  static std::atomic<unsigned> made{0};
  const auto& folder = fixtureCache();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(key));
  const auto file = folder / (std::string(hex) + "-" + name);
  if (std::filesystem::exists(file)) return file;
  // Made under a name of this process and thread, ending like `name`, and
  // renamed: processes making the same fixture at once never read half of one.
  const auto partial =
      folder / (std::to_string(::getpid()) + "-" + std::to_string(++made) + ".partial-" + name);
  std::error_code ignored;
  if (!make(partial)) {
    std::filesystem::remove(partial, ignored);
    return {};
  }
  std::filesystem::rename(partial, file);
  return file;
}

}  // namespace orrin::test
