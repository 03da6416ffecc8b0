/*
 * Turns byte counts, dates, scan results and pixel sizes into display text. Sizes are scaled and
 * rounded here with a German decimal comma, while dates follow the current locale's own pattern.
 * The width measurement runs the date formatter itself, so both stay in step when the pattern
 * changes.
 */
#include "Formatting.hpp"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QRegularExpression>

#include "QtConversions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>

namespace orrin {

std::string fileByteCount(std::int64_t bytes) {
  if (bytes == 0) return "Null Byte";
  const bool negative = bytes < 0;
  // Converted before the sign is dropped: negating the smallest 64-bit integer would overflow.
  const double magnitude = std::fabs(static_cast<double>(bytes));
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) return sign + std::to_string(static_cast<std::int64_t>(magnitude)) + " Byte";
  static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t unit = 0;
  double value = magnitude / 1000;
  // The limit is 999.5 because rounding comes later: 999600 bytes are 999.6 KB, which would print
  // as "1000 KB", so they move on to 0.9996 and print as "1 MB".
  while (value >= 999.5 && unit + 1 < units.size()) {
    value /= 1000;
    ++unit;
  }
  const int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  // to_chars ignores the process locale, which Qt sets from the environment.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits).ptr;
  std::string number(text, end);
  // Without a point the zeros belong to the number, as in "150 KB"; with one, "2.50" becomes "2,5"
  // and "2.00" becomes "2".
  if (const auto point = number.find('.'); point != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
    else number[point] = ',';
  }
  return sign + number + " " + units[unit];
}

QString abbreviatedDateTime(Date date) {
  // Qt has no medium date style: the locale's long date without its weekday
  // and with abbreviated month names is one ("d. MMM yyyy", "MMM d, yyyy").
  const QLocale locale;
  // Takes the weekday with the separators around it, stopping at the next day, month, year or
  // quote: "dddd, d. MMMM yyyy" leaves "d. MMMM yyyy".
  static const QRegularExpression weekday(QStringLiteral("[,\\s]*d{3,4}[^dMy']*"));
  auto pattern = locale.dateFormat(QLocale::LongFormat).remove(weekday).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return locale.toString(toDateTime(date), pattern.trimmed() + QStringLiteral(", ") + locale.timeFormat(QLocale::ShortFormat));
}

int abbreviatedDateTimeWidth(const QFontMetrics& metrics) {
  // Month names differ in length; digits share one advance in the theme's fonts.
  int widest = 0;
  for (int month = 1; month <= 12; ++month) {
    // Day 28 exists in every month, and day and hour both take two digits.
    const QDateTime moment(QDate(2026, month, 28), QTime(23, 58));
    widest = std::max(widest, metrics.horizontalAdvance(abbreviatedDateTime(static_cast<Date>(moment.toSecsSinceEpoch()))));
  }
  return widest;
}

std::string scanStatusTitle(const std::string& key) {
  if (key == "completed") return "abgeschlossen";
  if (key == "cancelled") return "abgebrochen";
  if (key == "failed") return "fehlgeschlagen";
  if (key == "running") return "läuft";
  return key;
}

bool scanRunIncomplete(const ScanRun& run) { return run.status == "completed" && run.error.has_value(); }

std::string scanRunStatus(const ScanRun& run) {
  // Comes first because it proves that `error` holds a value, and because the bare status would
  // read as complete.
  if (scanRunIncomplete(run)) return "unvollständig (" + *run.error + ")";
  return scanStatusTitle(run.status);
}

std::string resolutionText(const ContentSummary& content) {
  if (!content.pixelWidth) return "–";
  return std::to_string(*content.pixelWidth) + " × " + std::to_string(content.pixelHeight.value_or(0));
}

}  // namespace orrin
