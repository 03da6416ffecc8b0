#pragma once
// Hidden temporary names ".tam-<UUID>.tmp". A file under such a name is
// still being written: it ends under its final name, or is what a stopped
// process left behind, which the sweeps recognise by the name.

#include <string>
#include <string_view>

namespace orrin {

inline constexpr std::string_view temporaryPrefix = ".tam-";
inline constexpr std::string_view temporarySuffix = ".tmp";

/// A fresh temporary name ".tam-<UUID>.tmp" (upper-case UUID).
std::string temporaryName();
/// Whether a name has the temporary pattern (exact, case-sensitive).
bool isTemporaryName(std::string_view name);

}  // namespace orrin
