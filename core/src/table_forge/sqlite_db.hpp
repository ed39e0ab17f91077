#pragma once
// A thin owner of one SQLite connection and its statements. Every TableForge operation opens its
// own connection and closes it when it returns; nothing is shared between threads.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::table_forge {

enum class OpenMode : std::uint8_t {
  Read,        // an existing file, read only
  Write,       // an existing file, read and write; a missing file is an error
  Create,      // read and write, made when missing (imports only)
};

class Statement;

class SqliteDb {
 public:
  SqliteDb() = default;
  // Opens `path`; the error is SQLite's text (or "no such file" for a missing file outside Create).
  static Result<SqliteDb> open(const std::string& path, OpenMode mode);
  SqliteDb(SqliteDb&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  SqliteDb& operator=(SqliteDb&& o) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  sqlite3* get() const { return db_; }
  std::string error() const;
  // Runs statements without results; the error is SQLite's text.
  Status exec(const std::string& sql);
  // Prepares the first statement of `sql`; `tail` (when given) gets the unused rest.
  Result<Statement> prepare(std::string_view sql, std::string_view* tail = nullptr);
  std::int64_t changes() const { return sqlite3_changes64(db_); }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return st_; }
  bool empty() const { return st_ == nullptr; }
  int column_count() const { return st_ ? sqlite3_column_count(st_) : 0; }
  int parameter_count() const { return st_ ? sqlite3_bind_parameter_count(st_) : 0; }
  std::vector<std::string> column_names() const;
  // Binds text at a 1-based position (copied by SQLite).
  Status bind_text(int index, std::string_view text);
  // Binds without a copy: the text must stay unchanged until the statement is stepped or reset.
  Status bind_text_in_place(int index, std::string_view text);
  Status bind_all(const std::vector<std::string>& values);
  // SQLITE_ROW, SQLITE_DONE or an error code (see error()).
  int step() { return sqlite3_step(st_); }
  Status reset();
  std::string error() const { return sqlite3_errmsg(db_); }
  // The column as display text (NULL empty, numbers plain, blobs "<blob nB>").
  std::string text(int column) const;
  std::int64_t integer(int column) const { return sqlite3_column_int64(st_, column); }
  bool is_null(int column) const { return sqlite3_column_type(st_, column) == SQLITE_NULL; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

// A double quote, the name with every double quote doubled, a double quote.
std::string quote_sqlite_ident(std::string_view name);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

// A SQLite value as the worksheet shows it: NULL empty, integers in decimal, reals in their
// shortest round-trip form without exponent (inf, -inf), text with invalid UTF-8 replaced,
// blobs "<blob {}B>".
std::string sqlite_value_text(sqlite3_stmt* st, int column);

}  // namespace wd::table_forge
