/*
 * Checks the audit log: entries come back newest first, cannot be altered once written, and a
 * failed write does not disturb the caller. Two tests open a second connection to the same file,
 * to change rows behind the database class or to make its inserts fail. The last one writes and
 * reads from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Database/OrrinDatabase.hpp"
#include "Support/TempDir.hpp"

using namespace orrin;

namespace {

class AuditLogTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path url = dir / "orrin.sqlite";
  // Members are built in order and destroyed in reverse, so the path exists before the database
  // opens and the database closes before the directory object goes.
  OrrinDatabase db{url};
};

}  // namespace

TEST_F(AuditLogTest, EntriesReadBackNewestFirst) {
  const double before = currentDate();
  db.audit("source.add", "Archiv", "nas, /mnt/archiv");
  db.audit("scan.start", "OneDrive");
  db.audit("db.vacuum", "Datenbank", "");

  EXPECT_TRUE(db.auditLog(0).empty());
  const auto all = db.auditLog(100);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].action, "db.vacuum");
  EXPECT_EQ(all[0].detail, std::optional<std::string>(""));  // empty stays empty
  EXPECT_EQ(all[1].action, "scan.start");
  EXPECT_EQ(all[1].subject, "OneDrive");
  EXPECT_FALSE(all[1].detail);  // absent stays absent
  EXPECT_EQ(all[2].detail, "nas, /mnt/archiv");
  EXPECT_GT(all[0].id, all[1].id);
  EXPECT_GE(all[2].at, before);
  EXPECT_LE(all[0].at, currentDate());
  // A limit of 1 must give the newest entry, not the first one written.
  EXPECT_EQ(db.auditLog(1), std::vector<AuditEntry>{all[0]});
}

TEST_F(AuditLogTest, RowsCannotBeChangedOrDeleted) {
  db.audit("source.add", "Archiv");
  // This connection goes past the database class, so the refusal has to come from the file's own
  // schema.
  SQLiteConnection other(url.string(), false);
  for (const char* sql : {"UPDATE audit_log SET subject = 'x'", "DELETE FROM audit_log"}) {
    try {
      other.run(sql);
      // Reached only if the statement went through; it records the failure and lets the loop try
      // the other statement.
      ADD_FAILURE() << sql;
    } catch (const OrrinError& e) {
      EXPECT_EQ(e, OrrinError::database("audit_log ist unveränderlich"));
    }
  }
  EXPECT_EQ(db.auditLog(10)[0].subject, "Archiv");
}

TEST_F(AuditLogTest, FailedWriteIsLoggedOnceAndSwallowed) {
  db.audit("first", "ok");
  SQLiteConnection other(url.string(), false);
  // A trigger is part of the schema, so it also hits the insert made through db.
  other.execute("CREATE TRIGGER refuse BEFORE INSERT ON audit_log "
                "BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END");

  std::vector<std::string> lines;
  auto previous = Log::orrin().setSink([&](Logger::Level level, std::string_view line) {
    EXPECT_EQ(level, Logger::Level::error);
    lines.emplace_back(line);
  });
  EXPECT_NO_THROW(db.audit("scan.start", "Quelle"));
  // The sink refers to the local vector, so the old one is put back before the test can end.
  Log::orrin().setSink(previous);

  // The line is built from three layers: the audit prefix, the database error's prefix and the
  // trigger's message.
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Audit-Eintrag fehlgeschlagen: Datenbankfehler: Datenträger voll"});
  EXPECT_EQ(db.auditLog(10).size(), 1u);
}

TEST_F(AuditLogTest, CallsFromManyThreadsAreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        db.audit("test.thread", std::to_string(t));
        if (i % 10 == 0) (void)db.auditLog(5);
      }
    });
  for (auto& t : threads) t.join();
  const auto entries = db.auditLog(1000);
  EXPECT_EQ(entries.size(), 400u);
  // Strictly falling ids rule out duplicates among the 4 × 100 entries.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_GT(entries[i - 1].id, entries[i].id);
}
