#pragma once
// A sliding window of concurrent work on a fixed set of worker threads:
// at most `width` items run at once; their results come back to the
// calling thread in the order they finish, so counters and progress need
// no lock. The first failure stops the window: items not yet started are
// dropped, running ones finish, and the failure is rethrown.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <cstdint>
#include <vector>

namespace orrin {

class WorkWindow {
 public:
  explicit WorkWindow(int width);
  ~WorkWindow();
  WorkWindow(const WorkWindow&) = delete;
  WorkWindow& operator=(const WorkWindow&) = delete;

  int width() const { return static_cast<int>(workers_.size()); }

  /// Runs `work(item, stop)` for every item (start order = item order) and
  /// hands each result to `collect` on this thread as it finishes. `stop`
  /// is requested by the caller's token or by a failure; work checks it.
  template <class Item, class Work, class Collect>
  void run(const std::vector<Item>& items, Work&& work, Collect&& collect, std::stop_token stop = {}) {
    using Result = decltype(work(items.front(), std::stop_token{}));
    std::vector<std::optional<Result>> results(items.size());
    runIndexed(
        items.size(),
        [&](std::size_t i, std::stop_token token) { results[i].emplace(work(items[i], token)); },
        [&](std::size_t i) {
          collect(items[i], std::move(*results[i]));
          results[i].reset();
        },
        stop);
  }

 private:
  void runIndexed(std::size_t count, const std::function<void(std::size_t, std::stop_token)>& work,
                  const std::function<void(std::size_t)>& collect, std::stop_token stop);
  void workerLoop();

  struct Done {
    std::size_t index;
    std::exception_ptr error;
  };

  // One run at a time: workers take the next item themselves, so handing
  // out an item costs no wake-up; the caller drains finished items in bulk.
  std::mutex mutex_;
  std::condition_variable runStarted_, itemDone_;
  std::uint64_t generation_ = 0;
  bool shutdown_ = false;
  std::size_t count_ = 0, next_ = 0;
  int active_ = 0;  ///< workers inside the current run
  const std::function<void(std::size_t, std::stop_token)>* work_ = nullptr;
  std::stop_source* failed_ = nullptr;  ///< the run's own stop, requested by a failing item
  std::stop_token stop_;
  std::deque<Done> done_;
  std::vector<std::thread> workers_;
};

}  // namespace orrin
