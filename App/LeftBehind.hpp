#pragma once
// What an owner that ends leaves to threads it could not wait for (a call
// stuck in the kernel on a storage place that does not answer): pools,
// workers, connections. It stays owned by the process, reachable, and is
// freed on a thread of its own once those threads have returned.

#include <cstddef>
#include <functional>
#include <memory>

class QThreadPool;

namespace orrin {

/// Keeps `remains` until `unused` has returned, then destroys it; `unused`
/// waits (without limit) until nothing touches the remains any more. Both
/// run on a thread of their own.
void leaveBehind(std::shared_ptr<void> remains, std::function<void()> unused);

/// A pool whose last owner does not wait for it: tasks still running then
/// keep it (see `leaveBehind`) until they have ended.
std::shared_ptr<QThreadPool> poolLeftBehindWhenBusy(int maxThreads);

/// How many remains are still waiting for their threads.
std::size_t leftBehind();

/// Held by a thread that nobody joins (a call given up at its timeout) for
/// as long as it runs: `strayThreads` counts it until it lets go.
std::shared_ptr<void> strayThread();
std::size_t strayThreads();

}  // namespace orrin
