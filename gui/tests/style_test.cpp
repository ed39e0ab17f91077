/*
 * Runs install_style on bare ImGuiStyle objects and compares the resulting colours, spacings and
 * roundings with the numbers written here. The first test starts from the light theme, so a slot
 * that install_style forgot would show its light value. The last test goes through GuiHarness
 * instead, which installs the fonts and the style together, and reads size and colour back from
 * the drawn text.
 */
#include "style.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "palette.hpp"
#include "support/gui_harness.hpp"

namespace wd {
namespace {

// Rounds each channel to 8 bits, so colours compare exactly: an alpha of 0.35 gives 89.25 and
// becomes 89.
ImU32 u32(const ImVec4& c) {
  return ImGui::ColorConvertFloat4ToU32(c);
}

TEST(Style, DarkPaletteWhateverTheStartingStyle) {
  ImGuiStyle style;
  ImGui::StyleColorsLight(&style);  // a light system theme changes nothing
  install_style(style);
  struct Case {
    ImGuiCol_ slot;
    ImU32 expected;
  };
  const Case cases[] = {
      {ImGuiCol_Text, IM_COL32(224, 228, 234, 255)},
      {ImGuiCol_WindowBg, IM_COL32(28, 32, 38, 255)},
      {ImGuiCol_PopupBg, IM_COL32(28, 32, 38, 255)},
      {ImGuiCol_Border, IM_COL32(78, 88, 104, 255)},
      {ImGuiCol_Separator, IM_COL32(78, 88, 104, 255)},
      {ImGuiCol_FrameBg, IM_COL32(28, 32, 38, 255)},
      {ImGuiCol_FrameBgHovered, IM_COL32(34, 42, 48, 255)},
      {ImGuiCol_SliderGrabActive, IM_COL32(72, 186, 154, 255)},
      {ImGuiCol_TextSelectedBg, IM_COL32(72, 186, 154, 89)},  // accent at 35 %
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u32(style.Colors[c.slot]), c.expected) << ImGui::GetStyleColorName(c.slot);
  }
  // No blue of the toolkit's own theme is left anywhere.
  for (int slot = 0; slot < ImGuiCol_COUNT; ++slot) {
    const ImVec4& c = style.Colors[slot];
    // A slot named here may hold any colour; one not named is checked.
    if (slot == ImGuiCol_PlotLinesHovered || slot == ImGuiCol_PlotHistogram ||
        slot == ImGuiCol_PlotHistogramHovered || slot == ImGuiCol_TableHeaderBg ||
        slot == ImGuiCol_PlotLines || slot == ImGuiCol_ModalWindowDimBg || slot == ImGuiCol_NavWindowingDimBg ||
        slot == ImGuiCol_NavWindowingHighlight) {
      continue;
    }
    // The toolkit's usual blue (0.26, 0.59, 0.98) fails on both margins, while the border colour,
    // 0.41 blue against 0.31 red, passes.
    EXPECT_FALSE(c.z > c.x + 0.3f && c.z > c.y + 0.2f) << ImGui::GetStyleColorName(slot);
  }
}

TEST(Style, SpacingAndRoundings) {
  ImGuiStyle style;
  install_style(style);
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_EQ(style.ItemSpacing.y, 6.0f);
  EXPECT_EQ(style.WindowRounding, 12.0f);
  EXPECT_EQ(style.WindowBorderSize, 1.0f);
  EXPECT_EQ(style.PopupRounding, 8.0f);
  EXPECT_EQ(style.FrameRounding, 6.0f);
  EXPECT_EQ(style.FrameBorderSize, 1.0f);
  EXPECT_EQ(text_styles().body, 14.0f);
  EXPECT_EQ(text_styles().button, 13.0f);
  EXPECT_EQ(text_styles().monospace, 13.0f);
}

TEST(Style, InstalledWithTheFontsTheBodyTextIsFourteenPixels) {
  test::GuiHarness h;
  h.frame([] { ImGui::TextUnformatted("Body text"); });
  std::optional<test::DrawnText> text = h.find_text("Body text");
  ASSERT_TRUE(text);
  // The size is worked out from the drawn quad, so it carries float rounding.
  EXPECT_NEAR(text->size, 14.0f, 0.01f);
  EXPECT_EQ(text->colour, palette::kText);
}

}  // namespace
}  // namespace wd
