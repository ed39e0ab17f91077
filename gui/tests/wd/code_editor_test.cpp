#include "wd/code_editor.hpp"

#include <gtest/gtest.h>

#include "clipboard_limit.hpp"
#include "i18n.hpp"
#include "wd/rich_text.hpp"
#include "support/gui_harness.hpp"

namespace wd {
namespace {

using test::GuiHarness;

constexpr ImU32 kRed = IM_COL32(230, 60, 60, 255);
constexpr ImU32 kBlue = IM_COL32(60, 120, 230, 255);

// Colours every "true" red and every digit blue, over the whole text.
class WordColours final : public richtext::Highlighter {
 public:
  explicit WordColours(bool line_local) : line_local_(line_local) {}
  void highlight(std::string_view text, std::vector<richtext::ColourSection>& out) const override {
    ++calls;
    for (std::size_t i = 0; i < text.size();) {
      if (text.substr(i, 4) == "true") {
        out.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 4), kRed});
        i += 4;
      } else if (text[i] >= '0' && text[i] <= '9') {
        std::size_t e = i;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9') ++e;
        out.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(e), kBlue});
        i = e;
      } else {
        ++i;
      }
    }
  }
  bool line_local() const override { return line_local_; }
  mutable int calls = 0;

 private:
  bool line_local_;
};

struct Fixture {
  GuiHarness h;
  std::string text;
  CodeEditorOptions options;
  CodeEditorResponse last;
  int changes = 0;
  test::Body body = [this] {
    last = code_editor("ed", text, options);
    if (last.changed) ++changes;
  };
  Fixture() {
    set_current_lang(h.context(), AppLocale::En);
    options.size = ImVec2(400, 200);
  }
  void focus() { h.click(ImVec2(30, 14), body); }
  void key(ImGuiKey k, bool ctrl = false, bool shift = false) {
    h.set_mods(ctrl, shift);
    h.press_key(k, body);
    h.set_mods(false, false);
  }
  void type(std::string_view s) {
    h.type_text(s);
    h.frame(body);
  }
};

TEST(CodeEditor, TypingEditingAndUndo) {
  Fixture f;
  f.h.frame(f.body);
  f.focus();
  EXPECT_TRUE(f.last.active);
  f.type("let x");
  EXPECT_EQ(f.text, "let x");
  f.key(ImGuiKey_Enter);
  f.type("y\xC3\xA9");
  EXPECT_EQ(f.text, "let x\ny\xC3\xA9");
  f.key(ImGuiKey_Backspace);  // a whole character, not a byte
  EXPECT_EQ(f.text, "let x\ny");
  f.key(ImGuiKey_LeftArrow);
  f.key(ImGuiKey_UpArrow);
  f.type("!");
  EXPECT_EQ(f.text, "!let x\ny");
  EXPECT_GT(f.changes, 0);
  f.key(ImGuiKey_Z, true);
  EXPECT_EQ(f.text, "let x\ny");
  f.key(ImGuiKey_Y, true);
  EXPECT_EQ(f.text, "!let x\ny");
  EXPECT_TRUE(f.h.find_text("let x", false));
  // Escape gives the keyboard back: typing changes nothing.
  f.key(ImGuiKey_Escape);
  f.type("zzz");
  EXPECT_EQ(f.text, "!let x\ny");
  // A change the caller makes to the string is picked up.
  f.text = "replaced";
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("replaced"));
}

// A button above a focused editor takes the very click that ends the edit, quick or held: the
// editor keeps its focus through the frame, so the button must still be able to take the press.
TEST(CodeEditor, AButtonTakesTheClickThatEndsAnEdit) {
  for (test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    GuiHarness h;
    set_current_lang(h.context(), AppLocale::En);
    std::string text = "select 1";
    CodeEditorOptions options;
    options.size = ImVec2(400, 120);
    int runs = 0;
    bool active = false;
    const test::Body body = [&] {
      if (ImGui::Button("Run", ImVec2(80, 24))) ++runs;
      active = code_editor("ed", text, options).active;
    };
    h.frames(2, body);
    h.click(ImVec2(60, 60), body, timing);
    ASSERT_TRUE(active);
    h.click(ImVec2(20, 16), body, timing);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(active);
  }
}

TEST(CodeEditor, ReadOnlyShowsButDoesNotEdit) {
  Fixture f;
  f.text = "fixed";
  f.options.read_only = true;
  f.h.frame(f.body);
  f.focus();
  f.type("x");
  f.key(ImGuiKey_Backspace);
  EXPECT_EQ(f.text, "fixed");
  f.key(ImGuiKey_A, true);
  f.key(ImGuiKey_C, true);
  EXPECT_STREQ(ImGui::GetClipboardText(), "fixed");  // copying still works
}

TEST(CodeEditor, SoftWrapAtTheWidth) {
  Fixture f;
  f.options.size = ImVec2(200, 300);
  for (int i = 0; i < 12; ++i) f.text += "word" + std::to_string(i) + " ";
  f.h.frame(f.body);
  f.h.frame(f.body);
  const auto stats = f.last.stats;
  EXPECT_GE(stats.total_rows, 3u);  // one line over several rows
  const auto first = f.h.find_text("word0", false);
  const auto later = f.h.find_text("word11", false);
  ASSERT_TRUE(first && later);
  EXPECT_FLOAT_EQ(later->pos.y - first->pos.y, static_cast<float>(stats.total_rows - 1) * 17.0f);  // 13 x 1.3 a row
  for (const auto& run : f.h.drawn_texts()) EXPECT_LT(run.pos.x, 200.0f) << run.text;

  f.options.wrap = false;
  f.h.frames(2, f.body);
  EXPECT_EQ(f.last.stats.total_rows, 1u);
}

TEST(CodeEditor, ColourSectionsDrawnInTheirColours) {
  for (bool line_local : {false, true}) {
    SCOPED_TRACE(line_local);
    Fixture f;
    WordColours colours(line_local);
    f.options.highlighter = &colours;
    f.options.line_numbers = true;
    f.text = "{\"a\": true,\n \"b\": 42}";
    f.h.frames(2, f.body);
    const auto t = f.h.find_text("true");
    const auto n = f.h.find_text("42");
    ASSERT_TRUE(t && n);
    EXPECT_EQ(t->colour, kRed);
    EXPECT_EQ(n->colour, kBlue);
    const auto plain = f.h.find_text("\"a\":", false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->colour, f.options.text_colour);
    // Line numbers in the gutter, left of the text.
    const auto two = f.h.find_text("2");
    ASSERT_TRUE(two);
    EXPECT_LT(two->pos.x, plain->pos.x);
    // A whole-text highlighter runs once per change, not once per frame.
    if (!line_local) {
      const int calls = colours.calls;
      f.h.frames(3, f.body);
      EXPECT_EQ(colours.calls, calls);
    }
  }
}

TEST(CodeEditor, SelectionByKeysAndMouseThenCopyCutPaste) {
  Fixture f;
  f.text = "alpha beta\ngamma";
  f.h.frame(f.body);
  f.focus();  // the caret lands in the first line
  f.key(ImGuiKey_Home, true);
  f.key(ImGuiKey_End, false, true);  // shift+End selects the row
  f.key(ImGuiKey_C, true);
  EXPECT_STREQ(ImGui::GetClipboardText(), "alpha beta");
  f.key(ImGuiKey_Home, true);
  f.key(ImGuiKey_RightArrow, true, true);  // ctrl+shift+right: a word
  f.key(ImGuiKey_X, true);
  EXPECT_STREQ(ImGui::GetClipboardText(), "alpha ");
  EXPECT_EQ(f.text, "beta\ngamma");
  f.key(ImGuiKey_End, true);
  f.key(ImGuiKey_V, true);
  EXPECT_EQ(f.text, "beta\ngammaalpha ");

  // A mouse drag over "gamma" selects it.
  const auto gamma = f.h.find_text("gammaalpha", false);
  ASSERT_TRUE(gamma);
  const float char_w = GuiFontMetrics().advance({richtext::FontFamily::Monospace}, 13.0f, U'g');
  f.h.drag(ImVec2(gamma->pos.x + 1, gamma->pos.y + 6), ImVec2(gamma->pos.x + 5 * char_w + 1, gamma->pos.y + 6), f.body);
  f.key(ImGuiKey_C, true);
  EXPECT_STREQ(ImGui::GetClipboardText(), "gamma");
  EXPECT_TRUE(f.h.drew_colour(ImGui::GetColorU32(ImGuiCol_TextSelectedBg),
                              ImRect(ImVec2(gamma->pos.x - 4, gamma->pos.y - 4), ImVec2(gamma->pos.x + 30, gamma->pos.y + 14))));
}

// A selection larger than the clipboard takes is neither copied nor cut away: the text stays and
// the editor says why.
TEST(CodeEditor, ACopyOrCutPastWhatTheClipboardTakesKeepsTheTextAndSaysWhy) {
  struct RestoreLimit {
    ~RestoreLimit() { clipboard_limit::set_text_bytes(std::nullopt); }
  } restore;
  Fixture f;
  f.text = "alpha beta\ngamma";
  f.h.frame(f.body);
  f.focus();
  f.key(ImGuiKey_Home, true);
  f.key(ImGuiKey_End, false, true);  // "alpha beta", 10 bytes
  clipboard_limit::set_text_bytes(9);
  for (ImGuiKey key : {ImGuiKey_C, ImGuiKey_X}) {
    ImGui::SetClipboardText("held");
    f.key(key, true);
    f.h.frame(f.body);
    EXPECT_STREQ(ImGui::GetClipboardText(), "held");
    EXPECT_EQ(f.text, "alpha beta\ngamma");
    EXPECT_TRUE(f.h.find_text("Not copied: 10 B is more than the clipboard takes", false));
  }
  clipboard_limit::set_text_bytes(10);
  f.key(ImGuiKey_X, true);
  EXPECT_STREQ(ImGui::GetClipboardText(), "alpha beta");
  EXPECT_EQ(f.text, "\ngamma");
}

TEST(CodeEditor, SizeCapRefusesGrowthAndLocksLargerTexts) {
  Fixture f;
  f.options.max_bytes = 10;
  f.text = "0123456789";
  f.h.frame(f.body);
  f.focus();
  f.key(ImGuiKey_End, true);
  f.type("x");
  EXPECT_EQ(f.text, "0123456789");
  EXPECT_TRUE(f.h.find_text("Edit refused: the text would grow past 10 B.", false));
  f.key(ImGuiKey_Backspace);  // shrinking is allowed
  EXPECT_EQ(f.text, "012345678");

  f.text = "0123456789ABCDEF";
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("This text is larger than 10 B and is shown read-only.", false));
  f.focus();
  f.type("y");
  f.key(ImGuiKey_Backspace);
  EXPECT_EQ(f.text, "0123456789ABCDEF");
  EXPECT_TRUE(f.h.find_text("0123456789ABCDEF"));
}

TEST(CodeEditor, LargeTextDrawsOnlyVisibleRows) {
  GuiHarness h;
  richtext::CodeDocument doc;
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "  \"key" + std::to_string(i) + "\": " + std::to_string(i * 7) + ",\n";
  doc.set_text(std::move(big));
  WordColours colours(true);
  CodeEditorOptions options;
  options.size = ImVec2(500, 300);
  options.highlighter = &colours;
  CodeEditorStats stats;
  auto body = [&] { stats = code_editor("big", doc, options).stats; };
  h.frames(2, body);
  EXPECT_EQ(stats.total_rows, 100001u);
  EXPECT_LE(stats.rows_drawn, 20u);
  EXPECT_LE(colours.calls, 60);  // only visible lines were coloured
  // Ctrl+End scrolls to the end; the rows drawn are the last ones.
  h.click(ImVec2(40, 20), body);
  h.set_mods(true, false);
  h.press_key(ImGuiKey_End, body);
  h.set_mods(false, false);
  h.frames(2, body);
  EXPECT_GT(stats.first_row, 99980u);
  const auto last = h.find_text("699993");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->colour, kBlue);
  // Typing at the end is cheap and lands in the document.
  h.type_text("z");
  h.frame(body);
  EXPECT_EQ(doc.text().back(), 'z');
}

}  // namespace
}  // namespace wd
