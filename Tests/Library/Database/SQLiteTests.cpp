/*
 * Pins down the SQLite connection class: how parameters are bound to cached statements, how values
 * are read back by storage class, how transactions end, and how failures are reported. A failure
 * carries two texts, a German one for the user and the engine's own message, and the tests check
 * them separately. Most tests share a small in-memory table; those on files open databases in a
 * temporary directory.
 */
#include <gtest/gtest.h>

#include "Database/SQLite.hpp"
#include "Support/DatabaseFixture.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own empty in-memory
// database and nothing needs cleaning up.
class SQLiteTest : public ::testing::Test {
 protected:
  SQLiteConnection conn{":memory:", false};
  // Columns a and b have no declared type, so SQLite stores each value in the class it was bound
  // with. A declared type could convert it and spoil the round-trip test.
  void SetUp() override { conn.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, a, b)"); }
};

}  // namespace

TEST_F(SQLiteTest, CachedStatementGetsFreshBindingsEachRun) {
  const std::string insert = "INSERT INTO t (a, b) VALUES (?, ?)";
  conn.run(insert, 1, "x");
  const auto before = conn.cachedStatementCount();
  // SQLite keeps the bindings of a statement when it is reset. A reused statement must therefore
  // have them cleared, or the "x" of the first run would be written again.
  conn.run(insert, 2);  // the second parameter is not given: NULL, not "x"
  // An unchanged count shows that the second run really used the cached statement; otherwise the
  // NULL check would prove nothing.
  EXPECT_EQ(conn.cachedStatementCount(), before);
  const auto rows = conn.query("SELECT a, b FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].int64("a"), 2);
  EXPECT_TRUE(rows[1].values.at("b").isNull());
  EXPECT_EQ(conn.lastInsertID(), 2);
}

TEST_F(SQLiteTest, ValuesRoundTripWithTheirStorageClass) {
  // An empty blob is a special case: SQLite binds NULL when it is given a null data pointer, which
  // an empty container may well return.
  conn.run("INSERT INTO t (a, b) VALUES (?, ?)", Bytes{}, true);
  conn.run("INSERT INTO t (a, b) VALUES (?, ?)", 1700000000.25, std::int64_t{1700000000});
  conn.run("INSERT INTO t (a, b) VALUES (?, ?)", "5", std::optional<std::string>{});
  const auto rows = conn.query("SELECT a, b, typeof(a) AS ta FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);

  EXPECT_EQ(rows[0].text("ta"), "blob");
  EXPECT_EQ(rows[0].blob("a"), Bytes{});  // empty blob, not absent
  EXPECT_EQ(rows[0].int64("b"), 1);       // true is stored as 1

  EXPECT_EQ(rows[1].text("ta"), "real");
  EXPECT_DOUBLE_EQ(*rows[1].date("a"), 1700000000.25);
  EXPECT_DOUBLE_EQ(*rows[1].date("b"), 1700000000.0);  // an integer reads as a date too
  EXPECT_EQ(rows[1].int64("a"), 1700000000);           // toward zero

  // No conversion between text and numbers.
  EXPECT_FALSE(rows[2].int64("a"));
  EXPECT_EQ(rows[2].text("a"), "5");
  EXPECT_FALSE(rows[0].text("b"));
  EXPECT_FALSE(rows[2].real("b"));
  // An unknown column also reads as absent, so a misspelt name does not raise an error.
  EXPECT_FALSE(rows[2].int64("nonexistent"));
}

TEST_F(SQLiteTest, SameColumnNameKeepsTheLaterValue) {
  const auto rows = conn.query("SELECT 1 AS x, 2 AS x");
  ASSERT_EQ(rows.size(), 1u);
  // Values are kept by column name, so a query over several tables needs distinct aliases for
  // equal names.
  EXPECT_EQ(rows[0].values.size(), 1u);
  EXPECT_EQ(rows[0].int64("x"), 2);
}

TEST_F(SQLiteTest, ScalarReadsTheFirstValueOrZero) {
  struct Case { const char* sql; std::int64_t expected; };
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3. A result of 0 can also mean no
  // row, NULL, text, a blob or a number outside 64 bits; callers cannot tell these apart.
  const Case cases[] = {
      {"SELECT a FROM t", 0},          // no row
      {"SELECT SUM(a) FROM t", 0},     // NULL
      {"SELECT 2.9", 2},               {"SELECT -2.9", -2},
      {"SELECT 'text'", 0},            {"SELECT x'00'", 0},
      {"SELECT 1e300", 0},             // out of range: no value
      {"SELECT 42, 7", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(conn.scalar(c.sql), c.expected) << c.sql;
}

// A statement this program got wrong is no fault of the user: one German
// text with the engine's code; the engine's words go to the log only.
TEST_F(SQLiteTest, FaultsOfTheProgramReadAsOneGermanTextAndLogTheEngineMessage) {
  conn.execute("CREATE TABLE u (x INTEGER NOT NULL)");
  struct Case { std::function<void()> call; int code; std::string engine; };
  // The numbers are SQLite result codes: 1 is its general error, and 1299 is the extended code for
  // NOT NULL, 19 + 5 * 256. Text holding just a comment prepares to no statement without an engine
  // error, hence 0.
  const Case cases[] = {
      {[&] { conn.run("SELEC 1"); }, 1, "near \"SELEC\": syntax error"},
      {[&] { conn.query("-- only a comment"); }, 0, "not an error"},
      {[&] { conn.run("INSERT INTO u (x) VALUES (?)", std::nullopt); }, 1299, "NOT NULL constraint failed: u.x"},
      {[&] { conn.execute("DROP TABLE missing"); }, 1, "no such table: missing"},
      {[&] { conn.run("SELECT a FROM import_item WHERE id = ?"); }, 1, "no such table: import_item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    const auto shown = test::databaseError(c.call);
    EXPECT_EQ(shown, "Interner Fehler der Archivdatenbank (Code " + std::to_string(c.code) +
                         ") \u2013 der Vorgang wurde nicht ausgeführt; erneut versuchen oder das Programm neu starten");
    // The call runs a second time to get the other text, so each case must fail again in the same
    // way. Only the start is compared, as the engine's words may be followed by more.
    EXPECT_EQ(test::engineMessage(c.call).substr(0, c.engine.size()), c.engine);
  }
  // Nothing failed stays cached, and the connection stays usable.
  conn.run("INSERT INTO u (x) VALUES (?)", 1);
  // An update that matches no row returns 0 and is not an error.
  EXPECT_EQ(conn.run("UPDATE u SET x = 2 WHERE x = 99"), 0);
}

TEST_F(SQLiteTest, StatementThatCannotBePreparedIsLoggedNotShown) {
  std::vector<std::string> lines;
  // The logger is shared by the whole program, and this sink holds a reference to the local
  // vector. The previous sink has to be back in place before the vector goes out of scope.
  auto previous = Log::orrin().setSink([&](Logger::Level, std::string_view line) { lines.emplace_back(line); });
  const auto shown = test::databaseError([&] { conn.run("INSERT INTO t (a, nope) VALUES (1, 2)"); });
  Log::orrin().setSink(previous);
  EXPECT_EQ(shown.find("nope"), std::string::npos);
  // A count of zero also shows that the CREATE TABLE run by execute() in SetUp() did not enter the
  // cache.
  EXPECT_EQ(conn.cachedStatementCount(), 0u);
  EXPECT_EQ(lines.front(), "Befehl nicht vorbereitet (table t has no column named nope): INSERT INTO t (a, nope) "
                           "VALUES (1, 2)");
}

// What the user can meet (a full disk, another program writing) reads as
// German with what to do.
TEST(SQLiteRefusals, ConditionsOfTheMachineSayWhatToDo) {
  // Declared before the connections, so it is destroyed after them and the files are closed by the
  // time the directory goes.
  test::TempDir dir;
  const auto path = (dir / "x.sqlite").string();
  SQLiteConnection first(path, false);
  // Write-ahead logging lets the first connection commit while the second holds an open read,
  // which the busy case below depends on.
  first.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a)");

  // Full: the file may not grow beyond its pages.
  first.execute("PRAGMA max_page_count = 3");
  // The blob needs about 25 pages at SQLite's default page size of 4096 bytes, far above the limit
  // of 3. The small row inserted later still fits.
  EXPECT_EQ(test::databaseError([&] { first.run("INSERT INTO t VALUES (zeroblob(100000))"); }),
            "Kein Platz mehr auf dem Datenträger der Archivdatenbank \u2013 Speicherplatz freigeben, dann erneut "
            "versuchen");

  // Busy: another connection wrote after this one's read began, so this
  // one cannot write without waiting (the engine answers at once).
  SQLiteConnection second(path, false);
  second.execute("BEGIN");
  // A plain BEGIN takes no snapshot yet; this first read fixes it. Without it the second
  // connection would see the newer state and could write.
  second.scalar("SELECT COUNT(*) FROM t");
  first.run("INSERT INTO t VALUES (1)");
  EXPECT_EQ(test::databaseError([&] { second.run("INSERT INTO t VALUES (2)"); }),
            "Die Archivdatenbank wird gerade von einem anderen Programm benutzt (läuft Tessaro Ambrelon ein zweites "
            "Mal?) \u2013 das andere Programm beenden, dann erneut versuchen");
  second.execute("ROLLBACK");
}

TEST_F(SQLiteTest, TransactionRollsBackWhenTheBodyThrows) {
  // The exception must come out with its own type after the rollback, so callers can still catch
  // what their body threw.
  EXPECT_THROW(conn.transaction([&] {
    conn.run("INSERT INTO t (a) VALUES (1)");
    throw std::runtime_error("body failed");
  }), std::runtime_error);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t"), 0);

  // The body's result is passed through. That a new transaction can start at all shows the failed
  // one was closed.
  const int v = conn.transaction([&] {
    conn.run("INSERT INTO t (a) VALUES (1)");
    return 7;
  });
  EXPECT_EQ(v, 7);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(SQLiteTest, FailedCommitRollsBackAndThrowsItsMessage) {
  conn.execute(
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE p (id INTEGER PRIMARY KEY);"
      "CREATE TABLE c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
  const auto message = test::engineMessage([&] {
    conn.transaction([&] {
      conn.run("INSERT INTO t (a) VALUES (1)");
      // After a COMMIT that fails on a deferred key, SQLite keeps the transaction open. The
      // wrapper must roll back itself, or the later transaction could not begin.
      conn.run("INSERT INTO c (p) VALUES (5)");  // deferred: fails at COMMIT
    });
  });
  EXPECT_EQ(message, "FOREIGN KEY constraint failed");
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t"), 0);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM c"), 0);
  conn.transaction([&] { conn.run("INSERT INTO t (a) VALUES (2)"); });  // usable again
}

TEST_F(SQLiteTest, NestedTransactionFailsWithoutRunningItsBody) {
  bool innerRan = false;
  const auto message = test::engineMessage([&] {
    conn.transaction([&] {
      conn.run("INSERT INTO t (a) VALUES (1)");
      conn.transaction([&] { innerRan = true; });
    });
  });
  // The inner BEGIN fails before its body runs, and the error travels through the outer
  // transaction, which rolls back its own row as well. A function that opens a transaction can
  // therefore not be called from within another.
  EXPECT_FALSE(innerRan);
  EXPECT_EQ(message, "cannot start a transaction within a transaction");
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(SQLiteTest, IdListsDoNotGrowTheStatementCache) {
  // Creates ids 1 to 300, so each list 1..n below matches exactly n rows. The count is taken
  // afterwards, so the INSERT statement is already in it.
  for (int i = 1; i <= 300; ++i) conn.run("INSERT INTO t (a) VALUES (?)", i);
  const auto base = conn.cachedStatementCount();
  for (int n = 1; n <= 200; ++n) {
    std::vector<std::int64_t> ids;
    std::string spliced;
    for (int k = 0; k < n; ++k) {
      ids.push_back(k + 1);
      spliced += (k ? "," : "") + std::to_string(k + 1);
    }
    // A bound list: one fixed statement text.
    const SQLValue bound[] = {sqlIDList(ids)};
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t WHERE id IN (SELECT value FROM json_each(?))", bound), n);
    // A spliced list: prepared, used and finalised.
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t WHERE id IN (" + spliced + ")", {},
                          SQLiteConnection::Caching::once), n);
  }
  // 200 bound lists add one entry, since their text is the same. The 200 spliced texts all differ
  // and would each add one if they were not run with Caching::once.
  EXPECT_EQ(conn.cachedStatementCount(), base + 1);
  const SQLValue empty[] = {sqlIDList({})};
  // An empty list matches nothing and needs no special case in the caller.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t WHERE id IN (SELECT value FROM json_each(?))", empty), 0);
}

TEST(SQLiteOpen, FailureNamesTheFileAndWhatToDo) {
  test::TempDir dir;
  // SQLite creates a missing database file but not missing folders, so this open fails.
  const auto path = (dir / "no/such/folder/x.sqlite").string();
  const auto message = test::databaseError([&] { SQLiteConnection c(path, false); });
  EXPECT_EQ(message, "Die Archivdatenbank „" + path +
                         "“ lässt sich nicht öffnen \u2013 prüfen, ob ihr Ordner erreichbar ist und Datei und Ordner "
                         "gelesen und beschrieben werden dürfen, dann das Programm neu starten");
}
