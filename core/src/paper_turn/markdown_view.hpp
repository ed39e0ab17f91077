#pragma once
// Markdown laid out as A4 pages of the page model: the text is rewritten for a few extensions,
// parsed into events, and the events walked with a small state that gathers inline text into
// styled spans and flushes them as paragraphs, headings, code blocks, tables, images and
// collapsible details sections.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paper_turn/pages.hpp"

namespace wd::paper_turn {

// Emoji shortcodes, ==highlights== and ^superscript^ / ~subscript~ digits, outside fenced code.
std::string prepare_markdown_text(std::string_view text);

// One parser event. The parser's own events are completed here with the extensions it lacks
// (footnotes in the older syntax, alert markers, definition lists).
enum class MdTag : std::uint8_t {
  Paragraph, Heading, BlockQuote, CodeBlock, HtmlBlock, List, Item, FootnoteDefinition, DefinitionList,
  Term, Definition, Table, TableHead, TableRow, TableCell, Emphasis, Strong, Strikethrough, Link, Image
};
struct MdEvent {
  enum class Kind : std::uint8_t { Start, End, Text, Code, Html, SoftBreak, HardBreak, Rule, TaskMarker, FootnoteRef };
  MdEvent() = default;
  explicit MdEvent(Kind k, MdTag t = MdTag::Paragraph) : kind(k), tag(t) {}
  Kind kind = Kind::Text;
  MdTag tag = MdTag::Paragraph;
  std::string text;                       // text, code, HTML; code block info; link/image destination; label
  int level = 0;                          // heading level
  std::optional<std::uint64_t> first;     // first number of an ordered list
  std::vector<std::uint8_t> aligns;       // table: 0 none/left, 1 centre, 2 right
  bool checked = false;                   // task marker
};
// Parses with tables, strikethrough, task lists, footnotes, alert markers and definition lists.
std::vector<MdEvent> parse_markdown_events(std::string_view text);
// The text the layout shows for a character reference such as "&copy;" (the reference itself
// when it names none the layout knows).
std::string decode_markdown_entity(std::string_view reference);

struct ListLevel {
  std::uint64_t next_number = 1;
  bool ordered = false;
};

struct MarkdownLayout {
  std::vector<InlineSpan> spans;
  TextStyle style;
  std::vector<TextStyle> style_stack;
  std::vector<ListLevel> lists;
  std::optional<std::string> pending_prefix;
  std::optional<std::string> link_url;
  std::string code_text, code_lang;
  std::string image_alt, image_url;
  TableRow table_row;
  std::vector<TableRow> table_rows;
  std::vector<std::uint8_t> table_aligns;
  std::vector<std::string> open_sections;
  std::string details_buffer, details_key;
  std::uint32_t details_counter = 0;
  std::uint32_t open_details = 0;
  std::uint32_t quote_depth = 0;
  bool in_heading = false;
  std::uint8_t heading_level = 0;
  bool in_code = false, in_image = false, in_cell = false;
  bool in_footnote = false;
  bool in_term = false, in_definition = false;
  bool skipping = false, collecting_summary = false;
};

MarkdownLayout new_markdown_layout(std::vector<std::string> open_sections);
void push_span(MarkdownLayout& state, std::string_view text, TextStyle style);
void flush_paragraph(MarkdownLayout& state, PageBuilder& builder, bool heading, std::uint8_t level);
void push_bold(MarkdownLayout& state);
void push_italic(MarkdownLayout& state);
void push_code_style(MarkdownLayout& state);
void push_underline(MarkdownLayout& state);
void push_highlight(MarkdownLayout& state);
void pop_style(MarkdownLayout& state);

// Collapsible sections: the summary line carries the link "fold:<key>".
inline constexpr std::string_view kFoldLinkPrefix = "fold:";
void handle_details_html(MarkdownLayout& state, PageBuilder& builder, std::string_view fragment);
std::string details_summary_text(std::string_view fragment);
std::string details_body(std::string_view fragment);
void add_summary_line(PageBuilder& builder, std::string_view summary, bool open, std::string_view key);
std::uint32_t render_nested_markdown(PageBuilder& builder, std::string_view body,
                                     std::vector<std::string> open_sections, std::uint32_t counter);

std::string strip_html_tags(std::string_view fragment);
void render_markdown_events(MarkdownLayout& state, PageBuilder& builder, const std::vector<MdEvent>& events);
PagedDoc layout_markdown_pages(std::string_view text, const std::vector<std::string>& open_sections);

PagedDoc markdown_pages(std::string_view text);
PagedDoc markdown_pages_with_open(std::string_view text, const std::vector<std::string>& open_sections);

}  // namespace wd::paper_turn
