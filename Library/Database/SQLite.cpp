/*
 * Runs SQL on one sqlite3 handle, turning columns into SQLValue rows and failures into OrrinError
 * exceptions. run, query, queryEach and scalar get their statement from prepare, which takes it
 * from the cache or compiles it and then binds the parameters. StatementUse resets or finalises
 * that statement when the call ends, by an exception too. Cached statements belong to the
 * connection and go before the handle is closed. The handle is opened without the engine's mutex,
 * so two threads must not use a connection at the same time.
 */
#include "Database/SQLite.hpp"

#include <sqlite3.h>

#include <cmath>

namespace orrin {

namespace {

/// A double converted toward zero; absent where the conversion has no value.
std::optional<std::int64_t> truncated(double d) {
  // The upper bound is 2^63, one more than the largest int64, so it is excluded; -2^63 itself
  // still fits. -2.9 becomes -2, while 1e19 and NaN give nothing. Casting such values without this
  // check would be undefined.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
    return std::nullopt;
  return static_cast<std::int64_t>(d);
}

SQLValue columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return SQLValue::integer(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: return SQLValue::real(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The length comes from the engine and not from a terminator, so text with a NUL byte inside
      // is kept whole. It is asked for after the text, so it counts the UTF-8 bytes just fetched.
      return SQLValue::text(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      // The engine returns a null pointer for a blob of length zero; the value stays an empty
      // blob.
      return SQLValue::blob(p ? Bytes(p, p + n) : Bytes{});
    }
    default: return {};
  }
}

/// What the user reads for an engine failure: what happened and what to
/// do, by the engine's primary result code. Codes a user cannot cause (a
/// statement this program got wrong) share one text; the engine's own
/// English goes only to the log.
std::string plainText(int code, const std::string& path = {}) {
  // Extended codes carry the primary code in their low byte: 1032 is 0x408, and masked it is 8,
  // SQLITE_READONLY.
  switch (code & 0xFF) {
    case SQLITE_NOTADB: return std::string(notAnArchiveText);
    case SQLITE_CORRUPT:
      return "Die Archivdatenbank ist beschädigt – das Programm beenden und die Datei aus einer Datensicherung "
             "wiederherstellen";
    case SQLITE_READONLY:
      return "Die Archivdatenbank ist schreibgeschützt (Datei, Ordner oder Datenträger) – Schreibrechte "
             "für Datei und Ordner erteilen oder den Datenträger beschreibbar einbinden, dann das Programm "
             "neu starten";
    case SQLITE_CANTOPEN:
      return "Die Archivdatenbank" + (path.empty() ? std::string() : " „" + path + "“") +
             " lässt sich nicht öffnen – prüfen, ob ihr Ordner erreichbar ist und Datei und "
             "Ordner gelesen und beschrieben werden dürfen, dann das Programm neu starten";
    case SQLITE_PERM:
      return "Zugriff auf die Archivdatenbank verweigert – Lese- und Schreibrechte für Datei und Ordner erteilen, "
             "dann das Programm neu starten";
    case SQLITE_BUSY:
      return "Die Archivdatenbank wird gerade von einem anderen Programm benutzt (läuft Tessaro Ambrelon ein "
             "zweites Mal?) – das andere Programm beenden, dann erneut versuchen";
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return "Die Archivdatenbank ist gerade gesperrt – einen Moment warten, dann erneut versuchen";
    case SQLITE_FULL:
      return "Kein Platz mehr auf dem Datenträger der Archivdatenbank – Speicherplatz freigeben, dann erneut "
             "versuchen";
    case SQLITE_IOERR:
      // Compared with the whole code, because the mask has already reduced it to SQLITE_IOERR. The
      // inner call lands in the SQLITE_NOMEM case and goes no deeper.
      if (code == SQLITE_IOERR_NOMEM) return plainText(SQLITE_NOMEM);
      return "Lesen oder Schreiben der Archivdatenbank fehlgeschlagen – prüfen, ob ihr Datenträger angeschlossen "
             "und in Ordnung ist, dann das Programm neu starten";
    case SQLITE_NOMEM:
      return "Nicht genug Arbeitsspeicher für die Archivdatenbank – andere Programme schließen, dann erneut "
             "versuchen";
    case SQLITE_INTERRUPT: return "Datenbankvorgang unterbrochen – erneut versuchen";
    default:
      // Shows the unmasked code, so the extended part is not lost.
      return "Interner Fehler der Archivdatenbank (Code " + std::to_string(code) +
             ") – der Vorgang wurde nicht ausgeführt; erneut versuchen oder das Programm neu starten";
  }
}

/// An engine failure as the user reads it; the engine's text goes to the log.
/// `path` names the file a failed open was for.
OrrinError engineError(int code, const std::string& message, const std::string& path = {}) {
  // A trigger of the schema refuses in words of its own, German ones.
  if (code == SQLITE_CONSTRAINT_TRIGGER) return OrrinError::database(message);
  auto plain = plainText(code, path);
  Log::orrin().error(plain + " (" + message + ")");
  return OrrinError::database(std::move(plain));
}

// index counts from 1, as the engine does. Each case dereferences the accessor that belongs to its
// kind without a further check.
void bind(sqlite3_stmt* stmt, int index, const SQLValue& value) {
  // Bind results are not checked: a parameter beyond the last placeholder
  // is ignored, and a placeholder without a parameter stays NULL.
  switch (value.kind()) {
    case SQLValue::Kind::integer: sqlite3_bind_int64(stmt, index, *value.asInteger()); break;
    case SQLValue::Kind::real: sqlite3_bind_double(stmt, index, *value.asReal()); break;
    case SQLValue::Kind::text:
      // SQLITE_TRANSIENT makes the engine copy the bytes, so the value need not live until the
      // statement is stepped.
      sqlite3_bind_text(stmt, index, value.asText()->c_str(), -1, SQLITE_TRANSIENT);
      break;
    case SQLValue::Kind::blob: {
      const Bytes& b = *value.asBlob();
      if (b.empty()) sqlite3_bind_zeroblob(stmt, index, 0);  // empty blob, not NULL
      else sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      break;
    }
    case SQLValue::Kind::null: sqlite3_bind_null(stmt, index); break;
  }
}

/// Returns a statement to its idle state when a call ends: cached ones are
/// reset, one-off ones finalised.
class StatementUse {
 public:
  // caching must be the value that prepare was given. With once for a cached statement, the cache
  // would keep a pointer to a finalised one.
  StatementUse(sqlite3_stmt* stmt, SQLiteConnection::Caching caching)
      : stmt_(stmt), caching_(caching) {}
  ~StatementUse() {
    if (caching_ == SQLiteConnection::Caching::once) sqlite3_finalize(stmt_);
    else sqlite3_reset(stmt_);
  }
  // A copy would finalise or reset the same statement a second time.
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  SQLiteConnection::Caching caching_;
};

}  // namespace

// Packs the ids into one JSON array, so the SQL text needs one placeholder however many there are:
// 3 and 7 give [3,7], no ids give [].
SQLValue sqlIDList(std::span<const std::int64_t> ids) {
  std::string json = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) json += ',';
    json += std::to_string(ids[i]);
  }
  json += ']';
  return SQLValue::text(std::move(json));
}

SQLValue sqlTextList(std::span<const std::string> texts) {
  std::string json = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) json += ',';
    json += '"';
    // Read as unsigned: where char is signed, the UTF-8 bytes from 0x80 up would be negative and
    // be taken for control characters.
    for (const unsigned char ch : texts[i]) {
      if (ch == '"' || ch == '\\') {
        json += '\\';
        json += static_cast<char>(ch);
      } else if (ch < 0x20) {
        static constexpr char digits[] = "0123456789abcdef";
        json += "\\u00";
        json += digits[ch >> 4];
        json += digits[ch & 0xF];
      } else {
        json += static_cast<char>(ch);
      }
    }
    json += '"';
  }
  json += ']';
  return SQLValue::text(std::move(json));
}

// --- SQLRow ------------------------------------------------------------------

const SQLValue* SQLRow::find(std::string_view column) const {
  auto it = values.find(column);
  return it == values.end() ? nullptr : &it->second;
}

// A real is cut toward zero, so 2.9 reads as 2. A missing column, NULL, text, a blob or a real
// outside the int64 range gives nothing.
std::optional<std::int64_t> SQLRow::int64(std::string_view column) const {
  const SQLValue* v = find(column);
  if (!v) return std::nullopt;
  if (auto i = v->asInteger()) return *i;
  if (auto d = v->asReal()) return truncated(*d);
  return std::nullopt;
}

std::optional<double> SQLRow::real(std::string_view column) const {
  const SQLValue* v = find(column);
  if (!v) return std::nullopt;
  if (auto d = v->asReal()) return *d;
  // Integers beyond 2^53 may be rounded here.
  if (auto i = v->asInteger()) return static_cast<double>(*i);
  return std::nullopt;
}

// Nothing is converted: a number in this column gives nothing, just like a missing column.
std::optional<std::string> SQLRow::text(std::string_view column) const {
  const SQLValue* v = find(column);
  if (auto t = v ? v->asText() : nullptr) return *t;
  return std::nullopt;
}

std::optional<Bytes> SQLRow::blob(std::string_view column) const {
  const SQLValue* v = find(column);
  if (auto b = v ? v->asBlob() : nullptr) return *b;
  return std::nullopt;
}

// Goes through real, so a date held as an integer is read as well.
std::optional<Date> SQLRow::date(std::string_view column) const { return real(column); }

// --- SQLiteConnection -----------------------------------------------------------

SQLiteConnection::SQLiteConnection(const std::string& path, bool readOnly) {
  const int flags = readOnly ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)
                             : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  sqlite3* handle = nullptr;
  if (const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr); rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // The text is copied first, since closing invalidates it.
    std::string message = handle ? sqlite3_errmsg(handle) : "open failed";
    sqlite3_close(handle);
    throw engineError(rc, message, path == ":memory:" ? std::string() : path);
  }
  if (!readOnly && sqlite3_db_readonly(handle, "main") == 1) {
    // The engine falls back to read-only when the file is not writable;
    // every later write would fail, so opening fails now.
    sqlite3_close(handle);
    throw engineError(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY));
  }
  // Stored only once the checks have passed. The destructor does not run when the constructor
  // throws, so the failing branches above close the handle themselves.
  db_ = handle;
  // A locked database is retried for up to 5000 ms before SQLITE_BUSY is reported.
  sqlite3_busy_timeout(db_, 5000);
}

SQLiteConnection::~SQLiteConnection() {
  // Must come before the close: sqlite3_close refuses while statements are outstanding, and the
  // handle would stay open.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// In WAL mode the last connection to close normally writes the log back into the database and
// deletes it; this turns that off for this connection.
void SQLiteConnection::keepLogOnClose() {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// Reads the connection's latest error, so it must be called before another engine call replaces
// it. The extended code is needed for engineError to recognise a trigger's refusal.
void SQLiteConnection::fail() const { throw engineError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }

// Runs all statements in sql in turn and stops at the first failure; those before it are not
// undone here. The statement cache is not involved.
void SQLiteConnection::execute(const std::string& sql) {
  char* error = nullptr;
  if (const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error); rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    const int extended = sqlite3_extended_errcode(db_);
    // The extended code is used only if it refines rc: for rc 19 an extended 1811 fits, since 1811
    // & 0xFF is 19. Otherwise rc itself is reported.
    throw engineError((extended & 0xFF) == rc ? extended : rc, message);
  }
}

// A cached statement stays the property of cache_; one prepared with once belongs to the caller,
// who must finalise it.
sqlite3_stmt* SQLiteConnection::prepare(const std::string& sql, std::span<const SQLValue> params,
                                        Caching caching) {
  sqlite3_stmt* stmt = nullptr;
  // A once call compiles its own statement even when the same text is cached, so finalising it
  // cannot harm the cache.
  if (auto it = cache_.find(sql); caching == Caching::cached && it != cache_.end()) {
    stmt = it->second;
    // A statement takes new values only after a reset, and a reset keeps the old ones. Clearing
    // them makes parameters left out this time NULL.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  } else {
    // Empty SQL or a mere comment compiles to no statement although the code is SQLITE_OK; that is
    // refused too.
    if (const int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr); rc != SQLITE_OK || !stmt) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      // The statement text helps a developer, not the user who reads the message.
      Log::orrin().error("Befehl nicht vorbereitet (" + message + "): " + sql);
      throw engineError(rc, message);
    }
    if (caching == Caching::cached) cache_.emplace(sql, stmt);
  }
  for (std::size_t i = 0; i < params.size(); ++i) bind(stmt, static_cast<int>(i + 1), params[i]);
  return stmt;
}

// Steps once, and a row that comes back is dropped. The result counts the rows of the latest
// INSERT, UPDATE or DELETE on the connection, so other statements leave an earlier count standing.
std::int64_t SQLiteConnection::run(const std::string& sql, std::span<const SQLValue> params,
                                   Caching caching) {
  StatementUse use(prepare(sql, params, caching), caching);
  const int rc = sqlite3_step(use.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
  return sqlite3_changes64(db_);
}

std::vector<SQLRow> SQLiteConnection::query(const std::string& sql,
                                            std::span<const SQLValue> params, Caching caching) {
  std::vector<SQLRow> rows;
  stepRows(sql, params, caching, [&](SQLRow&& row) { rows.push_back(std::move(row)); });
  return rows;
}

// each must not run the same SQL as a cached statement on this connection: prepare would reset the
// one being stepped here.
void SQLiteConnection::queryEach(const std::string& sql, std::span<const SQLValue> params,
                                 const std::function<void(const SQLRow&)>& each) {
  stepRows(sql, params, Caching::cached, [&](SQLRow&& row) { each(row); });
}

void SQLiteConnection::stepRows(const std::string& sql, std::span<const SQLValue> params, Caching caching,
                                const std::function<void(SQLRow&&)>& each) {
  StatementUse use(prepare(sql, params, caching), caching);
  sqlite3_stmt* stmt = use.get();
  const int columns = sqlite3_column_count(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    SQLRow row;
    // Of two columns with the same name the later one wins: SELECT 1 AS a, 2 AS a leaves a = 2.
    for (int i = 0; i < columns; ++i)
      row.values.insert_or_assign(sqlite3_column_name(stmt, i), columnValue(stmt, i));
    each(std::move(row));
  }
  // An error may come after some rows, which each has already received by then.
  if (rc != SQLITE_DONE) fail();
}

// Reads the first column of the first row. No row, NULL, text and an unconvertible real all give
// 0, so callers cannot tell them from a stored 0.
std::int64_t SQLiteConnection::scalar(const std::string& sql, std::span<const SQLValue> params,
                                      Caching caching) {
  StatementUse use(prepare(sql, params, caching), caching);
  sqlite3_stmt* stmt = use.get();
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) fail();
  if (sqlite3_column_count(stmt) == 0) return 0;
  const SQLValue v = columnValue(stmt, 0);
  if (auto i = v.asInteger()) return *i;
  if (auto d = v.asReal()) return truncated(*d).value_or(0);
  return 0;
}

// The engine gives 0 if this connection has not inserted a row yet.
std::int64_t SQLiteConnection::lastInsertID() const { return sqlite3_last_insert_rowid(db_); }

// Calls the engine directly, because execute would throw, and an exception leaving a noexcept
// function ends the program.
void SQLiteConnection::rollbackQuietly() noexcept {
  // A failed ROLLBACK (for instance when the engine already rolled back) is ignored.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace orrin
