#pragma once
// The canvas's view: its layout (canvas height, ruler band, inner area), the transform between
// artboard pixels and screen points, wheel zoom about the pointer, the grid and tile-line
// colours, ruler ticks, the artboard edge buttons, and the per-frame repair of the current
// artboard's grid.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/texts.hpp"
#include "ink_slate/canvas_state.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// Screen point = origin + artboard point × scale.
struct CanvasView {
  float scale = 1;
  Vec2 origin;
  Vec2 to_screen(Vec2 p) const { return {origin.x + p.x * scale, origin.y + p.y * scale}; }
  Vec2 to_artboard(Vec2 q) const { return {(q.x - origin.x) / scale, (q.y - origin.y) / scale}; }
};

// The fitted view of an artboard of `size` (sides at least 1, non-numbers 1) in `inner`, times
// `zoom`, shifted by `pan`.
CanvasView compute_canvas_view(Vec2 size, const Box& inner, float zoom, Vec2 pan);

inline constexpr float kRulerBand = 14;
// The canvas height for the available height: all of it, so the canvas fits its pane and the pane
// has nothing to scroll (a large screen's pane is filled, a small one's not overrun); at least
// kMinCanvasHeight in a pane smaller than that.
inline constexpr float kMinCanvasHeight = 120;
float canvas_height(float available);
struct CanvasLayout {
  Box rect;   // the canvas
  Box inner;  // where the artboard is fitted
  float band = kRulerBand;
};
CanvasLayout canvas_layout(Vec2 corner, Vec2 size);

inline constexpr float kMinZoom = 0.15f;
inline constexpr float kMaxZoom = 16.0f;
// Wheel zoom: zoom × (1 + 0.0015 d) within 0.15 .. 16 for |d| > 0.1; the pan keeps the artboard
// point under the pointer in place. True when the zoom changed.
bool apply_zoom_scroll(CanvasState& state, float scroll, std::optional<Vec2> pointer, Vec2 inner_centre);

// The grid stroke colour over a background (unmultiplied): dark over light backgrounds.
Rgba grid_stroke_color(Rgba background);
// The tile lines' colour (unmultiplied).
Rgba tile_line_color(Rgba background);

struct RulerTick {
  float pos = 0;  // artboard units
  bool major = false;
};
// Ticks every 100 units below scale 0.35, else every 50; multiples of 100 are major.
std::vector<RulerTick> ruler_ticks(float scale, float extent);

// ---- artboard edge buttons ----

// The side (0 left, 1 right, 2 top, 3 bottom) whose edge the pointer is within 36 points outside
// of (inside the canvas); the nearest wins.
std::optional<std::uint8_t> edge_button_side(const Box& artboard_screen, const Box& canvas, Vec2 pointer);
Vec2 edge_button_centre(const Box& artboard_screen, std::uint8_t side);
// Whether the button on that side removes a tile (Shift held and at least 2 tiles that way).
bool edge_button_removes(const ArtboardItem& artboard, std::uint8_t side, bool shift);
// The tooltip of the button.
std::string edge_button_tip(AppLocale lang, const ArtboardItem& artboard, std::uint8_t side, bool shift);
// The side word ("left", "right", "top", "bottom").
std::string_view side_word(AppLocale lang, std::uint8_t side);

// ---- per-frame artboard repair ----

// Repairs the current artboard's grid (wide single cells split into columns and rows, counts at
// least 1, cells replaced when not positive, size recomputed). True when something changed.
bool normalize_current_grid(DesignState& design);

}  // namespace wd::ink_slate
