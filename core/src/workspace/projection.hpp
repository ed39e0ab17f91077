#pragma once
// Column choices of a worksheet view: which columns it shows, in which order. The same view
// settings drive the grid, the status bar counts and the exports.
#include <string>
#include <string_view>
#include <vector>

#include "workspace/worksheet.hpp"
#include "workspace/worksheet_view.hpp"

namespace wd::workspace {

// One entry of a view's field list: a column name and whether it is shown.
using ColumnChoice = WorksheetField;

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

// The view settings of one module's worksheet grid are its worksheet view (fields, sort and
// filter in one record), kept per module and brought in step with sync_worksheet_view.
using WorksheetGridState = WorksheetView;
// The displayed columns of a result through the view's field list.
ProjectedTable build_worksheet_view(const std::vector<std::string>& columns, const Rows& rows,
                                    const WorksheetGridState& state);

}  // namespace wd::workspace
