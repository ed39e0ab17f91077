#pragma once
// Per-engine bodies behind driver.hpp. Each takes the record whose database is already the one to
// open (driver.cpp applies the operation's database name first).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/records.hpp"
#include "sql_pier/row_stream.hpp"

struct pg_result;  // libpq's PGresult

namespace wd::sql_pier::engine {

using Names = Result<std::vector<std::string>>;

// One statement of a transaction: its text and the values of its placeholders (none on SQL
// Server, whose values are literals in the text).
struct TxStatement {
  std::string text;
  std::vector<std::string> values;
  // A check: the statement is a query (without values on MySQL); when it answers a row, `refuse`
  // makes of its cells the error the transaction rolls back with (an empty text goes on).
  std::function<std::string(const std::vector<std::string>&)> refuse;
  // A try: the statement runs inside a savepoint; a failure goes back to it, its error is put
  // here, and the transaction goes on (`after` is told 0 rows).
  std::string* tried_error = nullptr;
};
// The statements of one transaction, pulled one at a time (none: the list is over), and what
// each one affected; answering false stops the transaction, which is rolled back.
using TxSource = std::function<std::optional<TxStatement>()>;
using TxAfter = std::function<bool(std::uint64_t affected)>;
// One connection: BEGIN, every statement, COMMIT; the first failure rolls back and answers its
// error with the engine's "execute" prefix. Answers the sum of the rows affected.
Result<std::uint64_t> mysql_execute_transaction(const ConnectionParams& p, const TxSource& next, const TxAfter& after);
Result<std::uint64_t> pg_execute_transaction(const ConnectionParams& p, const TxSource& next, const TxAfter& after);
Result<std::uint64_t> mssql_execute_transaction(const ConnectionParams& p, const TxSource& next, const TxAfter& after);

// MySQL / MariaDB (libmariadb).
Status mysql_ping(const ConnectionParams& p);
Names mysql_list_databases(const ConnectionParams& p);
Names mysql_list_tables(const ConnectionParams& p, std::string_view database);
Names mysql_list_columns(const ConnectionParams& p, std::string_view database, std::string_view table);
Names mysql_primary_key(const ConnectionParams& p, std::string_view database, std::string_view table);
Result<std::uint64_t> mysql_count_rows(const ConnectionParams& p, std::string_view sql);
Result<std::string> mysql_show_create(const ConnectionParams& p, std::string_view database, std::string_view table);
Result<std::uint64_t> mysql_execute(const ConnectionParams& p, std::string_view sql);
// A prepared statement with "?" placeholders and text values.
Result<std::uint64_t> mysql_execute_bound(const ConnectionParams& p, std::string_view sql,
                                          const std::vector<std::string>& values);
Result<QueryRows> mysql_query(const ConnectionParams& p, std::string_view sql, std::optional<std::size_t> cap);

// PostgreSQL (libpq).
// Column 0 of every row of a result, as text.
std::vector<std::string> first_column_texts(const pg_result* rows);
Status pg_ping(const ConnectionParams& p);
Names pg_list_databases(const ConnectionParams& p);
Names pg_list_tables(const ConnectionParams& p);
Names pg_list_columns(const ConnectionParams& p, std::string_view table);
Names pg_primary_key(const ConnectionParams& p, std::string_view table);
Result<std::uint64_t> pg_count_rows(const ConnectionParams& p, std::string_view sql);
Result<std::string> pg_show_create(const ConnectionParams& p, std::string_view table);
Result<std::uint64_t> pg_execute(const ConnectionParams& p, std::string_view sql);
// "$n" placeholders and text values.
Result<std::uint64_t> pg_execute_bound(const ConnectionParams& p, std::string_view sql,
                                       const std::vector<std::string>& values);
Result<QueryRows> pg_query(const ConnectionParams& p, std::string_view sql, std::optional<std::size_t> cap);

// SQL Server (FreeTDS db-lib), each body connecting through the TLS fallback.
Status build_runtime();
Status mssql_ping(const ConnectionParams& p);
Names mssql_list_databases(const ConnectionParams& p);
Names mssql_list_tables(const ConnectionParams& p);
Names mssql_list_columns(const ConnectionParams& p, std::string_view table);
Names mssql_primary_key(const ConnectionParams& p, std::string_view table);
Result<std::uint64_t> mssql_count_rows(const ConnectionParams& p, std::string_view sql);
Result<std::string> mssql_show_create(const ConnectionParams& p, std::string_view table);
Result<std::uint64_t> mssql_execute(const ConnectionParams& p, std::string_view sql);
Result<QueryRows> mssql_query(const ConnectionParams& p, std::string_view sql, std::optional<std::size_t> cap);

// Streaming readers (sql_pier/row_stream.hpp): every row handed to the sink as it arrives.
Status mysql_stream(const ConnectionParams& p, std::string_view sql, RowSink& sink);
Status pg_stream(const ConnectionParams& p, std::string_view sql, RowSink& sink);
// SQL Server reads the whole result first (NULL cannot be told apart there).
Status mssql_stream(const ConnectionParams& p, std::string_view sql, RowSink& sink);

}  // namespace wd::sql_pier::engine
