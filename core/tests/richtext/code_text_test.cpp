#include "richtext/code_text.hpp"

#include <gtest/gtest.h>

#include "fake_font.hpp"

namespace wd::richtext {
namespace code_text_test {

test::FixedFont font;

std::vector<std::size_t> starts(const CodeDocument& d) {
  std::vector<std::size_t> out;
  for (std::size_t l = 0; l < d.line_count(); ++l) out.push_back(d.line_begin(l));
  return out;
}

// The line index after edits equals the index built from scratch.
TEST(CodeDocument, LineIndexFollowsEdits) {
  CodeDocument d("one\ntwo\nthree");
  EXPECT_EQ(starts(d), (std::vector<std::size_t>{0, 4, 8}));
  struct Step {
    std::size_t begin, end;
    const char* with;
  };
  const Step steps[] = {{3, 4, ""}, {0, 0, "a\nb\n"}, {5, 9, "X\nY\nZ"}, {0, 0, ""}, {2, 100, "\n"}};
  for (const Step& s : steps) {
    d.replace(s.begin, s.end, s.with);
    const CodeDocument fresh(d.text());
    EXPECT_EQ(starts(d), starts(fresh)) << d.text();
    for (std::size_t l = 0; l < d.line_count(); ++l) EXPECT_EQ(d.line_text(l), fresh.line_text(l));
  }
  EXPECT_EQ(d.line_of(0), 0u);
  EXPECT_EQ(d.line_of(d.size()), d.line_count() - 1);
}

TEST(CodeDocument, TypingUndoRedo) {
  CodeDocument d;
  for (char32_t c : std::u32string(U"let x")) d.type_char(c);
  EXPECT_EQ(d.text(), "let x");
  d.newline();
  d.insert_text("  y");
  d.newline();  // keeps the indentation
  EXPECT_EQ(d.text(), "let x\n  y\n  ");
  ASSERT_TRUE(d.undo());
  EXPECT_EQ(d.text(), "let x\n  y");
  ASSERT_TRUE(d.undo());
  EXPECT_EQ(d.text(), "let x\n");
  ASSERT_TRUE(d.undo());
  EXPECT_EQ(d.text(), "let x");
  ASSERT_TRUE(d.undo());  // "x" as one step, then " ", then "let"
  EXPECT_EQ(d.text(), "let ");
  ASSERT_TRUE(d.undo());
  ASSERT_TRUE(d.undo());
  EXPECT_EQ(d.text(), "");
  EXPECT_FALSE(d.undo());
  ASSERT_TRUE(d.redo());
  EXPECT_EQ(d.text(), "let");
  EXPECT_EQ(d.selection.caret, 3u);
  d.type_char(U'!');  // an edit drops what could be redone
  EXPECT_FALSE(d.can_redo());
  EXPECT_EQ(d.text(), "let!");
}

// A whole new text put in as one edit: undo brings back the typed text, redo the new one, the
// line index follows, and the part replaced ends on whole characters.
TEST(CodeDocument, ReplaceAllIsOneUndoableEdit) {
  struct Case {
    const char* typed;
    const char* next;
  };
  const Case cases[] = {{"SELECT v FROM t", ""},
                        {"", "SELECT 1"},
                        {"SELECT a\nFROM t", "SELECT a, b\nFROM t"},
                        {"x = 'h\xc3\xa9'", "x = 'h\xc3\xa8'"},  // the texts part inside a character
                        {"x\xc3\xa9", "x\xc4\xa9"},              // and meet again inside one
                        {"same", "same!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CodeDocument d;
    d.insert_text(c.typed, true);  // typed: an undo history of its own
    const std::string typed = d.text();
    const EditResult r = d.replace_all(c.next);
    EXPECT_EQ(r, EditResult::Done);
    EXPECT_EQ(d.text(), c.next);
    EXPECT_EQ(starts(d), starts(CodeDocument(d.text())));
    EXPECT_LE(d.selection.caret, d.size());
    EXPECT_TRUE(d.selection.caret == d.size() || (static_cast<unsigned char>(d.text()[d.selection.caret]) & 0xC0) != 0x80);
    ASSERT_TRUE(d.undo());
    EXPECT_EQ(d.text(), typed);
    ASSERT_TRUE(d.redo());
    EXPECT_EQ(d.text(), c.next);
  }
  CodeDocument locked("text");
  locked.read_only = true;
  EXPECT_EQ(locked.replace_all("other"), EditResult::ReadOnly);
  EXPECT_EQ(locked.text(), "text");
}

TEST(CodeDocument, SelectionCutAndWordMoves) {
  CodeDocument d("alpha beta\ngamma");
  d.move_caret(6, false);
  d.move_caret(10, true);
  EXPECT_EQ(d.selected_text(), "beta");
  std::string cut;
  EXPECT_EQ(d.cut(cut), EditResult::Done);
  EXPECT_EQ(cut, "beta");
  EXPECT_EQ(d.text(), "alpha \ngamma");
  EXPECT_EQ(d.word_left(6), 0u);
  EXPECT_EQ(d.word_right(0), 6u);
  EXPECT_EQ(d.word_left(7), 6u);  // at a line start the line feed is one step
  d.move_caret(6, false);
  d.backspace(true);
  EXPECT_EQ(d.text(), "\ngamma");
  d.select_all();
  EXPECT_EQ(d.selected_text(), "\ngamma");
  // Multi-byte characters are stepped over whole.
  CodeDocument u("a\xC3\xA9z");
  EXPECT_EQ(u.next_char(1), 3u);
  EXPECT_EQ(u.prev_char(3), 1u);
  u.move_caret(2, false);  // inside "é": moved back to its start
  EXPECT_EQ(u.selection.caret, 1u);
  u.move_caret(3, false);
  u.backspace();
  EXPECT_EQ(u.text(), "az");
}

TEST(CodeDocument, SizeCapRefusesEditsAndLocksLargerTexts) {
  CodeDocument d("12345", 8);
  d.move_caret(5, false);
  EXPECT_EQ(d.insert_text("678"), EditResult::Done);
  EXPECT_EQ(d.insert_text("9"), EditResult::OverCap);
  EXPECT_EQ(d.text(), "12345678");
  d.select_all();
  EXPECT_EQ(d.insert_text("abcdefgh"), EditResult::Done);  // a replacement that stays within the cap
  d.set_text("too long for it");
  EXPECT_TRUE(d.over_cap());
  EXPECT_FALSE(d.editable());
  EXPECT_EQ(d.type_char(U'x'), EditResult::ReadOnly);
  std::string cut;
  d.select_all();
  EXPECT_EQ(d.cut(cut), EditResult::ReadOnly);
  EXPECT_EQ(d.text(), "too long for it");
  EXPECT_EQ(d.selected_text(), "too long for it");  // still selectable and copyable
  CodeDocument locked("abc");
  locked.read_only = true;
  EXPECT_EQ(locked.backspace(), EditResult::ReadOnly);
}

TEST(WrapRows, RowStartsOfOneLine) {
  const AdvanceTable adv(font, {FontFamily::Monospace}, 20);  // 10 per character
  EXPECT_EQ(wrap_row_starts("aaa bbb ccc", 65, adv), (std::vector<std::uint32_t>{0, 4, 8}));
  EXPECT_EQ(wrap_row_starts("abcdefghij", 35, adv), (std::vector<std::uint32_t>{0, 3, 6, 9}));
  EXPECT_EQ(wrap_row_starts("ab  cd", 35, adv), (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(wrap_row_starts("short", kNoWrap, adv), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(wrap_row_count("abcdefghij", 35, adv), 4u);
  EXPECT_EQ(line_width("a\tb", adv), 60.0f);
}

TEST(WrapRows, IndexFollowsEditsMeasuringOnlyChangedLines) {
  const AdvanceTable adv(font, {FontFamily::Monospace}, 20);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += (i % 2 ? "abcdefghij\n" : "ab\n");
  CodeDocument d(text);
  WrapIndex index;
  index.sync(d, 35, adv);
  EXPECT_EQ(index.measured_last_sync(), 1001u);
  EXPECT_EQ(index.row_count(), 500u * 1 + 500u * 4 + 1);
  EXPECT_EQ(index.first_row(2), 5u);
  EXPECT_EQ(index.line_at_row(5), 2u);
  EXPECT_EQ(index.line_at_row(4), 1u);
  EXPECT_EQ(index.line_at_row(6), 3u);

  d.replace(d.line_begin(10), d.line_begin(10), "xyzxyzxyz\nq");  // line 10 becomes two lines
  index.sync(d, 35, adv);
  EXPECT_EQ(index.measured_last_sync(), 2u);
  WrapIndex fresh;
  fresh.sync(d, 35, adv);
  EXPECT_EQ(index.row_count(), fresh.row_count());
  for (std::size_t l = 0; l < d.line_count(); l += 37) EXPECT_EQ(index.first_row(l), fresh.first_row(l));

  index.sync(d, 35, adv);
  EXPECT_EQ(index.measured_last_sync(), 0u);  // nothing changed
  index.sync(d, 55, adv);                     // a new width measures everything again
  EXPECT_EQ(index.measured_last_sync(), d.line_count());

  WrapIndex flat;
  flat.sync(d, kNoWrap, adv);
  EXPECT_EQ(flat.row_count(), d.line_count());
  EXPECT_EQ(flat.widest(), 100.0f);
}

}  // namespace code_text_test
}  // namespace wd::richtext
