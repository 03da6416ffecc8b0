// The video branch of the media analysis on clips made by the ffmpeg tool:
// what it reads from intact files, how it rates damaged ones, and the text
// of four-character codes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "MetadataEngine/MetadataReader.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TempDir.hpp"
#include "Support/VideoFixtures.hpp"

namespace orrin {
namespace {

namespace fs = std::filesystem;
using test::ffmpeg;
using test::TempDir;

// A prefix; the reason follows it in German, so the tests below append the text they expect.
constexpr std::string_view detailCannotOpen = "Video lässt sich nicht öffnen: ";
constexpr std::string_view detailIncompleteVideo = "Videodaten unvollständig";

using test::audioOnlyClip;
using test::cutCopy;
using test::emptyFile;
using test::makeSharedClip;
using test::missingFile;
using test::textNamedMov;

// Each clip is made on first use, once per process: a test run on its own
// makes only the clips it reads.

/// 160×120, 1 s of H.264 at 10 frames a second, index after the data.
const fs::path& plainClip() {
  // ffmpeg puts the index of an mp4 behind the data unless told otherwise, and the damage cases
  // rely on that.
  static const fs::path clip = makeSharedClip("plain.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1",
                                                      "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return clip;
}

/// The plain clip with its index before the data.
const fs::path& fastStartClip() {
  // If the plain clip could not be made, the failure is passed on as an empty path instead of
  // starting ffmpeg with an empty input name.
  static const fs::path clip =
      plainClip().empty()
          ? fs::path()
          : makeSharedClip("faststart.mp4", {"-i", plainClip().string(), "-c", "copy", "-movflags", "+faststart"});
  return clip;
}

/// One 1920×1080 frame.
const fs::path& fullHDClip() {
  // A single frame and the fastest preset keep the encoding short; the tests on it ask about the
  // size, not the quality.
  static const fs::path clip =
      makeSharedClip("fullhd.mp4", {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=1", "-frames:v", "1", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  return clip;
}

/// A stream copy of `source` at `target` with extra output options.
bool remux(const fs::path& source, const fs::path& target, std::vector<std::string> options) {
  std::vector<std::string> args{"-i", source.string(), "-c", "copy"};
  // The options must stand between input and output, since ffmpeg applies them to the file named
  // next.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(target.string());
  return ffmpeg(args);
}


/// Offset of the first top-level box of `type` in an ISO base-media file.
std::optional<std::uintmax_t> boxOffset(const fs::path& file, std::string_view type) {
  const std::string bytes = test::readFile(file);
  std::uintmax_t at = 0;
  // Walks from box to box by their sizes and needs a full eight-byte header to go on. With a first
  // box of 32 bytes, the next header is read at 32. A size that leads past the end stops the loop.
  while (at + 8 <= bytes.size()) {
    const auto byte = [&](std::size_t i) {
      // Plain char may be signed; without the cast to unsigned char, a byte such as 0xFF would
      // fill the upper bits of the size with ones.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    const std::uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // The type is compared before the size is judged, so a wanted box is found even if its size
    // field is 0 or 1.
    if (std::string_view(bytes).substr(at + 4, 4) == type) return at;
    // Size 0 means "up to the end" and 1 announces a 64-bit size; neither is followed. Going on
    // with 0 would never end.
    if (size < 8) return std::nullopt;
    at += size;
  }
  return std::nullopt;
}

/// Sets the durations of the movie, track and media headers to zero
/// (version 0 boxes, as the ffmpeg tool writes them for short clips).
void zeroHeaderDurations(const fs::path& file) {
  std::string bytes = test::readFile(file);
  // The offsets count from behind the type name. Version and flags, two times and the time scale
  // take 4 bytes each, which puts the duration at 16. The track header has a track number and a
  // reserved field there instead, hence 20.
  const std::pair<std::string_view, std::size_t> fields[] = {{"mvhd", 16}, {"tkhd", 20}, {"mdhd", 16}};
  for (const auto& [type, offset] : fields) {
    // Searches for the names themselves and not along the box structure, because these headers are
    // nested, and goes on after each hit to reach the headers of further tracks.
    for (auto at = bytes.find(type); at != std::string::npos; at = bytes.find(type, at + 1))
      bytes.replace(at + 4 + offset, 4, std::string(4, '\0'));
  }
  // Four bytes replaced four, so the sample offsets stored in the index still hold.
  test::writeFile(file, bytes);
}

// ---------------------------------------------------------------------------
// Intact clips

TEST(VideoAnalysis, PlainClipIsOkWithDurationSizeAndCodec) {
  ASSERT_FALSE(plainClip().empty());
  const auto analysis = MetadataReader::analyzeVideo(plainClip());

  EXPECT_EQ(analysis.integrity, IntegrityStatus::ok);
  EXPECT_EQ(analysis.detail, std::nullopt);
  // This entry point leaves the type identifier unset.
  EXPECT_EQ(analysis.uti, std::nullopt);
  ASSERT_TRUE(analysis.metadata);
  const MediaMetadata& m = *analysis.metadata;
  ASSERT_TRUE(m.duration);
  // Ten frames at ten a second make one second.
  EXPECT_NEAR(*m.duration, 1.0, 0.05);
  EXPECT_EQ(m.pixelWidth, 160);
  EXPECT_EQ(m.pixelHeight, 120);
  EXPECT_EQ(m.codec, "avc1");
  EXPECT_EQ(m.takenAt, std::nullopt);
  EXPECT_EQ(m.livePhotoID, std::nullopt);
  EXPECT_EQ(m.lens, std::nullopt);
  EXPECT_EQ(m.gpsLat, std::nullopt);
  EXPECT_EQ(m.utcOffsetSeconds, std::nullopt);
  // The software is the muxer that wrote the file ("Lavf…"), not the
  // compressor named by the video stream ("Lavc… libx264").
  ASSERT_TRUE(m.software);
  // Only the beginning is compared, because a version number follows it.
  EXPECT_TRUE(m.software->starts_with("Lavf")) << *m.software;
}

TEST(VideoAnalysis, AudioOnlyClipIsOkWithoutSizeOrCodec) {
  ASSERT_FALSE(audioOnlyClip().empty());
  // A file without pictures is still intact; the fields about the picture stay unset, not 0.
  const auto analysis = MetadataReader::analyzeVideo(audioOnlyClip());

  EXPECT_EQ(analysis.integrity, IntegrityStatus::ok);
  EXPECT_EQ(analysis.detail, std::nullopt);
  ASSERT_TRUE(analysis.metadata && analysis.metadata->duration);
  EXPECT_NEAR(*analysis.metadata->duration, 1.0, 0.1);
  EXPECT_EQ(analysis.metadata->pixelWidth, std::nullopt);
  EXPECT_EQ(analysis.metadata->pixelHeight, std::nullopt);
  EXPECT_EQ(analysis.metadata->codec, std::nullopt);
}

/// Restores the working folder on leaving the scope.
class WorkingFolder {
 public:
  // previous_ is initialised before the body runs, so it holds the old folder and not the new one.
  // The working folder belongs to the whole process, so other threads must not resolve relative
  // paths meanwhile.
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  // Runs on early returns too, such as a failed assertion, so later tests start in the folder they
  // expect.
  ~WorkingFolder() { fs::current_path(previous_); }
  // A copy would restore the folder a second time, at a moment nobody expects.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path previous_;
};

TEST(VideoAnalysis, RelativeNameThatLooksLikeAProtocolIsReadAsThatFile) {
  ASSERT_FALSE(plainClip().empty());
  TempDir dir;
  // FFmpeg reads "concat:" as a protocol that joins the files between the bars. Taken that way,
  // the name would ask for a.mp4 and b.mp4, and neither exists here.
  fs::copy_file(plainClip(), dir / "concat:a.mp4|b.mp4");
  // Declared after dir, so it is destroyed first and the process leaves the folder before dir goes
  // away.
  const WorkingFolder inside(dir.path());

  // The name has to be relative: an absolute path starts with a slash and could not be mistaken
  // for a protocol.
  const auto analysis = MetadataReader::analyzeVideo("concat:a.mp4|b.mp4");

  EXPECT_EQ(analysis.integrity, IntegrityStatus::ok) << analysis.detail.value_or("");
  EXPECT_EQ(analysis.metadata->pixelWidth, 160);
}

// ---------------------------------------------------------------------------
// Display size

struct RotationCase {
  std::string rotate;  ///< the stream's rotate tag; empty for none
  std::int64_t width;
  std::int64_t height;
};

void PrintTo(const RotationCase& c, std::ostream* os) {
  *os << (c.rotate.empty() ? std::string("no rotate tag") : "rotate=" + c.rotate);
}

class VideoRotation : public testing::TestWithParam<RotationCase> {};

// The stream copy leaves the stored 1920x1080 untouched, so swapped numbers can come only from
// reading the rotation.
TEST_P(VideoRotation, SizeIsTheDisplayedSize) {
  ASSERT_FALSE(fullHDClip().empty());
  const RotationCase& c = GetParam();
  TempDir dir;
  const fs::path clip = dir / "clip.mp4";
  std::vector<std::string> options;
  if (!c.rotate.empty()) options = {"-metadata:s:v:0", "rotate=" + c.rotate};
  ASSERT_TRUE(remux(fullHDClip(), clip, options));

  const auto analysis = MetadataReader::analyzeVideo(clip);

  EXPECT_EQ(analysis.integrity, IntegrityStatus::ok) << analysis.detail.value_or("");
  EXPECT_EQ(analysis.metadata->pixelWidth, c.width);
  EXPECT_EQ(analysis.metadata->pixelHeight, c.height);
  EXPECT_EQ(analysis.metadata->codec, "avc1");
}

// A quarter turn swaps width and height, 1920x1080 to 1080x1920; half a turn leaves them alone.
INSTANTIATE_TEST_SUITE_P(VideoQuarterTurns, VideoRotation,
                         testing::Values(RotationCase{"", 1920, 1080}, RotationCase{"90", 1080, 1920},
                                         RotationCase{"180", 1920, 1080}, RotationCase{"270", 1080, 1920}));

// ---------------------------------------------------------------------------
// Metadata items

struct TagCase {
  std::string name;
  std::vector<std::string> options;  ///< ffmpeg output options
  std::string extension = "mp4";
  // Unset here and below means that the field must be absent from the result, so a row lists only
  // what it expects. Designated initialisers in the table have to follow the order of these
  // members.
  std::optional<Date> takenAt;
  std::optional<std::string> livePhotoID;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> software;
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> keyed(std::vector<std::string> metadata) {
  // Keeps the keys as written (QuickTime "mdta" keys) and leaves out the
  // muxer's own encoder tag, so only the listed items are in the file.
  std::vector<std::string> options{"-movflags", "use_metadata_tags", "-fflags", "+bitexact"};
  for (auto& item : metadata) {
    // Each item needs its own option in front of it.
    options.push_back("-metadata");
    options.push_back(std::move(item));
  }
  return options;
}

// The rows write this same moment in different zones: 18:30:05+0200 and 09:30:05-07:00 are both
// 16:30:05 UTC.
constexpr Date july14 = 1689352205;  // 2023-07-14 16:30:05 UTC

class VideoTags : public testing::TestWithParam<TagCase> {};

// Copies the plain clip with the row's options and compares the fields filled from metadata items,
// including those the row leaves unset.
TEST_P(VideoTags, ItemsFillTheCaptureFields) {
  ASSERT_FALSE(plainClip().empty());
  const TagCase& c = GetParam();
  TempDir dir;
  const fs::path clip = dir / ("clip." + c.extension);
  ASSERT_TRUE(remux(plainClip(), clip, c.options));

  const auto analysis = MetadataReader::analyzeVideo(clip);

  EXPECT_EQ(analysis.integrity, IntegrityStatus::ok) << analysis.detail.value_or("");
  const MediaMetadata& m = *analysis.metadata;
  if (c.takenAt) {
    ASSERT_TRUE(m.takenAt);
    // Compared without a wide margin; the fraction of 0.25 seconds has to survive, and it is exact
    // in binary.
    EXPECT_DOUBLE_EQ(*m.takenAt, *c.takenAt);
    EXPECT_EQ(m.takenAtSource, "video");
  } else {
    EXPECT_EQ(m.takenAt, std::nullopt);
    // The source goes with the date: without a date no source may be named.
    EXPECT_EQ(m.takenAtSource, std::nullopt);
  }
  EXPECT_EQ(m.livePhotoID, c.livePhotoID);
  EXPECT_EQ(m.cameraMake, c.make);
  EXPECT_EQ(m.cameraModel, c.model);
  EXPECT_EQ(m.software, c.software);
  // The offset in a date text is used for the conversion but not kept, also in the +0200 row.
  EXPECT_EQ(m.utcOffsetSeconds, std::nullopt);
}

// The date rows show an order of preference: a creation date item wins over the movie header, 2023
// over 2001, and the header counts where no item is present. A text that is no date leaves the
// field unset and does not harm the verdict. The last row writes mov user data instead of keyed
// items.
INSTANTIATE_TEST_SUITE_P(
    VideoItems, VideoTags,
    testing::Values(
        TagCase{.name = "LivePhotoIdentifier",
                .options = keyed({"com.apple.quicktime.content.identifier=9A3B12F0-77C4-4E0B-B1D5-0C2B6D1E4F11"}),
                .livePhotoID = "9A3B12F0-77C4-4E0B-B1D5-0C2B6D1E4F11"},
        TagCase{.name = "CreationDateWithOffset",
                .options = keyed({"com.apple.quicktime.creationdate=2023-07-14T18:30:05+0200"}),
                .takenAt = july14},
        TagCase{.name = "CreationDateWithColonOffsetWest",
                .options = keyed({"com.apple.quicktime.creationdate=2023-07-14T09:30:05-07:00"}),
                .takenAt = july14},
        TagCase{.name = "CreationDateWithFractionInUTC",
                .options = keyed({"com.apple.quicktime.creationdate=2023-07-14T16:30:05.250000Z"}),
                .takenAt = july14 + 0.25},
        TagCase{.name = "CreationDateWithoutZoneIsUTC",
                .options = keyed({"com.apple.quicktime.creationdate=2023-07-14 16:30:05"}),
                .takenAt = july14},
        TagCase{.name = "CommonDateKey", .options = keyed({"date=2023-07-14T16:30:05Z"}), .takenAt = july14},
        TagCase{.name = "UnreadableDateIsIgnored",
                .options = keyed({"com.apple.quicktime.creationdate=gestern abend"})},
        TagCase{.name = "MovieHeaderTimeIsTheFallback",
                .options = {"-fflags", "+bitexact", "-metadata", "creation_time=2023-07-14T16:30:05Z"},
                .takenAt = july14},
        TagCase{.name = "CreationDateItemBeatsMovieHeaderTime",
                .options = {"-fflags", "+bitexact", "-movflags", "use_metadata_tags", "-metadata",
                            "creation_time=2001-01-01T00:00:00Z", "-metadata",
                            "com.apple.quicktime.creationdate=2023-07-14T18:30:05+0200"},
                .takenAt = july14},
        TagCase{.name = "QuickTimeMakeModelSoftware",
                .options = keyed({"com.apple.quicktime.make=Apple", "com.apple.quicktime.model=iPhone 12 Pro",
                                  "com.apple.quicktime.software=16.5"}),
                .make = "Apple",
                .model = "iPhone 12 Pro",
                .software = "16.5"},
        TagCase{.name = "UserDataMakeAndModel",
                .options = {"-fflags", "+bitexact", "-metadata", "make=Canon", "-metadata", "model=EOS R6"},
                .extension = "mov",
                .make = "Canon",
                .model = "EOS R6"}),
    [](const testing::TestParamInfo<TagCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Damaged and foreign files

struct DamageCase {
  // Also used as the test's name, so it must be unique and free of blanks.
  std::string name;
  /// Makes the file to analyse in `dir` from the shared clips.
  fs::path (*make)(const TempDir& dir);
  IntegrityStatus integrity;
  /// The whole detail the user reads: German, never FFmpeg's own text.
  std::string detail;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

fs::path indexLastCutInHalf(const TempDir& dir) {
  // The cut takes away the index at the end. Without it no stream can be described, so the clip
  // cannot even be opened.
  return cutCopy(plainClip(), dir / "half.mp4", fs::file_size(plainClip()) / 2);
}

fs::path indexFirstCutInHalf(const TempDir& dir) {
  // Here the index survives at the front: the clip opens, and just the samples behind the cut are
  // missing.
  return cutCopy(fastStartClip(), dir / "half.mp4", fs::file_size(fastStartClip()) / 2);
}

fs::path indexFirstLastByteMissing(const TempDir& dir) {
  // The smallest damage there is; the verdict must not depend on how much is missing.
  return cutCopy(fastStartClip(), dir / "short.mp4", fs::file_size(fastStartClip()) - 1);
}

fs::path indexFirstNoSampleData(const TempDir& dir) {
  // Cutting at the start of mdat keeps the complete index and not one sample. If the box were not
  // found, the 0 would give an empty file, which is rated undecodable, and the row would fail
  // instead of passing by mistake.
  const auto mdat = boxOffset(fastStartClip(), "mdat");
  return cutCopy(fastStartClip(), dir / "header.mp4", mdat.value_or(0));
}

fs::path indexFirstCutInsideIndex(const TempDir& dir) {
  // The middle between the start of the index and the start of the data lies inside the index:
  // with moov at 32 and mdat at 1032 the cut would be at 532.
  const auto moov = boxOffset(fastStartClip(), "moov");
  const auto mdat = boxOffset(fastStartClip(), "mdat");
  return cutCopy(fastStartClip(), dir / "index.mp4", (moov.value_or(0) + mdat.value_or(0)) / 2);
}

const std::string invalidData = std::string(detailCannotOpen) + "ungültige oder beschädigte Daten";

class VideoDamage : public testing::TestWithParam<DamageCase> {};

// The verdict separates two kinds of damage: undecodable if the file cannot be opened, truncated
// if it opens but its data ends early.
TEST_P(VideoDamage, VerdictAndDetail) {
  const DamageCase& c = GetParam();
  TempDir dir;
  const fs::path file = c.make(dir);

  const auto analysis = MetadataReader::analyzeVideo(file);

  EXPECT_EQ(analysis.integrity, c.integrity);
  EXPECT_EQ(analysis.detail, c.detail);
  EXPECT_TRUE(analysis.metadata) << "the metadata record is always present";
}

INSTANTIATE_TEST_SUITE_P(
    VideoFiles, VideoDamage,
    testing::Values(
        DamageCase{"TextFileNamedMov", textNamedMov, IntegrityStatus::undecodable, invalidData},
        DamageCase{"EmptyFile", emptyFile, IntegrityStatus::undecodable, invalidData},
        DamageCase{"MissingFile", missingFile, IntegrityStatus::undecodable,
                   std::string(detailCannotOpen) + "die Datei oder der Ordner ist nicht vorhanden"},
        DamageCase{"IndexLastCutInHalf", indexLastCutInHalf, IntegrityStatus::undecodable, invalidData},
        DamageCase{"IndexFirstCutInHalf", indexFirstCutInHalf, IntegrityStatus::truncated,
                   std::string(detailIncompleteVideo)},
        DamageCase{"IndexFirstLastByteMissing", indexFirstLastByteMissing, IntegrityStatus::truncated,
                   std::string(detailIncompleteVideo)},
        DamageCase{"IndexFirstNoSampleData", indexFirstNoSampleData, IntegrityStatus::truncated,
                   std::string(detailIncompleteVideo)},
        DamageCase{"IndexFirstCutInsideIndex", indexFirstCutInsideIndex, IntegrityStatus::undecodable,
                   std::string(detailCannotOpen) + "die Datei endet vorzeitig"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// Swaps the log's sink for one that collects the lines, and checks that FFmpeg's English message
// appears there while the detail stays German.
TEST(VideoAnalysis, LibraryTextGoesToTheLogOnly) {
  TempDir dir;
  const fs::path file = textNamedMov(dir);
  std::vector<std::string> lines;
  // The sink holds a reference to the local vector, so it must not outlive this test.
  auto previous = Log::orrin().setSink([&](Logger::Level, std::string_view line) { lines.emplace_back(line); });
  const auto analysis = MetadataReader::analyzeVideo(file);
  // Put back before the first assertion, because a failing one would leave the test and keep a
  // sink that points to a dead vector.
  Log::orrin().setSink(previous);

  EXPECT_EQ(analysis.detail, invalidData);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "FFmpeg: Invalid data found when processing input: " + file.string());
}

// Duration, size and codec come from the index at the front, so half a file still reports the full
// second and not half of it.
TEST(VideoAnalysis, CutIndexFirstClipKeepsWhatItsIndexSays) {
  ASSERT_FALSE(fastStartClip().empty());
  TempDir dir;
  const auto analysis = MetadataReader::analyzeVideo(indexFirstCutInHalf(dir));

  ASSERT_EQ(analysis.integrity, IntegrityStatus::truncated);
  ASSERT_TRUE(analysis.metadata->duration);
  EXPECT_NEAR(*analysis.metadata->duration, 1.0, 0.05);
  EXPECT_EQ(analysis.metadata->pixelWidth, 160);
  EXPECT_EQ(analysis.metadata->codec, "avc1");
}

TEST(VideoAnalysis, FileWithoutPlayableStreamKeepsItsItems) {
  TempDir dir;
  // Subtitles are the one stream of this clip: there is neither picture nor sound, though the
  // container is valid and carries items.
  test::writeFile(dir / "subtitles.srt", "1\n00:00:00,000 --> 00:00:01,000\nHallo\n");
  const fs::path clip = dir / "subtitles.mp4";
  ASSERT_TRUE(ffmpeg({"-i", (dir / "subtitles.srt").string(), "-c:s", "mov_text", "-fflags", "+bitexact", "-movflags",
                      "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Apple", "-metadata",
                      "com.apple.quicktime.creationdate=2023-07-14T18:30:05+0200", clip.string()}));

  const auto analysis = MetadataReader::analyzeVideo(clip);

  EXPECT_EQ(analysis.integrity, IntegrityStatus::undecodable);
  EXPECT_EQ(analysis.detail, std::string(MetadataReader::detailNoTrack));
  EXPECT_EQ(analysis.metadata->cameraMake, "Apple");
  // The items are read even though the verdict is undecodable; 18:30:05+0200 is the july14 moment.
  EXPECT_EQ(analysis.metadata->takenAt, july14);
  EXPECT_EQ(analysis.metadata->pixelWidth, std::nullopt);
}

TEST(VideoAnalysis, ZeroDurationIsStoredAndRatedTruncated) {
  ASSERT_FALSE(fastStartClip().empty());
  TempDir dir;
  const fs::path clip = dir / "zero.mp4";
  // Works on a copy, since the shared clip is read by other tests in the same process.
  fs::copy_file(fastStartClip(), clip);
  zeroHeaderDurations(clip);

  const auto analysis = MetadataReader::analyzeVideo(clip);

  EXPECT_EQ(analysis.integrity, IntegrityStatus::truncated);
  EXPECT_EQ(analysis.detail, std::string(MetadataReader::detailZeroDuration));
  // Zero is a value that was read, and it is kept as such rather than turned into "unknown".
  EXPECT_EQ(analysis.metadata->duration, 0.0);
  EXPECT_EQ(analysis.metadata->pixelWidth, 160);
}

// Cuts the clip at many lengths and demands that none of them passes as ok; which kind of damage
// is reported does not matter here.
TEST(VideoAnalysis, NoCutOfAClipIsRatedIntact) {
  ASSERT_FALSE(fastStartClip().empty());
  TempDir dir;
  const auto size = fs::file_size(fastStartClip());
  // A set, because the positions chosen below may coincide and each is to be tried once.
  std::set<std::uintmax_t> cuts{1, size - 1};
  for (const auto box : {"moov", "free", "mdat"}) {
    // Tries the places where a parser is most easily misled: just before a box, at its start,
    // inside its header, right behind the eight header bytes and one byte into its content. A box
    // that is not in the clip is passed over.
    if (const auto at = boxOffset(fastStartClip(), box)) cuts.insert({*at - 1, *at, *at + 1, *at + 8, *at + 9});
  }
  // Spreads about 150 further cuts evenly over the file. The clip must be at least 150 bytes long,
  // or the step would be 0 and the loop endless.
  for (std::uintmax_t cut = 0; cut < size; cut += size / 150) cuts.insert(cut);

  for (const auto cut : cuts) {
    // Positions near the last box may reach the end, and the uncut clip is rightly rated ok.
    if (cut >= size) continue;
    const auto analysis = MetadataReader::analyzeVideo(cutCopy(fastStartClip(), dir / "cut.mp4", cut));
    EXPECT_NE(analysis.integrity, IntegrityStatus::ok) << "cut at " << cut << " of " << size;
  }
}

// Runs the same files first one after another, then in eight threads at once, and compares the
// complete results.
TEST(VideoAnalysis, ConcurrentCallsAgreeWithOneAtATime) {
  ASSERT_FALSE(plainClip().empty() || fastStartClip().empty() || audioOnlyClip().empty());
  TempDir dir;
  // A mix of good, foreign and cut files, so that error paths run beside successful ones.
  const std::vector<fs::path> files{plainClip(), fastStartClip(), audioOnlyClip(), textNamedMov(dir),
                                    indexFirstCutInHalf(dir)};
  std::vector<MediaAnalysis> expected;
  for (const auto& file : files) expected.push_back(MetadataReader::analyzeVideo(file));

  // One list for each thread, all made before the threads start: the references they hold stay
  // valid and no lock is needed.
  std::vector<std::vector<MediaAnalysis>> seen(8);
  std::vector<std::thread> threads;
  for (auto& results : seen) {
    // Capturing results by reference binds to the list itself, not to the loop variable, so the
    // next pass of the loop does not redirect the thread.
    threads.emplace_back([&files, &results] {
      for (int round = 0; round < 3; ++round)
        for (const auto& file : files) results.push_back(MetadataReader::analyzeVideo(file));
    });
  }
  // The lists may be read only once their threads have ended.
  for (auto& thread : threads) thread.join();

  // Each list holds three rounds of five files in the same order, so entry 7 belongs to file 7 % 5
  // = 2, the audio clip.
  for (const auto& results : seen)
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected[i % files.size()]);
}

// ---------------------------------------------------------------------------
// Four-character codes

struct FourCCCase {
  // The first character sits in the highest byte.
  std::uint32_t code;
  std::string text;
};

void PrintTo(const FourCCCase& c, std::ostream* os) { *os << "0x" << std::hex << c.code; }

class FourCC : public testing::TestWithParam<FourCCCase> {};

TEST_P(FourCC, Text) { EXPECT_EQ(MetadataReader::fourCC(GetParam().code), GetParam().text); }

// 0x61766331 splits into 61 76 63 31, the letters a, v, c, 1. Blanks and tabs at the ends are
// dropped, but a line break is not, and it also protects nothing behind it: in "ab\n " the blank
// still goes. One byte outside ASCII turns the whole code into its unsigned decimal number, so
// 0xFFFFFFFF is 4294967295 and not -1.
INSTANTIATE_TEST_SUITE_P(FourCCCodes, FourCC,
                         testing::Values(FourCCCase{0x61766331, "avc1"},        // 'avc1'
                                         FourCCCase{0x68766331, "hvc1"},        // 'hvc1'
                                         FourCCCase{0x61626320, "abc"},         // trailing blank dropped
                                         FourCCCase{0x09617609, "av"},          // tabs on both sides dropped
                                         FourCCCase{0x20206176, "av"},          // leading blanks dropped
                                         FourCCCase{0x61620A20, "ab\n"},        // a line break stays
                                         FourCCCase{0x80000000, "2147483648"},  // first byte not ASCII
                                         FourCCCase{0x617663FF, "1635148799"},  // last byte not ASCII
                                         FourCCCase{0xFFFFFFFF, "4294967295"}));

}  // namespace
}  // namespace orrin
