/*
 * Paints an already laid-out text into a draw list and wraps that painting in one ImGui item that
 * reports hover and click. Measuring and painting share one font lookup, so glyph positions in a
 * layout agree with the glyphs drawn later. The widget reserves its rectangle, paints section
 * backgrounds, then each visible row in runs of glyphs from one section, and last maps the mouse
 * back to a section. Layout and job must belong together, because the layout's section indices and
 * byte offsets are applied directly to the job.
 */
#include "wd/rich_text.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "fonts.hpp"
#include "font_atlas.hpp"

namespace wd {

using richtext::FontFamily;
using richtext::FontStyle;

// Keeps one slot per family, holding the font for the last size asked for, so runs of equal style
// cost one lookup. Two sizes of one family used in turn replace each other in the slot.
ImFont* GuiFontMetrics::font(const FontStyle& style, float size) const {
  const int k = style.family == FontFamily::Monospace ? 1 : 0;
  const int frame = ImGui::GetFrameCount();
  const void* atlas = ImGui::GetIO().Fonts;
  // The cached pointers belong to an atlas, so a new frame or another atlas empties both slots
  // before either is read.
  if (frame != cache_frame_ || atlas != cache_atlas_) {
    cache_[0] = cache_[1] = nullptr;
    cache_frame_ = frame;
    cache_atlas_ = atlas;
  }
  if (!cache_[k] || cache_size_[k] != size) {
    cache_[k] = fonts::family_font(k ? fonts::kMonospace : fonts::kProportional, size);
    // Falling back to the current font lets callers use the result without a null check.
    if (!cache_[k]) cache_[k] = ImGui::GetFont();
    cache_size_[k] = size;
  }
  return cache_[k];
}

float GuiFontMetrics::advance(const FontStyle& style, float size, char32_t c) const {
  ImFont* f = font(style, size);
  // Advances are stored for the baked size: a font baked at 16 and asked for at 20 gives 1.25, so
  // an advance of 8 becomes 10.
  const float scale = size / f->FontSize;
  // ImWchar may be 16 bits wide, where the cast below would turn a higher code point into an
  // unrelated character.
  if (c > 0xFFFF) return f->FallbackAdvanceX * scale;
  return f->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
}

float GuiFontMetrics::line_height(const FontStyle&, float size) const { return size; }

void draw_text_layout(ImDrawList* draw, ImVec2 origin, const richtext::LayoutJob& job,
                      const richtext::TextLayout& layout, const GuiFontMetrics& metrics) {
  // The clip rectangle is stored as min x, min y, max x, max y, so `clip.w` is its bottom edge.
  // With an empty stack every row counts as visible.
  const ImVec4 clip = draw->_ClipRectStack.Size ? draw->_ClipRectStack.back() : ImVec4(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX);
  auto row_visible = [&](const richtext::LayoutRow& row) {
    return origin.y + row.y + row.height >= clip.y && origin.y + row.y <= clip.w;
  };
  // Backgrounds first, so that glyphs of the neighbouring sections stay on top.
  for (const auto& r : layout.section_rects) {
    const auto& s = job.sections[r.section];
    if (s.background == 0) continue;
    draw->AddRectFilled(ImVec2(origin.x + r.rect.x0 - 1, origin.y + r.rect.y0),
                        ImVec2(origin.x + r.rect.x1 + 1, origin.y + r.rect.y1), s.background, 3.0f);
  }
  const char* text = job.text.data();
  for (const auto& row : layout.rows) {
    if (!row_visible(row)) continue;
    std::uint32_t g = row.glyph_begin;
    while (g < row.glyph_end) {
      const auto& first = layout.glyphs[g];
      const auto& s = job.sections[first.section];
      // Finds the run [g, e) of one section: glyph sections 0, 0, 1 give the runs [0, 2) and [2,
      // 3).
      std::uint32_t e = g;
      while (e < row.glyph_end && layout.glyphs[e].section == first.section) ++e;
      const auto& last = layout.glyphs[e - 1];
      // The run ends where the next glyph's bytes begin, which keeps a multi-byte UTF-8 character
      // whole. The last run of a row has no next glyph and ends with the row or the section,
      // whichever is first.
      const std::uint32_t end_byte = e < row.glyph_end ? layout.glyphs[e].byte
                                                       : std::min<std::uint32_t>(row.byte_end, s.end);
      const std::uint32_t run_end = std::max(end_byte, last.byte + 1);
      ImFont* font = metrics.font(s.font, s.size);
      const ImVec2 at(origin.x + first.x, origin.y + first.y);
      draw_styled_text(draw, font, s.size, at, s.colour, text + first.byte, text + std::min<std::uint32_t>(run_end, s.end),
                       s.font.bold, s.font.italic, origin.y + first.y + first.height);
      const float x0 = origin.x + first.x, x1 = origin.x + last.x + last.advance;
      if (s.decoration & richtext::kUnderline) {
        // Half-pixel positions put the 1 px line in the middle of a pixel row: a bottom edge at
        // 30.4 gives y = 29.5.
        const float y = std::floor(origin.y + first.y + first.height) - 0.5f;
        draw->AddLine(ImVec2(x0, y), ImVec2(x1, y), s.colour, 1.0f);
      }
      if (s.decoration & richtext::kStrike) {
        const float y = std::floor(origin.y + first.y + first.height * 0.55f) + 0.5f;
        draw->AddLine(ImVec2(x0, y), ImVec2(x1, y), s.colour, 1.0f);
      }
      g = e;
    }
  }
}

void draw_styled_text(ImDrawList* draw, ImFont* font, float size, ImVec2 at, ImU32 colour, const char* begin,
                      const char* end, bool bold, bool italic, float baseline) {
  // Marks where this text's vertices start, so the lean below moves both bold copies but nothing
  // drawn earlier.
  const int vtx_before = draw->VtxBuffer.Size;
  draw->AddText(font, size, at, colour, begin, end);
  // The second copy shifts by 0.5 px at size 12 and by 2 px at size 48.
  if (bold) draw->AddText(font, size, ImVec2(at.x + std::max(0.5f, size / 24.0f), at.y), colour, begin, end);
  // A vertex 10 px above the baseline moves 2 px right; one below it moves left.
  if (italic) {
    // Lean the glyphs to the right around the baseline.
    for (int v = vtx_before; v < draw->VtxBuffer.Size; ++v) draw->VtxBuffer[v].pos.x += (baseline - draw->VtxBuffer[v].pos.y) * 0.2f;
  }
}

RichTextResponse rich_text(const char* id, const richtext::LayoutJob& job, const richtext::TextLayout& layout,
                           const GuiFontMetrics& metrics) {
  RichTextResponse out;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID item_id = window->GetID(id);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + layout.width, pos.y + layout.height));
  ImGui::ItemSize(bb.GetSize());
  // Set before the clipping test, so an item scrolled out of view still reports its rectangle.
  out.min = bb.Min;
  out.max = bb.Max;
  if (!ImGui::ItemAdd(bb, item_id)) return out;
  draw_text_layout(window->DrawList, pos, job, layout, metrics);
  if (ImGui::IsItemHovered()) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    out.hovered = richtext::section_at(layout, mouse.x - pos.x, mouse.y - pos.y);
    if (out.hovered && job.sections[*out.hovered].tag >= 0) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The click is taken on release, and a release that ends a drag does not count.
    if (out.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
        !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left)) {
      out.clicked = out.hovered;
    }
  }
  return out;
}

}  // namespace wd
