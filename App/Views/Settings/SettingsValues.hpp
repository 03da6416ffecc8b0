#pragma once
// The numbers and sentences of the settings screen, without widgets: the
// slider's steps of the similarity threshold and the texts built from values.

#include <optional>
#include <string>

namespace orrin::SettingsValues {

/// The threshold moves in steps of 0.05 from 0.10 to 0.80: 14 steps.
inline constexpr double thresholdStep = 0.05;
inline constexpr int thresholdTicks = 14;

/// The slider position nearest to the threshold (clamped into the range).
int thresholdTick(double threshold);
/// The threshold of a slider position, exact to two decimals.
double thresholdAt(int tick);
/// Two decimals with a point, whatever the locale: "0.35".
std::string thresholdText(double threshold);

/// The caption under the import parallelism with the machine's limit.
std::string importCaption(int maxBlockingTasks);

/// The subject, then " – " and the detail when there is one.
std::string auditText(const std::string& subject, const std::optional<std::string>& detail);

}  // namespace orrin::SettingsValues
