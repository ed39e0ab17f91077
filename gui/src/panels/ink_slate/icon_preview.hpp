#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "ink_slate/colour.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// The icon preview of the selection (frame, padding, corner, zoom and pan) with its copy and
// export rows.
void show_icon_preview(InkSlatePanelState& state, InkServices& services, std::string& status);

// The frame, corner and padding rows above the preview, for a selection of `content` size (each
// side at least 1). An edit of the frame, the corner or the padding makes the target Custom
// unless it is Native, where the frame follows the selection and cannot be edited.
void show_icon_rows(IconPreviewState& icon, ink_slate::Vec2 content);
void show_icon_frame_row(IconPreviewState& icon);
void show_icon_corner_row(IconPreviewState& icon, ink_slate::Vec2 content);
void show_icon_padding_row(IconPreviewState& icon);
// The largest corner radius: half the shorter side of the content fitted into the padded frame,
// at least 1.
float icon_corner_max(const IconPreviewState& icon, ink_slate::Vec2 content);
// "Export SVG" and "Export…": the export background window opens for that export.
void show_icon_export_buttons(InkSlatePanelState& state);

// The body of the export background's colour window: the hue ring and saturation/value triangle,
// the swatch with the hex field, the red, green and blue values, the alpha in percent and the
// alpha bar. It edits the background and keeps the custom colour and its hex text equal to it.
void show_icon_colour_window(IconPreviewState& icon);
// The wheel's triple as the window keeps it between frames (none before it was first shown).
const ink_slate::Hsv* icon_colour_picker_hsv();
// Where the last frame drew the export background's swatch, the colour window's opener (tests).
ImRect icon_background_swatch();

// The preview's raster sizes for a box of `box` points: the quick one at twice the screen's
// resolution (64..640 per side) and the full one at the zoom's (zoom 1..4, 64..1536 per side);
// the full one is worth making when it is over a quarter wider than the quick one.
struct IconRasterSizes {
  ImVec2 quick, full;
  bool refine = false;
};
IconRasterSizes icon_raster_sizes(ImVec2 box, float pixels_per_point, float zoom);
// Whether the veil outside the art area (screen rectangle, corner radius) leaves nothing of the
// preview box to darken.
bool veil_is_empty(ImVec2 box_min, ImVec2 box_max, ImVec2 art_min, ImVec2 art_max, float radius);

}  // namespace wd::panels::ink
