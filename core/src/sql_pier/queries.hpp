#pragma once
// "sql_pier_queries.json": saved queries (SQL remembered with its connection, database and
// table) and the selected one, and the Save query action.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/list_items.hpp"

namespace wd::sql_pier {

inline constexpr const char* kQueriesFile = "sql_pier_queries.json";

struct QueriesState {
  std::vector<QueryItem> queries;  // list order
  std::optional<std::string> selected;
  bool dirty = false;
};

// The file's text and back. Reading: "queries" required; in each query "id", "name" and an
// integer "created" required, the other texts default to empty; "selected" may be missing or
// null; a repeated key fails the whole file.
std::string queries_json(const QueriesState& state);
Result<QueriesState> parse_queries(std::string_view text);

// From the data folder; a missing or damaged file is the empty list (a damaged one is moved
// aside by the store layer first).
QueriesState load_queries();
// Writes the file when dirty and clears the flag; a failed write keeps it and answers the error.
[[nodiscard]] Status save_queries(QueriesState& state);

// The table the SQL was written for, when the lists have one.
struct QueryTarget {
  std::string connection_id;
  std::string database;
  std::string table;
};

// Save query: appends the editor's SQL (unchanged) as a new selected query named after the
// table ("Query" without one) with " copy", " copy 2" ... and marks the state dirty. Answers the
// name, or "Write SQL in Sample first." for blank SQL.
Result<std::string> add_saved_query(QueriesState& state, const std::string& sql,
                                    const std::optional<QueryTarget>& target);

}  // namespace wd::sql_pier
