#pragma once
// The one way a file that is only read is opened. The open never follows a
// final symbolic link and never waits: a FIFO, device or socket found under
// the name of a regular file (swapped in since it was listed) would hold a
// plain open until a writer or the device answers, out of reach of any stop
// token. Only a regular file is kept, and it reads like any other.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "Platform/FileDescriptor.hpp"

namespace orrin {

/// The name leads to something other than a regular file. A
/// std::system_error (EINVAL), so it is booked like any failed open, with
/// the one text "Keine reguläre Datei: <path>".
class NotRegularFileError : public std::system_error {
 public:
  explicit NotRegularFileError(const std::filesystem::path& url);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

/// The text of a failed open where the caller names none of its own.
inline constexpr std::string_view cannotOpenText = "Datei lässt sich nicht öffnen";

/// Opens `name` in the open folder `folder` (AT_FDCWD: `name` is a path) for
/// reading. Throws NotRegularFileError naming `url` for anything but a
/// regular file, and std::system_error with the open's errno and `failure`
/// when the open fails (a link, a missing file, a socket).
FileDescriptor openRegularForReadingAt(int folder, const std::string& name, const std::filesystem::path& url,
                                       std::string_view failure = cannotOpenText);

/// The same for a path.
FileDescriptor openRegularForReading(const std::filesystem::path& url, std::string_view failure = cannotOpenText);

/// A file opened the same way for callers that give a verdict instead of
/// throwing: empty when it did not open, with the reason in `failure()`.
/// For libraries that open files only by name, `pinnedPath()` names this
/// very descriptor, so neither a link nor a special file swapped in after
/// the check is ever opened.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& url);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  int descriptor() const { return fd_.get(); }
  std::string pinnedPath() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }
  /// Why it is empty: the system's text for a failed open, or the text of
  /// NotRegularFileError.
  const std::string& failure() const { return failure_; }

 private:
  FileDescriptor fd_;
  std::string failure_;
};

}  // namespace orrin
