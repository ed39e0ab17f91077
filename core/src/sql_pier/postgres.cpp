// PostgreSQL through libpq. Results are read in text format, so every value comes back as the
// server prints it; booleans read "true"/"false" and float8/float4 follow the float text rule.
#include <charconv>
#include <cstdlib>
#include <memory>

#include <libpq-fe.h>

#include "common/text.hpp"
#include "sql_pier/client_libraries.hpp"
#include "sql_pier/driver.hpp"
#include "sql_pier/engines.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier::engine {

namespace {

constexpr Oid kBoolOid = 16;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

struct ConnFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFinish>;

struct ResClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Res = std::unique_ptr<PGresult, ResClear>;

std::string trimmed(const char* s) { return s ? std::string(trim(s)) : std::string(); }

// "ERROR: message" for a server error, else the library's own text.
std::string result_error(PGconn* c, const PGresult* r) {
  if (r) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (severity && primary) return std::string(severity) + ": " + primary;
    std::string msg = trimmed(PQresultErrorMessage(r));
    if (!msg.empty()) return msg;
  }
  std::string msg = trimmed(PQerrorMessage(c));
  return msg.empty() ? "unknown error" : msg;
}

// The failure of a caller's statement text. The extended protocol takes one statement per call
// and the server refuses a text of several before any of them runs; that refusal says so.
std::string statement_error(PGconn* c, const PGresult* r, std::string_view sql) {
  std::string server = result_error(c, r);
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (state && std::string_view(state) == "42601") {  // syntax_error
    std::size_t n = count_sql_statements(DbEngine::Postgres, sql);
    if (n > 1) return several_statements_text(n) + " (" + server + ")";
  }
  return server;
}

Result<Conn> connect(const ConnectionParams& p) {
  auto cfg = pg_config(p);
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : cfg) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname = 0: a database name is only ever a name, never a connection string.
  if (auto st = open_client_library(postgres_library(), "PostgreSQL connect: "); !st) return fail(st.error());
  Conn conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn) return fail("PostgreSQL connect: out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) return fail("PostgreSQL connect: " + trimmed(PQerrorMessage(conn.get())));
  return conn;
}

// Runs one statement with text parameters; a failure gives prefix + the server's message.
Result<Res> exec(PGconn* c, std::string_view sql, const std::vector<std::string_view>& params, const std::string& prefix) {
  std::string text(sql);
  std::vector<std::string> owned(params.begin(), params.end());
  std::vector<const char*> values;
  for (const auto& s : owned) values.push_back(s.c_str());
  Res r(PQexecParams(c, text.c_str(), static_cast<int>(values.size()), nullptr, values.empty() ? nullptr : values.data(),
                     nullptr, nullptr, 0));
  if (!r) return fail(prefix + result_error(c, nullptr));
  auto st = PQresultStatus(r.get());
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) return fail(prefix + statement_error(c, r.get(), sql));
  return r;
}

// The server's text of one value, with booleans as "true"/"false" and floats by the float rule.
std::string convert_text(const char* v, std::size_t len, Oid type) {
  switch (type) {
    case kBoolOid: return len > 0 && v[0] == 't' ? "true" : "false";
    case kFloat8Oid: {
      double d = 0;
      auto [ptr, ec] = std::from_chars(v, v + len, d);
      if (ec == std::errc() && ptr == v + len) return float_text(d);
      break;  // "NaN", "Infinity": the server's text
    }
    case kFloat4Oid: {
      float f = 0;
      auto [ptr, ec] = std::from_chars(v, v + len, f);
      if (ec == std::errc() && ptr == v + len) return float_text(f);
      break;
    }
    default: break;
  }
  return std::string(v, len);
}

std::string value_text(const PGresult* r, int row, int col, Oid type) {
  if (PQgetisnull(r, row, col)) return {};
  return convert_text(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)), type);
}

// Splits one line of COPY text output into its values: tab-separated, "\N" for NULL, backslash
// escapes decoded.
void parse_copy_line(std::string_view line, const std::vector<Oid>& types, std::vector<std::string>& cells,
                     std::string& scratch) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::size_t col = 0, pos = 0;
  while (col < types.size()) {
    std::size_t end = line.find('\t', pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view field = line.substr(pos, end - pos);
    if (field == "\\N") {
      cells.emplace_back();
    } else if (field.find('\\') == std::string_view::npos) {
      cells.push_back(convert_text(field.data(), field.size(), types[col]));
    } else {
      scratch.clear();
      for (std::size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c != '\\' || i + 1 >= field.size()) {
          scratch += c;
          continue;
        }
        char n = field[++i];
        switch (n) {
          case 'b': scratch += '\b'; break;
          case 'f': scratch += '\f'; break;
          case 'n': scratch += '\n'; break;
          case 'r': scratch += '\r'; break;
          case 't': scratch += '\t'; break;
          case 'v': scratch += '\v'; break;
          default: scratch += n; break;
        }
      }
      cells.push_back(convert_text(scratch.data(), scratch.size(), types[col]));
    }
    ++col;
    pos = end + 1;
  }
}

Names first_column(PGconn* c, std::string_view sql, const std::vector<std::string_view>& params, const std::string& prefix) {
  auto r = exec(c, sql, params, prefix);
  if (!r) return fail(r.error());
  return first_column_texts(r->get());
}

}  // namespace

std::vector<std::string> first_column_texts(const PGresult* r) {
  std::vector<std::string> out;
  int n = PQntuples(r);
  out.reserve(static_cast<std::size_t>(n));
  if (PQnfields(r) < 1) return out;
  for (int i = 0; i < n; ++i) out.push_back(value_text(r, i, 0, PQftype(r, 0)));
  return out;
}

Status pg_ping(const ConnectionParams& p) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  Res r(PQexec(c->get(), "SELECT 1"));
  auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_TUPLES_OK) return fail("PostgreSQL ping: " + result_error(c->get(), r.get()));
  return {};
}

Names pg_list_databases(const ConnectionParams& p) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  return first_column(c->get(), "SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY datname", {},
                      "PostgreSQL list databases: ");
}

Names pg_list_tables(const ConnectionParams& p) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  return first_column(c->get(),
                      "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' AND "
                      "table_type = 'BASE TABLE' ORDER BY table_name",
                      {}, "PostgreSQL list tables: ");
}

Names pg_list_columns(const ConnectionParams& p, std::string_view table) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  return first_column(c->get(),
                      "SELECT column_name FROM information_schema.columns WHERE table_schema = 'public' AND "
                      "table_name = $1 ORDER BY ordinal_position",
                      {table}, "PostgreSQL list columns: ");
}

Names pg_primary_key(const ConnectionParams& p, std::string_view table) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  // The name goes to the server as a quoted identifier, so the ::regclass cast finds exactly that
  // table ("Users" beside users, a dot or a quote inside the name), along the search path like
  // the statements that use the keys. A name that names no table is the server's error.
  const std::string quoted = quote_ident(DbEngine::Postgres, table);
  return first_column(c->get(),
                      "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
                      "a.attnum = ANY (i.indkey) WHERE i.indrelid = $1::regclass AND i.indisprimary ORDER BY "
                      "array_position(i.indkey, a.attnum)",
                      {quoted}, "PostgreSQL primary key: ");
}

Result<std::uint64_t> pg_count_rows(const ConnectionParams& p, std::string_view sql) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  const std::string prefix = "PostgreSQL COUNT: ";
  auto r = exec(c->get(), sql, {}, prefix);
  if (!r) return fail(r.error());
  if (PQntuples(r->get()) != 1 || PQnfields(r->get()) < 1)
    return fail(prefix + "query returned an unexpected number of rows");
  if (PQgetisnull(r->get(), 0, 0)) return fail(prefix + "column 0 is NULL, expected an integer");
  std::string_view v(PQgetvalue(r->get(), 0, 0), static_cast<std::size_t>(PQgetlength(r->get(), 0, 0)));
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size())
    return fail(prefix + "column 0 `" + std::string(v) + "` is not a 64-bit integer");
  return n < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(n);
}

Result<std::string> pg_show_create(const ConnectionParams& p, std::string_view table) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  const std::string prefix = "PostgreSQL schema: ";
  // The columns of the base table of that exact name in schema public, each type written by the
  // server itself (modifiers, array brackets, user types by name, qualified when off the path).
  // Identity columns came with version 10, generated columns with version 12.
  const int version = PQserverVersion(c->get());
  const std::string identity = version >= 100000 ? "a.attidentity::text" : "''";
  const std::string generated = version >= 120000 ? "a.attgenerated::text" : "''";
  const std::string columns_sql =
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, pg_get_expr(d.adbin, d.adrelid), " +
      identity + ", " + generated +
      ", EXISTS (SELECT 1 FROM pg_depend dep JOIN pg_class s ON s.oid = dep.objid AND s.relkind = 'S' WHERE "
      "dep.classid = 'pg_class'::regclass AND dep.refclassid = 'pg_class'::regclass AND dep.refobjid = c.oid AND "
      "dep.refobjsubid = a.attnum AND dep.deptype = 'a') FROM pg_class c JOIN pg_namespace n ON n.oid = "
      "c.relnamespace JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped LEFT JOIN "
      "pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum WHERE n.nspname = 'public' AND c.relname = $1 AND "
      "c.relkind IN ('r', 'p') ORDER BY a.attnum";
  auto r = exec(c->get(), columns_sql, {table}, prefix);
  if (!r) return fail(r.error());
  const PGresult* res = r->get();
  int n = PQntuples(res);
  if (n == 0) return fail(no_create_statement_text(table));
  auto flag = [&](int row, int col) {
    const char* v = PQgetvalue(res, row, col);
    return v && v[0] ? v[0] : '\0';
  };
  std::vector<PgColumnDef> cols;
  for (int i = 0; i < n; ++i) {
    PgColumnDef col;
    col.name = PQgetvalue(res, i, 0);
    col.type = PQgetvalue(res, i, 1);
    col.not_null = flag(i, 2) == 't';
    if (!PQgetisnull(res, i, 3)) col.default_value = PQgetvalue(res, i, 3);
    col.identity = flag(i, 4);
    col.generated = flag(i, 5);
    col.owns_sequence = flag(i, 6) == 't';
    cols.push_back(std::move(col));
  }
  auto keys = first_column(c->get(),
                           "SELECT a.attname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace JOIN "
                           "pg_index i ON i.indrelid = c.oid AND i.indisprimary JOIN pg_attribute a ON a.attrelid = "
                           "c.oid AND a.attnum = ANY (i.indkey) WHERE n.nspname = 'public' AND c.relname = $1 AND "
                           "c.relkind IN ('r', 'p') ORDER BY array_position(i.indkey, a.attnum)",
                           {table}, prefix);
  if (!keys) return fail(keys.error());
  return pg_create_table_text(table, cols, *keys);
}

Result<std::uint64_t> pg_execute(const ConnectionParams& p, std::string_view sql) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  auto r = exec(c->get(), sql, {}, "PostgreSQL execute: ");
  if (!r) return fail(r.error());
  const char* n = PQcmdTuples(r->get());
  if (!n || !*n) return std::uint64_t{0};
  return std::strtoull(n, nullptr, 10);
}

Result<std::uint64_t> pg_execute_bound(const ConnectionParams& p, std::string_view sql,
                                       const std::vector<std::string>& values) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  std::vector<std::string_view> params(values.begin(), values.end());
  auto r = exec(c->get(), sql, params, "PostgreSQL execute: ");
  if (!r) return fail(r.error());
  const char* n = PQcmdTuples(r->get());
  if (!n || !*n) return std::uint64_t{0};
  return std::strtoull(n, nullptr, 10);
}

Result<std::uint64_t> pg_execute_transaction(const ConnectionParams& p, const TxSource& next, const TxAfter& after) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  PGconn* conn = c->get();
  const std::string prefix = "PostgreSQL execute: ";
  auto rollback = [&] { (void)exec(conn, "ROLLBACK", {}, prefix); };
  if (auto r = exec(conn, "BEGIN", {}, prefix); !r) return fail(r.error());
  std::uint64_t total = 0;
  while (auto statement = next()) {
    std::vector<std::string_view> params(statement->values.begin(), statement->values.end());
    if (statement->tried_error) {
      if (auto sp = exec(conn, "SAVEPOINT workdeck_try", {}, prefix); !sp) {
        rollback();
        return fail(sp.error());
      }
    }
    auto r = exec(conn, statement->text, params, prefix);
    if (!r && statement->tried_error) {
      *statement->tried_error = r.error();
      if (auto back = exec(conn, "ROLLBACK TO SAVEPOINT workdeck_try", {}, prefix); !back) {
        rollback();
        return fail(r.error());
      }
      if (!after(0)) {
        rollback();
        return fail("cancelled");
      }
      continue;
    }
    if (!r) {
      rollback();
      return fail(r.error());
    }
    if (statement->refuse) {
      if (PQntuples(r->get()) > 0) {
        std::vector<std::string> cells;
        for (int j = 0; j < PQnfields(r->get()); ++j)
          cells.emplace_back(PQgetvalue(r->get(), 0, j), static_cast<std::size_t>(PQgetlength(r->get(), 0, j)));
        if (std::string refusal = statement->refuse(cells); !refusal.empty()) {
          rollback();
          return fail(refusal);
        }
      }
    }
    const char* n = PQcmdTuples(r->get());
    const std::uint64_t affected = (n && *n && !statement->refuse) ? std::strtoull(n, nullptr, 10) : 0;
    total += affected;
    if (!after(affected)) {
      rollback();
      return fail("cancelled");
    }
  }
  if (auto r = exec(conn, "COMMIT", {}, prefix); !r) {
    rollback();
    return fail(r.error());
  }
  return total;
}

namespace {

// A statement that returns rows is streamed with COPY ... TO STDOUT, the server's fastest way to
// send rows as text. The statement is first prepared on its own: only a single statement that the
// server has parsed is wrapped, and a line break before the closing parenthesis keeps a trailing
// line comment from swallowing it. None when the statement cannot be streamed this way (the
// caller then runs it as a plain query); errors met while rows stream are the query's errors.
std::optional<Result<QueryRows>> pg_query_copy(PGconn* conn, const std::string& sql, std::optional<std::size_t> cap) {
  const std::string prefix = "PostgreSQL query: ";
  Res prepared(PQprepare(conn, "", sql.c_str(), 0, nullptr));
  if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return std::nullopt;
  Res desc(PQdescribePrepared(conn, ""));
  if (!desc || PQresultStatus(desc.get()) != PGRES_COMMAND_OK || PQnfields(desc.get()) == 0) return std::nullopt;
  QueryRows out;
  std::vector<Oid> types;
  for (int j = 0; j < PQnfields(desc.get()); ++j) {
    out.columns.emplace_back(PQfname(desc.get(), j));
    types.push_back(PQftype(desc.get(), j));
  }
  std::string copy = "COPY (\n" + sql + "\n) TO STDOUT";
  Res started(PQexec(conn, copy.c_str()));
  if (!started) return std::nullopt;
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    // Refused while being parsed or analysed (syntax, a statement COPY does not take): nothing ran.
    const char* state = PQresultErrorField(started.get(), PG_DIAG_SQLSTATE);
    std::string_view cls = state ? std::string_view(state).substr(0, 2) : std::string_view();
    if (cls == "42" || cls == "0A") return std::nullopt;
    return Result<QueryRows>(fail(prefix + result_error(conn, started.get())));
  }
  std::string scratch;
  char* buf = nullptr;
  int len;
  while ((len = PQgetCopyData(conn, &buf, 0)) > 0) {
    if (!cap || out.rows.size() < *cap) {
      auto& cells = out.rows.emplace_back();
      cells.reserve(types.size());
      parse_copy_line(std::string_view(buf, static_cast<std::size_t>(len)), types, cells, scratch);
      while (cells.size() < types.size()) cells.emplace_back();
    }
    PQfreemem(buf);
  }
  std::string error;
  if (len == -2) error = result_error(conn, nullptr);
  while (PGresult* raw = PQgetResult(conn)) {
    Res res(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && error.empty()) error = result_error(conn, raw);
  }
  if (!error.empty()) return Result<QueryRows>(fail(prefix + error));
  return Result<QueryRows>(std::move(out));
}

}  // namespace

Result<QueryRows> pg_query(const ConnectionParams& p, std::string_view sql, std::optional<std::size_t> cap) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  PGconn* conn = c->get();
  const std::string prefix = "PostgreSQL query: ";
  std::string text(sql);
  if (auto streamed = pg_query_copy(conn, text, cap)) return std::move(*streamed);
  // Rows are taken one at a time as they arrive, so turning them into text overlaps with the
  // server producing the next ones, and no second copy of the whole result is held.
  if (!PQsendQueryParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
    return fail(prefix + result_error(conn, nullptr));
  PQsetSingleRowMode(conn);
  QueryRows out;
  std::vector<Oid> types;
  bool described = false;
  std::string error;
  while (PGresult* raw = PQgetResult(conn)) {
    Res res(raw);
    auto st = PQresultStatus(raw);
    if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
      if (!described && error.empty()) {
        described = true;
        int ncols = PQnfields(raw);
        out.columns.reserve(static_cast<std::size_t>(ncols));
        for (int j = 0; j < ncols; ++j) {
          out.columns.emplace_back(PQfname(raw, j));
          types.push_back(PQftype(raw, j));
        }
      }
      if (st == PGRES_SINGLE_TUPLE && error.empty() && (!cap || out.rows.size() < *cap)) {
        auto& cells = out.rows.emplace_back();
        cells.reserve(types.size());
        for (int j = 0; j < static_cast<int>(types.size()); ++j)
          cells.push_back(value_text(raw, 0, j, types[static_cast<std::size_t>(j)]));
      }
    } else if (st != PGRES_COMMAND_OK && error.empty()) {
      error = statement_error(conn, raw, text);
    }
  }
  if (!error.empty()) return fail(prefix + error);
  return out;
}

namespace {

// Splits one COPY text line into the row record, telling NULL ("\\N") apart.
void copy_line_to_row(std::string_view line, const std::vector<Oid>& types, StreamRow& row, std::string& scratch) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const std::size_t n = types.size();
  row.cells.resize(n);
  row.null.assign(n, 0);
  std::size_t pos = 0;
  for (std::size_t col = 0; col < n; ++col) {
    if (pos > line.size()) {  // a short line: the missing cells are empty
      row.cells[col].clear();
      continue;
    }
    std::size_t end = line.find('\t', pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view field = line.substr(pos, end - pos);
    pos = end + 1;
    if (field == "\\N") {
      row.cells[col].clear();
      row.null[col] = 1;
      continue;
    }
    if (field.find('\\') == std::string_view::npos) {
      if (types[col] == kBoolOid || types[col] == kFloat4Oid || types[col] == kFloat8Oid)
        row.cells[col] = convert_text(field.data(), field.size(), types[col]);
      else
        row.cells[col].assign(field.data(), field.size());
      continue;
    }
    scratch.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
      char c = field[i];
      if (c != '\\' || i + 1 >= field.size()) {
        scratch += c;
        continue;
      }
      char e = field[++i];
      switch (e) {
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'v': scratch += '\v'; break;
        default: scratch += e; break;
      }
    }
    row.cells[col] = convert_text(scratch.data(), scratch.size(), types[col]);
  }
}

// Asks the server to stop the running statement and reads what is left of its replies.
void cancel_running(PGconn* conn) {
  if (PGcancel* cancel = PQgetCancel(conn)) {
    char err[256];
    PQcancel(cancel, err, sizeof err);
    PQfreeCancel(cancel);
  }
}

}  // namespace

static Status pg_stream_on(PGconn* conn, const std::string& prefix, std::string_view sql, RowSink& sink);

Status pg_stream(const ConnectionParams& p, std::string_view sql, RowSink& sink) {
  auto c = connect(p);
  if (!c) return fail(c.error());
  PGconn* conn = c->get();
  const std::string prefix = "PostgreSQL query: ";
  QueryStopArm armed;
  if (sink.stop) {
    // The cancel object is the connection's key, usable from any thread while the reader waits.
    std::shared_ptr<PGcancel> cancel(PQgetCancel(conn), [](PGcancel* k) {
      if (k) PQfreeCancel(k);
    });
    if (!sink.stop->arm([cancel]() -> Status {
          if (!cancel) return fail("PostgreSQL cancel: no cancel key");
          char err[256] = {};
          if (!PQcancel(cancel.get(), err, sizeof err)) return fail("PostgreSQL cancel: " + trimmed(err));
          return {};
        }))
      return fail(kStatementStopped);
    armed.stop = sink.stop;
  }
  // A statement stopped on the server ends with the server's "canceling statement" error.
  auto stopped = [&](Status st) -> Status {
    if (!st && sink.stop && sink.stop->requested()) return fail(kStatementStopped);
    return st;
  };
  if (sink.read_only) {
    // One statement only goes out (extended protocol), so it cannot end the transaction itself.
    Res begun(PQexec(conn, "BEGIN READ ONLY"));
    if (!begun || PQresultStatus(begun.get()) != PGRES_COMMAND_OK) return fail(prefix + result_error(conn, begun.get()));
    Status st = pg_stream_on(conn, prefix, sql, sink);
    Res ended(PQexec(conn, "ROLLBACK"));
    return stopped(std::move(st));
  }
  return stopped(pg_stream_on(conn, prefix, sql, sink));
}

static Status pg_stream_on(PGconn* conn, const std::string& prefix, std::string_view sql, RowSink& sink) {
  const std::string text(sql);
  std::vector<Oid> types;
  std::vector<std::string> columns;
  StreamRow row;
  std::string scratch;
  // COPY ... TO STDOUT sends rows as text at the server's full speed. Only a single statement the
  // server has parsed is wrapped; anything else runs as a plain query in single-row mode.
  bool use_copy = false;
  {
    Res prepared(PQprepare(conn, "", text.c_str(), 0, nullptr));
    if (prepared && PQresultStatus(prepared.get()) == PGRES_COMMAND_OK) {
      Res desc(PQdescribePrepared(conn, ""));
      if (desc && PQresultStatus(desc.get()) == PGRES_COMMAND_OK && PQnfields(desc.get()) > 0) {
        for (int j = 0; j < PQnfields(desc.get()); ++j) {
          columns.emplace_back(PQfname(desc.get(), j));
          types.push_back(PQftype(desc.get(), j));
        }
        use_copy = true;
      }
    }
  }
  if (use_copy) {
    // Inside a transaction (a read-only re-read) a COPY the server refuses (of a SHOW, an EXPLAIN)
    // would end it: the attempt is made under a savepoint that the plain query falls back to.
    const bool in_transaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
    if (in_transaction) Res(PQexec(conn, "SAVEPOINT workdeck_copy"));
    const std::string copy = "COPY (\n" + text + "\n) TO STDOUT";
    Res started(PQexec(conn, copy.c_str()));
    if (started && PQresultStatus(started.get()) == PGRES_COPY_OUT) {
      bool go = !sink.begin || sink.begin(columns);
      char* buf = nullptr;
      int len = 0;
      while (go && (len = PQgetCopyData(conn, &buf, 0)) > 0) {
        copy_line_to_row(std::string_view(buf, static_cast<std::size_t>(len)), types, row, scratch);
        PQfreemem(buf);
        go = sink.row(row);
      }
      if (!go) {
        cancel_running(conn);
        while ((len = PQgetCopyData(conn, &buf, 0)) > 0) PQfreemem(buf);
        while (PGresult* raw = PQgetResult(conn)) PQclear(raw);
        return {};
      }
      std::string error;
      if (len == -2) error = result_error(conn, nullptr);
      while (PGresult* raw = PQgetResult(conn)) {
        Res res(raw);
        if (PQresultStatus(raw) != PGRES_COMMAND_OK && error.empty()) error = result_error(conn, raw);
      }
      if (!error.empty()) return fail(prefix + error);
      return {};
    }
    if (started) {
      const char* state = PQresultErrorField(started.get(), PG_DIAG_SQLSTATE);
      std::string_view cls = state ? std::string_view(state).substr(0, 2) : std::string_view();
      if (cls != "42" && cls != "0A") return fail(prefix + result_error(conn, started.get()));
    }
    if (in_transaction) Res(PQexec(conn, "ROLLBACK TO SAVEPOINT workdeck_copy"));
    columns.clear();
    types.clear();
  }
  if (!PQsendQueryParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
    return fail(prefix + result_error(conn, nullptr));
  PQsetSingleRowMode(conn);
  bool described = false;
  bool go = true;
  std::string error;
  while (PGresult* raw = PQgetResult(conn)) {
    Res res(raw);
    const auto st = PQresultStatus(raw);
    if ((st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) && error.empty() && go) {
      if (!described) {
        described = true;
        for (int j = 0; j < PQnfields(raw); ++j) {
          columns.emplace_back(PQfname(raw, j));
          types.push_back(PQftype(raw, j));
        }
        go = !sink.begin || sink.begin(columns);
      }
      if (st == PGRES_SINGLE_TUPLE && go) {
        const std::size_t n = types.size();
        row.cells.resize(n);
        row.null.assign(n, 0);
        for (std::size_t j = 0; j < n; ++j) {
          const int col = static_cast<int>(j);
          if (PQgetisnull(raw, 0, col)) {
            row.cells[j].clear();
            row.null[j] = 1;
          } else {
            row.cells[j] = convert_text(PQgetvalue(raw, 0, col), static_cast<std::size_t>(PQgetlength(raw, 0, col)),
                                        types[j]);
          }
        }
        go = sink.row(row);
        if (!go) cancel_running(conn);
      }
    } else if (st == PGRES_COMMAND_OK && !described && error.empty() && go) {
      // INSERT, UPDATE, DELETE and the like name the rows they changed; other commands do not.
      const char* n = PQcmdTuples(raw);
      if (n && *n && sink.changed) sink.changed(std::strtoull(n, nullptr, 10));
    } else if (st != PGRES_COMMAND_OK && st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && error.empty() && go) {
      error = statement_error(conn, raw, text);
    }
  }
  if (!error.empty()) return fail(prefix + error);
  if (!described && go && sink.begin) sink.begin({});
  return {};
}

}  // namespace wd::sql_pier::engine
