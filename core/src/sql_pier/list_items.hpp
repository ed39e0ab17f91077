#pragma once
// SqlPier's saved queries and database-browser entries as far as the lists need them, and the
// item constructors of the connections, saved queries, databases and tables lists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sql_pier/records.hpp"

namespace wd::sql_pier {

// Run status of a saved query; kept in memory only.
enum class QueryRunStatus : std::uint8_t { Idle = 0, Running = 1, Done = 2, Failed = 3 };

// A saved query. Stored fields first, in their stored order; the run fields are never stored.
struct QueryItem {
  std::string id;  // "query_<nanoseconds>"
  std::string name;
  std::uint64_t created = 0;
  std::string connection_id;
  std::string database;
  std::string table;
  std::string sql;
  QueryRunStatus run_status = QueryRunStatus::Idle;
  std::uint8_t run_steps = 0;  // finished steps, 0 to 3
  std::string job_text;        // the current step while running, the failure when failed
  bool operator==(const QueryItem&) const = default;
};

enum class DbListKind : std::uint8_t { Other = 0, Database = 1, Table = 2, Column = 3 };

// An entry of the database and table lists of the bound connection; not stored.
struct DbListEntry {
  std::string id;
  std::string name;
  std::uint64_t created = 0;
  bool marked = false;   // a table whose one-row probe found no row
  bool loading = false;  // the database whose tables are being fetched
  DbListKind kind = DbListKind::Other;
  bool operator==(const DbListEntry&) const = default;
};
using DbObjectItem = DbListEntry;

QueryItem new_pier_query(std::string name);
// A fresh id and creation time; the source's connection, database, table and SQL.
QueryItem duplicate_pier_query(const QueryItem& source, std::string name);

// A new connection: MySQL on localhost:3306, no user, the empty password sealed (empty text when
// sealing fails), nothing remembered.
ConnectionItem new_pier_connection(std::string name);
// A fresh id and creation time; everything else of the source, the sealed password byte for byte.
ConnectionItem duplicate_pier_connection(const ConnectionItem& source, std::string name);

// An entry whose kind follows the id's kind word: "db", "tbl", "col", anything else Other.
DbListEntry new_db_list_entry(std::string_view prefix, std::string name);
// A table entry ("tbl") with its empty-table marker.
DbListEntry new_table_list_entry(std::string name, bool marked);

// The id of the entry named by the first preferred name that is not empty and names an entry
// (exactly), trying the names in order; else the first entry's; none for an empty list.
std::optional<std::string> pick_preferred_id(const std::vector<DbListEntry>& entries,
                                             const std::vector<std::string>& preferred);

// The second line of a saved-query row: "database.table" (untrimmed) when either is not blank,
// else "No database / table bound".
std::string pier_query_subtitle(const QueryItem& query);
// The hover text of a saved-query row by its run status.
std::string pier_status_line(const QueryItem& query);

}  // namespace wd::sql_pier
