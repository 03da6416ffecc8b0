/*
 * Tests how a stored source, given as a root path or as bookmark bytes, is turned into a reachable
 * folder or a precise refusal, and when two folders count as overlapping or as the same. No disk
 * is mounted: real folders in a temporary directory supply paths, devices and inodes, while a
 * hand-made mount table says which file system they lie on. A typical test makes a bookmark while
 * the folder exists, then renames, replaces or remounts things and resolves again with another
 * table. That order matters, because making a bookmark of a missing folder throws. Many tests are
 * tables whose rows fill in a bare source and compare German message texts word for word.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "Storage/SourceAccess.hpp"
#include "Support/TempDir.hpp"

namespace fs = std::filesystem;
using namespace orrin;
using orrin::test::TempDir;

namespace {

// Both the mount table entries and the stored sources use this value, so a source carrying it
// matches the fake disk and one carrying "0000-0000" does not.
const std::string diskUUID = "1b2c-4e5f";

/// A temporary folder posing as the mount point of a disk with UUID
/// `diskUUID` and label "Fotoplatte", holding the folders "Fotos/2020" and
/// "Archiv"; tests remount it by describing another table.
class FakeDisk {
 public:
  // The root is made canonical because results are compared as text with paths built from it; a
  // link in the temporary directory's own path would otherwise make equal folders look different.
  // `root_` is initialised from `dir_`, so `dir_` has to stay declared first.
  FakeDisk() : root_(fs::canonical(dir_.path())) {
    fs::create_directories(disk() / "Fotos" / "2020");
    fs::create_directories(disk() / "Archiv");
  }

  const fs::path& root() const { return root_; }
  fs::path disk() const { return root_ / "disk"; }
  fs::path fotos() const { return disk() / "Fotos"; }

  // `fsRoot` is the folder of the file system that appears at the mount point. "/" mounts the
  // whole disk, while "/Fotos" makes the disk's folder "/Fotos/2020" show up as "2020" below
  // `point`. UUID and label stay the same wherever it is mounted, which is how a moved disk is
  // recognised.
  MountTable::Mount mountAt(const fs::path& point, std::string fsRoot = "/") const {
    return {point.string(), "/dev/sdz1", "ext4", std::move(fsRoot), 0, diskUUID, "Fotoplatte"};
  }

  /// The system disk at "/" and the given mounts (by default this disk).
  SourceAccess::Environment environment(std::vector<MountTable::Mount> extra = {}) const {
    std::vector<MountTable::Mount> mounts{{"/", "/dev/vda", "ext4", "/", 0, std::nullopt, {}}};
    // An empty list means the default disk, not no disk. A table holding just the system disk
    // therefore cannot be had from here and is built by hand, as `systemOnly` does.
    if (extra.empty()) extra.push_back(mountAt(disk()));
    mounts.insert(mounts.end(), extra.begin(), extra.end());
    return {mounts};
  }

  // Has neither root path nor bookmark, so by itself it cannot be resolved; each test adds what it
  // is about. The name "Fotos" reappears in the expected messages. Static, so that tests without
  // the fixture can call it too.
  static Source source() {
    Source s;
    s.id = 7;
    s.kind = SourceKind::externalArchive;
    s.name = "Fotos";
    return s;
  }

 private:
  TempDir dir_;
  fs::path root_;
};

// The test framework builds a new fixture object for each test, so every test starts with its own
// untouched folder tree and may rename or delete freely.
class SourceAccessDisk : public ::testing::Test, protected FakeDisk {};

/// The outcome of a resolution as one text: the folder, or the error's text.
std::string outcome(const Source& source, bool forWriting,
                    const SourceAccess::Environment& environment) {
  // Success and failure become strings so that one table column can hold either. The "ok " prefix
  // keeps a returned path from being mistaken for a message.
  try {
    return "ok " + SourceAccess::resolve(source, forWriting, environment).url.string();
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST_F(SourceAccessDisk, ResolutionDecisionTable) {
  const auto env = environment();
  // The second argument marks the grant as read-only, and the bookmark carries that mark. The two
  // bookmarks point to different folders on purpose: the folder that comes back tells which of
  // them was used.
  const Bytes readMark = SourceAccess::makeBookmark(fotos(), true, env);
  const Bytes writeMark = SourceAccess::makeBookmark(disk() / "Archiv", false, env);
  const std::string gone = (disk() / "weg").string();
  // The folder has to exist while its bookmark is made and is removed right after, which leaves a
  // well-formed bookmark leading nowhere.
  fs::create_directory(gone);
  const Bytes goneMark = SourceAccess::makeBookmark(gone, true, env);
  fs::remove(gone);

  struct Row {
    const char* what;
    std::function<void(Source&)> setUp;
    bool forWriting;
    std::string expected;
  };
  const std::string fotosOK = "ok " + fotos().string();
  // Reading takes the bookmark or the root path, writing needs a write bookmark whose grant is not
  // read-only. A root path alone never permits writing here, and a read-only bookmark does not
  // gain the right by being stored in the write slot. The lambdas capture the locals above by
  // reference, so those must outlive the loop below.
  const std::vector<Row> rows{
      {"read bookmark", [&](Source& s) { s.bookmark = readMark; }, false, fotosOK},
      {"read bookmark only, for writing", [&](Source& s) { s.bookmark = readMark; }, true,
       "Kein Schreibzugriff erteilt: Fotos"},
      {"root path, for reading", [&](Source& s) { s.rootPath = fotos(); }, false, fotosOK},
      {"root path only, for writing", [&](Source& s) { s.rootPath = fotos(); }, true,
       "Kein Schreibzugriff erteilt: Fotos"},
      {"write bookmark only, read through the root path",
       [&](Source& s) {
         // The write bookmark leads to "Archiv", yet "Fotos" is expected: a read does not fall
         // back on the write bookmark but goes through the root path.
         s.writeBookmark = writeMark;
         s.rootPath = fotos();
       },
       false, fotosOK},
      {"write bookmark, for writing",
       [&](Source& s) {
         // With both bookmarks set, a write must end in "Archiv"; "Fotos" would mean the read
         // bookmark had been taken.
         s.bookmark = readMark;
         s.writeBookmark = writeMark;
       },
       true, "ok " + (disk() / "Archiv").string()},
      {"read-only grant stored as write bookmark", [&](Source& s) { s.writeBookmark = readMark; },
       true, "Kein Schreibzugriff erteilt: Fotos"},
      {"nothing to resolve", [](Source&) {}, false, "Quelle nicht erreichbar: Fotos"},
      {"root path missing", [&](Source& s) { s.rootPath = gone; }, false,
       "Quelle nicht erreichbar: Fotos (" + gone + ") – ist das Volume eingebunden?"},
      {"bookmarked folder missing", [&](Source& s) { s.bookmark = goneMark; }, false,
       "Quelle nicht erreichbar: Fotos (" + gone + ") – ist das Volume eingebunden?"},
      {"expected volume present",
       [&](Source& s) {
         s.bookmark = readMark;
         s.volumeUUID = diskUUID;
         s.volumeName = "Fotoplatte";
       },
       false, fotosOK},
      {"another volume, named",
       [&](Source& s) {
         // The UUID decides that this is the wrong volume, and the stored name only words the
         // message. The next row stores no name, so the UUID itself is shown instead.
         s.bookmark = readMark;
         s.volumeUUID = "0000-0000";
         s.volumeName = "Urlaubsplatte";
       },
       false,
       "Anderer Datenträger angeschlossen als erwartet: Fotos: erwartet Urlaubsplatte – bitte "
       "Quelle neu zuordnen."},
      {"another volume, no stored name, through the root path",
       [&](Source& s) {
         s.rootPath = fotos();
         s.volumeUUID = "0000-0000";
       },
       false,
       "Anderer Datenträger angeschlossen als erwartet: Fotos: erwartet 0000-0000 – bitte "
       "Quelle neu zuordnen."},
      {"no stored volume UUID",
       [&](Source& s) {
         // The stored name differs from the label "Fotoplatte", but without a stored UUID there is
         // nothing to check, so the folder is accepted.
         s.rootPath = fotos();
         s.volumeName = "Urlaubsplatte";
       },
       false, fotosOK},
  };
  for (const auto& row : rows) {
    Source s = source();
    row.setUp(s);
    EXPECT_EQ(outcome(s, row.forWriting, env), row.expected) << row.what;
  }

  // A volume that reports no UUID passes the check.
  auto bare = mountAt(disk());
  // The source expects "0000-0000" and the mount offers no UUID at all. Unknown is not treated as
  // different, so a plain root path still resolves.
  bare.uuid.reset();
  Source s = source();
  s.rootPath = fotos();
  s.volumeUUID = "0000-0000";
  EXPECT_EQ(outcome(s, false, environment({bare})), fotosOK);
}

TEST_F(SourceAccessDisk, FreshBookmarkResolvesWithoutRefresh) {
  const auto env = environment();
  Source s = source();
  // The detour through ".." must not survive: the resolved folder is compared with the plain path.
  // Nothing has moved since, so no replacement bookmark may be offered, otherwise callers would
  // store a new one on each access.
  s.bookmark = SourceAccess::makeBookmark(disk() / "Fotos" / ".." / "Fotos", true, env);
  const auto resolved = SourceAccess::resolve(s, false, env);
  EXPECT_EQ(resolved.url, fotos());
  EXPECT_FALSE(resolved.refreshedBookmark);
}

// A bookmark of "/Fotos/2020" on the disk must be found again by UUID and by its path inside the
// file system. With the whole disk at "moved" that gives "moved/Fotos/2020"; with just "/Fotos"
// mounted there, that prefix is dropped and "moved/2020" remains.
TEST(SourceAccessBookmark, FollowsItsDiskToAnotherMountPoint) {
  struct Row {
    const char* what;
    std::string fsRoot;  // the file-system folder mounted at the new place
    fs::path expected;   // where the bookmarked folder is found, below the new place
  };
  const std::vector<Row> rows{
      {"whole file system elsewhere", "/", fs::path("Fotos") / "2020"},
      {"only its Fotos folder mounted", "/Fotos", "2020"},
  };
  for (const auto& row : rows) {
    for (bool forWriting : {false, true}) {
      // A new disk for each round, because the rename below takes the tree apart.
      FakeDisk disk;
      const Bytes mark =
          SourceAccess::makeBookmark(disk.fotos() / "2020", !forWriting, disk.environment());
      const fs::path moved = disk.root() / "moved";
      // What is renamed has to agree with `fsRoot`: the whole disk for "/", just its "Fotos"
      // folder otherwise. The old path is gone afterwards, so success cannot come from the stored
      // path.
      fs::rename(row.fsRoot == "/" ? disk.disk() : disk.fotos(), moved);
      const auto after = disk.environment({disk.mountAt(moved, row.fsRoot)});

      Source s = FakeDisk::source();
      (forWriting ? s.writeBookmark : s.bookmark) = mark;
      const auto resolved = SourceAccess::resolve(s, forWriting, after);
      EXPECT_EQ(resolved.url, moved / row.expected) << row.what;
      // Stops the test here if no refreshed bookmark came back, since everything below is built
      // from it.
      ASSERT_TRUE(resolved.refreshedBookmark) << row.what;

      // The refreshed bookmark leads there directly and keeps the grant.
      Source refreshed = FakeDisk::source();
      // The same bytes go into both slots. Reading has to work either way, whereas writing must
      // depend solely on the grant inside the bookmark, so refreshing a read-only bookmark cannot
      // turn it into a write grant.
      refreshed.bookmark = resolved.refreshedBookmark;
      refreshed.writeBookmark = resolved.refreshedBookmark;
      const auto again = SourceAccess::resolve(refreshed, false, after);
      EXPECT_EQ(again.url, moved / row.expected) << row.what;
      EXPECT_FALSE(again.refreshedBookmark) << row.what;
      EXPECT_EQ(outcome(refreshed, true, after), forWriting
                                                     ? "ok " + (moved / row.expected).string()
                                                     : "Kein Schreibzugriff erteilt: Fotos")
          << row.what;
    }
  }
}

TEST_F(SourceAccessDisk, UnmountedDiskIsUnavailableAtTheStoredPath) {
  const Bytes mark = SourceAccess::makeBookmark(fotos(), true, environment());
  // The folder disappears from its stored path and the table below no longer lists the disk. With
  // neither left to follow, the message names the path recorded in the bookmark.
  fs::rename(disk(), root() / "elsewhere");
  Source s = source();
  s.bookmark = mark;
  const auto withoutDisk = SourceAccess::Environment{
      std::vector<MountTable::Mount>{{"/", "/dev/vda", "ext4", "/", 0, std::nullopt, {}}}};
  EXPECT_EQ(outcome(s, false, withoutDisk), "Quelle nicht erreichbar: Fotos (" + fotos().string() +
                                                ") – ist das Volume eingebunden?");
}

TEST_F(SourceAccessDisk, MalformedBookmarksAreRefused) {
  const Bytes valid = SourceAccess::makeBookmark(fotos(), true, environment());
  // An empty bookmark that is present is not the same as no bookmark: it has to be refused as
  // unreadable rather than reported as a source with nothing to resolve.
  std::vector<Bytes> blobs{{}, {'O', 'B', 'M', 'K'}, Bytes(64, 0xFF)};
  // Adds every proper prefix of a valid bookmark, from 0 bytes up to one byte short, so that a cut
  // in any field, including inside a length or a text, has to be noticed.
  for (std::size_t n = 0; n < valid.size(); ++n)
    blobs.emplace_back(valid.begin(), valid.begin() + n);
  // The offsets follow the layout that `firstVersionBookmark` also writes: magic in bytes 0 to 3,
  // version in 4, flags in 5, then two 8-byte numbers, which puts the path length at 4 + 1 + 1 + 8
  // + 8 = 22 and the path at 26. A change to the leading fields moves these numbers.
  const auto changed = [&](std::size_t offset, std::uint8_t value) {
    Bytes b = valid;
    b[offset] = value;
    return b;
  };
  blobs.push_back(changed(0, 'X'));    // magic
  blobs.push_back(changed(4, 3));      // version unknown
  blobs.push_back(changed(4, 1));      // the older version, with fields it does not have
  blobs.push_back(changed(5, 0x81));   // unknown flag
  blobs.push_back(changed(22, 0xFF));  // path length beyond the end
  // Byte 25 is the highest of the little-endian length, so the length becomes at least 0xFF000000,
  // far more than the bookmark holds. It has to be rejected by comparison with the bytes that are
  // left.
  blobs.push_back(changed(25, 0xFF));  // path length of 4 GiB
  blobs.push_back(changed(26, 'x'));   // relative path
  blobs.push_back(changed(27, 0));     // NUL inside the path
  Bytes trailing = valid;
  // One surplus byte after an otherwise valid bookmark is an error as well: the content must end
  // exactly with the last field.
  trailing.push_back(0);
  blobs.push_back(trailing);

  for (const auto& blob : blobs) {
    Source s = source();
    s.bookmark = blob;
    EXPECT_THROW(SourceAccess::resolve(s, false, environment()), SourceAccess::BookmarkError)
        << blob.size();
    // `resolve` throws for such a bookmark, while `status` turns the same failure into an offline
    // state with a readable text, so a caller asking for the status need not catch it.
    EXPECT_EQ(SourceAccess::status(s, environment()),
              SourceAccess::Status::offline("Lesezeichen der Quelle ist unlesbar: Fotos"));
  }
}

TEST_F(SourceAccessDisk, MakingABookmarkOfNothingFails) {
  EXPECT_THROW(SourceAccess::makeBookmark(disk() / "fehlt", true, environment()),
               fs::filesystem_error);
}

TEST_F(SourceAccessDisk, StatusTable) {
  const auto env = environment();
  struct Row {
    const char* what;
    std::function<void(Source&)> setUp;
    SourceAccess::Status expected;
  };
  // The status mirrors what a read would do. A photo library counts as online without any path, a
  // missing folder keeps the full message of the refusal, and a wrong volume carries just the
  // middle part, "Fotos: erwartet Urlaubsplatte", without the sentence around it.
  const std::vector<Row> rows{
      {"photo library without anything", [](Source& s) { s.kind = SourceKind::applePhotos; },
       SourceAccess::Status::online()},
      {"present", [&](Source& s) { s.rootPath = fotos(); }, SourceAccess::Status::online()},
      {"missing", [](Source&) {}, SourceAccess::Status::offline("Quelle nicht erreichbar: Fotos")},
      {"wrong volume",
       [&](Source& s) {
         s.bookmark = SourceAccess::makeBookmark(fotos(), true, env);
         s.volumeUUID = "0000-0000";
         s.volumeName = "Urlaubsplatte";
       },
       SourceAccess::Status::wrongVolume("Fotos: erwartet Urlaubsplatte")},
  };
  for (const auto& row : rows) {
    Source s = source();
    row.setUp(s);
    EXPECT_EQ(SourceAccess::status(s, env), row.expected) << row.what;
  }
}

TEST_F(SourceAccessDisk, VolumeIdentity) {
  // Covers the two ways a label can be missing: not present here, and an empty text in the next
  // mount. In both cases the last component of the mount point, "disk", stands in as the name.
  auto unlabelled = mountAt(disk());
  unlabelled.label.reset();
  auto anonymous = mountAt(disk());
  anonymous.uuid.reset();
  anonymous.label = "";
  using VI = SourceAccess::VolumeIdentity;
  EXPECT_EQ(SourceAccess::volumeIdentity(fotos(), environment()), (VI{diskUUID, "Fotoplatte"}));
  EXPECT_EQ(SourceAccess::volumeIdentity(fotos(), environment({unlabelled})),
            (VI{diskUUID, "disk"}));
  EXPECT_EQ(SourceAccess::volumeIdentity(fotos(), environment({anonymous})),
            (VI{std::nullopt, "disk"}));
  // With an empty table no mount contains the path, and the result is an identity with nothing set
  // rather than an error.
  EXPECT_EQ(SourceAccess::volumeIdentity(
                "/x", SourceAccess::Environment{std::vector<MountTable::Mount>{}}),
            VI{});
}

// --- overlap and conflicts ------------------------------------------------------------

TEST(SourceAccessOverlap, SpelledPaths) {
  // Both spellings show the same name but differ in bytes: the letter u followed by CC 88 here,
  // the single character C3 BC below. They have to compare equal, together with the difference in
  // case of "Fotos" and "fotos".
  const std::string decomposed = "/Fotos/Mu\xCC\x88nchen";  // u + combining diaeresis
  const std::string precomposed = "/fotos/M\xC3\xBCnchen/2020";
  struct Row {
    std::string a, b;
    bool expected;
  };
  // Paths overlap when one equals or contains the other, counted in whole components: "Foto" is a
  // textual prefix of "Fotos" yet a different folder. Case is ignored beyond ASCII too, and "."
  // and ".." steps are worked out first, so "/A/X/../B" is compared as "/a/b".
  const std::vector<Row> rows{
      {"/Volumes/NAS/Fotos", "/volumes/nas/fotos/2020", true},
      {"/Volumes/NAS/Foto", "/Volumes/NAS/Fotos", false},
      {"/Volumes/NAS/Fotos", "/Volumes/NAS/Fotos", true},
      {decomposed, precomposed, true},
      {"/A/./B/", "/a/b/c", true},
      {"/A/X/../B", "/a/b", true},
      {"/A/B", "/A/C", false},
      {"/ÄRGER", "/ärger/x", true},
  };
  for (const auto& row : rows) {
    // Asked in both orders because overlap is symmetric: it must not matter which of the two paths
    // is the outer one.
    EXPECT_EQ(SourceAccess::overlaps(row.a, row.b), row.expected) << row.a << " " << row.b;
    EXPECT_EQ(SourceAccess::overlaps(row.b, row.a), row.expected) << row.b << " " << row.a;
  }
}

TEST(SourceAccessOverlap, RealFoldersBehindLinks) {
  TempDir dir;
  fs::create_directories(dir / "platte" / "Fotos" / "2020");
  fs::create_directories(dir / "anderes");
  fs::create_directory_symlink(dir / "platte" / "Fotos", dir / "verknuepfung");
  const auto overlaps = [&](const fs::path& a, const fs::path& b) {
    return SourceAccess::overlaps(a.string(), b.string()) &&
           SourceAccess::overlaps(b.string(), a.string());
  };
  EXPECT_TRUE(overlaps(dir / "verknuepfung", dir / "platte" / "Fotos" / "2020"));
  // "neu" does not exist, so it cannot be looked up as a whole. The existing part has to be
  // followed through the link and the rest appended, giving "platte/Fotos/neu", which lies inside
  // "platte/Fotos".
  EXPECT_TRUE(overlaps(dir / "verknuepfung" / "neu", dir / "platte" / "Fotos"));
  EXPECT_TRUE(overlaps(dir / "verknuepfung" / "2020", dir / "platte"));
  EXPECT_FALSE(overlaps(dir / "verknuepfung", dir / "anderes"));
  EXPECT_FALSE(
      SourceAccess::overlaps((dir / "verknuepfung").string(), (dir / "platte" / "F").string()));
}

TEST(SourceAccessConflict, Table) {
  const auto make = [](std::int64_t id, SourceKind kind, std::optional<std::string> root) {
    Source s;
    s.id = id;
    s.kind = kind;
    s.name = "S" + std::to_string(id);
    s.rootPath = std::move(root);
    return s;
  };
  // The photo library has no root path and must simply never match. The others have no bookmark,
  // so here the comparison rests on their root paths.
  const std::vector<Source> sources{
      make(1, SourceKind::applePhotos, std::nullopt),
      make(2, SourceKind::googleTakeout, "/data/Takeout"),
      make(3, SourceKind::nas, "/mnt/archiv"),
      make(4, SourceKind::oneDrive, "/home/u/OneDrive"),
  };
  struct Row {
    const char* what;
    std::string path;
    SourceKind kind;
    // The id of the source being given a new folder. It is left out of the comparison, otherwise
    // source 3 could not move from "/mnt/archiv" to "/mnt/archiv/neu".
    std::optional<std::int64_t> excluding;
    std::optional<std::int64_t> expected;
  };
  // The nas kind plays the archive. It may overlap no other source, whichever of the two is the
  // new one, and a backup may not surround it. Ordinary sources may nest: a takeout folder inside
  // the OneDrive folder yields no conflict.
  const std::vector<Row> rows{
      {"archive inside a takeout source", "/data/Takeout/Archiv", SourceKind::nas, std::nullopt, 2},
      {"backup around the archive", "/mnt", SourceKind::backup, std::nullopt, 3},
      {"ordinary source inside the archive", "/mnt/archiv/x", SourceKind::externalArchive,
       std::nullopt, 3},
      {"two ordinary sources", "/home/u/OneDrive/Takeout", SourceKind::googleTakeout, std::nullopt,
       std::nullopt},
      {"the archive reassigned", "/mnt/archiv/neu", SourceKind::nas, 3, std::nullopt},
      {"elsewhere", "/srv/backup", SourceKind::backup, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto found = SourceAccess::conflict(row.path, row.kind, row.excluding, sources);
    EXPECT_EQ(found ? std::optional(found->source.id) : std::nullopt, row.expected) << row.what;
  }
}

}  // namespace

// A registered folder is compared by what was recorded when it was
// registered: its disk may not answer, so it is never examined again.
TEST(SourceAccessConflict, RegisteredFoldersByWhatWasRecorded) {
  TempDir dir;
  for (const auto* folder : {"platte/Fotos/2020", "alt", "weg", "neu/sub", "anderes"})
    fs::create_directories(dir / folder);
  fs::create_directory_symlink(dir / "platte" / "Fotos", dir / "verknuepfung");
  // Records the path as given together with a bookmark of the folder as it is now. Each source
  // below must therefore be registered before its folder is renamed or replaced.
  const auto registered = [&](std::int64_t id, const fs::path& folder) {
    Source s;
    s.id = id;
    s.kind = SourceKind::backup;
    s.name = "S" + std::to_string(id);
    s.rootPath = folder.string();
    s.bookmark = SourceAccess::makeBookmark(folder, true);
    return s;
  };
  // Registered through a link: the bookmark holds the folder behind it.
  const auto linked = registered(1, dir / "verknuepfung");
  // Renamed since: its bookmark still holds its device and inode.
  const auto renamed = registered(2, dir / "alt");
  // "alt" and "umbenannt" have no spelling in common, so the match expected below can only come
  // from device and inode. The tested path "umbenannt/neu" does not exist; it is the folder above
  // it that has to be recognised.
  fs::rename(dir / "alt", dir / "umbenannt");
  // Replaced since by a link into the new folder: what it leads to now is
  // not looked at.
  const auto replaced = registered(3, dir / "weg");
  fs::remove(dir / "weg");
  // Following "weg" now would lead to "neu/sub", which lies inside the tested folder "neu" and
  // would look like an overlap. No conflict is expected, which holds only if the stored path is
  // not resolved anew.
  fs::create_directory_symlink(dir / "neu" / "sub", dir / "weg");
  struct Row {
    const char* what;
    fs::path path;
    Source source;
    bool expected;
  };
  const std::vector<Row> rows{
      {"inside the folder behind the link", dir / "platte" / "Fotos" / "2020", linked, true},
      {"around the folder behind the link", dir / "platte", linked, true},
      {"beside it", dir / "anderes", linked, false},
      {"inside the renamed folder", dir / "umbenannt" / "neu", renamed, true},
      {"a new folder the replacing link leads into", dir / "neu", replaced, false},
  };
  for (const auto& row : rows) {
    const auto found = SourceAccess::conflict(row.path.string(), SourceKind::externalArchive, std::nullopt, {row.source});
    EXPECT_EQ(found.has_value(), row.expected) << row.what;
  }
}

// A folder is the registered one however it is reached: spelled otherwise,
// through a link, or renamed since. Input folders may nest; the archive
// overlaps nothing.
TEST(SourceAccessConflict, TheSameFolderHoweverReached) {
  TempDir dir;
  for (const auto* folder : {"karte/DCIM/100CANON", "speicher/nas/2020", "anderes"}) fs::create_directories(dir / folder);
  // For each registered folder there is one link to it, one to a folder inside it and one to a
  // folder around it, so the rows can tell the same folder from mere nesting.
  const std::vector<std::pair<const char*, const char*>> links{{"kartenlink", "karte/DCIM"},
                                                              {"unterlink", "karte/DCIM/100CANON"},
                                                              {"obenlink", "karte"},
                                                              {"naslink", "speicher/nas"},
                                                              {"nasunterlink", "speicher/nas/2020"},
                                                              {"speicherlink", "speicher"}};
  for (const auto& [link, target] : links) fs::create_directory_symlink(dir / target, dir / link);
  const auto registered = [&](std::int64_t id, SourceKind kind, const fs::path& folder) {
    Source s;
    s.id = id;
    s.kind = kind;
    s.name = "S" + std::to_string(id);
    s.rootPath = folder.string();
    s.bookmark = SourceAccess::makeBookmark(folder, true);
    return s;
  };
  const std::vector<Source> sources{registered(1, SourceKind::externalArchive, dir / "karte/DCIM"),
                                    registered(2, SourceKind::nas, dir / "speicher/nas")};
  using Case = SourceAccess::Conflict::Case;
  struct Row {
    const char* what;
    fs::path path;
    SourceKind kind;
    std::optional<std::int64_t> excluding;
    // Id and case of the expected conflict, or nothing when the folder may be registered.
    std::optional<std::pair<std::int64_t, Case>> expected;
  };
  const auto karte = (dir / "karte/DCIM").string();
  // Two rules meet here. The very same folder is refused for a second source of any kind tried
  // below, while nesting is refused only where the archive is involved: "unterlink" inside
  // "karte/DCIM" is accepted, "nasunterlink" inside "speicher/nas" is an overlap. Trailing slashes
  // are appended as text so that they reach the call unchanged.
  const std::vector<Row> rows{
      {"the plain path", karte, SourceKind::externalArchive, std::nullopt, std::pair{1, Case::sameFolder}},
      {"with a trailing slash", karte + "/", SourceKind::googleTakeout, std::nullopt, std::pair{1, Case::sameFolder}},
      {"with a dot step", dir / "karte/./DCIM", SourceKind::externalArchive, std::nullopt,
       std::pair{1, Case::sameFolder}},
      {"a link to it", dir / "kartenlink", SourceKind::externalArchive, std::nullopt, std::pair{1, Case::sameFolder}},
      {"a link to it with a trailing slash", (dir / "kartenlink").string() + "/", SourceKind::oneDrive, std::nullopt,
       std::pair{1, Case::sameFolder}},
      {"a link to a folder inside it", dir / "unterlink", SourceKind::externalArchive, std::nullopt, std::nullopt},
      {"a link to a folder around it", dir / "obenlink", SourceKind::googleTakeout, std::nullopt, std::nullopt},
      {"a link to it, as the source itself", dir / "kartenlink", SourceKind::externalArchive, 1, std::nullopt},
      {"a link to the archive", dir / "naslink", SourceKind::externalArchive, std::nullopt,
       std::pair{2, Case::sameFolder}},
      {"a link into the archive", dir / "nasunterlink", SourceKind::externalArchive, std::nullopt,
       std::pair{2, Case::overlap}},
      {"a link around the archive", dir / "speicherlink", SourceKind::googleTakeout, std::nullopt,
       std::pair{2, Case::overlap}},
      {"a backup through a link around the archive", dir / "speicherlink", SourceKind::backup, std::nullopt,
       std::pair{2, Case::overlap}},
      {"a distinct folder", dir / "anderes", SourceKind::externalArchive, std::nullopt, std::nullopt},
      {"a distinct folder as a backup", dir / "anderes", SourceKind::backup, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto found = SourceAccess::conflict(row.path.string(), row.kind, row.excluding, sources);
    EXPECT_EQ(found ? std::optional(std::pair{found->source.id, found->kind}) : std::nullopt, row.expected)
        << row.what;
  }
}

// The device and inode of a registered folder follow it when it is renamed;
// on another file system the same numbers are another folder (device numbers
// are handed out again, and every FAT card's root has inode 1).
TEST_F(SourceAccessDisk, ARenamedFolderIsStillTheRegisteredOneOnItsOwnFileSystemOnly) {
  auto camera = source();
  camera.rootPath = fotos().string();
  camera.bookmark = SourceAccess::makeBookmark(fotos(), true, environment());
  // A rename within one file system keeps device and inode, while the recorded path "Fotos" no
  // longer matches by spelling.
  fs::rename(fotos(), disk() / "Bilder");
  auto otherCard = mountAt(disk());
  // The folder and its numbers remain the same; only the table now claims another UUID. That alone
  // has to be enough to make it a different folder.
  otherCard.uuid = "9a9a-0000";
  using Case = SourceAccess::Conflict::Case;
  const auto renamed = (disk() / "Bilder").string();
  // Both sources are of ordinary kinds, for which nesting is allowed, so a conflict can arise only
  // from being the very same folder.
  const auto same = SourceAccess::conflict(renamed, SourceKind::googleTakeout, std::nullopt, {camera}, environment());
  EXPECT_EQ(same ? std::optional(same->kind) : std::nullopt, Case::sameFolder);
  EXPECT_FALSE(SourceAccess::conflict(renamed, SourceKind::googleTakeout, std::nullopt, {camera},
                                      environment({otherCard})));
  // Where neither side knows its file system, the numbers decide.
  auto unnamed = mountAt(disk());
  unnamed.uuid.reset();
  camera.rootPath = renamed;
  // The bookmark is made anew under a table without a UUID, and the folder is renamed once more
  // afterwards. Otherwise the stored path would already match and the numbers would not be put to
  // the test.
  camera.bookmark = SourceAccess::makeBookmark(renamed, true, environment({unnamed}));
  fs::rename(renamed, disk() / "Neu");
  const auto numbers = SourceAccess::conflict((disk() / "Neu").string(), SourceKind::googleTakeout, std::nullopt,
                                              {camera}, environment({unnamed}));
  EXPECT_EQ(numbers ? std::optional(numbers->kind) : std::nullopt, Case::sameFolder);
}

// --- the file system a folder lies on ---------------------------------------------------

namespace {

/// The fake disk's folder as the mount point of a network share, which has no
/// file-system UUID.
MountTable::Mount shareAt(const fs::path& point, std::string source = "nas:/export") {
  // With no UUID and no label, the mount's source, such as "nas:/export", is what identifies a
  // share.
  return {point.string(), std::move(source), "nfs4", "/", 0, std::nullopt, std::nullopt};
}

/// A machine with only its system disk at "/".
SourceAccess::Environment systemOnly(std::optional<std::string> uuid = std::nullopt) {
  return {std::vector<MountTable::Mount>{{"/", "/dev/vda", "ext4", "/", 0, std::move(uuid), {}}}};
}

/// A bookmark as the first version wrote it: without the mount.
Bytes firstVersionBookmark(const fs::path& folder, const std::string& uuid, const std::string& pathInFilesystem) {
  struct stat info {};
  // A fatal assertion cannot be used in a function that returns a value, so a failed lookup is
  // recorded and the zeroed numbers are written.
  EXPECT_EQ(::stat(folder.c_str(), &info), 0);
  // Magic, version 1 and the flags byte, followed by device, inode, folder, UUID and path inside
  // the file system. The order must stay as it is, since the reader finds the fields by position
  // alone.
  Bytes out{'O', 'B', 'M', 'K', 1, 1};
  const auto integer = [&](std::uint64_t value, int size) {
    // Lowest byte first, whatever the machine's byte order: 300 in four bytes becomes 2C 01 00 00.
    // Texts are stored as such a four-byte length and their bytes without a terminator, so an
    // empty text is four zero bytes.
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto text = [&](const std::string& value) {
    integer(value.size(), 4);
    out.insert(out.end(), value.begin(), value.end());
  };
  integer(info.st_dev, 8);
  integer(info.st_ino, 8);
  text(folder.string());
  text(uuid);
  text(pathInFilesystem);
  return out;
}

}  // namespace

TEST_F(SourceAccessDisk, AShareIsTheStoreOnlyWhileItIsMounted) {
  const Bytes mark = SourceAccess::makeBookmark(disk(), true, environment({shareAt(disk())}));
  const std::string notConnected =
      "Quelle nicht erreichbar: „Fotos“ ist offline – Freigabe nicht eingebunden (nas:/export, " + disk().string() + ")";
  const fs::path moved = root() / "woanders";
  struct Row {
    const char* what;
    std::vector<MountTable::Mount> mounts;  // besides the system disk
    bool moveFolder;
    std::string expected;
  };
  // In the second row the folder is still there with its old device and inode, yet it now belongs
  // to the system disk, so it is not the share. A different source at the same place is reported
  // as a wrong volume, and the same source at another place is followed there.
  const std::vector<Row> rows{
      {"mounted", {shareAt(disk())}, false, "ok " + disk().string()},
      {"not mounted: its folder on the system disk", {}, false, notConnected},
      {"another share at its place", {shareAt(disk(), "nas:/andere")}, false,
       "Anderer Datenträger angeschlossen als erwartet: Fotos: erwartet nas:/export – bitte Quelle neu zuordnen."},
      {"a disk at its place", {mountAt(disk())}, false,
       "Anderer Datenträger angeschlossen als erwartet: Fotos: erwartet nas:/export – bitte Quelle neu zuordnen."},
      {"mounted at another place", {shareAt(moved)}, true, "ok " + moved.string()},
  };
  for (const auto& row : rows) {
    // Moves the folder to where the row's table says the share is now mounted; it is moved back
    // after the check so that further rows find it in place.
    if (row.moveFolder) fs::rename(disk(), moved);
    std::vector<MountTable::Mount> mounts{{"/", "/dev/vda", "ext4", "/", 0, "0b7e-system", {}}};
    mounts.insert(mounts.end(), row.mounts.begin(), row.mounts.end());
    Source s = source();
    s.bookmark = mark;
    EXPECT_EQ(outcome(s, false, {mounts}), row.expected) << row.what;
    if (row.moveFolder) fs::rename(moved, disk());
  }

  Source s = source();
  s.bookmark = mark;
  // The same refusal when the system disk has no UUID: the missing UUID must not let its folder
  // pass as the share.
  EXPECT_EQ(SourceAccess::status(s, systemOnly()), SourceAccess::Status::offline(notConnected));
}

TEST_F(SourceAccessDisk, AMountOfASharedSourceIsFoundOnlyWhereItWasRecorded) {
  // Sources that name a program or "tmpfs" rather than one share.
  const fs::path other = root() / "andere";
  fs::create_directory(other);
  struct Row {
    const char* what;
    std::string source;
    std::string type;
    std::vector<fs::path> mountsAfter;  // where that source is mounted afterwards
    std::string expected;
  };
  // Doubles as a marker: a row expecting exactly this text is checked for containing it, the other
  // rows are compared in full.
  const std::string away = "ist offline – ";
  // A source such as "jmtpfs" or "tmpfs" can stand for any number of unrelated mounts, so finding
  // it elsewhere proves nothing and only the recorded place counts. "nas:/export" names one share
  // and may be followed, but just when a single mount carries it; with two candidates the source
  // stays offline.
  const std::vector<Row> rows{
      {"program remounted in its place", "jmtpfs", "fuse.jmtpfs", {other, disk()}, "ok " + disk().string()},
      {"program: only another mount of it", "jmtpfs", "fuse.jmtpfs", {other}, away},
      {"tmpfs: only another tmpfs", "tmpfs", "tmpfs", {other}, away},
      {"FUSE device as source elsewhere", "/dev/fuse", "fuse.s3fs", {other}, away},
      {"a share's own source elsewhere", "nas:/export", "nfs4", {other}, "ok " + other.string()},
      {"a share's source mounted twice elsewhere", "nas:/export", "nfs4", {other, root() / "dritte"}, away},
  };
  for (const auto& row : rows) {
    const auto mountAt = [&](const fs::path& point) {
      return MountTable::Mount{point.string(), row.source, row.type, "/", 0, std::nullopt, std::nullopt};
    };
    Source s = source();
    s.bookmark = SourceAccess::makeBookmark(disk(), true, environment({mountAt(disk())}));
    // Remounted: its folder is a new one, at its old place while it is mounted there.
    fs::rename(disk(), root() / "weg");
    fs::create_directory(disk());
    std::vector<MountTable::Mount> after;
    for (const auto& point : row.mountsAfter) after.push_back(mountAt(point));
    // Each row lists at least one mount. An empty list would make `environment` put in the default
    // disk instead.
    const auto result = outcome(s, false, environment(after));
    if (row.expected == away)
      EXPECT_THAT(result, ::testing::HasSubstr(away)) << row.what;
    else
      EXPECT_EQ(result, row.expected) << row.what;
    // Puts the original folder back, so the next row makes its bookmark from the same starting
    // point.
    fs::remove(disk());
    fs::rename(root() / "weg", disk());
  }
}

TEST_F(SourceAccessDisk, AnEmptyMountPointIsNoDisk) {
  Source s = source();
  s.bookmark = SourceAccess::makeBookmark(disk(), true, environment());
  s.volumeUUID = diskUUID;
  s.volumeName = "Fotoplatte";
  fs::rename(disk(), root() / "ausgesteckt");
  // An empty folder now sits at the stored path, as a mount point does once its disk is unplugged.
  // Accepting it because it exists would make the source look emptied instead of offline.
  fs::create_directory(disk());
  const std::string expected =
      "Quelle nicht erreichbar: „Fotos“ ist offline – Datenträger nicht angeschlossen (Fotoplatte, " + disk().string() + ")";
  // Without a UUID on the system disk there is no mismatch to detect, and a plain root path would
  // pass. The bookmark remembers a different mount, so the answer must be the same in both cases.
  for (const auto& systemUUID : {std::optional<std::string>("0b7e-system"), std::optional<std::string>()})
    EXPECT_EQ(outcome(s, false, systemOnly(systemUUID)), expected) << systemUUID.value_or("no UUID");
}

TEST_F(SourceAccessDisk, AFolderOfTheSystemDiskStaysReachable) {
  // Described by a table, recreated in its place, and on this machine itself.
  const auto system = systemOnly();
  Source s = source();
  s.bookmark = SourceAccess::makeBookmark(fotos(), true, system);
  EXPECT_EQ(outcome(s, false, system), "ok " + fotos().string());
  // Here a recreated folder is accepted although its inode may be new, because the bookmark was
  // made on the system disk and that is still mounted. This is the counterpart of the empty mount
  // point, where the recorded disk is missing.
  fs::remove_all(fotos());
  fs::create_directory(fotos());
  EXPECT_EQ(outcome(s, false, system), "ok " + fotos().string());

  // No environment is passed from here on, neither for making the bookmark nor for resolving it,
  // so the default one has to agree with itself and ask for no refresh.
  s.bookmark = SourceAccess::makeBookmark(fotos(), true);
  const auto resolved = SourceAccess::resolve(s, false);
  EXPECT_EQ(resolved.url, fotos());
  EXPECT_FALSE(resolved.refreshedBookmark);
}

TEST_F(SourceAccessDisk, AFirstVersionBookmarkIsUpgradedOnceItsFolderIsConfirmed) {
  const auto withShare = environment({shareAt(disk())});
  const auto shareGone = systemOnly();
  const std::string fotosOK = "ok " + fotos().string();

  // A share's bookmark knew only device and inode.
  Source share = source();
  // UUID and inner path are empty because a share has neither to offer; the unchanged device and
  // inode are what confirms the folder.
  share.bookmark = firstVersionBookmark(fotos(), "", "");
  const auto resolved = SourceAccess::resolve(share, false, withShare);
  EXPECT_EQ(resolved.url, fotos());
  ASSERT_TRUE(resolved.refreshedBookmark);
  Source upgraded = share;
  upgraded.bookmark = resolved.refreshedBookmark;
  EXPECT_EQ(outcome(upgraded, false, withShare), fotosOK);
  EXPECT_FALSE(SourceAccess::resolve(upgraded, false, withShare).refreshedBookmark);
  // The upgraded bookmark has recorded the mount. Though the folder still exists with the same
  // numbers, it is refused without the share, and the message can now name "nas:/export".
  EXPECT_EQ(outcome(upgraded, false, shareGone),
            "Quelle nicht erreichbar: „Fotos“ ist offline – Freigabe nicht eingebunden (nas:/export, " + fotos().string() + ")");

  // A disk's bookmark also knew its UUID.
  Source disk = source();
  disk.bookmark = firstVersionBookmark(fotos(), diskUUID, "/Fotos");
  const auto diskResolved = SourceAccess::resolve(disk, false, environment());
  EXPECT_EQ(diskResolved.url, fotos());
  // Nothing has moved, yet a replacement is offered, because the version 1 layout lacks the mount.
  EXPECT_TRUE(diskResolved.refreshedBookmark);

  // After a remount the share's folder has other numbers: lying on a share
  // confirms it, while a folder of the disk below may be the empty mount point.
  fs::rename(fotos(), root() / "Server");
  fs::create_directory(fotos());
  EXPECT_EQ(outcome(share, false, withShare), fotosOK);
  // The old bookmark recorded neither share nor label, so the message can give only the path. The
  // new folder's numbers do not match and it lies on the system disk, which leaves nothing to
  // confirm it.
  EXPECT_EQ(outcome(share, false, shareGone),
            "Quelle nicht erreichbar: „Fotos“ ist offline – Datenträger nicht angeschlossen (" + fotos().string() + ")");
}
