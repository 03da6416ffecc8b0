/*
 * Checks what MetadataReader::analyze says about still images: the integrity verdict, the German
 * detail text, the type identifier and the metadata. The tests write a JPEG into the fixture's own
 * temporary folder, convert, cut, extend or overwrite it, and then analyse the result with its
 * real size. Exif data is either written by a library helper or, for the Apple maker note,
 * assembled byte by byte from the big-endian helpers. Formats other than JPEG need command-line
 * tools, and where these are missing the test is reported as skipped. Further tests cover empty
 * files, a FIFO in place of a file, and several threads analysing at once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "MetadataEngine/MetadataReader.hpp"
#include "Platform/MediaLibraries.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& p) { return readFile(p); }

// The subtraction is unsigned, so the file must hold at least `bytes` bytes; otherwise the new
// size wraps to a huge number.
void cutEnd(const fs::path& p, std::uintmax_t bytes) { fs::resize_file(p, fs::file_size(p) - bytes); }
void cutToHalf(const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }
void append(const fs::path& p, const std::string& tail) { writeFile(p, bytesOf(p) + tail); }

// Builds one ISO base-media box: a big-endian 32-bit size, a four-character type, then the
// payload. The size counts its own eight header bytes, so a payload of 32 bytes is written as 40,
// or 00 00 00 28.
std::string box(const std::string& type, const std::string& payload) {
  const auto size = static_cast<std::uint32_t>(8 + payload.size());
  std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                  static_cast<char>(size)};
  return out + type + payload;
}

/// A movie as phones append it to a still: ftyp, moov, mdat. Its size puts
/// the still's end marker far from the end of the file.
std::string movie(bool withMdat = true) {
  // The boxes are 24, 40 and 6008 bytes long, 6072 together. Without mdat a free box of the same
  // length takes its place, so the two variants differ in the box type and filler but not in how
  // far they push the JPEG's end marker from the end.
  return box("ftyp", "isom" + std::string(4, '\0') + "isommp41") + box("moov", std::string(32, 'm')) +
         (withMdat ? box("mdat", std::string(6000, 'd')) : box("free", std::string(6000, 'f')));
}

/// Whether ImageMagick's `convert` (which scripts/deps installs) runs here.
bool haveMagick() {
  // The static keeps the answer, so the tool is started for this question once per process.
  static const bool found = runTool({"convert", "-version"}) == 0;
  return found;
}

/// Converts with ImageMagick's CLI (argument list, no shell).
bool magick(const fs::path& from, const fs::path& to) { return runTool({"convert", from.string(), to.string()}) == 0; }

// GoogleTest builds a new fixture for each test, so file names may repeat between tests without
// clashing.
class ImageAnalysis : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path jpeg(const std::string& name, int w = 640, int h = 480) {
    const auto p = dir / name;
    writeJPEG(p, w, h, 90, 7);
    return p;
  }
  // Passes the size found on disk. Tests that need a different size, such as 0 or one for a FIFO,
  // call MetadataReader directly.
  MediaAnalysis analyze(const fs::path& p) {
    return MetadataReader::analyze(p, static_cast<std::int64_t>(fs::file_size(p)));
  }
};

}  // namespace

// Runs one table of files through analyze. The rows differ in how the file is made and damaged;
// the loop below compares verdict, detail and whether metadata is present.
TEST_F(ImageAnalysis, VerdictsAndDetails) {
  struct Case {
    std::string name;
    // Called when the row's turn comes; an empty path says that the file could not be made here.
    std::function<fs::path()> make;
    IntegrityStatus integrity;
    std::optional<std::string> detail;
  };
  const std::optional<std::string> none;
  const std::string noImage = "Kein lesbares Bildformat", noMarker = "JPEG-Endmarke fehlt",
                    incomplete = "Bilddaten unvollständig", undecodable = "Bild nicht dekodierbar",
                    companion = "Begleitdatei \u2013 nur Prüfsumme";
  // Returns a maker for one converted file. The inner lambda copies name and damage because these
  // parameters are gone by the time the loop calls it. ImageMagick picks the target format from
  // the extension in `name`.
  auto converted = [&](const std::string& name, std::function<void(const fs::path&)> damage = {}) {
    return [this, name, damage] {
      // Checked on the call and not while the table is built, so the row stays in the table and is
      // counted as left out.
      if (!haveMagick()) return fs::path();
      const auto source = jpeg("src-" + name + ".jpg", 320, 240);
      const auto p = dir / name;
      EXPECT_TRUE(magick(source, p)) << name;
      if (damage) damage(p);
      return p;
    };
  };
  // The JPEG rows probe how far from the end its marker may lie: 1000 stray bytes are tolerated,
  // 10000 are not, yet a 6072-byte movie is accepted because its boxes add up. That needs an mdat
  // box and sizes inside the file: 0x7f000000 claims about 2 GB and fails, while size 0 means "up
  // to the end" and passes. Strings with zero bytes carry an explicit length, or they would end at
  // the first zero.
  const Case cases[] = {
      {"companion xmp", [&] { writeFile(dir / "notes.xmp", "<x/>"); return dir / "notes.xmp"; },
       IntegrityStatus::ok, companion},
      {"companion aae", [&] { writeFile(dir / "clip.aae", "<plist/>"); return dir / "clip.aae"; },
       IntegrityStatus::ok, companion},
      {"jpe is no image extension", [&] { return jpeg("IMG.jpe"); }, IntegrityStatus::ok, companion},
      {"text named jpg", [&] { writeFile(dir / "text.jpg", "Urlaubsfotos folgen"); return dir / "text.jpg"; },
       IntegrityStatus::undecodable, noImage},
      {"good jpeg, upper-case extension", [&] { return jpeg("IMG.JPG"); }, IntegrityStatus::ok, none},
      {"jpeg missing its last 2 KiB", [&] { auto p = jpeg("cut.jpg", 1600, 1200); cutEnd(p, 2048); return p; },
       IntegrityStatus::truncated, noMarker},
      {"jpeg with a short junk tail", [&] { auto p = jpeg("tail.jpg"); append(p, std::string(1000, 'x')); return p; },
       IntegrityStatus::ok, none},
      {"jpeg with a long junk tail", [&] { auto p = jpeg("junk.jpg"); append(p, std::string(10000, 'x')); return p; },
       IntegrityStatus::truncated, noMarker},
      {"jpeg with damaged scan data",
       [&] {
         auto p = jpeg("damaged.jpg", 1024, 768);
         // The noise starts a third into the file, behind the headers, and covers 4000 bytes. The
         // file has to be longer than about 6000 bytes so that the loop stays inside it and the
         // end marker survives; the verdict is then undecodable and not truncated.
         auto b = bytesOf(p);
         // A fixed seed gives the same damage on every run, so the verdict cannot change by
         // chance.
         std::mt19937 random(42);
         for (std::size_t i = b.size() / 3; i < b.size() / 3 + 4000; ++i) b[i] = static_cast<char>(random());
         writeFile(p, b);
         return p;
       },
       IntegrityStatus::undecodable, undecodable},
      {"motion photo", [&] { auto p = jpeg("MVIMG.jpg"); append(p, movie()); return p; }, IntegrityStatus::ok, none},
      {"motion photo with a junk tail",
       [&] { auto p = jpeg("MVIMG2.jpg"); append(p, movie() + "\x01\x02\xff\xfe junk"); return p; },
       IntegrityStatus::ok, none},
      {"motion photo with a box to the end",
       [&] { auto p = jpeg("MVIMG3.jpg"); append(p, movie(false) + std::string("\0\0\0\0mdat", 8) + "data"); return p; },
       IntegrityStatus::ok, none},
      {"movie without mdat", [&] { auto p = jpeg("nomdat.jpg"); append(p, movie(false)); return p; },
       IntegrityStatus::truncated, noMarker},
      {"movie box overrunning the file",
       [&] { auto p = jpeg("overrun.jpg"); append(p, movie() + std::string("\x7f\0\0\0free", 8)); return p; },
       IntegrityStatus::truncated, noMarker},
      {"png", converted("ok.png"), IntegrityStatus::ok, none},
      {"png cut in half", converted("cut.png", cutToHalf), IntegrityStatus::truncated, incomplete},
      {"gif", converted("ok.gif"), IntegrityStatus::ok, none},
      {"gif cut in half", converted("cut.gif", cutToHalf), IntegrityStatus::truncated, incomplete},
      {"tiff", converted("ok.tif"), IntegrityStatus::ok, none},
      {"tiff cut in half", converted("cut.tiff", cutToHalf), IntegrityStatus::truncated, incomplete},
      {"webp", converted("ok.webp"), IntegrityStatus::ok, none},
      {"webp cut in half", converted("cut.webp", cutToHalf), IntegrityStatus::truncated, incomplete},
      {"bmp", converted("ok.bmp"), IntegrityStatus::ok, none},
      {"bmp cut in half", converted("cut.bmp", cutToHalf), IntegrityStatus::truncated, incomplete},
  };
  int leftOut = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = c.make();
    // Left out rather than failed; the remaining rows are still checked.
    if (p.empty()) {
      ++leftOut;
      continue;
    }
    const auto a = analyze(p);
    EXPECT_EQ(a.integrity, c.integrity);
    EXPECT_EQ(a.detail, c.detail);
    // Damaged images keep their metadata; companion files and files without a readable image
    // format have none. A row without a detail text differs from both strings, so it expects
    // metadata too.
    EXPECT_EQ(a.metadata.has_value(), c.detail != companion && c.detail != noImage);
  }
  // Skipping comes after the loop because it leaves the test at once. Failures recorded before it
  // still count as failures.
  if (leftOut > 0) GTEST_SKIP() << "ImageMagick's convert is missing: " << leftOut << " rows of other formats left out";
}

// Emptiness is decided by the size passed in, and comes before the question whether the extension
// is known at all.
TEST_F(ImageAnalysis, EmptyFilesAndTypeIdentifiers) {
  writeFile(dir / "leer.heic", "");
  const auto empty = MetadataReader::analyze(dir / "leer.heic", 0);
  // Comparing the whole record also proves that an empty file has no metadata but still gets its
  // type from the extension.
  EXPECT_EQ(empty, (MediaAnalysis{std::nullopt, IntegrityStatus::empty, "Datei ist leer", "public.heic"}));
  writeFile(dir / "leer.xyz", "");
  EXPECT_EQ(MetadataReader::analyze(dir / "leer.xyz", 0).integrity, IntegrityStatus::empty);
  EXPECT_EQ(analyze(jpeg("a.JPG")).uti, "public.jpeg");
  EXPECT_FALSE(MetadataReader::uti("x.unknown"));
  // Videos carry one of the words the library counts videos by.
  for (const auto& ext : MediaTypes::videoExtensions()) {
    const auto type = *MetadataReader::uti("clip." + ext);
    EXPECT_TRUE(type.find("movie") != std::string::npos || type.find("video") != std::string::npos ||
                type.find("mpeg") != std::string::npos || type.find("avi") != std::string::npos ||
                type.find("3gpp") != std::string::npos || type.find("m4v") != std::string::npos)
        << type;
  }
  for (const auto& ext : MediaTypes::imageExtensions()) EXPECT_TRUE(MetadataReader::uti("a." + ext)) << ext;
  for (const auto& ext : MediaTypes::rawExtensions()) EXPECT_TRUE(MetadataReader::uti("a." + ext)) << ext;
}

// Opening a FIFO for reading blocks until someone writes to it, so a reader that opens the path
// without looking first would hang here.
TEST_F(ImageAnalysis, AFifoInPlaceOfAMediaFileFailsAtOnce) {
  const std::string noImage = "Kein lesbares Bildformat";
  struct Case {
    std::string name;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"IMG.jpg", noImage},
      {"IMG.heic", noImage},
      {"IMG.dng", noImage},
      {"clip.mov", "Video lässt sich nicht öffnen: Keine reguläre Datei: " + (dir / "clip.mov").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fifo = dir / c.name;
    replaceWithFifo(fifo);
    // The size is invented and must not be 0, or the file would be rated empty before anything
    // looks at what it is.
    const auto a = finishesInTime({fifo}, [&] { return MetadataReader::analyze(fifo, 4096); });
    EXPECT_EQ(a.integrity, IntegrityStatus::undecodable);
    EXPECT_EQ(a.detail, c.detail);
  }
  // The first row left a FIFO at this path. The marker check is called on its own here, since it
  // opens files as well.
  EXPECT_FALSE(finishesInTime({dir / "IMG.jpg"}, [&] { return MetadataReader::jpegHasEndMarker(dir / "IMG.jpg"); }));
}

// Writes known Exif values and checks how each one is turned: trimmed, converted or kept as it is.
TEST_F(ImageAnalysis, ExifMetadataOfAJPEG) {
  const auto p = jpeg("exif.jpg", 400, 300);
  // The trailing blanks matter: they are removed from the make but kept in the software text, as
  // the expectations below show.
  writeExif(p, {{"Exif.Image.Make", "Canon  "},
                {"Exif.Image.Model", "EOS R6"},
                {"Exif.Image.Software", "Firmware 1.0 "},
                {"Exif.Image.Orientation", "6"},
                {"Exif.Photo.DateTimeOriginal", "2023:07:14 18:30:05"},
                {"Exif.Photo.OffsetTimeOriginal", "+02:00"},
                {"Exif.Photo.LensModel", "RF24-105mm"},
                {"Exif.GPSInfo.GPSLatitude", "48/1 6/1 0/1"},
                {"Exif.GPSInfo.GPSLatitudeRef", "S"},
                {"Exif.GPSInfo.GPSLongitude", "11/1 30/1 0/1"},
                {"Exif.GPSInfo.GPSLongitudeRef", "W"}});
  const auto a = analyze(p);
  ASSERT_TRUE(a.metadata);
  const auto& m = *a.metadata;
  EXPECT_EQ(a.integrity, IntegrityStatus::ok);
  EXPECT_EQ(m.pixelWidth, 300);  // orientation 6 turns the picture
  EXPECT_EQ(m.pixelHeight, 400);
  EXPECT_EQ(m.cameraMake, "Canon");
  EXPECT_EQ(m.cameraModel, "EOS R6");
  EXPECT_EQ(m.software, "Firmware 1.0 ");
  EXPECT_EQ(m.lens, "RF24-105mm");
  // 18:30:05 at +02:00 is two hours, 7200 seconds, earlier in UTC.
  EXPECT_EQ(m.takenAt, 1689352205.0);  // 16:30:05 UTC
  EXPECT_EQ(m.takenAtSource, "exif_offset");
  EXPECT_EQ(m.utcOffsetSeconds, 7200);
  ASSERT_TRUE(m.gpsLat && m.gpsLon);
  // Degrees plus minutes over 60: 48 + 6/60 = 48.1 and 11 + 30/60 = 11.5. South and west make them
  // negative.
  EXPECT_NEAR(*m.gpsLat, -48.1, 1e-9);
  EXPECT_NEAR(*m.gpsLon, -11.5, 1e-9);
  EXPECT_FALSE(m.duration);
  EXPECT_FALSE(m.codec);
}

namespace {

// Keeps the low 16 bits, high byte first; the casts drop anything above them.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(unsigned v) { return be16(v >> 16) + be16(v & 0xFFFF); }
// One 12-byte TIFF directory entry. The last field is written as a 32-bit number, which suits
// offsets and long values; a nonzero 16-bit value would have to sit in the first two of the four
// bytes instead.
std::string entry(unsigned tag, unsigned type, unsigned count, unsigned value) {
  return be16(tag) + be16(type) + be32(count) + be32(value);
}

/// An Exif APP1 segment with Make "Apple" and the given maker note, as an
/// iPhone writes them (big-endian TIFF).
std::string appleExifSegment(const std::string& note) {
  // Offsets count from the "MM" of the TIFF header, not from the start of the segment. A directory
  // takes 2 bytes for the count, 12 for each entry and 4 for the link to the next one: make = 8 +
  // 2 + 24 + 4 = 38, exifIFD = 38 + 6 = 44, noteAt = 44 + 2 + 12 + 4 = 62. The blocks below must
  // be appended in this order and with these lengths.
  const unsigned ifd0 = 8, make = ifd0 + 2 + 2 * 12 + 4, exifIFD = make + 6, noteAt = exifIFD + 2 + 12 + 4;
  std::string tiff = "MM" + be16(42) + be32(ifd0);
  // Two entries: the make as six characters of text, and the pointer to the Exif directory.
  // Entries have to be sorted by tag.
  tiff += be16(2) + entry(0x010F, 2, 6, make) + entry(0x8769, 4, 1, exifIFD) + be32(0);
  // The explicit length keeps the closing zero, which the count of 6 includes; without it each
  // later offset would be one too high.
  tiff += std::string("Apple\0", 6);
  tiff += be16(1) + entry(0x927C, 7, static_cast<unsigned>(note.size()), noteAt) + be32(0);
  tiff += note;
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // The segment length includes its own two bytes but not the marker. It has 16 bits, so the
  // payload can be at most 65533 bytes.
  return "\xFF\xE1" + be16(static_cast<unsigned>(payload.size() + 2)) + payload;
}

}  // namespace

TEST_F(ImageAnalysis, LivePhotoIdentifierFromTheAppleMakerNote) {
  // "Apple iOS", version 1, big-endian; entry 17 (ASCII) stored behind the IFD.
  const std::string id = "4A1C9D2E-0000-4B6F-9C3A-ABCDEF012345";
  // The header is 14 bytes long, zeros included, and the directory count follows it.
  std::string note = std::string("Apple iOS\0\0\x01MM", 14) + be16(2);
  // The identifier's offset counts from the start of the maker note: 14 for the header, 2 for the
  // count, 24 for two entries and 4 for the link make 44. Its length is 37 with the closing zero.
  note += entry(0x0008, 3, 1, 0) + entry(0x0011, 2, static_cast<unsigned>(id.size() + 1), 14 + 2 + 24 + 4);
  note += be32(0) + id + '\0';
  const auto p = jpeg("live.jpg");
  const auto bytes = readFile(p);
  // The segment goes right behind the two-byte start marker, where readers look for Exif data; the
  // rest of the JPEG follows unchanged.
  writeFile(p, bytes.substr(0, 2) + appleExifSegment(note) + bytes.substr(2));
  const auto a = analyze(p);
  ASSERT_TRUE(a.metadata);
  EXPECT_EQ(a.integrity, IntegrityStatus::ok);
  EXPECT_EQ(a.metadata->cameraMake, "Apple");
  EXPECT_EQ(a.metadata->livePhotoID, id);
}

// Converts a JPEG with Exif data to HEIC, analyses it intact, then cuts the same file in half and
// analyses it again.
TEST_F(ImageAnalysis, HEICReadsItsExifAndNoticesTruncation) {
  const auto source = jpeg("src.jpg", 256, 192);
  writeExif(source, {{"Exif.Photo.DateTimeOriginal", "2021:03:04 05:06:07"}, {"Exif.Image.Make", "Apple"}});
  const auto heic = dir / "IMG_0001.HEIC";
  // The tool may be absent or built without an encoder; both end in a nonzero result and a skip.
  if (runTool({"heif-enc", "-q", "50", "-o", heic.string(), source.string()}) != 0)
    GTEST_SKIP() << "heif-enc has no HEVC encoder here";
  auto a = analyze(heic);
  EXPECT_EQ(a.integrity, IntegrityStatus::ok);
  ASSERT_TRUE(a.metadata);
  EXPECT_EQ(a.metadata->pixelWidth, 256);
  EXPECT_EQ(a.metadata->cameraMake, "Apple");
  // The date was written without an offset, hence "exif" and not "exif_offset".
  EXPECT_EQ(a.metadata->takenAtSource, "exif");
  EXPECT_EQ(a.uti, "public.heic");

  cutToHalf(heic);
  a = analyze(heic);
  EXPECT_EQ(a.integrity, IntegrityStatus::truncated);
  EXPECT_EQ(a.detail, "Bilddaten unvollständig");
}

// Analyses eight files in eight threads, one of them damaged, to show that calls neither disturb
// each other nor mix up their results.
TEST_F(ImageAnalysis, ManyFilesAtOnce) {
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i) files.push_back(jpeg("p" + std::to_string(i) + ".jpg", 800, 600));
  cutEnd(files[3], 5000);
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves; no lock is needed.
  std::vector<MediaAnalysis> results(files.size());
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while earlier threads are still
  // running.
  for (std::size_t i = 0; i < files.size(); ++i)
    threads.emplace_back([&, i] { results[i] = analyze(files[i]); });
  // The results may be read only after the join.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(results[i].integrity, i == 3 ? IntegrityStatus::truncated : IntegrityStatus::ok) << i;
}
