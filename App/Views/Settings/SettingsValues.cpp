/*
 * Converts the similarity threshold between its stored value, the slider's whole ticks and its
 * text, and builds the settings screen's sentences from values, all without widgets or state.
 */
#include "Views/Settings/SettingsValues.hpp"

#include <charconv>
#include <cmath>

#include "AppSettings.hpp"
#include "Storage/ArchiveImporter.hpp"

namespace orrin::SettingsValues {

namespace {
constexpr auto& key = AppSettings::visualThreshold;
}

int thresholdTick(double threshold) {
  // Rounds because binary fractions can miss whole ticks: 0.35 less 0.10, divided by 0.05, may
  // fall just under 5, which a plain cast would cut to 4.
  return static_cast<int>(std::lround((key.clamp(threshold) - key.lowest) / thresholdStep));
}

double thresholdAt(int tick) {
  const double value = key.clamp(key.lowest + tick * thresholdStep);
  // 0.1 + 5 × 0.05 is 0.35000000000000003 in binary; the stored value is the one shown.
  return std::round(value * 100.0) / 100.0;
}

std::string thresholdText(double threshold) {
  char buffer[32];
  // to_chars writes no closing zero, so the string is built from the range up to the returned end.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, threshold, std::chars_format::fixed, 2).ptr;
  return {buffer, end};
}

std::string importCaption(int maxBlockingTasks) {
  return "Gilt auch für das Auffüllen der Sicherung. Apple Fotos wird auf " +
         std::to_string(ArchiveImporter::maxParallelism(SourceKind::applePhotos)) +
         " begrenzt, Dateisystem-Quellen (NAS, Festplatte) bis " +
         std::to_string(ArchiveImporter::maxParallelism(SourceKind::externalArchive)) +
         ". Gleichzeitig laufen auf diesem Rechner höchstens " + std::to_string(maxBlockingTasks) +
         " Vorgänge. Höhere Werte belasten NAS und Netzwerk stärker.";
}

std::string auditText(const std::string& subject, const std::optional<std::string>& detail) {
  return detail ? subject + " – " + *detail : subject;
}

}  // namespace orrin::SettingsValues
