/*
 * Looks up single file rows and content digests, switches a file's availability, and pages through
 * cloud-only photo-library files that still have no hash. Each method does its SQL inside
 * locked(), so it works on the connection only while holding the lock. The availability written by
 * the mark methods decides which of the database's work lists a file shows up in. pendingRemote
 * and pendingRemoteCount share one condition, so the list and the total cannot drift apart.
 */
#include "Database/OrrinDatabase.hpp"

namespace orrin {

namespace {

/// Files of a source whose bytes lie only in the photo library's cloud and
/// have no hash yet; binds the source id.
const std::string pendingRemoteCondition =
    "source_id = ? AND availability = 'remote' AND content_id IS NULL "
    "AND missing_since IS NULL AND external_id IS NOT NULL";

}  // namespace

// The join on source is an inner one, so an id without a file row or without its source gives
// nullopt. The metadata join is a left one, which keeps files that have no content or no analysis
// yet. Example for date_source: a file dated only by its own row reads 'photokit' in an
// apple_photos source, but 'quelle' in a nas source.
std::optional<FileRecord> OrrinDatabase::file(std::int64_t id) {
  return locked([&]() -> std::optional<FileRecord> {
    // The capture date prefers what the analysis read from the bytes over
    // the date stored on the file row; date_source names where it came from.
    const auto rows = conn_.query(
        "SELECT f.id, f.source_id, f.rel_path, f.external_id, f.content_id, "
        "COALESCE(m.taken_at, f.taken_at) AS t, f.availability, f.hash_mismatch, f.missing_since, "
        "f.resource_kind, m.utc_offset, "
        "CASE WHEN m.taken_at IS NOT NULL THEN m.taken_at_source "
        "WHEN f.taken_at IS NOT NULL THEN CASE s.kind WHEN 'apple_photos' THEN 'photokit' "
        "WHEN 'google_takeout' THEN 'takeout_json' ELSE 'quelle' END "
        "ELSE NULL END AS date_source "
        "FROM file f JOIN source s ON s.id = f.source_id "
        "LEFT JOIN metadata m ON m.content_id = f.content_id WHERE f.id = ?",
        id);
    if (rows.empty()) return std::nullopt;
    const auto& row = rows.front();
    // hash_mismatch is compared as an optional, so NULL reads as false just like 0.
    return FileRecord{
        .id = row.int64("id").value_or(0),
        .sourceID = row.int64("source_id").value_or(0),
        .relPath = row.text("rel_path").value_or(""),
        .externalID = row.text("external_id"),
        .contentID = row.int64("content_id"),
        .takenAt = row.date("t"),
        // An unknown stored availability reads as unreadable here.
        .availability = fromText<Availability>(row.text("availability").value_or(""))
                            .value_or(Availability::unreadable),
        .hashMismatch = row.int64("hash_mismatch") == 1,
        .missing = row.date("missing_since").has_value(),
        .resourceKind = row.text("resource_kind"),
        .dateSource = row.text("date_source"),
        .utcOffset = row.int64("utc_offset"),
    };
  });
}

std::optional<std::int64_t> OrrinDatabase::fileID(std::int64_t sourceID, const std::string& relPath) {
  return locked([&]() -> std::optional<std::int64_t> {
    const auto rows =
        conn_.query("SELECT id FROM file WHERE source_id = ? AND rel_path = ?", sourceID, relPath);
    if (rows.empty()) return std::nullopt;
    return rows[0].int64("id");
  });
}

// nullopt means that no content has this id or that its row yields no digest.
std::optional<Bytes> OrrinDatabase::sha256(std::int64_t contentID) {
  return locked([&]() -> std::optional<Bytes> {
    const auto rows = conn_.query("SELECT sha256 FROM content WHERE id = ?", contentID);
    if (rows.empty()) return std::nullopt;
    return rows[0].blob("sha256");
  });
}

// Only the availability changes. A file that already has a content keeps it, so
// filesForVerification still offers it for another try.
void OrrinDatabase::markUnreadable(std::int64_t fileID, const std::string& reason) {
  locked([&] {
    conn_.run("UPDATE file SET availability = 'unreadable' WHERE id = ?", fileID);
    auditUnlocked("file.unreadable", std::to_string(fileID), reason);
  });
}

// A placeholder drops out of readableLocation, and pendingHashes returns it only when the caller
// asks for placeholders.
void OrrinDatabase::markPlaceholder(std::int64_t fileID) {
  locked([&] { conn_.run("UPDATE file SET availability = 'placeholder' WHERE id = ?", fileID); });
}

// A local file without a content becomes a candidate for pendingHashes, unless it is marked
// missing.
void OrrinDatabase::markLocal(std::int64_t fileID) {
  locked([&] { conn_.run("UPDATE file SET availability = 'local' WHERE id = ?", fileID); });
}

// Pages by id instead of by offset, because rows leave the set as they get hashed and an offset
// would then skip others. With ids 3, 7 and 9 and a limit of 2, afterID 0 gives 3 and 7, and
// afterID 7 gives 9.
std::vector<RemoteResource> OrrinDatabase::pendingRemote(std::int64_t sourceID, std::int64_t limit,
                                                         std::int64_t afterID) {
  return locked([&] {
    std::vector<RemoteResource> out;
    for (const auto& row : conn_.query(
             "SELECT id, external_id, rel_path FROM file WHERE " + pendingRemoteCondition +
                 " AND id > ? ORDER BY id LIMIT ?",
             sourceID, afterID, limit))
      out.push_back(RemoteResource{row.int64("id").value_or(0), row.text("external_id").value_or(""),
                                   row.text("rel_path").value_or("")});
    return out;
  });
}

// Takes no cursor, so it also counts rows a caller has already paged past but that are still
// pending.
std::int64_t OrrinDatabase::pendingRemoteCount(std::int64_t sourceID) {
  return locked([&] {
    return conn_.scalar("SELECT COUNT(*) AS n FROM file WHERE " + pendingRemoteCondition, sourceID);
  });
}

// Opens a run and closes it within the same lock, for work that walks no files: files_seen is 0
// and error is NULL.
std::int64_t OrrinDatabase::recordRun(std::int64_t sourceID, const std::string& status) {
  return locked([&] {
    const auto id = beginScanUnlocked(sourceID, "full");
    // A row id freed by a removed source may come back here: such a run
    // must never count as a scan that can mark files missing.
    scanRunsOpened_.erase(id);
    conn_.run("UPDATE scan_run SET finished_at = ?, status = ?, files_seen = ?, error = ? WHERE id = ?",
              currentDate(), status, 0, std::nullopt, id);
    return id;
  });
}

}  // namespace orrin
