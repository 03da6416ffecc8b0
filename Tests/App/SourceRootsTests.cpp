/*
 * Tests how the model turns registered sources into usable folders: room on the archive's volume,
 * remembered failures, write access, and keeping archive and backup apart. The fixture stores one
 * archive in the database, then starts the model with ports that read its fields `volume` and
 * `resolves`, so a test changes the surroundings by assigning to them. Answers of the model arrive
 * through callbacks, which `await` turns into return values. The last test drives SourceRoots
 * alone, with real threads.
 */
#include <atomic>
#include <future>
#include <thread>

#include "AppFixture.hpp"
#include "QtConversions.hpp"
#include "Storage/SourceAccess.hpp"

using namespace orrin;
using namespace orrin::test;
using namespace std::chrono_literals;

namespace {

// Runs an asynchronous request and waits for its answer. An empty result means that no answer
// came, while an empty T, such as a nullopt path, is an answer of its own, so callers with an
// optional T unwrap twice.
template <class T>
std::optional<T> await(const std::function<void(std::function<void(T)>)>& ask) {
  std::optional<T> result;
  bool arrived = false;
  // The callback writes to locals of this frame, so it has to run before the wait below ends.
  ask([&](T value) {
    result = std::move(value);
    arrived = true;
  });
  EXPECT_TRUE(waitFor([&] { return arrived; }));
  return result;
}

}  // namespace

struct RootsFixture : AppFixture {
  std::optional<VolumeSpace> volume;
  // Atomic, so that the resolver may count on a thread other than the one reading the number.
  std::atomic<int> resolutions{0};
  bool resolves = true;

  AppModel& startWithArchive() {
    std::filesystem::create_directories(dir / "nas");
    {
      // The inner scope closes this connection before the model starts.
      OrrinDatabase db(databaseURL());
      db.addSource(SourceKind::nas, "Archiv", (dir / "nas").string(),
                   SourceAccess::makeBookmark(dir / "nas", true), std::nullopt, std::nullopt);
    }
    auto p = ports();
    // Both ports look at the fixture's fields when called, so a test can change the outcome while
    // the model runs.
    p.volumeSpace = [this](const std::filesystem::path&) { return volume; };
    p.resolveRoot = [this](const Source& source) {
      ++resolutions;
      if (!resolves) throw OrrinError::sourceUnavailable(source.name);
      return SourceAccess::resolve(source, false).url;
    };
    auto& m = start(std::move(p));
    // Tests dereference archive() right after this, so the start only counts as done once the
    // source has a status.
    EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
    return m;
  }

  bool hasRoom(std::int64_t bytes) {
    return *await<bool>([&](auto done) { model->hasRoom(*model->archive(), bytes, model.get(), done); });
  }
};

TEST_F(RootsFixture, HasRoomNeedsFivePercentMoreAndRefusesAFullVolume) {
  auto& m = startWithArchive();
  struct Case {
    std::optional<std::int64_t> free;
    std::int64_t bytes;
    bool room;
  };
  // The margin is a twentieth, rounded down: 1000 bytes need 1050, so 1049 is too little, while 19
  // bytes need 19 + 0 = 19.
  const Case cases[] = {
      {1049, 1000, false}, {1050, 1000, true}, {19, 19, true}, {18, 19, false},
      {std::nullopt, 1000, true},  // free space unknown
      {0, 1, false},               // a volume known to be full
      {0, 0, true},                // nothing to copy
  };
  for (const auto& c : cases) {
    volume = c.free ? std::optional<VolumeSpace>({*c.free, 1'000'000}) : std::nullopt;
    // Cleared for each case, as a message left by the case before would spoil the check that
    // accepted copies leave none.
    m.setErrorMessage(std::nullopt);
    EXPECT_EQ(hasRoom(c.bytes), c.room) << c.bytes << " bytes, free " << c.free.value_or(-1);
    EXPECT_EQ(m.errorMessage().has_value(), !c.room);
  }
  volume = VolumeSpace{1049, 1'000'000};
  EXPECT_FALSE(hasRoom(1000));
  EXPECT_EQ(m.errorMessage(),
            "Nicht genug Speicherplatz auf „Archiv“: benötigt 1 KB, frei 1 KB. Es wurde nichts kopiert.");
}

TEST_F(RootsFixture, AFailedRootIsNotTriedAgainForSixtySeconds) {
  resolves = false;
  auto& m = startWithArchive();
  const auto id = m.archive()->id;
  const auto ask = [&] {
    return await<std::optional<std::filesystem::path>>([&](auto done) { m.root(id, &m, done); }).value();
  };
  EXPECT_FALSE(ask());
  EXPECT_EQ(resolutions, 1);
  resolves = true;
  // 59 s is still within the pause. The 2 s added further down make 61, which allows the second
  // attempt.
  clock.advance(59s);
  EXPECT_FALSE(ask());
  EXPECT_EQ(resolutions, 1);
  // An unreadable root does not block a copy.
  volume = VolumeSpace{0, 1};
  // The 0 free bytes set above would refuse this copy if the root were known.
  EXPECT_TRUE(hasRoom(1000));
  clock.advance(2s);
  EXPECT_EQ(ask(), dir / "nas");
  EXPECT_EQ(resolutions, 2);
  // A successful root is kept, so the count stays at 2.
  EXPECT_EQ(ask(), dir / "nas");
  EXPECT_EQ(resolutions, 2);
}

TEST_F(RootsFixture, WriteAccessOnlyForExactlyTheRegisteredFolder) {
  auto& m = startWithArchive();
  const auto archive = *m.archive();
  const auto grant = [&] {
    return await<std::optional<Source>>([&](auto done) { m.grantWriteAccess(archive, &m, done); }).value();
  };

  folders->answers = {dir.path()};  // the parent folder
  EXPECT_FALSE(grant());
  EXPECT_EQ(m.errorMessage(), "Es wurde ein anderer Ordner gewählt. Erwartet: " + toQString(dir / "nas"));
  EXPECT_EQ(folders->requests.back().message,
            "Schreibzugriff für „Archiv“ erteilen: bitte genau diesen Ordner bestätigen.");
  EXPECT_EQ(folders->requests.back().startFolder, dir / "nas");
  EXPECT_FALSE(m.db()->source(archive.id)->writeBookmark);

  folders->answers = {std::nullopt};  // cancelled
  EXPECT_FALSE(grant());

  // The empty last component only adds a trailing slash, which must not make it a different
  // folder.
  folders->answers = {dir / "nas" / ""};
  const auto granted = grant();
  ASSERT_TRUE(granted);
  EXPECT_TRUE(granted->writeBookmark);
  EXPECT_TRUE(SourceAccess::isBookmarkedFolder(*granted, true, dir / "nas"));
  EXPECT_EQ(m.db()->auditLog(1)[0].action, "source.write_access");

  // Granted once: no second dialog.
  const auto asked = folders->requests.size();
  EXPECT_TRUE(await<std::optional<Source>>([&](auto done) { m.grantWriteAccess(*granted, &m, done); }).value());
  EXPECT_EQ(folders->requests.size(), asked);
}

TEST_F(RootsFixture, ArchiveAndBackupFoldersStayApart) {
  auto& m = startWithArchive();
  const auto rejects = [&](const std::filesystem::path& path, SourceKind kind) {
    return *await<bool>(
        [&](auto done) { m.rejectOverlap(path.string(), kind, std::nullopt, QStringLiteral("Neu"), &m, done); });
  };
  // Overlap counts in both directions: a folder below the archive and the one above it are
  // refused, a sibling is not. The test creates neither `Quelle` nor `other`, so the check must
  // cope with missing folders.
  EXPECT_TRUE(rejects(dir / "nas/Quelle", SourceKind::oneDrive));
  EXPECT_EQ(m.errorMessage(), "Ordner überschneidet sich mit „Archiv“ (Archiv). Archiv und Backup brauchen eigene, "
                              "getrennte Ordner.");
  EXPECT_TRUE(rejects(dir.path(), SourceKind::backup));
  EXPECT_FALSE(rejects(dir / "other", SourceKind::backup));
}

TEST(SourceRoots, WorkersAskingAtOnceShareOneResolution) {
  ManualClock clock;
  std::atomic<int> resolutions{0}, asking{0};
  constexpr int workers = 6;
  SourceRoots roots(
      clock,
      [&](const Source&) {
        // If workers did not share the pending resolution, each would enter here and the final
        // count would exceed 1.
        ++resolutions;
        // Resolving lasts until every worker has asked.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (asking < workers && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return std::filesystem::path("/media/archiv");
      },
      20000ms);
  roots.update({Source{.id = 1, .kind = SourceKind::nas, .name = "Archiv"}}, {});
  // Futures from std::async wait in their destructor. Declared after `roots` and the counters,
  // they are destroyed first, so no worker outlives what it refers to.
  std::vector<std::future<std::optional<std::filesystem::path>>> answers;
  for (int i = 0; i < workers; ++i)
    answers.push_back(std::async(std::launch::async, [&] {
      // Counted before the call, because root() blocks while the resolver waits for this number.
      ++asking;
      return roots.root(1);
    }));
  for (auto& answer : answers) EXPECT_EQ(answer.get(), std::filesystem::path("/media/archiv"));
  EXPECT_EQ(resolutions, 1);
}
