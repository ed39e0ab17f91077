// PaperTurn's Markdown card: the framed text drawn by the shared Markdown message view.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "panels/paper_turn/markdown_view.hpp"
#include "support/gui_harness.hpp"

namespace wd::paper_turn_gui {
namespace {

TEST(MarkdownCard, FramedRichTextWithinTheMargins) {
  test::GuiHarness h(ImVec2(600, 500));
  set_current_lang(h.context(), AppLocale::En);
  const std::string text =
      "# Report\n\nSee [notes](notes.md) for *everything* that follows in this rather long line of text.\n\n"
      "| Col | Val |\n|---|---|\n| a | 1 |";
  std::optional<std::string> clicked;
  float after = 0;
  auto body = [&] {
    if (auto link = show_markdown_card(text, "doc-1")) clicked = link;
    after = ImGui::GetCursorScreenPos().y;
  };
  h.frames(2, body);
  const auto title = h.find_text("Report");
  ASSERT_TRUE(title);
  EXPECT_GE(title->pos.x, 8 + 18.0f);
  EXPECT_GE(title->pos.y, 8 + 14.0f);
  EXPECT_TRUE(h.drew_colour(IM_COL32(22, 24, 29, 255), ImRect(ImVec2(0, 0), ImVec2(20, 20))));
  // Text wraps inside the right margin.
  for (const auto& run : h.drawn_texts()) EXPECT_LE(run.pos.x, 600 - 8 - 18) << run.text;
  const auto val = h.find_text("Val");
  ASSERT_TRUE(val);
  EXPECT_GT(after, val->pos.y + 14);  // the card ends below its last line, bottom margin included
  const auto notes = h.find_text("notes");
  ASSERT_TRUE(notes);
  h.click(ImVec2(notes->pos.x + 5, notes->pos.y + 6), body);
  EXPECT_EQ(clicked, "notes.md");
}

}  // namespace
}  // namespace wd::paper_turn_gui
