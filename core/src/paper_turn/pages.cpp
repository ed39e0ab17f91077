/*
 * Lays out text, code, tables, badges and image boxes on fixed-size pages, and turns such pages
 * back into Markdown. The builder keeps a vertical cursor: each add method asks whether its next
 * piece fits, starts a page if not, appends shapes and texts to the current page and moves the
 * cursor down. Badges and placeholders also share a remembered row, so that several can stand side
 * by side until another block closes it. Going back, pages_to_markdown prefers the Markdown
 * source, then the source blocks, and last the positions of the texts.
 */
#include "paper_turn/pages.hpp"
#include "paper_turn/source_edits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/text.hpp"

namespace wd::paper_turn {

namespace {

constexpr PageColor kQuoteBar = rgb(148, 163, 184);
constexpr PageColor kCaption = rgb(120, 128, 140);
constexpr PageColor kCodeFill = rgb(244, 246, 248);
constexpr PageColor kCodeStroke = rgb(226, 230, 236);
constexpr PageColor kCodeText = rgb(36, 42, 51);
constexpr PageColor kRule = rgb(200, 204, 212);
constexpr PageColor kHeaderFill = rgb(68, 114, 196);
constexpr PageColor kStripe = rgb(245, 247, 250);
constexpr PageColor kWhite = rgb(255, 255, 255);
constexpr PageColor kGridStroke = rgb(214, 218, 226);
constexpr PageColor kCellText = rgb(32, 36, 44);
constexpr PageColor kBadgeDark = rgb(85, 85, 85);

bool blank(std::string_view s) { return trim(s).empty(); }

PageText make_text(std::string text, float x, float y, float width, float line_height, float size,
                   PageColor color, TextAlign align = TextAlign::Left, bool mono = false) {
  PageText t;
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.width = width;
  t.line_height = line_height;
  t.size = size;
  t.color = color;
  t.align = align;
  t.monospace = mono;
  return t;
}

PageShape make_shape(float x, float y, float w, float h, float radius, float stroke_width,
                     std::optional<PageColor> fill, std::optional<PageColor> stroke) {
  return PageShape{x, y, w, h, radius, stroke_width, fill, stroke};
}

// The cell estimate of tables: 20 per tab, 5.2 below code point 128, 10 otherwise, plus 14.
float table_cell_estimate(const TableCell& cell) {
  float w = 14;
  for (const auto& span : cell) {
    std::size_t pos = 0;
    while (pos < span.text.size()) {
      const char32_t c = utf8_next(span.text, pos);
      w += c == '\t' ? 20.f : c < 128 ? 5.2f : 10.f;
    }
  }
  return w;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only A to Z are mapped, so the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Estimates text of size 9, the size push_badge_text uses: 0.72 of it, or 6.48, for a code point
// below 128 and the full 9 for others.
float badge_text_width(std::string_view s) {
  float w = 0;
  std::size_t pos = 0;
  while (pos < s.size()) w += utf8_next(s, pos) < 128 ? 6.48f : 9.f;
  return w;
}

}  // namespace

// An estimate from the code point alone, with no font involved. At size 10 an ASCII character
// takes 5.2, a tab 20 and anything else 10, so real glyphs may run wider or narrower than the wrap
// assumes.
float char_advance(char32_t c, float size) {
  if (c == '\t') return 2 * size;
  if (c < 128) return 0.52f * size;
  return size;
}

// Breaks between any two characters, not at word boundaries, so a word may be cut. At width 20 and
// size 10, three ASCII characters fill 15.6 and a fourth would reach 20.8, so it starts the next
// line. The running width carries on from span to span, and range offsets count bytes within their
// own line.
std::vector<WrappedLine> wrap_spans(const std::vector<InlineSpan>& spans, float width, float size) {
  std::vector<WrappedLine> lines(1);
  float w = 0;
  for (const auto& span : spans) {
    // Raised and lowered text is measured at 0.72 of the size, so more of it fits on a line.
    const float s = (span.style.superscript || span.style.subscript) ? 0.72f * size : size;
    const bool styled = span.style.is_set() || span.link.has_value();
    std::size_t pos = 0;
    while (pos < span.text.size()) {
      const std::size_t start = pos;
      const char32_t c = utf8_next(span.text, pos);
      if (c == '\n') {
        lines.emplace_back();
        w = 0;
        continue;
      }
      const float a = char_advance(c, s);
      // The test for a non-empty line lets a character wider than the whole width stand alone on
      // its line; without it, an empty line would be added before each such character.
      if (w + a > width && !lines.back().text.empty()) {
        lines.emplace_back();
        w = 0;
      }
      // Taken only after the possible emplace_back above, which can move the lines in memory and
      // leave an earlier reference dangling.
      auto& line = lines.back();
      const auto offset = static_cast<std::uint32_t>(line.text.size());
      line.text.append(span.text, start, pos - start);
      const auto end = static_cast<std::uint32_t>(line.text.size());
      if (styled) {
        // Extends the last range when this character follows it directly with the same style and
        // link, so a styled run gives one range per line rather than one per character, even
        // across spans.
        if (!line.ranges.empty() && line.ranges.back().end == offset && line.ranges.back().style == span.style &&
            line.ranges.back().link == span.link) {
          line.ranges.back().end = end;
        } else {
          line.ranges.push_back(StyleRange{span.link, offset, end, span.style});
        }
      }
      w += a;
    }
  }
  // Empty lines go, so consecutive line breaks leave no blank line behind and input without text
  // gives no lines at all.
  std::erase_if(lines, [](const WrappedLine& l) { return l.text.empty(); });
  return lines;
}

PageBuilder::PageBuilder(float page_width_, float page_height_, float margin_)
    : page_width(page_width_), page_height(page_height_), margin(margin_), cursor_y(margin_) {
  new_page();
}

// Two floors keep the width usable: 40 before the indent is taken off and 24 after it. A page 600
// wide with margins of 50 and an indent of 20 gives 480.
float PageBuilder::content_width() const {
  return std::max(24.f, std::max(40.f, page_width - 2 * margin) - indent);
}

// Adds an anchor with an empty label for each page, which pages_to_markdown passes over when it
// looks for a title. The open row is closed because its coordinates belong to the page before.
// References to earlier pages may dangle after this, since the page list can be moved in memory.
void PageBuilder::new_page() {
  DocPage p;
  p.width = page_width;
  p.height = page_height;
  pages.push_back(std::move(p));
  anchors.push_back(PageAnchor{"", pages.size() - 1, 0, page_height, false});
  cursor_y = margin;
  inline_open = false;
}

// At the top of a page no gap is added, so the first block there starts right at the margin.
void PageBuilder::block_gap(float gap) {
  inline_open = false;
  if (cursor_y > margin) cursor_y += gap;
}

// Can be called only on an expiring builder, because the pages and anchors are moved out of it.
PagedDoc PageBuilder::finish() && { return PagedDoc{std::move(pages), std::move(anchors), {}, nullptr}; }

void PageBuilder::add_paragraph(const std::vector<InlineSpan>& spans, float size, PageColor color, TextAlign align,
                                float extra_indent, bool quote_bar) {
  inline_open = false;
  // Spans holding nothing but white space add nothing and leave the cursor alone, and so does an
  // empty list, for which all_of is true. The open row has been closed even then.
  if (std::all_of(spans.begin(), spans.end(), [](const InlineSpan& s) { return blank(s.text); })) return;
  const float inset = extra_indent + (quote_bar ? 10.f : 0.f);
  const float width = std::max(24.f, content_width() - inset);
  const float lh = 1.35f * size;
  for (auto& line : wrap_spans(spans, width, size)) {
    if (line.text.empty()) continue;
    if (!fits(lh)) new_page();
    // The bar is drawn once per line at the full line height, so the segments join into one bar
    // and a quote that runs over a page break has its bar on both pages. The text starts 10 to the
    // right of it.
    if (quote_bar) {
      page().elements.emplace_back(make_shape(content_left() + extra_indent, cursor_y, 2.5f, lh, 1, 0, kQuoteBar,
                                              std::nullopt));
    }
    PageText t = make_text(std::move(line.text), content_left() + inset, cursor_y, width, lh, size, color, align);
    t.ranges = std::move(line.ranges);
    page().elements.emplace_back(std::move(t));
    cursor_y += lh;
  }
}

// Splits the code at line feeds and gives each line its own filled box, which lets a long block
// break between any two lines. Lines are not wrapped: a long one stays a single text.
void PageBuilder::add_code_block(std::string_view caption, std::string_view code) {
  inline_open = false;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto nl = code.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(code.substr(start));
      break;
    }
    lines.push_back(code.substr(start, nl - start));
    start = nl + 1;
  }
  // A final line feed leaves an empty piece behind, which is dropped: "a\nb\n" gives two lines.
  // Empty code loses its only piece here and gets one back below, so a single empty box is still
  // drawn.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) lines.emplace_back();
  if (!caption.empty()) {
    if (!fits(14)) new_page();
    page().elements.emplace_back(
        make_text(std::string(caption), content_left(), cursor_y, content_width(), 12, 9, kCaption));
    cursor_y += 13;
  }
  const float h = 9.5f * 1.45f;
  for (const auto line : lines) {
    if (!fits(h)) new_page();
    page().elements.emplace_back(make_shape(content_left(), cursor_y, content_width(), h, 0, 0.4f, kCodeFill,
                                            kCodeStroke));
    // The 12 taken off the width is the 6 of padding on either side.
    page().elements.emplace_back(make_text(std::string(line), content_left() + 6, cursor_y + 1,
                                           std::max(content_width() - 12, 8.f), h, 9.5f, kCodeText,
                                           TextAlign::Left, true));
    cursor_y += h;
  }
  inline_open = false;
  if (cursor_y > margin) cursor_y += 8;
}

void PageBuilder::add_rule() {
  inline_open = false;
  if (!fits(12)) new_page();
  // The line is 1 high and sits 5 down, roughly in the middle of the 12 reserved.
  page().elements.emplace_back(make_shape(content_left(), cursor_y + 5, content_width(), 1, 0, 0, kRule,
                                          std::nullopt));
  cursor_y += 12;
}

// Works in passes: column widths, then wrapped cells and row heights, then groups of rows that fit
// a page, and last the drawing. Heights depend on the final widths, so the order matters. Rows may
// differ in length; short ones are filled up with empty cells to the longest.
void PageBuilder::add_table(const std::vector<TableRow>& rows, const std::vector<TextAlign>& aligns,
                            const std::optional<std::string>& label, std::vector<std::vector<CellLines>>* placed) {
  inline_open = false;
  if (rows.empty()) return;
  if (placed) {
    // Sized by the cells each row really has, so filler cells get no entry. A cell with several
    // lines gets one position for each.
    placed->assign(rows.size(), {});
    for (std::size_t r = 0; r < rows.size(); ++r) (*placed)[r].resize(rows[r].size());
  }
  std::size_t n = 1;
  for (const auto& row : rows) n = std::max(n, row.size());
  const float avail = content_width();
  std::vector<float> widths(n, avail / static_cast<float>(n));
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      // Clamped into [36, avail]; with avail under 36 the column simply takes avail.
      const float est = std::min(std::max(table_cell_estimate(row[j]), 36.f), avail);
      widths[j] = std::max(widths[j], est);
    }
  }
  float sum = 0;
  for (const float w : widths) sum += w;
  // Columns start at an equal share and only grow, then all shrink in proportion. With 400
  // available and two columns, shares of 200 and an estimate of 300 in the first give 300 and 200,
  // a sum of 500, and scaling by 0.8 leaves 240 and 160.
  if (sum > avail) {
    for (auto& w : widths) w *= avail / sum;
  }
  // Lines of every cell, and each row's height.
  std::vector<std::vector<std::vector<WrappedLine>>> cells(rows.size());
  std::vector<float> heights(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::size_t most = 1;
    cells[r].resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      // A static object lets the reference below bind to either choice without copying a cell.
      static const TableCell kEmpty;
      const TableCell& cell = j < rows[r].size() ? rows[r][j] : kEmpty;
      cells[r][j] = wrap_spans(cell, std::max(widths[j] - 8, 8.f), 10);
      most = std::max(most, cells[r][j].size());
    }
    // Each line takes 14, plus 8 of padding, so a cell of two lines makes the row 36 high. As
    // `most` starts at 1, a row of empty cells is still 22 high.
    heights[r] = 14.f * static_cast<float>(most) + 8;
  }
  // Chunks of rows that fit one page.
  const float limit = page_height - 2 * margin;
  std::vector<std::pair<std::size_t, std::size_t>> chunks;  // [begin, end)
  float chunk_h = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A new group starts only when the current one already has a row, so a row taller than the
    // limit forms a group alone and is not split. With a limit of 100 and three rows of 40, the
    // groups are [0, 2) and [2, 3).
    if (!chunks.empty() && chunks.back().second > chunks.back().first && chunk_h + heights[r] > limit) {
      chunks.emplace_back(r, r);
      chunk_h = 0;
    }
    if (chunks.empty()) chunks.emplace_back(r, r);
    chunks.back().second = r + 1;
    chunk_h += heights[r];
  }
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    float extent = 0;
    for (std::size_t r = chunks[c].first; r < chunks[c].second; ++r) extent += heights[r];
    // A group moves as a whole: if it does not fit below the cursor, it starts on a new page even
    // when some of its rows would have fitted.
    if (!fits(extent)) new_page();
    const float top = cursor_y;
    float y = top;
    for (std::size_t r = chunks[c].first; r < chunks[c].second; ++r) {
      const std::size_t local = r - chunks[c].first;
      // Only the table's very first row has the header colours; they are not repeated on later
      // pages. The stripes count from the start of each group, so a continued page begins with the
      // striped fill.
      const bool header = c == 0 && local == 0;
      const PageColor fill = header ? kHeaderFill : (local % 2 == 0 ? kStripe : kWhite);
      const PageColor text_colour = header ? kWhite : kCellText;
      float x = content_left();
      for (std::size_t j = 0; j < n; ++j) {
        page().elements.emplace_back(make_shape(x, y, widths[j], heights[r], 0, 0.6f, fill, kGridStroke));
        const auto& lines = cells[r][j];
        for (std::size_t k = 0; k < lines.size(); ++k) {
          PageText t = make_text(lines[k].text, x + 4, y + 4 + 14.f * static_cast<float>(k),
                                 std::max(widths[j] - 8, 8.f), 14, 10, text_colour,
                                 j < aligns.size() ? aligns[j] : TextAlign::Left);
          t.ranges = lines[k].ranges;
          page().elements.emplace_back(std::move(t));
          // Records the page and the index of the text just appended. Such an index holds only
          // while nothing is inserted or removed before it on that page.
          if (placed && j < (*placed)[r].size()) (*placed)[r][j].emplace_back(page_index(), page().elements.size() - 1);
        }
        x += widths[j];
      }
      y += heights[r];
    }
    // A table split over pages gets one anchor, on the page of its first group and covering that
    // group's height.
    if (c == 0) anchors.push_back(PageAnchor{label.value_or(""), page_index(), top, extent, true});
    cursor_y = top + extent;
  }
}

// ---- images and badges ----

std::string badge_part_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // \x01 is the mark parse_badge_url leaves for a doubled hyphen; it becomes a real hyphen only
    // here, after the splitting is done.
    out += c == '\x01' ? '-' : c == '_' ? ' ' : c;
  }
  return std::string(trim(out));
}

// Accepts a colour name in any case, or three or six hex digits, with # signs in front allowed.
// Other text gives none, and parse_badge_url then rejects the whole badge.
std::optional<PageColor> badge_color(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  t = trim(t);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  const std::string low = ascii_lower(t);
  struct Named {
    const char* name;
    PageColor color;
  };
  static const Named kNames[] = {
      {"red", rgb(224, 93, 68)},        {"critical", rgb(224, 93, 68)},       {"orange", rgb(254, 125, 55)},
      {"important", rgb(254, 125, 55)}, {"yellow", rgb(223, 179, 23)},        {"yellowgreen", rgb(164, 166, 29)},
      {"green", rgb(151, 202, 0)},      {"brightgreen", rgb(68, 204, 17)},    {"success", rgb(68, 204, 17)},
      {"blue", rgb(0, 126, 198)},       {"informational", rgb(0, 126, 198)},  {"blueviolet", rgb(144, 51, 204)},
      {"grey", rgb(159, 159, 159)},     {"gray", rgb(159, 159, 159)},         {"lightgrey", rgb(159, 159, 159)},
      {"lightgray", rgb(159, 159, 159)}, {"inactive", rgb(159, 159, 159)}};
  for (const auto& n : kNames) {
    if (low == n.name) return n.color;
  }
  if (t.size() == 3 || t.size() == 6) {
    std::uint8_t ch[3];
    for (int i = 0; i < 3; ++i) {
      int hi, lo;
      if (t.size() == 3) {
        // A single digit stands for both halves of the byte: f80 gives 255, 136 and 0, since 8
        // becomes 8 * 16 + 8.
        hi = lo = hex_digit(t[i]);
      } else {
        hi = hex_digit(t[2 * i]);
        lo = hex_digit(t[2 * i + 1]);
      }
      if (hi < 0 || lo < 0) return std::nullopt;
      ch[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return rgb(ch[0], ch[1], ch[2]);
  }
  return std::nullopt;
}

// Reads label, message and colour from the path after "/badge/". For
// "/badge/build-passing-green.svg" the query and ending are cut, percent codes decoded and the
// rest split at hyphens into build, passing and green. Each missing or empty piece gives none, so
// add_image falls back to a placeholder.
std::optional<Badge> parse_badge_url(std::string_view url) {
  std::string_view path = url.substr(0, url.find('?'));
  const auto at = path.find("/badge/");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = path.substr(at + 7);
  rest = rest.substr(0, rest.find("/badge/"));
  while (rest.ends_with(".svg")) rest.remove_suffix(4);
  while (rest.ends_with(".png")) rest.remove_suffix(4);
  std::string decoded;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Both digits must lie inside the text; a percent sign without two hex digits after it is kept
    // as it is.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = hex_digit(rest[i + 1]), lo = hex_digit(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    decoded += rest[i];
  }
  // If the decoded bytes are not valid UTF-8, the text is used undecoded, percent codes included.
  std::string text = utf8_valid(decoded) ? decoded : std::string(rest);
  std::string marked;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Doubled hyphens are hidden before the split so that they do not act as separators. Pairs are
    // taken from the left, so in "a---b" the first two make the mark and the third still
    // separates.
    if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      marked += '\x01';
      ++i;
    } else {
      marked += text[i];
    }
  }
  // The colour follows the last hyphen and the label ends at the first, so extra single hyphens
  // stay in the message: a-b-c-red gives label a, message b-c and colour red.
  const auto last = marked.rfind('-');
  if (last == std::string::npos) return std::nullopt;
  const std::string colour_text = marked.substr(last + 1);
  const std::string head = marked.substr(0, last);
  const auto first = head.find('-');
  if (first == std::string::npos) return std::nullopt;
  Badge b;
  b.label = badge_part_text(std::string_view(head).substr(0, first));
  b.message = badge_part_text(std::string_view(head).substr(first + 1));
  if (b.label.empty() || b.message.empty()) return std::nullopt;
  const auto colour = badge_color(colour_text);
  if (!colour) return std::nullopt;
  b.color = *colour;
  return b;
}

void push_badge_text(DocPage& page, std::string_view text, float x, float y, float width,
                     const std::optional<std::string>& link) {
  PageText t = make_text(std::string(text), x, y, width, 12, 9, kWhite, TextAlign::Center);
  // The link covers the whole text; its end is a byte count, like the ranges from wrap_spans.
  if (link) t.ranges.push_back(StyleRange{link, 0, static_cast<std::uint32_t>(t.text.size()), TextStyle{}});
  page.elements.emplace_back(std::move(t));
}

// Works from the address and the alternative text alone: no picture is loaded, and whatever is not
// a badge address becomes a labelled box.
void PageBuilder::add_image(std::string_view alt, std::string_view url, const std::optional<std::string>& link) {
  if (auto badge = parse_badge_url(url)) {
    add_badge(badge->label, badge->message, badge->color, link);
  } else {
    add_placeholder(alt, link);
  }
}

void PageBuilder::add_badge(const std::string& label, const std::string& message, PageColor colour,
                            const std::optional<std::string>& link) {
  // The text gets 7 on either side, with a minimum of 28: "build" is estimated at 5 * 6.48 = 32.4,
  // so its half is 46.4 wide.
  const float lw = std::max(28.f, 14 + badge_text_width(label));
  const float mw = std::max(22.f, 14 + badge_text_width(message));
  const float total = lw + mw;
  float x, y;
  // Joins the open row only if that row's height is within 8 of 18 and the badge still ends inside
  // the content width. A row of placeholders, 56 high, therefore does not take badges.
  if (inline_open && std::fabs(inline_height - 18) < 8 && content_left() + content_width() >= inline_x + total) {
    x = inline_x;
    y = inline_y;
    inline_x = x + total + 6;
  } else {
    if (!fits(22)) new_page();
    x = content_left();
    y = cursor_y;
    // Only the first badge of a row moves the cursor, by 18 plus a gap of 4; those that join later
    // reuse the row's y.
    cursor_y += 22;
    inline_open = true;
    inline_x = x + total + 6;
    inline_y = y;
    inline_height = 18;
  }
  // Fetched after the possible new_page(), which changes the current page and may move the page
  // list.
  auto& els = page().elements;
  els.emplace_back(make_shape(x, y, lw, 18, 3, 0, kBadgeDark, std::nullopt));
  els.emplace_back(make_shape(x + lw, y, mw, 18, 3, 0, colour, std::nullopt));
  // These two strips, as wide as the corner radius, square off the inner corners where the halves
  // meet. They come after the rounded shapes so that they lie over them.
  els.emplace_back(make_shape(x + lw - 3, y, 3, 18, 0, 0, kBadgeDark, std::nullopt));
  els.emplace_back(make_shape(x + lw, y, 3, 18, 0, 0, colour, std::nullopt));
  push_badge_text(page(), label, x, y + 3, lw, link);
  push_badge_text(page(), message, x + lw, y + 3, mw, link);
}

void PageBuilder::add_placeholder(std::string_view alt, const std::optional<std::string>& link) {
  const std::string label = alt.empty() ? std::string("image") : std::string(alt);
  // At most 168 wide, and less where the content is narrower.
  const float bw = std::min(content_width(), 168.f);
  float x, y;
  // The same row rule as for badges with a height of 56, so placeholders line up with each other
  // but not with badges.
  if (inline_open && std::fabs(inline_height - 56) < 8 && content_left() + content_width() >= inline_x + bw) {
    x = inline_x;
    y = inline_y;
    inline_x = x + bw + 6;
  } else {
    if (!fits(60)) new_page();
    x = content_left();
    y = cursor_y;
    cursor_y += 60;
    inline_open = true;
    inline_x = x + bw + 6;
    inline_y = y;
    inline_height = 56;
  }
  page().elements.emplace_back(make_shape(x, y, bw, 56, 4, 0.6f, rgb(241, 245, 249), rgb(203, 213, 225)));
  if (link) {
    // A linked label is centred in a line as high as the box, and its range marks the link in the
    // style too. An unlinked one is left-aligned in a line of 12 placed 22 down, which centres it
    // as 22 + 6 is half of 56.
    PageText t = make_text(label, x, y, bw, 56, 9, rgb(51, 65, 85), TextAlign::Center);
    TextStyle st;
    st.link = true;
    t.ranges.push_back(StyleRange{link, 0, static_cast<std::uint32_t>(label.size()), st});
    page().elements.emplace_back(std::move(t));
  } else {
    page().elements.emplace_back(make_text(label, x + 6, y + 22, std::max(bw - 12, 8.f), 12, 9, rgb(51, 65, 85)));
  }
}

// ---- back to Markdown ----

std::vector<PageTextItem> page_text_items(const DocPage& page, const std::optional<std::string>& title) {
  std::vector<PageTextItem> items;
  for (const auto& el : page.elements) {
    const auto* t = std::get_if<PageText>(&el);
    if (!t) continue;
    const std::string_view text = trim(t->text);
    // Texts equal to the title are left out because pages_to_markdown writes the title itself as a
    // heading.
    if (text.empty() || (title && text == *title)) continue;
    items.push_back(PageTextItem{t->y, t->x, t->size, std::string(text)});
  }
  return items;
}

namespace {

// Total order of floats (negative zero before zero, NaN at the ends), as the sort asks.
std::int32_t total_key(float f) {
  std::int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // For a negative float the shifts give 0x7FFFFFFF, so all bits but the sign flip and larger
  // magnitudes sort lower; for others they give 0. Negative zero becomes -1 and zero stays 0.
  // Plain < on floats would break the sort's ordering rules if a NaN turned up.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

std::vector<StyleRange> ranges_after_edit(const std::vector<StyleRange>& ranges, std::string_view before,
                                          std::string_view after) {
  // The edit is found as whatever lies between the longest common start and the longest common
  // end. The end is searched only in what the start left over, so the two cannot overlap in
  // repeated text: "aa" to "aaa" gives p = 2 and s = 0.
  std::size_t p = 0;
  while (p < before.size() && p < after.size() && before[p] == after[p]) ++p;
  std::size_t s = 0;
  while (s < before.size() - p && s < after.size() - p && before[before.size() - 1 - s] == after[after.size() - 1 - s]) ++s;
  // The change: [p, old_end) of the text before became [p, new_end). What is typed goes with the
  // character before it (at the very start, with the first one), as the written source has it.
  const std::size_t old_end = before.size() - s, new_end = after.size() - s;
  std::vector<StyleRange> out;
  for (const auto& r : ranges) {
    const std::size_t a = r.start, b = r.end;
    // A start before the change stays, one after it shifts, and one inside it moves behind the new
    // text. From "bold text" to "bolder text", p is 4, old_end 4 and new_end 6: the range [0, 4)
    // becomes [0, 6) and takes in the typed letters, while [5, 9) shifts to [7, 11).
    const std::size_t na = (a < p || (a == 0 && p == 0)) ? a : a >= old_end ? a - old_end + new_end : new_end;
    const std::size_t nb = b < p ? b : b >= old_end && b > p ? b - old_end + new_end : (a < p || a == 0) ? new_end : p;
    // A range whose text was wholly deleted or replaced comes out empty and is dropped, unless it
    // began at the very start and new text stands there.
    if (na >= nb || nb > after.size()) continue;
    StyleRange n = r;
    n.start = static_cast<std::uint32_t>(na);
    n.end = static_cast<std::uint32_t>(nb);
    out.push_back(std::move(n));
  }
  return out;
}

std::string source_block_text(const PagedDoc& doc, const SourceBlock& block) {
  const auto text_at = [&](const SourceBlock::Line& l) -> const PageText* {
    // Indices that no longer point at a text give null, and the caller then keeps the source text
    // of that line.
    if (l.page >= doc.pages.size() || l.element >= doc.pages[l.page].elements.size()) return nullptr;
    return std::get_if<PageText>(&doc.pages[l.page].elements[l.element]);
  };
  const bool edited = std::any_of(block.lines.begin(), block.lines.end(), [&](const SourceBlock::Line& l) {
    const PageText* t = text_at(l);
    return t && t->edited;
  });
  // Without an edit the source comes back byte for byte. One edited line is enough for every line
  // of the block to be taken from the page.
  if (!edited) return block.text;
  // The text between two lines (a line break of the source, or nothing where the wrap cut a
  // word) stays; each line's span is replaced by what its page text holds now.
  std::string out;
  std::size_t pos = 0;
  for (const auto& l : block.lines) {
    // Clamping to pos keeps the lines in order and free of overlap, so no source byte is copied
    // twice. For "foo\nbar" with lines [0, 3) and [4, 7) and the second now "baz", the result is
    // "foo", the kept line feed and "baz".
    const std::size_t start = std::clamp<std::size_t>(l.start, pos, block.text.size());
    const std::size_t end = std::clamp<std::size_t>(l.end, start, block.text.size());
    out.append(block.text, pos, start - pos);
    const PageText* t = text_at(l);
    if (t) out += t->text;
    else out.append(block.text, start, end - start);
    pos = end;
  }
  out.append(block.text, pos, std::string::npos);
  return out;
}

namespace {

// A bare bar would end the cell and a line break would end the row, so the first is escaped and
// the second becomes a space.
std::string table_cell_markdown(std::string_view text) {
  std::string cell;
  for (const char c : trim(text)) {
    if (c == '|') cell += "\\|";
    else if (c == '\n' || c == '\r') cell += ' ';
    else cell += c;
  }
  return cell;
}

std::string blocks_to_markdown(const PagedDoc& doc) {
  std::string out;
  const auto& blocks = doc.blocks;
  // The loop header does not advance i: the table branch moves past all its cells, and the other
  // branch steps on before it may skip an empty block.
  for (std::size_t i = 0; i < blocks.size();) {
    const SourceBlock& b = blocks[i];
    std::string piece;
    if (b.kind == SourceBlock::Kind::Cell) {
      // One table: every cell of the same table that follows, row by row.
      const std::size_t table = b.table;
      std::vector<std::vector<std::string>> rows;
      std::size_t row_key = SIZE_MAX;
      for (; i < blocks.size() && blocks[i].kind == SourceBlock::Kind::Cell && blocks[i].table == table; ++i) {
        // Cells have to arrive grouped by row, since each change of the row number starts a new
        // one. The test for no rows covers the first cell whatever its number is.
        if (rows.empty() || blocks[i].row != row_key) {
          rows.emplace_back();
          row_key = blocks[i].row;
        }
        rows.back().push_back(table_cell_markdown(source_block_text(doc, blocks[i])));
      }
      for (std::size_t r = 0; r < rows.size(); ++r) {
        piece += "|";
        for (const auto& c : rows[r]) piece += " " + c + " |";
        piece += "\n";
        // Markdown needs a separator after the first row, which therefore serves as the header; it
        // has as many columns as that row.
        if (r == 0) {
          piece += "|";
          for (std::size_t k = 0; k < rows[r].size(); ++k) piece += " --- |";
          piece += "\n";
        }
      }
    } else {
      const std::string text(trim(source_block_text(doc, b)));
      ++i;
      if (text.empty()) continue;
      // Heading levels are held to 1..3, so level 5 is written with three # signs.
      if (b.kind == SourceBlock::Kind::Heading) piece = std::string(static_cast<std::size_t>(std::clamp(b.level, 1, 3)), '#') + " ";
      piece += text + "\n";
    }
    // A piece ends with its own line feed, so one more puts a blank line between blocks, which
    // keeps neighbouring paragraphs from merging.
    if (!out.empty()) out += "\n";
    out += piece;
  }
  return out;
}

}  // namespace

std::string pages_to_markdown(const PagedDoc& doc) {
  if (doc.source_markdown) {
    // Keeps the original Markdown and applies only the changed lines. If that gives no result, the
    // code goes on to the blocks or the page positions.
    if (auto md = apply_line_changes(*doc.source_markdown, page_line_changes(doc))) return std::move(*md);
  }
  if (!doc.blocks.empty()) return blocks_to_markdown(doc);
  std::string out;
  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    std::optional<std::string> title;
    // The first labelled anchor of the page gives its title, whether it belongs to the page or to
    // a table.
    for (const auto& a : doc.anchors) {
      if (a.page == i && !a.label.empty()) {
        title = a.label;
        break;
      }
    }
    auto items = page_text_items(doc.pages[i], title);
    // A page with neither text nor title leaves no trace, not even a separator.
    if (items.empty() && !title) continue;
    if (!out.empty()) out += "\n\n";
    if (title) out += "## " + *title + "\n\n";
    std::stable_sort(items.begin(), items.end(), [](const PageTextItem& a, const PageTextItem& b) {
      if (total_key(a.y) != total_key(b.y)) return total_key(a.y) < total_key(b.y);
      return total_key(a.x) < total_key(b.x);
    });
    // The lines hold pointers into items, so items must not change from here on.
    std::vector<std::vector<const PageTextItem*>> lines;
    for (const auto& it : items) {
      // Compared with the first text of the line, not the latest, so a line cannot creep
      // downwards: with texts at 100, 106 and 112, the first two share a line and the third starts
      // another.
      if (!lines.empty() && std::fabs(it.y - lines.back().front()->y) < 8) {
        lines.back().push_back(&it);
      } else {
        lines.push_back({&it});
      }
    }
    bool in_table = false;
    for (const auto& line : lines) {
      // Two or more texts at about the same height are taken as a table row. The separator follows
      // only the first row of a run, and a line with a single text ends the run.
      if (line.size() > 1) {
        std::string row = "|";
        for (const auto* it : line) {
          std::string cell;
          for (const char c : it->text) {
            if (c == '|') cell += "\\|";
            else cell += c;
          }
          row += " " + cell + " |";
        }
        out += row + "\n";
        if (!in_table) {
          out += "|";
          for (std::size_t k = 0; k < line.size(); ++k) out += " --- |";
          out += "\n";
        }
        in_table = true;
      } else {
        in_table = false;
        const auto* it = line.front();
        // With no block data, the text size decides: 18 and up is a first-level heading, 14 up to
        // 18 a second-level one, and smaller text stays plain.
        if (it->size >= 18) out += "# ";
        else if (it->size >= 14) out += "## ";
        out += it->text + "\n";
      }
    }
  }
  return out;
}

}  // namespace wd::paper_turn
