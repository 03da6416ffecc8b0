#pragma once
// What the dashboard says about the archive and the backup, decided without
// Qt so the texts, symbols and tints can be checked as tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"

namespace orrin {

/// The meaning a status is drawn in; the screen maps it to the Theme.
enum class StatusTint { accent, ok, warning, danger, secondary };

/// A line that tells something: its exact text, its symbol and its tint.
struct StatusItem {
  std::string text;
  std::string symbol;
  StatusTint tint = StatusTint::secondary;
  bool operator==(const StatusItem&) const = default;
};

/// A check older than this many seconds is overdue; exactly this old is not.
inline constexpr double checkInterval = 2'592'000;  // 30 days
/// Whether a check that finished at `finished` is overdue at `now`; a
/// finish after `now` counts as recent.
bool overdue(Date finished, Date now);

/// Everything the dashboard's status texts and warnings are made of.
struct DashboardFacts {
  bool hasArchive = false;
  bool archiveOnline = true;
  /// The archive is not unplugged but does not answer.
  bool archiveAnswersNot = false;
  /// Why the archive cannot work now, in the words of its card
  /// (`storeStateWord`, `storeUnavailable`); read only while it is not online.
  std::string archiveStateWord = "offline";
  std::string archiveAway;
  bool hasBackup = false;
  /// How many backups there are, and the names of those that are there but
  /// do not answer (an unplugged backup is the usual state of a drive kept
  /// in a drawer and no problem).
  std::size_t backupCount = 0;
  std::vector<std::string> silentBackups;
  bool noBackupAnswers() const { return !silentBackups.empty() && silentBackups.size() >= backupCount; }
  ArchiveOverview archive;
  BackupReport backup;
  std::optional<Date> lastBackup;
  OrrinStats stats;
  Date now = 0;
};

/// The value of the tile "Archiv": "nicht festgelegt", the archive's state
/// word ("offline", "antwortet nicht", ...) or the file count with grouping
/// and " Dateien".
std::string archiveStatus(const DashboardFacts& facts);
StatusTint archiveTint(const DashboardFacts& facts);
/// The value of the tile "Backup": "fehlt", "antwortet nicht" when no
/// backup answers, "–" or the share backed up, rounded half away from zero,
/// and " % gesichert".
std::string backupStatus(const DashboardFacts& facts);
StatusTint backupTint(const DashboardFacts& facts);
/// The tint of the tile "Letzte Sicherung".
StatusTint backupAgeTint(const DashboardFacts& facts);
/// The warnings, always in the same order; counts grouped as the tiles are.
std::vector<StatusItem> warningItems(const DashboardFacts& facts);

/// The second line of a dashboard source row. `startedText` is the run's
/// start, already written as a date.
std::string sourceRowSubtitle(SourceKind kind, const std::optional<ScanRun>& lastRun, const std::string& startedText);

/// The count of the running-job line: "p" or "p von t", without grouping.
std::string jobCountText(std::int64_t processed, std::int64_t total);
/// The caption below the tiles; the unhashed count with grouping.
std::string figuresCaption(std::int64_t unhashed);

}  // namespace orrin
