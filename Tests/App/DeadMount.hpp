#pragma once
// A storage place that stops answering (a dead network share, a hung disk),
// without FUSE: calls that pass through `touch` with a path under its root
// block until it answers again. It notes the thread of every call, so a test
// tells by what happened, not by how long it took, that the window never
// waited on it.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "AppFixture.hpp"
#include "Core/Models.hpp"

namespace orrin::test {

/// Blocks every call that touches a path under its root while it hangs.
struct DeadMount {
  std::mutex mutex;
  std::condition_variable woken;
  bool answering = false;
  /// The next write through the copier makes the mount hang, and blocks.
  std::atomic<bool> hangsOnWrite = false;

  /// Moves the mount to `folder`; background probes may be touching it meanwhile.
  void watch(std::string folder) {
    std::lock_guard lock(mutex);
    root_ = std::move(folder);
  }
  std::string root() {
    std::lock_guard lock(mutex);
    return root_;
  }
  bool holds(std::string_view path) {
    std::lock_guard lock(mutex);
    return under(path);
  }
  /// A call on the UI thread is noted and never blocks: the test then fails
  /// on `callsFromUiThread` instead of hanging.
  void touch(std::string_view path) {
    std::unique_lock lock(mutex);
    if (!under(path)) return;
    ++calls_;
    if (onUiThread()) {
      fromUiThread_.emplace_back(path);
      return;
    }
    ++blocked_;
    woken.wait(lock, [&] { return answering; });
    --blocked_;
  }
  void touch(const Source& source) {
    if (source.rootPath) touch(*source.rootPath);
  }
  void hang() {
    std::lock_guard lock(mutex);
    answering = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      answering = true;
    }
    woken.notify_all();
  }

  /// Every call under the root received so far, on any thread.
  int calls() {
    std::lock_guard lock(mutex);
    return calls_;
  }
  /// The calls waiting in the mount right now.
  int blocked() {
    std::lock_guard lock(mutex);
    return blocked_;
  }
  /// The paths of the calls that came from the UI thread: each one would
  /// have frozen the window for as long as the mount hangs.
  std::vector<std::string> callsFromUiThread() {
    std::lock_guard lock(mutex);
    return fromUiThread_;
  }

 private:
  bool under(std::string_view path) const { return path.substr(0, root_.size()) == root_; }
  static bool onUiThread() {
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
  }

  std::string root_;
  int calls_ = 0;
  int blocked_ = 0;
  std::vector<std::string> fromUiThread_;
};

/// Whether the UI thread goes on with its queued work while a call hangs
/// in `mount`: something posted to it now is done, and the call still
/// waits. A window waiting on the mount would not turn until it answers.
inline bool turnsWhileHanging(DeadMount& mount) {
  if (mount.blocked() == 0) return false;
  auto done = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { *done = true; }, Qt::QueuedConnection);
  return waitFor([done] { return *done; }) && mount.blocked() > 0;
}

}  // namespace orrin::test
