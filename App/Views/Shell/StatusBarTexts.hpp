#pragma once
// The texts of the status bar's job row. Free of Qt, so tables check them.

#include <string>

#include "Job.hpp"
#include "Platform/Clock.hpp"

namespace orrin::StatusBarTexts {

/// The job's title and its phase: "Scannen – Dateien erfassen".
std::string jobLine(const Job& job);

/// Count, rates (only with a transfer), elapsed time and the estimate (only
/// when there is one), joined with " · ".
std::string detailLine(const Job& job, Clock::TimePoint now);

}  // namespace orrin::StatusBarTexts
