/*
 * Sliders and a drop-down button are drawn in a harness window and driven with simulated mouse
 * input. The values belong to each test and are passed by reference, so what a widget writes can
 * be checked directly after a frame. The slider tests cover correction without input, dragging,
 * and cases where a drag must change nothing. The drop-down test follows one button through
 * opening, closing without a choice and choosing.
 */
#include "wd/slider.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/gui_harness.hpp"
#include "palette.hpp"
#include "wd/dropdown_button.hpp"

#include <cmath>
#include <string>

namespace wd {
namespace {

using test::GuiHarness;

// The window's content starts at (8, 8); a row is 20 high there.
constexpr float kTop = 8;
// Half of the 20-pixel row below the top: y = 18, the middle of the first row.
constexpr float kMid = kTop + 10;

TEST(ValueSlider, RowCorrectsOutOfRangeValuesBeforeAnyInput) {
  GuiHarness h;
  float tolerance = 50;
  std::uint32_t steps = 13;
  SliderOptions px{" px", 2, false};
  h.frame([&] {
    // The bounds are passed in falling order, yet 50 still lands on 12, the larger of the two.
    slider_row("tol", tolerance, 12.0f, 0.5f, px);
    slider_row_u32("steps", steps, 2, 12);
  });
  EXPECT_FLOAT_EQ(tolerance, 12);
  EXPECT_EQ(steps, 12u);
  EXPECT_TRUE(h.find_text("12.00 px"));
  EXPECT_TRUE(h.find_text("12"));
}

TEST(ValueSlider, DragWritesValuesAndReportsItsStartOnce) {
  GuiHarness h;
  float angle = 0;
  int changes = 0, starts = 0;
  const SliderOptions deg{"°", 0, false};
  auto body = [&] {
    const SliderResponse r = slider_row("angle", angle, 0, 60, deg);
    changes += r.changed;
    starts += r.drag_started;
  };
  h.frame(body);
  // The slider is 140 wide: knob radius 7.6, so the pointer runs over 15.6 ... 140.4.
  h.drag({20, kMid}, {78, kMid}, body);
  EXPECT_EQ(starts, 1);
  EXPECT_GE(changes, 1);
  EXPECT_FLOAT_EQ(angle, std::round(angle));
  // The pointer ends at (78 - 15.6) / 124.8 = 0.5 of its run, which is 30 on a range of 0 to 60.
  EXPECT_NEAR(angle, 30, 1);
  h.frame(body);
  EXPECT_TRUE(h.find_text(std::to_string(int(angle)) + "°"));
  // Past the right end the value stops at the top of the range.
  h.drag({78, kMid}, {600, kMid}, body);
  EXPECT_FLOAT_EQ(angle, 60);
}

TEST(ValueSlider, EmptyRangeAndDisabledRowKeepTheValue) {
  GuiHarness h;
  float v = 3, w = 5;
  auto body = [&] {
    // Equal bounds leave no width to map the pointer onto, so the drag must keep 3.
    slider_row("same", v, 3, 3);
    ImGui::BeginDisabled();
    slider_row("off", w, 0, 10);
    ImGui::EndDisabled();
  };
  h.frame(body);
  h.drag({20, kMid}, {120, kMid}, body);
  EXPECT_FLOAT_EQ(v, 3);
  // The second row's middle lies one row height and one item spacing below the first's.
  const float second = kMid + 20 + ImGui::GetStyle().ItemSpacing.y;
  h.drag({20, second}, {120, second}, body);
  EXPECT_FLOAT_EQ(w, 5);
}

TEST(DropdownButton, OpensChoosesAndCloses) {
  GuiHarness h;
  int chosen = -1, reported = 0;
  auto body = [&] {
    reported += dropdown_button("kind", chosen < 0 ? "None" : "Row", palette::kText, 120, 20, [&] {
      if (ImGui::Selectable("First")) chosen = 0;
      if (ImGui::Selectable("Second")) chosen = 1;
      // The callback reports whether a choice exists. As chosen starts at -1, opening and closing
      // the list adds nothing to reported; picking "Second" adds exactly one.
      return chosen >= 0;
    });
  };
  h.frame(body);
  EXPECT_TRUE(h.find_text("None"));
  EXPECT_FALSE(h.find_text("Second"));
  h.click({40, kMid}, body);
  h.frame(body);
  ASSERT_TRUE(h.find_text("Second"));
  // A second click on the button closes the list without a choice.
  h.click({40, kMid}, body);
  h.frame(body);
  EXPECT_FALSE(h.find_text("Second"));
  EXPECT_EQ(reported, 0);
  h.click({40, kMid}, body);
  h.frame(body);
  const auto second = h.find_text("Second");
  ASSERT_TRUE(second);
  h.click({second->pos.x + 4, second->pos.y + 6}, body);
  h.frame(body);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(reported, 1);
  EXPECT_FALSE(h.find_text("Second"));
}

}  // namespace
}  // namespace wd
