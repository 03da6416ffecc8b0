#include "Database/OrrinDatabase.hpp"

#include <malloc.h>

#include <mutex>
#include <system_error>

#include "Platform/XdgDirectories.hpp"

namespace orrin {

namespace {

/// Creates the folder of the database file and returns the path to open.
std::string preparedPath(const std::optional<std::filesystem::path>& url) {
  if (!url) return ":memory:";
  const auto folder = url->parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec)
      throw OrrinError::database("Ordner „" + folder.string() +
                                 "“ kann nicht angelegt werden: " + ec.message());
  }
  return url->string();
}

/// SQLite opens and closes a temporary b-tree for many updates; its page
/// buffer lands at the top of the heap, and with glibc's default padding
/// every free returns it to the system and the next use faults it back in,
/// which made a rescan of a large source many times slower. Keeping a few
/// MiB of slack at the top of the heap (never touched, so not resident)
/// stops that. Set once per process.
void keepHeapTopPadded() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TOP_PAD, 16 << 20); });
}

void executeQuietly(SQLiteConnection& conn, const std::string& sql) noexcept {
  try {
    conn.execute(sql);
  } catch (...) {
  }
}

}  // namespace

std::filesystem::path OrrinDatabase::defaultURL() {
  return XdgDirectories::dataHome() / "Tessaro Ambrelon" / "orrin.sqlite";
}

OrrinDatabase::OrrinDatabase(std::optional<std::filesystem::path> url)
    : url_(std::move(url)), conn_(preparedPath(url_), false) {
  keepHeapTopPadded();
  conn_.execute("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
  migrate(conn_, url_);
}

std::filesystem::path OrrinDatabase::backupURL(const std::filesystem::path& url,
                                               std::int64_t version) {
  auto copy = url;
  copy.replace_extension(".v" + std::to_string(version) + ".backup.sqlite");
  return copy;
}

void OrrinDatabase::migrate(SQLiteConnection& conn, const std::optional<std::filesystem::path>& url,
                            std::span<const std::string_view> scripts) {
  const auto target = static_cast<std::int64_t>(scripts.size());
  const std::int64_t version = conn.scalar("PRAGMA user_version");
  if (version < 0)
    throw OrrinError::database("Ungültige Schemaversion " + std::to_string(version) +
                               " – Datei bleibt unverändert");
  // A database written by a newer schema is used as it is, never migrated down.
  if (version >= target) return;

  if (version > 0 && url) {
    const auto copy = backupURL(*url, version);
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    // The path is bound, not spliced, so no character of it can change the statement.
    const SQLValue params[] = {SQLValue::text(copy.string())};
    conn.run("VACUUM INTO ?", params, SQLiteConnection::Caching::once);
  }

  conn.execute("PRAGMA foreign_keys = OFF");
  for (std::int64_t step = version + 1; step <= target; ++step) {
    try {
      conn.execute("BEGIN IMMEDIATE");
      conn.execute(std::string(scripts[static_cast<std::size_t>(step - 1)]));
      if (!conn.query("PRAGMA foreign_key_check", {}, SQLiteConnection::Caching::once).empty())
        throw OrrinError::database("Migration v" + std::to_string(step) +
                                   " verletzt Fremdschlüssel – zurückgerollt");
      conn.execute("PRAGMA user_version = " + std::to_string(step));
      conn.execute("COMMIT");
    } catch (...) {
      executeQuietly(conn, "ROLLBACK");
      executeQuietly(conn, "PRAGMA foreign_keys = ON");
      throw;
    }
  }
  executeQuietly(conn, "PRAGMA foreign_keys = ON");
}

std::int64_t OrrinDatabase::schemaVersion() {
  return locked([&]() -> std::int64_t {
    try {
      return conn_.scalar("PRAGMA user_version");
    } catch (const OrrinError&) {
      return 0;
    }
  });
}

}  // namespace orrin
