#pragma once
// The archive database: owns the one SQLite connection for its whole life
// and offers every query and update of the archive state. Every public
// method may be called from any thread; one mutex serialises them, so the
// statements of one call (and the transaction it opens) never interleave
// with another caller's. Private bodies named `...Unlocked` expect the
// mutex to be held.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Models.hpp"
#include "Database/OrrinDatabase+Models.hpp"
#include "Database/SQLite.hpp"
#include "Database/Schema.hpp"

namespace orrin {

class OrrinDatabase {
 public:
  /// $XDG_DATA_HOME/Tessaro Ambrelon/orrin.sqlite (the folder is created
  /// by the constructor, not here).
  static std::filesystem::path defaultURL();

  /// Opens or creates the database at `url` (in memory when absent),
  /// creating missing folders, and migrates it to the current schema after
  /// copying an older file beside itself. Throws OrrinError::database; an
  /// existing file is never deleted, truncated or recreated.
  explicit OrrinDatabase(std::optional<std::filesystem::path> url);

  OrrinDatabase(const OrrinDatabase&) = delete;
  OrrinDatabase& operator=(const OrrinDatabase&) = delete;

  /// Brings the database on `conn` to version `scripts.size()`, one
  /// transaction per step. `url` names the file for the backup copy.
  static void migrate(SQLiteConnection& conn, const std::optional<std::filesystem::path>& url,
                      std::span<const std::string_view> scripts = Schema::migrations);

  /// The copy made before migrating from `version`: beside the file, named
  /// "<stem>.v<version>.backup.sqlite".
  static std::filesystem::path backupURL(const std::filesystem::path& url, std::int64_t version);

  const std::optional<std::filesystem::path>& url() const { return url_; }

  /// PRAGMA user_version, or 0 when it cannot be read.
  std::int64_t schemaVersion();

  // --- Audit log ----------------------------------------------------------
  /// Appends one entry; never throws. A failed write is logged once.
  void audit(std::string_view action, std::string_view subject,
             std::optional<std::string> detail = std::nullopt) noexcept;
  /// The newest `limit` entries, newest first.
  std::vector<AuditEntry> auditLog(std::int64_t limit);

 private:
  template <class Body>
  auto locked(Body&& body) {
    std::lock_guard lock(mutex_);
    return body();
  }

  void auditUnlocked(std::string_view action, std::string_view subject,
                     const std::optional<std::string>& detail) noexcept;
  static AuditEntry auditEntry(const SQLRow& row);

  std::mutex mutex_;
  std::optional<std::filesystem::path> url_;
  SQLiteConnection conn_;
};

}  // namespace orrin
