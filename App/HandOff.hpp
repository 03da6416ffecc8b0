#pragma once
// Qt passes queued calls and pool tasks between threads through locks of its
// own (futexes inside libQt6Core), which ThreadSanitizer cannot see: what a
// worker wrote before posting a continuation looks unsynchronised with what the
// UI thread reads in it. `handedOff` wraps a task so that the hand-over itself
// is visible: each copy of the wrapper publishes its contents once it is
// complete, and the call acquires them. Without ThreadSanitizer the wrapper is
// the task itself.

#include <optional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace orrin {

#if defined(__SANITIZE_THREAD__)

namespace handoff {
/// Published by every task when it has run and when it is destroyed, so that
/// a thread that waited for a pool to be done sees all of that work.
inline char finished;
}  // namespace handoff

template <class Task>
class HandedOff {
 public:
  explicit HandedOff(Task task) : task_(std::move(task)) { __tsan_release(this); }
  HandedOff(const HandedOff& other) : task_(other.task_) { __tsan_release(this); }
  HandedOff(HandedOff&& other) noexcept : task_(std::move(other.task_)) { __tsan_release(this); }
  /// A task dropped unrun (its receiver went away) is destroyed where it
  /// was delivered: that thread takes over its contents too.
  ~HandedOff() {
    __tsan_acquire(this);
    task_.reset();
    __tsan_release(&handoff::finished);
  }
  HandedOff& operator=(const HandedOff&) = delete;
  HandedOff& operator=(HandedOff&&) = delete;

  /// Qt may drop its last reference to a queued call on the thread that
  /// posted it, after the receiver ran it: what the call did is published
  /// to the destructor there as well.
  template <class... Args>
  decltype(auto) operator()(Args&&... args) {
    __tsan_acquire(this);
    struct Done {
      HandedOff* self;
      ~Done() {
        __tsan_release(self);
        __tsan_release(&handoff::finished);
      }
    } done{this};
    return (*task_)(std::forward<Args>(args)...);
  }

 private:
  std::optional<Task> task_;
};

template <class Task>
HandedOff<Task> handedOff(Task task) {
  return HandedOff<Task>(std::move(task));
}

/// Called after waiting for pools whose tasks were handed off: Qt's wait is
/// invisible to the sanitizer, this makes it an acquire of their work.
inline void handOffsJoined() { __tsan_acquire(&handoff::finished); }

#else

template <class Task>
Task handedOff(Task task) {
  return task;
}

inline void handOffsJoined() {}

#endif

}  // namespace orrin
