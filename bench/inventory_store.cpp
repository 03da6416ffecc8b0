// Inventory store throughput: a first scan of 1,000,000 files upserted in
// batches of 500, a second (unchanged) scan, and hashing 100,000 of them
// page by page. Baseline, in the same run: plain prepared INSERTs of the
// same rows through SQLite's C API into a table of the same shape and
// indexes, with the same batch size and settings.
//
//   scripts/bench inventory_store [files]

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchSupport.hpp"
#include "Database/OrrinDatabase.hpp"

using namespace orrin;
using bench::peakRSSMiB;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

// Shared by the baseline and the store run, so both pay for the same number of commits per entry.
constexpr std::int64_t batchSize = 500;

// Derives the whole entry from i alone, so a second pass over the same range yields identical
// paths, sizes and times, which is what makes the second scan an unchanged one. Each folder holds
// 2000 entries: i = 50,000 gives folder 25, hence "1982/02/IMG_0050000.JPG".
ScannedEntry makeEntry(std::int64_t i) {
  const long long folder = i / 2000;
  char path[64];
  std::snprintf(path, sizeof path, "%04lld/%02lld/IMG_%07lld.JPG", 1980 + folder / 12, 1 + folder % 12,
                (long long)i);
  ScannedEntry e;
  e.relPath = path;
  // Spreads sizes over 1,000,000 to 5,999,999 bytes; i = 1000 gives 3,919,000.
  e.size = 1'000'000 + (i * 7919) % 5'000'000;
  e.mtime = 1'600'000'000.0 + static_cast<double>(i);
  return e;
}

// Accepts SQLITE_DONE as well as SQLITE_OK because a finished INSERT step reports the former and
// sqlite3_exec the latter. Anything else ends the process, since a rate over failed inserts would
// mean nothing.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

/// Plain prepared INSERTs into the same table shape, same batches.
double baselineInsert(const fs::path& path, std::int64_t files) {
  { OrrinDatabase schema(path); }  // the same schema and indexes
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  // foreign_keys and synchronous belong to the connection, not to the database file, so they must
  // be set here again. The two rows with ID 1 are the source and scan run that every inserted file
  // refers to.
  check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"
                         "INSERT INTO source (id, kind, name, created_at) VALUES (1, 'external_archive', 'B', 0);"
                         "INSERT INTO scan_run (id, source_id, started_at, status) VALUES (1, 1, 0, 'running');",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* stmt = nullptr;
  // Prepared once before the clock starts, so the loop measures only binding, stepping and
  // committing.
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO file (source_id, rel_path, base_name, size, mtime, availability, taken_at, "
                           "pixel_width, pixel_height, external_id, resource_kind, first_seen_run, last_seen_run) "
                           "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &stmt, nullptr),
        db);
  const double start = seconds();
  // The last batch may be shorter: 1,200 files make batches of 500, 500 and 200.
  for (std::int64_t first = 0; first < files; first += batchSize) {
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    for (std::int64_t i = first; i < std::min(files, first + batchSize); ++i) {
      const auto e = makeEntry(i);
      const auto base = ScannedEntry::baseName(e.relPath);
      // SQLite refuses new bindings on a stepped statement until it is reset. Parameters 7 to 11
      // are never bound and therefore insert NULL.
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      sqlite3_bind_int64(stmt, 1, 1);
      sqlite3_bind_text(stmt, 2, e.relPath.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, base.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 4, e.size);
      sqlite3_bind_double(stmt, 5, *e.mtime);
      sqlite3_bind_text(stmt, 6, "local", -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 12, 1);
      sqlite3_bind_int64(stmt, 13, 1);
      check(sqlite3_step(stmt), db);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  const double elapsed = seconds() - start;
  // Finalized before closing, because sqlite3_close fails with SQLITE_BUSY while a statement is
  // still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return static_cast<double>(files) / elapsed;
}

// Opening and finishing the scan run stay outside the timing. Building the entries is inside it,
// as in the baseline, so the two rates stay comparable.
double upsertAll(OrrinDatabase& db, std::int64_t source, std::int64_t files) {
  const auto run = db.beginScan(source, "full");
  const double start = seconds();
  std::vector<ScannedEntry> batch;
  for (std::int64_t first = 0; first < files; first += batchSize) {
    batch.clear();
    for (std::int64_t i = first; i < std::min(files, first + batchSize); ++i) batch.push_back(makeEntry(i));
    db.upsertFiles(batch, source, run);
  }
  const double elapsed = seconds() - start;
  db.finishScan(run, "completed", files, std::nullopt);
  return static_cast<double>(files) / elapsed;
}

// Walks the pending files in pages of 200, handing the last recorded ID to the next query. The
// rate counts files actually recorded, so running out before count does not distort it.
double hashPages(OrrinDatabase& db, std::int64_t source, std::int64_t count) {
  const double start = seconds();
  std::int64_t after = 0, done = 0;
  Bytes sha(32);
  while (done < count) {
    const auto page = db.pendingHashes(source, 200, after, false);
    if (page.empty()) break;
    for (const auto& p : page) {
      // Stops inside a page when count is no multiple of 200.
      if (done == count) break;
      // Writes the file ID into the first eight bytes, lowest first, giving each file a distinct
      // digest without reading any content: ID 258 starts with 2, 1. The other 24 bytes stay zero.
      for (int k = 0; k < 8; ++k) sha[k] = static_cast<std::uint8_t>(p.fileID >> (8 * k));
      db.recordHash(p.fileID, sha, p.size, "public.jpeg");
      after = p.fileID;
      ++done;
    }
  }
  return static_cast<double>(done) / (seconds() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t files = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  // With fewer than 100,000 files, all of them are hashed.
  const std::int64_t hashed = std::min<std::int64_t>(100'000, files);
  const auto dir = fs::temp_directory_path() / ("orrin-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  const double baseline = baselineInsert(dir / "baseline.sqlite", files);
  std::printf("baseline_insert_entries_per_s: %.0f\n", baseline);
  std::printf("peak_rss_mib_after_baseline: %ld\n", peakRSSMiB());

  double first = 0, again = 0, hashing = 0;
  {
    // The inner block closes the database before its folder is removed.
    OrrinDatabase db(dir / "orrin.sqlite");
    const auto source = db.addSource(SourceKind::externalArchive, "Bench", "/bench", std::nullopt,
                                     std::nullopt, std::nullopt);
    // Must precede the second upsertAll and hashPages, which work on the rows it creates.
    first = upsertAll(db, source, files);
    std::printf("first_upsert_entries_per_s: %.0f\n", first);
    std::printf("peak_rss_mib_after_first_upsert: %ld\n", peakRSSMiB());
    again = upsertAll(db, source, files);
    std::printf("unchanged_upsert_entries_per_s: %.0f\n", again);
    std::printf("peak_rss_mib_after_unchanged_upsert: %ld\n", peakRSSMiB());
    hashing = hashPages(db, source, hashed);
    std::printf("pending_page_and_record_hash_per_s: %.0f\n", hashing);
    std::printf("peak_rss_mib_after_hashing: %ld\n", peakRSSMiB());
  }
  fs::remove_all(dir);
  std::printf("unchanged_vs_first: %.2f\n", again / first);
  // Both figures are rates, so 0.50 would mean the store runs at half the speed of plain inserts.
  std::printf("ratio: %.2f\n", first / baseline);
  return 0;
}
