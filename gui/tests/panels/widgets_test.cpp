// The small shared widgets: sizes, enabled and disabled clicks, the spinner's stroke.
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "repaint.hpp"
#include "support/gui_harness.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "workspace/age.hpp"

namespace wd {
namespace {

using test::GuiHarness;

TEST(Widgets, IconTextButtonSizeAndClicks) {
  GuiHarness h;
  int clicks = 0;
  ImVec2 size;
  bool enabled = true;
  auto body = [&] {
    if (icon_text_button(std::nullopt, "Clear history", enabled)) ++clicks;
    size = ImGui::GetItemRectSize();
  };
  h.frame(body);
  const float label = paint::text_width("Clear history", 12.5f);
  EXPECT_FLOAT_EQ(size.x, label + 28);
  EXPECT_FLOAT_EQ(size.y, 28);
  h.click({20, 20}, body);
  EXPECT_EQ(clicks, 1);
  enabled = false;
  h.click({20, 20}, body);
  EXPECT_EQ(clicks, 1);
  EXPECT_NE(h.cursor(), ImGuiMouseCursor_Hand);
  // A disabled area disables the button too.
  enabled = true;
  auto disabled_area = [&] {
    ImGui::BeginDisabled();
    body();
    ImGui::EndDisabled();
  };
  h.click({20, 20}, disabled_area);
  EXPECT_EQ(clicks, 1);

  float with_icon = 0;
  h.frame([&] {
    icon_text_button(char32_t{0xE0D7}, "Clear history");
    with_icon = ImGui::GetItemRectSize().x;
  });
  EXPECT_FLOAT_EQ(with_icon, label + 48);
}

TEST(Widgets, ToggleChipClicksAndSize) {
  GuiHarness h;
  bool selected = false;
  ImVec2 size;
  auto body = [&] {
    if (toggle_chip("Beautify JSON", selected)) selected = !selected;
    size = ImGui::GetItemRectSize();
  };
  h.frame(body);
  EXPECT_FLOAT_EQ(size.x, paint::text_width("Beautify JSON", 12) + 24);
  EXPECT_FLOAT_EQ(size.y, std::max(ImGui::GetFrameHeight(), 20.0f));
  h.click({20, 16}, body);
  EXPECT_TRUE(selected);
}

// An age shown in a window at rest asks for the frame in which its text changes, and for none
// before: "1m ago" at 50 s becomes "2m ago" at 120 s.
TEST(Widgets, AnAgeAsksForAFrameWhenItsTextWouldChange) {
  GuiHarness h;
  const std::pair<std::uint64_t, double> cases[] = {{10, 35}, {50, 70}, {3599, 1}, {7300, 3500}};
  for (const auto& [age, due] : cases) {
    SCOPED_TRACE(age);
    std::string shown;
    clear_repaint_request();
    shown = shown_age(age, AppLocale::En);
    ASSERT_TRUE(pending_repaint());
    EXPECT_NEAR(*pending_repaint(), due, 0.5);
    EXPECT_EQ(shown, workspace::format_age_seconds(age));
  }
  // The long scale waits for its own next text: "3mo ago" for a month more.
  clear_repaint_request();
  EXPECT_EQ(shown_age(7776000, AppLocale::En, true), "3mo ago");
  EXPECT_NEAR(*pending_repaint(), 2592000, 0.5);
  // The label of stored seconds does the same.
  clear_repaint_request();
  h.frame([&] { age_text(unix_now_secs() - 50); });
  ASSERT_TRUE(pending_repaint());
  EXPECT_GT(*pending_repaint(), 60);
  EXPECT_LT(*pending_repaint(), 71);
  clear_repaint_request();
}

// A text clipped from its own start keeps its first glyph whole wherever the start falls in a pixel.
TEST(Widgets, ATextClippedFromItsStartKeepsItsFirstGlyph) {
  GuiHarness h;
  for (const float x : {20.0f, 20.25f, 20.5f, 20.75f}) {
    SCOPED_TRACE(x);
    h.frame([&] {
      const ImRect clip(ImVec2(x, 10), ImVec2(x + 200, 40));
      paint::text(ImGui::GetWindowDrawList(), ImVec2(x, 12.5f), IM_COL32_WHITE, "inner.wav", 12.5f, &clip);
    });
    EXPECT_TRUE(h.find_text("inner.wav"));
  }
}

TEST(Widgets, SpinnerStroke) {
  EXPECT_FLOAT_EQ(spinner_stroke_width(14), 1.96f);
  EXPECT_FLOAT_EQ(spinner_stroke_width(8), 1.6f);
  EXPECT_FLOAT_EQ(spinner_stroke_width(40), 2.8f);
}

}  // namespace
}  // namespace wd
