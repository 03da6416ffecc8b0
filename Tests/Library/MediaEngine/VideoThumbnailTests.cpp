// The video path of the thumbnailer on clips made by the ffmpeg tool: the
// first frame turned upright and fitted into a square, or nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "MediaEngine/Thumbnailer.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TempDir.hpp"
#include "Support/VideoFixtures.hpp"

namespace orrin {
namespace {

namespace fs = std::filesystem;
using test::ffmpeg;
using test::TempDir;

using test::audioOnlyClip;
using test::emptyFile;
using test::makeSharedClip;
using test::missingFile;
using test::textNamedMov;

// Each clip is made on first use, once per process.

/// 192×108, blue with a red top-left quarter, so the way up can be told.
const fs::path& markedClip() {
  // The red box spans 96x54 of 192x108, exactly one quarter, so after any quarter turn it still
  // fills one whole quarter of the picture. The local static runs ffmpeg once, on the first call.
  static const fs::path clip = makeSharedClip(
      "marked.mp4", {"-f", "lavfi", "-i", "color=c=blue:s=192x108:r=10,drawbox=x=0:y=0:w=96:h=54:color=red:t=fill",
                     "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return clip;
}

/// 192×108 stored pixels that are each twice as wide as high.
const fs::path& widePixelClip() {
  // setsar=2 changes no stored pixel, just the shape they are shown in: 192x108 is to be displayed
  // as 384x108.
  static const fs::path clip = makeSharedClip("wide-pixels.mp4", {"-f", "lavfi", "-i", "color=c=blue:s=192x108:r=10,setsar=2",
                                                            "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return clip;
}

/// A stream copy of the marked clip with its video stream's rotate tag set.
bool rotatedCopy(const fs::path& target, const std::string& rotate) {
  // With "-c copy" nothing is encoded again, so the stored pixels stay the same and a changed
  // picture can come only from the tag.
  std::vector<std::string> args{"-i", markedClip().string(), "-c", "copy"};
  if (!rotate.empty()) args.insert(args.end(), {"-metadata:s:v:0", "rotate=" + rotate});
  // The output name goes last because ffmpeg applies options to the file named after them.
  args.push_back(target.string());
  return ffmpeg(args);
}

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

// Ints rather than bytes, so that a failure message prints numbers and not characters.
struct Pixel {
  int r, g, b;
};

/// The pixel in the middle of one quarter of the bitmap.
Pixel quarterCentre(const Bitmap& bitmap, Corner corner) {
  const bool right = corner == Corner::topRight || corner == Corner::bottomRight;
  const bool bottom = corner == Corner::bottomLeft || corner == Corner::bottomRight;
  // Multiplying before dividing keeps the integer result exact enough: a width of 64 gives x = 16
  // or 48, a height of 36 gives y = 9 or 27. The middle of a quarter lies away from the colour
  // edges, which scaling and compression blur.
  const int x = bitmap.width * (right ? 3 : 1) / 4;
  const int y = bitmap.height * (bottom ? 3 : 1) / 4;
  // Rows are packed without padding, three bytes a pixel. The cast comes first so that the product
  // is computed in std::size_t.
  const std::size_t at = (static_cast<std::size_t>(y) * bitmap.width + x) * 3;
  return {bitmap.rgb[at], bitmap.rgb[at + 1], bitmap.rgb[at + 2]};
}

// The limits leave room for the colour shift of lossy video and the YUV conversion; pure red need
// not come back as 255,0,0.
bool isRed(Pixel p) { return p.r > 190 && p.g < 70 && p.b < 70; }
bool isBlue(Pixel p) { return p.b > 190 && p.r < 70 && p.g < 70; }

// ---------------------------------------------------------------------------
// Upright

struct UprightCase {
  std::string rotate;  ///< the stream's rotate tag (a counter-clockwise turn); empty for none
  int width;
  int height;
  Corner red;  ///< where the stored top-left quarter is shown
};

// GoogleTest finds this overload through the namespace of the argument type, so it has to stay
// beside the struct.
void PrintTo(const UprightCase& c, std::ostream* os) {
  *os << (c.rotate.empty() ? std::string("no rotate tag") : "rotate=" + c.rotate);
}

class VideoThumbnailUpright : public testing::TestWithParam<UprightCase> {};

TEST_P(VideoThumbnailUpright, FrameIsTurnedAsTheStreamIsShown) {
  ASSERT_FALSE(markedClip().empty());
  const UprightCase& c = GetParam();
  TempDir dir;
  const fs::path clip = dir / "clip.mp4";
  ASSERT_TRUE(rotatedCopy(clip, c.rotate));

  const auto bitmap = Thumbnailer::videoThumbnail(clip, 64);

  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width, c.width);
  EXPECT_EQ(bitmap->height, c.height);
  // An assertion and not an expectation, because quarterCentre indexes the buffer unchecked and
  // would read past the end of a smaller one.
  ASSERT_EQ(bitmap->rgb.size(), static_cast<std::size_t>(c.width) * c.height * 3);
  for (const Corner corner : {Corner::topLeft, Corner::topRight, Corner::bottomLeft, Corner::bottomRight}) {
    const Pixel p = quarterCentre(*bitmap, corner);
    if (corner == c.red)
      EXPECT_TRUE(isRed(p)) << "quarter " << int(corner) << ": " << p.r << "," << p.g << "," << p.b;
    else
      EXPECT_TRUE(isBlue(p)) << "quarter " << int(corner) << ": " << p.r << "," << p.g << "," << p.b;
  }
}

// 192x108 fits into 64 as 64x36, and a quarter turn swaps that to 36x64. Turning 90 degrees
// counter-clockwise carries the top-left quarter to the bottom left, 180 to the bottom right and
// 270 to the top right.
INSTANTIATE_TEST_SUITE_P(VideoQuarterTurns, VideoThumbnailUpright,
                         testing::Values(UprightCase{"", 64, 36, Corner::topLeft},
                                         UprightCase{"90", 36, 64, Corner::bottomLeft},
                                         UprightCase{"180", 64, 36, Corner::bottomRight},
                                         UprightCase{"270", 36, 64, Corner::topRight}));

// ---------------------------------------------------------------------------
// Size

struct FitCase {
  std::string name;
  bool widePixels;
  int maxPixelSize;
  int width;
  int height;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class VideoThumbnailFit : public testing::TestWithParam<FitCase> {};

TEST_P(VideoThumbnailFit, FrameFitsTheSquareKeepingItsProportions) {
  const FitCase& c = GetParam();
  // Binding a reference is fine here: both functions return statics that live until the process
  // ends.
  const fs::path& clip = c.widePixels ? widePixelClip() : markedClip();
  ASSERT_FALSE(clip.empty());

  const auto bitmap = Thumbnailer::videoThumbnail(clip, c.maxPixelSize);

  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width, c.width);
  EXPECT_EQ(bitmap->height, c.height);
  EXPECT_EQ(bitmap->rgb.size(), static_cast<std::size_t>(c.width) * c.height * 3);
}

// The longer side sets the scale. The wide-pixel clip counts as 384x108, so 64/384 = 1/6 and the
// height is 108/6 = 18. At size 1 the height would be 0.56 and has to come out as 1, not 0. A
// limit of 1000 leaves 192x108 as it is.
INSTANTIATE_TEST_SUITE_P(VideoSizes, VideoThumbnailFit,
                         testing::Values(FitCase{"Halved", false, 96, 96, 54},
                                         FitCase{"ExactSize", false, 192, 192, 108},
                                         FitCase{"NeverEnlarged", false, 1000, 192, 108},
                                         FitCase{"OnePixel", false, 1, 1, 1},
                                         FitCase{"WidePixelsShownWide", true, 64, 64, 18}),
                         [](const testing::TestParamInfo<FitCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Nothing to show

struct NoneCase {
  std::string name;
  // A plain function pointer, called inside the test, so the file is made when the row runs and
  // not when the table is built.
  fs::path (*make)(const TempDir& dir);
  int maxPixelSize = 64;
};

void PrintTo(const NoneCase& c, std::ostream* os) { *os << c.name; }

fs::path cutInHalf(const TempDir& dir) {
  // ffmpeg writes the index of an mp4 behind the data by default, so the first half holds picture
  // data but no index to find it with.
  return test::cutCopy(markedClip(), dir / "half.mp4", fs::file_size(markedClip()) / 2);
}

fs::path audioOnly(const TempDir&) { return audioOnlyClip(); }

// The clip itself is good, so a missing thumbnail in the rows that use it comes from the size
// asked for.
fs::path intact(const TempDir&) { return markedClip(); }

class VideoThumbnailNone : public testing::TestWithParam<NoneCase> {};

TEST_P(VideoThumbnailNone, YieldsNothing) {
  TempDir dir;
  const fs::path file = GetParam().make(dir);
  // An empty path means the fixture failed. Without this check such a row could pass for the wrong
  // reason, since an unreadable path gives no thumbnail either.
  ASSERT_FALSE(file.empty()) << "the shared clip could not be made";
  EXPECT_EQ(Thumbnailer::videoThumbnail(file, GetParam().maxPixelSize), std::nullopt);
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(VideoFiles, VideoThumbnailNone,
                         testing::Values(NoneCase{"TextFileNamedMov", textNamedMov}, NoneCase{"EmptyFile", emptyFile},
                                         NoneCase{"MissingFile", missingFile},
                                         NoneCase{"IndexAtEndCutInHalf", cutInHalf}, NoneCase{"AudioOnly", audioOnly},
                                         NoneCase{"ZeroSize", intact, 0}, NoneCase{"NegativeSize", intact, -5}),
                         [](const testing::TestParamInfo<NoneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orrin
