#pragma once
// Operations on a replica (or a user's SQLite file bound as a database): its tables and columns,
// CREATE text, import stamp, renaming and dropping tables, and the sample SQL texts. Reads open
// the file without creating it; each call opens its own connection and closes it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::table_forge {

class SqliteDb;

struct ReplicaTableInfo {
  std::string name;
  std::vector<std::string> columns;
  bool empty = false;
};

// Tables (not sqlite_*) in byte order of their names, with their columns.
Result<std::vector<ReplicaTableInfo>> list_replica_tables(const std::string& path);
// The same, with each table probed for a first row.
Result<std::vector<ReplicaTableInfo>> scan_replica_tables(const std::string& path);
// Result column names of "SELECT * FROM t LIMIT 0".
Result<std::vector<std::string>> replica_table_columns(SqliteDb& db, const std::string& table);
Result<std::vector<std::string>> replica_table_columns(const std::string& path, const std::string& table);
// The table's CREATE statement through the formatter.
Result<std::string> read_table_ddl(const std::string& path, const std::string& table);
// `user_version`; 0 on any failure.
std::int32_t read_import_version(const std::string& path);
Status rename_replica_table(const std::string& path, const std::string& old_name, const std::string& new_name);
Status drop_replica_table(const std::string& path, const std::string& table);

std::string select_list_sql(const std::vector<std::string>& columns);
// Mode 0 columns only, 1 first 200 rows, 2 random 200 rows.
std::string sample_table_sql(const std::string& table, const std::vector<std::string>& columns, int mode);
std::string strip_trailing_semicolons(std::string_view sql);

}  // namespace wd::table_forge
