#pragma once
// A lock file that every holder keeps a shared lock on for as long as it
// lives. A holder that finds nobody else holding it is alone: what it finds
// left by earlier holders was left by processes (or objects) that have
// ended. The kernel lets go of the lock of a process that ends, however it
// ends; a process stuck in a call still holds it.

#include <filesystem>
#include <functional>

#include "Platform/FileDescriptor.hpp"

namespace orrin {

class SharedFileLock {
 public:
  SharedFileLock() = default;
  /// Opens or creates `path` and takes the shared lock. When no other
  /// holder (of this process or another) has it at that moment, runs
  /// `whileAlone` before sharing, while no other holder can come in.
  /// A lock file that cannot be opened or locked leaves the holder not
  /// alone.
  SharedFileLock(const std::filesystem::path& path, const std::function<void()>& whileAlone);

  /// Whether no other holder had the lock when this one took it.
  bool alone() const { return alone_; }

  /// Asks again: when no other holder has the lock now, runs `whileAlone`
  /// while no other holder can come in and returns true. The shared lock
  /// is kept either way.
  bool aloneNow(const std::function<void()>& whileAlone);

 private:
  FileDescriptor fd_;
  bool alone_ = false;
};

}  // namespace orrin
