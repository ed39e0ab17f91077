#pragma once
// SqlPier's stored connections and the run-time records of its driver layer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wd::sql_pier {

// Stored by variant name: "Mysql", "Postgres", "SqlServer".
enum class DbEngine : std::uint8_t { Mysql = 0, Postgres = 1, SqlServer = 2 };

// One stored connection. Field order is the order of the keys in the file.
struct ConnectionItem {
  std::string id;  // "conn_<nanoseconds since the Unix epoch>"
  std::string name;
  std::uint64_t created = 0;  // Unix seconds
  DbEngine engine = DbEngine::Mysql;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password_enc;  // sealed password; empty: no password
  std::optional<std::string> default_database;
  std::vector<std::string> databases;  // names found the last time the connection was opened
  std::optional<std::string> last_database;
  std::optional<std::string> last_table;
  std::optional<std::string> last_column;

  bool operator==(const ConnectionItem&) const = default;
};

// The content of "sql_pier_connections.json".
struct ConnectionsStore {
  std::vector<ConnectionItem> connections;  // in the user's order
  std::optional<std::string> selected_connection;

  bool operator==(const ConnectionsStore&) const = default;
};

// The in-memory record the panes share: the store plus a dirty flag.
struct ConnectionsState {
  std::vector<ConnectionItem> connections;
  std::optional<std::string> selected_connection;
  bool dirty = false;
};

// What every driver operation connects with; lives in memory only.
struct ConnectionParams {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;  // plain
  std::optional<std::string> database;
  DbEngine engine = DbEngine::Mysql;
};

// A query result as text: NULL reads as the empty text (told by `null`), every row has one text per column.
struct QueryRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // A statement that returns no rows (no columns): the rows it changed, when the server told.
  std::optional<std::uint64_t> changed;
  // The reader stopped at its cap while the statement had more rows: `rows` is only the start.
  bool cut = false;
  // Per row its NULL marks (non-zero: SQL NULL; an empty list: none) where the reader tells them;
  // empty when it does not.
  std::vector<std::vector<char>> null;
};

// One table on a stored connection, bound live (TableForge's live tables, SqlPier's transforms).
struct LiveTable {
  ConnectionParams params;
  std::string database;
  std::string table;  // unquoted
  DbEngine engine = DbEngine::Mysql;
};

// "MySQL", "PostgreSQL", "SQL Server": the engine name that starts driver error texts.
const char* engine_label(DbEngine engine);

}  // namespace wd::sql_pier
