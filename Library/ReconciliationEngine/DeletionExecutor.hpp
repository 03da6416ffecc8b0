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

/// Returns when the content with this id and this 32-byte digest is
/// confirmed now, by re-reading its copies, in the archive and in a backup on
/// separate devices; throws `OrrinError::deletionNotSafe` (or the
/// cancellation) otherwise.
void confirmSeparatedCopies(std::int64_t contentID, const Bytes& sha, OrrinDatabase& db,
                            const DeviceIDFunction& deviceID, std::stop_token stop = {});

// (the preflight and the executor follow here)

}  // namespace DeletionExecutor

}  // namespace orrin
