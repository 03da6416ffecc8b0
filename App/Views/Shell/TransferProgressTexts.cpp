/*
 * Turns the figures of a copying job into the short texts that the progress displays show. Figures
 * without a sensible value become a dash instead of a misleading number, and a job without a
 * transfer snapshot falls back on item counts or zeros.
 */
#include "Views/Shell/TransferProgressTexts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Formatting.hpp"

namespace orrin {

namespace {

constexpr const char* dash = "–";

}  // namespace

std::string TransferProgressTexts::rate(double bytesPerSecond, bool still) {
  if (still) return "0 B/s";
  // Written so that NaN fails both comparisons and ends up here too.
  if (!(bytesPerSecond > 0 && bytesPerSecond < 1e15)) return dash;
  // The fraction is cut off, not rounded: 1536.9 counts as 1536 bytes per second.
  return fileByteCount(static_cast<std::int64_t>(bytesPerSecond)) + "/s";
}

std::string TransferProgressTexts::duration(double seconds) {
  if (!(std::isfinite(seconds) && seconds >= 0 && seconds < 10'000'000)) return dash;
  const auto whole = static_cast<long long>(std::round(seconds));
  char text[32];
  // Hours are not wrapped into days: 3725.4 s rounds to 3725 and gives "1:02:05", while 100 hours
  // read "100:00:00".
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::optional<double> TransferProgressTexts::fraction(const ScanProgress& progress) {
  // A total of zero would divide by zero, so such a transfer is measured by its items below.
  if (const auto& t = progress.transfer; t && t->totalBytes > 0)
    return static_cast<double>(t->doneBytes) / static_cast<double>(t->totalBytes);
  return progress.fraction();
}

std::string TransferProgressTexts::percent(double fraction) {
  // Bounded so that a wildly wrong total cannot overflow the integer.
  const double share = std::clamp(fraction * 100, -1e15, 1e15);
  // Rounds to the nearest whole, so 0.996 already reads "100 %" before the job is done.
  return groupedCount(std::llround(share)) + " %";
}

std::string TransferProgressTexts::files(const ScanProgress& progress) {
  return groupedCount(progress.processed) + " / " + groupedCount(progress.total);
}

std::string TransferProgressTexts::volume(const ScanProgress& progress) {
  const auto snapshot = progress.transfer.value_or(TransferMeter::Snapshot{});
  return fileByteCount(snapshot.doneBytes) + " / " + fileByteCount(snapshot.totalBytes);
}

std::string TransferProgressTexts::remaining(std::optional<double> seconds, bool still) {
  if (still) return "unbekannt";
  return seconds ? "≈ " + duration(*seconds) : "wird ermittelt";
}

}  // namespace orrin
