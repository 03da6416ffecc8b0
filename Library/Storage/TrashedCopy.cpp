/*
 * Filters trash entries by their recorded action before opening any file, so only store removals
 * cost a full read and hash, and stops at the first whose digest equals the wanted one.
 */
#include "Storage/TrashedCopy.hpp"

#include <fcntl.h>

#include "HashEngine/FileHasher.hpp"
#include "Platform/ReadOnlyFile.hpp"

namespace orrin {

namespace {

bool isStoreRemoval(const Trash::Entry& entry) {
  return entry.removal && (entry.removal->action == "duplicate.remove" || entry.removal->action == "cleanup.remove");
}

}  // namespace

std::optional<TrashedCopy> trashedCopyWith(const std::vector<Trash::Entry>& entries, const Bytes& sha,
                                           std::stop_token stop) {
  for (const auto& entry : entries) {
    if (!isStoreRemoval(entry)) continue;
    try {
      const auto file = openRegularForReading(entry.placed.file);
      ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      const auto read = FileHasher::sha256(file.get(), nullptr, stop);
      if (read.sha256 == sha) return TrashedCopy{entry, read.size};
    } catch (const CancellationError&) {
      // Rethrown ahead of the general handler, so a stopped search isn't taken for an unreadable
      // entry and reported as no match.
      throw;
    } catch (const std::exception&) {
      // Not a regular file, or unreadable: no proof of the removal.
    }
  }
  return std::nullopt;
}

}  // namespace orrin
