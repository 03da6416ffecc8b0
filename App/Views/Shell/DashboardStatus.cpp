/*
 * Turns dashboard facts, scan runs and plain counts into the German texts, tints and warning rows
 * of the dashboard. Age is judged against facts.now rather than a clock. For the archive and the
 * backup, text and tint come from separate functions that test absence first, then silence, then
 * counts, so a changed condition in one usually belongs in the other. warningItems reads the same
 * facts but collects whatever applies instead of stopping at the first match.
 */
#include "Views/Shell/DashboardStatus.hpp"

#include <algorithm>
#include <cmath>

#include "Formatting.hpp"
#include "Core/Counted.hpp"

namespace orrin {

using std::to_string;

// Shared by the age tint and the age warning, so both switch at the same second: a difference of
// 2,592,000 is still in time, 2,592,001 is not.
bool overdue(Date finished, Date now) { return now - finished > checkInterval; }

std::string archiveStatus(const DashboardFacts& facts) {
  if (!facts.hasArchive) return "nicht festgelegt";
  // Silence wins over the state word, so archiveStateWord does not matter while archiveAnswersNot
  // is set.
  if (!facts.archiveOnline) return facts.archiveAnswersNot ? "antwortet nicht" : facts.archiveStateWord;
  return groupedCount(facts.archive.files) + " " + std::string(forCount(facts.archive.files, "Datei", "Dateien"));
}

StatusTint archiveTint(const DashboardFacts& facts) {
  if (!facts.hasArchive || !facts.archiveOnline) return StatusTint::danger;
  // One sum is enough because a single problem of either kind changes the tint: 0 damaged, 2
  // mismatches and 1 missing give 3, a warning.
  const auto problems = facts.archive.damaged + facts.archive.mismatches + facts.archive.missing;
  return problems <= 0 ? StatusTint::ok : StatusTint::warning;
}

std::string backupStatus(const DashboardFacts& facts) {
  if (!facts.hasBackup) return "fehlt";
  if (facts.noBackupAnswers()) return "antwortet nicht";
  // Also guards the division below: without archive contents there is no share to show.
  if (facts.backup.archiveContents <= 0) return "–";
  // Multiplied first, so that shares such as 1 of 200 are exact halves.
  const double share =
      static_cast<double>(facts.backup.backedUp) * 100.0 / static_cast<double>(facts.backup.archiveContents);
  // 1 of 200 gives 0.5 and rounds to 1; 999 of 1000 gives 99.9, rounds to 100 and is then held at
  // 99.
  auto percent = static_cast<std::int64_t>(std::round(share));
  // Never all while one content lacks its backup.
  if (facts.backup.backedUp < facts.backup.archiveContents) percent = std::min<std::int64_t>(percent, 99);
  return to_string(percent) + " % gesichert";
}

StatusTint backupTint(const DashboardFacts& facts) {
  if (!facts.hasBackup || facts.noBackupAnswers()) return StatusTint::danger;
  // Here fewer backups are silent than exist. With two backups, one silent is a warning, while two
  // silent have already returned danger.
  if (!facts.silentBackups.empty()) return StatusTint::warning;
  return facts.backup.backedUp < facts.backup.archiveContents ? StatusTint::warning : StatusTint::ok;
}

StatusTint backupAgeTint(const DashboardFacts& facts) {
  // The empty case is tested first because the date is dereferenced right after; no backup so far
  // tints like an overdue one.
  if (!facts.lastBackup || overdue(*facts.lastBackup, facts.now)) return StatusTint::warning;
  return StatusTint::ok;
}

// The checks are independent, so one state can add several rows, and the order of the pushes is
// the order returned. With nothing to report the vector is empty.
std::vector<StatusItem> warningItems(const DashboardFacts& facts) {
  std::vector<StatusItem> items;
  const auto& stats = facts.stats;
  if (facts.hasArchive && !facts.archiveOnline)
    items.push_back({facts.archiveAnswersNot ? "Archiv " + facts.archiveAway + " – Verbindung prüfen"
                                             : "Archiv " + facts.archiveAway,
                     "externaldrive.badge.xmark", StatusTint::danger});
  for (const auto& name : facts.silentBackups)
    items.push_back({"Backup „" + name + "“ antwortet nicht – Verbindung prüfen", "externaldrive.badge.xmark",
                     StatusTint::danger});
  if (stats.damaged > 0)
    items.push_back({counted(stats.damaged, "beschädigter Inhalt", "beschädigte Inhalte") + " (Archiv › Qualität)", "exclamationmark.triangle",
                     StatusTint::danger});
  if (stats.hashMismatches > 0)
    items.push_back({counted(stats.hashMismatches, "Datei", "Dateien") + " seit der letzten Prüfung verändert", "xmark.seal",
                     StatusTint::danger});
  if (facts.archive.missing > 0)
    items.push_back({counted(facts.archive.missing, "Archivdatei", "Archivdateien") + " nicht mehr gefunden – nichts wurde gelöscht",
                     "questionmark.folder", StatusTint::danger});
  if (!facts.hasBackup) items.push_back({"Keine zweite Sicherung eingerichtet", "lock.slash", StatusTint::warning});
  // The condition keeps the difference positive: 120 contents with 100 backed up report 20.
  if (facts.backup.backedUp < facts.backup.archiveContents)
    items.push_back({counted(facts.backup.archiveContents - facts.backup.backedUp, "Archivinhalt", "Archivinhalte") + " ohne Backup",
                     "shield.slash", StatusTint::warning});
  if (facts.lastBackup && overdue(*facts.lastBackup, facts.now))
    items.push_back({"Letzte Sicherung älter als 30 Tage", "clock.badge.exclamationmark", StatusTint::warning});
  if (stats.placeholders > 0)
    items.push_back({groupedCount(stats.placeholders) + " Cloud-Platzhalter werden nicht gelesen", "icloud.slash",
                     StatusTint::secondary});
  return items;
}

std::string sourceRowSubtitle(SourceKind kind, const std::optional<ScanRun>& lastRun, const std::string& startedText) {
  std::string text(title(kind));
  if (!lastRun) return text + " · noch nicht gescannt";
  // A scan that could not read every folder says so, as the source's card does.
  text += " · letzter Lauf " + startedText + " · " +
          scanRunStatus(*lastRun);
  if (lastRun->coverage == "limited") text += " · eingeschränkter Zugriff";
  return text + " · " + counted(lastRun->filesSeen, "Datei", "Dateien");
}

std::string jobCountText(std::int64_t processed, std::int64_t total) {
  // A total of zero or less counts as unknown, so 40 of 0 reads just "40".
  if (total <= 0) return groupedCount(processed);
  return groupedCount(processed) + " von " + groupedCount(total);
}

std::string figuresCaption(std::int64_t unhashed) {
  std::string text = "Fotos und Videos zählen eindeutige, geprüfte Inhalte über alle Speicherorte. ";
  // The word forms bring their own leading space, since groupedCount supplies the number alone.
  if (unhashed >= 1) text += groupedCount(unhashed) + std::string(forCount(unhashed, " Datei hat", " Dateien haben")) + " noch keine Prüfsumme.";
  return text;
}

}  // namespace orrin
