/*
 * Checks how an OrrinDatabase opens, migrates or refuses a file, and what it leaves on disk
 * afterwards. The helpers build files in a chosen state: buildAtVersion runs only the first
 * migration scripts, while buildChanged alters a current database through a plain connection. The
 * tests then open the result and compare the error text, the schema version or the schema
 * fingerprint. For refused files they also compare digests taken before and after, so the setup
 * connections must be closed before the first digest. Inner blocks around an OrrinDatabase serve
 * the same end: it is closed before the file is inspected, copied or damaged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>

#include "Database/OrrinDatabase.hpp"
#include "Support/Content.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempDir.hpp"
#include "Support/ThreadCapabilities.hpp"

using namespace orrin;
using orrin::test::databaseError;
using orrin::test::engineMessage;
namespace fs = std::filesystem;

namespace {

/// A database file built with only the first `version` migration steps.
void buildAtVersion(const fs::path& path, int version,
                    const std::function<void(SQLiteConnection&)>& fill = {}) {
  // The connection lives until the function returns, so the file is closed when the caller goes on
  // to open it. Unlike OrrinDatabase, it runs no migration by itself.
  SQLiteConnection conn(path.string(), false);
  // Version n means that the scripts at index 0 to n - 1 have run: version 3 runs indexes 0, 1 and
  // 2, and the step to version 4 is index 3.
  for (int i = 0; i < version; ++i) conn.execute(std::string(Schema::migrations[i]));
  conn.execute("PRAGMA user_version = " + std::to_string(version));
  // Runs after the version is set, so a fill may insert rows, drop objects to make the file
  // incomplete, or set another version.
  if (fill) fill(conn);
}

/// Every structural fact of a schema: columns, indexes with their columns,
/// foreign keys, and the SQL of every object.
std::string schemaFingerprint(SQLiteConnection& conn) {
  // The result is plain text, so two schemas are compared by string equality and a failed test
  // prints both in full. The queries on the schema table and the index list are sorted, because
  // the order in which objects were created may differ between a migrated and a new file.
  std::string out;
  auto dump = [&](const std::string& title, const std::vector<SQLRow>& rows) {
    out += title + "\n";
    for (const auto& row : rows) {
      for (const auto& [name, value] : row.values) {
        out += "  " + name + "=";
        // Text is tried first, then integer, then NULL; a value of another type leaves just its
        // column name in the output.
        if (auto t = value.asText()) out += *t;
        else if (auto i = value.asInteger()) out += std::to_string(*i);
        else if (value.isNull()) out += "NULL";
      }
      out += "\n";
    }
  };
  dump("master", conn.query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"));
  for (const auto& t : conn.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    const auto table = *t.text("name");
    dump(table + " columns", conn.query("SELECT * FROM pragma_table_info(?)", table));
    dump(table + " foreign keys", conn.query("SELECT * FROM pragma_foreign_key_list(?)", table));
    const auto indexes = conn.query("SELECT * FROM pragma_index_list(?) ORDER BY name", table);
    dump(table + " indexes", indexes);
    for (const auto& index : indexes)
      dump(*index.text("name") + " index columns",
           conn.query("SELECT * FROM pragma_index_xinfo(?)", *index.text("name")));
  }
  return out;
}

// The reference is built by OrrinDatabase itself instead of being written out here, so it follows
// the migration scripts when a step is added.
std::string freshFingerprint() {
  test::TempDir dir;
  { OrrinDatabase db(dir / "fresh.sqlite"); }
  SQLiteConnection conn((dir / "fresh.sqlite").string(), false);
  return schemaFingerprint(conn);
}

// Lists the direct entries only, folders included. Directory iteration has no defined order, so
// the names are sorted to let two listings be compared with ==.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// A database of the current version at `url`, then changed by `sql` in
/// `journalMode`. With `leftoverLog` the change is still in the write-ahead
/// log beside the file, as a crash leaves it.
void buildChanged(const fs::path& url, const std::string& journalMode, const std::string& sql,
                  bool leftoverLog) {
  // The database is built in a subfolder and only copied to its place, so that closing the
  // connections here cannot touch the files at the target. The subfolder "made" stays behind and
  // shows up in listings of the parent folder.
  const auto made = url.parent_path() / "made" / url.filename();
  { OrrinDatabase db(made); }
  SQLiteConnection conn(made.string(), false);
  conn.execute("PRAGMA journal_mode = " + journalMode);
  conn.execute(sql);
  // The copy must be made while the connection is still open, because closing the last connection
  // to a WAL database folds the log into the file and deletes it. Without a leftover log, the
  // checkpoint moves the change into the main file first; otherwise the copy below would lack it.
  // In a rollback-journal file the checkpoint does nothing.
  if (leftoverLog) fs::copy_file(made.string() + "-wal", url.string() + "-wal");
  else conn.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  fs::copy_file(made, url);
}

/// The digests of the file and of its journals, by suffix; absent files as none.
std::map<std::string, std::optional<Bytes>> fileState(const fs::path& url) {
  // An absent file is recorded as none instead of being skipped, so a journal that appears or
  // disappears counts as a change just like altered bytes. The "-shm" file is not covered here;
  // the tests that also compare filesIn notice it.
  std::map<std::string, std::optional<Bytes>> state;
  for (const std::string suffix : {"", "-wal", "-journal"}) {
    const fs::path path = url.string() + suffix;
    state[suffix] = fs::exists(path) ? std::optional(test::digestOf(test::readFile(path))) : std::nullopt;
  }
  return state;
}

// Uses only columns and kinds that exist in version 1, so the same rows can be put into any of the
// later versions built here. Parents come before children: the file row needs source 2, content 1
// and scan run 1.
void fillVersion1(SQLiteConnection& c) {
  c.execute(
      "INSERT INTO source (id, kind, name, root_path, bookmark, created_at) VALUES"
      " (1, 'nas', 'Archiv', '/mnt/archiv', x'0102', 10.5),"
      " (2, 'onedrive', 'OneDrive', '/home/u/OneDrive', NULL, 11);"
      "INSERT INTO scan_run (id, source_id, started_at, finished_at, status, files_seen)"
      " VALUES (1, 2, 20, 21, 'completed', 1);"
      "INSERT INTO content (id, sha256, size) VALUES (1, x'00112233', 3);"
      "INSERT INTO file (source_id, rel_path, base_name, size, content_id, first_seen_run, last_seen_run)"
      " VALUES (2, 'a/IMG_1.jpg', 'IMG_1', 3, 1, 1, 1);"
      "INSERT INTO audit_log (at, action, subject) VALUES (1, 'source.add', 'Archiv');");
}

}  // namespace

// The folders a/b/c do not exist yet and have to be made on opening. A new database also passes
// through the migration steps, but there is nothing to preserve, so no backup copy may appear.
TEST(DatabaseOpen, NewDatabaseAtNestedPath) {
  test::TempDir dir;
  const auto url = dir / "a/b/c/orrin.sqlite";
  {
    OrrinDatabase db(url);
    EXPECT_EQ(db.schemaVersion(), 6);
    EXPECT_EQ(db.url(), url);
  }
  SQLiteConnection conn(url.string(), false);
  // WAL mode is stored in the file, so a separate connection can read it back. Settings that
  // belong to one connection could not be checked this way.
  EXPECT_EQ(conn.query("PRAGMA journal_mode")[0].text("journal_mode"), "wal");
  EXPECT_EQ(conn.scalar("PRAGMA user_version"), 6);
  for (const auto& name : filesIn(url.parent_path()))
    EXPECT_EQ(name.find("backup"), std::string::npos) << name;
}

TEST(DatabaseOpen, SettingsHoldOnTheConnection) {
  test::TempDir dir;
  OrrinDatabase db(dir / "orrin.sqlite");
  // Foreign keys are enforced: a scan run of an unknown source is refused.
  SQLiteConnection other((dir / "orrin.sqlite").string(), false);
  other.execute("PRAGMA foreign_keys = ON");
  EXPECT_EQ(engineMessage([&] {
              other.run("INSERT INTO scan_run (source_id, started_at, status) VALUES (9, 0, 'running')");
            }),
            "FOREIGN KEY constraint failed");
  db.audit("x.y", "s");  // the database itself is writable
  EXPECT_EQ(db.auditLog(5).size(), 1u);
}

// Without a path there is no file to copy before migrating and no location to report, yet the
// schema must reach the same version.
TEST(DatabaseOpen, InMemoryDatabaseIsMigratedFromScratch) {
  OrrinDatabase db(std::nullopt);
  EXPECT_EQ(db.schemaVersion(), 6);
  EXPECT_FALSE(db.url());
}

TEST(DatabaseOpen, DefaultLocationFollowsXdgDataHome) {
  orrin::test::ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
  orrin::test::ScopedEnvironment home("HOME", "/home/anna");
  EXPECT_EQ(OrrinDatabase::defaultURL(), fs::path("/srv/data/Tessaro Ambrelon/orrin.sqlite"));
  // The XDG base directory rules call for absolute paths, so a relative value has to give the same
  // result as an unset variable: the fallback below HOME.
  data.set("relative/ignored");
  EXPECT_EQ(OrrinDatabase::defaultURL(), fs::path("/home/anna/.local/share/Tessaro Ambrelon/orrin.sqlite"));
  data.set(std::nullopt);
  EXPECT_EQ(OrrinDatabase::defaultURL(), fs::path("/home/anna/.local/share/Tessaro Ambrelon/orrin.sqlite"));
}

// The parameter is the version the file starts from. From 1, the steps to 2, 3, 4, 5 and 6 run;
// from 3, only those to 4, 5 and 6.
class MigrationFromOldVersion : public ::testing::TestWithParam<int> {};

TEST_P(MigrationFromOldVersion, CopiesThenReachesTheFreshSchemaKeepingRows) {
  const int version = GetParam();
  test::TempDir dir;
  const auto url = dir / "orrin.sqlite";
  buildAtVersion(url, version, fillVersion1);
  const auto copy = dir / ("orrin.v" + std::to_string(version) + ".backup.sqlite");
  // The copy's name depends only on the database name and the old version, so a second attempt
  // meets the file of the first. It must be replaced: if it were kept, the checks on the copy at
  // the end would fail on this text.
  test::writeFile(copy, "stale copy of an earlier failed attempt");

  {
    OrrinDatabase db(url);
    EXPECT_EQ(db.schemaVersion(), 6);
    EXPECT_EQ(db.auditLog(10).size(), 1u);
  }

  SQLiteConnection conn(url.string(), false);
  // Migrating must be indistinguishable from starting anew, down to the stored SQL. A step that
  // leaves a helper table behind or forgets to recreate an index fails here.
  EXPECT_EQ(schemaFingerprint(conn), freshFingerprint());
  EXPECT_EQ(conn.scalar("PRAGMA user_version"), 6);
  const auto sources = conn.query("SELECT * FROM source ORDER BY id");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].text("name"), "Archiv");
  EXPECT_EQ(sources[0].blob("bookmark"), (Bytes{1, 2}));
  EXPECT_DOUBLE_EQ(*sources[0].date("created_at"), 10.5);
  // Columns added by later steps must have sensible values in old rows: the volume fields stay
  // NULL, while coverage becomes 'full' and cloud_only becomes 0.
  EXPECT_FALSE(sources[0].text("volume_uuid"));
  EXPECT_FALSE(sources[0].text("volume_name"));
  EXPECT_EQ(conn.query("SELECT coverage FROM scan_run")[0].text("coverage"), "full");
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM file WHERE cloud_only = 0 AND content_id = 1"), 1);
  // Now the kind added later is accepted.
  conn.run("INSERT INTO source (kind, name, created_at) VALUES ('external_archive', 'Platte', 0)");

  // The copy is a fresh snapshot of the old version.
  SQLiteConnection old(copy.string(), true);
  EXPECT_EQ(old.scalar("PRAGMA user_version"), version);
  EXPECT_EQ(old.scalar("SELECT COUNT(*) FROM file"), 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, MigrationFromOldVersion, ::testing::Values(1, 3));

// Proves that the step to version 3 is what admits this kind. The test above inserts the same kind
// after migrating and succeeds.
TEST(Migration, ExternalArchiveKindNeedsVersion3) {
  test::TempDir dir;
  buildAtVersion(dir / "v2.sqlite", 2);
  SQLiteConnection conn((dir / "v2.sqlite").string(), false);
  // Only the first 23 characters are compared, exactly the length of "CHECK constraint failed";
  // the rest of the engine's message describes the constraint.
  EXPECT_EQ(engineMessage([&] {
              conn.run("INSERT INTO source (kind, name, created_at) VALUES ('external_archive', 'x', 0)");
            }).substr(0, 23),
            "CHECK constraint failed");
}

TEST(Migration, PathWithSingleQuoteGetsItsCopy) {
  test::TempDir dir;
  // A single quote ends a string literal in SQL, so a path spliced unescaped into a statement
  // would break it. Both the folder and the file name carry one, and the name of the copy must
  // keep it.
  const auto url = dir / "Anna's Fotos" / "o'rrin.sqlite";
  fs::create_directories(url.parent_path());
  buildAtVersion(url, 4, fillVersion1);
  { OrrinDatabase db(url); }
  EXPECT_TRUE(fs::exists(url.parent_path() / "o'rrin.v4.backup.sqlite"));
}

// A file that needs no step gets no copy. For a newer version the demands are lower than for the
// current one: the missing index file_base is accepted here, whereas the same gap at version 6 is
// refused. Missing tables or columns are refused in a newer file too.
TEST(Migration, CurrentOrNewerDatabaseIsLeftAlone) {
  test::TempDir dir;
  const auto url = dir / "orrin.sqlite";
  { OrrinDatabase db(url); }
  { OrrinDatabase db(url); }
  for (const auto& name : filesIn(dir.path())) EXPECT_EQ(name.find("backup"), std::string::npos);

  // A newer schema that holds every table of ours, without one of our
  // indexes and with a table of its own.
  const auto future = dir / "future.sqlite";
  buildChanged(future, "WAL",
               "DROP INDEX file_base; CREATE TABLE later (x); INSERT INTO later VALUES (1);"
               "ALTER TABLE file ADD COLUMN later_note TEXT; PRAGMA user_version = 7",
               false);
  // Counted after the changes and before opening, through a connection that closes when the lambda
  // returns. An equal count afterwards shows that file_base was not created again.
  const auto objects = [&] {
    SQLiteConnection c(future.string(), false);
    return c.scalar("SELECT COUNT(*) FROM sqlite_master");
  }();
  {
    OrrinDatabase db(future);
    EXPECT_EQ(db.schemaVersion(), 7);
  }
  SQLiteConnection c(future.string(), false);
  EXPECT_EQ(c.scalar("PRAGMA user_version"), 7);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sqlite_master"), objects);  // nothing of ours added
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM later"), 1);
  for (const auto& name : filesIn(dir.path())) EXPECT_EQ(name.find("backup"), std::string::npos);
}

// Calls migrate directly so that one script can be replaced. Both scripts first add a column that
// succeeds and then fail, once by a foreign key and once by a syntax error, so the rollback has
// real work to undo.
TEST(Migration, FailingStepRollsBackToThePreviousVersion) {
  test::TempDir dir;
  const auto url = dir / "orrin.sqlite";
  buildAtVersion(url, 3, fillVersion1);
  struct Case { std::string script; std::string message; };
  const Case cases[] = {
      {"ALTER TABLE file ADD COLUMN expected_size INTEGER;"
       "INSERT INTO scan_run (source_id, started_at, status) VALUES (999, 0, 'running');",
       "Migration v4 verletzt Fremdschlüssel \u2013 zurückgerollt"},
      {"ALTER TABLE file ADD COLUMN expected_size INTEGER; CREATE TABLEX broken (x);",
       "Interner Fehler der Archivdatenbank (Code 1) \u2013 der Vorgang wurde nicht ausgeführt; erneut versuchen "
       "oder das Programm neu starten"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string_view> scripts(Schema::migrations.begin(), Schema::migrations.end());
    // Index 3 holds the step from version 3 to 4. The vector only holds views, so the replacement
    // text must outlive the call; it belongs to the cases array, which does.
    scripts[3] = c.script;
    SQLiteConnection conn(url.string(), false);
    conn.execute("PRAGMA foreign_keys = ON");
    // Both cases use the same file. The second can only start from version 3 because the first was
    // rolled back completely, and it also meets the backup copy the first one made.
    EXPECT_EQ(databaseError([&] { OrrinDatabase::migrate(conn, url, scripts); }), c.message);
    EXPECT_EQ(conn.scalar("PRAGMA user_version"), 3);
    EXPECT_EQ(conn.scalar("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM pragma_table_info('file') WHERE name = 'expected_size'"), 0);
    // The one row left is the scan run from fillVersion1; the row for the unknown source 999 must
    // be gone.
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM scan_run"), 1);
    EXPECT_TRUE(fs::exists(dir / "orrin.v3.backup.sqlite"));
  }
  EXPECT_EQ(OrrinError::database(cases[0].message).description(),
            "Datenbankfehler: Migration v4 verletzt Fremdschlüssel \u2013 zurückgerollt");

  // The next start resumes from version 3 with the real scripts.
  OrrinDatabase db(url);
  EXPECT_EQ(db.schemaVersion(), 6);
}

// Whatever is wrong with a file, the user reads why in German and the file
// keeps every byte: no backup copy, no migration step, no log folded in.
TEST(DatabaseOpen, RefusedFilesSayWhyInGermanAndStayUntouched) {
  const std::string notADatabase =
      "Die Datei ist keine Archivdatenbank \u2013 das Programm beenden und die Archivdatenbank aus einer "
      "Datensicherung wiederherstellen";
  const std::string damaged =
      "Die Archivdatenbank ist beschädigt \u2013 das Programm beenden und die Datei aus einer Datensicherung "
      "wiederherstellen";
  // The literal's closing zero byte does not get into a std::string, so it is appended by hand to
  // complete the 16-byte signature. The case that uses it adds 84 bytes, giving exactly the 100
  // bytes of an SQLite file header with no page content behind it.
  std::string header = "SQLite format 3";
  header.push_back('\0');
  std::string randomBytes(3000, '\0');
  // The fixed seed yields the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(37);
  for (auto& byte : randomBytes) byte = static_cast<char>(random());
  struct Case {
    const char* name;
    std::function<void(const fs::path& url)> make;
    std::string message;
  };
  const auto bytes = [](std::string content) { return [content](const fs::path& url) { test::writeFile(url, content); }; };
  const Case cases[] = {
      {"newer version without a table",
       [](const fs::path& url) { buildChanged(url, "WAL", "DROP TABLE file; PRAGMA user_version = 7", false); },
       "Archivdatenbank unvollständig, es fehlt: Tabelle „file“ \u2013 Datei bleibt unverändert"},
      {"old version without a table",
       [](const fs::path& url) { buildAtVersion(url, 3, [](SQLiteConnection& c) { c.execute("DROP TABLE file"); }); },
       "Archivdatenbank unvollständig, es fehlen: Tabelle „file“, Index „file_base“, Index „file_content“ "
       "\u2013 Datei bleibt unverändert"},
      {"old version without a table its later steps do not touch",
       [](const fs::path& url) { buildAtVersion(url, 3, [](SQLiteConnection& c) { c.execute("DROP TABLE ai_note"); }); },
       "Archivdatenbank unvollständig, es fehlt: Tabelle „ai_note“ \u2013 Datei bleibt unverändert"},
      {"old version without a column its later steps do not touch",
       [](const fs::path& url) {
         buildAtVersion(url, 3, [](SQLiteConnection& c) { c.execute("ALTER TABLE file DROP COLUMN original_name"); });
       },
       "Archivdatenbank unvollständig, es fehlt: Spalte „file.original_name“ \u2013 Datei bleibt unverändert"},
      {"another program's database",
       [](const fs::path& url) {
         // A valid SQLite file whose version is still 0, like that of a new file. The version
         // alone must not decide, or our tables would be created inside someone else's database.
         SQLiteConnection c(url.string(), false);
         c.execute("CREATE TABLE recipe (name TEXT); INSERT INTO recipe VALUES ('Apfelkuchen')");
       },
       notADatabase},
      {"another program's database with a version of its own",
       [](const fs::path& url) {
         // Version 3 would make this look like an old archive waiting for three steps. With none
         // of our tables present the answer is "not an archive database", not a list of missing
         // parts.
         SQLiteConnection c(url.string(), false);
         c.execute("CREATE TABLE recipe (name TEXT); INSERT INTO recipe VALUES ('Apfelkuchen');"
                   "CREATE INDEX recipe_name ON recipe(name); PRAGMA user_version = 3");
       },
       notADatabase},
      {"another program's database at our version",
       [](const fs::path& url) {
         SQLiteConnection c(url.string(), false);
         c.execute("CREATE TABLE recipe (name TEXT); PRAGMA user_version = 6");
       },
       notADatabase},
      {"random bytes", bytes(randomBytes), notADatabase},
      {"text", bytes("Dies ist keine Datenbank, sondern eine Einkaufsliste.\n"), notADatabase},
      {"zeros", bytes(std::string(8192, '\0') + "x"), notADatabase},
      {"a header and nothing behind it", bytes(header + std::string(84, '\x01')), notADatabase},
      {"truncated",
       [](const fs::path& url) {
         // Two thousand rows with a 100-character subject come to at least 200,000 bytes, so the
         // file spans many pages. Cutting it in half then leaves the header intact but loses pages
         // the database needs.
         buildChanged(url, "WAL",
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                      "INSERT INTO audit_log (at, action, subject) SELECT i, 'test', printf('%0100d', i) FROM n",
                      false);
         fs::resize_file(url, fs::file_size(url) / 2);
       },
       damaged},
      {"damaged schema page",
       [](const fs::path& url) {
         { OrrinDatabase db(url); }
         auto content = test::readFile(url);
         // ASSERT_GT returns only from this lambda, not from the test. It guards the fill below,
         // which would write past the end of a shorter buffer.
         ASSERT_GT(content.size(), 4096u);
         // The first 100 bytes stay, so the file still identifies itself as SQLite and must be
         // reported as damaged, not as a foreign file.
         std::fill(content.begin() + 100, content.begin() + 4096, '\xab');  // page 1 behind the header
         test::writeFile(url, content);
       },
       damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto url = dir / "orrin.sqlite";
    c.make(url);
    const auto before = fileState(url);
    // Taken in addition to the digests, because a backup copy or a leftover "-shm" file would not
    // show up in fileState.
    const auto filesBefore = filesIn(dir.path());
    const auto message = databaseError([&] { OrrinDatabase db(url); });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(OrrinError::database(message).description(), "Datenbankfehler: " + c.message);
    EXPECT_EQ(fileState(url), before);
    EXPECT_EQ(filesIn(dir.path()), filesBefore);
  }
}

TEST(DatabaseOpen, IncompleteDatabaseIsRefusedAndLeftUntouched) {
  // The messages follow fixed rules: "es fehlt" for one missing part and "es fehlen" for several,
  // tables before indexes, names sorted whatever the order of the DROP statements. Dropping a
  // table also drops its indexes, so losing import_item alone lists three parts.
  struct Case { const char* name; std::string journalMode; std::string sql; bool leftoverLog; std::string message; };
  const Case cases[] = {
      {"table", "WAL", "DROP TABLE import_item", false,
       "Archivdatenbank unvollständig, es fehlen: Tabelle „import_item“, Index „import_item_file“, "
       "Index „import_item_run“ \u2013 Datei bleibt unverändert"},
      {"index", "WAL", "DROP INDEX file_base", false,
       "Archivdatenbank unvollständig, es fehlt: Index „file_base“ \u2013 Datei bleibt unverändert"},
      {"several", "WAL", "DROP INDEX check_run_source; DROP TABLE ai_note; DROP INDEX metadata_live", false,
       "Archivdatenbank unvollständig, es fehlen: Tabelle „ai_note“, Index „check_run_source“, "
       "Index „metadata_live“ \u2013 Datei bleibt unverändert"},
      // Switching this file to WAL would rewrite its header.
      {"rollback journal", "DELETE", "DROP TABLE check_run", false,
       "Archivdatenbank unvollständig, es fehlen: Tabelle „check_run“, Index „check_run_source“ "
       "\u2013 Datei bleibt unverändert"},
      // Closing would fold the log into the file.
      {"leftover log", "WAL", "DROP INDEX file_external", true,
       "Archivdatenbank unvollständig, es fehlt: Index „file_external“ \u2013 Datei bleibt unverändert"},
      // Every column the program reads is there, not only every table.
      {"renamed column", "DELETE", "ALTER TABLE file RENAME COLUMN missing_since TO gone_since", false,
       "Archivdatenbank unvollständig, es fehlt: Spalte „file.missing_since“ \u2013 Datei bleibt unverändert"},
      {"renamed column of a newer version", "DELETE",
       "ALTER TABLE file RENAME COLUMN missing_since TO gone_since; PRAGMA user_version = 99", false,
       "Archivdatenbank unvollständig, es fehlt: Spalte „file.missing_since“ \u2013 Datei bleibt unverändert"},
      {"dropped columns", "WAL",
       "ALTER TABLE source DROP COLUMN volume_name; ALTER TABLE check_run DROP COLUMN problems", false,
       "Archivdatenbank unvollständig, es fehlen: Spalte „check_run.problems“, Spalte „source.volume_name“ "
       "\u2013 Datei bleibt unverändert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto url = dir / "orrin.sqlite";
    buildChanged(url, c.journalMode, c.sql, c.leftoverLog);
    const auto before = fileState(url);
    EXPECT_EQ(databaseError([&] { OrrinDatabase db(url); }), c.message);
    EXPECT_EQ(fileState(url), before);
    // Checks the setup itself: a log lies beside the file exactly in the case that asks for one.
    // Without it, the leftover-log case would pass without testing anything.
    EXPECT_EQ(before.at("-wal").has_value(), c.leftoverLog);
  }
}

// Refused before the journal mode is switched: in a rollback-journal file
// the switch alone rewrites the header.
TEST(DatabaseOpen, NegativeVersionIsRefusedAndLeftUntouched) {
  for (const std::string journalMode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journalMode);
    test::TempDir dir;
    const auto url = dir / "orrin.sqlite";
    // The version is a signed number in the file header. -1 is neither the 0 of a new file nor a
    // version from which steps could be counted.
    buildChanged(url, journalMode, "PRAGMA user_version = -1", false);
    const auto before = fileState(url);
    const auto filesBefore = filesIn(dir.path());
    EXPECT_EQ(databaseError([&] { OrrinDatabase db(url); }),
              "Ungültige Schemaversion -1 \u2013 Datei bleibt unverändert");
    EXPECT_EQ(fileState(url), before);
    EXPECT_EQ(filesIn(dir.path()), filesBefore);
  }
}

// A file with nothing in it is where a new database is made.
TEST(DatabaseOpen, EmptyFileBecomesANewDatabase) {
  test::TempDir dir;
  const auto url = dir / "orrin.sqlite";
  test::writeFile(url, "");
  {
    OrrinDatabase db(url);
    EXPECT_EQ(db.schemaVersion(), 6);
  }
  SQLiteConnection conn(url.string(), false);
  // SQLite treats a file of zero bytes as a valid empty database, so the result must match one
  // made where no file existed.
  EXPECT_EQ(schemaFingerprint(conn), freshFingerprint());
}

// A file that cannot be opened is named, with what to do about it.
TEST(DatabaseOpen, UnopenableFileIsNamedWithWhatToDo) {
  test::TempDir dir;
  const auto folder = dir / "in place of the file";
  // Creates a folder that bears the database's name. It must be reported as such and stay empty,
  // with no journal or database put inside.
  fs::create_directories(folder / "orrin.sqlite");
  EXPECT_EQ(databaseError([&] { OrrinDatabase db(folder / "orrin.sqlite"); }),
            "An der Stelle der Archivdatenbank „" + (folder / "orrin.sqlite").string() +
                "“ liegt ein Ordner \u2013 ihn umbenennen oder verschieben, dann das Programm neu starten");
  EXPECT_TRUE(fs::is_empty(folder / "orrin.sqlite"));

  // The folder check above holds for any user; only the part about permissions is left out for
  // root.
  if (::geteuid() == 0) return;  // rights do not bind the superuser
  const auto url = dir / "locked" / "orrin.sqlite";
  { OrrinDatabase db(url); }
  fs::permissions(url, fs::perms::none);
  EXPECT_EQ(databaseError([&] { OrrinDatabase db(url); }),
            "Die Archivdatenbank „" + url.string() +
                "“ lässt sich nicht öffnen \u2013 prüfen, ob ihr Ordner erreichbar ist und Datei und Ordner gelesen "
                "und beschrieben werden dürfen, dann das Programm neu starten");
  fs::permissions(url, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DatabaseOpen, FolderThatCannotBeCreated) {
  test::TempDir dir;
  test::writeFile(dir / "blocker", "a file where a folder should be");
  const auto message = databaseError([&] { OrrinDatabase db(dir / "blocker/sub/orrin.sqlite"); });
  // Only the fixed part of the message is compared. The folder "sub" cannot be made because its
  // parent is a regular file, which must keep its content.
  EXPECT_NE(message.find("kann nicht angelegt werden"), std::string::npos) << message;
  EXPECT_EQ(test::readFile(dir / "blocker"), "a file where a folder should be");
}

// A database that cannot be written is refused in German with what the
// user can do, and keeps every byte.
TEST(DatabaseOpen, ReadOnlyDatabaseIsRefusedInGerman) {
  const std::string readOnly =
      "Die Archivdatenbank ist schreibgeschützt (Datei, Ordner oder Datenträger) \u2013 Schreibrechte für Datei "
      "und Ordner erteilen oder den Datenträger beschreibbar einbinden, dann das Programm neu starten";
  struct Case {
    const char* name;
    std::string journalMode;
    bool folderReadOnly;
  };
  const Case cases[] = {
      {"read-only file", "WAL", false},
      {"read-only file with a rollback journal", "DELETE", false},
      {"read-only folder", "WAL", true},
      {"read-only folder with a rollback journal", "DELETE", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto url = dir / "db" / "orrin.sqlite";
    // "SELECT 1" changes nothing: this only produces a complete, current database in the wanted
    // journal mode, so that the missing write permission is the sole reason for refusal.
    buildChanged(url, c.journalMode, "SELECT 1", false);
    fs::remove_all(dir / "db" / "made");
    const auto before = fileState(url);
    const auto filesBefore = filesIn(url.parent_path());
    // In the folder cases the file itself stays writable, but no log or journal can be created
    // beside it, and SQLite needs one to write. The message is the same for both causes.
    chmod((c.folderReadOnly ? url.parent_path() : url).c_str(), c.folderReadOnly ? 0555 : 0444);
    // Without the capability by which root writes read-only files.
    std::string message;
    // Linux keeps capabilities per thread, so dropping them on a separate thread leaves the test's
    // own thread able to clean up. The thread must have finished when this call returns, since
    // message is read right afterwards.
    test::onOwnThread([&] {
      test::dropCapabilities({CAP_DAC_OVERRIDE, CAP_FOWNER});
      message = databaseError([&] { OrrinDatabase db(url); });
    });
    // The folder must be writable again, or its entries could not be deleted with the temporary
    // directory. The file's own mode does not matter for that.
    chmod(url.parent_path().c_str(), 0755);
    EXPECT_EQ(message, readOnly);
    EXPECT_EQ(fileState(url), before);
    EXPECT_EQ(filesIn(url.parent_path()), filesBefore);
  }
}

TEST(DatabaseOpen, ReaderSeesCommitsWithoutWaitingAndWritesNothing) {
  test::TempDir dir;
  const auto url = dir / "orrin.sqlite";
  OrrinDatabase db(url);
  db.addSource(SourceKind::nas, "Archiv", "/srv/archiv", std::nullopt, std::nullopt, std::nullopt);
  const auto reader = OrrinDatabase::openReader(url);
  ASSERT_EQ(reader->sources().size(), 1u);

  // A writer in the middle of a long transaction: the reader answers with the
  // last committed state while the transaction is still open (one waiting
  // for it would wait for ever or fail).
  SQLiteConnection writer(url.string(), false);
  // BEGIN IMMEDIATE takes the write lock at once, so the inserted row is pending while the reader
  // is asked.
  writer.execute("BEGIN IMMEDIATE; INSERT INTO source (kind, name, root_path, created_at)"
                 " VALUES ('backup', 'Backup', '/srv/backup', 0);");
  EXPECT_EQ(reader->sources().size(), 1u);
  writer.execute("COMMIT");
  // The same reader sees the new row after the commit, so it must not hold a read transaction open
  // between calls; that would pin it to the older state.
  EXPECT_EQ(reader->sources().size(), 2u);

  EXPECT_FALSE(databaseError([&] {
                 reader->addSource(SourceKind::backup, "X", "/x", std::nullopt, std::nullopt, std::nullopt);
               }).empty());
  EXPECT_EQ(db.sources().size(), 2u);
}

TEST(DatabaseOpen, ReaderRefusesMissingOrOldDatabases) {
  test::TempDir dir;
  EXPECT_FALSE(databaseError([&] { OrrinDatabase::openReader(dir / "none.sqlite"); }).empty());
  // Version 2 would need migrating, which means writing. A reader must refuse instead, and the
  // byte comparison below shows that it did not migrate on the way.
  buildAtVersion(dir / "old.sqlite", 2);
  const auto before = test::readFile(dir / "old.sqlite");
  EXPECT_FALSE(databaseError([&] { OrrinDatabase::openReader(dir / "old.sqlite"); }).empty());
  EXPECT_EQ(test::readFile(dir / "old.sqlite"), before);
}
