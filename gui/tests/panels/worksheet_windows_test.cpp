// The worksheet's Sort, Filter and Fields windows driven headless: node buttons, Apply, Cancel,
// the close control; the filter condition row; the shared dialog helpers.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/workspace/dialog_helpers.hpp"
#include "panels/workspace/worksheet_windows.hpp"
#include "support/gui_harness.hpp"
#include "wd/filter_rows.hpp"

namespace wd::panels {
namespace {

using test::GuiHarness;
namespace ws = workspace;

// Clicks the first drawn text equal to `label` (inside the area when given).
bool click_text(GuiHarness& h, std::string_view label, const test::Body& body, float min_y = 0) {
  // Searches the texts of the last drawn frame, so a caller must have drawn a frame that shows the
  // label. No match gives false, which callers turn into a failed assertion.
  for (const auto& t : h.drawn_texts()) {
    // The whole text has to match: "Remove" does not hit "Remove group".
    if (t.text == label && t.pos.y >= min_y) {
      // Three pixels in from the left and half the text size down lands on the glyphs: a text at
      // (50, 100) of size 12 is clicked at (53, 106).
      h.click(ImVec2(t.pos.x + 3, t.pos.y + t.size * 0.5f), body);
      return true;
    }
  }
  return false;
}

std::size_t count_text(GuiHarness& h, std::string_view label) {
  std::size_t n = 0;
  for (const auto& t : h.drawn_texts()) n += t.text == label;
  return n;
}

// The body reads view and cols through this on each run, so a test may change either between
// frames and see it in the next one. Its key is also part of the ImGui window names.
struct WindowsFixture : ::testing::Test {
  GuiHarness h;
  ws::WorksheetView view;
  std::vector<std::string> cols = {"name", "city"};
  test::Body body = [this] { show_worksheet_windows(view, cols, "sql_pier"); };
  // The tests start from what this sync fills in: one ascending sort rule on "name", both fields
  // enabled, and a filter tree with one condition.
  void SetUp() override {
    set_current_lang(h.context(), AppLocale::En);
    ws::sync_worksheet_view(view, "c|db|t", cols);
  }
};

TEST_F(WindowsFixture, FilterNodeButtonsThenCancelOrApply) {
  ws::open_worksheet_window(view, ws::WorksheetWindow::Filter);
  h.frames(2, body);
  EXPECT_TRUE(h.find_text("Build conditions with And / Or. Add sibling or nested child rules."));
  ASSERT_TRUE(click_text(h, "Child", body));  // the default rule 2 becomes a group with rule 3
  ASSERT_EQ(view.filter_edit.children.size(), 1u);
  // Child replaced the rule in its place, so the root still has one entry, now a group of the old
  // rule and a new one. The pointer leads into filter_edit and is read only before Add condition
  // changes that list.
  const auto* nested = std::get_if<ws::FilterTree>(&view.filter_edit.children[0].node);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->children.size(), 2u);
  // The counts below read the last drawn frame, so the changed tree is drawn once more first.
  h.frame(body);
  EXPECT_EQ(count_text(h, "Remove group"), 1u);  // nested groups only
  // Two matches the two rules of the nested group.
  EXPECT_EQ(count_text(h, "Sibling"), 2u);
  ASSERT_TRUE(click_text(h, "Add condition", body));
  EXPECT_EQ(view.filter_edit.children.size(), 2u);
  // Cancel leaves the applied tree as it was and closes.
  const ws::FilterTree applied = view.filter;
  ASSERT_TRUE(click_text(h, "Cancel", body));
  EXPECT_FALSE(view.filter_open);
  EXPECT_EQ(view.filter, applied);

  // Opening again must rebuild the working copy from the applied tree. The cancelled copy held a
  // group and a condition; the applied one holds a single rule, so one Remove can empty it.
  ws::open_worksheet_window(view, ws::WorksheetWindow::Filter);
  h.frames(2, body);
  ASSERT_TRUE(click_text(h, "Remove", body));
  EXPECT_TRUE(view.filter_edit.children.empty());
  ASSERT_TRUE(click_text(h, "Apply", body));
  EXPECT_FALSE(view.filter_open);
  // An empty tree is a valid filter: Apply takes it over instead of restoring a default rule.
  EXPECT_TRUE(view.filter.children.empty());
}

TEST_F(WindowsFixture, SortAddApplyAndOnlyOneWindowOpen) {
  ws::open_worksheet_window(view, ws::WorksheetWindow::Fields);
  ws::open_worksheet_window(view, ws::WorksheetWindow::Sort);
  EXPECT_FALSE(view.fields_open);
  h.frames(2, body);
  EXPECT_FALSE(h.find_text("Choose which columns appear in the worksheet."));
  ASSERT_TRUE(click_text(h, "Add field", body));
  ASSERT_EQ(view.sort_edit.size(), 2u);
  // An added rule starts on the first column, ascending, even though the existing rule already
  // sorts by "name".
  EXPECT_EQ(view.sort_edit[1], (ws::SortRule{"name", true, false}));
  EXPECT_EQ(view.sort.size(), 1u);  // not applied yet
  // Writes to the working copy directly, without the lists; the next frame has to show it and
  // Apply has to carry it over.
  view.sort_edit[1].column = "city";
  view.sort_edit[1].descending = true;
  h.frame(body);
  EXPECT_TRUE(h.find_text("Descending"));
  ASSERT_TRUE(click_text(h, "Apply", body));
  EXPECT_EQ(view.sort, (std::vector<ws::SortRule>{{"name", true, false}, {"city", true, true}}));
  EXPECT_FALSE(view.sort_open);
}

// A column picked from the sort row's list closes that list: the very next click on the direction
// button opens its own list rather than only closing the first one.
TEST_F(WindowsFixture, SortColumnChoiceClosesItsListForTheNextButton) {
  for (test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    h.set_timing(timing);
    ws::open_worksheet_window(view, ws::WorksheetWindow::Sort);
    // Each round starts from one rule on "name", so "city" can be found only in the open list, and
    // leaves through Cancel with the window closed again.
    view.sort_edit = {{"name", true, false}};
    h.frames(2, body);
    ASSERT_TRUE(click_text(h, "name", body));
    h.frame(body);
    ASSERT_TRUE(click_text(h, "city", body));
    EXPECT_EQ(view.sort_edit[0].column, "city");
    h.frame(body);
    // The button now reads "city", so a "name" still drawn would come from a list left open.
    EXPECT_EQ(count_text(h, "name"), 0u);  // the list is gone
    ASSERT_TRUE(click_text(h, "Ascending", body));
    h.frame(body);
    // "Descending" is drawn only if the click before opened the direction list; had it merely
    // closed the column list, this click would find nothing.
    ASSERT_TRUE(click_text(h, "Descending", body));
    EXPECT_TRUE(view.sort_edit[0].descending);
    ASSERT_TRUE(click_text(h, "Cancel", body));
  }
}

TEST_F(WindowsFixture, FieldsNoneApplyEnablesTheFirst) {
  ws::open_worksheet_window(view, ws::WorksheetWindow::Fields);
  h.frames(2, body);
  ASSERT_TRUE(click_text(h, "None", body));
  EXPECT_TRUE(view.fields[0].enabled);  // applied list untouched so far
  ASSERT_TRUE(click_text(h, "Apply", body));
  // With every field off, Apply turns the first one on, so the worksheet keeps a column: both off
  // becomes name on, city off.
  EXPECT_EQ(view.fields, (std::vector<ws::WorksheetField>{{"name", true}, {"city", false}}));
  EXPECT_FALSE(view.fields_open);
}

TEST_F(WindowsFixture, CloseControlKeepsTheWorkingCopy) {
  ws::open_worksheet_window(view, ws::WorksheetWindow::Sort);
  // Cleared after opening, because opening fills the copy. Empty against one applied rule makes
  // the two lists easy to tell apart below.
  view.sort_edit.clear();
  h.frames(2, body);
  // ImGui builds the window's ID from "###" onwards, so the title before it does not affect the
  // lookup. The window must have been drawn once to be found.
  ImGuiWindow* w = ImGui::FindWindowByName("Sort###sql_pier_worksheet_sort_window");
  ASSERT_NE(w, nullptr);
  // The close button sits at the right end of the title bar.
  const ImVec2 close(w->Pos.x + w->Size.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f,
                     w->Pos.y + w->TitleBarHeight() * 0.5f);
  h.click(close, body);
  EXPECT_FALSE(view.sort_open);
  // Closing neither applies nor resets: the copy stays empty and the applied list keeps its rule.
  EXPECT_TRUE(view.sort_edit.empty());
  EXPECT_EQ(view.sort.size(), 1u);
}

TEST(FilterConditionRow, PlaceholderIndentAndValueKept) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  // An empty column makes the row show its placeholder instead of a name.
  std::string column, value = "kept";
  std::uint8_t op = 2;
  float indent = 12;
  ImVec2 start;
  auto body = [&] {
    // Taken before the row is drawn, so that positions are compared relative to the row's start.
    start = ImGui::GetCursorScreenPos();
    show_filter_condition_row(indent, 7, column, op, value, {"alpha", "beta"});
  };
  h.frame(body);
  const auto placeholder = h.find_text("Column");
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->colour, palette::kMutedText);
  EXPECT_TRUE(h.find_text("kept"));
  const float x12 = placeholder->pos.x - start.x;
  indent = 36;
  h.frame(body);
  // The indent grew from 12 to 36, so the text moves by exactly 24.
  EXPECT_FLOAT_EQ(h.find_text("Column")->pos.x - start.x, x12 + 24);
  op = 0;  // "Is empty" hides the field but keeps its text
  h.frame(body);
  EXPECT_FALSE(h.find_text("kept"));
  EXPECT_TRUE(h.find_text("Is empty"));
  op = 3;
  h.frame(body);
  EXPECT_TRUE(h.find_text("kept"));
  EXPECT_EQ(value, "kept");
  // Choosing from the column list.
  ASSERT_TRUE(click_text(h, "Column", body));
  h.frame(body);
  ASSERT_TRUE(click_text(h, "beta", body));
  EXPECT_EQ(column, "beta");
}

TEST(DialogHelpers, CheckBoxAndLockedChooser) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  ImVec2 answer_on, answer_off;
  const ImRect row(ImVec2(100, 200), ImVec2(400, 210));  // lower than the box
  h.frame([&] { answer_off = paint_check_box(ImGui::GetWindowDrawList(), row, false); });
  // The row is 10 high with its middle at 205; the area checked runs from 197 to 213, three pixels
  // past the row on both sides, since the box keeps its size in a low row.
  EXPECT_TRUE(h.drew_colour(palette::kStroke, ImRect(108, 197, 126, 213)));
  EXPECT_FALSE(h.drew_colour(palette::kText, ImRect(108, 197, 126, 213)));
  h.frame([&] { answer_on = paint_check_box(ImGui::GetWindowDrawList(), row, true); });
  EXPECT_TRUE(h.drew_colour(palette::kText, ImRect(108, 197, 126, 213)));
  EXPECT_EQ(answer_on.x, 130);
  EXPECT_EQ(answer_on.y, 200);
  // The returned position is the same ticked or not, so what follows the box does not shift when
  // it changes.
  EXPECT_EQ(answer_off.x, answer_on.x);

  std::optional<std::size_t> picked;
  bool enabled = false;
  int after_clicks = 0;
  auto body = [&] {
    ModelChooserInput in;
    in.id = "model";
    in.current_label = "small";
    in.width = 160;
    in.choices = {"small", "large"};
    in.current = 0;
    in.picked = &picked;
    show_model_chooser_row(enabled, in);
    // Drawn right after the row to show that its locked state does not spill over to later
    // widgets.
    if (ImGui::Button("after")) ++after_clicks;
  };
  h.frame(body);
  ASSERT_TRUE(h.find_text("Choose model"));
  ASSERT_TRUE(click_text(h, "small", body));
  h.frame(body);
  EXPECT_FALSE(h.find_text("large"));  // locked: the list does not open
  ASSERT_TRUE(click_text(h, "after", body));
  EXPECT_EQ(after_clicks, 1);  // widgets after the row work
  enabled = true;
  ASSERT_TRUE(click_text(h, "small", body));
  h.frame(body);
  ASSERT_TRUE(click_text(h, "large", body));
  // The choice comes back as an index into choices through the picked pointer: "large" is 1.
  EXPECT_EQ(picked, std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace wd::panels
