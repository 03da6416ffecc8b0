#pragma once
// A storage place that stops answering (a dead network share, a hung disk),
// without FUSE: calls that pass through `touch` with a path under its root
// block until it answers again. And a meter of the UI thread's event loop.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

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
    return path.substr(0, root_.size()) == root_;
  }
  void touch(std::string_view path) {
    std::unique_lock lock(mutex);
    if (path.substr(0, root_.size()) != root_) return;
    woken.wait(lock, [&] { return answering; });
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

 private:
  std::string root_;
};

/// The longest the UI thread's event loop went without turning.
class StallMeter : public QObject {
 public:
  StallMeter() {
    timer_.setInterval(2);
    connect(&timer_, &QTimer::timeout, this, [this] { worst_ = std::max(worst_, clock_.restart()); });
    clock_.start();
    timer_.start();
  }
  qint64 worst() const { return worst_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 worst_ = 0;
};

}  // namespace orrin::test
