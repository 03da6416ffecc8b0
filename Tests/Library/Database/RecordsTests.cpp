#include <gtest/gtest.h>

#include <unordered_set>

#include "Database/OrrinDatabase+Models.hpp"

using namespace orrin;

TEST(BaseName, LastComponentWithoutExtensionUpperCased) {
  struct Case { const char* path; const char* base; };
  const Case cases[] = {
      {"2023/05/IMG_0001.JPG", "IMG_0001"},
      {"IMG_0001.heic", "IMG_0001"},
      {"archive.tar.gz", "ARCHIVE.TAR"},
      {"readme", "README"},
      {".hidden", ".HIDDEN"},
      {"a/.hidden", ".HIDDEN"},
      {"straße.jpg", "STRASSE"},
      {"Fotos/Ölbild.PNG", "ÖLBILD"},
      {"folder.with.dots/name", "NAME"},
      {"trailing.", "TRAILING"},
      {"", ""},
      {"ABC123/photo/IMG_7.HEIC", "IMG_7"},  // a photo-library resource path
      {"bytes/\xFFname.jpg", "\xFFNAME"},      // not UTF-8: bytes kept, ASCII mapped
  };
  for (const auto& c : cases) EXPECT_EQ(ScannedEntry::baseName(c.path), c.base) << c.path;
}

TEST(Records, EqualityCoversEveryFieldAndNestedRecords) {
  FileLocation a{.id = 1, .sourceID = 2, .sourceName = "Archiv", .relPath = "a.jpg", .size = 3};
  FileLocation b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<FileLocation>{}(a), std::hash<FileLocation>{}(b));
  b.verifiedAt = 5;
  EXPECT_NE(a, b);
  b = a;
  b.firstSeen = 1;
  EXPECT_NE(a, b);

  DeletionItem d1{.id = 1, .file = a, .reason = "r", .status = "proposed"};
  DeletionItem d2 = d1;
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(std::hash<DeletionItem>{}(d1), std::hash<DeletionItem>{}(d2));
  d2.file.size = 4;
  EXPECT_NE(d1, d2);

  std::unordered_set<AuditEntry> entries{{1, 2, "a", "b", std::nullopt}, {1, 2, "a", "b", std::nullopt}};
  EXPECT_EQ(entries.size(), 1u);

  EXPECT_EQ(OrrinStats{}, OrrinStats{});
  OrrinStats s;
  s.visualPairs = 1;
  EXPECT_NE(s, OrrinStats{});
  EXPECT_EQ(MediaMetadata{}, MediaMetadata{});
}
