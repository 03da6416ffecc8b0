#pragma once
// A thin layer over SQLite's C API: one value type, one result row and the
// connection with its cache of prepared statements. Every engine failure is
// thrown as OrrinError::database carrying a German sentence that says what
// happened and what the user can do; SQLite's own message goes to the log
// with it. Only a trigger of the schema, which refuses in German words of
// its own, is passed on as it speaks. A statement that cannot be prepared
// goes to the log as well.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Core/Models.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orrin {

/// The refusal of a file that holds no archive database.
inline constexpr std::string_view notAnArchiveText =
    "Die Datei ist keine Archivdatenbank – das Programm beenden und die Archivdatenbank aus einer "
    "Datensicherung wiederherstellen";

/// One SQLite value: integer, double, text, blob or null.
class SQLValue {
 public:
  enum class Kind { integer, real, text, blob, null };

  SQLValue() = default;  // null
  static SQLValue null() { return {}; }
  static SQLValue integer(std::int64_t v) { return SQLValue(std::in_place_index<0>, v); }
  static SQLValue real(double v) { return SQLValue(std::in_place_index<1>, v); }
  static SQLValue text(std::string v) { return SQLValue(std::in_place_index<2>, std::move(v)); }
  static SQLValue blob(Bytes v) { return SQLValue(std::in_place_index<3>, std::move(v)); }

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  const std::int64_t* asInteger() const { return std::get_if<0>(&storage_); }
  const double* asReal() const { return std::get_if<1>(&storage_); }
  const std::string* asText() const { return std::get_if<2>(&storage_); }
  const Bytes* asBlob() const { return std::get_if<3>(&storage_); }

  /// Per case; doubles compare numerically, so a NaN equals nothing.
  bool operator==(const SQLValue&) const = default;

 private:
  using Storage = std::variant<std::int64_t, double, std::string, Bytes, std::monostate>;
  template <std::size_t I, class Arg>
  SQLValue(std::in_place_index_t<I> index, Arg&& arg) : storage_(index, std::forward<Arg>(arg)) {}
  Storage storage_{std::in_place_index<4>};
};

// Parameter values (the bindable types): integers and booleans bind as
// integers (true 1, false 0), doubles and dates as reals, texts as text,
// byte strings as blobs (an empty one stays an empty blob), an absent
// optional as NULL.
inline SQLValue sqlValue(const SQLValue& v) { return v; }
inline SQLValue sqlValue(std::nullopt_t) { return {}; }
template <class T>
  requires std::is_same_v<T, bool>  // exactly bool: pointers must not convert to it
SQLValue sqlValue(T v) { return SQLValue::integer(v ? 1 : 0); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
SQLValue sqlValue(T v) { return SQLValue::integer(static_cast<std::int64_t>(v)); }
inline SQLValue sqlValue(double v) { return SQLValue::real(v); }
inline SQLValue sqlValue(std::string_view v) { return SQLValue::text(std::string(v)); }
inline SQLValue sqlValue(const std::string& v) { return SQLValue::text(v); }
inline SQLValue sqlValue(const char* v) { return SQLValue::text(v); }
inline SQLValue sqlValue(const Bytes& v) { return SQLValue::blob(v); }
template <class T>
SQLValue sqlValue(const std::optional<T>& v) { return v ? sqlValue(*v) : SQLValue(); }

template <class T>
concept SQLBindable = requires(const T& t) {
  { sqlValue(t) } -> std::same_as<SQLValue>;
};

/// A list of row ids as one bindable JSON array, for statements of the
/// fixed form "... IN (SELECT value FROM json_each(?))", so that a list of
/// any length runs through one cached statement.
SQLValue sqlIDList(std::span<const std::int64_t> ids);

/// A list of texts as one bindable JSON array, for the same statement form.
SQLValue sqlTextList(std::span<const std::string> texts);

/// One result row: values by column name (a later column of the same name
/// replaces an earlier one).
struct SQLRow {
  std::map<std::string, SQLValue, std::less<>> values;

  std::optional<std::int64_t> int64(std::string_view column) const;
  std::optional<double> real(std::string_view column) const;
  std::optional<std::string> text(std::string_view column) const;
  std::optional<Bytes> blob(std::string_view column) const;
  std::optional<Date> date(std::string_view column) const;

 private:
  const SQLValue* find(std::string_view column) const;
};

/// One open connection, opened without SQLite's own mutex: only one thread
/// may use it at a time (OrrinDatabase serialises every use).
class SQLiteConnection {
 public:
  /// Whether a statement text joins the connection's cache. Texts that
  /// splice varying values (lists of ids) must use `once`, or the cache
  /// would grow with every distinct list.
  enum class Caching { cached, once };

  SQLiteConnection(const std::string& path, bool readOnly);
  ~SQLiteConnection();
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  /// Runs one or more statements without parameters or result rows.
  void execute(const std::string& sql);

  /// Steps once; returns the rows changed by the statement.
  std::int64_t run(const std::string& sql, std::span<const SQLValue> params,
                   Caching caching = Caching::cached);
  template <SQLBindable... Args>
  std::int64_t run(const std::string& sql, const Args&... args) {
    const std::vector<SQLValue> params{sqlValue(args)...};
    return run(sql, std::span<const SQLValue>(params));
  }

  /// Steps until done; every row materialised.
  std::vector<SQLRow> query(const std::string& sql, std::span<const SQLValue> params,
                            Caching caching = Caching::cached);
  template <SQLBindable... Args>
  std::vector<SQLRow> query(const std::string& sql, const Args&... args) {
    const std::vector<SQLValue> params{sqlValue(args)...};
    return query(sql, std::span<const SQLValue>(params));
  }

  /// Steps until done, handing each row to `each` as it comes: for reads
  /// too large to hold as a list of rows.
  void queryEach(const std::string& sql, std::span<const SQLValue> params,
                 const std::function<void(const SQLRow&)>& each);

  /// The first column of the first row as an integer; 0 when there is no
  /// row or the value is not a number.
  template <SQLBindable... Args>
  std::int64_t scalar(const std::string& sql, const Args&... args) {
    const std::vector<SQLValue> params{sqlValue(args)...};
    return scalar(sql, std::span<const SQLValue>(params));
  }
  std::int64_t scalar(const std::string& sql, std::span<const SQLValue> params,
                          Caching caching = Caching::cached);

  std::int64_t lastInsertID() const;

  /// BEGIN IMMEDIATE, body, COMMIT; ROLLBACK when the body or the COMMIT
  /// throws, then rethrows. Transactions do not nest: an inner one fails at
  /// its BEGIN and its body does not run.
  template <class Body>
  auto transaction(Body&& body) -> decltype(body()) {
    execute("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        execute("COMMIT");
      } else {
        auto result = body();
        execute("COMMIT");
        return result;
      }
    } catch (...) {
      rollbackQuietly();
      throw;
    }
  }

  /// Closing then leaves the write-ahead log beside the file instead of
  /// folding it in, so that a file refused at opening keeps its bytes.
  void keepLogOnClose();

  /// Number of prepared statements kept for reuse.
  std::size_t cachedStatementCount() const { return cache_.size(); }

 private:
  sqlite3_stmt* prepare(const std::string& sql, std::span<const SQLValue> params, Caching caching);
  void stepRows(const std::string& sql, std::span<const SQLValue> params, Caching caching,
                const std::function<void(SQLRow&&)>& each);
  [[noreturn]] void fail() const;
  void rollbackQuietly() noexcept;

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace orrin
