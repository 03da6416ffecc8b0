/*
 * Groups captures and finds visually similar contents, taking input from the database and writing
 * results back to it. The duplicate search first computes and saves the prints still needed at the
 * current revision, then reads saved prints in time order and feeds them to one matcher. The
 * second stage sees only what the database returns, so every batch must be saved before it starts.
 * A stop request raises CancellationError between batches or pages.
 */
#include "ReconciliationEngine/AnalysisService.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "Core/WorkWindow.hpp"
#include "MediaEngine/FeaturePrinter.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"

namespace orrin {

namespace {

constexpr const char* printingItem = "Ähnlichkeit berechnen";
constexpr int thumbnailSize = 512;

/// The print of one content; empty when there is no readable file, no
/// thumbnail or no print, so the content is not tried again at this revision.
Bytes printOf(std::int64_t contentID, const AnalysisService::Resolve& resolve,
              const AnalysisService::Picture& picture) {
  try {
    const auto url = resolve(contentID);
    if (!url) return {};
    const auto image = picture(*url, thumbnailSize);
    if (!image) return {};
    return FeaturePrinter::featurePrint(*image);
  } catch (const std::exception&) {
    return {};
  }
}

void requireRunning(std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();
}

}  // namespace

std::int64_t AnalysisService::groupCaptures() {
  const auto output = CaptureGrouper::group(db_->groupingItems());
  db_->applyGrouping(output);
  return static_cast<std::int64_t>(output.groups.size());
}

std::int64_t AnalysisService::findVisualDuplicates(double threshold, int parallelism, const Resolve& resolve,
                                                   const Progress& progress, std::stop_token stop) {
  const auto revision = FeaturePrinter::revision;
  const auto work = db_->contentsNeedingFeaturePrint(revision, -1);
  const auto total = static_cast<std::int64_t>(work.size());
  // Zero or a negative value becomes 1; a step of 0 would keep the batch loop from advancing.
  const int width = std::max(1, parallelism);

  // Lock-step batches: the next starts only once this one is stored.
  if (!work.empty()) {
    WorkWindow window(width);
    // With 10 contents and a width of 4, the batches hold 4, 4 and 2, and progress reports 4, 8
    // and 10.
    for (std::size_t start = 0; start < work.size(); start += static_cast<std::size_t>(width)) {
      requireRunning(stop);
      const std::vector<std::int64_t> batch(work.begin() + static_cast<std::ptrdiff_t>(start),
                                            work.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(work.size(), start + width)));
      // Filled without a lock, so the second callback must not run concurrently with itself.
      std::vector<std::pair<std::int64_t, Bytes>> results;
      // The batch runs to its end even when a stop arrives meanwhile.
      window.run(
          batch, [&](std::int64_t id, std::stop_token) { return printOf(id, resolve, picture_); },
          [&](std::int64_t id, Bytes print) { results.emplace_back(id, std::move(print)); });
      for (const auto& [id, print] : results) db_->saveFeaturePrint(id, revision, print);
      if (progress) {
        ScanProgress report;
        report.phase = ScanProgress::Phase::analyzing;
        report.processed = static_cast<std::int64_t>(start + batch.size());
        report.total = total;
        report.currentItem = printingItem;
        progress(report);
      }
    }
  }

  // One matcher spans all pages, so pairs across a page boundary are found too.
  FeaturePrinter::SlidingMatcher matcher{threshold, window};
  std::vector<VisualPairInput> pairs;
  std::optional<FeaturePrintCursor> cursor;
  requireRunning(stop);
  for (;;) {
    const auto page = db_->featurePrintsInTimeOrder(cursor, pageSize);
    if (page.empty()) break;
    // The id separates prints with equal times, so a page ending among them can resume exactly
    // there.
    cursor = FeaturePrintCursor{page.back().takenAt, page.back().contentID};
    for (const auto& print : page) {
      for (const auto& pair : matcher.add(print.contentID, print.takenAt, print.data))
        pairs.push_back({pair.first, pair.second, pair.distance});
    }
    requireRunning(stop);
  }
  // Reached only after the last page: a cancelled search leaves the previous pairs in place, while
  // one without matches replaces them with an empty list.
  db_->replaceVisualPairs(pairs);
  return static_cast<std::int64_t>(pairs.size());
}

}  // namespace orrin
