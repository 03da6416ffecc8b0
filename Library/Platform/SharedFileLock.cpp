#include "Platform/SharedFileLock.hpp"

#include <fcntl.h>

#include <cerrno>

namespace orrin {

namespace {

// Open-file-description locks: held per open file, so a second holder in
// this process finds the first just as one of another process does, and
// changing a held lock between shared and exclusive is atomic (a failed
// attempt keeps the shared lock, where `flock` would have let go of it).
int lockRetrying(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int result;
  do result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

SharedFileLock::SharedFileLock(const std::filesystem::path& path, const std::function<void()>& whileAlone)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (!fd_) return;
  if (lockRetrying(fd_.get(), F_WRLCK, false) == 0) {
    alone_ = true;
    if (whileAlone) whileAlone();
  }
  // Others hold the exclusive lock only for their `whileAlone`: a short wait.
  if (lockRetrying(fd_.get(), F_RDLCK, true) != 0) {
    alone_ = false;
    fd_.reset();
  }
}

bool SharedFileLock::aloneNow(const std::function<void()>& whileAlone) {
  if (!fd_ || lockRetrying(fd_.get(), F_WRLCK, false) != 0) return false;
  // Going back to shared never waits: this holder is the only one.
  const auto share = [this] { (void)lockRetrying(fd_.get(), F_RDLCK, false); };
  try {
    if (whileAlone) whileAlone();
  } catch (...) {
    share();
    throw;
  }
  share();
  return true;
}

}  // namespace orrin
