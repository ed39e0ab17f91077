// Shape geometry: corners, bounds, outlines, hit tests, area, perimeter, fill polygons.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>
#include <numbers>

#include "ink_slate/geometry.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {



// Projects p onto the line through a and b and clamps the parameter to 0..1, so past an end the
// distance is to that end. With a = (0, 0), b = (10, 0) and p = (13, 4), t is 1.3, clamped to 1,
// and the answer is 5. Ends closer than about 1e-4 count as one point, which keeps the division
// away from zero.
float segment_distance(Vec2 p, Vec2 a, Vec2 b) {
  Vec2 ab = b - a;
  float l2 = length_sq(ab);
  if (l2 < 1e-8f) return distance(p, a);
  float t = std::clamp(dot(p - a, ab) / l2, 0.0f, 1.0f);
  // std::clamp hands a NaN through, since its comparisons are false; the start of the segment is
  // taken then.
  if (std::isnan(t)) t = 0;
  return distance(p, a + ab * t);
}

// `best` is a running minimum, so a caller can thread it through several polylines, starting from
// INFINITY. An empty polyline leaves it as it was, and the last point is not joined to the first.
float polyline_distance(const Polyline& pts, Vec2 p, float best) {
  if (pts.size() == 1) return std::min(best, distance(p, pts[0]));
  for (std::size_t i = 1; i < pts.size(); ++i) best = std::min(best, segment_distance(p, pts[i - 1], pts[i]));
  return best;
}

// The index wraps, so the edge from the last point back to the first is counted. Two points 5
// apart therefore give 10, the way there and back.
float closed_length(const Polyline& pts) {
  if (pts.size() < 2) return 0;
  float sum = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) sum += distance(pts[i], pts[(i + 1) % pts.size()]);
  return sum;
}

// The inverse of box_perimeter_position: s runs from the top left corner along the top, down the
// right side, back along the bottom and up the left side. In a 10 × 4 box s = 12 is 2 down the
// right side; s = -1 wraps to 27, which is 1 below the top on the left side. The floor of 1 on P
// keeps fmod from dividing by zero for an empty box.
Vec2 perimeter_point(const Box& b, float s) {
  float W = b.w, H = b.h;
  float P = std::max(2 * (W + H), 1.0f);
  s = std::fmod(s, P);
  if (s < 0) s += P;
  if (s <= W) return {b.x + s, b.y};
  if (s <= W + H) return {b.x + W, b.y + s - W};
  if (s <= 2 * W + H) return {b.x + W - (s - W - H), b.y + H};
  return {b.x, b.y + H - (s - 2 * W - H)};
}

// Needs at least three points in the shape, which the caller checks: the first and third are the
// ends of the notch's base, the second its tip. All the work is done in the frame of the unturned
// box, and the result stays in that frame, so compute_shape_outline turns it afterwards.
Polyline speech_bubble_outline(const ShapeItem& s, const Box& box) {
  Vec2 c = box_center(box);
  auto local = [&](Vec2 p) { return std::fabs(s.rotation) >= 1e-8f ? rotate_about(p, c, -s.rotation) : p; };
  Vec2 q0 = local(s.points[0]), tip = local(s.points[1]), q2 = local(s.points[2]);
  Vec2 A = snap_to_box_edge(box, q0), B = snap_to_box_edge(box, q2);
  float fa = box_perimeter_position(box, A), fb = box_perimeter_position(box, B);
  float W = box.w, H = box.h;
  float P = std::max(2 * (W + H), 1.0f);
  // The way from A to B in the direction of growing position, wrapped into 0..P. When it is more
  // than half the perimeter the ends change places, so the notch replaces the shorter stretch of
  // the box and the rest of the outline runs the longer way round.
  float d = std::fmod(fb - fa, P);
  if (d < 0) d += P;
  if (d > P / 2) {
    std::swap(A, B);
    std::swap(fa, fb);
  }
  Polyline raw{A, tip, B};
  // The corners strictly between B and A, walking on from B, complete the outline; the 0.001 at
  // both ends leaves out a corner that coincides with A or B. In a 10 × 4 box with A at 2 and B at
  // 6 the walk covers 6 to 30.
  float lo = fb + 0.001f;
  float hi = fa <= fb + 0.001f ? fa + P : fa;
  hi -= 0.001f;
  const float corners[4] = {0, W, W + H, 2 * W + H};
  // The walk may pass the top left corner, where positions start again at 0, so a second lap is
  // tried. For the walk from 6 to 30 the first lap gives 10, 14 and 24, and the second gives 28,
  // the top left corner.
  for (int lap = 0; lap < 2; ++lap)
    for (float cpos : corners) {
      float v = cpos + lap * P;
      if (v > lo && v < hi) raw.push_back(perimeter_point(box, v));
    }
  Polyline out;
  // Neighbours closer than 0.05 are merged, as when the tip lies on the edge next to a base end.
  for (Vec2 p : raw)
    if (out.empty() || distance(p, out.back()) >= 0.05f) out.push_back(p);
  // A notch so degenerate that fewer than three points remain gives way to the plain box.
  if (out.size() > 2) return out;
  return {{box.x, box.y}, {box.x + W, box.y}, {box.x + W, box.y + H}, {box.x, box.y + H}};
}

}  // namespace

// The area is signed: with y pointing down, the square (0, 0), (2, 0), (2, 2), (0, 2) gives +4 and
// the reverse order -4. Callers that want a size take the absolute value. The products are summed
// in double because they can nearly cancel far from the origin.
float shoelace_area(const Polyline& poly) {
  if (poly.size() < 3) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Vec2& a = poly[i];
    const Vec2& b = poly[(i + 1) % poly.size()];
    sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return static_cast<float>(sum * 0.5);
}

namespace {

// Whether the ray from p towards +x crosses the edge pi..pj (the even-odd test's one step).
inline bool ray_crosses(Vec2 pi, Vec2 pj, Vec2 p) {
  // Comparing both ends with the same strict `<` gives a vertex shared by two edges to one side
  // only, so a ray through it is not counted twice where the outline passes on, and a horizontal
  // edge never crosses. The small constant in the divisor also stands in the slope
  // points_in_polygon_along computes; the two must stay equal for their answers to agree.
  return (p.y < pi.y) != (p.y < pj.y) && p.x < (p.y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y + 1.1920929e-7f) + pi.x;
}

// The sample indices m in [0, last] whose t = m / last has lo <= f0 + f1 * t <= hi, as a range
// [first, end) (empty when first >= end).
std::pair<long, long> indices_where(double f0, double f1, double lo, double hi, long last) {
  double t0, t1;
  // A constant value holds for all samples or for none.
  if (f1 == 0) {
    if (f0 < lo || f0 > hi) return {0, 0};
    t0 = 0, t1 = 1;
  } else {
    t0 = (lo - f0) / f1, t1 = (hi - f0) / f1;
    if (t0 > t1) std::swap(t0, t1);
  }
  const double n = double(last);
  // The limits -1 and 2 lie outside 0..1, so they change no end within the samples, but they turn
  // an infinite `hi` into a finite index before the cast. For f0 = 0, f1 = 10, lo = 3, hi = 7 and
  // last = 10 the result is [3, 8).
  const double a = std::ceil(std::max(t0, -1.0) * n), b = std::floor(std::min(t1, 2.0) * n);
  const long first = long(std::max(a, 0.0)), end = long(std::min(b, n)) + 1;
  return {first, std::max(first, end)};
}

}  // namespace

// Even-odd test: every crossed edge flips the answer. j trails i by one, starting at the last
// point, so the closing edge is the first one tested. For an empty polygon the loop never runs and
// the answer is false.
bool point_in_polygon(const Polyline& poly, Vec2 p) {
  bool inside = false;
  const std::size_t n = poly.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++)
    if (ray_crosses(poly[i], poly[j], p)) inside = !inside;
  return inside;
}

// Each edge toggles the answer of the samples whose ray crosses it. Along the line of samples
// that set is a run: the samples in the edge's band of rows (lo <= y < hi) left of the edge's
// line. The run's ends are found from the line through the first and last samples; a sample
// within the margin of an end (the samples' distance from that line, and some rounding) is asked
// of the edge itself, so every answer is the one point_in_polygon gives.
std::vector<char> points_in_polygon_along(const Polyline& poly, const std::vector<Vec2>& points) {
  const std::size_t count = points.size();
  std::vector<char> inside(count, 0);
  if (count == 0 || poly.size() < 3) {
    for (std::size_t m = 0; m < count; ++m) inside[m] = point_in_polygon(poly, points[m]);
    return inside;
  }
  const long last = long(count) - 1;
  const double ax = points.front().x, ay = points.front().y;
  const double dx = double(points.back().x) - ax, dy = double(points.back().y) - ay;
  double off = 0, scale = 1;
  bool finite = true;
  // `off` becomes the largest distance, per axis, between a sample and its evenly spaced place on
  // the line from first to last. Samples that are unevenly spaced thus only widen the margins and
  // cost speed, not correctness. `finite` is kept apart because std::max can drop a NaN.
  for (long m = 0; m <= last; ++m) {
    const Vec2 q = points[std::size_t(m)];
    const double t = last > 0 ? double(m) / double(last) : 0;
    off = std::max({off, std::fabs(q.x - (ax + dx * t)), std::fabs(q.y - (ay + dy * t))});
    scale = std::max({scale, double(std::fabs(q.x)), double(std::fabs(q.y))});
    finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
  }
  for (Vec2 p : poly) {
    scale = std::max({scale, double(std::fabs(p.x)), double(std::fabs(p.y))});
    finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
  }
  // Too few samples to gain from runs, or numbers the margins can't be built on: each sample is
  // tested by itself.
  if (!finite || !std::isfinite(off) || count < 4) {
    for (std::size_t m = 0; m < count; ++m) inside[m] = point_in_polygon(poly, points[m]);
    return inside;
  }
  // Toggles: a run [a, b) is flipped by flipping a and b, the answers being the running sum.
  std::vector<char> flip(count + 1, 0);
  // Overlapping runs cancel through the xor. With 5 samples, [1, 4) and [3, 5) set flips at 1, 3,
  // 4 and 5, and the running result is 0, 1, 1, 0, 1: sample 3 was crossed twice. The extra slot
  // at `count` takes the end of a run that reaches the last sample.
  auto flip_run = [&](long a, long b) {
    if (a < b) flip[std::size_t(a)] ^= 1, flip[std::size_t(b)] ^= 1;
  };
  const double rows_margin = off + 1e-9 * scale;
  const double rounding = 1e-5 * scale;
  const std::size_t n = poly.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Vec2 pi = poly[i], pj = poly[j];
    if (pi.y == pj.y) continue;  // no row lies in its band
    auto exact = [&](long a, long b) {
      for (long m = a; m < b; ++m)
        if (ray_crosses(pi, pj, points[std::size_t(m)])) flip_run(m, m + 1);
    };
    const double lo = std::min(pi.y, pj.y), hi = std::max(pi.y, pj.y);
    // [wa, wb) is widened so that no sample outside it can lie in the edge's rows; [ca, cb) is
    // narrowed so that those inside it surely do. Only the samples between the two need the exact
    // test for rows.
    const auto [wa, wb] = indices_where(ay, dy, lo - 2 * rows_margin, hi + 2 * rows_margin, last);
    if (wa >= wb) continue;
    auto [ca, cb] = indices_where(ay, dy, lo + rows_margin, hi - rows_margin, last);
    // An edge too low for a sure middle sends the whole wide range through `exact`: with ca = cb =
    // wb the first call covers it and the second is empty.
    if (hi - lo <= 2 * rows_margin || ca >= cb) ca = cb = wb;
    ca = std::clamp(ca, wa, wb), cb = std::clamp(cb, ca, wb);
    exact(wa, ca), exact(cb, wb);  // near the band's rows
    if (ca >= cb) continue;
    // Within the band: left of the edge where its x at the sample's row exceeds the sample's x.
    const double k = (double(pj.x) - pi.x) / (double(pj.y) - pi.y + 1.1920929e-7);
    // On a nearly horizontal edge a tiny error in y moves x a long way, so a margin would be of no
    // use.
    if (!std::isfinite(k) || std::fabs(k) > 1e6) {
      exact(ca, cb);
      continue;
    }
    // s0 + s1 * t is the edge's x at the sample's row minus the sample's x; it is positive where
    // the ray towards +x meets the edge. The margin counts the sample's offset once for x and,
    // multiplied by the slope, once for y.
    const double s0 = (ay - pi.y) * k + pi.x - ax, s1 = dy * k - dx;
    const double margin = off * (1 + std::fabs(k)) + rounding;
    // [ua, ub) holds the doubtful samples and [ta, tb) the sure ones. The doubtful range reaches
    // to twice the margin while the sure one begins at one margin, so they overlap and no sample
    // falls between them.
    auto [ua, ub] = indices_where(s0, s1, -2 * margin, 2 * margin, last);
    auto [ta, tb] = indices_where(s0, s1, margin, std::numeric_limits<double>::infinity(), last);
    ua = std::clamp(ua, ca, cb), ub = std::clamp(ub, ua, cb);
    ta = std::clamp(ta, ca, cb), tb = std::clamp(tb, ta, cb);
    // A sample in both ranges would be flipped twice and cancel out, so the sure run is cut back.
    // With last = 10, s0 = -5, s1 = 10 and margin 0.5, the doubtful range is [4, 7) and the sure
    // one [6, 11), which becomes [7, 11).
    if (ua < ub && ta < ub && tb > ua) {  // the sure run stops where the doubtful one starts
      if (ta < ua) tb = ua;
      else ta = std::min(ub, tb);
    }
    flip_run(ta, tb);
    exact(ua, ub);
  }
  char at = 0;
  for (std::size_t m = 0; m < count; ++m) inside[m] = at ^= flip[m];
  return inside;
}

// Gives the answers shape_hit_test would give sample by sample. Only a polygon without open rings
// takes the fast way, and its conditions must match those of the Polygon case there, including the
// holes of fewer than three points being ignored.
std::vector<char> shape_hit_test_along(const ShapeItem& s, const std::vector<Vec2>& points) {
  const bool all_closed =
      std::all_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return r.closed; });
  if (s.kind == ShapeKind::Polygon && all_closed && s.points.size() >= 3) {
    std::vector<char> in = points_in_polygon_along(s.points, points);
    for (const auto& hole : s.holes) {
      if (hole.size() < 3) continue;
      const std::vector<char> in_hole = points_in_polygon_along(hole, points);
      for (std::size_t m = 0; m < in.size(); ++m) in[m] = in[m] && !in_hole[m];
    }
    return in;
  }
  std::vector<char> in(points.size());
  for (std::size_t m = 0; m < points.size(); ++m) in[m] = shape_hit_test(s, points[m]);
  return in;
}

// The order is top left, top right, bottom right, bottom left of the unturned box, and turning
// keeps it.
std::array<Vec2, 4> compute_shape_corners(const ShapeItem& s) {
  Box b = normalized_box(s);
  std::array<Vec2, 4> c{Vec2{b.x, b.y}, Vec2{b.x + b.w, b.y}, Vec2{b.x + b.w, b.y + b.h},
                        Vec2{b.x, b.y + b.h}};
  if (std::fabs(s.rotation) >= 1e-8f) {
    Vec2 ctr = box_center(b);
    for (auto& p : c) p = rotate_about(p, ctr, s.rotation);
  }
  return c;
}

Box compute_shape_bounds(const ShapeItem& s) {
  // A speech bubble's notch reaches out of its box: the bounds hold all of its outline.
  if (s.kind == ShapeKind::TextBox && s.points.size() >= 3) {
    const Polyline outline = compute_shape_outline(s);
    const Box b = normalized_box(s);
    float x0 = b.x, y0 = b.y, x1 = b.x + b.w, y1 = b.y + b.h;
    // The corners of the unturned box may stick out of the turned outline, so a turned bubble
    // starts from an empty range and grows by its outline alone.
    if (std::fabs(s.rotation) > 1e-6f) x0 = y0 = INFINITY, x1 = y1 = -INFINITY;
    for (Vec2 p : outline) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      x0 = fminf_(x0, p.x), y0 = fminf_(y0, p.y), x1 = fmaxf_(x1, p.x), y1 = fmaxf_(y1, p.y);
    }
    // When no outline point was finite the range is still empty and the plain box is returned.
    // Otherwise each side is at least 1.
    if (x0 <= x1 && y0 <= y1) return {x0, y0, fmaxf_(x1 - x0, 1), fmaxf_(y1 - y0, 1)};
    return b;
  }
  if (is_box_kind(s.kind) && std::fabs(s.rotation) > 1e-6f) {
    auto c = compute_shape_corners(s);
    float x0 = c[0].x, y0 = c[0].y, x1 = c[0].x, y1 = c[0].y;
    for (auto& p : c) {
      x0 = fminf_(x0, p.x);
      y0 = fminf_(y0, p.y);
      x1 = fmaxf_(x1, p.x);
      y1 = fmaxf_(y1, p.y);
    }
    return {x0, y0, fmaxf_(x1 - x0, 1), fmaxf_(y1 - y0, 1)};
  }
  return normalized_box(s);
}

// The result is already turned into world position, so callers compare it with untransformed
// points.
Polyline compute_shape_outline(const ShapeItem& s) {
  Box b = normalized_box(s);
  if (s.kind == ShapeKind::TextBox && s.points.size() >= 3) {
    Polyline out = speech_bubble_outline(s, b);
    if (std::fabs(s.rotation) > 1e-6f)
      for (auto& p : out) p = rotate_about(p, box_center(b), s.rotation);
    return out;
  }
  Polyline out{{b.x, b.y}, {b.x + b.w, b.y}, {b.x + b.w, b.y + b.h}, {b.x, b.y + b.h}};
  if (std::fabs(s.rotation) > 1e-6f)
    for (auto& p : out) p = rotate_about(p, box_center(b), s.rotation);
  return out;
}

// A point well inside moves straight to the nearest edge; any other is clamped, which puts an
// outside point on the border. In the box from (0, 0) to (10, 4), (3, 1) goes to (3, 0) and (12,
// 5) to (10, 4). Equal distances are settled in the order left, right, top, bottom.
Vec2 snap_to_box_edge(const Box& b, Vec2 p) {
  float left = b.x, top = b.y, right = b.x + b.w, bottom = b.y + b.h;
  float dl = p.x - left, dr = right - p.x, dt = p.y - top, db = bottom - p.y;
  if (dl > 0.001f && dr > 0.001f && dt > 0.001f && db > 0.001f) {
    float m = std::min({dl, dr, dt, db});
    if (m == dl) return {left, p.y};
    if (m == dr) return {right, p.y};
    if (m == dt) return {p.x, top};
    return {p.x, bottom};
  }
  return {std::clamp(p.x, left, right), std::clamp(p.y, top, bottom)};
}

// Measures the same way round as perimeter_point. A point counts as on an edge within 2% of the
// shorter side, at least 0.8, and the order of the tests decides at corners: in a 10 × 4 box the
// top right corner is 10 by the top edge. Whatever is near none of the first three edges is placed
// on the left side, so (0, 1) gives 24 + 3 = 27.
float box_perimeter_position(const Box& b, Vec2 p) {
  float W = b.w, H = b.h;
  float left = b.x, top = b.y, right = b.x + W, bottom = b.y + H;
  float e = std::max(0.02f * std::min(W, H), 0.8f);
  float mx = std::clamp(p.x, left, right), my = std::clamp(p.y, top, bottom);
  if (std::fabs(p.y - top) <= e) return std::clamp(mx - left, 0.0f, W);
  if (std::fabs(p.x - right) <= e) return W + std::clamp(my - top, 0.0f, H);
  if (std::fabs(p.y - bottom) <= e) return W + H + std::clamp(right - mx, 0.0f, W);
  return 2 * W + H + std::clamp(bottom - my, 0.0f, H);
}

// Turns the point back about the box's centre, so that a turned shape can be tested against its
// upright box; to_world is the opposite turn.
Vec2 to_shape_local(const ShapeItem& s, Vec2 p) {
  if (std::fabs(s.rotation) < 1e-8f) return p;
  return rotate_about(p, box_center(normalized_box(s)), -s.rotation);
}

Vec2 to_world(const ShapeItem& s, Vec2 p) {
  if (std::fabs(s.rotation) < 1e-8f) return p;
  return rotate_about(p, box_center(normalized_box(s)), s.rotation);
}

bool shape_hit_test(const ShapeItem& s, Vec2 p) {
  Box b = normalized_box(s);
  switch (s.kind) {
    case ShapeKind::Rect:
    case ShapeKind::Image: {
      Vec2 q = to_shape_local(s, p);
      return q.x >= b.x && q.x <= b.x + b.w && q.y >= b.y && q.y <= b.y + b.h;
    }
    case ShapeKind::Ellipse:
    case ShapeKind::Number: {
      Vec2 q = to_shape_local(s, p);
      Vec2 c = box_center(b);
      // The floor on the radii avoids a division by zero for a flat ellipse.
      float rx = std::max(b.w / 2, 0.001f), ry = std::max(b.h / 2, 0.001f);
      float dx = (q.x - c.x) / rx, dy = (q.y - c.y) / ry;
      return dx * dx + dy * dy <= 1;
    }
    case ShapeKind::Polygon: {
      bool all_closed = std::all_of(s.path_rings.begin(), s.path_rings.end(),
                                    [](const PathRing& r) { return r.closed; });
      if (all_closed && s.points.size() >= 3) {
        if (!point_in_polygon(s.points, p)) return false;
        for (const auto& hole : s.holes)
          if (hole.size() >= 3 && point_in_polygon(hole, p)) return false;
        return true;
      }
      // With any ring open there is no inside to hit, so the distance to the nearest line decides,
      // closed rings included. A stroke 6 wide is hit up to 3 + 8 = 11 away.
      float best = INFINITY;
      if (!s.path_rings.empty()) {
        for (const auto& r : s.path_rings) best = polyline_distance(sample_ring_polyline(r, 8), p, best);
      } else {
        best = polyline_distance(s.points, p, best);
      }
      return best <= std::max(s.stroke_width / 2 + 8, 8.0f);
    }
    case ShapeKind::CurveArrow: {
      Polyline curve = sample_arrow_curve(s.arrow_kind == ArrowKind::Cubic, s.points, 32);
      return polyline_distance(curve, p, INFINITY) <= 8;
    }
    case ShapeKind::TextBox:
      // The outline is turned already, so p is tested as it is.
      return point_in_polygon(compute_shape_outline(s), p);
  }
  return false;
}

float compute_shape_area(const ShapeItem& s) {
  Box b = normalized_box(s);
  switch (s.kind) {
    case ShapeKind::Rect:
    case ShapeKind::Image:
      return b.w * b.h;
    case ShapeKind::Ellipse:
    case ShapeKind::Number:
      return kPi * (b.w / 2) * (b.h / 2);
    case ShapeKind::Polygon: {
      // Absolute values make the direction of each ring irrelevant. Holes that overlap are
      // subtracted more than once, and the floor at 0 keeps the result from going negative.
      float a = std::fabs(shoelace_area(s.points));
      for (const auto& h : s.holes)
        if (h.size() >= 3) a -= std::fabs(shoelace_area(h));
      return std::max(a, 0.0f);
    }
    case ShapeKind::CurveArrow:
      return 0;
    case ShapeKind::TextBox:
      return std::fabs(shoelace_area(compute_shape_outline(s)));
  }
  return 0;
}

float compute_shape_perimeter(const ShapeItem& s) {
  Box b = normalized_box(s);
  switch (s.kind) {
    case ShapeKind::Rect:
    case ShapeKind::Image:
      return 2 * (b.w + b.h);
    case ShapeKind::Ellipse:
    case ShapeKind::Number: {
      float a = b.w / 2, bb = b.h / 2;
      float c = (a - bb) / (a + bb);
      // Ramanujan's approximation of an ellipse's perimeter. For a circle c is 0, the last factor
      // is 1 and the result is exactly 2πr.
      return kPi * (a + bb) * (1 + 3 * c * c / (10 + std::sqrt(4 - 3 * c * c)));
    }
    case ShapeKind::Polygon:
      // Holes add nothing, and the closing edge is counted even when the shape's rings are open.
      return closed_length(s.points);
    case ShapeKind::CurveArrow: {
      Polyline c = sample_arrow_curve(s.arrow_kind == ArrowKind::Cubic, s.points, 24);
      float sum = 0;
      for (std::size_t i = 1; i < c.size(); ++i) sum += distance(c[i - 1], c[i]);
      return sum;
    }
    case ShapeKind::TextBox:
      return closed_length(compute_shape_outline(s));
  }
  return 0;
}

namespace {

// `n` points on the ellipse in the shape's box, turned with the shape, the first at angle 0.
Polyline ellipse_ring(const ShapeItem& s, int n) {
  const Box b = normalized_box(s);
  const Vec2 c = box_center(b);
  Polyline out;
  out.reserve(static_cast<std::size_t>(n));
  const bool turn = std::fabs(s.rotation) >= 1e-8f;
  for (int k = 0; k < n; ++k) {
    float th = 2 * kPi * static_cast<float>(k) / static_cast<float>(n);
    Vec2 p{c.x + b.w / 2 * std::cos(th), c.y + b.h / 2 * std::sin(th)};
    out.push_back(turn ? rotate_about(p, c, s.rotation) : p);
  }
  return out;
}

}  // namespace

int ellipse_points_for_pixels(float radius_px) {
  // A chord of angle a lies r (1 - cos(a / 2)) inside the curve at its middle.
  constexpr float kDeviation = 0.05f;
  // Written as a negation so that NaN lands here too.
  if (!(radius_px > kDeviation)) return 24;
  // Solving the deviation for the angle gives a = 2 acos(1 - d / r), and the count is the full
  // turn divided by it. A radius of 100 gives about 99.3, so 100 points. From a radius of roughly
  // 660 pixels the cap of 256 takes over and the deviation exceeds 0.05.
  const double steps = std::ceil(2 * std::numbers::pi / (2 * std::acos(1.0 - double(kDeviation) / radius_px)));
  return static_cast<int>(std::clamp(steps, 24.0, 256.0));
}

// Ellipses are divided by their size on screen, using the larger radius; without a usable scale,
// and for other kinds, the tolerance decides.
std::optional<FillPolygons> shape_fill_polygons_at(const ShapeItem& s, float tolerance, float pixels_per_unit) {
  if ((s.kind == ShapeKind::Ellipse || s.kind == ShapeKind::Number) && pixels_per_unit > 0 &&
      std::isfinite(pixels_per_unit)) {
    const Box b = normalized_box(s);
    const float r = std::max(b.w, b.h) / 2 * pixels_per_unit;
    return FillPolygons{ellipse_ring(s, ellipse_points_for_pixels(r)), {}};
  }
  return shape_fill_polygons(s, tolerance);
}

bool has_open_ring(const ShapeItem& s) {
  return std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return !r.closed; });
}

std::optional<FillPolygons> shape_fill_polygons(const ShapeItem& s, float tolerance) {
  Box b = normalized_box(s);
  switch (s.kind) {
    case ShapeKind::Rect: {
      auto c = compute_shape_corners(s);
      return FillPolygons{{c.begin(), c.end()}, {}};
    }
    case ShapeKind::Ellipse:
    case ShapeKind::Number: {
      float r = std::max(b.w, b.h) / 2;
      // One point per `tolerance` of circumference: a radius of 20 at tolerance 1 gives 126. A NaN
      // would pass through the clamp into the integer cast, so it is replaced by 48.
      float steps = std::round(r * 2 * kPi / std::max(tolerance, 0.08f));
      int n = static_cast<int>(std::clamp(std::isnan(steps) ? 48.0f : steps, 48.0f, 256.0f));
      return FillPolygons{ellipse_ring(s, n), {}};
    }
    case ShapeKind::Polygon: {
      if (has_open_ring(s)) return std::nullopt;
      // Rings that flatten to two points or fewer are dropped first, so the first ring that
      // survives is the outline even if it was not the first in the list. Only when none survives
      // are the stored points used.
      std::vector<Polyline> counted;
      for (const auto& r : s.path_rings) {
        Polyline pl = flatten_ring(r, tolerance);
        if (pl.size() > 2) counted.push_back(std::move(pl));
      }
      if (!counted.empty()) {
        FillPolygons f;
        f.outline = std::move(counted[0]);
        for (std::size_t i = 1; i < counted.size(); ++i) f.holes.push_back(std::move(counted[i]));
        return f;
      }
      if (s.points.size() >= 3) return FillPolygons{s.points, s.holes};
      return std::nullopt;
    }
    case ShapeKind::Image:
    case ShapeKind::CurveArrow:
      return std::nullopt;
    case ShapeKind::TextBox: {
      Polyline o = compute_shape_outline(s);
      if (o.size() > 2) return FillPolygons{std::move(o), {}};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Vec2 fill_rotate_point(const ShapeItem& s, Vec2 p) {
  float a = fill_angle(s);
  if (std::fabs(a) < 1e-8f) return p;
  return rotate_about(p, box_center(fill_box(s)), a);
}

// Besides numbers, a polygon qualifies when all its rings are open and it has either one ring of
// three nodes or two rings of two nodes each.
bool is_mark_shape(const ShapeItem& s) {
  if (s.kind == ShapeKind::Number) return true;
  if (s.kind != ShapeKind::Polygon || s.path_rings.empty()) return false;
  for (const auto& r : s.path_rings)
    if (r.closed) return false;
  if (s.path_rings.size() == 1) return s.path_rings[0].nodes.size() == 3;
  if (s.path_rings.size() == 2)
    return s.path_rings[0].nodes.size() == 2 && s.path_rings[1].nodes.size() == 2;
  return false;
}

// Returns the move for each box, in input order, that makes the gaps equal. The box that starts
// first and the one that ends last stay put. For widths of 10 starting at 0, 12 and 50 the gap is
// (60 - 30) / 2 = 15, so the middle box goes to 25, a move of 13.
std::vector<Vec2> distribute_offsets(const std::vector<Box>& boxes, bool horizontal) {
  std::vector<Vec2> out(boxes.size(), Vec2{});
  if (boxes.size() < 3) return out;
  auto start = [&](std::size_t i) { return horizontal ? boxes[i].x : boxes[i].y; };
  auto size = [&](std::size_t i) { return horizontal ? boxes[i].w : boxes[i].h; };
  std::size_t first = 0, last = 0;
  for (std::size_t i = 1; i < boxes.size(); ++i) {
    if (start(i) < start(first)) first = i;
    if (start(i) + size(i) > start(last) + size(last)) last = i;
  }
  // One box spans all the others, so there are no two fixed ends to distribute between.
  if (first == last) return out;
  std::vector<std::size_t> middle;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (i != first && i != last) middle.push_back(i);
  std::stable_sort(middle.begin(), middle.end(), [&](std::size_t a, std::size_t b) { return start(a) < start(b); });
  float total = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) total += size(i);
  // Negative when the boxes need more room than the span has; they then overlap by equal amounts.
  float gap = (start(last) + size(last) - start(first) - total) / static_cast<float>(boxes.size() - 1);
  float cursor = start(first) + size(first) + gap;
  for (std::size_t i : middle) {
    float off = cursor - start(i);
    out[i] = horizontal ? Vec2{off, 0} : Vec2{0, off};
    cursor += size(i) + gap;
  }
  return out;
}

}  // namespace wd::ink_slate
