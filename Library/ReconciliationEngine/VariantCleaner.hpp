#pragma once
// Carries out the planner's remove verdicts: every present copy of a weaker
// version in the archive and the backups goes to the trash, but only while
// the version that stays is confirmed now, by re-reading it, in the archive
// and in a backup on a separate device, and only after the copy itself was
// re-read and still has its stored digest. A copy already gone from its
// store that a stopped run moved to the trash (its info names the copy's
// path, its bytes have the version's digest) is booked as removed now; any
// other is recorded missing, as a scan would, and skipped. Import sources,
// the photo library and cloud folders are never touched.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "ReconciliationEngine/CleanupPlanner.hpp"
#include "ReconciliationEngine/DeletionExecutor.hpp"
#include "ReconciliationEngine/StoreRemovals.hpp"
#include "Storage/DeviceIdentity.hpp"
#include "Storage/Machine.hpp"

namespace orrin {

namespace VariantCleaner {

/// The result of one run.
struct Outcome {
  std::int64_t removedVersions = 0;  ///< versions of which at least one copy was deleted
  std::int64_t removedFiles = 0;     ///< copies deleted and forgotten
  std::int64_t skipped = 0;          ///< versions left alone as a whole, plus copies not deleted
  std::int64_t freed = 0;            ///< bytes of the deleted copies, as read before deleting
  std::vector<std::string> errors;   ///< "<fileName>: <reason>", the first `maxErrorLines` skips
  /// What became of the copies of the versions to remove, by store in the
  /// order met; the copies of a version left alone as a whole count as kept.
  std::vector<StoreRemovals> stores;

  bool operator==(const Outcome&) const = default;
};

inline constexpr std::size_t maxErrorLines = 20;

using Progress = std::function<void(const ScanProgress&)>;

/// Removes the members of the decisions with verdict remove whose keeper is
/// another content, one version and one copy at a time, in the given order.
/// Each keeper is confirmed once per run; a keeper that loses copies in the
/// run is confirmed again before it protects anything else. Writes the audit
/// rows "cleanup.start", "cleanup.remove", "cleanup.skipped" and
/// "cleanup.completed" (or "cleanup.cancelled"). Throws CancellationError
/// when `stop` is requested (copies deleted until then stay deleted) and the
/// database error that ends a run. Copies go to `machine`'s trash; keepers
/// are confirmed against its placeholders. The copies in the stores
/// `unconnected` (not connected when the run was asked for) are left as
/// they are, each counted as not connected and skipped.
Outcome run(const std::vector<CleanupDecision>& decisions, OrrinDatabase& db,
            const DeletionExecutor::DeviceIDFunction& deviceID =
                [](const std::filesystem::path& root) { return DeviceIdentity::identify(root); },
            const Progress& progress = {}, std::stop_token stop = {}, const Machine& machine = {},
            const std::set<std::int64_t>& unconnected = {});

}  // namespace VariantCleaner

}  // namespace orrin
