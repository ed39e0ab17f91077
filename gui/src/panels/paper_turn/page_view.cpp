/*
 * Paints laid-out pages into an ImGui draw list, from a scrolled stack of pages down to one styled
 * line of text. draw_paged_doc picks the scale and hands the pages that meet the window to
 * draw_page, which paints the sheet, then its elements, and passes text lines to draw_page_text.
 * There a line is cut into pieces, measured and only then drawn, because centring and right
 * alignment need the full width first. Page coordinates are multiplied by the zoom and added to a
 * screen origin. A clicked link travels back through the `clicked` pointer.
 */
#include "panels/paper_turn/page_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/text.hpp"
#include "font_atlas.hpp"
#include "panels/paper_turn/color_glyphs.hpp"
#include "wd/rich_text.hpp"
#include "paper_turn/emoji.hpp"

namespace wd::paper_turn_gui {

namespace pt = wd::paper_turn;

namespace {

constexpr ImU32 kLinkColour = IM_COL32(37, 99, 235, 255);
constexpr ImU32 kHighlight = IM_COL32(255, 236, 128, 255);
constexpr ImU32 kCodeSpan = IM_COL32(236, 239, 243, 255);
constexpr ImU32 kPageShadow = IM_COL32(0, 0, 0, 60);

ImFont* font_for(bool mono, float px) {
  ImFont* f = fonts::family_font(mono ? fonts::kMonospace : fonts::kProportional, px);
  return f ? f : ImGui::GetFont();
}

// `range` points into the PageText the piece was cut from, so pieces must not outlive that line;
// null means no range covers it and the default style applies. `cp` is the first character and is
// read only for glyph pieces.
struct Piece {
  std::size_t begin, end;  // bytes of the line
  const pt::StyleRange* range;
  bool glyph;  // drawn as a colour glyph picture
  char32_t cp;
};

// The line cut at range boundaries and around colour glyphs.
std::vector<Piece> pieces_of(const pt::PageText& t) {
  std::vector<Piece> out;
  ColorGlyphRenderer* emoji = system_color_glyphs();
  const std::string& s = t.text;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8_next(s, pos);
    const pt::StyleRange* range = nullptr;
    // Ranges are half-open byte spans: 2 to 5 covers bytes 2, 3 and 4. Where ranges overlap, the
    // first in the list wins and styles are not combined.
    for (const auto& r : t.ranges) {
      if (start >= r.start && start < r.end) {
        range = &r;
        break;
      }
    }
    if (c == pt::kEmojiSelector || c == pt::kTextSelector) continue;  // selectors draw nothing of their own
    std::optional<char32_t> next;
    if (pos < s.size()) {
      // The look-ahead works on a copy, so the next character is still read by its own turn of the
      // loop.
      std::size_t peek = pos;
      next = utf8_next(s, peek);
    }
    const bool glyph = emoji && pt::is_colour_emoji(c, next, [emoji](char32_t ch) { return emoji->has_glyph(ch); });
    // Characters join only when they touch and share the same range object, so "ab" in one range
    // is one piece, 0 to 2. A skipped selector leaves a gap in the bytes, which starts a new
    // piece, and each colour glyph stays alone.
    if (!out.empty() && !glyph && !out.back().glyph && out.back().range == range && out.back().end == start) {
      out.back().end = pos;
    } else {
      out.push_back(Piece{start, pos, range, glyph, c});
    }
  }
  return out;
}

}  // namespace

ImU32 to_imgui(pt::PageColor c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void draw_page_text(ImDrawList* draw, const pt::PageText& t, ImVec2 origin, float zoom, TextureCache& textures,
                    std::optional<std::string>* clicked) {
  const auto pieces = pieces_of(t);
  if (pieces.empty()) return;
  struct Measured {
    float width, px;
    ImFont* font;
  };
  // Runs parallel to `pieces`: m[i] holds the measure of pieces[i].
  std::vector<Measured> m;
  float total = 0;
  for (const auto& p : pieces) {
    const pt::TextStyle st = p.range ? p.range->style : pt::TextStyle{};
    // A superscript in a size 10 line at zoom 2 is 10 * 2 * 0.72 = 14.4 pixels high.
    const float px = t.size * zoom * ((st.superscript || st.subscript) ? 0.72f : 1.f);
    ImFont* font = font_for(t.monospace || st.code, px);
    float w;
    if (p.glyph) {
      w = px;
    } else {
      w = font->CalcTextSizeA(px, FLT_MAX, 0, t.text.data() + p.begin, t.text.data() + p.end).x;
    }
    m.push_back({w, px, font});
    total += w;
  }
  float x = origin.x + t.x * zoom;
  if (t.align == pt::TextAlign::Center) x += (t.width * zoom - total) / 2;
  else if (t.align == pt::TextAlign::Right) x += t.width * zoom - total;
  const float line_top = origin.y + t.y * zoom;
  // Half the spare line height goes above the text: line height 14 and size 10 at zoom 2 give 4
  // pixels.
  const float text_top = line_top + (t.line_height - t.size) * zoom / 2;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    const pt::TextStyle st = p.range ? p.range->style : pt::TextStyle{};
    const float px = m[i].px;
    float top = text_top;
    if (st.superscript) top -= t.size * zoom * 0.12f;
    if (st.subscript) top += t.size * zoom * 0.4f;
    const ImVec2 a(x, top), b(x + m[i].width, top + px);
    if (st.highlight) draw->AddRectFilled(a, b, kHighlight);
    if (st.code && !t.monospace) draw->AddRectFilled(ImVec2(a.x - 1, a.y), ImVec2(b.x + 1, b.y), kCodeSpan, 2.f);
    ImU32 colour = to_imgui(t.color);
    if (st.link) colour = kLinkColour;
    if (p.glyph) {
      // The key holds no size, so one picture per character serves every zoom and is scaled to the
      // box.
      const std::string key = "glyph:" + std::to_string(static_cast<std::uint32_t>(p.cp));
      std::optional<Texture> tex;
      if (ColorGlyphRenderer* emoji = system_color_glyphs()) tex = textures.pixels(key, emoji->render(p.cp, 64));
      if (tex) draw->AddImage(tex->id, a, b);
    } else {
      wd::draw_styled_text(draw, m[i].font, px, a, colour, t.text.data() + p.begin, t.text.data() + p.end, st.bold,
                           st.italic, b.y);
    }
    const float thick = std::max(1.f, px / 14);
    if (st.underline || st.link) draw->AddLine(ImVec2(a.x, b.y - thick), ImVec2(b.x, b.y - thick), colour, thick);
    if (st.strike) draw->AddLine(ImVec2(a.x, (a.y + b.y) / 2), ImVec2(b.x, (a.y + b.y) / 2), colour, thick);
    if (p.range && p.range->link) {
      // The hit area takes the full line height, so a small or raised link is as easy to click as
      // its neighbours.
      const ImRect hit(ImVec2(a.x, line_top), ImVec2(b.x, line_top + t.line_height * zoom));
      if (hit.Contains(mouse) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (clicked && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) *clicked = *p.range->link;
      }
    }
    x += m[i].width;
  }
}

void draw_page(ImDrawList* draw, const pt::DocPage& page, ImVec2 origin, float zoom, TextureCache& textures,
               std::optional<std::string>* clicked, bool draw_text) {
  const ImVec2 end(origin.x + page.width * zoom, origin.y + page.height * zoom);
  draw->AddRectFilled(ImVec2(origin.x + 3, origin.y + 3), ImVec2(end.x + 3, end.y + 3), kPageShadow);
  draw->AddRectFilled(origin, end, IM_COL32_WHITE);
  const bool pictured = page.background.has_value();
  if (pictured) {
    if (const auto tex = textures.image(*page.background)) draw->AddImage(tex->id, origin, end);
  }
  for (const auto& el : page.elements) {
    if (const auto* s = std::get_if<pt::PageShape>(&el)) {
      const ImVec2 a(origin.x + s->x * zoom, origin.y + s->y * zoom);
      const ImVec2 b(a.x + s->w * zoom, a.y + s->h * zoom);
      if (s->fill) draw->AddRectFilled(a, b, to_imgui(*s->fill), s->radius * zoom);
      if (s->stroke && s->stroke_width > 0) {
        // The outline keeps at least one pixel, so thin strokes stay visible when zoomed far out.
        draw->AddRect(a, b, to_imgui(*s->stroke), s->radius * zoom, 0, std::max(1.f, s->stroke_width * zoom));
      }
    } else if (const auto* img = std::get_if<pt::PageImage>(&el)) {
      const ImVec2 a(origin.x + img->x * zoom, origin.y + img->y * zoom);
      const ImVec2 b(a.x + img->w * zoom, a.y + img->h * zoom);
      if (const auto tex = textures.image(img->bytes)) {
        draw->AddImage(tex->id, a, b);
      } else {
        draw->AddRectFilled(a, b, IM_COL32(241, 245, 249, 255));
        draw->AddRect(a, b, IM_COL32(203, 213, 225, 255));
      }
    } else if (const auto* t = std::get_if<pt::PageText>(&el)) {
      if (!draw_text) continue;
      if (pictured && !t->edited) continue;  // the picture shows the words; the layer carries them
      if (pictured) {
        // An edited word of a rendered page covers the printed one.
        const ImVec2 a(origin.x + t->x * zoom, origin.y + t->y * zoom);
        draw->AddRectFilled(a, ImVec2(a.x + t->width * zoom, a.y + t->line_height * zoom), IM_COL32_WHITE);
      }
      draw_page_text(draw, *t, origin, zoom, textures, clicked);
    }
  }
}

PageViewResult draw_paged_doc(const char* id, const pt::PagedDoc& doc, PageViewState& state, TextureCache& textures,
                              ImVec2 size) {
  PageViewResult result;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(64, 68, 76, 255));
  ImGui::BeginChild(id, size, false, ImGuiWindowFlags_HorizontalScrollbar);
  // Starting at 1 keeps the division below valid for a document without pages.
  float widest = 1, total = kViewPadding;
  for (const auto& p : doc.pages) widest = std::max(widest, p.width);
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 624 pixels available and a widest page of 600, the fitted zoom is (624 - 24) / 600 = 1.
  // The floor keeps the scale positive in a very narrow view.
  const float zoom = state.zoom > 0 ? state.zoom : std::max(0.05f, (avail - 2 * kViewPadding) / widest);
  result.zoom = zoom;
  for (const auto& p : doc.pages) total += p.height * zoom + kPageGap;
  // The cursor position moves with the scroll offset, so page positions compare directly with the
  // window's screen edges.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float view_top = ImGui::GetWindowPos().y, view_bottom = view_top + ImGui::GetWindowHeight();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float y = start.y + kViewPadding;
  for (const auto& p : doc.pages) {
    const float h = p.height * zoom;
    if (y + h >= view_top && y <= view_bottom) {
      const float x = start.x + std::max(kViewPadding, (avail - p.width * zoom) / 2);
      draw_page(draw, p, ImVec2(x, y), zoom, textures, &result.clicked_link);
    }
    // Skipped pages advance `y` too, or the later ones would move up as the view scrolls.
    y += h + kPageGap;
  }
  // Draw list calls add nothing to the content size; this item reserves it, and without it the
  // child would have nothing to scroll.
  ImGui::Dummy(ImVec2(widest * zoom + 2 * kViewPadding, total));
  ImGui::EndChild();
  ImGui::PopStyleColor();
  return result;
}

}  // namespace wd::paper_turn_gui
