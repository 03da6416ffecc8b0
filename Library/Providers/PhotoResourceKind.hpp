#pragma once
// The kinds of a photo-library asset's resources, stored as text in
// `file.resource_kind` and used as the middle part of a resource's path.

#include <array>
#include <string_view>

#include "Core/Models.hpp"

namespace orrin {

enum class PhotoResourceKind {
  photo,
  video,
  alternatePhoto,
  pairedVideo,
  fullSizePhoto,
  fullSizeVideo,
  fullSizePairedVideo,
  adjustmentData,
  adjustmentBasePhoto,
  adjustmentBaseVideo,
  adjustmentBasePairedVideo,
};

template <>
struct EnumTable<PhotoResourceKind> {
  struct Row { PhotoResourceKind value; std::string_view text; };
  static constexpr std::array rows{
      Row{PhotoResourceKind::photo, "photo"},
      Row{PhotoResourceKind::video, "video"},
      Row{PhotoResourceKind::alternatePhoto, "alternate_photo"},
      Row{PhotoResourceKind::pairedVideo, "paired_video"},
      Row{PhotoResourceKind::fullSizePhoto, "full_size_photo"},
      Row{PhotoResourceKind::fullSizeVideo, "full_size_video"},
      Row{PhotoResourceKind::fullSizePairedVideo, "full_size_paired_video"},
      Row{PhotoResourceKind::adjustmentData, "adjustment_data"},
      Row{PhotoResourceKind::adjustmentBasePhoto, "adjustment_base_photo"},
      Row{PhotoResourceKind::adjustmentBaseVideo, "adjustment_base_video"},
      Row{PhotoResourceKind::adjustmentBasePairedVideo, "adjustment_base_paired_video"},
  };
};

/// The asset's originals: photo, video, alternate photo, paired video.
constexpr bool isOriginal(PhotoResourceKind k) {
  return k == PhotoResourceKind::photo || k == PhotoResourceKind::video || k == PhotoResourceKind::alternatePhoto ||
         k == PhotoResourceKind::pairedVideo;
}
/// Its rendered edits.
constexpr bool isEdit(PhotoResourceKind k) {
  return k == PhotoResourceKind::fullSizePhoto || k == PhotoResourceKind::fullSizeVideo ||
         k == PhotoResourceKind::fullSizePairedVideo;
}
/// Its edit data and edit bases.
constexpr bool isAdjustment(PhotoResourceKind k) { return !isOriginal(k) && !isEdit(k); }

/// The stored texts of the originals as a parenthesised SQL list, spliced
/// after "resource_kind IN ".
inline constexpr std::string_view originalKindsSQL = "('photo','video','alternate_photo','paired_video')";

}  // namespace orrin
