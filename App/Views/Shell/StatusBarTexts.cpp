/*
 * Builds the two texts of a running job from its progress and the time passed in. The detail line
 * collects its parts in a list and joins them at the end, so optional parts leave no stray
 * separator.
 */
#include "Views/Shell/StatusBarTexts.hpp"

#include <chrono>
#include <vector>

#include "Core/Counted.hpp"
#include "Views/Shell/TransferProgressTexts.hpp"

namespace orrin::StatusBarTexts {

std::string jobLine(const Job& job) { return job.title + " – " + std::string(text(job.progress.phase)); }

std::string detailLine(const Job& job, Clock::TimePoint now) {
  // Cancelling replaces the whole line, counts and rates included.
  if (job.cancelling) return "wird abgebrochen …";
  const auto& progress = job.progress;
  std::vector<std::string> parts;
  // A total below 1 means the amount is not known, so only the processed count is shown.
  parts.push_back(progress.total < 1 ? groupedCount(progress.processed) + " verarbeitet"
                                     : groupedCount(progress.processed) + " von " + groupedCount(progress.total));
  // Asked once, so that the rates and the estimate agree about a stall.
  const bool still = job.standsStill(now);
  if (progress.transfer) {
    parts.push_back("Lesen " + TransferProgressTexts::rate(job.readRate, still));
    parts.push_back("Schreiben " + TransferProgressTexts::rate(job.writeRate, still));
  }
  parts.push_back(TransferProgressTexts::duration(Clock::Duration(now - job.startedAt).count()));
  // All counted while the job still works (the analysis groups and saves
  // after its last item): no estimate that has run out.
  const bool allCounted = progress.total >= 1 && progress.processed >= progress.total &&
                          (!progress.transfer || progress.transfer->doneBytes >= progress.transfer->totalBytes);
  // Completion is tested first, so a job at 120 of 120 that stands still reads as finishing, not
  // as stalled. With a transfer, its bytes must be complete too. If no branch applies, the line
  // has no estimate.
  if (allCounted)
    parts.push_back("wird abgeschlossen …");
  else if (still)
    parts.push_back("Restzeit unbekannt");
  else if (const auto remaining = job.remaining(now))
    parts.push_back("noch ≈ " + TransferProgressTexts::duration(*remaining));
  std::string line;
  for (const auto& part : parts) line += (line.empty() ? "" : " · ") + part;
  return line;
}

}  // namespace orrin::StatusBarTexts
