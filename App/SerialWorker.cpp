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

void SerialWorker::loop(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return !tasks_.empty(); })) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace orrin
