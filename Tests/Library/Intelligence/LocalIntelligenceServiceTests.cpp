/*
 * Tests the local-model service against a scripted backend that records each prompt and returns or
 * throws whatever the test sets as its reply. A question goes in with database facts; the service
 * builds a prompt, checks the figures in the reply and returns an answer that still carries the
 * facts when the text is dropped. Requests for descriptions, explanations and import summaries
 * have no such fallback, so the same problems surface there as exceptions. Tests set the reply
 * before calling the service and read the recorded prompts afterwards. The expected German texts
 * are compared literally, so a change of wording in the service has to be repeated here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>

#include "Core/Models.hpp"
#include "Intelligence/LocalIntelligenceService.hpp"
#include "Support/ScriptedBackend.hpp"

namespace orrin {

// Lets GoogleTest print a readable answer when a comparison fails. It is found by
// argument-dependent lookup, so it has to stay in this namespace and outside the unnamed one
// below.
void PrintTo(const AssistantAnswer& answer, std::ostream* out) {
  *out << "{text: " << answer.text.value_or("(none)") << ", notice: " << answer.notice.value_or("(none)")
       << ", generated: " << answer.generated << ", facts: " << answer.facts.sections.size() << " sections}";
}

namespace {

// Starts with a space because it follows messages that already end in a full stop.
constexpr std::string_view shownFacts = " Angezeigt wird die Datengrundlage.";
// Starts with the full stop itself because it follows a status title, which has none.
constexpr std::string_view shownFactsFromDatabase = ". Angezeigt wird die Datengrundlage aus der Datenbank.";

using test::ScriptedBackend;

ArchiveFacts sampleFacts() {
  return ArchiveFacts{{{"Überblick", {"Dateien (alle Quellen): 4711", "Eindeutige Inhalte: 1234"}}}};
}

/// The data block of a prompt: everything after the task and its separator.
std::string dataOf(const std::string& prompt) {
  // Must match the service's prompt layout exactly, blank line included.
  const std::string separator = "\n\nDatengrundlage:\n";
  const auto at = prompt.find(separator);
  // A prompt without the separator yields an empty string, so the caller's comparison fails
  // instead of substr being given a meaningless position.
  return at == std::string::npos ? std::string() : prompt.substr(at + separator.size());
}

// The test and the service share one backend, so a reply set through `backend` takes effect in
// `service` and its prompts can be read back. Members are initialized in declaration order, so
// `backend` has to stay above `service`.
struct Fixture {
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  LocalIntelligenceService service{backend, true};
};

// Runs each combination of user setting and backend state through status, answer and describe. The
// setting wins over the backend: the first case has an available model and still reports disabled.
TEST(IntelligenceStatusTest, StatusTitlesExplanationsAndRefusals) {
  struct Case {
    bool enabled;
    std::optional<IntelligenceStatus> backendStatus;  // none: no backend
    IntelligenceStatus expected;
    std::string title;
    std::string explanation;
  };
  // Kept in a variable because it serves as both input and expected status; its message comes back
  // unchanged as the explanation.
  const auto noGerman = IntelligenceStatus::unavailable("Das lokale Modell unterstützt Deutsch auf diesem System nicht.");
  const std::vector<Case> cases{
      {false, IntelligenceStatus::available(), IntelligenceStatus::disabled(), "Lokale KI deaktiviert",
       "Die lokale KI kann in den Einstellungen eingeschaltet werden. Alle anderen Funktionen bleiben nutzbar."},
      {true, std::nullopt, IntelligenceStatus::unsupportedSystem(), "Nicht unterstütztes System",
       "Auf diesem System steht kein lokales Sprachmodell zur Verfügung. Ohne KI zeigt der Assistent die "
       "Datengrundlage."},
      {true, IntelligenceStatus::available(), IntelligenceStatus::available(), "Lokales Modell bereit",
       "Antworten entstehen vollständig auf diesem Rechner. Zahlen stammen immer aus der Ambrelon-Datenbank."},
      {true, IntelligenceStatus::deviceNotEligible(), IntelligenceStatus::deviceNotEligible(), "Gerät nicht unterstützt",
       "Apple Intelligence benötigt einen Mac mit Apple Silicon. Ohne KI zeigt der Assistent die Datengrundlage."},
      {true, IntelligenceStatus::appleIntelligenceNotEnabled(), IntelligenceStatus::appleIntelligenceNotEnabled(),
       "Apple Intelligence ist ausgeschaltet",
       "Apple Intelligence in den Systemeinstellungen einschalten, um die lokale KI zu nutzen."},
      {true, IntelligenceStatus::modelNotReady(), IntelligenceStatus::modelNotReady(), "Modell wird vorbereitet",
       "Das Modell wird von macOS geladen. Bitte später erneut versuchen."},
      {true, noGerman, noGerman, "Lokales Modell nicht verfügbar",
       "Das lokale Modell unterstützt Deutsch auf diesem System nicht."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto backend = std::make_shared<ScriptedBackend>();
    if (c.backendStatus) backend->availability = *c.backendStatus;
    // The second argument is true throughout, so the unsupported case here comes from the missing
    // backend alone.
    const LocalIntelligenceService service(c.backendStatus ? backend : nullptr, true);
    const auto status = service.status(c.enabled);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(status.title(), c.title);
    EXPECT_EQ(status.explanation(), c.explanation);
    // The remaining checks concern refusals, so the one usable case stops here.
    if (status == IntelligenceStatus::available()) continue;

    // A model that may not be used is never asked; the question shows the facts.
    const auto answer = service.answer("Wie viele Dateien?", sampleFacts(), c.enabled);
    // The extra parentheses keep the preprocessor from splitting the braced initializer at its
    // commas.
    EXPECT_EQ(answer, (AssistantAnswer{std::nullopt, sampleFacts(), c.title + std::string(shownFactsFromDatabase),
                                       false}));
    // describe is not given the user's setting, so the disabled case cannot be expected to make it
    // throw.
    if (c.enabled) {
      try {
        service.describe(ContentSummary{});
        ADD_FAILURE() << "describe did not throw";
      } catch (const IntelligenceError& error) {
        EXPECT_EQ(error, IntelligenceError::unavailable(c.expected));
        EXPECT_EQ(std::string(error.what()), c.title + ": " + c.explanation);
      }
    }
    EXPECT_TRUE(backend->prompts.empty());
  }
}

// Two unavailable states are equal only if their messages are, because the message is part of what
// the user sees. The error text joins title and message with a colon.
TEST(IntelligenceStatusTest, UnavailableEqualityFollowsItsMessage) {
  EXPECT_EQ(IntelligenceStatus::unavailable("X"), IntelligenceStatus::unavailable("X"));
  EXPECT_NE(IntelligenceStatus::unavailable("X"), IntelligenceStatus::unavailable("Y"));
  EXPECT_NE(IntelligenceStatus::unavailable(""), IntelligenceStatus::available());
  EXPECT_NE(IntelligenceStatus::disabled(), IntelligenceStatus::unsupportedSystem());
  EXPECT_STREQ(IntelligenceError::unavailable(IntelligenceStatus::unavailable("X")).what(),
               "Lokales Modell nicht verfügbar: X");
}

// A default-constructed service still answers, with the facts and a notice, whereas explain and
// summarizeImport have nothing to fall back on and throw.
TEST(LocalIntelligenceServiceTest, WithoutBackendTheFactsAreShown) {
  const LocalIntelligenceService service;
  EXPECT_EQ(service.modelIdentifier(), "keins");
  EXPECT_EQ(LocalIntelligenceService::systemBackend(true), nullptr);
  const auto answer = service.answer("Was ist gesichert?", sampleFacts(), true);
  EXPECT_EQ(answer.notice, "Nicht unterstütztes System. Angezeigt wird die Datengrundlage aus der Datenbank.");
  EXPECT_EQ(answer.facts, sampleFacts());
  EXPECT_FALSE(answer.text);
  EXPECT_THROW(service.explain(ContentSummary{}, {}, false), IntelligenceError);
  EXPECT_THROW(service.summarizeImport(ImportRunSummary{}, {}, std::nullopt), IntelligenceError);

  // A backend counts only on a system that supports it.
  auto backend = std::make_shared<ScriptedBackend>();
  EXPECT_EQ(LocalIntelligenceService(backend).status(true), IntelligenceStatus::unsupportedSystem());
  EXPECT_EQ(LocalIntelligenceService(backend, true).modelIdentifier(), "test.scripted-model");
}

// Figures may come from the facts or from the question: 4711 is in the facts, 2019 only in the
// question. The 3 and 10 in the first reply are in neither and still pass, while 11 is refused, so
// small numbers need no backing. The notice lists the rejected figures in ascending order, 11
// before 4712, not in the order of the reply.
TEST(LocalIntelligenceServiceTest, AnswerIsKeptOnlyWhenEveryFigureIsBacked) {
  struct Case {
    std::string reply;
    std::optional<std::string> text;
    std::optional<std::string> notice;
  };
  // The first reply is also trimmed at both ends. In the last one the no-break space counts as
  // blank too, so nothing is left and the notice reports a missing answer.
  const std::vector<Case> cases{
      {"\n  Es sind 4711 Dateien in 2019, davon 3 doppelt und 10 Videos.  \n",
       "Es sind 4711 Dateien in 2019, davon 3 doppelt und 10 Videos.", std::nullopt},
      {"Es sind 4712 Dateien, 11 davon doppelt.", std::nullopt,
       "Antwort verworfen: Sie enthielt Zahlen, die nicht aus der Datenbank stammen (11, 4712). Angezeigt wird die "
       "Datengrundlage."},
      {" \n\t\u00a0\n", std::nullopt, "Das lokale Modell hat keine Antwort geliefert. Angezeigt wird die Datengrundlage."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Fixture f;
    f.backend->reply = [&](std::stop_token) { return c.reply; };
    const auto answer = f.service.answer("Wie viele Fotos aus 2019?", sampleFacts(), true);
    // The generated flag is expected to be set exactly when a text was kept.
    EXPECT_EQ(answer, (AssistantAnswer{c.text, sampleFacts(), c.notice, c.text.has_value()}));
    ASSERT_EQ(f.backend->prompts.size(), 1u);
    EXPECT_EQ(f.backend->prompts[0], "Frage: Wie viele Fotos aus 2019?\n\nDatengrundlage:\n" + sampleFacts().text());
  }
}

TEST(LocalIntelligenceServiceTest, RequestsRejectEmptyAndUngroundedTexts) {
  Fixture f;
  f.backend->reply = [](std::stop_token) { return std::string("\n \n"); };
  EXPECT_THROW(f.service.describe(ContentSummary{}), IntelligenceError);
  // Repeats the call to inspect the error; the EXPECT_THROW above already fails if nothing is
  // thrown.
  try {
    f.service.describe(ContentSummary{});
  } catch (const IntelligenceError& error) {
    EXPECT_EQ(error, IntelligenceError::emptyResponse());
    EXPECT_STREQ(error.what(), "Das lokale Modell hat keine Antwort geliefert.");
  }
  // 4000 is backed by the width and 77 by the size. No height is given, so 3000 is the one figure
  // named in the error.
  f.backend->reply = [](std::stop_token) { return std::string("Laut Metadaten 4000 × 3000 Pixel, 77 Bytes."); };
  try {
    f.service.describe(ContentSummary{.size = 77, .pixelWidth = 4000});
    ADD_FAILURE() << "an ungrounded description was accepted";
  } catch (const IntelligenceError& error) {
    EXPECT_STREQ(error.what(), "Antwort verworfen: enthielt Zahlen ohne Datengrundlage (3000).");
  }
}

// Each generation error is turned into a German message, which answer shows as a notice and
// explain throws. Only the `other` case includes the backend's own detail text; rate limiting and
// concurrent requests share one message.
TEST(LocalIntelligenceServiceTest, GenerationFailuresBecomeNoticesOrPassThrough) {
  struct Case {
    GenerationError error;
    std::string text;
  };
  const std::vector<Case> cases{
      {GenerationError::exceededContextWindowSize,
       "Die Datengrundlage ist für das lokale Modell zu umfangreich. Bitte die Frage eingrenzen."},
      {GenerationError::assetsUnavailable, "Das lokale Modell ist gerade nicht verfügbar."},
      {GenerationError::guardrailViolation, "Das lokale Modell hat die Anfrage aus Sicherheitsgründen abgelehnt."},
      {GenerationError::unsupportedLanguageOrLocale, "Sprache wird vom lokalen Modell nicht unterstützt."},
      {GenerationError::decodingFailure, "Die Antwort des lokalen Modells war ungültig."},
      {GenerationError::rateLimited, "Das lokale Modell ist ausgelastet. Bitte erneut versuchen."},
      {GenerationError::concurrentRequests, "Das lokale Modell ist ausgelastet. Bitte erneut versuchen."},
      {GenerationError::refusal, "Das lokale Modell hat die Antwort verweigert."},
      {GenerationError::other, "Fehler des lokalen Modells: Verbindung verloren."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    // The return type is spelled out because a lambda that only throws would deduce void, which
    // does not fit a callback returning a string.
    f.backend->reply = [&](std::stop_token) -> std::string {
      throw IntelligenceError::generationFailed(generationErrorMessage(c.error, "Verbindung verloren."));
    };
    const auto answer = f.service.answer("Frage", sampleFacts(), true);
    EXPECT_EQ(answer, (AssistantAnswer{std::nullopt, sampleFacts(), c.text + std::string(shownFacts), false}));
    EXPECT_THROW(f.service.explain(ContentSummary{}, {}, false), IntelligenceError);
  }

  // Any other error of a backend is shown by its description, and rethrown unchanged by the other requests.
  Fixture f;
  f.backend->reply = [](std::stop_token) -> std::string { throw std::runtime_error("Sitzung beendet."); };
  EXPECT_EQ(f.service.answer("Frage", sampleFacts(), true).notice, "Sitzung beendet. Angezeigt wird die Datengrundlage.");
  EXPECT_THROW(f.service.explain(ContentSummary{}, {}, false), std::runtime_error);
}

// Cancelling must not look like a model failure: answer returns the short notice without the
// sentence about the facts, and the other three requests throw CancellationError. Both moments are
// covered, before the call and during generation.
TEST(LocalIntelligenceServiceTest, CancellationStaysACancellation) {
  for (const bool cancelledBeforehand : {false, true}) {
    SCOPED_TRACE(cancelledBeforehand);
    Fixture f;
    std::stop_source source;
    // The user cancels while the model is generating.
    f.backend->reply = [&](std::stop_token stop) -> std::string {
      // The stop is requested on the caller's source but read from the token the backend received,
      // so the throw also proves that the service passes the token on.
      source.request_stop();
      if (stop.stop_requested()) throw CancellationError();
      return "nicht abgebrochen";
    };
    // Reads `source` by reference, so after each reset it hands out a token of the new state.
    const auto request = [&] {
      if (cancelledBeforehand) source.request_stop();
      return source.get_token();
    };
    const auto answer = f.service.answer("Frage", sampleFacts(), true, request());
    EXPECT_EQ(answer, (AssistantAnswer{std::nullopt, sampleFacts(), "Abgebrochen.", false}));
    // A stop request cannot be withdrawn, so each following request needs a fresh source.
    source = {};
    EXPECT_THROW(f.service.describe(ContentSummary{}, request()), CancellationError);
    source = {};
    EXPECT_THROW(f.service.explain(ContentSummary{}, {}, true, request()), CancellationError);
    source = {};
    EXPECT_THROW(f.service.summarizeImport(ImportRunSummary{}, {}, std::nullopt, request()), CancellationError);
    // A request cancelled beforehand never reaches the backend; otherwise each of the four
    // requests leaves one prompt, even though its reply throws.
    EXPECT_EQ(f.backend->prompts.size(), cancelledBeforehand ? 0u : 4u);
  }
}

// The heading takes 7 characters, the accents 8988 and " 4711" another 5, which makes 9000. The
// cut at 8000 therefore removes the 4711, yet a reply using it is accepted because the check reads
// the full facts.
TEST(LocalIntelligenceServiceTest, PromptCarriesTheFirst8000CharactersWhileTheCheckSeesAll) {
  // "e" with a combining acute accent: one character, two code points, three bytes.
  const std::string accented = "e\u0301";
  std::string line;
  for (int i = 0; i < 8988; ++i) line += accented;
  line += " 4711";  // 9000 characters with the heading "## T\n- "
  const ArchiveFacts facts{{{"T", {line}}}};

  Fixture f;
  f.backend->reply = [](std::stop_token) { return std::string("Es sind 4711 Dateien."); };
  const auto answer = f.service.answer("Wie viele?", facts, true);
  EXPECT_TRUE(answer.generated);
  EXPECT_EQ(answer.text, "Es sind 4711 Dateien.");

  std::string expected = "## T\n- ";
  // 7 heading characters leave room for 7993 accented ones. Counting bytes or code points instead
  // would cut far earlier.
  for (int i = 0; i < 8000 - 7; ++i) expected += accented;
  ASSERT_EQ(f.backend->prompts.size(), 1u);
  EXPECT_EQ(dataOf(f.backend->prompts[0]), expected);
}

// Plain copies are not notable, so plain.jpg is missing from the prompt while the renamed copy is
// listed.
TEST(LocalIntelligenceServiceTest, ImportSummaryListsAtMost25NotableItems) {
  std::vector<ImportItemRecord> items{
      {.status = "copied", .originalName = "plain.jpg"},
      {.status = "copied", .originalName = "renamed.jpg", .renamed = true},
  };
  for (int i = 0; i < 40; ++i)
    items.push_back({.status = "failed", .originalName = "f" + std::to_string(i) + ".jpg", .detail = "Lesefehler"});
  const ImportRunSummary run{.sourceName = "Urlaub", .status = "completed", .copied = 2, .duplicates = 5,
                             .renamed = 1, .failed = 40, .skipped = 0};
  // The counts differ from each other so that swapped values would show; the prompt names undated
  // files before damaged ones, unlike the order here.
  const ImportPreview preview{.total = 47, .damaged = 2, .withoutDate = 3, .placeholders = 4};

  Fixture f;
  f.backend->reply = [](std::stop_token) { return std::string("40 Fehler, 5 Duplikate, 47 Dateien."); };
  EXPECT_EQ(f.service.summarizeImport(run, items, preview), "40 Fehler, 5 Duplikate, 47 Dateien.");

  std::string expected =
      "Quelle: Urlaub, Status: completed\n"
      "Kopiert: 2, Duplikate: 5, Umbenannt wegen Namenskonflikt: 1, Fehler: 40, Übersprungen: 0\n"
      "Vorschau: 47 Dateien, 3 ohne Aufnahmedatum, 2 beschädigt, 4 Platzhalter\n"
      "renamed.jpg: copied";
  // The renamed file takes one of the 25 places, leaving 24 for f0 to f23; f24 to f39 are dropped.
  for (int i = 0; i < 24; ++i) expected += "\nf" + std::to_string(i) + ".jpg: failed – Lesefehler";
  ASSERT_EQ(f.backend->prompts.size(), 1u);
  EXPECT_EQ(dataOf(f.backend->prompts[0]), expected);

  // A figure of a dropped item line does not back the summary.
  f.backend->reply = [](std::stop_token) { return std::string("Auch f39.jpg schlug fehl."); };
  // 39 appears in no count and no listed line. Unlike the facts of an answer, what was cut from
  // this prompt does not count as backing.
  EXPECT_THROW(f.service.summarizeImport(run, items, preview), IntelligenceError);
}

// Pins the data block of both requests. Explain sends the same lines as describe and adds
// locations, archive and backup state and the capture note, which describe leaves out.
TEST(LocalIntelligenceServiceTest, DescriptionAndExplanationData) {
  const ContentSummary content{.size = 2048, .fileName = "IMG_1.HEIC", .pixelWidth = 4032,
                               .integrity = IntegrityStatus::truncated, .integrityDetail = "Ende fehlt",
                               .captureNote = "Gehört zu Aufnahme 7"};
  Fixture f;
  f.backend->reply = [](std::stop_token) { return std::string("Laut Metadaten eine Datei."); };
  // Missing values are written as "unbekannt", but a missing height becomes 0 beside the known
  // width.
  const std::string inputs =
      "Dateiname: IMG_1.HEIC\nDateityp: unbekannt\nAuflösung: 4032 × 0\nAufnahmedatum: unbekannt\n"
      "Kamera: unbekannt\nObjektiv: unbekannt\nSoftware: unbekannt\nRolle: unbekannt\n"
      "Integrität: Unvollständig – Ende fehlt\nGröße in Bytes: 2048";
  EXPECT_EQ(f.service.describe(content), (LocalIntelligenceService::Description{"Laut Metadaten eine Datei.", inputs}));

  // The first location collects three marks at once, which fixes their order in the text; the
  // second has none.
  const std::vector<FileLocation> locations{
      {.sourceKind = SourceKind::nas, .availability = Availability::placeholder, .missingSince = 1.0,
       .hashMismatch = true},
      {.sourceKind = SourceKind::oneDrive},
  };
  f.service.explain(content, locations, true);
  ASSERT_EQ(f.backend->prompts.size(), 2u);
  EXPECT_EQ(dataOf(f.backend->prompts[1]),
            inputs + "\nFundorte: Archiv (nicht mehr gefunden) (Prüfsumme abweichend) (Platzhalter), OneDrive\n"
                     "Im NAS-Archiv: nein\nIm Backup: nein\nZuordnungshinweis: Gehört zu Aufnahme 7");

  // A capture date is spelled out with its year.
  auto dated = content;
  // Only the label and the year are checked, so the exact date format stays open. No other value
  // in these inputs contains 2021.
  dated.takenAt = 1623758400;  // 15 June 2021, noon UTC
  EXPECT_NE(f.service.describe(dated).inputs.find("Aufnahmedatum: "), std::string::npos);
  EXPECT_NE(f.service.describe(dated).inputs.find("2021"), std::string::npos);
}

}  // namespace
}  // namespace orrin
