/*
 * Removes contents that nothing refers to, along with their dependent rows and the captures this
 * empties, then optionally compacts the database file. The public methods run the Unlocked helpers
 * inside locked(), and cleanup() takes one such block around measuring, purging, compacting and
 * measuring again. Size and hash queries share the same connection and locking.
 */
#include "Database/OrrinDatabase.hpp"
#include "Core/Counted.hpp"

namespace orrin {

CleanupResult OrrinDatabase::purgeOrphansUnlocked() {
  CleanupResult result;
  conn_.transaction([&] {
    // The temp table outlives this call on the connection, so ids left from before are cleared
    // first.
    conn_.execute("CREATE TEMP TABLE IF NOT EXISTS orphan(id INTEGER PRIMARY KEY); DELETE FROM orphan;");
    // A content is orphaned when neither a file (present or missing) nor an
    // import item refers to it.
    conn_.run(
        "INSERT INTO orphan (id) SELECT c.id FROM content c "
        "WHERE NOT EXISTS (SELECT 1 FROM file f WHERE f.content_id = c.id) "
        "AND NOT EXISTS (SELECT 1 FROM import_item ii WHERE ii.content_id = c.id)");
    result.contents = conn_.scalar("SELECT COUNT(*) FROM orphan");
    // Dependent rows go before their content; the id list stays fixed in orphan throughout.
    conn_.run("DELETE FROM metadata WHERE content_id IN (SELECT id FROM orphan)");
    conn_.run("DELETE FROM integrity WHERE content_id IN (SELECT id FROM orphan)");
    conn_.run("DELETE FROM feature_print WHERE content_id IN (SELECT id FROM orphan)");
    conn_.run("DELETE FROM visual_pair WHERE a IN (SELECT id FROM orphan) OR b IN (SELECT id FROM orphan)");
    conn_.run("DELETE FROM ai_note WHERE content_id IN (SELECT id FROM orphan)");
    conn_.run("DELETE FROM content WHERE id IN (SELECT id FROM orphan)");
    // Needs the content rows already gone: a best choice pointing at a deleted one is reset, and
    // so is the user's decision.
    conn_.run(
        "UPDATE capture SET best_content_id = NULL, decided_by_user = 0 "
        "WHERE best_content_id IS NOT NULL AND best_content_id NOT IN (SELECT id FROM content)");
    const auto before = conn_.scalar("SELECT COUNT(*) FROM capture");
    // A capture losing one of two contents stays; one losing its last goes.
    conn_.run("DELETE FROM capture WHERE NOT EXISTS (SELECT 1 FROM content c WHERE c.capture_id = capture.id)");
    result.captures = before - conn_.scalar("SELECT COUNT(*) FROM capture");
    conn_.run("DELETE FROM orphan");
  });
  if (result.contents > 0 || result.captures > 0)
    auditUnlocked("db.cleanup", "Datenbank",
                  counted(result.contents, "verwaister Inhalt", "verwaiste Inhalte") + ", " +
                      counted(result.captures, "leere Aufnahme", "leere Aufnahmen") + " entfernt");
  return result;
}

CleanupResult OrrinDatabase::purgeOrphans() {
  return locked([&] { return purgeOrphansUnlocked(); });
}

CleanupResult OrrinDatabase::cleanup() {
  return locked([&] {
    const auto before = databaseBytesUnlocked();
    auto result = purgeOrphansUnlocked();
    // VACUUM cannot run inside a transaction, so it follows the purge's. The second checkpoint
    // moves the rebuilt pages out of the WAL and truncates it, before bytesAfter is measured.
    conn_.execute("PRAGMA wal_checkpoint(TRUNCATE); VACUUM; PRAGMA wal_checkpoint(TRUNCATE);");
    result.bytesBefore = before;
    result.bytesAfter = databaseBytesUnlocked();
    auditUnlocked("db.vacuum", "Datenbank",
                  std::to_string(result.bytesBefore) + " \u2192 " + std::to_string(result.bytesAfter) +
                      " Bytes");
    return result;
  });
}

std::int64_t OrrinDatabase::databaseBytesUnlocked() const {
  if (!url_) return 0;
  std::int64_t total = 0;
  for (const auto& path : {*url_, std::filesystem::path(url_->string() + "-wal")}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A file that can't be sized, such as an absent -wal, adds nothing: 4096 bytes plus no WAL
    // gives 4096.
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

std::int64_t OrrinDatabase::databaseBytes() {
  return locked([&] { return databaseBytesUnlocked(); });
}

std::unordered_set<std::string> OrrinDatabase::contentHashes() {
  return locked([&] {
    std::unordered_set<std::string> out;
    // Row by row, so only the set itself is held, not every row besides.
    conn_.queryEach("SELECT sha256 FROM content", {}, [&](const SQLRow& row) {
      // Contents without a digest are left out.
      if (auto digest = row.blob("sha256")) out.insert(hexString(*digest));
    });
    return out;
  });
}

}  // namespace orrin
