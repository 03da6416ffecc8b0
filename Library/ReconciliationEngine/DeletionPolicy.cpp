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
  return archive.size() > 1 || backup.size() > 1 || *archive.begin() != *backup.begin();
}

std::optional<SeparationObstacle> separationObstacle(const std::optional<std::string>& archiveDevice,
                                                     const std::vector<std::optional<std::string>>& backupDevices) {
  std::vector<CopyDescriptor> copies{{SourceKind::nas, archiveDevice}};
  bool unknown = !isKnownDevice(archiveDevice);
  for (const auto& device : backupDevices) {
    copies.push_back({SourceKind::backup, device});
    unknown = unknown || !isKnownDevice(device);
  }
  if (isSeparated(copies)) return std::nullopt;
  if (backupDevices.empty())
    return SeparationObstacle{"Kein Backup eingerichtet – ein Backup auf einem eigenen Datenträger einrichten und "
                              "auffüllen.",
                              true};
  if (unknown)
    return SeparationObstacle{"Das Gerät von Archiv oder Backup ist noch unbekannt – beide scannen, dann erneut "
                              "versuchen.",
                              false};
  return SeparationObstacle{"Das Backup liegt auf demselben Gerät wie das Archiv – ein Backup auf einem eigenen "
                            "Datenträger einrichten.",
                            true};
}

}  // namespace DeletionPolicy

}  // namespace orrin
