#pragma once
// Special files in place of regular ones, and a deadline for work that a
// blocking open of such a file would stall for ever.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Patience.hpp"

namespace orrin::test {

/// Puts a FIFO that nobody writes to in place of whatever is at `path`: a
/// blocking open of it for reading waits for a writer that never comes.
inline void replaceWithFifo(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
}

/// Swaps two folders in one step (RENAME_EXCHANGE): a share's folder and the
/// empty mount point it leaves when it goes away, with no moment in which
/// a reader finds neither.
inline void exchangeFolders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    throw std::system_error(errno, std::generic_category(), "renameat2");
}

/// Leaves a Unix socket's entry at `path` (bound, then closed).
inline void makeSocketEntry(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::system_error(error, std::generic_category(), "bind");
}

/// Runs `work` on a thread of its own and returns its result. Work still
/// running after `limit` (only a fault gets there) fails the test; each of `fifos` is then opened for
/// writing again and again, so a reader stuck on one sees an empty file and
/// the test ends instead of hanging.
template <class Work>
auto finishesInTime(const std::vector<std::filesystem::path>& fifos, Work&& work,
                    std::chrono::seconds limit = patience) {
  auto done = std::async(std::launch::async, std::forward<Work>(work));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "still running after " << limit.count() << " s: blocked on a special file";
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      for (const auto& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  return done.get();
}

}  // namespace orrin::test
