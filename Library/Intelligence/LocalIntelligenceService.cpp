/*
 * Asks a language model for German texts about the archive and lets through only those whose
 * numbers the supplied data backs. Each public request builds a data block and passes it with a
 * task to generate(), which checks the backend, shortens the data, calls the model and trims the
 * reply. The reply is then compared with the full block. answer() turns every failure into a
 * notice beside the facts, while summarizeImport(), describe() and explain() throw. The service
 * keeps no state between requests beyond its backend.
 */
#include "Intelligence/LocalIntelligenceService.hpp"

#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cmath>

#include "Core/Models.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace {

// Sent with every request, apart from the prompt. The model may not follow the rules, so the ban
// on invented numbers is also enforced in code after each reply; the other rules rest on this text
// alone.
constexpr std::string_view instructions =
    "Du bist der Ambrelon-Assistent auf einem Mac. Antworte auf Deutsch, knapp und sachlich.\n"
    "Regeln:\n"
    "1. Verwende ausschließlich die übergebene Datengrundlage. Erfinde keine Zahlen, Dateien oder Fakten.\n"
    "2. Übernimm Zahlen genau so, wie sie in der Datengrundlage stehen.\n"
    "3. Reicht die Datengrundlage nicht aus, sage das ausdrücklich.\n"
    "4. Du hast keine Bilder gesehen. Behaupte nie, Bildinhalte analysiert zu haben.\n"
    "5. Du kannst keine Dateien ändern, verschieben, umbenennen oder löschen. "
    "Empfehlungen kennzeichnest du als „Vorschlag“.";

// Stands between task and data in every prompt, so the model can tell the request from the facts.
constexpr std::string_view dataSeparator = "\n\nDatengrundlage:\n";

constexpr std::string_view importTask =
    "Fasse diesen Importbericht verständlich zusammen. Erkläre Duplikate, Namenskonflikte, Fehler und übersprungene "
    "Dateien.\nSchlage – als „Vorschlag“ gekennzeichnet – sinnvolle nächste Schritte vor.";

// The limit of three sentences and the opening words are only requested; describe() does not check
// them.
constexpr std::string_view describeTask =
    "Formuliere eine kurze, sachliche Beschreibung (höchstens 3 Sätze) dieser Aufnahme ausschließlich aus den "
    "Metadaten.\nBeginne mit „Laut Metadaten“. Beschreibe keine Bildinhalte.";

constexpr std::string_view explainTask =
    "Erkläre verständlich den Prüfstatus dieser Datei: Integrität, Archiv- und Sicherungsstand, ggf. "
    "Zuordnungshinweis.\nDie Bewertung selbst ist bereits erfolgt und darf nicht verändert werden.";

constexpr std::string_view unknown = "unbekannt";

/// The text up to its `count`-th grapheme cluster (user-perceived character);
/// invalid UTF-8 bytes are kept as they are.
std::string firstCharacters(std::string_view text, std::size_t count) {
  // A cluster takes at least one byte, so a text of at most `count` bytes cannot exceed the limit,
  // and ICU is not needed.
  if (text.size() <= count) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // The iterator works directly on the UTF-8 bytes, so its boundaries are byte offsets that substr
  // can use. "Größe" cut to 3 characters ends at byte 4, after the two-byte ö.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) breaks->setText(utext, status);
  // Stays the full length if ICU fails, so the text is then passed on uncut.
  std::size_t end = text.size();
  if (U_SUCCESS(status)) {
    breaks->first();
    for (std::size_t i = 0; i < count; ++i) {
      const auto next = breaks->next();
      // The text has fewer clusters than allowed; `end` already stands at its last boundary.
      if (next == icu::BreakIterator::DONE) break;
      end = static_cast<std::size_t>(next);
    }
  }
  // The iterator reads through the UText, so it goes first.
  breaks.reset();
  utext_close(utext);
  return std::string(text.substr(0, end));
}

// Looks at the one code point between start and end. U8_NEXT yields a negative value for
// ill-formed bytes, which therefore count as text and are not trimmed.
bool isWhiteSpaceAt(const std::uint8_t* s, std::int32_t start, std::int32_t end) {
  UChar32 c;
  U8_NEXT(s, start, end, c);
  return c >= 0 && u_isUWhiteSpace(c);
}

/// Without white space and line breaks (Unicode White_Space) at both ends.
std::string trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0, end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    std::int32_t next = begin;
    // Moves by whole code points, so multi-byte white space such as the no-break space is removed
    // completely and no character is split.
    U8_FWD_1(s, next, end);
    if (!isWhiteSpaceAt(s, begin, next)) break;
    begin = next;
  }
  // For a text of nothing but white space, begin has already reached end; this loop is skipped and
  // the result is empty.
  while (end > begin) {
    std::int32_t previous = end;
    U8_BACK_1(s, begin, previous);
    if (!isWhiteSpaceAt(s, previous, end)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

/// Long date with short time in the user's locale and the system's zone.
std::string longDateShortTime(Date date) {
  if (!std::isfinite(date)) return std::string(unknown);
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort,
                                              icu::Locale::getDefault()));
  if (!format) return std::string(unknown);
  // The formatter takes ownership of the zone. Asking the host replaces ICU's default zone, which
  // can differ from the system's.
  format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString formatted;
  // From seconds to the milliseconds ICU expects.
  format->format(date * 1000.0, formatted);
  std::string out;
  formatted.toUTF8String(out);
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string orUnknown(const std::optional<std::string>& value) { return value ? *value : std::string(unknown); }

// The remarks are independent and add up: a location can be missing and have a deviating checksum
// at once.
std::string locationLabel(const FileLocation& location) {
  std::string label(title(location.sourceKind));
  if (location.missingSince) label += " (nicht mehr gefunden)";
  if (location.hashMismatch) label += " (Prüfsumme abweichend)";
  if (location.availability == Availability::placeholder) label += " (Platzhalter)";
  return label;
}

/// Items worth explaining: everything not plainly copied; at most 25 lines.
std::vector<std::string> itemLines(const std::vector<ImportItemRecord>& items) {
  constexpr std::size_t maximumItems = 25;
  std::vector<std::string> lines;
  for (const auto& item : items) {
    // Counts lines kept, not items seen, so plainly copied items do not use up the 25. The totals
    // in summarizeImport() still cover every item.
    if (lines.size() == maximumItems) break;
    // A copied item stays in the list if it was renamed, because the task asks for name conflicts
    // to be explained.
    if (item.status == "copied" && !item.renamed) continue;
    auto line = item.originalName + ": " + item.status;
    if (item.detail) line += " – " + *item.detail;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// Ignores its argument and supplies no backend; a service built with this result reports
// unsupportedSystem.
std::shared_ptr<const LanguageModelBackend> LocalIntelligenceService::systemBackend(bool) { return nullptr; }

// An unsupported system drops even a backend that was passed in, so the other methods need only
// test backend_ for null.
LocalIntelligenceService::LocalIntelligenceService(std::shared_ptr<const LanguageModelBackend> backend,
                                                   bool osSupported)
    : backend_(osSupported ? std::move(backend) : nullptr) {}

std::string LocalIntelligenceService::modelIdentifier() const { return backend_ ? backend_->identifier() : "keins"; }

// The user's setting comes first: while switched off, the backend is not asked at all, and the
// status reads as disabled even where no model exists.
IntelligenceStatus LocalIntelligenceService::status(bool enabled) const {
  if (!enabled) return IntelligenceStatus::disabled();
  if (!backend_) return IntelligenceStatus::unsupportedSystem();
  return backend_->status();
}

AssistantAnswer LocalIntelligenceService::answer(const std::string& question, const ArchiveFacts& facts, bool enabled,
                                                 std::stop_token stop) const noexcept {
  // Starts with the facts and no text. Every path below returns this object, so the caller has the
  // facts to show whatever happens to the model.
  AssistantAnswer result{std::nullopt, facts, std::nullopt, false};
  try {
    const auto state = status(enabled);
    if (state.kind() != IntelligenceStatus::Case::available) {
      result.notice = state.title() + ". Angezeigt wird die Datengrundlage aus der Datenbank.";
      return result;
    }
    // One string serves as prompt data and as reference for the check, so both see the same
    // figures.
    const auto data = facts.text();
    auto reply = generate("Frage: " + question, data, stop);
    // The question is passed as well, so a number the user typed may be repeated in the reply.
    const auto unsupported = ArchiveFacts::unsupportedNumbers(reply, data, question);
    if (unsupported.empty()) {
      result.text = std::move(reply);
      result.generated = true;
    } else {
      // The rejected reply is not returned; the notice names just the numbers that lacked backing.
      result.notice = "Antwort verworfen: Sie enthielt Zahlen, die nicht aus der Datenbank stammen (" +
                      joined(unsupported, ", ") + "). Angezeigt wird die Datengrundlage.";
    }
  } catch (const CancellationError&) {
    result.notice = "Abgebrochen.";
  } catch (const std::exception& error) {
    // For an IntelligenceError, what() is already a German description, so it can stand in the
    // notice as it is.
    result.notice = std::string(error.what()) + " Angezeigt wird die Datengrundlage.";
  } catch (...) {
    result.notice = "Unbekannter Fehler. Angezeigt wird die Datengrundlage.";
  }
  return result;
}

// Does not look at the user's setting, as it takes no `enabled` flag; the same holds for
// describe() and explain(). An unavailable model, an empty reply or an unsupported number arrives
// at the caller as an exception.
std::string LocalIntelligenceService::summarizeImport(const ImportRunSummary& run,
                                                      const std::vector<ImportItemRecord>& items,
                                                      const std::optional<ImportPreview>& preview,
                                                      std::stop_token stop) const {
  std::vector<std::string> lines{
      "Quelle: " + run.sourceName + ", Status: " + run.status,
      "Kopiert: " + std::to_string(run.copied) + ", Duplikate: " + std::to_string(run.duplicates) +
          ", Umbenannt wegen Namenskonflikt: " + std::to_string(run.renamed) + ", Fehler: " +
          std::to_string(run.failed) + ", Übersprungen: " + std::to_string(run.skipped),
  };
  if (preview)
    lines.push_back("Vorschau: " + counted(preview->total, "Datei", "Dateien") + ", " +
                    std::to_string(preview->withoutDate) + " ohne Aufnahmedatum, " +
                    std::to_string(preview->damaged) + " beschädigt, " + std::to_string(preview->placeholders) +
                    " Platzhalter");
  // Item lines come last, so they are the first to go when generate() shortens the data, while the
  // totals at the top stay.
  for (auto& line : itemLines(items)) lines.push_back(std::move(line));
  const auto data = joined(lines, "\n");
  auto text = generate(std::string(importTask), data, stop);
  requireGrounded(text, data);
  return text;
}

// Returns the inputs with the text, so the caller has exactly the block the description was
// checked against.
LocalIntelligenceService::Description LocalIntelligenceService::describe(const ContentSummary& content,
                                                                         std::stop_token stop) const {
  auto inputs = metadataInputs(content);
  auto text = generate(std::string(describeTask), inputs, stop);
  requireGrounded(text, inputs);
  return {std::move(text), std::move(inputs)};
}

std::string LocalIntelligenceService::explain(const ContentSummary& content, const std::vector<FileLocation>& locations,
                                              bool backupMissing, std::stop_token stop) const {
  std::vector<std::string> labels;
  bool inArchive = false;
  for (const auto& location : locations) {
    labels.push_back(locationLabel(location));
    // One present copy on the NAS is enough; a NAS copy that is no longer found does not count as
    // archived.
    inArchive = inArchive || (location.sourceKind == SourceKind::nas && !location.missingSince);
  }
  // The flag says that the backup is missing, so true becomes "nein".
  auto data = metadataInputs(content) + "\nFundorte: " + joined(labels, ", ") +
              "\nIm NAS-Archiv: " + (inArchive ? "ja" : "nein") + "\nIm Backup: " + (backupMissing ? "nein" : "ja");
  if (content.captureNote) data += "\nZuordnungshinweis: " + *content.captureNote;
  auto text = generate(std::string(explainTask), data, stop);
  requireGrounded(text, data);
  return text;
}

std::string LocalIntelligenceService::generate(const std::string& task, const std::string& data,
                                               std::stop_token stop) const {
  // Needed besides status() because the throwing requests come here without calling it first.
  if (!backend_) throw IntelligenceError::unavailable(IntelligenceStatus::unsupportedSystem());
  // Asked again for each generation, since availability may have changed since answer() looked.
  auto state = backend_->status();
  if (state.kind() != IntelligenceStatus::Case::available) throw IntelligenceError::unavailable(std::move(state));
  // Only the data is shortened, from its end; task and separator are kept whole. The limit counts
  // user-perceived characters, not bytes.
  const auto prompt = task + std::string(dataSeparator) + firstCharacters(data, maximumPromptCharacters);
  // A request cancelled before it started never reaches the model.
  if (stop.stop_requested()) throw CancellationError();
  auto text = trimmed(backend_->respond(std::string(instructions), prompt, maximumResponseTokens, stop));
  // Trimming comes first, so a reply of only blanks and line breaks counts as empty.
  if (text.empty()) throw IntelligenceError::emptyResponse();
  return text;
}

// Unlike answer(), this throws instead of falling back to the facts. The empty question means that
// only the data backs a figure; integers up to 10 pass in any case.
void LocalIntelligenceService::requireGrounded(const std::string& text, const std::string& data) {
  // The whole data block backs the text, not only the part the prompt carried.
  const auto unsupported = ArchiveFacts::unsupportedNumbers(text, data, "");
  if (!unsupported.empty())
    throw IntelligenceError::generationFailed("Antwort verworfen: enthielt Zahlen ohne Datengrundlage (" +
                                              joined(unsupported, ", ") + ").");
}

// Builds the block that describe() and explain() hand to the model and check against. The size
// stays in plain bytes, and the check does not convert units: "2,5 MB" for 2500000 bytes is read
// as "25" and "2", and "25" would need backing elsewhere in the block.
std::string LocalIntelligenceService::metadataInputs(const ContentSummary& content) {
  // The width decides whether a resolution is shown; a missing height then appears as 0.
  const auto resolution = content.pixelWidth ? std::to_string(*content.pixelWidth) + " × " +
                                                   std::to_string(content.pixelHeight.value_or(0))
                                             : std::string(unknown);
  auto integrity = content.integrity ? std::string(title(*content.integrity)) : std::string(unknown);
  // The detail is appended even when the state itself is unknown, so a stored remark is not lost.
  if (content.integrityDetail) integrity += " – " + *content.integrityDetail;
  const std::vector<std::string> lines{
      "Dateiname: " + content.fileName,
      "Dateityp: " + orUnknown(content.mediaType),
      "Auflösung: " + resolution,
      "Aufnahmedatum: " + (content.takenAt ? longDateShortTime(*content.takenAt) : std::string(unknown)),
      "Kamera: " + orUnknown(content.cameraModel),
      "Objektiv: " + orUnknown(content.lens),
      "Software: " + orUnknown(content.software),
      "Rolle: " + (content.role ? std::string(title(*content.role)) : std::string(unknown)),
      "Integrität: " + integrity,
      "Größe in Bytes: " + std::to_string(content.size),
  };
  return joined(lines, "\n");
}

}  // namespace orrin
