#pragma once
// One thread that runs posted tasks one after another, first in first out.
// Screen loads of the database go through one such worker so they never
// overtake each other; results travel back to the UI thread on their own.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orrin {

class SerialWorker {
 public:
  SerialWorker();
  /// Drops the tasks not yet started and waits for the running one.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> task);

  /// Drops the tasks not yet started and waits until `deadline` for the
  /// running one; true when the thread has ended (destroying the worker
  /// then waits for nothing).
  bool stopBy(std::chrono::steady_clock::time_point deadline);

 private:
  void loop(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any ended_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
  std::jthread thread_;
};

}  // namespace orrin
