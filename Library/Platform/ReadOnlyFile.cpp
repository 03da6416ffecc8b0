#include "Platform/ReadOnlyFile.hpp"

#include "Platform/SystemErrorText.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace orrin {

namespace fs = std::filesystem;

namespace {

std::string notRegularText(const fs::path& url) { return "Keine reguläre Datei: " + url.string(); }

/// The opened file, or why there is none.
struct Attempt {
  FileDescriptor fd;
  int error = 0;
  bool notRegular = false;
};

Attempt openWithoutWaiting(int folder, const char* name) {
  // Without O_NONBLOCK a FIFO would hold the open until a writer comes, and
  // some devices until they answer.
  FileDescriptor fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {{}, errno};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return {{}, errno};
  if (!S_ISREG(info.st_mode)) return {{}, EINVAL, true};
  // Reads wait again as they do for any file: network and FUSE file systems
  // may honour the flag even for regular files.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {{}, errno};
  return {std::move(fd)};
}

}  // namespace

NotRegularFileError::NotRegularFileError(const fs::path& url)
    : std::system_error(EINVAL, std::generic_category()), text_(notRegularText(url)) {}

FileDescriptor openRegularForReadingAt(int folder, const std::string& name, const fs::path& url,
                                       std::string_view failure) {
  auto opened = openWithoutWaiting(folder, name.c_str());
  if (opened.notRegular) throw NotRegularFileError(url);
  if (!opened.fd) throw std::system_error(opened.error, std::generic_category(), std::string(failure));
  return std::move(opened.fd);
}

FileDescriptor openRegularForReading(const fs::path& url, std::string_view failure) {
  return openRegularForReadingAt(AT_FDCWD, url.native(), url, failure);
}

ReadOnlyFile::ReadOnlyFile(const fs::path& url) {
  auto opened = openWithoutWaiting(AT_FDCWD, url.c_str());
  if (opened.notRegular)
    failure_ = notRegularText(url);
  else if (!opened.fd)
    failure_ = systemErrorText(opened.error);
  fd_ = std::move(opened.fd);
}

}  // namespace orrin
