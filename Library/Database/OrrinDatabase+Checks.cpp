#include "Database/OrrinDatabase.hpp"

#include <limits>

namespace orrin {

namespace {

// The holding store ?1 has the content in an intact local copy ("+" keeps
// the planner on the id order of the paged list) ...
const char* const holdsIntactLocal =
    "+f.source_id = ?1 AND f.missing_since IS NULL AND f.hash_mismatch = 0 AND f.availability = 'local'";
// ... and the lacking store ?2 has no intact copy of it, whatever its availability.
const char* const lacksIntact =
    "NOT EXISTS (SELECT 1 FROM file t WHERE t.source_id = ?2 AND t.content_id = f.content_id "
    "AND t.missing_since IS NULL AND t.hash_mismatch = 0)";

}  // namespace

void OrrinDatabase::recordCheck(std::int64_t sourceID, const std::string& kind,
                                std::int64_t checked, std::int64_t problems, Date at) {
  locked([&] {
    conn_.run("INSERT INTO check_run (source_id, kind, finished_at, checked, problems) VALUES (?,?,?,?,?)",
              sourceID, kind, at, checked, problems);
  });
}

std::int64_t OrrinDatabase::changedFileCount(std::int64_t sourceID) {
  return locked([&] {
    return conn_.scalar("SELECT COUNT(*) FROM file WHERE source_id = ? AND missing_since IS NULL AND hash_mismatch = 1",
                        sourceID);
  });
}

std::optional<CheckRecord> OrrinDatabase::lastCheck(std::int64_t sourceID,
                                                    const std::vector<std::string>& kinds) {
  return locked([&]() -> std::optional<CheckRecord> {
    const SQLValue params[] = {SQLValue::integer(sourceID), sqlTextList(kinds)};
    const auto rows = conn_.query(
        "SELECT kind, finished_at, checked, problems FROM check_run WHERE source_id = ? "
        "AND kind IN (SELECT value FROM json_each(?)) ORDER BY finished_at DESC LIMIT 1",
        params);
    if (rows.empty()) return std::nullopt;
    const auto& row = rows.front();
    return CheckRecord{
        .kind = row.text("kind").value_or(""),
        .finishedAt = row.date("finished_at").value_or(std::numeric_limits<double>::lowest()),
        .checked = row.int64("checked").value_or(0),
        .problems = row.int64("problems").value_or(0),
    };
  });
}

std::vector<TransferItem> OrrinDatabase::contentsMissing(std::int64_t in, std::int64_t presentIn,
                                                         std::int64_t limit, std::int64_t afterID) {
  // Each content is represented by its smallest qualifying file id above
  // afterID. Walking the holding store's files in id order and skipping a
  // file when a smaller qualifying copy of its content lies in the same
  // window gives the grouped result without grouping the whole store on
  // every page.
  static const std::string sql =
      std::string("SELECT f.id, f.rel_path, c.sha256, c.size FROM file f JOIN content c ON c.id = f.content_id "
                  "WHERE f.id > ?3 AND ") + holdsIntactLocal + " AND " + lacksIntact +
      " AND NOT EXISTS (SELECT 1 FROM file g WHERE g.content_id = f.content_id AND g.source_id = ?1 "
      "AND g.id > ?3 AND g.id < f.id AND g.missing_since IS NULL AND g.hash_mismatch = 0 "
      "AND g.availability = 'local') "
      "ORDER BY f.id LIMIT ?4";
  return locked([&] {
    std::vector<TransferItem> out;
    for (const auto& row : conn_.query(sql, presentIn, in, afterID, limit))
      out.push_back(TransferItem{
          .fileID = row.int64("id").value_or(0),
          .relPath = row.text("rel_path").value_or(""),
          .sha256 = row.blob("sha256").value_or(Bytes{}),
          .size = row.int64("size").value_or(0),
      });
    return out;
  });
}

TransferTotals OrrinDatabase::countContentsMissing(std::int64_t in, std::int64_t presentIn) {
  static const std::string sql =
      std::string("SELECT COUNT(*) AS n, COALESCE(SUM(c.size),0) AS b FROM content c "
                  "WHERE EXISTS (SELECT 1 FROM file f WHERE f.content_id = c.id AND ") +
      holdsIntactLocal + " AND " + lacksIntact + ")";
  return locked([&] {
    const auto rows = conn_.query(sql, presentIn, in);
    if (rows.empty()) return TransferTotals{};
    return TransferTotals{rows[0].int64("n").value_or(0), rows[0].int64("b").value_or(0)};
  });
}

}  // namespace orrin
