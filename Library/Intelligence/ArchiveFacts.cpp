/*
 * Turns a question about the archive into the facts an answer may use, and checks a finished
 * answer against them. topics() picks topics by keyword; assistantFacts() then holds the database
 * lock, reads the fixed SQL statements for those topics into a FixedRows, and builds the titled
 * sections from these rows and from the database's public methods. text() renders the sections as
 * one block. unsupportedNumbers() reduces that block, the question and the answer to digit strings
 * and compares them, so separators do not matter but digits must match. The keyword table is built
 * once and only read afterwards.
 */
#include "Intelligence/ArchiveFacts.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "Database/OrrinDatabase.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"
#include "Core/Counted.hpp"

namespace orrin {

// ---------------------------------------------------------------------------
// Topics, rendering and the number check

namespace {

using Topic = ArchiveFacts::Topic;

// The views point at string literals, so a row owns no text. A keyword must already be in the form
// topics() gives the question, or it can never match.
struct TopicRow {
  Topic topic;
  std::string_view raw;
  std::vector<std::string_view> keywords;  // lower case, composed (NFC)
};

// Built on first use and kept until the program ends, so references into it stay valid; keywords()
// hands one out. Keywords match anywhere inside a word: "20" covers every year from 2000 to 2099,
// and "import" also hits "Importquelle", which therefore selects both imports and sources.
const std::vector<TopicRow>& topicTable() {
  static const std::vector<TopicRow> rows{
      {Topic::years, "years", {"jahr", "20", "19", "monat", "wann"}},
      {Topic::videos, "videos", {"video", "film", "groß", "gross", "größte"}},
      {Topic::duplicates, "duplicates", {"duplikat", "doppelt", "dublette", "mehrfach"}},
      {Topic::backup, "backup", {"backup", "gesichert", "sicherung", "vollständig gesichert"}},
      {Topic::imports, "imports", {"import", "zuletzt", "letzte", "scan"}},
      {Topic::metadata, "metadata", {"metadaten", "exif", "datum", "kamera", "unvollständig"}},
      {Topic::damaged, "damaged", {"beschädigt", "defekt", "kaputt", "lesbar", "fehler"}},
      {Topic::sources,
       "sources",
       {"quelle", "archiviert", "fehlt", "fehlen", "importquelle", "cloud", "onedrive", "takeout", "fotos", "ssd",
        "festplatte"}},
  };
  return rows;
}

// Needs a row for every Topic, because the search result is dereferenced without comparing it to
// end(). A new enumerator must get its row in topicTable() at the same time.
const TopicRow& rowOf(Topic topic) {
  const auto& rows = topicTable();
  return *std::find_if(rows.begin(), rows.end(), [&](const TopicRow& r) { return r.topic == topic; });
}

// The length is passed along, so the view needs no terminating zero. ICU replaces ill-formed UTF-8
// with U+FFFD, which is not a digit and so ends a number in numbers().
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

/// The numeric characters of `s` from `start` to `end` as ASCII digits: a
/// figure written in another script compares equal to the same figure in
/// ASCII digits.
std::string digitsOf(const icu::UnicodeString& s, std::int32_t start, std::int32_t end) {
  std::string out;
  // Steps by code point, since digits outside the BMP take two UTF-16 units and would otherwise be
  // looked at twice.
  for (std::int32_t i = start; i < end; i = s.moveIndex32(i, 1)) {
    const UChar32 c = s.char32At(i);
    const std::int32_t value = u_charDigitValue(c);
    // Separators fail this test and are dropped: "1.234,5" becomes "12345".
    if (u_isdigit(c) && value >= 0 && value <= 9) out += static_cast<char>('0' + value);
  }
  return out;
}

// True for a string that is entirely an integer up to 10: "10" and "007" pass, "11" does not. A
// number too long for 64 bits makes from_chars report an error and so counts as not small, which
// keeps it subject to the check.
bool isSmallInteger(const std::string& number) {
  std::int64_t value = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value);
  return ec == std::errc() && ptr == end && value <= 10;
}

}  // namespace

std::string_view ArchiveFacts::rawValue(Topic topic) { return rowOf(topic).raw; }

// Compares exactly, including case, so "Years" gives nullopt.
std::optional<ArchiveFacts::Topic> ArchiveFacts::topic(std::string_view rawValue) {
  for (const auto& row : topicTable())
    if (row.raw == rawValue) return row.topic;
  return std::nullopt;
}

// The reference points into the static table and stays valid for the whole run.
const std::vector<std::string_view>& ArchiveFacts::keywords(Topic topic) { return rowOf(topic).keywords; }

// Example: "Wie viele Videos 2023?" contains "20" and "video", so it selects years and videos.
// Because matching is by substring, a question may select more topics than it means; that only
// adds sections.
ArchiveFacts::TopicSet ArchiveFacts::topics(std::string_view question) {
  // Composed after lower-casing, so a decomposed umlaut meets the composed keyword.
  const std::string lowered = composed(lowerCased(question));
  TopicSet found;
  for (const auto& row : topicTable()) {
    // One keyword is enough, and further hits in the same row change nothing.
    const bool touched = std::any_of(row.keywords.begin(), row.keywords.end(),
                                     [&](std::string_view k) { return lowered.find(k) != std::string::npos; });
    if (touched) found.insert(row.topic);
  }
  // A question without any keyword gets the complete facts rather than the overview alone.
  if (found.empty()) found.insert(allTopics.begin(), allTopics.end());
  return found;
}

// The result has no trailing line break. LocalIntelligenceService::answer() uses this same string
// as the model's data and as the reference for the number check, so a figure left out here cannot
// back an answer.
std::string ArchiveFacts::text() const {
  std::string out;
  for (const auto& section : sections) {
    // Works as a "not the first section" test because every section adds at least its heading.
    if (!out.empty()) out += "\n\n";
    out += "## " + section.title + "\n";
    // An empty section is stated explicitly, so the reader can tell "nothing found" from "not
    // asked for".
    if (section.lines.empty()) {
      out += "- (keine Einträge)";
      continue;
    }
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
      if (i > 0) out += "\n";
      out += "- " + section.lines[i];
    }
  }
  return out;
}

// Example: "1.234,5 GB" gives "12345" and "1234", while "1.234" gives only "1234", because its
// tail has three digits. Dots and commas are treated alike, so German and English notation of the
// same figure compare equal.
std::set<std::string> ArchiveFacts::numbers(std::string_view text) {
  std::set<std::string> found;
  UErrorCode status = U_ZERO_ERROR;
  const auto input = unicode(text);
  // A match begins and ends with a digit, so the full stop after "1.234." stays outside; the
  // second alternative catches a single digit. ICU's \d covers the decimal digits of all scripts.
  // The matcher refers to `input` without copying it, so `input` must outlive it.
  icu::RegexMatcher matcher(icu::UnicodeString(u"\\d[\\d.,]*\\d|\\d"), input, 0, status);
  if (U_FAILURE(status)) return found;  // a fixed, valid pattern: does not happen
  // An error during the search ends the loop, and the numbers found up to then are returned.
  while (matcher.find(status) && U_SUCCESS(status)) {
    const std::int32_t start = matcher.start(status);
    const std::int32_t end = matcher.end(status);
    found.insert(digitsOf(input, start, end));
    // A decimal tail of one or two digits: the whole part is a figure too.
    std::int32_t separator = -1;
    // Later hits overwrite earlier ones, leaving the last separator. Looking at single UTF-16
    // units is enough here, as a surrogate never equals a dot or comma.
    for (std::int32_t i = start; i < end; ++i)
      if (input.charAt(i) == u'.' || input.charAt(i) == u',') separator = i;
    // The tail is counted in code points, so a digit stored as a surrogate pair counts once.
    // Adding the whole part lets an answer drop the decimals: facts with "14.2 GB" yield "142" and
    // "14", and "14 GB" is then supported.
    if (separator >= 0 && input.countChar32(separator + 1, end - separator - 1) <= 2)
      found.insert(digitsOf(input, start, separator));
  }
  return found;
}

// Example: with "1.234 Dateien" in the facts, an answer saying "1234" passes, "12" is reported
// unless the facts or the question contain it, and "3" passes as a small integer. Only the digits
// are compared, not what they count.
std::vector<std::string> ArchiveFacts::unsupportedNumbers(std::string_view answer, std::string_view facts,
                                                          std::string_view question) {
  // Numbers from the question count as supported so that an answer may repeat, say, the year it
  // was asked about.
  auto supported = numbers(facts);
  supported.merge(numbers(question));
  std::vector<std::string> unsupported;  // the set's order is the plain text order
  for (const auto& n : numbers(answer))
    if (!supported.contains(n) && !isSmallInteger(n)) unsupported.push_back(n);
  return unsupported;
}

// ---------------------------------------------------------------------------
// Reading the facts from the database

namespace {

// Counts rows of content, not of file, so several copies of one content count once. A NULL
// duration marks a photo, any other value a video. The year is taken in local time, so a picture
// from New Year's night falls into the year the user's clock showed.
const char* const yearsSQL =
    "SELECT strftime('%Y', m.taken_at, 'unixepoch', 'localtime') AS y,\n"
    "       SUM(CASE WHEN m.duration IS NULL THEN 1 ELSE 0 END) AS photos,\n"
    "       SUM(CASE WHEN m.duration IS NOT NULL THEN 1 ELSE 0 END) AS videos\n"
    "FROM content c JOIN metadata m ON m.content_id = c.id WHERE m.taken_at IS NOT NULL\n"
    "GROUP BY y ORDER BY y DESC";
// The LEFT JOIN also counts contents that have no metadata row at all; an inner join would leave
// them out.
const char* const undatedSQL =
    "SELECT COUNT(*) FROM content c LEFT JOIN metadata m ON m.content_id = c.id WHERE m.taken_at IS NULL";
// A content can have several files; the one with the lowest id lends its path. The path is NULL
// when no file row refers to the content.
const char* const largestVideosSQL =
    "SELECT c.size, m.duration, (SELECT rel_path FROM file WHERE content_id = c.id ORDER BY id LIMIT 1) AS p\n"
    "FROM content c JOIN metadata m ON m.content_id = c.id WHERE m.duration IS NOT NULL ORDER BY c.size DESC "
    "LIMIT ?";
// Lists every present copy, the first one included, of contents with at least two present files.
// Missing files are excluded in both places: a content with one present and one missing copy is no
// duplicate. The cap bounds the work, and beyond 50,000 rows the folder counts cover only the rows
// read.
const char* const duplicateFilesSQL =
    "SELECT f.rel_path, s.name AS source FROM file f JOIN source s ON s.id = f.source_id\n"
    "WHERE f.missing_since IS NULL AND f.content_id IN (\n"
    "    SELECT content_id FROM file WHERE missing_since IS NULL AND content_id IS NOT NULL GROUP BY content_id "
    "HAVING COUNT(*) > 1)\n"
    "LIMIT 50000";
// IS NOT also accepts a NULL detail; with <> such rows would compare as NULL and drop out of the
// count. The literal has to stay identical to the stored detail text.
const char* const undatedAnalysedSQL =
    "SELECT COUNT(*) FROM metadata m JOIN integrity i ON i.content_id = m.content_id WHERE m.taken_at IS NULL AND "
    "i.detail IS NOT 'Begleitdatei – nur Prüfsumme'";
// The duration test limits the count to photos, by the same rule as the yearly figures.
const char* const withoutCameraSQL = "SELECT COUNT(*) FROM metadata WHERE camera_model IS NULL AND duration IS NULL";
// There is no ORDER BY, so SQLite decides which undated entries serve as examples.
const char* const undatedExamplesSQL =
    "SELECT (SELECT rel_path FROM file WHERE content_id = m.content_id ORDER BY id LIMIT 1) AS p\n"
    "FROM metadata m WHERE m.taken_at IS NULL LIMIT ?";
const char* const unreadableSQL =
    "SELECT COUNT(*) FROM file WHERE availability = 'unreadable' AND missing_since IS NULL";

std::string count(std::int64_t n) { return groupedCount(n); }

/// Decimal gigabytes with one decimal and a point, whatever the locale.
std::string gigabytes(double bytes) {
  char buffer[64];
  // std::to_chars ignores the locale, so the decimal mark is a point everywhere: 1234567890 bytes
  // become "1.2".
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, bytes / 1e9, std::chars_format::fixed, 1);
  // to_chars reports an error when the digits do not fit the buffer, which takes an extremely
  // large double; byte counts from a 64-bit integer fit.
  return (ec == std::errc() ? std::string(buffer, end) : std::string("–")) + " GB";
}
std::string gigabytes(std::int64_t bytes) { return gigabytes(static_cast<double>(bytes)); }

/// Whole seconds toward zero; a duration with no such figure shows as "–".
std::string seconds(double duration) {
  // 83.9 seconds show as 83.
  const double whole = std::trunc(duration);
  // Converting a double outside the int64 range is undefined, so the range is tested first. The
  // lower bound is itself a valid int64, but the upper one is 2^63, one more than the maximum,
  // hence >=. NaN and infinity are caught by isfinite.
  if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return "–";
  return count(static_cast<std::int64_t>(whole));
}

// Empty for a content without a file row, where the path subquery yields NULL.
std::string fileNameOf(const std::optional<std::string>& path) {
  return path ? std::string(lastComponent(*path)) : std::string();
}

/// Abbreviated date with shortened time in the user's locale and time zone.
class DateText {
 public:
  std::string operator()(Date date) {
    // The formatter is created on the first call and kept, so a list of runs shares one.
    if (!format_) {
      UErrorCode status = U_ZERO_ERROR;
      // In a skeleton, "j" stands for the locale's preferred hour format, 12 or 24 hours.
      format_.reset(icu::DateFormat::createInstanceForSkeleton(u"yMMMdjmm", icu::Locale::getDefault(), status));
      if (U_FAILURE(status)) format_.reset();
      // Second attempt with the predefined styles, for when the skeleton gives no format.
      if (!format_) format_.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                                         icu::DateFormat::kShort));
    }
    if (!format_) return "–";
    icu::UnicodeString text;
    // Date holds seconds since the Unix epoch, ICU expects milliseconds.
    format_->format(date * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
  }

 private:
  std::unique_ptr<icu::DateFormat> format_;
};

/// What the fixed statements read; each part is filled only for its topic.
struct FixedRows {
  std::vector<std::string> yearLines;
  // Includes contents without a metadata row, so it can differ from undatedAnalysed.
  std::int64_t undated = 0;
  std::vector<std::string> videoLines;
  // Keyed by source name and folder. The map's key order later settles ties in topFolders().
  std::map<std::string, std::int64_t> folderCounts;
  std::int64_t undatedAnalysed = 0;
  std::int64_t withoutCamera = 0;
  std::vector<std::string> undatedExamples;
  std::int64_t unreadable = 0;
};

// The query delivers the newest year first and the lines keep that order. strftime gives NULL for
// a time it cannot convert; that group appears as "?".
void readYears(SQLiteConnection& conn, FixedRows& out) {
  for (const auto& row : conn.query(yearsSQL))
    out.yearLines.push_back(row.text("y").value_or("?") + ": " + counted(row.int64("photos").value_or(0), "Foto", "Fotos") +
                            ", " + counted(row.int64("videos").value_or(0), "Video", "Videos"));
  out.undated = conn.scalar(undatedSQL);
}

// A limit of 0 returns no rows and leaves the section empty.
void readVideos(SQLiteConnection& conn, std::int64_t limit, FixedRows& out) {
  for (const auto& row : conn.query(largestVideosSQL, limit))
    out.videoLines.push_back(fileNameOf(row.text("p")) + ": " + gigabytes(row.real("size").value_or(0.0)) + ", " +
                             seconds(row.real("duration").value_or(0.0)) + " s");
}

void readDuplicateFolders(SQLiteConnection& conn, FixedRows& out) {
  // Only the counter per folder is kept, not the rows themselves.
  conn.queryEach(duplicateFilesSQL, {}, [&](const SQLRow& row) {
    const auto path = row.text("rel_path");
    // A new key starts at 0 before the increment. The source name is part of the key so that equal
    // folder paths in two sources are counted apart.
    ++out.folderCounts[row.text("source").value_or("") + ": " + std::string(folderOf(path.value_or("")))];
  });
}

// The limit applies to the examples only; both counts cover the whole table.
void readMetadata(SQLiteConnection& conn, std::int64_t limit, FixedRows& out) {
  out.undatedAnalysed = conn.scalar(undatedAnalysedSQL);
  out.withoutCamera = conn.scalar(withoutCameraSQL);
  for (const auto& row : conn.query(undatedExamplesSQL, limit))
    out.undatedExamples.push_back(fileNameOf(row.text("p")));
}

// Fields of topics that were not chosen keep their defaults, so assistantFacts() must test the
// same topic before showing them; otherwise a 0 would pass for a real count.
FixedRows readFixedRows(SQLiteConnection& conn, const ArchiveFacts::TopicSet& topics, std::int64_t limit) {
  FixedRows out;
  if (topics.contains(Topic::years)) readYears(conn, out);
  if (topics.contains(Topic::videos)) readVideos(conn, limit, out);
  if (topics.contains(Topic::duplicates)) readDuplicateFolders(conn, out);
  if (topics.contains(Topic::metadata)) readMetadata(conn, limit, out);
  if (topics.contains(Topic::damaged)) out.unreadable = conn.scalar(unreadableSQL);
  return out;
}

// Added for every question, whatever its topics, so the totals are always available to the answer.
ArchiveFacts::Section overviewSection(const OrrinStats& s) {
  return {"Überblick",
          {"Dateien (alle Quellen): " + count(s.files), "Eindeutige Inhalte: " + count(s.contents),
           "Gesamtgröße: " + gigabytes(s.totalBytes), "Duplikatgruppen: " + count(s.duplicateGroups),
           "Beschädigte Inhalte: " + count(s.damaged), "Prüfsummenabweichungen: " + count(s.hashMismatches),
           "Dateien ohne Prüfsumme: " + count(s.unhashed), "Cloud-Platzhalter: " + count(s.placeholders),
           "Nicht mehr gefundene Dateien: " + count(s.missing)}};
}

/// The `limit` folders with the most files, ties by key.
std::vector<std::string> topFolders(const std::map<std::string, std::int64_t>& counts, std::int64_t limit) {
  std::vector<std::pair<std::string, std::int64_t>> ranked(counts.begin(), counts.end());
  // The input comes in key order and a stable sort keeps it for equal counts. With A: 3, B: 5, C:
  // 3 and a limit of 2 the result is B, A.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Expects a limit of at least 0, which assistantFacts() ensures; a negative one would turn into
  // a huge unsigned value and cut nothing.
  if (static_cast<std::uint64_t>(limit) < ranked.size()) ranked.resize(static_cast<std::size_t>(limit));
  std::vector<std::string> lines;
  for (const auto& [key, n] : ranked) lines.push_back(key + ": " + counted(n, "Datei", "Dateien"));
  return lines;
}

// The formatter comes by reference because it is filled on first use; a copy per line would lose
// that.
std::string importLine(const ImportRunSummary& run, DateText& date) {
  return date(run.startedAt) + " aus " + run.sourceName + " (" + run.status + "): " + count(run.copied) +
         " kopiert, " + counted(run.duplicates, "Duplikat", "Duplikate") + ", " + count(run.renamed) + " umbenannt, " +
         count(run.failed) + " Fehler";
}

std::string damagedLine(const ContentSummary& c) {
  return c.fileName + ": " + (c.integrity ? std::string(title(*c.integrity)) : std::string("?")) + " – " +
         c.integrityDetail.value_or("");
}

std::string coverageLine(const Source& source, const CoverageReport& r) {
  return source.name + " (" + std::string(title(source.kind)) + "): " + counted(r.total, "Datei", "Dateien") + ", " +
         count(r.archived) + " im Archiv, " + count(r.likelyArchived) + " wahrscheinlich im Archiv, " +
         count(r.missing) + " noch nicht archiviert (" + gigabytes(r.missingBytes) + ")";
}

// The section builders below read records through the database's public
// methods, each of which takes the lock on its own.

ArchiveFacts::Section backupSection(OrrinDatabase& db, const std::vector<Source>& sources) {
  // Contents without backup are derived by subtraction, so the second and third line add up to the
  // first.
  const auto report = db.backupReport();
  std::vector<std::string> lines{"Inhalte im NAS-Archiv: " + count(report.archiveContents),
                                 "Davon im Backup gesichert: " + count(report.backedUp),
                                 "Ohne Backup: " + count(report.archiveContents - report.backedUp) + " (" +
                                     gigabytes(report.notBackedUpBytes) + ")"};
  // Depends on the configured sources, not on the counts: it tells an archive without any backup
  // source from one whose backup is merely behind.
  if (std::none_of(sources.begin(), sources.end(), [](const Source& s) { return s.kind == SourceKind::backup; }))
    lines.push_back("Es ist kein unabhängiges Backup eingerichtet.");
  for (const auto& source : sources) {
    if (source.kind != SourceKind::applePhotos) continue;
    const auto status = db.photosArchiveStatus(source.id);
    lines.push_back(source.name + ": " + count(status.complete) + " von " + count(status.assets) +
                    " Assets vollständig archiviert, Bearbeitungen " + count(status.editsComplete) + " von " +
                    count(status.withEdits));
  }
  return {"Sicherungsstand", std::move(lines)};
}

// Returns both sections in the order in which they are shown, imports first. One DateText serves
// both loops.
std::array<ArchiveFacts::Section, 2> importSections(OrrinDatabase& db, const std::vector<Source>& sources,
                                                    std::int64_t limit) {
  DateText date;
  std::vector<std::string> imports;
  for (const auto& run : db.importRuns(limit)) imports.push_back(importLine(run, date));
  // A scan run carries only its source's id, so names are looked up here; a run whose source is
  // not in the list shows "?".
  std::map<std::int64_t, std::string> names;
  for (const auto& source : sources) names.emplace(source.id, source.name);
  std::vector<std::string> scans;
  for (const auto& run : db.scanRuns(std::nullopt, limit)) {
    const auto name = names.find(run.sourceID);
    scans.push_back(date(run.startedAt) + " " + (name == names.end() ? std::string("?") : name->second) + " (" +
                    run.status + "): " + counted(run.filesSeen, "Datei", "Dateien"));
  }
  return {ArchiveFacts::Section{"Letzte Importe", std::move(imports)},
          ArchiveFacts::Section{"Letzte Scans", std::move(scans)}};
}

ArchiveFacts::Section damagedSection(OrrinDatabase& db, std::int64_t unreadable, std::int64_t limit) {
  // Half the size rounded up is compared with the limit, which means the same as 2 * limit < size
  // without the multiplication. With a limit of 3, seven problems give 3 < 4 and are cut to 6,
  // while six give 3 < 3 and all stay.
  auto problems = db.integrityProblems();
  // Twice the limit, without overflowing for a huge one.
  if (static_cast<std::uint64_t>(limit) < problems.size() / 2 + problems.size() % 2)
    problems.resize(2 * static_cast<std::size_t>(limit));
  // This count is of files, while the lines after it are contents. It is present even at 0, so the
  // section is never empty.
  std::vector<std::string> lines{"Nicht lesbare Dateien: " + count(unreadable)};
  for (const auto& content : problems) lines.push_back(damagedLine(content));
  return {"Beschädigte oder nicht lesbare Dateien", std::move(lines)};
}

// Sources that are not import sources are skipped; if none remains, text() prints the placeholder
// for an empty section.
ArchiveFacts::Section sourcesSection(OrrinDatabase& db, const std::vector<Source>& sources) {
  std::vector<std::string> lines;
  for (const auto& source : sources)
    if (isImportSource(source.kind)) lines.push_back(coverageLine(source, db.coverage(source.id)));
  return {"Importquellen und Archivstand", std::move(lines)};
}

}  // namespace

// The overview comes first, then the chosen topics in declaration order. With a limit of 0 the
// limited lists are empty, but counts and headings remain.
ArchiveFacts OrrinDatabase::assistantFacts(const ArchiveFacts::TopicSet& topics, std::int64_t limit) {
  // A negative limit would lift SQLite's LIMIT altogether.
  limit = std::max<std::int64_t>(limit, 0);
  const auto chosen = [&](Topic t) { return topics.contains(t); };

  // Every read happens under one hold of the lock, so the facts show one
  // state of the archive even while a job writes.
  return locked([&] {
    // stats(), sources() and the section builders take the lock again while it is already held, so
    // this relies on a lock that the same thread may take repeatedly.
    const auto overall = stats();
    const auto sourceList = sources();
    // Runs all fixed statements at once; the blocks below only format these rows or call public
    // methods.
    const FixedRows fixed = readFixedRows(conn_, topics, limit);

    ArchiveFacts facts;
    auto& sections = facts.sections;
    sections.push_back(overviewSection(overall));
    if (chosen(Topic::years)) {
      // Copied because `fixed` is const and one more line is appended.
      auto lines = fixed.yearLines;
      lines.push_back("Ohne Aufnahmedatum: " + count(fixed.undated));
      sections.push_back({"Eindeutige Fotos und Videos je Aufnahmejahr", std::move(lines)});
    }
    if (chosen(Topic::videos)) sections.push_back({"Größte Videos", fixed.videoLines});
    if (chosen(Topic::duplicates))
      sections.push_back({"Ordner mit den meisten Duplikat-Dateien", topFolders(fixed.folderCounts, limit)});
    if (chosen(Topic::backup)) sections.push_back(backupSection(*this, sourceList));
    if (chosen(Topic::imports))
      for (auto& section : importSections(*this, sourceList, limit)) sections.push_back(std::move(section));
    if (chosen(Topic::metadata)) {
      std::vector<std::string> lines{"Inhalte ohne Aufnahmedatum: " + count(fixed.undatedAnalysed),
                                     "Fotos ohne Kameraangabe: " + count(fixed.withoutCamera)};
      for (const auto& name : fixed.undatedExamples) lines.push_back("Beispiel ohne Datum: " + name);
      sections.push_back({"Unvollständige Metadaten", std::move(lines)});
    }
    if (chosen(Topic::damaged)) sections.push_back(damagedSection(*this, fixed.unreadable, limit));
    if (chosen(Topic::sources)) sections.push_back(sourcesSection(*this, sourceList));
    return facts;
  });
}

}  // namespace orrin
