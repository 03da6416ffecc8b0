/*
 * Turns the copy records of a content and the cleanup decisions of a capture into keepers, byte
 * totals, list lines, repaired selections and German texts. Copies pass through byLocation, which
 * groups them by source, and keeperID, which picks the intact copy that stays; redundant,
 * copyLines and nothingToRemove build on both and so agree on what is surplus. Decisions take a
 * second path: rank feeds goesBefore and versionOrder, while removable filters by verdict, store
 * and a protected keeper. No state is kept between calls, and nameMembers alone writes into its
 * argument.
 */
#include "Views/Archive/DuplicatesFigures.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "Formatting.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"
#include "Core/Counted.hpp"
#include "ReconciliationEngine/DuplicateRemover.hpp"

namespace orrin::DuplicatesFigures {

// A sum can overflow only when both operands have the same sign, so the sign of b tells which end
// was passed: max + 1 gives max, min + (-1) gives min.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

namespace {

// Clamps like saturatingAdd but needs both signs to pick the end: an overflowing product is
// negative when exactly one factor is. A zero factor cannot overflow, so it does not reach the
// sign test.
std::int64_t saturatingTimes(std::int64_t a, std::int64_t factor) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, factor, &product)) return product;
  return (a < 0) != (factor < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

int rank(CleanupDecision::Verdict verdict) {
  switch (verdict) {
    case CleanupDecision::Verdict::keep: return 0;
    case CleanupDecision::Verdict::manual: return 1;
    case CleanupDecision::Verdict::remove: return 2;
  }
  // Reached by a value the cases do not name; it then sorts with the removals, at the end of
  // versionOrder.
  return 2;
}

bool inStore(const CleanupMember& member) { return member.inArchive || member.inBackup; }

}  // namespace

bool isStore(SourceKind kind) { return kind == SourceKind::nas || kind == SourceKind::backup; }

std::int64_t freed(const std::vector<CleanupDecision>& decisions) {
  std::int64_t sum = 0;
  for (const auto& d : decisions) {
    // A member held in both stores counts twice: 500 bytes in archive and backup free 1000, in one
    // of them 500, in neither 0.
    const int places = (d.member.inArchive ? 1 : 0) + (d.member.inBackup ? 1 : 0);
    sum = saturatingAdd(sum, saturatingTimes(d.member.size, places));
  }
  return sum;
}

// Thins each store on its own, whatever the other sources hold. With ids 4 (damaged), 7 and 9 in
// one store, keeperID picks 7 and just 9 is taken.
std::vector<FileLocation> redundant(const std::vector<FileLocation>& copies) {
  std::vector<FileLocation> taken;
  for (const auto& [id, location] : byLocation(copies)) {
    // The first copy's kind stands for the whole location, since its copies share one source id.
    // front() is valid because byLocation opens a location only to put a copy into it.
    if (!isStore(location.front().sourceKind)) continue;
    const auto keeper = keeperID(location);
    for (const auto& copy : location)
      if (!copy.hashMismatch && copy.id != keeper) taken.push_back(copy);
  }
  return taken;
}

std::int64_t reclaimable(const std::vector<FileLocation>& copies) {
  std::int64_t sum = 0;
  for (const auto& copy : redundant(copies)) sum = saturatingAdd(sum, copy.size);
  return sum;
}

// copyLines applies the same three conditions inline so that it asks contentHeld once per group; a
// change to the rule has to reach both places.
bool damagedTrashable(const std::vector<FileLocation>& copies, const FileLocation& copy) {
  return copy.hashMismatch && isStore(copy.sourceKind) && DuplicateRemover::contentHeld(copies);
}

// Finds the minimum in one pass, so the order of the copies does not matter. Expects the copies of
// a single source: given a mix, it would name one keeper for all of them. An empty list gives
// nullopt too, and nullopt compares unequal to every id in the callers' tests.
std::optional<std::int64_t> keeperID(const std::vector<FileLocation>& copies) {
  std::optional<std::int64_t> keeper;
  for (const auto& copy : copies)
    if (!copy.hashMismatch && (!keeper || copy.id < *keeper)) keeper = copy.id;
  return keeper;
}

std::string actionTitle(std::string_view action) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> titles{{
      {"cleanup.start", "Bereinigung gestartet"},
      {"cleanup.remove", "Version entfernt"},
      {"cleanup.skipped", "Übersprungen"},
      {"cleanup.completed", "Bereinigung beendet"},
      {"cleanup.cancelled", "Abgebrochen"},
      {"duplicate.remove", "Duplikat gelöscht"},
  }};
  for (const auto& [key, title] : titles)
    if (key == action) return std::string(title);
  return std::string(action);
}

// Groups first and sorts afterwards, so the input may come in any order. Sources 3 (backup), 5
// (nas) and 1 (backup) come out as 5, 1, 3.
std::vector<Location> byLocation(const std::vector<FileLocation>& copies) {
  std::vector<Location> locations;
  for (const auto& copy : copies) {
    auto it = std::find_if(locations.begin(), locations.end(),
                           [&](const Location& l) { return l.first == copy.sourceID; });
    // The insertion may reallocate the vector and invalidate the old end iterator, so the position
    // is taken from the return value.
    if (it == locations.end()) it = locations.insert(locations.end(), {copy.sourceID, {}});
    it->second.push_back(copy);
  }
  for (auto& [id, list] : locations)
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::stable_sort(locations.begin(), locations.end(), [](const Location& a, const Location& b) {
    const bool aArchive = a.second.front().sourceKind == SourceKind::nas;
    const bool bArchive = b.second.front().sourceKind == SourceKind::nas;
    if (aArchive != bArchive) return aArchive;
    return a.first < b.first;
  });
  return locations;
}

// Counts damaged copies too, so a location can pass although nothing in it may go; copyDeletable
// and redundant look at the digests themselves.
bool deletable(const Location& location) {
  return location.second.size() >= 2 && isStore(location.second.front().sourceKind);
}

// The keeper can pass as well: with intact copies 7 and 9 either one may be deleted alone, since
// the other remains. With 7 intact and 9 damaged neither may, though the location holds two.
bool copyDeletable(const Location& location, const FileLocation& copy) {
  if (!deletable(location) || copy.hashMismatch) return false;
  return std::any_of(location.second.begin(), location.second.end(),
                     [&](const FileLocation& other) { return other.id != copy.id && !other.hashMismatch; });
}

std::vector<CopyLine> copyLines(const std::vector<FileLocation>& group) {
  std::vector<CopyLine> lines;
  // Leaves room for four store headings; with more stores the vector simply grows.
  lines.reserve(group.size() + 4);
  const bool held = DuplicateRemover::contentHeld(group);
  for (auto& location : byLocation(group)) {
    auto& copies = location.second;
    const auto keeper = keeperID(copies);
    const bool thinned = deletable(location);
    // Moves the keeper to the front and leaves the rest in id order: 4 (damaged), 7, 9 becomes 7,
    // 4, 9. Without a keeper nothing matches and the id order stands. This has to happen before
    // the heading is added, which takes copies.front().
    std::stable_partition(copies.begin(), copies.end(), [&](const FileLocation& copy) { return copy.id == keeper; });
    lines.push_back({.copy = copies.front(), .storeCopies = static_cast<std::int64_t>(copies.size())});
    for (const auto& copy : copies) {
      const bool damaged = copy.hashMismatch && isStore(copy.sourceKind);
      // The keeper mark needs a store that can be thinned, so a lone copy stays unmarked. The
      // designated initializers must follow the order in which CopyLine declares its fields.
      lines.push_back({.copy = copy,
                       .keeper = thinned && copy.id == keeper,
                       .deletable = copyDeletable(location, copy),
                       .damaged = damaged,
                       .trashable = damaged && held});
    }
    // A location has at least one copy, so the last line here is a copy's line and not the
    // heading.
    lines.back().lastInStore = true;
  }
  return lines;
}

// Two decisions of equal rank and score compare false both ways, as the sort requires, and so keep
// their input order in versionOrder.
bool goesBefore(const CleanupDecision& a, const CleanupDecision& b) {
  if (rank(a.verdict) != rank(b.verdict)) return rank(a.verdict) < rank(b.verdict);
  return a.member.score > b.member.score;
}

std::vector<CleanupDecision> versionOrder(std::vector<CleanupDecision> decisions) {
  std::stable_sort(decisions.begin(), decisions.end(), goesBefore);
  return decisions;
}

// Keepers are looked up among the same decisions, so the list has to contain them: a list already
// filtered down to removals would usually yield nothing. If version 2 names keeper 1, it is taken
// only while version 1 is listed with both archive and backup set.
std::vector<CleanupDecision> removable(const std::vector<CleanupDecision>& decisions, bool separated) {
  std::vector<CleanupDecision> found;
  if (!separated) return found;
  // The cleaner refuses a version whose keeper it cannot confirm in archive and backup.
  const auto protectedBy = [&](std::int64_t keeperID) {
    // The keeper's own verdict is not read; its content id and its presence in both stores decide.
    return std::any_of(decisions.begin(), decisions.end(), [&](const CleanupDecision& k) {
      return k.member.contentID == keeperID && k.member.inArchive && k.member.inBackup;
    });
  };
  for (const auto& d : decisions)
    if (d.verdict == CleanupDecision::Verdict::remove && inStore(d.member) && d.keeperID != d.member.contentID &&
        protectedBy(d.keeperID))
      found.push_back(d);
  return found;
}

std::int64_t manualCount(const std::vector<CleanupDecision>& decisions) {
  return std::count_if(decisions.begin(), decisions.end(), [](const CleanupDecision& d) {
    return d.verdict == CleanupDecision::Verdict::manual && inStore(d.member);
  });
}

// Rests on the first copy alone. nullopt covers an empty group as well as a first copy without a
// content id.
std::optional<std::int64_t> groupKey(const std::vector<FileLocation>& group) {
  return group.empty() ? std::nullopt : group.front().contentID;
}

// With groups 9 and 12, the selection {4, 9} becomes {9}; {4} or an empty selection also becomes
// {9}, by the fallback. If the first group has no key, the fallback adds nothing and the result
// stays empty.
std::set<std::int64_t> prunedSelection(const std::set<std::int64_t>& selection,
                                       const std::vector<std::vector<FileLocation>>& groups) {
  std::set<std::int64_t> kept;
  for (const auto& group : groups)
    if (const auto key = groupKey(group); key && selection.contains(*key)) kept.insert(*key);
  if (kept.empty() && !groups.empty())
    if (const auto first = groupKey(groups.front())) kept.insert(*first);
  return kept;
}

std::optional<std::int64_t> repairedCapture(std::optional<std::int64_t> selected,
                                            const std::vector<std::int64_t>& captureIDs) {
  if (selected && std::find(captureIDs.begin(), captureIDs.end(), *selected) != captureIDs.end()) return selected;
  if (captureIDs.empty()) return std::nullopt;
  return captureIDs.front();
}

// Checks the position, not the pair behind it, so after a reload the same index may mean another
// pair. With three pairs, 2 stays while 3 or -1 falls back to 0; with no pairs the result is
// nullopt.
std::optional<int> repairedPair(std::optional<int> selected, int pairCount) {
  if (selected && *selected >= 0 && *selected < pairCount) return selected;
  if (pairCount < 1) return std::nullopt;
  return 0;
}

// --- Sentences -------------------------------------------------------------------

std::string listLimitNote(std::size_t shown, std::int64_t total) {
  // The cast keeps the comparison signed; compared as unsigned, a negative total would turn into a
  // huge one.
  if (total <= static_cast<std::int64_t>(shown)) return {};
  return "Gezeigt werden die " + groupedCount(static_cast<std::int64_t>(shown)) + " größten von " +
         groupedCount(total) + " Gruppen.";
}

std::string pairLimitNote(std::size_t shown, std::int64_t total) {
  if (total <= static_cast<std::int64_t>(shown)) return {};
  return "Gezeigt werden die ersten " + groupedCount(static_cast<std::int64_t>(shown)) + " von " + groupedCount(total) +
         " Paaren, die ähnlichsten zuerst. Wird ein Bild gelöscht, rücken weitere Paare nach; eine niedrigere "
         "„Schwelle visuelle Ähnlichkeit“ (Einstellungen) und danach „Analyse starten“ verkürzen die Liste.";
}

std::string copiesAction(std::size_t count) { return counted(static_cast<std::int64_t>(count), "Datei", "Dateien") + " löschen"; }

// The text begins with a blank because the messages append it directly to their last sentence.
// Three names are joined with a comma and then "und", two with "und" alone.
std::string noTrashNote(const std::vector<std::string>& withoutTrash) {
  if (withoutTrash.empty()) return {};
  std::string names;
  for (std::size_t i = 0; i < withoutTrash.size(); ++i)
    names += (i == 0 ? "" : i + 1 == withoutTrash.size() ? " und " : ", ") + ("„" + withoutTrash[i] + "“");
  return " In " + names + " gibt es keinen Papierkorb: dort wird endgültig gelöscht.";
}

std::string copiesMessage(const std::vector<DuplicateCopy>& copies, const std::vector<std::string>& withoutTrash) {
  std::int64_t bytes = 0;
  for (const auto& copy : copies) bytes = saturatingAdd(bytes, copy.size);
  return groupedCount(static_cast<std::int64_t>(copies.size())) + " überzählige " +
         (copies.size() == 1 ? "Kopie" : "Kopien") + " · " + fileByteCount(bytes) +
         " werden frei. Je Speicherort bleibt eine Kopie; jede Datei wird vorher erneut geprüft." +
         noTrashNote(withoutTrash);
}

std::string damagedMessage(const std::string& name) {
  return "„" + name +
         "“ stimmt nicht mehr mit dem geprüften Inhalt überein. Vorher werden die Kopien im Archiv und im Backup "
         "erneut gelesen; nur wenn beide unverändert sind, kommt die Datei in den Papierkorb. Ohne Papierkorb bleibt "
         "sie erhalten.";
}

// Names the first damaged copy beside a keeper, in the order of byLocation; where a store holds
// only damaged copies there is no keeper, and its smallest id is named. Intact surplus copies are
// passed over, so the answer fits only when redundant has found nothing to take.
std::string nothingToRemove(const std::vector<FileLocation>& storeCopies) {
  for (const auto& location : byLocation(storeCopies)) {
    if (!deletable(location)) continue;
    const auto keeper = keeperID(location.second);
    for (const auto& copy : location.second)
      if (copy.id != keeper && copy.hashMismatch)
        return "Nichts gelöscht: „" + copy.relPath + "“ in „" + copy.sourceName +
               "“ ist seit der Prüfung verändert und zählt nicht als Kopie.";
  }
  return "Keine löschbaren Kopien – je Speicherort liegt nur noch eine.";
}

std::string versionsAction(std::size_t count) { return counted(static_cast<std::int64_t>(count), "Version", "Versionen") + " entfernen"; }

// Count and bytes cover every decision passed, whatever its verdict, so the list has to be
// filtered beforehand, as removable does.
std::string versionsMessage(const std::vector<CleanupDecision>& decisions,
                            const std::vector<std::string>& withoutTrash) {
  return groupedCount(static_cast<std::int64_t>(decisions.size())) + " schwächere " +
         (decisions.size() == 1 ? "Version wird" : "Versionen werden") + " aus Archiv und Backup entfernt (" +
         fileByteCount(freed(decisions)) +
         "). Vorher wird das Backup mit dem Archiv abgeglichen und die behaltene Version in beiden neu geprüft; "
         "liegt sie nicht geprüft auf zwei getrennten Geräten vor, bleibt alles erhalten. Quellen werden nicht "
         "verändert." + noTrashNote(withoutTrash);
}

std::string visualMessage(const std::string& keepName, const std::vector<std::string>& withoutTrash) {
  return "Das Bild wird aus Archiv und Backup entfernt, „" + keepName +
         "“ bleibt als beste Version. Vorher wird das behaltene Bild in Archiv und Backup neu geprüft; liegt es "
         "nicht geprüft auf zwei getrennten Geräten vor, wird nichts gelöscht. Quellen bleiben unverändert." +
         noTrashNote(withoutTrash);
}

namespace {

// std::to_chars ignores the locale and writes no terminating null, so the string is built up to
// the returned end pointer: 0.5 with two digits gives "0.50".
std::string fixed(double value, int digits) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits).ptr;
  return std::string(text, end);
}

}  // namespace

std::vector<std::string> copyNames(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& path : paths) names.emplace_back(lastComponent(path));
  std::vector<std::string> shown = names;
  // Counts in names, which stays untouched, and writes to shown. Counting in shown would miss the
  // second of two equal names once the first was replaced. a/x.jpg, b/x.jpg and c/y.jpg give
  // a/x.jpg, b/x.jpg and y.jpg.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (std::count(names.begin(), names.end(), names[i]) > 1) shown[i] = paths[i];
  return shown;
}

// Paths and names run parallel to members, so one index serves all three. A member whose path
// yields no name keeps the fileName it had.
void nameMembers(std::vector<CleanupMember>& members) {
  std::vector<std::string> paths;
  for (const auto& member : members) paths.push_back(member.relPath);
  const auto names = copyNames(paths);
  for (std::size_t i = 0; i < members.size(); ++i)
    if (!names[i].empty()) members[i].fileName = names[i];
}

std::string distanceText(double distance) { return fixed(distance, 2); }

// Collects the known parts first so that separators fall only between them. The size is added
// unconditionally, so at least one part is present.
std::string factsLine(const CleanupMember& member) {
  std::vector<std::string> parts;
  if (member.role) parts.emplace_back(title(*member.role));
  if (const auto resolution = member.resolution()) parts.push_back(*resolution);
  if (auto extension = member.fileExtension(); !extension.empty()) parts.push_back(upperCased(extension));
  parts.push_back(fileByteCount(member.size));
  if (member.duration) parts.push_back(fixed(*member.duration, 1) + " s");
  if (member.integrity) parts.emplace_back(title(*member.integrity));
  std::string line;
  for (const auto& part : parts) line += (line.empty() ? "" : " · ") + part;
  return line;
}

// The parameter removable is a finished count and hides the function of that name here. Three
// decisions, one removable and one manual, read "3 Versionen · 1 entfernbar · 1 manuell"; the
// manual part is dropped at zero.
std::string versionCaption(const std::vector<CleanupDecision>& decisions, std::size_t removable) {
  const auto count = [&](CleanupDecision::Verdict verdict) {
    return std::count_if(decisions.begin(), decisions.end(), [&](const auto& d) { return d.verdict == verdict; });
  };
  auto caption = counted(static_cast<std::int64_t>(decisions.size()), "Version", "Versionen") + " · " +
                 groupedCount(static_cast<std::int64_t>(removable)) + " entfernbar";
  if (const auto manual = count(CleanupDecision::Verdict::manual); manual > 0)
    caption += " · " + groupedCount(manual) + " manuell";
  return caption;
}

}  // namespace orrin::DuplicatesFigures
