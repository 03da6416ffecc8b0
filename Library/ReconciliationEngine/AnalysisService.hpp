#pragma once
// The archive-wide analysis: groups every analysed content into captures,
// and finds visually similar images by printing every intact image that has
// no print of the current revision and matching all prints in capture-time
// order. Keeps no state between calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase.hpp"
#include "MediaEngine/Thumbnailer.hpp"

namespace orrin {

class AnalysisService {
 public:
  /// A readable file holding the content, or nothing. Called from several
  /// threads at once.
  using Resolve = std::function<std::optional<std::filesystem::path>(std::int64_t contentID)>;
  using Progress = std::function<void(const ScanProgress&)>;

  static constexpr std::int64_t pageSize = 2000;
  static constexpr double window = 120.0;

  /// The picture of a file at most the given size; called from several
  /// threads at once.
  using Picture = std::function<std::optional<Bitmap>(const std::filesystem::path&, int maxPixelSize)>;

  explicit AnalysisService(OrrinDatabase& db, Picture picture = Thumbnailer::thumbnail)
      : db_(&db), picture_(std::move(picture)) {}

  /// Groups every content and stores the captures; returns the number of
  /// groups, single contents included.
  std::int64_t groupCaptures();

  /// Prints the images that need it, `parallelism` at a time in lock-step
  /// batches (each stored before the next starts; a content that cannot be
  /// printed gets an empty print, not retried until the revision changes),
  /// then replaces the stored visual pairs with the pairs at most
  /// `threshold` apart. Returns their number. A stop ends the call with
  /// CancellationError before a batch or a page; stored pairs then stay.
  std::int64_t findVisualDuplicates(double threshold, int parallelism, const Resolve& resolve,
                                    const Progress& progress, std::stop_token stop = {});

 private:
  OrrinDatabase* db_;
  Picture picture_;
};

}  // namespace orrin
