/*
 * Settles how many processors and blocking tasks to use and which mounts and trash apply, a
 * replaced member winning over the system's own.
 */
#include "Storage/Machine.hpp"

#include <sched.h>

#include <algorithm>

namespace orrin {

namespace {

int readAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails when the kernel's processor mask is wider than cpu_set_t; one processor is then assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

int Machine::affinityProcessors() {
  static const int processors = readAffinity();
  return processors;
}

SourceAccess::Environment Machine::currentMounts() const { return mountsNow ? mountsNow() : mounts; }

// 8 processors give 6 tasks; 1 or 2 still give one.
int Machine::maxBlockingTasks() const { return std::max(1, processors - 2); }

Trash::Mover Machine::trashMover() const {
  if (trash) return trash;
  // Captured by value, so the mover can outlive this Machine.
  return [place = trashFolders()](const std::filesystem::path& file, const Trash::Removal& removal) {
    Trash::moveToTrash(file, *place, removal);
  };
}

bool Machine::trashReaches(const std::filesystem::path& folder) const {
  const auto place = trashFolders();
  return place ? Trash::reaches(folder, *place) : true;
}

std::optional<Trash::Environment> Machine::trashFolders() const {
  if (trashPlace) return trashPlace;
  if (trash) return std::nullopt;
  return Trash::systemEnvironment();
}

}  // namespace orrin
