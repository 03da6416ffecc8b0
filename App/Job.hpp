#pragma once
// The one running job as the status bar and the progress card show it: its
// title, the last accepted progress report and transfer rates smoothed from
// the reports' byte counters.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Core/Models.hpp"
#include "Core/TransferMeter.hpp"
#include "Platform/Clock.hpp"

namespace orrin {

/// What a finished job reports: its German result sentence, and whether it
/// is a warning (nothing of what was asked was done, or problems were found).
struct JobResult {
  std::string text;
  bool warning = false;

  // Implicit: a work that returns a plain sentence reports a success.
  JobResult(std::string text, bool warning = false) : text(std::move(text)), warning(warning) {}  // NOLINT
  JobResult(const char* text) : text(text) {}                                                      // NOLINT
};

struct Job {
  std::string title;
  ScanProgress progress;
  Clock::TimePoint startedAt;
  /// Tells this job's progress reports from those of earlier jobs, which
  /// may still be on their way to the UI thread.
  std::uint64_t serial = 0;
  /// The user asked it to stop; it ends at its next check, or, stuck in a
  /// call on a storage place that does not answer, as not reachable.
  bool cancelling = false;
  double readRate = 0;   ///< bytes per second
  double writeRate = 0;  ///< bytes per second
  double doneRate = 0;   ///< completed bytes per second
  std::optional<std::pair<Clock::TimePoint, TransferMeter::Snapshot>> sample;
  /// When a byte counter last rose (or the first sample was taken).
  std::optional<Clock::TimePoint> movedAt;

  /// A transfer whose counters stand still this long moves at no rate.
  static constexpr Clock::Duration stillAfter{2.0};
  /// A transfer whose counters stand still this long, while its stores
  /// answer, hangs on its file (a failing disk, a page locked for good).
  static constexpr Clock::Duration stuckAfter{60.0};
  /// Items done in less time than this give no rate to estimate from.
  static constexpr Clock::Duration itemRateAfter{1.0};

  /// Rates and sample are measurements, not part of what the job is.
  bool operator==(const Job& other) const {
    return title == other.title && startedAt == other.startedAt && progress == other.progress &&
           cancelling == other.cancelling;
  }

  /// Seconds still to go: from the completed-byte rate when the transfer
  /// knows its size (none while that rate is 0), else from the items done
  /// so far once they took `itemRateAfter` (not clamped: more items than
  /// announced give a negative figure); none without totals.
  std::optional<double> remaining(Clock::TimePoint now) const;
  /// Whether the transfer's byte counters have not risen for `after` by
  /// `now`, whether or not reports still come.
  bool standsStill(Clock::TimePoint now, Clock::Duration after = stillAfter) const;

  /// Turns the byte counters of the current report into rates, at most
  /// once per 0.4 s, smoothing each new figure by 0.2 against 0.8 of the
  /// old; once no counter has risen for `stillAfter`, every rate is 0.
  void measure(Clock::TimePoint now);
};

}  // namespace orrin
