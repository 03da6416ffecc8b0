#pragma once
// Removes redundant copies that the user chose, one file at a time, only in
// the archive and in backups and only while another copy of the same content
// stays in the same store. Right before each removal the copy that goes is
// re-read and compared with the stored digest; the copy that stays is read
// once per run and trusted after that only while its file, size and times
// are unchanged. The file goes to the trash (deleted outright only when that
// fails), leaves the inventory and gets an audit row. A chosen copy that is
// already gone from its store is looked for in the trash: one that a run
// stopped between the trash and the database moved there (its info names
// the copy's path, its bytes have the stored digest) is booked as removed
// now, while its keeper holds the content; any other is recorded missing,
// as a scan would, and skipped.
//
// A chosen copy whose bytes no longer have the content's digest (damaged)
// is no copy of the content. It goes only to the trash, never deleted
// outright, and only while the content is read intact right before from a
// copy in the archive and one in a backup (`contentHeld`).

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "ReconciliationEngine/StoreRemovals.hpp"
#include "Storage/Machine.hpp"
#include "Storage/SourceAccess.hpp"

namespace orrin::DuplicateRemover {

struct Outcome {
  std::int64_t removed = 0;  ///< files deleted and forgotten
  std::int64_t failed = 0;   ///< files not deleted, each for a reason
  std::int64_t freed = 0;    ///< bytes of the deleted files, as read right before
  std::vector<std::string> errors;  ///< the first `maxErrorLines` reasons of failures and skips, in order
  std::int64_t skipped = 0;  ///< files already gone, now recorded missing
  /// What became of the chosen files, by store in the order met; a file
  /// whose record is gone counts in no store.
  std::vector<StoreRemovals> stores;

  bool operator==(const Outcome&) const = default;
};

inline constexpr std::size_t maxErrorLines = 20;

/// Whether these present copies of one content hold it intact, as recorded,
/// in the archive and in a backup: the condition for a damaged copy of it to
/// go to the trash, which the removal confirms by reading both again.
bool contentHeld(const std::vector<FileLocation>& copies);

using Progress = std::function<void(const ScanProgress&)>;

/// Removes the files with these ids in the given order; a file that must
/// stay is counted as failed with its reason, one already gone as skipped,
/// and the run goes on. Writes "duplicate.remove" for each deleted file and
/// "duplicate.skipped" for each one found gone. Throws
/// only `CancellationError`, checked before each file; files removed before
/// stay removed. Files go to `machine`'s trash.
Outcome remove(const std::vector<std::int64_t>& fileIDs, OrrinDatabase& db, const Progress& progress,
               std::stop_token stop = {}, const SourceAccess::Environment& environment = {},
               const Machine& machine = {});

}  // namespace orrin::DuplicateRemover
