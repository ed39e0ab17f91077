// The fixture itself: what later panel tests rely on.
#include "support/gui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace wd::test {
namespace {

TEST(GuiHarness, FindsDrawnTextWithSpacesAndSizes) {
  GuiHarness h(ImVec2(800, 600));
  h.frame([] {
    ImGui::TextUnformatted("Hello wide   world");
    ImGui::TextUnformatted("简体中文 → 12");
  });
  auto hello = h.find_text("Hello wide   world");
  ASSERT_TRUE(hello);
  EXPECT_NEAR(hello->pos.x, 8.0f, 0.5f);
  EXPECT_NEAR(hello->pos.y, 8.0f, 0.5f);
  EXPECT_TRUE(h.find_text("简体中文 → 12"));
  EXPECT_TRUE(h.find_text("wide", false));
  EXPECT_FALSE(h.find_text("wide"));
  EXPECT_FALSE(h.find_text("absent", false));
}

TEST(GuiHarness, DrivesTypingIntoAField) {
  GuiHarness h;
  char buffer[64] = "";
  ImRect field;
  auto body = [&] {
    ImGui::InputText("##name", buffer, sizeof buffer);
    field = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frame(body);
  h.click(field.GetCenter(), body);
  h.type_text("Día 1");
  h.frames(2, body);
  EXPECT_STREQ(buffer, "Día 1");
  h.press_key(ImGuiKey_Backspace, body);
  EXPECT_STREQ(buffer, "Día ");
}

TEST(GuiHarness, DrivesDrags) {
  GuiHarness h;
  float value = 0.0f;
  ImRect slider;
  auto body = [&] {
    ImGui::SetNextItemWidth(200);
    ImGui::SliderFloat("##v", &value, 0.0f, 100.0f);
    slider = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frame(body);
  h.drag(ImVec2(slider.Min.x + 2, slider.GetCenter().y), ImVec2(slider.Max.x + 50, slider.GetCenter().y), body);
  EXPECT_FLOAT_EQ(value, 100.0f);
}

}  // namespace
}  // namespace wd::test
