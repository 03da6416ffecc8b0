#pragma once
// A lock file that one holder at a time keeps an exclusive lock on for as
// long as it lives, whether the other holder is in this process or another.
// The kernel lets go of it when the holder's process ends, however it ends;
// programs the holder starts do not inherit it.

#include <filesystem>

#include "Platform/FileDescriptor.hpp"

namespace orrin {

class ExclusiveFileLock {
 public:
  enum class State {
    held,       ///< this holder has the lock
    taken,      ///< another holder has it
    unlockable  ///< the lock file cannot be opened or locked (no folder, no rights)
  };

  ExclusiveFileLock() = default;
  /// Opens or creates `path` and takes the lock without waiting.
  explicit ExclusiveFileLock(const std::filesystem::path& path);

  State state() const { return state_; }

 private:
  FileDescriptor fd_;
  State state_ = State::unlockable;
};

}  // namespace orrin
