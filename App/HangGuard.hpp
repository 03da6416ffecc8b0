#pragma once
// Calls that may hang for minutes on a dead network mount (stat, statvfs,
// resolving a folder) run on a thread of their own and are waited for only
// so long. A call that overruns is left to finish in the background and
// counts as "no answer"; while it still hangs, the same key gets no second
// thread, so a dead mount holds at most one thread per key.
//
// A busy machine is not a dead mount: while the call's thread has not begun
// or is still computing (runnable, not asleep in the kernel), the wait is
// extended a few times before the call counts as hanging.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "LeftBehind.hpp"

namespace orrin {

/// Whether the thread `tid` of this process (0: not yet begun) is runnable
/// rather than asleep, waiting in the kernel.
bool threadIsRunnable(int tid);

class HangGuard {
 public:
  explicit HangGuard(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  /// The result of `call`, or none when it did not answer in time or an
  /// earlier call of the same key is still hanging. Exceptions of `call`
  /// pass through.
  template <class F>
  auto run(const std::string& key, F call) const -> std::optional<decltype(call())> {
    if (!enter(key)) return std::nullopt;
    // The key is free again before the answer is: whoever acts on the answer
    // may ask again at once.
    return awaitCall(std::move(call), [key, owner = state_] { leave(*owner, key); }, [](bool) {});
  }

  /// The result of `call`, or none when it did not answer in time; no key
  /// holds it back. `returned(late)` runs on the call's own thread once the
  /// call has returned, `late` when that was after the timeout; it may run
  /// after the guard is gone. Exceptions of `call` pass through.
  template <class F, class Returned>
  auto await(F call, Returned returned) const -> std::optional<decltype(call())> {
    return awaitCall(std::move(call), [] {}, std::move(returned));
  }

 private:
  /// `await`, with `done` run on the call's thread as soon as the call has
  /// returned, before its answer is handed over.
  template <class F, class Done, class Returned>
  auto awaitCall(F call, Done done, Returned returned) const -> std::optional<decltype(call())> {
    using R = decltype(call());
    struct Shared {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<R> value;
      std::exception_ptr error;
      std::atomic<int> tid{0};
      bool finished = false;
      bool late = false;
    };
    auto shared = std::make_shared<Shared>();
    struct Call {
      std::shared_ptr<void> stray;
      std::shared_ptr<Shared> shared;
      F call;
      Done done;
      Returned returned;
    };
    auto task =
        std::make_unique<Call>(Call{strayThread(), shared, std::move(call), std::move(done), std::move(returned)});
    std::thread([task = std::move(task)]() mutable {
      task->shared->tid = currentThreadID();
      std::optional<R> value;
      std::exception_ptr error;
      try {
        value.emplace(task->call());
      } catch (...) {
        error = std::current_exception();
      }
      task->done();
      bool late = false;
      {
        std::lock_guard lock(task->shared->mutex);
        task->shared->value = std::move(value);
        task->shared->error = error;
        task->shared->finished = true;
        late = task->shared->late;
      }
      task->shared->done.notify_all();
      task->returned(late);
      // Nothing joins this thread: it counts as stray until what the call
      // held is gone too.
      const auto stray = std::move(task->stray);
      task.reset();
    }).detach();
    std::unique_lock lock(shared->mutex);
    const auto finished = [&] { return shared->finished; };
    bool answered = shared->done.wait_for(lock, timeout_, finished);
    for (int extension = 0; !answered && extension < kBusyExtensions && threadIsRunnable(shared->tid); ++extension)
      answered = shared->done.wait_for(lock, timeout_, finished);
    if (!answered) {
      shared->late = true;
      return std::nullopt;
    }
    if (shared->error) std::rethrow_exception(shared->error);
    return std::move(shared->value);
  }

  /// How many more timeouts a call whose thread is still runnable gets.
  static constexpr int kBusyExtensions = 4;

  static int currentThreadID();

  struct State {
    std::mutex mutex;
    std::set<std::string> busy;
  };

  bool enter(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    return state_->busy.insert(key).second;
  }
  static void leave(State& state, const std::string& key) {
    std::lock_guard lock(state.mutex);
    state.busy.erase(key);
  }

  std::chrono::milliseconds timeout_;
  /// Shared with the threads, which may outlive the guard, and with its copies.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orrin
