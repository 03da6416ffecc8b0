/*
 * Finds repeated contents, exact and visual, and keeps the tables behind them up to date. Exact
 * duplicates are present files that share a content id; the SQL fragments at the top define them
 * once, so the group lists, the totals and the removable copies agree. Visual pairs are rebuilt as
 * a whole from stored feature prints, which are read in pages by capture time. Two further methods
 * drop file rows, after a removal or a move, and first deal with the rows that refer to them.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "Database/OrrinDatabase.hpp"
#include "Core/Counted.hpp"

namespace orrin {

namespace {

// A moved file: marked missing, hashed, and its content is present in
// another file of the same source.
const std::string movedFiles =
    "(SELECT m.id FROM file m WHERE m.missing_since IS NOT NULL AND m.content_id IS NOT NULL "
    "AND EXISTS (SELECT 1 FROM file p WHERE p.source_id = m.source_id AND p.content_id = m.content_id "
    "AND p.missing_since IS NULL))";

// The lowest-id present file of the same source and content as file `column`.
std::string presentCopyOf(const std::string& column) {
  // The column name is pasted into the SQL, so in an UPDATE it refers to the row being changed and
  // the copy is looked up anew for each row.
  return "(SELECT MIN(p.id) FROM file p JOIN file m ON m.id = " + column +
         " WHERE p.source_id = m.source_id AND p.content_id = m.content_id AND p.missing_since IS NULL)";
}

// File f is an intact copy in the archive or a backup.
const std::string intactStoreCopy =
    "f.missing_since IS NULL AND f.hash_mismatch = 0 AND "
    "EXISTS (SELECT 1 FROM source s WHERE s.id = f.source_id AND s.kind IN ('nas','backup'))";

// Present copies of one content in one store, per (content, source).
const std::string storeGroups =
    "SELECT f.content_id AS content_id, COUNT(*) AS n, MAX(f.size) AS size FROM file f "
    "JOIN source s ON s.id = f.source_id "
    "WHERE f.missing_since IS NULL AND f.content_id IS NOT NULL AND s.kind IN ('nas','backup') "
    "GROUP BY f.content_id, f.source_id HAVING COUNT(*) > 1";

// Intact store copies other than the lowest-id intact copy of their content in their store.
const std::string redundantSelection =
    "SELECT f.id, f.source_id, f.content_id, COALESCE(f.size, 0) AS size FROM file f WHERE f.content_id IS NOT NULL "
    "AND " + intactStoreCopy + " AND f.id > (SELECT MIN(k.id) FROM file k WHERE k.content_id = f.content_id "
    "AND k.source_id = f.source_id AND k.missing_since IS NULL AND k.hash_mismatch = 0)";

}  // namespace

// DISTINCT counts a content once even when archive and backup each hold several copies of it.
// Defined below storeGroups, whose text it copies during initialisation.
const std::string OrrinDatabase::exactGroupCount =
    "SELECT COUNT(*) AS groups FROM (SELECT DISTINCT content_id FROM (" + storeGroups + "))";

// Returns the present files of each repeated content, one inner list per group. By default copies
// anywhere count and groups rank by file size; with redundantOnly a single store must hold
// several, and groups rank by the space the extra copies take. The limit bounds the first query
// only, so groups named in keep can come on top.
std::vector<std::vector<FileLocation>> OrrinDatabase::exactDuplicateGroups(std::int64_t limit, bool redundantOnly,
                                                                         const std::vector<std::int64_t>& keep) {
  // Each group with its sort key; the content id breaks ties, so the same
  // groups are listed in the same order on every read.
  static const std::string allGroups =
      "SELECT content_id, MAX(size) AS k FROM file WHERE missing_since IS NULL AND content_id IS NOT NULL ";
  // Kept apart from the opening text because the keep filter has to go between WHERE and GROUP BY.
  static const std::string allHaving = " GROUP BY content_id HAVING COUNT(*) > 1";
  static const std::string all = allGroups + allHaving + " ORDER BY k DESC, content_id LIMIT ?";
  static const std::string allKept =
      allGroups + "AND content_id IN (SELECT value FROM json_each(?))" + allHaving;
  // One copy per store stays, so the key counts the others: three copies of 10 bytes give 20.
  static const std::string redundant =
      "SELECT content_id, (n - 1) * size AS k FROM (" + storeGroups + ") ORDER BY k DESC, content_id LIMIT ?";
  static const std::string redundantKept = "SELECT content_id, (n - 1) * size AS k FROM (" + storeGroups +
                                           ") WHERE content_id IN (SELECT value FROM json_each(?))";
  // All present copies of a chosen content are listed, those in sources too, even when
  // redundantOnly picked the group.
  static const std::string members = locationSelection +
                                     " WHERE f.content_id IN (SELECT value FROM json_each(?)) "
                                     "AND f.missing_since IS NULL ORDER BY s.kind, f.rel_path";
  return locked([&] {
    // A content listed twice (copies in two stores) keeps its larger key.
    std::unordered_map<std::int64_t, std::int64_t> keyOf;
    const auto take = [&](const SQLRow& row) {
      const auto id = row.int64("content_id").value_or(0);
      const auto key = row.int64("k").value_or(0);
      // For redundantOnly a content has one row per store. With keys 20 in the archive and 40 in
      // the backup it is listed once, with 40. The same step absorbs groups that both the limited
      // query and keep return.
      auto [it, added] = keyOf.try_emplace(id, key);
      if (!added) it->second = std::max(it->second, key);
    };
    for (const auto& row : conn_.query(redundantOnly ? redundant : all, limit)) take(row);
    // Groups the caller keeps (a chosen one) stay listed while they exist,
    // in their place among the others.
    if (!keep.empty()) {
      const SQLValue params[] = {sqlIDList(keep)};
      for (const auto& row : conn_.query(redundantOnly ? redundantKept : allKept, params)) take(row);
    }
    std::vector<std::int64_t> ids;
    ids.reserve(keyOf.size());
    for (const auto& entry : keyOf) ids.push_back(entry.first);
    // The map has no order of its own, so the SQL order is restored here: larger key first, then
    // smaller id. This also puts kept groups in their place.
    std::sort(ids.begin(), ids.end(), [&](std::int64_t a, std::int64_t b) {
      const auto ka = keyOf.at(a), kb = keyOf.at(b);
      return ka != kb ? ka > kb : a < b;
    });
    std::unordered_map<std::int64_t, std::size_t> groupOf;
    for (std::size_t i = 0; i < ids.size(); ++i) groupOf.emplace(ids[i], i);
    // Every group's files in one statement, dealt out in the groups' order.
    std::vector<std::vector<FileLocation>> groups(ids.size());
    const SQLValue params[] = {sqlIDList(ids)};
    // The query returns only contents from ids, so the content id is set and the lookup finds its
    // group. Appending preserves the order by store kind and path within each group.
    for (auto& file : locationRows(members, params)) groups[groupOf.at(*file.contentID)].push_back(std::move(file));
    return groups;
  });
}

// Gives one set of figures for all repeated contents and one for those repeated within a store. A
// 10-byte content with two intact archive copies and one source copy occupies 30 bytes in both
// sets, but has 1 redundant file and 10 reclaimable bytes.
DuplicateSummary OrrinDatabase::duplicateSummary() {
  // A group occupies what all of its present copies take, the source copies
  // and those alone in their store too: the figure its detail shows.
  static const std::string allGroups =
      "SELECT COUNT(*) AS groups, COALESCE(SUM(bytes), 0) AS occupied FROM (SELECT SUM(COALESCE(size, 0)) AS bytes "
      "FROM file WHERE missing_since IS NULL AND content_id IS NOT NULL GROUP BY content_id HAVING COUNT(*) > 1)";
  static const std::string occupied =
      "SELECT COALESCE(SUM(COALESCE(f.size, 0)), 0) FROM file f WHERE "
      "f.missing_since IS NULL AND f.content_id IN (SELECT content_id FROM (" + storeGroups + "))";
  // What a removal of all groups would take, so the figures promise no more.
  static const std::string removable =
      "SELECT COUNT(*) AS files, COALESCE(SUM(size), 0) AS reclaimable FROM (" + redundantSelection + ")";
  return locked([&] {
    DuplicateSummary summary;
    // An aggregate without GROUP BY yields one row even when nothing matches, so front() has a row
    // to read.
    const auto all = conn_.query(allGroups).front();
    summary.allGroups = all.int64("groups").value_or(0);
    summary.allOccupiedBytes = all.int64("occupied").value_or(0);
    summary.redundantGroups = conn_.scalar(exactGroupCount);
    summary.occupiedBytes = conn_.scalar(occupied);
    const auto taken = conn_.query(removable).front();
    summary.redundantFiles = taken.int64("files").value_or(0);
    summary.reclaimableBytes = taken.int64("reclaimable").value_or(0);
    return summary;
  });
}

// Lists the copies that can go while each store keeps its lowest-id intact one. Of intact archive
// copies 4, 9 and 12, the result is 9 and 12; if 4 is mismatched, 9 stays and only 12 is listed.
// Without a list all contents are covered.
std::vector<DuplicateCopy> OrrinDatabase::redundantCopies(const std::optional<std::vector<std::int64_t>>& contentIDs) {
  static const std::string every = redundantSelection + " ORDER BY f.content_id, f.id";
  static const std::string listed =
      redundantSelection + " AND f.content_id IN (SELECT value FROM json_each(?)) ORDER BY f.content_id, f.id";
  // An empty list means no content, unlike an absent one, which means every content.
  if (contentIDs && contentIDs->empty()) return {};
  return locked([&] {
    std::vector<DuplicateCopy> copies;
    const auto read = [&](const SQLRow& row) {
      copies.push_back({row.int64("id").value_or(0), row.int64("source_id").value_or(0),
                        row.int64("content_id").value_or(0), row.int64("size").value_or(0)});
    };
    if (contentIDs) {
      const SQLValue params[] = {sqlIDList(*contentIDs)};
      for (const auto& row : conn_.query(listed, params)) read(row);
    } else {
      for (const auto& row : conn_.query(every)) read(row);
    }
    return copies;
  });
}

// Finds the path of the intact copy that remains in the same store once the excluded file is gone,
// choosing the lowest id as redundantCopies does. An empty result means that no other intact copy
// is recorded there, so the excluded file is the last one.
std::optional<std::string> OrrinDatabase::keeperCopy(std::int64_t contentID, std::int64_t sourceID,
                                                     std::int64_t excluding) {
  return locked([&]() -> std::optional<std::string> {
    const auto rows = conn_.query(
        "SELECT rel_path FROM file WHERE content_id = ? AND source_id = ? AND id <> ? AND missing_since IS NULL "
        "AND hash_mismatch = 0 ORDER BY id LIMIT 1",
        contentID, sourceID, excluding);
    if (rows.empty()) return std::nullopt;
    return rows.front().text("rel_path");
  });
}

// Erases a file's row and the rows that depend on it, in one transaction so that no half-cleared
// state remains. It touches the database only; the file itself is the caller's matter.
void OrrinDatabase::forgetRemovedFile(std::int64_t fileID, std::string_view action, std::string_view subject,
                                      const std::optional<std::string>& detail) {
  locked([&] {
    conn_.transaction([&] {
      conn_.run("DELETE FROM deletion_request WHERE file_id = ?", fileID);
      conn_.run("DELETE FROM import_item WHERE file_id = ?", fileID);
      // An import item that merely names this file as its archive copy survives and loses just the
      // reference.
      conn_.run("UPDATE import_item SET archive_file_id = NULL WHERE archive_file_id = ?", fileID);
      conn_.run("DELETE FROM file WHERE id = ?", fileID);
      // Inside the transaction, so the entry is rolled back along with the removal. An empty
      // action writes no entry.
      if (!action.empty()) auditUnlocked(action, subject, detail);
    });
  });
}

namespace {

// The pairs still open. A pair within one capture whose one image has left
// archive and backup while the other is archived is settled: the version
// review removed that image on purpose (or would), so the pair has nothing
// left to offer.
const std::string openPairs =
    " FROM visual_pair p JOIN content ca ON ca.id = p.a JOIN content cb ON cb.id = p.b "
    "WHERE NOT (ca.capture_id IS NOT NULL AND ca.capture_id IS cb.capture_id AND "
    "(SELECT COUNT(*) FROM (SELECT f.content_id FROM file f JOIN source s ON s.id = f.source_id "
    "WHERE f.content_id IN (p.a, p.b) AND f.missing_since IS NULL AND s.kind IN ('nas','backup') "
    "GROUP BY f.content_id)) = 1 AND "
    "EXISTS (SELECT 1 FROM file f JOIN source s ON s.id = f.source_id WHERE f.content_id IN (p.a, p.b) "
    "AND f.missing_since IS NULL AND s.kind = 'nas'))";

}  // namespace

// Uses the same condition as visualPairs, so settled pairs are left out of the count as well.
std::int64_t OrrinDatabase::openVisualPairCount() {
  static const std::string count = "SELECT COUNT(*)" + openPairs;
  return locked([&] { return conn_.scalar(count); });
}

// Loads the open pairs by ascending distance, then the summaries and paths of all images involved,
// and joins them in memory. This takes three statements however many pairs there are.
std::vector<VisualPair> OrrinDatabase::visualPairs(std::int64_t limit) {
  static const std::string summaries = contentSelection + " WHERE c.id IN (SELECT value FROM json_each(?))";
  static const std::string ownPaths = "SELECT c.id, (SELECT rel_path FROM file WHERE id = (" + ownFileSQL +
                                      ")) AS p FROM content c WHERE c.id IN (SELECT value FROM json_each(?))";
  static const std::string pairs = "SELECT p.a, p.b, p.distance" + openPairs + " ORDER BY p.distance LIMIT ?";
  return locked([&] {
    const auto rows = conn_.query(pairs, limit);
    // An image in several pairs appears here repeatedly, which does no harm: the list only feeds
    // IN tests.
    std::vector<std::int64_t> ids;
    for (const auto& row : rows)
      for (const char* column : {"a", "b"}) ids.push_back(row.int64(column).value_or(0));
    // Every summary in one statement rather than two per pair.
    std::unordered_map<std::int64_t, ContentSummary> byID;
    const SQLValue params[] = {sqlIDList(ids)};
    for (auto& summary : contentRows(summaries, params)) byID.emplace(summary.id, std::move(summary));
    std::unordered_map<std::int64_t, std::string> paths;
    conn_.queryEach(ownPaths, params, [&](const SQLRow& row) {
      paths.emplace(row.int64("id").value_or(0), row.text("p").value_or(""));
    });
    std::vector<VisualPair> found;
    for (const auto& row : rows) {
      const auto first = byID.find(row.int64("a").value_or(0));
      const auto second = byID.find(row.int64("b").value_or(0));
      // A pair is left out when either summary was not returned, so the result can be shorter than
      // the limit.
      if (first == byID.end() || second == byID.end()) continue;
      // An image without a path entry gets an empty path, as operator[] inserts one.
      found.push_back({first->second, second->second, row.real("distance").value_or(0), paths[first->first],
                       paths[second->first]});
    }
    return found;
  });
}

// Swaps the whole table for the new pairs. Delete and inserts share a transaction, so a failure
// brings the old pairs back; an empty list leaves no pairs.
void OrrinDatabase::replaceVisualPairs(const std::vector<VisualPairInput>& pairs) {
  locked([&] {
    conn_.transaction([&] {
      conn_.run("DELETE FROM visual_pair");
      // The smaller id goes into a, so (7, 3) and (3, 7) are both stored as a = 3, b = 7.
      for (const auto& p : pairs)
        conn_.run("INSERT OR REPLACE INTO visual_pair (a, b, distance) VALUES (?,?,?)", std::min(p.a, p.b),
                  std::max(p.a, p.b), p.distance);
    });
  });
}

// Lists images with an intact status that have no print or one of another revision, whether older
// or newer. A content without an integrity row is not offered until it has one. No order is set,
// so callers should not rely on one; saving a print takes the content off the list.
std::vector<std::int64_t> OrrinDatabase::contentsNeedingFeaturePrint(std::int64_t revision, std::int64_t limit) {
  static const std::string sql =
      "SELECT c.id FROM content c JOIN integrity i ON i.content_id = c.id "
      "LEFT JOIN feature_print fp ON fp.content_id = c.id "
      "WHERE i.status = 'ok' AND (c.media_type LIKE 'public.%image%' OR c.media_type IN "
      "('public.jpeg','public.heic','public.png','public.tiff','public.heif')) "
      "AND (fp.content_id IS NULL OR fp.revision <> ?) LIMIT ?";
  return locked([&] {
    std::vector<std::int64_t> ids;
    for (const auto& row : conn_.query(sql, revision, limit)) ids.push_back(row.int64("id").value_or(0));
    return ids;
  });
}

// Replaces an earlier print of the content. A print with empty data also counts as done for
// contentsNeedingFeaturePrint, while featurePrintsInTimeOrder passes over it.
void OrrinDatabase::saveFeaturePrint(std::int64_t contentID, std::int64_t revision, const Bytes& data) {
  locked([&] {
    conn_.run("INSERT OR REPLACE INTO feature_print (content_id, revision, data) VALUES (?,?,?)", contentID,
              revision, data);
  });
}

// Pages through the prints by capture time and id, starting right after the cursor. The id decides
// between equal times: after (100, 5) come (100, 8) and then (120, 2). Using time alone would skip
// or repeat images taken at the same moment when a page ends between them.
std::vector<TimedFeaturePrint> OrrinDatabase::featurePrintsInTimeOrder(const std::optional<FeaturePrintCursor>& after,
                                                                      std::int64_t limit) {
  static const std::string sql =
      "SELECT fp.content_id AS id, m.taken_at AS taken_at, fp.data AS data FROM feature_print fp "
      "JOIN metadata m ON m.content_id = fp.content_id "
      "WHERE m.taken_at IS NOT NULL AND length(fp.data) > 0 "
      "AND (m.taken_at > ?1 OR (m.taken_at = ?1 AND fp.content_id > ?2)) "
      "ORDER BY m.taken_at, fp.content_id LIMIT ?3";
  // Without a cursor: before any capture date (year 1) and below every id.
  const auto cursor = after.value_or(FeaturePrintCursor{-62135596800.0, std::numeric_limits<std::int64_t>::min()});
  return locked([&] {
    std::vector<TimedFeaturePrint> prints;
    for (const auto& row : conn_.query(sql, cursor.takenAt, cursor.id, limit)) {
      const auto takenAt = row.real("taken_at");
      // A row without a usable date is dropped, because a cursor made from it would match no later
      // row. A page can therefore hold fewer prints than the limit.
      if (!takenAt || std::isnan(*takenAt)) continue;
      prints.push_back({row.int64("id").value_or(0), *takenAt, row.blob("data").value_or(Bytes{})});
    }
    return prints;
  });
}

// Drops missing files whose content is present elsewhere in the same source, and returns how many.
// If file 7 is missing and file 12 has its content, import items naming 7 now name 12, and row 7
// goes.
std::int64_t OrrinDatabase::resolveMovedFiles() {
  static const std::string deleteRequests = "DELETE FROM deletion_request WHERE file_id IN " + movedFiles;
  static const std::string repointItems = "UPDATE import_item SET file_id = " +
                                          presentCopyOf("import_item.file_id") + " WHERE file_id IN " + movedFiles;
  static const std::string repointArchiveItems = "UPDATE import_item SET archive_file_id = " +
                                                 presentCopyOf("import_item.archive_file_id") +
                                                 " WHERE archive_file_id IN " + movedFiles;
  static const std::string deleteMoved = "DELETE FROM file WHERE id IN " + movedFiles;
  return locked([&] {
    const auto removed = conn_.transaction([&] {
      // The file rows must go last: each statement finds the moved files through them, and the new
      // targets are looked up from the old rows. A moved file by definition has a present copy, so
      // the repointed ids are not NULL.
      conn_.run(deleteRequests);
      conn_.run(repointItems);
      conn_.run(repointArchiveItems);
      return conn_.run(deleteMoved);
    });
    // A run that found nothing leaves no audit entry, and the entry is written only after the
    // transaction has succeeded.
    if (removed > 0)
      auditUnlocked("file.moved", counted(removed, "Datei", "Dateien"),
                    "An anderer Stelle derselben Quelle gefunden \u2013 nicht mehr als fehlend geführt");
    return removed;
  });
}

}  // namespace orrin
