#pragma once
// Verdicts for the versions of one capture: keep a version, remove it as a
// weaker copy of a version that stays, or leave it to the user. Each verdict
// carries the German reason the duplicates screen shows. Pure functions: no
// database, no files, no state. The database builds the members and calls
// `plan`; the version cleaner carries out the remove verdicts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Core/Models.hpp"

namespace orrin {

/// One version (one content) of a capture as the planner sees it.
/// Aggregate: `CleanupMember{contentID, captureID, fileName, role, score, size}`
/// leaves the pixel sizes, duration and integrity absent and the flags false.
struct CleanupMember {
  std::int64_t contentID = 0;
  std::int64_t captureID = 0;
  std::string fileName;              ///< relative path or name of one file of the content
  std::string relPath;               ///< that file's relative path, to tell equal names apart
  std::optional<MediaRole> role;
  double score = 0;                  ///< quality score; 0 when the content has none
  std::int64_t size = 0;             ///< bytes
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
  std::optional<double> duration;    ///< seconds
  std::optional<IntegrityStatus> integrity;  ///< absent when never checked
  bool hasGPS = false;
  bool hasDate = false;
  bool hasCamera = false;
  bool inArchive = false;            ///< a present copy lies in the archive target
  bool inBackup = false;             ///< a present copy lies in a backup target

  /// Extension of `fileName`, lower-cased; empty when it has none.
  std::string fileExtension() const;
  bool isRaw() const;
  bool isVideo() const;
  /// Width times height; an unknown side counts as 0.
  std::int64_t pixels() const;
  /// "4032 × 3024"; absent unless both sides are known.
  std::optional<std::string> resolution() const;

  bool operator==(const CleanupMember&) const = default;
  auto tie() const {
    return std::tie(contentID, captureID, fileName, role, score, size, pixelWidth, pixelHeight,
                    duration, integrity, hasGPS, hasDate, hasCamera, inArchive, inBackup);
  }
};

/// The planner's verdict for one member.
struct CleanupDecision {
  enum class Verdict { keep, remove, manual };

  CleanupMember member;
  /// The content that stays instead of this one; the member's own id when it
  /// stays itself or has nothing to be compared with.
  std::int64_t keeperID = 0;
  Verdict verdict = Verdict::keep;
  std::string reason;  ///< German

  std::int64_t id() const { return member.contentID; }

  bool operator==(const CleanupDecision&) const = default;
  auto tie() const { return std::tie(member, keeperID, verdict, reason); }
};

template <>
struct EnumTable<CleanupDecision::Verdict> {
  struct Row { CleanupDecision::Verdict value; std::string_view text; };
  static constexpr std::array rows{
      Row{CleanupDecision::Verdict::keep, "keep"},
      Row{CleanupDecision::Verdict::remove, "remove"},
      Row{CleanupDecision::Verdict::manual, "manual"},
  };
};

namespace CleanupPlanner {

/// Exactly one decision per member, in the order of `members`. `best` is the
/// capture's chosen best version; `uncertainNote` the capture's note while
/// its grouping is marked uncertain. Without a best member every member is
/// left to the user.
std::vector<CleanupDecision> plan(const std::vector<CleanupMember>& members,
                                  std::optional<std::int64_t> best,
                                  const std::optional<std::string>& uncertainNote);

/// Short German text of a member: role title, resolution, upper-case
/// extension and byte size, joined by ", ". Used inside the reasons.
std::string describe(const CleanupMember& member);

}  // namespace CleanupPlanner

}  // namespace orrin
