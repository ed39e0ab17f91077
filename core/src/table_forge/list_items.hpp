#pragma once
// TableForge's saved queries, replica databases, replica tables and source files as far as the
// lists need them, with the item constructors of the four lists and the filter tree's count of
// active conditions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/texts.hpp"
#include "table_forge/filter_node.hpp"

namespace wd::table_forge {

enum class QueryRunStatus : std::uint8_t { Idle = 0, Running = 1, Done = 2, Failed = 3 };

struct QueryItem {
  std::string id;  // "query_<nanoseconds>"
  std::string name;
  std::uint64_t created = 0;
  std::string database;
  std::string table;
  std::string sql;
  QueryRunStatus run_status = QueryRunStatus::Idle;  // not stored
  std::uint8_t run_steps = 0;                        // not stored
  std::string job_text;                              // not stored
  bool operator==(const QueryItem&) const = default;
};

struct ColumnItem {
  std::string id;  // "col_<nanoseconds>"
  std::string name;
  std::uint64_t created = 0;
  bool operator==(const ColumnItem&) const = default;
};

struct TableItem {
  std::string id;  // "tbl_<nanoseconds>"
  std::string name;
  std::uint64_t created = 0;
  std::vector<ColumnItem> columns;
  std::optional<std::string> selected_column;
  bool empty = false;   // not stored: the last scan found no row
  bool busy = false;    // not stored: a background job works on the table
  bool marker = false;  // not stored: the import and sync dialog's target
  // Not stored: the entry stands for a table of its database's file (a scan, an import or a
  // table made in the file listed it). Entries made with "New table" or Clone are entries only,
  // and removing or renaming one never touches the file.
  bool in_file = false;
  // Not stored: the name of the entry a Clone copied, until the status has said what it made.
  std::optional<std::string> cloned_from;
  bool operator==(const TableItem&) const = default;
};

struct DatabaseItem {
  std::string id;  // "db_<nanoseconds>"
  std::string name;
  std::uint64_t created = 0;
  std::string source_path;  // the SQLite file of the tables; empty: none
  std::vector<TableItem> tables;
  std::optional<std::string> selected_table;
  bool busy = false;  // not stored
  bool operator==(const DatabaseItem&) const = default;
};

struct FileItem {
  std::string id;  // "file_<nanoseconds>"
  std::string name;
  std::string path;  // empty: the entry has no file
  std::uint64_t created = 0;
  bool operator==(const FileItem&) const = default;
};

QueryItem new_forge_query_item(std::string name);
DatabaseItem new_forge_database_item(std::string name);
TableItem new_forge_table_item(std::string name);
FileItem new_forge_file_item(std::string name);
ColumnItem new_forge_column_item(std::string name);
QueryItem duplicate_forge_query_item(const QueryItem& source, std::string name);
DatabaseItem duplicate_forge_database_item(const DatabaseItem& source, std::string name);
TableItem duplicate_forge_table_item(const TableItem& source, std::string name);
FileItem duplicate_forge_file_item(const FileItem& source, std::string name);

// The hover text of a saved-query row by its run status.
std::string forge_status_line(const QueryItem& query);

// The number of conditions of a filter tree that filter: is-empty and is-not-empty conditions
// (operations 0 and 1) always, the others when their value is not blank; nested groups add up.
std::uint64_t count_tree_leaves(const ForgeFilterGroup& group);

// Why a database's entry `id` (empty: a new one) cannot take `name`: another of its entries
// bears it, in any ASCII letter case (SQLite's one table for such names). None when it can, and
// for a database without a file, whose entries are its own.
std::optional<std::string> table_name_refusal(const DatabaseItem& db, AppLocale lang, std::string_view name,
                                              std::string_view id);

}  // namespace wd::table_forge
