/*
 * Turns Markdown into a flat list of styled items, stacks those items at a width and finds the
 * link under a point. md4c drives the parse through callbacks that share one state object, handed
 * over as the user pointer. Block callbacks open and close the current item, span callbacks keep
 * the style state, and text callbacks append characters in the style that state gives at that
 * moment. The layout refers to items by index, so a hit test needs the same document the layout
 * was made from.
 */
#include "richtext/markdown_doc.hpp"

#include <md4c.h>

#include <algorithm>
#include <cstdlib>

#include "common/text.hpp"

namespace wd::richtext {

namespace {

// One entry for a list that is still open; the innermost is at the back. `next` is the number the
// next ordered item takes, so a list that starts at 3 shows "3." and then "4.".
struct ListLevel {
  bool ordered = false;
  bool tight = true;
  unsigned next = 1;
};

// The state the md4c callbacks share during one parse. At most one item is open at a time, and it
// reaches `doc.items` only through flush(). The theme is held by reference and must outlive the
// walk.
struct Walk {
  explicit Walk(const MdTheme& t) : theme(t) {}
  const MdTheme& theme;
  MdDocument doc;
  std::vector<ListLevel> lists;
  std::uint8_t quote_depth = 0;
  std::optional<MdItem> open;   // the item text goes into
  std::string pending_marker;   // set by a list item, taken by its first item
  bool in_code_block = false;
  std::uint8_t heading = 0;
  int bold = 0, italic = 0, strike = 0, code = 0, image = 0;
  std::vector<std::int32_t> link_stack;

  // With the default theme, a list inside a list inside one quote gives 1 * 12 + 2 * 18 = 48
  // points.
  float indent() const {
    float x = quote_depth * theme.quote_indent;
    x += static_cast<float>(lists.size()) * theme.list_indent;
    return x;
  }

  // Must run before the item is pushed, since an empty `doc.items` is what marks the first one,
  // and after its marker and heading are set. The order of tests matters: a heading gets 10 even
  // inside a tight list. A code block without a marker in a tight list falls through to 6.
  float space_for(const MdItem& item) const {
    if (doc.items.empty()) return 0;
    if (item.heading) return 10;
    if (!lists.empty() && lists.back().tight && !item.marker.empty()) return 2;
    if (!lists.empty() && lists.back().tight && item.kind == MdItem::Kind::Text) return 2;
    return 6;
  }

  void start(MdItem::Kind kind) {
    flush();
    MdItem item;
    item.kind = kind;
    item.quote_depth = quote_depth;
    item.indent = indent();
    item.heading = heading;
    item.marker = std::move(pending_marker);
    // A moved-from string has no promised content. It must really be empty, because leave_block
    // takes a marker still pending as the sign of a list item that showed nothing.
    pending_marker.clear();
    item.space_before = space_for(item);
    open = std::move(item);
  }

  // Ends the open item and does nothing when there is none, so callbacks may call it freely.
  void flush() {
    if (!open) return;
    if (open->kind == MdItem::Kind::Code) {
      // Line feeds at the end of a code block would show as blank rows. They go one at a time, and
      // the last section shrinks along with the text so that it never points past it: "a\n\n"
      // under one section 0..3 ends as "a" with 0..1. A section left without bytes is dropped.
      while (!open->job.text.empty() && open->job.text.back() == '\n') {
        open->job.text.pop_back();
        auto& sections = open->job.sections;
        if (!sections.empty()) {
          sections.back().end = std::min<std::uint32_t>(sections.back().end,
                                                        static_cast<std::uint32_t>(open->job.text.size()));
          if (sections.back().end <= sections.back().begin) sections.pop_back();
        }
      }
    }
    // A list item's marker stays with an empty item only when there is nothing else to show.
    if (!open->job.text.empty() || open->kind == MdItem::Kind::Rule || !open->marker.empty()) {
      doc.items.push_back(std::move(*open));
    }
    // Moving the item out leaves the optional engaged, so without the reset add() would go on
    // writing into the emptied item.
    open.reset();
  }

  // Later steps override earlier ones: inline code replaces the size, and a link replaces the
  // colour, even the muted one of image text. In a level 2 heading with the default theme, body
  // text is 13 * 1.3 = 16.9 and inline code 12 * 1.3 = 15.6.
  TextSection style() const {
    TextSection s;
    const float scale = heading ? theme.heading_scale[std::min<int>(heading, 6) - 1] : 1.0f;
    // Code blocks return early, so span and heading state can't change their look.
    if (in_code_block) {
      s.font.family = FontFamily::Monospace;
      s.size = theme.code_size;
      s.colour = theme.text;
      return s;
    }
    s.size = theme.body_size * scale;
    s.colour = image ? theme.muted : theme.text;
    s.font.bold = bold > 0 || heading > 0;
    s.font.italic = italic > 0;
    if (strike) s.decoration |= kStrike;
    if (code) {
      s.font.family = FontFamily::Monospace;
      s.size = theme.code_size * scale;
      s.background = theme.code_background;
    }
    if (!link_stack.empty() && link_stack.back() >= 0) {
      s.tag = link_stack.back();
      s.colour = theme.link;
      s.decoration |= kUnderline;
    }
    return s;
  }

  // md4c reports no paragraph inside a tight list item, so its text arrives with nothing open. The
  // item is started here and takes the pending marker.
  void add(std::string_view text) {
    if (text.empty()) return;
    if (!open) start(MdItem::Kind::Text);
    append_text(open->job, text, style());
  }
};

// Names outside this short list come back as written, so "&copy;" stays "&copy;".
std::string entity_text(std::string_view e) {
  if (e == "&amp;") return "&";
  if (e == "&lt;") return "<";
  if (e == "&gt;") return ">";
  if (e == "&quot;") return "\"";
  if (e == "&apos;") return "'";
  if (e == "&nbsp;") return "\xC2\xA0";
  if (e.size() > 3 && e[1] == '#') {
    const bool hex = e[2] == 'x' || e[2] == 'X';
    // Cuts off the prefix and the semicolon: "&#65;" leaves "65" and "&#x41;" leaves "41", both
    // giving "A". Zero and values past the Unicode range, including those strtoul caps on
    // overflow, become U+FFFD.
    const std::string digits(e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3)));
    const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    std::string out;
    utf8_append(out, cp == 0 || cp > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(cp));
    return out;
  }
  return std::string(e);
}

// Returning 0 tells md4c to go on; any other value would stop the parse.
int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& w = *static_cast<Walk*>(user);
  switch (type) {
    case MD_BLOCK_QUOTE:
      w.flush();
      ++w.quote_depth;
      break;
    case MD_BLOCK_UL: {
      w.flush();
      const auto* d = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
      w.lists.push_back(ListLevel{false, d->is_tight != 0, 1});
      break;
    }
    case MD_BLOCK_OL: {
      w.flush();
      const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
      w.lists.push_back(ListLevel{true, d->is_tight != 0, d->start});
      break;
    }
    case MD_BLOCK_LI: {
      // Without paragraph callbacks in a tight list, the flushes at list and item starts are what
      // keep an item's text apart from that of a list nested in it.
      w.flush();
      const auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
      if (!w.lists.empty()) {
        ListLevel& level = w.lists.back();
        if (d && d->is_task) w.pending_marker = (d->task_mark == ' ') ? "\xE2\x98\x90" : "\xE2\x98\x91";  // ☐ ☑
        else if (level.ordered) w.pending_marker = std::to_string(level.next++) + ".";
        else w.pending_marker = "\xE2\x80\xA2";  // •
      }
      break;
    }
    case MD_BLOCK_HR:
      w.start(MdItem::Kind::Rule);
      w.flush();
      break;
    case MD_BLOCK_H:
      // Set before start(), which copies the level into the item and picks the spacing from it.
      w.heading = static_cast<std::uint8_t>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
      w.start(MdItem::Kind::Text);
      break;
    case MD_BLOCK_CODE:
      w.in_code_block = true;
      w.start(MdItem::Kind::Code);
      break;
    // Raw HTML is not interpreted: its source is shown as ordinary text.
    case MD_BLOCK_HTML:
    case MD_BLOCK_P:
      w.start(MdItem::Kind::Text);
      break;
    default:
      break;
  }
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
  auto& w = *static_cast<Walk*>(user);
  switch (type) {
    case MD_BLOCK_QUOTE:
      w.flush();
      if (w.quote_depth) --w.quote_depth;
      break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      w.flush();
      if (!w.lists.empty()) w.lists.pop_back();
      break;
    case MD_BLOCK_LI:
      // An item without text of its own (an empty bullet) still shows its marker.
      if (!w.pending_marker.empty()) w.start(MdItem::Kind::Text);
      w.flush();
      break;
    case MD_BLOCK_H:
      w.flush();
      // Reset after the heading has ended, or the text that follows would keep its scale and bold
      // face.
      w.heading = 0;
      break;
    case MD_BLOCK_CODE:
      w.flush();
      w.in_code_block = false;
      break;
    case MD_BLOCK_HTML:
    case MD_BLOCK_P:
      w.flush();
      break;
    default:
      break;
  }
  return 0;
}

// Counters rather than flags, because spans of one type can nest: leaving the inner one must not
// end the outer one's style.
int enter_span(MD_SPANTYPE type, void* detail, void* user) {
  auto& w = *static_cast<Walk*>(user);
  switch (type) {
    case MD_SPAN_EM: ++w.italic; break;
    case MD_SPAN_STRONG: ++w.bold; break;
    case MD_SPAN_DEL: ++w.strike; break;
    case MD_SPAN_CODE: ++w.code; break;
    case MD_SPAN_IMG: ++w.image; break;
    case MD_SPAN_A: {
      const auto* d = static_cast<MD_SPAN_A_DETAIL*>(detail);
      // The target is copied by its length, as md4c's strings are not terminated. Its index
      // becomes the tag of the link's text; a repeated URL gets a new entry.
      w.doc.links.emplace_back(d->href.text, d->href.size);
      w.link_stack.push_back(static_cast<std::int32_t>(w.doc.links.size() - 1));
      break;
    }
    default: break;
  }
  return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
  auto& w = *static_cast<Walk*>(user);
  switch (type) {
    case MD_SPAN_EM: --w.italic; break;
    case MD_SPAN_STRONG: --w.bold; break;
    case MD_SPAN_DEL: --w.strike; break;
    case MD_SPAN_CODE: --w.code; break;
    case MD_SPAN_IMG: --w.image; break;
    case MD_SPAN_A:
      if (!w.link_stack.empty()) w.link_stack.pop_back();
      break;
    default: break;
  }
  return 0;
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto& w = *static_cast<Walk*>(user);
  const std::string_view t(text, size);
  switch (type) {
    case MD_TEXT_NULLCHAR: w.add("\xEF\xBF\xBD"); break;
    case MD_TEXT_BR: w.add("\n"); break;
    // A line break in the source is just a space, so the paragraph wraps afresh at the layout's
    // width; a hard break keeps its line feed.
    case MD_TEXT_SOFTBR: w.add(" "); break;
    case MD_TEXT_ENTITY: w.add(entity_text(t)); break;
    default: w.add(t); break;
  }
  return 0;
}

}  // namespace

MdDocument parse_markdown_document(std::string_view text, const MdTheme& theme) {
  Walk walk(theme);
  MD_PARSER parser{};
  parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = on_text;
  // md4c reads past the end of some unfinished constructs ("[l](h" at the very end): it gets a
  // terminated copy, whatever slice the caller passed.
  const std::string terminated(text);
  md_parse(terminated.c_str(), static_cast<MD_SIZE>(terminated.size()), &parser, &walk);
  walk.flush();
  // A member of a local is not moved implicitly on return, so without std::move the whole document
  // would be copied.
  return std::move(walk.doc);
}

MdDocLayout layout_markdown_document(const MdDocument& doc, float width, const FontMetrics& metrics,
                                     const MdTheme& theme) {
  MdDocLayout out;
  width = std::max(width, 1.0f);
  out.width = width;
  float y = 0;
  for (std::size_t i = 0; i < doc.items.size(); ++i) {
    const MdItem& item = doc.items[i];
    y += item.space_before;
    MdPlacedItem placed;
    placed.item = i;
    // Deep nesting in a narrow view still leaves a column: at width 30 an indent of 48 is cut to
    // 29, which leaves 1 point for the text.
    const float x = std::min(item.indent, width - 1);
    const float avail = std::max(width - x, 1.0f);
    if (item.kind == MdItem::Kind::Rule) {
      placed.box = Rect{x, y, x + avail, y + 9};
      y += 9;
    } else if (item.kind == MdItem::Kind::Code) {
      LayoutJob job = item.job;
      job.wrap_width = kNoWrap;  // code keeps its lines; the view scrolls it sideways
      placed.layout = layout_text(job, metrics);
      const float pad = theme.code_padding;
      // An empty code block still gets the height of one line, plus the padding above and below.
      const float h = std::max(placed.layout.height, metrics.line_height({FontFamily::Monospace}, theme.code_size));
      placed.box = Rect{x, y, x + avail, y + h + 2 * pad};
      placed.text_x = x + pad;
      placed.text_y = y + pad;
      y = placed.box.y1;
    } else {
      LayoutJob job = item.job;
      job.wrap_width = avail;
      placed.layout = layout_text(job, metrics);
      placed.box = Rect{x, y, x + avail, y + placed.layout.height};
      placed.text_x = x;
      placed.text_y = y;
      y += placed.layout.height;
    }
    out.placed.push_back(std::move(placed));
  }
  out.height = y;
  return out;
}

std::optional<std::string> link_at(const MdDocument& doc, const MdDocLayout& layout, float x, float y) {
  for (const MdPlacedItem& p : layout.placed) {
    // The lower edge is excluded, so a point where two boxes touch belongs to the later one, and
    // the space before an item belongs to neither.
    if (y < p.box.y0 || y >= p.box.y1) continue;
    const auto section = section_at(p.layout, x - p.text_x, y - p.text_y);
    if (!section) continue;
    const TextSection& s = doc.items[p.item].job.sections[*section];
    if (s.tag >= 0 && static_cast<std::size_t>(s.tag) < doc.links.size()) return doc.links[static_cast<std::size_t>(s.tag)];
  }
  return std::nullopt;
}

}  // namespace wd::richtext
