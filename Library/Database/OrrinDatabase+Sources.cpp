/*
 * Keeps the registry of sources: rows are read into Source values, added, pointed at another
 * folder, given bookmarks or a device identity, and removed with all that hangs on them. Each
 * public method runs its body through `locked`, so its statements share one hold of the mutex on
 * the single connection. Adding, reassigning, granting write access and removing also leave an
 * audit entry, written after the change so that a statement that throws leaves none.
 */
#include "Database/OrrinDatabase.hpp"

namespace orrin {

// Both readers select every column, so one mapping serves them. The optional fields stay empty for
// NULL, while id and name fall back to 0 and an empty text.
Source OrrinDatabase::sourceRecord(const SQLRow& row) {
  return Source{
      .id = row.int64("id").value_or(0),
      // An unknown stored kind reads as the archive kind.
      .kind = fromText<SourceKind>(row.text("kind").value_or("")).value_or(SourceKind::nas),
      .name = row.text("name").value_or(""),
      .rootPath = row.text("root_path"),
      .bookmark = row.blob("bookmark"),
      .writeBookmark = row.blob("write_bookmark"),
      .deviceID = row.text("device_id"),
      .volumeUUID = row.text("volume_uuid"),
      .volumeName = row.text("volume_name"),
  };
}

std::vector<Source> OrrinDatabase::sources() {
  return locked([&] {
    std::vector<Source> out;
    for (const auto& row : conn_.query("SELECT * FROM source ORDER BY kind, name"))
      out.push_back(sourceRecord(row));
    return out;
  });
}

// Expects the mutex to be held; `source` and `removeSource` share it. An unknown id gives nothing
// rather than an error.
std::optional<Source> OrrinDatabase::sourceUnlocked(std::int64_t id) {
  const auto rows = conn_.query("SELECT * FROM source WHERE id = ?", id);
  if (rows.empty()) return std::nullopt;
  return sourceRecord(rows.front());
}

std::optional<Source> OrrinDatabase::source(std::int64_t id) {
  return locked([&] { return sourceUnlocked(id); });
}

// The insert leaves out write_bookmark and device_id, which `setWriteBookmark` and `setDeviceID`
// fill later.
std::int64_t OrrinDatabase::addSource(SourceKind kind, const std::string& name,
                                      const std::optional<std::string>& rootPath,
                                      const std::optional<Bytes>& bookmark,
                                      const std::optional<std::string>& volumeUUID,
                                      const std::optional<std::string>& volumeName) {
  return locked([&] {
    conn_.run(
        "INSERT INTO source (kind, name, root_path, bookmark, created_at, volume_uuid, volume_name) "
        "VALUES (?,?,?,?,?,?,?)",
        text(kind), name, rootPath, bookmark, currentDate(), volumeUUID, volumeName);
    // Taken before the audit entry is written: SQLite keeps one last insert id per connection, and
    // a further insert would replace it.
    const auto id = conn_.lastInsertID();
    auditUnlocked("source.add", name,
                  std::string(text(kind)) + " " + rootPath.value_or("") + " " +
                      (volumeName ? "Volume " + *volumeName : ""));
    return id;
  });
}

void OrrinDatabase::reassignSource(std::int64_t id, const std::string& rootPath,
                                   const Bytes& bookmark,
                                   const std::optional<std::string>& volumeUUID,
                                   const std::optional<std::string>& volumeName) {
  locked([&] {
    // The device identity described the old folder; the next scan sets it
    // again, so no copy counts as "on a separate device" on a stale identity.
    conn_.run(
        "UPDATE source SET root_path = ?, bookmark = ?, write_bookmark = NULL, device_id = NULL, "
        "volume_uuid = ?, volume_name = ? WHERE id = ?",
        rootPath, bookmark, volumeUUID, volumeName, id);
    auditUnlocked("source.reassign", std::to_string(id), rootPath + " " + volumeName.value_or(""));
  });
}

// The count covers all matching files while the paths stop at `limit`: with 500 files and a limit
// of 20 it returns 500 and 20 paths. One lock spans both queries, so no other caller of this
// object changes the files between them.
OrrinDatabase::RecordedFiles OrrinDatabase::recordedFiles(std::int64_t sourceID, std::int64_t limit) {
  return locked([&] {
    RecordedFiles files;
    for (const auto& row : conn_.query("SELECT COUNT(*) AS n FROM file WHERE source_id = ? AND missing_since IS NULL",
                                       sourceID))
      files.count = row.int64("n").value_or(0);
    // Ordering by id makes the sample the same on each call while the rows stay. SQLite reads a
    // negative limit as no limit.
    for (const auto& row : conn_.query(
             "SELECT rel_path FROM file WHERE source_id = ? AND missing_since IS NULL ORDER BY id LIMIT ?", sourceID,
             limit))
      files.relPaths.push_back(row.text("rel_path").value_or(""));
    return files;
  });
}

void OrrinDatabase::updateBookmark(std::int64_t sourceID, const Bytes& bookmark) {
  locked([&] { conn_.run("UPDATE source SET bookmark = ? WHERE id = ?", bookmark, sourceID); });
}

void OrrinDatabase::setWriteBookmark(std::int64_t sourceID, const Bytes& bookmark) {
  locked([&] {
    conn_.run("UPDATE source SET write_bookmark = ? WHERE id = ?", bookmark, sourceID);
    auditUnlocked("source.write_access", std::to_string(sourceID), "Schreibzugriff erteilt");
  });
}

void OrrinDatabase::setDeviceID(std::int64_t sourceID, const std::optional<std::string>& deviceID) {
  locked([&] { conn_.run("UPDATE source SET device_id = ? WHERE id = ?", deviceID, sourceID); });
}

void OrrinDatabase::removeSource(std::int64_t id) {
  locked([&] {
    // Read before the deletes, since the name is gone afterwards; an id without a row is audited
    // by its number.
    const auto existing = sourceUnlocked(id);
    const std::string subject = existing ? existing->name : std::to_string(id);
    // Rows that refer to the source's files or runs go before those files
    // and runs, so every delete passes with foreign keys on.
    conn_.transaction([&] {
      conn_.run("DELETE FROM deletion_request WHERE file_id IN (SELECT id FROM file WHERE source_id = ?1)", id);
      // An item goes if its file, its archive copy or either end of its run belongs to the source.
      // Removing archive 3 after an import from source 1 drops that run's items, though the files
      // of source 1 stay. The numbered ?1 lets one bound id fill all four places.
      conn_.run(
          "DELETE FROM import_item WHERE file_id IN (SELECT id FROM file WHERE source_id = ?1) "
          "OR archive_file_id IN (SELECT id FROM file WHERE source_id = ?1) "
          "OR run_id IN (SELECT id FROM import_run WHERE source_id = ?1 OR archive_source_id = ?1)",
          id);
      conn_.run("DELETE FROM import_run WHERE source_id = ?1 OR archive_source_id = ?1", id);
      conn_.run("DELETE FROM photo_asset WHERE source_id = ?", id);
      conn_.run("DELETE FROM check_run WHERE source_id = ?", id);
      conn_.run("DELETE FROM file WHERE source_id = ?", id);
      conn_.run("DELETE FROM scan_run WHERE source_id = ?", id);
      conn_.run("DELETE FROM source WHERE id = ?", id);
    });
    auditUnlocked("source.remove", subject, "Nur Inventar entfernt, keine Dateien gelöscht");
    // Has to follow the deletes: a content is an orphan only once no file or import item refers to
    // it, so one that another source's file still holds stays.
    purgeOrphansUnlocked();
  });
}

}  // namespace orrin
