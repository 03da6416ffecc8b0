/*
 * Queues tasks under a mutex and runs them on one thread, which takes the front task and calls it
 * unlocked, so a running task can post another.
 */
#include "SerialWorker.hpp"

namespace orrin {

SerialWorker::SerialWorker() : thread_([this](std::stop_token stop) { loop(stop); }) {}

SerialWorker::~SerialWorker() {
  thread_.request_stop();
  wake_.notify_all();
}

void SerialWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool SerialWorker::stopBy(std::chrono::steady_clock::time_point deadline) {
  // Declared before the lock and so destroyed after it: whatever the tasks captured dies with the
  // mutex free.
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(mutex_);
  dropped.swap(tasks_);
  thread_.request_stop();
  return ended_.wait_until(lock, deadline, [&] { return stopped_; });
}

void SerialWorker::loop(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return !tasks_.empty(); })) {
        stopped_ = true;
        ended_.notify_all();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace orrin
