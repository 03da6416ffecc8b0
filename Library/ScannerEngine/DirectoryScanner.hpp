#pragma once
// Batched enumeration of a source folder, and the placeholder and
// network-volume tests made before any file is read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Database/OrrinDatabase+Models.hpp"
#include "Platform/PlaceholderProbe.hpp"

namespace orrin {

class DirectoryScanner {
 public:
  struct Result {
    std::int64_t mediaCount = 0;         ///< entries handed over in batches
    std::vector<std::string> jsonPaths;  ///< collected JSON files, in walk order
    std::int64_t errors = 0;             ///< unreadable folders and entries

    bool operator==(const Result&) const = default;
  };

  using BatchHandler = std::function<void(std::vector<ScannedEntry>)>;

  /// Names skipped with everything below them, compared exactly: metadata
  /// and recycle folders of network storage and other systems.
  static constexpr std::array<std::string_view, 9> excludedNames{
      "@eaDir", "#recycle", "#snapshot", "@Recycle", "@Recently-Snapshot",
      ".@__thumb", "$RECYCLE.BIN", "System Volume Information", "lost+found"};

  /// Files `placeholders` declares (none: no file) are recorded as placeholders.
  explicit DirectoryScanner(int batchSize = 500, bool collectJSON = false,
                            std::shared_ptr<const PlaceholderProbe> placeholders = nullptr);

  /// Walks the tree below `root` and hands every recorded file to
  /// `onBatch` in batches of `batchSize` (the rest at the end), waiting for
  /// each call; what `onBatch` throws passes through. Folders are read in
  /// byte-wise name order, depth first; symbolic links are neither followed
  /// nor recorded. An unreadable folder or entry counts as an error and the
  /// walk goes on. Throws OrrinError::sourceUnavailable when `root` cannot
  /// be opened as a folder, and CancellationError once `stop` is requested
  /// (observed between entries and before every hand-over; a pending batch
  /// is then dropped).
  Result scan(const std::filesystem::path& root, const BatchHandler& onBatch,
              std::stop_token stop = {}) const;

  int batchSize() const { return batchSize_; }
  bool collectJSON() const { return collectJSON_; }

  /// Whether the file's content is not on the disk now. Always false on a
  /// network volume (`network`), and whenever `probe` (none: no file) does
  /// not say otherwise.
  static bool isPlaceholderNow(const PlaceholderProbe* probe, const std::filesystem::path& path,
                               bool network = false);

  /// Whether `path` lies on a file system that reaches over the network;
  /// false when the mount cannot be determined.
  static bool isNetworkVolume(const std::filesystem::path& path);

 private:
  int batchSize_;
  bool collectJSON_;
  std::shared_ptr<const PlaceholderProbe> placeholders_;
};

}  // namespace orrin
