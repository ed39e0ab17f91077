/*
 * Computes the corner points of stars and regular polygons and keeps the shape under edit in step
 * with its settings. The drawing tool and the rebuild share the same two generators, so a drawn
 * shape and its later edits follow one geometry. While `shape_session` is set it holds the centre,
 * radius and shape id, and the canvas state holds the counts, inset and angles. `drag_regular_tip`
 * changes radius and angle and then calls `rebuild_regular_shape`, which writes the outline into
 * the artboard.
 */
#include "ink_slate/canvas_star.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ink_slate/arrange_board.hpp"
#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/model.hpp"

namespace wd::ink_slate {

namespace {

constexpr float kDegToRad = 0.017453292f;

Vec2 on_circle(Vec2 c, float r, float a) { return {c.x + r * std::cos(a), c.y + r * std::sin(a)}; }

}  // namespace

std::vector<Vec2> star_vertices(Vec2 center, float r, std::uint32_t n, float start, float inset) {
  n = std::max<std::uint32_t>(n, 3);
  // `inset` is the inner radius as a share of the outer one, held within 0.05 to 0.95 so the inner
  // corners neither meet at the centre nor reach the outer circle.
  const float inner = std::clamp(inset, 0.05f, 0.95f) * r;
  std::vector<Vec2> out;
  out.reserve(2 * n);
  // Outer and inner corners alternate, half a point apart: n = 5 gives 36° steps and 10 corners,
  // the first an outer tip at `start`. Angles decrease, which runs counter-clockwise on screen as
  // y points down.
  const float step = std::numbers::pi_v<float> / static_cast<float>(n);
  for (std::uint32_t i = 0; i < 2 * n; ++i)
    out.push_back(on_circle(center, i % 2 == 0 ? r : inner, start - static_cast<float>(i) * step));
  return out;
}

std::vector<Vec2> regular_vertices(Vec2 center, float r, std::uint32_t n, float start) {
  n = std::max<std::uint32_t>(n, 3);
  std::vector<Vec2> out;
  out.reserve(n);
  const float step = 2 * std::numbers::pi_v<float> / static_cast<float>(n);
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(on_circle(center, r, start - static_cast<float>(i) * step));
  return out;
}

std::optional<PolarShape> polar_tool_points(bool star, Vec2 center, Vec2 tip, const CanvasState& params, bool snap) {
  const float dx = tip.x - center.x, dy = tip.y - center.y;
  const float r = std::sqrt(dx * dx + dy * dy);
  // Written as a negated comparison so that a NaN radius is refused along with short drags.
  if (!(r >= 3)) return std::nullopt;
  float a = std::atan2(dy, dx) * 57.29578f;
  if (snap) a = std::round(a / 15) * 15;
  PolarShape out;
  // Kept relative to the start angle, because the rebuild adds the two again: start -90 and a =
  // -45 store 45.
  out.rotate_deg = a - params.shape_start_deg;
  out.radius = r;
  const float theta = a * kDegToRad;
  out.points = star ? star_vertices(center, r, params.star_points, theta, params.star_inset)
                    : regular_vertices(center, r, params.polygon_sides, theta);
  return out;
}

std::string regular_shape_name(std::string_view current, bool star, std::uint32_t count) {
  const std::string base = std::to_string(count) + (star ? "-point star" : "-gon");
  // Only a trailing number survives: "5-point star 3" with count 6 becomes "6-point star 3", while
  // "Logo" is replaced by "6-point star".
  const auto blank = current.rfind(' ');
  const std::string_view tail = blank == std::string_view::npos ? current : current.substr(blank + 1);
  const bool digits = std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return base;
  return base + " " + std::string(tail);
}

bool rebuild_regular_shape(CanvasState& st, DesignState& design) {
  if (!st.shape_session) return false;
  const RegularEdit& edit = *st.shape_session;
  const float theta0 = (st.shape_start_deg + st.shape_rotate_deg) * kDegToRad;
  // The generators apply the same minimum, but the name below also uses `n` and must agree with
  // the corners drawn.
  const std::uint32_t n = std::max<std::uint32_t>(edit.is_star ? st.star_points : st.polygon_sides, 3);
  const std::vector<Vec2> vertices = edit.is_star ? star_vertices(edit.center, edit.radius, n, theta0, st.star_inset)
                                                  : regular_vertices(edit.center, edit.radius, n, theta0);
  if (vertices.size() < 3) return false;
  bool repaired = false;
  ArtboardItem* ab = repair_current_artboard(design.store, repaired);
  if (repaired) design.dirty = true;
  if (!ab) return false;
  const std::size_t at = ab->shapes.find_index([&](const ShapeItem& s) { return s.id == edit.shape_id; });
  if (at < ab->shapes.size()) {
    ShapeItem& s = ab->shapes[at];
    // The shape is changed in place, so its id, its place in the stack and any field not assigned
    // here stay as they were.
    s.name = regular_shape_name(s.name, edit.is_star, n);
    // A fresh polygon of the vertices gives the outline, points and box; the rest of the shape stays.
    const ShapeItem outline = new_polygon_shape("", vertices);
    s.path_rings = outline.path_rings;
    s.points = outline.points;
    s.holes = outline.holes;
    s.x = outline.x, s.y = outline.y, s.w = outline.w, s.h = outline.h;
    return true;
  }
  return false;
}

void drop_stale_regular_edit(CanvasState& st, DesignState& design) {
  if (!st.shape_session) return;
  const ArtboardItem* ab = find_current_artboard(static_cast<const DesignStore&>(design.store));
  const std::string& id = st.shape_session->shape_id;
  // Both tests are needed, since a selected id can outlive its shape.
  const bool alive = ab && is_shape_selected(*ab, id) &&
                     std::any_of(ab->shapes.begin(), ab->shapes.end(), [&](const ShapeItem& s) { return s.id == id; });
  if (!alive) finish_shape_session(st, design, false);
}

bool drag_regular_tip(CanvasState& state, DesignState& design, Vec2 p, bool snap) {
  if (!state.shape_session) return false;
  const Vec2 c = state.shape_session->center;
  float a = std::atan2(p.y - c.y, p.x - c.x) * 57.29578f;
  if (snap) a = std::round(a / 15) * 15;
  // Unlike the drawing tool, which refuses a radius under 3, an edit stops at 3 so the shape stays
  // visible. Radius and angle must both be stored before the rebuild reads them.
  state.shape_session->radius = std::max(distance(c, p), 3.0f);
  state.shape_rotate_deg = a - state.shape_start_deg;
  return rebuild_regular_shape(state, design);
}

}  // namespace wd::ink_slate
