#pragma once
// Video files that are not intact clips, shared by the analysis and the
// thumbnail tests: files that only look like videos, and clips cut short.

#include <cstdint>
#include <filesystem>

#include "Support/MediaFixtures.hpp"
#include "Support/TempDir.hpp"

namespace orrin::test {

/// 1 s of AAC sound, no video stream; made once per process.
inline const std::filesystem::path& audioOnlyClip() {
  static const std::filesystem::path clip =
      makeSharedClip("audio.mp4", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
  return clip;
}

/// A copy of `source` holding only its first `size` bytes.
inline std::filesystem::path cutCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::uintmax_t size) {
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(target, size);
  return target;
}

/// A text file with a video's extension.
inline std::filesystem::path textNamedMov(const TempDir& dir) {
  writeFile(dir / "notes.mov", "Einkaufsliste: Brot, Milch\n");
  return dir / "notes.mov";
}

inline std::filesystem::path emptyFile(const TempDir& dir) {
  writeFile(dir / "empty.mp4", "");
  return dir / "empty.mp4";
}

/// A video name with nothing behind it.
inline std::filesystem::path missingFile(const TempDir& dir) { return dir / "missing.mp4"; }

}  // namespace orrin::test
