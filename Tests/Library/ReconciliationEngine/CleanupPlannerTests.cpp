/*
 * Checks which versions of one capture the cleanup planner keeps, removes or leaves to the user,
 * along with the exact German reason shown for each verdict. Builder functions make an intact
 * JPEG, RAW or video, small change functions alter single fields, and each table row pairs the
 * members with the expected plan. expectPlan runs a row through the planner and compares the
 * decisions position by position, so expected entries must follow member order. Further tests fix
 * the description line used inside the reasons, the decimal byte sizes, the values derived from
 * file names and the verdict texts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ReconciliationEngine/CleanupPlanner.hpp"

using namespace orrin;
using Verdict = CleanupDecision::Verdict;

namespace {

// The reason texts are written out here instead of being taken from the planner, so a changed
// wording there fails these tests until it is changed here as well.
const std::string noBest = "Keine beste Version festgelegt";
const std::string edit = "Bearbeitung – wird nie automatisch entfernt";
const std::string liveVideoKept = "Live-Photo-Bestandteil – bleibt mit dem Foto zusammen";
const std::string rawKept = "RAW-Original – bleibt immer erhalten";
const std::string editData = "Bearbeitungsdaten – bleiben erhalten";
const std::string noIntact = "Keine intakte Vergleichsversion";
const std::string rawPair = "Gehört zum RAW-Original (Paar bleibt erhalten)";
const std::string bestOfKind = "Beste Version dieser Art";
const std::string keeperUnchecked = "Behaltene Version ist noch nicht als intakt geprüft";
const std::string higherResolution = "Höhere Auflösung als die behaltene Version";
const std::string otherClip = "Videolänge weicht ab – möglicherweise anderer Ausschnitt";

/// Camera JPEG, checked intact, with position, date and camera.
CleanupMember jpeg(std::int64_t id, double score, std::optional<std::int64_t> width = 4032,
                   std::optional<std::int64_t> height = 3024, std::int64_t size = 2'500'000) {
  // Capture 7 is the same in all three builders, so members mixed from them form one capture. The
  // default size and resolution are spelled out again in bestJpeg, and the two must change
  // together. The folder in the name matters too, because reasons quote the whole relative path.
  return {.contentID = id,
          .captureID = 7,
          .fileName = "2024/06/IMG_" + std::to_string(id) + ".jpg",
          .role = MediaRole::original,
          .score = score,
          .size = size,
          .pixelWidth = width,
          .pixelHeight = height,
          .integrity = IntegrityStatus::ok,
          .hasGPS = true,
          .hasDate = true,
          .hasCamera = true,
          .inArchive = true};
}

// Both the role and the .CR2 extension mark this member as RAW. A row that wants only one of the
// two signs replaces the other with role() or named().
CleanupMember raw(std::int64_t id, double score) {
  return {.contentID = id,
          .captureID = 7,
          .fileName = "IMG_" + std::to_string(id) + ".CR2",
          .role = MediaRole::raw,
          .score = score,
          .size = 25'000'000,
          .pixelWidth = 6000,
          .pixelHeight = 4000,
          .integrity = IntegrityStatus::ok,
          .hasGPS = true,
          .hasDate = true,
          .hasCamera = true,
          .inArchive = true};
}

// Has a date but neither position nor camera, so it carries less metadata than the JPEG. The
// derivative role is why reasons call it "Kopie", and the duration is optional because an unknown
// length is a case of its own.
CleanupMember video(std::int64_t id, double score, std::optional<double> duration) {
  return {.contentID = id,
          .captureID = 7,
          .fileName = "IMG_" + std::to_string(id) + ".mov",
          .role = MediaRole::derivative,
          .score = score,
          .size = 5'000'000,
          .pixelWidth = 1920,
          .pixelHeight = 1080,
          .duration = duration,
          .integrity = IntegrityStatus::ok,
          .hasDate = true,
          .inBackup = true};
}

// Takes the member by value and returns the changed copy, so a shared member such as a weaker JPEG
// can be varied in one row without affecting the others.
template <class Change>
CleanupMember with(CleanupMember m, Change change) {
  change(m);
  return m;
}

// The role is captured by value because the returned function outlives this call. An empty
// optional produces a member whose role is not known.
auto role(std::optional<MediaRole> r) {
  return [r](CleanupMember& m) { m.role = r; };
}
// An empty optional means the file was never checked, which is a different input from
// IntegrityStatus::unknown. The planner has to distrust a keeper in both states, and each has its
// own row.
auto integrity(std::optional<IntegrityStatus> s) {
  return [s](CleanupMember& m) { m.integrity = s; };
}
auto named(std::string name) {
  return [name](CleanupMember& m) { m.fileName = name; };
}
// Sets all three flags at once, so a row states the complete metadata of its member and nothing is
// left over from the builder.
auto metadata(bool gps, bool date, bool camera) {
  return [=](CleanupMember& m) {
    m.hasGPS = gps;
    m.hasDate = date;
    m.hasCamera = camera;
  };
}

struct Expected {
  Verdict verdict;
  // A member that is kept, or that has nothing to be compared with, carries its own id here. Only
  // a member weighed against another version carries that version's id.
  std::int64_t keeperID;
  std::string reason;
};

struct PlanCase {
  std::string name;
  std::vector<CleanupMember> members;
  // May name an id that is not among the members, which has to give the same plan as naming none.
  std::optional<std::int64_t> best;
  // Set when the assignment to the capture is uncertain. It then becomes the reason for members
  // that would otherwise be weighed against their keeper.
  std::optional<std::string> note;
  std::vector<Expected> expected;  ///< one per member, in member order
};

void expectPlan(const PlanCase& c) {
  SCOPED_TRACE(c.name);
  const auto decisions = CleanupPlanner::plan(c.members, c.best, c.note);
  // Has to be an ASSERT, since the loop would otherwise index past the end of the expected
  // entries. It leaves only this function, so the caller's remaining cases still run.
  ASSERT_EQ(decisions.size(), c.expected.size());
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    SCOPED_TRACE("member " + std::to_string(c.members[i].contentID));
    EXPECT_EQ(decisions[i].member, c.members[i]);
    EXPECT_EQ(decisions[i].id(), c.members[i].contentID);
    // Compares the texts of the verdicts so that a failure prints a word such as "manual" instead
    // of an enum value.
    EXPECT_EQ(text(decisions[i].verdict), text(c.expected[i].verdict));
    EXPECT_EQ(decisions[i].keeperID, c.expected[i].keeperID);
    EXPECT_EQ(decisions[i].reason, c.expected[i].reason);
  }
}

// What describe() gives for jpeg() with its defaults: 2,500,000 bytes are 2.5 decimal megabytes,
// written with a German comma.
const std::string bestJpeg = "Original, 4032 × 3024, JPG, 2,5 MB";

}  // namespace

// ---------------------------------------------------------------------------

TEST(CleanupPlannerTest, WithoutABestMemberEveryMemberIsLeftToTheUser) {
  // An empty list gives an empty plan even though a best id is passed. Best id 99 matches neither
  // member 1 nor member 2, so everything becomes manual, RAW included, and the note "unsicher"
  // does not replace the reason.
  const std::vector<PlanCase> cases{
      {"no members", {}, 1, std::nullopt, {}},
      {"no best", {jpeg(1, 90), raw(2, 80)}, std::nullopt, std::nullopt,
       {{Verdict::manual, 1, noBest}, {Verdict::manual, 2, noBest}}},
      {"best is no member", {jpeg(1, 90), raw(2, 80)}, 99, "unsicher",
       {{Verdict::manual, 1, noBest}, {Verdict::manual, 2, noBest}}},
  };
  for (const auto& c : cases) expectPlan(c);
}

TEST(CleanupPlannerTest, RulesThatKeepAMemberWithoutComparison) {
  // Members 2 and 3 score 95 against the best member's 90, so a protected role has to hold
  // regardless of score. Member 5 still has the role original and counts as RAW through its DNG
  // extension alone, while a name without extension is treated like an AAE file. In the second row
  // several rules match one member: the best one is kept although it is empty, and member 3 is
  // kept as a live video although its extension is CR2.
  const std::vector<PlanCase> cases{
      {"protected roles, RAW by extension, non-media files",
       {jpeg(1, 90),
        with(jpeg(2, 95), role(MediaRole::edited)),
        with(jpeg(3, 95), role(MediaRole::export_)),
        with(video(4, 10, 2.5), role(MediaRole::liveVideo)),
        with(jpeg(5, 10), named("IMG_5.DNG")),
        with(jpeg(6, 10), named("IMG_6.AAE")),
        with(jpeg(7, 10), named("Bearbeitungen/IMG_7"))},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::keep, 2, edit},
        {Verdict::keep, 3, edit},
        {Verdict::keep, 4, liveVideoKept},
        {Verdict::keep, 5, rawKept},
        {Verdict::keep, 6, editData},
        {Verdict::keep, 7, editData}}},
      {"earlier rules win: a damaged edit, a RAW live video, a damaged best",
       {with(jpeg(1, 90), integrity(IntegrityStatus::empty)),
        with(jpeg(2, 95), [](CleanupMember& m) {
          // Role and integrity are changed together so that two rules apply to one member and the
          // row shows which of them decides.
          m.role = MediaRole::edited;
          m.integrity = IntegrityStatus::truncated;
        }),
        with(raw(3, 10), role(MediaRole::liveVideo))},
       1,
       "unsicher",
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::keep, 2, edit},
        {Verdict::keep, 3, liveVideoKept}}},
  };
  for (const auto& c : cases) expectPlan(c);
}

TEST(CleanupPlannerTest, BucketKeepersAreChosenPerKind) {
  // Still images and videos are separate buckets, each with its own keeper, so video 4 is compared
  // with video 3 and not with the best JPEG. With a RAW as best, the strongest JPEG stays as its
  // partner: 80 beats 50, so JPEG 2 is weighed against JPEG 3. At equal scores of 60, id 3 wins
  // over id 5 although it is listed later. Damaged or protected members cannot become keepers,
  // which is why id 9 with score 20 wins over two members with 99.
  const std::vector<PlanCase> cases{
      {"best JPEG beside a RAW and two videos",
       {jpeg(1, 90), raw(2, 95), video(3, 40, 10.0), video(4, 30, 10.0)},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::keep, 2, rawKept},
        {Verdict::keep, 3, bestOfKind},
        {Verdict::remove, 3,
         "Schwächer als IMG_3.mov: Kopie, 1920 × 1080, MOV, 5 MB gegenüber Kopie, 1920 × 1080, MOV, 5 MB"}}},
      {"best RAW keeps its JPEG partner; a weaker JPEG is weighed against the partner",
       {raw(1, 95), with(jpeg(2, 50, 2016, 1512, 800'000), role(MediaRole::derivative)), jpeg(3, 80),
        video(4, 40, 3.0)},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: RAW, 6000 × 4000, CR2, 25 MB"},
        {Verdict::remove, 3,
         "Schwächer als 2024/06/IMG_3.jpg: Kopie, 2016 × 1512, JPG, 800 KB gegenüber " + bestJpeg},
        {Verdict::keep, 3, rawPair},
        {Verdict::keep, 4, bestOfKind}}},
      {"equal scores: the lower content id keeps the bucket, whatever the input order",
       {raw(1, 95), jpeg(5, 60), jpeg(3, 60)},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: RAW, 6000 × 4000, CR2, 25 MB"},
        {Verdict::remove, 3,
         "Schwächer als 2024/06/IMG_3.jpg: Original, 4032 × 3024, JPG, 2,5 MB gegenüber " + bestJpeg},
        {Verdict::keep, 3, rawPair}}},
      {"a higher score beats a lower id; damaged and protected members are no candidates",
       {raw(1, 95), with(jpeg(2, 99), integrity(IntegrityStatus::undecodable)),
        with(jpeg(3, 99), role(MediaRole::export_)), jpeg(4, 10), jpeg(9, 20)},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: RAW, 6000 × 4000, CR2, 25 MB"},
        {Verdict::remove, 9, "Beschädigt (Nicht dekodierbar); intakte Version bleibt"},
        {Verdict::keep, 3, edit},
        {Verdict::remove, 9,
         "Schwächer als 2024/06/IMG_9.jpg: Original, 4032 × 3024, JPG, 2,5 MB gegenüber " + bestJpeg},
        {Verdict::keep, 9, rawPair}}},
      {"a kind without any intact candidate has nothing to be compared with",
       {jpeg(1, 90), with(video(2, 40, 5.0), integrity(IntegrityStatus::truncated)),
        with(video(3, 30, 5.0), integrity(IntegrityStatus::empty))},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::manual, 2, noIntact},
        {Verdict::manual, 3, noIntact}}},
      {"members without a role are candidates",
       {jpeg(1, 90), with(video(2, 40, 5.0), role(std::nullopt))},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg}, {Verdict::keep, 2, bestOfKind}}},
  };
  for (const auto& c : cases) expectPlan(c);
}

TEST(CleanupPlannerTest, RulesThatWeighAMemberAgainstItsKeeper) {
  // Half the width and height of jpeg(1), with a lower score and no metadata of its own, so no
  // rule speaks against removing it and each row can add a single obstacle.
  const auto weaker = with(jpeg(2, 50, 2016, 1512, 800'000), role(MediaRole::derivative));
  // Names the keeper by its path, then describes the member, then the keeper after "gegenüber".
  // The order must not be swapped, since the sentence would then call the better version the
  // weaker one.
  const std::string weakerReason =
      "Schwächer als 2024/06/IMG_1.jpg: Kopie, 2016 × 1512, JPG, 800 KB gegenüber " + bestJpeg;
  // The rows fix the order of the rules: the note comes before damage, an unchecked keeper also
  // comes before damage, and damage comes before resolution, so a truncated 8000 × 6000 file still
  // goes. Pixels are compared as products: 4033 × 3024 is 12,195,792 against 12,192,768 and
  // therefore manual, while 3024 × 4032 is equal and may go. A missing height makes the product 0,
  // so a width of 9000 alone protects nothing.
  const std::vector<PlanCase> cases{
      {"uncertain capture: the note, damaged members included; keepers still kept",
       {jpeg(1, 90), weaker, with(jpeg(3, 40), integrity(IntegrityStatus::truncated)), raw(4, 95),
        video(5, 30, 2.0)},
       1,
       "Unsichere Zuordnung",
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::manual, 1, "Unsichere Zuordnung"},
        {Verdict::manual, 1, "Unsichere Zuordnung"},
        {Verdict::keep, 4, rawKept},
        {Verdict::keep, 5, bestOfKind}}},
      {"keeper never checked",
       {with(jpeg(1, 90), integrity(std::nullopt)), weaker,
        with(jpeg(3, 40), integrity(IntegrityStatus::empty))},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::manual, 1, keeperUnchecked},
        {Verdict::manual, 1, keeperUnchecked}}},
      {"keeper's integrity unknown",
       {with(jpeg(1, 90), integrity(IntegrityStatus::unknown)), weaker},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg}, {Verdict::manual, 1, keeperUnchecked}}},
      {"damaged members go even with more pixels, each with its integrity title",
       {jpeg(1, 90), with(jpeg(2, 40, 8000, 6000), integrity(IntegrityStatus::truncated)),
        with(jpeg(3, 40), integrity(IntegrityStatus::undecodable)),
        with(jpeg(4, 40), integrity(IntegrityStatus::empty))},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::remove, 1, "Beschädigt (Unvollständig); intakte Version bleibt"},
        {Verdict::remove, 1, "Beschädigt (Nicht dekodierbar); intakte Version bleibt"},
        {Verdict::remove, 1, "Beschädigt (Leer); intakte Version bleibt"}}},
      {"more pixels is manual; equal or unknown pixels are not",
       {jpeg(1, 90), jpeg(2, 40, 4033, 3024), jpeg(3, 40, 3024, 4032), jpeg(4, 40, 9000, std::nullopt)},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::manual, 1, higherResolution},
        {Verdict::remove, 1,
         "Schwächer als 2024/06/IMG_1.jpg: Original, 3024 × 4032, JPG, 2,5 MB gegenüber " + bestJpeg},
        {Verdict::remove, 1, "Schwächer als 2024/06/IMG_1.jpg: Original, JPG, 2,5 MB gegenüber " + bestJpeg}}},
      {"metadata only this version has, named in a fixed order",
       {with(jpeg(1, 90), metadata(false, false, false)), with(jpeg(2, 40), metadata(true, false, true)),
        with(jpeg(3, 40), metadata(false, true, false)), with(jpeg(4, 40), metadata(true, true, true))},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg},
        {Verdict::manual, 1, "Nur diese Version enthält: Ort, Kamera"},
        {Verdict::manual, 1, "Nur diese Version enthält: Aufnahmedatum"},
        {Verdict::manual, 1, "Nur diese Version enthält: Ort, Aufnahmedatum, Kamera"}}},
      {"lacking metadata the keeper has is no reason to keep",
       {jpeg(1, 90), with(weaker, metadata(false, false, false))},
       1,
       std::nullopt,
       {{Verdict::keep, 1, "Beste Version: " + bestJpeg}, {Verdict::remove, 1, weakerReason}}},
  };
  for (const auto& c : cases) expectPlan(c);
}

TEST(CleanupPlannerTest, VideoLengthsDifferingByMoreThanOneSecondAreLeftToTheUser) {
  // The limit is exclusive and applies in both directions: 10.0 against 11.0 differs by exactly 1
  // and may go, while 11.2 and 8.8 differ by 1.2 and stay with the user. If either length is
  // unknown, the length rule does not apply.
  const struct {
    std::optional<double> keeper;
    std::optional<double> member;
    Verdict verdict;
  } rows[] = {
      {10.0, 11.0, Verdict::remove}, {10.0, 11.2, Verdict::manual}, {10.0, 8.8, Verdict::manual},
      {10.0, 9.0, Verdict::remove},  {std::nullopt, 30.0, Verdict::remove}, {10.0, std::nullopt, Verdict::remove},
  };
  for (const auto& row : rows) {
    // The -1 only labels an unknown length in the trace; the planner receives the empty optional.
    SCOPED_TRACE(std::to_string(row.keeper.value_or(-1)) + " / " + std::to_string(row.member.value_or(-1)));
    const auto decisions = CleanupPlanner::plan({video(1, 40, row.keeper), video(2, 30, row.member)}, 1, {});
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[1].verdict, row.verdict);
    EXPECT_EQ(decisions[1].keeperID, 1);
    // Only the manual rows check the reason, to make sure that the length and not some other rule
    // stopped the removal.
    if (row.verdict == Verdict::manual) {
      EXPECT_EQ(decisions[1].reason, otherClip);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(CleanupPlannerTest, DescribeNamesRoleResolutionFormatAndSize) {
  // An unknown role drops its part of the line, and a resolution with one side missing is dropped
  // whole, which leaves "JPG, 999 Byte". The format is the extension in capitals, whatever its
  // case in the name.
  const struct {
    CleanupMember member;
    std::string text;
  } rows[] = {
      {with(jpeg(1, 0), named("IMG_1.heic")), "Original, 4032 × 3024, HEIC, 2,5 MB"},
      {with(raw(1, 0), role(MediaRole::raw)), "RAW, 6000 × 4000, CR2, 25 MB"},
      {with(video(1, 0, 1), role(MediaRole::liveVideo)), "Live-Photo-Video, 1920 × 1080, MOV, 5 MB"},
      {with(jpeg(1, 0, 100, 100, 1'000), role(MediaRole::edited)), "Bearbeitet, 100 × 100, JPG, 1 KB"},
      {with(jpeg(1, 0, 100, 100, 1'000), role(MediaRole::export_)), "Export, 100 × 100, JPG, 1 KB"},
      {with(jpeg(1, 0, 100, 100, 1'000), role(MediaRole::derivative)), "Kopie, 100 × 100, JPG, 1 KB"},
      {with(jpeg(1, 0, 4032, std::nullopt, 999), role(std::nullopt)), "JPG, 999 Byte"},
      {CleanupMember{1, 7, "clip.Mp4", "", std::nullopt, 0, 0}, "MP4, Null KB"},
      // The format is always named, also when there is none.
      {CleanupMember{1, 7, "Bearbeitungen/IMG_1", "", MediaRole::original, 0, 1'000'000}, "Original, , 1 MB"},
  };
  for (const auto& row : rows) EXPECT_EQ(CleanupPlanner::describe(row.member), row.text);
}

TEST(CleanupPlannerTest, DescribeWritesBytesInDecimalUnits) {
  // Units step by 1000, and the number of decimals grows with them: none for KB, one for MB, two
  // for GB and above, with trailing zeros dropped. Halves round away from zero, so 1,500 gives 2
  // KB and -1,500 gives -2 KB. The unit is chosen after rounding: 999,999 would be 1000 KB and is
  // written as 1 MB.
  const struct {
    std::int64_t size;
    std::string text;
  } rows[] = {
      {1, "1 Byte"},
      {999, "999 Byte"},
      {1'000, "1 KB"},
      {1'499, "1 KB"},
      {1'500, "2 KB"},
      {999'499, "999 KB"},
      {999'999, "1 MB"},
      {1'250'000, "1,3 MB"},
      {4'000'000, "4 MB"},
      {1'234'567'890, "1,23 GB"},
      {1'205'000'000, "1,21 GB"},
      {2'000'000'000'000, "2 TB"},
      {std::numeric_limits<std::int64_t>::max(), "9,22 EB"},
      {-1'500, "-2 KB"},
  };
  for (const auto& row : rows) {
    // Without role and dimensions only format and size remain, so each row tests the size text
    // alone.
    const CleanupMember m{1, 7, "a.png", "", std::nullopt, 0, row.size};
    EXPECT_EQ(CleanupPlanner::describe(m), "PNG, " + row.text) << row.size;
  }
}

TEST(CleanupMemberTest, DerivedValues) {
  // Only a dot inside the last path component starts an extension: the one in "ordner.d" belongs
  // to a folder, and a leading dot as in ".hidden" belongs to the name.
  const struct {
    std::string fileName;
    std::string fileExtension;
    bool isRaw;
    bool isVideo;
  } rows[] = {
      {"2024/IMG_1.HEIC", "heic", false, false}, {"IMG_1.Cr3", "cr3", true, false},
      {"clip.MOV", "mov", false, true},          {"IMG_1", "", false, false},
      {"ordner.d/IMG_1", "", false, false},      {".hidden", "", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fileName);
    // The role is original in every row, so RAW and video can only be recognised from the
    // extension.
    const CleanupMember m{1, 2, row.fileName, "", MediaRole::original, 1.5, 10};
    EXPECT_EQ(m.fileExtension(), row.fileExtension);
    EXPECT_EQ(m.isRaw(), row.isRaw);
    EXPECT_EQ(m.isVideo(), row.isVideo);
  }

  // Leaves out the trailing fields on purpose, so the checks below pin their default values: no
  // dimensions, not checked, no metadata and stored nowhere.
  const CleanupMember bare{1, 2, "a.jpg", "", MediaRole::original, 1.5, 10};
  EXPECT_EQ(bare.pixels(), 0);
  EXPECT_EQ(bare.resolution(), std::nullopt);
  EXPECT_EQ(bare.integrity, std::nullopt);
  EXPECT_FALSE(bare.hasGPS || bare.hasDate || bare.hasCamera || bare.inArchive || bare.inBackup);

  EXPECT_EQ(jpeg(1, 0, 4032, std::nullopt).pixels(), 0);
  EXPECT_EQ(jpeg(1, 0, 4032, std::nullopt).resolution(), std::nullopt);
  // The product of 10 billion exceeds the 32-bit range, so pixels() has to multiply in 64 bits.
  EXPECT_EQ(jpeg(1, 0, 100'000, 100'000).pixels(), 10'000'000'000);
  EXPECT_EQ(jpeg(1, 0, 4032, 3024).resolution(), "4032 × 3024");
}

// These words have to survive a round trip through text. Parsing is case-sensitive, and "Keep" or
// an empty text gives no value instead of falling back to some verdict.
TEST(CleanupDecisionTest, VerdictTextsAreExact) {
  EXPECT_EQ(text(Verdict::keep), "keep");
  EXPECT_EQ(text(Verdict::remove), "remove");
  EXPECT_EQ(text(Verdict::manual), "manual");
  EXPECT_EQ(fromText<Verdict>("manual"), Verdict::manual);
  EXPECT_EQ(fromText<Verdict>("Keep"), std::nullopt);
  EXPECT_EQ(fromText<Verdict>(""), std::nullopt);
}
