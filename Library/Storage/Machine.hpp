#pragma once
// What the core's file work takes from the machine it runs on. Services and
// runs are handed one; its defaults are the real machine and need no set-up,
// so a test replaces a part for exactly the objects it builds, never for the
// whole process.

#include <functional>
#include <memory>
#include <optional>

#include "Platform/FileStatus.hpp"
#include "Platform/PlaceholderProbe.hpp"
#include "Platform/Trash.hpp"
#include "Storage/SafeCopier.hpp"
#include "Storage/SourceAccess.hpp"

namespace orrin {

struct Machine {
  /// The processors this process may run on: its CPU affinity, read once.
  static int affinityProcessors();

  int processors = affinityProcessors();
  /// Which files are cloud placeholders; none: every file is local.
  std::shared_ptr<const PlaceholderProbe> placeholders;
  /// The system calls of verified copies; empty members are the real ones.
  SafeCopier::SystemCalls systemCalls;
  /// How a removed file reaches the trash; empty: the trash of `trashPlace`.
  Trash::Mover trash;
  /// Where the trash lies; none: the user's. A replaced `trash` without one
  /// leaves no trash folders to sweep or search.
  std::optional<Trash::Environment> trashPlace;
  /// How removals read the attributes of the files they remove; empty:
  /// fstatat.
  FileStatus fileStatus;
  /// The mounted file systems that tell whether a store's folder is the
  /// registered one; none: the system's own.
  SourceAccess::Environment mounts;
  /// The table of `mounts` as it is at the moment of asking; empty: `mounts`.
  /// A test whose share goes away while a job runs changes its answer.
  std::function<SourceAccess::Environment()> mountsNow;

  /// The mounted file systems now: what `mountsNow` answers, else `mounts`.
  /// A job that asks again in the middle of its work whether its store is
  /// still mounted asks this.
  SourceAccess::Environment currentMounts() const;

  /// `trash`, or the mover into the trash of `trashPlace`.
  Trash::Mover trashMover() const;
  /// The trash folders removals sweep and search, if any.
  std::optional<Trash::Environment> trashFolders() const;
  /// Whether a removal below `folder` goes to a trash rather than deleting
  /// outright; a replaced `trash` without a place takes every file.
  bool trashReaches(const std::filesystem::path& folder) const;

  /// max(1, processors - 2): every window of file-reading tasks stays within it.
  int maxBlockingTasks() const;
};

}  // namespace orrin
