/*
 * Supplies the version cleanup with its data and records the user's decision on visual duplicates.
 * One query yields the versions of each capture, grouped while reading; the planner then judges
 * each group, and versions held only by sources are put back to keep. For a visual duplicate the
 * pair is checked first, then both contents are brought into one capture with the kept one as its
 * best. The helpers ending in Unlocked run inside the caller's locked call.
 */
#include "Database/OrrinDatabase.hpp"
#include "Platform/PathNames.hpp"
#include "ReconciliationEngine/CaptureGrouper.hpp"
#include "ReconciliationEngine/CleanupPlanner.hpp"

namespace orrin {

namespace {

// Stands in for a missing note of an uncertain capture: without a note the
// planner would treat the grouping as certain and might mark versions for removal.
const char* const uncertainWithoutNote = "Unsichere Zuordnung – bitte manuell prüfen";

// Replaces the planner's reason when decisions() turns a verdict back to keep.
const char* const onlyInSources = "Nicht mehr in Archiv oder Backup – Quellen bleiben unverändert";

// Reads the column aliases of the query in cleanupCaptures. Dimensions come from the metadata, and
// from the representative file where those are NULL: m_w NULL with f_w 4000 gives 4000. A date
// from either place is enough for hasDate, while hasGPS looks at the latitude alone.
CleanupMember cleanupMember(const SQLRow& row) {
  const auto role = row.text("role");
  const auto integrity = row.text("status");
  return CleanupMember{
      .contentID = row.int64("content_id").value_or(0),
      .captureID = row.int64("capture_id").value_or(0),
      .fileName = std::string(lastComponent(row.text("rel_path").value_or(""))),
      .relPath = row.text("rel_path").value_or(""),
      .role = role ? fromText<MediaRole>(*role) : std::nullopt,
      .score = row.real("quality_score").value_or(0),
      .size = row.int64("size").value_or(0),
      .pixelWidth = row.int64("m_w") ? row.int64("m_w") : row.int64("f_w"),
      .pixelHeight = row.int64("m_h") ? row.int64("m_h") : row.int64("f_h"),
      .duration = row.real("duration"),
      .integrity = integrity ? fromText<IntegrityStatus>(*integrity) : std::nullopt,
      .hasGPS = row.real("gps_lat").has_value(),
      .hasDate = row.date("m_taken").has_value() || row.date("f_taken").has_value(),
      .hasCamera = row.text("camera_model").has_value(),
      .inArchive = row.int64("in_archive") == 1,
      .inBackup = row.int64("in_backup") == 1,
  };
}

// The capture of the content, made (dated like the content) when it has none.
std::int64_t captureOrNew(SQLiteConnection& conn, std::int64_t contentID) {
  const auto rows = conn.query("SELECT capture_id FROM content WHERE id = ?", contentID);
  if (!rows.empty())
    if (const auto capture = rows[0].int64("capture_id")) return *capture;
  // The inner SELECT gives NULL when the content has no metadata row, so the capture is still
  // made, only without a date.
  conn.run("INSERT INTO capture (taken_at) VALUES ((SELECT taken_at FROM metadata WHERE content_id = ?))", contentID);
  const auto capture = conn.lastInsertID();
  // Links the content to its new capture; without this the next call would create another one.
  conn.run("UPDATE content SET capture_id = ? WHERE id = ?", capture, contentID);
  return capture;
}

}  // namespace

// Runs the planner, then overrules it for versions that neither archive nor backup holds. Such a
// version has no store copy to remove, so whatever verdict other than keep it got becomes keep
// with its own reason. A version with a copy in just one of the two stores retains the planner's
// verdict.
std::vector<CleanupDecision> OrrinDatabase::CleanupCapture::decisions() const {
  auto decisions = CleanupPlanner::plan(members, best, uncertainNote);
  for (auto& decision : decisions)
    if (decision.verdict != CleanupDecision::Verdict::keep && !decision.member.inArchive &&
        !decision.member.inBackup) {
      decision.verdict = CleanupDecision::Verdict::keep;
      decision.reason = onlyInSources;
    }
  return decisions;
}

// Lists a capture only when some version other than its best still has a present archive or backup
// copy, and then returns all its versions, including those found only in sources. With no best
// chosen, COALESCE supplies -1; a plain comparison with NULL would be true for no version and hide
// the capture.
std::vector<OrrinDatabase::CleanupCapture> OrrinDatabase::cleanupCaptures() {
  // Representative file: the version's own file as the archive holds it
  // (present files first, archive before backup before sources, then the
  // lowest id). Presence alone decides archive and backup membership; a
  // mismatched copy counts.
  static const std::string sql =
      std::string("SELECT k.id AS capture_id, k.best_content_id, k.uncertain, k.note, c.id AS content_id, c.size, c.role, "
      "c.quality_score, m.pixel_width AS m_w, m.pixel_height AS m_h, m.duration, m.gps_lat, m.taken_at AS m_taken, "
      "m.camera_model, i.status, r.rel_path, r.pixel_width AS f_w, r.pixel_height AS f_h, r.taken_at AS f_taken, "
      "EXISTS (SELECT 1 FROM file f JOIN source s ON s.id = f.source_id WHERE f.content_id = c.id "
      "AND f.missing_since IS NULL AND s.kind = 'nas') AS in_archive, "
      "EXISTS (SELECT 1 FROM file f JOIN source s ON s.id = f.source_id WHERE f.content_id = c.id "
      "AND f.missing_since IS NULL AND s.kind = 'backup') AS in_backup "
      "FROM content c JOIN capture k ON k.id = c.capture_id "
      "LEFT JOIN metadata m ON m.content_id = c.id LEFT JOIN integrity i ON i.content_id = c.id "
      "LEFT JOIN file r ON r.id = (") + ownFileSQL + ") "
      "WHERE EXISTS (SELECT 1 FROM content o JOIN file f ON f.content_id = o.id JOIN source s ON s.id = f.source_id "
      "WHERE o.capture_id = k.id AND o.id <> COALESCE(k.best_content_id, -1) AND f.missing_since IS NULL "
      "AND s.kind IN ('nas','backup')) "
      "ORDER BY c.capture_id, c.id";
  return locked([&] {
    std::vector<CleanupCapture> captures;
    conn_.queryEach(sql, {}, [&](const SQLRow& row) {
      const auto id = row.int64("capture_id").value_or(0);
      // Rows arrive sorted by capture, so a changed id starts a new group. Without that ORDER BY
      // one capture would be split into several.
      if (captures.empty() || captures.back().id != id) {
        CleanupCapture capture{.id = id, .best = row.int64("best_content_id")};
        // A note is set only for an uncertain capture; its presence is what tells the planner
        // about the doubt.
        if (row.int64("uncertain") == 1) capture.uncertainNote = row.text("note").value_or(uncertainWithoutNote);
        captures.push_back(std::move(capture));
      }
      captures.back().members.push_back(cleanupMember(row));
    });
    return captures;
  });
}

std::vector<FileLocation> OrrinDatabase::storeFiles(std::int64_t contentID) {
  // The comparison s.kind = 'backup' is 0 for archive files and 1 for backup files, so archive
  // copies come first, each store in id order.
  static const std::string sql = locationSelection +
                                 " WHERE f.content_id = ? AND f.missing_since IS NULL "
                                 "AND s.kind IN ('nas','backup') ORDER BY s.kind = 'backup', f.id";
  const SQLValue params[] = {SQLValue::integer(contentID)};
  return locked([&] { return locationRows(sql, params); });
}

std::vector<AuditEntry> OrrinDatabase::cleanupLog(std::int64_t limit) {
  return locked([&] {
    std::vector<AuditEntry> entries;
    // Picks entries by action prefix, so new actions show up here only if they start with one of
    // these two.
    for (const auto& row : conn_.query("SELECT * FROM audit_log WHERE action LIKE 'cleanup.%' "
                                       "OR action LIKE 'duplicate.%' ORDER BY id DESC LIMIT ?",
                                       limit))
      entries.push_back(auditEntry(row));
    return entries;
  });
}

void OrrinDatabase::checkVisualDuplicateUnlocked(std::int64_t keep, std::int64_t drop) {
  // The caller removes `drop`'s archive and backup copies: a `drop` that is
  // `keep`, or an unknown content, would lose the kept image.
  if (keep == drop)
    throw OrrinError::database("Inhalt " + std::to_string(keep) + " kann nicht Duplikat von sich selbst sein");
  // Both ids must exist before anything is written, since captureOrNew would otherwise create a
  // capture for an unknown content.
  for (const auto id : {keep, drop})
    if (conn_.scalar("SELECT COUNT(*) FROM content WHERE id = ?", id) == 0)
      throw OrrinError::database("Inhalt " + std::to_string(id) + " nicht gefunden");
  refuseDamagedVersionUnlocked(keep, "kann nicht behalten werden");
}

void OrrinDatabase::checkVisualDuplicate(std::int64_t keep, std::int64_t drop) {
  locked([&] { checkVisualDuplicateUnlocked(keep, drop); });
}

// Makes drop a version of keep's capture and keep that capture's best. The check runs first in the
// same locked call, so a refused pair leaves the database as it was.
void OrrinDatabase::resolveVisualDuplicate(std::int64_t keep, std::int64_t drop) {
  locked([&] {
    checkVisualDuplicateUnlocked(keep, drop);
    conn_.transaction([&] {
      const auto target = captureOrNew(conn_, keep);
      const auto merged = captureOrNew(conn_, drop);
      // Both contents may already share a capture; merging it into itself is skipped.
      if (merged != target) mergeCaptureUnlocked(merged, target);
      // Follows the merge so that these values stand whatever the merge wrote. The user's decision
      // also settles an uncertain grouping, so flag and note are cleared.
      conn_.run("UPDATE capture SET best_content_id = ?, decided_by_user = 1, uncertain = 0, note = NULL WHERE id = ?",
                keep, target);
      // Removes each pair that names drop on either side, not just the one with keep, as drop is
      // no longer a candidate.
      conn_.run("DELETE FROM visual_pair WHERE a = ? OR b = ?", drop, drop);
    });
    // Written after the transaction, so a merge that was rolled back leaves no entry.
    auditUnlocked("capture.best", "Inhalt " + std::to_string(keep),
                  "Visuell ähnlicher Inhalt " + std::to_string(drop) + " durch Benutzer als Duplikat markiert");
  });
}

}  // namespace orrin
