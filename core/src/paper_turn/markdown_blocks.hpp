#pragma once
// The flat view of a Markdown text that the Word, Excel and PowerPoint writers use: headings of
// levels 1 to 3, paragraphs and pipe tables. Everything else stays literal paragraph text.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wd::paper_turn {

// Views point into the text given to markdown_blocks, which must outlive the blocks.
struct HeadingBlock {
  std::uint8_t level = 1;  // 1, 2 or 3
  std::string_view text;
};
struct ParagraphBlock {
  std::string text;  // the lines joined by single blanks
};
struct TableBlock {
  std::vector<std::vector<std::string_view>> rows;  // separator rows removed; rows may be ragged
};
using MarkdownBlock = std::variant<HeadingBlock, ParagraphBlock, TableBlock>;

std::vector<MarkdownBlock> markdown_blocks(std::string_view text);

// The characters a Markdown reader shows for a block's text, as the Word, Excel and PowerPoint
// writers put them in a document: a backslash before ASCII punctuation is dropped ("\\*" -> "*"),
// and the character references &lt; &gt; &amp; &quot; &apos; and &#NN; / &#xNN; become their
// characters ("&lt;" -> "<"). Anything else, a lone "&" or "<" included, stays as it is.
std::string markdown_text(std::string_view text);

// The five XML special characters replaced by their entities; nothing else changes.
std::string escape_xml(std::string_view text);
// escape_xml, and the characters XML 1.0 does not allow (control characters other than tab, line
// feed and carriage return, U+FFFE, U+FFFF and bytes that are not UTF-8) dropped, so that every
// document we write opens in Word and LibreOffice.
std::string xml_text(std::string_view text);

// Text escaped so that a Markdown reader (ours, the writers' markdown_text, pandoc) shows it as
// written, as the readers of Word, PowerPoint and Excel documents put it into their Markdown:
// "\\", "`", "*", "[", "]" and a "_" outside a word get a backslash, "<" and ">" become entities,
// "&" before a letter, digit or "#" gets a backslash, and line breaks become blanks.
void escape_markdown_inline(std::string_view text, std::string& out);
// The same for a paragraph's line, with a backslash before a start that would make it a heading,
// a list item or a table row ("#", "-", "+", "=", "~", "|", "1.").
std::string escape_markdown_line(std::string_view text);
// Only that backslash, for a line escaped already.
void escape_markdown_line_start(std::string& escaped);
// The same for a table cell, with each "|" kept as "\\|" so that it does not end the cell.
std::string escape_markdown_cell(std::string_view text);

// Cells of one raw table row (split at each "|" without a backslash before it; a cell keeps its
// "\\|", which markdown_text shows as "|"), and the test for a separator row (---|:--:).
std::vector<std::string_view> table_row_cells(std::string_view row);
bool is_separator_row(std::string_view row);

// Unicode white space (White_Space property) and trimming with it.
bool is_unicode_space(char32_t c);
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);

}  // namespace wd::paper_turn
