#pragma once
// Decides which contents belong to one capture (one shot: a RAW file and its
// JPEG, the photo and video of a Live Photo, an original with its edits and
// exports), gives every content a role and a quality score and picks the
// best member of each capture. Pure functions: no database, no files, no
// state; one call groups every content of the archive.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"

namespace orrin::CaptureGrouper {

/// The note of a group that holds a content whose name-and-second key was
/// refused because the items under it came from different cameras.
inline constexpr std::string_view cameraConflictNote =
    "Gleicher Dateiname und Zeitpunkt, aber unterschiedliche Kameras – nicht automatisch "
    "zusammengeführt";

/// Stem endings that mark an edited version, tested in this order.
inline constexpr std::array<std::string_view, 4> editSuffixes{"-EDITED", "-BEARBEITET", "_EDITED",
                                                              "-BEWERKT"};

/// One capture.
struct Group {
  std::vector<std::int64_t> members;  ///< content ids, in input order
  std::optional<std::int64_t> best;   ///< absent when no member qualifies
  std::optional<std::string> note;    ///< the camera-conflict note, or absent

  bool operator==(const Group&) const = default;
};

/// The result of one grouping run.
struct Output {
  /// Every input content in exactly one group; ordered by the input
  /// position of each group's first member.
  std::vector<Group> groups;
  /// By content id, one entry per input item.
  std::unordered_map<std::int64_t, MediaRole> roles;
  std::unordered_map<std::int64_t, double> scores;
  /// By content id, only for items that have a capture date.
  std::unordered_map<std::int64_t, Date> takenAt;

  bool operator==(const Output&) const = default;
};

/// The comparison form of a file-name stem and whether it marks an edit.
struct NormalizedBase {
  std::string name;
  bool edited = false;

  bool operator==(const NormalizedBase&) const = default;
};

/// True for `truncated`, `undecodable` and `empty`; false for `ok`,
/// `unknown` and an absent verdict. The one test of a damaged content.
bool isDamaged(std::optional<IntegrityStatus> integrity);

/// Upper-cases the stem, removes trailing copy counters (" (n)", " COPY",
/// " KOPIE", " COPY n", " KOPIE n", repeated), cuts edit suffixes and turns
/// "IMG_E<numerals>" into "IMG_<numerals>".
NormalizedBase normalizedBase(std::string_view stem);

/// The role of a content; the first matching rule decides (photo-library
/// resource kind, RAW extension, Live Photo video, edited name, editing
/// software, EXIF data, video, else derivative).
MediaRole role(const GroupingItem& item);

/// Role weight, plus pixel and density terms when the pixel size is known,
/// minus the integrity penalty (10000 damaged, 50 unknown or absent).
double score(const GroupingItem& item, MediaRole role);

/// Groups the items into captures by Live Photo id, photo-library asset,
/// stored capture and name-and-second key, with roles, scores and bests.
Output group(const std::vector<GroupingItem>& items);

}  // namespace orrin::CaptureGrouper
