#pragma once
// The texts of a copying job's progress: byte rates, durations and the
// overall share. Free of Qt, so the status bar and the progress card show
// the same texts and tables check them.

#include <optional>
#include <string>

#include "Core/Models.hpp"

namespace orrin {

struct TransferProgressTexts {
  /// "0 B/s" for a transfer that stands still; else "–" for no rate, a
  /// negative or absurd one, or the whole bytes per second as a file size and "/s".
  static std::string rate(double bytesPerSecond, bool still = false);
  /// "H:MM:SS" of the rounded seconds; "–" when negative, not finite or 10,000,000 s and more.
  static std::string duration(double seconds);
  /// The share done, from the bytes when the size of the transfer is known,
  /// else from the items; none without either. Not clamped.
  static std::optional<double> fraction(const ScanProgress& progress);
  /// The share as whole percent, which may exceed 100: "130 %".
  static std::string percent(double fraction);
  /// "Dateien": processed / total.
  static std::string files(const ScanProgress& progress);
  /// "Datenmenge": done / total bytes; a missing snapshot counts as zero.
  static std::string volume(const ScanProgress& progress);
  /// "Verbleibend": "unbekannt" while the transfer stands still, else "≈ "
  /// and the duration, or "wird ermittelt" without an estimate yet.
  static std::string remaining(std::optional<double> seconds, bool still = false);
};

}  // namespace orrin
