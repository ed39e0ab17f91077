#pragma once
// Column choices of a worksheet view: which columns it shows, in which order. The same view
// settings drive the grid, the status bar counts and the exports.
#include <string>
#include <string_view>
#include <vector>

#include "workspace/worksheet.hpp"

namespace wd::workspace {

struct ColumnChoice {
  std::string name;
  bool shown = true;
  friend bool operator==(const ColumnChoice&, const ColumnChoice&) = default;
};

// The positions a choice shows: for each shown entry in order, the first column of that name
// (byte for byte); all positions when the choice is empty or names no shown column.
std::vector<std::size_t> projected_indices(const std::vector<std::string>& columns,
                                           const std::vector<ColumnChoice>& choice);

struct ProjectedTable {
  std::vector<std::string> columns;
  Rows rows;
};
ProjectedTable project_columns(const std::vector<std::string>& columns, const Rows& rows,
                               const std::vector<ColumnChoice>& choice);

// The view settings of one module's worksheet grid, kept per module. Made for one result
// (`source_key`); a result from another source resets it.
struct WorksheetGridState {
  std::string source_key;
  std::vector<ColumnChoice> columns;
  friend bool operator==(const WorksheetGridState&, const WorksheetGridState&) = default;
};
// Resets the state for a result of another source (every column shown, in result order).
void sync_grid_state(WorksheetGridState& state, std::string_view source_key,
                     const std::vector<std::string>& column_names);
// The displayed view of a result through the grid state.
ProjectedTable build_worksheet_view(const std::vector<std::string>& columns, const Rows& rows,
                                    const WorksheetGridState& state);

}  // namespace wd::workspace
