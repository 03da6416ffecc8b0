/*
 * Checks how ArchiveImporter gathers the files of a source into companion groups and what names a
 * group reports. Small helpers build file rows from plain paths and turn the resulting groups back
 * into pairs of key and paths, so a case reads as input paths and expected groups. The table in
 * the first test runs through companionGroups and then asks companionKey about every member, which
 * ties the key of a single file to the key of its group. The second test covers the split that the
 * flag of names() makes.
 */
#include <gtest/gtest.h>

#include "Storage/ArchiveImporter.hpp"

using namespace orrin;

namespace {

using Group = ArchiveImporter::CompanionGroup;

// The id 1 matches the sourceID that locations() writes into its rows, so files and source belong
// together.
Source sourceOf(SourceKind kind) {
  Source source;
  source.id = 1;
  source.kind = kind;
  source.name = "Quelle";
  return source;
}

// Ids count up from 1 in the order of the paths, so the rows arrive in the order in which the case
// lists them.
std::vector<FileLocation> locations(const std::vector<std::string>& paths) {
  std::vector<FileLocation> out;
  std::int64_t id = 0;
  for (const auto& path : paths) {
    FileLocation file;
    file.id = ++id;
    file.sourceID = 1;
    file.relPath = path;
    out.push_back(file);
  }
  return out;
}

/// Each group as its key and its members' paths.
std::vector<std::pair<std::string, std::vector<std::string>>> shape(const std::vector<Group>& groups) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& g : groups) {
    std::vector<std::string> paths;
    for (const auto& m : g.members) paths.push_back(m.relPath);
    out.emplace_back(g.key, paths);
  }
  return out;
}

}  // namespace

// Group order and member order are both part of the expectation, because shape() yields vectors
// and compares them position by position.
TEST(CompanionGroupTest, GroupsByFolderAndStemInFirstMemberOrder) {
  using Shape = std::vector<std::pair<std::string, std::vector<std::string>>>;
  struct Case {
    SourceKind kind;
    std::vector<std::string> paths;
    Shape expected;
  };
  // The same word in two byte sequences: one code point U+00DC against "U" followed by the
  // combining U+0308. Both must end in one key.
  const std::string composedU = "\u00dcber", decomposedU = "U\u0308ber";
  const std::vector<Case> cases{
      {SourceKind::externalArchive,
       {"a/IMG_1.JPG", "a/IMG_1.CR2", "b/IMG_1.JPG"},
       {{"dir:a|img_1", {"a/IMG_1.JPG", "a/IMG_1.CR2"}}, {"dir:b|img_1", {"b/IMG_1.JPG"}}}},
      // A group stands where its first member stands; later members join it.
      {SourceKind::oneDrive,
       {"b/X.JPG", "a/Y.JPG", "b/X.CR2"},
       {{"dir:b|x", {"b/X.JPG", "b/X.CR2"}}, {"dir:a|y", {"a/Y.JPG"}}}},
      // Case, the several letters of an upper-cased "ß" and Unicode forms fall together.
      {SourceKind::externalArchive, {"a/Photo.JPG", "A/photo.jpg"}, {{"dir:a|photo", {"a/Photo.JPG", "A/photo.jpg"}}}},
      {SourceKind::externalArchive,
       {"a/Straße.JPG", "a/STRASSE.CR2"},
       {{"dir:a|strasse", {"a/Straße.JPG", "a/STRASSE.CR2"}}}},
      {SourceKind::googleTakeout,
       {composedU + "/" + composedU + ".jpg", decomposedU + "/" + decomposedU + ".MOV"},
       {{"dir:\u00fcber|\u00fcber", {composedU + "/" + composedU + ".jpg", decomposedU + "/" + decomposedU + ".MOV"}}}},
      // Only the last extension is cut; a file without folder or extension keeps its name.
      {SourceKind::externalArchive,
       {"a/x.tar.gz", "README"},
       {{"dir:a|x.tar", {"a/x.tar.gz"}}, {"dir:|readme", {"README"}}}},
      // A photo-library asset is one group, its id kept as it is.
      {SourceKind::applePhotos,
       {"A1B2/L0/001/photo/IMG_5.HEIC", "C3/photo/IMG_5.HEIC", "A1B2/L0/001/paired_video/IMG_5.MOV"},
       {{"asset:A1B2/L0/001", {"A1B2/L0/001/photo/IMG_5.HEIC", "A1B2/L0/001/paired_video/IMG_5.MOV"}},
        {"asset:C3", {"C3/photo/IMG_5.HEIC"}}}},
      // The same paths in a folder are folders like any other.
      {SourceKind::externalArchive,
       {"A1B2/L0/001/photo/IMG_5.HEIC", "A1B2/L0/001/paired_video/IMG_5.MOV"},
       {{"dir:a1b2/l0/001/photo|img_5", {"A1B2/L0/001/photo/IMG_5.HEIC"}},
        {"dir:a1b2/l0/001/paired_video|img_5", {"A1B2/L0/001/paired_video/IMG_5.MOV"}}}},
      {SourceKind::applePhotos, {}, {}},
  };
  for (const auto& c : cases) {
    const auto source = sourceOf(c.kind);
    const auto groups = ArchiveImporter::companionGroups(locations(c.paths), source);
    // The failure message names the first path of the case; the empty case has no front(), hence
    // the placeholder text.
    EXPECT_EQ(shape(groups), c.expected) << text(c.kind) << " " << (c.paths.empty() ? "(leer)" : c.paths.front());
    // A key computed for one file alone must equal the key of the group it was put in, or a lookup
    // by file would miss its group.
    for (const auto& g : groups) {
      for (const auto& m : g.members) EXPECT_EQ(ArchiveImporter::companionKey(m.relPath, source), g.key) << m.relPath;
    }
  }
}

// The five files share the asset "A1", and the folder below it decides the side: photo and
// paired_video count as originals, the other three do not.
TEST(CompanionGroupTest, NamesSplitOriginalsFromEditsAndAdjustments) {
  const auto asset = ArchiveImporter::companionGroups(
      locations({"A1/photo/IMG_5.HEIC", "A1/full_size_photo/FullSizeRender.HEIC", "A1/paired_video/IMG_5.MOV",
                 "A1/adjustment_data/Adjustments.plist", "A1/adjustment_base_photo/IMG_5.HEIC"}),
      sourceOf(SourceKind::applePhotos));
  ASSERT_EQ(asset.size(), 1u);
  // One entry per member in member order: "IMG_5.HEIC" stands twice because two folders hold a
  // file of that name.
  EXPECT_EQ(asset[0].names(), (std::vector<std::string>{"IMG_5.HEIC", "FullSizeRender.HEIC", "IMG_5.MOV",
                                                        "Adjustments.plist", "IMG_5.HEIC"}));
  EXPECT_EQ(asset[0].names(true), (std::vector<std::string>{"IMG_5.HEIC", "IMG_5.MOV"}));
  EXPECT_EQ(asset[0].names(false),
            (std::vector<std::string>{"FullSizeRender.HEIC", "Adjustments.plist", "IMG_5.HEIC"}));

  const auto pair =
      ArchiveImporter::companionGroups(locations({"a/IMG_1.JPG", "a/IMG_1.CR2"}), sourceOf(SourceKind::oneDrive));
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(pair[0].names(), (std::vector<std::string>{"IMG_1.JPG", "IMG_1.CR2"}));
  // In a source that is no photo library both files of the pair are originals, so the other side
  // stays empty.
  EXPECT_EQ(pair[0].names(true), pair[0].names());
  EXPECT_TRUE(pair[0].names(false).empty());
}
