#pragma once
// One thread that runs posted tasks one after another, first in first out.
// Screen loads of the database go through one such worker so they never
// overtake each other; results travel back to the UI thread on their own.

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

 private:
  void loop(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> tasks_;
  std::jthread thread_;
};

}  // namespace orrin
