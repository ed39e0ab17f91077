/*
 * Turns a Markdown text into laid-out pages. The text is first rewritten line by line (emoji
 * codes, highlights, small digits), then parsed into events, which one loop walks in order. The
 * events change a MarkdownLayout: words gather in its spans, and flush_paragraph hands them to the
 * PageBuilder when a block ends. Code, images and table cells have flags that divert text from
 * that path. HTML details sections are numbered as they are met, and the caller's list of open
 * numbers decides whether a body is laid out or skipped.
 */
#include "paper_turn/markdown_view.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "common/text_compare.hpp"

namespace wd::paper_turn {

namespace {

constexpr PageColor kHeadingColour{20, 24, 32, 255};
constexpr PageColor kBodyColour{32, 36, 44, 255};

// Only A to Z change and the byte length stays the same, so a position found in the lowered copy
// can be used on the original text; the details functions below depend on that.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  // pos is still 0 only when nothing matched, as a match moves it past from, which must not be
  // empty: an empty one would match at the same place for ever.
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

std::string rewrite_highlights(std::string_view line) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto open = line.find("==", pos);
    if (open == std::string_view::npos) break;
    out.append(line.substr(pos, open - pos));
    const auto close = line.find("==", open + 2);
    if (close != std::string_view::npos) {
      const auto inner = line.substr(open + 2, close - open - 2);
      // An empty pair or one with a tag inside is not a highlight: the opening == is copied as it
      // is and the search goes on right after it, so ==== comes out unchanged. A line a ==b== c
      // gets mark tags around b, and html_fragment later turns such tags into a style.
      if (!inner.empty() && inner.find('<') == std::string_view::npos) {
        out += "<mark>";
        out += inner;
        out += "</mark>";
        pos = close + 2;
        continue;
      }
    }
    out += "==";
    pos = open + 2;
  }
  out.append(line.substr(pos));
  return out;
}

std::string rewrite_scripts(std::string_view line) {
  // Superscript 1, 2 and 3 lie apart from the other digits in Unicode, hence a table; the
  // subscripts run on from U+2080 and are computed.
  static const char32_t kSup[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
  std::vector<char32_t> cs;
  for (std::size_t pos = 0; pos < line.size();) cs.push_back(utf8_next(line, pos));
  std::string out;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    const char32_t c = cs[i];
    if ((c != '^' && c != '~') || cs.size() - i - 1 < 2) {
      utf8_append(out, c);
      continue;
    }
    std::size_t close = i + 1;
    while (close < cs.size() && cs[close] != c) ++close;
    // The marker must be closed by the same character with only digits between: H~2~O gets a
    // subscript 2, while x^n^ keeps both markers.
    bool digits = close < cs.size() && close != i + 1;
    for (std::size_t k = i + 1; digits && k < close; ++k) digits = cs[k] >= '0' && cs[k] <= '9';
    if (!digits) {
      utf8_append(out, c);
      continue;
    }
    for (std::size_t k = i + 1; k < close; ++k) {
      const int d = static_cast<int>(cs[k] - '0');
      utf8_append(out, c == '^' ? kSup[d] : static_cast<char32_t>(0x2080 + d));
    }
    i = close;
  }
  return out;
}

// Every text of the spans, trimmed, is empty.
bool spans_blank(const std::vector<InlineSpan>& spans) {
  return std::all_of(spans.begin(), spans.end(), [](const InlineSpan& s) { return trim(s.text).empty(); });
}

// The first quote or list level adds nothing. Counts are made signed before 1 is taken off, so
// that zero gives -1 and is raised to 0 rather than wrapping. Quote depth 2 with two lists inside
// a definition gives 10 + 16 + 16 = 42.
float extra_indent_of(const MarkdownLayout& s) {
  return 10.f * static_cast<float>(std::max<int>(static_cast<int>(s.quote_depth) - 1, 0)) +
         16.f * static_cast<float>(std::max<int>(static_cast<int>(s.lists.size()) - 1, 0)) +
         (s.in_definition ? 16.f : 0.f);
}


void save_and_set(MarkdownLayout& s, bool TextStyle::*flag) {
  // The whole style is saved, not the one flag, so pop_style restores the outer state even when
  // the flag was already set.
  s.style_stack.push_back(s.style);
  s.style.*flag = true;
}

}  // namespace

std::string prepare_markdown_text(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kEmoji[] = {
      {":smile:", "\xF0\x9F\x98\x84"}, {":heart:", "\xE2\x9D\xA4\xEF\xB8\x8F"}, {":rocket:", "\xF0\x9F\x9A\x80"},
      {":star:", "\xE2\xAD\x90"},      {":fire:", "\xF0\x9F\x94\xA5"},          {":thumbsup:", "\xF0\x9F\x91\x8D"}};
  std::string out;
  out.reserve(text.size() + 16);
  bool fence = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const auto lead = line.find_first_not_of(" \t\r\f\v");
    const std::string_view body = lead == std::string_view::npos ? std::string_view() : line.substr(lead);
    // A fence line switches the rewriting off or on again and, like the lines between, is copied
    // unchanged, since code has to show ==, ^ and :star: as typed.
    if (body.starts_with("```") || body.starts_with("~~~")) {
      out += line;
      fence = !fence;
    } else if (fence) {
      out += line;
    } else {
      std::string l(line);
      for (const auto& [code, emoji] : kEmoji) replace_all(l, code, emoji);
      // Highlights come first, and the tags they add hold neither ^ nor ~, so the script pass
      // leaves them whole.
      out += rewrite_scripts(rewrite_highlights(l));
    }
    out += '\n';
  }
  return out;
}

MarkdownLayout new_markdown_layout(std::vector<std::string> open_sections) {
  MarkdownLayout s;
  s.open_sections = std::move(open_sections);
  return s;
}

void push_span(MarkdownLayout& s, std::string_view text, TextStyle style) {
  if (text.empty()) return;
  std::optional<std::string> link;
  // A style can say link without an address being set, as for a footnote mark outside a link; the
  // span then has none.
  if (style.link && s.link_url) link = s.link_url;
  // Neighbouring pieces with equal style and address are joined, so a sentence split over several
  // text events becomes one span.
  if (!s.spans.empty() && s.spans.back().style == style && s.spans.back().link == link) {
    s.spans.back().text += text;
    return;
  }
  s.spans.push_back(InlineSpan{std::string(text), std::move(link), style});
}

void push_bold(MarkdownLayout& s) { save_and_set(s, &TextStyle::bold); }
void push_italic(MarkdownLayout& s) { save_and_set(s, &TextStyle::italic); }
void push_code_style(MarkdownLayout& s) { save_and_set(s, &TextStyle::code); }
void push_underline(MarkdownLayout& s) { save_and_set(s, &TextStyle::underline); }
void push_highlight(MarkdownLayout& s) { save_and_set(s, &TextStyle::highlight); }
void pop_style(MarkdownLayout& s) {
  // A closing tag without an opening one, such as a stray </u>, must not touch an empty stack.
  if (s.style_stack.empty()) return;
  s.style = s.style_stack.back();
  s.style_stack.pop_back();
}

void flush_paragraph(MarkdownLayout& s, PageBuilder& b, bool heading, std::uint8_t level) {
  // Inside code, an image or a table cell the call does nothing and keeps the spans, so callers
  // can flush freely without tearing a cell's words out onto the page.
  if (s.in_code || s.in_image || s.in_cell) return;
  // Blank spans are dropped but pending_prefix is kept, so a bullet waits for the first real words
  // instead of standing alone.
  if (spans_blank(s.spans)) {
    s.spans.clear();
    return;
  }
  if (s.pending_prefix) {
    s.spans.insert(s.spans.begin(), InlineSpan{std::move(*s.pending_prefix), std::nullopt, {}});
    s.pending_prefix.reset();
  }
  const float indent = extra_indent_of(s);
  const bool bar = s.quote_depth > 0;
  float gap;
  if (heading) {
    b.block_gap(4);
    const float size = level == 1 ? 22.f : level == 2 ? 16.f : level == 3 ? 13.5f : level == 4 ? 12.5f
                       : level == 5 ? 11.5f : 11.f;
    b.add_paragraph(s.spans, size, kHeadingColour, TextAlign::Left, indent, bar);
    gap = 6;
  } else {
    b.add_paragraph(s.spans, s.in_footnote ? 9.5f : 11.f, kBodyColour, TextAlign::Left, indent, bar);
    gap = (!s.in_footnote && !s.in_definition && s.lists.empty()) ? 8.f : 3.f;
  }
  b.block_gap(gap);
  s.spans.clear();
}

// ---- collapsible details sections ----

std::string details_summary_text(std::string_view fragment) {
  const std::string low = lower_ascii(fragment);
  const auto open = low.find("<summary");
  if (open == std::string::npos) return {};
  const auto gt = low.find('>', open);
  if (gt == std::string::npos) return {};
  const auto close = low.find("</summary>", gt + 1);
  if (close == std::string::npos) return {};
  return std::string(trim(strip_html_tags(fragment.substr(gt + 1, close - gt - 1))));
}

std::string details_body(std::string_view fragment) {
  const std::string low = lower_ascii(fragment);
  const auto summary = low.find("</summary>");
  if (summary == std::string::npos) return {};
  // 10 is the length of </summary>, so the body starts right after it; without a </details> it
  // reaches to the end of the fragment.
  const auto start = summary + 10;
  auto end = low.rfind("</details>");
  if (end == std::string::npos) end = low.size();
  if (end < start) return {};
  return std::string(fragment.substr(start, end - start));
}

void add_summary_line(PageBuilder& b, std::string_view summary, bool open, std::string_view key) {
  const std::string_view t = trim(summary);
  if (t.empty()) return;
  InlineSpan span;
  span.text = std::string(open ? "\xE2\x96\xBC" : "\xE2\x96\xB6") + " " + std::string(t);
  // The link carries the section's key behind a fixed prefix, which ties this line to the entry
  // that finish_opening looks for in open_sections.
  span.link = std::string(kFoldLinkPrefix) + std::string(key);
  span.style.bold = true;
  b.add_paragraph({span}, 11, kHeadingColour, TextAlign::Left, 0, false);
  b.block_gap(4);
}

std::uint32_t render_nested_markdown(PageBuilder& b, std::string_view body, std::vector<std::string> open_sections,
                                     std::uint32_t counter) {
  // The builder is shared with the outer text, so its indent is saved and put back whatever the
  // nested text does to it. The rest of the layout state is fresh; only the section counter goes
  // in and comes back out, so numbering carries on after the nested sections.
  const float indent = b.indent;
  b.indent += 12;
  const auto events = parse_markdown_events(prepare_markdown_text(body));
  MarkdownLayout nested = new_markdown_layout(std::move(open_sections));
  nested.details_counter = counter;
  render_markdown_events(nested, b, events);
  b.indent = indent;
  return nested.details_counter;
}

namespace {

// Steps 4 to 6 of an opening whose summary is complete in `rest`; returns where searching goes
// on (none when the section's body runs on over later events).
std::optional<std::size_t> finish_opening(MarkdownLayout& s, PageBuilder& b, std::string_view rest,
                                          const std::string& key) {
  const bool open = std::find(s.open_sections.begin(), s.open_sections.end(), key) != s.open_sections.end();
  add_summary_line(b, details_summary_text(rest), open, key);
  const std::string low = lower_ascii(rest);
  const auto close = low.find("</details>");
  if (close == std::string::npos) {
    // The body follows in later events. An open section is indented and counted, to be undone by
    // its closing tag; a closed one sets skipping, and render_markdown_events drops events until
    // an HTML event with </details>.
    if (open) {
      b.indent += 12;
      ++s.open_details;
    } else {
      s.skipping = true;
    }
    return std::nullopt;
  }
  const std::string body = details_body(rest.substr(0, close + 10));
  if (open && !trim(body).empty()) {
    s.details_counter = render_nested_markdown(b, body, s.open_sections, s.details_counter);
  }
  return close + 10;
}

}  // namespace

void handle_details_html(MarkdownLayout& s, PageBuilder& b, std::string_view fragment) {
  const std::string low = lower_ascii(fragment);
  if (contains(low, "<details")) {
    std::size_t from = 0;
    while (true) {
      const auto at = low.find("<details", from);
      if (at == std::string::npos) return;
      const std::string_view rest = fragment.substr(at);
      const std::string key = std::to_string(s.details_counter);
      ++s.details_counter;
      // The summary is not complete in this fragment. What there is gets stored, and
      // render_markdown_events adds later HTML events until </summary> turns up, then calls
      // finish_opening with the stored key.
      if (!contains(lower_ascii(rest), "</summary>")) {
        s.details_key = key;
        s.details_buffer = std::string(rest);
        s.collecting_summary = true;
        return;
      }
      const auto next = finish_opening(s, b, rest, key);
      if (!next) return;
      from = at + *next;
    }
  }
  // Only a fragment without an opening tag comes this far, which from html_fragment means a
  // closing tag: it takes back the 12 added by finish_opening, but never goes below 0.
  if (s.open_details > 0) {
    --s.open_details;
    b.indent = std::max(0.f, b.indent - 12);
  }
  s.skipping = false;
}

// ---- the event walk ----

std::string strip_html_tags(std::string_view fragment) {
  std::string out, tag;
  bool inside = false;
  for (std::size_t pos = 0; pos < fragment.size();) {
    const std::size_t start = pos;
    const char32_t c = utf8_next(fragment, pos);
    if (c == '<') {
      tag.clear();
      inside = true;
    } else if (c == '>' && inside) {
      inside = false;
      const std::string name = lower_ascii(trim(tag));
      // Tags that end a line or block leave a line feed, so a<br>b becomes two lines; others
      // vanish. Matching is by prefix, so br also covers br/ and /h every closing heading.
      if (utf8_length(name) >= 2) {
        for (const char* p : {"br", "/p", "/div", "/h", "/li", "li", "/summary"}) {
          if (name.starts_with(p)) {
            out += '\n';
            break;
          }
        }
      }
    } else if (inside) {
      tag.append(fragment.substr(start, pos - start));
    } else {
      out.append(fragment.substr(start, pos - start));
    }
  }
  return out;
}

namespace {

void html_fragment(MarkdownLayout& s, PageBuilder& b, std::string_view fragment) {
  const std::string low = lower_ascii(trim(fragment));
  // Details tags are tested before the general block case, as such a fragment may hold line feeds
  // and would otherwise be reduced to its text.
  if (contains(low, "<details") || contains(low, "</details>")) {
    flush_paragraph(s, b, false, 0);
    handle_details_html(s, b, fragment);
    return;
  }
  if (low.starts_with("<div") || contains(fragment, "\n")) {
    flush_paragraph(s, b, false, 0);
    const float indent = extra_indent_of(s);
    const bool bar = s.quote_depth > 0;
    const std::string any_case = lower_ascii(fragment);
    const bool centred = contains(any_case, "align=\"center\"") || contains(any_case, "align='center'");
    const std::string t(trim(strip_html_tags(fragment)));
    if (!t.empty()) {
      b.add_paragraph({InlineSpan{t, std::nullopt, {}}}, 11, kBodyColour, centred ? TextAlign::Center : TextAlign::Left,
                      indent, bar);
      b.block_gap(8);
    }
    return;
  }
  auto starts = [&](std::string_view p) { return low.starts_with(p); };
  // Prefix tests make the order matter: <br has to come before <b, which would match it too and
  // switch bold on.
  if (starts("<br")) push_span(s, "\n", s.style);
  else if (starts("<u")) push_underline(s);
  else if (starts("</u")) pop_style(s);
  else if (starts("<mark")) push_highlight(s);
  else if (starts("</mark")) pop_style(s);
  else if (starts("<kbd")) push_code_style(s);
  else if (starts("</kbd")) pop_style(s);
  else if (starts("<b") || starts("<strong")) push_bold(s);
  else if (starts("</b") || starts("</strong")) pop_style(s);
  else if (starts("<i") || starts("<em")) push_italic(s);
  else if (starts("</i") || starts("</em")) pop_style(s);
}

void trim_cell_line_feeds(std::vector<InlineSpan>& spans) {
  while (!spans.empty() && spans.back().text.empty()) spans.pop_back();
  if (spans.empty()) return;
  auto& last = spans.back().text;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  if (last.empty()) spans.pop_back();
}

void start_event(MarkdownLayout& s, PageBuilder& b, const MdEvent& e) {
  switch (e.tag) {
    case MdTag::Paragraph:
    case MdTag::HtmlBlock:
    case MdTag::DefinitionList: break;
    case MdTag::Heading:
      flush_paragraph(s, b, false, 0);
      s.spans.clear();
      s.in_heading = true;
      s.heading_level = static_cast<std::uint8_t>(e.level);
      break;
    case MdTag::BlockQuote: ++s.quote_depth; break;
    case MdTag::CodeBlock:
      flush_paragraph(s, b, false, 0);
      s.in_code = true;
      s.code_text.clear();
      s.code_lang = std::string(trim(e.text));
      break;
    case MdTag::List:
      // A list inside an item starts below the item's own words, at its own depth.
      if (!s.spans.empty()) flush_paragraph(s, b, false, 0);
      // A list is ordered exactly when the event has a first number; a list that starts at 3
      // prefixes its items 3. and 4. as the count goes up.
      s.lists.push_back(ListLevel{e.first.value_or(1), e.first.has_value()});
      break;
    case MdTag::Item:
      if (!s.lists.empty() && s.lists.back().ordered) {
        s.pending_prefix = std::to_string(s.lists.back().next_number) + ". ";
        ++s.lists.back().next_number;
      } else {
        s.pending_prefix = "\xE2\x80\xA2 ";
      }
      break;
    case MdTag::FootnoteDefinition:
      flush_paragraph(s, b, false, 0);
      s.in_footnote = true;
      s.pending_prefix = "\xE2\x86\x91 ";
      break;
    case MdTag::Term: s.in_term = true; break;
    case MdTag::Definition: s.in_definition = true; break;
    case MdTag::Table:
      flush_paragraph(s, b, false, 0);
      s.table_rows.clear();
      s.table_aligns = e.aligns;
      break;
    case MdTag::TableHead:
    case MdTag::TableRow: s.table_row.clear(); break;
    case MdTag::TableCell:
      // The flag makes flush_paragraph idle, so a cell's words stay in spans until the cell ends.
      s.in_cell = true;
      s.spans.clear();
      break;
    case MdTag::Emphasis: save_and_set(s, &TextStyle::italic); break;
    case MdTag::Strong: save_and_set(s, &TextStyle::bold); break;
    case MdTag::Strikethrough: save_and_set(s, &TextStyle::strike); break;
    case MdTag::Link:
      s.link_url = e.text;
      save_and_set(s, &TextStyle::link);
      break;
    case MdTag::Image:
      s.in_image = true;
      s.image_alt.clear();
      s.image_url = e.text;
      break;
  }
}

void end_event(MarkdownLayout& s, PageBuilder& b, const MdEvent& e) {
  switch (e.tag) {
    case MdTag::Paragraph:
      if (s.in_cell) {
        // Paragraphs inside a cell are parted by a line feed; trim_cell_line_feeds takes away the
        // one left after the last.
        if (!std::all_of(s.spans.begin(), s.spans.end(), [](const InlineSpan& x) { return x.text.empty(); })) {
          push_span(s, "\n", TextStyle{});
        }
      } else {
        flush_paragraph(s, b, false, 0);
      }
      break;
    case MdTag::Heading:
      s.in_heading = false;
      flush_paragraph(s, b, true, s.heading_level);
      break;
    case MdTag::BlockQuote:
      if (s.quote_depth > 0) --s.quote_depth;
      break;
    case MdTag::CodeBlock:
      s.in_code = false;
      b.add_code_block(s.code_lang, s.code_text);
      s.code_lang.clear();
      s.code_text.clear();
      break;
    case MdTag::HtmlBlock:
    case MdTag::DefinitionList: break;
    case MdTag::List:
      if (!s.lists.empty()) s.lists.pop_back();
      break;
    case MdTag::Item:
      // Items without paragraph events still hold their words here. Clearing the prefix afterwards
      // keeps an empty item's bullet from landing on later text.
      if (!s.spans.empty()) flush_paragraph(s, b, false, 0);
      s.pending_prefix.reset();
      break;
    case MdTag::FootnoteDefinition: s.in_footnote = false; break;
    case MdTag::Term:
      flush_paragraph(s, b, false, 0);
      s.in_term = false;
      break;
    case MdTag::Definition: s.in_definition = false; break;
    case MdTag::TableHead:
    case MdTag::TableRow:
      if (!s.table_row.empty()) {
        s.table_rows.push_back(std::move(s.table_row));
        s.table_row.clear();
      }
      break;
    case MdTag::TableCell:
      trim_cell_line_feeds(s.spans);
      s.table_row.push_back(std::move(s.spans));
      s.spans.clear();
      s.in_cell = false;
      break;
    case MdTag::Table: {
      auto rows = std::move(s.table_rows);
      auto aligns = std::move(s.table_aligns);
      s.table_rows.clear();
      s.table_aligns.clear();
      if (!rows.empty()) {
        std::vector<TextAlign> al;
        // Values above 2 are turned into 0 before the cast, so no out-of-range alignment reaches
        // the table.
        for (const auto a : aligns) al.push_back(static_cast<TextAlign>(a <= 2 ? a : 0));
        b.add_table(rows, al, std::nullopt);
        b.block_gap(10);
      }
      break;
    }
    case MdTag::Emphasis:
    case MdTag::Strong:
    case MdTag::Strikethrough: pop_style(s); break;
    case MdTag::Link:
      pop_style(s);
      s.link_url.reset();
      break;
    case MdTag::Image:
      s.in_image = false;
      // link_url is still set when the image stands inside a link, because the link's own end
      // event comes later.
      b.add_image(trim(s.image_alt), s.image_url, s.link_url);
      s.image_alt.clear();
      s.image_url.clear();
      break;
  }
}

}  // namespace

void render_markdown_events(MarkdownLayout& s, PageBuilder& b, const std::vector<MdEvent>& events) {
  using K = MdEvent::Kind;
  for (const auto& e : events) {
    if (s.skipping) {
      if (e.kind != K::Html) continue;
      const std::string low = lower_ascii(e.text);
      if (contains(low, "</details>")) {
        s.skipping = false;
        // One fragment can close a section and open the next; the new opening then has to be
        // handled here, since the loop moves on after this event.
        if (contains(low, "<details")) {
          flush_paragraph(s, b, false, 0);
          handle_details_html(s, b, e.text);
        }
      }
      continue;
    }
    if (s.collecting_summary && e.kind == K::Html) {
      s.details_buffer += e.text;
      if (contains(lower_ascii(s.details_buffer), "</summary>")) {
        const std::string buffer = std::move(s.details_buffer);
        const std::string key = std::move(s.details_key);
        s.details_buffer.clear();
        s.details_key.clear();
        s.collecting_summary = false;
        finish_opening(s, b, buffer, key);
      }
      continue;
    }
    switch (e.kind) {
      case K::Start: start_event(s, b, e); break;
      case K::End: end_event(s, b, e); break;
      case K::Text:
        if (s.in_code) {
          s.code_text += e.text;
        } else if (s.in_image) {
          s.image_alt += e.text;
        } else {
          TextStyle st = s.style;
          if (s.in_term) st.bold = true;
          push_span(s, e.text, st);
        }
        break;
      case K::Code: {
        TextStyle st = s.style;
        st.code = true;
        push_span(s, e.text, st);
        break;
      }
      case K::SoftBreak:
        if (s.in_code) s.code_text += '\n';
        else push_span(s, " ", s.style);
        break;
      case K::HardBreak:
        if (s.in_code) s.code_text += '\n';
        else push_span(s, "\n", s.style);
        break;
      case K::Rule:
        flush_paragraph(s, b, false, 0);
        b.add_rule();
        break;
      // This replaces the bullet or number that the item's start event put there, so a task shows
      // its box alone.
      case K::TaskMarker: s.pending_prefix = e.checked ? "\xE2\x98\x91 " : "\xE2\x98\x90 "; break;
      case K::FootnoteRef: {
        TextStyle st = s.style;
        st.superscript = true;
        st.link = true;
        push_span(s, "[" + e.text + "]", st);
        break;
      }
      case K::Html: html_fragment(s, b, e.text); break;
    }
  }
  // Words still gathered when the events run out would be lost without this.
  flush_paragraph(s, b, false, 0);
}

PagedDoc layout_markdown_pages(std::string_view text, const std::vector<std::string>& open_sections) {
  PageBuilder builder(kA4Width, kA4Height, kDefaultMargin);
  const auto events = parse_markdown_events(prepare_markdown_text(text));
  MarkdownLayout state = new_markdown_layout(open_sections);
  render_markdown_events(state, builder, events);
  // finish is called on an rvalue, so builder must not be used after this.
  PagedDoc doc = std::move(builder).finish();
  // The text as given is kept, not the rewritten one the events came from.
  doc.source_markdown = std::make_shared<const std::string>(text);
  return doc;
}

// With an empty list no key is found, so each details section keeps its body hidden.
PagedDoc markdown_pages(std::string_view text) { return layout_markdown_pages(text, {}); }

PagedDoc markdown_pages_with_open(std::string_view text, const std::vector<std::string>& open_sections) {
  return layout_markdown_pages(text, open_sections);
}

}  // namespace wd::paper_turn
