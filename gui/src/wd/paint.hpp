#pragma once
// The one set of text-and-icon painting helpers of the shell, the shared widgets and the pane
// frame: text and icon glyphs in our fonts at a given pixel size, measured and painted through the
// draw list, labels and cards at the layout cursor, palette colours at a factor, the area's
// enabled state and pixel snapping.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

namespace wd::paint {

// The proportional font baked nearest to `size` (the context's font when none is baked).
ImFont* text_font(float size);
// The icon font nearest to `size`; null when it is not baked.
ImFont* icon_font(float size);

// A code point as UTF-8.
std::string utf8(char32_t codepoint);

// Width of a one-line text in the proportional font at `size`.
float text_width(std::string_view text, float size);
ImVec2 text_size(std::string_view text, float size);
// A one-line text at `pos` (top left), optionally clipped to `clip`.
void text(ImDrawList* draw, ImVec2 pos, ImU32 colour, std::string_view text, float size,
          const ImRect* clip = nullptr);
// A one-line text centred on `centre`.
void text_centred(ImDrawList* draw, ImVec2 centre, ImU32 colour, std::string_view text, float size,
                  const ImRect* clip = nullptr);
// A text centred in `area`: one row where it fits within `margin` of both sides, else wrapped at
// word boundaries into rows that each are centred, so none is cut at the area's edges.
void text_centred_wrapped(ImDrawList* draw, const ImRect& area, ImU32 colour, std::string_view text, float size,
                          float margin = 8.0f);
// A one-line text with its left edge at x and its vertical centre at y.
void text_left_centred(ImDrawList* draw, float x, float y, ImU32 colour, std::string_view text, float size);
// The size of one glyph of the icon font (zero when the icon font is not baked).
ImVec2 icon_size(char32_t codepoint, float size);
// One glyph of the icon font centred on `centre`.
void icon_centred(ImDrawList* draw, ImVec2 centre, ImU32 colour, char32_t codepoint, float size);

// A label that takes its measured size at the layout cursor.
void label(std::string_view text, float size, ImU32 colour);
// The width from the cursor to the right end of what can be seen of the current window (never
// more than the content region): where a text wraps so that every line can be read.
float visible_width();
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
  float stroke_width = 1.0f;
};
void begin_card(const CardStyle& style);
void end_card();

// A palette colour at factor f: its opacity multiplied by f (colours are straight alpha here, so
// (34, 42, 48) at 0.55 is drawn as (34, 42, 48, 140)).
ImU32 at_factor(ImU32 colour, float f);

// Whether the current area takes input (not inside BeginDisabled).
bool area_enabled();

// The drag-only strip of modal windows: an interaction over the current window's content (id
// "__workdeck_title_bar_drag_only") that takes drags starting on empty content, so the window
// moves only by its title bar. Widgets added later take hover and clicks first; the layout
// cursor stays where it was.
void drag_only_title_strip();

// Physical pixels per point of the display.
float pixels_per_point();

// A rectangle outline drawn inside its edge.
void stroke_inside(ImDrawList* draw, const ImRect& r, ImU32 colour, float rounding,
                   float thickness = 1.0f);

}  // namespace wd::paint
