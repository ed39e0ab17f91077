// The worksheet grid in a window: dragging a column edge, drag selection over cells, header and
// row-number selection, and copying through the context menu.
#include <gtest/gtest.h>

#include "clipboard_limit.hpp"
#include "i18n.hpp"
#include "panels/workspace/worksheet_table.hpp"
#include "workspace/projection.hpp"
#include "support/gui_harness.hpp"

namespace wd::panels {
namespace {

using test::GuiHarness;
using workspace::CellRange;

struct GridFixture {
  GridFixture() {
    set_current_lang(h.context(), AppLocale::En);
    for (int r = 0; r < 100; ++r)
      rows.push_back({std::to_string(r), "name " + std::to_string(r), "x\ty"});
  }
  void draw() {
    WorksheetGridInput in;
    in.source = "q1";
    in.columns = columns;
    in.cells = &cells;
    in.empty_text = "No columns";
    in.module_label = "SqlPier";
    in.key = "sql_pier";
    show_worksheet_grid(in, status);
  }
  GuiHarness h;
  std::vector<std::string> columns = {"id", "name", "note"};
  workspace::Rows rows;
  workspace::RowsSource cells{rows};
  std::string status;
};

// Layout: the grid starts at (8, 8); the gutter is 38.5 wide (100 rows); the header is 28 high;
// columns are 148 wide and rows 26 high.
constexpr float kLeft = 8 + 38.5f;
constexpr float kTop = 8 + 28;

ImVec2 cell_centre(int row, int col) {
  return {kLeft + 148 * col + 74, kTop + 26 * row + 13};
}

TEST(WorksheetGrid, DraggingAColumnEdgeResizesIt) {
  GridFixture f;
  auto body = [&] { f.draw(); };
  f.h.frame(body);
  ASSERT_NE(find_worksheet_geometry("sql_pier"), nullptr);
  EXPECT_EQ(find_worksheet_geometry("sql_pier")->widths, std::vector<float>(3, 148));
  // The right edge of column A is at kLeft + 148.
  const float edge = kLeft + 148;
  f.h.move_mouse({edge + 2, 8 + 14});
  f.h.frame(body);
  EXPECT_EQ(f.h.cursor(), ImGuiMouseCursor_ResizeEW);
  f.h.drag({edge + 2, 8 + 14}, {edge + 32, 8 + 14}, body);
  EXPECT_EQ(find_worksheet_geometry("sql_pier")->widths, (std::vector<float>{178, 148, 148}));
  // Never narrower than 56.
  f.h.drag({edge + 32, 8 + 14}, {edge - 400, 8 + 14}, body);
  EXPECT_EQ(find_worksheet_geometry("sql_pier")->widths[0], 56);
}

TEST(WorksheetGrid, DraggingARowEdgeInTheGutterResizesTheRowAbove) {
  GridFixture f;
  auto body = [&] { f.draw(); };
  f.h.frame(body);
  // The edge between rows 2 and 3 lies at kTop + 3 x 26; its handle resizes row 2.
  const float edge = kTop + 3 * 26;
  f.h.move_mouse({8 + 19, edge + 2});
  f.h.frame(body);
  EXPECT_EQ(f.h.cursor(), ImGuiMouseCursor_ResizeNS);
  f.h.drag({8 + 19, edge + 2}, {8 + 19, edge + 22}, body);
  const auto& heights = find_worksheet_geometry("sql_pier")->heights;
  EXPECT_EQ(heights[2], 46);
  EXPECT_EQ(heights[1], 26);
  EXPECT_EQ(heights[3], 26);
  f.h.drag({8 + 19, edge + 22}, {8 + 19, edge - 200}, body);
  EXPECT_EQ(find_worksheet_geometry("sql_pier")->heights[2], 18);
}

TEST(WorksheetGrid, WholeColumnsWidenTogether) {
  GridFixture f;
  auto body = [&] { f.draw(); };
  f.h.frame(body);
  // Drag over the headers of B and C: whole columns B..C.
  f.h.drag({kLeft + 148 + 40, 8 + 14}, {kLeft + 296 + 40, 8 + 14}, body);
  const auto* sel = find_worksheet_selection("sql_pier");
  ASSERT_TRUE(sel && sel->range);
  EXPECT_EQ(*sel->range, (CellRange{0, 99, 1, 2}));
  const float edge = kLeft + 296;  // right edge of column B
  f.h.drag({edge + 1, 8 + 14}, {edge + 21, 8 + 14}, body);
  EXPECT_EQ(find_worksheet_geometry("sql_pier")->widths, (std::vector<float>{148, 168, 168}));
}

TEST(WorksheetGrid, DragSelectionAndRowNumbers) {
  GridFixture f;
  auto body = [&] { f.draw(); };
  f.h.frame(body);
  f.h.drag(cell_centre(1, 0), cell_centre(3, 1), body);
  const auto* sel = find_worksheet_selection("sql_pier");
  ASSERT_TRUE(sel && sel->range);
  EXPECT_EQ(*sel->range, (CellRange{1, 3, 0, 1}));
  EXPECT_FALSE(sel->dragging);
  // A row number selects the whole row.
  f.h.click({8 + 19, kTop + 26 * 4 + 13}, body);
  EXPECT_EQ(*find_worksheet_selection("sql_pier")->range, (CellRange{4, 4, 0, 2}));
  // The corner selects everything.
  f.h.click({8 + 10, 8 + 10}, body);
  EXPECT_EQ(*find_worksheet_selection("sql_pier")->range, (CellRange{0, 99, 0, 2}));
}

TEST(WorksheetGrid, ContextMenuCopiesForExcel) {
  GridFixture f;
  auto body = [&] { f.draw(); };
  f.h.frame(body);
  f.h.drag(cell_centre(0, 1), cell_centre(1, 2), body);
  // A secondary click inside the range keeps it and opens the menu.
  f.h.click(cell_centre(1, 1), body, 1);
  f.h.frame(body);
  auto item = f.h.find_text("Copy for Excel");
  ASSERT_TRUE(item);
  EXPECT_TRUE(f.h.find_text("Copy full rows"));
  EXPECT_FALSE(f.h.find_text("Copy as lines"));  // a 2 x 2 range is no strip
  f.h.click(item->pos + ImVec2(4, 4), body);
  EXPECT_EQ(f.status, "SqlPier: Copied selection for Excel.");
  EXPECT_STREQ(ImGui::GetClipboardText(), "name\tnote\r\nname 0\t\"x\ty\"\r\nname 1\t\"x\ty\"");
}

// A copy larger than the clipboard takes leaves the clipboard as it was and says so, for every
// copy command of the menu; within the limit the same commands copy.
TEST(WorksheetGrid, ACopyPastWhatTheClipboardTakesIsToldNotCopied) {
  GridFixture f;
  auto body = [&] { f.draw(); };
  struct RestoreLimit {
    ~RestoreLimit() { clipboard_limit::set_text_bytes(std::nullopt); }
  } restore;
  f.h.frame(body);
  // Rows 0 and 1 of the name column: a strip, so Copy as lines is offered too.
  f.h.drag(cell_centre(0, 1), cell_centre(1, 1), body);
  auto run = [&](const char* command) {
    f.h.click(cell_centre(1, 1), body, 1);
    f.h.frame(body);
    auto item = f.h.find_text(command);
    if (!item) return false;
    f.h.click(item->pos + ImVec2(4, 4), body);
    return true;
  };
  clipboard_limit::set_text_bytes(8);
  for (const char* command : {"Copy for Excel", "Copy as lines", "Copy selected columns", "Copy full rows"}) {
    SCOPED_TRACE(command);
    ImGui::SetClipboardText("held");
    f.status.clear();
    ASSERT_TRUE(run(command));
    EXPECT_EQ(f.status.rfind("SqlPier: Not copied: ", 0), 0u) << f.status;
    EXPECT_NE(f.status.find("B is more than the clipboard takes; use Export"), std::string::npos) << f.status;
    EXPECT_STREQ(ImGui::GetClipboardText(), "held");
  }
  // "name\r\nname 0\r\nname 1" is 20 bytes.
  f.status.clear();
  ASSERT_TRUE(run("Copy for Excel"));
  EXPECT_EQ(f.status, "SqlPier: Not copied: 20 B is more than the clipboard takes; use Export");
  clipboard_limit::set_text_bytes(20);
  ASSERT_TRUE(run("Copy for Excel"));
  EXPECT_EQ(f.status, "SqlPier: Copied selection for Excel.");
  EXPECT_STREQ(ImGui::GetClipboardText(), "name\r\nname 0\r\nname 1");
  clipboard_limit::set_text_bytes(std::nullopt);
  ASSERT_TRUE(run("Copy as lines"));
  EXPECT_EQ(f.status.rfind("SqlPier: Copied", 0), 0u) << f.status;
}

// Cells made on demand: a long result without memory of its own.
class CountingCells final : public workspace::CellSource {
 public:
  explicit CountingCells(std::size_t rows) : rows_(rows) {}
  std::size_t row_count() const override { return rows_; }
  std::string_view cell(std::size_t row, std::size_t column) const override {
    ++reads;
    buffer_ = std::to_string(row) + ":" + std::to_string(column);
    return buffer_;
  }
  mutable std::size_t reads = 0;

 private:
  std::size_t rows_;
  mutable std::string buffer_;
};

TEST(WorksheetGrid, LongResultsDrawOnlyTheRowsAndColumnsInView) {
  GuiHarness h;
  std::vector<std::string> columns;
  for (int c = 0; c < 40; ++c) columns.push_back("c" + std::to_string(c));
  CountingCells cells(1000000);
  std::string status;
  WorksheetGridInput in;
  in.source = "long";
  in.columns = columns;
  in.cells = &cells;
  in.key = "table_forge";
  auto body = [&] { show_worksheet_grid(in, status); };
  scroll_worksheet_to_row("table_forge", 500000);
  h.frames(3, body);
  cells.reads = 0;
  h.frame(body);
  // A 1264 x 784 grid shows about 30 rows of 9 columns, not 40 million cells.
  EXPECT_GT(cells.reads, 0u);
  EXPECT_LT(cells.reads, 40u * 40u);
  EXPECT_TRUE(h.find_text("500000:0"));       // row 500,000 is at the top
  EXPECT_TRUE(h.find_text("500001"));         // its row number in the gutter
  EXPECT_FALSE(h.find_text("0:0"));
  EXPECT_FALSE(h.find_text("500000:39"));    // the last column is out of view
}

// A NULL cell is marked, muted, apart from the empty text, which draws nothing; the mark follows
// the shown columns' positions.
TEST(WorksheetGrid, NullIsMarkedApartFromTheEmptyText) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  const workspace::Rows rows{{"1", "", "kept"}, {"2", "", ""}};
  const std::vector<std::vector<char>> null{{0, 1, 0}, {}};
  const workspace::ProjectedRowsSource cells(rows, {0, 1, 2}, &null);
  std::string status;
  const std::vector<std::string> all{"id", "n", "t"}, one{"n"};
  WorksheetGridInput in;
  in.source = "q1";
  in.columns = all;
  in.cells = &cells;
  in.empty_text = "No columns";
  in.module_label = "SqlPier";
  in.key = "sql_pier";
  h.frames(2, [&] { show_worksheet_grid(in, status); });
  std::vector<test::DrawnText> marks;
  for (const auto& t : h.drawn_texts())
    if (t.text == "NULL") marks.push_back(t);
  ASSERT_EQ(marks.size(), 1u) << "one NULL cell, one empty text cell in the same column";
  // In column n, on the row of "kept".
  auto header = h.find_text("n");
  auto kept = h.find_text("kept");
  ASSERT_TRUE(header && kept);
  EXPECT_NEAR(marks[0].pos.x, header->pos.x, 1.0f);
  EXPECT_NEAR(marks[0].pos.y, kept->pos.y, 1.0f);
  EXPECT_NE(marks[0].colour, kept->colour) << "the mark reads as a value";
  // Hidden columns: the marks follow the shown column to its new place.
  const workspace::ProjectedRowsSource shown(rows, {1}, &null);
  in.columns = one;
  in.cells = &shown;
  h.frames(2, [&] { show_worksheet_grid(in, status); });
  EXPECT_TRUE(h.find_text("NULL"));
}

TEST(WorksheetGrid, ErrorAndEmptyStatesShowACard) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  std::string status;
  WorksheetGridInput in;
  in.key = "table_forge";
  in.error = std::string_view("no such table");
  h.frame([&] { show_worksheet_grid(in, status); });
  EXPECT_TRUE(h.find_text("Worksheet"));
  EXPECT_TRUE(h.find_text("no such table"));
  EXPECT_EQ(find_worksheet_geometry("table_forge"), nullptr);
}

}  // namespace
}  // namespace wd::panels
