// Code blocks and the theme picker drawn headless: plain until the highlighter has loaded, then
// in the theme's colours; a wide block scrolls in its own area; tiles give the picked theme.
#include <gtest/gtest.h>

#include "agent_desk/highlight.hpp"
#include "panels/agent_desk/code_highlight.hpp"
#include "panels/agent_desk/theme_picker.hpp"
#include "support/gui_harness.hpp"
#include "wd/markdown_view.hpp"
#include "support/wait.hpp"

#include <chrono>
#include <thread>

namespace hl = wd::agent_desk::highlight;
namespace gui = wd::agent_desk_gui;
using wd::test::GuiHarness;

namespace {

bool drew_text_in(const GuiHarness& h, std::string_view text, ImU32 colour) {
  for (const auto& t : h.drawn_texts())
    if (t.text.find(text) != std::string::npos && t.colour == colour) return true;
  return false;
}

}  // namespace

TEST(CodeBlockView, PlainWhileLoadingThenThemeColoursAndOwnScroll) {
  if (hl::highlighter_ready()) GTEST_SKIP() << "needs a process of its own (CTest runs each test alone)";
  GuiHarness h;
  const std::string code = "int answer = 42;\nreturn answer;\n";
  hl::CodeHighlightPrefs prefs{"Solarized (dark)", {}};
  auto body = [&] { gui::show_code_block(code, "cpp", prefs, 600, 7); };
  h.frame(body);
  EXPECT_TRUE(drew_text_in(h, "return", gui::to_imu32(hl::kPlainColour)));
  EXPECT_TRUE(h.find_text("cpp"));

  hl::preload_highlighter({});
  h.frame(body);
  const ImU32 keyword = gui::to_imu32(hl::builtin_theme_swatches("Solarized (dark)")[2]);
  EXPECT_TRUE(drew_text_in(h, "return", keyword));
  EXPECT_FALSE(drew_text_in(h, "return", gui::to_imu32(hl::kPlainColour)));

  // A line wider than the block goes into a horizontal scroll area of that block.
  const std::string wide = "int x = " + std::string(400, '1') + ";\n";
  h.frames(3, [&] { gui::show_code_block(wide, "cpp", prefs, 300, 9); });
  bool scroll_child = false;
  for (ImGuiWindow* w : h.context()->Windows)
    if (std::string_view(w->Name).find("agentdesk_code_scroll") != std::string_view::npos && w->Active &&
        w->ScrollMax.x > 0)
      scroll_child = true;
  EXPECT_TRUE(scroll_child);
}

TEST(ThemePickerView, TilesPickOtherThemesOnly) {
  GuiHarness h;
  std::optional<std::string> pick;
  std::string current;  // empty: the default theme counts as selected
  auto body = [&] { gui::show_theme_picker(wd::AppLocale::En, current, pick); };
  h.frame(body);
  ASSERT_TRUE(h.find_text("Syntax highlight theme"));
  auto mocha = h.find_text("Base16 Mocha Dark");
  auto github = h.find_text("Inspired GitHub");
  ASSERT_TRUE(mocha && github);
  // Swatches before loading come from the fixed table.
  const auto sw = hl::builtin_theme_swatches("InspiredGitHub");
  EXPECT_TRUE(h.drew_colour(gui::to_imu32(sw[3]), ImRect(github->pos.x - 40, github->pos.y - 20, github->pos.x, github->pos.y + 30)));

  h.click(ImVec2(mocha->pos.x + 5, mocha->pos.y + 4), body);
  EXPECT_FALSE(pick) << "the selected tile picks nothing";
  h.click(ImVec2(github->pos.x + 5, github->pos.y + 4), body);
  ASSERT_TRUE(pick);
  EXPECT_EQ(*pick, "InspiredGitHub");

  // A stored name that is none of the seven selects no tile; any click gives a valid id.
  current = "Monokai";
  pick.reset();
  h.click(ImVec2(mocha->pos.x + 5, mocha->pos.y + 4), body);
  EXPECT_EQ(pick, std::optional<std::string>("base16-mocha.dark"));
}

TEST(CodeBlockView, MessagesTakeTheColoursOnceLoaded) {
  if (hl::highlighter_ready()) GTEST_SKIP() << "needs a process of its own (CTest runs each test alone)";
  GuiHarness h;
  wd::jobs::JobRunner runner;
  wd::MarkdownViewCache cache;
  hl::CodeHighlightPrefs prefs{"base16-eighties.dark", {}};
  const std::string message = "Here:\n\n```cpp\nreturn 1;\n```\n";
  auto body = [&] {
    gui::install_code_colours(runner, prefs);
    wd::show_markdown_message(true, message, ImGui::GetID("msg"), cache, 600);
  };
  h.frame(body);
  (void)wd::testsupport::wait_until([&] { return hl::highlighter_ready(); });
  ASSERT_TRUE(hl::highlighter_ready());
  h.frames(2, body);
  EXPECT_TRUE(drew_text_in(h, "return", gui::to_imu32(hl::builtin_theme_swatches("base16-eighties.dark")[2])));
  // Another theme reaches the same message.
  prefs.code_theme = "InspiredGitHub";
  h.frames(2, body);
  EXPECT_TRUE(drew_text_in(h, "return", gui::to_imu32(hl::builtin_theme_swatches("InspiredGitHub")[2])));
}
