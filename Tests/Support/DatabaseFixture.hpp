#pragma once
// A file database in a private folder with small helpers to seed it.

#include <gtest/gtest.h>

#include "Database/OrrinDatabase.hpp"
#include "Storage/SourceAccess.hpp"
#include "Support/Content.hpp"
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

/// Registers a folder source at `root` (made if missing) with a read
/// bookmark and, when `writable`, a write bookmark; returns its id.
inline std::int64_t addBookmarkedSource(OrrinDatabase& db, SourceKind kind, const std::string& name,
                                        const std::filesystem::path& root, bool writable) {
  std::filesystem::create_directories(root);
  const auto id = db.addSource(kind, name, root.string(), SourceAccess::makeBookmark(root, true), std::nullopt,
                               std::nullopt);
  if (writable) db.setWriteBookmark(id, SourceAccess::makeBookmark(root, false));
  return id;
}

/// Writes `bytes` to `root`/`relPath` and books the file as a verified copy
/// of an intact content; returns its id.
inline std::int64_t storeVerifiedFile(OrrinDatabase& db, const Source& source, const std::filesystem::path& root,
                                      const std::string& relPath, const std::string& bytes) {
  writeFile(root / relPath, bytes);
  const auto size = static_cast<std::int64_t>(bytes.size());
  db.upsertFiles({entry(relPath, size)}, source.id, db.recordRun(source.id, "completed"));
  const auto id = *db.fileID(source.id, relPath);
  db.recordHash(id, digestOf(bytes), size, "public.jpeg");
  db.recordVerification(id, digestOf(bytes), size, true);
  db.saveAnalysis(*db.file(id)->contentID, std::nullopt, IntegrityStatus::ok, std::nullopt);
  return id;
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

/// The engine's own words for the OrrinError::database that `f` throws. The
/// user reads a German text; the engine's message goes to the log behind it,
/// as "<German text> (<engine's message>)".
template <class F>
std::string engineMessage(F&& f) {
  std::vector<std::string> lines;
  const auto previous = Log::orrin().setSink([&](Logger::Level, std::string_view line) { lines.emplace_back(line); });
  const auto shown = databaseError(f);
  Log::orrin().setSink(previous);
  for (const auto& line : lines)
    if (line.starts_with(shown + " (") && line.ends_with(")"))
      return line.substr(shown.size() + 2, line.size() - shown.size() - 3);
  ADD_FAILURE() << "no log line for: " << shown;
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

  Source bookmarkedSource(SourceKind kind, const std::string& name, const std::filesystem::path& root,
                          bool writable) {
    return *db.source(addBookmarkedSource(db, kind, name, root, writable));
  }

  /// Registers one file of `size` bytes with its digest in one call: scan + hash.
  std::int64_t hashedFile(std::int64_t sourceID, const std::string& relPath, const Bytes& sha256, std::int64_t size) {
    const auto run = db.recordRun(sourceID, "completed");
    db.upsertFiles({entry(relPath, size)}, sourceID, run);
    const auto id = idOf(sourceID, relPath);
    db.recordHash(id, sha256, size, "public.jpeg");
    return id;
  }
  std::int64_t hashedFile(std::int64_t sourceID, const std::string& relPath, std::uint8_t fill) {
    return hashedFile(sourceID, relPath, digest(fill), 100);
  }

  std::int64_t contentOf(std::int64_t fileID) { return db.file(fileID)->contentID.value(); }

  /// The audit entries of one action, oldest first.
  std::vector<AuditEntry> audits(const std::string& action) {
    std::vector<AuditEntry> out;
    for (const auto& e : db.auditLog(100000))
      if (e.action == action) out.insert(out.begin(), e);
    return out;
  }

 private:
  std::unique_ptr<SQLiteConnection> raw_;
};

}  // namespace orrin::test
