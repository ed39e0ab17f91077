/*
 * Keeps a shape's coordinates, sizes and other stored numbers within fixed bounds. One traversal
 * hands each number to a visitor with its bounds and default; the two checks and the clamping pass
 * differ only in their visitor, so they cover the same fields. The design-wide pass goes down
 * through layers, pages and artboards and clamps only shapes that fail the range check.
 */
#include "ink_slate/number_range.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace wd::ink_slate {

namespace {

bool in_range(float v, float lo, float hi) { return v >= lo && v <= hi; }  // false for NaN

// Visits every number of a shape with the range it belongs in and its default; `fix` decides
// whether the visit only looks (returns false to stop) or changes.
template <class Shape, class Visit>
bool each_number(Shape& s, Visit&& visit) {
  // Shape is const for the checks and mutable for clamping, so one walk serves both. A number
  // added to the shape has to be visited here, or neither the checks nor the clamping see it.
  const float M = kMaxCoordinate;
  auto point = [&](auto& p, Vec2 def) { return visit(p.x, -M, M, def.x) && visit(p.y, -M, M, def.y); };
  auto points = [&](auto& list) {
    for (auto& p : list)
      if (!point(p, {})) return false;
    return true;
  };
  if (!visit(s.x, -M, M, 0.0f) || !visit(s.y, -M, M, 0.0f) || !visit(s.w, -M, M, 1.0f) || !visit(s.h, -M, M, 1.0f))
    return false;
  if (!points(s.points)) return false;
  for (auto& h : s.holes)
    if (!points(h)) return false;
  for (auto& r : s.path_rings)
    for (auto& n : r.nodes)
      if (!point(n.pos, {}) || !point(n.hin, {}) || !point(n.hout, {}) || !visit(n.corner_radius, -M, M, 0.0f))
        return false;
  if (!visit(s.stroke_width, 0.0f, kMaxStrokeWidth, 1.5f)) return false;
  for (auto& st : s.fill_stops)
    if (!visit(st.t, 0.0f, 1.0f, 0.0f)) return false;
  if (!point(s.fill_from, {0, 0.5f}) || !point(s.fill_to, {1, 0.5f})) return false;
  if (!visit(s.label_size, 0.0f, kMaxLabelSize, 14.0f)) return false;
  if (!visit(s.rotation, -M, M, 0.0f) || !visit(s.fill_rotation, -M, M, 0.0f)) return false;
  if (s.fill_map) {
    auto& b = *s.fill_map;
    if (!visit(b.x, -M, M, 0.0f) || !visit(b.y, -M, M, 0.0f) || !visit(b.w, -M, M, 1.0f) || !visit(b.h, -M, M, 1.0f))
      return false;
  }
  return true;
}

}  // namespace

float clamp_coordinate(float v, float fallback) {
  // std::clamp would return NaN unchanged, since both of its comparisons are false; an infinity
  // becomes the nearer bound.
  if (std::isnan(v)) return fallback;
  return std::clamp(v, -kMaxCoordinate, kMaxCoordinate);
}

// Bounds are ignored: 2e6 passes here yet fails shape_numbers_in_range.
bool shape_numbers_finite(const ShapeItem& shape) {
  return each_number(shape, [](float v, float, float, float) { return std::isfinite(v); });
}

bool shape_numbers_in_range(const ShapeItem& shape) {
  return each_number(shape, [](float v, float lo, float hi, float) { return in_range(v, lo, hi); });
}

bool clamp_shape_numbers(ShapeItem& shape) {
  bool changed = false;
  each_number(shape, [&](float& v, float lo, float hi, float def) {
    if (in_range(v, lo, hi)) return true;
    // For the stroke width, -3 becomes 0, positive infinity 10000 and NaN 1.5.
    v = std::isnan(v) ? def : std::clamp(v, lo, hi);
    changed = true;
    return true;
  });
  return changed;
}

std::size_t clamp_artboard_numbers(ArtboardItem& artboard) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < artboard.shapes.size(); ++i) {
    // The check reads through a const list, so a shape already in range never reaches the mutable
    // access below.
    const ShapeItem& seen = std::as_const(artboard.shapes)[i];
    if (shape_numbers_in_range(seen)) continue;
    if (clamp_shape_numbers(artboard.shapes[i])) ++n;  // copies only this shape's block
  }
  return n;
}

std::size_t clamp_design_numbers(DesignStore& store) {
  std::size_t n = 0;
  for (auto& l : store.layers)
    for (auto& p : l.pages)
      for (auto& a : p.artboards) n += clamp_artboard_numbers(a);
  return n;
}

}  // namespace wd::ink_slate
