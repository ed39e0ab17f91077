#pragma once
// The Star and Regular tools: their vertices, the shape a drag makes, and the live edit that
// keeps the shape adjustable (rebuilt from the tool parameters, renamed by its count) until it
// is finished.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ink_slate/canvas_state.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// 2n points alternating between the outer radius r and clamp(inset, 0.05, 0.95) × r, starting at
// angle `start` (radians) and turning by -π/n each; n at least 3.
std::vector<Vec2> star_vertices(Vec2 center, float r, std::uint32_t n, float start, float inset);
// n points on the circle (n at least 3), starting at `start` and turning by -2π/n each.
std::vector<Vec2> regular_vertices(Vec2 center, float r, std::uint32_t n, float start);

struct PolarShape {
  float rotate_deg = 0;
  float radius = 0;
  std::vector<Vec2> points;
};
// The outline a drag from `center` to `tip` makes with the Star (`star` true) or Regular tool;
// none when the tip is closer than 3. The first vertex points at the tip (15° steps with `snap`).
std::optional<PolarShape> polar_tool_points(bool star, Vec2 center, Vec2 tip, const CanvasState& params, bool snap);

// "{}-point star" / "{}-gon" with the count, keeping a trailing number of the current name.
std::string regular_shape_name(std::string_view current, bool star, std::uint32_t count);
// Rebuilds the live-edit shape from the tool parameters (outline, box and name). False when no
// live edit or no such shape exists.
bool rebuild_regular_shape(CanvasState& state, DesignState& design);
// The live edit's tip dragged to `pointer`: the first vertex turns to it (15° steps with `snap`)
// and the radius follows, never under 3; the shape is rebuilt. False without a live edit or shape.
bool drag_regular_tip(CanvasState& state, DesignState& design, Vec2 pointer, bool snap);
// Ends a live edit whose shape is gone or no longer selected (its fill goes back).
void drop_stale_regular_edit(CanvasState& state, DesignState& design);

}  // namespace wd::ink_slate
