// FileHasher over a 1 GiB file in the page cache against `openssl dgst
// -sha256` on the same file, in the same run (coreutils' sha256sum lacks the
// CPU's SHA extensions and is no fair bar).
//
//   scripts/bench hashing [MiB]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "HashEngine/FileHasher.hpp"

extern char** environ;
namespace fs = std::filesystem;
using orrin::bench::seconds;

namespace {

double timeOpenSSL(const fs::path& file) {
  std::vector<std::string> argv{"openssl", "dgst", "-sha256", "-out", "/dev/null", file.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const double start = seconds();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "openssl", nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const auto dir = fs::temp_directory_path() / ("orrin-bench-hash-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto file = dir / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (std::size_t i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  orrin::FileHasher::sha256(file);  // warm the page cache
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {  // best of three for each
    const double start = seconds();
    orrin::FileHasher::sha256(file);
    ours = std::min(ours, seconds() - start);
    theirs = std::min(theirs, timeOpenSSL(file));
  }
  fs::remove_all(dir);
  const double megabytes = static_cast<double>(mib) * 1.048576;
  std::printf("file_mib: %zu\n", mib);
  std::printf("filehasher_mb_per_s: %.0f\n", megabytes / ours);
  std::printf("openssl_dgst_mb_per_s: %.0f\n", megabytes / theirs);
  std::printf("ratio: %.2f\n", theirs / ours);
  return 0;
}
