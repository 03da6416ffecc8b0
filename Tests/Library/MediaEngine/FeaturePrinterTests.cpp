#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MediaEngine/FeaturePrinter.hpp"
#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Support/FixtureCache.hpp"
#include "Support/SyntheticScenes.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace orrin::test::scenes;
namespace fs = std::filesystem;
namespace fp = orrin::FeaturePrinter;

namespace {

void check(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// The scenes (Support/SyntheticScenes.hpp) use held-out seeds here; the
// benchmark calibrated the distance on other seeds.

/// A bitmap of a libvips image (8-bit RGB), as the thumbnailer gives it.
Bitmap bitmapOf(VipsImage* image) {
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(image, &size);
  check(pixels != nullptr, "pixels");
  Bitmap bitmap{.width = image->Xsize, .height = image->Ysize};
  bitmap.rgb.assign(static_cast<std::uint8_t*>(pixels), static_cast<std::uint8_t*>(pixels) + size);
  g_free(pixels);
  return bitmap;
}

Bitmap flat(int width, int height, std::array<std::uint8_t, 3> colour) {
  Bitmap bitmap{.width = width, .height = height};
  for (int i = 0; i < width * height; ++i) bitmap.rgb.insert(bitmap.rgb.end(), colour.begin(), colour.end());
  return bitmap;
}

/// `make(0)` … `make(count - 1)` on a few threads, in index order; the first failure is rethrown.
template <class T>
std::vector<T> inParallel(int count, const std::function<T(int)>& make) {
  std::vector<T> results(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  std::exception_ptr failure;
  std::mutex lock;
  const auto work = [&] {
    for (int i = next++; i < count; i = next++) try {
        results[static_cast<std::size_t>(i)] = make(i);
      } catch (...) {
        const std::lock_guard guard(lock);
        failure = std::current_exception();
      }
  };
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 1u, 8u); ++w) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  return results;
}

/// The print of a file made the way the analysis makes it: from its 512-pixel thumbnail.
Bytes printOfFile(const fs::path& file) {
  const auto thumb = Thumbnailer::thumbnail(file, 512);
  check(thumb.has_value(), "thumbnail of " + file.string());
  return fp::featurePrint(*thumb);
}

Bytes printOfImage(VipsImage* image, const fs::path& file, int quality) {
  saveJPEG(image, file, quality);
  return printOfFile(file);
}

/// A small in-memory print of scene `seed`, for the matcher's bookkeeping.
Bytes smallPrint(unsigned seed) {
  initializeMediaLibraries();
  return fp::featurePrint(bitmapOf(makeScene(seed, 96, 64).get()));
}

double distanceOf(const Bytes& a, const Bytes& b) {
  const auto d = fp::distance(a, b);
  check(d.has_value(), "distance");
  return *d;
}

// Held-out scenes, each written as a camera JPEG and printed through its
// thumbnail. Read on first use: a test run on its own (as CTest runs them)
// reads, and in a fresh build makes, only the scenes it needs.
constexpr int sceneWidth = 768, sceneHeight = 512, originalQuality = 92;
constexpr unsigned firstSeed = 1001;
constexpr int heldOutScenes = 36, editedScenes = 6;

/// What a cached scene depends on: the scenes' source (its digest, taken at
/// configure time, which an edit of it reruns), libvips, and the arguments.
std::string sceneKey(unsigned seed) {
  return std::string(ORRIN_SCENES_DIGEST) + '\0' + vips_version_string() + '\0' + std::to_string(seed) + 'x' +
         std::to_string(sceneWidth) + 'x' + std::to_string(sceneHeight);
}

Image loadedScene(const fs::path& pixels) {
  const Image file(vips_image_new_from_file(pixels.c_str(), nullptr));
  check(file != nullptr, "load " + pixels.string());
  Image scene(vips_image_copy_memory(file.get()));
  check(scene != nullptr, "read " + pixels.string());
  return scene;
}

/// Scene `seed`, made once per build: its pixels kept losslessly (as a PNG)
/// and its camera JPEG made from them, so every edit starts from exactly
/// the pixels that were drawn and saved.
struct CachedScene {
  fs::path pixels, jpeg;
};

CachedScene cachedScene(unsigned seed) {
  const std::string name = "scene" + std::to_string(seed);
  CachedScene scene;
  scene.pixels = sharedFixture(name + ".png", sceneKey(seed), [&](const fs::path& partial) {
    return vips_pngsave(makeScene(seed, sceneWidth, sceneHeight).get(), partial.c_str(), "compression", 1, nullptr) ==
           0;
  });
  check(!scene.pixels.empty(), "scene " + name);
  scene.jpeg = sharedFixture(name + ".jpg", sceneKey(seed) + "q" + std::to_string(originalQuality),
                             [&](const fs::path& partial) {
                               saveJPEG(loadedScene(scene.pixels).get(), partial, originalQuality);
                               return true;
                             });
  check(!scene.jpeg.empty(), "JPEG of " + name);
  return scene;
}

struct Corpus {
  TempDir dir;  ///< where the tests write their edits
  std::vector<Image> scenes;  ///< empty unless asked for
  std::vector<fs::path> files;
  std::vector<Bytes> prints;

  Corpus(int count, bool withScenes) {
    initializeMediaLibraries();
    const auto made = inParallel<CachedScene>(count, [](int s) { return cachedScene(firstSeed + s); });
    for (const auto& scene : made) files.push_back(scene.jpeg);
    if (withScenes)
      scenes = inParallel<Image>(count, [&](int s) { return loadedScene(made[static_cast<std::size_t>(s)].pixels); });
    prints = inParallel<Bytes>(count, [&](int s) { return printOfFile(files[static_cast<std::size_t>(s)]); });
  }
};

/// The scenes that are edited.
const Corpus& edited() {
  static const Corpus made(editedScenes, true);
  return made;
}

/// All held-out scenes, for comparing different scenes.
const Corpus& heldOut() {
  static const Corpus made(heldOutScenes, false);
  return made;
}

using Maker = std::function<Image(VipsImage*)>;

struct EditCase {
  const char* name;
  double limit;  ///< largest distance allowed
  Maker edit;
  int quality = originalQuality;
  Maker reference = nullptr;  ///< what the edit is compared with; the original when empty
};

const std::vector<EditCase>& editCases() {
  static const std::vector<EditCase> cases{
      {"re-encoded at quality 95", 0.10, copyOf, 95},
      {"re-encoded at quality 50", 0.10, copyOf, 50},
      {"resized to 50 %", 0.10, [](VipsImage* i) { return resized(i, 0.5); }},
      {"resized to 25 %", 0.10, [](VipsImage* i) { return resized(i, 0.25); }},
      {"exposure +20 %", 0.35, [](VipsImage* i) { return exposed(i, 1.2); }},
      {"exposure -20 %", 0.35, [](VipsImage* i) { return exposed(i, 0.8); }},
      {"cropped 10 % centred", 0.35, [](VipsImage* i) { return cropped(i, 0.1, true); }},
      {"cropped 10 % from a corner", 0.35, [](VipsImage* i) { return cropped(i, 0.1, false); }},
      {"rotated 3 degrees", 0.35, [](VipsImage* i) { return rotated(i, 3); }},
      {"rotated -3 degrees", 0.35, [](VipsImage* i) { return rotated(i, -3); }},
      {"text overlay", 0.35, captioned},
      {"consecutive burst frames", 0.35, [](VipsImage* i) { return burstFrame(i, 2); }, originalQuality,
       [](VipsImage* i) { return burstFrame(i, 1); }},
  };
  return cases;
}

// The setting's scale: 0.10 catches re-saved and rescaled copies, the
// default 0.35 near-identical shots. Every edit of every edited scene,
// through files and thumbnails as the analysis makes them.
TEST(FeaturePrintScenes, EditsStayWithinTheirDistanceOfTheReference) {
  const auto& cases = editCases();
  const auto& c = edited();
  const int jobs = static_cast<int>(cases.size()) * editedScenes;
  const auto distances = inParallel<double>(jobs, [&](int job) {
    const auto& edit = cases[static_cast<std::size_t>(job / editedScenes)];
    const auto s = static_cast<std::size_t>(job % editedScenes);
    VipsImage* scene = c.scenes[s].get();
    const auto base = (c.dir / ("edit" + std::to_string(job))).string();
    const Bytes reference =
        edit.reference ? printOfImage(edit.reference(scene).get(), base + "-ref.jpg", originalQuality) : c.prints[s];
    return distanceOf(reference, printOfImage(edit.edit(scene).get(), base + ".jpg", edit.quality));
  });
  for (int job = 0; job < jobs; ++job) {
    const auto& edit = cases[static_cast<std::size_t>(job / editedScenes)];
    EXPECT_LE(distances[static_cast<std::size_t>(job)], edit.limit)
        << edit.name << ", scene seed " << firstSeed + job % editedScenes;
  }
}

TEST(FeaturePrintScenes, DifferentScenesLieAboveHalf) {
  const auto& prints = heldOut().prints;
  double smallest = 10;
  for (std::size_t i = 0; i < prints.size(); ++i)
    for (std::size_t j = i + 1; j < prints.size(); ++j) {
      const double d = distanceOf(prints[i], prints[j]);
      EXPECT_GT(d, 0.5) << "seeds " << firstSeed + i << " and " << firstSeed + j;
      smallest = std::min(smallest, d);
    }
  RecordProperty("smallest_distance", std::to_string(smallest));
}

TEST(FeaturePrintScenes, IdenticalPixelsHaveDistanceZero) {
  const auto& c = edited();
  const auto copy = c.dir / "copy.jpg";
  fs::copy_file(c.files[0], copy);
  const Bytes again = printOfFile(copy);
  EXPECT_EQ(again, c.prints[0]);
  EXPECT_EQ(distanceOf(again, c.prints[0]), 0.0);
}

// The matcher over real prints: re-saved and rescaled copies of one scene
// pair up, nothing pairs across scenes, though all lie within one window.
TEST(FeaturePrintScenes, SimilarPairsFindOnlyCopiesOfOneScene) {
  const auto& c = edited();
  std::vector<fp::Item> items;
  for (int s = 0; s < 3; ++s) {
    VipsImage* scene = c.scenes[static_cast<std::size_t>(s)].get();
    const auto base = c.dir / ("pairs" + std::to_string(s));
    const Date start = 10.0 * s;
    items.push_back({s * 10 + 2, start + 6, printOfImage(resized(scene, 0.25).get(), base.string() + "r.jpg", 90)});
    items.push_back({s * 10 + 1, start + 3, printOfImage(scene, base.string() + "q.jpg", 50)});
    items.push_back({s * 10, start, c.prints[static_cast<std::size_t>(s)]});
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  for (const auto& pair : fp::similarPairs(items, 0.35, 120)) found.emplace_back(pair.first, pair.second);
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected{
      {0, 1}, {0, 2}, {1, 2}, {10, 11}, {10, 12}, {11, 12}, {20, 21}, {20, 22}, {21, 22}};
  EXPECT_EQ(found, expected);
}

// ---------------------------------------------------------------------------
// Real photographs (Tests/Fixtures/Photos, freely licensed; see its README):
// two grey textures, a grey scene, three colour scenes and three flat,
// low-colour ones (a wood surface, an overcast sky, a sheet of paper).
// Textures, strong colours and faint tints react to brightness edits unlike
// the synthetic scenes.

constexpr std::array<const char*, 9> photoNames{"brick",  "gravel", "camera", "rocket", "coffee",
                                                "retina", "wood",   "storm",  "paper"};

fs::path photo(const char* name) { return fs::path(ORRIN_PHOTO_FIXTURES) / (std::string(name) + ".jpg"); }

Image loaded(const fs::path& file) {
  VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
  check(image != nullptr, "load " + file.string());
  return Image(image);
}

/// `offset` (a share of the full range) added to every value, as a photo editor's brightness slider does.
Image brightened(VipsImage* image, double offset) {
  const Image moved = vipsRun([&](VipsImage** out) { return vips_linear1(image, out, 1.0, offset * 255, nullptr); });
  return vipsRun([&](VipsImage** out) { return vips_cast_uchar(moved.get(), out, nullptr); });
}

Image gammaCorrected(VipsImage* image, double exponent) {
  return vipsRun([&](VipsImage** out) { return vips_gamma(image, out, "exponent", exponent, nullptr); });
}

/// HSL lightness times `gain` (at most white), hue and saturation kept, as
/// the lightness slider of an editor working in HSL (ImageMagick's
/// -modulate). Near white it also washes faint tints out.
Image lightened(VipsImage* image, double gain) {
  const Image rgb =
      vipsRun([&](VipsImage** out) { return vips_colourspace(image, out, VIPS_INTERPRETATION_sRGB, nullptr); });
  Bitmap pixels = bitmapOf(rgb.get());
  check(pixels.rgb.size() == static_cast<std::size_t>(pixels.width) * pixels.height * 3, "RGB pixels");
  for (std::size_t i = 0; i < pixels.rgb.size(); i += 3) {
    std::array<double, 3> c{};
    for (int k = 0; k < 3; ++k) c[k] = pixels.rgb[i + k] / 255.0;
    const auto [low, high] = std::minmax({c[0], c[1], c[2]});
    const double lightness = (low + high) / 2, edited = std::min(1.0, lightness * gain);
    // Each channel lies at a fixed share of min(L, 1 - L) from L.
    const double room = std::min(lightness, 1 - lightness);
    const double ratio = room > 0 ? std::min(edited, 1 - edited) / room : 0;
    for (int k = 0; k < 3; ++k) {
      const double channel = std::clamp(edited - ratio * (lightness - c[k]), 0.0, 1.0);
      pixels.rgb[i + k] = static_cast<std::uint8_t>(std::lround(channel * 255));
    }
  }
  VipsImage* out = vips_image_new_from_memory_copy(pixels.rgb.data(), pixels.rgb.size(), pixels.width, pixels.height, 3,
                                                   VIPS_FORMAT_UCHAR);
  check(out != nullptr, "edited pixels");
  return Image(out);
}

struct PhotoEdit {
  const char* name;
  Maker edit;
  int quality = originalQuality;
};

TEST(FeaturePrintPhotos, BrightnessEditsStayBelowTheThreshold) {
  initializeMediaLibraries();
  const std::vector<PhotoEdit> edits{
      {"exposure +20 %", [](VipsImage* i) { return exposed(i, 1.2); }},
      {"exposure -20 %", [](VipsImage* i) { return exposed(i, 0.8); }},
      {"brightness +20 %", [](VipsImage* i) { return brightened(i, 0.2); }},
      {"brightness -20 %", [](VipsImage* i) { return brightened(i, -0.2); }},
      {"gamma 0.8", [](VipsImage* i) { return gammaCorrected(i, 0.8); }},
      {"gamma 1.25", [](VipsImage* i) { return gammaCorrected(i, 1.25); }},
      {"HSL lightness +18 %", [](VipsImage* i) { return lightened(i, 1.18); }},
      {"HSL lightness -18 %", [](VipsImage* i) { return lightened(i, 0.82); }},
      {"re-encoded at quality 60", copyOf, 60},
  };
  const TempDir dir;
  const int jobs = static_cast<int>(photoNames.size() * edits.size());
  const auto distances = inParallel<double>(jobs, [&](int job) {
    const char* name = photoNames[static_cast<std::size_t>(job) / edits.size()];
    const auto& edit = edits[static_cast<std::size_t>(job) % edits.size()];
    const Image original = loaded(photo(name));
    const Bytes print = printOfImage(edit.edit(original.get()).get(), dir / (std::to_string(job) + ".jpg"), edit.quality);
    return distanceOf(printOfFile(photo(name)), print);
  });
  for (int job = 0; job < jobs; ++job)
    EXPECT_LT(distances[static_cast<std::size_t>(job)], 0.35)
        << photoNames[static_cast<std::size_t>(job) / edits.size()] << ", "
        << edits[static_cast<std::size_t>(job) % edits.size()].name;
}

TEST(FeaturePrintPhotos, DifferentPhotosLieAboveHalf) {
  initializeMediaLibraries();
  std::vector<Bytes> prints;
  for (const char* name : photoNames) prints.push_back(printOfFile(photo(name)));
  for (std::size_t i = 0; i < prints.size(); ++i)
    for (std::size_t j = i + 1; j < prints.size(); ++j)
      EXPECT_GT(distanceOf(prints[i], prints[j]), 0.5) << photoNames[i] << " and " << photoNames[j];
}

// ---------------------------------------------------------------------------
// Stored form

std::uint32_t fnv1a(const Bytes& bytes) {
  std::uint32_t hash = 2166136261u;
  for (const auto b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

/// `print` with its checksum made to match its (changed) content again.
Bytes resealed(Bytes print) {
  print.resize(print.size() - 4);
  const auto hash = fnv1a(print);
  for (int i = 0; i < 4; ++i) print.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
  return print;
}

TEST(FeaturePrintFormat, RoundTripsAndIsSmall) {
  const Bytes a = smallPrint(1), b = smallPrint(2);
  EXPECT_EQ(smallPrint(1), a);
  EXPECT_LE(a.size(), 512u);
  EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "OFPR");
  EXPECT_EQ(a[4], fp::formatVersion);
  const auto first = fp::decode(a), second = fp::decode(b);
  ASSERT_TRUE(first && second);
  for (const float v : first->values) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(fp::distance(a, a), 0.0);
  EXPECT_EQ(fp::distance(a, b), static_cast<double>(fp::distance(*first, *second)));
  EXPECT_EQ(fp::distance(a, b), fp::distance(b, a));
  EXPECT_GT(*fp::distance(a, b), 0.0);
}

// Prints stored by the platform's own feature printer carry revision 1 or 2;
// they must be recomputed, never compared with ours.
TEST(FeaturePrintFormat, RevisionDiffersFromThePlatformsOwn) {
  for (const std::int64_t platform : {1, 2}) EXPECT_NE(fp::revision, platform);
  EXPECT_GT(fp::revision, 0);
}

Bytes flipped(Bytes print, std::size_t index) {
  print[index] ^= 0x01;
  return print;
}

// Anything but an intact print of this format version decodes to nothing,
// and so compares with nothing: bytes of the platform's keyed archive too.
TEST(FeaturePrintFormat, ForeignOrDamagedBytesDecodeToNothing) {
  const Bytes good = smallPrint(3);
  const std::string archive = "bplist00\xd4\x01\x02\x03\x04\x05\x06\x07\x0aX$versionY$archiver";
  Bytes nonFinite = good;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(&nonFinite[8], &nan, sizeof nan);
  Bytes extended = good;
  extended.push_back(0);
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"empty", {}},
      {"keyed archive", Bytes(archive.begin(), archive.end())},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"extended", extended},
      {"other magic", resealed(flipped(good, 0))},
      {"other version", resealed(flipped(good, 4))},
      {"other length", resealed(flipped(good, 6))},
      {"payload bit flipped", flipped(good, 40)},
      {"checksum bit flipped", flipped(good, good.size() - 1)},
      {"non-finite scale", resealed(nonFinite)},
  };
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fp::decode(bad).has_value());
    EXPECT_FALSE(fp::distance(good, bad).has_value());
    EXPECT_FALSE(fp::distance(bad, good).has_value());
  }
}

// ---------------------------------------------------------------------------
// Images

TEST(FeaturePrintImages, ImageWithoutConsistentPixelsFailsWithKeinFeaturePrint) {
  const std::vector<std::pair<const char*, Bitmap>> cases{
      {"no pixels", Bitmap{}},
      {"negative width", Bitmap{.width = -2, .height = 2, .rgb = Bytes(12)}},
      {"short buffer", Bitmap{.width = 2, .height = 2, .rgb = Bytes(11)}},
      {"long buffer", Bitmap{.width = 2, .height = 2, .rgb = Bytes(13)}},
  };
  for (const auto& [name, image] : cases) {
    SCOPED_TRACE(name);
    try {
      fp::featurePrint(image);
      ADD_FAILURE() << "a print was made";
    } catch (const OrrinError& error) {
      EXPECT_EQ(error.kind(), OrrinError::Case::verificationFailed);
      EXPECT_EQ(error.message(), "Kein Feature Print");
    }
  }
}

// Tiny and blank pictures still get a print; blank frames of different
// brightness or colour are not alike.
TEST(FeaturePrintImages, TinyAndBlankPicturesArePrinted) {
  for (const auto& image : {flat(1, 1, {10, 20, 30}), flat(1, 300, {200, 0, 0}), flat(300, 1, {0, 0, 200}),
                            flat(50, 50, {128, 128, 128})}) {
    const Bytes print = fp::featurePrint(image);
    const auto decoded = fp::decode(print);
    ASSERT_TRUE(decoded.has_value()) << image.width << "x" << image.height;
    for (const float v : decoded->values) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(fp::distance(print, print), 0.0);
  }
  const auto printOf = [](std::array<std::uint8_t, 3> colour) { return fp::featurePrint(flat(40, 30, colour)); };
  EXPECT_GT(distanceOf(printOf({0, 0, 0}), printOf({255, 255, 255})), 0.5);
  EXPECT_GT(distanceOf(printOf({200, 30, 30}), printOf({30, 30, 200})), 0.5);
}

// ---------------------------------------------------------------------------
// Sliding matcher

using IDPairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

IDPairs ids(const std::vector<fp::Pair>& pairs) {
  IDPairs out;
  for (const auto& p : pairs) out.emplace_back(p.first, p.second);
  return out;
}

std::vector<std::int64_t> bufferIDs(const fp::SlidingMatcher& matcher) {
  std::vector<std::int64_t> out;
  for (const auto& entry : matcher.buffer) out.push_back(entry.id);
  return out;
}

/// Prints of three different scenes; a threshold of 10 pairs any two, so
/// the pairs show which comparisons were made.
struct MatcherPrints {
  Bytes a = smallPrint(11), b = smallPrint(12), c = smallPrint(13);
};
const MatcherPrints& prints() {
  static const MatcherPrints made;
  return made;
}
constexpr double anyDistance = 10;

TEST(SlidingMatcher, ComparesAtExactlyTheWindowAndEvictsBeyondIt) {
  struct Case {
    Date second;
    IDPairs pairs;
    std::vector<std::int64_t> buffer;
  };
  for (const auto& [second, pairs, buffer] : {Case{120.0, {{1, 2}}, {1, 2}}, Case{120.5, {}, {2}}}) {
    fp::SlidingMatcher matcher{anyDistance, 120};
    EXPECT_TRUE(matcher.add(1, 0, prints().a).empty());
    EXPECT_EQ(ids(matcher.add(2, second, prints().b)), pairs) << second;
    EXPECT_EQ(bufferIDs(matcher), buffer) << second;
  }
}

TEST(SlidingMatcher, EvictsOldPrintsBeforeComparing) {
  fp::SlidingMatcher matcher{anyDistance, 120};
  matcher.add(1, 0, prints().a);
  EXPECT_EQ(ids(matcher.add(2, 100, prints().b)), (IDPairs{{1, 2}}));
  EXPECT_EQ(ids(matcher.add(3, 200, prints().c)), (IDPairs{{2, 3}}));
  EXPECT_EQ(bufferIDs(matcher), (std::vector<std::int64_t>{2, 3}));
}

TEST(SlidingMatcher, PairsComeOldestFirstAndOnlyTheFrontIsEvicted) {
  fp::SlidingMatcher matcher{anyDistance, 120};
  matcher.add(1, 10, prints().a);
  matcher.add(2, 0, prints().b);  // out of order: evicts nothing and stays behind the front
  EXPECT_EQ(ids(matcher.add(3, 125, prints().c)), (IDPairs{{1, 3}, {2, 3}}));
}

TEST(SlidingMatcher, ThresholdIsInclusiveAndTheDistanceIsTheFloatWidened) {
  const double d = distanceOf(prints().a, prints().b);
  EXPECT_EQ(d, static_cast<double>(static_cast<float>(d)));
  fp::SlidingMatcher exact{d, 120}, below{std::nextafter(d, 0.0), 120};
  exact.add(1, 0, prints().a);
  below.add(1, 0, prints().a);
  EXPECT_EQ(exact.add(2, 1, prints().b), (std::vector<fp::Pair>{{1, 2, d}}));
  EXPECT_TRUE(below.add(2, 1, prints().b).empty());
}

TEST(SlidingMatcher, UndecodablePrintIsNeitherPairedNorBuffered) {
  fp::SlidingMatcher matcher{anyDistance, 120};
  matcher.add(1, 0, prints().a);
  EXPECT_TRUE(matcher.add(2, 10, Bytes{1, 2, 3}).empty());
  EXPECT_EQ(bufferIDs(matcher), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(matcher.add(3, 20, prints().b)), (IDPairs{{1, 3}}));
}

TEST(SimilarPairs, DropsUndatedItemsAndMatchesInDateOrder) {
  const std::vector<fp::Item> items{{9, std::nullopt, prints().a}, {3, 30.0, prints().c}, {1, 10.0, prints().a},
                                    {8, 500.0, prints().b},        {2, 20.0, prints().b}, {4, 40.0, prints().a}};
  EXPECT_EQ(ids(fp::similarPairs(items, anyDistance, 120)), (IDPairs{{1, 2}, {1, 3}, {2, 3}, {1, 4}, {2, 4}, {3, 4}}));
  // Only the two prints of one picture lie within a threshold of 0, inclusive.
  EXPECT_EQ(fp::similarPairs(items, 0.0, 120), (std::vector<fp::Pair>{{1, 4, 0.0}}));
}

TEST(SimilarPairs, EqualDatesKeepTheirInputOrder) {
  const std::vector<fp::Item> items{{7, 5.0, prints().a}, {3, 5.0, prints().b}};
  EXPECT_EQ(ids(fp::similarPairs(items, anyDistance, 120)), (IDPairs{{7, 3}}));
}

}  // namespace
