/*
 * Narrows a result table to the columns a worksheet view shows: the choice is resolved once to
 * column positions, and the header and the rows are then copied through that same list, so they
 * stay aligned.
 */
#include "workspace/projection.hpp"

namespace wd::workspace {

std::vector<std::size_t> projected_indices(const std::vector<std::string>& columns,
                                           const std::vector<ColumnChoice>& choice) {
  std::vector<std::size_t> idx;
  const std::size_t n = columns.size();
  if (n > 0) {
    for (const auto& entry : choice) {
      if (!entry.enabled) continue;
      // An entry naming no column adds nothing, and a name listed twice is shown twice: columns a,
      // b, a with the choice b, a, b give 1, 0, 1.
      for (std::size_t i = 0; i < n; ++i) {
        if (columns[i] == entry.name) {
          idx.push_back(i);
          break;
        }
      }
    }
  }
  if (idx.empty())
    for (std::size_t i = 0; i < n; ++i) idx.push_back(i);
  return idx;
}

ProjectedTable project_columns(const std::vector<std::string>& columns, const Rows& rows,
                               const std::vector<ColumnChoice>& choice) {
  const auto idx = projected_indices(columns, choice);
  ProjectedTable out;
  out.columns.reserve(idx.size());
  for (auto i : idx) out.columns.push_back(columns[i]);
  out.rows.reserve(rows.size());
  for (const auto& row : rows) {
    Row projected;
    projected.reserve(idx.size());
    // A row shorter than the header gets empty cells.
    for (auto i : idx) projected.push_back(i < row.size() ? row[i] : std::string());
    out.rows.push_back(std::move(projected));
  }
  return out;
}

ProjectedTable build_worksheet_view(const std::vector<std::string>& columns, const Rows& rows,
                                    const WorksheetGridState& state) {
  return project_columns(columns, rows, state.fields);
}

}  // namespace wd::workspace
