/*
 * Sorts file extensions into raw, image, video and sidecar sets, each built on first use, and
 * answers the predicates from them. A predicate lower-cases its argument once and then looks for
 * an exact match, so an unknown or empty extension gives false.
 */
#include "Core/Models.hpp"
#include "Platform/TextCase.hpp"

namespace orrin::MediaTypes {

const ExtensionSet& rawExtensions() {
  static const ExtensionSet set{"dng", "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2",
                                "raf", "orf", "rw2", "pef", "srw", "3fr", "iiq", "x3f"};
  return set;
}

const ExtensionSet& imageExtensions() {
  static const ExtensionSet set{"jpg", "jpeg", "heic", "heif", "png", "tif",
                                "tiff", "gif", "bmp", "webp", "avif"};
  return set;
}

const ExtensionSet& videoExtensions() {
  static const ExtensionSet set{"mov", "mp4", "m4v", "avi", "mts", "m2ts",
                                "3gp", "mkv", "wmv", "mpg", "mpeg"};
  return set;
}

const ExtensionSet& sidecarExtensions() {
  static const ExtensionSet set{"plist", "aae"};
  return set;
}

namespace {
bool in(const ExtensionSet& set, const std::string& lowered) { return set.contains(lowered); }

// Expects text that is already lower-cased; "JPG" would not be found here.
bool isLoweredMedia(const std::string& e) {
  return in(rawExtensions(), e) || in(imageExtensions(), e) || in(videoExtensions(), e);
}
}  // namespace

bool isRaw(std::string_view ext) { return in(rawExtensions(), lowerCased(ext)); }
bool isVideo(std::string_view ext) { return in(videoExtensions(), lowerCased(ext)); }

bool isMedia(std::string_view ext) { return isLoweredMedia(lowerCased(ext)); }

// Media and sidecars together: "AAE" becomes "aae", which counts here although isMedia rejects it.
bool isInventoried(std::string_view ext) {
  const auto e = lowerCased(ext);
  return isLoweredMedia(e) || in(sidecarExtensions(), e);
}

}  // namespace orrin::MediaTypes
