/*
 * Keeps the books of an import in SQLite and answers the questions an import asks beforehand. A
 * run row is opened as running, item rows are added under its id, and a closing update writes the
 * totals; run and item lists read these rows back. Lookups tell which contents already have an
 * intact archive copy and which archive names are taken, and the preview combines both to count
 * what a run would copy. Methods named Unlocked take no lock themselves: they are called from
 * inside locked, where the other methods do their work.
 */
#include "Database/OrrinDatabase.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"
#include "Providers/PhotoLibrary.hpp"
#include "Storage/SafeCopier.hpp"
#include "Providers/PhotosProvider.hpp"

namespace orrin {

// Paths are matched within one source, and a path without a row there updates nothing and raises
// no error. Only original_name changes; base_name stays as it was, unlike in
// setOriginalNameUnlocked. The single transaction spares a commit for each name and keeps the
// batch together.
void OrrinDatabase::setSourceOriginalNames(const std::map<std::string, std::string>& names,
                                           std::int64_t sourceID) {
  locked([&] {
    conn_.transaction([&] {
      for (const auto& [relPath, name] : names)
        conn_.run("UPDATE file SET original_name = ? WHERE source_id = ? AND rel_path = ?", name, sourceID,
                  relPath);
    });
  });
}

}  // namespace orrin

namespace orrin {

namespace {

/// Names are compared composed and lower-cased: a case-only or an
/// umlaut-form-only difference is one name.
std::string nameKey(std::string_view path) { return lowerCased(composed(path)); }

// SQL truth values arrive as the numbers 0 and 1. A NULL, as a comparison with a NULL operand
// yields, counts as false here.
bool isOne(const SQLRow& row, std::string_view column) {
  const auto v = row.real(column);
  return v && *v == 1.0;
}

}  // namespace

// The status 'running' matters to readers: importRuns counts the items of such a run live, because
// its own counters are filled only by finishImportRun.
std::int64_t OrrinDatabase::beginImportRun(std::int64_t sourceID, std::int64_t archiveSourceID) {
  return locked([&] {
    conn_.run("INSERT INTO import_run (source_id, archive_source_id, started_at, status) VALUES (?,?,?, 'running')",
              sourceID, archiveSourceID, currentDate());
    // Has to be read before anything else inserts on this connection, or it would name another
    // row; the lock held since the insert ensures that.
    const auto id = conn_.lastInsertID();
    runOpenedUnlocked(RunTable::import, id);
    return id;
  });
}

// Writes the six counters in either case, but time and status only for a run that was not let go.
// So a run ended early from elsewhere still gets its true totals without its recorded ending being
// overwritten.
void OrrinDatabase::finishImportRun(std::int64_t runID, const std::string& status, const ImportCounts& counts) {
  locked([&] {
    // A run let go keeps the ending it was given then.
    const bool letGo = runsLetGo_[static_cast<std::size_t>(RunTable::import)].contains(runID);
    // The parameters are numbered because ?9, the let-go flag, is used twice. The arguments
    // therefore follow the numbers, not the order in the text: ?1 is the time, ?2 the status, ?3
    // to ?8 the counters, ?9 the flag and ?10 the run. With the flag at 1 both CASE branches
    // assign the column to itself.
    conn_.run(
        "UPDATE import_run SET finished_at = CASE WHEN ?9 THEN finished_at ELSE ?1 END, "
        "status = CASE WHEN ?9 THEN status ELSE ?2 END, copied = ?3, duplicates = ?4, renamed = ?5, failed = ?6, "
        "skipped = ?7, bytes = ?8 WHERE id = ?10",
        currentDate(), status, counts.copied, counts.duplicates, counts.renamed, counts.failed, counts.skipped,
        counts.bytes, std::int64_t{letGo}, runID);
    runFinishedUnlocked(RunTable::import, runID);
  });
}

// The status text decides how importItemCountsUnlocked books the item, so it has to be spelt
// 'copied', 'duplicate', 'failed' or 'skipped' to be counted. The archive file id is what later
// leads to the copied bytes; without it a copied item adds 0 bytes. Optional values that are not
// given are stored as NULL.
void OrrinDatabase::recordImportItem(std::int64_t runID, std::int64_t fileID, const std::string& status,
                                     std::optional<std::int64_t> contentID, const std::string& originalName,
                                     const std::optional<std::string>& archiveRelPath,
                                     std::optional<std::int64_t> archiveFileID, bool renamed,
                                     const std::optional<std::string>& dateSource,
                                     const std::optional<std::string>& groupKey,
                                     const std::optional<std::string>& detail) {
  locked([&] {
    conn_.run(
        "INSERT INTO import_item (run_id, file_id, status, content_id, original_name, archive_rel_path, "
        "archive_file_id, renamed, date_source, group_key, detail, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
        runID, fileID, status, contentID, originalName, archiveRelPath, archiveFileID, renamed, dateSource, groupKey,
        detail, currentDate());
  });
}

// Looks across all runs, not just the current one, so a file handled in an earlier import is found
// too.
bool OrrinDatabase::hasImportRecord(std::int64_t fileID, const std::string& status) {
  return locked(
      [&] { return conn_.scalar("SELECT COUNT(*) FROM import_item WHERE file_id = ? AND status = ?", fileID, status) > 0; });
}

// Recomputes a run's totals from its items. A copied and renamed item of 100 bytes, a duplicate
// and a failure give copied 1, duplicates 1, renamed 1, failed 1, skipped 0 and bytes 100. The
// left join keeps items without an archive file in the counts.
ImportCounts OrrinDatabase::importItemCountsUnlocked(std::int64_t runID) {
  const auto rows = conn_.query(
      "SELECT COALESCE(SUM(i.status = 'copied'), 0) AS copied, COALESCE(SUM(i.status = 'duplicate'), 0) AS duplicates, "
      "COALESCE(SUM(i.status = 'copied' AND i.renamed <> 0), 0) AS renamed, "
      "COALESCE(SUM(i.status = 'failed'), 0) AS failed, COALESCE(SUM(i.status = 'skipped'), 0) AS skipped, "
      "COALESCE(SUM(CASE WHEN i.status = 'copied' THEN f.size END), 0) AS bytes "
      "FROM import_item i LEFT JOIN file f ON f.id = i.archive_file_id WHERE i.run_id = ?",
      runID);
  // An aggregate without GROUP BY yields one row even for a run without items, so at(0) holds. SUM
  // over no rows is NULL, which COALESCE turns into 0.
  const auto& row = rows.at(0);
  return {row.int64("copied").value_or(0),  row.int64("duplicates").value_or(0), row.int64("renamed").value_or(0),
          row.int64("failed").value_or(0),  row.int64("skipped").value_or(0),    row.int64("bytes").value_or(0)};
}

// Newest run first, by id. The inner join supplies the source's name and leaves out a run whose
// source row no longer exists.
std::vector<ImportRunSummary> OrrinDatabase::importRuns(std::int64_t limit) {
  return locked([&] {
    std::vector<ImportRunSummary> out;
    for (const auto& row : conn_.query(
             "SELECT r.*, s.name AS source_name FROM import_run r JOIN source s ON s.id = r.source_id "
             "ORDER BY r.id DESC LIMIT ?",
             limit))
      out.push_back(ImportRunSummary{
          .id = row.int64("id").value_or(0),
          .sourceID = row.int64("source_id").value_or(0),
          .sourceName = row.text("source_name").value_or(""),
          .startedAt = row.date("started_at").value_or(currentDate()),
          .finishedAt = row.date("finished_at"),
          .status = row.text("status").value_or(""),
          .copied = row.int64("copied").value_or(0),
          .duplicates = row.int64("duplicates").value_or(0),
          .renamed = row.int64("renamed").value_or(0),
          .failed = row.int64("failed").value_or(0),
          .skipped = row.int64("skipped").value_or(0),
          .bytes = row.int64("bytes").value_or(0),
      });
    // A finished run keeps its stored counters; a running one has none yet and is counted from its
    // items. The lock is still held, so rows and counts belong to the same state.
    for (auto& run : out) {
      if (run.status != "running") continue;
      const auto counts = importItemCountsUnlocked(run.id);
      // Both ties have to name the counters in the same order, since the assignment goes by
      // position alone.
      std::tie(run.copied, run.duplicates, run.renamed, run.failed, run.skipped, run.bytes) =
          std::tie(counts.copied, counts.duplicates, counts.renamed, counts.failed, counts.skipped, counts.bytes);
    }
    return out;
  });
}

namespace {

// Shared by both item lists, which select all columns. An empty optional never equals 1, so a NULL
// in renamed reads as not renamed.
ImportItemRecord importItem(const SQLRow& row) {
  return ImportItemRecord{
      .id = row.int64("id").value_or(0),
      .fileID = row.int64("file_id").value_or(0),
      .status = row.text("status").value_or(""),
      .originalName = row.text("original_name").value_or(""),
      .archiveRelPath = row.text("archive_rel_path"),
      .renamed = row.int64("renamed") == 1,
      .dateSource = row.text("date_source"),
      .detail = row.text("detail"),
  };
}

}  // namespace

// Ids grow with each insert, so the items come in the order they were recorded and the limit keeps
// the earliest ones.
std::vector<ImportItemRecord> OrrinDatabase::importItems(std::int64_t runID, std::int64_t limit) {
  return locked([&] {
    std::vector<ImportItemRecord> out;
    for (const auto& row : conn_.query("SELECT * FROM import_item WHERE run_id = ? ORDER BY id LIMIT ?", runID, limit))
      out.push_back(importItem(row));
    return out;
  });
}

// Pages by key instead of by offset: the next page starts behind the last item shown, so items
// added to a running import neither repeat nor push out rows already passed. After name "b.jpg"
// with id 7 come "B.jpg" with id 9 and "c.jpg", but not "b.jpg" with id 5. Without a last item the
// first page is read.
std::vector<ImportItemRecord> OrrinDatabase::importItemsByName(std::int64_t runID, std::int64_t limit,
                                                               const std::optional<ImportItemRecord>& after) {
  // The id breaks ties between equal names. This order and the comparison below need the same
  // collation, or pages would skip or repeat rows; NOCASE folds ASCII letters only.
  static const std::string order = " ORDER BY original_name COLLATE NOCASE, id LIMIT ?";
  return locked([&] {
    std::vector<ImportItemRecord> out;
    const auto rows =
        after ? conn_.query("SELECT * FROM import_item WHERE run_id = ? AND (original_name > ? COLLATE NOCASE OR "
                            "(original_name = ? COLLATE NOCASE AND id > ?))" + order,
                            runID, after->originalName, after->originalName, after->id, limit)
              : conn_.query("SELECT * FROM import_item WHERE run_id = ?" + order, runID, limit);
    for (const auto& row : rows) out.push_back(importItem(row));
    return out;
  });
}

void OrrinDatabase::setOriginalName(std::int64_t fileID, const std::string& originalName) {
  locked([&] { setOriginalNameUnlocked(fileID, originalName); });
}

// Both columns change together, because base_name is derived from the original name and would
// otherwise still describe the name on disk.
void OrrinDatabase::setOriginalNameUnlocked(std::int64_t fileID, const std::string& originalName) {
  conn_.run("UPDATE file SET original_name = ?, base_name = ? WHERE id = ?", originalName,
            ScannedEntry::baseName(originalName), fileID);
}

// Enters a file just written to the archive into the inventory and returns its file id. The order
// is fixed: the upsert creates the row, the row supplies the id, the hash needs the id, and the
// analysis needs the content id that recording the hash returns. runID is stored as the file's
// first and last seen run, which other queries look up in scan_run, not in import_run.
std::int64_t OrrinDatabase::registerCopy(std::int64_t sourceID, const ScannedEntry& entry, std::int64_t runID,
                                         const std::string& originalName, const Bytes& sha256,
                                         const std::optional<std::string>& mediaType,
                                         const std::optional<AnalysisInput>& analysis) {
  return locked([&] {
    // One transaction for all steps, so a failure in a later one does not leave a file row behind
    // without its hash. upsertFilesUnlocked opens none of its own.
    return conn_.transaction([&] {
      upsertFilesUnlocked({entry}, sourceID, runID);
      // The upsert returns no id, so the row is found again by source and path, the pair its
      // conflict rule treats as unique.
      const auto rows = conn_.query("SELECT id FROM file WHERE source_id = ? AND rel_path = ?", sourceID, entry.relPath);
      if (rows.empty()) throw OrrinError::database("Archivdatei nicht registriert: " + entry.relPath);
      const auto fileID = rows[0].int64("id").value_or(0);
      // Name matching goes by the source's name, not a conflict-renamed one.
      setOriginalNameUnlocked(fileID, originalName);
      const auto record = recordHashUnlocked(HashInput{fileID, sha256, entry.size, mediaType});
      // A content that already has its analysis keeps it. The caller cannot know the content id
      // beforehand, so it is filled into a copy of the given analysis.
      if (record.needsAnalysis && analysis) {
        auto stored = *analysis;
        stored.contentID = record.contentID;
        saveAnalysisUnlocked(stored);
      }
      return fileID;
    });
  });
}

// True both for a digest that is not known at all and for a known content without an integrity
// row, since the inner join finds nothing in either case.
bool OrrinDatabase::digestNeedsAnalysis(const Bytes& sha256) {
  return locked([&] {
    return conn_.scalar(
               "SELECT COUNT(*) FROM content c JOIN integrity i ON i.content_id = c.id WHERE c.sha256 = ?",
               sha256) == 0;
  });
}

// The row alone is not enough: the file also has to be present and linked to a content. One that
// was scanned but never hashed, or has since been marked missing, gives false.
bool OrrinDatabase::knowsHashedFile(std::int64_t sourceID, const std::string& relPath) {
  return locked([&] {
    return conn_.scalar(
               "SELECT COUNT(*) FROM file WHERE source_id = ? AND rel_path = ? AND content_id IS NOT NULL "
               "AND missing_since IS NULL",
               sourceID, relPath) > 0;
  });
}

// Empty both when the file id is unknown and when no name is stored; callers cannot tell the two
// apart.
std::optional<std::string> OrrinDatabase::storedOriginalName(std::int64_t fileID) {
  return locked([&]() -> std::optional<std::string> {
    const auto rows = conn_.query("SELECT original_name FROM file WHERE id = ?", fileID);
    if (rows.empty()) return std::nullopt;
    return rows[0].text("original_name");
  });
}

std::optional<FileRef> OrrinDatabase::archiveFile(std::int64_t contentID) {
  // The shared condition intactArchiveCopy is written for a file row under the alias a, so the
  // alias has to stay. Taking the lowest id makes the choice repeatable and equal to the one in
  // duplicatesAlreadyArchived.
  static const std::string sql =
      std::string("SELECT a.id, a.rel_path FROM file a WHERE a.content_id = ? AND ") + intactArchiveCopy +
      " ORDER BY a.id LIMIT 1";
  return locked([&]() -> std::optional<FileRef> {
    const auto rows = conn_.query(sql, contentID);
    if (rows.empty()) return std::nullopt;
    return FileRef{rows[0].int64("id").value_or(0), rows[0].text("rel_path").value_or("")};
  });
}

// Paths of files marked missing are included, so their names still count as taken. Whole relative
// paths are keyed, folder and name, so equal names in different folders do not collide.
std::unordered_set<std::string> OrrinDatabase::archiveKeysUnlocked(std::int64_t archiveSourceID) {
  std::unordered_set<std::string> keys;
  const SQLValue params[] = {SQLValue::integer(archiveSourceID)};
  conn_.queryEach("SELECT rel_path FROM file WHERE source_id = ?", params, [&](const SQLRow& row) {
    if (const auto path = row.text("rel_path")) keys.insert(nameKey(*path));
  });
  return keys;
}

std::unordered_set<std::string> OrrinDatabase::archiveKeys(std::int64_t archiveSourceID) {
  return locked([&] { return archiveKeysUnlocked(archiveSourceID); });
}

// Counts present files under a year folder and a year-month folder: "2019/2019-07/a.jpg" matches,
// "2019/07/a.jpg" does not. In GLOB the star also matches slashes, so files in deeper folders
// count as well.
std::int64_t OrrinDatabase::legacyLayoutCount(std::int64_t archiveSourceID) {
  return locked([&] {
    return conn_.scalar(
        "SELECT COUNT(*) FROM file WHERE source_id = ? AND missing_since IS NULL "
        "AND rel_path GLOB '[0-9][0-9][0-9][0-9]/[0-9][0-9][0-9][0-9]-[0-9][0-9]/*'",
        archiveSourceID);
  });
}

// Each present file goes to the first class that fits: archived, equivalent, left-out edit,
// repeated content, new. Five files, one archived, one equivalent, one left-out edit and two new
// ones sharing a content, give total 5, duplicates 2, equivalent 1 and newFiles 1. A left-out edit
// appears in the total alone, so the classes need not add up to it.
ImportPreview OrrinDatabase::importPreview(std::int64_t sourceID, std::int64_t archiveSourceID,
                                           bool includeAppleEdits) {
  // The column missing means that neither the archived nor the likely condition holds; it has
  // nothing to do with missing_since. The left joins keep files that have no content yet. A date
  // from the metadata goes before the one the scan noted.
  static const std::string sql =
      std::string("SELECT f.id, f.rel_path, f.size, f.availability, f.content_id, ") +
      "COALESCE(m.taken_at, f.taken_at) AS t, m.utc_offset, i.status AS integrity, "
      "(f.content_id IS NOT NULL AND EXISTS (SELECT 1 FROM file a WHERE a.content_id = f.content_id AND " +
      intactArchiveCopy + ")) AS archived, " + "(NOT " + archivedCondition + " AND NOT " + likelyCondition +
      ") AS missing "
      "FROM file f LEFT JOIN metadata m ON m.content_id = f.content_id "
      "LEFT JOIN integrity i ON i.content_id = f.content_id "
      "WHERE f.source_id = ? AND f.missing_since IS NULL ORDER BY f.rel_path";
  return locked([&] {
    auto keys = archiveKeysUnlocked(archiveSourceID);
    const auto kind = conn_.query("SELECT kind FROM source WHERE id = ?", sourceID);
    const bool filterEdits = !includeAppleEdits && !kind.empty() && kind[0].text("kind") == "apple_photos";
    // Zone and time are read once, so every row is placed and judged by the same clock.
    const auto zone = TimeZone::current();
    const Date now = currentDate();

    ImportPreview p;
    std::unordered_set<std::int64_t> contentsToCopy;
    const SQLValue params[] = {SQLValue::integer(sourceID)};
    conn_.queryEach(sql, params, [&](const SQLRow& row) {
      ++p.total;
      if (isOne(row, "archived")) {
        ++p.duplicates;
        return;
      }
      if (!isOne(row, "missing")) {
        ++p.equivalent;
        return;
      }
      const auto relPath = row.text("rel_path").value_or("");
      const auto resource = PhotosProvider::parse(relPath);
      const bool edit = resource && !isOriginal(resource->kind);
      if (filterEdits && edit) return;
      // A content met earlier in this source is copied once, from its first
      // file in the importer's order (by path); the importer books every
      // later file of it as a duplicate, so the preview does too.
      if (const auto content = row.int64("content_id"); content && !contentsToCopy.insert(*content).second) {
        ++p.duplicates;
        return;
      }
      const auto size = row.int64("size").value_or(0);
      ++p.newFiles;
      p.extraBytes += size;
      const auto availability = row.text("availability");
      // A placeholder counts as new and with its size, but the checks below are skipped: it adds
      // nothing to unhashed, damaged, withoutDate or the name conflicts, and its name is not
      // reserved.
      if (availability == "placeholder") {
        ++p.placeholders;
        return;
      }
      if (!row.int64("content_id")) ++p.unhashed;
      const auto status = row.text("integrity");
      if (availability == "unreadable" ||
          CaptureGrouper::isDamaged(status ? fromText<IntegrityStatus>(*status) : std::nullopt))
        ++p.damaged;
      const auto takenAt = row.date("t");
      // A date that SafeCopier finds implausible counts like none at all.
      if (!takenAt || !SafeCopier::isPlausible(*takenAt, now)) ++p.withoutDate;
      if (edit) return;  // edits go to their own folders, never a name conflict
      const auto name = resource ? resource->fileName : std::string(lastComponent(relPath));
      const auto key =
          nameKey(SafeCopier::archiveRelativeFolder(takenAt, row.int64("utc_offset"), zone, now) + "/" + name);
      // The set starts with the archive's names and grows with each planned one, so conflicts
      // within the source are found too. If "IMG_1.JPG" and "img_1.jpg" go to the same new folder,
      // the first enters the set and the second raises nameConflicts to 1.
      if (!keys.insert(key).second) ++p.nameConflicts;
    });
    return p;
  });
}

std::vector<ArchivedDuplicate> OrrinDatabase::duplicatesAlreadyArchived(std::int64_t sourceID) {
  // Both subqueries use this same text with the same order, so the id and the path come from one
  // archive row.
  static const std::string copy = std::string("FROM file a WHERE a.content_id = f.content_id AND ") +
                                  intactArchiveCopy + " ORDER BY a.id LIMIT 1";
  static const std::string sql = "SELECT f.id, f.content_id, f.rel_path, (SELECT a.id " + copy +
                                 ") AS archive_id, (SELECT a.rel_path " + copy +
                                 ") AS archive_path FROM file f WHERE f.source_id = ? AND f.missing_since IS NULL "
                                 "AND f.content_id IS NOT NULL";
  return locked([&] {
    std::vector<ArchivedDuplicate> out;
    const SQLValue params[] = {SQLValue::integer(sourceID)};
    conn_.queryEach(sql, params, [&](const SQLRow& row) {
      const auto archiveID = row.int64("archive_id");
      const auto archivePath = row.text("archive_path");
      // The subqueries yield NULL where no intact archive copy exists; such a file is no archived
      // duplicate and is dropped here.
      if (!archiveID || !archivePath) return;
      out.push_back(ArchivedDuplicate{row.int64("id").value_or(0), row.int64("content_id").value_or(0),
                                      row.text("rel_path").value_or(""), *archiveID, *archivePath});
    });
    return out;
  });
}

}  // namespace orrin
