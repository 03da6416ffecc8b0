#include "Storage/ArchiveImporter.hpp"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "Core/Models.hpp"
#include "Platform/ReadOnlyFile.hpp"
#include "ScannerEngine/DirectoryScanner.hpp"

namespace orrin {

namespace {

std::atomic<int> processorOverride{0};

int affinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

}  // namespace

int ArchiveImporter::maxBlockingTasks() {
  static const int processors = affinityProcessors();
  const int p = processorOverride.load() > 0 ? processorOverride.load() : processors;
  return std::max(1, p - 2);
}

void ArchiveImporter::overrideProcessorCountForTesting(std::optional<int> processors) {
  processorOverride = processors.value_or(0);
}

void ArchiveImporter::download(const std::filesystem::path& url) {
  const ReadOnlyFile file(url);
  if (!file) throw std::system_error(errno, std::generic_category(), "Datei lässt sich nicht öffnen");
  char byte;
  while (::read(file.descriptor(), &byte, 1) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "Lesefehler");
  }
  if (DirectoryScanner::isPlaceholderNow(url))
    throw OrrinError::sourceUnavailable(url.filename().string() + " ist weiterhin nur in der Cloud");
}

}  // namespace orrin
