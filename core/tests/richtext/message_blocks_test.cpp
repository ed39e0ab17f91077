/*
 * Checks the way from a raw message body to smaller pieces: the body is cut into text, code and
 * table blocks, table text into rows of cells, and a cell into plain text. The stages are tested
 * apart on literal input, so a failure points at one of them.
 */
#include "richtext/message_blocks.hpp"

#include <gtest/gtest.h>

namespace wd::richtext {
namespace {

using K = MdBlock::Kind;

TEST(MessageBlocks, CutIntoTextCodeAndTables) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<MdBlock> blocks;
  };
  // Line feeds next to a fence belong to neither neighbour. Inside code a fence line closes the
  // block even when it carries a tag, and that tag is dropped: the "b" after "```json" is text.
  const Case cases[] = {
      {"fence between texts", "Intro\n```sql\nSELECT 1;\n```\nOutro",
       {{K::Text, "", "Intro"}, {K::Code, "sql", "SELECT 1;"}, {K::Text, "", "Outro"}}},
      {"unclosed fence", "a\n```js\nlet x", {{K::Text, "", "a"}, {K::Code, "js", "let x"}}},
      {"leading empty lines dropped", "```\n\n\nx\n```", {{K::Code, "", "x"}}},
      {"blank body", "\n\n", {{K::Text, "", "\n\n"}}},
      {"indented fences", "   ```js\nf()\n   ```", {{K::Code, "js", "f()"}}},
      {"tildes stay text", "~~~\ncode\n~~~", {{K::Text, "", "~~~\ncode\n~~~"}}},
      {"tagged closing fence", "```\na\n```json\nb", {{K::Code, "", "a"}, {K::Text, "", "b"}}},
      {"four backticks and blank tag", "````  \nq\n````", {{K::Code, "", "q"}}},
      {"CR line ends", "x\r\n```py\r\nprint()\r\n```\r\n", {{K::Text, "", "x"}, {K::Code, "py", "print()"}}},
      {"one pipe line stays text", "p\n| a | b |\nq", {{K::Text, "", "p\n| a | b |\nq"}}},
      {"two pipe lines make a table", "p\n| a | b |\n|---|---|\nq",
       {{K::Text, "", "p"}, {K::Table, "", "| a | b |\n|---|---|"}, {K::Text, "", "q"}}},
      {"code keeps its indentation", "```\n  a\n\tb\n```", {{K::Code, "", "  a\n\tb"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto blocks = split_message_blocks(c.body);
    // Stops here on a different count, since the loop below indexes both lists together.
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].kind, c.blocks[i].kind) << i;
      EXPECT_EQ(blocks[i].lang, c.blocks[i].lang) << i;
      EXPECT_EQ(blocks[i].text, c.blocks[i].text) << i;
    }
  }
  // An empty body gives no block at all, unlike the body of bare line feeds above, which stays one
  // text block.
  EXPECT_TRUE(split_message_blocks("").empty());
}

TEST(MessageBlocks, PipeLines) {
  EXPECT_TRUE(is_pipe_line("  | a | b"));
  EXPECT_TRUE(is_pipe_line("||"));
  // After optional leading spaces a line must start with a pipe and hold a second one.
  EXPECT_FALSE(is_pipe_line("| a"));
  EXPECT_FALSE(is_pipe_line("a | b |"));
  std::string buffer = "x";
  std::vector<MdBlock> blocks;
  // The pending text is moved out into blocks and the buffer left empty, even when it holds no
  // table.
  split_pipe_tables(buffer, blocks);
  EXPECT_TRUE(buffer.empty());
  ASSERT_EQ(blocks.size(), 1u);
}

TEST(PipeTable, RowsAndSeparators) {
  using Rows = std::vector<PipeRow>;
  EXPECT_EQ(parse_pipe_rows("| Name | Size |\n|---|---:|\n| a.txt | 12 |"),
            (Rows{{"Name", "Size"}, {"a.txt", "12"}}));
  EXPECT_EQ(parse_pipe_rows("||a||"), (Rows{{"a"}}));
  // One dash is enough for a separator cell, so both rows are dropped.
  EXPECT_TRUE(parse_pipe_rows("|---|:-:|\n| - | -- |").empty());
  EXPECT_EQ(parse_pipe_rows("| --- | |"), (Rows{{"---", ""}}));  // an empty cell: a data row
  // Lines that are not pipe lines are skipped, rows may differ in length, and a row with one dash
  // cell beside text is still data.
  EXPECT_EQ(parse_pipe_rows("| a | b |\nnot a row\n|1|2|3|\n| x |---|"),
            (Rows{{"a", "b"}, {"1", "2", "3"}, {"x", "---"}}));
  // The longest row decides, not the first.
  EXPECT_EQ(pipe_column_count(parse_pipe_rows("| a | b |\n|1|2|3|")), 3u);
  EXPECT_FALSE(is_separator_row({}));
}

TEST(PipeTable, PlainCellText) {
  struct Case {
    const char* cell;
    const char* plain;
  };
  const Case cases[] = {
      {"`x`", "x"},
      {"**bold**", "bold"},
      {"[docs](guide.md)", "docs"},
      {"*", ""},
      {"snake_case", "snakecase"},
      {"[a] (b)", "[a] (b)"},  // not a link: "(" must follow "]"
      {"[open", "[open"},
      {"[x](no close", "[x](no close"},
      {"see [the `api`](x.md) now", "see the `api` now"},  // link text kept as written
  };
  for (const Case& c : cases) EXPECT_EQ(plain_cell_text(c.cell), c.plain) << c.cell;
  EXPECT_EQ(plain_cell_text(std::string(3000, 'w')).size(), 2000u);
  std::string wide;
  // Two bytes per character: the cut at 2000 characters leaves 4000 of the 4200 bytes.
  for (int i = 0; i < 2100; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(plain_cell_text(wide).size(), 4000u);  // characters, not bytes
}

}  // namespace
}  // namespace wd::richtext
