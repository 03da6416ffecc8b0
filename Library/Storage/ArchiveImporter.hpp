#pragma once
// The importer of missing files into the archive. For now: the cap on
// blocking file tasks shared by every task window, and the download of a
// cloud placeholder before it is read.

#include <filesystem>
#include <optional>

namespace orrin {

class ArchiveImporter {
 public:
  /// max(1, P - 2) for the P processors this process may run on (its CPU
  /// affinity), computed once; every window of file-reading tasks stays
  /// within it.
  static int maxBlockingTasks();
  /// Replaces the processor count for tests (nothing: back to the real one).
  static void overrideProcessorCountForTesting(std::optional<int> processors);

  /// Makes a cloud placeholder local before it is hashed or copied: reads
  /// one byte (which makes a sync client fetch the file) and checks that it
  /// is no longer a placeholder. Throws the read's error, or
  /// OrrinError::sourceUnavailable "<name> ist weiterhin nur in der Cloud".
  static void download(const std::filesystem::path& url);
};

}  // namespace orrin
