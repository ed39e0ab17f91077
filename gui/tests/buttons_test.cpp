/*
 * Draws the ghost, accent, danger and icon buttons and the card frame in a test GUI harness, frame
 * by frame, and checks their size, text, colours, cursor and clicks. A body callback draws the
 * widget and at once reads ImGui's last-item rectangle. The interactive tests need a first frame
 * to learn that rectangle before they can aim the mouse at it. A mouse move shows its effect only
 * in a frame drawn afterwards, and the find and colour queries look at what was drawn.
 */
#include "wd/buttons.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>

#include "font_atlas.hpp"
#include "palette.hpp"
#include "support/gui_harness.hpp"

namespace wd {
namespace {

using test::GuiHarness;

// Measures with the proportional font at the given size, without wrapping or a width limit.
// Passing the end pointer means the view needs no terminating zero.
float text_width(std::string_view text, float size) {
  ImFont* font = fonts::family_font(fonts::kProportional, size);
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

ImVec2 centre(const ImRect& r) {
  return ImVec2((r.Min.x + r.Max.x) * 0.5f, (r.Min.y + r.Max.y) * 0.5f);
}

TEST(Buttons, SizeClassesByHeight) {
  GuiHarness h;
  struct Case {
    const char* what;
    // A plain function pointer, so each lambda in the table must capture nothing and carries its
    // own height as a literal.
    bool (*draw)(std::string_view);
    std::string label;
    float width_extra;  // width = text width at `text_size` + this
    float height;
    float text_size;
  };
  // The ghost rows at 22 and 22.5 bracket the change of size class: text goes from 11.5 to 12.5
  // and the extra width from 16 to 24. An empty label leaves the extra width alone, so the empty
  // ghost button is 16 wide.
  const Case cases[] = {
      {"ghost 22 is small", [](std::string_view t) { return ghost_button(t, 22.0f); }, "Open", 16, 22, 11.5f},
      {"ghost 22.5 is normal", [](std::string_view t) { return ghost_button(t, 22.5f); }, "Open", 24, 22.5f, 12.5f},
      {"ghost 28", [](std::string_view t) { return ghost_button(t, 28.0f); }, "Open", 24, 28, 12.5f},
      {"ghost empty", [](std::string_view t) { return ghost_button(t, 20.0f); }, "", 16, 20, 11.5f},
      {"accent 20", [](std::string_view t) { return accent_button(t, 20.0f); }, "Run", 20, 20, 11.5f},
      {"accent 28", [](std::string_view t) { return accent_button(t, 28.0f); }, "Run", 28, 28, 12.5f},
      {"accent empty", [](std::string_view t) { return accent_button(t, 28.0f); }, "", 28, 28, 12.5f},
      {"ghost_28", [](std::string_view t) { return ghost_button_28(t); }, "Copy", 24, 28, 12.5f},
      {"accent_28", [](std::string_view t) { return accent_button_28(t); }, "Send", 28, 28, 12.5f},
  };
  for (const Case& c : cases) {
    ImVec2 size;
    h.frame([&] {
      c.draw(c.label);
      // Has to follow the draw call directly, because ImGui reports the rectangle of the last item
      // submitted.
      size = ImGui::GetItemRectSize();
    });
    EXPECT_FLOAT_EQ(size.x, text_width(c.label, c.text_size) + c.width_extra) << c.what;
    EXPECT_FLOAT_EQ(size.y, c.height) << c.what;
    // An empty label leaves no text to look up, so its text size goes unchecked.
    if (!c.label.empty()) {
      auto text = h.find_text(c.label);
      ASSERT_TRUE(text) << c.what;
      EXPECT_NEAR(text->size, c.text_size, 0.01f) << c.what;
    }
  }
  // Text after "##" only makes the id.
  h.frame([] { ghost_button("Delete##row7", 28); });
  EXPECT_TRUE(h.find_text("Delete"));
  EXPECT_FALSE(h.find_text("row7", false));
}

TEST(Buttons, ClickHoverAndKeyboardActivation) {
  GuiHarness h;
  int clicks = 0;
  ImRect rect;
  auto body = [&] {
    if (ghost_button("Save", 28)) ++clicks;
    rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frame(body);
  h.move_mouse(centre(rect));
  h.frame(body);
  EXPECT_TRUE(h.drew_colour(palette::with_alpha(palette::kSelectedRow, 166), rect));  // hover fill
  EXPECT_EQ(h.find_text("Save")->colour, palette::kText);
  EXPECT_EQ(h.cursor(), ImGuiMouseCursor_Hand);
  h.click(centre(rect), body);
  EXPECT_EQ(clicks, 1);

  // Away from it: muted text, no fill, the default pointer.
  h.move_mouse(ImVec2(600, 600));
  h.frame(body);
  EXPECT_EQ(h.find_text("Save")->colour, palette::kMutedText);
  EXPECT_FALSE(h.drew_colour(palette::with_alpha(palette::kSelectedRow, 166), rect));
  EXPECT_EQ(h.cursor(), ImGuiMouseCursor_Arrow);

  // The clicked button keeps the keyboard focus: the activation key clicks it too.
  // The clicked button keeps the keyboard focus: moved by the keyboard, it shows the focus mark,
  // and the activation key clicks it too.
  const ImU32 mark = ImGui::GetColorU32(ImGuiCol_NavHighlight);
  // The focus mark may be drawn outside the button's edges, so the search area reaches 6 pixels
  // beyond them on each side.
  const ImRect around(rect.Min.x - 6, rect.Min.y - 6, rect.Max.x + 6, rect.Max.y + 6);
  // Focus gained by a mouse click shows no mark until the keyboard is used.
  EXPECT_FALSE(h.drew_colour(mark, around));
  // The button is the only item in the body, so the arrow key has nowhere else to move the focus
  // and just brings out the mark.
  h.press_key(ImGuiKey_DownArrow, body);
  EXPECT_TRUE(h.drew_colour(mark, around));
  h.press_key(ImGuiKey_Space, body);
  EXPECT_EQ(clicks, 2);
}

TEST(Buttons, DisabledButtonsReportNoClickAndShowTheirDisabledLook) {
  GuiHarness h;
  int clicks = 0;
  ImRect ghost, accent, danger;
  auto body = [&] {
    ImGui::BeginDisabled();
    if (ghost_button("Ghost", 28)) ++clicks;
    ghost = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (accent_button("Accent", 28)) ++clicks;
    accent = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (danger_button("Drop")) ++clicks;
    danger = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::EndDisabled();
  };
  h.frame(body);
  // Each click lands on a rectangle recorded inside the disabled block, so the shared counter
  // would catch any of the three buttons reporting one.
  h.click(centre(ghost), body);
  h.click(centre(accent), body);
  h.click(centre(danger), body);
  EXPECT_EQ(clicks, 0);

  h.move_mouse(centre(ghost));
  h.frame(body);
  EXPECT_FALSE(h.drew_colour(palette::with_alpha(palette::kSelectedRow, 166), ghost));
  EXPECT_EQ(h.find_text("Ghost")->colour, palette::with_alpha(palette::kMutedText, 140));
  EXPECT_NE(h.cursor(), ImGuiMouseCursor_Hand);
  // The mouse is over the ghost button here, so this is the accent button's disabled fill without
  // hover.
  EXPECT_TRUE(h.drew_colour(palette::with_alpha(palette::kAccent, 102), accent));
  EXPECT_FLOAT_EQ(accent.GetWidth(), text_width("Accent", 12.5f) + 28);  // keeps its size
  // The danger button keeps its look and hover in a disabled area.
  h.move_mouse(centre(danger));
  h.frame(body);
  EXPECT_EQ(h.find_text("Drop")->colour, palette::kDangerHovered);
}

TEST(Buttons, IconSizeFollowsTheButton) {
  struct Case {
    float w, h, icon;
  };
  // The expected sizes fit 0.55 of the shorter side, held between 14 and 18: 32 gives 17.6, 40
  // gives 22 and is cut to 18, 24 gives 13.2 and is raised to 14. In the 10 by 60 case the width
  // decides.
  const Case cases[] = {{24, 24, 14.0f}, {40, 32, 17.6f}, {40, 40, 18.0f}, {10, 60, 14.0f}};
  GuiHarness h;
  const char32_t kIcon = 0xE038;  // the first icon of the font
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(icon_button_icon_size(c.w, c.h), c.icon);
    ImVec2 size;
    h.frame([&] {
      icon_button(kIcon, "Activity", c.w, c.h);
      size = ImGui::GetItemRectSize();
    });
    EXPECT_EQ(size.x, c.w);
    EXPECT_EQ(size.y, c.h);
    // The same code point as kIcon, written as a string because the harness finds the icon as
    // drawn text.
    auto glyph = h.find_text("\uE038");
    ASSERT_TRUE(glyph) << c.w << "x" << c.h;
    EXPECT_NEAR(glyph->size, c.icon, 0.01f);
  }
}

TEST(Buttons, IconButtonShowsItsTooltipAndAccentWhileHovered) {
  GuiHarness h;
  int clicks = 0;
  ImRect rect;
  auto body = [&] {
    if (icon_button(0xE038, "Refresh list", 28, 28)) ++clicks;
    rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  h.frame(body);
  EXPECT_EQ(h.find_text("\uE038")->colour, palette::kMutedText);
  h.move_mouse(centre(rect));
  // ImGui hides a new auto-sized window for its first frame while measuring it, so the tooltip
  // needs a second one.
  h.frames(2, body);
  EXPECT_EQ(h.find_text("\uE038")->colour, palette::kAccent);
  EXPECT_TRUE(h.find_text("Refresh list"));
  h.click(centre(rect), body);
  EXPECT_EQ(clicks, 1);
}

TEST(Buttons, DangerButtonFillsItsRow) {
  GuiHarness h;
  ImVec2 short_size, long_size;
  const std::string long_text(80, 'W');
  h.frame([&] {
    ImGui::BeginChild("row", ImVec2(400, 80));
    danger_button("Delete");
    short_size = ImGui::GetItemRectSize();
    danger_button(long_text);
    long_size = ImGui::GetItemRectSize();
    ImGui::EndChild();
  });
  EXPECT_FLOAT_EQ(short_size.x, 400.0f);
  EXPECT_FLOAT_EQ(short_size.y, 28.0f);
  // Eighty wide letters exceed the 400 of the row, so the width comes from the label plus 24 and
  // the button outgrows the row.
  EXPECT_FLOAT_EQ(long_size.x, text_width(long_text, 12.5f) + 24.0f);
  EXPECT_EQ(h.find_text("Delete")->colour, palette::kDanger);
}

TEST(CardFrame, LaysOutTitleAndSubtitleWithMargins) {
  GuiHarness h;
  for (const auto& [title, subtitle] : {std::pair{"Nothing here", "Pick a file first."}, std::pair{"", ""}}) {
    ImVec2 min, size;
    h.frame([&] {
      card_frame(title, subtitle);
      min = ImGui::GetItemRectMin();
      size = ImGui::GetItemRectSize();
    });
    EXPECT_FLOAT_EQ(size.x, 1280.0f - 16.0f);  // the available width
    // Margin, title, gap, subtitle and margin add up to 66. The empty pair must give the same
    // height, so both lines keep their room without text.
    EXPECT_FLOAT_EQ(size.y, 16 + 15 + 6 + 13 + 16);
    EXPECT_TRUE(h.drew_colour(palette::kCard, ImRect(min, ImVec2(min.x + size.x, min.y + size.y))));
    // Tests the first character, so the pair of empty strings skips the text checks.
    if (*title) {
      auto t = h.find_text(title);
      auto s = h.find_text(subtitle);
      ASSERT_TRUE(t && s);
      EXPECT_NEAR(t->size, 15.0f, 0.01f);
      EXPECT_NEAR(s->size, 13.0f, 0.01f);
      EXPECT_EQ(t->colour, palette::kText);
      EXPECT_EQ(s->colour, palette::kMutedText);
      EXPECT_NEAR(t->pos.x, min.x + 16, 0.5f);
      EXPECT_NEAR(t->pos.y, min.y + 16, 0.5f);
      EXPECT_NEAR(s->pos.y, min.y + 16 + 15 + 6, 0.5f);
    }
  }
}

}  // namespace
}  // namespace wd
