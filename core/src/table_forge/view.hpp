#pragma once
// The rows a TableForge view shows: the first page (500 rows) of a table or of an applied sample
// query under the worksheet view's filter and sort, with the count of matching rows; and the
// running of SQL typed in the Sample tab. Both run in jobs; nothing here touches panel state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "workspace/worksheet.hpp"
#include "workspace/worksheet_view.hpp"

namespace wd::table_forge {

class SqliteDb;

inline constexpr std::uint64_t kViewRowLimit = 500;
inline constexpr const char* kSampleAlias = "_forge_sample";

struct ViewRequest {
  std::string path;   // the SQLite file (or a delimited text file)
  std::string table;
  workspace::WorksheetView view;
  std::optional<std::string> sample_sql;  // sample mode when set
  bool limit_on = true;
  std::uint64_t limit = kViewRowLimit;
  // Table mode only: a file that SQLite cannot read is tried as delimited text.
  bool text_fallback = false;
};

struct ViewPage {
  std::vector<std::string> columns;
  workspace::Rows rows;
  std::uint64_t total_rows = 0;
  // From a database: per row its NULL marks (an empty list: no NULL in it). From a text file,
  // which keeps no NULL: none.
  std::vector<std::vector<char>> null;
};

// Progress: rows read so far of those expected (0: unknown); false asks the load to stop.
using ViewProgress = std::function<bool(std::uint64_t done, std::uint64_t expected)>;

Result<ViewPage> load_view(const ViewRequest& request, const ViewProgress& progress = {});

// The SQL statements of a SQLite load (exposed for the tests that run them through sqlite3).
struct ViewStatements {
  std::string count;
  std::string page;
  std::vector<std::string> params;
};
ViewStatements view_statements(const std::string& source, const workspace::FilterSortSql& clause,
                               std::optional<std::uint64_t> limit);
// The statements of a SQLite load of `request` on `db`, with the columns of its row source
// (the table's, or the sample query's). Nothing is run yet.
struct ViewQuery {
  std::vector<std::string> columns;
  ViewStatements statements;
};
Result<ViewQuery> view_query(SqliteDb& db, const ViewRequest& request);
// The row source of a load: the quoted table, or the sample SQL as an aliased subquery.
std::string view_source(const std::string& table, const std::optional<std::string>& sample_sql);

// SipHash-1-3 (zero keys) of the text's bytes followed by 0xFF: the sample part of view keys.
std::uint64_t hash_text(std::string_view text);

// Outcome of running the first statement of a text.
struct SqlRun {
  bool query = false;                 // it has result columns
  std::vector<std::string> columns;   // of a query
  std::string sql;                    // the query text without trailing semicolons
  std::int64_t changes = 0;           // of a statement
  bool more_text = false;             // something besides white space followed the first statement
};
// Opens the file without creating it, prepares the first statement only and runs it: a query
// to its first row (its rows are read by the view), a statement to completion. Errors read
// "Open database failed: {}", "Prepare failed: {}", "Query failed: {}", "Execute failed: {}".
Result<SqlRun> run_first_statement(const std::string& path, std::string_view sql);

}  // namespace wd::table_forge
