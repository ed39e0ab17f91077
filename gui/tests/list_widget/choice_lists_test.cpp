// The choice lists of filter and sort rows drawn headless in an open pop-up: each shows its
// options in value order with the texts of the interface language, a click writes that option's
// value (the same test has different values in the PageLens/FrameReel and worksheet lists) and
// sets the changed flag, also for the row already chosen.
#include "panels/list_widget/choice_lists.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "i18n.hpp"
#include "support/gui_harness.hpp"

namespace wd::lists {
namespace {

using test::GuiHarness;

// What a list has written so far. The value is a plain int so that one case table can serve lists
// over enums and over bytes.
struct Drawn {
  int value = -1;
  bool changed = false;
};

// Draws `list` in an open pop-up each frame; answers the texts in top-to-bottom order.
std::vector<std::string> rows_of(GuiHarness& h, const test::Body& body) {
  // The second frame is needed because ImGui keeps a new auto-sized pop-up hidden while it
  // measures it. The sort is stable, so texts at the same height stay in the order they were
  // drawn.
  h.frames(2, body);
  std::vector<test::DrawnText> texts = h.drawn_texts();
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.pos.y < b.pos.y; });
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(t.text);
  return out;
}

TEST(ChoiceLists, OptionsInValueOrderAndClicksWriteTheirValue) {
  struct Case {
    const char* name;
    int start;
    std::function<void(int&, bool&)> draw;  // the list over an int copy of its value
    std::vector<std::string> rows;
    const char* click;
    int want;
  };
  // Deliberately not in numeric order: the rows come out as "Level" (8), "URL" (0), "HTML" (13),
  // so this list follows the order offered.
  const std::uint8_t offered[] = {8, 0, 13};
  const Case cases[] = {
      {"PageLens fields as offered", 0,
       [&](int& v, bool& c) {
         // The list needs a reference to its own type, so the int is copied in and written back
         // after the call, on frames without a click too.
         auto f = static_cast<std::uint8_t>(v);
         filter_field_list(0, 80, offered, f, c);
         v = f;
       },
       {"Level", "URL", "HTML"}, "HTML", 13},
      {"PageLens and FrameReel tests", 0,
       [](int& v, bool& c) {
         // Here "Is empty" is the fifth row and its value is 4; in the worksheet list below the
         // same text is the first row with value 0.
         auto op = static_cast<FilterOp>(v);
         filter_op_list(0, 80, op, c);
         v = static_cast<int>(op);
       },
       {"Contains", "Does not contain", "Starts with", "Ends with", "Is empty", "Is not empty"}, "Is empty", 4},
      {"worksheet tests", 2,
       [](int& v, bool& c) {
         // Starts at 2, "Contains", so that writing 0 for "Is empty" is a visible change.
         auto op = static_cast<std::uint8_t>(v);
         table_op_list(0, 80, op, c);
         v = op;
       },
       {"Is empty", "Is not empty", "Contains", "Does not contain", "Starts with", "Ends with"}, "Is empty", 0},
      {"FrameReel fields", 0,
       [](int& v, bool& c) {
         auto f = static_cast<std::uint8_t>(v);
         clip_field_list(0, 80, f, c);
         v = f;
       },
       {"File name", "Stem", "Extension", "Relative path"}, "Relative path", 3},
      {"group combination", 0,
       [](int& v, bool& c) {
         auto g = static_cast<FilterCombine>(v);
         filter_combine_list(0, 80, g, c);
         v = static_cast<int>(g);
       },
       {"And", "Or"}, "Or", 1},
      {"sort direction, the chosen row again", 1,
       [](int& v, bool& c) {
         // The start value 1 is already "Descending": the click leaves the value as it was, and
         // only the changed flag shows that it was taken.
         auto d = static_cast<std::uint8_t>(v);
         sort_direction_list(0, 80, d, c);
         v = d;
       },
       {"Ascending", "Descending"}, "Descending", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so no open pop-up or mouse state carries over from the one
    // before.
    GuiHarness h;
    set_current_lang(h.context(), AppLocale::En);
    Drawn d{c.start, false};
    const test::Body body = [&] {
      // Asked for on each frame so that the pop-up is there whenever the body runs, also after a
      // click that closes it. EndPopup may only be called when BeginPopup returned true.
      ImGui::OpenPopup("choices");
      if (ImGui::BeginPopup("choices")) {
        c.draw(d.value, d.changed);
        ImGui::EndPopup();
      }
    };
    // These frames also draw the text that find_text looks up below. The two checks after it show
    // that drawing without a click writes nothing.
    EXPECT_EQ(rows_of(h, body), c.rows);
    EXPECT_FALSE(d.changed);
    EXPECT_EQ(d.value, c.start);
    auto row = h.find_text(c.click);
    ASSERT_TRUE(row);
    // Two pixels into the text and halfway down its height, which lands on the row whatever the
    // font size.
    h.click(ImVec2(row->pos.x + 2, row->pos.y + row->size * 0.5f), body);
    EXPECT_EQ(d.value, c.want);
    EXPECT_TRUE(d.changed);
  }
}

TEST(ChoiceLists, NothingOfferedDrawsNoRowAndWritesNothing) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  std::uint8_t field = 42;  // matches no option
  bool changed = false;
  const test::Body body = [&] {
    ImGui::OpenPopup("choices");
    if (ImGui::BeginPopup("choices")) {
      // With an empty offer the unknown value 42 is left alone, not replaced by a default.
      filter_field_list(0, 80, {}, field, changed);
      ImGui::EndPopup();
    }
  };
  EXPECT_TRUE(rows_of(h, body).empty());
  EXPECT_EQ(field, 42);
  EXPECT_FALSE(changed);
  EXPECT_EQ(page_lens_field_label(11), "Text");
  EXPECT_EQ(clip_field_label(1), "Stem");
  // A value without a label gives an empty text: 13 is the last field used above, and 14 has none.
  EXPECT_EQ(page_lens_field_label(14), "");
}

TEST(ChoiceLists, ColumnPopupsCopyTheClickedName) {
  GuiHarness h;
  set_current_lang(h.context(), AppLocale::En);
  // "Name" and "name" differ only in case, so the click below also proves that the exact spelling
  // is copied.
  const std::vector<std::string> columns{"id", "Name", "name"};
  std::string column = "gone";  // no longer among the columns
  bool changed = false;
  bool sort = false;
  const test::Body body = [&] {
    ImGui::OpenPopup("choices");
    if (ImGui::BeginPopup("choices")) {
      // `sort` is captured by reference, so setting it later turns the same body into the other
      // pop-up.
      if (sort) sort_column_popup(0, 80, columns, column, changed);
      else filter_column_popup(0, 80, columns, column, changed);
      ImGui::EndPopup();
    }
  };
  EXPECT_EQ(rows_of(h, body), columns);
  auto row = h.find_text("name");
  ASSERT_TRUE(row);
  h.click(ImVec2(row->pos.x + 2, row->pos.y + row->size * 0.5f), body);
  EXPECT_EQ(column, "name");
  EXPECT_TRUE(changed);
  sort = true;
  // Cleared so that the check at the end sees the sort pop-up's own report and not the one left by
  // the filter pop-up.
  changed = false;
  EXPECT_EQ(rows_of(h, body), columns);
  row = h.find_text("id");
  h.click(ImVec2(row->pos.x + 2, row->pos.y + row->size * 0.5f), body);
  EXPECT_EQ(column, "id");
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace wd::lists
