/*
 * Checks the arithmetic behind the worksheet grid: column names, gutter width, selection, hit
 * testing, resizing, and the reset of stored state when the source changes. Rows and columns count
 * from 0, and the ends of a CellRange are inclusive, with the two rows before the two columns.
 * Whether a range covers whole rows or columns depends on the table size passed in, and resizing
 * uses that to decide if one size spreads over the range.
 */
#include "workspace/worksheet.hpp"

#include <gtest/gtest.h>

namespace wd::workspace {
namespace {

TEST(ColumnLetters, BijectiveBase26) {
  // There is no zero digit, so AA follows Z. One letter names 26 columns and two letters 676 more,
  // which makes index 701 the last two-letter name, ZZ.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"},
      {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [index, letters] : cases) EXPECT_EQ(column_letter(index), letters) << index;
}

TEST(Gutter, WidthByRowCountDigits) {
  // From three digits on, each further digit of the row count adds 7.5: 38.5 for 100, 46 for 1000
  // and 68.5 for the seven digits of 1000000. Shorter counts share the minimum of 36.
  const std::pair<std::uint64_t, float> cases[] = {
      {0, 36}, {99, 36}, {100, 38.5f}, {999, 38.5f}, {1000, 46}, {9999, 46}, {1000000, 68.5f}};
  for (const auto& [rows, width] : cases) EXPECT_FLOAT_EQ(gutter_width(rows), width) << rows;
}

TEST(Selection, ClicksAndDragStarts) {
  WorksheetSelection s;
  select_cell(s, 2, 3, true);
  EXPECT_EQ(s.anchor, (CellPos{2, 3}));
  EXPECT_EQ(s.range, (CellRange{2, 2, 3, 3}));
  EXPECT_TRUE(s.dragging);
  EXPECT_EQ(s.mode, DragKind::Cells);

  select_column(s, 4, 10, false);
  EXPECT_EQ(s.range, (CellRange{0, 9, 4, 4}));
  EXPECT_EQ(s.mode, DragKind::Columns);
  // Rows 0 to 9 cover a table of 10 rows but not one of 11, so the same range stops counting as
  // whole columns once a row is added.
  EXPECT_TRUE(whole_columns_selected(s, 10));
  EXPECT_FALSE(whole_columns_selected(s, 11));

  select_row(s, 5, 3, false);
  EXPECT_EQ(s.range, (CellRange{5, 5, 0, 2}));
  EXPECT_TRUE(whole_rows_selected(s, 3));

  // A header click on a table without rows sets the anchor and leaves the range alone.
  select_column(s, 1, 0, false);
  EXPECT_EQ(s.anchor, (CellPos{0, 1}));
  EXPECT_EQ(s.range, (CellRange{5, 5, 0, 2}));

  select_all(s, 4, 3);
  EXPECT_EQ(s.range, (CellRange{0, 3, 0, 2}));
  EXPECT_TRUE(all_selected(s, 4, 3));
  EXPECT_FALSE(all_selected(s, 5, 3));
}

TEST(Selection, SecondaryClickKeepsOrReplaces) {
  WorksheetSelection s;
  s.range = CellRange{1, 3, 1, 3};
  // Returns true when the click falls inside the range, which then stays as it is. A click outside
  // selects that one cell.
  EXPECT_TRUE(secondary_click_cell(s, 2, 2));
  EXPECT_EQ(s.range, (CellRange{1, 3, 1, 3}));
  EXPECT_FALSE(secondary_click_cell(s, 5, 0));
  EXPECT_EQ(s.range, (CellRange{5, 5, 0, 0}));
}

TEST(SizeAxis, IndexAtAndSums) {
  const std::vector<float> sizes = {10, 20, 30};
  const SizeAxis axis(sizes);
  EXPECT_DOUBLE_EQ(axis.total(), 60);
  EXPECT_DOUBLE_EQ(axis.start(2), 30);
  // An offset exactly on a border belongs to the item before it: 10 gives index 0 and 10.5 gives
  // 1. Offsets past the end give the last index.
  const std::pair<double, std::size_t> cases[] = {{0, 0}, {10, 0}, {10.5, 1}, {30, 1}, {31, 2}, {999, 2}};
  for (const auto& [offset, index] : cases) EXPECT_EQ(axis.index_at(offset), index) << offset;
  SizeAxis uniform;
  uniform.assign_uniform(1000000, 26);
  // Offsets are doubles because long sheets go beyond 16777216, the point up to which a float can
  // hold every whole number.
  EXPECT_DOUBLE_EQ(uniform.total(), 26e6);
  for (const auto& [offset, index] :
       std::vector<std::pair<double, std::size_t>>{{0, 0}, {26, 0}, {26.1, 1}, {1e9, 999999}})
    EXPECT_EQ(uniform.index_at(offset), index) << offset;
}

struct DragCase {
  const char* name;
  DragKind mode;
  CellPos anchor;
  float x, y;
  std::optional<CellRange> range;
};

TEST(Selection, ExtendDrag) {
  // Four columns of 100 and five rows of 20, origin at (1000, 500).
  const std::vector<float> widths(4, 100), heights(5, 20);
  const SizeAxis cols(widths), rows(heights);
  // This range lies outside the grid of five rows and four columns, so an untouched range cannot
  // be confused with a computed one.
  const CellRange before{9, 9, 9, 9};
  // In the first case the pointer is 250 right of the origin and 45 below it, which is column 2
  // and row 2, so the range runs from the anchor (1, 1) to there. A pointer past the end counts as
  // the last row or column, but one before the origin on an axis the mode uses leaves the range
  // alone.
  const DragCase cases[] = {
      {"cells down-right", DragKind::Cells, {1, 1}, 1250, 545, CellRange{1, 2, 1, 2}},
      {"cells past the end", DragKind::Cells, {2, 3}, 5000, 5000, CellRange{2, 4, 3, 3}},
      {"cells up-left of anchor", DragKind::Cells, {3, 2}, 1050, 505, CellRange{0, 3, 0, 2}},
      {"cells above the first row", DragKind::Cells, {1, 1}, 1050, 499, before},
      {"cells left of the first column", DragKind::Cells, {1, 1}, 999, 510, before},
      {"rows ignore x", DragKind::Rows, {1, 0}, 0, 585, CellRange{1, 4, 0, 3}},
      {"rows above", DragKind::Rows, {1, 0}, 1100, 400, before},
      {"columns ignore y", DragKind::Columns, {0, 3}, 1150, 0, CellRange{0, 4, 1, 3}},
      {"columns left", DragKind::Columns, {0, 3}, 900, 510, before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorksheetSelection s;
    s.anchor = c.anchor;
    s.range = before;
    s.mode = c.mode;
    s.origin_x = 1000;
    s.origin_y = 500;
    extend_drag_selection(s, c.x, c.y, cols, rows);
    EXPECT_EQ(s.range, c.range);
  }
  WorksheetSelection none;
  none.range = before;
  extend_drag_selection(none, 1200, 520, cols, rows);  // no anchor: nothing happens
  EXPECT_EQ(none.range, before);
}

TEST(Resize, ColumnLimitsAndWholeColumnSpread) {
  struct Case {
    const char* name;
    std::optional<CellRange> range;
    std::size_t column;
    float dx;
    std::vector<float> after;
  };
  const std::vector<float> start = {100, 120, 140, 160, 180};
  // In the spread case column 3 grows from 160 to 180, and columns 2 to 4 all take that width
  // instead of each growing by 20. Columns of the range that do not exist are skipped.
  const Case cases[] = {
      {"single column", std::nullopt, 3, 20, {100, 120, 140, 180, 180}},
      {"never below 56", std::nullopt, 0, -500, {56, 120, 140, 160, 180}},
      {"whole columns 2-4 spread", CellRange{0, 9, 2, 4}, 3, 20, {100, 120, 180, 180, 180}},
      {"outside the range", CellRange{0, 9, 2, 4}, 1, 20, {100, 140, 140, 160, 180}},
      {"some rows only", CellRange{1, 9, 2, 4}, 3, 20, {100, 120, 140, 180, 180}},
      {"range beyond the columns", CellRange{0, 9, 3, 40}, 3, -10, {100, 120, 140, 150, 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto widths = start;
    WorksheetSelection s;
    s.range = c.range;
    // The last argument is the row count, so rows 0 to 9 make whole columns and rows 1 to 9 do
    // not.
    resize_column(widths, s, c.column, c.dx, 10);
    EXPECT_EQ(widths, c.after);
  }
}

TEST(Resize, RowLimitsWholeRowsAndPixelAlignment) {
  struct Case {
    const char* name;
    std::optional<CellRange> range;
    std::size_t row;
    float dy;
    float ppp;
    std::vector<float> after;
  };
  const std::vector<float> start = {26, 26, 26, 26};
  const Case cases[] = {
      {"one row", std::nullopt, 1, 10, 1, {26, 36, 26, 26}},
      {"never below 18", std::nullopt, 2, -100, 1, {26, 26, 18, 26}},
      {"whole rows spread", CellRange{1, 2, 0, 2}, 2, 4, 1, {26, 30, 30, 26}},
      {"partial columns", CellRange{1, 2, 1, 2}, 2, 4, 1, {26, 26, 30, 26}},
      {"aligned to pixels", std::nullopt, 0, 0.3f, 2, {26.5f, 26, 26, 26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto heights = start;
    WorksheetSelection s;
    s.range = c.range;
    // The 3 is the column count, so columns 0 to 2 make whole rows. The last argument is pixels
    // per point: at 2, a height of 26.3 is 52.6 pixels, which rounds to 53 and gives 26.5.
    resize_row(heights, s, c.row, c.dy, 3, c.ppp);
    EXPECT_EQ(heights, c.after);
  }
}

TEST(Reconcile, GeometryAndSelection) {
  WorksheetGeometry g;
  const std::vector<std::string> cols = {"a", "b"};
  const auto sig = geometry_signature("q1", cols);
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  EXPECT_EQ(sig, "q1|vis:a\x1f" "b");
  // The result tells whether anything was reset; the first call has to create the sizes.
  EXPECT_TRUE(reconcile_geometry(g, sig, 2, 3));
  g.widths[0] = 200;
  g.heights[0] = 40;
  // With the same signature and counts, the sizes set by hand survive.
  EXPECT_FALSE(reconcile_geometry(g, sig, 2, 3));
  EXPECT_EQ(g.widths[0], 200);
  // One more row: heights reset, widths kept.
  EXPECT_TRUE(reconcile_geometry(g, sig, 2, 4));
  EXPECT_EQ(g.widths[0], 200);
  EXPECT_EQ(g.heights, std::vector<float>(4, 26));
  // Another source: everything resets.
  EXPECT_TRUE(reconcile_geometry(g, geometry_signature("q2", cols), 2, 4));
  // A changed signature also drops the width of 200, back to the default of 148.
  EXPECT_EQ(g.widths, std::vector<float>(2, 148));

  WorksheetSelection s;
  s.source = "q1";
  s.range = CellRange{0, 1, 0, 1};
  reconcile_selection(s, "q1");
  EXPECT_TRUE(s.range);
  reconcile_selection(s, "q2");
  // A range made for q1 has no meaning in q2, so it is cleared and the new source is recorded.
  EXPECT_FALSE(s.range);
  EXPECT_EQ(s.source, "q2");
}

}  // namespace
}  // namespace wd::workspace
