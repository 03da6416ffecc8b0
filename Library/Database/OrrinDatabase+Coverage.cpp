/*
 * Answers how much of a source the archive already holds. Two SQL conditions classify a file f:
 * archived by content or by an equal or better version, or likely archived by name and date while
 * it has no content yet. coverage() counts both classes and takes the rest as missing;
 * missingInArchive() lists that rest from the same conditions, so changing one changes both
 * results.
 */
#include "Database/OrrinDatabase.hpp"

namespace orrin {

// Expects the file row under the alias a. It must stay above the conditions below, which copy its
// text during initialisation, in order of definition.
const std::string OrrinDatabase::intactArchiveCopy =
    "a.missing_since IS NULL AND a.hash_mismatch = 0 AND "
    "EXISTS (SELECT 1 FROM source sa WHERE sa.id = a.source_id AND sa.kind = 'nas')";

namespace {

// File f is an original resource: any folder file, or a photo-library original.
const char* const originalResource =
    "(f.resource_kind IS NULL OR f.resource_kind IN ('photo','video','alternate_photo','paired_video'))";

}  // namespace

// Expects the alias f. Missing scores count as 0 and a missing role as original. An original
// scored 60 is covered by an archived version scored 80; one scored 40 covers it only as the best
// the user chose.
const std::string OrrinDatabase::archivedCondition =
    std::string("(f.content_id IS NOT NULL AND (") +
    // 1. the archive holds the same content;
    "EXISTS (SELECT 1 FROM file a WHERE a.content_id = f.content_id AND " + intactArchiveCopy + ") OR " +
    // 2. or, for an original, an equal or better version of its capture (or the user's chosen best).
    "EXISTS (SELECT 1 FROM content fc JOIN capture cap ON cap.id = fc.capture_id "
    "JOIN content v ON v.capture_id = fc.capture_id "
    "WHERE fc.id = f.content_id AND COALESCE(fc.role, 'original') IN ('original','raw','derivative') AND " +
    originalResource +
    " AND EXISTS (SELECT 1 FROM file a WHERE a.content_id = v.id AND " + intactArchiveCopy + ") "
    "AND (COALESCE(v.quality_score, 0) >= COALESCE(fc.quality_score, 0) "
    "OR (v.id = cap.best_content_id AND cap.decided_by_user = 1)))))";

// Only files without a content qualify, so no file is both archived and likely. The dates may
// differ by up to 2 seconds: 100.0 and 101.5 match, 100.0 and 103.0 do not.
const std::string OrrinDatabase::likelyCondition =
    std::string("(f.content_id IS NULL AND f.taken_at IS NOT NULL AND ") + originalResource +
    " AND EXISTS (SELECT 1 FROM file a LEFT JOIN metadata ma ON ma.content_id = a.content_id "
    "WHERE a.base_name = f.base_name AND " + intactArchiveCopy +
    " AND ABS(COALESCE(ma.taken_at, a.taken_at) - f.taken_at) <= 2))";

CoverageReport OrrinDatabase::coverage(std::int64_t sourceID) {
  static const std::string counts =
      "SELECT COUNT(*) AS total, COALESCE(SUM(archived), 0) AS archived, "
      "COALESCE(SUM(CASE WHEN archived = 1 THEN size ELSE 0 END), 0) AS archived_bytes, "
      "COALESCE(SUM(CASE WHEN archived = 0 AND likely = 1 THEN 1 ELSE 0 END), 0) AS likely, "
      "COALESCE(SUM(CASE WHEN archived = 0 AND likely = 0 THEN size ELSE 0 END), 0) AS missing_bytes "
      "FROM (SELECT f.size AS size, " +
      archivedCondition + " AS archived, " + likelyCondition +
      " AS likely FROM file f WHERE f.source_id = ? AND f.missing_since IS NULL)";
  return locked([&] {
    // One pass evaluates both conditions for every file once.
    const auto rows = conn_.query(counts, sourceID);
    CoverageReport report;
    if (rows.empty()) return report;
    const auto& row = rows.front();
    report.total = row.int64("total").value_or(0);
    report.archived = row.int64("archived").value_or(0);
    report.archivedBytes = row.int64("archived_bytes").value_or(0);
    report.likelyArchived = row.int64("likely").value_or(0);
    // The classes do not overlap, so subtraction is exact: 10 files with 6 archived and 1 likely
    // leave 3 missing.
    report.missing = report.total - report.archived - report.likelyArchived;
    report.missingBytes = row.int64("missing_bytes").value_or(0);
    return report;
  });
}

std::vector<FileLocation> OrrinDatabase::missingInArchive(std::int64_t sourceID, std::int64_t limit,
                                                          bool includePlaceholders) {
  // When includePlaceholders is true the last test holds for each file; otherwise placeholders are
  // left out and the list can be shorter than the missing count.
  static const std::string sql = locationSelection +
                                 " WHERE f.source_id = ? AND f.missing_since IS NULL AND NOT " + archivedCondition +
                                 " AND NOT " + likelyCondition +
                                 " AND (? OR f.availability <> 'placeholder') ORDER BY f.rel_path LIMIT ?";
  const SQLValue params[] = {SQLValue::integer(sourceID), sqlValue(includePlaceholders), SQLValue::integer(limit)};
  return locked([&] { return locationRows(sql, params); });
}

}  // namespace orrin
