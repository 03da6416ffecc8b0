#pragma once
// Cloud placeholder detection: whether a file's content is not on the disk.

#include <filesystem>

namespace orrin {

/// Tells whether a file is a cloud placeholder whose content is not on the
/// disk. Linux has no common facility for that, so the real machine has no
/// probe and every answer is "not a placeholder"; tests (and a future cloud
/// client) declare placeholders through the probe of the `Machine` they hand
/// in. Implementations are called from many threads at once.
class PlaceholderProbe {
 public:
  virtual ~PlaceholderProbe() = default;
  virtual bool isPlaceholder(const std::filesystem::path& path) const = 0;
};

}  // namespace orrin
