/*
 * Runs the app model's assistant requests against a scripted language model and checks the
 * answers, failures, stored notes and prompts that result. The fixture seeds one source, file and
 * content record and then starts the model on them. Requests that report by two callbacks go
 * through a helper that waits until either has been called, while questions use a single answer
 * callback.
 */
#include "AppFixture.hpp"
#include "Support/ScriptedBackend.hpp"

using namespace orrin;
using namespace orrin::test;

struct AssistantFixture : AppFixture {
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  std::int64_t contentID = 0;

  // The inner block closes the seeding connection before the app model starts. Within it the order
  // matters: the file's ID is dereferenced, so the file must have been stored first.
  AppModel& startWithContent() {
    {
      OrrinDatabase db(databaseURL());
      const auto nas = db.addSource(SourceKind::nas, "Archiv", "/srv/archiv", std::nullopt, std::nullopt,
                                    std::nullopt);
      db.upsertFiles({{.relPath = "2021/IMG_1.jpg", .size = 3, .mtime = 1}}, nas, db.beginScan(nas, "full"));
      contentID = db.recordHash(*db.fileID(nas, "2021/IMG_1.jpg"), Bytes(32, 7), 3, "public.jpeg").contentID;
    }
    auto p = ports();
    p.languageModel = backend;
    return start(std::move(p));
  }

  ContentSummary content() { ContentSummary c{.id = contentID, .fileName = "IMG_1.jpg"};
    c.size = 3;
    return c; }

  // Returns the result first and the failure second; the callback that did not run leaves its half
  // empty. After a timeout the expectation fails and both are empty. R has to be named by the
  // caller, since it cannot be deduced from a generic lambda.
  template <class R>
  std::pair<std::optional<R>, std::optional<QString>> await(
      const std::function<void(std::function<void(R)>, std::function<void(const Failure&)>)>& request) {
    std::optional<R> result;
    std::optional<QString> failure;
    request([&](R value) { result = std::move(value); }, [&](const Failure& f) { failure = f.text; });
    EXPECT_TRUE(waitFor([&] { return result || failure; }));
    return {result, failure};
  }
};

TEST_F(AssistantFixture, AQuestionWithoutDatabaseSaysSoAtOnce) {
  std::filesystem::create_directories(databaseURL());  // a folder where the file belongs
  auto& m = start();
  std::optional<AssistantAnswer> answer;
  m.ask("Wie viele Fotos?", &m, [&](AssistantAnswer a) { answer = a; });
  // There is no wait here, so the callback must have run before ask returned.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->notice, "Datenbank nicht verfügbar.");
  EXPECT_TRUE(answer->facts.sections.empty());
  EXPECT_FALSE(answer->text);
}

TEST_F(AssistantFixture, EachDescriptionIsKeptAsANote) {
  auto& m = startWithContent();
  backend->reply = [](std::stop_token) { return std::string("Ein Foto aus dem Archiv."); };
  // The same content and the same reply twice must still give two notes, so a repeat neither
  // replaces the first note nor is skipped as a duplicate.
  for (int i = 0; i < 2; ++i) {
    const auto [text, failure] = await<std::string>([&](auto done, auto failed) {
      m.describeWithAI(content(), &m, done, failed);
    });
    EXPECT_EQ(text, "Ein Foto aus dem Archiv.") << failure.value_or("").toStdString();
  }
  const auto notes = m.db()->aiNotes(contentID);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].model, "test.scripted-model");
}

TEST_F(AssistantFixture, SwitchedOffTheQuestionShowsTheFactsAndTheRestRefuses) {
  auto& m = startWithContent();
  // Changed after the start, so the setting has to take effect on a running model.
  settings->setValue("aiEnabled", false);
  std::optional<AssistantAnswer> answer;
  m.ask("Wie viele Dateien hat das Archiv?", &m, [&](AssistantAnswer a) { answer = a; });
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->generated);
  EXPECT_FALSE(answer->facts.sections.empty());

  const auto [text, failure] = await<std::string>([&](auto done, auto failed) {
    m.describeWithAI(content(), &m, done, failed);
  });
  EXPECT_FALSE(text);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->startsWith("Lokale KI deaktiviert")) << failure->toStdString();
  const auto summary = await<std::string>([&](auto done, auto failed) {
    m.summarizeWithAI(ImportRunSummary{.id = 1}, &m, done, failed);
  });
  EXPECT_TRUE(summary.second);
  // Covers all three requests above: none of them reached the backend.
  EXPECT_TRUE(backend->prompts.empty());
  EXPECT_TRUE(m.db()->aiNotes(contentID).empty());
}

TEST_F(AssistantFixture, OnlyAnIntactPresentBackupCopyCountsAsBackup) {
  auto& m = startWithContent();
  const FileLocation gone{.sourceKind = SourceKind::backup, .relPath = "a.jpg", .missingSince = 5.0};
  const FileLocation changed{.sourceKind = SourceKind::backup, .relPath = "b.jpg", .hashMismatch = true};
  const FileLocation intact{.sourceKind = SourceKind::backup, .relPath = "c.jpg"};
  // Present and unchanged but on the NAS, so it must not count as a backup. The two cases differ
  // just in swapping the changed copy for the intact one, which turns "nein" into "ja".
  const FileLocation archived{.sourceKind = SourceKind::nas, .relPath = "d.jpg"};
  struct Case {
    std::vector<FileLocation> locations;
    const char* backupLine;
  };
  const Case cases[] = {
      {{archived, gone, changed}, "Im Backup: nein"},
      {{archived, gone, intact}, "Im Backup: ja"},
  };
  for (const auto& c : cases) {
    // Prompts pile up across rounds; without this the second round would find two and read the
    // first one's text.
    backend->prompts.clear();
    const auto [text, failure] = await<std::string>([&](auto done, auto failed) {
      m.explainWithAI(content(), c.locations, &m, done, failed);
    });
    ASSERT_TRUE(text) << failure.value_or("").toStdString();
    ASSERT_EQ(backend->prompts.size(), 1u);
    EXPECT_NE(backend->prompts[0].find(c.backupLine), std::string::npos) << backend->prompts[0];
  }
}
