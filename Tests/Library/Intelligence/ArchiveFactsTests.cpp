/*
 * Covers the facts given to an assistant: choosing topics from a question, collecting sections
 * from the database, rendering them as text, and finding figures in an answer that nothing
 * supports. The first tests need no database and work from tables of inputs and expected results.
 * The database tests start from an empty fixture or from `SeededFactsTest`, whose constructor
 * builds one archive that several tests share. Its counts depend on each other, so one more seeded
 * file changes expectations in several sections.
 */
#include <gtest/gtest.h>

#include "Intelligence/ArchiveFacts.hpp"
#include "Support/DatabaseFixture.hpp"

using namespace orrin;
using namespace orrin::test;

namespace {

using Topic = ArchiveFacts::Topic;
using Topics = ArchiveFacts::TopicSet;
using Strings = std::vector<std::string>;

const Topics everyTopic(ArchiveFacts::allTopics.begin(), ArchiveFacts::allTopics.end());

// --- Topics of a question ----------------------------------------------------

TEST(ArchiveFactsTopics, KeywordsOfTheLowerCasedQuestion) {
  struct Case {
    std::string question;
    Topics expected;
  };
  // One question may select several topics, as the first case does. A question without a keyword,
  // even an empty one, selects every topic rather than none.
  const std::vector<Case> cases{
      {"Wie viele Fotos fehlen aus 2019?", {Topic::years, Topic::sources}},
      {"Gab es Fehler?", {Topic::damaged}},
      {"Was ist gesichert?", {Topic::backup}},
      {"Wo liegen DUPLIKATE?", {Topic::duplicates}},
      {"Welche Videos sind am größten?", {Topic::videos}},
      {"Was kam zuletzt?", {Topic::imports}},
      {"Welche Kamera?", {Topic::metadata}},
      // Precomposed, decomposed and upper-case decomposed umlaut alike.
      {"Ist etwas beschädigt?", {Topic::damaged}},
      {"Ist etwas bescha\u0308digt?", {Topic::damaged}},
      {"IST ETWAS BESCHA\u0308DIGT?", {Topic::damaged}},
      {"Hallo", everyTopic},
      {"", everyTopic},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveFacts::topics(c.question), c.expected) << c.question;
}

TEST(ArchiveFactsTopics, RawValuesRoundTrip) {
  for (const auto topic : ArchiveFacts::allTopics)
    EXPECT_EQ(ArchiveFacts::topic(ArchiveFacts::rawValue(topic)), topic);
  // The round trip would still pass if a topic's text were changed, so one value is fixed
  // literally.
  EXPECT_EQ(ArchiveFacts::rawValue(Topic::damaged), "damaged");
  EXPECT_EQ(ArchiveFacts::topic("Years"), std::nullopt);
}

// --- Rendering -----------------------------------------------------------------

TEST(ArchiveFactsText, BlocksWithMarkersAndEmptySections) {
  EXPECT_EQ(ArchiveFacts{}.text(), "");
  // Sections are separated by a blank line with no newline at the end, and a section without lines
  // gets a placeholder instead of a bare heading.
  const ArchiveFacts facts{{{"T", {"A", "B"}}, {"U", {}}}};
  EXPECT_EQ(facts.text(), "## T\n- A\n- B\n\n## U\n- (keine Einträge)");
}

// --- Numbers -------------------------------------------------------------------

TEST(ArchiveFactsNumbers, DigitStringsWithDecimalTails) {
  struct Case {
    std::string text;
    std::set<std::string> expected;
  };
  // Separators inside a figure are dropped, so "3,5" gives "35"; a short last group is also read
  // as a decimal tail and cut off, which adds "3". The three digits in "1.000" count as a
  // thousands group, so only "1000" results. "2.0.1" gives "201" and, without its tail, "20". The
  // full stop after "7." adds nothing.
  const std::vector<Case> cases{
      {"12 Dateien, 3,5 GB, 1.000 Fotos", {"12", "35", "3", "1000"}},
      {"Version 2.0.1", {"201", "20"}},
      {"1.234,56 und 12.75", {"123456", "1234", "1275", "12"}},
      {"Ende 7. und 5,,5", {"7", "55", "5"}},
      {"keine Ziffern", {}},
      // Other scripts' digits count as the same figures.
      {"\u0661\u0662 Dateien, \u0663,\u0665 GB", {"12", "35", "3"}},
      {"Jahr \u0968\u0966\u0967\u096F", {"2019"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveFacts::numbers(c.text), c.expected) << c.text;
}

TEST(ArchiveFactsNumbers, UnsupportedFiguresOfAnAnswer) {
  struct Case {
    std::string answer, facts, question;
    Strings expected;
  };
  // Figures up to 10 need no support, and leading zeros do not change that: "007" passes, "11"
  // does not. Larger ones must occur in the facts or the question. "2,5" matches "2.5" because
  // both reduce to "25". Results are in text order, which puts "100" before "25". The 23-digit
  // cases exceed any 64-bit integer, so figures have to be compared as text.
  const std::vector<Case> cases{
      {"Es sind 7 Videos und 4711 Fotos.", "- Fotos: 4711", "", {}},
      {"Es sind 7 Videos und 4711 Fotos.", "- Fotos: 4710", "", {"4711"}},
      {"Es sind 10 Dateien.", "", "", {}},
      {"Es sind 11 Dateien.", "", "", {"11"}},
      {"Es sind 007 Dateien.", "", "", {}},
      {"Im Jahr 2019 fehlen 25.", "", "Was fehlt aus 2019?", {"25"}},
      {"25 oder 100 oder 4711", "", "", {"100", "25", "4711"}},
      {"Es sind 2,5 GB.", "- Größe: 2.5 GB", "", {}},
      {"12345678901234567890123", "", "", {"12345678901234567890123"}},
      {"12345678901234567890123", "x 12345678901234567890123", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ArchiveFacts::unsupportedNumbers(c.answer, c.facts, c.question), c.expected) << c.answer;
}

// --- Facts read from the database -------------------------------------------

class AssistantFactsTest : public DatabaseTest {
 protected:
  // The pointer refers into `facts` and is valid only as long as that object. A missing title
  // records a failure without ending the test, so callers must handle null.
  const ArchiveFacts::Section* section(const ArchiveFacts& facts, const std::string& title) {
    for (const auto& s : facts.sections)
      if (s.title == title) return &s;
    ADD_FAILURE() << "no section " << title;
    return nullptr;
  }

  // Returns a copy, so it may be called on a temporary result. A missing section gives an empty
  // list after the failure is recorded.
  Strings lines(const ArchiveFacts& facts, const std::string& title) {
    const auto* s = section(facts, title);
    return s ? s->lines : Strings{};
  }

  /// A hashed file of the given size; returns its content.
  std::int64_t file(std::int64_t sourceID, const std::string& relPath, std::uint8_t fill, std::int64_t size = 100) {
    return contentOf(hashedFile(sourceID, relPath, digest(fill), size));
  }
};

TEST_F(AssistantFactsTest, EmptyDatabaseWithEveryTopic) {
  // Count lines stay and show zero, while pure lists fall back to the placeholder. The hint about
  // a missing backup appears because no source of that kind exists.
  EXPECT_EQ(db.assistantFacts(everyTopic, 5).text(),
            "## Überblick\n"
            "- Dateien (alle Quellen): 0\n"
            "- Eindeutige Inhalte: 0\n"
            "- Gesamtgröße: 0.0 GB\n"
            "- Duplikatgruppen: 0\n"
            "- Beschädigte Inhalte: 0\n"
            "- Prüfsummenabweichungen: 0\n"
            "- Dateien ohne Prüfsumme: 0\n"
            "- Cloud-Platzhalter: 0\n"
            "- Nicht mehr gefundene Dateien: 0\n"
            "\n"
            "## Eindeutige Fotos und Videos je Aufnahmejahr\n"
            "- Ohne Aufnahmedatum: 0\n"
            "\n"
            "## Größte Videos\n"
            "- (keine Einträge)\n"
            "\n"
            "## Ordner mit den meisten Duplikat-Dateien\n"
            "- (keine Einträge)\n"
            "\n"
            "## Sicherungsstand\n"
            "- Inhalte im NAS-Archiv: 0\n"
            "- Davon im Backup gesichert: 0\n"
            "- Ohne Backup: 0 (0.0 GB)\n"
            "- Es ist kein unabhängiges Backup eingerichtet.\n"
            "\n"
            "## Letzte Importe\n"
            "- (keine Einträge)\n"
            "\n"
            "## Letzte Scans\n"
            "- (keine Einträge)\n"
            "\n"
            "## Unvollständige Metadaten\n"
            "- Inhalte ohne Aufnahmedatum: 0\n"
            "- Fotos ohne Kameraangabe: 0\n"
            "\n"
            "## Beschädigte oder nicht lesbare Dateien\n"
            "- Nicht lesbare Dateien: 0\n"
            "\n"
            "## Importquellen und Archivstand\n"
            "- (keine Einträge)");
  // The overview does not depend on a topic; an empty set still yields it and nothing else.
  const auto overviewOnly = db.assistantFacts({}, 5);
  ASSERT_EQ(overviewOnly.sections.size(), 1u);
  EXPECT_EQ(overviewOnly.sections[0].title, "Überblick");
}

class SeededFactsTest : public AssistantFactsTest {
 protected:
  // These initializers run before the constructor body, in declaration order, so all four sources
  // exist when the body adds files to them.
  std::int64_t photos = addFolder(SourceKind::applePhotos, "Fotos");
  std::int64_t nas = addFolder(SourceKind::nas, "NAS");
  std::int64_t drive = addFolder(SourceKind::oneDrive, "OneDrive");
  std::int64_t backup = addFolder(SourceKind::backup, "Sicherung");

  SeededFactsTest() {
    MediaMetadata dated;
    dated.takenAt = 1557489600;  // 2019-05-10 12:00 UTC: 2019 in every zone
    dated.cameraModel = "X100";
    // Content 1 has four files: two in the NAS, one in the cloud and one in the backup. It is the
    // only content that is backed up.
    const auto a = file(nas, "2019/05/a.jpg", 1);
    file(nas, "2019/05/a-copy.jpg", 1);
    file(drive, "Bilder/a.jpg", 1);
    file(backup, "2019/05/a.jpg", 1);
    db.saveAnalysis(a, dated, IntegrityStatus::ok, std::nullopt);

    MediaMetadata video;
    video.takenAt = 1593604800;  // 2020-07-01 12:00 UTC
    video.duration = 12.9;
    db.saveAnalysis(file(nas, "2020/clip.mov", 2, 1'234'000'000), video, IntegrityStatus::ok, std::nullopt);

    // The note marks this as a companion file, which the metadata section treats differently from
    // a photo that lacks a date.
    db.saveAnalysis(file(nas, "misc/notes.txt", 3), MediaMetadata{}, IntegrityStatus::ok,
                    "Begleitdatei – nur Prüfsumme");
    db.saveAnalysis(file(drive, "Bilder/b.jpg", 4), MediaMetadata{}, IntegrityStatus::truncated, "Ende fehlt");
    // Content 5 lies once in the NAS and once in the cloud, so it is duplicated across sources but
    // forms no duplicate group within the NAS. It is saved without metadata and without a note.
    const auto c = file(nas, "2018/c.jpg", 5);
    file(drive, "Alt/c.jpg", 5);
    db.saveAnalysis(c, std::nullopt, IntegrityStatus::undecodable, std::nullopt);

    const auto run = db.recordRun(drive, "completed");
    // These three files get no checksum. One is then marked unreadable and one a placeholder,
    // which leaves `Neu/y.jpg` as the single file counted as lacking a checksum.
    db.upsertFiles({entry("Bilder/x.jpg"), entry("Neu/y.jpg"), entry("Neu/z.jpg")}, drive, run);
    db.markUnreadable(idOf(drive, "Bilder/x.jpg"), "E/A-Fehler");
    db.markPlaceholder(idOf(drive, "Neu/z.jpg"));

    const auto importRun = db.beginImportRun(drive, nas);
    db.finishImportRun(importRun, "completed", ImportCounts{.copied = 2, .duplicates = 1});
    // Added last so that the newest scan is a known one with exactly one file.
    scan(drive, {entry("Neu/y.jpg")});
  }
};

TEST_F(SeededFactsTest, SectionsHoldTheCountsOfTheArchive) {
  const auto facts = db.assistantFacts(everyTopic, 3);
  Strings titles;
  for (const auto& s : facts.sections) titles.push_back(s.title);
  EXPECT_EQ(titles, (Strings{"Überblick", "Eindeutige Fotos und Videos je Aufnahmejahr", "Größte Videos",
                             "Ordner mit den meisten Duplikat-Dateien", "Sicherungsstand", "Letzte Importe",
                             "Letzte Scans", "Unvollständige Metadaten", "Beschädigte oder nicht lesbare Dateien",
                             "Importquellen und Archivstand"}));

  // 12 present files: 1,234,000,000 bytes of video and 11 files of 100 bytes;
  // one content has two copies within the NAS (a group of Duplikate › Exakt).
  EXPECT_EQ(lines(facts, "Überblick"),
            (Strings{"Dateien (alle Quellen): 12", "Eindeutige Inhalte: 5", "Gesamtgröße: 1.2 GB",
                     "Duplikatgruppen: 1", "Beschädigte Inhalte: 2", "Prüfsummenabweichungen: 0",
                     "Dateien ohne Prüfsumme: 1", "Cloud-Platzhalter: 1", "Nicht mehr gefundene Dateien: 0"}));
  // The years run from newest to oldest. The three undated contents are `notes.txt`, `b.jpg` and
  // `c.jpg`; unlike the metadata section, this count includes the companion file.
  EXPECT_EQ(lines(facts, "Eindeutige Fotos und Videos je Aufnahmejahr"),
            (Strings{"2020: 0 Fotos, 1 Video", "2019: 1 Foto, 0 Videos", "Ohne Aufnahmedatum: 3"}));
  // Seconds are cut, not rounded: 12.9 becomes 12.
  EXPECT_EQ(lines(facts, "Größte Videos"), (Strings{"clip.mov: 1.2 GB, 12 s"}));
  // Equal counts in ascending key order; the limit cuts the fourth and fifth folder.
  EXPECT_EQ(lines(facts, "Ordner mit den meisten Duplikat-Dateien"),
            (Strings{"NAS: 2019/05: 2 Dateien", "NAS: 2018: 1 Datei", "OneDrive: Alt: 1 Datei"}));
  // The NAS holds contents 1, 2, 3 and 5. Only content 1 is also in the backup, so three remain,
  // and the video accounts for nearly all of their 1.2 GB.
  EXPECT_EQ(lines(facts, "Sicherungsstand"),
            (Strings{"Inhalte im NAS-Archiv: 4", "Davon im Backup gesichert: 1", "Ohne Backup: 3 (1.2 GB)",
                     "Fotos: 0 von 0 Assets vollständig archiviert, Bearbeitungen 0 von 0"}));
  // The companion file is left out of the undated count, not of the camera count.
  const auto metadata = lines(facts, "Unvollständige Metadaten");
  ASSERT_EQ(metadata.size(), 4u);
  // The one undated content is `b.jpg`; `c.jpg` has no metadata saved and enters neither count.
  // The examples below do include the companion file, and they are compared as a set so that their
  // order is left open.
  EXPECT_EQ(metadata[0], "Inhalte ohne Aufnahmedatum: 1");
  EXPECT_EQ(metadata[1], "Fotos ohne Kameraangabe: 2");
  EXPECT_EQ((std::set<std::string>{metadata[2], metadata[3]}),
            (std::set<std::string>{"Beispiel ohne Datum: b.jpg", "Beispiel ohne Datum: notes.txt"}));
  // The unreadable file appears only in the count, while damaged contents are listed by name.
  // Without a note the line keeps its dash and trailing space.
  EXPECT_EQ(lines(facts, "Beschädigte oder nicht lesbare Dateien"),
            (Strings{"Nicht lesbare Dateien: 1", "b.jpg: Unvollständig – Ende fehlt", "c.jpg: Nicht dekodierbar – "}));
  // The NAS and the backup are not listed as import sources. Of the six cloud files, `a.jpg` and
  // `c.jpg` share content with the NAS; `b.jpg` and the three unhashed files do not, and their 400
  // bytes round to 0.0 GB.
  EXPECT_EQ(lines(facts, "Importquellen und Archivstand"),
            (Strings{"Fotos (Apple Fotos): 0 Dateien, 0 im Archiv, 0 wahrscheinlich im Archiv, "
                     "0 noch nicht archiviert (0.0 GB)",
                     "OneDrive (OneDrive): 6 Dateien, 2 im Archiv, 0 wahrscheinlich im Archiv, "
                     "4 noch nicht archiviert (0.0 GB)"}));

  // Dates follow the user's locale: only what comes after them is fixed.
  const auto imports = lines(facts, "Letzte Importe");
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_TRUE(imports[0].ends_with(" aus OneDrive (completed): 2 kopiert, 1 Duplikat, 0 umbenannt, 0 Fehler"))
      << imports[0];
  // Together with the check above, this requires some date text in front without fixing its
  // format.
  EXPECT_FALSE(imports[0].starts_with(" aus")) << imports[0];
  const auto scans = lines(facts, "Letzte Scans");
  ASSERT_EQ(scans.size(), 3u);
  EXPECT_TRUE(scans[0].ends_with(" OneDrive (completed): 1 Datei")) << scans[0];
}

TEST_F(SeededFactsTest, LimitCapsTheListsButNotTheCounts) {
  struct Case {
    std::int64_t limit;
    std::size_t videos, folders, imports, scans, metadata, damaged;
  };
  // Counts lines: metadata 2, damaged 1; the damaged list takes twice the limit.
  for (const auto& c : {Case{0, 0, 0, 0, 0, 2, 1}, Case{1, 1, 1, 1, 1, 3, 3}, Case{-1, 0, 0, 0, 0, 2, 1}}) {
    const auto facts = db.assistantFacts(everyTopic, c.limit);
    EXPECT_EQ(lines(facts, "Größte Videos").size(), c.videos) << c.limit;
    EXPECT_EQ(lines(facts, "Ordner mit den meisten Duplikat-Dateien").size(), c.folders) << c.limit;
    EXPECT_EQ(lines(facts, "Letzte Importe").size(), c.imports) << c.limit;
    EXPECT_EQ(lines(facts, "Letzte Scans").size(), c.scans) << c.limit;
    EXPECT_EQ(lines(facts, "Unvollständige Metadaten").size(), c.metadata) << c.limit;
    EXPECT_EQ(lines(facts, "Beschädigte oder nicht lesbare Dateien").size(), c.damaged) << c.limit;
    // Years and backup state are counts, not lists: two years plus the undated line, and four
    // backup lines, at any limit.
    EXPECT_EQ(lines(facts, "Eindeutige Fotos und Videos je Aufnahmejahr").size(), 3u) << c.limit;
    EXPECT_EQ(lines(facts, "Sicherungsstand").size(), 4u) << c.limit;
  }
}

TEST_F(SeededFactsTest, OnlyTheChosenTopicsInTopicOrder) {
  // The topics are given in reverse to show that the order of the request does not affect the
  // order of the sections.
  const auto facts = db.assistantFacts({Topic::sources, Topic::backup}, 5);
  Strings titles;
  for (const auto& s : facts.sections) titles.push_back(s.title);
  EXPECT_EQ(titles, (Strings{"Überblick", "Sicherungsstand", "Importquellen und Archivstand"}));
}

TEST_F(AssistantFactsTest, VideoWithoutFilesKeepsItsLine) {
  const auto archive = addFolder(SourceKind::nas, "NAS");
  MediaMetadata video;
  video.duration = 3.7;
  const auto content = file(archive, "v.mov", 9, 2'500'000'000);
  db.saveAnalysis(content, video, IntegrityStatus::ok, std::nullopt);
  // Forgetting the file leaves its content behind. The name comes from a file, so the line starts
  // with an empty name but keeps size and duration, with 3.7 seconds cut to 3.
  db.forgetRemovedFile(idOf(archive, "v.mov"));
  EXPECT_EQ(lines(db.assistantFacts({Topic::videos}, 5), "Größte Videos"), (Strings{": 2.5 GB, 3 s"}));
}

}  // namespace
