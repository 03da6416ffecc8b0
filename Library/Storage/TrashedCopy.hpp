#pragma once
// A copy of an archive or backup that a removal of this program moved to
// the trash, recognised by its bytes: a removal run that finds the copy
// gone and an inventory that misses it both book it as removed, never as
// missing.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "Core/Models.hpp"
#include "Platform/Trash.hpp"

namespace orrin {

struct TrashedCopy {
  Trash::Entry entry;
  std::int64_t size = 0;  ///< bytes read of it
};

/// The first of `entries` whose info records a removal of an archive or
/// backup copy by this program ("duplicate.remove", "cleanup.remove") and
/// whose file is a regular file holding the content `sha`; nothing when none
/// does. A file another program trashed is gone, not removed by us; an
/// unreadable entry proves nothing. Throws `CancellationError`.
std::optional<TrashedCopy> trashedCopyWith(const std::vector<Trash::Entry>& entries, const Bytes& sha,
                                           std::stop_token stop);

}  // namespace orrin
