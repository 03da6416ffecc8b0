#pragma once
// Qt passes queued calls and pool tasks between threads through locks of its
// own (futexes inside libQt6Core), which ThreadSanitizer cannot see: what a
// worker wrote before posting a continuation looks unsynchronised with what the
// UI thread reads in it. `handedOff` wraps a task so that the hand-over itself
// is visible: each copy of the wrapper publishes its contents once it is
// complete, and the call acquires them. Without ThreadSanitizer the wrapper is
// the task itself.

#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace orrin {

#if defined(__SANITIZE_THREAD__)

template <class Task>
class HandedOff {
 public:
  explicit HandedOff(Task task) : task_(std::move(task)) { __tsan_release(this); }
  HandedOff(const HandedOff& other) : task_(other.task_) { __tsan_release(this); }
  HandedOff(HandedOff&& other) noexcept : task_(std::move(other.task_)) { __tsan_release(this); }
  /// A task dropped unrun (its receiver went away) is destroyed where it
  /// was delivered: that thread takes over its contents too.
  ~HandedOff() { __tsan_acquire(this); }
  HandedOff& operator=(const HandedOff&) = delete;
  HandedOff& operator=(HandedOff&&) = delete;

  template <class... Args>
  decltype(auto) operator()(Args&&... args) {
    __tsan_acquire(this);
    return task_(std::forward<Args>(args)...);
  }

 private:
  Task task_;
};

template <class Task>
HandedOff<Task> handedOff(Task task) {
  return HandedOff<Task>(std::move(task));
}

#else

template <class Task>
Task handedOff(Task task) {
  return task;
}

#endif

}  // namespace orrin
