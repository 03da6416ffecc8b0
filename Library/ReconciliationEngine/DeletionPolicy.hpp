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

}  // namespace DeletionPolicy

}  // namespace orrin
