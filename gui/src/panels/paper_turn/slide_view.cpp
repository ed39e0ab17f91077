/*
 * Draws slides with ImGui draw lists, turning EMU positions into screen pixels through one scale
 * factor. draw_pptx_view picks the scale and stacks the slides in a scrolling child, draw_slide
 * paints the card and clips to it, and draw_slide_shape layers shadow, fill, picture, outline and
 * text. Text is laid out anew on each draw by lay_out_text, so nothing is kept between frames here
 * except the caller's zoom and the texture cache. The functions need a current ImGui frame,
 * because they measure with its fonts.
 */
#include "panels/paper_turn/slide_view.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "font_atlas.hpp"

namespace wd::paper_turn_gui {

namespace pt = wd::paper_turn;

namespace {

// Font sizes come in points while `scale` is pixels per EMU, so 18 pt at a scale of 0.0001 is 18 *
// 12700 * 0.0001 = 22.86 px.
constexpr float kEmuPerPoint = 12700.f;

// Measuring and drawing both get their font here; with different fonts the wrapped widths would
// not match the drawn text.
ImFont* text_font(float px) {
  ImFont* f = fonts::family_font(fonts::kProportional, px);
  return f ? f : ImGui::GetFont();
}

// Leaves the outline as the draw list's current path, so the caller must fill or stroke it before
// any other path is begun. `corner` is a fraction of the shorter side: 0.25 on a 200 by 80 box
// rounds by 20 px. Geometries other than Ellipse and RoundRect become plain rectangles.
void shape_path(ImDrawList* draw, pt::ShapeGeometry g, ImVec2 a, ImVec2 b, float corner) {
  if (g == pt::ShapeGeometry::Ellipse) {
    const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
    const float rx = (b.x - a.x) / 2, ry = (b.y - a.y) / 2;
    constexpr int kSteps = 48;
    // The first point is not repeated at the end, since the fill and the closed stroke join the
    // last point to it.
    for (int i = 0; i < kSteps; ++i) {
      const float t = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / kSteps;
      draw->PathLineTo(ImVec2(c.x + rx * std::cos(t), c.y + ry * std::sin(t)));
    }
    return;
  }
  const float r = g == pt::ShapeGeometry::RoundRect ? corner * std::min(b.x - a.x, b.y - a.y) : 0.f;
  draw->PathRect(a, b, r);
}

void fill_shape(ImDrawList* draw, pt::ShapeGeometry g, ImVec2 a, ImVec2 b, float corner, ImU32 colour) {
  shape_path(draw, g, a, b, corner);
  draw->PathFillConvex(colour);
}

struct LinePiece {
  std::string text;
  float px, width;
  ImU32 colour;
};
// `width` sums the pieces without `indent`; wrapping and alignment add the indent themselves.
struct TextLine {
  std::vector<LinePiece> pieces;
  float width = 0, height = 0, indent = 0;
  pt::ParaAlign align = pt::ParaAlign::Left;
};

// Paragraphs broken into lines that fit `width` pixels, by character.
std::vector<TextLine> lay_out_text(const pt::SlideShape& s, float scale, float width) {
  std::vector<TextLine> lines;
  for (const auto& para : s.paragraphs) {
    const float indent = static_cast<float>(para.indent) * scale;
    TextLine line;
    line.indent = indent;
    line.align = para.align;
    auto push_piece = [&](const std::string& text, float px, float w, ImU32 colour) {
      // Neighbouring characters of equal size and colour merge into one piece, so a plain line
      // costs one AddText call instead of one per character.
      if (!line.pieces.empty() && line.pieces.back().px == px && line.pieces.back().colour == colour) {
        line.pieces.back().text += text;
        line.pieces.back().width += w;
      } else {
        line.pieces.push_back({text, px, w, colour});
      }
      line.width += w;
      line.height = std::max(line.height, px * 1.2f);
    };
    auto finish = [&] {
      // The moved-from line is replaced by a new one that takes over indent and alignment, so
      // wrapped lines start below the text's indent but without a bullet.
      lines.push_back(std::move(line));
      line = TextLine{};
      line.indent = indent;
      line.align = para.align;
    };
    if (para.bullet && !para.runs.empty()) {
      const float px = para.runs.front().size_pt * kEmuPerPoint * scale;
      const std::string bullet = "\xE2\x80\xA2 ";
      push_piece(bullet, px, text_font(px)->CalcTextSizeA(px, FLT_MAX, 0, bullet.c_str()).x, to_imgui(para.runs.front().color));
    }
    for (const auto& run : para.runs) {
      const float px = run.size_pt * kEmuPerPoint * scale;
      // A run holding just a newline is a forced break. Its own size sets a minimum height first,
      // so a blank line between two breaks still takes up room.
      if (run.text == "\n") {
        line.height = std::max(line.height, px * 1.2f);
        finish();
        continue;
      }
      ImFont* font = text_font(px);
      for (std::size_t pos = 0; pos < run.text.size();) {
        const std::size_t start = pos;
        // Steps over a whole UTF-8 character, so a multi-byte one is never split between lines.
        utf8_next(run.text, pos);
        const std::string ch = run.text.substr(start, pos - start);
        const float w = font->CalcTextSizeA(px, FLT_MAX, 0, ch.c_str(), ch.c_str() + ch.size()).x;
        // With width 100, indent 20 and 75 px used, an 8 px character makes 103 and starts a new
        // line. A line without pieces is never broken, so a character wider than the box still
        // gets placed.
        if (!line.pieces.empty() && line.indent + line.width + w > width) finish();
        push_piece(ch, px, w, to_imgui(run.color));
      }
    }
    finish();
  }
  return lines;
}

}  // namespace

ImU32 to_imgui(pt::SlideColor c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void draw_slide_shape(ImDrawList* draw, const pt::SlideShape& s, ImVec2 origin, float scale, TextureCache& textures) {
  const ImVec2 a(origin.x + static_cast<float>(s.x) * scale, origin.y + static_cast<float>(s.y) * scale);
  const ImVec2 b(a.x + static_cast<float>(s.cx) * scale, a.y + static_cast<float>(s.cy) * scale);
  // A shape with neither fill nor picture casts no shadow. The direction is in 60000ths of a
  // degree: 2700000 is 45 degrees, which moves a 10 px shadow about 7 px right and 7 px down.
  if (s.shadow && (s.fill || s.image)) {
    const float angle = static_cast<float>(s.shadow->dir) / 60000.f * std::numbers::pi_v<float> / 180.f;
    const float dist = static_cast<float>(s.shadow->dist) * scale;
    const ImVec2 d(dist * std::cos(angle), dist * std::sin(angle));
    fill_shape(draw, s.geometry, ImVec2(a.x + d.x, a.y + d.y), ImVec2(b.x + d.x, b.y + d.y), s.corner,
               to_imgui(s.shadow->color));
  }
  if (s.fill) fill_shape(draw, s.geometry, a, b, s.corner, to_imgui(*s.fill));
  if (s.image) {
    if (const auto tex = textures.image(*s.image)) draw->AddImage(tex->id, a, b);
  }
  if (s.line && s.line_width > 0) {
    // Filling emptied the path, so the outline is built again; it is stroked after the picture and
    // at least one pixel wide, to stay visible at small scales.
    shape_path(draw, s.geometry, a, b, s.corner);
    draw->PathStroke(to_imgui(*s.line), ImDrawFlags_Closed, std::max(1.f, static_cast<float>(s.line_width) * scale));
  }
  if (s.paragraphs.empty()) return;
  const float left = a.x + static_cast<float>(s.inset_l) * scale, right = b.x - static_cast<float>(s.inset_r) * scale;
  const float top = a.y + static_cast<float>(s.inset_t) * scale, bottom = b.y - static_cast<float>(s.inset_b) * scale;
  const auto lines = lay_out_text(s, scale, std::max(1.f, right - left));
  float total = 0;
  for (const auto& l : lines) total += l.height;
  float y = top;
  // Text taller than the box gives a negative offset here and spills equally above and below; the
  // clip to the shape's bounds, not its insets, cuts the rest.
  if (s.anchor == pt::TextAnchor::Center) y = top + (bottom - top - total) / 2;
  else if (s.anchor == pt::TextAnchor::Bottom) y = bottom - total;
  draw->PushClipRect(a, b, true);
  for (const auto& l : lines) {
    float x = left + l.indent;
    const float room = right - left - l.indent;
    if (l.align == pt::ParaAlign::Center) x += (room - l.width) / 2;
    else if (l.align == pt::ParaAlign::Right) x += room - l.width;
    for (const auto& p : l.pieces) {
      // Smaller pieces are pushed down to share the line's bottom edge: in a 24 px line, a 10 px
      // piece fills 12 px and starts 12 px lower.
      draw->AddText(text_font(p.px), p.px, ImVec2(x, y + (l.height - p.px * 1.2f)), p.colour, p.text.c_str(),
                    p.text.c_str() + p.text.size());
      x += p.width;
    }
    y += l.height;
  }
  draw->PopClipRect();
}

void draw_slide(ImDrawList* draw, const pt::SlideView& slide, ImVec2 origin, float scale, std::int64_t width_emu,
                std::int64_t height_emu, TextureCache& textures) {
  const ImVec2 end(origin.x + static_cast<float>(width_emu) * scale, origin.y + static_cast<float>(height_emu) * scale);
  // The card's shadow reaches 3 px past the slide, so it is drawn before the clip is set.
  draw->AddRectFilled(ImVec2(origin.x + 3, origin.y + 3), ImVec2(end.x + 3, end.y + 3), IM_COL32(0, 0, 0, 60));
  draw->AddRectFilled(origin, end, to_imgui(slide.background));
  draw->PushClipRect(origin, end, true);
  // A placeholder that comes from the layout or master is a prompt for the slide's author
  // ("<date/time>", "<footer>", "<number>"): a shown slide draws its own shapes, never the prompts.
  for (const auto& s : slide.shapes)
    if (!(s.inherited && s.placeholder)) draw_slide_shape(draw, s, origin, scale, textures);
  draw->PopClipRect();
}

float draw_pptx_view(const char* id, const pt::PptxView& view, SlideViewState& state, TextureCache& textures,
                     ImVec2 size) {
  constexpr float kPad = 12, kGap = 16;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(64, 68, 76, 255));
  ImGui::BeginChild(id, size, false, ImGuiWindowFlags_HorizontalScrollbar);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = static_cast<float>(view.width_emu), h = static_cast<float>(view.height_emu);
  // A fitted scale leaves the padding free on both sides: 984 px available gives 960 px of slide.
  // The lower bound keeps the scale positive when the view is narrower than its padding.
  const float scale = state.zoom > 0 ? state.zoom : std::max(1e-6f, (avail - 2 * kPad) / w);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float view_top = ImGui::GetWindowPos().y, view_bottom = view_top + ImGui::GetWindowHeight();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float y = start.y + kPad;
  for (const auto& slide : view.slides) {
    // Slides outside the visible band are skipped, but `y` still advances, so positions and scroll
    // height don't depend on what is drawn.
    if (y + h * scale >= view_top && y <= view_bottom) {
      draw_slide(draw, slide, ImVec2(start.x + kPad, y), scale, view.width_emu, view.height_emu, textures);
    }
    y += h * scale + kGap;
  }
  // Draw list calls don't grow the child's content, so this item reserves the scroll range. Two
  // slides 540 px high give 12 + 2 * 556 = 1124 px.
  ImGui::Dummy(ImVec2(w * scale + 2 * kPad, y - start.y));
  ImGui::EndChild();
  ImGui::PopStyleColor();
  return scale;
}

}  // namespace wd::paper_turn_gui
