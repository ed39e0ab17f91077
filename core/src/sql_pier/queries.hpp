#pragma once
// "sql_pier_queries.json": saved queries (SQL remembered with its connection, database and
// table) and the selected one, and the Save query action.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "i18n/texts.hpp"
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
// Hands the file to the store writer when dirty and clears the flag; a refused save keeps it and
// answers the error (a later failed write: store::take_queued_failure).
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

// An opened saved query whose database and table the lists are moving to.
struct QueryOpenRequest {
  std::string query_id;
  std::string database;
  std::string table;
  bool message_shown = false;  // its failure went to the status line once
};

// What the panel shows this frame of the request's database and table.
struct QueryOpenFacts {
  bool bound = false;              // a connection's databases are listed
  bool databases_empty = true;
  bool database_listed = false;    // a listed database has the request's name
  bool database_selected = false;  // and it is the selected one
  bool database_loading = false;   // its tables are being read
  bool tables_listed = false;      // its tables have been read
  bool table_listed = false;       // a listed table has the request's name
  bool table_pending = false;      // the table is selected once the tables arrive
  bool table_selected = false;
  bool table_loading = false;      // its rows are being read
  bool table_loaded = false;       // its rows are on view
};

// Where the opening stands: Running with the step (0 switching database, 1 loading tables or
// switching table, 2 loading the table) and its text; Done; or Failed with the reason.
struct QueryOpenStatus {
  QueryRunStatus status = QueryRunStatus::Idle;
  std::uint8_t step = 0;
  std::string text;
  bool operator==(const QueryOpenStatus&) const = default;
};
QueryOpenStatus evaluate_query_open(AppLocale lang, const QueryOpenRequest& request, const QueryOpenFacts& facts);

// The request's query takes `status`, every other query (all of them without a request) Idle.
// The run fields are never stored, so this never dirties the file.
void set_query_open_status(QueriesState& state, const std::optional<QueryOpenRequest>& request,
                           const QueryOpenStatus& status);

// The status once a connection is open and its server listed `catalogs` databases: one catalog
// in the singular, any other count in the plural.
std::string connected_status(AppLocale lang, std::size_t catalogs);

}  // namespace wd::sql_pier
