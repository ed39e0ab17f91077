#pragma once
// Small drawing helpers of the shell's panels: text and icon glyphs at a pixel size, measured and
// painted through the draw list, and one-line row placement.
#include <imgui.h>

#include <string>
#include <string_view>

namespace wd::shell {

// The proportional font and the icon font nearest to a size (the current font when not baked).
ImFont* text_font(float size);
ImFont* icon_font(float size);

// A code point as UTF-8.
std::string utf8(char32_t codepoint);

ImVec2 text_size(std::string_view text, float size);
ImVec2 icon_size(char32_t glyph, float size);

void draw_text(ImDrawList* draw, ImVec2 pos, std::string_view text, float size, ImU32 colour);
// The text with its left edge at x and its vertical centre at y.
void draw_text_left_centred(ImDrawList* draw, float x, float y, std::string_view text, float size, ImU32 colour);
void draw_text_centred(ImDrawList* draw, ImVec2 centre, std::string_view text, float size, ImU32 colour);
void draw_icon_centred(ImDrawList* draw, ImVec2 centre, char32_t glyph, float size, ImU32 colour);

// A label that takes its measured size at the layout cursor.
void label(std::string_view text, float size, ImU32 colour);
// A label wrapped at `wrap_width`.
void wrapped_label(std::string_view text, float size, ImU32 colour, float wrap_width);
// Vertical space.
void space(float pixels);

// A card: a rounded, filled and outlined frame around the widgets drawn between begin_card and
// end_card. `width` is the card's outer width (0: as wide as its content). Cards do not nest.
struct CardStyle {
  float margin_left = 12, margin_right = 12, margin_top = 12, margin_bottom = 12;
  float rounding = 8;
  ImU32 fill = 0;
  ImU32 stroke = 0;
  float width = 0;
};
void begin_card(const CardStyle& style);
void end_card();

}  // namespace wd::shell
