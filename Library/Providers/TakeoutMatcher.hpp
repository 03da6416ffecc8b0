#pragma once
// Pairs the media files of a Google Takeout export with their JSON sidecars
// (title = the item's full file name, and its capture time). Takeout
// truncates long names, numbers duplicates "(n)" and marks edited copies
// with a language-specific suffix, so the pairing follows fixed name rules
// within each folder. Nothing here touches the file system: sidecars are
// read through the caller's function.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"

namespace orrin::TakeoutMatcher {

/// One usable sidecar.
struct Sidecar {
  std::string path;   ///< as in the JSON path list, relative to the source root
  std::string title;  ///< the item's full file name
  Date takenAt = 0;   ///< "photoTakenTime" -> "timestamp"

  bool operator==(const Sidecar&) const = default;
};

/// Reads a sidecar's bytes below the source root; nothing when it cannot.
/// Whatever it throws passes through.
using ReadJSON = std::function<std::optional<Bytes>(const std::string& path)>;

/// Sidecars larger than this are skipped unparsed; a reader may stop
/// reading once it has more.
inline constexpr std::size_t maxSidecarBytes = 1024 * 1024;

/// The sidecar of every media path that has one, keyed by media path. A
/// sidecar is skipped when it is unreadable, too large, not a JSON object
/// with a text "title" and a "photoTakenTime" object whose "timestamp" is a
/// number or a text of one, when the timestamp lies outside the years
/// 1-9999, or when the title could not be a file name (empty, "." or "..",
/// containing "/" or NUL, longer than 255 bytes): titles become stored
/// original names and must never act as paths.
std::map<std::string, Sidecar> matchSidecars(const std::vector<std::string>& mediaPaths,
                                             const std::vector<std::string>& jsonPaths,
                                             const ReadJSON& readJSON);

/// The capture dates of `matchSidecars`.
std::map<std::string, Date> match(const std::vector<std::string>& mediaPaths,
                                  const std::vector<std::string>& jsonPaths,
                                  const ReadJSON& readJSON);

/// The sidecar of the media file named `media` among the sidecars of its
/// folder (in folder order): the numbered form "IMG.jpg(1).json" for
/// "IMG(1).jpg", else the title equal to the name without duplicate number
/// and edit suffix ("-edited", "-bearbeitet", "-bewerkt", "-modifié"), else
/// the one title that begins with the name's stem (a truncated name).
/// Letter case is ignored except in sidecar file names.
std::optional<Sidecar> find(std::string_view media, const std::vector<Sidecar>& sidecars);

/// Media path -> title for the media files whose names are truncated forms
/// of their titles (same extension, stem a proper prefix, ignoring case).
std::map<std::string, std::string> truncatedOriginals(const std::map<std::string, Sidecar>& matched);

}  // namespace orrin::TakeoutMatcher
