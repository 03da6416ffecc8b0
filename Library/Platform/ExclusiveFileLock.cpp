#include "Platform/ExclusiveFileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace orrin {

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (!fd_) return;
  // A lock is taken per open file, so a second holder in this process
  // finds the first just as one of another process does.
  int result;
  do result = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result == 0) {
    state_ = State::held;
    return;
  }
  state_ = errno == EWOULDBLOCK ? State::taken : State::unlockable;
  fd_.reset();
}

}  // namespace orrin
