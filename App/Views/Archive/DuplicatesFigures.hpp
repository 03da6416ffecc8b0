#pragma once
// What the duplicates pane computes itself from records it has loaded:
// freed and reclaimable bytes, keepers, the order of locations and versions,
// the repair of its selections and the sentences of its confirmations.
// Plain C++ without Qt, so every rule is checked as a table.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Database/OrrinDatabase+Models.hpp"
#include "ReconciliationEngine/CleanupPlanner.hpp"

namespace orrin::DuplicatesFigures {

/// A sum of byte counts that stops at the largest value instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

/// The archive or a backup: the stores where copies may be removed.
bool isStore(SourceKind kind);

/// Bytes that removing these versions frees: each member's size once for
/// the archive and once for a backup that holds it. The verdict is not read.
std::int64_t freed(const std::vector<CleanupDecision>& decisions);

/// The copies a cleanup of one content takes, as the database chooses them
/// for it: per archive or backup source, every intact copy beside the
/// keeper. A damaged copy is no copy of the content and is not among them.
std::vector<FileLocation> redundant(const std::vector<FileLocation>& copies);
/// Bytes a cleanup of one content frees: the sizes of its `redundant` copies.
std::int64_t reclaimable(const std::vector<FileLocation>& copies);
/// Whether a damaged copy of this content may be offered for the trash: it
/// lies in the archive or a backup, and the content is held intact in both
/// (the removal reads them again first).
bool damagedTrashable(const std::vector<FileLocation>& copies, const FileLocation& copy);

/// The copy of one source that stays: the smallest id among the copies
/// whose digest still matches; none when every copy is mismatched.
std::optional<std::int64_t> keeperID(const std::vector<FileLocation>& copies);

/// The German label of an audit action of the cleanup log; others unchanged.
std::string actionTitle(std::string_view action);

using Location = std::pair<std::int64_t, std::vector<FileLocation>>;
/// The copies by source: the archive's first, then by source id; the copies
/// of a source by file id.
std::vector<Location> byLocation(const std::vector<FileLocation>& copies);

/// A location whose copies may be thinned out: at least two copies in the
/// archive or a backup.
bool deletable(const Location& location);
/// Whether a single copy may be offered for deletion: its location is
/// deletable, its own digest still matches, and another copy of the same
/// location matches too (the remover refuses anything else).
bool copyDeletable(const Location& location, const FileLocation& copy);

/// One line of an exact group's detail: the heading of a store, or one of
/// the copies that store holds.
struct CopyLine {
  /// The copy; on a heading, the first copy its store lists.
  FileLocation copy;
  /// On a heading, how many copies its store holds; 0 on a copy's line.
  std::int64_t storeCopies = 0;
  /// The last copy of its store: its card ends below it.
  bool lastInStore = false;
  /// Stays when its store is thinned out ("bleibt erhalten").
  bool keeper = false;
  /// May be deleted on its own (`copyDeletable`).
  bool deletable = false;
  /// Changed since its check and in the archive or a backup: offered for the trash.
  bool damaged = false;
  /// Damaged, and the content lies intact in the archive and a backup, so
  /// the trash can take it now.
  bool trashable = false;
  bool heading() const { return storeCopies > 0; }
  /// What names the line across reloads: a heading by its store, a copy by its file.
  std::int64_t key() const { return heading() ? -copy.sourceID : copy.id; }
  bool operator==(const CopyLine&) const = default;
};
/// The lines of a group's detail: per store (in the order of `byLocation`)
/// its heading, then the copy that stays, then the others by file id.
std::vector<CopyLine> copyLines(const std::vector<FileLocation>& group);

/// The version order: kept first, then those left to the user, then those
/// removed; within each the higher score first (compares as "goes before").
bool goesBefore(const CleanupDecision& a, const CleanupDecision& b);
/// The decisions stably sorted by `goesBefore`.
std::vector<CleanupDecision> versionOrder(std::vector<CleanupDecision> decisions);
/// The decisions the cleaner would carry out, in the given order: verdict
/// remove, a copy in the archive or a backup (the only stores it removes
/// from), and a keeper that lies in the archive and in a backup, on separate
/// devices (`separated`). Row, header and detail all count these.
std::vector<CleanupDecision> removable(const std::vector<CleanupDecision>& decisions, bool separated);
/// Decisions left to the user that concern the archive or a backup.
std::int64_t manualCount(const std::vector<CleanupDecision>& decisions);

/// The key of an exact group: its first copy's content id.
std::optional<std::int64_t> groupKey(const std::vector<FileLocation>& group);
/// The selection after a reload: what is still loaded stays; when nothing
/// is left, the first group is chosen.
std::set<std::int64_t> prunedSelection(const std::set<std::int64_t>& selection,
                                       const std::vector<std::vector<FileLocation>>& groups);
/// A selected capture that is still loaded stays; else the first one.
std::optional<std::int64_t> repairedCapture(std::optional<std::int64_t> selected,
                                            const std::vector<std::int64_t>& captureIDs);
/// A pair position below the count stays; else the first pair.
std::optional<int> repairedPair(std::optional<int> selected, int pairCount);

// --- Sentences -------------------------------------------------------------------

/// "1 Datei löschen", "2 Dateien löschen".
std::string copiesAction(std::size_t count);
/// Said under a list that shows only part of its groups: "Gezeigt werden die
/// 300 größten von 21.509 Gruppen."; empty when every group is shown.
std::string listLimitNote(std::size_t shown, std::int64_t total);
/// Said under the visual pairs when only the closest are listed, with how
/// the others come into the list; empty when every pair is listed.
std::string pairLimitNote(std::size_t shown, std::int64_t total);
/// "1 überzählige Kopie · 2 KB werden frei. …"; the stores in
/// `withoutTrash` are named as those where files are deleted for good.
std::string copiesMessage(const std::vector<DuplicateCopy>& copies, const std::vector<std::string>& withoutTrash = {});
/// The explanation of the confirmation for a damaged copy named `name`.
std::string damagedMessage(const std::string& name);
/// Why a cleanup of the content of these archive and backup copies takes
/// nothing, naming the copy that stays though another lies beside it; the
/// general sentence when each store holds one copy.
std::string nothingToRemove(const std::vector<FileLocation>& storeCopies);
/// "1 Version entfernen", "2 Versionen entfernen".
std::string versionsAction(std::size_t count);
std::string versionsMessage(const std::vector<CleanupDecision>& decisions,
                            const std::vector<std::string>& withoutTrash = {});
std::string visualMessage(const std::string& keepName, const std::vector<std::string>& withoutTrash = {});
/// " In „NAS“ gibt es keinen Papierkorb: dort wird endgültig gelöscht.";
/// empty when every store has one.
std::string noTrashNote(const std::vector<std::string>& withoutTrash);
/// Names that tell compared copies apart: each relative path's file name, or
/// the whole relative path (folder and name) where another copy has the same
/// file name; an empty path gives an empty name.
std::vector<std::string> copyNames(const std::vector<std::string>& paths);
/// Gives the members of one capture the names of their own files (`copyNames`).
void nameMembers(std::vector<CleanupMember>& members);
/// A distance with two decimals and a decimal point whatever the locale.
std::string distanceText(double distance);
/// Role, resolution, extension, size, duration and integrity of a version,
/// joined by " · ", each left out when unknown.
std::string factsLine(const CleanupMember& member);
/// The caption of a version list row; `removable` as `removable` counts them.
std::string versionCaption(const std::vector<CleanupDecision>& decisions, std::size_t removable);

}  // namespace orrin::DuplicatesFigures
