/*
 * Guards the counters with one mutex, so a snapshot never mixes values from before and after a
 * concurrent update.
 */
#include "Core/TransferMeter.hpp"

namespace orrin {

TransferMeter::Snapshot TransferMeter::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void TransferMeter::addRead(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  state_.read += bytes;
}

void TransferMeter::addWritten(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  state_.written += bytes;
}

}  // namespace orrin
