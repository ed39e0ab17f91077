/*
 * Routes each database operation to the MySQL, PostgreSQL or SQL Server engine named by the
 * connection record. Operations that take a database first put it into a copy of the record, so
 * the caller's record stays unchanged and calls share nothing through it. SQL Server calls also
 * pass through a frame that sets up the client library before the engine runs. Row queries and
 * transactions are layered: the convenience forms build their SQL or adapt their callbacks, then
 * hand over to the general form.
 */
#include "sql_pier/driver.hpp"

#include "sql_pier/engines.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier {

namespace {

// Frame step 1: the operation's database replaces the record's, also when it is empty.
ConnectionParams with_database(const ConnectionParams& params, std::string_view database) {
  // An empty name is stored as a present but empty value, so it does not fall back to the record's
  // database. With "sales" in the record and "" passed, pg_config ends up with "postgres" and
  // mysql_opts with no database.
  ConnectionParams copy = params;
  copy.database = std::string(database);
  return copy;
}

// Absent and empty mean the same here: no database named. The presence test comes first because
// reading an empty optional is undefined.
bool has_database(const ConnectionParams& p) { return p.database && !p.database->empty(); }

// A SQL Server operation first needs the client library set up; its failure text is passed on.
template <class F>
auto mssql_frame(F&& body) -> decltype(body()) {
  // On failure the body never runs, so no SQL Server call is made without the set-up. The return
  // type is taken from the body, which lets one frame serve both Status and each Result type; the
  // failure converts to whichever it is.
  if (auto rt = engine::build_runtime(); !rt) return fail(rt.error());
  return body();
}

}  // namespace

// The brackets only delimit the address in a URL and are not part of it: "[::1]" has 5 characters
// and becomes the 3 characters "::1". The size test leaves "[]" as it is, since stripping it would
// give an empty host.
MysqlOptions mysql_opts(const ConnectionParams& params) {
  MysqlOptions o;
  o.host = params.host;
  // A bracketed IPv6 address as written in a URL host.
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
  o.port = params.port;
  o.user = params.user;
  o.password = params.password;
  if (has_database(params)) o.database = *params.database;
  return o;
}

// All values are text, because libpq takes its parameters as strings; the port and the time-out
// are converted here. The database is always named, since libpq would otherwise use the user's
// name as the database. The fixed client encoding makes the server convert text to UTF-8 whatever
// the encoding of the database.
std::vector<std::pair<std::string, std::string>> pg_config(const ConnectionParams& params) {
  return {
      {"host", params.host},
      {"port", std::to_string(params.port)},
      {"user", params.user},
      {"password", params.password},
      {"dbname", has_database(params) ? *params.database : std::string("postgres")},
      {"sslmode", "disable"},
      {"gssencmode", "disable"},
      {"connect_timeout", std::to_string(kConnectTimeoutSeconds)},
      {"client_encoding", "UTF8"},
  };
}

Status test_connection(const ConnectionParams& params) {
  switch (params.engine) {
    case DbEngine::Mysql: return engine::mysql_ping(params);
    case DbEngine::Postgres: return engine::pg_ping(params);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_ping(params); });
  }
  // Reached only when the engine value matches no enumerator. Without a default case in the
  // switch, a compiler can warn about an engine that was added but not handled; the same holds for
  // the other switches here.
  return fail("unknown engine");
}

Result<std::vector<std::string>> list_databases(const ConnectionParams& params) {
  switch (params.engine) {
    case DbEngine::Mysql: return engine::mysql_list_databases(params);
    case DbEngine::Postgres: return engine::pg_list_databases(params);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_list_databases(params); });
  }
  return fail("unknown engine");
}

// MySQL receives the database name as an argument as well as in the record. The other two engines
// get it only through `p`, so for them the connection decides which database is listed.
Result<std::vector<std::string>> list_tables(const ConnectionParams& params, std::string_view database) {
  auto p = with_database(params, database);
  switch (p.engine) {
    case DbEngine::Mysql: return engine::mysql_list_tables(p, database);
    case DbEngine::Postgres: return engine::pg_list_tables(p);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_list_tables(p); });
  }
  return fail("unknown engine");
}

Result<std::vector<std::string>> list_columns(const ConnectionParams& params, std::string_view database,
                                              std::string_view table) {
  auto p = with_database(params, database);
  switch (p.engine) {
    case DbEngine::Mysql: return engine::mysql_list_columns(p, database, table);
    case DbEngine::Postgres: return engine::pg_list_columns(p, table);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_list_columns(p, table); });
  }
  return fail("unknown engine");
}

Result<std::vector<std::string>> primary_key_columns(const ConnectionParams& params, std::string_view database,
                                                     std::string_view table) {
  auto p = with_database(params, database);
  switch (p.engine) {
    case DbEngine::Mysql: return engine::mysql_primary_key(p, database, table);
    case DbEngine::Postgres: return engine::pg_primary_key(p, table);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_primary_key(p, table); });
  }
  return fail("unknown engine");
}

Result<std::uint64_t> count_rows(const ConnectionParams& params, std::string_view database, std::string_view sql) {
  auto p = with_database(params, database);
  switch (p.engine) {
    case DbEngine::Mysql: return engine::mysql_count_rows(p, sql);
    case DbEngine::Postgres: return engine::pg_count_rows(p, sql);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_count_rows(p, sql); });
  }
  return fail("unknown engine");
}

// The statement depends on the engine, so it is built from the record's engine before count_rows
// chooses the same engine to run it. The built text lives until the end of the full expression, so
// the view passed on stays valid during the call.
Result<std::uint64_t> count_rows_for_view(const ConnectionParams& params, std::string_view database,
                                          std::string_view table) {
  return count_rows(params, database, count_rows_for_view_sql(params.engine, database, table));
}

Result<std::string> show_create_table(const ConnectionParams& params, std::string_view database,
                                      std::string_view table) {
  auto p = with_database(params, database);
  switch (p.engine) {
    case DbEngine::Mysql: return engine::mysql_show_create(p, database, table);
    case DbEngine::Postgres: return engine::pg_show_create(p, table);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_show_create(p, table); });
  }
  return fail("unknown engine");
}

Result<std::uint64_t> execute_sql(const ConnectionParams& params, std::string_view database, std::string_view sql) {
  auto p = with_database(params, database);
  switch (p.engine) {
    case DbEngine::Mysql: return engine::mysql_execute(p, sql);
    case DbEngine::Postgres: return engine::pg_execute(p, sql);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_execute(p, sql); });
  }
  return fail("unknown engine");
}

// MySQL and PostgreSQL receive text and values separately. `sql` has to be built for the same
// engine as the record, because the SQL Server branch passes on the text alone.
Result<std::uint64_t> execute_bound(const ConnectionParams& params, std::string_view database, const BoundSql& sql) {
  const ConnectionParams p = with_database(params, database);
  switch (p.engine) {
    case DbEngine::Mysql: return engine::mysql_execute_bound(p, sql.text, sql.values);
    case DbEngine::Postgres: return engine::pg_execute_bound(p, sql.text, sql.values);
    case DbEngine::SqlServer:
      // Values are already literals in the text.
      return mssql_frame([&] { return engine::mssql_execute(p, sql.text); });
  }
  return fail("unknown engine");
}

// Adapts plain statements to the checked form, so that there is a single transaction path. An
// empty `after` may be passed; the checked form handles it.
Result<std::uint64_t> execute_bound_transaction(const ConnectionParams& params, std::string_view database,
                                                const std::function<std::optional<BoundSql>()>& next,
                                                const std::function<bool(std::uint64_t)>& after) {
  return execute_checked_transaction(
      params, database,
      [&]() -> std::optional<TxStep> {
        auto sql = next();
        if (!sql) return std::nullopt;
        // An empty `refuse` and a null `tried_error` mark the step as a plain statement: its rows
        // are not examined, and its failure ends the transaction.
        return TxStep{std::move(*sql), {}, nullptr};
      },
      after);
}

// Wraps the caller's callbacks in the engine's types and lets the engine pull one step at a time,
// so a long list of statements need not be in memory at once. `next` must hold a function, since
// calling an empty std::function throws.
Result<std::uint64_t> execute_checked_transaction(const ConnectionParams& params, std::string_view database,
                                                  const std::function<std::optional<TxStep>()>& next,
                                                  const std::function<bool(std::uint64_t)>& after) {
  const ConnectionParams p = with_database(params, database);
  engine::TxSource source = [&]() -> std::optional<engine::TxStatement> {
    auto step = next();
    if (!step) return std::nullopt;
    // The step is local to this call and not used again, so its text, values and check are moved.
    // `tried_error` is copied as a plain pointer: the string it points to belongs to the caller
    // and has to outlive the transaction.
    return engine::TxStatement{std::move(step->sql.text), std::move(step->sql.values), std::move(step->refuse),
                               step->tried_error};
  };
  // Without an `after` callback each statement is accepted, so only a failure or a refused check
  // can roll the transaction back.
  engine::TxAfter each = [&](std::uint64_t n) { return after ? after(n) : true; };
  switch (p.engine) {
    case DbEngine::Mysql: return engine::mysql_execute_transaction(p, source, each);
    case DbEngine::Postgres: return engine::pg_execute_transaction(p, source, each);
    case DbEngine::SqlServer: return mssql_frame([&] { return engine::mssql_execute_transaction(p, source, each); });
  }
  return fail("unknown engine");
}

Result<QueryRows> mysql_query_rows(const ConnectionParams& params, std::string_view database, std::string_view sql,
                                   std::optional<std::size_t> cap) {
  return engine::mysql_query(with_database(params, database), sql, cap);
}

Result<QueryRows> pg_query_rows(const ConnectionParams& params, std::string_view database, std::string_view sql,
                                std::optional<std::size_t> cap) {
  return engine::pg_query(with_database(params, database), sql, cap);
}

// The copy is made before the frame so that the lambda can refer to it; it lives until the engine
// has returned.
Result<QueryRows> mssql_query_rows(const ConnectionParams& params, std::string_view database, std::string_view sql,
                                   std::optional<std::size_t> cap) {
  auto p = with_database(params, database);
  return mssql_frame([&] { return engine::mssql_query(p, sql, cap); });
}

// Switches on the original record, as the engine is the same in the copy, and leaves replacing the
// database to the reader it calls. An absent `cap` sets no bound on the rows read into memory.
Result<QueryRows> query_rows(const ConnectionParams& params, std::string_view database, std::string_view sql,
                             std::optional<std::size_t> cap) {
  switch (params.engine) {
    case DbEngine::Mysql: return mysql_query_rows(params, database, sql, cap);
    case DbEngine::Postgres: return pg_query_rows(params, database, sql, cap);
    case DbEngine::SqlServer: return mssql_query_rows(params, database, sql, cap);
  }
  return fail("unknown engine");
}

// The limit is part of the SQL text, so the server does the bounding and no `cap` is needed on the
// reading side.
Result<QueryRows> run_query(const ConnectionParams& params, std::string_view database, std::string_view table,
                            std::uint64_t limit) {
  return query_rows(params, database, run_query_sql(params.engine, database, table, limit), std::nullopt);
}

// Asks for a single row, so the cost of the answer does not grow with the rows returned: a table
// of 500 rows sends back one and answers false, an empty one sends none and answers true. A failed
// query stays an error and is not taken for an empty table.
Result<bool> probe_query(const ConnectionParams& params, std::string_view database, std::string_view table) {
  auto rows = run_query(params, database, table, 1);
  if (!rows) return fail(rows.error());
  return rows->rows.empty();
}

// Rows go straight to the caller's sink and are not collected here, which suits results too large
// for query_rows. The sink is used by reference and has to stay alive until the call returns.
Status stream_query(const ConnectionParams& params, std::string_view database, std::string_view sql, RowSink& sink) {
  switch (params.engine) {
    case DbEngine::Mysql: return engine::mysql_stream(with_database(params, database), sql, sink);
    case DbEngine::Postgres: return engine::pg_stream(with_database(params, database), sql, sink);
    case DbEngine::SqlServer: {
      auto p = with_database(params, database);
      return mssql_frame([&] { return engine::mssql_stream(p, sql, sink); });
    }
  }
  return fail("unknown engine");
}

}  // namespace wd::sql_pier
