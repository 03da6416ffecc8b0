#include "Database/OrrinDatabase.hpp"

namespace orrin {

namespace {

/// Whether a stored file row still describes the same bytes as the
/// upserted entry (`excluded`).
const std::string unchanged =
    "(file.size = excluded.size OR (excluded.availability = 'remote' AND excluded.size = 0)) "
    "AND file.mtime IS excluded.mtime";

/// Only this program writes into the archive and the backups: a file of
/// such a store that changed on disk is damage, not a new version. It keeps
/// the content it was recorded with, and the mismatch mark a verification
/// gave it, so its bytes never pass for a new content of the store (nor
/// reach a backup); a scan reads the bytes again (see `ChangedStoreFile`).
const std::string keepsRecordedContent =
    "(" + unchanged + " OR EXISTS (SELECT 1 FROM source s WHERE s.id = file.source_id "
    "AND s.kind IN ('nas','backup')))";

const std::string upsertFileSQL =
    "INSERT INTO file (source_id, rel_path, base_name, size, mtime, availability, taken_at, "
    "pixel_width, pixel_height, external_id, resource_kind, first_seen_run, last_seen_run) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT(source_id, rel_path) DO UPDATE SET "
    "content_id = CASE WHEN " + keepsRecordedContent + " THEN file.content_id ELSE NULL END, "
    "hash_mismatch = CASE WHEN " + keepsRecordedContent + " THEN file.hash_mismatch ELSE 0 END, "
    "size = CASE WHEN excluded.availability = 'remote' AND excluded.size = 0 "
    "THEN file.size ELSE excluded.size END, "
    "mtime = excluded.mtime, "
    "availability = excluded.availability, "
    "taken_at = COALESCE(excluded.taken_at, file.taken_at), "
    "pixel_width = COALESCE(excluded.pixel_width, file.pixel_width), "
    "pixel_height = COALESCE(excluded.pixel_height, file.pixel_height), "
    "external_id = COALESCE(excluded.external_id, file.external_id), "
    "resource_kind = COALESCE(excluded.resource_kind, file.resource_kind), "
    "last_seen_run = excluded.last_seen_run, "
    "missing_since = NULL";

const std::string insertNewSQL =
    "INSERT INTO file (source_id, rel_path, base_name, size, mtime, availability, taken_at, "
    "pixel_width, pixel_height, external_id, resource_kind, first_seen_run, last_seen_run) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(source_id, rel_path) DO NOTHING";

// A rescan mostly finds files as they were. This refreshes such a row
// without assigning any indexed column, so SQLite leaves every index alone;
// it matches nothing (and the upsert above runs) for a new or changed file,
// or when the entry brings an external id other than the stored one. It
// takes the upsert's parameters by their numbers (?3 and ?12 stay unused).
const std::string refreshUnchangedSQL =
    "UPDATE file SET availability = ?6, "
    "size = CASE WHEN ?6 = 'remote' AND ?4 = 0 THEN size ELSE ?4 END, "
    "taken_at = COALESCE(?7, taken_at), "
    "pixel_width = COALESCE(?8, pixel_width), "
    "pixel_height = COALESCE(?9, pixel_height), "
    "resource_kind = COALESCE(?11, resource_kind), "
    "last_seen_run = ?13, missing_since = NULL "
    "WHERE source_id = ?1 AND rel_path = ?2 "
    "AND (size = ?4 OR (?6 = 'remote' AND ?4 = 0)) AND mtime IS ?5 "
    "AND (?10 IS NULL OR external_id IS ?10)";

// A changed file of an archive or backup that has a content (see
// `ChangedStoreFile`): seen by this run, its recorded size, time, content
// and mark left as they are. Same parameters as the upsert.
const std::string keepStoreStatusSQL =
    "UPDATE file SET availability = ?6, "
    "taken_at = COALESCE(?7, taken_at), "
    "pixel_width = COALESCE(?8, pixel_width), "
    "pixel_height = COALESCE(?9, pixel_height), "
    "external_id = COALESCE(?10, external_id), "
    "resource_kind = COALESCE(?11, resource_kind), "
    "last_seen_run = ?13, missing_since = NULL "
    "WHERE source_id = ?1 AND rel_path = ?2 AND content_id IS NOT NULL RETURNING id";

ScanRun scanRun(const SQLRow& row) {
  return ScanRun{
      .id = row.int64("id").value_or(0),
      .sourceID = row.int64("source_id").value_or(0),
      .startedAt = row.date("started_at").value_or(0),
      .finishedAt = row.date("finished_at"),
      .status = row.text("status").value_or(""),
      .filesSeen = row.int64("files_seen").value_or(0),
      .error = row.text("error"),
      .coverage = row.text("coverage").value_or("full"),
  };
}

}  // namespace

std::int64_t OrrinDatabase::beginScanUnlocked(std::int64_t sourceID, const std::string& coverage) {
  conn_.run("INSERT INTO scan_run (source_id, started_at, status, coverage) VALUES (?,?, 'running', ?)",
            sourceID, currentDate(), coverage);
  return conn_.lastInsertID();
}

std::int64_t OrrinDatabase::beginScan(std::int64_t sourceID, const std::string& coverage) {
  return locked([&] {
    const auto id = beginScanUnlocked(sourceID, coverage);
    scanRunsOpened_.insert(id);
    runOpenedUnlocked(RunTable::scan, id);
    return id;
  });
}

void OrrinDatabase::finishScan(std::int64_t runID, const std::string& status,
                               std::int64_t filesSeen, const std::optional<std::string>& error) {
  locked([&] {
    if (runsLetGo_[static_cast<std::size_t>(RunTable::scan)].contains(runID))
      conn_.run("UPDATE scan_run SET files_seen = ? WHERE id = ?", filesSeen, runID);
    else
      conn_.run("UPDATE scan_run SET finished_at = ?, status = ?, files_seen = ?, error = ? WHERE id = ?",
                currentDate(), status, filesSeen, error, runID);
    runFinishedUnlocked(RunTable::scan, runID);
  });
}

std::vector<ScanRun> OrrinDatabase::scanRuns(std::optional<std::int64_t> sourceID,
                                             std::int64_t limit) {
  return locked([&] {
    std::vector<ScanRun> runs;
    for (const auto& row : conn_.query(
             "SELECT * FROM scan_run WHERE (?1 IS NULL OR source_id = ?1) ORDER BY id DESC LIMIT ?2",
             sourceID, limit))
      runs.push_back(scanRun(row));
    return runs;
  });
}

std::optional<ScanRun> OrrinDatabase::lastInventoryRun(std::int64_t sourceID) {
  return locked([&]() -> std::optional<ScanRun> {
    // A bookkeeping run is closed "completed" at once with nothing seen, full
    // coverage and no error. A scan that finds an empty store looks the same
    // but is followed by its "scan" check of 0 files before the source's next
    // run starts (jobs run one at a time).
    const auto rows = conn_.query(
        "SELECT * FROM scan_run r WHERE r.source_id = ?1 AND (r.status <> 'completed' OR r.files_seen <> 0 "
        "OR r.error IS NOT NULL OR r.coverage <> 'full' OR EXISTS (SELECT 1 FROM check_run c "
        "WHERE c.source_id = r.source_id AND c.kind = 'scan' AND c.checked = 0 AND c.finished_at >= r.finished_at "
        "AND NOT EXISTS (SELECT 1 FROM scan_run n WHERE n.source_id = r.source_id AND n.id > r.id "
        "AND n.started_at < c.finished_at))) ORDER BY r.id DESC LIMIT 1",
        sourceID);
    if (rows.empty()) return std::nullopt;
    return scanRun(rows.front());
  });
}

std::int64_t OrrinDatabase::markMissing(std::int64_t sourceID, std::int64_t completedRunID) {
  return locked([&] {
    const auto rows = conn_.query("SELECT status, coverage, source_id FROM scan_run WHERE id = ?",
                                  completedRunID);
    // Only a full, completed scan of this very source proves that a file is
    // gone; another source's run or a bookkeeping run proves nothing.
    const bool allowed = !rows.empty() && rows[0].text("status") == "completed" &&
                         rows[0].text("coverage") == "full" &&
                         rows[0].int64("source_id") == sourceID &&
                         scanRunsOpened_.contains(completedRunID);
    if (!allowed)
      throw OrrinError::database("Fehlende Dateien nur nach abgeschlossenem, vollständigem Scan markierbar");
    return conn_.run(
        "UPDATE file SET missing_since = ? WHERE source_id = ? AND last_seen_run <> ? AND missing_since IS NULL",
        currentDate(), sourceID, completedRunID);
  });
}

bool OrrinDatabase::markFileMissing(std::int64_t fileID) {
  return locked([&] {
    return conn_.run("UPDATE file SET missing_since = ? WHERE id = ? AND missing_since IS NULL", currentDate(),
                     fileID) > 0;
  });
}

std::vector<ChangedStoreFile> OrrinDatabase::upsertFiles(const std::vector<ScannedEntry>& entries,
                                                         std::int64_t sourceID, std::int64_t runID) {
  std::vector<ChangedStoreFile> changed;
  if (entries.empty()) return changed;
  locked([&] { conn_.transaction([&] { upsertFilesUnlocked(entries, sourceID, runID, &changed); }); });
  return changed;
}

void OrrinDatabase::upsertFilesUnlocked(const std::vector<ScannedEntry>& entries, std::int64_t sourceID,
                                        std::int64_t runID, std::vector<ChangedStoreFile>* changed) {
  std::array<SQLValue, 13> params;
  params[0] = SQLValue::integer(sourceID);
  params[11] = SQLValue::integer(runID);
  params[12] = SQLValue::integer(runID);
  // Known only once a changed file turns up: a rescan mostly finds none.
  std::optional<bool> store;
  const auto isStore = [&] {
    if (!store)
      store = conn_.scalar("SELECT COUNT(*) FROM source WHERE id = ? AND kind IN ('nas','backup')", sourceID) > 0;
    return *store;
  };
  // Every entry ends as the one upsert of the file's rules; the two
  // cheaper statements before it cover the common cases without
  // touching an index needlessly. New files come in runs (a first
  // scan), known ones too (a rescan): try first what fit the last entry.
  bool lastWasNew = false;
  for (const auto& e : entries) {
    params[1] = SQLValue::text(e.relPath);
    params[3] = SQLValue::integer(e.size);
    params[4] = sqlValue(e.mtime);
    params[5] = SQLValue::text(std::string(text(e.availability)));
    params[6] = sqlValue(e.takenAt);
    params[7] = sqlValue(e.pixelWidth);
    params[8] = sqlValue(e.pixelHeight);
    params[9] = sqlValue(e.externalID);
    params[10] = sqlValue(e.resourceKind);
    params[2] = SQLValue();  // the base name is computed only for an insert
    if (!lastWasNew && conn_.run(refreshUnchangedSQL, params) > 0) continue;
    params[2] = SQLValue::text(ScannedEntry::baseName(e.relPath));
    if (conn_.run(insertNewSQL, params) > 0) {
      lastWasNew = true;
      continue;
    }
    const bool refreshTried = !lastWasNew;
    lastWasNew = false;
    if (!refreshTried && conn_.run(refreshUnchangedSQL, params) > 0) continue;
    // A changed file.
    if (changed && isStore()) {
      const auto kept = conn_.query(keepStoreStatusSQL, std::span<const SQLValue>(params));
      if (!kept.empty()) {
        changed->push_back({kept[0].int64("id").value_or(0), e.size, e.mtime});
        continue;
      }
    }
    conn_.run(upsertFileSQL, params);
  }
}

std::vector<PendingFile> OrrinDatabase::recordedFiles(const std::vector<std::int64_t>& fileIDs) {
  return locked([&] {
    std::vector<PendingFile> out;
    const SQLValue params[] = {sqlIDList(fileIDs)};
    for (const auto& row :
         conn_.query("SELECT f.id, f.rel_path, f.size, c.sha256 FROM file f JOIN content c ON c.id = f.content_id "
                     "WHERE f.id IN (SELECT value FROM json_each(?)) ORDER BY f.id",
                     params))
      out.push_back(PendingFile{
          .fileID = row.int64("id").value_or(0),
          .relPath = row.text("rel_path").value_or(""),
          .size = row.int64("size").value_or(0),
          .expectedSHA = row.blob("sha256"),
      });
    return out;
  });
}

void OrrinDatabase::takeFileStatus(const ChangedStoreFile& file) {
  locked([&] { conn_.run("UPDATE file SET size = ?, mtime = ? WHERE id = ?", file.size, file.mtime, file.fileID); });
}

void OrrinDatabase::setTakenAt(const std::map<std::string, Date>& dates, std::int64_t sourceID) {
  locked([&] {
    conn_.transaction([&] {
      for (const auto& [relPath, date] : dates)
        conn_.run("UPDATE file SET taken_at = ? WHERE source_id = ? AND rel_path = ?", date,
                  sourceID, relPath);
    });
  });
}

}  // namespace orrin
