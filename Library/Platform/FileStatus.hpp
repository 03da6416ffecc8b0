#pragma once
// How the removers read a file's attributes to see whether it changed:
// fstatat, or a stand-in through which a test reports what some file system
// gives (a network share that reports a change time late, say).

#include <sys/stat.h>

#include <functional>

namespace orrin {

/// Called like fstatat(2) and returns like it.
using FileStatus = std::function<int(int folder, const char* name, struct stat* status, int flags)>;

/// `status`, or fstatat itself when `status` is empty.
inline int fileStatus(const FileStatus& status, int folder, const char* name, struct stat* out, int flags) {
  return status ? status(folder, name, out, flags) : ::fstatat(folder, name, out, flags);
}

}  // namespace orrin
