/*
 * Keeps one tally per store, matched by source id alone, and picks out the error kind that means a
 * store was unavailable.
 */
#include "ReconciliationEngine/StoreRemovals.hpp"

#include <algorithm>

namespace orrin {

StoreRemovals& tallyOf(std::vector<StoreRemovals>& stores, std::int64_t sourceID, const std::string& sourceName,
                       SourceKind sourceKind) {
  const auto found = std::find_if(stores.begin(), stores.end(),
                                  [&](const StoreRemovals& store) { return store.sourceID == sourceID; });
  if (found != stores.end()) return *found;
  // Appending may reallocate the vector, so references returned earlier must not be kept across
  // calls.
  return stores.emplace_back(StoreRemovals{.sourceID = sourceID, .sourceName = sourceName, .sourceKind = sourceKind});
}

bool meansNotConnected(const std::exception& error) {
  const auto* failure = dynamic_cast<const OrrinError*>(&error);
  return failure && failure->kind() == OrrinError::Case::sourceUnavailable;
}

}  // namespace orrin
