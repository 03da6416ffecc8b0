#pragma once
// Synthetic scenes for the feature-print tests and their evaluation
// benchmark: textured backgrounds (gradients, horizons, value noise), random
// shapes, some striped, and sometimes a word in a built-in bitmap font; and
// the edits a user makes to a photo (re-saving, resizing, exposure, crop,
// rotation, a caption, burst frames), made with libvips. The benchmark
// calibrates on other seeds than the tests' held-out set.

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orrin::test::scenes {

namespace fs = std::filesystem;

namespace detail {
inline void check(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}
}  // namespace detail

struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  double range(double low, double high) { return low + (high - low) * uniform(); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

struct Colour {
  double r, g, b;
};

inline Colour randomColour(Random& random) {
  const double hue = random.range(0, 6), saturation = random.range(0.2, 1), value = random.range(0.2, 1);
  const double c = value * saturation, x = c * (1 - std::abs(std::fmod(hue, 2) - 1)), m = value - c;
  const int sector = static_cast<int>(hue);
  const double r[] = {c, x, 0, 0, x, c}, g[] = {x, c, c, x, 0, 0}, b[] = {0, 0, x, c, c, x};
  return {(r[sector] + m) * 255, (g[sector] + m) * 255, (b[sector] + m) * 255};
}

inline Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

/// Smooth value noise in [0, 1] with `cells` lattice cells across the width.
struct Noise {
  int cells;
  std::vector<double> lattice;
  Noise(Random& random, int cells) : cells(cells), lattice(static_cast<std::size_t>((cells + 2) * (cells + 2))) {
    for (double& v : lattice) v = random.uniform();
  }
  double at(double u, double v) const {  // u, v in [0, 1]
    const double x = u * cells, y = v * cells;
    const int ix = std::min(static_cast<int>(x), cells), iy = std::min(static_cast<int>(y), cells);
    const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double fx = smooth(x - ix), fy = smooth(y - iy);
    const auto l = [&](int i, int j) { return lattice[static_cast<std::size_t>(j * (cells + 2) + i)]; };
    const double top = l(ix, iy) * (1 - fx) + l(ix + 1, iy) * fx;
    const double bottom = l(ix, iy + 1) * (1 - fx) + l(ix + 1, iy + 1) * fx;
    return top * (1 - fy) + bottom * fy;
  }
};

struct Canvas {
  int width, height;
  std::vector<Colour> pixels;
  Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
  Colour& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline void paintBackground(Canvas& canvas, Random& random) {
  const Colour a = randomColour(random), b = randomColour(random), ground = randomColour(random);
  const int kind = random.below(3);
  const double angle = random.range(0, 2 * M_PI), cx = random.uniform(), cy = random.uniform();
  const double horizon = random.range(0.35, 0.7), tilt = random.range(-0.15, 0.15);
  const Noise texture(random, 4 + random.below(24)), grain(random, 60 + random.below(80));
  const double amplitude = random.range(0.1, 0.6), grainAmplitude = random.below(2) ? random.range(0.1, 0.4) : 0.0;
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x) {
      const double u = static_cast<double>(x) / canvas.width, v = static_cast<double>(y) / canvas.height;
      Colour c;
      if (kind == 0) {
        c = mix(a, b, std::clamp(0.5 + (u - 0.5) * std::cos(angle) + (v - 0.5) * std::sin(angle), 0.0, 1.0));
      } else if (kind == 1) {
        const double line = horizon + tilt * (u - 0.5);
        c = v < line ? mix(a, b, v / line) : ground;
      } else {
        c = mix(a, b, std::clamp(std::hypot(u - cx, v - cy) * 1.4, 0.0, 1.0));
      }
      const double shade = 1 + amplitude * (texture.at(u, v) - 0.5) + grainAmplitude * (grain.at(u, v) - 0.5);
      canvas.at(x, y) = {c.r * shade, c.g * shade, c.b * shade};
    }
}

/// One random shape: disc, turned rectangle, triangle or thick line, plain or striped.
inline void paintShape(Canvas& canvas, Random& random) {
  const double minSide = std::min(canvas.width, canvas.height);
  const double size = random.range(0.04, 0.3) * minSide;
  const double cx = random.range(0, canvas.width), cy = random.range(0, canvas.height);
  const double angle = random.range(0, M_PI), aspect = random.range(0.3, 1);
  const Colour colour = randomColour(random), stripe = randomColour(random);
  const bool striped = random.below(3) == 0;
  const double period = random.range(4, 20), stripeAngle = random.range(0, M_PI);
  const int kind = random.below(4);
  const double ca = std::cos(angle), sa = std::sin(angle);
  const auto inside = [&](double dx, double dy) {
    const double u = dx * ca + dy * sa, v = -dx * sa + dy * ca;
    switch (kind) {
      case 0: return u * u + v * v / (aspect * aspect) <= size * size;
      case 1: return std::abs(u) <= size && std::abs(v) <= size * aspect;
      case 2: return v >= -size * 0.5 && v <= size && std::abs(u) <= (size - v) * 0.6;
      default: return std::abs(u) <= size * 1.5 && std::abs(v) <= size * 0.08 + 2;
    }
  };
  const int reach = static_cast<int>(size * 1.6) + 2;
  const int x0 = static_cast<int>(cx), y0 = static_cast<int>(cy);
  const int top = std::max(0, y0 - reach), bottom = std::min(canvas.height, y0 + reach);
  const int left = std::max(0, x0 - reach), right = std::min(canvas.width, x0 + reach);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      if (!inside(x - cx, y - cy)) continue;
      const bool band = striped && std::fmod(std::abs(x * std::cos(stripeAngle) + y * std::sin(stripeAngle)), period) <
                                       period / 2;
      canvas.at(x, y) = band ? stripe : colour;
    }
}

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

template <class Operation>
inline Image vipsRun(Operation&& operation) {
  VipsImage* out = nullptr;
  detail::check(operation(&out) == 0, vips_error_buffer());
  return Image(out);
}

/// A 5 × 7 bitmap font with two rows below the baseline, enough for the
/// words the scenes write. Drawn here rather than by vips_text: pango loads
/// its fonts on a thread of its own that now and then crashes a test run.
struct Glyph {
  char letter;
  std::string_view rows;  ///< up to 9 rows of 5 cells, "#" inked, separated by one space
};

inline constexpr Glyph glyphs[] = {
    {' ', ""},
    {'0', ".###. #...# #..## #.#.# ##..# #...# .###."},
    {'2', ".###. #...# ....# ...#. ..#.. .#... #####"},
    {'3', "##### ...#. ..#.. ...#. ....# #...# .###."},
    {'8', ".###. #...# #...# .###. #...# #...# .###."},
    {'B', "####. #...# #...# ####. #...# #...# ####."},
    {'G', ".###. #...# #.... #.### #...# #...# .####"},
    {'H', "#...# #...# #...# ##### #...# #...# #...#"},
    {'M', "#...# ##.## #.#.# #.#.# #...# #...# #...#"},
    {'O', ".###. #...# #...# #...# #...# #...# .###."},
    {'S', ".#### #.... #.... .###. ....# ....# ####."},
    {'U', "#...# #...# #...# #...# #...# #...# .###."},
    {'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#."},
    {'a', "..... ..... .###. ....# .#### #...# .####"},
    {'b', "#.... #.... #.##. ##..# #...# #...# ####."},
    {'e', "..... ..... .###. #...# ##### #.... .###."},
    {'f', "..##. .#..# .#... ###.. .#... .#... .#..."},
    {'g', "..... ..... .#### #...# #...# #...# .#### ....# .###."},
    {'i', "..#.. ..... .##.. ..#.. ..#.. ..#.. .###."},
    {'k', "#.... #.... #..#. #.#.. ##... #.#.. #..#."},
    {'l', ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'m', "..... ..... ##.#. #.#.# #.#.# #...# #...#"},
    {'n', "..... ..... #.##. ##..# #...# #...# #...#"},
    {'o', "..... ..... .###. #...# #...# #...# .###."},
    {'r', "..... ..... #.##. ##..# #.... #.... #...."},
    {'s', "..... ..... .###. #.... .###. ....# ####."},
    {'t', ".#... .#... ###.. .#... .#... .#..# ..##."},
    {'u', "..... ..... #...# #...# #...# #..## .##.#"},
};

/// The rows of `letter`'s glyph.
inline std::string_view glyphOf(char letter) {
  for (const Glyph& glyph : glyphs)
    if (glyph.letter == letter) return glyph.rows;
  throw std::runtime_error(std::string("no glyph for '") + letter + "'");
}

/// `text` as a one-band mask `height` pixels high, antialiased (4 × 4
/// samples a pixel), about as wide and heavy as a bold sans serif sets it:
/// each stroke reaches half a cell further right.
inline Image textMask(const char* text, int height) {
  constexpr int rows = 9, advance = 6, samples = 4;
  const double cellHeight = static_cast<double>(height) / rows, cellWidth = cellHeight * 1.4;
  std::vector<std::string_view> line;
  for (const char* letter = text; *letter != 0; ++letter) line.push_back(glyphOf(*letter));
  const int letters = static_cast<int>(line.size());
  const int width = std::max(1, static_cast<int>(std::ceil((letters * advance - 0.5) * cellWidth)));
  const auto inked = [&](int cell, int row) {
    const int letter = cell / advance, column = cell % advance;
    if (cell < 0 || row >= rows || letter >= letters || column == advance - 1) return false;
    const std::string_view glyph = line[static_cast<std::size_t>(letter)];
    const auto at = static_cast<std::size_t>(row * advance + column);
    return at < glyph.size() && glyph[at] == '#';
  };
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int hits = 0;
      for (int sy = 0; sy < samples; ++sy)
        for (int sx = 0; sx < samples; ++sx) {
          const int row = static_cast<int>((y + (sy + 0.5) / samples) / cellHeight);
          const double cell = (x + (sx + 0.5) / samples) / cellWidth;
          hits += inked(static_cast<int>(cell), row) || inked(static_cast<int>(std::floor(cell - 0.5)), row);
        }
      mask[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(hits * 255 / (samples * samples));
    }
  Image image(vips_image_new_from_memory_copy(mask.data(), mask.size(), width, height, 1, VIPS_FORMAT_UCHAR));
  detail::check(image != nullptr, "text");
  return image;
}

/// Overlays `text` in `colour` with its top left corner at (x, y).
inline Image overlayText(VipsImage* image, const char* text, int x, int y, int height, Colour colour) {
  const Image mask = textMask(text, height);
  const Image placed = vipsRun([&](VipsImage** out) {
    return vips_embed(mask.get(), out, x, y, image->Xsize, image->Ysize, nullptr);
  });
  const double ink[] = {colour.r, colour.g, colour.b};
  const Image solid(vips_image_new_from_image(image, ink, 3));
  const Image blended = vipsRun([&](VipsImage** out) {
    return vips_ifthenelse(placed.get(), solid.get(), image, out, "blend", TRUE, nullptr);
  });
  return vipsRun([&](VipsImage** out) { return vips_cast_uchar(blended.get(), out, nullptr); });
}

inline constexpr const char* words[] = {"Urlaub", "Sommer 2023", "Hafen", "Geburtstag", "Berge", "Oma 80", "Markt", "Winter"};

/// A scene of `seed`: background with texture, 5 to 12 shapes, sometimes a word.
inline Image makeScene(unsigned seed, int width, int height) {
  Random random{seed * 7919ull + 17};
  Canvas canvas(width, height);
  paintBackground(canvas, random);
  const int shapes = 5 + random.below(8);
  for (int i = 0; i < shapes; ++i) paintShape(canvas, random);
  std::vector<std::uint8_t> bytes(canvas.pixels.size() * 3);
  for (std::size_t i = 0; i < canvas.pixels.size(); ++i) {
    bytes[i * 3] = static_cast<std::uint8_t>(std::clamp(canvas.pixels[i].r, 0.0, 255.0));
    bytes[i * 3 + 1] = static_cast<std::uint8_t>(std::clamp(canvas.pixels[i].g, 0.0, 255.0));
    bytes[i * 3 + 2] = static_cast<std::uint8_t>(std::clamp(canvas.pixels[i].b, 0.0, 255.0));
  }
  const Image drawn(vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height, 3, VIPS_FORMAT_UCHAR));
  detail::check(drawn != nullptr, "scene");
  // Tagged through a copy rather than in the image's own fields: GLib hands
  // freed image objects to other threads unseen by the thread sanitizer, so
  // our write into one would look raced with its previous owner.
  Image image = vipsRun([&](VipsImage** out) {
    return vips_copy(drawn.get(), out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (random.below(2) == 0) {
    const int textHeight = height / 8;
    image = overlayText(image.get(), words[random.below(8)], random.below(width / 2), random.below(height - textHeight),
                        textHeight, randomColour(random));
  }
  return image;
}

// Edits of a scene, each made with libvips.

inline Image copyOf(VipsImage* image) {
  return vipsRun([&](VipsImage** out) { return vips_copy(image, out, nullptr); });
}

inline Image resized(VipsImage* image, double factor) {
  return vipsRun([&](VipsImage** out) { return vips_resize(image, out, factor, nullptr); });
}

inline Image exposed(VipsImage* image, double gain) {
  const Image scaled = vipsRun([&](VipsImage** out) { return vips_linear1(image, out, gain, 0.0, nullptr); });
  return vipsRun([&](VipsImage** out) { return vips_cast_uchar(scaled.get(), out, nullptr); });
}

/// The `share` of each side cut off; `centred` splits it between both ends.
inline Image cropped(VipsImage* image, double share, bool centred) {
  const int w = static_cast<int>(image->Xsize * (1 - share)), h = static_cast<int>(image->Ysize * (1 - share));
  const int x = centred ? (image->Xsize - w) / 2 : 0, y = centred ? (image->Ysize - h) / 2 : 0;
  return vipsRun([&](VipsImage** out) { return vips_extract_area(image, out, x, y, w, h, nullptr); });
}

/// Turned by `degrees` and cut to the largest upright rectangle of the same
/// shape inside, as a photo editor straightens a picture.
inline Image rotated(VipsImage* image, double degrees) {
  const Image turned = vipsRun([&](VipsImage** out) { return vips_rotate(image, out, degrees, nullptr); });
  const double t = std::abs(degrees) * M_PI / 180, w = image->Xsize, h = image->Ysize;
  const double fit = std::min(w / (w * std::cos(t) + h * std::sin(t)), h / (w * std::sin(t) + h * std::cos(t)));
  const int cw = static_cast<int>(w * fit) - 2, ch = static_cast<int>(h * fit) - 2;
  return vipsRun([&](VipsImage** out) {
    return vips_extract_area(turned.get(), out, (turned->Xsize - cw) / 2, (turned->Ysize - ch) / 2, cw, ch, nullptr);
  });
}

inline Image captioned(VipsImage* image) {
  return overlayText(image, "Sommer 2023", image->Xsize / 20, image->Ysize * 4 / 5, image->Ysize / 10,
                     {255, 255, 255});
}

/// Burst frame `index`: the scene moved by index × (1.5 %, 1 %) of its size, with sensor noise.
inline Image burstFrame(VipsImage* image, int index) {
  const int dx = image->Xsize * 3 / 200 * index, dy = image->Ysize / 100 * index;
  const Image shifted = vipsRun([&](VipsImage** out) {
    return vips_embed(image, out, dx, dy, image->Xsize, image->Ysize, "extend", VIPS_EXTEND_COPY, nullptr);
  });
  std::vector<Image> noise;
  for (int band = 0; band < 3; ++band)
    noise.push_back(vipsRun([&](VipsImage** out) {
      return vips_gaussnoise(out, image->Xsize, image->Ysize, "sigma", 6.0, "mean", 0.0, "seed", index * 3 + band,
                             nullptr);
    }));
  VipsImage* bands[] = {noise[0].get(), noise[1].get(), noise[2].get()};
  const Image joined = vipsRun([&](VipsImage** out) { return vips_bandjoin(bands, out, 3, nullptr); });
  const Image noisy = vipsRun([&](VipsImage** out) { return vips_add(shifted.get(), joined.get(), out, nullptr); });
  return vipsRun([&](VipsImage** out) { return vips_cast_uchar(noisy.get(), out, nullptr); });
}

inline void saveJPEG(VipsImage* image, const fs::path& path, int quality) {
  detail::check(vips_jpegsave(image, path.c_str(), "Q", quality, nullptr) == 0, vips_error_buffer());
}

}  // namespace orrin::test::scenes
