#pragma once
#include <imgui.h>

#include <string>

#include "ink_slate/colour.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// The icon preview of the selection (frame, padding, corner, zoom and pan) with its copy and
// export rows.
void show_icon_preview(InkSlatePanelState& state, InkServices& services, std::string& status);

// The frame, corner and padding rows above the preview. The corner goes up to half the fitted
// art's shorter side; any edit makes the target Custom unless it is Native.
void show_icon_rows(IconPreviewState& icon, ink_slate::Vec2 fitted_art);

// The body of the export background's colour window: the hue ring and saturation/value triangle,
// the swatch with the hex field, the red, green and blue values, the alpha in percent and the
// alpha bar. It edits the background and keeps the custom colour and its hex text equal to it.
void show_icon_colour_window(IconPreviewState& icon);
// The wheel's triple as the window keeps it between frames (none before it was first shown).
const ink_slate::Hsv* icon_colour_picker_hsv();

// The preview's raster sizes for a box of `box` points: the quick one at twice the screen's
// resolution (64..640 per side) and the full one at the zoom's (zoom 1..4, 64..1536 per side);
// the full one is worth making when it is over a quarter wider than the quick one.
struct IconRasterSizes {
  ImVec2 quick, full;
  bool refine = false;
};
IconRasterSizes icon_raster_sizes(ImVec2 box, float pixels_per_point, float zoom);

}  // namespace wd::panels::ink
