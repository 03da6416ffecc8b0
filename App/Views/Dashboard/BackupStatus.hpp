#pragma once
// What the backup screen says and allows per backup, decided without Qt so
// the hints, titles and button rules can be checked as tables.

#include <cstdint>
#include <optional>
#include <string>

#include "Core/Models.hpp"
#include "ReconciliationEngine/DeletionPolicy.hpp"
#include "Views/Shell/DashboardStatus.hpp"

namespace orrin {

/// Whether the backup lies on another device than the archive, from the
/// devices their scans recorded. `archive` is none without an archive.
StatusItem separationHint(const std::optional<DeletionPolicy::StoreDevice>& archive,
                          const DeletionPolicy::StoreDevice& backup);

/// How recent the backup's last check is; `finishedText` is its finish,
/// already written as a date.
StatusItem checkHint(std::optional<Date> finished, Date now, const std::string& finishedText);

/// "N fehlende ins Backup kopieren (X)"; "Backup ist vollständig" only for
/// a current count of none from a backup that answers; else, with the count
/// unknown, "Fehlende ins Backup kopieren".
std::string copyTitle(std::optional<std::int64_t> count, std::int64_t bytes, bool answers);
/// "Nichts wiederherzustellen" or "N wiederherstellen".
std::string restoreTitle(std::int64_t count);

/// What a backup card's buttons may do right now.
struct BackupSituation {
  bool jobRuns = false;
  bool hasArchive = false;
  bool online = true;  ///< the backup's volume
  bool archiveOnline = true;
  std::int64_t toBackup = 0;
  std::int64_t toRestore = 0;
};
struct BackupButtons {
  bool scan = false;
  bool verify = false;
  bool copy = false;
  bool restore = false;
  bool operator==(const BackupButtons&) const = default;
};
/// Copying and restoring need both stores; the checks only the backup.
BackupButtons backupButtons(const BackupSituation& situation);

}  // namespace orrin
