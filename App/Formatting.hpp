#pragma once
// Number styles shared by the model's sentences and the screens.

#include <QString>

#include <cstdint>
#include <string>

#include "Core/Counted.hpp"
#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"

class QFontMetrics;

namespace orrin {

/// A byte count as a German file size in decimal units: "Null Byte",
/// "512 Byte", "3 KB", "1,5 MB", "2,25 GB" (KB whole, MB one and larger
/// units two fraction digits, trailing zeros dropped).
std::string fileByteCount(std::int64_t bytes);

/// A moment as the abbreviated date with the shortened time of the current
/// locale, in the local time zone: "17. Dez. 2026, 00:04" for German.
QString abbreviatedDateTime(Date date);

/// The widest text `abbreviatedDateTime` gives in the current locale, in
/// `metrics`: a column or field that holds it never breaks a date in two.
int abbreviatedDateTimeWidth(const QFontMetrics& metrics);

/// A scan run's status key in German; an unknown key stays as it is.
std::string scanStatusTitle(const std::string& key);
/// How a run ended as the card says it: a completed run that could not read
/// every folder (its note counts them) is incomplete, not complete.
std::string scanRunStatus(const ScanRun& run);

/// "6000 × 4000", "4032 × 0" without height, "–" without width.
std::string resolutionText(const ContentSummary& content);

/// Whether the run's inventory leaves out what it could not read.
bool scanRunIncomplete(const ScanRun& run);

}  // namespace orrin
