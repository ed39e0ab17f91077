#pragma once
// The driver layer: every operation opens its own connection from a ConnectionParams, runs its
// statements, closes what it opened on every path and answers a value or an error text of the
// form "<engine> <step>: <client library message>". Operations share no state and may run on any
// number of threads at once; each blocks its caller until the server has answered. Connecting is
// bounded by kConnectTimeoutSeconds so that an unreachable server answers with an error.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/records.hpp"
#include "sql_pier/row_stream.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier {

inline constexpr unsigned kConnectTimeoutSeconds = 10;

// MySQL client options for a connection (TCP always; no default database when the record's is
// absent or empty).
struct MysqlOptions {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::optional<std::string> database;
};
MysqlOptions mysql_opts(const ConnectionParams& params);

// libpq keyword/value pairs for a connection: no TLS, "postgres" when no database is named.
std::vector<std::pair<std::string, std::string>> pg_config(const ConnectionParams& params);

// Connects with the record unchanged and runs "SELECT 1".
Status test_connection(const ConnectionParams& params);

// Catalog operations. Names are passed plain; lists are in the server's order.
Result<std::vector<std::string>> list_databases(const ConnectionParams& params);
Result<std::vector<std::string>> list_tables(const ConnectionParams& params, std::string_view database);
Result<std::vector<std::string>> list_columns(const ConnectionParams& params, std::string_view database,
                                              std::string_view table);
Result<std::vector<std::string>> primary_key_columns(const ConnectionParams& params, std::string_view database,
                                                     std::string_view table);
// Runs a caller-built counting statement unchanged; a negative count reads as 0.
Result<std::uint64_t> count_rows(const ConnectionParams& params, std::string_view database, std::string_view sql);
Result<std::uint64_t> count_rows_for_view(const ConnectionParams& params, std::string_view database,
                                          std::string_view table);

// A CREATE TABLE statement describing the table.
Result<std::string> show_create_table(const ConnectionParams& params, std::string_view database,
                                      std::string_view table);

// Runs one statement text; answers the rows it affected.
Result<std::uint64_t> execute_sql(const ConnectionParams& params, std::string_view database, std::string_view sql);

// Runs one statement with its values bound (see BoundSql); answers the rows it affected.
Result<std::uint64_t> execute_bound(const ConnectionParams& params, std::string_view database, const BoundSql& sql);

// Runs statements on one connection inside one transaction: `next` answers each statement in turn
// (none ends the list) and `after` is told the rows each one affected; a failure, or `after`
// answering false ("cancelled"), rolls the whole transaction back. Answers the rows affected in
// all. A table whose storage engine cannot roll back (MySQL MyISAM, Aria) keeps what ran.
Result<std::uint64_t> execute_bound_transaction(const ConnectionParams& params, std::string_view database,
                                                const std::function<std::optional<BoundSql>()>& next,
                                                const std::function<bool(std::uint64_t)>& after);

// One step of a checked transaction (MySQL and PostgreSQL): a statement; or a check, a query whose
// first row, when there is one, `refuse` turns into the error the whole transaction rolls back
// with (an empty text goes on); or a try, a statement run inside a savepoint whose failure goes
// back to it and is put in `*tried_error` instead of ending the transaction.
struct TxStep {
  BoundSql sql;
  std::function<std::string(const std::vector<std::string>&)> refuse;
  std::string* tried_error = nullptr;
};
Result<std::uint64_t> execute_checked_transaction(const ConnectionParams& params, std::string_view database,
                                                  const std::function<std::optional<TxStep>()>& next,
                                                  const std::function<bool(std::uint64_t)>& after);

// Query readers: column names and rows as text (NULL as the empty text). Reading stops once
// `cap` rows are read when a cap is given.
Result<QueryRows> mysql_query_rows(const ConnectionParams& params, std::string_view database, std::string_view sql,
                                   std::optional<std::size_t> cap);
Result<QueryRows> pg_query_rows(const ConnectionParams& params, std::string_view database, std::string_view sql,
                                std::optional<std::size_t> cap);
Result<QueryRows> mssql_query_rows(const ConnectionParams& params, std::string_view database, std::string_view sql,
                                   std::optional<std::size_t> cap);
// The reader of the record's engine.
Result<QueryRows> query_rows(const ConnectionParams& params, std::string_view database, std::string_view sql,
                             std::optional<std::size_t> cap);

// At most `limit` rows of a whole table.
Result<QueryRows> run_query(const ConnectionParams& params, std::string_view database, std::string_view table,
                            std::uint64_t limit);
// True when the table has no row.
Result<bool> probe_query(const ConnectionParams& params, std::string_view database, std::string_view table);

// Streams the rows of `sql` into `sink` as the server sends them (row_stream.hpp), on the record's
// engine. Stopping early through the sink cancels the statement and answers success.
Status stream_query(const ConnectionParams& params, std::string_view database, std::string_view sql, RowSink& sink);

}  // namespace wd::sql_pier
