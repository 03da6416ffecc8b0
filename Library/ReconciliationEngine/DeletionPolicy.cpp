/*
 * Decides from device ids alone whether an archive copy and a backup copy lie on different
 * devices, and words the reason when they do not. The yes-or-no test and the explanation share one
 * filter for ids that name no device, so such an id never counts as separate. The explanation runs
 * the stores through that same test first and picks a message only when it fails.
 */
#include "ReconciliationEngine/DeletionPolicy.hpp"

#include <set>

namespace orrin {

namespace DeletionPolicy {

bool isKnownDevice(const std::optional<std::string>& deviceID) {
  return deviceID && !deviceID->empty() && *deviceID != "local:" && *deviceID != "remote:";
}

bool isSeparated(const std::vector<CopyDescriptor>& copies) {
  std::set<std::string> archive;
  std::set<std::string> backup;
  for (const auto& copy : copies) {
    if (!isKnownDevice(copy.deviceID)) continue;
    if (copy.kind == SourceKind::nas) archive.insert(*copy.deviceID);
    if (copy.kind == SourceKind::backup) backup.insert(*copy.deviceID);
  }
  // Some pair differs unless both sides hold one and the same device.
  if (archive.empty() || backup.empty()) return false;
  // With archive {A} and backup {A, B}, the pair A and B differs, so two ids on either side
  // suffice. Dereferencing begin() relies on the empty check above.
  return archive.size() > 1 || backup.size() > 1 || *archive.begin() != *backup.begin();
}

StoreDevice recordedDevice(const std::optional<std::string>& deviceID, bool scanned) {
  // A scanned store with "local:" becomes unidentifiable; the same id before a scan stays merely
  // pending.
  return {deviceID, scanned && !isKnownDevice(deviceID)};
}

std::optional<SeparationObstacle> separationObstacle(const StoreDevice& archive,
                                                     const std::vector<StoreDevice>& backups) {
  std::vector<CopyDescriptor> copies{{SourceKind::nas, archive.id}};
  // A device not looked up yet may still turn out separate; one that cannot
  // be identified never will.
  const auto pending = [](const StoreDevice& store) { return !isKnownDevice(store.id) && !store.unidentifiable; };
  const auto unidentifiable = [](const StoreDevice& store) { return !isKnownDevice(store.id) && store.unidentifiable; };
  bool waiting = pending(archive);
  bool backupUnidentifiable = false;
  // Stays true for an empty list, which returns before this flag is read.
  bool everyBackupUnidentifiable = true;
  for (const auto& backup : backups) {
    copies.push_back({SourceKind::backup, backup.id});
    waiting = waiting || pending(backup);
    backupUnidentifiable = backupUnidentifiable || unidentifiable(backup);
    everyBackupUnidentifiable = everyBackupUnidentifiable && unidentifiable(backup);
  }
  // One separate backup is enough, even when others are pending or unidentifiable, so this
  // precedes every message.
  if (isSeparated(copies)) return std::nullopt;
  if (backups.empty())
    return SeparationObstacle{"Kein Backup eingerichtet – ein Backup auf einem eigenen Datenträger einrichten und "
                              "auffüllen.",
                              true};
  // Scanning helps only where both sides may still become known.
  if (waiting && !unidentifiable(archive) && !everyBackupUnidentifiable)
    return SeparationObstacle{"Das Gerät von Archiv oder Backup ist noch unbekannt – beide scannen, dann erneut "
                              "versuchen.",
                              false};
  // Also reached while the archive is pending if no backup can be identified, since scanning the
  // archive would not help then.
  if (unidentifiable(archive) || backupUnidentifiable) {
    const std::string which = !unidentifiable(archive) ? "des Backups"
                              : backupUnidentifiable   ? "von Archiv und Backup"
                                                       : "des Archivs";
    return SeparationObstacle{"Das Gerät " + which +
                                  " lässt sich auf diesem System nicht bestimmen (etwa ein tmpfs oder ein "
                                  "Loop-Gerät) – Archiv und Backup auf erkennbaren, getrennten Datenträgern "
                                  "einrichten.",
                              true};
  }
  // Here every device is known and all ids are equal.
  return SeparationObstacle{"Das Backup liegt auf demselben Gerät wie das Archiv – ein Backup auf einem eigenen "
                            "Datenträger einrichten.",
                            true};
}

}  // namespace DeletionPolicy

}  // namespace orrin
