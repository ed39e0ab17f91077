#pragma once
// The page model every document view draws: fixed-size pages of positioned texts, rectangles and
// images, in points with the origin at a page's top left. PageBuilder fills it top-down and opens
// a new page when a block does not fit. No font is consulted: widths are estimated by character
// class, so the same input always gives the same pages.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "paper_turn/formats.hpp"

namespace wd::paper_turn {

struct PageColor {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const PageColor&, const PageColor&) = default;
};
constexpr PageColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct TextStyle {
  bool bold = false, italic = false, strike = false, code = false, link = false, underline = false,
       highlight = false, superscript = false, subscript = false;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
  bool is_set() const {
    return bold || italic || strike || code || link || underline || highlight || superscript || subscript;
  }
};

struct StyleRange {
  std::optional<std::string> link;
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive byte offset
  TextStyle style;
  friend bool operator==(const StyleRange&, const StyleRange&) = default;
};

struct InlineSpan {
  std::string text;
  std::optional<std::string> link;
  TextStyle style;
  friend bool operator==(const InlineSpan&, const InlineSpan&) = default;
};

struct WrappedLine {
  std::string text;
  std::vector<StyleRange> ranges;
};

// One line of text; no layout ever puts a line break inside it.
struct PageText {
  std::string text;
  std::vector<StyleRange> ranges;
  float x = 0, y = 0, width = 0, line_height = 0, size = 0;
  PageColor color;
  bool edited = false;
  std::optional<std::string> before_edit;  // the source's text of an edited field
  bool monospace = false;
  TextAlign align = TextAlign::Left;
};

struct PageShape {
  float x = 0, y = 0, w = 0, h = 0, radius = 0, stroke_width = 0;
  std::optional<PageColor> fill;
  std::optional<PageColor> stroke;
};

// The image file exactly as found in the source; decoded only when drawn.
struct PageImage {
  std::string bytes;
  float x = 0, y = 0, w = 0, h = 0;
};

using PageElement = std::variant<PageText, PageShape, PageImage>;

struct DocPage {
  std::vector<PageElement> elements;       // drawing order
  std::optional<std::string> background;   // encoded raster of the whole page (PDF pages)
  float width = 0, height = 0;
};

struct PageAnchor {
  std::string label;  // non-empty: the title of its page
  std::size_t page = 0;
  float y = 0, height = 0;
  bool table = false;
};

// Where laid-out lines came from, for layouts that keep it (Word documents): one record per
// paragraph or table cell of the source, in document order, with the page texts showing its
// lines. Text is wrapped by character, so lines are cut anywhere; the record lets an edited
// document be written back paragraph by paragraph instead of line by line.
struct SourceBlock {
  enum class Kind : std::uint8_t { Paragraph, Heading, Cell };
  Kind kind = Kind::Paragraph;
  int level = 0;                   // Heading: 1 to 3
  std::size_t table = 0, row = 0;  // Cell: the table's number in the document and the row in it
  std::string text;                // the block's text as laid out
  struct Line {
    std::size_t page = 0, element = 0;
    std::uint32_t start = 0, end = 0;  // the byte range of `text` this page text shows
  };
  std::vector<Line> lines;  // in text order
};

struct PagedDoc {
  std::vector<DocPage> pages;
  std::vector<PageAnchor> anchors;
  std::vector<SourceBlock> blocks;  // empty for layouts that keep no source map
  // The Markdown the pages show (a Markdown file's own text, a Word document's conversion): an
  // edit is written into it, so that what was not edited keeps every byte and mark.
  std::shared_ptr<const std::string> source_markdown;
};

inline constexpr float kA4Width = 595.f;
inline constexpr float kA4Height = 842.f;
inline constexpr float kDefaultMargin = 56.f;

// Width of one character at size s: 2s for a tab, 0.52s below code point 128, s otherwise.
float char_advance(char32_t c, float size);

std::vector<WrappedLine> wrap_spans(const std::vector<InlineSpan>& spans, float width, float size);

using TableCell = std::vector<InlineSpan>;
using TableRow = std::vector<TableCell>;

class PageBuilder {
 public:
  PageBuilder(float page_width = kA4Width, float page_height = kA4Height, float margin = kDefaultMargin);

  std::vector<DocPage> pages;
  std::vector<PageAnchor> anchors;
  float page_width, page_height, margin;
  float cursor_y;
  float indent = 0;
  float inline_x = 0, inline_y = 0, inline_height = 0;
  bool inline_open = false;

  float content_left() const { return margin + indent; }
  float content_width() const;
  float bottom_limit() const { return page_height - margin; }
  bool fits(float h) const { return !(cursor_y + h > bottom_limit()); }
  DocPage& page() { return pages.back(); }
  std::size_t page_index() const { return pages.size() - 1; }

  void new_page();
  // Adds `gap` below the last block unless the cursor is at the top of the page; closes the row.
  void block_gap(float gap);

  void add_paragraph(const std::vector<InlineSpan>& spans, float size, PageColor color, TextAlign align,
                     float extra_indent, bool quote_bar);
  void add_code_block(std::string_view caption, std::string_view code);
  void add_rule();
  // `placed`, when given, receives per row and cell the (page, element) of each line drawn.
  using CellLines = std::vector<std::pair<std::size_t, std::size_t>>;
  void add_table(const std::vector<TableRow>& rows, const std::vector<TextAlign>& aligns,
                 const std::optional<std::string>& label, std::vector<std::vector<CellLines>>* placed = nullptr);
  void add_image(std::string_view alt, std::string_view url, const std::optional<std::string>& link);

  PagedDoc finish() &&;

 private:
  void add_badge(const std::string& label, const std::string& message, PageColor colour,
                 const std::optional<std::string>& link);
  void add_placeholder(std::string_view alt, const std::optional<std::string>& link);
};

// A static status badge read from an image address (…/badge/label-message-colour…).
struct Badge {
  std::string label, message;
  PageColor color;
};
std::optional<Badge> parse_badge_url(std::string_view url);
std::optional<PageColor> badge_color(std::string_view text);
std::string badge_part_text(std::string_view text);
void push_badge_text(DocPage& page, std::string_view text, float x, float y, float width,
                     const std::optional<std::string>& link);

// Word documents as pages of their first section's size.
ConvResult<PagedDoc> layout_docx_pages(const fs::path& path);
std::vector<TableRow> rows_to_cells(const std::vector<std::vector<std::string>>& rows);

// Workbooks as one grid page per sheet (first 160 rows, 24 columns).
ConvResult<PagedDoc> load_xlsx_view(const fs::path& path);
DocPage sheet_grid_page(std::string_view name, const std::vector<std::vector<std::string>>& rows);

// Reading pages back into Markdown from the positions and sizes of their texts.
struct PageTextItem {
  float y = 0, x = 0, size = 0;
  std::string text;
};
std::vector<PageTextItem> page_text_items(const DocPage& page, const std::optional<std::string>& title);
// With a source text, that text with the edited lines' changes put in; else with source blocks,
// the text is written block by block: an untouched block as it was laid
// out, an edited one with its lines joined back together; a table stays one table.
std::string pages_to_markdown(const PagedDoc& doc);
// A line's style ranges once its text went from `before` to `after`: the characters that stayed
// keep their marks, a range around the change stretches over what was typed into it, and the
// typed text beside a range takes none.
std::vector<StyleRange> ranges_after_edit(const std::vector<StyleRange>& ranges, std::string_view before,
                                          std::string_view after);
// The text of a source block now: its laid-out text with the edited lines put in.
std::string source_block_text(const PagedDoc& doc, const SourceBlock& block);

}  // namespace wd::paper_turn
