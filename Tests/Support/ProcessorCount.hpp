#pragma once
// A processor count of the test's choosing for the importer's task limits.

#include <optional>

#include "Storage/ArchiveImporter.hpp"

namespace orrin::test {

/// Replaces the processor count for one test and always restores the real one.
struct ProcessorCount {
  explicit ProcessorCount(int processors) { ArchiveImporter::overrideProcessorCountForTesting(processors); }
  ~ProcessorCount() { ArchiveImporter::overrideProcessorCountForTesting(std::nullopt); }
  ProcessorCount(const ProcessorCount&) = delete;
  ProcessorCount& operator=(const ProcessorCount&) = delete;
};

}  // namespace orrin::test
