#pragma once
// Per-user base folders of the freedesktop base-directory layout.

#include <filesystem>

namespace orrin::XdgDirectories {

/// $XDG_DATA_HOME, or ~/.local/share when unset, empty or relative.
/// Throws OrrinError::database when no home folder is known.
std::filesystem::path dataHome();

/// $XDG_CACHE_HOME, or ~/.cache when unset, empty or relative.
std::filesystem::path cacheHome();

}  // namespace orrin::XdgDirectories
