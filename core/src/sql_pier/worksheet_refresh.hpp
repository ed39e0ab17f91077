#pragma once
// The worksheet's rows of a live table or of the sample SQL: every row the server sends is read,
// the view's filter applied as rows arrive, the passing rows counted, and the first rows in the
// view's sort order kept (500 by default). Runs inside a job of the shared runner.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "sql_pier/records.hpp"
#include "sql_pier/row_stream.hpp"
#include "workspace/worksheet_view.hpp"

namespace wd::sql_pier {

inline constexpr std::size_t kWorksheetRowLimit = 500;

struct WorksheetRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // at most the limit, in sort order
  std::uint64_t total = 0;                     // rows passing the filter
  std::uint64_t read = 0;                      // rows the server sent
  std::vector<std::vector<char>> null;         // per row its NULL marks (empty: none), or none known
};

// Applies the view to a whole result: filter, count, and the first `limit` rows in order (a stable
// sort: rows equal by the rules keep the server's order).
WorksheetRows shape_rows(QueryRows result, const workspace::WorksheetView& view, std::size_t limit);

// The same over a result held by the caller, which keeps it: only the kept rows are copied. A
// sample query's rows are read once per Run and shaped again here for every change of the view.
WorksheetRows shape_held_rows(const QueryRows& result, const workspace::WorksheetView& view, std::size_t limit);

// The largest number of rows a sample query holds for the worksheet.
inline constexpr std::size_t kSampleRowCap = 500000;

// Runs `sql` once and holds its first `cap` rows (`cut` set when more followed). `stop`, when given, lets another thread stop the
// statement on the server (the answer is then kStatementStopped); a set `cancel` flag stops the
// reading between rows.
Result<QueryRows> read_query_rows(const ConnectionParams& params, const std::string& database, const std::string& sql,
                                  std::size_t cap, QueryStop* stop = nullptr,
                                  const std::atomic<bool>* cancel = nullptr);

// "SELECT * FROM <table>" in the engine's quoting (the connection opens the database).
std::string select_all_sql(DbEngine engine, std::string_view table);

// The Sample tab's generated SELECT lists: each column quoted as "  <name>", joined with ",\n";
// "SELECT\n<list>" (SQL Server with "TOP (<n>)" after SELECT), "SELECT *" without columns.
std::string column_list_sql(DbEngine engine, const std::vector<std::string>& columns);
std::string select_list_sql(DbEngine engine, const std::vector<std::string>& columns, std::optional<int> top);
// The templates of the Sample tab: 0 headers only, 1 the first 200 rows, 2 200 random rows.
std::string sample_template_sql(DbEngine engine, std::string_view table, const std::vector<std::string>& columns,
                                int mode);

// Streams every row of `sql` from the server, filtering as rows arrive and holding no more than
// `limit` of them: the same answer as shape_rows on the whole result. A set `cancel` flag stops
// the reading ("cancelled").
Result<WorksheetRows> read_worksheet_rows(const ConnectionParams& params, const std::string& database,
                                          const std::string& sql, const workspace::WorksheetView& view,
                                          std::size_t limit = kWorksheetRowLimit,
                                          const std::atomic<bool>* cancel = nullptr);

}  // namespace wd::sql_pier
