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

/// The count in plain digits, a blank and its noun: "1 Version", "3 Versionen".
inline std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(forCount(count, one, many));
}

}  // namespace orrin
