#pragma once
// Threads that a QObject starts may finish after it: a probe given up at the
// timeout, a read that a dead mount held. They reach their owner only
// through its lifeline, which they hold instead of the owner: once the owner
// has cut it, their answers are dropped where they are made.

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <utility>

#include "HandOff.hpp"

namespace orrin {

class Lifeline {
 public:
  explicit Lifeline(QObject* owner) : owner_(owner) {}
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  /// Queues `call` to the owner's thread; false, dropping it, once the
  /// owner has cut the line. From any thread.
  template <class Call>
  bool post(Call call) {
    ++posted;
    return forward(std::move(call));
  }

  /// `post` for a call that asks for nothing new (a drain's marker): not
  /// counted in `posted`.
  template <class Call>
  bool forward(Call call) {
    std::shared_lock lock(mutex_);
    if (!owner_) return false;
    // The owner removes what is still queued to it when it is destroyed.
    QMetaObject::invokeMethod(owner_, handedOff(std::move(call)), Qt::QueuedConnection);
    return true;
  }

  /// Called by the owner as it ends, on its own thread: returns once no
  /// post is under way, and none follows.
  void cut() {
    std::unique_lock lock(mutex_);
    owner_ = nullptr;
  }

  /// Calls handed to the owner's threads so far, answers included.
  std::atomic<std::uint64_t> posted{0};

 private:
  std::shared_mutex mutex_;
  QObject* owner_;
};

}  // namespace orrin
