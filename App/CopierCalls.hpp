#pragma once
// The reads and writes of verified copies under way, with when each began.
// A transfer whose bytes stand still may wait by design (a flush to a slow
// disk, a read-back of a large copy, a pause before a retry); one whose
// read or write has not returned for a minute hangs on its file (a failing
// disk, a page locked for good). The watchdog tells the two apart by this.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Clock.hpp"
#include "Storage/SafeCopier.hpp"

namespace orrin {

class CopierCalls {
 public:
  /// A call under way: when it began, on which descriptor, reading or writing.
  struct Call {
    Clock::TimePoint began;
    int fd = -1;
    bool reading = false;
  };

  explicit CopierCalls(Clock& clock) : clock_(&clock) {}

  /// `calls` with every read and write noted while under way. The calls
  /// hold what they note into, so a thread stuck in one may outlive this.
  SafeCopier::SystemCalls watching(SafeCopier::SystemCalls calls) const {
    calls.read = [state = state_, clock = clock_, read = calls.read](int fd, void* buffer, std::size_t size) {
      const Underway call(*state, {clock->now(), fd, true});
      return read ? read(fd, buffer, size) : ::read(fd, buffer, size);
    };
    calls.write = [state = state_, clock = clock_, write = calls.write](int fd, const void* buffer,
                                                                         std::size_t size) {
      const Underway call(*state, {clock->now(), fd, false});
      return write ? write(fd, buffer, size) : ::write(fd, buffer, size);
    };
    return calls;
  }

  /// The call under way longest; none while none is.
  std::optional<Call> oldest() const {
    std::lock_guard lock(state_->mutex);
    if (state_->calls.empty()) return std::nullopt;
    return std::min_element(state_->calls.begin(), state_->calls.end(),
                            [](const auto& a, const auto& b) { return a.second.began < b.second.began; })
        ->second;
  }

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, Call> calls;
  };
  /// One call from its start to its return.
  class Underway {
   public:
    Underway(State& state, Call call) : state_(state) {
      std::lock_guard lock(state_.mutex);
      id_ = state_.next++;
      state_.calls.emplace(id_, call);
    }
    ~Underway() {
      std::lock_guard lock(state_.mutex);
      state_.calls.erase(id_);
    }
    Underway(const Underway&) = delete;
    Underway& operator=(const Underway&) = delete;

   private:
    State& state_;
    std::uint64_t id_ = 0;
  };

  Clock* clock_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orrin
