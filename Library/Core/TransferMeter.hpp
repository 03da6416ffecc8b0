#pragma once
// The shared counter board of one copy run: parallel copy tasks add bytes
// and items; the progress ticker reads consistent snapshots.

#include <cstdint>
#include <mutex>
#include <string>

namespace orrin {

class TransferMeter {
 public:
  struct Snapshot {
    std::int64_t read = 0;        ///< bytes read from sources
    std::int64_t written = 0;     ///< bytes written to destinations
    std::int64_t totalBytes = 0;  ///< bytes the run intends to transfer
    std::int64_t doneBytes = 0;   ///< bytes of the items finished so far
    std::int64_t processed = 0;   ///< items finished
    std::int64_t total = 0;       ///< items the run intends to handle
    std::int64_t copied = 0;
    std::int64_t duplicates = 0;
    std::int64_t failed = 0;
    std::string currentItem;

    bool operator==(const Snapshot&) const = default;
  };

  TransferMeter() = default;
  TransferMeter(const TransferMeter&) = delete;
  TransferMeter& operator=(const TransferMeter&) = delete;

  /// Runs `body` with exclusive, mutable access to the counters. The body
  /// must only change fields: no blocking and no call back into this meter.
  template <class Body>
  void update(Body&& body) {
    std::lock_guard lock(mutex_);
    body(state_);
  }

  /// A consistent copy of every counter.
  Snapshot snapshot() const;

  void addRead(std::int64_t bytes);
  void addWritten(std::int64_t bytes);

 private:
  mutable std::mutex mutex_;
  Snapshot state_;
};

}  // namespace orrin
