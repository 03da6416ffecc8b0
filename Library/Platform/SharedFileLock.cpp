#include "Platform/SharedFileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace orrin {

namespace {

int lockRetrying(int fd, int operation) {
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

SharedFileLock::SharedFileLock(const std::filesystem::path& path, const std::function<void()>& whileAlone)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (!fd_) return;
  // A lock is taken per open file, so a second holder in this process
  // finds the first just as one of another process does.
  if (lockRetrying(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
    alone_ = true;
    if (whileAlone) whileAlone();
  }
  // Others hold the exclusive lock only for their `whileAlone`: a short wait.
  if (lockRetrying(fd_.get(), LOCK_SH) != 0) {
    alone_ = false;
    fd_.reset();
  }
}

}  // namespace orrin
