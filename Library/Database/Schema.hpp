#pragma once
// The archive schema as ordered migration scripts: script n (index n-1)
// takes a database from version n-1 to version n. The current version is
// the number of scripts.

#include <array>
#include <string_view>

namespace orrin::Schema {

extern const std::array<std::string_view, 6> migrations;

inline constexpr int currentVersion = 6;

}  // namespace orrin::Schema
