#include "Views/Dashboard/BackupStatus.hpp"

#include "Formatting.hpp"

namespace orrin {

StatusItem separationHint(const std::optional<DeletionPolicy::StoreDevice>& archive,
                          const DeletionPolicy::StoreDevice& backup) {
  if (archive && DeletionPolicy::isKnownDevice(archive->id) && DeletionPolicy::isKnownDevice(backup.id)) {
    if (*archive->id == *backup.id)
      return {"Backup liegt auf demselben Gerät wie das Archiv. Das ist keine unabhängige Sicherung.",
              "exclamationmark.triangle.fill", StatusTint::danger};
    // The recorded identifiers mean nothing to the user; the words say it all.
    return {"Unabhängig: anderes Gerät als das Archiv",
            "checkmark.shield", StatusTint::ok};
  }
  // A device that cannot be identified is not waited for: the removals'
  // advice says what helps, and so does the card.
  if (archive)
    if (const auto obstacle = DeletionPolicy::separationObstacle(*archive, {backup}); obstacle && obstacle->certain)
      return {obstacle->text + " Ohne Nachweis gilt das Backup nicht als unabhängig.", "exclamationmark.triangle",
              StatusTint::warning};
  return {"Gerät noch unbekannt – wird beim Scan von Archiv und Backup ermittelt. Ohne Nachweis gilt das Backup "
          "nicht als unabhängig.",
          "questionmark.circle", StatusTint::secondary};
}

StatusItem checkHint(std::optional<Date> finished, Date now, const std::string& finishedText) {
  if (!finished)
    return {"Noch nie vollständig geprüft – „Scannen“ ausführen.", "clock.badge.questionmark", StatusTint::warning};
  const std::string text = "Zuletzt geprüft bzw. gesichert: " + finishedText;
  if (overdue(*finished, now))
    return {text + " – älter als 30 Tage, bitte erneut prüfen", "clock.badge.exclamationmark", StatusTint::warning};
  return {text, "clock", StatusTint::secondary};
}

std::string copyTitle(std::optional<std::int64_t> count, std::int64_t bytes, bool answers) {
  // Complete only on the word of a backup that answers and of current figures.
  if (!count || (*count < 1 && !answers)) return "Fehlende ins Backup kopieren";
  if (*count < 1) return "Backup ist vollständig";
  const auto n = *count;
  return groupedCount(n) + " fehlende ins Backup kopieren (" + fileByteCount(bytes) + ")";
}

std::string restoreTitle(std::int64_t count) {
  if (count < 1) return "Nichts wiederherzustellen";
  return groupedCount(count) + " wiederherstellen";
}

BackupButtons backupButtons(const BackupSituation& s) {
  const bool idle = !s.jobRuns;
  const bool both = s.online && s.hasArchive && s.archiveOnline;
  return {.scan = idle && s.online,
          .verify = idle && s.online,
          .copy = idle && both && s.toBackup > 0,
          .restore = idle && both && s.toRestore > 0};
}

}  // namespace orrin
