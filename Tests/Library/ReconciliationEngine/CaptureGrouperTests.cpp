/*
 * Specifies how files of one shot are gathered into groups and which member is the best, using
 * items built in memory. The tests follow the stages that `group` brings together: names are
 * normalized, each item gets a role, role and file properties give a score, and shared keys join
 * items before the best score is chosen. Two kinds of key are covered: identity keys (live photo
 * id, external id, capture id) join regardless of name and date, while the key of name and second
 * is refused when cameras disagree. Members and groups keep input order, which many expectations
 * rely on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReconciliationEngine/CaptureGrouper.hpp"

using namespace orrin;
using namespace orrin::CaptureGrouper;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

/// 2024-06-01 12:00:00 UTC.
constexpr Date noon = 1717243200;

// Compared character for character through `groupOf`, so a change of wording in the grouper must
// be repeated here.
const std::string conflictNote =
    "Gleicher Dateiname und Zeitpunkt, aber unterschiedliche Kameras – nicht automatisch "
    "zusammengeführt";

/// A camera JPEG with EXIF data and an intact verdict.
GroupingItem jpeg(std::int64_t id, std::string baseName, std::optional<Date> takenAt = noon) {
  // The numbers are chosen for the score tests: 3,000,000 bytes over 12,000,000 pixels give 0.25
  // bytes per pixel.
  return {.contentID = id,
          .baseName = std::move(baseName),
          .fileExtension = "jpg",
          .takenAt = takenAt,
          .pixelWidth = 4000,
          .pixelHeight = 3000,
          .size = 3'000'000,
          .hasExif = true,
          .integrity = IntegrityStatus::ok};
}

/// A camera RAW file with an intact verdict.
GroupingItem raw(std::int64_t id, std::string baseName, std::optional<Date> takenAt = noon) {
  // Here 30,000,000 bytes over 24,000,000 pixels give 1.25 bytes per pixel, above the cap of 1 in
  // the density term.
  return {.contentID = id,
          .baseName = std::move(baseName),
          .fileExtension = "cr2",
          .takenAt = takenAt,
          .pixelWidth = 6000,
          .pixelHeight = 4000,
          .size = 30'000'000,
          .hasExif = true,
          .integrity = IntegrityStatus::ok};
}

// Takes the item by value, so the variant leaves the caller's item as it was.
GroupingItem withCamera(GroupingItem item, std::optional<std::string> model) {
  item.cameraModel = std::move(model);
  return item;
}

GroupingItem withIntegrity(GroupingItem item, std::optional<IntegrityStatus> integrity) {
  item.integrity = integrity;
  return item;
}

Group groupOf(std::vector<std::int64_t> members, std::optional<std::int64_t> best,
              bool conflict = false) {
  return {std::move(members), best, conflict ? std::optional(conflictNote) : std::nullopt};
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(CaptureGrouperDamageTest, OnlyTruncatedUndecodableAndEmptyAreDamaged) {
  // An unknown or missing verdict is not damage. Such an item can still be best and loses only 50
  // points in its score, while the three damaged states rule it out.
  const struct {
    std::optional<IntegrityStatus> integrity;
    bool damaged;
  } rows[] = {
      {IntegrityStatus::ok, false},         {IntegrityStatus::truncated, true},
      {IntegrityStatus::undecodable, true}, {IntegrityStatus::empty, true},
      {IntegrityStatus::unknown, false},    {std::nullopt, false},
  };
  for (const auto& row : rows) EXPECT_EQ(isDamaged(row.integrity), row.damaged);
}

// ---------------------------------------------------------------------------

TEST(CaptureGrouperNormalizedBaseTest, RemovesTrailingCopyCounters) {
  // Counters are peeled off the end one at a time until none fits. "IMG_1234 KOPIE 3 (2) COPY"
  // loses " COPY", then " (2)", then " KOPIE 3". Removing a counter never sets the edited flag.
  const struct {
    std::string stem;
    std::string name;
  } rows[] = {
      {"IMG_1234", "IMG_1234"},
      {"img_1234", "IMG_1234"},
      {"IMG_1234 (1)", "IMG_1234"},
      {"IMG_1234 (1) (2)", "IMG_1234"},
      {"img_1234 copy 2", "IMG_1234"},
      {"IMG_1234 KOPIE", "IMG_1234"},
      {"IMG_1234 Kopie 3 (2) copy", "IMG_1234"},
      {"IMG_1234 (\u0661\u0662)", "IMG_1234"},  // Arabic-Indic digits are decimal digits
      {"IMG_1234 COPY COPY", "IMG_1234"},
      {" COPY", ""},
      // Not counters: every run needs its blank, digits and nothing else.
      {"IMG_1234(1)", "IMG_1234(1)"},
      {"IMG_1234 COPY2", "IMG_1234 COPY2"},
      {"IMG_1234COPY", "IMG_1234COPY"},
      {"IMG_1234 ()", "IMG_1234 ()"},
      {"IMG_1234 (1A)", "IMG_1234 (1A)"},
      {"IMG_1234 (\u00bd)", "IMG_1234 (\u00bd)"},  // a fraction is no decimal digit
      {"IMG_1234 2", "IMG_1234 2"},
      {"IMG_1234 (1) X", "IMG_1234 (1) X"},
      {"COPY OF IMG_1234", "COPY OF IMG_1234"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stem);
    EXPECT_EQ(normalizedBase(row.stem), (NormalizedBase{row.name, false}));
  }
}

TEST(CaptureGrouperNormalizedBaseTest, CutsEditSuffixesOnceEachInListOrderAfterCounters) {
  EXPECT_THAT(editSuffixes, ElementsAre("-EDITED", "-BEARBEITET", "_EDITED", "-BEWERKT"));
  // The list is walked once and each suffix is tried once at the current end.
  // "X-BEARBEITET-EDITED" loses "-EDITED" and then "-BEARBEITET", but in "X-EDITED-BEARBEITET" the
  // turn of "-EDITED" is over before it comes to the end. Counters go first, so the " (1)" in
  // front of a suffix stays.
  const struct {
    std::string stem;
    std::string name;
  } rows[] = {
      {"IMG_1234-EDITED", "IMG_1234"},
      {"img_1234-edited", "IMG_1234"},
      {"IMG_1234-BEARBEITET", "IMG_1234"},
      {"IMG_1234_EDITED", "IMG_1234"},
      {"IMG_1234-bewerkt", "IMG_1234"},
      {"IMG_1234 (1)-EDITED", "IMG_1234 (1)"},
      {"IMG_1234-EDITED (1)", "IMG_1234"},
      {"X-BEARBEITET-EDITED", "X"},
      {"X-EDITED-BEARBEITET", "X-EDITED"},
      {"X-EDITED-EDITED", "X-EDITED"},
      {"X-BEWERKT_EDITED-BEARBEITET-EDITED", "X"},
      {"-EDITED", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stem);
    EXPECT_EQ(normalizedBase(row.stem), (NormalizedBase{row.name, true}));
  }
}

TEST(CaptureGrouperNormalizedBaseTest, TurnsEditedCopyPrefixIntoPlainNameOnlyBeforeNumerals) {
  // The E is dropped only when the name starts with "IMG_E" and at least one numeral and nothing
  // else follows. Counters and edit suffixes are already gone by then, which is why "IMG_E1234
  // (1)" and "IMG_E1234-EDITED" qualify.
  const struct {
    std::string stem;
    std::string name;
    bool edited;
  } rows[] = {
      {"IMG_E1234", "IMG_1234", true},
      {"img_e1234", "IMG_1234", true},
      {"IMG_E1234 (1)", "IMG_1234", true},
      {"IMG_E1234-EDITED", "IMG_1234", true},
      {"IMG_E\u0661\u0662", "IMG_\u0661\u0662", true},  // digits of any script
      {"IMG_E12\u00bd", "IMG_12\u00bd", true},          // other numerals such as fractions
      {"IMG_E", "IMG_E", false},
      {"IMG_E12A", "IMG_E12A", false},
      {"IMG_E 12", "IMG_E 12", false},
      {"XIMG_E1234", "XIMG_E1234", false},
      {"IMG_EE1234", "IMG_EE1234", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stem);
    EXPECT_EQ(normalizedBase(row.stem), (NormalizedBase{row.name, row.edited}));
  }
}

TEST(CaptureGrouperNormalizedBaseTest, UpperCasesFullyAndKeepsBytesOfNamesThatAreNotUTF8) {
  // One letter becomes two here, so upper-casing may change the length of a name and cannot be
  // done in place byte by byte.
  EXPECT_EQ(normalizedBase("straße kopie"), (NormalizedBase{"STRASSE", false}));
  EXPECT_EQ(normalizedBase("\u00e9t\u00e9 copy 2"), (NormalizedBase{"\u00c9T\u00c9", false}));
  // The invalid byte passes through unchanged, yet the ASCII letters around it are raised and the
  // copy counter is still removed.
  EXPECT_EQ(normalizedBase("img_\xff copy"), (NormalizedBase{"IMG_\xff", false}));
  EXPECT_EQ(normalizedBase(""), (NormalizedBase{"", false}));
}

// ---------------------------------------------------------------------------

TEST(CaptureGrouperRoleTest, PhotoLibraryResourceKindDecidesFirst) {
  // Three kinds, "photo", "video" and "alternate_photo", leave room for the extension, which makes
  // a RAW file `raw` and others `original`. For the remaining known kinds the role is fixed: a
  // "dng" that is an adjustment base is still a derivative. Kinds are matched case-sensitively.
  const struct {
    std::string kind;
    std::string extension;
    std::string baseName;
    MediaRole role;
  } rows[] = {
      {"photo", "heic", "IMG_0001", MediaRole::original},
      {"photo", "dng", "IMG_0001", MediaRole::raw},
      {"video", "mov", "IMG_0001", MediaRole::original},
      {"alternate_photo", "jpg", "IMG_0001", MediaRole::original},
      {"alternate_photo", "cr2", "IMG_0001", MediaRole::raw},
      {"photo", "jpg", "IMG_E0001", MediaRole::original},  // before the edited-name rule
      {"paired_video", "mov", "IMG_0001", MediaRole::liveVideo},
      {"full_size_photo", "jpg", "IMG_0001", MediaRole::edited},
      {"full_size_video", "mov", "IMG_0001", MediaRole::edited},
      {"full_size_paired_video", "mov", "IMG_0001", MediaRole::edited},
      {"adjustment_data", "plist", "IMG_0001", MediaRole::derivative},
      {"adjustment_base_photo", "dng", "IMG_0001", MediaRole::derivative},
      {"adjustment_base_video", "mov", "IMG_0001", MediaRole::derivative},
      {"adjustment_base_paired_video", "mov", "IMG_0001", MediaRole::derivative},
      // Texts that name no kind count as absent: the file rules decide.
      {"Photo", "jpg", "IMG_0001", MediaRole::derivative},
      {"photos", "dng", "IMG_0001", MediaRole::raw},
      {"", "jpg", "IMG_E0001", MediaRole::edited},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind + " " + row.extension);
    // No EXIF flag is set, so a "jpg" whose kind is not recognized ends as a derivative. That sets
    // it apart from the original that a recognized "photo" would give.
    const GroupingItem item{.baseName = row.baseName, .fileExtension = row.extension,
                            .resourceKind = row.kind};
    EXPECT_EQ(role(item), row.role);
  }
}

TEST(CaptureGrouperRoleTest, FileRulesApplyInOrder) {
  // Several rows satisfy more than one rule, so they fail if the order changes: the "nef" file
  // also has an edited name and editing software, yet it must be `raw`. The live photo rule needs
  // both an id and a video extension, which is why the "heic" with an id stays an original.
  const struct {
    const char* why;
    GroupingItem item;
    MediaRole role;
  } rows[] = {
      {"raw extension", {.baseName = "IMG_E1", .fileExtension = "nef", .software = "Lightroom"},
       MediaRole::raw},
      {"raw extension in any case", {.baseName = "A", .fileExtension = "CR2"}, MediaRole::raw},
      {"live video before edited name",
       {.baseName = "IMG_1234-EDITED", .fileExtension = "mov", .livePhotoID = "L"},
       MediaRole::liveVideo},
      {"empty live id counts", {.baseName = "A", .fileExtension = "mp4", .livePhotoID = ""},
       MediaRole::liveVideo},
      {"live id on a still", {.baseName = "A", .fileExtension = "heic", .livePhotoID = "L", .hasExif = true},
       MediaRole::original},
      {"edited name before software",
       {.baseName = "IMG_E1234", .fileExtension = "jpg", .software = "Adobe Photoshop 25.0"},
       MediaRole::edited},
      {"edited suffix", {.baseName = "urlaub-bearbeitet", .fileExtension = "jpg", .hasExif = true},
       MediaRole::edited},
      {"editing software before exif",
       {.baseName = "A", .fileExtension = "jpg", .software = "Adobe Photoshop Lightroom Classic 13.1",
        .hasExif = true},
       MediaRole::export_},
      {"software matched in lower case", {.baseName = "A", .fileExtension = "png", .software = "GIMP 2.10"},
       MediaRole::export_},
      {"software with blank", {.baseName = "A", .fileExtension = "tif", .software = "Capture One 23"},
       MediaRole::export_},
      {"other software", {.baseName = "A", .fileExtension = "jpg", .software = "17.4.1", .hasExif = true},
       MediaRole::original},
      {"camera video", {.baseName = "A", .fileExtension = "mp4"}, MediaRole::original},
      {"still without exif", {.baseName = "A", .fileExtension = "jpg", .software = "17.4.1"},
       MediaRole::derivative},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(role(row.item), row.role);
  }
}

// ---------------------------------------------------------------------------

TEST(CaptureGrouperScoreTest, EveryRoleWithoutPixelSizeScoresItsWeight) {
  const struct {
    MediaRole role;
    std::string_view stored;
    double weight;
  } rows[] = {
      {MediaRole::raw, "raw", 5000},           {MediaRole::original, "original", 4000},
      {MediaRole::liveVideo, "live_video", 0}, {MediaRole::edited, "edited", 3000},
      {MediaRole::export_, "export", 2000},    {MediaRole::derivative, "derivative", 1000},
  };
  // Without width and height neither the pixel term nor the density term applies, so the size has
  // no effect, and an intact verdict costs nothing. What remains is the weight of the role.
  const GroupingItem item{.size = 5'000'000, .integrity = IntegrityStatus::ok};
  for (const auto& row : rows) {
    EXPECT_EQ(text(row.role), row.stored);
    EXPECT_EQ(score(item, row.role), row.weight);
  }
}

TEST(CaptureGrouperScoreTest, AddsPixelAndDensityTermsAndSubtractsIntegrityPenalty) {
  // The expected values fit weight + 20 * log2(pixels) + 10 * min(bytes per pixel, 1) - penalty.
  // For the JPEG, 20 * 23.5165 is 470.33 and 10 * 0.25 is 2.5, which gives 4472.83. A missing or
  // unknown verdict costs 50 and damage 10,000, more than any role weight here plus its terms, so
  // damaged files rank below intact ones. One pixel adds log2(1), which is 0.
  const struct {
    const char* why;
    GroupingItem item;
    MediaRole role;
    double score;
  } rows[] = {
      {"original 4000x3000, 0.25 bytes per pixel", jpeg(1, "A"), MediaRole::original, 4472.830621400906},
      {"raw 6000x4000, density capped at 1", raw(1, "A"), MediaRole::raw, 5500.330621400906},
      {"unknown verdict", withIntegrity(jpeg(1, "A"), IntegrityStatus::unknown), MediaRole::original,
       4422.830621400906},
      {"no verdict", withIntegrity(jpeg(1, "A"), std::nullopt), MediaRole::original, 4422.830621400906},
      {"truncated", withIntegrity(jpeg(1, "A"), IntegrityStatus::truncated), MediaRole::original,
       -5527.169378599094},
      {"one pixel, no bytes", {.pixelWidth = 1, .pixelHeight = 1, .integrity = IntegrityStatus::ok},
       MediaRole::edited, 3000},
      {"width only", {.pixelWidth = 4000, .size = 10, .integrity = IntegrityStatus::ok}, MediaRole::raw, 5000},
      {"no pixel size, empty", {.size = 10, .integrity = IntegrityStatus::empty}, MediaRole::export_, -8000},
      {"no pixel size, no verdict", {.size = 10}, MediaRole::liveVideo, -50},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // A small tolerance is needed because the logarithm is not exact in floating point.
    EXPECT_NEAR(score(row.item, row.role), row.score, 1e-9);
  }
}

// ---------------------------------------------------------------------------

TEST(CaptureGrouperGroupTest, EmptyInputGivesEmptyOutput) {
  EXPECT_EQ(group({}), Output{});
}

TEST(CaptureGrouperGroupTest, SingleItemIsItsOwnBestUnlessLiveVideoOrDamaged) {
  // Without a verdict it is not damaged, so its role alone keeps it from being best.
  const GroupingItem liveVideo{.contentID = 7, .baseName = "A", .fileExtension = "mov", .livePhotoID = "L"};
  const struct {
    GroupingItem item;
    std::optional<std::int64_t> best;
  } rows[] = {
      {jpeg(7, "A"), 7},
      {withIntegrity(jpeg(7, "A"), std::nullopt), 7},
      {withIntegrity(jpeg(7, "A"), IntegrityStatus::unknown), 7},
      {withIntegrity(jpeg(7, "A"), IntegrityStatus::undecodable), std::nullopt},
      {liveVideo, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto output = group({row.item});
    EXPECT_THAT(output.groups, ElementsAre(groupOf({7}, row.best)));
  }
}

TEST(CaptureGrouperGroupTest, RawAndJpegOfOneSecondFormOneGroupWithRawBest) {
  // Models are compared without regard to case, and a missing model contradicts nothing. The times
  // 0.2 and 0.7 fall in the same second, so name and second join the two files in each row.
  const struct {
    std::optional<std::string> rawCamera;
    std::optional<std::string> jpegCamera;
  } rows[] = {
      {"Canon EOS R5", "Canon EOS R5"},
      {"Canon EOS R5", "CANON eos r5"},
      {"Canon EOS R5", std::nullopt},
      {std::nullopt, "Canon EOS R5"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto output = group({withCamera(raw(1, "IMG_1234", noon + 0.2), row.rawCamera),
                               withCamera(jpeg(2, "IMG_1234", noon + 0.7), row.jpegCamera)});
    EXPECT_THAT(output.groups, ElementsAre(groupOf({1, 2}, 1)));
    EXPECT_EQ(output.roles.at(1), MediaRole::raw);
    EXPECT_EQ(output.roles.at(2), MediaRole::original);
  }
}

TEST(CaptureGrouperGroupTest, DifferentCamerasUnderOneKeyStayApartAndCarryTheNote) {
  // One disagreement refuses the key for everything under it: even the two items of model "X" stay
  // apart once "Y" appears. An empty model counts as a model of its own, unlike a missing one, and
  // the last row shows that an item without a model does not hide a later conflict.
  const struct {
    const char* why;
    std::vector<std::optional<std::string>> cameras;
  } rows[] = {
      {"two models", {"Model A", "Model B"}},
      {"an empty model counts", {"", "Model B"}},
      {"two of one, one other", {"X", "x", "Y"}},
      {"other model after an item without one", {"X", std::nullopt, "Y"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<GroupingItem> items;
    std::vector<Group> expected;
    for (std::size_t i = 0; i < row.cameras.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i) + 1;
      items.push_back(withCamera(jpeg(id, "IMG_1234"), row.cameras[i]));
      // Each item is expected alone, best in its own group, and with the note.
      expected.push_back(groupOf({id}, id, true));
    }
    EXPECT_EQ(group(items).groups, expected);
  }
}

TEST(CaptureGrouperGroupTest, IdentityKeysStillJoinItemsOfARefusedKey) {
  // Refusing the name key must not undo a stronger link. Items 1 and 2 share an identity key and
  // are joined despite their different cameras, with the RAW file best.
  const struct {
    const char* why;
    void (*share)(GroupingItem&);
  } rows[] = {
      {"live photo id", [](GroupingItem& i) { i.livePhotoID = "LIVE-1"; }},
      {"external id", [](GroupingItem& i) { i.externalID = "ASSET/1"; }},
      {"capture id", [](GroupingItem& i) { i.captureID = 42; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto first = withCamera(jpeg(1, "IMG_1234"), "Model A");
    auto second = withCamera(raw(2, "IMG_1234"), "Model B");
    row.share(first);
    row.share(second);
    // Has the camera of the first item but no shared identity key, so it stays alone. The note
    // still goes to both groups, because their items met under the refused key.
    const auto third = withCamera(jpeg(3, "IMG_1234"), "Model A");
    EXPECT_THAT(group({first, second, third}).groups,
                ElementsAre(groupOf({1, 2}, 2, true), groupOf({3}, 3, true)));
  }
}

TEST(CaptureGrouperGroupTest, NameAndSecondKeyHasNoToleranceAcrossSecondBoundaries) {
  // Times are rounded down, not towards zero: -0.5 belongs to second -1 and 0.5 to second 0, which
  // truncation would wrongly put together. Two shots only 0.2 seconds apart are separated when a
  // full second lies between them.
  const struct {
    Date first;
    Date second;
    bool joined;
  } rows[] = {
      {noon + 0.9, noon + 1.1, false},  // 12:00:00.9 and 12:00:01.1
      {noon + 1.0, noon + 1.99, true},
      {noon, noon + 0.999, true},
      {-1.5, -1.9, true},  // both in second -2
      {-0.5, 0.5, false},
      {noon, noon + 60, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " " + std::to_string(row.second));
    const auto groups = group({raw(1, "IMG_1234", row.first), jpeg(2, "IMG_1234", row.second)}).groups;
    if (row.joined) EXPECT_THAT(groups, ElementsAre(groupOf({1, 2}, 1)));
    else EXPECT_THAT(groups, ElementsAre(groupOf({1}, 1), groupOf({2}, 2)));
  }
}

TEST(CaptureGrouperGroupTest, NameKeyComparesNormalizedNames) {
  // The first four names all normalize to "IMG_1234". The fifth has another number, and the sixth
  // keeps its "(1)" because no blank precedes it.
  const auto output = group({jpeg(1, "IMG_1234 (1)"), jpeg(2, "img_e1234"), jpeg(3, "IMG_1234 copy 2"),
                             jpeg(4, "IMG_1234-BEARBEITET"), jpeg(5, "IMG_12345"), jpeg(6, "IMG_1234(1)")});
  // Items 1 and 3 are both originals with equal scores, so the earlier one is best; items 2 and 4
  // rank lower as edited versions.
  EXPECT_THAT(output.groups, ElementsAre(groupOf({1, 2, 3, 4}, 1), groupOf({5}, 5), groupOf({6}, 6)));
  EXPECT_EQ(output.roles.at(2), MediaRole::edited);
  EXPECT_EQ(output.roles.at(4), MediaRole::edited);
}

TEST(CaptureGrouperGroupTest, LivePhotoPairsByIdWithThePhotoBest) {
  const GroupingItem photo{.contentID = 10, .baseName = "IMG_0001", .fileExtension = "heic",
                           .livePhotoID = "8F3C-11", .pixelWidth = 4032, .pixelHeight = 3024,
                           .size = 2'000'000, .hasExif = true, .integrity = IntegrityStatus::ok};
  // The base name differs from the photo's and neither item has a date, so the live photo id is
  // the only key that can join them.
  const GroupingItem video{.contentID = 11, .baseName = "IMG_0001_3", .fileExtension = "mov",
                           .livePhotoID = "8F3C-11", .pixelWidth = 1920, .pixelHeight = 1440,
                           .size = 3'000'000, .integrity = IntegrityStatus::ok};
  // Same name as `video` but another live photo id. It must stay alone, and as a live video it
  // leaves its group without a best member.
  auto otherVideo = video;
  otherVideo.contentID = 12;
  otherVideo.livePhotoID = "8F3C-12";
  const auto output = group({video, otherVideo, photo});
  EXPECT_THAT(output.groups, ElementsAre(groupOf({11, 10}, 10), groupOf({12}, std::nullopt)));
  EXPECT_EQ(output.roles.at(11), MediaRole::liveVideo);
  EXPECT_THAT(output.takenAt, IsEmpty());
}

TEST(CaptureGrouperGroupTest, EmptyLivePhotoIdJoinsNothingButEmptyExternalIdIsAKey) {
  // Different names and no dates rule out the name key, so any joining below must come from the
  // ids being set.
  auto a = jpeg(1, "A", std::nullopt);
  auto b = jpeg(2, "B", std::nullopt);
  a.livePhotoID = b.livePhotoID = "";
  EXPECT_THAT(group({a, b}).groups, ElementsAre(groupOf({1}, 1), groupOf({2}, 2)));
  // An empty external id is compared like any other value, so here it joins the two items that the
  // empty live photo id left apart.
  a.externalID = b.externalID = "";
  EXPECT_THAT(group({a, b}).groups, ElementsAre(groupOf({1, 2}, 1)));
}

TEST(CaptureGrouperGroupTest, PhotoLibraryAssetResourcesGroupByExternalId) {
  // Builds items without date or EXIF data, and the names within one asset differ, so grouping
  // rests on the external id and the role on the resource kind.
  const auto resource = [](std::int64_t id, std::string asset, std::string kind, std::string name,
                           std::string extension) {
    return GroupingItem{.contentID = id, .baseName = std::move(name), .fileExtension = std::move(extension),
                        .pixelWidth = 4032, .pixelHeight = 3024, .size = 3'000'000,
                        .integrity = IntegrityStatus::ok, .resourceKind = std::move(kind),
                        .externalID = std::move(asset)};
  };
  const auto output = group({
      resource(1, "A1/L0/001", "full_size_photo", "FULLSIZERENDER", "heic"),
      resource(2, "B2/L0/001", "photo", "IMG_0002", "heic"),
      resource(3, "A1/L0/001", "photo", "IMG_0001", "heic"),
      resource(4, "A1/L0/001", "adjustment_data", "ADJUSTMENTS", "plist"),
  });
  // Item 3 wins as the original, weight 4000, over the edited rendering, weight 3000, although
  // that one comes first. The group of item 1 stays ahead because of its first member.
  EXPECT_THAT(output.groups, ElementsAre(groupOf({1, 3, 4}, 3), groupOf({2}, 2)));
  EXPECT_EQ(output.roles.at(1), MediaRole::edited);
  EXPECT_EQ(output.roles.at(4), MediaRole::derivative);
}

TEST(CaptureGrouperGroupTest, StoredCapturesAreNeverSplitButMayBeJoined) {
  // Captures 5 and 6 each hold two items that have no other key in common. Items 1 and 3 share
  // name and second, and this one link pulls both captures together whole, with the RAW file best.
  auto a = jpeg(1, "IMG_0001", noon);
  auto b = raw(2, "DSC_9999", std::nullopt);
  auto c = jpeg(3, "IMG_0001", noon + 0.5);
  auto d = jpeg(4, "IMG_7777", noon + 500);
  a.captureID = b.captureID = 5;
  c.captureID = d.captureID = 6;
  EXPECT_THAT(group({a, b, c, d}).groups, ElementsAre(groupOf({1, 2, 3, 4}, 2)));
}

TEST(CaptureGrouperGroupTest, UndatedItemsJoinOnlyThroughIdentityKeys) {
  // Equal names are not enough: without a date there is no second, so no name key is formed.
  EXPECT_THAT(group({raw(1, "IMG_1234", std::nullopt), jpeg(2, "IMG_1234", std::nullopt)}).groups,
              ElementsAre(groupOf({1}, 1), groupOf({2}, 2)));
}

TEST(CaptureGrouperGroupTest, DamagedMembersAndLiveVideosAreNeverBest) {
  // Larger than both stills and intact, so size or verdict cannot be what excludes it. It joins
  // them through name and second, since no other item has its live photo id.
  const GroupingItem liveVideo{.contentID = 3, .baseName = "IMG_1234", .fileExtension = "mov",
                               .takenAt = noon, .livePhotoID = "L", .pixelWidth = 8000,
                               .pixelHeight = 6000, .size = 90'000'000, .integrity = IntegrityStatus::ok};
  // An intact RAW file beats the JPEG, but a damaged one gives way to it, even when the JPEG has
  // no verdict or an unknown one. With both damaged there is no best member at all; the live video
  // does not step in.
  const struct {
    const char* why;
    std::optional<IntegrityStatus> rawIntegrity;
    std::optional<IntegrityStatus> jpegIntegrity;
    std::optional<std::int64_t> best;
  } rows[] = {
      {"intact raw", IntegrityStatus::ok, IntegrityStatus::ok, 1},
      {"truncated raw", IntegrityStatus::truncated, IntegrityStatus::ok, 2},
      {"undecodable raw", IntegrityStatus::undecodable, std::nullopt, 2},
      {"empty raw, unknown jpeg", IntegrityStatus::empty, IntegrityStatus::unknown, 2},
      {"all damaged", IntegrityStatus::empty, IntegrityStatus::truncated, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto output = group({withIntegrity(raw(1, "IMG_1234"), row.rawIntegrity),
                               withIntegrity(jpeg(2, "IMG_1234"), row.jpegIntegrity), liveVideo});
    EXPECT_THAT(output.groups, ElementsAre(groupOf({1, 2, 3}, row.best)));
  }
}

TEST(CaptureGrouperGroupTest, EqualScoresMakeTheEarlierMemberBest) {
  // The item with the larger id comes first, so a tie broken by id instead of input order would
  // fail one of the two calls.
  auto first = jpeg(20, "IMG_1234");
  auto second = jpeg(10, "IMG_1234");
  first.livePhotoID = second.livePhotoID = "L";
  EXPECT_THAT(group({first, second}).groups, ElementsAre(groupOf({20, 10}, 20)));
  EXPECT_THAT(group({second, first}).groups, ElementsAre(groupOf({10, 20}, 10)));
}

TEST(CaptureGrouperGroupTest, GroupsFollowTheirFirstMemberAndMembersKeepInputOrder) {
  auto a1 = jpeg(1, "A", noon);
  auto b1 = jpeg(2, "B", noon);
  auto c = jpeg(3, "C", noon);
  auto b2 = jpeg(4, "B", noon);
  // Taken 100 seconds after `a1`, so name and second no longer join the two; they meet only
  // through `bridge`.
  auto a2 = jpeg(5, "A", noon + 100);
  a2.externalID = "X";
  auto bridge = jpeg(6, "Z", std::nullopt);  // joins a2 to a1's set via a2's asset id
  bridge.externalID = "X";
  // The link is found late: `bridge` is the last item, yet it shares capture 9 with the first and
  // external id "X" with the fifth. Joining is transitive, so all three form one group, which
  // keeps the place of `a1` at the front.
  bridge.captureID = 9;
  a1.captureID = 9;
  const auto output = group({a1, b1, c, b2, a2, bridge});
  EXPECT_THAT(output.groups, ElementsAre(groupOf({1, 5, 6}, 1), groupOf({2, 4}, 2), groupOf({3}, 3)));
}

TEST(CaptureGrouperGroupTest, OutputHoldsRoleAndScoreOfEveryItemAndOwnDatesOnly) {
  // Scores 950: a still without EXIF data is a derivative, weight 1000, and the missing verdict
  // costs 50. No pixel size is given, so the size of 1 adds nothing.
  const GroupingItem undated{.contentID = 9, .baseName = "SCAN", .fileExtension = "png", .size = 1};
  const auto output = group({raw(1, "IMG_1234", noon + 0.25), undated, jpeg(2, "IMG_1234", noon + 0.75)});
  EXPECT_EQ(output.roles, (std::unordered_map<std::int64_t, MediaRole>{
                              {1, MediaRole::raw}, {9, MediaRole::derivative}, {2, MediaRole::original}}));
  EXPECT_EQ(output.scores.size(), 3u);
  EXPECT_NEAR(output.scores.at(1), 5500.330621400906, 1e-9);
  EXPECT_NEAR(output.scores.at(2), 4472.830621400906, 1e-9);
  EXPECT_EQ(output.scores.at(9), 950);
  // Grouped items keep their own fractions of a second, so dates are not evened out within a
  // group, and an undated item has no entry at all.
  EXPECT_EQ(output.takenAt, (std::unordered_map<std::int64_t, Date>{{1, noon + 0.25}, {2, noon + 0.75}}));
}

TEST(CaptureGrouperGroupTest, GroupsManyShotsOfFourContents) {
  // Shots of four contents each: RAW and JPEG by name and second, a Live
  // Photo video by id, an edited photo-library resource by asset id. (Its
  // speed on a whole archive is measured by a benchmark, not here.)
  constexpr std::int64_t shots = 20'000;
  std::vector<GroupingItem> items;
  items.reserve(shots * 4);
  for (std::int64_t shot = 0; shot < shots; ++shot) {
    const auto name = "IMG_" + std::to_string(shot);
    // Seconds repeat after 5000 shots, so "IMG_0" and "IMG_5000" share a time; only the name keeps
    // them apart.
    const Date when = noon + static_cast<Date>(shot % 5000);
    auto rawFile = withCamera(raw(shot * 4, name, when + 0.1), "Canon");
    // The different spelling of the camera and the times 0.1 and 0.6 must not separate the JPEG
    // from its RAW file.
    auto jpegFile = withCamera(jpeg(shot * 4 + 1, name, when + 0.6), "canon");
    jpegFile.livePhotoID = "live-" + std::to_string(shot);
    // Undated, so despite the shared name it can join only through the live photo id of the JPEG.
    GroupingItem video{.contentID = shot * 4 + 2, .baseName = name, .fileExtension = "mov",
                       .livePhotoID = jpegFile.livePhotoID};
    GroupingItem edit{.contentID = shot * 4 + 3, .baseName = "FULLSIZERENDER", .fileExtension = "jpg",
                      .resourceKind = "full_size_photo", .externalID = "asset-" + std::to_string(shot)};
    // Ties the edited resource to the shot; its name is the same for all shots and it has no date,
    // so this id is its only link.
    rawFile.externalID = edit.externalID;
    items.insert(items.end(), {rawFile, jpegFile, video, edit});
  }
  const auto output = group(items);

  // Stops the test on a wrong count, since the next line indexes group 777 directly.
  ASSERT_EQ(output.groups.size(), static_cast<std::size_t>(shots));
  // Ids start at 4 times the shot number, so shot 777 holds 3108 to 3111, with its RAW file 3108
  // as the best.
  EXPECT_EQ(output.groups[777], groupOf({3108, 3109, 3110, 3111}, 3108));
  EXPECT_EQ(output.roles.size(), items.size());
}
