#include "sql_pier/worksheet_refresh.hpp"

#include <algorithm>
#include <numeric>

#include "sql_pier/driver.hpp"
#include "sql_pier/sql_text.hpp"

namespace wd::sql_pier {

WorksheetRows shape_rows(QueryRows result, const workspace::WorksheetView& view, std::size_t limit) {
  WorksheetRows out;
  out.columns = std::move(result.columns);
  out.read = result.rows.size();
  const workspace::RowFilter filter(view.filter, out.columns);
  const workspace::RowOrder order(view.sort, out.columns);
  std::vector<std::size_t> passing;
  passing.reserve(result.rows.size());
  for (std::size_t i = 0; i < result.rows.size(); ++i)
    if (filter.passes(result.rows[i])) passing.push_back(i);
  out.total = passing.size();
  const std::size_t keep = std::min(limit, passing.size());
  if (order.sorts() && !out.columns.empty()) {
    // Ties broken by the server's position keep the sort stable.
    auto less = [&](std::size_t a, std::size_t b) {
      const int c = order.compare(result.rows[a], result.rows[b]);
      return c != 0 ? c < 0 : a < b;
    };
    std::partial_sort(passing.begin(), passing.begin() + static_cast<std::ptrdiff_t>(keep), passing.end(), less);
  }
  out.rows.reserve(keep);
  for (std::size_t k = 0; k < keep; ++k) out.rows.push_back(std::move(result.rows[passing[k]]));
  return out;
}

std::string select_all_sql(DbEngine engine, std::string_view table) {
  return "SELECT * FROM " + quote_ident(engine, table);
}

Result<WorksheetRows> read_worksheet_rows(const ConnectionParams& params, const std::string& database,
                                          const std::string& sql, const workspace::WorksheetView& view,
                                          std::size_t limit) {
  auto rows = query_rows(params, database, sql, std::nullopt);
  if (!rows) return fail(rows.error());
  return shape_rows(std::move(*rows), view, limit);
}

}  // namespace wd::sql_pier
