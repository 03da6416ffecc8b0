/*
 * Answers questions about the collection with counts and lists, using SQL run under the database
 * mutex in which a set missing_since marks a file that is gone. The damage condition is shared by
 * the archive's tally and its problem list, so both judge a file's content alike. Conflict copies
 * are found differently: the paths are read under the mutex and then compared by name in memory.
 */
#include "Database/OrrinDatabase.hpp"
#include "Platform/PathNames.hpp"
#include "Platform/TextCase.hpp"

namespace orrin {

namespace {

// Needs an outer query whose file table is called f. A file without a content id matches no
// integrity row, so it counts as unhashed, not as damaged.
const char* const damagedContent =
    "EXISTS (SELECT 1 FROM integrity i WHERE i.content_id = f.content_id "
    "AND i.status IN ('truncated','undecodable','empty'))";

/// Folder, lower-cased stem and lower-cased extension of a path. Names are
/// compared composed, so the decomposed umlauts some file systems hand out
/// still meet their composed twins.
struct NameParts {
  std::string folder;
  std::string stem;
  std::string ext;

  explicit NameParts(std::string_view path) {
    // The folder keeps its case while stem and extension lose it: IMG.JPG and img.jpg in one
    // folder get the same key, but the same name in folders A and a does not.
    folder = composed(folderOf(path));
    stem = lowerCased(composed(stemOf(path)));
    ext = lowerCased(composed(extensionOf(path)));
  }

  std::string key(std::string_view stemPart) const {
    std::string out = folder;
    out += '|';
    out += stemPart;
    out += '|';
    out += ext;
    return out;
  }
};

}  // namespace

MediaCounts OrrinDatabase::mediaCounts() {
  // The video test comes first: an MPEG-4 type identifier matches both lists.
  static const std::string sql =
      std::string("SELECT COALESCE(SUM(CASE WHEN ") + videoTypes + " THEN 1 ELSE 0 END), 0) AS v, "
      "COALESCE(SUM(CASE WHEN " + videoTypes + " THEN 0 WHEN " + imageTypes + " THEN 1 ELSE 0 END), 0) AS p, "
      "COUNT(*) AS n FROM content c "
      "WHERE EXISTS (SELECT 1 FROM file f WHERE f.content_id = c.id AND f.missing_since IS NULL)";
  return locked([&] {
    MediaCounts counts;
    const auto rows = conn_.query(sql);
    if (rows.empty()) return counts;
    const auto& row = rows.front();
    counts.videos = row.int64("v").value_or(0);
    counts.photos = row.int64("p").value_or(0);
    // The sums use exclusive CASE arms over contents, not files, so the rest cannot fall below
    // zero: 10 contents with 3 videos and 5 photos leave 2 others.
    counts.other = row.int64("n").value_or(0) - counts.videos - counts.photos;
    return counts;
  });
}

ArchiveOverview OrrinDatabase::archiveOverview(std::int64_t targetID) {
  static const std::string sql =
      std::string("SELECT COUNT(*) AS files, COUNT(DISTINCT f.content_id) AS contents, "
                  "COALESCE(SUM(f.size),0) AS bytes, "
                  "SUM(f.content_id IS NULL AND f.missing_since IS NULL) AS unhashed, "
                  "SUM(f.hash_mismatch = 1 AND f.missing_since IS NULL) AS mismatches, "
                  "SUM(f.missing_since IS NOT NULL) AS missing, "
                  "SUM(f.missing_since IS NULL AND ") +
      damagedContent + ") AS damaged FROM file f WHERE f.source_id = ?";
  ArchiveOverview o;
  locked([&] {
    o.lastCheck = lastCheck(targetID, {"scan", "verify", "sync", "restore"});  // the mutex nests
    const auto rows = conn_.query(sql, targetID);
    if (rows.empty()) return;
    const auto& row = rows.front();
    // Read before files, which subtracts it: COUNT(*) includes missing rows, so 100 rows with 4
    // missing give 96 files. Over no rows the SUMs yield NULL, which value_or turns into 0.
    o.missing = row.int64("missing").value_or(0);
    o.files = row.int64("files").value_or(0) - o.missing;
    o.contents = row.int64("contents").value_or(0);
    o.bytes = row.int64("bytes").value_or(0);
    o.unhashed = row.int64("unhashed").value_or(0);
    o.mismatches = row.int64("mismatches").value_or(0);
    o.damaged = row.int64("damaged").value_or(0);
  });
  return o;
}

std::vector<FileLocation> OrrinDatabase::archiveProblems(std::int64_t targetID, std::int64_t limit) {
  static const std::string sql = locationSelection +
                                 " WHERE f.source_id = ? AND (f.missing_since IS NOT NULL OR f.hash_mismatch = 1 OR " +
                                 damagedContent + ") ORDER BY f.rel_path LIMIT ?";
  const SQLValue params[] = {SQLValue::integer(targetID), SQLValue::integer(limit)};
  return locked([&] { return locationRows(sql, params); });
}

// Counts file rows, so two unarchived copies of one content add 2. Both conditions stand behind a
// bare NOT and must stay single operands, or an OR inside them would escape the negation.
std::int64_t OrrinDatabase::notArchivedCount() {
  // The sum of every input source's coverage().missing, in one pass.
  static const std::string sql =
      "SELECT COUNT(*) FROM file f JOIN source s ON s.id = f.source_id "
      "WHERE s.kind NOT IN ('nas','backup') AND f.missing_since IS NULL AND NOT " +
      archivedCondition + " AND NOT " + likelyCondition;
  return locked([&] { return conn_.scalar(sql); });
}

std::int64_t OrrinDatabase::possibleConflictCopies(std::int64_t sourceID) {
  std::vector<std::string> paths;
  locked([&] {
    const SQLValue params[] = {SQLValue::integer(sourceID)};
    conn_.queryEach("SELECT rel_path FROM file WHERE source_id = ? AND missing_since IS NULL", params,
                    [&](const SQLRow& row) {
                      if (auto path = row.text("rel_path")) paths.push_back(std::move(*path));
                    });
  });
  // The matching needs no database: done after the mutex is released.
  return static_cast<std::int64_t>(conflictCopies(paths).size());
}

// Flags a path when its stem, cut at a hyphen, is the stem of another path in the same folder with
// the same extension: report-laptop.txt next to report.txt. For a-b-c the stems a and a-b are
// tried in turn, and the first match ends the search.
std::vector<std::string> OrrinDatabase::conflictCopies(const std::vector<std::string>& in) {
  std::vector<NameParts> parts;
  parts.reserve(in.size());
  // The keys must be complete before the second loop, because the shorter name may come later in
  // the input.
  std::unordered_set<std::string> keys;
  for (const auto& path : in) {
    parts.emplace_back(path);
    keys.insert(parts.back().key(parts.back().stem));
  }
  std::vector<std::string> flagged;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto& p = parts[i];
    // A hyphen in the first position leaves no name before it.
    for (auto dash = p.stem.find('-', 1); dash != std::string::npos; dash = p.stem.find('-', dash + 1)) {
      if (keys.contains(p.key(std::string_view(p.stem).substr(0, dash)))) {
        flagged.push_back(in[i]);
        break;
      }
    }
  }
  return flagged;
}

}  // namespace orrin
