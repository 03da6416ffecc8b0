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

}  // namespace DeletionPolicy

}  // namespace orrin
