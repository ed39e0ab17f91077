/*
 * Draws a message of text, code and pipe tables into the current ImGui window.
 * show_markdown_message splits it into blocks and sends each to a drawer for its kind, Markdown or
 * plain. Markdown text and table cells share the parsed and laid-out entries of the caller's
 * MarkdownViewCache, while highlighted code keeps its layouts in the id-keyed memory. The drawers
 * measure first, paint through the draw list and reserve the area with a Dummy, so the next block
 * starts below. A thread-local width override reaches them all, and a clicked link travels back up
 * as the return value.
 */
#include "wd/markdown_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "common/text.hpp"
#include "fonts.hpp"
#include "font_atlas.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "style.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/rich_text.hpp"

namespace wd {

namespace {

using richtext::MdBlock;
using richtext::MdItem;

constexpr ImU32 kText = IM_COL32(224, 228, 234, 255);
constexpr ImU32 kMarkdownMuted = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kStroke = IM_COL32(78, 88, 104, 255);
constexpr ImU32 kExtremeBg = IM_COL32(10, 10, 10, 255);
constexpr char32_t kCopyIcon = 0xE09E;
constexpr char32_t kCheckIcon = 0xE06C;
constexpr char32_t kAlertIcon = 0xE077;
constexpr std::size_t kCacheEntries = 512;

// Chains ids by hashing, independent of ImGui's id stack. The salt must not be empty, because
// ImHashStr takes length 0 to mean a zero-terminated string.
ImGuiID derive(ImGuiID base, std::string_view salt) { return ImHashStr(salt.data(), salt.size(), base); }
ImGuiID derive(ImGuiID base, std::uint64_t n) { return ImHashData(&n, sizeof n, base); }

// The one slot that set_markdown_code_colourer fills and code_layout reads.
ImGuiID colourer_id() { return mem::make_id("markdown_view_code_colourer"); }

richtext::MdTheme theme() {
  richtext::MdTheme t;
  t.code_background = IM_COL32(48, 40, 32, 255);
  t.text = kText;
  t.muted = kMarkdownMuted;
  t.link = IM_COL32(72, 186, 154, 255);
  return t;
}

// One object per thread, made on first use and shared by measuring and drawing, so both work with
// the same fonts.
const GuiFontMetrics& metrics() {
  static thread_local GuiFontMetrics m;
  return m;
}

// The width the view fills: the caller's, else what is left of the line.
thread_local float width_override = 0;
float avail_width() {
  const float left = ImGui::GetContentRegionAvail().x;
  return width_override > 0 ? width_override : left;
}

// Vertical space of exactly `h`, without the item spacing a widget adds.
void add_space(float h) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorPos.y += h;
  window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, window->DC.CursorPos.y);
}

// Rounds to a multiple of 1/32: 10.02 becomes 10.03125.
float round_32(float v) { return std::round(v * 32.0f) / 32.0f; }

// The widest line of a text in a font, each line cut to 4000 characters.
float widest_line(std::string_view text, const ImFont* font, float size) {
  float w = 0;
  std::size_t start = 0;
  // `<=` lets an empty text, or the end after a last newline, count as one empty line; the break
  // below ends the loop.
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8_prefix(line, 4000);
    w = std::max(w, font->CalcTextSizeA(size, FLT_MAX, 0.0f, line.data(), line.data() + line.size()).x);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return w;
}

struct DrawnMarkdown {
  float height = 0;
  std::optional<std::string> hovered_link, clicked_link;
};

// Draws a laid-out Markdown text with its top-left corner at `pos`.
DrawnMarkdown draw_markdown(const MarkdownViewCache::Entry& e, ImVec2 pos, bool interactive) {
  DrawnMarkdown out;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* draw = window->DrawList;
  const auto t = theme();
  const ImRect clip = window->ClipRect;
  for (const auto& p : e.layout.placed) {
    const MdItem& item = e.doc.items[p.item];
    const ImVec2 a(pos.x + p.box.x0, pos.y + p.box.y0), b(pos.x + p.box.x1, pos.y + p.box.y1);
    // Items wholly above or below the visible part are skipped, so a long text costs little beyond
    // the rows in view.
    if (b.y < clip.Min.y || a.y > clip.Max.y) continue;
    // One bar 2 pixels wide per quote level: at depth 2 they stand at 2 and at quote_indent + 2
    // from the left edge.
    for (int d = 0; d < item.quote_depth; ++d) {
      const float x = pos.x + static_cast<float>(d) * t.quote_indent + 2.0f;
      draw->AddRectFilled(ImVec2(x, a.y), ImVec2(x + 2.0f, b.y), kMarkdownMuted);
    }
    if (item.kind == MdItem::Kind::Rule) {
      const float y = std::floor((a.y + b.y) * 0.5f) + 0.5f;
      draw->AddLine(ImVec2(a.x, y), ImVec2(b.x, y), kStroke, 1.0f);
      continue;
    }
    if (item.kind == MdItem::Kind::Code) {
      draw->AddRectFilled(a, b, kExtremeBg, 4.0f);
      draw->AddRect(a, b, kStroke, 4.0f, 0, 1.0f);
      // Code wider than its box is cut at the edge. The clip is popped before the marker is drawn,
      // as the marker sits outside the text area.
      draw->PushClipRect(a, b, true);
    }
    const ImVec2 text_at(pos.x + p.text_x, pos.y + p.text_y);
    draw_text_layout(draw, text_at, item.job, p.layout, metrics());
    if (item.kind == MdItem::Kind::Code) draw->PopClipRect();
    // The list marker is right-aligned 6 pixels before the text and stands on the bottom of the
    // first row: with text at x 40 and a marker 8 wide it starts at 26. Without a row there is
    // nothing to align it to.
    if (!item.marker.empty() && !p.layout.rows.empty()) {
      const float size = item.job.sections.empty() ? t.body_size : item.job.sections.front().size;
      const ImFont* font = metrics().font({}, size);
      const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, item.marker.c_str()).x;
      const auto& row = p.layout.rows.front();
      draw->AddText(font, size, ImVec2(text_at.x - 6.0f - w, text_at.y + row.y + row.height - size), kText,
                    item.marker.c_str());
    }
  }
  out.height = e.layout.height;
  // The hover test keeps a link from reacting while another window lies over it. link_at expects
  // positions relative to the text's corner.
  if (interactive && ImGui::IsWindowHovered()) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (auto link = richtext::link_at(e.doc, e.layout, m.x - pos.x, m.y - pos.y)) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      // The "%s" keeps percent signs in a link from being read as a format.
      ImGui::SetTooltip("%s", link->c_str());
      // Counts on release and only without a drag, so dragging across a link does not open it.
      if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
        // Copied here because the next statement moves the string out of `link`.
        out.clicked_link = *link;
      }
      out.hovered_link = std::move(link);
    }
  }
  return out;
}

// A text drawn as one rich-text label in one style, wrapped at the available width.
void plain_label(std::string_view text, float size, ImU32 colour) {
  // Laid out anew on every call, unlike Markdown text, which comes from the cache.
  richtext::LayoutJob job;
  richtext::TextSection s;
  s.size = size;
  s.colour = colour;
  richtext::append_text(job, text, s);
  job.wrap_width = std::max(avail_width(), 1.0f);
  const auto layout = richtext::layout_text(job, metrics());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(layout.width, layout.height));
  if (ImGui::IsItemVisible()) draw_text_layout(ImGui::GetWindowDrawList(), pos, job, layout, metrics());
}

struct CodeLayout {
  richtext::LayoutJob job;
  richtext::TextLayout layout;
};

// Finds or makes the coloured layout of a code text. The reference points into the shared memory,
// so use it within the frame and do not keep it.
const CodeLayout& code_layout(ImGuiID block, std::string_view code, std::string_view lang) {
  // Keyed by the code, its language and the colourer, each hashed with a terminator.
  ImGuiID key = derive(block, "code_layout");
  // ImHashData takes the bytes as they are, whereas ImHashStr restarts at "###", which code may
  // well contain.
  key = ImHashData(code.data(), code.size(), key);
  key = ImHashStr("\x1F", 1, key);
  key = ImHashData(lang.data(), lang.size(), key);
  key = ImHashStr("\x1F", 1, key);
  const CodeColourer* colourer = mem::memory().find<CodeColourer>(colourer_id());
  // The address is part of the key, so a layout made while no colourer was set is not reused once
  // there is one.
  key = derive(key, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(colourer)));
  if (const CodeLayout* found = mem::memory().find<CodeLayout>(key)) return *found;
  CodeLayout made;
  made.job.text = std::string(code);
  // Stays empty without a colourer, and the whole code then becomes one section in the text
  // colour.
  std::vector<richtext::ColourSection> colours;
  if (colourer && *colourer) (*colourer)(code, lang, colours);
  richtext::TextSection base;
  base.font.family = richtext::FontFamily::Monospace;
  base.size = 12.0f;
  base.colour = kText;
  std::uint32_t pos = 0;
  // Appends the section from `pos` to `end` and moves `pos` on; an empty range adds nothing. The
  // sections thus follow each other without gap or overlap.
  auto push = [&](std::uint32_t end, std::uint32_t colour) {
    if (end <= pos) return;
    richtext::TextSection s = base;
    s.begin = pos;
    s.end = end;
    s.colour = colour;
    made.job.sections.push_back(s);
    pos = end;
  };
  const auto n = static_cast<std::uint32_t>(code.size());
  for (const auto& c : colours) {
    // Spans have to come in order of their start; one that begins inside the previous or past the
    // end is dropped. For 20 bytes with spans 5-9 and 7-12 the sections are 0-5 plain, 5-9
    // coloured and 9-20 plain.
    if (c.begin < pos || c.begin >= n) continue;
    push(c.begin, kText);
    push(std::min(c.end, n), c.colour);
  }
  push(n, kText);
  made.layout = richtext::layout_text(made.job, metrics());
  mem::memory().insert(key, std::move(made));
  // Looked up again because `made` was moved from.
  return *mem::memory().find<CodeLayout>(key);
}

void highlighted_code_box(ImGuiID b, std::string_view lang, std::string_view code) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float avail = std::max(avail_width(), 1.0f);
  // Only the display uses the normalised text; the copy button takes the code as it was passed in.
  const std::string normalised = fonts::normalize_keycap_emoji(code);
  const CodeLayout& cl = code_layout(b, normalised, lang);
  const float inner_w = std::max(avail - 16.0f, 1.0f);
  const bool needs_scroll = cl.layout.width > avail + 1.0f;
  const ImVec2 pos = window->DC.CursorPos;
  // The caption's 10-pixel text and a gap of 2; without a language it takes no room.
  const float caption_h = lang.empty() ? 0.0f : 10.0f + 2.0f;
  const float scroll_h = needs_scroll ? ImGui::GetStyle().ScrollbarSize : 0.0f;
  // At least 12, so empty code still gets a visible box. With a caption, 36 pixels of code and no
  // scroll bar, the box is 8 + 12 + 36 + 8 = 64 high.
  const float body_h = std::max(cl.layout.height, 12.0f) + scroll_h;
  const ImRect r(pos, ImVec2(pos.x + avail, pos.y + 8 + caption_h + body_h + 8));
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(r.Min, r.Max, kExtremeBg, 4.0f);
  draw->AddRect(r.Min, r.Max, kStroke, 4.0f, 0, 1.0f);
  if (!lang.empty()) {
    const std::string caption(lang);
    draw->AddText(metrics().font({}, 10.0f), 10.0f, ImVec2(pos.x + 8, pos.y + 8), kMarkdownMuted, caption.c_str());
  }
  const ImVec2 body_at(pos.x + 8, pos.y + 8 + caption_h);
  if (needs_scroll) {
    ImGui::SetCursorScreenPos(body_at);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // Transparent, so the box painted below shows through the child.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild(derive(derive(b, "agentdesk_code_scroll"), 0), ImVec2(inner_w, body_h), false,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // Gives the child its content size; without it the horizontal scroll bar would have no
      // range.
      ImGui::Dummy(ImVec2(cl.layout.width, cl.layout.height));
      draw_text_layout(ImGui::GetWindowDrawList(), at, cl.job, cl.layout, metrics());
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
  } else {
    draw->PushClipRect(body_at, ImVec2(body_at.x + inner_w, body_at.y + body_h), true);
    draw_text_layout(draw, body_at, cl.job, cl.layout, metrics());
    draw->PopClipRect();
  }

  // The copy button over the top-right corner.
  const ImRect button(ImVec2(r.Max.x - 24, r.Min.y + 6), ImVec2(r.Max.x - 6, r.Min.y + 24));
  // Until the pointer leaves the button it tells how the last copy went: copied, or refused as
  // larger than the clipboard takes.
  struct CopyOutcome {
    bool shown = false;
    bool copied = false;
  };
  const ImGuiID copied_id = derive(b, "copied");
  // Kept per block across frames, so each box remembers its own outcome.
  CopyOutcome& outcome = mem::memory().get_or_insert<CopyOutcome>(copied_id, CopyOutcome{});
  // While the button is scrolled out of view its outcome is left as it was.
  if (button.Overlaps(window->ClipRect)) {
    ImGui::SetCursorScreenPos(button.Min);
    ImGui::PushID(static_cast<int>(b));
    const std::string tip = !outcome.shown  ? std::string(tr(TextKey::copy_code))
                            : outcome.copied ? std::string(tr(TextKey::copied))
                                             : clipboard::refused_text(code.size());
    const bool clicked =
        icon_button(!outcome.shown ? kCopyIcon : outcome.copied ? kCheckIcon : kAlertIcon, tip, 18.0f, 18.0f);
    // Has to be asked directly after the button, since it refers to the last item.
    const bool over = ImGui::IsItemHovered();
    ImGui::PopID();
    if (clicked) {
      // A refused copy is recorded too, with `copied` false, and turns the icon into the alert
      // with the refusal as its tooltip.
      outcome = {true, clipboard::set_text(code)};
    } else if (outcome.shown && !over) {
      outcome = {};
    }
  }
  // The child and the button moved the cursor. Going back to the corner and reserving the whole
  // box puts the next block right below it.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(r.GetSize());
  add_space(4.0f);
}

}  // namespace

// Parses a text once and lays it out again when the width differs from last time. An entry holds a
// single layout, so the same text drawn at two widths in turn is laid out on each call.
const MarkdownViewCache::Entry& MarkdownViewCache::get(std::string_view text, float width) {
  auto it = entries_.find(std::string(text));
  if (it == entries_.end()) {
    // At 512 texts the whole cache is emptied instead of picking a victim. References from earlier
    // calls then dangle, so callers finish with an entry before they ask for the next.
    if (entries_.size() >= kCacheEntries) entries_.clear();
    Entry e;
    e.doc = richtext::parse_markdown_document(text, theme());
    it = entries_.emplace(std::string(text), std::move(e)).first;
  }
  Entry& e = it->second;
  if (e.width != width) {
    e.layout = richtext::layout_markdown_document(e.doc, width, metrics(), theme());
    e.width = width;
  }
  return e;
}

// An empty function is allowed: code_layout checks for it and leaves the code in one colour.
void set_markdown_code_colourer(CodeColourer colourer) {
  mem::memory().insert<CodeColourer>(colourer_id(), std::move(colourer));
}

std::optional<std::string> show_markdown_text(MarkdownViewCache& cache, std::string_view text) {
  const std::string normalised = fonts::normalize_keycap_emoji(text);
  const float width = std::max(avail_width(), 1.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Looked up by the normalised text, the same form that is measured and drawn.
  const auto& entry = cache.get(normalised, width);
  const DrawnMarkdown drawn = draw_markdown(entry, p, true);
  const float h = round_32(drawn.height);
  ImGui::Dummy(ImVec2(width, std::max(h, 0.0f)));
  return drawn.clicked_link;
}

// The simple code box: one colour, no copy button, and only as wide as its content needs. With a
// widest line of 100 it is 116 wide, even if 400 are available.
void show_plain_code_block(ImGuiID id, std::string_view lang, std::string_view code, bool monospace) {
  const std::string normalised = fonts::normalize_keycap_emoji(code);
  const float avail = std::max(avail_width(), 1.0f);
  const ImFont* font = metrics().font({monospace ? richtext::FontFamily::Monospace : richtext::FontFamily::Proportional}, 12.0f);
  const float w = widest_line(normalised, font, 12.0f);
  // The 16 are the side margins: a line of 390 needs 406, more than 400 + 1, and so scrolls.
  const bool needs_scroll = w + 16.0f > avail + 1.0f;
  // ImGui moves down by the font size per line, so the height follows from the newlines alone:
  // "a\nb" is 2 lines and 24 pixels.
  const float lines = static_cast<float>(std::count(normalised.begin(), normalised.end(), '\n') + 1);
  const float text_h = lines * 12.0f;
  const float caption_h = lang.empty() ? 0.0f : 12.0f;
  const float scroll_h = needs_scroll ? ImGui::GetStyle().ScrollbarSize : 0.0f;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float box_w = std::min(w + 16.0f, avail);
  const ImRect r(pos, ImVec2(pos.x + box_w, pos.y + 16.0f + caption_h + text_h + scroll_h));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(r.Min, r.Max, kExtremeBg, 4.0f);
  draw->AddRect(r.Min, r.Max, kStroke, 4.0f, 0, 1.0f);
  if (!lang.empty()) {
    const std::string caption(lang);
    draw->AddText(metrics().font({}, 10.0f), 10.0f, ImVec2(pos.x + 8, pos.y + 8), kMarkdownMuted, caption.c_str());
  }
  const ImVec2 body_at(pos.x + 8, pos.y + 8 + caption_h);
  const char* b = normalised.data();
  const char* e = b + normalised.size();
  if (needs_scroll) {
    ImGui::SetCursorScreenPos(body_at);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild(id, ImVec2(box_w - 16.0f, text_h + scroll_h), false, ImGuiWindowFlags_HorizontalScrollbar)) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // Must match the drawn text, as the scroll range comes from it.
      ImGui::Dummy(ImVec2(w, text_h));
      ImGui::GetWindowDrawList()->AddText(font, 12.0f, at, kText, b, e);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
  } else {
    draw->AddText(font, 12.0f, body_at, kText, b, e);
  }
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(r.GetSize());
  add_space(4.0f);
}

// Measures each cell without its markup and adds 24, so a text of 50 asks for 74; a column is
// never below 24. Indexing by cell relies on pipe_column_count covering the longest row.
std::vector<float> pipe_table_widths(const std::vector<richtext::PipeRow>& rows) {
  std::vector<float> widths(richtext::pipe_column_count(rows), 24.0f);
  const float body = text_styles().body, mono = text_styles().monospace;
  const ImFont* body_font = metrics().font({}, body);
  const ImFont* mono_font = metrics().font({richtext::FontFamily::Monospace}, mono);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string cell = fonts::normalize_keycap_emoji(row[c]);
      const std::string plain = richtext::plain_cell_text(cell);
      float w = 24.0f;
      if (!plain.empty()) {
        // One backtick makes the whole cell count as monospace, even if only part of it is code.
        const bool code = cell.find('`') != std::string::npos;
        w = (code ? mono_font : body_font)->CalcTextSizeA(code ? mono : body, FLT_MAX, 0.0f, plain.c_str()).x + 24.0f;
      }
      widths[c] = std::max(widths[c], w);
    }
  }
  return widths;
}

std::optional<std::string> show_pipe_table(ImGuiID b, std::string_view text, MarkdownViewCache& cache) {
  const auto rows = richtext::parse_pipe_rows(text);
  if (rows.empty()) return std::nullopt;
  const std::size_t n = richtext::pipe_column_count(rows);
  const std::vector<float> widths = pipe_table_widths(rows);
  // Columns of 74 and 50 give a total of 160, so the table scrolls when less than 159 is
  // available. Its box without scrolling is 148 wide: 124, one gap of 12 and two margins of 6.
  float total = 12.0f * static_cast<float>(n) + 12.0f;
  for (float w : widths) total += w;
  const float avail = std::max(avail_width(), 1.0f);
  const bool needs_scroll = total > avail + 1.0f;
  constexpr float kGapX = 12.0f, kGapY = 6.0f, kMargin = 6.0f;

  // Cells are laid out first: a row is as high as its tallest cell.
  std::vector<std::vector<std::string>> texts(rows.size());
  std::vector<float> heights(rows.size(), 0.0f);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // Pushed for blank cells as well, so texts[r][c] always matches rows[r][c].
      texts[r].push_back(fonts::normalize_keycap_emoji(rows[r][c]));
      // A blank cell counts as 12 high and never enters the cache.
      const float h = trim(texts[r][c]).empty() ? 12.0f : cache.get(texts[r][c], widths[c]).layout.height;
      heights[r] = std::max(heights[r], h);
    }
  }
  // Starting one gap below zero leaves n - 1 gaps for n entries; without columns the width would
  // be -12, hence the bound below.
  float grid_w = -kGapX, grid_h = -kGapY;
  for (float w : widths) grid_w += w + kGapX;
  for (float h : heights) grid_h += h + kGapY;
  grid_w = std::max(grid_w, 0.0f);

  std::optional<std::string> clicked;
  // Fetches the draw list when called, so inside the scroll child it paints there and is clipped
  // and scrolled with it.
  auto draw_grid = [&](ImVec2 at) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 stripe = ImGui::GetColorU32(ImGuiCol_TableRowBgAlt);
    float y = at.y;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Every second row is striped, starting below the first. The stripe reaches half a gap past
      // the cells, 6 pixels sideways and 3 up and down.
      if (r % 2 == 1) {
        draw->AddRectFilled(ImVec2(at.x - kGapX * 0.5f, y - kGapY * 0.5f),
                            ImVec2(at.x + grid_w + kGapX * 0.5f, y + heights[r] + kGapY * 0.5f), stripe);
      }
      float x = at.x;
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const float w = c < widths.size() ? widths[c] : 24.0f;
        if (!trim(texts[r][c]).empty()) {
          // The widths are those of the measuring pass, so the cached layouts fit the heights
          // found there.
          const auto drawn = draw_markdown(cache.get(texts[r][c], w), ImVec2(x, y), true);
          if (drawn.clicked_link) clicked = drawn.clicked_link;
        }
        x += w + kGapX;
      }
      y += heights[r] + kGapY;
    }
  };

  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The scroll bar gets height of its own, so it does not cover the last row.
  const float scroll_h = needs_scroll ? ImGui::GetStyle().ScrollbarSize : 0.0f;
  const float box_w = needs_scroll ? avail : grid_w + 2 * kMargin;
  const ImRect r(pos, ImVec2(pos.x + box_w, pos.y + grid_h + scroll_h + 2 * kMargin));
  ImGui::GetWindowDrawList()->AddRect(r.Min, r.Max, kStroke, 4.0f, 0, 1.0f);
  const ImVec2 inner(pos.x + kMargin, pos.y + kMargin);
  if (needs_scroll) {
    ImGui::SetCursorScreenPos(inner);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild(derive(b, "agentdesk_pipe_table_scroll"), ImVec2(box_w - 2 * kMargin, grid_h + scroll_h),
                          false, ImGuiWindowFlags_HorizontalScrollbar)) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(grid_w, grid_h));
      draw_grid(at);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
  } else {
    draw_grid(inner);
  }
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(r.GetSize());
  add_space(4.0f);
  return clicked;
}

std::optional<std::string> show_markdown_message(bool markdown, std::string_view text, ImGuiID id,
                                                 MarkdownViewCache& cache, float width) {
  std::optional<std::string> clicked;
  // `saved` is initialised before the constructor body runs, so it holds the outer width, which
  // comes back on every way out. A width of 0 or less leaves the outer setting in force.
  struct WidthScope {
    float saved = width_override;
    explicit WidthScope(float w) { if (w > 0) width_override = w; }
    ~WidthScope() { width_override = saved; }
  } scope(width);
  const auto blocks = richtext::split_message_blocks(text);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const MdBlock& block = blocks[i];
    // Built from the block's position and not its text, so a code box keeps its scroll position
    // and copy outcome while its text grows.
    const ImGuiID b = derive(id, static_cast<std::uint64_t>(i));
    // Code and table boxes leave 4 pixels below themselves; this adds the same above, except at
    // the top of the message.
    if (i > 0 && block.kind != MdBlock::Kind::Text) add_space(4.0f);
    switch (block.kind) {
      case MdBlock::Kind::Text:
        // Blank text between two boxes draws nothing.
        if (trim(block.text).empty()) break;
        if (!markdown) {
          plain_label(fonts::normalize_keycap_emoji(block.text), 13.0f, kText);
        } else {
          ImGui::PushID(static_cast<int>(b));
          // Should several blocks report a click, the last one is returned.
          if (auto link = show_markdown_text(cache, block.text)) clicked = std::move(link);
          ImGui::PopID();
        }
        break;
      case MdBlock::Kind::Code:
        if (markdown) highlighted_code_box(b, block.lang, block.text);
        else show_plain_code_block(b, block.lang, block.text, true);
        break;
      case MdBlock::Kind::Table:
        if (markdown) {
          if (auto link = show_pipe_table(b, block.text, cache)) clicked = std::move(link);
        } else {
          // With Markdown off a table appears as its source text, in the proportional font and
          // without a caption.
          show_plain_code_block(b, "", block.text, false);
        }
        break;
    }
  }
  return clicked;
}

}  // namespace wd
