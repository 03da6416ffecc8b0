#pragma once
// The photo library as a source: the stored relative path of a resource
// ("<asset id>/<kind>/<file name>"), the scan that inventories the library
// and the pass that hashes its resources.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Clock.hpp"
#include "Providers/PhotoLibrary.hpp"

namespace orrin {

/// The stored relative path of a photo-library resource: asset id, "/", the
/// kind's stored text, "/", the file name. The asset id may contain "/"; the
/// kind and the file name never do.
struct PhotosProvider {
  struct ResourcePath {
    std::string assetID;
    PhotoResourceKind kind = PhotoResourceKind::photo;
    std::string fileName;

    bool operator==(const ResourcePath&) const = default;
  };

  /// The waits before the retries of a transfer that failed for network reasons.
  inline static const std::vector<Clock::Duration> networkRetryDelays{Clock::Duration(10), Clock::Duration(60),
                                                                      Clock::Duration(300)};

  /// A resource name that may become a path component: not empty, no "/"
  /// or NUL, and not starting with "." (which also rules out "." and "..",
  /// hidden files and our own temporary files).
  static bool isSafeFileName(std::string_view fileName);

  /// The relative path of a resource; nothing when the file name is not
  /// safe (the caller counts the asset as incomplete). Whatever this
  /// returns, `parse` gives back the same three values.
  static std::optional<std::string> relPath(std::string_view assetID, PhotoResourceKind kind,
                                            std::string_view fileName);

  /// Asset id, kind and file name of a relative path; nothing with fewer
  /// than three "/"-separated components or when the second-to-last one is
  /// not a kind's stored text. Empty components are kept, so the file name and the
  /// asset id may come back empty: callers that turn the name into a path
  /// check it with `isSafeFileName`.
  static std::optional<ResourcePath> parse(std::string_view relPath);
};

}  // namespace orrin
