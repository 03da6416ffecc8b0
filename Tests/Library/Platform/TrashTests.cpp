/*
 * Checks how files are moved into a trash folder, found again there and cleaned up after, by
 * running the real operations on temporary folders and reading back the files and their info
 * texts. An environment value tells the trash code where the home trash is, who the user is and
 * which mount a path belongs to; tests copy it and change one answer to reach a particular case.
 * One fixture keeps the home trash on the files' device, and the one derived from it puts that
 * trash on a second device so that the volume's own trash comes into play. Cases that need a
 * second device or the right to mount skip themselves where the system does not offer it.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <set>
#include <thread>

#include "Core/Models.hpp"
#include "Platform/Trash.hpp"
#include "ReconciliationEngine/CheckedFile.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempDir.hpp"
#include "Support/ThreadCapabilities.hpp"

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Formats local time without a zone offset, the form the info's DeletionDate is compared with.
std::string localDate(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  // The format yields 19 characters for a four-digit year, such as 2026-01-01T00:00:00, so 32
  // bytes hold it with its terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

/// The error text `moveToTrash` throws for `file`.
std::string trashError(const fs::path& file, const Trash::Environment& environment) {
  try {
    Trash::moveToTrash(file, environment);
  } catch (const OrrinError& e) {
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can only be used in a
    // function that returns void. An exception of another type is not caught here and fails the
    // calling test.
    EXPECT_EQ(e.kind(), OrrinError::Case::deletionNotSafe);
    return e.description();
  }
  ADD_FAILURE() << "moved " << file;
  return {};
}

/// A folder in /dev/shm, which lies on another device than the test's files.
class ShmDir {
 public:
  // mkdtemp replaces the six X in the string's own buffer, so `pattern` holds the real name only
  // after the call. If it fails, `path_` stays empty, which VolumeTrashTest::SetUp takes as a
  // reason to skip.
  ShmDir() {
    std::string pattern = "/dev/shm/orrin-trash-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  // The error_code overload reports a failed removal through `ec` instead of throwing a
  // filesystem_error out of a destructor.
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives 0 when the path cannot be read, so two unreadable paths compare as the same device. In
// VolumeTrashTest::SetUp that leads to a skip, not to a test on a wrong assumption.
dev_t deviceOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Members are initialised in the order they are declared: `homeTrash` is built from `home`, and
// `environment` from `homeTrash`, so they must stay in this order.
class TrashTest : public ::testing::Test {
 protected:
  TempDir home, files;
  fs::path homeTrash = home / "Trash";
  /// The home trash is on the files' device; no volume trash is known.
  Trash::Environment environment{homeTrash, ::getuid(), [](const fs::path&) { return std::nullopt; }};

  std::string infoOf(const Trash::Placed& placed) { return readFile(placed.info); }
  // Resolves only the parent folder: the file itself is gone by the time this runs, and
  // fs::canonical would throw for it. The folder must therefore still exist. `removal` is the
  // finished text of the extra lines, each with its line break.
  std::string expectedInfo(const fs::path& original, const std::string& date, const std::string& removal) {
    return "[Trash Info]\nPath=" + Trash::percentEncoded(fs::canonical(original.parent_path()).string()) + "/" +
           Trash::percentEncoded(original.filename().string()) + "\nDeletionDate=" + date + "\n" + removal;
  }
};

// Encoding works on bytes, not characters: "Ü" is the two bytes C3 9C in UTF-8 and becomes %C3%9C,
// and a lone FF, which is not valid UTF-8, still becomes %FF. The percent sign itself must be
// encoded as %25, or decoding would be ambiguous.
TEST(TrashEncodingTest, EncodesEverythingButUnreservedBytesAndSlashes) {
  const struct {
    std::string path, encoded;
  } rows[] = {
      {"/Fotos/IMG_0001.JPG", "/Fotos/IMG_0001.JPG"},
      {"/Fotos/Bild 100% Ü.jpg", "/Fotos/Bild%20100%25%20%C3%9C.jpg"},
      {"/a-b_c.~d/#?&+=;,'\"", "/a-b_c.~d/%23%3F%26%2B%3D%3B%2C%27%22"},
      {"/x/\xff\n", "/x/%FF%0A"},
  };
  for (const auto& row : rows) EXPECT_EQ(Trash::percentEncoded(row.path), row.encoded) << row.path;
}

// The info names the file's path and the removal that took it, in keys of
// our own that other programs ignore.
TEST_F(TrashTest, RenamesIntoHomeTrashWithInfo) {
  const fs::path original = files / "Urlaub" / "Bild 100% Ü.jpg";
  writeFile(original, "Inhalt");
  // The clock may tick during the move, so the time is taken on both sides of it. With 12:00:00
  // before and 12:00:01 after, an info with either date passes.
  const auto before = std::time(nullptr);
  const auto placed = Trash::moveToTrash(original, environment, {"duplicate.remove", "Kopie bleibt: a/Ü 1.jpg"});
  const auto after = std::time(nullptr);
  const std::string removal =
      "X-TessaroAmbrelon-Removal=duplicate.remove\nX-TessaroAmbrelon-Detail=Kopie%20bleibt%3A%20a/%C3%9C%201.jpg\n";

  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(original)));
  EXPECT_EQ(placed.file, homeTrash / "files" / "Bild 100% Ü.jpg");
  EXPECT_EQ(placed.info, homeTrash / "info" / "Bild 100% Ü.jpg.trashinfo");
  EXPECT_EQ(readFile(placed.file), "Inhalt");
  const auto info = infoOf(placed);
  EXPECT_TRUE(info == expectedInfo(original, localDate(before), removal) ||
              info == expectedInfo(original, localDate(after), removal))
      << info;
  EXPECT_THAT(info, HasSubstr("/Urlaub/Bild%20100%25%20%C3%9C.jpg\n"));
  // The trash and both its folders must have mode 0700, so that other users can neither list nor
  // open what was deleted.
  for (const auto& folder : {homeTrash, homeTrash / "files", homeTrash / "info"})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
}

TEST_F(TrashTest, CollidingNamesGetDistinctEntries) {
  // A stale entry without its info also takes a name.
  writeFile(homeTrash / "files" / "IMG.jpg.2", "alt");
  std::vector<Trash::Placed> placed;
  // The first file gets the plain name. The second finds IMG.jpg taken and IMG.jpg.2 blocked by
  // the stale entry, so it gets .3, and the third gets .4. Each file contains its folder's name,
  // which lets the loop below prove that no entry was overwritten or paired with the wrong info.
  for (const auto* folder : {"a", "b", "c"}) {
    writeFile(files / folder / "IMG.jpg", folder);
    placed.push_back(Trash::moveToTrash(files / folder / "IMG.jpg", environment));
  }
  EXPECT_EQ(placed[0].file.filename(), "IMG.jpg");
  EXPECT_EQ(placed[1].file.filename(), "IMG.jpg.3");
  EXPECT_EQ(placed[2].file.filename(), "IMG.jpg.4");
  EXPECT_EQ(readFile(homeTrash / "files" / "IMG.jpg.2"), "alt");
  EXPECT_EQ(namesIn(homeTrash / "info"),
            (std::set<std::string>{"IMG.jpg.trashinfo", "IMG.jpg.3.trashinfo", "IMG.jpg.4.trashinfo"}));
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const std::string folder(1, static_cast<char>('a' + i));
    EXPECT_EQ(readFile(placed[i].file), folder);
    EXPECT_THAT(infoOf(placed[i]), HasSubstr("/" + folder + "/IMG.jpg\n"));
  }
}

// A process stopped while it moved a file leaves its temporary info or an
// info whose file never arrived. The next sweep removes those of ours at
// once, but never what a move under way still holds (its lock on the
// info). Another program brings its file in after its info without a lock:
// an info that is not ours goes only when it is old. Nothing else goes.
TEST_F(TrashTest, SweepRemovesLeftoversOfStoppedMovesButNoMoveUnderWay) {
  // What lies in "files/" beside the info: a folder completes a move just as a file does.
  enum class Entry { none, file, folder };
  // Whether the info carries the X-TessaroAmbrelon keys, which mark it as ours.
  enum class Text { ours, foreign };
  const std::string temporary = ".tam-0F6E1C2A-5D4B-4E3F-9A8B-7C6D5E4F3A2B.tmp";
  const std::string heldTemporary = ".tam-1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D.tmp";
  const std::time_t hoursAgo = std::time(nullptr) - 2 * 3600;
  const struct {
    std::string name;  ///< in "info/"
    Entry inFiles;
    // `held` means the test keeps a lock on the info during the sweep; `kept` is the expected
    // outcome. A held entry is kept even when it is foreign and old, so the lock outweighs the
    // other rules.
    bool held, kept;
    Text text = Text::ours;
    bool old = false;
  } rows[] = {
      {"verwaist.jpg.trashinfo", Entry::none, false, false},
      {temporary, Entry::none, false, false, Text::foreign},
      {"vollständig.jpg.trashinfo", Entry::file, false, true},
      {"Ordner.trashinfo", Entry::folder, false, true},
      {"unterwegs.jpg.trashinfo", Entry::none, true, true},
      {heldTemporary, Entry::none, true, true, Text::foreign},
      {"fremd.txt", Entry::none, false, true},
      {"Dateimanager.jpg.trashinfo", Entry::none, false, true, Text::foreign},
      {"vergessen.jpg.trashinfo", Entry::none, false, false, Text::foreign, true},
      {"unterwegs-alt.jpg.trashinfo", Entry::none, true, true, Text::foreign, true},
  };
  // The descriptors must stay open until the sweep is over, since closing one releases its flock
  // and would turn a move under way into a leftover.
  std::vector<int> locks;
  for (const auto& row : rows) {
    const auto info = homeTrash / "info" / row.name;
    writeFile(info, row.text == Text::ours ? "[Trash Info]\nPath=/a.jpg\nDeletionDate=2026-01-01T00:00:00\n"
                                             "X-TessaroAmbrelon-Removal=\nX-TessaroAmbrelon-Detail=\n"
                                           : "[Trash Info]\nPath=/a.jpg\nDeletionDate=2026-01-01T00:00:00\n");
    // The age is set after the text is written, because writing would set the modification time
    // back to now. Both access and modification time become two hours old.
    if (row.old) {
      const timespec times[2] = {{hoursAgo, 0}, {hoursAgo, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, info.c_str(), times, 0), 0);
    }
    // Cuts the 10 characters of ".trashinfo" to get the name in "files/". For "fremd.txt", with 9
    // characters, the unsigned difference wraps to the largest size and substr returns the whole
    // name. That does no harm: rows without this suffix have no entry in "files/", so their `name`
    // is not used.
    const auto name = row.name.substr(0, row.name.size() - std::string_view(".trashinfo").size());
    if (row.inFiles == Entry::file) writeFile(homeTrash / "files" / name, "Inhalt");
    if (row.inFiles == Entry::folder) fs::create_directories(homeTrash / "files" / name);
    if (row.held) {
      // flock belongs to the open file description, so the sweep's own open of the same info meets
      // this lock even though both run in one process. A read-only descriptor is enough for an
      // exclusive flock.
      locks.push_back(::open(info.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
    }
  }

  Trash::sweep(files.path(), environment);
  for (const auto& row : rows) EXPECT_EQ(fs::exists(homeTrash / "info" / row.name), row.kept) << row.name;
  for (const int fd : locks) ::close(fd);

  // A sweep creates no trash folder.
  TempDir elsewhere;
  Trash::sweep(files.path(), {elsewhere / "Trash", ::getuid(), [](const fs::path&) { return std::nullopt; }});
  EXPECT_FALSE(fs::exists(elsewhere / "Trash"));
}

// What a move left in the trash is found by the path it came from: every
// entry whose info names that very path and whose file is there, with the
// removal its info records when it is ours.
TEST_F(TrashTest, EntriesAreFoundByThePathTheyCameFrom) {
  // The detail holds a line break followed by "Path=", which would forge a second path line if it
  // were written as it is. The comparison below also needs it decoded back to exactly this text.
  const Trash::Removal removal{"cleanup.remove", "Behalten: Inhalt 3 – kleiner\nPath=/fremd 100%"};
  writeFile(files / "a/IMG.jpg", "1");
  const auto first = Trash::moveToTrash(files / "a/IMG.jpg", environment, removal);
  writeFile(files / "b/IMG.jpg", "anderer Ordner");
  Trash::moveToTrash(files / "b/IMG.jpg", environment);
  writeFile(files / "a/IMG.jpg", "2");
  const auto second = Trash::moveToTrash(files / "a/IMG.jpg", environment);
  writeFile(files / "a/IMG.jpg", "3");
  const auto emptied = Trash::moveToTrash(files / "a/IMG.jpg", environment);
  // The info stays behind without its file, as when something else emptied the entry, so it must
  // not be found. It still occupies its name.
  fs::remove(emptied.file);
  // An info of another name that claims the path is no entry of its moves.
  writeFile(homeTrash / "info/fremd.jpg.trashinfo", readFile(first.info));
  writeFile(homeTrash / "files/fremd.jpg", "1");
  // Another program's info records no removal.
  writeFile(files / "a/IMG.jpg", "4");
  const auto foreign = Trash::moveToTrash(files / "a/IMG.jpg", environment);
  std::string text = readFile(foreign.info);
  // Cuts at the first of our keys and keeps the header, path and date, which is how an info
  // without our record looks.
  writeFile(foreign.info, text.substr(0, text.find("X-TessaroAmbrelon")));

  auto found = Trash::entriesFrom(files / "a/IMG.jpg", environment);
  // The order of the result is not relied on, so it is sorted by trash path. The file from "b"
  // took .2 and the emptied entry .4, which leaves IMG.jpg, IMG.jpg.3 and IMG.jpg.5 in the order
  // expected below. A move without a record yields an empty Removal, while an info without our
  // keys yields nullopt.
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.placed.file < y.placed.file; });
  EXPECT_EQ(found, (std::vector<Trash::Entry>{
                       {first, removal}, {second, Trash::Removal{}}, {foreign, std::nullopt}}));
  EXPECT_TRUE(Trash::entriesFrom(files / "c/IMG.jpg", environment).empty());
  TempDir elsewhere;
  EXPECT_TRUE(Trash::entriesFrom(files / "a/IMG.jpg", {elsewhere / "Trash", ::getuid(), {}}).empty());
  // Looking for entries must not create a trash folder, just as a sweep must not.
  EXPECT_FALSE(fs::exists(elsewhere / "Trash"));
}

TEST_F(TrashTest, LongNamesAreShortenedWithoutBreakingCharacters) {
  const auto umlauts = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "Ü";
    return text;
  };
  // 125 times 2 bytes plus 4 makes 254, a valid file name, but with the 10 bytes of ".trashinfo"
  // it would be 264.
  const std::string name = umlauts(125) + ".jpg";  // 254 bytes: its ".trashinfo" would exceed 255
  writeFile(files / "a" / name, "a");
  writeFile(files / "b" / name, "b");
  const auto first = Trash::moveToTrash(files / "a" / name, environment);
  const auto second = Trash::moveToTrash(files / "b" / name, environment);
  // 255 minus 10 leaves 245 bytes. That would split the 123rd "Ü", so the name ends after 122 of
  // them, at 244 bytes.
  EXPECT_EQ(first.file.filename().string(), umlauts(122));
  // The suffix ".2" takes 2 of the 245 bytes, and the remaining 243 hold 121 whole characters. The
  // name is shortened to make room for the number, not the number cut off.
  EXPECT_EQ(second.file.filename().string(), umlauts(121) + ".2");
  EXPECT_EQ(readFile(first.file), "a");
  EXPECT_EQ(readFile(second.file), "b");
  // Only the entry's name is shortened; the info keeps the full original name, without which the
  // file could not be put back under it.
  EXPECT_THAT(infoOf(second), HasSubstr("/b/" + Trash::percentEncoded(name) + "\n"));
}

TEST_F(TrashTest, GivesUpWhenEveryNameIsTaken) {
  fs::create_directories(homeTrash / "info");
  // Fills x.jpg, x.jpg.2 and so on up to x.jpg.<maxNames> with infos alone. A name is taken as
  // soon as its info exists, even with nothing in "files/".
  for (int i = 1; i <= Trash::maxNames; ++i)
    writeFile(homeTrash / "info" / ("x.jpg" + (i < 2 ? std::string() : "." + std::to_string(i)) + ".trashinfo"), "");
  writeFile(files / "x.jpg", "bleibt");
  EXPECT_THAT(trashError(files / "x.jpg", environment), HasSubstr("kein freier Name im Papierkorb"));
  EXPECT_EQ(readFile(files / "x.jpg"), "bleibt");
  // The count is unchanged, so the failed attempt left no info and no temporary file of its own.
  EXPECT_EQ(namesIn(homeTrash / "info").size(), static_cast<std::size_t>(Trash::maxNames));
  EXPECT_TRUE(namesIn(homeTrash / "files").empty());
}

TEST_F(TrashTest, TrashesASymbolicLinkNotItsTarget) {
  writeFile(files / "target.jpg", "Ziel");
  const struct {
    const char* name;
    const char* pointsTo;
  } rows[] = {{"link.jpg", "target.jpg"}, {"dangling.jpg", "missing.jpg"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The link text is relative, so even the first link points nowhere once it is in the trash.
    // The checks therefore look at the link itself and its text. The second dangles from the
    // start, and a move that followed links would take it for missing.
    fs::create_symlink(row.pointsTo, files / row.name);
    const auto placed = Trash::moveToTrash(files / row.name, environment);
    EXPECT_FALSE(fs::exists(fs::symlink_status(files / row.name)));
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(placed.file)));
    EXPECT_EQ(fs::read_symlink(placed.file), row.pointsTo);
  }
  EXPECT_EQ(readFile(files / "target.jpg"), "Ziel");
}

TEST_F(TrashTest, FailureLeavesTheFileAndNoInfo) {
  writeFile(files / "locked" / "a.jpg", "bleibt");
  // Renaming a file out of a folder needs write permission on that folder, not on the file.
  fs::permissions(files / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  std::string lockedError;
  onOwnThread([&] {
    // These capabilities would let root pass the folder's mode bits, and the move would succeed.
    // Linux keeps capabilities per thread, so dropping them on a separate thread leaves the rest
    // of the test run with its own.
    dropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER});
    lockedError = trashError(files / "locked" / "a.jpg", environment);
  });
  // Write permission must come back before the folder's contents can be removed at the end of the
  // test.
  fs::permissions(files / "locked", fs::perms::owner_all);
  EXPECT_EQ(lockedError, "Löschen nicht sicher: „" + (files / "locked" / "a.jpg").string() +
                             "“ lässt sich nicht in den Papierkorb verschieben: keine Berechtigung");
  EXPECT_EQ(readFile(files / "locked" / "a.jpg"), "bleibt");

  EXPECT_THAT(trashError(files / "missing.jpg", environment), HasSubstr("nicht mehr vorhanden"));
  EXPECT_TRUE(namesIn(homeTrash / "info").empty());
  EXPECT_TRUE(namesIn(homeTrash / "files").empty());
}

TEST_F(TrashTest, ReadOnlyFileSystemFailsAtOnce) {
  const struct {
    const char* what;
    bool ownDevice;  ///< a tmpfs of its own, else a read-only bind mount of the files' device
  } rows[] = {{"read-only tmpfs", true}, {"read-only bind mount", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path volume = files / row.what;
    fs::create_directories(volume);
    // The bind mount shows the folder's own contents, so its file can be written beforehand. A
    // tmpfs hides what was there, so its file is written after mounting and before the switch to
    // read-only.
    if (!row.ownDevice) writeFile(volume / "a.jpg", "bleibt");
    bool mounted = false;
    // Filled inside the thread, because the mounted tmpfs and its file are gone once the thread
    // ends.
    std::string error, content;
    // A private mount namespace for this thread only: the mount vanishes with it.
    onOwnThread([&] {
      // Making every mount private first keeps the new mounts from propagating back to the
      // system's namespace.
      mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                (row.ownDevice ? mount("orrin", volume.c_str(), "tmpfs", 0, "size=1m") == 0
                               : mount(volume.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr) == 0);
      if (!mounted) return;
      if (row.ownDevice) writeFile(volume / "a.jpg", "bleibt");
      // With MS_BIND the remount makes only this mount point read-only. Without it, the flag would
      // apply to the whole file system underneath, which also holds the home trash. The bind mount
      // keeps the files' device number, so comparing devices alone does not reveal the difference.
      const unsigned long remount = MS_REMOUNT | MS_RDONLY | (row.ownDevice ? 0 : MS_BIND);
      mounted = mount(nullptr, volume.c_str(), nullptr, remount, nullptr) == 0;
      if (!mounted) return;
      auto readOnly = environment;
      readOnly.mountOf = [&](const fs::path&) { return MountTable::Mount{.mountPoint = volume.string()}; };
      error = trashError(volume / "a.jpg", readOnly);
      content = readFile(volume / "a.jpg");
    });
    // Ends the whole test, not just this row.
    if (!mounted) GTEST_SKIP() << "mounts need CAP_SYS_ADMIN";
    EXPECT_THAT(error, HasSubstr("der Datenträger ist schreibgeschützt"));
    EXPECT_EQ(content, "bleibt");
    EXPECT_TRUE(namesIn(homeTrash / "info").empty()) << "no info left behind";
  }
}

/// Files on the volume "files", the home trash on another device.
class VolumeTrashTest : public TrashTest {
 protected:
  ShmDir shm;

  // A skip here also keeps the test body from running, so the tests below can count on two
  // different devices.
  void SetUp() override {
    if (shm.path().empty() || deviceOf(shm.path()) == deviceOf(files.path()))
      GTEST_SKIP() << "no second device for the home trash";
    // Only the environment changes; the inherited `homeTrash` member still names the folder on the
    // files' device. Tests of this fixture must use `environment.homeTrash`.
    environment.homeTrash = shm.path() / "Trash";
    // Every path is reported as lying on a volume whose top is the `files` folder, which needs no
    // real mount. Copies of the environment keep the pointer to this fixture and must not outlive
    // it.
    environment.mountOf = [this](const fs::path&) { return MountTable::Mount{.mountPoint = files.path().string()}; };
  }
};

TEST_F(VolumeTrashTest, UsesTheVolumesOwnTrash) {
  const std::string uid = std::to_string(::getuid());
  // A shared ".Trash" is used only if it is a real folder with the sticky bit; otherwise the move
  // falls back to the user's own ".Trash-<uid>", without an error.
  const struct {
    const char* what;
    std::function<void(const fs::path& top)> prepare;
    fs::path trash;  ///< relative to the volume's top
  } rows[] = {
      {"no shared trash", [](const fs::path&) {}, ".Trash-" + uid},
      {"sticky shared trash",
       [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         // Set in a second step, because create_directory takes no mode and the umask would narrow
         // it.
         fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
       },
       fs::path(".Trash") / uid},
      {"shared trash without sticky bit", [](const fs::path& top) { fs::create_directory(top / ".Trash"); },
       ".Trash-" + uid},
      {"shared trash as a link",
       [](const fs::path& top) {
         fs::create_directory(top / "elsewhere");
         // The link's target has the right mode, so the link alone is what rules this shared trash
         // out.
         fs::permissions(top / "elsewhere", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory_symlink("elsewhere", top / ".Trash");
       },
       ".Trash-" + uid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the previous row's trash as well, hidden names included; otherwise a leftover
    // ".Trash" would decide the next row.
    for (const auto& name : namesIn(files.path())) fs::remove_all(files / name);
    row.prepare(files.path());
    writeFile(files / "2023" / "a b.jpg", row.what);
    const auto placed = Trash::moveToTrash(files / "2023" / "a b.jpg", environment);
    EXPECT_EQ(placed.file, files / row.trash / "files" / "a b.jpg");
    EXPECT_EQ(readFile(placed.file), row.what);
    // Relative to the volume's top, as the layout allows there.
    EXPECT_THAT(readFile(placed.info), HasSubstr("\nPath=2023/a%20b.jpg\n"));
    EXPECT_EQ(fs::status(files / row.trash).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(namesIn(environment.homeTrash).empty());
  }
}

// A volume's trash names its files below the volume's top, so a file is
// found by its path below the top after the volume came back under another
// mount point. An info that names the absolute path at the mount point of
// its move (an earlier version wrote them so) is found there too, and
// after the remount by the same path below the top.
TEST_F(VolumeTrashTest, EntriesAreFoundAfterTheVolumeIsMountedElsewhere) {
  fs::path mountPoint = files / "vol-a";
  auto volume = environment;
  // Captures `mountPoint` by reference, so assigning it further down changes the mount this
  // environment reports.
  volume.mountOf = [&mountPoint](const fs::path&) { return MountTable::Mount{.mountPoint = mountPoint.string()}; };
  const Trash::Removal removal{"duplicate.remove", "Kopie bleibt: 2023/b.jpg"};
  const auto trashFrom = [&](const std::string& relPath, const std::string& bytes) {
    writeFile(mountPoint / relPath, bytes);
    return Trash::moveToTrash(mountPoint / relPath, volume, removal);
  };
  const auto relative = trashFrom("Archiv/2023/a.jpg", "relativ");
  EXPECT_THAT(readFile(relative.info), HasSubstr("\nPath=Archiv/2023/a.jpg\n"));
  // The same path is free again after the first move, so this makes a second entry for it under
  // another name.
  const auto absolute = trashFrom("Archiv/2023/a.jpg", "absolut");
  std::string info = readFile(absolute.info);
  const std::string given = "Path=Archiv/2023/a.jpg";
  // Rewrites the path line alone. Our own keys stay, so the entry still yields its removal.
  info.replace(info.find(given), given.size(),
               "Path=" + Trash::percentEncoded(fs::canonical(mountPoint).string()) + "/Archiv/2023/a.jpg");
  writeFile(absolute.info, info);
  trashFrom("Anderes/2023/a.jpg", "anderer Ordner");  // the same name below another folder
  // These two end in "2023/a.jpg" and in the full "Archiv/2023/a.jpg". A search that compared only
  // the tail of a path would wrongly return them.
  trashFrom("X/Archiv/2023/a.jpg", "anderer Speicher");  // another store of the volume, same tail

  // Compares file names and not paths, since the path of every entry changes with the mount point.
  const auto found = [&] {
    std::set<std::string> names;
    for (const auto& entry : Trash::entriesFrom(mountPoint / "Archiv/2023/a.jpg", volume)) {
      EXPECT_EQ(entry.removal, removal);
      names.insert(entry.placed.file.filename().string());
    }
    return names;
  };
  const std::set<std::string> both{relative.file.filename().string(), absolute.file.filename().string()};
  EXPECT_EQ(found(), both);
  // Renaming the top stands for a remount: the trash lies below it and moves along, while the
  // rewritten info still names "vol-a", which no longer exists.
  fs::rename(mountPoint, files / "vol-b");
  mountPoint = files / "vol-b";
  EXPECT_EQ(found(), both);
}

TEST_F(VolumeTrashTest, NeverCopiesAcrossDevicesOrIntoForeignFolders) {
  const std::string uid = std::to_string(::getuid());
  writeFile(files / "a.jpg", "bleibt");

  auto elsewhere = environment;
  // The reported mount point lies on another device than the file, so using its trash would mean a
  // copy, and the move has to refuse.
  elsewhere.mountOf = [this](const fs::path&) { return MountTable::Mount{.mountPoint = shm.path().string()}; };
  EXPECT_THAT(trashError(files / "a.jpg", elsewhere), HasSubstr("anderen Datenträger"));

  auto unknown = environment;
  unknown.mountOf = [](const fs::path&) { return std::nullopt; };
  EXPECT_THAT(trashError(files / "a.jpg", unknown), HasSubstr("kein Papierkorb für diesen Datenträger"));

  fs::create_directory(files / "planted");
  // The link sits exactly where the user's trash would be made. Following it would put deleted
  // files into a folder someone else chose.
  fs::create_directory_symlink("planted", files / (".Trash-" + uid));
  EXPECT_THAT(trashError(files / "a.jpg", environment), HasSubstr("kein gewöhnlicher Ordner"));

  EXPECT_EQ(readFile(files / "a.jpg"), "bleibt");
  EXPECT_TRUE(namesIn(files / "planted").empty());
  EXPECT_TRUE(namesIn(shm.path()).empty());
}

TEST_F(VolumeTrashTest, ReachesTellsWhereARemovalCanUseATrashWithoutMakingOne) {
  fs::create_directories(files / "2023");
  // No trash on the volume yet, but one can be made at its top.
  EXPECT_TRUE(Trash::reaches(files / "2023", environment));
  // The question must leave no trace: the volume holds just the folder made above.
  EXPECT_TRUE(namesIn(files.path()) == std::set<std::string>{"2023"});

  auto unknown = environment;
  unknown.mountOf = [](const fs::path&) { return std::nullopt; };
  EXPECT_FALSE(Trash::reaches(files / "2023", unknown));
  auto elsewhere = environment;
  elsewhere.mountOf = [this](const fs::path&) { return MountTable::Mount{.mountPoint = shm.path().string()}; };
  EXPECT_FALSE(Trash::reaches(files / "2023", elsewhere));
  // The home trash on the folder's device takes every file.
  auto home = unknown;
  // This trash does not exist yet, and the answer is still yes although no mount is known. The
  // local `home` hides the fixture's member of that name.
  home.homeTrash = files / "Trash";
  EXPECT_TRUE(Trash::reaches(files / "2023", home));
  EXPECT_FALSE(Trash::reaches(files / "fehlt" / "x", unknown));
}

TEST(TrashMoverTest, UsesTheUsersTrashUnlessReplaced) {
  TempDir data, files;
  // The user's trash is looked up below this variable, so the test's files land in `data` and not
  // in the real trash of whoever runs it.
  ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().string());

  // A removal hands its file and its record to the mover it is given; an
  // empty one is the user's trash.
  const Trash::Removal removal{"duplicate.remove", "Kopie bleibt: a.jpg"};
  const auto removeWith = [&](const std::string& name, const Trash::Mover& trash) {
    CheckedFile::open(files.path(), name).remove(CheckedFile::Fallback::keep, "geändert", trash, removal);
  };
  writeFile(files / "a.jpg", "a");
  removeWith("a.jpg", {});
  EXPECT_EQ(readFile(data / "Trash/files/a.jpg"), "a");
  EXPECT_THAT(readFile(data / "Trash/info/a.jpg.trashinfo"), HasSubstr("\nX-TessaroAmbrelon-Removal=duplicate.remove\n"));

  std::vector<std::pair<fs::path, Trash::Removal>> asked;
  writeFile(files / "b.jpg", "b");
  // This mover only records what it was asked and moves nothing. The file must then still exist,
  // which shows that the removal does not delete it by another way once the mover returns.
  removeWith("b.jpg", [&](const fs::path& file, const Trash::Removal& given) { asked.emplace_back(file, given); });
  EXPECT_EQ(asked, (std::vector<std::pair<fs::path, Trash::Removal>>{{files / "b.jpg", removal}}));
  EXPECT_TRUE(fs::exists(files / "b.jpg"));

  removeWith("b.jpg", {});
  EXPECT_EQ(readFile(data / "Trash/files/b.jpg"), "b");
}

}  // namespace
