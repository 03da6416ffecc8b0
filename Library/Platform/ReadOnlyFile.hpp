#pragma once
// A file opened for reading without following a final symbolic link. For
// libraries that open files only by name, `pinnedPath()` names this very
// descriptor, so a file swapped for a link after the check is never read.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace orrin {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& url)
      : fd_(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  std::string pinnedPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace orrin
