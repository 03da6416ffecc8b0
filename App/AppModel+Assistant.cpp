// Requests to the assistant: questions answered from database facts,
// descriptions kept as notes, explanations of a check status and import
// summaries. Generation may take seconds, so each request runs on a pool of
// its own, never on the UI thread and never in the way of thumbnails.

#include <QPointer>

#include <algorithm>

#include "AppModel.hpp"
#include "HandOff.hpp"

namespace orrin {

namespace {

// Four requests share one path: each reads the aiEnabled setting and copies its inputs on the
// calling thread, packs them into a closure and hands that to assist. There the closure runs on
// assistantPool_, and its result or its exception is delivered back to the receiver of the given
// context. Databases travel into the closures as raw pointers, so they have to outlive the queued
// requests.
constexpr std::int64_t factsPerList = 5;
constexpr std::int64_t summaryItems = 2000;

// Throws, so a request stops at its check and assist carries the refusal to the failure callback
// like any other error.
[[noreturn]] void refuseDisabled() { throw IntelligenceError::unavailable(IntelligenceStatus::disabled()); }

}  // namespace

// The body is visible in this source file alone, so a call from elsewhere would need an explicit
// instantiation to link. The failure callback may be empty, the success callback may not.
template <class R>
void AppModel::assist(QObject* context, std::function<R()> request, std::function<void(R)> done,
                      std::function<void(const Failure&)> failed) {
  assistantPool_.start(handedOff([to = receiver(context), request = std::move(request), done = std::move(done),
                        failed = std::move(failed)] {
    // Shared so that the delivered closure stays copyable while the result itself can still be
    // moved out of it. An empty optional means the request threw.
    auto result = std::make_shared<std::optional<R>>();
    std::exception_ptr error;
    try {
      result->emplace(request());
    } catch (...) {
      error = std::current_exception();
    }
    deliver(to, [result, error, done, failed] {
      if (*result) done(std::move(**result));
      else if (failed) failed(describeFailure(error));
    });
  }));
}

void AppModel::ask(const std::string& question, QObject* context, std::function<void(AssistantAnswer)> done) {
  // Answers at once, before ask returns and without using the pool.
  if (!db_) return done(AssistantAnswer{.notice = "Datenbank nicht verfügbar."});
  OrrinDatabase* db = reader_ ? reader_.get() : db_.get();
  const bool enabled = setting(AppSettings::aiEnabled);
  assist<AssistantAnswer>(
      context,
      [intelligence = intelligence_, db, question, enabled] {
        ArchiveFacts facts;
        // ask passes no failure callback, so a failed lookup has to become a notice to reach the
        // user.
        try {
          facts = db->assistantFacts(ArchiveFacts::topics(question), factsPerList);
        } catch (...) {
          return AssistantAnswer{.notice = describeFailure(std::current_exception()).text.toStdString()};
        }
        // Not refused here when switched off, unlike the other requests: the flag goes along with
        // the facts already read.
        return intelligence->answer(question, facts, enabled);
      },
      std::move(done), {});
}

void AppModel::describeWithAI(const ContentSummary& content, QObject* context, std::function<void(std::string)> done,
                              std::function<void(const Failure&)> failed) {
  const bool enabled = setting(AppSettings::aiEnabled);
  // A note may be written, so this takes db_ and not the reader_ that ask prefers.
  OrrinDatabase* db = db_.get();
  assist<std::string>(
      context,
      [intelligence = intelligence_, db, content, enabled] {
        if (!enabled) refuseDisabled();
        auto description = intelligence->describe(content);
        // Without a database the text is still worth showing; it is kept only with one.
        if (db)
          db->saveAINote(content.id, "description", description.text, description.inputs,
                         intelligence->modelIdentifier(), LocalIntelligenceService::logicVersion);
        return std::move(description.text);
      },
      std::move(done), std::move(failed));
}

void AppModel::explainWithAI(const ContentSummary& content, const std::vector<FileLocation>& locations,
                             QObject* context, std::function<void(std::string)> done,
                             std::function<void(const Failure&)> failed) {
  const bool enabled = setting(AppSettings::aiEnabled);
  // Only an intact backup copy that is still there counts as a backup.
  const bool backupMissing = std::none_of(locations.begin(), locations.end(), [](const FileLocation& l) {
    // One copy that passes is enough, even beside a mismatching one; an empty list counts as
    // backup missing.
    return l.sourceKind == SourceKind::backup && !l.missingSince && !l.hashMismatch;
  });
  assist<std::string>(
      context,
      [intelligence = intelligence_, content, locations, backupMissing, enabled] {
        if (!enabled) refuseDisabled();
        return intelligence->explain(content, locations, backupMissing);
      },
      std::move(done), std::move(failed));
}

void AppModel::summarizeWithAI(const ImportRunSummary& run, QObject* context, std::function<void(std::string)> done,
                               std::function<void(const Failure&)> failed) {
  const bool enabled = setting(AppSettings::aiEnabled);
  OrrinDatabase* db = reader_ ? reader_.get() : db_.get();
  assist<std::string>(
      context,
      [intelligence = intelligence_, db, run, enabled] {
        if (!enabled || !db) refuseDisabled();
        const auto items = db->importItems(run.id, summaryItems);
        return intelligence->summarizeImport(run, items, std::nullopt);
      },
      std::move(done), std::move(failed));
}

}  // namespace orrin
