/*
 * Makes picture files in a temporary folder, runs Thumbnailer on them and checks the bitmap that
 * comes back, or that none does. The fixture starts the media libraries and owns the folder, and
 * its JPEG helper writes the gradient pictures that most tests start from. Since a gradient gives
 * each corner its own colour, two pixels of a result tell how the picture was turned or mirrored.
 * PNGs go through libvips, while the DNG is assembled byte by byte so that preview, orientation
 * and mosaic can be set separately.
 */
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "MediaEngine/Thumbnailer.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

struct RGB {
  int r, g, b;
};

RGB pixel(const Bitmap& bitmap, int x, int y) {
  // Rows follow each other without padding, three bytes a pixel: in a bitmap 150 wide, pixel (75,
  // 50) starts at byte (50 * 150 + 75) * 3 = 22725. Nothing is range-checked, so x and y must lie
  // inside the bitmap.
  const auto i = (static_cast<std::size_t>(y) * bitmap.width + x) * 3;
  return {bitmap.rgb[i], bitmap.rgb[i + 1], bitmap.rgb[i + 2]};
}

/// The fixture JPEGs run red from left (0) to right (255) and green from top
/// (0) to bottom (255): a corner's red and green tell which corner it was.
enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

Corner cornerOf(RGB colour) {
  // Corner values sit near 0 or 255, so splitting at 128 leaves ample room for JPEG loss and
  // scaling. Red 250 with green 5 is the top right; blue plays no part.
  const bool right = colour.r > 128, bottom = colour.g > 128;
  return bottom ? (right ? Corner::bottomRight : Corner::bottomLeft) : (right ? Corner::topRight : Corner::topLeft);
}

/// Which corners of the file's stored pixels show at the top left and the top right.
std::pair<Corner, Corner> topCorners(const Bitmap& bitmap) {
  // Two corners are enough to tell all eight orientations apart: the first has four possible
  // values, and the second must be one of its two neighbours. Sampling one pixel inside the edge
  // needs a bitmap at least two pixels wide and high.
  return {cornerOf(pixel(bitmap, 1, 1)), cornerOf(pixel(bitmap, bitmap.width - 2, 1))};
}

/// A PNG of one colour, written through libvips; `samples` per pixel in the
/// given interpretation and format.
void writePNG(const fs::path& path, int width, int height, std::vector<double> samples,
              VipsInterpretation interpretation, VipsBandFormat format) {
  const int bands = static_cast<int>(samples.size());
  // Bytes per sample; only 16-bit unsigned gets two, so any other format passed here must have
  // one-byte samples.
  const std::size_t wide = format == VIPS_FORMAT_USHORT ? 2 : 1;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(width) * height * bands * wide);
  for (std::size_t i = 0; i < data.size() / wide; ++i) {
    // Samples are interleaved, so the index modulo the band count picks the band. With three
    // bands, sample 4 is the green of the second pixel.
    const auto value = static_cast<std::uint16_t>(samples[i % bands]);
    if (wide == 2)
      std::memcpy(&data[i * 2], &value, 2);
    else
      data[i] = static_cast<std::uint8_t>(value);
  }
  // libvips does not copy this memory, so `data` has to outlive the image; it does, as the image
  // is saved and released before the function returns.
  VipsImage* image = vips_image_new_from_memory(data.data(), data.size(), width, height, bands, format);
  ASSERT_NE(image, nullptr);
  // The constructor takes no interpretation, so it is set by hand before saving, while it can
  // still influence the PNG that is written.
  image->Type = interpretation;
  // The result is kept and checked only after the image is released, because a failing ASSERT
  // returns at once. It leaves only this helper, though: the calling test carries on.
  const int rc = vips_pngsave(image, path.c_str(), nullptr);
  g_object_unref(image);
  ASSERT_EQ(rc, 0);
}

/// A minimal DNG as cameras lay it out: IFD 0 holds the preview (one
/// baseline-JPEG strip) and the orientation; its one SubIFD is a small
/// 16-bit Bayer mosaic (LibRaw takes nothing under 22 pixels a side for a
/// RAW). An empty `preview` gives a RAW without one.
void writeDNG(const fs::path& path, const std::string& preview, int previewWidth, int previewHeight,
              int orientation) {
  enum : std::uint16_t { byte = 1, ascii = 2, shortType = 3, longType = 4 };
  // Takes 12 bytes in the file. The value is written as one little-endian 32-bit number, which
  // also suits shorter types, since their bytes then come first: orientation 6 becomes 06 00 00
  // 00.
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;  ///< the value itself when it fits 4 bytes, else its offset
  };
  constexpr std::uint32_t mosaicSide = 64, mosaicBytes = mosaicSide * mosaicSide * 2;
  // The offsets below are computed from these counts before the tag lists exist, so a tag added to
  // a list needs its count raised too.
  constexpr std::uint32_t previewEntries = 14, mosaicEntries = 12;
  // Layout: header, IFD 0, SubIFD, the values that do not fit an entry, preview, mosaic.
  constexpr std::uint32_t previewIFD = 8, mosaicIFD = previewIFD + 6 + 12 * previewEntries;
  // An IFD takes 2 bytes for its count, 12 per entry and 4 for the next offset. That puts the
  // SubIFD at 8 + 6 + 168 = 182 and these values at 182 + 6 + 144 = 332.
  constexpr std::uint32_t bitsPerSample = mosaicIFD + 6 + 12 * mosaicEntries;
  constexpr std::uint32_t cameraModel = bitsPerSample + 6;
  constexpr std::uint32_t previewData = cameraModel + 12;
  const auto previewBytes = static_cast<std::uint32_t>(preview.size());
  // An odd-sized preview is followed by one padding byte so that the 16-bit samples start at an
  // even offset. A preview of 1001 bytes starts at 350 and puts the mosaic at 1352.
  const std::uint32_t mosaicData = previewData + previewBytes + (previewBytes & 1);
  const auto width = static_cast<std::uint32_t>(previewWidth), height = static_cast<std::uint32_t>(previewHeight);
  // TIFF wants the entries of an IFD in ascending tag order; a new tag has to go in at its place,
  // not at the end.
  const std::vector<Entry> previewTags{
      {254, longType, 1, 1},                                          // NewSubfileType: reduced image
      {256, longType, 1, width},                                      // ImageWidth
      {257, longType, 1, height},                                     // ImageLength
      {258, shortType, 3, bitsPerSample},                             // BitsPerSample 8, 8, 8
      {259, shortType, 1, 7},                                         // Compression: JPEG
      {262, shortType, 1, 6},                                         // PhotometricInterpretation: YCbCr
      {273, longType, 1, previewData},                                // StripOffsets
      {274, shortType, 1, static_cast<std::uint32_t>(orientation)},   // Orientation
      {277, shortType, 1, 3},                                         // SamplesPerPixel
      {278, longType, 1, height},                                     // RowsPerStrip
      {279, longType, 1, previewBytes},                               // StripByteCounts
      {330, longType, 1, mosaicIFD},                                  // SubIFDs
      {50706, byte, 4, 0x00000401},                                   // DNGVersion 1.4.0.0
      {50708, ascii, 11, cameraModel}};                               // UniqueCameraModel
  // One uncompressed strip holds the whole mosaic. The packed pattern 0x02010100 comes out as the
  // bytes 0, 1, 1, 2 because the low byte is written first.
  const std::vector<Entry> mosaicTags{
      {254, longType, 1, 0},                  {256, longType, 1, mosaicSide}, {257, longType, 1, mosaicSide},
      {258, shortType, 1, 16},                {259, shortType, 1, 1},         {262, shortType, 1, 32803},  // CFA
      {273, longType, 1, mosaicData},         {277, shortType, 1, 1},         {278, longType, 1, mosaicSide},
      {279, longType, 1, mosaicBytes},
      {33421, shortType, 2, 0x00020002},  // CFARepeatPatternDim 2 × 2
      {33422, byte, 4, 0x02010100}};      // CFAPattern R G G B
  // A wrong count would shift everything behind the IFD away from its offset, so a mismatch stops
  // here, before a file is written.
  ASSERT_EQ(previewTags.size(), previewEntries);
  ASSERT_EQ(mosaicTags.size(), mosaicEntries);

  std::string out;
  // Low byte first, as the "II" mark in the header promises. Bits above the sixteenth are dropped.
  const auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  // The closing zero says that no further IFD is chained; the mosaic's is reached through the
  // SubIFDs tag instead.
  const auto ifd = [&](const std::vector<Entry>& entries) {
    u16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) u16(e.tag), u16(e.type), u32(e.count), u32(e.value);
    u32(0);
  };
  // From here on the parts must be appended in exactly the order and sizes the offsets were
  // computed from, since no position is checked while writing.
  out += "II";
  u16(42), u32(previewIFD);
  ifd(previewTags);
  ifd(mosaicTags);
  u16(8), u16(8), u16(8);
  // The explicit length keeps both zero bytes, which a plain literal would lose. The tag counts 11
  // bytes, one terminator included; the twelfth keeps the following data at an even offset.
  out += std::string("Orrin Test\0\0", 12);
  out += preview;
  if (previewBytes & 1) out.push_back('\0');
  // Samples run from 1000 to 1600. As 64 is no multiple of 7, the pattern shifts from row to row.
  for (std::uint32_t i = 0; i < mosaicSide * mosaicSide; ++i) u16(1000 + (i % 7) * 100);
  writeFile(path, out);
}

/// Removes the JFIF segment right after the start marker, so that an Exif
/// block written next comes first, as in camera previews.
void dropJFIFHeader(const fs::path& path) {
  auto bytes = readFile(path);
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // The segment length counts its own two bytes but not the marker's, hence the added 2: a length
  // of 16 removes 18 bytes. A file without this segment is written back unchanged.
  if (bytes.size() > 6 && at(2) == 0xFF && at(3) == 0xE0) bytes.erase(2, 2 + (at(4) << 8 | at(5)));
  writeFile(path, bytes);
}

class Thumbnails : public ::testing::Test {
 protected:
  // Runs before every test, so initializing has to bear being repeated within one process.
  void SetUp() override { initializeMediaLibraries(); }

  // Without an orientation no Exif block is written at all. Loops pass the same name again, which
  // replaces the earlier picture.
  fs::path jpeg(const std::string& name, int width, int height, std::string orientation = "") {
    const auto path = dir / name;
    writeJPEG(path, width, height, 85, 3);
    if (!orientation.empty()) writeExif(path, {{"Exif.Image.Orientation", orientation}});
    return path;
  }

  // GoogleTest builds a new fixture object for each test, so tests share no files through this
  // folder.
  TempDir dir;
};

}  // namespace

TEST_F(Thumbnails, QuarterTurnedCameraJPEGComesOutUpright) {
  const auto path = jpeg("IMG_0001.JPG", 4032, 3024, "6");

  const auto thumb = Thumbnailer::thumbnail(path, 512);

  ASSERT_TRUE(thumb);
  // Orientation 6 swaps the sides to 3024 × 4032 before fitting: the height becomes 512 and the
  // width 512 * 3024 / 4032 = 384.
  EXPECT_EQ(thumb->width, 384);
  EXPECT_EQ(thumb->height, 512);
  EXPECT_EQ(thumb->rgb.size(), 384u * 512u * 3u);
  // Turned clockwise: the stored bottom-left corner is now at the top left.
  EXPECT_EQ(topCorners(*thumb), std::pair(Corner::bottomLeft, Corner::topLeft));
}

TEST_F(Thumbnails, EveryOrientationIsApplied) {
  struct Case {
    std::string orientation;
    bool turned;
    Corner topLeft, topRight;
  };
  // No two rows expect the same pair of corners, so taking one orientation for another fails.
  // Orientations 5 to 8 swap the sides, turning 160 × 120 into 120 × 160.
  const std::vector<Case> cases{
      {"1", false, Corner::topLeft, Corner::topRight},      {"2", false, Corner::topRight, Corner::topLeft},
      {"3", false, Corner::bottomRight, Corner::bottomLeft}, {"4", false, Corner::bottomLeft, Corner::bottomRight},
      {"5", true, Corner::topLeft, Corner::bottomLeft},      {"6", true, Corner::bottomLeft, Corner::topLeft},
      {"7", true, Corner::bottomRight, Corner::topRight},    {"8", true, Corner::topRight, Corner::bottomRight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + c.orientation);
    const auto thumb = Thumbnailer::imageThumbnail(jpeg("o" + c.orientation + ".jpg", 320, 240, c.orientation), 160);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, c.turned ? 120 : 160);
    EXPECT_EQ(thumb->height, c.turned ? 160 : 120);
    EXPECT_EQ(topCorners(*thumb), std::pair(c.topLeft, c.topRight));
  }
}

TEST_F(Thumbnails, TheExtensionAloneChoosesTheVideoPath) {
  // The same JPEG bytes under each name: only a video extension, in any
  // case, hands the file to the video path.
  const auto still = jpeg("still.jpg", 320, 240);
  for (const std::string name : {"clip.MOV", "clip.mp4", "clip.Mkv"}) {
    SCOPED_TRACE(name);
    fs::copy_file(still, dir / name);
    // Compared with whatever the video path itself returns, so the test does not depend on whether
    // that path can read JPEG bytes.
    EXPECT_EQ(Thumbnailer::thumbnail(dir / name, 100), Thumbnailer::videoThumbnail(dir / name, 100));
  }
  // Only the last extension counts, and a name without one goes to the image path.
  for (const std::string name : {"photo.JPG", "photo.mov.jpg", "noextension"}) {
    SCOPED_TRACE(name);
    fs::copy_file(still, dir / name);
    const auto thumb = Thumbnailer::thumbnail(dir / name, 100);
    // Two empty results would compare equal, so there must be a picture before the comparison
    // means anything.
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb, Thumbnailer::imageThumbnail(dir / name, 100));
  }
}

TEST_F(Thumbnails, LongestSideFitsAndSmallImagesAreNotEnlarged) {
  struct Case {
    int width, height, maxPixelSize, expectedWidth, expectedHeight;
  };
  // The first two are scaled by a quarter, once for each longer side. The third already fits into
  // 512 and keeps its size.
  const std::vector<Case> cases{
      {600, 400, 150, 150, 100},
      {400, 600, 150, 100, 150},
      {100, 80, 512, 100, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.maxPixelSize));
    const auto thumb = Thumbnailer::thumbnail(jpeg("photo.jpg", c.width, c.height), c.maxPixelSize);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, c.expectedWidth);
    EXPECT_EQ(thumb->height, c.expectedHeight);
    EXPECT_EQ(thumb->rgb.size(), static_cast<std::size_t>(c.expectedWidth) * c.expectedHeight * 3);
  }
}

TEST_F(Thumbnails, PNGsBecomeEightBitRGBWithAlphaOnWhite) {
  struct Case {
    std::string what;
    std::vector<double> samples;
    VipsInterpretation interpretation;
    VipsBandFormat format;
    RGB expected;
  };
  // The transparent samples are dark, so white can only come from the background. In the 16-bit
  // case 32896 is 128 * 257, which scales to 128 in eight bits.
  const std::vector<Case> cases{
      {"rgb", {200, 100, 50}, VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_UCHAR, {200, 100, 50}},
      {"grey", {90}, VIPS_INTERPRETATION_B_W, VIPS_FORMAT_UCHAR, {90, 90, 90}},
      {"opaque rgba", {10, 20, 30, 255}, VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_UCHAR, {10, 20, 30}},
      {"transparent rgba", {10, 20, 30, 0}, VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_UCHAR, {255, 255, 255}},
      {"transparent grey", {0, 0}, VIPS_INTERPRETATION_B_W, VIPS_FORMAT_UCHAR, {255, 255, 255}},
      {"16-bit rgb", {65535, 0, 32896}, VIPS_INTERPRETATION_RGB16, VIPS_FORMAT_USHORT, {255, 0, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir / "image.png";
    writePNG(path, 300, 200, c.samples, c.interpretation, c.format);
    const auto thumb = Thumbnailer::thumbnail(path, 150);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 150);
    EXPECT_EQ(thumb->height, 100);
    ASSERT_EQ(thumb->rgb.size(), 150u * 100u * 3u);
    const auto centre = pixel(*thumb, 75, 50);
    // Each picture is a single colour, so the centre stands for all of it; the tolerance of 1
    // allows for rounding in conversion and scaling.
    EXPECT_NEAR(centre.r, c.expected.r, 1);
    EXPECT_NEAR(centre.g, c.expected.g, 1);
    EXPECT_NEAR(centre.b, c.expected.b, 1);
  }
}

TEST_F(Thumbnails, FilesThatAreNoPictureGiveNothing) {
  const auto realJPEG = jpeg("real.jpg", 64, 48);
  const auto file = [&](const std::string& name, const std::string& bytes) {
    writeFile(dir / name, bytes);
    return dir / name;
  };
  fs::create_directory(dir / "folder.jpg");
  fs::create_symlink(realJPEG, dir / "link.jpg");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. That is
  // why the calls below run inside finishesInTime.
  const auto fifo = [&](const std::string& name) {
    replaceWithFifo(dir / name);
    return dir / name;
  };
  struct Case {
    std::string what;
    fs::path path;
    int maxPixelSize = 128;
  };
  // The link and the zero size both use the valid JPEG, so only the link itself or the size can be
  // the reason for getting nothing.
  const std::vector<Case> cases{
      {"text with an image extension", file("photo.jpg", "Hallo, kein Bild\n")},
      {"empty file", file("empty.jpg", "")},
      {"numbers libvips would read as a matrix", file("m.jpg", "2 2\n1 2\n3 4\n")},
      {"text with a RAW extension", file("raw.nef", "kein RAW\n")},
      {"missing file", dir / "missing.jpg"},
      {"folder", dir / "folder.jpg"},
      {"symbolic link", dir / "link.jpg"},
      {"FIFO", fifo("pipe.jpg")},
      {"FIFO with a RAW extension", fifo("pipe.nef")},
      {"FIFO with a video extension", fifo("pipe.mov")},
      {"no positive size", realJPEG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(finishesInTime({c.path}, [&] { return Thumbnailer::thumbnail(c.path, c.maxPixelSize); }));
  }
  EXPECT_TRUE(Thumbnailer::thumbnail(realJPEG, 128)) << "the link's target itself is fine";
}

TEST_F(Thumbnails, AbsurdPixelCountsAreRefusedFromTheHeader) {
  // A small JPEG whose frame header claims a huge size: what the header
  // says decides, before anything is decoded.
  struct Case {
    int side;
    bool refused;
  };
  // The limit lies between these sides: 14000 squared is 196 million pixels, 15000 squared is 225
  // million.
  for (const auto& c : std::vector<Case>{{14000, false}, {15000, true}}) {
    SCOPED_TRACE(c.side);
    const auto path = jpeg("huge.jpg", 16, 16);
    auto bytes = readFile(path);
    // FF C0 opens the baseline frame header. After the marker come two length bytes and one for
    // the precision, so the height is at offset 5 and the width at offset 7.
    const auto frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    for (const std::size_t at : {frame + 5, frame + 7}) {
      // JPEG stores these numbers high byte first: 15000 is written as 3A 98.
      bytes[at] = static_cast<char>(c.side >> 8);
      bytes[at + 1] = static_cast<char>(c.side & 0xff);
    }
    writeFile(path, bytes);
    const auto thumb = Thumbnailer::imageThumbnail(path, 64);
    EXPECT_EQ(!thumb, c.refused);
    if (thumb) {
      EXPECT_EQ(thumb->width, 64);
    }
  }
}

// libvips (fail_on "none", which thumbnails use) decodes what is there of a
// JPEG cut in half and fills the missing lower rows with grey: the result is
// a thumbnail of the full size, not nothing.
TEST_F(Thumbnails, HalfAJPEGStillGivesAFullSizeThumbnail) {
  const auto path = jpeg("cut.jpg", 800, 600);
  fs::resize_file(path, fs::file_size(path) / 2);

  const auto thumb = Thumbnailer::imageThumbnail(path, 200);

  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 200);
  EXPECT_EQ(thumb->height, 150);
  EXPECT_LT(pixel(*thumb, 100, 2).g, 40) << "the decoded top keeps its picture";
  // Row 147 of 150 would be almost full green had it been decoded, so an even 128 in all channels
  // shows the filling. It is flat, which allows an exact comparison.
  const auto bottom = pixel(*thumb, 100, 147);
  EXPECT_EQ(std::tuple(bottom.r, bottom.g, bottom.b), std::tuple(128, 128, 128)) << "the missing rows are grey";
}

TEST_F(Thumbnails, BracketsAndOddBytesInNamesAreJustNames) {
  // libvips takes a trailing bracket in a file name for loader options, so the second name passed
  // on as it is would mean a file b.jpg, which does not exist. The last name holds a byte that is
  // not valid UTF-8.
  for (const std::string name : {"a[page=2].jpg", "b.jpg[shrink=8]", "c[fail=true].JPG", "caf\xe9.jpg"}) {
    SCOPED_TRACE(name);
    const auto thumb = Thumbnailer::thumbnail(jpeg(name, 600, 400), 150);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 150);
    EXPECT_EQ(thumb->height, 100);
  }
}

TEST_F(Thumbnails, CameraRAWsShowTheirEmbeddedPreviewUpright) {
  // LibRaw hands out a preview without an Exif block with one of its own
  // that carries the RAW's orientation; a preview with its own Exif block
  // keeps it, and the RAW's orientation applies only when that block says nothing.
  struct Case {
    int rawOrientation;
    std::optional<std::vector<std::pair<std::string, std::string>>> previewExif;
    bool turned;
    Corner topLeft, topRight;
  };
  // In the fifth case, applying both orientations would give a turned picture; only the preview's
  // own 3 gives the expected one. The sixth has an Exif block without an orientation, so the RAW's
  // 6 takes effect.
  const std::vector<Case> cases{
      {1, std::nullopt, false, Corner::topLeft, Corner::topRight},
      {6, std::nullopt, true, Corner::bottomLeft, Corner::topLeft},
      {8, std::nullopt, true, Corner::topRight, Corner::bottomRight},
      {3, std::nullopt, false, Corner::bottomRight, Corner::bottomLeft},
      {6, {{{"Exif.Image.Orientation", "3"}}}, false, Corner::bottomRight, Corner::bottomLeft},
      {6, {{{"Exif.Image.Software", "Kamera"}}}, true, Corner::bottomLeft, Corner::topLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("raw orientation " + std::to_string(c.rawOrientation) + (c.previewExif ? ", preview Exif" : ""));
    const auto preview = jpeg("preview.jpg", 320, 240);
    if (c.previewExif) {
      // Has to come before writeExif, so that the new block ends up directly behind the start
      // marker.
      dropJFIFHeader(preview);
      writeExif(preview, *c.previewExif);
    }
    writeDNG(dir / "IMG_0002.DNG", readFile(preview), 320, 240, c.rawOrientation);
    const auto thumb = Thumbnailer::thumbnail(dir / "IMG_0002.DNG", 160);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, c.turned ? 120 : 160);
    EXPECT_EQ(thumb->height, c.turned ? 160 : 120);
    EXPECT_EQ(topCorners(*thumb), std::pair(c.topLeft, c.topRight));
  }
}

TEST_F(Thumbnails, ARAWWithoutPreviewGivesNothing) {
  // The mosaic is still written, so the empty result shows that the sensor data is not developed
  // in place of a preview.
  writeDNG(dir / "bare.dng", "", 320, 240, 1);
  EXPECT_FALSE(Thumbnailer::thumbnail(dir / "bare.dng", 160));
}

TEST_F(Thumbnails, AJPEGWithARAWExtensionIsStillShown) {
  // The content is a plain JPEG, so a RAW extension must not rule out reading the file as an
  // ordinary image.
  const auto thumb = Thumbnailer::thumbnail(jpeg("misnamed.CR2", 600, 400), 150);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 150);
}

TEST_F(Thumbnails, ManyThreadsAtOnceGetTheSameResults) {
  // Both come out as 75 × 100, the first after its quarter turn, so only comparing whole bitmaps
  // would reveal a mix-up between them.
  const std::array files{jpeg("p0.jpg", 640, 480, "6"), jpeg("p1.jpg", 480, 640)};
  // Failing calls run in between the good ones, so an error in one thread must not disturb a
  // result in another.
  writeFile(dir / "bad.jpg", "kein Bild");
  const auto expected0 = Thumbnailer::imageThumbnail(files[0], 100);
  const auto expected1 = Thumbnailer::imageThumbnail(files[1], 100);
  // Without pictures here, threads that got nothing would count as matching.
  ASSERT_TRUE(expected0 && expected1);

  // One counter per thread, so no two threads write the same element and no lock is needed.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  // `t` is captured by value because the loop goes on changing it. The rest is captured by
  // reference and outlives the threads, which are joined below.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (Thumbnailer::imageThumbnail(files[0], 100) != expected0) ++mismatches[t];
        if (Thumbnailer::imageThumbnail(files[1], 100) != expected1) ++mismatches[t];
        if (Thumbnailer::imageThumbnail(dir / "bad.jpg", 100)) ++mismatches[t];
      }
    });
  // The counters may be read only once every thread has finished.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}
