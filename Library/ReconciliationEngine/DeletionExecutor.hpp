#pragma once
// The only code that deletes in a cloud source: the preflight of one approved
// deletion request, the confirmation that a content is kept now in the archive
// and in a backup on separate devices (also the gate of the version cleaner),
// and the executor of approved requests. The deletion switch and the policy
// live in DeletionPolicy.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "ReconciliationEngine/DeletionPolicy.hpp"

namespace orrin {

namespace DeletionExecutor {

/// The identity of the device behind a source root as mounted now
/// ("local:…", "remote:…"); nothing when unknown. Callers pass
/// `DeviceIdentity::identify` outside tests.
using DeviceIDFunction = std::function<std::optional<std::string>(const std::filesystem::path& root)>;

// (filled in by the deletion work)

}  // namespace DeletionExecutor

}  // namespace orrin
