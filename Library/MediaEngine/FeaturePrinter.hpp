#pragma once
// Visual feature prints: a compact descriptor of how an image looks, made
// from its 512-pixel thumbnail, and a matcher that compares prints taken
// shortly after one another. Distances keep the scale of the setting
// "visualThreshold": re-saved or rescaled copies lie far below 0.35,
// near-identical shots below it, different scenes above 0.5.
//
// The descriptor (see FeaturePrinter.cpp) joins a coarse colour layout,
// normalised for exposure, grids of edge-orientation histograms at two
// scales, texture strengths at three scales, a colour palette (weighted by
// how colourful the picture is) and the mean brightness.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "Core/Models.hpp"
#include "MediaEngine/Thumbnailer.hpp"

namespace orrin::FeaturePrinter {

/// The descriptor's format version, as stored in every print. A new version
/// changes `revision`, so the analysis prints every image again; prints of
/// an older version decode to nothing and so never pair.
inline constexpr std::uint8_t formatVersion = 3;

/// The revision stored beside every print. Kept far from the small numbers
/// of the platform's own feature-print revisions, so prints made there are
/// always recomputed with this descriptor.
inline constexpr std::int64_t revision = 1'000'000 + formatVersion;

/// How many values a decoded print holds.
inline constexpr std::size_t descriptorLength = 344;

/// A decoded print: the weighted, unit-length descriptor.
struct Observation {
  std::array<float, descriptorLength> values{};

  bool operator==(const Observation&) const = default;
};

/// The print of an image as stored bytes. Throws `OrrinError.verificationFailed`
/// "Kein Feature Print" for an image it cannot describe (no pixels, or a
/// pixel buffer that does not match its size).
Bytes featurePrint(const Bitmap& image);

/// A stored print decoded; nothing for bytes of another format, version or
/// length, or whose checksum does not match.
std::optional<Observation> decode(const Bytes& data);

/// The distance between two decoded prints: 0 for the same print, growing as
/// the images look less alike.
float distance(const Observation& a, const Observation& b);

/// The distance between two stored prints; nothing when either does not decode.
std::optional<double> distance(const Bytes& a, const Bytes& b);

/// Two prints close enough: `first` was buffered earlier, `second` was added.
struct Pair {
  std::int64_t first = 0;
  std::int64_t second = 0;
  double distance = 0;

  bool operator==(const Pair&) const = default;
};

/// Compares each added print with the prints added within `window` seconds
/// before it. Prints must be added in ascending date order.
struct SlidingMatcher {
  struct Entry {
    std::int64_t id = 0;
    Date date = 0;
    Observation observation;
  };

  const double threshold;  ///< largest distance that still makes a pair (inclusive)
  const double window;     ///< seconds a buffered print stays comparable
  std::vector<Entry> buffer{};  ///< oldest first

  /// The pairs the new print forms with the buffered ones; an undecodable
  /// print forms none and is not buffered.
  std::vector<Pair> add(std::int64_t id, Date date, const Bytes& data);
};

/// One print to match in memory.
struct Item {
  std::int64_t contentID = 0;
  std::optional<Date> takenAt;
  Bytes data;
};

/// The pairs of `items` with a date, matched in ascending date order (items
/// of equal date in input order) by one `SlidingMatcher`.
std::vector<Pair> similarPairs(const std::vector<Item>& items, double threshold, double window);

}  // namespace orrin::FeaturePrinter
