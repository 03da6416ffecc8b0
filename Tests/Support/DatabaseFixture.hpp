#pragma once
// A file database in a private folder with small helpers to seed it.

#include <gtest/gtest.h>

#include "Database/OrrinDatabase.hpp"
#include "Support/TempDir.hpp"

namespace orrin::test {

/// A 32-byte digest whose bytes are all `fill`.
inline Bytes digest(std::uint8_t fill) { return Bytes(32, fill); }

inline ScannedEntry entry(std::string relPath, std::int64_t size = 100,
                          std::optional<Date> mtime = 1000.0,
                          Availability availability = Availability::local) {
  ScannedEntry e;
  e.relPath = std::move(relPath);
  e.size = size;
  e.mtime = mtime;
  e.availability = availability;
  return e;
}

/// The message of the OrrinError::database that `f` throws.
template <class F>
std::string databaseError(F&& f) {
  try {
    f();
  } catch (const OrrinError& e) {
    EXPECT_EQ(e.kind(), OrrinError::Case::database) << e.what();
    return e.message();
  }
  ADD_FAILURE() << "no error thrown";
  return {};
}

class DatabaseTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path url = dir / "orrin.sqlite";
  OrrinDatabase db{url};

  /// A second connection to the same file, for looking behind the API.
  SQLiteConnection& raw() {
    if (!raw_) raw_ = std::make_unique<SQLiteConnection>(url.string(), false);
    return *raw_;
  }

  std::int64_t addFolder(SourceKind kind, const std::string& name) {
    return db.addSource(kind, name, "/data/" + name, Bytes{1}, std::nullopt, std::nullopt);
  }

  /// One completed, full scan that saw exactly `entries`; returns its run.
  std::int64_t scan(std::int64_t sourceID, const std::vector<ScannedEntry>& entries) {
    const auto run = db.beginScan(sourceID, "full");
    db.upsertFiles(entries, sourceID, run);
    db.finishScan(run, "completed", static_cast<std::int64_t>(entries.size()), std::nullopt);
    return run;
  }

  std::int64_t idOf(std::int64_t sourceID, const std::string& relPath) {
    auto id = db.fileID(sourceID, relPath);
    EXPECT_TRUE(id) << relPath;
    return id.value_or(0);
  }

  /// Registers one file with its digest in one call: scan + hash.
  std::int64_t hashedFile(std::int64_t sourceID, const std::string& relPath, std::uint8_t fill) {
    const auto run = db.recordRun(sourceID, "completed");
    db.upsertFiles({entry(relPath)}, sourceID, run);
    const auto id = idOf(sourceID, relPath);
    db.recordHash(id, digest(fill), 100, "public.jpeg");
    return id;
  }

 private:
  std::unique_ptr<SQLiteConnection> raw_;
};

}  // namespace orrin::test
