/*
 * Ends scan and import runs that would otherwise stay 'running' because their writer is gone or
 * their thread drops them. Runs opened here are remembered in memory with their thread; older ones
 * are told apart by an id bound noted per table. Both ways end in cancelRunsUnlocked, and the
 * methods named Unlocked expect the caller to hold the mutex.
 */
#include "Database/OrrinDatabase.hpp"

#include <array>

namespace orrin {

namespace {

/// Indexed by `RunTable`.
constexpr std::array<const char*, 2> tableNames{"scan_run", "import_run"};

}  // namespace

// The bound is exclusive: with 41 as the highest id it is 42, with an empty table 1. That leaves 0
// free to stand for nothing noted.
void OrrinDatabase::noteAbandonedRunsUnlocked() {
  for (std::size_t table = 0; table < runTableCount; ++table)
    abandonedRunsBelow_[table] =
        conn_.scalar(std::string("SELECT COALESCE(MAX(id), 0) + 1 FROM ") + tableNames[table]);
}

void OrrinDatabase::runOpenedUnlocked(RunTable table, std::int64_t id) {
  runsOpened_[static_cast<std::size_t>(table)].insert_or_assign(id, std::this_thread::get_id());
}

void OrrinDatabase::runFinishedUnlocked(RunTable table, std::int64_t id) {
  runsOpened_[static_cast<std::size_t>(table)].erase(id);
}

std::int64_t OrrinDatabase::closeAbandonedRuns() {
  return locked([&] {
    // Asked again each time: a writer beside this one may have ended since.
    if (abandonedRunsBelow_ == decltype(abandonedRunsBelow_){}) writers_.aloneNow([&] { noteAbandonedRunsUnlocked(); });
    // Taking the bounds resets them, so a later call has to note them afresh; a table whose bound
    // is still 0 is skipped.
    const auto below = std::exchange(abandonedRunsBelow_, {});
    std::int64_t closed = 0;
    for (std::size_t table = 0; table < runTableCount; ++table) {
      if (below[table] == 0) continue;
      std::vector<std::int64_t> left;
      for (const auto& row : conn_.query(std::string("SELECT id FROM ") + tableNames[table] +
                                             " WHERE status = 'running' AND id < ?",
                                         below[table]))
        if (const auto id = row.int64("id").value_or(0); !runsOpened_[table].contains(id)) left.push_back(id);
      closed += cancelRunsUnlocked(static_cast<RunTable>(table), left, true);
    }
    return closed;
  });
}

std::int64_t OrrinDatabase::cancelOpenRuns(std::thread::id thread) {
  return locked([&] {
    std::int64_t closed = 0;
    for (std::size_t table = 0; table < runTableCount; ++table) {
      // Collected first, because erasing from the map while looping over it would invalidate the
      // iterator.
      std::vector<std::int64_t> open;
      for (const auto& [id, opener] : runsOpened_[table])
        if (opener == thread) open.push_back(id);
      for (const auto id : open) {
        runsOpened_[table].erase(id);
        runsLetGo_[table].insert(id);
      }
      closed += cancelRunsUnlocked(static_cast<RunTable>(table), open, false);
    }
    return closed;
  });
}

// Returns the number of runs really closed: the status test leaves a run that has already ended
// untouched, and it adds 0.
std::int64_t OrrinDatabase::cancelRunsUnlocked(RunTable table, const std::vector<std::int64_t>& runs,
                                               bool endedAtLastEntry) {
  if (runs.empty()) return 0;
  return conn_.transaction([&] {
    std::int64_t closed = 0;
    for (const auto id : runs) {
      if (table == RunTable::scan) {
        // A scan writes its files_seen only when it ends, and what it saw
        // last is not dated: one whose writer is gone ends at its start.
        closed += conn_.run(
            "UPDATE scan_run SET status = 'cancelled', finished_at = CASE WHEN ?2 THEN started_at ELSE ?3 END "
            "WHERE id = ?1 AND status = 'running'",
            id, std::int64_t{endedAtLastEntry}, currentDate());
        continue;
      }
      // The totals are rebuilt from the import items, as the run did not reach its own end. With
      // endedAtLastEntry, a run started at 10:00 whose last item is from 10:07 ends at 10:07, and
      // one without items at 10:00.
      const auto counts = importItemCountsUnlocked(id);
      closed += conn_.run(
          "UPDATE import_run SET status = 'cancelled', finished_at = CASE WHEN ?8 THEN COALESCE((SELECT "
          "MAX(created_at) FROM import_item WHERE run_id = ?1), started_at) ELSE ?9 END, copied = ?2, "
          "duplicates = ?3, renamed = ?4, failed = ?5, skipped = ?6, bytes = ?7 WHERE id = ?1 AND status = 'running'",
          id, counts.copied, counts.duplicates, counts.renamed, counts.failed, counts.skipped, counts.bytes,
          std::int64_t{endedAtLastEntry}, currentDate());
    }
    return closed;
  });
}

}  // namespace orrin
