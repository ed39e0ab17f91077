// MySQL and MariaDB through libmariadb: plain text queries for statements and results, prepared
// statements with bound text values for the catalog queries.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <mysql.h>

#include "sql_pier/client_libraries.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/engines.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier::engine {

namespace {

std::string error_text(MYSQL* m) {
  unsigned code = mysql_errno(m);
  const char* msg = mysql_error(m);
  if (code == 0) return msg && *msg ? msg : "unknown error";
  return "ERROR " + std::to_string(code) + " (" + mysql_sqlstate(m) + "): " + msg;
}

constexpr unsigned kParseError = 1064;

// The failure of a caller's statement text: a text of several statements, which the server refused
// as a whole, says so.
std::string statement_error(const std::string& prefix, MYSQL* m, std::string_view sql) {
  std::string server = error_text(m);
  if (mysql_errno(m) == kParseError) {
    std::size_t n = count_sql_statements(DbEngine::Mysql, sql);
    if (n > 1) return prefix + several_statements_text(n) + " (" + server + ")";
  }
  return prefix + server;
}

std::string stmt_error_text(MYSQL_STMT* s) {
  return "ERROR " + std::to_string(mysql_stmt_errno(s)) + " (" + mysql_stmt_sqlstate(s) + "): " + mysql_stmt_error(s);
}

struct MysqlClose {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
using Conn = std::unique_ptr<MYSQL, MysqlClose>;

struct ResultFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using Res = std::unique_ptr<MYSQL_RES, ResultFree>;

struct StmtClose {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Stmt = std::unique_ptr<MYSQL_STMT, StmtClose>;

Result<Conn> connect(const ConnectionParams& p) {
  // The library's global state must be set up once before threads open connections.
  static std::once_flag once;
  if (auto st = open_client_library(mysql_library(), "MySQL connect: "); !st) return fail(st.error());
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  Conn conn(mysql_init(nullptr));
  if (!conn) return fail("MySQL connect: out of memory");
  auto o = mysql_opts(p);
  unsigned timeout = kConnectTimeoutSeconds;
  unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" means the given port, not a local socket
  mysql_options(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(conn.get(), o.host.c_str(), o.user.c_str(), o.password.c_str(),
                          o.database ? o.database->c_str() : nullptr, o.port, nullptr,
                          // One statement per call: the server refuses a text of several before any
                          // of them runs. Results of several kinds still come back (a CALL).
                          CLIENT_MULTI_RESULTS))
    return fail("MySQL connect: " + error_text(conn.get()));
  return conn;
}

// Reads and drops every result still pending on the connection.
void drain_results(MYSQL* m) {
  while (mysql_more_results(m)) {
    if (mysql_next_result(m) != 0) break;
    Res r(mysql_use_result(m));
  }
}

// A session that writes asks the server to refuse a value it would otherwise change (a date it
// cannot read stored as zeros, a number cut to the column's range, a text cut to its length) for
// every table, with or without transactions, whatever the server's own sql_mode says.
Status strict_writes(MYSQL* m, const std::string& prefix) {
  static constexpr char kStrict[] =
      "SET SESSION sql_mode = TRIM(BOTH ',' FROM CONCAT(@@SESSION.sql_mode, "
      "',STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO'))";
  if (mysql_real_query(m, kStrict, sizeof kStrict - 1) != 0) return fail(prefix + error_text(m));
  return {};
}

constexpr unsigned kDataTruncated = 1265;  // also the note of a decimal rounded to its scale

// The warnings the last statement left that say a value was not stored as sent: every warning
// and error, and the notes of a value cut or rounded. Empty when there are none.
std::string changed_value_warnings(MYSQL* m, unsigned count) {
  if (count == 0) return {};
  if (mysql_real_query(m, "SHOW WARNINGS", 13) != 0) return "ERROR reading the server's warnings: " + error_text(m);
  Res r(mysql_store_result(m));
  if (!r) return {};
  std::string out;
  while (MYSQL_ROW row = mysql_fetch_row(r.get())) {
    if (mysql_num_fields(r.get()) < 3 || !row[0] || !row[1] || !row[2]) continue;
    const std::string_view level(row[0]);
    const unsigned code = static_cast<unsigned>(std::strtoul(row[1], nullptr, 10));
    if (level == "Note" && code != kDataTruncated) continue;
    if (!out.empty()) out += "; ";
    out += std::string(level) + " " + row[1] + ": " + row[2];
  }
  return out;
}

std::string cell_text(const char* data, unsigned long length) {
  if (!data) return {};
  return utf8_lossy(std::string_view(data, length));
}

constexpr unsigned kBinaryCharset = 63;

// Columns whose values are bytes, not text: binary strings and blobs (the binary character set),
// bit fields and geometry. Numbers and dates also carry the binary character set in a text
// result, so the type decides first.
bool is_binary_field(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY: return true;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return f.charsetnr == kBinaryCharset;
    default: return false;
  }
}

// Bytes as "\x" and two lower-case hex digits each, as PostgreSQL shows bytea.
std::string hex_text(const char* data, unsigned long length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 + 2 * static_cast<std::size_t>(length));
  out += "\\x";
  for (unsigned long i = 0; i < length; ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The first column of every row of a prepared statement with text parameters.
Names prepared_first_column(MYSQL* m, const char* sql, const std::vector<std::string_view>& params,
                            const std::string& prefix) {
  Stmt stmt(mysql_stmt_init(m));
  if (!stmt) return fail(prefix + error_text(m));
  if (mysql_stmt_prepare(stmt.get(), sql, std::strlen(sql)) != 0) return fail(prefix + stmt_error_text(stmt.get()));
  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<unsigned long> lengths(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
    lengths[i] = params[i].size();
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = const_cast<char*>(params[i].data());
    binds[i].buffer_length = lengths[i];
    binds[i].length = &lengths[i];
  }
  if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0)
    return fail(prefix + stmt_error_text(stmt.get()));
  if (mysql_stmt_execute(stmt.get()) != 0) return fail(prefix + stmt_error_text(stmt.get()));

  std::vector<char> buf(256);
  unsigned long length = 0;
  my_bool is_null = 0, truncated = 0;
  MYSQL_BIND out;
  std::memset(&out, 0, sizeof out);
  out.buffer_type = MYSQL_TYPE_STRING;
  out.buffer = buf.data();
  out.buffer_length = buf.size();
  out.length = &length;
  out.is_null = &is_null;
  out.error = &truncated;
  if (mysql_stmt_bind_result(stmt.get(), &out) != 0) return fail(prefix + stmt_error_text(stmt.get()));
  std::vector<std::string> names;
  while (true) {
    int rc = mysql_stmt_fetch(stmt.get());
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return fail(prefix + stmt_error_text(stmt.get()));
    if (is_null) {
      names.emplace_back();
      continue;
    }
    if (rc == MYSQL_DATA_TRUNCATED && length > buf.size()) {
      std::vector<char> big(length);
      MYSQL_BIND col;
      std::memset(&col, 0, sizeof col);
      col.buffer_type = MYSQL_TYPE_STRING;
      col.buffer = big.data();
      col.buffer_length = big.size();
      unsigned long got = 0;
      col.length = &got;
      if (mysql_stmt_fetch_column(stmt.get(), &col, 0, 0) != 0) return fail(prefix + stmt_error_text(stmt.get()));
      names.push_back(utf8_lossy(std::string_view(big.data(), length)));
      continue;
    }
    names.push_back(utf8_lossy(std::string_view(buf.data(), std::min<std::size_t>(length, buf.size()))));
  }
  return names;
}

}  // namespace

Status mysql_ping(const ConnectionParams& p) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  MYSQL* m = c->get();
  if (mysql_real_query(m, "SELECT 1", 8) != 0) return fail("MySQL ping: " + error_text(m));
  Res r(mysql_store_result(m));
  if (!r && mysql_field_count(m) != 0) return fail("MySQL ping: " + error_text(m));
  return {};
}

Names mysql_list_databases(const ConnectionParams& p) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  MYSQL* m = c->get();
  const std::string prefix = "MySQL SHOW DATABASES: ";
  if (mysql_real_query(m, "SHOW DATABASES", 14) != 0) return fail(prefix + error_text(m));
  Res r(mysql_use_result(m));
  if (!r) return fail(prefix + error_text(m));
  std::vector<std::string> names;
  while (MYSQL_ROW row = mysql_fetch_row(r.get())) {
    unsigned long* len = mysql_fetch_lengths(r.get());
    std::string name = cell_text(row[0], len ? len[0] : 0);
    if (name == "information_schema" || name == "performance_schema" || name == "mysql" || name == "sys") continue;
    names.push_back(std::move(name));
  }
  if (mysql_errno(m) != 0) return fail(prefix + error_text(m));
  return names;
}

Names mysql_list_tables(const ConnectionParams& p, std::string_view database) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  return prepared_first_column(c->get(),
                               "SELECT table_name FROM information_schema.tables WHERE table_schema = ? AND "
                               "table_type = 'BASE TABLE' ORDER BY table_name",
                               {database}, "MySQL list tables: ");
}

// The catalog finds a table by its exact name (`Users` beside `users`, a dot inside): the names
// are bound values and the server opens just that table's entry.
Names mysql_list_columns(const ConnectionParams& p, std::string_view database, std::string_view table) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  return prepared_first_column(c->get(),
                               "SELECT column_name FROM information_schema.columns WHERE table_schema = ? AND "
                               "table_name = ? ORDER BY ordinal_position",
                               {database, table}, "MySQL list columns: ");
}

Names mysql_primary_key(const ConnectionParams& p, std::string_view database, std::string_view table) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  return prepared_first_column(c->get(),
                               "SELECT column_name FROM information_schema.statistics WHERE table_schema = ? AND "
                               "table_name = ? AND index_name = 'PRIMARY' ORDER BY seq_in_index",
                               {database, table}, "MySQL primary key: ");
}

Result<std::uint64_t> mysql_count_rows(const ConnectionParams& p, std::string_view sql) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  MYSQL* m = c->get();
  const std::string prefix = "MySQL COUNT: ";
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return fail(statement_error(prefix, m, sql));
  Res r(mysql_use_result(m));
  if (!r) {
    if (mysql_field_count(m) != 0) return fail(prefix + error_text(m));
    drain_results(m);
    return fail("MySQL COUNT returned no row.");
  }
  MYSQL_ROW row = mysql_fetch_row(r.get());
  if (!row) {
    if (mysql_errno(m) != 0) return fail(prefix + error_text(m));
    r.reset();
    drain_results(m);
    return fail("MySQL COUNT returned no row.");
  }
  unsigned long* len = mysql_fetch_lengths(r.get());
  std::string text = row[0] ? std::string(row[0], len[0]) : std::string();
  r.reset();  // reads the rest of the result
  drain_results(m);
  if (!row[0]) return fail(prefix + "value is NULL, expected an unsigned integer");
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return fail(prefix + "value `" + text + "` is not an unsigned integer");
  return n;
}

Result<std::string> mysql_show_create(const ConnectionParams& p, std::string_view database, std::string_view table) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  MYSQL* m = c->get();
  const std::string prefix = "MySQL SHOW CREATE TABLE: ";
  auto sql = show_create_table_sql_mysql(database, table);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return fail(prefix + error_text(m));
  Res r(mysql_store_result(m));
  if (!r) {
    if (mysql_field_count(m) != 0) return fail(prefix + error_text(m));
    return fail(no_create_statement_text(table));
  }
  MYSQL_ROW row = mysql_fetch_row(r.get());
  // A table answers (name, statement); a view answers more columns, its statement still second.
  if (!row || mysql_num_fields(r.get()) < 2 || !row[1]) return fail(no_create_statement_text(table));
  unsigned long* len = mysql_fetch_lengths(r.get());
  auto done = finish_mysql_create_text(utf8_lossy(std::string_view(row[1], len[1])));
  if (!done) return fail(no_create_statement_text(table));
  return *done;
}

Result<std::uint64_t> mysql_execute(const ConnectionParams& p, std::string_view sql) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  MYSQL* m = c->get();
  const std::string prefix = "MySQL execute: ";
  if (auto st = strict_writes(m, prefix); !st) return fail(st.error());
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return fail(statement_error(prefix, m, sql));
  std::uint64_t last = 0;
  while (true) {
    Res r(mysql_use_result(m));
    if (r) {
      while (mysql_fetch_row(r.get())) {
      }
      if (mysql_errno(m) != 0) return fail(prefix + error_text(m));
      last = 0;  // the reply closing a result set carries no row count
    } else if (mysql_field_count(m) != 0) {
      return fail(prefix + error_text(m));
    } else {
      my_ulonglong n = mysql_affected_rows(m);
      last = n == static_cast<my_ulonglong>(-1) ? 0 : n;
      if (!mysql_more_results(m))
        if (std::string w = changed_value_warnings(m, mysql_warning_count(m)); !w.empty()) return fail(prefix + w);
    }
    r.reset();
    if (!mysql_more_results(m)) break;
    int rc = mysql_next_result(m);
    if (rc > 0) return fail(prefix + error_text(m));
    if (rc < 0) break;
  }
  return last;
}

namespace {

// One prepared statement with text values on an open connection.
Result<std::uint64_t> run_bound(MYSQL* m, std::string_view sql, const std::vector<std::string>& values) {
  const std::string prefix = "MySQL execute: ";
  Stmt stmt(mysql_stmt_init(m));
  if (!stmt) return fail(prefix + error_text(m));
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return fail(prefix + stmt_error_text(stmt.get()));
  std::vector<MYSQL_BIND> binds(values.size());
  std::vector<unsigned long> lengths(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
    lengths[i] = values[i].size();
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = const_cast<char*>(values[i].data());
    binds[i].buffer_length = lengths[i];
    binds[i].length = &lengths[i];
  }
  if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0)
    return fail(prefix + stmt_error_text(stmt.get()));
  if (mysql_stmt_execute(stmt.get()) != 0) return fail(prefix + stmt_error_text(stmt.get()));
  const my_ulonglong n = mysql_stmt_affected_rows(stmt.get());
  const int warnings = mysql_stmt_warning_count(stmt.get());
  if (std::string w = changed_value_warnings(m, warnings > 0 ? static_cast<unsigned>(warnings) : 0u); !w.empty())
    return fail(prefix + w);
  return n == static_cast<my_ulonglong>(-1) ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
}

}  // namespace

Result<std::uint64_t> mysql_execute_bound(const ConnectionParams& p, std::string_view sql,
                                          const std::vector<std::string>& values) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  if (auto st = strict_writes(c->get(), "MySQL execute: "); !st) return fail(st.error());
  return run_bound(c->get(), sql, values);
}

Result<std::uint64_t> mysql_execute_transaction(const ConnectionParams& p, const TxSource& next, const TxAfter& after) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  MYSQL* m = c->get();
  const std::string prefix = "MySQL execute: ";
  auto plain = [&](const char* sql) -> Status {
    if (mysql_query(m, sql) != 0) return fail(prefix + error_text(m));
    return {};
  };
  if (auto st = strict_writes(m, prefix); !st) return fail(st.error());
  if (auto st = plain("START TRANSACTION"); !st) return fail(st.error());
  std::uint64_t total = 0;
  while (auto statement = next()) {
    if (statement->refuse) {
      // Read inside the transaction, before anything is committed.
      std::string refusal;
      if (mysql_real_query(m, statement->text.data(), statement->text.size()) != 0) {
        refusal = prefix + error_text(m);
      } else if (Res r{mysql_store_result(m)}) {
        if (MYSQL_ROW row = mysql_fetch_row(r.get())) {
          unsigned long* len = mysql_fetch_lengths(r.get());
          std::vector<std::string> cells;
          for (unsigned i = 0; i < mysql_num_fields(r.get()); ++i) cells.push_back(cell_text(row[i], len[i]));
          refusal = statement->refuse(cells);
        }
      } else if (mysql_field_count(m) != 0) {
        refusal = prefix + error_text(m);
      }
      if (!refusal.empty()) {
        (void)plain("ROLLBACK");
        return fail(refusal);
      }
      if (!after(0)) {
        (void)plain("ROLLBACK");
        return fail("cancelled");
      }
      continue;
    }
    if (statement->tried_error && !plain("SAVEPOINT workdeck_try")) {
      (void)plain("ROLLBACK");
      return fail(prefix + error_text(m));
    }
    auto n = run_bound(m, statement->text, statement->values);
    if (!n && statement->tried_error) {
      *statement->tried_error = n.error();
      if (!plain("ROLLBACK TO SAVEPOINT workdeck_try")) {
        (void)plain("ROLLBACK");
        return fail(n.error());
      }
      n = std::uint64_t{0};
    }
    if (!n) {
      (void)plain("ROLLBACK");
      return fail(n.error());
    }
    total += *n;
    if (!after(*n)) {
      (void)plain("ROLLBACK");
      return fail("cancelled");
    }
  }
  if (auto st = plain("COMMIT"); !st) {
    (void)plain("ROLLBACK");
    return fail(st.error());
  }
  return total;
}

Result<QueryRows> mysql_query(const ConnectionParams& p, std::string_view sql, std::optional<std::size_t> cap) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  MYSQL* m = c->get();
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return fail(statement_error("MySQL query: ", m, sql));
  QueryRows out;
  Res r(mysql_use_result(m));
  if (!r) {
    if (mysql_field_count(m) != 0) return fail("MySQL query: " + error_text(m));
    drain_results(m);
    return out;
  }
  unsigned n = mysql_num_fields(r.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(r.get());
  out.columns.reserve(n);
  std::vector<bool> binary(n);
  for (unsigned i = 0; i < n; ++i) {
    out.columns.push_back(utf8_lossy(std::string_view(fields[i].name, fields[i].name_length)));
    binary[i] = is_binary_field(fields[i]);
  }
  if (!cap || *cap > 0) {
    while (MYSQL_ROW row = mysql_fetch_row(r.get())) {
      unsigned long* len = mysql_fetch_lengths(r.get());
      std::vector<std::string> cells;
      cells.reserve(n);
      for (unsigned i = 0; i < n; ++i)
        cells.push_back(!row[i] ? std::string() : binary[i] ? hex_text(row[i], len[i]) : cell_text(row[i], len[i]));
      out.rows.push_back(std::move(cells));
      if (cap && out.rows.size() >= *cap) break;
    }
    if (mysql_errno(m) != 0) return fail("MySQL row: " + error_text(m));
  }
  r.reset();  // the rows past the cap are read off the connection here
  drain_results(m);
  return out;
}

Status mysql_stream(const ConnectionParams& p, std::string_view sql, RowSink& sink) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  MYSQL* m = c->get();
  QueryStopArm armed;
  if (sink.stop) {
    // The server stops a statement on a KILL QUERY naming its connection, sent over another one.
    const unsigned long id = mysql_thread_id(m);
    if (!sink.stop->arm([p, id]() -> Status {
          auto killer = connect(p);
          if (!killer) return fail(killer.error());
          const std::string kill = "KILL QUERY " + std::to_string(id);
          if (mysql_real_query(killer->get(), kill.data(), kill.size()) != 0)
            return fail("MySQL stop: " + error_text(killer->get()));
          return {};
        }))
      return fail(kStatementStopped);
    armed.stop = sink.stop;
  }
  auto stopped = [&](std::string error) -> Status {
    if (sink.stop && sink.stop->requested()) return fail(kStatementStopped);
    return fail(std::move(error));
  };
  if (sink.read_only) {
    // Every transaction of the session is read-only, so a statement that commits implicitly (a
    // procedure's DDL) starts another read-only one; the connection takes one statement a query.
    for (const char* begin : {"SET SESSION TRANSACTION READ ONLY", "START TRANSACTION READ ONLY"})
      if (mysql_real_query(m, begin, std::strlen(begin)) != 0) return fail("MySQL query: " + error_text(m));
  }
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return stopped(statement_error("MySQL query: ", m, sql));
  // Unbuffered: each row is read off the socket as the sink asks for the next.
  Res r(mysql_use_result(m));
  if (!r) {
    if (mysql_field_count(m) != 0) return fail("MySQL query: " + error_text(m));
    const my_ulonglong affected = mysql_affected_rows(m);
    drain_results(m);
    if (sink.changed && affected != static_cast<my_ulonglong>(-1)) sink.changed(affected);
    if (sink.begin) sink.begin({});
    return {};
  }
  const unsigned n = mysql_num_fields(r.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(r.get());
  std::vector<std::string> columns;
  std::vector<bool> binary(n);
  for (unsigned i = 0; i < n; ++i) {
    columns.push_back(utf8_lossy(std::string_view(fields[i].name, fields[i].name_length)));
    binary[i] = is_binary_field(fields[i]);
  }
  bool go = !sink.begin || sink.begin(columns);
  StreamRow out;
  out.cells.resize(n);
  out.null.resize(n);
  while (go) {
    MYSQL_ROW row = mysql_fetch_row(r.get());
    if (!row) break;
    unsigned long* len = mysql_fetch_lengths(r.get());
    out.cells.resize(n);
    out.null.assign(n, 0);
    for (unsigned i = 0; i < n; ++i) {
      if (!row[i]) {
        out.cells[i].clear();
        out.null[i] = 1;
      } else if (binary[i]) {
        out.cells[i] = hex_text(row[i], len[i]);
      } else {
        out.cells[i] = cell_text(row[i], len[i]);
      }
    }
    go = sink.row(out);
  }
  if (go) {
    if (mysql_errno(m) != 0) return stopped("MySQL row: " + error_text(m));
    r.reset();
    drain_results(m);
    if (sink.stop && sink.stop->requested() && mysql_errno(m) != 0) return fail(kStatementStopped);
    return {};
  }
  // Stopped early: the rest of the result is not read; the connection is shut and dropped.
  mariadb_cancel(m);
  r.release();  // freeing would read the remaining rows first; closing the connection frees it
  return {};
}

}  // namespace wd::sql_pier::engine
