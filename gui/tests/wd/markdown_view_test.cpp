/*
 * Draws markdown messages headless and checks the text runs, positions, sizes and colours that the
 * frame left behind. The fixture owns the harness, the parse cache and the message, and its body
 * draws that message once per frame. A test sets the text, runs a few frames, looks up the drawn
 * runs and derives mouse positions from them, so few coordinates are fixed. Clicks go through the
 * same body, which is how a link hit gets back to the test.
 */
#include "wd/markdown_view.hpp"

#include <gtest/gtest.h>

#include "clipboard_limit.hpp"
#include "i18n.hpp"
#include "style.hpp"
#include "fonts.hpp"
#include "font_atlas.hpp"
#include "support/gui_harness.hpp"

namespace wd {
namespace {

using test::GuiHarness;

// Compared for equality with what the view draws, so a change to its palette has to be repeated
// here.
constexpr ImU32 kText = IM_COL32(224, 228, 234, 255);
constexpr ImU32 kCodeBg = IM_COL32(48, 40, 32, 255);
constexpr ImU32 kAccent = IM_COL32(72, 186, 154, 255);

// The body captures this, so a View has to stay where it was built; a copy's body would still draw
// the first one.
struct View {
  GuiHarness h;
  MarkdownViewCache cache;
  std::string text;
  bool markdown = true;
  std::optional<std::string> clicked;
  test::Body body = [this] {
    // A frame without a hit leaves the last link in place. It therefore outlasts the frames after
    // a click, and a test has to reset it before checking that another click hits nothing.
    if (auto link = show_markdown_message(markdown, text, 42, cache)) clicked = link;
  };
  // The tips are compared as English text, so the language is fixed before the first frame.
  View() { set_current_lang(h.context(), AppLocale::En); }
};

TEST(MarkdownView, HeadingsEmphasisCodeAndLists) {
  View v;
  v.text = "# Title\n\nSome **bold** and `code` text.\n\n- one\n- two\n\n1. first\n\n---\n\n> said";
  v.h.frames(2, v.body);
  const auto title = v.h.find_text("Title");
  const auto some = v.h.find_text("Some", false);
  ASSERT_TRUE(title && some);
  EXPECT_GT(title->size, some->size + 4);
  EXPECT_LT(title->pos.y, some->pos.y);
  EXPECT_EQ(some->colour, kText);
  const auto code = v.h.find_text("code");
  ASSERT_TRUE(code);
  EXPECT_TRUE(v.h.drew_colour(kCodeBg, ImRect(ImVec2(code->pos.x - 4, code->pos.y - 4), ImVec2(code->pos.x + 20, code->pos.y + 12))));
  // Bold is drawn twice, a little apart.
  int bold_runs = 0;
  for (const auto& run : v.h.drawn_texts()) bold_runs += run.text.find("bold") != std::string::npos;
  EXPECT_EQ(bold_runs, 2);
  const auto one = v.h.find_text("one");
  const auto bullet = v.h.find_text("\xE2\x80\xA2");
  ASSERT_TRUE(one && bullet);
  EXPECT_LT(bullet->pos.x, one->pos.x);
  EXPECT_GT(one->pos.x, some->pos.x + 10);  // list items are indented
  EXPECT_TRUE(v.h.find_text("1."));
  EXPECT_TRUE(v.h.find_text("said"));
  // With false a run matches if it merely contains the text, so these two lines rule out leftover
  // markup anywhere in the drawing.
  EXPECT_FALSE(v.h.find_text("**", false));
  EXPECT_FALSE(v.h.find_text("#", false));
}

TEST(MarkdownView, LinkHitGivesTheUrl) {
  View v;
  v.text = "Read [the docs](https://example.test/docs) today.";
  v.h.frames(2, v.body);
  const auto link = v.h.find_text("the docs");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->colour, kAccent);
  v.h.click(ImVec2(link->pos.x + 10, link->pos.y + 6), v.body);
  EXPECT_EQ(v.clicked, "https://example.test/docs");
  EXPECT_EQ(v.h.cursor(), ImGuiMouseCursor_Hand);
  EXPECT_TRUE(v.h.find_text("https://example.test/docs"));  // the target as hover text
  v.clicked.reset();
  const auto read = v.h.find_text("Read", false);
  v.h.click(ImVec2(read->pos.x + 3, read->pos.y + 6), v.body);
  EXPECT_FALSE(v.clicked);
}

TEST(MarkdownView, CodeBlockWithCaptionAndCopyButton) {
  View v;
  v.text = "Intro\n```sql\nSELECT 1;\n```\nOutro";
  v.h.frames(2, v.body);
  const auto code = v.h.find_text("SELECT 1;");
  const auto caption = v.h.find_text("sql");
  const auto intro = v.h.find_text("Intro");
  const auto outro = v.h.find_text("Outro");
  ASSERT_TRUE(code && caption && intro && outro);
  EXPECT_LT(caption->pos.y, code->pos.y);
  EXPECT_NEAR(caption->size, 10.0f, 0.1f);
  EXPECT_NEAR(code->size, 12.0f, 0.1f);
  EXPECT_LT(intro->pos.y, caption->pos.y);
  EXPECT_GT(outro->pos.y, code->pos.y);
  // The copy button: 18 x 18, 6 in from the box's top-right corner (the box spans the width).
  const float right = 1280 - 8;
  // The box ends at 1272, so the button's centre is 1272 - 6 - 9 = 1257 across. The caption sits 8
  // below the box's top, hence -8, then 6 + 9 = 15 down.
  const ImVec2 button(right - 15, caption->pos.y - 8 + 15);
  v.h.click(button, v.body);
  v.h.frame(v.body);
  EXPECT_STREQ(ImGui::GetClipboardText(), "SELECT 1;");
  EXPECT_TRUE(v.h.find_text("Copied"));
  // Leaving the button and coming back has to turn the tip from the confirmation to the offer
  // again.
  v.h.move_mouse(ImVec2(600, 600));
  v.h.frames(2, v.body);
  v.h.move_mouse(button);
  v.h.frames(3, v.body);
  EXPECT_TRUE(v.h.find_text("Copy code"));
}

// A code block larger than the clipboard takes: the button leaves the clipboard and its tip says why.
TEST(MarkdownView, CodeBlockCopyPastWhatTheClipboardTakesSaysWhy) {
  // The limit outlives the test, so a destructor resets it even when an ASSERT returns early.
  struct RestoreLimit {
    ~RestoreLimit() { clipboard_limit::set_text_bytes(std::nullopt); }
  } restore;
  View v;
  v.text = "Intro\n```sql\nSELECT 1;\n```\nOutro";
  v.h.frames(2, v.body);
  const auto caption = v.h.find_text("sql");
  ASSERT_TRUE(caption);
  const ImVec2 button(1280 - 8 - 15, caption->pos.y - 8 + 15);
  // The code is 9 bytes without its closing newline, so a limit of 4 refuses it.
  clipboard_limit::set_text_bytes(4);
  ImGui::SetClipboardText("held");
  v.h.click(button, v.body);
  v.h.frames(2, v.body);
  EXPECT_STREQ(ImGui::GetClipboardText(), "held");
  EXPECT_TRUE(v.h.find_text("Not copied: 9 B is more than the clipboard takes"));
  EXPECT_FALSE(v.h.find_text("Copied"));
}

TEST(MarkdownView, PipeTableGrid) {
  View v;
  v.text = "Files:\n| Name | Size |\n|---|---:|\n| a.txt | 12 |\n| b | |\nDone";
  v.h.frames(2, v.body);
  const auto name = v.h.find_text("Name");
  const auto size = v.h.find_text("Size");
  const auto a = v.h.find_text("a.txt");
  const auto twelve = v.h.find_text("12");
  ASSERT_TRUE(name && size && a && twelve);
  EXPECT_FALSE(v.h.find_text("---", false));
  EXPECT_FALSE(v.h.find_text("|", false));
  EXPECT_FLOAT_EQ(a->pos.x, name->pos.x);
  // The separator asks for right alignment with ---:, yet the cell starts at the same x as its
  // heading.
  EXPECT_FLOAT_EQ(twelve->pos.x, size->pos.x);
  EXPECT_GT(size->pos.x, a->pos.x + 40);
  EXPECT_GT(a->pos.y, name->pos.y + 10);
  // The striped second row.
  EXPECT_TRUE(v.h.drew_colour(ImGui::GetColorU32(ImGuiCol_TableRowBgAlt),
                              ImRect(ImVec2(a->pos.x - 10, a->pos.y - 10), ImVec2(a->pos.x + 20, a->pos.y + 10))));
  // Plain mode shows the raw lines.
  v.markdown = false;
  v.h.frames(2, v.body);
  EXPECT_TRUE(v.h.find_text("| Name | Size |"));
}

TEST(MarkdownView, ColumnWidthsFromPlainCellText) {
  View v;
  v.h.frame([&] {
    const float body = text_styles().body, mono = text_styles().monospace;
    const ImFont* bf = fonts::family_font(fonts::kProportional, body);
    const ImFont* mf = fonts::family_font(fonts::kMonospace, mono);
    auto body_w = [&](const char* s) { return bf->CalcTextSizeA(body, FLT_MAX, 0, s).x + 24; };
    // A width is the widest cell's visible text plus 24: markup is dropped, a link counts by its
    // label, and code is measured in the monospace font. The lone * measures as empty, leaving 24.
    // The shorter second row still gives four columns.
    const auto widths = pipe_table_widths({{"`x`", "**bold**", "[docs](guide.md)", "*"}, {"", "a"}});
    ASSERT_EQ(widths.size(), 4u);
    EXPECT_FLOAT_EQ(widths[0], mf->CalcTextSizeA(mono, FLT_MAX, 0, "x").x + 24);
    EXPECT_FLOAT_EQ(widths[1], body_w("bold"));
    EXPECT_FLOAT_EQ(widths[2], body_w("docs"));
    EXPECT_FLOAT_EQ(widths[3], 24.0f);
  });
}

TEST(MarkdownView, SeparatorOnlyTableDrawsNothing) {
  View v;
  v.text = "|---|---|\n|:-:|---|";
  float before = 0, after = 0;
  // The body is called by hand inside the frame so the cursor can be read on both sides of it;
  // equal values mean not even item spacing was added.
  v.h.frame([&] {
    before = ImGui::GetCursorPosY();
    v.body();
    after = ImGui::GetCursorPosY();
  });
  EXPECT_EQ(after, before);
  EXPECT_TRUE(v.h.drawn_texts().empty());
}

TEST(MarkdownView, CacheKeepsParsesAcrossFrames) {
  View v;
  v.text = "A *b* c\n\n| x | y |\n| 1 | 2 |";
  v.h.frames(3, v.body);
  // The first three frames fill the cache. An unchanged message must then add no entries, or the
  // cache would grow with every frame drawn.
  const std::size_t entries = v.cache.size();
  EXPECT_GE(entries, 3u);  // the text and the filled cells
  v.h.frames(3, v.body);
  EXPECT_EQ(v.cache.size(), entries);
}

}  // namespace
}  // namespace wd
