#include "Core/WorkWindow.hpp"

#include <algorithm>
#include <chrono>

namespace orrin {

WorkWindow::WorkWindow(int width) {
  for (int i = 0; i < std::max(1, width); ++i) workers_.emplace_back([this] { workerLoop(); });
}

WorkWindow::~WorkWindow() {
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  runStarted_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkWindow::workerLoop() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    runStarted_.wait(lock, [&] { return shutdown_ || generation_ != seen; });
    if (shutdown_) return;
    seen = generation_;
    ++active_;
    // Take items in order while there are any and nothing has stopped the run.
    while (next_ < count_ && !stop_.stop_requested()) {
      const std::size_t index = next_++;
      const auto* work = work_;
      const auto stop = stop_;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*work)(index, stop);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      done_.push_back({index, error});
      if (error) {
        failed_->request_stop();  // no further item starts
        itemDone_.notify_one();
      }
    }
    // The caller drains finished items on a short timer; it is woken only
    // when the run is over, not once per item.
    if (--active_ == 0) itemDone_.notify_one();
  }
}

void WorkWindow::runIndexed(std::size_t count, const std::function<void(std::size_t, std::stop_token)>& work,
                            const std::function<void(std::size_t)>& collect, std::stop_token stop) {
  if (count == 0) return;
  std::stop_source failed;
  std::stop_callback forward(stop, [&] { failed.request_stop(); });
  {
    std::lock_guard lock(mutex_);
    count_ = count;
    next_ = 0;
    work_ = &work;
    failed_ = &failed;
    stop_ = failed.get_token();
    ++generation_;
  }
  runStarted_.notify_all();

  std::exception_ptr firstError;
  std::size_t collected = 0;
  std::deque<Done> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The run ends when no item is left to start (all taken, or the run
    // stopped), no worker is inside it and every started item is back.
    const auto over = [&] {
      return active_ == 0 && collected + done_.size() == next_ && (next_ == count_ || stop_.stop_requested());
    };
    itemDone_.wait_for(lock, std::chrono::milliseconds(100), over);
    if (done_.empty() && !over()) continue;
    if (done_.empty()) break;
    batch.swap(done_);
    lock.unlock();
    for (const auto& d : batch) {
      ++collected;
      if (d.error) {
        if (!firstError) firstError = d.error;
        failed.request_stop();
      } else if (!firstError) {
        try {
          collect(d.index);
        } catch (...) {
          firstError = std::current_exception();
          failed.request_stop();
        }
      }
    }
    batch.clear();
    lock.lock();
  }
  count_ = 0;
  work_ = nullptr;
  failed_ = nullptr;
  lock.unlock();
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace orrin
