/*
 * Checks the duplicates pane in two layers: pure functions for figures, orderings and texts are
 * fed hand-built records, then the pane runs on a temporary folder tree with a real database,
 * files and jobs. The pane tests follow one order. Sources and files are seeded through the
 * fixture's own database handle, startModel() closes that handle and opens the model on the same
 * database, and showView() builds the pane and waits for its first load. Tests then press widgets
 * found by object name, answer the modal confirmation, and compare the sentence left by the job,
 * the trash folder and the files on disk. Loads and jobs answer through the event queue, so state
 * is awaited with waitFor() or drain() before it is read.
 */
#include <QAbstractItemModelTester>
#include <QHelpEvent>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <limits>

#include "AppFixture.hpp"
#include "ModelTestWarnings.hpp"
#include "Database/SQLite.hpp"
#include "Formatting.hpp"
#include "HashEngine/FileHasher.hpp"
#include "QtConversions.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/MediaFixtures.hpp"
#include "Views/Shell/Components.hpp"
#include "Views/Archive/DuplicatesFigures.hpp"
#include "Views/Archive/DuplicatesView.hpp"
#include "Views/Archive/DuplicateCopies.hpp"

/// Failing comparisons show the texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace orrin;
using namespace orrin::test;
namespace fs = std::filesystem;
namespace Figures = orrin::DuplicatesFigures;
using Verdict = CleanupDecision::Verdict;
using Mode = DuplicatesView::Mode;

// --- Figures and orderings ---------------------------------------------------------------

namespace {

// Decimal, like the texts checked below: 2000 bytes read "2 KB", and two places of 12 * MB read
// "24 MB".
constexpr std::int64_t MB = 1'000'000;

// The defaults give an intact copy of 5 MB of content 1, so copies built from id, source and kind
// alone form one group of equal content. Tests that need separate groups must pass a contentID.
FileLocation copy(std::int64_t id, std::int64_t sourceID, SourceKind kind, std::int64_t size = 5 * MB,
                  bool mismatch = false, std::optional<std::int64_t> contentID = 1) {
  return {.id = id, .sourceID = sourceID, .sourceKind = kind, .size = size, .contentID = contentID,
          .hashMismatch = mismatch};
}

// Leaves contentID and keeperID at their defaults. That is enough for sums, orders and texts; a
// test that follows a version to its keeper has to set both itself.
CleanupDecision decision(Verdict verdict, double score, std::int64_t size = 0, bool archive = false,
                         bool backup = false) {
  return {.member = {.score = score, .size = size, .inArchive = archive, .inBackup = backup}, .verdict = verdict};
}

// Keeps the order of the input, so a comparison with a literal list checks the sorting as well as
// the membership.
std::vector<std::int64_t> ids(const std::vector<FileLocation>& copies) {
  std::vector<std::int64_t> found;
  for (const auto& c : copies) found.push_back(c.id);
  return found;
}

}  // namespace

// A version frees its size once for each of the two places that hold it: 12 MB in archive and
// backup give 24 MB, in the backup alone 12 MB, and in neither 0.
TEST(DuplicatesFigures, FreedCountsEachPlaceOfARemovedVersionAndSaturates) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The verdict plays no part in the sum: the kept version of 3 bytes in the archive counts once
  // and the removed one of 4 bytes twice, 3 + 8 = 11. A caller therefore has to pass just the
  // versions that are to go. In the last row the true sum exceeds the 64-bit range and has to stop
  // at its maximum instead of wrapping to a negative number.
  const std::vector<std::pair<std::vector<CleanupDecision>, std::int64_t>> cases{
      {{}, 0},
      {{decision(Verdict::remove, 1, 12 * MB, true, true)}, 24 * MB},
      {{decision(Verdict::remove, 1, 12 * MB, false, true)}, 12 * MB},
      {{decision(Verdict::remove, 1, 12 * MB)}, 0},
      {{decision(Verdict::keep, 1, 3, true), decision(Verdict::remove, 1, 4, true, true)}, 11},
      {{decision(Verdict::remove, 1, max, true, true), decision(Verdict::remove, 1, 1, true)}, max},
  };
  for (const auto& [decisions, bytes] : cases) EXPECT_EQ(Figures::freed(decisions), bytes);
}

// Each archive or backup keeps one intact copy and the sizes of its other intact copies add up.
// Three copies of 5 MB in one archive give 10 MB; two in the archive and two in the backup give 5
// + 5. One copy in each store gives nothing, and neither do the photo library and the external
// folder, however many copies they hold.
TEST(DuplicatesFigures, ReclaimableCountsIntactCopiesBesideTheKeeperInEachArchiveOrBackup) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // In the row with the damaged first copy, the keeper is id 2 with 5 MB, so id 3 with its 2 MB is
  // what can go. A keeper chosen by size would give 5 MB instead. The last row adds two surplus
  // copies of the largest size and expects the sum to stop at the maximum.
  const std::vector<std::pair<std::vector<FileLocation>, std::int64_t>> cases{
      {{}, 0},
      {{copy(1, 1, SourceKind::nas), copy(2, 2, SourceKind::backup)}, 0},
      {{copy(1, 1, SourceKind::nas), copy(2, 1, SourceKind::nas), copy(3, 1, SourceKind::nas)}, 10 * MB},
      {{copy(1, 1, SourceKind::nas), copy(2, 1, SourceKind::nas), copy(3, 2, SourceKind::backup),
        copy(4, 2, SourceKind::backup)},
       10 * MB},
      {{copy(1, 3, SourceKind::applePhotos), copy(2, 3, SourceKind::applePhotos), copy(3, 4, SourceKind::externalArchive),
        copy(4, 4, SourceKind::externalArchive)},
       0},
      // A damaged copy is not taken, and none is taken beside a damaged keeper.
      {{copy(1, 1, SourceKind::nas), copy(2, 1, SourceKind::nas, 5 * MB, true)}, 0},
      {{copy(1, 1, SourceKind::nas, 5 * MB, true), copy(2, 1, SourceKind::nas), copy(3, 1, SourceKind::nas, 2 * MB)},
       2 * MB},
      {{copy(1, 1, SourceKind::nas, max), copy(2, 1, SourceKind::nas, max), copy(3, 1, SourceKind::nas, max)}, max},
  };
  for (const auto& [copies, bytes] : cases) EXPECT_EQ(Figures::reclaimable(copies), bytes);
}

// Three things must hold together: the copy is damaged, it lies in an archive or backup, and both
// an archive and a backup hold an intact copy of the group. The rows break one condition at a
// time; the last one shows that the rule also serves a damaged copy inside the backup.
TEST(DuplicatesFigures, ADamagedCopyIsOfferedForTheTrashOnlyWhileArchiveAndBackupHoldItsContent) {
  const auto damaged = copy(1, 1, SourceKind::nas, 1, true);
  const auto intact = copy(2, 1, SourceKind::nas);
  const auto saved = copy(3, 2, SourceKind::backup);
  const auto savedDamaged = copy(4, 2, SourceKind::backup, 1, true);
  const auto inFolder = copy(5, 3, SourceKind::externalArchive, 1, true);
  // `group` is what the rule may look at and `copy` the member it is asked about, so one group can
  // be used for several questions.
  struct Case {
    std::vector<FileLocation> group;
    FileLocation copy;
    bool trashable;
  };
  const Case cases[] = {
      {{damaged, intact, saved}, damaged, true},
      {{damaged, intact, savedDamaged}, damaged, false},  // the backup holds no intact copy
      {{damaged, saved}, damaged, false},                 // nor the archive
      {{damaged, intact, saved}, intact, false},          // intact copies are no damaged ones
      {{inFolder, intact, saved}, inFolder, false},       // sources are never touched
      {{damaged, intact, saved, savedDamaged}, savedDamaged, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Figures::damagedTrashable(c.group, c.copy), c.trashable) << c.copy.id;
}

// A damaged copy explains why a group with two files offers nothing, so its path and store go into
// the sentence. Without a damaged copy the general sentence is used, also for an empty group.
TEST(DuplicatesFigures, NothingToRemoveNamesTheDamagedCopyThatStays) {
  auto damaged = copy(7, 1, SourceKind::nas, 1, true);
  damaged.relPath = "2023/a.jpg";
  damaged.sourceName = "Archiv";
  auto intact = copy(8, 1, SourceKind::nas);
  intact.sourceName = "Archiv";
  EXPECT_EQ(Figures::nothingToRemove({damaged, intact}),
            "Nichts gelöscht: „2023/a.jpg“ in „Archiv“ ist seit der Prüfung verändert und zählt nicht als Kopie.");
  EXPECT_EQ(Figures::nothingToRemove({intact, copy(9, 2, SourceKind::backup)}),
            "Keine löschbaren Kopien – je Speicherort liegt nur noch eine.");
  EXPECT_EQ(Figures::nothingToRemove({}), "Keine löschbaren Kopien – je Speicherort liegt nur noch eine.");
}

// Smallest refers to the id, not the size: of 9, 4 and 7 the lowest is 4, but it is damaged, so 7
// stays. A group with damaged copies alone has no keeper, and callers must handle the empty
// result.
TEST(DuplicatesFigures, TheKeeperIsTheSmallestIntactCopy) {
  const std::vector<std::pair<std::vector<FileLocation>, std::optional<std::int64_t>>> cases{
      {{}, std::nullopt},
      {{copy(9, 1, SourceKind::nas), copy(4, 1, SourceKind::nas, 1, true), copy(7, 1, SourceKind::nas)}, 7},
      {{copy(9, 1, SourceKind::nas, 1, true), copy(4, 1, SourceKind::nas, 1, true)}, std::nullopt},
  };
  for (const auto& [copies, keeper] : cases) EXPECT_EQ(Figures::keeperID(copies), keeper);
}

// Keys match exactly, case included: "Cleanup.start" is not "cleanup.start" and comes back
// unchanged. An action without a title is thus still readable in the log.
TEST(DuplicatesFigures, CleanupActionsReadInGermanAndOthersStayAsStored) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"cleanup.start", "Bereinigung gestartet"}, {"cleanup.remove", "Version entfernt"},
      {"cleanup.skipped", "Übersprungen"},        {"cleanup.completed", "Bereinigung beendet"},
      {"cleanup.cancelled", "Abgebrochen"},       {"duplicate.remove", "Duplikat gelöscht"},
      {"Cleanup.start", "Cleanup.start"},         {"scan.start", "scan.start"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(Figures::actionTitle(key), label);
}

// The archive leads although its source id 9 is the highest; the others follow by id, 1 before 2,
// whatever their kind. Within the archive, copies 8 and 3 come out as 3, 8.
TEST(DuplicatesFigures, LocationsPutTheArchiveFirstThenBySourceIdAndCopiesById) {
  const auto locations = Figures::byLocation({copy(5, 2, SourceKind::backup), copy(8, 9, SourceKind::nas),
                                              copy(6, 1, SourceKind::externalArchive), copy(3, 9, SourceKind::nas)});
  // ASSERT rather than EXPECT, because the lines below index into the list and would read past its
  // end if it were shorter.
  ASSERT_EQ(locations.size(), 3u);
  EXPECT_EQ(locations[0].first, 9);
  EXPECT_EQ(ids(locations[0].second), (std::vector<std::int64_t>{3, 8}));
  EXPECT_EQ(locations[1].first, 1);
  EXPECT_EQ(locations[2].first, 2);
  EXPECT_TRUE(Figures::byLocation({}).empty());
}

// Separates two questions: deletable() asks whether a store may be thinned out at all,
// copyDeletable() whether this one copy may go. The second needs another intact copy in the same
// store.
TEST(DuplicatesFigures, OnlyAnIntactCopyBesideAnotherIntactOneIsOfferedForDeletion) {
  // The pair is copied out of the temporary list; a reference to element 0 would dangle once the
  // statement ends.
  const auto archive = Figures::byLocation({copy(4, 1, SourceKind::nas, 1, true), copy(7, 1, SourceKind::nas),
                                            copy(9, 1, SourceKind::nas)})[0];
  EXPECT_FALSE(Figures::copyDeletable(archive, archive.second[0]));  // its digest no longer matches
  EXPECT_TRUE(Figures::copyDeletable(archive, archive.second[1]));
  EXPECT_TRUE(Figures::copyDeletable(archive, archive.second[2]));
  // Copy 4 is damaged and copy 7 is the last intact one. The store as such may be thinned out, yet
  // 7 must not be offered, since nothing intact would be left there.
  const auto lastIntact = Figures::byLocation({copy(4, 1, SourceKind::nas, 1, true), copy(7, 1, SourceKind::nas)})[0];
  EXPECT_TRUE(Figures::deletable(lastIntact));
  EXPECT_FALSE(Figures::copyDeletable(lastIntact, lastIntact.second[1]));
  // Two intact copies in an external folder: the kind of the store rules out deletion before the
  // copies are counted.
  const auto folder =
      Figures::byLocation({copy(1, 3, SourceKind::externalArchive), copy(2, 3, SourceKind::externalArchive)})[0];
  EXPECT_FALSE(Figures::deletable(folder));
  EXPECT_FALSE(Figures::copyDeletable(folder, folder.second[0]));
}

// copyLines() flattens a group into the rows of one list: a heading for each store, then its
// copies with the keeper first and the rest by id. The group is given out of order to show that
// the sorting does not depend on the input.
TEST(DuplicatesFigures, CopyLinesListEachStoreUnderItsHeadingWithTheCopyThatStaysFirst) {
  // The archive's first copy changed, so its second one stays; the backup
  // holds one copy, the camera two that are not thinned out.
  const std::vector<FileLocation> group{copy(7, 3, SourceKind::externalArchive), copy(2, 1, SourceKind::nas, 5 * MB, true),
                                        copy(5, 2, SourceKind::backup),          copy(9, 1, SourceKind::nas),
                                        copy(4, 1, SourceKind::nas),             copy(6, 3, SourceKind::externalArchive)};
  // Holds the parts of a line worth comparing. A heading has the negated source id as its key and
  // the number of copies in its store; a copy has its file id as key and a count of 0. The
  // defaulted comparison lets two whole lists be compared at once.
  struct Line {
    std::int64_t key, storeCopies;
    bool keeper, deletable, damaged, trashable, last;
    bool operator==(const Line&) const = default;
  };
  std::vector<Line> seen;
  for (const auto& line : Figures::copyLines(group))
    seen.push_back({line.key(), line.storeCopies, line.keeper, line.deletable, line.damaged, line.trashable,
                    line.lastInStore});
  // Source 1 holds copies 2 (damaged), 4 and 9. The heading counts 3 because a damaged file still
  // lies there; 4 is the lowest intact id and leads, then 2 and 9 follow by id. `last` is set on
  // 9, the final row of that store, and stays false on headings.
  const std::vector<Line> expected{
      {-1, 3, false, false, false, false, false},  // Archiv: 3 Kopien
      {4, 0, true, true, false, false, false},     // stays, another intact copy beside it
      {2, 0, false, false, true, true, false},     // changed: for the trash, held in archive and backup
      {9, 0, false, true, false, false, true},
      {-2, 1, false, false, false, false, false},  // Backup
      {5, 0, false, false, false, false, true},
      {-3, 2, false, false, false, false, false},  // camera: its copies are not thinned out
      {6, 0, false, false, false, false, false},
      {7, 0, false, false, false, false, true},
  };
  EXPECT_EQ(seen, expected);
  // Without an intact copy in a backup, the changed one cannot go yet.
  const auto lines = Figures::copyLines({group[1], group[3], group[4]});
  const auto damaged = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.key() == 2; });
  // The iterator is dereferenced next, so a missing line has to end the test here.
  ASSERT_NE(damaged, lines.end());
  EXPECT_TRUE(damaged->damaged);
  EXPECT_FALSE(damaged->trashable);
}

// The verdict outranks the score: the kept version leads with 0.5 although a removed one has 9.9.
// Within a verdict the higher score comes first.
TEST(DuplicatesFigures, VersionsRunKeptThenManualThenRemovedHigherScoreFirst) {
  auto first = decision(Verdict::remove, 3.0, 1);
  auto second = decision(Verdict::remove, 3.0, 2);
  const auto ordered = Figures::versionOrder({decision(Verdict::remove, 9.9), decision(Verdict::keep, 0.5),
                                              first, decision(Verdict::manual, 9.0), second});
  std::vector<std::pair<Verdict, double>> seen;
  // Verdict and score cannot tell the two versions of score 3.0 apart, which is why they were
  // given the sizes 1 and 2.
  for (const auto& d : ordered) seen.emplace_back(d.verdict, d.member.score);
  EXPECT_EQ(seen, (std::vector<std::pair<Verdict, double>>{
                      {Verdict::keep, 0.5}, {Verdict::manual, 9.0}, {Verdict::remove, 9.9}, {Verdict::remove, 3.0},
                      {Verdict::remove, 3.0}}));
  EXPECT_EQ(ordered[3].member.size, 1);  // equal ones keep their order
}

// A verdict to remove is not enough: the keeper must lie in archive and backup, the two must be on
// separate devices, and the weaker version must lie in a store that may be cleaned. Each row but
// the first breaks one of these.
TEST(DuplicatesFigures, AVersionIsRemovableOnlyWhereTheCleanerWouldRemoveIt) {
  // Content 1 is kept, content 2 is to go; where each lies decides.
  struct Case {
    // `separated` says whether archive and backup are on different devices; `weakerInStore` stands
    // for both places of the weaker version at once.
    const char* name;
    bool keeperInArchive, keeperInBackup, weakerInStore, separated;
    std::size_t removable;
  };
  const Case cases[] = {
      {"removable", true, true, true, true, 1},
      {"keeper not in the backup", true, false, true, true, 0},
      {"keeper not in the archive", false, true, true, true, 0},
      {"weaker only in an import source", true, true, false, true, 0},
      {"archive and backup on one device", true, true, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keeper = decision(Verdict::keep, 9.0, 10, c.keeperInArchive, c.keeperInBackup);
    // The kept version names itself as its keeper and the weaker one points to the same content 1.
    // Through this id the rule finds the version whose places it has to check.
    keeper.member.contentID = keeper.keeperID = 1;
    auto weaker = decision(Verdict::remove, 1.0, 5, c.weakerInStore, c.weakerInStore);
    weaker.member.contentID = 2;
    weaker.keeperID = 1;
    const auto found = Figures::removable({keeper, weaker}, c.separated);
    EXPECT_EQ(found.size(), c.removable);
    // The caption takes its count from the result, not from the verdicts, so a version that is to
    // go but may not go yet reads "0 entfernbar".
    EXPECT_EQ(Figures::versionCaption({keeper, weaker}, found.size()),
              "2 Versionen · " + std::to_string(c.removable) + " entfernbar");
  }
}

// After a reload a selection keeps its groups that are still there; if none is left, the first
// loaded one takes over, so the detail is not left empty while groups exist.
TEST(DuplicatesFigures, SelectionsKeepWhatIsStillLoadedElseTakeTheFirst) {
  // A group of one copy whose content id, by which selections are kept, equals the given number.
  const auto group = [](std::int64_t content) { return std::vector{copy(content, 1, SourceKind::nas, 1, false, content)}; };
  const std::vector<std::vector<FileLocation>> loaded{group(1), group(4)};  // B is gone, D is left
  // Content 2 is gone and 4 is still loaded, so {2, 4} shrinks to {4}. In the next line neither 2
  // nor 3 is loaded and the first group, 1, is taken.
  EXPECT_EQ(Figures::prunedSelection({2, 4}, loaded), (std::set<std::int64_t>{4}));
  EXPECT_EQ(Figures::prunedSelection({2, 3}, loaded), (std::set<std::int64_t>{1}));
  EXPECT_EQ(Figures::prunedSelection({2}, {}), (std::set<std::int64_t>{}));
  // One loaded group without any copy: there is no content id to take from it, so the selection
  // stays empty.
  EXPECT_EQ(Figures::prunedSelection({}, {{}}), (std::set<std::int64_t>{}));

  EXPECT_EQ(Figures::repairedCapture(7, {3, 7}), 7);
  EXPECT_EQ(Figures::repairedCapture(5, {3, 7}), 3);
  EXPECT_EQ(Figures::repairedCapture(5, {}), std::nullopt);
  // Pairs are selected by their position. With three pairs, 5 lies past the end and falls back to
  // 0, while 2 is the last valid position; without pairs there is no position at all.
  EXPECT_EQ(Figures::repairedPair(5, 3), 0);
  EXPECT_EQ(Figures::repairedPair(2, 3), 2);
  EXPECT_EQ(Figures::repairedPair(std::nullopt, 0), std::nullopt);
}

// The noun and the verb both change with the count, and the size is a sum: one copy of 2000 bytes
// and two of 1000 both read "2 KB". For versions the sum counts both places, hence 24 MB for one
// version of 12 MB.
TEST(DuplicatesFigures, ConfirmationsCountInSingularAndPlural) {
  EXPECT_EQ(Figures::copiesAction(1), "1 Datei löschen");
  EXPECT_EQ(Figures::copiesAction(2), "2 Dateien löschen");
  EXPECT_EQ(Figures::versionsAction(1), "1 Version entfernen");
  EXPECT_EQ(Figures::versionsAction(3), "3 Versionen entfernen");
  EXPECT_TRUE(Figures::copiesMessage({{.size = 2000}}).starts_with("1 überzählige Kopie · 2 KB werden frei."));
  EXPECT_TRUE(Figures::copiesMessage({{.size = 1000}, {.size = 1000}}).starts_with("2 überzählige Kopien · 2 KB"));
  EXPECT_TRUE(Figures::versionsMessage({decision(Verdict::remove, 1, 12 * MB, true, true)})
                  .starts_with("1 schwächere Version wird aus Archiv und Backup entfernt (24 MB)."));
  EXPECT_TRUE(Figures::versionsMessage({decision(Verdict::remove, 1, 1000, true), decision(Verdict::remove, 1, 1000, true)})
                  .starts_with("2 schwächere Versionen werden"));
}

// The names passed in are the stores without a trash. With an empty list the messages must not
// speak of deleting for good, because the files can then still be taken back.
TEST(DuplicatesFigures, ConfirmationsWarnOfDeletingForGoodOnlyWhereAStoreHasNoTrash) {
  const std::vector<DuplicateCopy> copies{{.size = 2000}};
  EXPECT_EQ(Figures::copiesMessage(copies),
            "1 überzählige Kopie · 2 KB werden frei. Je Speicherort bleibt eine Kopie; jede Datei wird vorher erneut "
            "geprüft.");
  EXPECT_EQ(Figures::noTrashNote({}), "");
  // The note begins with a space, since it is appended to a finished sentence. More than two names
  // are joined by commas, with "und" before the last.
  EXPECT_EQ(Figures::noTrashNote({"NAS"}), " In „NAS“ gibt es keinen Papierkorb: dort wird endgültig gelöscht.");
  EXPECT_EQ(Figures::noTrashNote({"NAS", "Backup", "Platte"}),
            " In „NAS“, „Backup“ und „Platte“ gibt es keinen Papierkorb: dort wird endgültig gelöscht.");
  EXPECT_TRUE(Figures::copiesMessage(copies, {"NAS"}).ends_with("geprüft." + Figures::noTrashNote({"NAS"})));
  // The default argument stands for stores that have a trash, so the word for permanent deletion
  // must be absent from both texts.
  for (const auto& message : {Figures::visualMessage("a.jpg"),
                              Figures::versionsMessage({decision(Verdict::remove, 1, 1000, true)})})
    EXPECT_EQ(message.find("endgültig"), std::string::npos) << message;
  EXPECT_TRUE(Figures::visualMessage("a.jpg", {"Backup"}).ends_with(Figures::noTrashNote({"Backup"})));
}

// The note appears just when something is left out; 300 of 300 gives an empty text. Totals use the
// German thousands separator, as in 21.509.
TEST(DuplicatesFigures, AListOfPartOfTheGroupsSaysHowManyItShows) {
  EXPECT_EQ(Figures::listLimitNote(300, 21509), "Gezeigt werden die 300 größten von 21.509 Gruppen.");
  EXPECT_EQ(Figures::listLimitNote(300, 300), "");
  EXPECT_EQ(Figures::listLimitNote(12, 12), "");
  EXPECT_EQ(Figures::pairLimitNote(300, 3145247),
            "Gezeigt werden die ersten 300 von 3.145.247 Paaren, die ähnlichsten zuerst. Wird ein Bild gelöscht, "
            "rücken weitere Paare nach; eine niedrigere „Schwelle visuelle Ähnlichkeit“ (Einstellungen) und danach "
            "„Analyse starten“ verkürzen die Liste.");
  EXPECT_EQ(Figures::pairLimitNote(300, 300), "");
}

// A path is shortened to its file name unless another compared path ends in the same name; then
// both keep their folders. The third path of the third row shows that an unambiguous name stays
// short beside two that clash.
TEST(DuplicatesFigures, ComparedCopiesAreNamedByTheirOwnFilesAndFoldersWhereNamesAreEqual) {
  using Names = std::vector<std::string>;
  // The comparison of names is case-sensitive, so "A.jpg" and "a/a.jpg" do not clash and the
  // second loses its folder. An empty path stays empty.
  const std::vector<std::pair<Names, Names>> table{
      {{"2024/06/IMG_0011.JPG", "2024/06/IMG_0011 (2).JPG"}, {"IMG_0011.JPG", "IMG_0011 (2).JPG"}},
      {{"2024/06/IMG_0015.JPG", "2023/01/IMG_0015.JPG"}, {"2024/06/IMG_0015.JPG", "2023/01/IMG_0015.JPG"}},
      {{"a/x.jpg", "b/x.jpg", "c/y.jpg"}, {"a/x.jpg", "b/x.jpg", "y.jpg"}},
      {{"x.jpg", ""}, {"x.jpg", ""}},
      {{"A.jpg", "a/a.jpg"}, {"A.jpg", "a.jpg"}},
  };
  for (const auto& [paths, names] : table) EXPECT_EQ(Figures::copyNames(paths), names) << paths.front();
}

// Distances and durations are written with a decimal point, while file sizes follow German usage:
// "2,5 MB" stands beside "2.2 s" in one line.
TEST(DuplicatesFigures, DistancesAndFactsUseADecimalPointWhateverTheLocale) {
  // The default locale is shared by the whole process, so it is put back below. The checks in
  // between use EXPECT, which carries on after a failure and so cannot skip that step.
  const auto previous = QLocale();
  QLocale::setDefault(QLocale(QLocale::German));
  EXPECT_EQ(Figures::distanceText(0.3), "0.30");
  EXPECT_EQ(Figures::distanceText(0.126), "0.13");
  QLocale::setDefault(previous);
  CleanupMember full{.fileName = "IMG_1.JPG", .role = MediaRole::original, .size = 2'500'000, .pixelWidth = 4000,
                     .pixelHeight = 3000, .duration = 2.25, .integrity = IntegrityStatus::ok};
  // 2.25 is an exact tie at one decimal and comes out as the even digit, 2.2. The format is taken
  // from the extension of the file name.
  EXPECT_EQ(Figures::factsLine(full), "Original · 4000 × 3000 · JPG · 2,5 MB · 2.2 s · In Ordnung");
  // Facts that are not set leave no gap or stray separator: without an extension, picture size or
  // duration just the size remains, and 0 bytes read "Null Byte".
  EXPECT_EQ(Figures::factsLine({.fileName = "clip", .size = 0}), "Null Byte");
}

// --- The pane on a seeded archive --------------------------------------------------------------

namespace {

/// An archive and a backup below one folder, each on the device its name
/// stands for; what the removers delete goes to a trash folder, named by
/// where it came from.
struct DuplicatesFixture : AppFixture {
  // The temporary directory belongs to the base class, which is constructed first, so it exists
  // here. canonical() resolves links in it and requires it to exist.
  fs::path base = fs::canonical(dir.path());
  // Created by the first removal, not up front. Tests rely on this: a folder that does not exist
  // shows that nothing was thrown away.
  fs::path trash = base / "Papierkorb";
  // Keyed by folder name and used twice: addSource() records the device in the database, and the
  // port set in startModel() gives it as the answer for a mounted folder. Archive and backup
  // differ here, which is what makes removals possible.
  std::map<std::string, std::string> devices{{"Archiv", "local:A"}, {"Backup", "local:B"}, {"Kamera", "local:K"}};
  // Guards the trash callback below, which may be called from a job's thread.
  std::mutex trashMutex;
  // Stands in for the system trash. The path below `base` becomes one flat name: Archiv/2023/a.jpg
  // turns into Archiv_2023_a.jpg. Two paths that flatten to the same name would meet in one file,
  // so tests keep them distinct. Source and target share `base`, so a rename is enough.
  Machine machine{.trash = [this](const fs::path& file, const Trash::Removal&) {
    std::lock_guard lock(trashMutex);
    auto name = fs::relative(file, base).generic_string();
    std::replace(name.begin(), name.end(), '/', '_');
    fs::create_directories(trash);
    fs::rename(file, trash / name);
  }};
  // The handle for filling the database before the model exists. startModel() releases it, and a
  // null pointer here is how db() knows that the model has taken over.
  std::unique_ptr<OrrinDatabase> seed = std::make_unique<OrrinDatabase>(databaseURL());
  // Titles of the jobs seen since startModel(). An empty list, or an unchanged length, shows that
  // an action started no job.
  std::vector<std::string> jobTitles;
  std::unique_ptr<DuplicatesView> view;

  void TearDown() override {
    // The view was built on a reference to the model, so it has to go before the base class clears
    // up.
    view.reset();
    AppFixture::TearDown();
  }

  // A source's folder carries the name of the source; the device lookup depends on this too.
  fs::path rootOf(const std::string& name) const { return base / name; }

  // To be called before startModel(), because it writes through `seed`. The source is read again
  // at the end so that the returned record includes the device just set.
  Source addSource(SourceKind kind, const std::string& name) {
    const auto id = addBookmarkedSource(*seed, kind, name, rootOf(name), true);
    // A name missing from the table leaves the source without a device.
    if (const auto device = devices.find(name); device != devices.end()) seed->setDeviceID(id, device->second);
    return *seed->source(id);
  }

  /// A file on disk, inventoried as a verified copy of an intact content.
  /// The seeding handle before the model starts, the model's after.
  OrrinDatabase& db() { return seed ? *seed : *model->db(); }

  /// A file on disk, inventoried as a verified copy of an intact content.
  std::int64_t store(const Source& source, const std::string& relPath, const std::string& bytes) {
    // Goes through db(), so it works before and after the model starts. Once a view is open, the
    // new file shows after the next refresh or bumpRevision().
    return storeVerifiedFile(db(), source, rootOf(source.name), relPath, bytes);
  }
  // Expects a known file that has a content; both optional values are dereferenced unchecked.
  std::int64_t contentOf(std::int64_t fileID) { return *db().file(fileID)->contentID; }

  /// Makes `contents` one capture whose best is the first; `note` marks it uncertain.
  void capture(const std::vector<std::int64_t>& contents, std::optional<std::string> note = std::nullopt) {
    // The first content gets the role of the original and score 2.0, the others are derivatives
    // with 1.0, so the intended best also wins by score. The list must not be empty, as its front
    // is read.
    CaptureGrouper::Output out;
    out.groups = {{contents, contents.front(), std::move(note)}};
    for (const auto id : contents) {
      out.roles[id] = id == contents.front() ? MediaRole::original : MediaRole::derivative;
      out.scores[id] = id == contents.front() ? 2.0 : 1.0;
    }
    db().applyGrouping(out);
  }

  // Ends the seeding phase and returns once the model has loaded its first state and its queue has
  // run dry. Sources have to be added before this call.
  AppModel& startModel() {
    // The model opens the same database file next, so the seeding handle is closed first.
    seed.reset();
    auto p = ports();
    // Answers by the last folder name. A folder renamed to look unplugged is not in the table and
    // has no device.
    p.deviceIdentity = [this](const fs::path& root) -> std::optional<std::string> {
      const auto device = devices.find(root.filename().string());
      return device == devices.end() ? std::nullopt : std::optional(device->second);
    };
    model = std::make_unique<AppModel>(AppModel::Options{
        .ports = std::move(p), .databaseURL = databaseURL(), .thumbnailDirectory = thumbnails(), .machine = machine});
    // Connected before the first wait so that early jobs are seen too. A title is noted when it
    // differs from the one before, since the signal may come several times during one job; two
    // equal jobs in a row therefore count once.
    QObject::connect(model.get(), &AppModel::jobChanged, [this] {
      if (model->job() && (jobTitles.empty() || model->job()->title != jobTitles.back()))
        jobTitles.push_back(model->job()->title);
    });
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a reference.
    EXPECT_TRUE(waitFor([&] { return model->revision() >= 1; }));
    drain(*model);
    return *model;
  }

  /// Two sizes of one shot on the camera (same capture time), imported into
  /// the archive and copied into the backup.
  AppModel& cameraVersionsInArchiveAndBackup(const std::string& larger, const std::string& smaller) {
    // Both pictures come from the same last argument, 3, and differ in size, so they show one
    // motif. The equal capture time lets the analysis join them into one capture.
    const auto camera = rootOf("Kamera");
    writeJPEG(camera / larger, 640, 480, 90, 3);
    writeJPEG(camera / smaller, 320, 240, 90, 3);
    for (const auto& file : {larger, smaller})
      writeExif(camera / file, {{"Exif.Photo.DateTimeOriginal", "2023:07:14 18:30:05"}});
    // The camera counts as an external source: it is read from, and its files are not candidates
    // for removal.
    addSource(SourceKind::externalArchive, "Kamera");
    addSource(SourceKind::nas, "Archiv");
    addSource(SourceKind::backup, "Backup");
    auto& m = startModel();
    // The order matters, as each job works on what the one before recorded: the import needs the
    // scanned camera files, and the backup needs the imported ones. finished() waits for each job
    // to end before the next starts.
    finished([&] { m.scan(source("Kamera")); });
    finished([&] { m.importMissing(source("Kamera"), source("Archiv"), std::nullopt); });
    finished([&] { m.syncBackup(source("Backup")); });
    return m;
  }

  // Returns a fresh record from the model, with the id the database gave. An unknown name fails
  // the test and yields an empty record, so the caller does not crash on the lookup itself.
  Source source(const std::string& name) const {
    for (const auto& s : model->sources())
      if (s.name == name) return s;
    ADD_FAILURE() << "no source " << name;
    return {};
  }

  /// Starts an action and waits until its job has ended; the sentence it left.
  std::string finished(const std::function<void()>& action) {
    // Old sentences are cleared first; otherwise a message left by the previous job could end the
    // wait before this one has begun.
    model->setMessage(std::nullopt);
    model->setErrorMessage(std::nullopt);
    action();
    // A job that has gone is not enough, because it is also absent before it starts. The wait
    // therefore asks for a shown result or an error as well.
    EXPECT_TRUE(waitFor([&] { return !model->job() && (resultShown(*model) || model->errorMessage()); }));
    // An error takes precedence over a message, so a failed action shows its reason in the failing
    // comparison.
    return toStdString(model->errorMessage().value_or(model->message().value_or(QString())));
  }

  DuplicatesView& showView() {
    // Replaces any earlier view. The fixed size gives lists a known viewport, which the tests of
    // scrolling and clicking need.
    view = std::make_unique<DuplicatesView>(*model);
    view->resize(1200, 800);
    view->show();
    EXPECT_TRUE(waitFor([&] { return view->settled(); }));
    return *view;
  }

  /// Waits for the load that the next change of revision or options starts.
  void reloaded(const std::function<void()>& change) {
    // The counter is read before the change. Right after it the view can still look settled
    // because its load has not begun, so settled() alone would end the wait too early.
    const auto loads = view->loads();
    change();
    EXPECT_TRUE(waitFor([&] { return view->loads() > loads && view->settled(); }));
  }

  QString segment(Mode mode) const {
    // Indexed by the value of the mode, so the names must stand in the order of the enumerators.
    const char* names[] = {"mode.exact", "mode.versions", "mode.visual", "mode.log"};
    return view->findChild<QToolButton*>(names[static_cast<int>(mode)])->text();
  }

  // Searches below the detail alone, so that widgets of the same name elsewhere in the pane are
  // not found. The result is null while the detail shows something without that child, and callers
  // test for it or wait.
  template <class W = QWidget>
  W* inDetail(const QString& name) {
    return view->findChild<QWidget*>("detail")->findChild<W*>(name);
  }

  /// The copies of the group the detail shows.
  DuplicateCopiesList* copiesList() { return inDetail<DuplicateCopiesList>("copiesList"); }
  /// The line of a copy's file in the detail.
  QModelIndex copyLine(std::int64_t fileID) {
    // The index is invalid, not an error, if the detail has no list of copies or the file is not
    // in it. Tests use that to check whether a line exists.
    auto* list = copiesList();
    if (!list) return {};
    const int row = list->copies()->rowOf(fileID);
    return row < 0 ? QModelIndex() : list->copies()->index(row);
  }
  /// Where a part of a copy's line lies, the line scrolled into sight.
  QRect partOf(std::int64_t fileID, DuplicateCopyDelegate::Part part) {
    // Expects the file's group to be shown. A part that the line does not offer comes back as an
    // empty rectangle, which tests use to show that a button is absent.
    const auto index = copyLine(fileID);
    auto* list = copiesList();
    // Scrolling has to come first: visualRect() gives viewport coordinates, and those of a line
    // out of sight could not be clicked.
    list->scrollTo(index);
    // The rectangles come from the delegate's own layout, so clicks follow it when it changes.
    const auto g = DuplicateCopyDelegate::layout(list->visualRect(index), index);
    switch (part) {
      case DuplicateCopyDelegate::Part::thumbnail: return g.thumbnail;
      case DuplicateCopyDelegate::Part::path: return g.path;
      case DuplicateCopyDelegate::Part::reveal: return g.reveal;
      case DuplicateCopyDelegate::Part::remove: return g.remove;
      case DuplicateCopyDelegate::Part::trash: return g.trash;
      case DuplicateCopyDelegate::Part::none: break;
    }
    return {};
  }
  /// Clicks a part of a copy's line as the user would.
  void click(std::int64_t fileID, DuplicateCopyDelegate::Part part) {
    // A failed ASSERT here leaves this helper, not the test that called it; it prevents a click at
    // the centre of an empty rectangle.
    const auto at = partOf(fileID, part);
    ASSERT_FALSE(at.isEmpty());
    QTest::mouseClick(copiesList()->viewport(), Qt::LeftButton, {}, at.center());
  }
  /// What the pointer resting on a part of a copy's line says.
  QString toolTip(std::int64_t fileID, DuplicateCopyDelegate::Part part) {
    // Asks the delegate directly for a given part, so no pointer has to move and no line has to be
    // in sight.
    const auto index = copyLine(fileID);
    return DuplicateCopyDelegate::toolTipAt(copiesList()->visualRect(index), index, part);
  }

  /// What a row of a list shows.
  QVariant rowData(const QString& list, int row, int role) const {
    // Reads through the list's own model, that is, what the user gets to see rather than the data
    // the view was given.
    const auto* rows = view->findChild<QListView*>(list)->model();
    return rows->index(row, 0).data(role);
  }

  /// The confirmation the pane has opened.
  QMessageBox* dialog() {
    // The box opens without blocking the click that caused it, so the event loop has to run until
    // it is the active modal widget. The result is null if another kind of window, or none, is
    // active.
    EXPECT_TRUE(waitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }));
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  }
  static QPushButton* confirmButton(QMessageBox* box) { return box->findChild<QPushButton*>("confirmButton"); }
};

}  // namespace

// Follows the selection through two reloads: first one of two selected groups vanishes, then the
// last one, which makes the first group of the list take over.
TEST_F(DuplicatesFixture, SelectionsFollowTheGroupsThatAReloadStillHolds) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  std::map<char, std::int64_t> copies, contents;
  // Larger waste first: A, B, C, D.
  for (const auto& [name, size] : {std::pair{'A', 4000}, {'B', 3000}, {'C', 2000}, {'D', 1000}}) {
    const auto bytes = content(static_cast<std::size_t>(size), static_cast<unsigned>(name));
    contents[name] = contentOf(store(archive, std::string(1, name) + ".jpg", bytes));
    copies[name] = store(archive, std::string("Kopie/") + name + ".jpg", bytes);
  }
  auto& m = startModel();
  auto& v = showView();
  // Nothing was chosen yet, so the first group, the one with the largest waste, is selected.
  EXPECT_EQ(v.selection(), (std::set<std::int64_t>{contents['A']}));
  EXPECT_EQ(segment(Mode::exact), "Exakt (4)");

  v.setSelection({contents['B'], contents['D']});
  EXPECT_EQ(view->findChild<QPushButton*>("cleanSelectionButton")->text(), "Auswahl bereinigen (2)");
  EXPECT_EQ(inDetail<EmptyHint>("detailHint")->text(),
            "2 Gruppen ausgewählt – „Auswahl bereinigen“ löscht deren überzählige Kopien");

  // Without its second copy B is no duplicate any more and leaves the list. Of the selected {B, D}
  // just D remains, and the detail goes back from the hint to the group's title.
  m.db()->forgetRemovedFile(copies['B']);
  reloaded([&] { m.refresh(); });
  EXPECT_EQ(v.selection(), (std::set<std::int64_t>{contents['D']}));
  // With a single group selected the button is absent altogether, not merely hidden or disabled.
  EXPECT_FALSE(view->findChild<QPushButton*>("cleanSelectionButton"));
  EXPECT_EQ(inDetail<QLabel>("detailTitle")->text(), "D.jpg");

  // Now no selected group is left. A and C are still loaded, so the selection moves to A and the
  // segment counts 2.
  m.db()->forgetRemovedFile(copies['D']);
  reloaded([&] { m.refresh(); });
  EXPECT_EQ(v.selection(), (std::set<std::int64_t>{contents['A']}));
  EXPECT_EQ(segment(Mode::exact), "Exakt (2)");
}

namespace {

// Reads one role of a whole list from top to bottom, so that order and content can be compared in
// one step.
std::vector<QString> column(const QAbstractItemModel& rows, int role) {
  std::vector<QString> values;
  for (int row = 0; row < rows.rowCount(); ++row) values.push_back(rows.index(row, 0).data(role).toString());
  return values;
}

}  // namespace

// Changes groups, captures and pairs at once and demands that the three lists update by inserting,
// moving, removing and changing rows. A model reset would show the same texts but would lose
// selection and scroll position.
TEST_F(DuplicatesFixture, AReloadThatAddsRemovesAndChangesGroupsChangesTheRowsInPlace) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  std::map<char, std::int64_t> copies, contents;
  std::map<char, std::string> bytes;
  for (const auto& [name, size] : {std::pair{'A', 4000}, {'B', 3000}, {'C', 2500}}) {
    bytes[name] = content(static_cast<std::size_t>(size), static_cast<unsigned>(name));
    contents[name] = contentOf(store(archive, std::string(1, name) + ".jpg", bytes[name]));
    copies[name] = store(archive, std::string("Kopie/") + name + ".jpg", bytes[name]);
  }
  capture({contents['A'], contents['B']});
  seed->replaceVisualPairs({{contents['A'], contents['B'], 0.2}, {contents['B'], contents['C'], 0.3}});
  auto& m = startModel();
  auto& v = showView();
  // Set up before the testers: they report broken row signals as logged warnings, and this object
  // counts them.
  const ModelTestWarnings warnings;
  const DuplicateRowsModel* lists[] = {&v.exactRows(), &v.versionRows(), &v.visualRows()};
  std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
  int resets = 0;
  for (const auto* rows : lists) {
    // The tester takes a non-const model although it just watches it, hence the cast.
    testers.push_back(std::make_unique<QAbstractItemModelTester>(
        const_cast<DuplicateRowsModel*>(rows), QAbstractItemModelTester::FailureReportingMode::Warning));
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
  }
  EXPECT_EQ(column(v.exactRows(), Qt::DisplayRole), (std::vector<QString>{"A.jpg", "B.jpg", "C.jpg"}));
  EXPECT_EQ(column(v.versionRows(), Qt::DisplayRole), (std::vector<QString>{"A.jpg"}));
  EXPECT_EQ(column(v.visualRows(), DuplicateRowsModel::CaptionRole),
            (std::vector<QString>{"Abstand 0.20", "Abstand 0.30"}));

  // B leaves, C gains a third copy and moves up, D arrives; the user picks
  // B as the capture's best; one pair is left.
  m.db()->forgetRemovedFile(copies['B']);
  // With a third copy, C wastes 2 × 2500 = 5000 bytes and passes A with 4000. The new group D
  // wastes 1000 and goes to the end.
  store(archive, "Kopie 2/C.jpg", bytes['C']);
  const auto d = contentOf(store(archive, "D.jpg", content(1000, 'D')));
  store(archive, "Kopie/D.jpg", content(1000, 'D'));
  m.db()->setBestVersion(v.versions().front().capture.id, contents['B']);
  m.db()->replaceVisualPairs({{contents['A'], contents['C'], 0.1}});
  // The edits above went straight to the database; this one signal makes the pane load them
  // together, so that a single reload has to cope with every kind of change.
  bumpRevision();
  ASSERT_TRUE(waitFor([&] { return v.settled() && v.exactRows().rowCount() == 3; }));

  EXPECT_EQ(column(v.exactRows(), Qt::DisplayRole), (std::vector<QString>{"C.jpg", "A.jpg", "D.jpg"}));
  EXPECT_EQ(v.exactRows().index(0).data(DuplicateRowsModel::CaptionRole).toString(),
            "3 Kopien · je " + toQString(fileByteCount(2500)));
  // The key shows that the third row is the new group itself and not an old row with a changed
  // text.
  EXPECT_EQ(v.exactRows().index(2).data(DuplicateRowsModel::KeyRole).toLongLong(), d);
  EXPECT_EQ(column(v.versionRows(), Qt::DisplayRole), (std::vector<QString>{"B.jpg"}));
  EXPECT_EQ(column(v.visualRows(), DuplicateRowsModel::CaptionRole), (std::vector<QString>{"Abstand 0.10"}));
  // Zero resets and zero warnings together mean that the rows were changed in place and with
  // correct signals.
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(warnings.count(), 0);
}

// The title counts the pairs in the database, the list stops at its limit. The difference has to
// be explained to the user, since the missing pairs cannot be scrolled to.
TEST_F(DuplicatesFixture, MorePairsThanTheListHoldsAreCountedInTheTitleAndTheNoteSaysHowToReachThem) {
  // 26 images, each similar to each: 325 pairs.
  const auto archive = addSource(SourceKind::nas, "Archiv");
  std::vector<std::int64_t> images;
  for (int i = 0; i < 26; ++i)
    images.push_back(contentOf(store(archive, "Bild" + std::to_string(i) + ".jpg", content(1000, static_cast<unsigned>(i)))));
  std::vector<VisualPairInput> pairs;
  // Each image is joined with the later ones, so no pair occurs twice: 26 × 25 / 2 = 325. The
  // distances grow with a + b, from 0.01 to 0.49.
  for (std::size_t a = 0; a < images.size(); ++a)
    for (std::size_t b = a + 1; b < images.size(); ++b)
      pairs.push_back({images[a], images[b], 0.01 * static_cast<double>(a + b)});
  seed->replaceVisualPairs(pairs);
  startModel();
  auto& v = showView();
  v.setMode(Mode::visual);
  EXPECT_EQ(segment(Mode::visual), "Visuell (325)");
  // The list ends at its limit of 300 rows, while the segment above reads 325.
  EXPECT_EQ(v.visualRows().rowCount(), DuplicatesView::pairLimit);
  auto* note = v.findChild<QLabel*>("visualLimit");
  EXPECT_TRUE(note->isVisibleTo(&v));
  EXPECT_EQ(note->text(), toQString(Figures::pairLimitNote(300, 325)));
}

// Two reloads happen while a context menu is open: one without any change, which must create no
// new objects, and one that adds a copy and a group, which must not move the user's place.
TEST_F(DuplicatesFixture, AReloadKeepsTheListsPlaceSelectionAndOpenMenuAndMakesNothingAnewWhenNothingChanged) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto backup = addSource(SourceKind::backup, "Backup");
  std::vector<std::int64_t> contents;
  std::vector<std::string> bytes;
  // Sixty groups, each wasting less than the one before.
  for (int i = 0; i < 60; ++i) {
    // Sizes fall from 9000 to 3100 bytes in steps of 100, so the row number of a group equals its
    // index i.
    bytes.push_back(content(static_cast<std::size_t>(9000 - 100 * i), static_cast<unsigned>(i + 1)));
    const auto name = "G" + std::to_string(i) + ".jpg";
    contents.push_back(contentOf(store(archive, name, bytes.back())));
    store(archive, "Kopie/" + name, bytes.back());
  }
  startModel();
  auto& v = showView();
  auto* list = view->findChild<QListView*>("exactList");
  ASSERT_EQ(list->model()->rowCount(), 60);
  list->scrollToBottom();
  const int scrolled = list->verticalScrollBar()->value();
  // If the list did not scroll at all, the later comparison of positions would prove nothing.
  ASSERT_GT(scrolled, 0);
  // Row 50 is near the end and therefore in sight after scrolling to the bottom, so it can be
  // clicked. The index is used again after the reloads, which works because that row does not
  // move.
  const auto chosen = list->model()->index(50, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(chosen).center());
  ASSERT_EQ(v.selection(), (std::set<std::int64_t>{contents[50]}));
  // What must hold after each reload: the same scroll position, the same group selected in the
  // view and in the list, and the same title in the detail.
  const auto kept = [&] {
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(v.selection(), (std::set<std::int64_t>{contents[50]}));
    const auto selected = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 50);
    EXPECT_EQ(inDetail<QLabel>("detailTitle")->text(), "G50.jpg");
  };

  bool checked = false;
  // The menu runs its own event loop and blocks the call that opened it. The checks are therefore
  // queued beforehand and run inside that loop.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_TRUE(menu);
    if (!menu) return;
    // The detail's copies have learnt where their files lie.
    drain(*model);
    // Counted after the queue has run dry, so that late answers to the first load are not mistaken
    // for objects made by the reload.
    const auto before = objectsUnder(*view);
    bumpRevision();
    EXPECT_TRUE(waitFor([&] { return v.settled(); }));
    drain(*model);
    EXPECT_EQ(objectsUnder(*view), before);
    kept();
    EXPECT_TRUE(menu->isVisible());

    // The chosen group gains a safety copy in the backup and a new group
    // arrives at the end: both are shown, the place stays.
    store(backup, "G50.jpg", bytes[50]);
    // With one surplus copy of 500 bytes the new group wastes less than the last one with 3100, so
    // it is appended. The single backup copy of G50 adds no waste, so row 50 keeps its rank as
    // well.
    store(archive, "G60.jpg", content(500, 61));
    store(archive, "Kopie/G60.jpg", content(500, 61));
    bumpRevision();
    EXPECT_TRUE(waitFor([&] { return v.settled() && list->model()->rowCount() == 61; }));
    EXPECT_EQ(chosen.data(DuplicateRowsModel::CaptionRole).toString(),
              "3 Kopien · je " + toQString(fileByteCount(static_cast<std::int64_t>(bytes[50].size()))));
    // The backup's copy comes in under its own heading.
    ASSERT_TRUE(copiesList());
    // Headings are found by the negated id of their store.
    EXPECT_GE(copiesList()->copies()->rowOf(-backup.id), 0);
    kept();
    EXPECT_TRUE(menu->isVisible());
    // Reached just if no ASSERT above has left the lambda early; the test checks the flag at its
    // end.
    checked = true;
    menu->close();
  });
  // Returns once the menu has been closed by the queued lambda.
  Q_EMIT list->customContextMenuRequested(list->visualRect(chosen).center());
  EXPECT_TRUE(checked);
}

// Paints rows into an image and measures the colour of the caption, since a correct tint role
// alone would not show that the delegate uses it.
TEST_F(DuplicatesFixture, CaptionsArePaintedInTheirTints) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto a = contentOf(store(archive, "a.jpg", content(2000, 1)));
  store(archive, "Kopie/a.jpg", content(2000, 1));
  const auto b = contentOf(store(archive, "b.jpg", content(2000, 2)));
  const auto c = contentOf(store(archive, "c.jpg", content(2000, 3)));
  const auto d = contentOf(store(archive, "d.jpg", content(2000, 4)));
  // The note makes this capture uncertain, so its second version waits for a decision and the
  // caption turns to the warning tint. The capture below has no note and stays neutral.
  capture({a, b}, "Gleicher Dateiname, andere Kamera");
  capture({c, d});
  startModel();
  auto& v = showView();
  ASSERT_EQ(v.versionRows().rowCount(), 2);

  // The ink of a caption: its pixel farthest from the white it is painted on.
  const auto ink = [&](const QString& name, int row) {
    // Paints one row as the list would, on plain white. The state is enabled but not selected, so
    // no highlight colours mix in.
    auto* list = view->findChild<QListView*>(name);
    const auto index = list->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.widget = list;
    option.state = QStyle::State_Enabled;
    option.rect = QRect(QPoint(0, 0), list->itemDelegate()->sizeHint(option, index));
    option.rect.setWidth(list->viewport()->width());
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    list->itemDelegate()->paint(&painter, option, index);
    // The painter has to let go of the image before its pixels are read.
    painter.end();
    const auto box = DuplicateRowDelegate::captionRect(option.rect, index);
    QColor darkest = Qt::white;
    // bottom() and right() of a QRect name the last pixel inside it, hence the comparisons with
    // <=.
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x)
        if (const QColor pixel = image.pixelColor(x, y); pixel.lightness() < darkest.lightness()) darkest = pixel;
    return darkest;
  };
  const auto warning = Theme::textColor(Theme::Tint::warning);
  // The secondary tint is the text colour, partly transparent: as it looks on white.
  const auto onWhite = [](const QColor& color) {
    // Blends one channel with white by the colour's opacity: at 0.6 a channel of 0 becomes 0.6 × 0
    // + 0.4 × 255 = 102.
    const auto mix = [&](int channel) { return qRound(color.alphaF() * channel + (1 - color.alphaF()) * 255); };
    return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
  };
  const auto secondary = onWhite(Theme::textColor(Theme::Tint::secondary));
  ASSERT_GT(secondary.lightness(), 60);  // told apart from the primary text
  // An empty `caption` means that the text is not compared; the row's tint still is.
  struct Case {
    QString list;
    int row;
    QString caption;
    Theme::Tint tint;
  };
  const Case cases[] = {
      {"exactList", 0, "2 Kopien · je 2 KB", Theme::Tint::secondary},
      {"versionList", 0, "2 Versionen · 0 entfernbar · 1 manuell", Theme::Tint::warning},
      {"versionList", 1, "", Theme::Tint::secondary},
  };
  for (const auto& c : cases) {
    const auto index = view->findChild<QListView*>(c.list)->model()->index(c.row, 0);
    const auto caption = index.data(DuplicateRowsModel::CaptionRole).toString();
    if (!c.caption.isEmpty()) EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(caption.contains("manuell"), c.tint == Theme::Tint::warning) << caption.toStdString();
    EXPECT_EQ(index.data(DuplicateRowsModel::CaptionTintRole).toInt(), static_cast<int>(c.tint));
    const auto seen = ink(c.list, c.row);
    // Smoothed text changes the lightness of its pixels far more than their hue, so the coloured
    // caption is judged by saturation and hue.
    if (c.tint == Theme::Tint::warning) {
      EXPECT_GT(seen.hsvSaturation(), 100) << caption.toStdString();
      EXPECT_NEAR(seen.hsvHue(), warning.hsvHue(), 12) << caption.toStdString();
    } else {
      // The neutral caption must be nearly grey and about as light as the blended colour. The
      // margin of 30 allows for thin strokes that do not reach the full ink.
      EXPECT_LT(seen.hsvSaturation(), 40) << caption.toStdString();
      EXPECT_NEAR(seen.lightness(), secondary.lightness(), 30) << caption.toStdString();
    }
  }
}

// Each list is loaded on its own terms: when the query for one fails, that list empties and the
// others keep their content.
TEST_F(DuplicatesFixture, AFailingListLeavesTheOthersShown) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto a = contentOf(store(archive, "a.jpg", content(2000, 1)));
  store(archive, "Kopie/a.jpg", content(2000, 1));
  const auto b = contentOf(store(archive, "b.jpg", content(2000, 2)));
  seed->replaceVisualPairs({{a, b, 0.2}});
  // Written to the log before the model starts, so that the log has a row to prove it still loads.
  seed->audit("duplicate.remove", "Archiv: alt.jpg", "Kopie von neu.jpg");
  auto& m = startModel();
  auto& v = showView();
  ASSERT_EQ(v.visual().size(), 1u);
  ASSERT_EQ(v.exact().size(), 1u);

  // A second connection removes the table behind the model's back, so the next load of pairs has
  // to fail while groups and log can still be read.
  SQLiteConnection(databaseURL().string(), false).execute("DROP TABLE visual_pair");
  // Switching the option starts a load without any change in the revision.
  reloaded([&] { view->findChild<QCheckBox*>("includeSafetyCopies")->click(); });

  EXPECT_TRUE(v.includeSafetyCopies());
  EXPECT_TRUE(v.visual().empty());
  EXPECT_EQ(segment(Mode::visual), "Visuell (0)");
  EXPECT_EQ(v.exact().size(), 1u);
  EXPECT_EQ(segment(Mode::exact), "Exakt (1)");
  v.setMode(Mode::log);
  const auto* table = view->findChild<QTableView*>("logTable");
  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 1).data().toString(), "Duplikat gelöscht");
  // The table has a row, so the hint for an empty log must stay hidden; the emptied pair list
  // shows its own hint instead.
  EXPECT_FALSE(view->findChild<EmptyHint*>("logEmpty")->isVisible());
  v.setMode(Mode::visual);
  EXPECT_TRUE(view->findChild<EmptyHint*>("visualEmpty")->isVisible());
  EXPECT_EQ(inDetail<EmptyHint>("detailHint")->text(), "Paar auswählen");
  EXPECT_FALSE(m.job());
}

// Dismisses one confirmation by rejecting the box and the other by its cancel button. Both have to
// clear the pending request, or a later confirmation could act on it.
TEST_F(DuplicatesFixture, DismissingAConfirmationDeletesNothing) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  addSource(SourceKind::backup, "Backup");  // on a disk of its own: a similar image may be asked for
  const auto a = contentOf(store(archive, "a.jpg", content(2000, 1)));
  store(archive, "Kopie/a.jpg", content(2000, 1));
  const auto b = contentOf(store(archive, "b.jpg", content(2000, 2)));
  seed->replaceVisualPairs({{a, b, 0.2}});
  auto& m = startModel();
  auto& v = showView();

  inDetail<QPushButton>("cleanGroupButton")->click();
  auto* box = dialog();
  EXPECT_EQ(box->text(), "Überzählige Kopien löschen?");
  EXPECT_EQ(confirmButton(box)->text(), "1 Datei löschen");
  // The request is kept while the question is open.
  ASSERT_TRUE(v.pending());
  box->reject();
  EXPECT_FALSE(v.pending());

  v.setMode(Mode::visual);
  QPushButton* drop = nullptr;
  // The button is enabled once the state of the stores is known. The side is looked up again on
  // each try, because the detail may be rebuilt meanwhile.
  ASSERT_TRUE(waitFor([&] {
    drop = inDetail<QWidget>("side.b") ? inDetail<QWidget>("side.b")->findChild<QPushButton*>("dropButton") : nullptr;
    return drop && drop->isEnabled();
  }));
  drop->click();
  box = dialog();
  EXPECT_EQ(box->text(), "„b.jpg“ löschen?");
  ASSERT_TRUE(v.pendingVisual());
  box->findChild<QPushButton*>("cancelButton")->click();
  EXPECT_FALSE(v.pendingVisual());

  // Whatever a dismissed box might still have started would show up once the queue has run.
  drain(m);
  EXPECT_FALSE(m.job());
  EXPECT_TRUE(jobTitles.empty());
  // namesIn() is compared with the folder's direct entries, so the copy below Kopie is checked
  // separately in the next line.
  EXPECT_EQ(namesIn(rootOf("Archiv")), (std::set<std::string>{"Kopie", "a.jpg", "b.jpg"}));
  EXPECT_TRUE(fs::exists(rootOf("Archiv") / "Kopie/a.jpg"));
  EXPECT_FALSE(fs::exists(trash));
}

// Three files of one content lie in the archive but two of them are damaged, so one intact copy is
// left. The marks, the buttons, the figures and the query for removable copies must agree that
// nothing is surplus.
TEST_F(DuplicatesFixture, AChangedCopyIsMarkedAndNeverOfferedForDeletion) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto backup = addSource(SourceKind::backup, "Backup");
  const auto bytes = content(3000, 4);
  const auto first = store(archive, "a.jpg", bytes);
  const auto changed = store(archive, "Kopie/a.jpg", bytes);
  const auto third = store(archive, "Kopie 2/a.jpg", bytes);
  const auto saved = store(backup, "a.jpg", bytes);
  // Records a failed check with a different digest; the files on disk stay as they were. The pane
  // has to go by the recorded result.
  seed->recordVerification(first, digestOf(content(3000, 5)), 3000, false);
  seed->recordVerification(changed, digestOf(content(3000, 6)), 3000, false);
  startModel();
  showView();

  struct Case {
    std::int64_t file;
    bool keeper, changedMark, deletable;
  };
  // The first copy is changed, so the next intact one stays; a copy alone
  // in its store is neither kept nor deletable.
  const Case cases[] = {{first, false, true, false},
                        {changed, false, true, false},
                        {third, true, false, false},
                        {saved, false, false, false}};
  for (const auto& c : cases) {
    const auto line = copyLine(c.file);
    ASSERT_TRUE(line.isValid()) << c.file;
    EXPECT_EQ(line.data(DuplicateCopiesModel::KeeperRole).toBool(), c.keeper) << c.file;
    // A line can be marked as changed or as keeper, not both, and in this group none is deletable.
    EXPECT_EQ(line.data(DuplicateCopiesModel::ChangedRole).toBool(), c.changedMark) << c.file;
    EXPECT_EQ(line.data(DuplicateCopiesModel::DeletableRole).toBool(), c.deletable) << c.file;
    // Only an offered deletion has its button.
    EXPECT_EQ(!partOf(c.file, DuplicateCopyDelegate::Part::remove).isEmpty(), c.deletable) << c.file;
  }
  // Three files in the archive, but the changed ones are no copies: nothing
  // is redundant, as the removal would find.
  EXPECT_EQ(rowData("exactList", 0, DuplicateRowsModel::FigureRole).toString(), "");
  EXPECT_EQ(inDetail<QPushButton>("cleanGroupButton")->text(), "Überzählige löschen (Null Byte)");
  EXPECT_FALSE(inDetail<QPushButton>("cleanGroupButton")->isEnabled());
  // The headings count files, damaged ones included: the archive still reads three copies although
  // one counts.
  const auto* copies = copiesList()->copies();
  EXPECT_EQ(copies->index(copies->rowOf(-archive.id)).data().toString(), "Archiv · 3 Kopien");
  EXPECT_EQ(copies->index(copies->rowOf(-backup.id)).data().toString(), "Backup · 1 Kopie");
  // The copy that stays comes first under its store's heading.
  EXPECT_EQ(copies->rowOf(third), copies->rowOf(-archive.id) + 1);
  // The database is asked the same question without a filter and must come to the same answer as
  // the pane.
  EXPECT_TRUE(model->db()->redundantCopies(std::nullopt).empty());
}

// The database changes after the pane has loaded, so an enabled button no longer matches the
// facts. Each click has to ask again, and explain its refusal instead of doing nothing.
TEST_F(DuplicatesFixture, ARefusedCleanupIsAWarningThatNamesTheCopyThatStays) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto bytes = content(3000, 4);
  store(archive, "a.jpg", bytes);
  const auto second = store(archive, "Kopie/a.jpg", bytes);
  // A file that lies once; it forms no group and must not get into the message.
  store(archive, "b.jpg", content(2000, 7));
  auto& m = startModel();
  auto& v = showView();
  auto* clean = inDetail<QPushButton>("cleanGroupButton");
  ASSERT_TRUE(clean && clean->isEnabled());

  // Found changed after the pane was read: what the pane offered is gone.
  m.db()->recordVerification(second, digestOf(content(3000, 5)), 3000, false);
  const struct {
    std::function<void()> press;
    QString message;
  } cases[] = {
      {[&] { clean->click(); },
       "Nichts gelöscht: „Kopie/a.jpg“ in „Archiv“ ist seit der Prüfung verändert und zählt nicht als Kopie."},
      {[&] { view->findChild<QPushButton*>("cleanAllButton")->click(); },
       "Nichts gelöscht: „Kopie/a.jpg“ in „Archiv“ ist seit der Prüfung verändert und zählt nicht als Kopie."},
  };
  for (const auto& c : cases) {
    // Cleared before each press, so that the second case waits for its own message and not for the
    // one left by the first.
    m.setMessage(std::nullopt);
    c.press();
    ASSERT_TRUE(waitFor([&] { return m.message().has_value(); }));
    EXPECT_EQ(*m.message(), c.message);
    EXPECT_TRUE(m.messageIsWarning());
    EXPECT_FALSE(v.pending());
  }
  drain(m);
  // The refusal comes before any job starts.
  EXPECT_TRUE(jobTitles.empty());
  EXPECT_TRUE(fs::exists(rootOf("Archiv") / "Kopie/a.jpg"));
}

// The button depends on what a removal would take from the selected groups together, not on how
// many are selected.
TEST_F(DuplicatesFixture, CleaningASelectionIsOfferedOnlyWhereItWouldRemoveSomething) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  std::map<char, std::int64_t> contents;
  // A and B: a damaged file beside an intact one; C: two intact copies.
  for (const auto& [name, size] : {std::pair{'A', 4000}, {'B', 3000}, {'C', 2000}}) {
    const auto bytes = content(static_cast<std::size_t>(size), static_cast<unsigned>(name));
    const auto first = store(archive, std::string(1, name) + ".jpg", bytes);
    contents[name] = contentOf(first);
    store(archive, std::string("Kopie/") + name + ".jpg", bytes);
    // The first file of A and of B is recorded as changed, which leaves each with one intact copy
    // and nothing surplus. C keeps two intact copies.
    if (name != 'C') seed->recordVerification(first, digestOf(content(static_cast<std::size_t>(size), 99)), size, false);
  }
  startModel();
  auto& v = showView();
  const auto offered = [&] { return view->findChild<QPushButton*>("cleanSelectionButton")->isEnabled(); };
  v.setSelection({contents['A'], contents['B']});
  EXPECT_FALSE(offered());
  // One group with a surplus copy is enough: A adds nothing, C one file.
  v.setSelection({contents['A'], contents['C']});
  EXPECT_TRUE(offered());
}

// Goes through the whole life of a damaged file: listed but not removable, offered after the
// backup has the content, refused while the backup's file is broken, and finally moved to the
// trash.
TEST_F(DuplicatesFixture, ADamagedCopyBesideItsRestoredCopyGoesToTheTrashOnlyOnceArchiveAndBackupHoldItsContent) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto backup = addSource(SourceKind::backup, "Backup");
  const auto bytes = content(3000, 4), broken = content(3000, 5);
  const auto damaged = store(archive, "2023/a.jpg", bytes);
  // The file is really altered and the failed check recorded to match, so pane and job see the
  // same state.
  writeFile(rootOf("Archiv") / "2023/a.jpg", broken);
  seed->recordVerification(damaged, digestOf(broken), 3000, false);
  store(archive, "2023/a (2).jpg", bytes);
  auto& m = startModel();
  auto& v = showView();

  // Figures and buttons promise what a removal would take: nothing.
  const auto metric = [&](const QString& title) {
    return view->findChild<QWidget*>("metric." + title)->findChild<QLabel*>("value")->text();
  };
  // The group stays listed although nothing can be removed; the figures for surplus copies and
  // freed space read zero.
  EXPECT_EQ(segment(Mode::exact), "Exakt (1)");
  EXPECT_EQ(metric("Überzählig"), "0");
  EXPECT_EQ(metric("Frei werdend"), "Null Byte");
  EXPECT_FALSE(view->findChild<QPushButton*>("cleanAllButton")->isEnabled());
  EXPECT_EQ(inDetail<QPushButton>("cleanGroupButton")->text(), "Überzählige löschen (Null Byte)");
  EXPECT_FALSE(inDetail<QPushButton>("cleanGroupButton")->isEnabled());
  EXPECT_EQ(rowData("exactList", 0, DuplicateRowsModel::FigureRole).toString(), "");
  EXPECT_TRUE(m.db()->redundantCopies(std::nullopt).empty());

  // Not in a backup yet: the damaged file cannot go.
  using Part = DuplicateCopyDelegate::Part;
  // The mark for a damaged file, independent of whether it may go yet. It decides if the trash
  // button is shown, not if it works.
  const auto offered = [&] { return copyLine(damaged).data(DuplicateCopiesModel::DamagedRole).toBool(); };
  // The button acts while the content is held and no job or load is on its way.
  const auto enabled = [&] {
    const auto line = copyLine(damaged);
    return line.data(DuplicateCopiesModel::TrashableRole).toBool() &&
           line.data(DuplicateCopiesModel::ActionsRole).toBool() &&
           DuplicateCopyDelegate::partAt(copiesList()->visualRect(line), line,
                                         partOf(damaged, Part::trash).center()) == Part::trash;
  };
  ASSERT_TRUE(offered());
  EXPECT_FALSE(enabled());
  EXPECT_EQ(toolTip(damaged, Part::trash), "Erst möglich, wenn der Inhalt unverändert im Archiv und in einem Backup liegt");
  // A click on it asks nothing.
  click(damaged, Part::trash);
  // Lets a confirmation appear if the click had asked for one, before its absence is checked.
  drain(m);
  EXPECT_FALSE(v.pending());

  // Saved in the backup, it is offered; the removal reads both copies again
  // and refuses while the backup's file differs.
  store(backup, "2023/a.jpg", bytes);
  reloaded([&] { m.refresh(); });
  ASSERT_TRUE(offered());
  EXPECT_TRUE(enabled());
  EXPECT_EQ(toolTip(damaged, Part::trash),
            "Beschädigte Datei in den Papierkorb – der Inhalt liegt unverändert im Archiv und im Backup");
  // The database still holds the backup's copy as verified, so the offer remains. The job finds
  // the difference because it reads the file itself.
  writeFile(rootOf("Backup") / "2023/a.jpg", broken);
  click(damaged, Part::trash);
  auto* box = dialog();
  EXPECT_EQ(box->text(), "Beschädigte Datei in den Papierkorb legen?");
  EXPECT_EQ(confirmButton(box)->text(), "In den Papierkorb");
  EXPECT_TRUE(box->informativeText().startsWith("„a.jpg“ stimmt nicht mehr mit dem geprüften Inhalt überein."))
      << box->informativeText().toStdString();
  EXPECT_EQ(finished([&] { confirmButton(box)->click(); }),
            "Beschädigte Datei in den Papierkorb legen: 1 beschädigte Datei nicht in den Papierkorb gelegt. Erster "
            "Grund: Löschen nicht sicher: 2023/a.jpg ist beschädigt; ohne unveränderte Kopie im Archiv und in einem Backup bleibt die Datei "
            "erhalten");
  EXPECT_TRUE(m.messageIsWarning());
  // The refused job has left the damaged file in its place and made no trash folder.
  EXPECT_EQ(readFile(rootOf("Archiv") / "2023/a.jpg"), broken);
  EXPECT_FALSE(fs::exists(trash));

  writeFile(rootOf("Backup") / "2023/a.jpg", bytes);
  // The job that just ended causes a load, and the button does not act until that is over.
  ASSERT_TRUE(waitFor([&] { return view->settled() && copyLine(damaged).isValid() && enabled(); }));
  click(damaged, Part::trash);
  box = dialog();
  EXPECT_EQ(finished([&] { confirmButton(box)->click(); }),
            "Beschädigte Datei in den Papierkorb legen: 1 beschädigte Datei in den Papierkorb gelegt (3 KB).");
  EXPECT_EQ(namesIn(trash), std::set<std::string>{"Archiv_2023_a.jpg"});
  // The damaged bytes went to the trash; the restored copy and the backup still have the right
  // ones.
  EXPECT_EQ(readFile(trash / "Archiv_2023_a.jpg"), broken);
  EXPECT_EQ(readFile(rootOf("Archiv") / "2023/a (2).jpg"), bytes);
  EXPECT_EQ(readFile(rootOf("Backup") / "2023/a.jpg"), bytes);
  EXPECT_FALSE(m.db()->file(damaged));
  // One intact copy each in archive and backup is a safety copy, not a duplicate, so the group
  // leaves the list.
  EXPECT_TRUE(waitFor([&] { return segment(Mode::exact) == "Exakt (0)" && view->settled(); }));
  v.setMode(Mode::log);
  const auto* table = view->findChild<QTableView*>("logTable");
  // One row for two attempts: the refused removal was not logged as a deletion.
  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 1).data().toString(), "Duplikat gelöscht");
  EXPECT_EQ(table->model()->index(0, 2).data().toString(), "Archiv: 2023/a.jpg");
}

// Places and pictures arrive later than they are asked for. If a line's file has changed
// meanwhile, the answer for the old file must not appear on it.
TEST_F(DuplicatesFixture, ACopysPictureIsOfTheFileItNamesNow) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  // The first file is large, so its picture comes after the second one's.
  writeJPEG(rootOf("Archiv") / "breit.jpg", 4000, 1000, 85, 1);
  writeJPEG(rootOf("Archiv") / "hoch.jpg", 90, 120, 85, 2);
  auto& m = startModel();
  // The model is used without a list, so nothing but this test asks for places and pictures.
  DuplicateCopiesModel copies(m);
  const ModelTestWarnings warnings;
  QAbstractItemModelTester tester(&copies, QAbstractItemModelTester::FailureReportingMode::Warning);
  // One copy gives two rows: row 0 is the store's heading, row 1 the copy. The same file id with
  // another path stands for a file that has moved.
  const auto lines = [&](const std::string& relPath) {
    return Figures::copyLines({{.id = 1, .sourceID = archive.id, .sourceName = "Archiv", .relPath = relPath,
                                .contentID = 1}});
  };
  copies.setGroup(1, lines("breit.jpg"));
  ASSERT_EQ(copies.rowCount(), 2);
  // The first question has no answer yet but starts the lookup; the wait below repeats it until
  // the answer is there.
  EXPECT_FALSE(copies.place(1));
  ASSERT_TRUE(waitFor([&] { return copies.place(1).has_value(); }));
  // Asks for the large picture, which is still being read when the path changes in the next step.
  EXPECT_TRUE(copies.picture(1).isNull());
  // Moved before its picture came: the picture of the file it names now.
  copies.setGroup(1, lines("hoch.jpg"));
  ASSERT_TRUE(waitFor([&] {
    (void)copies.place(1);
    return !copies.picture(1).isNull();
  }));
  // Lets the late picture of the first file arrive. Had it been accepted, it would have replaced
  // the right one by now.
  drain(m);
  // 90 × 120 is the upright file's own size; the first file is 4000 × 1000 and could not give this
  // shape.
  EXPECT_EQ(copies.picture(1).size(), QSize(90, 120));
  EXPECT_EQ(copies.index(1).data(DuplicateCopiesModel::PlaceRole).toString(),
            toQString(rootOf("Archiv") / "hoch.jpg"));
  // A file without a picture keeps the placeholder.
  copies.setGroup(1, lines("fehlt.jpg"));
  // The place is worked out although no file lies there; just the picture fails.
  ASSERT_TRUE(waitFor([&] { return copies.place(1).has_value(); }));
  (void)copies.picture(1);
  drain(m);
  EXPECT_TRUE(copies.picture(1).isNull());
  EXPECT_EQ(warnings.count(), 0);
}

// Looking up a place costs time, so a group of 1500 files must ask for the lines in view and leave
// the rest until they are scrolled to.
TEST_F(DuplicatesFixture, AGroupOfThousandsOfCopiesAsksWhereTheyLieOnlyForTheRowsInSight) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto bytes = content(2000, 8);
  std::vector<std::int64_t> files;
  for (int i = 0; i < 1500; ++i) files.push_back(store(archive, "Album " + std::to_string(i) + "/p.jpg", bytes));
  auto& m = startModel();
  auto& v = showView();
  auto* list = copiesList();
  ASSERT_TRUE(list);
  auto* copies = list->copies();
  // 1500 copies and the heading of their one store.
  ASSERT_EQ(copies->rowCount(), 1501);
  const ModelTestWarnings warnings;
  QAbstractItemModelTester tester(copies, QAbstractItemModelTester::FailureReportingMode::Warning);
  // Reading the role must not start a lookup itself. Otherwise the look at the middle row below
  // would make it known by the time it is checked again.
  const auto known = [&](int row) { return copies->index(row).data(DuplicateCopiesModel::PlaceRole).isValid(); };
  const auto inSight = [&](int row) { return list->visualRect(copies->index(row)).intersects(list->viewport()->rect()); };
  ASSERT_TRUE(waitFor([&] { return known(1) && known(2); }));
  drain(m);
  // Row 1500 is the last and row 750 the middle one; neither is in sight at the start.
  const int last = copies->rowCount() - 1;
  EXPECT_FALSE(inSight(last));
  EXPECT_FALSE(known(last));
  EXPECT_FALSE(known(last / 2));

  list->scrollToBottom();
  ASSERT_TRUE(waitFor([&] { return known(last); }));
  EXPECT_EQ(copies->index(last).data(DuplicateCopiesModel::PlaceRole).toString(),
            toQString(rootOf("Archiv") / copies->line(last).copy.relPath));
  drain(m);
  // Jumping to the end passes over the middle, whose lines were not shown and therefore not asked
  // for.
  EXPECT_FALSE(known(last / 2));
  // What was learnt stays: the first rows are not asked again.
  EXPECT_TRUE(known(1));

  // A reload that changes the group changes the list in place: its place stays.
  list->scrollTo(copies->index(300), QAbstractItemView::PositionAtTop);
  // Read after scrolling to row 300. The file removed next lies far below that row, so the
  // position has no reason to change.
  const int scrolled = list->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  m.db()->forgetRemovedFile(files[1200]);
  reloaded([&] { m.refresh(); });
  // The same widget and model are still in use, so the detail was updated and not built again.
  EXPECT_EQ(copiesList(), list);
  EXPECT_EQ(copies->rowCount(), 1500);
  EXPECT_EQ(copies->rowOf(files[1200]), -1);
  EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
  EXPECT_TRUE(known(1));
  EXPECT_EQ(v.selection().size(), 1u);
  EXPECT_EQ(warnings.count(), 0);
}

// Before the first answer the pane must not show zeros or hints for empty lists, which would read
// as a finding.
TEST_F(DuplicatesFixture, NothingIsClaimedBeforeTheFirstLoadHasAnswered) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  store(archive, "a.jpg", content(2000, 1));
  store(archive, "Kopie/a.jpg", content(2000, 1));
  startModel();
  // The load runs on the database worker and answers through the event
  // queue, which has not run yet.
  view = std::make_unique<DuplicatesView>(*model);
  view->resize(1200, 800);
  view->show();
  EXPECT_FALSE(view->settled());
  EXPECT_EQ(segment(Mode::exact), "Exakt");
  EXPECT_EQ(segment(Mode::versions), "Versionen");
  EXPECT_FALSE(view->findChild<EmptyHint*>("exactEmpty")->isVisibleTo(view.get()));
  // A dash stands for a figure not known yet; after the load it becomes the count.
  EXPECT_EQ(view->findChild<QWidget*>("metric.Überzählig")->findChild<QLabel*>("value")->text(), "–");
  ASSERT_TRUE(waitFor([&] { return view->settled(); }));
  EXPECT_EQ(segment(Mode::exact), "Exakt (1)");
  EXPECT_EQ(segment(Mode::versions), "Versionen (0)");
  EXPECT_FALSE(view->findChild<EmptyHint*>("exactEmpty")->isVisibleTo(view.get()));
  EXPECT_EQ(view->findChild<QWidget*>("metric.Überzählig")->findChild<QLabel*>("value")->text(), "1");
  // Now that the load has answered, an empty list says so.
  view->setMode(Mode::versions);
  EXPECT_TRUE(view->findChild<EmptyHint*>("versionEmpty")->isVisibleTo(view.get()));
}

// --- Journeys with real media and jobs ------------------------------------------------------------

TEST_F(DuplicatesFixture, ExactCopiesAreThinnedOutToOneAndAChangedCopyIsRefused) {
  const auto folder = rootOf("Archiv");
  writeJPEG(folder / "2023/a.jpg", 160, 120, 85, 1);
  // copy_file() does not create missing folders.
  fs::create_directories(folder / "Kopie");
  fs::copy_file(folder / "2023/a.jpg", folder / "Kopie/a.jpg");
  writeJPEG(folder / "2023/b.jpg", 160, 120, 85, 2);
  fs::copy_file(folder / "2023/b.jpg", folder / "Kopie/b.jpg");
  addSource(SourceKind::nas, "Archiv");
  auto& m = startModel();
  finished([&] { m.scan(source("Archiv")); });
  const auto archiveID = source("Archiv").id;
  // The scan hands out the ids, and their order depends on which file it met first. Both files are
  // therefore looked up by path.
  const auto keeperA = *m.db()->fileID(archiveID, "2023/a.jpg");
  const auto copyA = *m.db()->fileID(archiveID, "Kopie/a.jpg");
  const auto copyB = *m.db()->fileID(archiveID, "Kopie/b.jpg");
  const auto contentA = contentOf(keeperA);
  const auto contentB = contentOf(copyB);
  auto& v = showView();
  EXPECT_EQ(segment(Mode::exact), "Exakt (2)");

  v.setSelection({contentA});
  using Part = DuplicateCopyDelegate::Part;
  // The lower id stays, so this works for either order of the scan.
  const auto stays = std::min(keeperA, copyA), goes = std::max(keeperA, copyA);
  ASSERT_TRUE(copyLine(stays).isValid());
  EXPECT_TRUE(copyLine(stays).data(DuplicateCopiesModel::KeeperRole).toBool());
  EXPECT_FALSE(copyLine(goes).data(DuplicateCopiesModel::KeeperRole).toBool());
  // Where the file lies arrives later; then it can be shown in the file
  // manager and opened from its picture or path.
  EXPECT_TRUE(waitFor([&] { return !copyLine(stays).data(DuplicateCopiesModel::PlaceRole).toString().isEmpty(); }));
  EXPECT_EQ(toolTip(stays, Part::reveal), "Im Dateimanager zeigen");
  EXPECT_EQ(toolTip(stays, Part::thumbnail), "Öffnen");
  // Its picture is read from the file itself.
  auto* copies = copiesList()->copies();
  EXPECT_TRUE(waitFor([&] { return !copies->picture(copies->rowOf(stays)).isNull(); }));
  // The picture has the size of the file written above.
  EXPECT_EQ(copies->picture(copies->rowOf(stays)).size(), QSize(160, 120));
  // A reference, so that calls recorded after this line are seen.
  const auto& desktop = *this->desktop;
  const auto file = toPath(copyLine(stays).data(DuplicateCopiesModel::PlaceRole).toString());
  click(stays, Part::thumbnail);
  EXPECT_EQ(desktop.opened, std::vector<fs::path>{file});
  click(stays, Part::reveal);
  // Showing a file is awaited, unlike opening it, as it may not be recorded at once.
  EXPECT_TRUE(waitFor([&] { return desktop.revealed == std::vector<std::vector<fs::path>>{{file}}; }));

  inDetail<QPushButton>("cleanGroupButton")->click();
  auto* box = dialog();
  EXPECT_EQ(box->text(), "Überzählige Kopien löschen?");
  EXPECT_EQ(confirmButton(box)->text(), "1 Datei löschen");
  // Read before the removal, because it may be this very file that goes. The two copies are byte
  // for byte equal, so it serves for either.
  const auto before = readFile(folder / "2023/a.jpg");
  EXPECT_EQ(finished([&] { confirmButton(box)->click(); }), "Duplikate löschen: 1 gelöscht, " +
                                                                fileByteCount(static_cast<std::int64_t>(before.size())) +
                                                                " frei geworden.");
  // If the file under 2023 has the lower id it stays and the one under Kopie goes, otherwise the
  // other way round.
  const auto removed = keeperA < copyA ? "Archiv_Kopie_a.jpg" : "Archiv_2023_a.jpg";
  EXPECT_EQ(namesIn(trash), std::set<std::string>{removed});
  EXPECT_EQ(readFile(trash / removed), before);
  EXPECT_TRUE(waitFor([&] { return segment(Mode::exact) == "Exakt (1)" && view->settled(); }));
  // The group of A is gone, so the selection falls to the remaining group, B.
  EXPECT_EQ(v.selection(), (std::set<std::int64_t>{contentB}));

  v.setMode(Mode::log);
  const auto* table = view->findChild<QTableView*>("logTable");
  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 1).data().toString(), "Duplikat gelöscht");

  // Changed on disk after its scan: the remover re-reads it and refuses.
  v.setMode(Mode::exact);
  // The same length but other bytes: size alone would not give the change away, the content has to
  // be read.
  const auto changed = content(static_cast<std::size_t>(fs::file_size(folder / "Kopie/b.jpg")), 9);
  writeFile(folder / "Kopie/b.jpg", changed);
  ASSERT_TRUE(copyLine(copyB).isValid());
  // Buttons on a line work while no job or load is on its way.
  ASSERT_TRUE(waitFor([&] { return copyLine(copyB).data(DuplicateCopiesModel::ActionsRole).toBool(); }));
  EXPECT_EQ(toolTip(copyB, Part::remove), "Diese Kopie löschen – eine andere Kopie in diesem Speicherort bleibt");
  click(copyB, Part::remove);
  box = dialog();
  EXPECT_EQ(box->text(), "Diese Kopie löschen?");
  EXPECT_EQ(confirmButton(box)->text(), "1 Datei löschen");
  const auto refusal = finished([&] { confirmButton(box)->click(); });
  // The database still counts the copy as intact, so it is offered and the question is asked; the
  // refusal comes from the job.
  EXPECT_TRUE(refusal.starts_with("Duplikate löschen: 0 gelöscht, Null Byte frei geworden, 1 nicht gelöscht.")) << refusal;
  EXPECT_EQ(readFile(folder / "Kopie/b.jpg"), changed);
  // The trash holds what it held before the refused attempt.
  EXPECT_EQ(namesIn(trash), std::set<std::string>{removed});
}

// A store can vanish between two looks. The check belongs before the confirmation, so that the
// user is not asked about something that cannot happen.
TEST_F(DuplicatesFixture, ARemovalFromAStoreThatIsNotConnectedIsRefusedBeforeAnyQuestion) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto keeper = store(archive, "a.jpg", content(2000, 3));
  store(archive, "Kopie/a.jpg", content(2000, 3));
  auto& m = startModel();
  auto& v = showView();
  v.setSelection({contentOf(keeper)});
  auto* clean = inDetail<QPushButton>("cleanGroupButton");
  ASSERT_TRUE(clean);

  // Unplugged after the screen showed it: the click asks the store afresh.
  fs::rename(rootOf("Archiv"), base / "abgehängt");
  m.setMessage(std::nullopt);
  clean->click();
  EXPECT_TRUE(waitFor([&] { return m.message() == "„Archiv“ ist offline – Datenträger nicht angeschlossen; es wurde nichts gestartet."; }));
  drain(m);
  EXPECT_FALSE(QApplication::activeModalWidget());
  EXPECT_FALSE(v.pending());
  // Nobody was asked to pick a folder for the missing store either.
  EXPECT_TRUE(folders->requests.empty());
  EXPECT_TRUE(jobTitles.empty());
  EXPECT_EQ(readFile(base / "abgehängt/Kopie/a.jpg"), content(2000, 3));
}

// Follows one capture from the analysis through a changed choice and a backup on the wrong device
// to the cleanup, and checks at each stage that header, row and card agree.
TEST_F(DuplicatesFixture, TheWeakerVersionOfACaptureLeavesArchiveAndBackup) {
  auto& m = cameraVersionsInArchiveAndBackup("DCIM/IMG_1.JPG", "Klein/IMG_1 (1).JPG");
  auto& v = showView();
  EXPECT_EQ(segment(Mode::versions), "Versionen (0)");

  v.setMode(Mode::versions);
  const auto analysis = finished([&] { view->findChild<QPushButton*>("analyzeButton")->click(); });
  EXPECT_TRUE(analysis.starts_with("Analyse: 1 Aufnahme gebildet")) << analysis;
  ASSERT_TRUE(waitFor([&] { return segment(Mode::versions) == "Versionen (1)" && view->settled(); }));
  ASSERT_TRUE(inDetail<QWidget>("versionDetail"));
  const auto& review = v.versions().front();
  ASSERT_EQ(review.ordered.size(), 2u);
  // Copies, because the reloads below replace the list that `review` refers to.
  const auto large = review.ordered[0].member;
  const auto small = review.ordered[1].member;
  // Cuts off the folder. Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole
  // name is taken.
  EXPECT_EQ(large.fileName.substr(large.fileName.rfind('/') + 1), "IMG_1.JPG");

  // The user first prefers the small one, then changes their mind.
  for (const auto& chosen : {small, large}) {
    auto* card = inDetail<QWidget>("version." + QString::number(chosen.contentID));
    ASSERT_TRUE(card);
    auto* best = card->findChild<QPushButton*>("chooseBestButton");
    ASSERT_TRUE(best);
    EXPECT_EQ(finished([&] { best->click(); }), "Beste Version: Auswahl gespeichert.");
    // The card is rebuilt after the choice, so the badge is looked up again once the load has
    // settled.
    ASSERT_TRUE(waitFor([&] { return view->settled() && v.versions().front().capture.best == chosen.contentID; }));
    auto* badge = inDetail<QWidget>("version." + QString::number(chosen.contentID))->findChild<SymbolLabel*>("verdictBadge");
    EXPECT_EQ(badge->text(), "Beste Version");
    // The best version cannot be chosen again.
    EXPECT_FALSE(inDetail<QWidget>("version." + QString::number(chosen.contentID))->findChild<QPushButton*>("chooseBestButton"));
  }
  // Header and row count the same versions.
  const auto removableCount = [&] {
    const auto header = view->findChild<QWidget*>("metric.Entfernbar")->findChild<QLabel*>("value")->text();
    const auto row = v.versionRows().index(0, 0).data(DuplicateRowsModel::CaptionRole).toString();
    EXPECT_EQ(row, "2 Versionen · " + header + " entfernbar");
    return header;
  };
  auto* note = view->findChild<QLabel*>("separationNote");
  EXPECT_FALSE(note->isVisible());
  EXPECT_EQ(removableCount(), "1");

  // A backup recorded on the archive's disk can protect nothing: the pane
  // says so before anything is asked for and promises no removal.
  const auto backupID = source("Backup").id;
  // Writes the device straight into the database and reloads, so that the pane sees it without a
  // scan.
  const auto recordBackupOn = [&](const std::string& device) {
    m.db()->setDeviceID(backupID, device);
    reloaded([&] { m.refresh(); });
  };
  // The archive's own device: the two stores no longer count as separate and nothing may be
  // removed.
  recordBackupOn("local:A");
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), "Entfernen ist nur möglich, wenn die behaltene Version geprüft im Archiv und in einem "
                          "Backup auf einem anderen Gerät liegt. Das Backup liegt auf demselben Gerät wie das Archiv – "
                          "ein Backup auf einem eigenen Datenträger einrichten.");
  EXPECT_EQ(removableCount(), "0");
  EXPECT_FALSE(view->findChild<QPushButton*>("startCleanupButton")->isEnabled());
  EXPECT_EQ(inDetail<QWidget>("version." + QString::number(small.contentID))
                ->findChild<SymbolLabel*>("verdictBadge")
                ->text(),
            "Nicht entfernbar");
  // Back on its own device: the note goes and the offer returns without another analysis.
  recordBackupOn("local:B");
  EXPECT_FALSE(note->isVisible());

  // Looked up after the reloads, which replace the cards.
  auto* weaker = inDetail<QWidget>("version." + QString::number(small.contentID));
  EXPECT_EQ(weaker->findChild<SymbolLabel*>("verdictBadge")->text(), "Wird entfernt");
  EXPECT_EQ(weaker->findChild<TintedIconLabel*>("inArchive")->property("symbol").toString(), "checkmark.circle.fill");
  EXPECT_EQ(weaker->findChild<TintedIconLabel*>("inBackup")->property("symbol").toString(), "checkmark.circle.fill");

  auto* start = view->findChild<QPushButton*>("startCleanupButton");
  ASSERT_TRUE(start->isEnabled());
  start->click();
  auto* box = dialog();
  EXPECT_EQ(box->text(), "Schwächere Versionen entfernen?");
  EXPECT_EQ(confirmButton(box)->text(), "1 Version entfernen");
  EXPECT_TRUE(box->informativeText().startsWith("1 schwächere Version wird aus Archiv und Backup entfernt (" +
                                                toQString(fileByteCount(2 * small.size)) + ")."));
  const auto result = finished([&] { confirmButton(box)->click(); });
  EXPECT_TRUE(result.starts_with("Versionen bereinigen: 1 Version entfernt (2 Dateien, ")) << result;
  EXPECT_EQ(namesIn(trash).size(), 2u);
  std::set<std::string> left;
  // Looks through the two stores alone; the camera still has both files. A set is enough, because
  // the surviving name is expected in each store.
  for (const auto* name : {"Archiv", "Backup"})
    for (auto it = fs::recursive_directory_iterator(rootOf(name)); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) left.insert(it->path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"IMG_1.JPG"});
  // A capture with one version left has nothing to decide and leaves the list.
  EXPECT_TRUE(waitFor([&] { return segment(Mode::versions) == "Versionen (0)" && view->settled(); }));
}

// Two files of the same name from two folders have to be told apart after the import, in the cards
// as well as in the pair. The cleanup of versions must then clear the pair too.
TEST_F(DuplicatesFixture, TwoShotsOfOneNameAreToldApartAndAPairOfARemovedVersionLeaves) {
  // One name on the camera in two folders; the archive keeps both under names of their own.
  auto& m = cameraVersionsInArchiveAndBackup("DCIM/IMG_7.JPG", "Klein/IMG_7.JPG");
  finished([&] { m.analyze(); });
  auto& v = showView();
  ASSERT_EQ(segment(Mode::versions), "Versionen (1)");
  ASSERT_EQ(segment(Mode::visual), "Visuell (1)");

  // Each side and each card reads its own file's name.
  v.setMode(Mode::versions);
  std::set<QString> cards;
  for (auto* name : inDetail<QWidget>("versionDetail")->findChildren<ElidedLabel*>("versionName"))
    cards.insert(name->fullText());
  // A set drops equal texts, so two entries mean two different names.
  EXPECT_EQ(cards.size(), 2u);
  EXPECT_TRUE(cards.contains("IMG_7.JPG"));
  v.setMode(Mode::visual);
  QString a, b;
  // The names are read in the same step that finds both sides, so they come from one state of the
  // detail.
  ASSERT_TRUE(waitFor([&] {
    auto* left = inDetail<QWidget>("side.a");
    auto* right = inDetail<QWidget>("side.b");
    if (!left || !right) return false;
    a = left->findChild<ElidedLabel*>("sideName")->fullText();
    b = right->findChild<ElidedLabel*>("sideName")->fullText();
    return true;
  }));
  EXPECT_NE(a, b);
  // Both views use the same names for the same files.
  EXPECT_EQ((std::set<QString>{a, b}), cards);
  QPushButton* drop = nullptr;
  ASSERT_TRUE(waitFor([&] {
    drop = inDetail<QWidget>("side.a")->findChild<QPushButton*>("dropButton");
    return drop->isEnabled();
  }));
  // The button names the image that stays, which for side a is b.
  EXPECT_EQ(drop->toolTip(), "Aus Archiv und Backup löschen, " + b + " behalten");
  drop->click();
  auto* box = dialog();
  EXPECT_EQ(box->text(), "„" + a + "“ löschen?");
  EXPECT_TRUE(box->informativeText().startsWith("Das Bild wird aus Archiv und Backup entfernt, „" + b + "“ bleibt"));
  // The pair is left alone here, so that its later disappearance is due to the cleanup of
  // versions.
  box->reject();

  // The version cleanup removes the weaker shot: its pair has nothing left to ask.
  v.setMode(Mode::versions);
  view->findChild<QPushButton*>("startCleanupButton")->click();
  box = dialog();
  const auto result = finished([&] { confirmButton(box)->click(); });
  EXPECT_TRUE(result.starts_with("Versionen bereinigen: 1 Version entfernt")) << result;
  EXPECT_TRUE(waitFor([&] { return segment(Mode::visual) == "Visuell (0)" && view->settled(); }));
}

// Removes one image of a pair from both stores and proves by hash that the other was not touched
// in either.
TEST_F(DuplicatesFixture, OneImageOfAVisualPairIsDeletedAndTheOtherStaysIntact) {
  const auto folder = rootOf("Archiv");
  writeJPEG(folder / "2022/a.jpg", 640, 480, 90, 5);
  writeJPEG(folder / "2022/x.jpg", 480, 360, 90, 5);  // the same picture, resized
  // Taken a minute apart, unlike the two versions made by the camera helper, so that an equal
  // capture time does not tie them together.
  writeExif(folder / "2022/a.jpg", {{"Exif.Photo.DateTimeOriginal", "2022:05:01 12:00:00"}});
  writeExif(folder / "2022/x.jpg", {{"Exif.Photo.DateTimeOriginal", "2022:05:01 12:01:00"}});
  addSource(SourceKind::nas, "Archiv");
  addSource(SourceKind::backup, "Backup");
  auto& m = startModel();
  finished([&] { m.scan(source("Archiv")); });
  finished([&] { m.syncBackup(source("Backup")); });
  finished([&] { m.analyze(); });
  // Taken before the pane can change anything; both stores are compared with it at the end.
  const auto kept = FileHasher::sha256(folder / "2022/a.jpg").sha256;
  auto& v = showView();
  EXPECT_EQ(segment(Mode::visual), "Visuell (1)");

  v.setMode(Mode::visual);
  const auto caption = rowData("visualList", 0, DuplicateRowsModel::CaptionRole).toString();
  // Two decimals with a point, whatever distance the comparison of the pictures gives.
  EXPECT_TRUE(QRegularExpression("^Abstand 0\\.\\d\\d$").match(caption).hasMatch()) << caption.toStdString();
  const auto& pair = v.visual().front();
  // The order within a pair is not fixed, so the side showing x.jpg is worked out. The name may
  // come with its folder.
  const auto side = pair.a.fileName == "x.jpg" || pair.a.fileName.ends_with("/x.jpg") ? "side.a" : "side.b";
  QPushButton* drop = nullptr;
  ASSERT_TRUE(waitFor([&] {
    auto* host = inDetail<QWidget>(side);
    drop = host ? host->findChild<QPushButton*>("dropButton") : nullptr;
    return drop && drop->isEnabled();
  }));
  drop->click();
  auto* box = dialog();
  EXPECT_EQ(box->text(), "„x.jpg“ löschen?");
  EXPECT_EQ(confirmButton(box)->text(), "Löschen");
  const auto result = finished([&] { confirmButton(box)->click(); });
  // One version, two files: the archive's and the backup's.
  EXPECT_TRUE(result.starts_with("Ähnliches Bild löschen: 1 Version entfernt (2 Dateien")) << result;
  EXPECT_EQ(namesIn(trash), (std::set<std::string>{"Archiv_2022_x.jpg", "Backup_2022_x.jpg"}));
  EXPECT_EQ(FileHasher::sha256(folder / "2022/a.jpg").sha256, kept);
  EXPECT_EQ(FileHasher::sha256(rootOf("Backup") / "2022/a.jpg").sha256, kept);
  EXPECT_TRUE(waitFor([&] { return segment(Mode::visual) == "Visuell (0)" && view->settled(); }));
}

// An archive that is away holds no copy that can be counted on now: it is
// named with its state, not ticked, and nothing is offered for removal.
TEST_F(DuplicatesFixture, AVisualPairDoesNotTickAnArchiveThatIsAwayAndOffersNoRemovalThere) {
  const auto folder = rootOf("Archiv");
  writeJPEG(folder / "2022/a.jpg", 640, 480, 90, 5);
  writeJPEG(folder / "2022/x.jpg", 480, 360, 90, 5);
  writeExif(folder / "2022/a.jpg", {{"Exif.Photo.DateTimeOriginal", "2022:05:01 12:00:00"}});
  writeExif(folder / "2022/x.jpg", {{"Exif.Photo.DateTimeOriginal", "2022:05:01 12:01:00"}});
  addSource(SourceKind::nas, "Archiv");
  addSource(SourceKind::backup, "Backup");
  auto& m = startModel();
  finished([&] { m.scan(source("Archiv")); });
  finished([&] { m.syncBackup(source("Backup")); });
  finished([&] { m.analyze(); });
  auto& v = showView();
  v.setMode(Mode::visual);
  // At first the archive is online and its name stands without an addition.
  ASSERT_TRUE(waitFor([&] {
    auto* label = inDetail<TintedIconLabel>("inArchive");
    return label && label->text() == "Archiv";
  }));

  // Unplugged while the pair is shown.
  const auto jobs = jobTitles.size();
  // The folder leaves its place while its content stays whole, so the last check can still find
  // x.jpg there.
  fs::rename(folder, base / "abgehängt");
  m.recheckReachability();
  // The model must know of the change before the sides can show it.
  ASSERT_TRUE(waitFor([&] { return !m.isOnline(source("Archiv")); }));
  for (const auto* side : {"side.a", "side.b"}) {
    SCOPED_TRACE(side);
    QWidget* host = nullptr;
    ASSERT_TRUE(waitFor([&] {
      host = inDetail<QWidget>(side);
      return host && host->findChild<TintedIconLabel*>("inArchive")->text() == "Archiv – offline";
    }));
    EXPECT_EQ(host->findChild<TintedIconLabel*>("inArchive")->property("tint").toString(), "warning");
    EXPECT_FALSE(host->findChild<QPushButton*>("dropButton")->isEnabled());
    auto* reason = host->findChild<QLabel*>("dropReason");
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text(), "„Archiv“ ist offline – Datenträger nicht angeschlossen");
    // A disabled button ignores click(); this shows that no other way leads to a question.
    host->findChild<QPushButton*>("dropButton")->click();
  }
  drain(m);
  EXPECT_FALSE(QApplication::activeModalWidget());
  EXPECT_FALSE(v.pendingVisual());
  EXPECT_EQ(jobTitles.size(), jobs);
  EXPECT_TRUE(fs::exists(base / "abgehängt/2022/x.jpg"));
}

// The facts of a line are its size and the date it was recorded. They share one line if there is
// room, go on two if not, and are shortened as the last resort.
TEST_F(DuplicatesFixture, ACopysDateGoesBelowItsSizeInANarrowDetailAndNoLineEndsInASeparator) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto bytes = content(3000, 4);
  const auto first = store(archive, "a.jpg", bytes);
  store(archive, "Kopie/a.jpg", bytes);
  startModel();
  showView();
  const auto line = copyLine(first);
  ASSERT_TRUE(line.isValid());
  // Kept as separate parts, so that a line break can fall between them and leave no separator
  // behind.
  const auto facts = line.data(DuplicateCopiesModel::FactsRole).toStringList();
  ASSERT_EQ(facts.size(), 2);
  ASSERT_TRUE(facts[1].startsWith("erfasst ")) << facts[1].toStdString();
  const auto whole = facts.join(" · ");
  // Must be the font the delegate uses for these texts, since the widths computed here are
  // compared with its layout.
  const QFontMetrics metrics(Theme::font(Theme::TextStyle::caption));
  // The row width that leaves the facts `room` pixels.
  const auto wide = DuplicateCopyDelegate::layout(QRect(0, 0, 1000, DuplicateCopyDelegate::rowHeight), line);
  const auto rowFor = [&](int room) {
    // Picture and buttons take a fixed share, so the facts shrink by as much as the row. If they
    // had 700 of 1000 pixels, a room of 200 would need a row of 500.
    return QRect(0, 0, 1000 - (wide.facts.width() - room), DuplicateCopyDelegate::rowHeight);
  };
  const struct {
    int room;
    QStringList shown;
  } cases[] = {
      {metrics.horizontalAdvance(whole) + 2, {whole}},
      // Room for the date, not for the whole line: the date goes below, whole.
      {metrics.horizontalAdvance(facts[1]) + 2, facts},
      // Room for less than the date: it is shortened with "…", never cut.
      {metrics.horizontalAdvance(facts[1]) / 2, {}},
  };
  for (const auto& c : cases) {
    const auto rect = rowFor(c.room);
    const auto g = DuplicateCopyDelegate::layout(rect, line);
    // Confirms the assumption behind rowFor(); without it the cases would test other widths than
    // they claim.
    ASSERT_EQ(g.facts.width(), c.room);
    if (!c.shown.isEmpty()) EXPECT_EQ(g.factLines, c.shown);
    for (const auto& shown : g.factLines) {
      EXPECT_FALSE(shown.endsWith(QStringLiteral("·"))) << shown.toStdString();
      EXPECT_LE(metrics.horizontalAdvance(shown), c.room) << shown.toStdString();
    }
    if (c.shown.isEmpty()) EXPECT_TRUE(g.factLines.back().endsWith(QStringLiteral("…")));
    // Every line lies within the row, beside the picture and before the buttons.
    EXPECT_TRUE(rect.contains(g.facts)) << c.room;
    EXPECT_TRUE(rect.contains(g.path)) << c.room;
    EXPECT_LT(g.facts.right(), g.reveal.left());
    EXPECT_GT(g.facts.left(), g.thumbnail.right());
  }
}

// The header's sum of occupied space and the detail's figure must come from the same rule, or the
// two would contradict each other on one screen.
TEST_F(DuplicatesFixture, TheHeaderAndTheGroupTellOneOccupiedFigure) {
  const auto archive = addSource(SourceKind::nas, "Archiv");
  const auto backup = addSource(SourceKind::backup, "Backup");
  const auto camera = addSource(SourceKind::externalArchive, "Kamera");
  // Twice in the archive, once in the backup and once on the camera ...
  const auto twice = content(3000, 4);
  for (const auto* path : {"a.jpg", "Kopie/a.jpg"}) store(archive, path, twice);
  store(backup, "a.jpg", twice);
  store(camera, "DCIM/a.jpg", twice);
  // ... and a content kept once in archive and backup: a safety copy.
  const auto safe = content(1000, 5);
  // One copy in each of archive and backup: listed when safety copies are included, left out
  // otherwise.
  store(archive, "b.jpg", safe);
  store(backup, "b.jpg", safe);
  startModel();
  auto& v = showView();
  const auto occupied = [&] { return view->findChild<QWidget*>("metric.Belegt")->findChild<QLabel*>("value")->text(); };
  // Every copy of the group counts, wherever it lies.
  ASSERT_TRUE(inDetail<QLabel>("detailSizes"));
  EXPECT_EQ(inDetail<QLabel>("detailSizes")->text(),
            "4 Kopien · je " + toQString(fileByteCount(3000)) + " · belegt " + toQString(fileByteCount(4 * 3000)));
  EXPECT_EQ(occupied(), toQString(fileByteCount(4 * 3000)));
  // With the safety copies the figure counts their groups too, as the list does.
  reloaded([&] { v.setIncludeSafetyCopies(true); });
  EXPECT_EQ(segment(Mode::exact), "Exakt (2)");
  // With the second group the sum is 4 × 3000 + 2 × 1000 = 14,000 bytes.
  EXPECT_EQ(occupied(), toQString(fileByteCount(4 * 3000 + 2 * 1000)));
}

// Takes the backup through four states of its device: a separate one, the archive's, unknown, and
// not identifiable. In each the note, both buttons of the pair and the version buttons must agree.
TEST_F(DuplicatesFixture, NoRemovalIsOfferedThatTheSeparationNoteRulesOut) {
  auto& m = cameraVersionsInArchiveAndBackup("DCIM/IMG_3.JPG", "Klein/IMG_3 (1).JPG");
  finished([&] { m.analyze(); });
  auto& v = showView();
  ASSERT_EQ(segment(Mode::visual), "Visuell (1)");
  v.setMode(Mode::visual);
  // Collected anew on each call, as a reload may replace the sides.
  const auto drops = [&] {
    std::vector<QPushButton*> found;
    for (const auto* side : {"side.a", "side.b"})
      if (auto* host = inDetail<QWidget>(side)) found.push_back(host->findChild<QPushButton*>("dropButton"));
    return found;
  };
  const auto offered = [&](bool enabled, const QString& tip = {}) {
    const auto found = drops();
    // The count of two matters for both answers: without it an empty list would satisfy all_of()
    // and pass as enabled and as disabled.
    return found.size() == 2 && std::all_of(found.begin(), found.end(), [&](QPushButton* drop) {
             return drop->isEnabled() == enabled && (tip.isEmpty() || drop->toolTip() == tip);
           });
  };
  ASSERT_TRUE(waitFor([&] { return offered(true); }));
  auto* note = view->findChild<QLabel*>("separationNote");
  const QString rule = "Entfernen ist nur möglich, wenn die behaltene Version geprüft im Archiv und in einem Backup "
                       "auf einem anderen Gerät liegt. ";

  const auto backupID = source("Backup").id;
  // An empty value clears the device, as for a backup that has not been scanned.
  const auto recordBackupOn = [&](const std::optional<std::string>& device) {
    m.db()->setDeviceID(backupID, device);
    reloaded([&] { m.refresh(); });
  };
  // The backup on the archive's disk: neither image can go, and each button says why.
  const QString sameDevice =
      "Das Backup liegt auf demselben Gerät wie das Archiv – ein Backup auf einem eigenen Datenträger einrichten.";
  recordBackupOn("local:A");
  // The tooltip is the second half of the note, without the general rule before it.
  EXPECT_TRUE(waitFor([&] { return offered(false, sameDevice); }));
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), rule + sameDevice);
  v.setMode(Mode::versions);
  // The button stays visible but disabled, so that the user can see what the note is about.
  ASSERT_TRUE(inDetail<QPushButton>("removeWeakerButton"));
  EXPECT_FALSE(inDetail<QPushButton>("removeWeakerButton")->isEnabled());

  recordBackupOn("local:B");
  EXPECT_TRUE(waitFor([&] { return inDetail<QPushButton>("removeWeakerButton")->isEnabled(); }));
  v.setMode(Mode::visual);
  EXPECT_TRUE(waitFor([&] { return offered(true); }));

  // A backup never scanned has no device recorded yet: nothing is offered
  // until a scan records one, and each button says so.
  const QString unknown =
      "Das Gerät von Archiv oder Backup ist noch unbekannt – beide scannen, dann erneut versuchen.";
  recordBackupOn(std::nullopt);
  EXPECT_TRUE(waitFor([&] { return offered(false, unknown); }));
  EXPECT_EQ(note->text(), rule + unknown);
  v.setMode(Mode::versions);
  EXPECT_FALSE(inDetail<QPushButton>("removeWeakerButton")->isEnabled());
  EXPECT_FALSE(view->findChild<QPushButton*>("startCleanupButton")->isEnabled());
  v.setMode(Mode::visual);

  // A backup that was scanned and still has no device cannot be identified on
  // this system (a tmpfs, a loop device): scanning again would not help.
  finished([&] { m.scan(source("Backup")); });
  recordBackupOn(std::nullopt);
  const QString unidentifiable =
      "Das Gerät des Backups lässt sich auf diesem System nicht bestimmen (etwa ein tmpfs oder ein Loop-Gerät) – "
      "Archiv und Backup auf erkennbaren, getrennten Datenträgern einrichten.";
  // The same missing device as before, but a different sentence: what changed is that the backup
  // has now been scanned.
  EXPECT_TRUE(waitFor([&] { return offered(false, unidentifiable); }));
  EXPECT_EQ(note->text(), rule + unidentifiable);
}
