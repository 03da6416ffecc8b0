#pragma once
// A count with its noun in German: the singular exactly for one.

#include <cstdint>
#include <string>
#include <string_view>

namespace orrin {

/// `one` when the count is exactly 1, else `many` ("0 Dateien", "1 Datei").
constexpr std::string_view forCount(std::int64_t count, std::string_view one, std::string_view many) {
  return count == 1 ? one : many;
}

/// An integer with German thousands grouping: "1.234.567".
inline std::string groupedCount(std::int64_t value) {
  const std::string digits = std::to_string(value);
  const std::size_t sign = value < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

/// The count grouped as the figures beside it are, a blank and its noun:
/// "1 Version", "20.000 Dateien".
inline std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
  return groupedCount(count) + " " + std::string(forCount(count, one, many));
}

}  // namespace orrin
