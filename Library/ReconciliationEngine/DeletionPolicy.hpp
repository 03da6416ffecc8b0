#pragma once
// Whether a deletion in a cloud source may happen at all: the rule that a
// content is safely kept only with an archive copy and a backup copy on
// physically different devices. It sits below the database, which applies
// the rule to the device ids stored with the sources.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"

namespace orrin {

namespace DeletionPolicy {

/// One verified copy of a content: the kind of the source it lies in and the
/// identity of the device behind that source ("local:…", "remote:…").
struct CopyDescriptor {
  SourceKind kind = SourceKind::nas;
  std::optional<std::string> deviceID;

  bool operator==(const CopyDescriptor&) const = default;
};

/// False for an absent id, an empty one and a bare prefix ("local:",
/// "remote:"): such an id names no device, and two of them being equal or
/// different says nothing about where the copies lie.
bool isKnownDevice(const std::optional<std::string>& deviceID);

/// True when some archive (`nas`) copy and some `backup` copy lie on known
/// devices that differ. Copies of other kinds and copies on unknown devices
/// do not count.
bool isSeparated(const std::vector<CopyDescriptor>& copies);

/// The device of an archive or backup as last looked up.
struct StoreDevice {
  std::optional<std::string> id;
  /// The system was asked and could not tell the device (a RAM or virtual
  /// file system, a loop device without hardware): scanning again will not
  /// make it known.
  bool unidentifiable = false;

  bool operator==(const StoreDevice&) const = default;
};

/// The device of a store as its scans recorded it: a scan stores what the
/// system tells, so a store scanned without a known device cannot be
/// identified, and scanning it again will not help.
StoreDevice recordedDevice(const std::optional<std::string>& deviceID, bool scanned);

/// Why no removal can be protected with the archive and backups on these
/// devices, as a German sentence that says what to do.
struct SeparationObstacle {
  std::string text;
  /// True when no removal can pass whatever the copies are (no backup, every
  /// backup on the archive's device, a device that cannot be identified);
  /// false when a device is only not known yet.
  bool certain = false;

  bool operator==(const SeparationObstacle&) const = default;
};

/// Nothing when some backup lies on a known device other than the archive's.
std::optional<SeparationObstacle> separationObstacle(const StoreDevice& archive,
                                                     const std::vector<StoreDevice>& backups);

}  // namespace DeletionPolicy

}  // namespace orrin
