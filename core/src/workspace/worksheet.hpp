#pragma once
// The worksheet grid's logic, without drawing: geometry (column widths, row heights) with their
// running sums, the selection and how clicks, drags and edge drags change them, the column
// letters, and the three clipboard formats.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wd::workspace {

inline constexpr float kDefaultColumnWidth = 148.0f;
inline constexpr float kDefaultRowHeight = 26.0f;
inline constexpr float kMinColumnWidth = 56.0f;
inline constexpr float kMinRowHeight = 18.0f;
inline constexpr float kWorksheetHeaderHeight = 28.0f;

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Where the cells come from. A row may hold fewer cells than there are columns: a missing cell
// reads as empty text. The grid reads only the cells it draws or copies.
class CellSource {
 public:
  virtual ~CellSource() = default;
  virtual std::size_t row_count() const = 0;
  virtual std::string_view cell(std::size_t row, std::size_t column) const = 0;
  // Whether the cell is SQL NULL (its text is then empty); a source that cannot tell says no.
  virtual bool is_null(std::size_t, std::size_t) const { return false; }
  // Whether the source knows its NULL cells: then a copy writes NULL apart from the empty text.
  virtual bool marks_null() const { return false; }
};

// A list of rows held by the caller.
class RowsSource final : public CellSource {
 public:
  explicit RowsSource(const Rows& rows) : rows_(&rows) {}
  std::size_t row_count() const override { return rows_->size(); }
  std::string_view cell(std::size_t row, std::size_t column) const override {
    const Row& r = (*rows_)[row];
    return column < r.size() ? std::string_view(r[column]) : std::string_view();
  }

 private:
  const Rows* rows_;
};

// The column letter of a column index: index + 1 in bijective base 26 ("A" ... "Z", "AA" ...).
std::string column_letter(std::uint64_t index);

// The decimal digits of max(n, 1).
int decimal_digits(std::uint64_t n);
// The row-number gutter's width: max(16 + 7.5 * max(d, 2), 36), d the digits of the row count.
float gutter_width(std::uint64_t row_count);

struct CellRange {
  std::uint64_t first_row = 0;
  std::uint64_t last_row = 0;
  std::uint64_t first_col = 0;
  std::uint64_t last_col = 0;
  friend bool operator==(const CellRange&, const CellRange&) = default;
};
struct CellPos {
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
};
enum class DragKind : std::uint8_t { Cells = 0, Rows = 1, Columns = 2 };

struct WorksheetSelection {
  std::optional<CellPos> anchor;
  std::optional<CellRange> range;
  std::string source;     // the data this selection belongs to
  float origin_x = 0;     // screen position of the first cell's top-left corner, last frame
  float origin_y = 0;
  bool dragging = false;
  DragKind mode = DragKind::Cells;
};

// Whole columns: a range from row 0 reaching the last row. Whole rows: from column 0 to the last.
bool whole_columns_selected(const WorksheetSelection& sel, std::size_t rows);
bool whole_rows_selected(const WorksheetSelection& sel, std::size_t columns);
// Rows and columns exist and the range covers them all.
bool all_selected(const WorksheetSelection& sel, std::size_t rows, std::size_t columns);

// A click (dragging false) or a drag start (dragging true) on a cell, a column header, a row
// number; and the corner's select-all.
void select_cell(WorksheetSelection& sel, std::uint64_t row, std::uint64_t col, bool dragging);
void select_column(WorksheetSelection& sel, std::uint64_t col, std::size_t rows, bool dragging);
void select_row(WorksheetSelection& sel, std::uint64_t row, std::size_t columns, bool dragging);
void select_all(WorksheetSelection& sel, std::size_t rows, std::size_t columns);
// A secondary click: outside the range (or with none) it selects the cell; inside it keeps the
// range. True when the click lay inside the range.
bool secondary_click_cell(WorksheetSelection& sel, std::uint64_t row, std::uint64_t col);
bool range_contains(const WorksheetSelection& sel, std::uint64_t row, std::uint64_t col);

// Running sums of a list of sizes, so that positions and indices are found without walking
// every row each frame.
class SizeAxis {
 public:
  SizeAxis() = default;
  explicit SizeAxis(std::span<const float> sizes) { assign(sizes); }
  void assign(std::span<const float> sizes);
  // Every size the same (rows that were never resized): no list is kept.
  void assign_uniform(std::size_t count, float size);
  std::size_t count() const { return count_; }
  double start(std::size_t i) const;  // sum of the sizes before i
  double end(std::size_t i) const { return start(i + 1); }
  double size(std::size_t i) const { return end(i) - start(i); }
  double total() const { return start(count_); }
  // The first i with offset <= end(i); the last index when the offset lies beyond. Requires
  // count() > 0.
  std::size_t index_at(double offset) const;

 private:
  std::size_t count_ = 0;
  float uniform_ = 0;
  bool is_uniform_ = true;
  std::vector<double> ends_;
};

// Moves the far corner of the range to the cell under the pointer (see DragKind). Nothing
// happens without an anchor, or when the pointer lies above or left of the first cell where the
// mode needs that axis.
void extend_drag_selection(WorksheetSelection& sel, float pointer_x, float pointer_y,
                           const SizeAxis& columns, const SizeAxis& rows);

// Edge drags. A column becomes max(width + dx, 56); while whole columns are selected and the
// column lies in the range, every column of the range takes that width. Rows likewise with 18
// and whole rows; the resized row is then aligned to the pixel grid. True when anything changed.
bool resize_column(std::vector<float>& widths, const WorksheetSelection& sel, std::size_t column,
                   float dx, std::size_t row_count);
bool resize_row(std::vector<float>& heights, const WorksheetSelection& sel, std::size_t row,
                float dy, std::size_t column_count, float pixels_per_point);

// Geometry kept per grid: reset whole when the signature (data identity and visible columns)
// changes; a list whose length differs from its count is reset alone.
struct WorksheetGeometry {
  std::string signature;
  std::vector<float> widths;
  std::vector<float> heights;
};
std::string geometry_signature(std::string_view source, std::span<const std::string> columns);
// True when anything was reset.
bool reconcile_geometry(WorksheetGeometry& geom, std::string_view signature, std::size_t columns,
                        std::size_t rows);
// A selection made for another data source starts afresh.
void reconcile_selection(WorksheetSelection& sel, std::string_view source);

// Clipboard texts. Rows are clamped to the data; see each function for columns. From a source
// that marks NULL, the tab-separated text writes a NULL as an empty field and the empty text as
// "", as the CSV export does, and the JSON writes null.
std::string excel_cell_text(std::string_view value);
std::string selection_to_tsv(std::span<const std::string> columns, const CellSource& cells,
                             const CellRange& range);
std::string selection_to_json(std::span<const std::string> columns, const CellSource& cells,
                              const CellRange& range, bool full_rows);
std::string selection_to_lines(std::span<const std::string> columns, const CellSource& cells,
                               const CellRange& range);
// "Copy as lines" is offered for a strip of at least two cells: one row over two or more
// columns, or one column over two or more rows.
bool copy_as_lines_offered(const CellRange& range);

}  // namespace wd::workspace
