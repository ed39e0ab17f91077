/*
 * Keeps the state behind a worksheet grid and turns it into clipboard text. The select functions
 * set an anchor, a drag mode and a range. extend_drag_selection then rebuilds the range from that
 * anchor, using SizeAxis to turn pixel offsets into indices. The resize functions read the range
 * to decide whether one column or row changes or the whole group. The reconcile functions drop
 * geometry or a selection that belongs to other data. The copy functions order the range's corners
 * and clamp its rows to the data before reading cells.
 */
#include "workspace/worksheet.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "workspace/split.hpp"

namespace wd::workspace {

// Letters come out last first, hence the reversal at the end. The - 1 is there because this
// numbering has no zero digit. Index 27 gives 'B' (27 % 26 = 1), then n = 27 / 26 - 1 = 0 gives
// 'A', so the result is "AB". Without it, index 26 would read "BA" instead of "AA".
std::string column_letter(std::uint64_t index) {
  std::string rev;
  std::uint64_t n = index;
  while (true) {
    rev.push_back(static_cast<char>('A' + n % 26));
    if (n < 26) break;
    n = n / 26 - 1;
  }
  return std::string(rev.rbegin(), rev.rend());
}

int decimal_digits(std::uint64_t n) {
  // Zero is counted as one digit; the loop below would otherwise not run and return 0.
  n = std::max<std::uint64_t>(n, 1);
  int d = 0;
  while (n > 0) {
    ++d;
    n /= 10;
  }
  return d;
}

float gutter_width(std::uint64_t row_count) {
  const int d = std::max(decimal_digits(row_count), 2);
  // The floor of 36 only matters below 100 rows: two digits need 31, three already need 38.5.
  return std::max(16.0f + 7.5f * static_cast<float>(d), 36.0f);
}

namespace {

// A range may hold its corners in either order, so code that compares or loops over one passes it
// through here first.
CellRange ordered(const CellRange& r) {
  return {std::min(r.first_row, r.last_row), std::max(r.first_row, r.last_row),
          std::min(r.first_col, r.last_col), std::max(r.first_col, r.last_col)};
}

}  // namespace

bool whole_columns_selected(const WorksheetSelection& sel, std::size_t rows) {
  if (!sel.range || rows == 0) return false;
  const CellRange r = ordered(*sel.range);
  // Reaching past the last row counts too, so a range made when there were more rows still
  // qualifies. In a sheet of one row, a single selected cell is already a whole column.
  return r.first_row == 0 && r.last_row + 1 >= rows;
}

bool whole_rows_selected(const WorksheetSelection& sel, std::size_t columns) {
  if (!sel.range || columns == 0) return false;
  const CellRange r = ordered(*sel.range);
  return r.first_col == 0 && r.last_col + 1 >= columns;
}

bool all_selected(const WorksheetSelection& sel, std::size_t rows, std::size_t columns) {
  return whole_columns_selected(sel, rows) && whole_rows_selected(sel, columns);
}

void select_cell(WorksheetSelection& sel, std::uint64_t row, std::uint64_t col, bool dragging) {
  sel.anchor = CellPos{row, col};
  sel.dragging = dragging;
  sel.mode = DragKind::Cells;
  sel.range = CellRange{row, row, col, col};
}

void select_column(WorksheetSelection& sel, std::uint64_t col, std::size_t rows, bool dragging) {
  sel.anchor = CellPos{0, col};
  sel.dragging = dragging;
  sel.mode = DragKind::Columns;
  // With no rows, rows - 1 would wrap to a huge index, so the range is left as it was; the anchor
  // and mode still change.
  if (rows > 0) sel.range = CellRange{0, rows - 1, col, col};
}

void select_row(WorksheetSelection& sel, std::uint64_t row, std::size_t columns, bool dragging) {
  sel.anchor = CellPos{row, 0};
  sel.dragging = dragging;
  sel.mode = DragKind::Rows;
  if (columns > 0) sel.range = CellRange{row, row, 0, columns - 1};
}

void select_all(WorksheetSelection& sel, std::size_t rows, std::size_t columns) {
  sel.anchor = CellPos{0, 0};
  sel.dragging = false;
  sel.mode = DragKind::Cells;
  if (rows > 0 && columns > 0) sel.range = CellRange{0, rows - 1, 0, columns - 1};
}

bool range_contains(const WorksheetSelection& sel, std::uint64_t row, std::uint64_t col) {
  if (!sel.range) return false;
  const CellRange r = ordered(*sel.range);
  return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
}

bool secondary_click_cell(WorksheetSelection& sel, std::uint64_t row, std::uint64_t col) {
  if (range_contains(sel, row, col)) return true;
  select_cell(sel, row, col, false);
  return false;
}

void SizeAxis::assign(std::span<const float> sizes) {
  count_ = sizes.size();
  is_uniform_ = false;
  ends_.resize(count_);
  double sum = 0;
  // ends_[i] is the far edge of item i: sizes 148 and 56 give 148 and 204. Summing in double keeps
  // rounding from building up over long lists as it would in float.
  for (std::size_t i = 0; i < count_; ++i) ends_[i] = (sum += sizes[i]);
}

void SizeAxis::assign_uniform(std::size_t count, float size) {
  count_ = count;
  uniform_ = size;
  is_uniform_ = true;
  ends_.clear();
}

double SizeAxis::start(std::size_t i) const {
  if (i == 0) return 0;
  // end() of the last item and total() both ask for start(count_), which is the last running sum.
  i = std::min(i, count_);
  if (is_uniform_) return static_cast<double>(i) * uniform_;
  return ends_[i - 1];
}

// An offset exactly on an edge belongs to the item before it, in both branches. With a uniform
// size of 26, offset 26 gives ceil(1) - 1 = 0 and offset 27 gives ceil(1.04) - 1 = 1; lower_bound
// finds the same item from the stored ends.
std::size_t SizeAxis::index_at(double offset) const {
  if (count_ == 0) return 0;
  if (is_uniform_) {
    // Written as a negation so that a NaN size is caught along with zero and negative ones, before
    // the division.
    if (!(uniform_ > 0)) return count_ - 1;
    const double k = std::ceil(offset / uniform_) - 1;
    // Negative and NaN results stop here, and the next line compares with the count before
    // casting, because casting a double that does not fit an integer is undefined.
    if (!(k > 0)) return 0;
    return k >= static_cast<double>(count_) ? count_ - 1 : static_cast<std::size_t>(k);
  }
  auto it = std::lower_bound(ends_.begin(), ends_.end(), offset);
  if (it == ends_.end()) return count_ - 1;
  return static_cast<std::size_t>(it - ends_.begin());
}

// The range is rebuilt from the fixed anchor on each call, so dragging back towards the anchor
// shrinks it again. sel.dragging is not looked at here; the caller decides when a drag is under
// way.
void extend_drag_selection(WorksheetSelection& sel, float pointer_x, float pointer_y,
                           const SizeAxis& columns, const SizeAxis& rows) {
  if (!sel.anchor) return;
  const double dx = static_cast<double>(pointer_x) - sel.origin_x;
  const double dy = static_cast<double>(pointer_y) - sel.origin_y;
  const std::size_t ncols = columns.count();
  const std::size_t nrows = rows.count();
  const CellPos a = *sel.anchor;
  switch (sel.mode) {
    case DragKind::Cells: {
      if (nrows == 0 || dy < 0 || ncols == 0 || dx < 0) return;
      const std::uint64_t r = rows.index_at(dy);
      const std::uint64_t c = columns.index_at(dx);
      sel.range = CellRange{std::min(a.row, r), std::max(a.row, r), std::min(a.col, c),
                            std::max(a.col, c)};
      return;
    }
    case DragKind::Rows: {
      // dx is not tested, since a drag along the row numbers runs left of the first cell, where dx
      // is negative.
      if (nrows == 0 || dy < 0 || ncols == 0) return;
      const std::uint64_t r = rows.index_at(dy);
      sel.range = CellRange{std::min(a.row, r), std::max(a.row, r), 0, ncols - 1};
      return;
    }
    case DragKind::Columns: {
      if (ncols == 0 || dx < 0 || nrows == 0) return;
      const std::uint64_t c = columns.index_at(dx);
      sel.range = CellRange{0, nrows - 1, std::min(a.col, c), std::max(a.col, c)};
      return;
    }
  }
}

bool resize_column(std::vector<float>& widths, const WorksheetSelection& sel, std::size_t column,
                   float dx, std::size_t row_count) {
  // A NaN dx must be refused here: std::max would hand it through and it would be stored as a
  // width.
  if (column >= widths.size() || !std::isfinite(dx)) return false;
  // The group takes the dragged column's new width, not the same change in width. A column of 148
  // dragged by -120 would be 28 and becomes 56, and so does each column of the range.
  const float width = std::max(widths[column] + dx, kMinColumnWidth);
  if (whole_columns_selected(sel, row_count)) {
    const CellRange r = ordered(*sel.range);
    if (column >= r.first_col && column <= r.last_col) {
      // The range may reach past the widths there are now. column lies in both the range and the
      // list, so last is never below first_col.
      const std::size_t last = std::min<std::uint64_t>(r.last_col, widths.size() - 1);
      bool changed = false;
      for (std::size_t c = r.first_col; c <= last; ++c) {
        changed |= widths[c] != width;
        widths[c] = width;
      }
      return changed;
    }
  }
  const bool changed = widths[column] != width;
  widths[column] = width;
  return changed;
}

bool resize_row(std::vector<float>& heights, const WorksheetSelection& sel, std::size_t row,
                float dy, std::size_t column_count, float pixels_per_point) {
  if (row >= heights.size() || !std::isfinite(dy)) return false;
  const float before = heights[row];
  const float height = std::max(heights[row] + dy, kMinRowHeight);
  bool changed = false;
  if (whole_rows_selected(sel, column_count)) {
    const CellRange r = ordered(*sel.range);
    if (row >= r.first_row && row <= r.last_row) {
      const std::size_t last = std::min<std::uint64_t>(r.last_row, heights.size() - 1);
      for (std::size_t i = r.first_row; i <= last; ++i) {
        changed |= heights[i] != height;
        heights[i] = height;
      }
    }
  }
  // Reached by a drag of one row, or when each row of the group already had this height; in the
  // second case the write changes nothing.
  if (!changed) {
    changed = heights[row] != height;
    heights[row] = height;
  }
  // Only the dragged row is aligned, after the group has taken the unrounded height. Alignment
  // alone can alter the row, which is why the result also compares with the height before the
  // call.
  heights[row] = align_to_pixels(heights[row], pixels_per_point);
  return changed || heights[row] != before;
}

std::string geometry_signature(std::string_view source, std::span<const std::string> columns) {
  std::string s(source);
  s += "|vis:";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The separator keeps lists such as {"a", "bc"} and {"ab", "c"} apart. Column order is part of
    // the signature, so reordering columns also resets the sizes.
    if (i) s += '\x1f';
    s += columns[i];
  }
  return s;
}

bool reconcile_geometry(WorksheetGeometry& geom, std::string_view signature, std::size_t columns,
                        std::size_t rows) {
  if (geom.signature != signature) {
    geom.signature = std::string(signature);
    geom.widths.assign(columns, kDefaultColumnWidth);
    geom.heights.assign(rows, kDefaultRowHeight);
    return true;
  }
  // Under an unchanged signature the lists are judged by length alone: a new row count loses the
  // row heights but keeps the column widths.
  bool reset = false;
  if (geom.widths.size() != columns) {
    geom.widths.assign(columns, kDefaultColumnWidth);
    reset = true;
  }
  if (geom.heights.size() != rows) {
    geom.heights.assign(rows, kDefaultRowHeight);
    reset = true;
  }
  return reset;
}

void reconcile_selection(WorksheetSelection& sel, std::string_view source) {
  if (sel.source == source) return;
  // The whole struct is replaced, so the anchor, a running drag and the origin go along with the
  // range.
  sel = WorksheetSelection{};
  sel.source = std::string(source);
}

std::string excel_cell_text(std::string_view value) {
  // Only text that would break the tab-separated layout is quoted, with inner quotes doubled: a"b
  // becomes "a""b".
  if (value.find_first_of("\t\n\r\"") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// Rows first..min(last, n - 1); empty (first > last) when the range lies beyond the data.
std::pair<std::uint64_t, std::uint64_t> clamp_rows(const CellRange& r, std::size_t n) {
  // n - 1 would wrap for an empty list, so an empty pair is returned by hand. Otherwise a range
  // starting at row 7 of 5 rows gives {7, 4}, which the callers' loops skip.
  if (n == 0) return {1, 0};
  return {r.first_row, std::min<std::uint64_t>(r.last_row, n - 1)};
}
std::pair<std::uint64_t, std::uint64_t> clamp_cols(const CellRange& r, std::size_t n) {
  if (n == 0) return {1, 0};
  return {r.first_col, std::min<std::uint64_t>(r.last_col, n - 1)};
}

std::string_view cell_at(const CellSource& cells, std::uint64_t row, std::uint64_t col) {
  return cells.cell(static_cast<std::size_t>(row), static_cast<std::size_t>(col));
}

}  // namespace

std::string selection_to_tsv(std::span<const std::string> columns, const CellSource& cells,
                             const CellRange& range_in) {
  const CellRange range = ordered(range_in);
  const auto [c0, c1] = clamp_cols(range, columns.size());
  const auto [r0, r1] = clamp_rows(range, cells.row_count());
  std::string out;
  for (std::uint64_t c = c0; c <= c1 && c0 <= c1; ++c) {
    if (c != c0) out += '\t';
    out += excel_cell_text(columns[c]);
  }
  const bool marks = cells.marks_null();
  for (std::uint64_t r = r0; r <= r1 && r0 <= r1; ++r) {
    // The line break goes before each row because the header line is already written, so the text
    // ends without one.
    out += "\r\n";
    for (std::uint64_t c = c0; c <= c1 && c0 <= c1; ++c) {
      if (c != c0) out += '\t';
      const std::string_view v = cell_at(cells, r, c);
      if (marks && v.empty()) {
        if (!cells.is_null(static_cast<std::size_t>(r), static_cast<std::size_t>(c))) out += "\"\"";
        continue;
      }
      out += excel_cell_text(v);
    }
  }
  return out;
}

std::string selection_to_json(std::span<const std::string> columns, const CellSource& cells,
                              const CellRange& range_in, bool full_rows) {
  const CellRange range = ordered(range_in);
  std::uint64_t c0 = 0, c1 = 0;
  // With full_rows and no columns, c0 and c1 are both 0 and would read columns[0]; this flag stops
  // that, and each row becomes an empty object.
  bool any_column = !columns.empty();
  if (full_rows) {
    c1 = columns.empty() ? 0 : columns.size() - 1;
  } else {
    std::tie(c0, c1) = clamp_cols(range, columns.size());
    any_column = any_column && c0 <= c1;
  }
  const auto [r0, r1] = clamp_rows(range, cells.row_count());
  try {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (std::uint64_t r = r0; r <= r1 && r0 <= r1; ++r) {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (std::uint64_t c = c0; any_column && c <= c1; ++c) {
        // Columns of the same name share one key, so the later cell's value replaces the earlier
        // one.
        if (cells.is_null(static_cast<std::size_t>(r), static_cast<std::size_t>(c))) object[columns[c]] = nullptr;
        else object[columns[c]] = std::string(cell_at(cells, r, c));
      }
      array.push_back(std::move(object));
    }
    // dump throws on text that is not valid UTF-8, in which case the whole result is an empty
    // array.
    return array.dump(2);
  } catch (const std::exception&) {
    return "[]";
  }
}

std::string selection_to_lines(std::span<const std::string> columns, const CellSource& cells,
                               const CellRange& range_in) {
  const CellRange range = ordered(range_in);
  const auto [r0, r1] = clamp_rows(range, cells.row_count());
  auto name = [&](std::uint64_t c) -> std::string_view {
    return c < columns.size() ? std::string_view(columns[c]) : std::string_view("?");
  };
  std::string out;
  bool first = true;
  auto next_line = [&] {
    if (!first) out += '\n';
    first = false;
  };
  // A single column over several rows writes its name once and then one value per line: "City: ",
  // "Oslo", "Rome". Any other shape writes "name: value" for each cell. The test uses the range
  // before its rows are clamped.
  if (range.first_col == range.last_col && range.last_row > range.first_row) {
    next_line();
    out += name(range.first_col);
    out += ": ";
    for (std::uint64_t r = r0; r <= r1 && r0 <= r1; ++r) {
      next_line();
      out += cell_at(cells, r, range.first_col);
    }
    return out;
  }
  for (std::uint64_t r = r0; r <= r1 && r0 <= r1; ++r) {
    // Columns are not clamped here, so a column past the list is written under the name "?".
    for (std::uint64_t c = range.first_col; c <= range.last_col; ++c) {
      next_line();
      out += name(c);
      out += ": ";
      out += cell_at(cells, r, c);
    }
  }
  return out;
}

bool copy_as_lines_offered(const CellRange& range_in) {
  const CellRange r = ordered(range_in);
  const bool one_row_many_cols = r.first_row == r.last_row && r.last_col > r.first_col;
  const bool one_col_many_rows = r.first_col == r.last_col && r.last_row > r.first_row;
  return one_row_many_cols || one_col_many_rows;
}

}  // namespace wd::workspace
