/*
 * Takes files from waiting for a hash to having an analysed content, and later checks their bytes
 * again. Recording a hash links the file to the content row for that digest, which files with
 * equal bytes share. The presence of an integrity row marks a content as analysed;
 * contentsLackingAnalysis looks for its absence and saveAnalysisUnlocked writes it. A failed
 * verification sets hash_mismatch, which takes the file off the analysis list and puts it behind
 * matching copies in readableLocation. The methods ending in Unlocked rely on their callers for
 * the lock and the transaction.
 */
#include "Database/OrrinDatabase.hpp"

namespace orrin {

namespace {

// Shared by queries with and without a digest: pendingHashes selects no sha256, because its files
// have no content to be compared with.
PendingFile pendingFile(const SQLRow& row) {
  return PendingFile{
      .fileID = row.int64("id").value_or(0),
      .relPath = row.text("rel_path").value_or(""),
      .size = row.int64("size").value_or(0),
      .expectedSHA = row.blob("sha256"),
  };
}

/// Files of a source still waiting for their hash; binds the source id and
/// whether placeholders count.
const std::string pendingHashCondition =
    "source_id = ? AND content_id IS NULL "
    "AND (availability = 'local' OR (? AND availability = 'placeholder')) "
    "AND missing_since IS NULL";

}  // namespace

// The id cursor matters because hashed files leave the set. If the first 100 were hashed and the
// next page used an offset of 100, the following 100 would be skipped. Files that could not be
// hashed stay in the set, and the cursor moves past them.
std::vector<PendingFile> OrrinDatabase::pendingHashes(std::int64_t sourceID, std::int64_t limit,
                                                      std::int64_t afterID,
                                                      bool includePlaceholders) {
  return locked([&] {
    std::vector<PendingFile> out;
    for (const auto& row : conn_.query(
             "SELECT id, rel_path, size FROM file WHERE " + pendingHashCondition +
                 " AND id > ? ORDER BY id LIMIT ?",
             sourceID, includePlaceholders, afterID, limit))
      out.push_back(pendingFile(row));
    return out;
  });
}

// Must get the same includePlaceholders as pendingHashes, or the total will not fit the pages.
std::int64_t OrrinDatabase::pendingHashCount(std::int64_t sourceID, bool includePlaceholders) {
  return locked([&] {
    return conn_.scalar("SELECT COUNT(*) FROM file WHERE " + pendingHashCondition, sourceID,
                        includePlaceholders);
  });
}

// Unreadable files are included so that they get another try, while placeholders and remote files
// are left out. The digest of the linked content is what the bytes are expected to match.
std::vector<PendingFile> OrrinDatabase::filesForVerification(std::int64_t sourceID,
                                                             std::int64_t limit,
                                                             std::int64_t afterID) {
  return locked([&] {
    std::vector<PendingFile> out;
    for (const auto& row : conn_.query(
             // "+f.source_id" keeps the planner on the id order: each page
             // continues where the last ended instead of sorting the source.
             "SELECT f.id, f.rel_path, f.size, c.sha256 FROM file f JOIN content c ON c.id = f.content_id "
             "WHERE +f.source_id = ? AND f.availability IN ('local','unreadable') "
             "AND f.missing_since IS NULL AND f.id > ? ORDER BY f.id LIMIT ?",
             sourceID, afterID, limit))
      out.push_back(pendingFile(row));
    return out;
  });
}

// Returns files with a content whose last_seen_run is another run than runID. Files already marked
// missing are included, whatever their availability. A NULL last_seen_run never satisfies <>, so
// such rows are left out.
std::vector<PendingFile> OrrinDatabase::unseenFiles(std::int64_t sourceID, std::int64_t runID,
                                                    std::int64_t afterID, std::int64_t limit) {
  return locked([&] {
    std::vector<PendingFile> out;
    for (const auto& row : conn_.query(
             "SELECT f.id, f.rel_path, f.size, c.sha256 FROM file f JOIN content c ON c.id = f.content_id "
             "WHERE f.source_id = ? AND f.last_seen_run <> ? AND f.id > ? ORDER BY f.id LIMIT ?",
             sourceID, runID, afterID, limit))
      out.push_back(pendingFile(row));
    return out;
  });
}

// Linking the content takes the file out of the pending lists. The fresh hash becomes the file's
// reference, so an old mismatch mark and fetch error no longer apply and are cleared with it.
HashRecord OrrinDatabase::recordHashUnlocked(const HashInput& in) {
  if (in.markLocal) conn_.run("UPDATE file SET availability = 'local' WHERE id = ?", in.fileID);
  const auto content = contentOfHashUnlocked(in);
  conn_.run(
      "UPDATE file SET content_id = ?, size = ?, verified_at = ?, hash_mismatch = 0, cloud_only = 0, "
      "fetch_error = NULL, fetch_error_at = NULL WHERE id = ?",
      content.contentID, in.size, currentDate(), in.fileID);
  return content;
}

// Two files with the same digest share one content: the first insert makes the row, the second
// changes nothing and finds the same id. Both report it as unanalysed until an integrity row
// exists. Size and media type stay as the first file gave them.
HashRecord OrrinDatabase::contentOfHashUnlocked(const HashInput& in) {
  // A new content is known by the row its insert made and cannot have a
  // verdict yet; a known one is looked up together with whether it has one.
  if (conn_.run("INSERT INTO content (sha256, size, media_type) VALUES (?,?,?) ON CONFLICT(sha256) DO NOTHING",
                in.sha256, in.size, in.mediaType) > 0)
    return HashRecord{conn_.lastInsertID(), true};
  const auto known = conn_.query(
      "SELECT id, NOT EXISTS (SELECT 1 FROM integrity i WHERE i.content_id = content.id) AS unanalysed "
      "FROM content WHERE sha256 = ?",
      in.sha256);
  if (known.empty()) return HashRecord{};
  return HashRecord{known[0].int64("id").value_or(0), known[0].int64("unanalysed").value_or(0) != 0};
}

HashRecord OrrinDatabase::recordHash(std::int64_t fileID, const Bytes& sha256, std::int64_t size,
                                     const std::optional<std::string>& mediaType) {
  return locked([&] {
    return conn_.transaction([&] { return recordHashUnlocked(HashInput{fileID, sha256, size, mediaType}); });
  });
}

// The records come back in the order of the inputs, so callers can match them by index. An empty
// batch returns before taking the lock or opening a transaction.
std::vector<HashRecord> OrrinDatabase::recordHashes(const std::vector<HashInput>& inputs) {
  if (inputs.empty()) return {};
  return locked([&] {
    return conn_.transaction([&] {
      std::vector<HashRecord> out;
      out.reserve(inputs.size());
      for (const auto& in : inputs) out.push_back(recordHashUnlocked(in));
      return out;
    });
  });
}

// The caller has already compared the digests and passes the result in matched. A match clears an
// earlier mismatch mark; the new digest and size are not stored on the file but go into the audit
// entry of a mismatch.
void OrrinDatabase::recordVerification(std::int64_t fileID, const Bytes& sha256, std::int64_t size,
                                       bool matched) {
  locked([&] {
    conn_.run("UPDATE file SET verified_at = ?, hash_mismatch = ? WHERE id = ?", currentDate(),
              !matched, fileID);
    if (matched) return;
    // The file keeps its content: the mark says its bytes now differ from it.
    const auto rows = conn_.query("SELECT rel_path FROM file WHERE id = ?", fileID);
    const auto subject = rows.empty() ? std::to_string(fileID)
                                      : rows[0].text("rel_path").value_or(std::to_string(fileID));
    auditUnlocked("integrity.mismatch", subject,
                  "Neuer Hash " + hexString(sha256) + ", Größe " + std::to_string(size));
  });
}

// Matches the stored detail text exactly, so this literal and the text passed to saveAnalysis must
// change together.
std::optional<std::int64_t> OrrinDatabase::contentWithMissingEndMarker(std::int64_t fileID) {
  return locked([&]() -> std::optional<std::int64_t> {
    const auto rows = conn_.query(
        "SELECT i.content_id FROM file f JOIN integrity i ON i.content_id = f.content_id "
        "WHERE f.id = ? AND i.detail = 'JPEG-Endmarke fehlt'",
        fileID);
    if (rows.empty()) return std::nullopt;
    return rows[0].int64("content_id");
  });
}

// Any integrity row counts, whatever its status, so a content found damaged is not analysed again.
bool OrrinDatabase::needsAnalysis(std::int64_t contentID) {
  return locked([&] { return conn_.scalar("SELECT COUNT(*) FROM integrity WHERE content_id = ?", contentID) == 0; });
}

// Gives one file per content and pages by content id, not file id. SQLite takes the plain columns
// from the row that supplies MIN(f.id), so path and size belong to that file: if files 3 and 8
// share content 20, the entry describes file 3. Files with changed bytes are left out, since their
// analysis would be stored for a content they no longer match.
std::vector<UnanalysedFile> OrrinDatabase::contentsLackingAnalysis(std::int64_t sourceID, std::int64_t limit,
                                                                   std::int64_t afterContentID) {
  return locked([&] {
    std::vector<UnanalysedFile> out;
    // Walks the content index once; "+f.source_id" keeps the planner on it.
    for (const auto& row : conn_.query(
             "SELECT f.content_id, MIN(f.id) AS id, f.rel_path, f.size, c.sha256 FROM file f "
             "JOIN content c ON c.id = f.content_id "
             "WHERE f.content_id > ? AND +f.source_id = ? AND f.availability = 'local' "
             "AND f.missing_since IS NULL AND f.hash_mismatch = 0 "
             "AND NOT EXISTS (SELECT 1 FROM integrity i WHERE i.content_id = f.content_id) "
             "GROUP BY f.content_id ORDER BY f.content_id LIMIT ?",
             afterContentID, sourceID, limit))
      out.push_back(UnanalysedFile{row.int64("content_id").value_or(0), pendingFile(row)});
    return out;
  });
}

// Without metadata, a row from an earlier analysis stays as it is. With metadata, the whole row is
// replaced, so fields the new analysis lacks become NULL.
void OrrinDatabase::saveAnalysisUnlocked(const AnalysisInput& in) {
  if (in.metadata) {
    const auto& m = *in.metadata;
    conn_.run(
        "INSERT OR REPLACE INTO metadata (content_id, pixel_width, pixel_height, taken_at, "
        "taken_at_source, camera_make, camera_model, lens, gps_lat, gps_lon, live_photo_id, "
        "duration, codec, software, utc_offset) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        in.contentID, m.pixelWidth, m.pixelHeight, m.takenAt, m.takenAtSource, m.cameraMake, m.cameraModel,
        m.lens, m.gpsLat, m.gpsLon, m.livePhotoID, m.duration, m.codec, m.software, m.utcOffsetSeconds);
  }
  // Written even when there is no metadata, otherwise the content would keep coming back as
  // unanalysed.
  conn_.run("INSERT OR REPLACE INTO integrity (content_id, status, checked_at, detail) VALUES (?,?,?,?)",
            in.contentID, text(in.integrity), currentDate(), in.detail);
}

// The transaction keeps metadata and verdict together, so a content does not count as analysed
// while its metadata is still to be written.
void OrrinDatabase::saveAnalysis(std::int64_t contentID, const std::optional<MediaMetadata>& metadata,
                                 IntegrityStatus integrity, const std::optional<std::string>& detail) {
  locked([&] {
    conn_.transaction([&] { saveAnalysisUnlocked(AnalysisInput{contentID, metadata, integrity, detail}); });
  });
}

void OrrinDatabase::saveAnalyses(const std::vector<AnalysisInput>& inputs) {
  if (inputs.empty()) return;
  locked([&] {
    conn_.transaction([&] {
      for (const auto& in : inputs) saveAnalysisUnlocked(in);
    });
  });
}

// Photo-library files are left out, as the result is a path within a source. hash_mismatch sorts
// before the kind of source: a backup copy with 0 beats a nas copy with 1, and between two
// matching copies the nas one wins. nullopt means that no local copy qualifies.
std::optional<SourcePath> OrrinDatabase::readableLocation(std::int64_t contentID) {
  return locked([&]() -> std::optional<SourcePath> {
    // Copies whose bytes still match the digest come first, so nothing shown
    // or compared is computed from changed bytes while a matching copy exists.
    const auto rows = conn_.query(
        "SELECT f.source_id, f.rel_path FROM file f JOIN source s ON s.id = f.source_id "
        "WHERE f.content_id = ? AND f.availability = 'local' AND f.missing_since IS NULL "
        "AND s.kind <> 'apple_photos' "
        "ORDER BY f.hash_mismatch, CASE s.kind WHEN 'nas' THEN 0 WHEN 'backup' THEN 1 ELSE 2 END LIMIT 1",
        contentID);
    if (rows.empty()) return std::nullopt;
    return SourcePath{rows[0].int64("source_id").value_or(0), rows[0].text("rel_path").value_or("")};
  });
}

}  // namespace orrin
