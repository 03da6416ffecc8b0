#pragma once
// The real application model on a temporary database, thumbnail folder and
// fake desktop, with a clock that moves only when a test says so.

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "AppModel.hpp"
#include "Support/ManualClock.hpp"
#include "Support/Patience.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempDir.hpp"

namespace orrin::test {

/// Whether the model shows a job's result: its message, not the notice of
/// an action that still waits for its store's answer.
inline bool resultShown(const AppModel& m) { return m.message() && !m.messageIsPending(); }

class FakeFolderChooser final : public FolderChooser {
 public:
  std::vector<FolderRequest> requests;
  std::deque<std::optional<std::filesystem::path>> answers;

  void choose(const FolderRequest& request, std::function<void(std::optional<std::filesystem::path>)> done) override {
    requests.push_back(request);
    auto answer = answers.empty() ? std::nullopt : answers.front();
    if (!answers.empty()) answers.pop_front();
    done(answer);
  }
};

/// Answers the model's questions from `answers`, in order; no when none is left.
class FakeQuestions final : public QuestionPort {
 public:
  std::vector<Question> asked;
  std::deque<bool> answers;

  void ask(const Question& question, std::function<void(bool)> done) override {
    asked.push_back(question);
    const bool answer = !answers.empty() && answers.front();
    if (!answers.empty()) answers.pop_front();
    done(answer);
  }
};

class FakeDesktop final : public DesktopPort {
 public:
  std::vector<std::vector<std::filesystem::path>> revealed;
  std::vector<std::filesystem::path> opened;
  std::vector<std::pair<std::filesystem::path, QString>> openedWith;  ///< file and application id
  std::vector<DesktopApplication> installed;
  bool opens = true;

  void reveal(const std::vector<std::filesystem::path>& files) override { revealed.push_back(files); }
  bool canOpen(const std::filesystem::path&) override { return opens; }
  bool open(const std::filesystem::path& file) override {
    opened.push_back(file);
    return opens;
  }
  bool openWith(const std::filesystem::path& file, const DesktopApplication& application) override {
    openedWith.emplace_back(file, QString::fromStdString(application.id));
    return true;
  }
  std::vector<DesktopApplication> applications(const std::filesystem::path&) override { return installed; }
};

class MemorySettings final : public SettingsStore {
 public:
  QVariant value(const QString& key, const QVariant& fallback) const override {
    const auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
  void setValue(const QString& key, const QVariant& value) override {
    values[key] = value;
    Q_EMIT changed(key);
  }
  std::map<QString, QVariant> values;
};

/// Waits, processing events, until `condition` holds; false after `limit`.
template <class F>
bool waitFor(F condition, std::chrono::milliseconds limit = patience) {
  return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

/// Waits until the model has nothing queued any more (read worker, writer,
/// pools and their answers, followed from one to the next): what has not
/// happened after this is not going to happen.
inline void drain(AppModel& model) {
  auto done = std::make_shared<bool>(false);
  model.drain([done] { *done = true; });
  ASSERT_TRUE(waitFor([done] { return *done; })) << "the model never ran dry";
}

/// Waits until every read asked of the model so far has been answered.
inline void readsDone(AppModel& model) {
  auto done = std::make_shared<bool>(false);
  model.load<int>(&model, [](OrrinDatabase&) { return 0; }, [done](int) { *done = true; });
  ASSERT_TRUE(waitFor([done] { return *done; }));
}

/// Scrolls the list to its end, as a user would, again after each page that
/// came, until no page follows; false when one never came.
inline bool scrolledToEnd(QAbstractItemView& list) {
  auto& rows = *list.model();
  for (int pages = 0; pages < 1000; ++pages) {
    const int shown = rows.rowCount();
    // Lays out the rows that came before it goes to the end.
    list.scrollToBottom();
    if (!waitFor([&] { return rows.rowCount() > shown || !rows.canFetchMore({}); })) return false;
    if (!rows.canFetchMore({})) return true;
  }
  return false;
}

/// Every object under `root`: the same set after a reload means nothing was made anew.
inline std::set<QObject*> objectsUnder(QObject& root) {
  const auto found = root.findChildren<QObject*>();
  return {found.begin(), found.end()};
}

struct AppFixture : ::testing::Test {
  /// The system photo library port follows this variable; a user's own
  /// setting never reaches a test.
  ScopedEnvironment photoLibraryFolder{"ORRIN_PHOTO_LIBRARY", std::nullopt};
  TempDir dir;
  ManualClock clock;
  std::shared_ptr<FakeFolderChooser> folders = std::make_shared<FakeFolderChooser>();
  std::shared_ptr<FakeQuestions> questions = std::make_shared<FakeQuestions>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  std::unique_ptr<AppModel> model;

  AppPorts ports() {
    AppPorts p;
    p.folders = folders;
    p.questions = questions;
    p.desktop = desktop;
    p.settings = settings;
    p.clock = &clock;
    p.probeTimeout = std::chrono::milliseconds(2000);
    return p;
  }

  std::filesystem::path databaseURL() const { return dir / "data" / "orrin.sqlite"; }
  std::filesystem::path thumbnails() const { return dir / "thumbs"; }

  /// Builds the model and waits for its start-up refresh.
  AppModel& start(AppPorts p, std::int64_t thumbnailCopyLimit = AppModel::Options{}.thumbnailCopyLimit) {
    model.reset();  // one model at a time works on the database
    model = std::make_unique<AppModel>(AppModel::Options{.ports = std::move(p),
                                                         .databaseURL = databaseURL(),
                                                         .thumbnailDirectory = thumbnails(),
                                                         .thumbnailCopyLimit = thumbnailCopyLimit});
    if (model->db()) {
      EXPECT_TRUE(waitFor([&] { return model->revision() >= 1; }));
    }
    return *model;
  }
  AppModel& start() { return start(ports()); }

  /// Raises the revision the way the ticker does, and waits until it has.
  void bumpRevision() {
    const auto before = model->revision();
    bool done = false;
    model->refresh([&] { done = true; });
    EXPECT_TRUE(waitFor([&] { return done && model->revision() > before; }));
  }

  void TearDown() override { model.reset(); }
};

}  // namespace orrin::test
