// The interface language list: a stored value outside the ten languages highlights no row, and a
// click writes the new language at once, so what the frame draws after the list already sees it.
#include "shell/language_list.hpp"

#include <gtest/gtest.h>

#include "palette.hpp"
#include "support/gui_harness.hpp"

namespace wd::shell {
namespace {

using test::GuiHarness;

constexpr float kRowHeight = 36;

// Whether row `i` of a list drawn at the window's top-left is filled as the current row.
bool row_highlighted(const GuiHarness& h, ImVec2 origin, int i) {
  const ImVec2 min(origin.x + 4, origin.y + kRowHeight * static_cast<float>(i) + 2);
  return h.drew_colour(palette::kSelectedRow, ImRect(min, ImVec2(min.x + 500, min.y + kRowHeight - 4)));
}

TEST(LanguageList, AValueOutsideTheTenLanguagesSelectsNoRow) {
  GuiHarness h(ImVec2(800, 600));
  ImVec2 origin;
  for (int value : {0, 10, 200}) {
    auto lang = static_cast<AppLocale>(value);
    h.frames(2, [&] {
      origin = ImGui::GetCursorScreenPos();
      show_language_list(lang);
    });
    int highlighted = 0;
    for (int i = 0; i < kLocaleCount; ++i) highlighted += row_highlighted(h, origin, i);
    EXPECT_EQ(highlighted, value == 0 ? 1 : 0) << value;
    EXPECT_EQ(static_cast<int>(lang), value) << "drawing alone changes nothing";
  }
}

TEST(LanguageList, AClickIsSeenByWhatDrawsAfterItInTheSameFrame) {
  GuiHarness h(ImVec2(800, 600));
  auto lang = static_cast<AppLocale>(0);
  ImVec2 origin;
  int seen_after = -1;
  const test::Body body = [&] {
    origin = ImGui::GetCursorScreenPos();
    show_language_list(lang);
    seen_after = static_cast<int>(lang);
  };
  h.frames(2, body);
  h.move_mouse(ImVec2(origin.x + 100, origin.y + kRowHeight * 3.5f));
  h.frame(body);
  h.mouse_down();
  h.frame(body);
  h.mouse_up();
  h.frame(body);  // the click lands in this frame
  EXPECT_EQ(seen_after, 3);
  EXPECT_TRUE(row_highlighted(h, origin, 0)) << "rows drawn before the click keep the old value that frame";
  h.move_mouse(ImVec2(700, 590));
  h.frame(body);
  EXPECT_TRUE(row_highlighted(h, origin, 3));
  EXPECT_FALSE(row_highlighted(h, origin, 0));
}

}  // namespace
}  // namespace wd::shell
