// Moving, scaling, turning and mirroring shapes; keeping rings, points and box in step.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ink_slate/geometry.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {


float min_factor(float f) {
  if (std::fabs(f) < 1e-4f || f == 0) return f < 0 ? -1e-4f : 1e-4f;
  return f;
}

// The anchor stays put and distances from it are multiplied: 30 about 10 with factor 2 gives 50.
Vec2 scale_point(Vec2 p, Vec2 a, float sx, float sy) { return {(p.x - a.x) * sx + a.x, (p.y - a.y) * sy + a.y}; }

// Pins the fill to the present box, so this has to run before the outline changes. An existing map
// is kept.
void set_fill_map_to_box_if_none(ShapeItem& s) {
  if (!s.fill_map) s.fill_map = normalized_box(s);
}

Vec2 rotate_vec(Vec2 v, float a) { return rotate_about(v, {0, 0}, a); }

}  // namespace

void translate_shape(ShapeItem& s, float dx, float dy) {
  s.x += dx;
  s.y += dy;
  Vec2 d{dx, dy};
  for (auto& p : s.points) p = p + d;
  for (auto& h : s.holes)
    for (auto& p : h) p = p + d;
  // Only the position moves; the handles are offsets from their node and stay valid.
  for (auto& r : s.path_rings)
    for (auto& n : r.nodes) n.pos = n.pos + d;
  if (s.kind == ShapeKind::CurveArrow) update_arrow_bounds(s);
  if (s.fill_map) {
    s.fill_map->x += dx;
    s.fill_map->y += dy;
  }
}

void scale_shape(ShapeItem& s, Vec2 a, float sx, float sy) {
  sx = min_factor(sx);
  sy = min_factor(sy);
  for (auto& p : s.points) p = scale_point(p, a, sx, sy);
  for (auto& h : s.holes)
    for (auto& p : h) p = scale_point(p, a, sx, sy);
  Vec2 pos = scale_point({s.x, s.y}, a, sx, sy);
  float w = s.w * sx, h = s.h * sy;
  // A negative factor leaves a negative size, so the corner moves to the other side: x 10 and
  // width 20 mirrored about 0 give x -10 and width -20, then x -30 and width 20.
  if (w < 0) {
    pos.x += w;
    w = -w;
  }
  if (h < 0) {
    pos.y += h;
    h = -h;
  }
  s.x = pos.x;
  s.y = pos.y;
  s.w = fmaxf_(w, 1);
  s.h = fmaxf_(h, 1);
  for (auto& r : s.path_rings)
    for (auto& n : r.nodes) {
      n.pos = scale_point(n.pos, a, sx, sy);
      // Handles are offsets, so they are scaled without the anchor; a mirroring factor flips them
      // as well.
      n.hin = {n.hin.x * sx, n.hin.y * sy};
      n.hout = {n.hout.x * sx, n.hout.y * sy};
    }
  if (s.kind == ShapeKind::CurveArrow) update_arrow_bounds(s);
  if (s.kind == ShapeKind::Number)
    s.stroke_width = clampf(s.stroke_width * std::max(std::fabs(sx), std::fabs(sy)), 0.5f, 48);
  // Unlike the shape's box, the fill map keeps a negative size after mirroring.
  if (s.fill_map) {
    Vec2 fp = scale_point({s.fill_map->x, s.fill_map->y}, a, sx, sy);
    s.fill_map = Box{fp.x, fp.y, s.fill_map->w * sx, s.fill_map->h * sy};
  }
}

// The points of a turned text box lie in turned coordinates while its box is stored unturned. They
// are turned back, scaled together with the box and turned again; scaling them directly would skew
// them against the box.
void scale_shape_with_notch(ShapeItem& s, Vec2 a, float sx, float sy) {
  if (s.kind != ShapeKind::TextBox || !(std::fabs(s.rotation) > 1e-6f) || s.points.empty()) {
    scale_shape(s, a, sx, sy);
    return;
  }
  float rot = s.rotation;
  Vec2 c = box_center(normalized_box(s));
  for (auto& p : s.points) p = rotate_about(p, c, -rot);
  s.rotation = 0;
  scale_shape(s, a, sx, sy);
  s.rotation = rot;
  // Scaling usually shifts the centre, so the points are turned about the new one.
  Vec2 c2 = box_center(normalized_box(s));
  for (auto& p : s.points) p = rotate_about(p, c2, rot);
}

// The map itself stays upright: only its centre goes round, and the angle is added to
// fill_rotation. Without a map, polygons and curve arrows start from their box, while other kinds
// are left alone.
void rotate_fill_map(ShapeItem& s, Vec2 c, float a) {
  Box b;
  if (s.fill_map) {
    b = *s.fill_map;
  } else if (s.kind == ShapeKind::Polygon || s.kind == ShapeKind::CurveArrow) {
    b = normalized_box(s);
  } else {
    return;
  }
  Vec2 ctr = box_center(b);
  if (!(std::fabs(a) < 1e-8f)) ctr = rotate_about(ctr, c, a);
  float w = std::fabs(b.w), h = std::fabs(b.h);
  s.fill_map = Box{ctr.x - w / 2, ctr.y - h / 2, w, h};
  s.fill_rotation += a;
}

void rotate_shape_about(ShapeItem& s, Vec2 c, float a) {
  // Written as a negated comparison so that a NaN angle also returns here.
  if (!(std::fabs(a) >= 1e-8f)) return;
  // The stored box stays upright: its centre goes round the pivot and the angle is added to the
  // shape's rotation.
  if (is_box_kind(s.kind)) {
    Box b = normalized_box(s);
    Vec2 ctr = rotate_about(box_center(b), c, a);
    s.x = ctr.x - b.w / 2;
    s.y = ctr.y - b.h / 2;
    s.w = b.w;
    s.h = b.h;
    s.rotation += a;
    if (s.kind == ShapeKind::TextBox)
      for (auto& p : s.points) p = rotate_about(p, c, a);
    return;
  }
  if (s.kind == ShapeKind::Polygon) {
    // The fill map must be taken from the box before the nodes turn, because the final sync
    // replaces that box with the bounds of the turned outline.
    set_fill_map_to_box_if_none(s);
    normalize_polygon_rings(s);
    for (auto& r : s.path_rings)
      for (auto& n : r.nodes) {
        n.pos = rotate_about(n.pos, c, a);
        // Handles are turned about the origin, since they are offsets and not board positions.
        n.hin = rotate_vec(n.hin, a);
        n.hout = rotate_vec(n.hout, a);
      }
    rotate_fill_map(s, c, a);
    sync_points_from_rings(s);
    return;
  }
  if (s.kind == ShapeKind::CurveArrow) {
    set_fill_map_to_box_if_none(s);
    for (auto& p : s.points) p = rotate_about(p, c, a);
    rotate_fill_map(s, c, a);
    update_arrow_bounds(s);
  }
}

void mirror_shape(ShapeItem& s, Vec2 a, bool horizontal) {
  float sx = horizontal ? -1.0f : 1.0f, sy = horizontal ? 1.0f : -1.0f;
  if (s.kind == ShapeKind::CurveArrow) {
    scale_shape(s, a, sx, sy);
    update_arrow_bounds(s);
    return;
  }
  if (s.kind == ShapeKind::Image) return;
  // Rectangles and ellipses become polygons before scaling, because a mirrored outline needs nodes
  // to work on.
  ensure_path_nodes(s);
  scale_shape(s, a, sx, sy);
  if (s.kind == ShapeKind::Polygon) {
    normalize_polygon_rings(s);
    for (auto& r : s.path_rings) {
      // Mirroring reverses the sense in which a ring runs; reversing its nodes restores it.
      std::reverse(r.nodes.begin(), r.nodes.end());
      // In the reversed order the handle that led into a node leads out of it.
      for (auto& n : r.nodes) std::swap(n.hin, n.hout);
    }
    sync_points_from_rings(s);
  }
}

// Returns true only when nodes were created here. A polygon that already has some, one with too
// few points and the kinds not handled return false.
bool ensure_path_nodes(ShapeItem& s) {
  auto to_polygon = [&](Polyline pts) {
    s.points = pts;
    s.holes.clear();
    s.kind = ShapeKind::Polygon;
    PathRing ring;
    ring.closed = true;
    // A repeated closing point is dropped from the nodes only; the points were copied before and
    // keep it.
    if (pts.size() >= 2 && distance(pts.back(), pts.front()) <= 0.001f) pts.pop_back();
    for (Vec2 p : pts) ring.nodes.push_back(PathNode{p, PathNodeKind::Corner, {}, {}, 0});
    s.path_rings = {std::move(ring)};
    // The new outline already contains the turn, so the angle is handed to the fill and cleared on
    // the shape.
    s.fill_rotation += s.rotation;
    s.rotation = 0;
  };
  switch (s.kind) {
    case ShapeKind::Rect: {
      set_fill_map_to_box_if_none(s);
      auto c = compute_shape_corners(s);
      to_polygon({c.begin(), c.end()});
      return true;
    }
    case ShapeKind::Ellipse: {
      set_fill_map_to_box_if_none(s);
      Box b = normalized_box(s);
      float rx = std::max(b.w / 2, 0.5f), ry = std::max(b.h / 2, 0.5f);
      Vec2 c = box_center(b);
      bool turn = std::fabs(s.rotation) >= 1e-8f;
      Polyline pts;
      // 32 straight-sided corners, 11.25 degrees apart; k = 8 lies at 90 degrees, at (c.x, c.y +
      // ry).
      for (int k = 0; k < 32; ++k) {
        float th = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / 32;
        Vec2 p{c.x + rx * std::cos(th), c.y + ry * std::sin(th)};
        pts.push_back(turn ? rotate_about(p, c, s.rotation) : p);
      }
      to_polygon(std::move(pts));
      return true;
    }
    case ShapeKind::Polygon: {
      for (const auto& r : s.path_rings)
        if (!r.nodes.empty()) return false;
      normalize_polygon_rings(s);
      for (const auto& r : s.path_rings)
        if (!r.nodes.empty()) return true;
      return false;
    }
    default:
      return false;
  }
}

// Rings with nodes take precedence over the points. They are built from points and holes only when
// no ring has a node, so repeated calls do no harm to edited handles.
void normalize_polygon_rings(ShapeItem& s) {
  if (s.kind != ShapeKind::Polygon) return;
  for (const auto& r : s.path_rings)
    if (!r.nodes.empty()) return;
  s.path_rings.clear();
  if (s.points.size() < 3) return;
  auto ring_of = [](const Polyline& pts) {
    PathRing r;
    r.closed = true;
    r.nodes.reserve(pts.size());
    for (Vec2 p : pts) r.nodes.push_back(PathNode{p, PathNodeKind::Corner, {}, {}, 0});
    return r;
  };
  // The outline goes first and the holes after it; sync_points_from_rings relies on this order.
  s.path_rings.push_back(ring_of(s.points));
  for (const auto& h : s.holes)
    if (h.size() > 2) s.path_rings.push_back(ring_of(h));
}

// The opposite direction of normalize_polygon_rings: samples the rings into points and holes, then
// fits the box to them. It must follow each change to the nodes.
void sync_points_from_rings(ShapeItem& s) {
  if (s.kind != ShapeKind::Polygon) return;
  normalize_polygon_rings(s);
  if (s.path_rings.empty()) return;
  std::vector<Polyline> kept;
  for (const auto& r : s.path_rings) {
    Polyline pl = sample_ring_polyline(r, 10);
    // A closed ring needs three points to enclose anything, an open one two.
    if (pl.size() >= (r.closed ? 3u : 2u)) kept.push_back(std::move(pl));
  }
  // With nothing usable the old points and box stay as they were.
  if (kept.empty()) return;
  s.points = std::move(kept[0]);
  s.holes.assign(std::make_move_iterator(kept.begin() + 1), std::make_move_iterator(kept.end()));
  float x0 = s.points[0].x, y0 = s.points[0].y, x1 = x0, y1 = y0;
  auto grow = [&](const Polyline& pl) {
    for (Vec2 p : pl) {
      x0 = fminf_(x0, p.x);
      y0 = fminf_(y0, p.y);
      x1 = fmaxf_(x1, p.x);
      y1 = fmaxf_(y1, p.y);
    }
  };
  grow(s.points);
  for (const auto& h : s.holes) grow(h);
  s.x = x0;
  s.y = y0;
  s.w = fmaxf_(x1 - x0, 1);
  s.h = fmaxf_(y1 - y0, 1);
}

// A curve arrow's box is derived from its points, so it is recomputed after each change to them.
// It covers the sampled curve, the head and the control points.
void update_arrow_bounds(ShapeItem& s) {
  if (s.kind != ShapeKind::CurveArrow) return;
  bool cubic = s.arrow_kind == ArrowKind::Cubic;
  Polyline pts = sample_arrow_curve(cubic, s.points, 24);
  if (auto head = arrow_curve_point_at(cubic, s.points, 1)) {
    Vec2 t = head->point, u = head->direction;
    // Perpendicular to the arrow's direction; the head's two rear corners lie 16 back from the tip
    // and 9.6 to either side.
    Vec2 side{u.y, -u.x};
    pts.push_back(t);
    pts.push_back(t - u * 16 + side * 9.6f);
    pts.push_back(t - u * 16 - side * 9.6f);
  }
  pts.insert(pts.end(), s.points.begin(), s.points.end());
  if (pts.empty()) return;
  float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
  for (Vec2 p : pts) {
    x0 = fminf_(x0, p.x);
    y0 = fminf_(y0, p.y);
    x1 = fmaxf_(x1, p.x);
    y1 = fmaxf_(y1, p.y);
  }
  // Leaves a margin of 2 all round: points from x 5 to 25 give x 3 and width 24.
  s.x = x0 - 2;
  s.y = y0 - 2;
  s.w = fmaxf_(x1 - x0, 1) + 4;
  s.h = fmaxf_(y1 - y0, 1) + 4;
}

}  // namespace wd::ink_slate
