#pragma once
// SQL Server pieces that do not need a server: the connection address, the TLS fallback rule,
// the statements of the catalog bodies and the value-to-text rule.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::sql_pier {

// Sets up the SQL Server client library: its private configuration file, named to the library
// through the environment (FREETDSCONF), and its global state. Call it once at program start-up,
// before any other thread starts (the program's main does, first thing); later calls answer the
// first call's outcome and change nothing. Until it has run, every SQL Server operation answers
// kMssqlNotPreparedError.
Status prepare_sql_server_client();
inline constexpr const char* kMssqlNotPreparedError =
    "SQL Server runtime: the TDS client was not set up at program start-up";

// The TDS pre-login encryption levels the driver uses.
enum class MssqlEncryption {
  Required,      // the whole connection, login included, runs over TLS
  NotSupported,  // no TLS at all
};

// "host:port"; a host of "." stands for "localhost".
std::string mssql_server_address(std::string_view host, std::uint16_t port);

// Connects with TLS required and, when that fails with an error naming TLS, once more without
// TLS; the second attempt's result is the answer.
template <class Client>
Result<Client> mssql_connect_with_fallback(const std::function<Result<Client>(MssqlEncryption)>& connect);

// N'value' with every single quote doubled: a Unicode text literal.
std::string mssql_unicode_literal(std::string_view value);

std::string mssql_list_databases_sql();
std::string mssql_list_tables_sql();
std::string mssql_list_columns_sql(std::string_view table);
std::string mssql_primary_key_sql(std::string_view table);
std::string mssql_show_create_sql(std::string_view table);

// One value read from a result row.
struct MssqlCell {
  enum class Kind { Null, Text, Int64, Int32, Float64, Bit, Other };
  Kind kind = Kind::Null;
  std::string text;  // Text: the value; Other: its text as the reader rendered it
  std::int64_t integer = 0;
  double real = 0;
  bool bit = false;
};

// Text unchanged, integers in decimal, floats by the float text rule, bits "true"/"false", other
// types as rendered, NULL as the empty text.
std::string mssql_cell_text(const MssqlCell& cell);

}  // namespace wd::sql_pier

#include "sql_pier/sql_text.hpp"

template <class Client>
wd::Result<Client> wd::sql_pier::mssql_connect_with_fallback(
    const std::function<Result<Client>(MssqlEncryption)>& connect) {
  auto first = connect(MssqlEncryption::Required);
  if (first || !is_tls_error(first.error())) return first;
  return connect(MssqlEncryption::NotSupported);
}
