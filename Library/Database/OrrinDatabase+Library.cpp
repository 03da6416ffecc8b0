/*
 * Reads contents, file locations and totals from the database for display, without writing
 * anything. Most queries are put together from a shared selection and a WHERE part, and the rows
 * then pass through contentRows or locationRows, which turn them into structs by column name. The
 * conditions rely on the aliases the selections set: c, m and i for content, metadata and
 * integrity, f and s for file and source. Paged listing is the involved part: it joins a dated and
 * an undated query into one sequence and can continue by offset or behind a given row.
 */
#include "Database/OrrinDatabase.hpp"
#include "Platform/PathNames.hpp"

namespace orrin {

namespace {

// A present file of the content (`c`), optionally in one source (bound).
const char* const presentFileOf = "SELECT 1 FROM file f WHERE f.content_id = c.id AND f.missing_since IS NULL";

// An intact copy of the content in a store of the given kind.
std::string intactCopyIn(const char* kind) {
  // The kind is pasted into the SQL text instead of being bound, so it has to be a fixed literal
  // such as "nas" or "backup", never input. The aliases f and s are local to the subquery; only c
  // comes from outside.
  return std::string("EXISTS (SELECT 1 FROM file f JOIN source s ON s.id = f.source_id WHERE f.content_id = c.id "
                     "AND s.kind = '") +
         kind + "' AND f.missing_since IS NULL AND f.hash_mismatch = 0)";
}

}  // namespace

// LIKE ignores ASCII case and looks for the word anywhere in the type. A content without a media
// type makes the whole test NULL, also under NOT, so it shows up neither among photos nor among
// videos.
const char* const OrrinDatabase::videoTypes =
    "(c.media_type LIKE '%movie%' OR c.media_type LIKE '%video%' OR c.media_type LIKE '%mpeg%' OR "
    "c.media_type LIKE '%avi%' OR c.media_type LIKE '%3gpp%' OR c.media_type LIKE '%m4v%')";
// The photo filter uses this only together with NOT videoTypes, so a type that matches both lists
// is treated as a video.
const char* const OrrinDatabase::imageTypes =
    "(c.media_type LIKE '%image%' OR c.media_type LIKE '%jpeg%' OR c.media_type LIKE '%heic%' OR "
    "c.media_type LIKE '%heif%' OR c.media_type LIKE '%png%' OR c.media_type LIKE '%tiff%' OR "
    "c.media_type LIKE '%raw%' OR c.media_type LIKE '%dng%' OR c.media_type LIKE '%gif%' OR "
    "c.media_type LIKE '%webp%' OR c.media_type LIKE '%bmp%')";

// contentSummary reads these columns by name, so a renamed alias would silently leave its field
// empty. The path comes from a present file where there is one, since a false test sorts as 0,
// then from the lowest id; a content whose files are all missing still gets a name. The capture
// note is given only while the capture is uncertain.
const std::string OrrinDatabase::contentSelection =
    "SELECT c.id, c.sha256, c.size, c.media_type, c.role, c.capture_id, c.quality_score, "
    "m.pixel_width, m.pixel_height, m.taken_at, m.camera_model, m.lens, m.software, "
    "i.status AS integrity, i.detail AS integrity_detail, "
    "(SELECT r.rel_path FROM file r WHERE r.content_id = c.id ORDER BY r.missing_since IS NOT NULL, r.id LIMIT 1) "
    "AS rel_path, "
    "(SELECT cap.best_content_id FROM capture cap WHERE cap.id = c.capture_id) AS best_id, "
    "(SELECT cap.note FROM capture cap WHERE cap.id = c.capture_id AND cap.uncertain = 1) AS capture_note "
    "FROM content c LEFT JOIN metadata m ON m.content_id = c.id LEFT JOIN integrity i ON i.content_id = c.id";

// Picks one file to stand for a content c. Presence counts before the kind of store: a present
// backup file wins over a missing archive file, and among present files the archive goes first,
// then the backup, then other sources, then the lowest id.
const std::string OrrinDatabase::ownFileSQL =
    "SELECT x.id FROM file x JOIN source xs ON xs.id = x.source_id WHERE x.content_id = c.id "
    "ORDER BY x.missing_since IS NOT NULL, CASE xs.kind WHEN 'nas' THEN 0 WHEN 'backup' THEN 1 ELSE 2 END, x.id "
    "LIMIT 1";

// Time of first sight and integrity are looked up by subqueries, so a file without such a row is
// still listed, with NULL there. The join to source is an inner one and supplies name and kind.
const std::string OrrinDatabase::locationSelection =
    "SELECT f.id, f.source_id, s.name AS source_name, s.kind, f.rel_path, f.size, f.availability, "
    "f.missing_since, f.content_id, f.taken_at, f.hash_mismatch, f.verified_at, "
    "(SELECT r.started_at FROM scan_run r WHERE r.id = f.first_seen_run) AS first_seen, "
    "(SELECT i.status FROM integrity i WHERE i.content_id = f.content_id) AS integrity "
    "FROM file f JOIN source s ON s.id = f.source_id";

// Expects a row of contentSelection. A content without metadata or integrity row arrives with
// NULLs from the left joins, which become empty optionals.
ContentSummary OrrinDatabase::contentSummary(const SQLRow& row) {
  const auto id = row.int64("id").value_or(0);
  const auto best = row.int64("best_id");
  const auto integrity = row.text("integrity");
  const auto role = row.text("role");
  // The file name is copied into a string within the same expression, because the temporary path
  // it is cut from ends with that expression. isBest needs a recorded best id, so a content
  // without a capture is never the best.
  return ContentSummary{
      .id = id,
      .sha256 = row.blob("sha256") ? hexString(*row.blob("sha256")) : std::string(),
      .size = row.int64("size").value_or(0),
      .fileName = std::string(lastComponent(row.text("rel_path").value_or(""))),
      .mediaType = row.text("media_type"),
      .pixelWidth = row.int64("pixel_width"),
      .pixelHeight = row.int64("pixel_height"),
      .takenAt = row.date("taken_at"),
      .cameraModel = row.text("camera_model"),
      .lens = row.text("lens"),
      .software = row.text("software"),
      .integrity = integrity ? fromText<IntegrityStatus>(*integrity) : std::nullopt,
      .integrityDetail = row.text("integrity_detail"),
      .role = role ? fromText<MediaRole>(*role) : std::nullopt,
      .captureID = row.int64("capture_id"),
      .qualityScore = row.real("quality_score"),
      .isBest = best && *best == id,
      .captureNote = row.text("capture_note"),
  };
}

// Expects a row of locationSelection. A source kind or availability that cannot be read as a known
// value falls back to nas and local, while an unreadable integrity stays empty.
FileLocation OrrinDatabase::location(const SQLRow& row) {
  return FileLocation{
      .id = row.int64("id").value_or(0),
      .sourceID = row.int64("source_id").value_or(0),
      .sourceName = row.text("source_name").value_or(""),
      .sourceKind = fromText<SourceKind>(row.text("kind").value_or("")).value_or(SourceKind::nas),
      .relPath = row.text("rel_path").value_or(""),
      .size = row.int64("size").value_or(0),
      .availability = fromText<Availability>(row.text("availability").value_or("")).value_or(Availability::local),
      .missingSince = row.date("missing_since"),
      .contentID = row.int64("content_id"),
      .takenAt = row.date("taken_at"),
      .hashMismatch = row.int64("hash_mismatch") == 1,
      .verifiedAt = row.date("verified_at"),
      .firstSeen = row.date("first_seen"),
      .integrity = fromText<IntegrityStatus>(row.text("integrity").value_or("")),
  };
}

// Takes no lock, so callers run it inside locked. The SQL has to deliver the columns of
// contentSelection; the order of its rows is kept.
std::vector<ContentSummary> OrrinDatabase::contentRows(const std::string& sql, std::span<const SQLValue> params) {
  std::vector<ContentSummary> out;
  for (const auto& row : conn_.query(sql, params)) out.push_back(contentSummary(row));
  return out;
}

// The counterpart for locationSelection, under the same conditions: the caller holds the lock and
// the statement sets the order.
std::vector<FileLocation> OrrinDatabase::locationRows(const std::string& sql, std::span<const SQLValue> params) {
  std::vector<FileLocation> out;
  for (const auto& row : conn_.query(sql, params)) out.push_back(location(row));
  return out;
}

// COUNT of a column skips NULLs, so with 10 rows of which 3 have missing_since set, files is 7 and
// missing is 3. Hash mismatches are counted for missing files too; the bytes, placeholders and
// unhashed files are those of present ones.
OrrinStats OrrinDatabase::stats() {
  // The counters of the file table in one pass, those of contents in one
  // grouped pass over the content index: the same numbers as one count each.
  static const std::string files =
      "SELECT COUNT(*) - COUNT(missing_since) AS files, "
      "COALESCE(SUM(CASE WHEN missing_since IS NULL THEN size END), 0) AS total_bytes, "
      "COALESCE(SUM(missing_since IS NULL AND availability = 'placeholder'), 0) AS placeholders, "
      "COUNT(missing_since) AS missing, "
      "COALESCE(SUM(hash_mismatch = 1), 0) AS mismatches, "
      "COALESCE(SUM(missing_since IS NULL AND content_id IS NULL AND availability = 'local'), 0) AS unhashed "
      "FROM file";
  // DISTINCT comes before the join, so a content with three present files adds its size once. That
  // makes the difference between uniqueBytes and totalBytes.
  static const std::string contents =
      "SELECT COUNT(*) AS contents, COALESCE(SUM(c.size), 0) AS bytes "
      "FROM (SELECT DISTINCT content_id FROM file WHERE missing_since IS NULL AND content_id IS NOT NULL) g "
      "JOIN content c ON c.id = g.content_id";
  // A single lock spans all the queries, so the numbers describe one state of the database.
  return locked([&] {
    OrrinStats s;
    // Aggregates without GROUP BY yield a row even for an empty table, so at(0) holds. The row is
    // copied, as the result it sits in is a temporary.
    const auto f = conn_.query(files, {}).at(0);
    s.files = f.int64("files").value_or(0);
    s.totalBytes = f.int64("total_bytes").value_or(0);
    s.placeholders = f.int64("placeholders").value_or(0);
    s.missing = f.int64("missing").value_or(0);
    s.hashMismatches = f.int64("mismatches").value_or(0);
    s.unhashed = f.int64("unhashed").value_or(0);
    const auto c = conn_.query(contents, {}).at(0);
    s.contents = c.int64("contents").value_or(0);
    // What Duplikate › Exakt lists: a source's file beside its archived copy
    // and the backup's copy are no duplicates to remove.
    s.duplicateGroups = conn_.scalar(exactGroupCount);
    s.uniqueBytes = c.int64("bytes").value_or(0);
    // The same status test as in integrityProblems. It is wider than the damagedOnly filter, which
    // names three statuses.
    s.damaged = conn_.scalar("SELECT COUNT(*) FROM integrity WHERE status NOT IN ('ok','unknown')");
    s.captures = conn_.scalar("SELECT COUNT(*) FROM capture");
    s.visualPairs = conn_.scalar("SELECT COUNT(*) FROM visual_pair");
    return s;
  });
}

std::vector<ContentSummary> OrrinDatabase::contents(const LibraryFilter& filter, std::int64_t limit,
                                                    std::int64_t offset) {
  return contentsPage(filter, limit, offset, nullptr);
}

// The given row should come from the same listing, as its date and id say where to go on. Contents
// added in front of it in the meantime do not shift the page, as they would with an offset.
std::vector<ContentSummary> OrrinDatabase::contentsAfter(const LibraryFilter& filter, std::int64_t limit,
                                                         const ContentSummary& last) {
  return contentsPage(filter, limit, 0, &last);
}

std::vector<ContentSummary> OrrinDatabase::contentsPage(const LibraryFilter& filter, std::int64_t limit,
                                                        std::int64_t offset, const ContentSummary* after) {
  // The text depends only on which fields are set; every value is bound.
  // The cheap column tests come first, the probe for a present file last:
  // a narrow filter then rejects most contents before any probe.
  std::string conditions = "1";
  // The placeholders are positional, so each value has to be pushed in the order its question mark
  // appears in the text: the conditions first, then the key of the given row, then limit and
  // offset.
  std::vector<SQLValue> params;
  if (!filter.text.empty()) {
    // The matching contents are collected once, in one pass over the paths
    // and one over the metadata, instead of probing each content's files
    // while the capture dates are walked.
    const auto pattern = SQLValue::text("%" + filter.text + "%");
    // With source 3 and the text "canon" the values are 3 and three times "%canon%", and a second
    // 3 follows for the last condition. The metadata half is not limited to the source; that last
    // condition does it. A percent sign or underscore in the text acts as a wildcard.
    conditions += std::string(" AND c.id IN (SELECT t.content_id FROM file t WHERE t.missing_since IS NULL "
                              "AND t.content_id IS NOT NULL") +
                  (filter.sourceID ? " AND t.source_id = ?" : "") +
                  " AND t.rel_path LIKE ? UNION SELECT u.content_id FROM metadata u "
                  "WHERE u.camera_model LIKE ? OR u.lens LIKE ?)";
    if (filter.sourceID) params.push_back(SQLValue::integer(*filter.sourceID));
    params.insert(params.end(), {pattern, pattern, pattern});
  }
  // The range includes its start and excludes its end, so adjoining ranges share no content. A
  // comparison with a NULL date is never true, so either bound drops all undated contents.
  if (filter.from) {
    conditions += " AND m.taken_at >= ?";
    params.push_back(SQLValue::real(*filter.from));
  }
  if (filter.to) {
    conditions += " AND m.taken_at < ?";
    params.push_back(SQLValue::real(*filter.to));
  }
  if (filter.media == LibraryFilter::Media::photos)
    conditions += std::string(" AND NOT ") + videoTypes + " AND " + imageTypes;
  if (filter.media == LibraryFilter::Media::videos) conditions += std::string(" AND ") + videoTypes;
  if (filter.damagedOnly) conditions += " AND i.status IN ('truncated','undecodable','empty')";
  // Three states: unset adds no test, true asks for an intact copy in the archive, false for there
  // being none. The backup test below works alike.
  if (filter.archived) conditions += (*filter.archived ? " AND " : " AND NOT ") + intactCopyIn("nas");
  if (filter.backedUp) conditions += (*filter.backedUp ? " AND " : " AND NOT ") + intactCopyIn("backup");
  // Counts present files across all sources, even when the filter names one, so a source file and
  // its archived copy already make two. The duplicate groups in stats follow another rule.
  if (filter.duplicatesOnly)
    conditions += " AND (SELECT COUNT(*) FROM file d WHERE d.content_id = c.id AND d.missing_since IS NULL) > 1";
  conditions += std::string(" AND EXISTS (") + presentFileOf + (filter.sourceID ? " AND f.source_id = ?)" : ")");
  // Pushed after the dates because its condition is the last one in the text.
  if (filter.sourceID) params.push_back(SQLValue::integer(*filter.sourceID));

  // Dated contents come first, newest first: walked along the capture-date
  // index (its order is taken_at, then content id), so a page stops after
  // its rows instead of sorting every content. Undated ones follow, highest
  // id first. Only the page's ids are looked up with all their columns.
  // After a given row the page starts behind its key, its date and id. The
  // row value bounds the walk along the index; the same test spelt with OR
  // would walk every newer content first.
  std::string datedAfter, undatedAfter;
  // Each query gets its own copy, since the key of the given row is added to only one of them.
  std::vector<SQLValue> datedParams = params, undatedParams = params;
  // Row values compare the date first and the id on a tie: behind date 1000 and id 7 come all
  // earlier dates, and of date 1000 the ids below 7.
  if (after && after->takenAt) {
    datedAfter = " AND (m.taken_at, m.content_id) < (?, ?)";
    datedParams.insert(datedParams.end(), {SQLValue::real(*after->takenAt), SQLValue::integer(after->id)});
  } else if (after) {
    // The given row is undated, so the dated contents are already behind it and the id alone marks
    // the place.
    undatedAfter = " AND c.id < ?";
    undatedParams.push_back(SQLValue::integer(after->id));
  }
  // Begins at FROM so that the page and the count below can share it, with the same parameters.
  const std::string dated =
      "FROM metadata m JOIN content c ON c.id = m.content_id LEFT JOIN integrity i ON i.content_id = c.id "
      "WHERE m.taken_at IS NOT NULL AND " + conditions + datedAfter;
  const std::string undated =
      "SELECT c.id FROM content c LEFT JOIN metadata m ON m.content_id = c.id "
      "LEFT JOIN integrity i ON i.content_id = c.id WHERE m.taken_at IS NULL AND " + conditions + undatedAfter +
      " ORDER BY c.id DESC LIMIT ? OFFSET ?";
  // Takes the list by value, which leaves datedParams without limit and offset for the count
  // query.
  auto withPage = [](std::vector<SQLValue> p, std::int64_t pageLimit, std::int64_t pageOffset) {
    p.push_back(SQLValue::integer(pageLimit));
    p.push_back(SQLValue::integer(pageOffset));
    return p;
  };
  return locked([&] {
    std::vector<std::int64_t> ids;
    // Past the dated contents only undated ones follow.
    if (!after || after->takenAt)
      for (const auto& row : conn_.query("SELECT c.id " + dated + " ORDER BY m.taken_at DESC, m.content_id DESC "
                                         "LIMIT ? OFFSET ?", withPage(datedParams, limit, offset)))
        ids.push_back(row.int64("id").value_or(0));
    // With 100 dated contents, limit 50 and offset 80, the dated query gives 20 ids and 30 are
    // left; the dated count is 80 + 20 = 100, so the undated ones start at 0. At offset 130 no
    // dated id comes, the count is queried as 100, and the undated ones start at 30.
    const auto left = limit - static_cast<std::int64_t>(ids.size());
    if (left > 0) {
      // How many dated contents there are is known from this page unless
      // it started beyond them.
      const auto datedCount = !ids.empty() || offset == 0
                                  ? offset + static_cast<std::int64_t>(ids.size())
                                  : conn_.scalar("SELECT COUNT(*) " + dated, datedParams);
      for (const auto& row :
           conn_.query(undated, withPage(undatedParams, left, std::max<std::int64_t>(0, offset - datedCount))))
        ids.push_back(row.int64("id").value_or(0));
    }
    // The ids serve as a set, so their order is lost and has to be stated again. SQLite sorts NULL
    // lowest, so descending dates put the undated contents last, as the two queries did.
    const SQLValue page[] = {sqlIDList(ids)};
    return contentRows(contentSelection +
                           " WHERE c.id IN (SELECT value FROM json_each(?)) ORDER BY m.taken_at DESC, c.id DESC",
                       page);
  });
}

// An empty search text or an unset source adds no condition, so both empty lists every content
// that has a present file.
std::vector<ContentSummary> OrrinDatabase::contents(std::optional<std::int64_t> sourceID, const std::string& search,
                                                    std::int64_t limit, std::int64_t offset) {
  LibraryFilter filter;
  filter.sourceID = sourceID;
  filter.text = search;
  return contents(filter, limit, offset);
}

// Finds a content even if all its files are missing, unlike the paged lists, which require a
// present one.
std::optional<ContentSummary> OrrinDatabase::content(std::int64_t id) {
  const SQLValue params[] = {SQLValue::integer(id)};
  auto rows = locked([&] { return contentRows(contentSelection + " WHERE c.id = ?", params); });
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// Highest score first; members without a score come last, because NULL sorts lowest.
std::vector<ContentSummary> OrrinDatabase::captureMembers(std::int64_t captureID) {
  const SQLValue params[] = {SQLValue::integer(captureID)};
  return locked(
      [&] { return contentRows(contentSelection + " WHERE c.capture_id = ? ORDER BY c.quality_score DESC", params); });
}

// A content without an integrity row is left out: its status is NULL, and NOT IN is then not true.
std::vector<ContentSummary> OrrinDatabase::integrityProblems() {
  return locked(
      [&] { return contentRows(contentSelection + " WHERE i.status NOT IN ('ok','unknown') ORDER BY c.id", {}); });
}

// The limit counts contents, not captures, so the last capture in the list may be cut short.
std::vector<ContentSummary> OrrinDatabase::uncertainContents(std::int64_t limit) {
  const SQLValue params[] = {SQLValue::integer(limit)};
  return locked([&] {
    return contentRows(contentSelection +
                           " WHERE c.capture_id IN (SELECT id FROM capture WHERE uncertain = 1) "
                           "ORDER BY c.capture_id LIMIT ?",
                       params);
  });
}

// Lists the members of a capture other than its best: with contents 4, 5 and 6 and best 5 it gives
// 4 and 6. A capture without a chosen best contributes nothing, as there is nothing to be weaker
// than.
std::vector<ContentSummary> OrrinDatabase::weakerVersions(std::int64_t limit) {
  const SQLValue params[] = {SQLValue::integer(limit)};
  return locked([&] {
    return contentRows(contentSelection +
                           " WHERE c.capture_id IS NOT NULL AND EXISTS (SELECT 1 FROM capture w WHERE w.id = c.capture_id "
                           "AND w.best_content_id IS NOT NULL AND w.best_content_id <> c.id) "
                           "ORDER BY c.capture_id LIMIT ?",
                       params);
  });
}

// Missing files are included, with missingSince set. The kinds sort as text, so backup comes
// before nas.
std::vector<FileLocation> OrrinDatabase::locations(std::int64_t contentID) {
  const SQLValue params[] = {SQLValue::integer(contentID)};
  return locked(
      [&] { return locationRows(locationSelection + " WHERE f.content_id = ? ORDER BY s.kind, f.rel_path", params); });
}

// Has no test for presence, so a mismatch stays listed after its file went missing, in line with
// the count in stats.
std::vector<FileLocation> OrrinDatabase::hashMismatches() {
  return locked([&] { return locationRows(locationSelection + " WHERE f.hash_mismatch = 1", {}); });
}

std::vector<FileLocation> OrrinDatabase::unreadableFiles() {
  return locked([&] {
    return locationRows(locationSelection +
                            " WHERE f.availability = 'unreadable' AND f.missing_since IS NULL "
                            "ORDER BY f.source_id, f.rel_path",
                        {});
  });
}

// No order is given, so which rows a limit keeps is up to SQLite.
std::vector<FileLocation> OrrinDatabase::placeholders(std::int64_t limit) {
  const SQLValue params[] = {SQLValue::integer(limit)};
  return locked([&] {
    return locationRows(
        locationSelection + " WHERE f.availability = 'placeholder' AND f.missing_since IS NULL LIMIT ?", params);
  });
}

// Latest losses first. markMissing stamps all files of one call with the same time, so the order
// among those is not fixed.
std::vector<FileLocation> OrrinDatabase::missingFiles(std::int64_t limit) {
  const SQLValue params[] = {SQLValue::integer(limit)};
  return locked([&] {
    return locationRows(
        locationSelection + " WHERE f.missing_since IS NOT NULL ORDER BY f.missing_since DESC LIMIT ?", params);
  });
}

}  // namespace orrin
