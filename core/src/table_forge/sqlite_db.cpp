/*
 * Wraps a SQLite connection and its prepared statements in objects that release their handles on
 * destruction, and turns cells into display text. A connection comes from open, and prepare makes
 * statements on it, which are bound from parameter 1, stepped, and reset before they are bound
 * again. Error texts are copied from the connection's last message, so they must be fetched before
 * another call on it.
 */
#include "table_forge/sqlite_db.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/text.hpp"
#include "paper_turn/xlsx.hpp"

namespace wd::table_forge {

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos;
      continue;
    }
    utf8_append(out, utf8_next(s, pos));
  }
  return out;
}

Result<SqliteDb> SqliteDb::open(const std::string& path, OpenMode mode) {
  // NOMUTEX drops SQLite's own lock on the connection, so two threads must not use one SqliteDb at
  // the same time.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::Read: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::Write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  // A read never makes a file: a missing path is told as such instead of an empty database.
  // Whatever lies under the name must be a regular file (links followed): SQLite's own open of a
  // FIFO waits for a writer, and a device reads without end.
  {
    std::error_code ec;
    const auto st = std::filesystem::status(std::filesystem::path(path), ec);
    const bool missing = ec || st.type() == std::filesystem::file_type::not_found;
    if (missing && mode != OpenMode::Create) return tl::unexpected(std::string("no such file: ") + path);
    if (!missing && st.type() != std::filesystem::file_type::regular)
      return tl::unexpected(std::string("not a regular file: ") + path);
  }
  SqliteDb out;
  int rc = sqlite3_open_v2(path.c_str(), &out.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails. The message is copied from it
    // first, then the destructor of `out` closes it.
    std::string err = out.db_ ? sqlite3_errmsg(out.db_) : sqlite3_errstr(rc);
    return tl::unexpected(err);
  }
  // A call that meets a lock retries for about 2000 ms before it reports the database as busy.
  sqlite3_busy_timeout(out.db_, 2000);
  return out;
}

SqliteDb& SqliteDb::operator=(SqliteDb&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

SqliteDb::~SqliteDb() {
  // With close_v2 a connection that still has statements lives on until the last of them is
  // finalized.
  if (db_) sqlite3_close_v2(db_);
}

std::string SqliteDb::error() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

Status SqliteDb::exec(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string err = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return tl::unexpected(err);
}

Result<Statement> SqliteDb::prepare(std::string_view sql, std::string_view* tail) {
  sqlite3_stmt* st = nullptr;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &rest);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return tl::unexpected(error());
  }
  // For "SELECT 1; SELECT 2" the tail is " SELECT 2", a view into the caller's text. A failed
  // prepare leaves it as it was. Text that holds just blanks or a comment succeeds with a null
  // statement handle.
  if (tail) *tail = rest ? sql.substr(static_cast<std::size_t>(rest - sql.data())) : std::string_view();
  return Statement(db_, st);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = o.st_;
    o.st_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

std::vector<std::string> Statement::column_names() const {
  std::vector<std::string> out;
  for (int i = 0; i < column_count(); ++i) {
    const char* n = sqlite3_column_name(st_, i);
    out.emplace_back(n ? n : "");
  }
  return out;
}

Status Statement::bind_text(int index, std::string_view text) {
  // TRANSIENT makes SQLite copy the bytes, so the text may change or go away after the call.
  int rc = sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return tl::unexpected(error());
  return {};
}

Status Statement::bind_text_in_place(int index, std::string_view text) {
  // STATIC makes no copy: the caller must keep the bytes in place and unchanged until the
  // parameter is bound anew or the statement is finalized.
  int rc = sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return tl::unexpected(error());
  return {};
}

Status Statement::bind_all(const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto s = bind_text(static_cast<int>(i) + 1, values[i]); !s) return s;
  return {};
}

Status Statement::reset() {
  // sqlite3_reset repeats the error of the last step, so a failure here can speak of that step.
  // Bound values survive the reset.
  int rc = sqlite3_reset(st_);
  if (rc != SQLITE_OK) return tl::unexpected(error());
  return {};
}

std::string Statement::text(int column) const { return sqlite_value_text(st_, column); }

std::string quote_sqlite_ident(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    // Doubling an inner quote keeps the name one identifier: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string sqlite_value_text(sqlite3_stmt* st, int column) {
  switch (sqlite3_column_type(st, column)) {
    // NULL and empty text look the same in the result; a caller that must tell them apart asks
    // is_null, as read_table_ddl does.
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(st, column));
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(st, column);
      if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
      return paper_turn::shortest_decimal(v);
    }
    case SQLITE_BLOB: return "<blob " + std::to_string(sqlite3_column_bytes(st, column)) + "B>";
    default: {
      // The text is fetched before its size, since the fetch may convert the value to UTF-8 and
      // change the byte count. That count sets the length, so inner NUL bytes do not cut the text
      // short.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
      int n = sqlite3_column_bytes(st, column);
      if (!p) return {};
      return valid_utf8(std::string_view(p, static_cast<std::size_t>(n)));
    }
  }
}

}  // namespace wd::table_forge
