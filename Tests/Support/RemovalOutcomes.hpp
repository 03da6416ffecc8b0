#pragma once
// How tests print and compare the results of removals: most cases check the
// totals, a few the account given per store.

#include <ostream>

#include "ReconciliationEngine/DuplicateRemover.hpp"
#include "ReconciliationEngine/VariantCleaner.hpp"

namespace orrin {

inline void PrintTo(const StoreRemovals& s, std::ostream* out) {
  *out << " {" << s.sourceName << ": removed " << s.removed << ", kept " << s.kept << ", gone " << s.gone
       << ", not connected " << s.notConnected << "}";
}

namespace DuplicateRemover {
inline void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "{removed " << o.removed << ", failed " << o.failed << ", freed " << o.freed << ", errors";
  for (const auto& e : o.errors) *out << " \"" << e << "\"";
  *out << ", skipped " << o.skipped << ", stores";
  for (const auto& s : o.stores) orrin::PrintTo(s, out);
  *out << "}";
}
/// The outcome without its account per store.
inline Outcome totals(Outcome o) {
  o.stores.clear();
  return o;
}
}  // namespace DuplicateRemover

namespace VariantCleaner {
inline void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "{versions " << o.removedVersions << ", files " << o.removedFiles << ", skipped " << o.skipped
       << ", freed " << o.freed << ", errors";
  for (const auto& e : o.errors) *out << " \"" << e << "\"";
  *out << ", stores";
  for (const auto& s : o.stores) orrin::PrintTo(s, out);
  *out << "}";
}
/// The outcome without its account per store.
inline Outcome totals(Outcome o) {
  o.stores.clear();
  return o;
}
}  // namespace VariantCleaner

}  // namespace orrin
