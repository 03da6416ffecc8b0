#pragma once
// What every benchmark program needs: a steady clock in seconds and the
// process's peak memory; for the copy benchmarks also random files, a
// settled page cache and registered sources. Fixtures and tool runs come
// from the tests' support headers (MediaFixtures.hpp, Process.hpp).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "Database/OrrinDatabase.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/Process.hpp"

namespace orrin::bench {

/// Whether ORRIN_BENCH_QUICK asks for the smaller default sizes.
inline bool quick() {
  const char* value = std::getenv("ORRIN_BENCH_QUICK");
  return value && *value && std::string(value) != "0";
}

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

/// The baseline's guarantees after its copies: flushed to the device, read
/// back from it (not from the page cache) and hashed.
inline void flushReadBackAndHash(const std::vector<std::string>& files) {
  run({"sync"});
  for (const auto& file : files) run({"dd", "if=" + file, "iflag=nocache", "count=0", "status=none"});
  std::vector<std::string> digest{"openssl", "dgst", "-sha256"};
  digest.insert(digest.end(), files.begin(), files.end());
  run(digest);
}

inline void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "write");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

/// A new file (and its folders) of `size` random bytes at memory speed:
/// xorshift64* from `state` (odd). `words` is the reused buffer.
inline void writeRandomFile(const std::filesystem::path& path, std::size_t size, std::uint64_t state,
                            std::vector<std::uint64_t>& words) {
  words.resize((size + 7) / 8);
  for (auto& word : words) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    word = state * 0x2545F4914F6CDD1Dull;
  }
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  writeAll(fd, reinterpret_cast<const char*>(words.data()), size);
  ::close(fd);
}

/// Flushes what is dirty and reads every file below `root` once, so a
/// measured run starts with them in the page cache and pays for no earlier
/// write-back. `relPath` gives a file's relative path.
template <class Files, class RelPath = std::identity>
void settle(const std::filesystem::path& root, const Files& files, RelPath relPath = {}) {
  ::sync();
  std::vector<char> buffer(8 << 20);
  for (const auto& file : files) {
    const std::string& rel = std::invoke(relPath, file);
    const int fd = ::open((root / rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), rel);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
}

inline void checkFreeSpace(const std::filesystem::path& parent, std::uintmax_t requiredFree) {
  struct statvfs vfs {};
  if (::statvfs(parent.c_str(), &vfs) != 0) throw std::system_error(errno, std::generic_category(), parent.string());
  const auto available = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
  if (available < requiredFree)
    throw std::runtime_error("only " + std::to_string(available >> 20) + " MiB free in " + parent.string() +
                             ", need " + std::to_string(requiredFree >> 20) + " MiB");
}

/// A folder source at `root` (created as needed); `writable` also gives it
/// a write bookmark.
inline Source registered(OrrinDatabase& db, SourceKind kind, const std::string& name,
                         const std::filesystem::path& root, bool writable) {
  std::filesystem::create_directories(root);
  const auto id =
      db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true), std::nullopt, std::nullopt);
  if (writable) db.setWriteBookmark(id, SourceAccess::makeBookmark(root, false));
  return *db.source(id);
}

/// The main of a benchmark that takes the parent of its scratch folder as
/// its only argument (default: the temporary folder); an error ends it with
/// status 1 and "<name>: <error>".
inline int runInFolder(const char* name, int argc, char** argv,
                       const std::function<int(const std::filesystem::path&)>& benchmark) {
  try {
    return benchmark(argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
}

}  // namespace orrin::bench
