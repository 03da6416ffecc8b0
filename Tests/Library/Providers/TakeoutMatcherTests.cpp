/*
 * Checks how media files are paired with JSON sidecars and how capture dates and full-length
 * titles are drawn from those pairs. The tests run from the inside out: `find` picks one sidecar
 * from a single folder, `matchSidecars` reads and groups whole lists of paths, `match` reduces
 * that result to dates, and `truncatedOriginals` works on finished matches. File access goes
 * through a reader callback backed by a map, so no test touches the disk. A sidecar that cannot be
 * used shows up as a missing entry in the result, not as an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Providers/TakeoutMatcher.hpp"
#include "Support/Content.hpp"

using namespace orrin;
using namespace orrin::TakeoutMatcher;
using orrin::test::bytesOf;

namespace {

// The timestamp is passed as JSON rather than as text so that rows can supply a string, a number
// or an array in the same place.
std::string sidecarText(std::string_view title, const nlohmann::json& timestamp = "1609459200") {
  // The formatted text stays the same whatever timestamp is passed, while the expected dates
  // follow the timestamp, so a matcher that read the formatted text would fail the tests.
  return nlohmann::json{{"title", title},
                        {"description", ""},
                        {"photoTakenTime", {{"timestamp", timestamp}, {"formatted", "01.01.2021, 00:00:00 UTC"}}}}
      .dump();
}

/// A reader over sidecar texts held in memory; unknown paths are unreadable.
ReadJSON readerOf(std::map<std::string, std::string> texts) {
  // The closure owns the map, so the reader stays usable after the argument of `readerOf` is gone.
  return [texts = std::move(texts)](const std::string& path) -> std::optional<Bytes> {
    const auto it = texts.find(path);
    if (it == texts.end()) return std::nullopt;
    return bytesOf(it->second);
  };
}

/// A 47-character Takeout name cut from a longer title, and the title's
/// 51-character sidecar name.
const std::string longTitle = "Screenshot_20210815-123456_com.example.verylongapplicationname.jpg";
const std::string cutMedia = longTitle.substr(0, 43) + ".jpg";
// Keeps three more characters of the title than `cutMedia` does: 46 + 5 for ".json" is 51, against
// 43 + 4 for ".jpg", which is 47. The sidecar name and the media name therefore stop at different
// points of the 66-character title.
const std::string cutSidecar = longTitle.substr(0, 46) + ".json";

}  // namespace

TEST(TakeoutMatcherTest, FindsTheSidecarByTakeoutNameRules) {
  const Sidecar plain{"IMG_1234.jpg.json", "IMG_1234.jpg"};
  const Sidecar first{"IMG_1234.jpg(1).json", "IMG_1234.jpg"};
  const Sidecar supplemental{"IMG_1234.jpg.supplemental-metadata.json", "IMG_1234.jpg"};
  const Sidecar supplementalFirst{"IMG_1234.jpg.supplemental-metadata(1).json", "IMG_1234.jpg"};
  const Sidecar arabicFirst{"IMG_1234.jpg(\u0661).json", "IMG_1234.jpg"};
  const Sidecar bare{"IMG_1234.json", "IMG_1234"};
  const Sidecar cut{cutSidecar, longTitle};
  // Differs from `longTitle` only after the 43 characters that `cutMedia` keeps, so the cut name
  // fits both titles. With both sidecars in the folder the expected answer is none, because a
  // guess could attach the wrong date.
  const Sidecar cutSibling{longTitle.substr(0, 45) + "2.json", longTitle.substr(0, 50) + "2.jpg"};
  // Folder order varies on purpose. An exact counter wins wherever it is listed, as when `plain`
  // is found behind `first`; a counter without its own sidecar, such as (2), falls back to another
  // sidecar of the same title.
  const struct {
    std::string media;
    std::vector<Sidecar> folder;
    std::optional<Sidecar> expected;
  } rows[] = {
      {"IMG_1234.jpg", {plain}, plain},
      {"img_1234.JPG", {plain}, plain},
      {"IMG_1234(1).jpg", {plain, first}, first},
      {"IMG_1234(1).jpg", {plain}, plain},
      {"IMG_1234(2).jpg", {first, plain}, first},
      {"IMG_1234.jpg", {first, plain}, plain},
      {"IMG_1234.jpg", {first}, first},
      {"IMG_1234(\u0661).jpg", {plain, arabicFirst}, arabicFirst},
      {"IMG_1234-edited.jpg", {plain}, plain},
      {"IMG_1234-BEARBEITET.jpg", {plain}, plain},
      {"IMG_1234-bewerkt(1).jpg", {plain, first}, first},
      {"IMG_1234-MODIFIÉ.JPG", {plain}, plain},
      {"IMG_1234-bearbeitet-edited.jpg", {plain}, plain},
      {"IMG_1234.jpg", {supplemental}, supplemental},
      {"IMG_1234(1).jpg", {supplemental, supplementalFirst}, supplementalFirst},
      {"IMG_1234", {bare}, bare},
      {cutMedia, {plain, cut}, cut},
      {cutMedia, {cut, cutSibling}, std::nullopt},
      {"DSC_0001.jpg", {plain, first}, std::nullopt},
      {"IMG_1234.jpg", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.media);
    EXPECT_EQ(find(row.media, row.folder), row.expected);
  }
}

TEST(TakeoutMatcherTest, MatchesOnlyWithinTheMediaFolder) {
  const auto read = readerOf({
      {"2020/IMG_1.jpg.json", sidecarText("IMG_1.jpg", "1577880000")},
      {"2021/IMG_1.jpg.json", sidecarText("IMG_1.jpg", 1609459200)},
      {"IMG_9.jpg.json", sidecarText("IMG_9.jpg", "1262304000")},
  });
  const std::vector<std::string> json{"2020/IMG_1.jpg.json", "2021/IMG_1.jpg.json", "IMG_9.jpg.json"};
  // The last two kinds of miss matter here: 2022 has no sidecar at all, and 2020/IMG_9.jpg has a
  // namesake sidecar only in the root folder. Neither may appear in the result, while the edited
  // copy shares the sidecar of its original.
  const std::vector<std::string> media{"2020/IMG_1.jpg", "2020/IMG_1-edited.jpg", "2021/IMG_1.jpg",
                                       "2022/IMG_1.jpg", "IMG_9.jpg",          "2020/IMG_9.jpg"};
  const Sidecar of2020{"2020/IMG_1.jpg.json", "IMG_1.jpg", 1577880000};
  EXPECT_EQ(matchSidecars(media, json, read),
            (std::map<std::string, Sidecar>{
                {"2020/IMG_1.jpg", of2020},
                {"2020/IMG_1-edited.jpg", of2020},
                {"2021/IMG_1.jpg", {"2021/IMG_1.jpg.json", "IMG_1.jpg", 1609459200}},
                {"IMG_9.jpg", {"IMG_9.jpg.json", "IMG_9.jpg", 1262304000}},
            }));
  EXPECT_EQ(match(media, json, read), (std::map<std::string, Date>{{"2020/IMG_1.jpg", 1577880000},
                                                                    {"2020/IMG_1-edited.jpg", 1577880000},
                                                                    {"2021/IMG_1.jpg", 1609459200},
                                                                    {"IMG_9.jpg", 1262304000}}));
}

TEST(TakeoutMatcherTest, SkipsSidecarsThatAreUnreadableMalformedOrHuge) {
  const std::string valid = sidecarText("IMG.jpg");
  // Trailing blanks are legal JSON, so padding changes the size and nothing else. `size` must not
  // be below the length of `valid`, since the unsigned subtraction would wrap.
  const auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
  // The 400,000 nested arrays sit in a field the matcher has no use for. The title and timestamp
  // must still come through, so neither the depth nor the roughly 800 KB may make it fail.
  const std::string deep = R"({"title":"IMG.jpg","photoTakenTime":{"timestamp":"1609459200"},"people":)" +
                           std::string(400000, '[') + std::string(400000, ']') + "}";
  // The accepted and skipped rows mark the limits of a timestamp: the whole text must be a finite
  // number, and the date must not pass the year 9999. That year ends near 2.5e11 seconds, so 1e15
  // is far outside.
  const struct {
    const char* what;
    std::optional<std::string> text;  ///< nothing: the reader cannot read it
    std::optional<Date> takenAt;      ///< nothing: the sidecar is skipped
  } rows[] = {
      {"timestamp as text", valid, 1609459200},
      {"timestamp as number", sidecarText("IMG.jpg", 1609459200), 1609459200},
      {"timestamp with fraction", sidecarText("IMG.jpg", 1609459200.5), 1609459200.5},
      {"timestamp with leading space", sidecarText("IMG.jpg", " 1609459200"), std::nullopt},
      {"timestamp with trailing letters", sidecarText("IMG.jpg", "1609459200abc"), std::nullopt},
      {"empty timestamp", sidecarText("IMG.jpg", ""), std::nullopt},
      {"infinite timestamp", sidecarText("IMG.jpg", "inf"), std::nullopt},
      {"timestamp beyond the year 9999", sidecarText("IMG.jpg", "1e15"), std::nullopt},
      {"timestamp of another type", sidecarText("IMG.jpg", nlohmann::json::array()), std::nullopt},
      {"no timestamp", R"({"title":"IMG.jpg","photoTakenTime":{}})", std::nullopt},
      {"taken time not an object", R"({"title":"IMG.jpg","photoTakenTime":"1609459200"})", std::nullopt},
      {"title not a text", R"({"title":7,"photoTakenTime":{"timestamp":"1"}})", std::nullopt},
      {"not an object", R"(["IMG.jpg"])", std::nullopt},
      {"cut off", valid.substr(0, valid.size() - 2), std::nullopt},
      {"title not UTF-8", "{\"title\":\"IMG\xff.jpg\",\"photoTakenTime\":{\"timestamp\":\"1\"}}", std::nullopt},
      {"unreadable", std::nullopt, std::nullopt},
      {"deeply nested extra field", deep, 1609459200},
      {"exactly the size limit", padded(maxSidecarBytes), 1609459200},
      {"beyond the size limit", padded(maxSidecarBytes + 1), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::map<std::string, std::string> files;
    // Without text the path stays out of the map, and the reader then answers with nothing, which
    // is how the unreadable case arises.
    if (row.text) files["a/IMG.jpg.json"] = *row.text;
    std::map<std::string, Date> expected;
    if (row.takenAt) expected["a/IMG.jpg"] = *row.takenAt;
    EXPECT_EQ(match({"a/IMG.jpg"}, {"a/IMG.jpg.json"}, readerOf(files)), expected);
  }
}

TEST(TakeoutMatcherTest, SkipsSidecarsWhoseTitleCouldActAsAPath) {
  // Each media name would take the sidecar by the name rules if its title were accepted.
  const std::string longest = "a" + std::string(250, 'b') + ".jpg";  // 255 bytes
  // The limit is in bytes: 1 + 250 + 4 makes 255 and is accepted, 251 + 5 makes 256 and is not.
  // The explicit length 6 keeps the NUL byte inside the string; without it the literal would end
  // after "a".
  const struct {
    std::string title;
    std::string media;
    bool accepted;
  } rows[] = {
      {longest, "a.jpg", true},
      {longest.substr(0, 251) + "b.jpg", "a.jpg", false},
      {"a/../../etc/passwd", "a.jpg", false},
      {std::string("a\0.jpg", 6), "a.jpg", false},
      {"..", "..", false},
      {".", ".", false},
      {"", "(1)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    // The sidecar path "x.json" has nothing in common with the media names, so a match can come
    // only from the title inside it.
    const auto matched = matchSidecars({row.media}, {"x.json"}, readerOf({{"x.json", sidecarText(row.title)}}));
    EXPECT_EQ(matched.size(), row.accepted ? 1u : 0u);
  }
}

TEST(TakeoutMatcherTest, TruncatedOriginalsAreFullTitlesOfCutNames) {
  const struct {
    std::string media;
    std::string title;
    bool recorded;
  } rows[] = {
      {"2020/VERY_LONG_NAME.jpg", "VERY_LONG_NAME_FULL.jpg", true},
      {"very_long_name.JPG", "VERY_LONG_NAME_FULL.jpg", true},
      {"Fotos aus 2021/" + cutMedia, longTitle, true},
      {"VERY_LONG_NAME.jpg", "VERY_LONG_NAME_FULL.mp4", false},
      {"IMG_1234.jpg", "IMG_1234.jpg", false},
      {"IMG_1234-edited.jpg", "IMG_1234.jpg", false},
      {"IMG_1234(1).jpg", "IMG_1234.jpg", false},
  };
  std::map<std::string, Sidecar> matched;
  std::map<std::string, std::string> expected;
  for (const auto& row : rows) {
    // Path and date are the same in each row, so the outcome depends on the media name and the
    // title alone. A title is recorded when the media stem is a shorter beginning of it, in any
    // letter case, and the extensions agree; an added "-edited" or "(1)" makes the media name
    // longer, not cut.
    matched[row.media] = Sidecar{"x.json", row.title, 0};
    if (row.recorded) expected[row.media] = row.title;
  }
  EXPECT_EQ(truncatedOriginals(matched), expected);
}
