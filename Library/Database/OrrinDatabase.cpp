#include "Database/OrrinDatabase.hpp"

#include <malloc.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>

#include "Platform/XdgDirectories.hpp"
#include "Platform/SystemErrorText.hpp"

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
                                 "“ kann nicht angelegt werden: " + systemErrorText(ec.value()));
  }
  // SQLite would only say it cannot open the file.
  if (std::filesystem::is_directory(*url, ec))
    throw OrrinError::database("An der Stelle der Archivdatenbank „" + url->string() +
                               "“ liegt ein Ordner – ihn umbenennen oder verschieben, dann das Programm neu starten");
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

/// A table or index by its type and name in sqlite_master; a table with
/// its columns.
struct SchemaObject {
  std::string type;
  std::string name;
  std::vector<std::string> columns;

  bool isTable() const { return type == "table"; }
};

/// The tables and indexes of the database on `conn` (not SQLite's own),
/// tables first, each by name.
std::vector<SchemaObject> schemaObjects(SQLiteConnection& conn) {
  std::vector<SchemaObject> objects;
  for (const auto& row : conn.query(R"SQL(
      SELECT type, name FROM sqlite_master
      WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite\_%' ESCAPE '\'
      ORDER BY type DESC, name)SQL"))
    objects.push_back({*row.text("type"), *row.text("name"), {}});
  for (auto& object : objects) {
    if (!object.isTable()) continue;
    for (const auto& row : conn.query("SELECT name FROM pragma_table_info(?)", object.name))
      object.columns.push_back(*row.text("name"));
  }
  return objects;
}

/// The tables and indexes the first `version` migration scripts build, read
/// from a database they build in memory, so the list cannot drift from the
/// scripts.
std::vector<SchemaObject> objectsOfVersion(std::int64_t version) {
  SQLiteConnection conn(":memory:", false);
  OrrinDatabase::migrate(conn, std::nullopt,
                         std::span(Schema::migrations.data(), static_cast<std::size_t>(version)));
  return schemaObjects(conn);
}

const std::vector<SchemaObject>& currentObjects() {
  static const std::vector<SchemaObject> current = objectsOfVersion(Schema::currentVersion);
  return current;
}

/// What a database at `version` must hold before anything is written to it:
/// everything its version's scripts built; of a newer schema, which may have
/// rebuilt its indexes and added columns, the tables this program reads and
/// writes with their columns.
std::vector<SchemaObject> requiredObjects(std::int64_t version) {
  const auto& current = currentObjects();
  if (version == Schema::currentVersion) return current;
  if (version < Schema::currentVersion) return objectsOfVersion(version);
  std::vector<SchemaObject> tables;
  std::copy_if(current.begin(), current.end(), std::back_inserter(tables),
               [](const SchemaObject& object) { return object.isTable(); });
  return tables;
}

/// The required parts missing on `conn` (`present`), each as
/// "Tabelle „name“", "Index „name“" or "Spalte „table.column“": a renamed
/// column would otherwise fail on some later screen.
std::vector<std::string> missingParts(const std::vector<SchemaObject>& present, std::int64_t version) {
  std::vector<std::string> missing;
  for (const auto& object : requiredObjects(version)) {
    const auto found = std::find_if(present.begin(), present.end(), [&](const SchemaObject& p) {
      return p.type == object.type && p.name == object.name;
    });
    if (found == present.end()) {
      missing.push_back((object.isTable() ? "Tabelle „" : "Index „") + object.name + "“");
      continue;
    }
    for (const auto& column : object.columns)
      if (std::find(found->columns.begin(), found->columns.end(), column) == found->columns.end())
        missing.push_back("Spalte „" + object.name + "." + column + "“");
  }
  return missing;
}

/// Whether any table of the archive's schema is there.
bool holdsArchiveTable(const std::vector<SchemaObject>& present) {
  const auto& current = currentObjects();
  return std::any_of(present.begin(), present.end(), [&](const SchemaObject& p) {
    return p.isTable() && std::any_of(current.begin(), current.end(), [&](const SchemaObject& c) {
             return c.isTable() && c.name == p.name;
           });
  });
}

std::string invalidVersionText(std::int64_t version) {
  return "Ungültige Schemaversion " + std::to_string(version) + " – Datei bleibt unverändert";
}

/// The reason a database at `version` cannot be used, empty when it can: one
/// of another program (tables of its own, none of ours) would otherwise get
/// this program's tables written beside its own, an old one would fail
/// halfway through its migration, a newer one on some later screen.
std::string unusableReason(SQLiteConnection& conn, std::int64_t version) {
  static const std::string notAnArchive(notAnArchiveText);
  if (version < 0) return invalidVersionText(version);
  const auto present = schemaObjects(conn);
  if (version == 0) return present.empty() ? "" : notAnArchive;
  if (!holdsArchiveTable(present)) return notAnArchive;
  const auto missing = missingParts(present, version);
  if (missing.empty()) return "";
  std::string message = missing.size() == 1 ? "Archivdatenbank unvollständig, es fehlt: "
                                            : "Archivdatenbank unvollständig, es fehlen: ";
  for (std::size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i];
  return message + " – Datei bleibt unverändert";
}

/// Refuses a database that cannot be used before anything is written to it.
/// A write-ahead log left by an earlier session stays beside the file instead
/// of being folded into it when the connection closes.
void refuseIfUnusable(SQLiteConnection& conn, const std::optional<std::filesystem::path>& url,
                      std::int64_t version) {
  const auto reason = unusableReason(conn, version);
  if (reason.empty()) return;
  std::error_code ec;
  if (url && std::filesystem::file_size(url->string() + "-wal", ec) > 0 && !ec) conn.keepLogOnClose();
  throw OrrinError::database(reason);
}

}  // namespace

std::filesystem::path OrrinDatabase::defaultURL() {
  return XdgDirectories::dataHome() / "Tessaro Ambrelon" / "orrin.sqlite";
}

OrrinDatabase::OrrinDatabase(std::optional<std::filesystem::path> url)
    : url_(std::move(url)), conn_(preparedPath(url_), false) {
  keepHeapTopPadded();
  // Every check comes before the settings: switching to WAL already writes
  // to the file (its header, in a rollback-journal file).
  const std::int64_t version = conn_.scalar("PRAGMA user_version");
  refuseIfUnusable(conn_, url_, version);
  conn_.execute("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
  // Each checkpoint syncs the file to disk; scans and imports commit page by
  // page, so checkpoints every 16 MiB of log instead of SQLite's 4 MiB keep
  // those syncs from dominating them.
  conn_.execute("PRAGMA wal_autocheckpoint = 4000;");
  // A scan inserts into indexes at random places (digests, base names); with
  // SQLite's 2 MiB page cache most of those pages were read back from the
  // file each time. 32 MiB holds them for archives of a few 100,000 files.
  conn_.execute("PRAGMA cache_size = -32768;");
  if (version < Schema::currentVersion) migrate(conn_, url_);
  // Runs begun before this writer opened, while no other writer is open,
  // belong to writers that have ended; later ones may be another's.
  if (url_) writers_ = SharedFileLock(url_->string() + "-writers", [this] { noteAbandonedRunsUnlocked(); });
}

OrrinDatabase::OrrinDatabase(const std::filesystem::path& url, ReaderTag)
    : url_(url), conn_(url.string(), true) {
  if (conn_.scalar("PRAGMA user_version") != Schema::currentVersion)
    throw OrrinError::database("Lesezugriff auf die Archivdatenbank nicht möglich: unerwartete Schemaversion");
  conn_.execute("PRAGMA query_only = ON;");
}

std::unique_ptr<OrrinDatabase> OrrinDatabase::openReader(const std::filesystem::path& url) {
  return std::unique_ptr<OrrinDatabase>(new OrrinDatabase(url, ReaderTag{}));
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
  if (version < 0) throw OrrinError::database(invalidVersionText(version));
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
