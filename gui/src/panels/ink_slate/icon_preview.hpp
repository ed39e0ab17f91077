#pragma once
#include <imgui.h>

#include <string>

#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// The icon preview of the selection (frame, padding, corner, zoom and pan) with its copy and
// export rows.
void show_icon_preview(InkSlatePanelState& state, InkServices& services, std::string& status);

// The frame, corner and padding rows above the preview. The corner goes up to half the fitted
// art's shorter side; any edit makes the target Custom unless it is Native.
void show_icon_rows(IconPreviewState& icon, ink_slate::Vec2 fitted_art);

// The body of the export background's colour window: hue and saturation-value picker, swatch with
// hex field, red, green and blue sliders and the alpha bar. Every change is the background too.
void show_icon_colour_window(IconPreviewState& icon);
// "#" and the red, green and blue channels as two upper-case hex digits each.
std::string icon_colour_hex(const ink_slate::Rgba& colour);
// Reads "#RGB", "#RRGGBB" or "#RRGGBBAA" (the "#" optional); alpha 255 when not given.
std::optional<ink_slate::Rgba> parse_icon_colour_hex(std::string_view text);

// The preview's raster sizes for a box of `box` points: the quick one at twice the screen's
// resolution (64..640 per side) and the full one at the zoom's (zoom 1..4, 64..1536 per side);
// the full one is worth making when it is over a quarter wider than the quick one.
struct IconRasterSizes {
  ImVec2 quick, full;
  bool refine = false;
};
IconRasterSizes icon_raster_sizes(ImVec2 box, float pixels_per_point, float zoom);

}  // namespace wd::panels::ink
