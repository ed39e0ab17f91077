#pragma once
// Small painting helpers of the shared widgets and the pane frame: text in our fonts at a given
// pixel size, palette colours at a factor, the area's enabled state and pixel snapping.
#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

namespace wd::paint {

// The proportional font baked nearest to `size` (the context's font when none is baked).
ImFont* text_font(float size);
// The icon font nearest to `size`; null when it is not baked.
ImFont* icon_font(float size);

// Width of a one-line text in the proportional font at `size`.
float text_width(std::string_view text, float size);
ImVec2 text_size(std::string_view text, float size);
// A one-line text at `pos` (top left), optionally clipped to `clip`.
void text(ImDrawList* draw, ImVec2 pos, ImU32 colour, std::string_view text, float size,
          const ImRect* clip = nullptr);
// A one-line text centred on `centre`.
void text_centred(ImDrawList* draw, ImVec2 centre, ImU32 colour, std::string_view text, float size,
                  const ImRect* clip = nullptr);
// One glyph of the icon font centred on `centre`.
void icon_centred(ImDrawList* draw, ImVec2 centre, ImU32 colour, char32_t codepoint, float size);

// A palette colour at factor f: its opacity multiplied by f (colours are straight alpha here, so
// (34, 42, 48) at 0.55 is drawn as (34, 42, 48, 140)).
ImU32 at_factor(ImU32 colour, float f);

// Whether the current area takes input (not inside BeginDisabled).
bool area_enabled();

// Physical pixels per point of the display.
float pixels_per_point();

// A rectangle outline drawn inside its edge.
void stroke_inside(ImDrawList* draw, const ImRect& r, ImU32 colour, float rounding,
                   float thickness = 1.0f);

}  // namespace wd::paint
