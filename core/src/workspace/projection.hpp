#pragma once
// Column choices of a worksheet view: which columns it shows, in which order. The same view
// settings drive the grid, the status bar counts and the exports.
#include <string>
#include <string_view>
#include <utility>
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

// The shown columns of rows the caller holds, read through their positions: what
// project_columns makes, without copying a cell (a frame draws only the rows in view).
class ProjectedRowsSource final : public CellSource {
 public:
  // `null`, when given, holds per row its NULL marks (an empty list: none).
  ProjectedRowsSource(const Rows& rows, std::vector<std::size_t> positions,
                      const std::vector<std::vector<char>>* null = nullptr)
      : rows_(&rows), positions_(std::move(positions)), null_(null) {}
  std::size_t row_count() const override { return rows_->size(); }
  std::string_view cell(std::size_t row, std::size_t column) const override {
    if (column >= positions_.size()) return {};
    const Row& r = (*rows_)[row];
    const std::size_t p = positions_[column];
    return p < r.size() ? std::string_view(r[p]) : std::string_view();
  }
  bool is_null(std::size_t row, std::size_t column) const override {
    if (!null_ || row >= null_->size() || column >= positions_.size()) return false;
    const std::vector<char>& marks = (*null_)[row];
    const std::size_t p = positions_[column];
    return p < marks.size() && marks[p];
  }
  bool marks_null() const override { return null_ && !null_->empty(); }

 private:
  const Rows* rows_;
  std::vector<std::size_t> positions_;
  const std::vector<std::vector<char>>* null_;
};

// The view settings of one module's worksheet grid are its worksheet view (fields, sort and
// filter in one record), kept per module and brought in step with sync_worksheet_view.
using WorksheetGridState = WorksheetView;
// The displayed columns of a result through the view's field list.
ProjectedTable build_worksheet_view(const std::vector<std::string>& columns, const Rows& rows,
                                    const WorksheetGridState& state);

}  // namespace wd::workspace
