#include <QSignalSpy>

#include <atomic>
#include <condition_variable>

#include "AppFixture.hpp"
#include "Support/Content.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

std::int64_t addFolder(OrrinDatabase& db, SourceKind kind, const std::string& name, const std::string& path) {
  return db.addSource(kind, name, path, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

TEST_F(AppFixture, UnopenableDatabaseLeavesTheModelWithoutOneAndWritesNothing) {
  std::filesystem::create_directories(databaseURL().parent_path());
  writeFile(databaseURL(), "kein SQLite, sondern Text");
  auto& m = start();
  EXPECT_EQ(m.db(), nullptr);
  ASSERT_TRUE(m.startupError());
  EXPECT_FALSE(m.startupError()->isEmpty());
  m.refresh();
  drain(m);
  EXPECT_EQ(m.revision(), 0);
  m.run("Analyse", [](OrrinDatabase&, const AppModel::Progress&, std::stop_token) { return std::string("x"); });
  EXPECT_FALSE(m.job());
  EXPECT_EQ(readFile(databaseURL()), "kein SQLite, sondern Text");
}

// A second start on an archive in use opens nothing and says why; the
// first goes on, and once it has ended the archive opens again.
TEST_F(AppFixture, SecondModelOnADatabaseInUseLeavesItAloneAndSaysSo) {
  auto& first = start();
  {
    AppModel second(AppModel::Options{.ports = ports(), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails()});
    EXPECT_TRUE(second.alreadyRunning());
    EXPECT_EQ(second.db(), nullptr);
    EXPECT_EQ(second.startupError(), AppModel::alreadyRunningText());
    EXPECT_EQ(AppModel::alreadyRunningText(),
              "Tessaro Ambrelon läuft bereits mit diesem Archiv \u2013 bitte im geöffneten Fenster weiterarbeiten. "
              "Ein zweites Programm darf dieselbe Archivdatenbank nicht gleichzeitig beschreiben.");
    second.run("Analyse", [](OrrinDatabase&, const AppModel::Progress&, std::stop_token) { return std::string("x"); });
    EXPECT_FALSE(second.job());
  }
  {
    // The same database reached through a link in another folder.
    const auto link = databaseURL().parent_path().parent_path() / "verknuepft.sqlite";
    std::filesystem::create_symlink(databaseURL(), link);
    AppModel second(AppModel::Options{.ports = ports(), .databaseURL = link, .thumbnailDirectory = thumbnails()});
    EXPECT_TRUE(second.alreadyRunning());
    EXPECT_EQ(second.db(), nullptr);
  }
  first.db()->audit("test.still", "first");
  EXPECT_EQ(first.db()->auditLog(1).at(0).action, "test.still");

  auto& again = start();
  EXPECT_FALSE(again.alreadyRunning());
  EXPECT_FALSE(again.startupError());
  ASSERT_NE(again.db(), nullptr);
  EXPECT_EQ(again.db()->auditLog(1).at(0).action, "test.still");
}

TEST_F(AppFixture, StartUpLoadsSourcesAndStatisticsOnce) {
  {
    OrrinDatabase db(databaseURL());
    addFolder(db, SourceKind::oneDrive, "OneDrive", (dir / "od").string());
    addFolder(db, SourceKind::nas, "Archiv", (dir / "nas").string());
    addFolder(db, SourceKind::backup, "Backup", (dir / "bak").string());
  }
  auto& m = start();
  ASSERT_EQ(m.sources().size(), 3u);
  EXPECT_EQ(m.archive()->name, "Archiv");
  EXPECT_EQ(m.backups().size(), 1u);
  ASSERT_EQ(m.inputSources().size(), 1u);
  EXPECT_EQ(m.inputSources()[0].name, "OneDrive");
  // The reachability check found the two missing folders offline.
  EXPECT_TRUE(waitFor([&] { return m.sourceStatus().size() == 3; }));
  EXPECT_FALSE(m.isOnline(*m.archive()));
  EXPECT_EQ(m.setting(AppSettings::hashParallelism), 4);
  EXPECT_DOUBLE_EQ(m.setting(AppSettings::visualThreshold), 0.35);
}

TEST_F(AppFixture, OverlappingRefreshesStoreOnlyTheLaterResult) {
  std::filesystem::create_directories(dir / "nas");
  std::filesystem::create_directories(dir / "nas2");
  {
    OrrinDatabase db(databaseURL());
    addFolder(db, SourceKind::nas, "Archiv", (dir / "nas").string());
  }
  auto& m = start();
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
  drain(m);
  const auto before = m.revision();
  QSignalSpy sourcesSpy(&m, &AppModel::sourcesChanged);
  QSignalSpy statusSpy(&m, &AppModel::sourceStatusChanged);

  // The first refresh reads before the change, the second after it: the
  // worker runs them in order, so only the second may be stored.
  m.refresh();
  m.load<int>(
      &m,
      [&](OrrinDatabase&) {
        m.db()->reassignSource(m.sources()[0].id, (dir / "nas2").string(),
                               SourceAccess::makeBookmark(dir / "nas2", true), std::nullopt, std::nullopt);
        return 0;
      },
      [](int) {});
  m.refresh();
  ASSERT_TRUE(waitFor([&] { return m.revision() > before; }));
  drain(m);
  EXPECT_EQ(m.revision(), before + 1);
  EXPECT_EQ(sourcesSpy.count(), 1);
  EXPECT_EQ(m.sources()[0].rootPath, (dir / "nas2").string());
  // Still online: the reachability map stays as it was.
  EXPECT_EQ(statusSpy.count(), 0);
}

TEST_F(AppFixture, ReachabilityRequestsDuringACheckGiveAtMostOneMore) {
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::atomic<int> probes{0};
  auto p = ports();
  p.reachability = [&](const Source&) {
    ++probes;
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return open; });
    return SourceAccess::Status::online();
  };
  {
    OrrinDatabase db(databaseURL());
    addFolder(db, SourceKind::nas, "Archiv", (dir / "nas").string());
  }
  model = std::make_unique<AppModel>(
      AppModel::Options{.ports = std::move(p), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails()});
  auto& m = *model;
  ASSERT_TRUE(waitFor([&] { return probes == 1; }));

  // Three requests with the sources unchanged: no second check. Their reads
  // are answered while the first check still holds the probe pool.
  for (int i = 0; i < 3; ++i) m.refresh();
  readsDone(m);
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  released.notify_all();
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 1; }));
  drain(m);
  EXPECT_EQ(probes, 1);

  // A source added while a check runs: only the new one is probed besides;
  // the running probe of the other answers every ask made meanwhile.
  {
    std::lock_guard lock(mutex);
    open = false;
  }
  m.refresh();
  ASSERT_TRUE(waitFor([&] { return probes == 2; }));
  m.db()->addSource(SourceKind::backup, "Backup", (dir / "bak").string(), std::nullopt, std::nullopt, std::nullopt);
  m.refresh();
  ASSERT_TRUE(waitFor([&] { return m.sources().size() == 2; }));
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  released.notify_all();
  ASSERT_TRUE(waitFor([&] { return m.sourceStatus().size() == 2; }));
  drain(m);
  EXPECT_EQ(probes, 3);
}
