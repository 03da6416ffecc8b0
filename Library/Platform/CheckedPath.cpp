/*
 * Appends a slash-separated relative path to a root one component at a time, giving up with
 * nothing at the first unacceptable component.
 */
#include "Platform/CheckedPath.hpp"

namespace orrin {

std::optional<std::filesystem::path> joinChecked(const std::filesystem::path& root, std::string_view relPath) {
  if (relPath.empty() || relPath.front() == '/' || relPath.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::filesystem::path out = root;
  std::size_t start = 0;
  // The bound includes size() so that a trailing slash yields one last empty part and is refused:
  // "a/" fails at start 2.
  while (start <= relPath.size()) {
    const auto slash = relPath.find('/', start);
    const auto part = relPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    out /= std::filesystem::path(std::string(part));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace orrin
