#include "MediaEngine/FeaturePrinter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <span>
#include <utility>

// The descriptor. The thumbnail is averaged down to a 64 × 64 working image
// (its aspect ratio dropped: every copy of one picture shares it), which
// removes JPEG artefacts, sensor noise and the differences between sizes.
// The texture part also looks at a 96 × 96 one: finer, but still well below
// what a copy scaled to a quarter of a camera picture keeps.
// Parts, each scaled to a fixed weight:
//   - luminance layout: mean L* of a 4 × 4 grid minus its mean, divided by
//     its spread (softened, so a flat picture's faint shading is not blown
//     up), so brighter or darker exposures of one scene agree;
//   - colour layout: mean a* and b* of the same grid, each over the pixel's
//     lightness (which a brightness gain leaves unchanged), so scenes of one
//     layout but other colours differ. a* and b* are first scaled to a common
//     spread over the picture (softened, so a grey picture stays grey):
//     brightness and lightness edits of real photos (offsets, HSL lightness,
//     clipped highlights) wash colours out or deepen them everywhere, which
//     would otherwise move the whole palette;
//   - edge orientations at two scales (64 and 32 pixels): per cell of the
//     4 × 4 grid an 8-bin histogram of the luma gradient's direction
//     (unsigned), votes shared bilinearly between neighbouring cells and
//     bins so small shifts and turns move little; each cell normalised on
//     its own (softly, against the picture's mean cell and a floor for
//     faint texture), so one strong edge (an overlaid caption) cannot
//     outweigh the rest; brightness gain cancels out;
//   - texture: the mean luma gradient at 96, 64 and 32 pixels over the
//     picture's luma spread, so gain and offset cancel: how fine and how
//     dense the detail is. Grey pictures share their (empty) colour parts
//     and textures like bricks, gravel or grass have near-uniform edge
//     orientations, so without it different grey textures lie close. Per
//     scale the median over the grid cells, so a caption across one row of
//     cells hardly moves it;
//   - palette: a 6 × 6 histogram of the scaled a*/b* over all pixels (square
//     roots of the shares), blind to where colours are, so crops and turns
//     keep it; weighted by how colourful the picture is, since a near-grey
//     picture's palette is its faint tint, which a lightness edit washes
//     out (light beige wood, paper) and the common spread would blow up;
//   - brightness: the mean L*, weighted lightly, so a black and a white
//     frame still differ while exposures of one scene stay close.
// The distance adds the squared differences per grid cell, drops the three
// cells (of 16) that differ most, so a local change (a caption, a moved
// subject) weighs less than a change everywhere, and adds the palette's, the
// texture's and the brightness's.
// Its square root (0 to about 2) is mapped by a fixed, increasing
// calibration onto the scale of the similarity setting.
//
// Stored form, little-endian: "OFPR", version (1 byte), 0, payload length
// (2 bytes), the payload (per part a float scale and one signed byte per
// value) and an FNV-1a checksum (4 bytes) of everything before it.

namespace orrin::FeaturePrinter {
namespace {

constexpr int side = 64;
constexpr int grid = 4;
constexpr int bins = 8;
constexpr int paletteBins = 6;
constexpr int textureSide = 96;
constexpr int textureScales = 3;
constexpr std::size_t cells = grid * grid;

enum Part { luma, chroma, edges, coarseEdges, palette, texture, brightness };
constexpr std::array<std::size_t, 7> partLengths{
    cells, 2 * cells, cells * bins, cells * bins, paletteBins * paletteBins, textureScales, 1};
constexpr std::array<float, 7> partWeights{0.30f, 0.20f, 0.25f, 0.25f, 0.30f, 0.30f, 0.30f};

constexpr std::size_t offsetOf(Part part) {
  std::size_t offset = 0;
  for (int p = 0; p < part; ++p) offset += partLengths[p];
  return offset;
}
static_assert(offsetOf(brightness) + partLengths[brightness] == descriptorLength);

/// Spread of L* (between cells) that counts half as structure, half as shading.
constexpr float lumaSoftening = 8.0f;
/// a*/b* values that make a fully coloured grid.
constexpr float chromaScale = 40.0f;
/// Spread (root mean square) of a*/b* every picture is scaled to...
constexpr float chromaSpread = 25.0f;
/// ...softened by this spread, so near-grey pictures are not coloured up.
constexpr float chromaSoftening = 10.0f;
/// Spread of a*/b* (before that scaling) at which the palette keeps 1/√2 of
/// its length: more colourful pictures keep nearly all of it, grey ones little.
constexpr float paletteColourfulness = 10.0f;
/// Luma spread added (as a square) to the picture's, so flat pictures' faint
/// gradients are not blown up into texture.
constexpr float textureSoftening = 4.0f;
/// a*/b* range the palette covers (values beyond count in its outer bins).
constexpr float paletteRange = 50.0f;
/// Edge cells are normalised against this share of the mean cell...
constexpr float edgeSoftening = 0.5f;
/// ...or, in faint pictures, against this mean gradient per pixel.
constexpr float edgeFloor = 2.0f;
/// Largest value of one orientation after normalising a cell.
constexpr float edgeClip = 0.6f;
/// Cells left out of the distance: those that differ most.
constexpr std::size_t trimmedCells = 3;

constexpr std::array<char, 4> magic{'O', 'F', 'P', 'R'};
constexpr std::size_t headerSize = 8;
constexpr std::size_t checksumSize = 4;
constexpr std::size_t payloadSize = partLengths.size() * sizeof(float) + descriptorLength;
constexpr std::size_t printSize = headerSize + payloadSize + checksumSize;

/// Calibration knots (raw distance, setting scale), increasing in both. Set
/// on 120 synthetic scenes (bench/feature_print, seeds 1-120), where on the
/// setting's scale re-saved and rescaled copies lie at most 0.05 from the
/// original; ±20 % exposure, 10 % crops, 3° turns, a caption and
/// consecutive burst frames at most 0.29; and different scenes at least
/// 0.505 (99 % above 0.59, median 0.71). Checked on real photographs (grey
/// textures and flat, faintly tinted surfaces among them): exposure,
/// brightness, HSL lightness and gamma edits at most 0.33, different
/// photographs at least 0.50, but for grass and gravel of one grain and
/// contrast (0.19) and blank sheets of paper (from 0.30).
struct Knot {
  float raw, scaled;
};
constexpr std::array<Knot, 6> calibration{
    {{0.0f, 0.0f}, {0.10f, 0.10f}, {0.37f, 0.35f}, {0.42f, 0.50f}, {1.0f, 0.80f}, {3.0f, 2.0f}}};

/// A square image of `size` × size pixels with `channels` floats each.
struct Plane {
  int size, channels;
  std::vector<float> values;
  Plane(int size, int channels)
      : size(size), channels(channels), values(static_cast<std::size_t>(size) * size * channels, 0.0f) {}
  float* at(int x, int y) { return values.data() + (static_cast<std::size_t>(y) * size + x) * channels; }
  const float* at(int x, int y) const { return values.data() + (static_cast<std::size_t>(y) * size + x) * channels; }
};

/// Source pixels and their shares of each of `targetLength` pixels (exact area averaging).
std::vector<std::vector<std::pair<int, float>>> areaWeights(int sourceLength, int targetLength) {
  std::vector<std::vector<std::pair<int, float>>> weights(targetLength);
  const double scale = static_cast<double>(sourceLength) / targetLength;
  for (int t = 0; t < targetLength; ++t) {
    const double from = t * scale, to = (t + 1) * scale;
    for (int s = static_cast<int>(from); s < sourceLength && s < to; ++s) {
      const double share = std::min<double>(s + 1, to) - std::max<double>(s, from);
      if (share > 0) weights[t].emplace_back(s, static_cast<float>(share / scale));
    }
  }
  return weights;
}

/// The image averaged into `size` × size RGB values (0-255).
Plane workingImage(const Bitmap& image, int size) {
  const auto columns = areaWeights(image.width, size), rows = areaWeights(image.height, size);
  std::vector<float> narrow(static_cast<std::size_t>(image.height) * size * 3, 0.0f);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
    float* out = narrow.data() + static_cast<std::size_t>(y) * size * 3;
    for (int t = 0; t < size; ++t)
      for (const auto& [s, w] : columns[t])
        for (int c = 0; c < 3; ++c) out[t * 3 + c] += w * row[s * 3 + c];
  }
  Plane plane(size, 3);
  for (int t = 0; t < size; ++t)
    for (const auto& [s, w] : rows[t])
      for (int x = 0; x < size; ++x)
        for (int c = 0; c < 3; ++c) plane.at(x, t)[c] += w * narrow[(static_cast<std::size_t>(s) * size + x) * 3 + c];
  return plane;
}

float linearised(float srgb) {
  const float v = srgb / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float labCurve(float t) {
  constexpr float delta = 6.0f / 29.0f;
  return t > delta * delta * delta ? std::cbrt(t) : t / (3 * delta * delta) + 4.0f / 29.0f;
}

/// CIE L*a*b* (D65) of every working pixel, a* and b* relative to lightness
/// and scaled to the common spread, with their spread before that scaling.
struct LabImage {
  Plane values;
  float chromaSpread;
};

LabImage labImage(const Plane& rgb) {
  Plane lab(side, 3);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float* p = rgb.at(x, y);
      const float r = linearised(p[0]), g = linearised(p[1]), b = linearised(p[2]);
      const float fx = labCurve((0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.95047f);
      const float fy = labCurve(0.2126f * r + 0.7152f * g + 0.0722f * b);
      const float fz = labCurve((0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.08883f);
      // a* and b* grow with lightness under a brightness gain; over L* + 16
      // they do not (scaled to keep their size at L* 50).
      const float chromaFactor = 66.0f / (116 * fy);
      float* out = lab.at(x, y);
      out[0] = 116 * fy - 16;
      out[1] = 500 * (fx - fy) * chromaFactor;
      out[2] = 200 * (fy - fz) * chromaFactor;
    }
  float square = 0;
  for (std::size_t i = 0; i < lab.values.size(); i += 3)
    square += lab.values[i + 1] * lab.values[i + 1] + lab.values[i + 2] * lab.values[i + 2];
  const float spread = std::sqrt(square / (side * side));
  const float factor = chromaSpread / std::hypot(spread, chromaSoftening);
  for (std::size_t i = 0; i < lab.values.size(); i += 3) {
    lab.values[i + 1] *= factor;
    lab.values[i + 2] *= factor;
  }
  return {std::move(lab), spread};
}

/// Luma of every pixel.
Plane lumaImage(const Plane& rgb) {
  Plane luma(rgb.size, 1);
  for (int y = 0; y < rgb.size; ++y)
    for (int x = 0; x < rgb.size; ++x) {
      const float* p = rgb.at(x, y);
      *luma.at(x, y) = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    }
  return luma;
}

/// A one-channel plane halved by 2 × 2 averaging.
Plane halved(const Plane& luma) {
  Plane half(luma.size / 2, 1);
  for (int y = 0; y < half.size; ++y)
    for (int x = 0; x < half.size; ++x)
      *half.at(x, y) = 0.25f * (*luma.at(2 * x, 2 * y) + *luma.at(2 * x + 1, 2 * y) + *luma.at(2 * x, 2 * y + 1) +
                                *luma.at(2 * x + 1, 2 * y + 1));
  return half;
}

/// Where a coordinate falls between two bins of `count` spanning [0, length):
/// bilinear between bin centres, clamped at the ends.
struct Share {
  int low, high;
  float lowWeight;
};

Share binShare(float coordinate, float length, int count) {
  const float position = coordinate / length * count - 0.5f;
  const int low = static_cast<int>(std::floor(position));
  if (low < 0) return {0, 0, 1.0f};
  if (low >= count - 1) return {count - 1, count - 1, 1.0f};
  return {low, low + 1, 1.0f - (position - low)};
}

/// Adds `value` to a 2-D grid of `count` × count bins with `stride` values
/// each, at `offset`, shared bilinearly.
void vote(std::span<float> target, Share sx, Share sy, int count, int stride, int offset, float value) {
  const auto add = [&](int bx, int by, float w) {
    target[static_cast<std::size_t>((by * count + bx) * stride + offset)] += w * value;
  };
  add(sx.low, sy.low, sx.lowWeight * sy.lowWeight);
  add(sx.high, sy.low, (1 - sx.lowWeight) * sy.lowWeight);
  add(sx.low, sy.high, sx.lowWeight * (1 - sy.lowWeight));
  add(sx.high, sy.high, (1 - sx.lowWeight) * (1 - sy.lowWeight));
}

/// Each pixel coordinate's share of the grid cells along a side of `size` pixels.
std::vector<Share> cellShares(int size) {
  std::vector<Share> shares;
  shares.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) shares.push_back(binShare(i + 0.5f, static_cast<float>(size), grid));
  return shares;
}

float norm(std::span<const float> values) {
  float sum = 0;
  for (const float v : values) sum += v * v;
  return std::sqrt(sum);
}

void scale(std::span<float> values, float factor) {
  for (float& v : values) v *= factor;
}

/// Mean L*, a*, b* per grid cell (three values per cell).
std::vector<float> cellMeans(const Plane& lab) {
  std::vector<float> sums(cells * 3, 0.0f), weights(cells, 0.0f);
  const auto shares = cellShares(side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const Share sx = shares[x], sy = shares[y];
      vote(weights, sx, sy, grid, 1, 0, 1.0f);
      for (int c = 0; c < 3; ++c) vote(sums, sx, sy, grid, 3, c, lab.at(x, y)[c]);
    }
  for (std::size_t i = 0; i < cells; ++i)
    for (int c = 0; c < 3; ++c) sums[i * 3 + c] /= weights[i];
  return sums;
}

float meanLightness(const std::vector<float>& means) {
  float mean = 0;
  for (std::size_t i = 0; i < cells; ++i) mean += means[i * 3];
  return mean / cells;
}

/// Luminance layout: the cells' L* less their mean, over their softened spread.
void lumaLayout(const std::vector<float>& means, std::span<float> out) {
  const float mean = meanLightness(means);
  for (std::size_t i = 0; i < cells; ++i) out[i] = means[i * 3] - mean;
  const float spread = norm(out) / std::sqrt(static_cast<float>(cells));
  scale(out, 1.0f / (std::hypot(spread, lumaSoftening) * std::sqrt(static_cast<float>(cells))));
}

/// Colour layout: the cells' a* and b*, scaled so a strongly coloured grid has length 1 (never more).
void chromaLayout(const std::vector<float>& means, std::span<float> out) {
  for (std::size_t i = 0; i < cells; ++i) {
    out[i * 2] = means[i * 3 + 1];
    out[i * 2 + 1] = means[i * 3 + 2];
  }
  const float full = chromaScale * std::sqrt(static_cast<float>(cells));
  scale(out, 1.0f / (full * std::max(1.0f, norm(out) / full)));
}

/// Palette: shares of a*/b* bins over all pixels, as square roots (unit length).
void paletteOf(const Plane& lab, std::span<float> out) {
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float* p = lab.at(x, y);
      const Share sa = binShare(std::clamp(p[1] + paletteRange, 0.0f, 2 * paletteRange), 2 * paletteRange, paletteBins);
      const Share sb = binShare(std::clamp(p[2] + paletteRange, 0.0f, 2 * paletteRange), 2 * paletteRange, paletteBins);
      vote(out, sa, sb, paletteBins, 1, 0, 1.0f);
    }
  for (float& v : out) v = std::sqrt(v / (side * side));
}

/// Orientation histograms of a luma image's gradient per grid cell.
void orientationVotes(const Plane& luma, std::span<float> out) {
  const int size = luma.size;
  const auto shares = cellShares(size);
  for (int y = 1; y < size - 1; ++y)
    for (int x = 1; x < size - 1; ++x) {
      const float gx = *luma.at(x + 1, y) - *luma.at(x - 1, y);
      const float gy = *luma.at(x, y + 1) - *luma.at(x, y - 1);
      const float magnitude = std::sqrt(gx * gx + gy * gy);
      if (magnitude <= 0) continue;
      float angle = std::atan2(gy, gx);
      if (angle < 0) angle += std::numbers::pi_v<float>;
      const float position = angle / std::numbers::pi_v<float> * bins - 0.5f;
      const int low = static_cast<int>(std::floor(position));
      const float fraction = position - low;
      const Share sx = shares[x], sy = shares[y];
      vote(out, sx, sy, grid, bins, (low + bins) % bins, magnitude * (1 - fraction));
      vote(out, sx, sy, grid, bins, (low + 1) % bins, magnitude * fraction);
    }
}

/// Edge orientations: each cell's histogram over the softened cell norm, clipped, then unit length.
void edgeHistograms(const Plane& luma, std::span<float> out) {
  orientationVotes(luma, out);
  float mean = 0;
  for (std::size_t c = 0; c < cells; ++c) mean += norm(out.subspan(c * bins, bins));
  mean /= cells;
  const float cellPixels = static_cast<float>(luma.size * luma.size) / cells;
  const float softening = std::max(edgeSoftening * mean, edgeFloor * cellPixels * side / luma.size);
  for (std::size_t c = 0; c < cells; ++c) {
    const auto cell = out.subspan(c * bins, bins);
    const float divisor = std::hypot(norm(cell), softening);
    for (float& v : cell) v = std::min(v / divisor, edgeClip);
  }
  const float length = norm(out);
  if (length > 0) scale(out, 1.0f / length);
}

/// Spread (standard deviation) of a luma plane's values, softened.
float softenedSpread(const Plane& luma) {
  const auto count = static_cast<float>(luma.values.size());
  float mean = 0, square = 0;
  for (const float v : luma.values) mean += v;
  mean /= count;
  for (const float v : luma.values) square += (v - mean) * (v - mean);
  return std::hypot(std::sqrt(square / count), textureSoftening);
}

/// Texture: per scale (finest first) the median over the grid cells of the
/// cell's mean gradient magnitude, over `spread`.
void textureOf(const std::array<const Plane*, textureScales>& lumas, float spread, std::span<float> out) {
  for (int s = 0; s < textureScales; ++s) {
    const Plane& plane = *lumas[s];
    const int size = plane.size;
    const auto shares = cellShares(size);
    // Bilinear votes, shared out along each row first and then down the
    // rows: the same sums as voting per pixel, at a fraction of the cost.
    std::array<float, cells> sums{}, weights{};
    for (int y = 1; y < size - 1; ++y) {
      std::array<float, grid> rowSums{}, rowWeights{};
      for (int x = 1; x < size - 1; ++x) {
        const float gx = *plane.at(x + 1, y) - *plane.at(x - 1, y);
        const float gy = *plane.at(x, y + 1) - *plane.at(x, y - 1);
        const float magnitude = std::sqrt(gx * gx + gy * gy);
        const Share sx = shares[x];
        rowSums[sx.low] += sx.lowWeight * magnitude;
        rowSums[sx.high] += (1 - sx.lowWeight) * magnitude;
        rowWeights[sx.low] += sx.lowWeight;
        rowWeights[sx.high] += 1 - sx.lowWeight;
      }
      const Share sy = shares[y];
      for (int bx = 0; bx < grid; ++bx) {
        sums[sy.low * grid + bx] += sy.lowWeight * rowSums[bx];
        sums[sy.high * grid + bx] += (1 - sy.lowWeight) * rowSums[bx];
        weights[sy.low * grid + bx] += sy.lowWeight * rowWeights[bx];
        weights[sy.high * grid + bx] += (1 - sy.lowWeight) * rowWeights[bx];
      }
    }
    for (std::size_t c = 0; c < cells; ++c) sums[c] /= std::max(weights[c], 1.0f) * spread;
    std::nth_element(sums.begin(), sums.begin() + cells / 2, sums.end());
    out[s] = sums[cells / 2];
  }
}

std::span<float> partOf(Observation& observation, Part part) {
  return std::span<float>(observation.values).subspan(offsetOf(part), partLengths[part]);
}

Observation describe(const Bitmap& image) {
  const Plane rgb = workingImage(image, side);
  const auto [lab, chromaSpread] = labImage(rgb);
  const auto means = cellMeans(lab);
  Observation observation;
  lumaLayout(means, partOf(observation, luma));
  chromaLayout(means, partOf(observation, chroma));
  const Plane fineLuma = lumaImage(rgb);
  const Plane finestLuma = lumaImage(workingImage(image, textureSide)), coarseLuma = halved(fineLuma);
  edgeHistograms(fineLuma, partOf(observation, edges));
  edgeHistograms(coarseLuma, partOf(observation, coarseEdges));
  textureOf({&finestLuma, &fineLuma, &coarseLuma}, softenedSpread(fineLuma), partOf(observation, texture));
  paletteOf(lab, partOf(observation, palette));
  scale(partOf(observation, palette), chromaSpread / std::hypot(chromaSpread, paletteColourfulness));
  partOf(observation, brightness)[0] = meanLightness(means) / 100;
  for (int p = luma; p <= brightness; ++p)
    scale(partOf(observation, static_cast<Part>(p)), std::sqrt(partWeights[p]));
  return observation;
}

std::uint32_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (const auto b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

void putLE(Bytes& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t getLE(const Bytes& in, std::size_t offset, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
  return value;
}

Bytes encode(const Observation& observation) {
  Bytes out(magic.begin(), magic.end());
  out.push_back(formatVersion);
  out.push_back(0);
  putLE(out, payloadSize, 2);
  std::span<const float> values(observation.values);
  for (const auto length : partLengths) {
    const auto part = values.first(length);
    values = values.subspan(length);
    float largest = 0;
    for (const float v : part) largest = std::max(largest, std::abs(v));
    putLE(out, std::bit_cast<std::uint32_t>(largest), 4);
    for (const float v : part) {
      const auto q = largest > 0 ? static_cast<int>(std::lround(v / largest * 127)) : 0;
      out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(q)));
    }
  }
  putLE(out, fnv1a(out), 4);
  return out;
}

bool validFrame(const Bytes& data) {
  return data.size() == printSize && std::equal(magic.begin(), magic.end(), data.begin()) &&
         data[4] == formatVersion && data[5] == 0 && getLE(data, 6, 2) == payloadSize &&
         getLE(data, printSize - checksumSize, 4) == fnv1a(std::span(data).first(printSize - checksumSize));
}

float calibrated(float raw) {
  for (std::size_t i = 1; i < calibration.size(); ++i) {
    const Knot low = calibration[i - 1], high = calibration[i];
    if (raw <= high.raw || i + 1 == calibration.size())
      return low.scaled + (raw - low.raw) * (high.scaled - low.scaled) / (high.raw - low.raw);
  }
  return raw;
}

float squaredDifference(std::span<const float> a, std::span<const float> b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

}  // namespace

Bytes featurePrint(const Bitmap& image) {
  const auto pixels = static_cast<std::size_t>(std::max(image.width, 0)) * std::max(image.height, 0);
  if (pixels == 0 || image.rgb.size() != pixels * 3) throw OrrinError::verificationFailed("Kein Feature Print");
  return encode(describe(image));
}

std::optional<Observation> decode(const Bytes& data) {
  if (!validFrame(data)) return std::nullopt;
  Observation observation;
  std::size_t offset = headerSize, index = 0;
  for (const auto length : partLengths) {
    const float largest = std::bit_cast<float>(getLE(data, offset, 4));
    if (!std::isfinite(largest) || largest < 0) return std::nullopt;
    offset += 4;
    for (std::size_t i = 0; i < length; ++i)
      observation.values[index++] = static_cast<std::int8_t>(data[offset++]) * largest / 127;
  }
  return observation;
}

float distance(const Observation& a, const Observation& b) {
  const std::span<const float> x(a.values), y(b.values);
  std::array<float, cells> perCell{};
  for (std::size_t c = 0; c < cells; ++c) {
    perCell[c] = squaredDifference(x.subspan(offsetOf(luma) + c, 1), y.subspan(offsetOf(luma) + c, 1)) +
                 squaredDifference(x.subspan(offsetOf(chroma) + c * 2, 2), y.subspan(offsetOf(chroma) + c * 2, 2));
    for (const Part part : {edges, coarseEdges}) {
      const std::size_t offset = offsetOf(part) + c * bins;
      perCell[c] += squaredDifference(x.subspan(offset, bins), y.subspan(offset, bins));
    }
  }
  std::nth_element(perCell.begin(), perCell.end() - trimmedCells, perCell.end());
  float kept = 0;
  for (std::size_t c = 0; c < cells - trimmedCells; ++c) kept += perCell[c];
  const auto global = [&](std::span<const float> v) { return v.subspan(offsetOf(palette)); };
  const float sum = kept * cells / (cells - trimmedCells) + squaredDifference(global(x), global(y));
  return calibrated(std::sqrt(sum));
}

std::optional<double> distance(const Bytes& a, const Bytes& b) {
  const auto first = decode(a);
  if (!first) return std::nullopt;
  const auto second = decode(b);
  if (!second) return std::nullopt;
  return static_cast<double>(distance(*first, *second));
}

std::vector<Pair> SlidingMatcher::add(std::int64_t id, Date date, const Bytes& data) {
  auto observation = decode(data);
  if (!observation) return {};
  std::size_t evicted = 0;
  while (evicted < buffer.size() && date - buffer[evicted].date > window) ++evicted;
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(evicted));
  std::vector<Pair> pairs;
  for (const auto& entry : buffer) {
    const double d = distance(entry.observation, *observation);
    if (d <= threshold) pairs.push_back({entry.id, id, d});
  }
  buffer.push_back({id, date, *observation});
  return pairs;
}

std::vector<Pair> similarPairs(const std::vector<Item>& items, double threshold, double window) {
  std::vector<const Item*> dated;
  for (const auto& item : items)
    if (item.takenAt) dated.push_back(&item);
  std::stable_sort(dated.begin(), dated.end(), [](const Item* a, const Item* b) { return *a->takenAt < *b->takenAt; });
  SlidingMatcher matcher{threshold, window};
  std::vector<Pair> pairs;
  for (const Item* item : dated) {
    auto found = matcher.add(item->contentID, *item->takenAt, item->data);
    pairs.insert(pairs.end(), found.begin(), found.end());
  }
  return pairs;
}

}  // namespace orrin::FeaturePrinter
