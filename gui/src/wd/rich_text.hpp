#pragma once
// Rich text in the window: the layout of core's richtext service measured with the atlas fonts,
// drawn into a draw list (backgrounds, glyphs, underline and strike; bold and italic are drawn
// from the regular faces), and a widget that places a laid-out text and reports the section
// under the pointer and the one clicked.
#include <imgui.h>

#include <cstdint>
#include <optional>

#include "richtext/text_layout.hpp"

struct ImFont;

namespace wd {

// The atlas fonts of the current context as richtext metrics.
class GuiFontMetrics final : public richtext::FontMetrics {
 public:
  float advance(const richtext::FontStyle& font, float size, char32_t c) const override;
  float line_height(const richtext::FontStyle& font, float size) const override;
  // The baked font a style is drawn with (the nearest size; scaled when drawn).
  ImFont* font(const richtext::FontStyle& style, float size) const;

 private:
  // The fonts looked up this frame; an atlas may be rebuilt between frames.
  mutable ImFont* cache_[2] = {nullptr, nullptr};
  mutable float cache_size_[2] = {-1, -1};
  mutable int cache_frame_ = -1;
  mutable const void* cache_atlas_ = nullptr;
};

// Draws a layout with its top-left corner at `origin` (screen coordinates). Rows outside the
// draw list's clip rectangle are skipped.
void draw_text_layout(ImDrawList* draw, ImVec2 origin, const richtext::LayoutJob& job,
                      const richtext::TextLayout& layout, const GuiFontMetrics& metrics);

// Text drawn from a regular face as the painter draws styles: bold by overprinting it a little to
// the right, italic by leaning the glyphs to the right around `baseline` (a screen y).
void draw_styled_text(ImDrawList* draw, ImFont* font, float size, ImVec2 at, ImU32 colour, const char* begin,
                      const char* end, bool bold, bool italic, float baseline);

struct RichTextResponse {
  std::optional<std::uint32_t> hovered;  // the section under the pointer
  std::optional<std::uint32_t> clicked;  // the section clicked (primary button) this frame
  ImVec2 min, max;                       // the item's rectangle
};

// Places a laid-out text at the layout cursor as one item. Sections with a tag show the
// pointing hand while hovered.
RichTextResponse rich_text(const char* id, const richtext::LayoutJob& job, const richtext::TextLayout& layout,
                           const GuiFontMetrics& metrics);

}  // namespace wd
