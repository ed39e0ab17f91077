// Clean-up of polygon outlines: Fill out, Smooth (Catmull-Rom), Remove jitter and Simplify.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ink_slate/path_ops.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {


// A zero, tiny or NaN length gives the zero vector, because the negated comparison is also true
// for NaN. Callers spot degenerate edges by that zero result instead of dividing by almost
// nothing.
Vec2 unit_or_zero(Vec2 v) {
  float l = length(v);
  if (!(l >= 1e-8f)) return {};
  return v * (1 / l);
}

// Zero counts as positive, matching the `in_area >= 0` test that picks the normal direction in
// fill_out_polygon.
float sign_of(float a) { return a >= 0 ? 1.0f : -1.0f; }

// Rebuilds the plain outline from the path rings, taking node positions only, so curve handles do
// not survive a clean-up. Rings with fewer than 3 nodes are dropped, and the first ring left
// becomes the outer outline while the rest become holes. When no ring qualifies, the existing
// points and holes stay as the input.
void outline_from_rings(ShapeItem& s) {
  normalize_polygon_rings(s);
  std::vector<Polyline> rings;
  for (const auto& r : s.path_rings) {
    if (r.nodes.size() < 3) continue;
    Polyline pts;
    for (const auto& n : r.nodes) pts.push_back(n.pos);
    rings.push_back(std::move(pts));
  }
  if (rings.empty()) return;
  s.points = std::move(rings[0]);
  s.holes.assign(std::make_move_iterator(rings.begin() + 1), std::make_move_iterator(rings.end()));
}

// The reverse of outline_from_rings: each node is written as a corner without handles. It must run
// after every change to points or holes, since the next operation reads the rings first and would
// otherwise bring back the old outline.
void rings_from_outline(ShapeItem& s) {
  auto ring_of = [](const Polyline& pts) {
    PathRing r;
    r.closed = true;
    for (Vec2 p : pts) r.nodes.push_back(PathNode{p, PathNodeKind::Corner, {}, {}, 0});
    return r;
  };
  s.path_rings = {ring_of(s.points)};
  for (const auto& h : s.holes)
    if (h.size() > 2) s.path_rings.push_back(ring_of(h));
}

// Sets the shape's box to the bounds of the outline and its holes. An empty outline leaves the box
// alone.
void fit_box_to_outline(ShapeItem& s) {
  if (s.points.empty()) return;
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
  s.w = norm_side(x1 - x0);
  s.h = norm_side(y1 - y0);
}

// Shared frame of the four clean-ups: rings to outline, `step` on each contour, outline back to
// rings, then a new box. `step` gets true for the outer outline and false for a hole. The result
// is the point count before and after, holes included; a shape that is not a polygon is left
// unchanged and gives {0, 0}.
template <class Step>
std::pair<std::size_t, std::size_t> shape_operation(ShapeItem& s, Step&& step) {
  if (s.kind != ShapeKind::Polygon) return {0, 0};
  outline_from_rings(s);
  std::size_t before = s.points.size();
  for (const auto& h : s.holes) before += h.size();
  s.points = step(s.points, true);
  std::vector<Polyline> holes;
  for (const auto& h : s.holes) {
    Polyline r = step(h, false);
    // A hole reduced to fewer than 3 points encloses nothing, so it disappears from the shape.
    if (r.size() > 2) holes.push_back(std::move(r));
  }
  s.holes = std::move(holes);
  // If the outer outline collapses, the shape becomes its old box as a rectangle with sides of at
  // least 1. This has to come before fit_box_to_outline, which overwrites that box.
  if (s.points.size() < 3) {
    float w = std::isnan(s.w) ? 1 : fmaxf_(s.w, 1);
    float h = std::isnan(s.h) ? 1 : fmaxf_(s.h, 1);
    s.points = {{s.x, s.y}, {s.x + w, s.y}, {s.x + w, s.y + h}, {s.x, s.y + h}};
  }
  rings_from_outline(s);
  fit_box_to_outline(s);
  std::size_t after = s.points.size();
  for (const auto& h : s.holes) after += h.size();
  return {before, after};
}

// Distance from p to the segment a–b.
float segment_distance(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const float len2 = length_sq(ab);
  if (len2 < 1e-12f) return distance(p, a);
  const float t = std::clamp(dot(p - a, ab) / len2, 0.0f, 1.0f);
  return distance(p, a + ab * t);
}

// Distance from p to the infinite line through a and b (to a when they coincide).
float line_distance(Vec2 p, Vec2 a, Vec2 b) {
  Vec2 d = b - a;
  float l2 = length_sq(d);
  if (l2 < 1e-12f) return distance(p, a);
  return std::fabs(d.x * (p.y - a.y) - d.y * (p.x - a.x)) / std::sqrt(l2);
}

}  // namespace

// Each point is compared with the last one kept, not with its neighbour in the input, so a chain
// of tiny steps still leaves a point whenever `spacing` has been covered. With spacing 0.25,
// points at 0, 0.1, 0.2 and 0.3 along a line leave 0 and 0.3.
Polyline dedupe_closed_points(const Polyline& pts, float spacing) {
  Polyline out;
  for (Vec2 p : pts)
    if (out.empty() || distance(p, out.back()) >= spacing) out.push_back(p);
  // The contour is closed implicitly, so a last point sitting on the first one would form an
  // almost empty closing edge.
  if (out.size() > 1 && distance(out.back(), out.front()) < spacing) out.pop_back();
  return out;
}

// Moves each point by the fraction `f` towards the midpoint of its two neighbours; a negative `f`
// moves it away. All moves read the old points, so the result does not depend on the starting
// vertex.
Polyline laplacian_step(const Polyline& pts, float f) {
  const std::size_t n = pts.size();
  if (n <= 2) return pts;
  Polyline out(n);
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 mid = (pts[(i + n - 1) % n] + pts[(i + 1) % n]) * 0.5f;
    out[i] = pts[i] + (mid - pts[i]) * f;
  }
  return out;
}

// Offsets every vertex along its mitred normal, then rounds the corners with quadratic curves.
// Holes pass outward = false and shrink, so the filled area grows on both sides. For a 100 × 100
// square at strength 1, C is 100, the offset d is 4.1, the corner radius r is 6.7 and each corner
// gets k = 7 curve steps.
Polyline fill_out_polygon(const Polyline& pts, float strength, bool outward) {
  const std::size_t n = pts.size();
  if (n < 3) return pts;
  float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
  for (Vec2 p : pts) {
    x0 = fminf_(x0, p.x);
    y0 = fminf_(y0, p.y);
    x1 = fmaxf_(x1, p.x);
    y1 = fmaxf_(y1, p.y);
  }
  float C = fmaxf_(fminf_(fmaxf_(x1 - x0, 1), fmaxf_(y1 - y0, 1)), 1);
  float s = std::isnan(strength) ? 0 : std::clamp(strength, 0.0f, 1.0f);
  // A small outline has empty clamp ranges (upper bound below lower); the upper bound wins there,
  // so a tiny shape is never pushed further than its own size allows.
  auto clamp_upper_wins = [](float v, float lo, float hi) { return fminf_(fmaxf_(v, lo), hi); };
  float d = clamp_upper_wins((0.035f * s + 0.006f) * C, 0.4f, fminf_(0.08f * C, 24));
  if (!outward) d = -d;
  float r = clamp_upper_wins((0.055f * s + 0.012f) * C, 0.8f, fminf_(0.14f * C, 36));
  int k = std::min(static_cast<int>(std::lround(4 * s)) + 3, 10);

  float in_area = shoelace_area(pts);
  Polyline off = pts;
  if (std::fabs(d) >= 1e-8f) {
    // The sign of the area gives the winding, and sigma turns the edge normals so that they point
    // out of the contour for either winding.
    float sigma = in_area >= 0 ? 1.0f : -1.0f;
    for (std::size_t i = 0; i < n; ++i) {
      Vec2 P = pts[i], A = pts[(i + n - 1) % n], B = pts[(i + 1) % n];
      Vec2 e1 = unit_or_zero(P - A), e2 = unit_or_zero(B - P);
      Vec2 na{sigma * e1.y, -sigma * e1.x}, nb{sigma * e2.y, -sigma * e2.x};
      Vec2 b = na + nb;
      if (length_sq(e1) < 0.5f || length_sq(e2) < 0.5f || length(b) < 1e-5f) continue;
      b = b * (1 / length(b));
      // Dividing by the cosine between normal and bisector moves the edges, not just the vertex,
      // by d: at a right angle 4.1 / 0.707 is about 5.8 along the diagonal. The 0.28 floor limits
      // sharp corners to about 3.6 times d, so they do not grow long spikes.
      float m = std::clamp(d / fmaxf_(std::fabs(dot(na, b)), 0.28f), -48.0f, 48.0f);
      off[i] = P + b * m;
    }
    float oa = shoelace_area(off);
    // An offset that shrinks the contour to almost nothing or turns it inside out is discarded, as
    // can happen when a small hole is pushed inwards. Rounding then works on the original points.
    if (std::fabs(oa) < 4 || sign_of(oa) != sign_of(in_area)) off = pts;
  }
  Polyline rounded;
  const std::size_t m = off.size();
  for (std::size_t i = 0; i < m; ++i) {
    Vec2 J = off[i], A = off[(i + m - 1) % m], B = off[(i + 1) % m];
    float la = distance(A, J), lb = distance(B, J);
    if (!(la >= 1e-4f) || !(lb >= 1e-4f)) {
      rounded.push_back(J);
      continue;
    }
    Vec2 ua = (A - J) * (1 / la), ub = (B - J) * (1 / lb);
    float alpha = std::acos(std::clamp(dot(ua, ub), -1.0f, 1.0f));
    // A nearly folded or nearly straight corner has no useful arc, and the tangent below would
    // become extreme, so the vertex stays as it is.
    if (alpha < 0.12f || alpha > kPi - 0.12f) {
      rounded.push_back(J);
      continue;
    }
    // The distance from the corner at which the curve starts. Capping it at 0.45 of the shorter
    // edge keeps the curves at both ends of an edge from overlapping.
    float t = fminf_(r / fmaxf_(std::tan(alpha / 2), 0.001f), 0.45f * fminf_(la, lb));
    Vec2 S = J + ua * t, E = J + ub * t;
    for (int q = 0; q <= k; ++q) {
      float p = static_cast<float>(q) / static_cast<float>(k), u = 1 - p;
      rounded.push_back(S * (u * u) + J * (2 * u * p) + E * (p * p));
    }
  }
  Polyline result = dedupe_closed_points(rounded, 0.2f);
  // Rounding is accepted only if it keeps at least 3 points and the winding; otherwise the offset
  // outline is returned with its corners unrounded.
  if (result.size() > 2 && sign_of(shoelace_area(result)) == sign_of(in_area)) return result;
  return off;
}

// Samples a closed uniform Catmull-Rom spline, `per_edge` points for each edge. The curve passes
// through the original vertices, since h = 0 yields p1 exactly. At h = 0.5 the weights of p0 to p3
// are -1/16, 9/16, 9/16 and -1/16. Points closer than 0.15 are then merged, so short edges yield
// fewer.
Polyline catmull_rom_polygon(const Polyline& pts, std::uint32_t per_edge) {
  const std::size_t n = pts.size();
  if (n <= 2) return pts;
  Polyline out;
  out.reserve(n * per_edge);
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 p0 = pts[(i + n - 1) % n], p1 = pts[i], p2 = pts[(i + 1) % n], p3 = pts[(i + 2) % n];
    for (std::uint32_t j = 0; j < per_edge; ++j) {
      float h = static_cast<float>(j) / static_cast<float>(per_edge);
      Vec2 a = p1 * 2, b = (p2 - p0) * h, c = (p0 * 2 - p1 * 5 + p2 * 4 - p3) * (h * h),
           d = (p1 * 3 - p0 - p2 * 3 + p3) * (h * h * h);
      out.push_back((a + b + c + d) * 0.5f);
    }
  }
  return dedupe_closed_points(out, 0.15f);
}

// Smooths, then thins the result. At strength 0.5 that means 5 double passes with lambda 0.40 and
// mu -0.43, followed by simplify_polygon with tolerance 4.05 and an angle limit of 35 degrees.
// Triangles skip the smoothing.
Polyline remove_jitter_polygon(const Polyline& pts, float strength) {
  float s = std::isnan(strength) ? 0 : std::clamp(strength, 0.0f, 1.0f);
  Polyline cur = pts;
  if (cur.size() >= 4) {
    int passes = static_cast<int>(std::lround(6 * s)) + 2;
    float lambda = std::clamp(0.16f * s + 0.32f, 0.05f, 0.55f);
    float mu = -(0.03f + lambda);
    // Taubin smoothing: the inward step removes the noise and the slightly stronger outward step
    // makes up for the shrinkage that repeated inward steps alone would cause.
    for (int p = 0; p < passes; ++p) cur = laplacian_step(laplacian_step(cur, lambda), mu);
  }
  return simplify_polygon(cur, 6.5f * s + 0.8f, 26 * s + 22);
}

// Works in two passes: the first drops spikes and nearly straight vertices by their angle, the
// second is a Ramer-Douglas-Peucker reduction by `tolerance`. A vertex counts as a spike when the
// angle between its two edges is at most `angle_limit` degrees, so a limit of 0 keeps every spike.
Polyline simplify_polygon(const Polyline& input, float tolerance, float angle_limit) {
  Polyline pts = dedupe_closed_points(input, 0.25f);
  if (pts.size() <= 2) return pts;
  if (pts.size() >= 4) {
    const std::size_t n = pts.size();
    float A = std::isnan(angle_limit) ? 0 : std::clamp(angle_limit, 0.0f, 90.0f);
    // Duplicates and spikes go; nearly straight vertices (175° or more) are only candidates.
    std::vector<std::size_t> order;  // the vertices left after duplicates and spikes
    std::vector<char> straight(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      Vec2 P = pts[i], a = pts[(i + n - 1) % n], b = pts[(i + 1) % n];
      if (distance(a, P) <= 1e-6f || distance(b, P) <= 1e-6f) continue;
      Vec2 u = unit_or_zero(a - P), v = unit_or_zero(b - P);
      float deg = std::acos(std::clamp(dot(u, v), -1.0f, 1.0f)) * 180.0f / kPi;
      if (deg >= 175) straight[i] = 1;
      else if (A > 0 && deg <= A) continue;
      order.push_back(i);
    }
    // A candidate is dropped only while every vertex dropped since the last kept one stays within
    // the tolerance of the chord from that kept vertex to the next one: a finely sampled curve is
    // nearly straight at every vertex, yet dropping them all would cut it down to a sliver.
    const float tol = std::max(fmaxf_(tolerance, 0.0f), 1e-4f);
    constexpr std::size_t kLongestRun = 4096;  // bounds the re-checks on very long straight runs
    Polyline kept;
    const std::size_t m = order.size();
    if (m > 2) {
      std::size_t start = 0;
      while (start < m && straight[order[start]]) ++start;
      // The walk starts at a real corner so that no straight run is split by the starting point.
      // If every vertex is nearly straight, as on a finely sampled circle, any start will do.
      if (start == m) start = 0;
      std::size_t anchor = order[start];
      kept.push_back(pts[anchor]);
      std::vector<std::size_t> run;
      for (std::size_t j = 1; j < m; ++j) {
        const std::size_t idx = order[(start + j) % m], next = order[(start + j + 1) % m];
        if (straight[idx] && run.size() < kLongestRun) {
          run.push_back(idx);
          const bool within = std::all_of(run.begin(), run.end(), [&](std::size_t r) {
            return segment_distance(pts[r], pts[anchor], pts[next]) <= tol;
          });
          if (within) continue;
          run.pop_back();
        }
        // The vertex is kept and becomes the new anchor; the run before it is dropped for good,
        // having passed the check against this vertex as its chord end.
        kept.push_back(pts[idx]);
        anchor = idx;
        run.clear();
      }
    }
    // A first pass that leaves fewer than 3 vertices is ignored, and the second pass gets the
    // deduplicated points.
    if (kept.size() > 2) pts = std::move(kept);
  }
  if (pts.size() >= 4) {
    Vec2 c{};
    for (Vec2 p : pts) c = c + p;
    c = c * (1.0f / static_cast<float>(pts.size()));
    std::size_t far = 0;
    float best = -1;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      float d = distance(pts[i], c);
      if (d > best) {
        best = d;
        far = i;
      }
    }
    // The second pass always keeps its end points, so the contour is cut open at the vertex
    // farthest from the centroid, which is a true extremity. Repeating that vertex at the end
    // makes the closing edge part of the reduction.
    std::rotate(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(far), pts.end());
    pts.push_back(pts.front());
  } else {
    // Exactly three points stay as they are.
    return pts;
  }
  float tau = fmaxf_(tolerance, 0.0f);
  // With no tolerance every point is marked as kept and the reduction below is skipped.
  std::vector<bool> keep(pts.size(), tau <= 0);
  keep.front() = keep.back() = true;
  if (tau > 0) {
    // An explicit stack replaces recursion, so long outlines cannot exhaust the call stack. The
    // first chord starts and ends at the same point, where line_distance falls back to the
    // distance from that point, and the first split lands on the vertex farthest from it.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, pts.size() - 1}};
    while (!stack.empty()) {
      auto [a, b] = stack.back();
      stack.pop_back();
      if (b <= a + 1) continue;
      std::size_t k = a + 1;
      float best = -1;
      for (std::size_t i = a + 1; i < b; ++i) {
        float d = line_distance(pts[i], pts[a], pts[b]);
        if (d > best) {
          best = d;
          k = i;
        }
      }
      // With tolerance 2, a point 3 away from its chord is kept and splits the range; if the
      // farthest is only 1 away, everything between the two ends goes.
      if (best > tau) {
        keep[k] = true;
        stack.push_back({k, b});
        stack.push_back({a, k});
      }
    }
  }
  Polyline out;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (keep[i]) out.push_back(pts[i]);
  // Removes the repeated start vertex again, as contours are stored without one.
  if (out.size() > 1 && distance(out.back(), out.front()) <= 0.001f) out.pop_back();
  if (out.size() > 2) return out;
  return pts;
}

// Passing the outer flag on as the direction is what makes the outline grow while the holes
// shrink.
std::pair<std::size_t, std::size_t> apply_fill_out(ShapeItem& shape, float strength) {
  return shape_operation(shape, [&](const Polyline& p, bool outer) { return fill_out_polygon(p, strength, outer); });
}

// At least 2 points per edge, since 1 would only return the original vertices; the cap of 16
// bounds the growth, so a 100-point contour yields at most 1600 points.
std::pair<std::size_t, std::size_t> apply_densify(ShapeItem& shape, std::uint32_t points_per_edge) {
  std::uint32_t n = std::clamp<std::uint32_t>(points_per_edge, 2, 16);
  return shape_operation(shape, [&](const Polyline& p, bool) { return catmull_rom_polygon(p, n); });
}

std::pair<std::size_t, std::size_t> apply_remove_jitter(ShapeItem& shape, float strength) {
  return shape_operation(shape, [&](const Polyline& p, bool) { return remove_jitter_polygon(p, strength); });
}

std::pair<std::size_t, std::size_t> apply_simplify(ShapeItem& shape, float tolerance, float angle_limit) {
  return shape_operation(shape, [&](const Polyline& p, bool) { return simplify_polygon(p, tolerance, angle_limit); });
}

}  // namespace wd::ink_slate
