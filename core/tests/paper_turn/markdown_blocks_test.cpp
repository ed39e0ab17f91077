/*
 * Pins down the Markdown block splitter and its text helpers with input and output tables. Block
 * cases go through one helper that flattens the returned variants to short strings, so a whole
 * document compares as a vector. The other tests call their function directly and cover XML
 * escaping, line splitting and the undoing of Markdown escapes.
 */
#include <gtest/gtest.h>

#include "common/text_lines.hpp"
#include "paper_turn/markdown_blocks.hpp"

namespace pt = wd::paper_turn;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// A compact description of the blocks: "H2:text", "P:text", "T:a,b/1,2".
std::vector<std::string> describe(std::string_view md) {
  std::vector<std::string> out;
  for (const auto& b : pt::markdown_blocks(md)) {
    if (auto* h = std::get_if<pt::HeadingBlock>(&b)) {
      out.push_back("H" + std::to_string(h->level) + ":" + std::string(h->text));
    } else if (auto* p = std::get_if<pt::ParagraphBlock>(&b)) {
      out.push_back("P:" + p->text);
    } else {
      std::string s = "T:";
      // std::get throws if the variant holds something else, so a further block type would fail
      // loudly here instead of passing as a table.
      const auto& rows = std::get<pt::TableBlock>(b).rows;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r) s += "/";
        for (std::size_t c = 0; c < rows[r].size(); ++c) s += (c ? "," : "") + std::string(rows[r][c]);
      }
      out.push_back(s);
    }
  }
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(MarkdownBlocks, Cases) {
  // Context decides some near-identical inputs: an indented row after a paragraph line joins that
  // paragraph, but after a table row it continues the table. "||" gives a table with one empty
  // cell, while "| |" gives no block.
  const std::pair<const char*, V> cases[] = {
      {"# Title\nline one\nline two\n\n| x | y |\n|---|---|\n| 1 | 2 |\n", {"H1:Title", "P:line one line two", "T:x,y/1,2"}},
      {"##  word   ", {"H2:word"}},
      {"### ", {"P:###"}},
      {"#### four", {"P:#### four"}},
      {"#tag", {"P:#tag"}},
      {"a\r\nb", {"P:a b"}},
      {"text\n#tag\nmore", {"P:text", "P:#tag more"}},
      {"| a | | c |", {"T:a,,c"}},
      {"|a|b", {"T:a,b"}},
      {"|| a ||", {"T:a"}},
      {"||", {"T:"}},
      // A "|" with a backslash before it stays in its cell; two backslashes are one, and end it.
      {"| a \\| b \\| c | d |", {"T:a \\| b \\| c,d"}},
      {"| a \\\\| b |", {"T:a \\\\,b"}},
      {"| x | ends \\|", {"T:x,ends \\|"}},
      {"| |", {}},
      {"|---|:-:|\n|--|", {}},
      {"text\n| a |", {"P:text", "T:a"}},
      {"text\n  | a |", {"P:text | a |"}},
      {"  # not heading", {"P:  # not heading"}},
      {"| a |\n  | b |", {"T:a/b"}},
      {"| a |\n| - |\n| b |\n|---|", {"T:a/b"}},
      {"- one\n- two\n> quote", {"P:- one - two > quote"}},
      {"", {}},
      {" \n\t\n", {}},
      {"a\u00a0\u3000\nb", {"P:a b"}},
  };
  for (const auto& [md, want] : cases) EXPECT_EQ(describe(md), want) << md;
}

TEST(MarkdownBlocks, HeadingAndCellsAreViewsIntoTheText) {
  // The string is named because the heading's view points into it and must not outlive it.
  const std::string md = "# Head\n| c |";
  const auto blocks = pt::markdown_blocks(md);
  ASSERT_EQ(blocks.size(), 2u);
  const auto text = std::get<pt::HeadingBlock>(blocks[0]).text;
  EXPECT_GE(text.data(), md.data());
  EXPECT_LT(text.data(), md.data() + md.size());
}

TEST(EscapeXml, FiveEntitiesOnly) {
  EXPECT_EQ(pt::escape_xml("plain text"), "plain text");
  EXPECT_EQ(pt::escape_xml("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Escaping is not idempotent: the ampersand of an existing entity is escaped again, so text must
  // pass through once.
  EXPECT_EQ(pt::escape_xml("&amp;"), "&amp;amp;");
  EXPECT_EQ(pt::escape_xml("\x01"), "\x01");
}

TEST(XmlText, DropsCharactersXmlForbids) {
  // The literal is split after \x1f because a hex escape would otherwise swallow the "b" as
  // another digit.
  EXPECT_EQ(pt::xml_text("a\x01\x08\x0b\x0c\x1f" "b\tc\nd"), "ab\tc\nd");
  EXPECT_EQ(pt::xml_text("x\xef\xbf\xbe" "y\xff" "z"), "xyz");
  EXPECT_EQ(pt::xml_text("\xe4\xb8\xad & \xef\xbf\xbd"), "\xe4\xb8\xad &amp; \xef\xbf\xbd");
}

TEST(TextLines, SplitAndTrim) {
  using wd::nonblank_trimmed_lines;
  using wd::split_lines_owned;
  EXPECT_EQ(split_lines_owned(""), std::vector<std::string_view>{});
  // The final line feed ends "b" and adds no empty line, while the blank line in the middle is
  // kept.
  EXPECT_EQ(split_lines_owned("a\r\n\nb\n"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(split_lines_owned("a\rb"), (std::vector<std::string_view>{"a\rb"}));
  EXPECT_EQ(nonblank_trimmed_lines("  a \n\n \t\n b\r\n"), (std::vector<std::string_view>{"a", "b"}));
}

// A block's text as the document writers put it: Markdown's escapes undone, nothing else touched.
TEST(MarkdownText, UndoesEscapesAndReferencesOnly) {
  // Output is not scanned again: "&amp;lt;" stops at "&lt;" and does not become "<".
  const std::pair<const char*, const char*> cases[] = {
      {"a &lt; b &gt; c", "a < b > c"},
      {"AT\\&T", "AT&T"},
      {"A & B", "A & B"},
      {"\\&lt;", "&lt;"},
      {"&amp;lt;", "&lt;"},
      {"&quot;q&quot; &apos;", "\"q\" '"},
      {"&#60;&#x3E;&#X263A;", "<>\u263a"},
      {"&#0; &#xD800; &#x110000;", "\ufffd \ufffd \ufffd"},
      {"&#x; &#12a; &nbsp; &lt", "&#x; &#12a; &nbsp; &lt"},
      {"\\*not\\* \\[a\\] \\_x\\_ \\\\", "*not* [a] _x_ \\"},
      {"C:\\path \\é", "C:\\path \\é"},
      {"trailing \\", "trailing \\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pt::markdown_text(in), out) << in;
}
