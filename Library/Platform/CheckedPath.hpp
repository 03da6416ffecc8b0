#pragma once
// The one way a stored relative path is joined to a root: absolute paths,
// empty, "." and ".." components and NUL bytes are refused, so no stored or
// foreign name can lead outside the root.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orrin {

/// root + relPath ("/"-separated), or nothing when relPath could leave root.
std::optional<std::filesystem::path> joinChecked(const std::filesystem::path& root, std::string_view relPath);

}  // namespace orrin
