#include "LeftBehind.hpp"

#include <QThreadPool>

#include <list>
#include <mutex>
#include <thread>

#include "HandOff.hpp"

namespace orrin {

namespace {

struct Keeper {
  std::mutex mutex;
  std::list<std::shared_ptr<void>> held;
  std::size_t strays = 0;
};

Keeper& keeper() {
  // Never destroyed: its threads may still run while the process ends, and
  // what it holds stays reachable to the very end.
  static auto* const instance = new Keeper;
  return *instance;
}

}  // namespace

void leaveBehind(std::shared_ptr<void> remains, std::function<void()> unused) {
  auto& k = keeper();
  std::list<std::shared_ptr<void>>::iterator entry;
  {
    std::lock_guard lock(k.mutex);
    entry = k.held.insert(k.held.end(), std::move(remains));
  }
  std::thread([&k, entry, unused = std::move(unused)] {
    unused();
    // Listed until it is gone: only this thread touches the entry itself.
    entry->reset();
    std::lock_guard lock(k.mutex);
    k.held.erase(entry);
  }).detach();
}

std::shared_ptr<QThreadPool> poolLeftBehindWhenBusy(int maxThreads) {
  auto* pool = new QThreadPool;
  pool->setMaxThreadCount(maxThreads);
  return std::shared_ptr<QThreadPool>(pool, [](QThreadPool* pool) {
    pool->clear();
    if (pool->waitForDone(0)) {
      handOffsJoined();
      delete pool;
      return;
    }
    leaveBehind(std::shared_ptr<QThreadPool>(pool), [pool] {
      pool->waitForDone();
      handOffsJoined();
    });
  });
}

std::shared_ptr<void> strayThread() {
  auto& k = keeper();
  {
    std::lock_guard lock(k.mutex);
    ++k.strays;
  }
  return std::shared_ptr<void>(nullptr, [&k](void*) {
    std::lock_guard lock(k.mutex);
    --k.strays;
  });
}

std::size_t leftBehind() {
  auto& k = keeper();
  std::lock_guard lock(k.mutex);
  return k.held.size();
}

std::size_t strayThreads() {
  auto& k = keeper();
  std::lock_guard lock(k.mutex);
  return k.strays;
}

}  // namespace orrin
