#pragma once
// What a removal did to the copies it touched, store by store: the account
// its result gives of each store, so a copy left in a store that was not
// connected never hides behind another store's removal.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "Core/Models.hpp"

namespace orrin {

struct StoreRemovals {
  std::int64_t sourceID = 0;
  std::string sourceName;
  SourceKind sourceKind = SourceKind::nas;
  std::int64_t removed = 0;       ///< copies removed and forgotten
  std::int64_t kept = 0;          ///< copies left in place for a reason
  std::int64_t gone = 0;          ///< copies already gone, now recorded missing
  std::int64_t notConnected = 0;  ///< copies not reached: their store is not connected

  bool operator==(const StoreRemovals&) const = default;
};

/// The tally of the store among `stores`, added in the order stores are met.
StoreRemovals& tallyOf(std::vector<StoreRemovals>& stores, std::int64_t sourceID, const std::string& sourceName,
                       SourceKind sourceKind);

/// Whether a failure says that the copy's store is not connected: its
/// folder, or the file system recorded for it, is not there.
bool meansNotConnected(const std::exception& error);

}  // namespace orrin
