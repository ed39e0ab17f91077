// Path rings: segment model with rounded corners, flattening, sampling and node edits.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

namespace {

// Turns a ring of nodes with relative handles into cubic segments, then into polylines, and edits
// the nodes in place. Flattening and sampling start from `ring_segments`, which cuts rounded
// corners, so its segments need not match node indices. Hit testing and node insertion use the
// uncut segments, where segment i starts at node i, so an index found by one is valid for the
// other until the nodes change. The arrow helpers at the end work on bare control points and share
// just the cubic evaluation.
RingSegment plain_segment(const PathRing& ring, std::size_t i) {
  const std::size_t n = ring.nodes.size();
  const PathNode& a = ring.nodes[i];
  const PathNode& b = ring.nodes[(i + 1) % n];
  return {a.pos, a.pos + a.hout, b.pos + b.hin, b.pos};
}

// Finds where a rounded corner leaves its two sides, treating both as straight lines to the
// neighbouring nodes. An early return leaves `rounded` unset, and callers then use the node
// position. The negated comparisons also turn NaN away.
CornerRounding corner_rounding(const PathRing& ring, std::size_t i) {
  const std::size_t n = ring.nodes.size();
  CornerRounding r;
  const PathNode& node = ring.nodes[i];
  r.corner = node.pos;
  if (!ring.closed && (i == 0 || i + 1 == n)) return r;
  if (!(node.corner_radius > 0.5f)) return r;
  Vec2 prev = ring.nodes[(i + n - 1) % n].pos;
  Vec2 next = ring.nodes[(i + 1) % n].pos;
  float lp = distance(prev, node.pos), ln = distance(next, node.pos);
  if (!(lp >= 1e-4f) || !(ln >= 1e-4f)) return r;
  Vec2 up = (prev - node.pos) * (1 / lp);
  Vec2 un = (next - node.pos) * (1 / ln);
  float angle = std::acos(std::clamp(dot(up, un), -1.0f, 1.0f));
  // `angle` lies between the two sides: near pi the path runs straight on, near 0 it folds back on
  // itself. Neither leaves a usable corner to cut.
  if (angle < 0.12f || std::numbers::pi_v<float> - angle < 0.12f) return r;
  // Distance from the corner to the tangent points of a circle of that radius. At a right angle
  // tan(angle / 2) is 1, so radius 10 cuts 10 off each side.
  float d = node.corner_radius / std::max(std::tan(angle / 2), 0.001f);
  // Two rounded corners may share a side, so each takes at most 45% of it and the cuts cannot
  // meet. With a shorter side of 20, a cut of 10 becomes 9.
  d = std::min(d, 0.45f * std::min(lp, ln));
  if (!(d >= 0.5f)) return r;
  r.rounded = true;
  r.entry = node.pos + up * d;
  r.exit = node.pos + un * d;
  return r;
}

Vec2 cubic_at(const RingSegment& s, float t) {
  float u = 1 - t;
  return s.p0 * (u * u * u) + s.c1 * (3 * u * u * t) + s.c2 * (3 * u * t * t) + s.p3 * (t * t * t);
}

// Measures to the segment, not the infinite line: a control point in line with the chord but
// beyond its end still counts as away from it, which makes `flatten_cubic` split there.
float point_segment_distance(Vec2 p, Vec2 a, Vec2 b) {
  Vec2 ab = b - a;
  float l2 = length_sq(ab);
  if (l2 < 1e-12f) return distance(p, a);
  float t = std::clamp(dot(p - a, ab) / l2, 0.0f, 1.0f);
  return distance(p, a + ab * t);
}

// A closed ring has one more segment, from the last node back to the first: 4 nodes give 4
// segments closed and 3 open.
std::size_t segment_count(const PathRing& ring) {
  const std::size_t n = ring.nodes.size();
  if (n < 2) return 0;
  return ring.closed ? n : n - 1;
}

}  // namespace

std::vector<RingSegment> ring_segments(const PathRing& ring) {
  std::vector<RingSegment> out;
  const std::size_t n = ring.nodes.size();
  if (n < 2) return out;
  const std::size_t count = segment_count(ring);
  bool any_round = std::any_of(ring.nodes.begin(), ring.nodes.end(),
                               [](const PathNode& nd) { return nd.corner_radius > 0.5f; });
  if (!any_round) {
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(plain_segment(ring, i));
    return out;
  }
  std::vector<CornerRounding> corners(n);
  for (std::size_t i = 0; i < n; ++i) corners[i] = corner_rounding(ring, i);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t j = (i + 1) % n;
    const CornerRounding& ci = corners[i];
    const CornerRounding& cj = corners[j];
    Vec2 start = ci.rounded ? ci.exit : ring.nodes[i].pos;
    Vec2 end = cj.rounded ? cj.entry : ring.nodes[j].pos;
    // A side touching a rounded corner becomes a straight line between the cut points; the handles
    // at both its ends are ignored.
    if (ci.rounded || cj.rounded) {
      if (distance(start, end) >= 1e-4f) out.push_back({start, start, end, end});
    } else {
      out.push_back(plain_segment(ring, i));
    }
    // The arc of corner j follows the side that leads into it. In a closed ring the arc of node 0
    // therefore comes last and ends where the first side starts.
    if (cj.rounded) {
      Vec2 pos = ring.nodes[j].pos;
      // Control points two thirds of the way to the corner make this cubic equal to the quadratic
      // curve whose control point is the corner itself.
      out.push_back({cj.entry, cj.entry + (pos - cj.entry) * (2.0f / 3.0f),
                     cj.exit + (pos - cj.exit) * (2.0f / 3.0f), cj.exit});
    }
  }
  return out;
}

// Appends the start point of each flat piece and never p3, so consecutive segments don't repeat
// their joint. The caller adds the final end point of an open path.
void flatten_cubic(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, float tolerance, std::uint8_t depth,
                   Polyline& out) {
  // Iterative form of the recursive subdivision: the second half of every split waits on a stack.
  struct Piece {
    Vec2 p0, c1, c2, p3;
    std::uint8_t depth;
  };
  std::vector<Piece> stack{{p0, c1, c2, p3, depth}};
  while (!stack.empty()) {
    Piece c = stack.back();
    stack.pop_back();
    float d1 = point_segment_distance(c.c1, c.p0, c.p3);
    float d2 = point_segment_distance(c.c2, c.p0, c.p3);
    // Flat means both control points lie within the tolerance of the chord. The depth limit bounds
    // one curve started at depth 0 to 4096 pieces, and the negated test accepts NaN distances as
    // flat instead of splitting on.
    if (c.depth > 11 || !(d1 > tolerance || d2 > tolerance)) {
      out.push_back(c.p0);
      continue;
    }
    Vec2 a = lerp(c.p0, c.c1, 0.5f), b = lerp(c.c1, c.c2, 0.5f), d = lerp(c.c2, c.p3, 0.5f);
    Vec2 e = lerp(a, b, 0.5f), f = lerp(b, d, 0.5f);
    Vec2 m = lerp(e, f, 0.5f);
    auto next = static_cast<std::uint8_t>(c.depth + 1);
    // The second half is pushed first so that the first half is popped next, which keeps the
    // output in path order.
    stack.push_back({m, f, d, c.p3, next});
    stack.push_back({c.p0, a, e, m, next});
  }
}

// Distance is taken from the last point kept, not the previous input point. With spacing 0.2, x
// values 0, 0.15, 0.3 give 0 and 0.3.
Polyline dedupe_polyline(const Polyline& points, float spacing) {
  Polyline out;
  if (points.empty()) return out;
  out.reserve(points.size());
  out.push_back(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i)
    if (distance(points[i], out.back()) >= spacing) out.push_back(points[i]);
  return out;
}

Polyline flatten_ring(const PathRing& ring, float tolerance) {
  auto segs = ring_segments(ring);
  if (segs.empty()) {
    if (ring.nodes.size() == 1) return {ring.nodes[0].pos};
    return {};
  }
  float tol = fmaxf_(tolerance, 1e-4f);
  Polyline out;
  for (const auto& s : segs) flatten_cubic(s.p0, s.c1, s.c2, s.p3, tol, 0, out);
  if (!ring.closed) out.push_back(segs.back().p3);
  return dedupe_polyline(out, fmaxf_(fminf_(tol * 0.5f, 0.2f), 1e-4f));
}

Polyline sample_ring_polyline(const PathRing& ring, unsigned points_per_curve) {
  auto segs = ring_segments(ring);
  if (segs.empty()) {
    if (ring.nodes.size() == 1) return {ring.nodes[0].pos};
    return {};
  }
  unsigned k = std::max(points_per_curve, 2u);
  Polyline out;
  for (const auto& s : segs) {
    // Handles of almost no length mean a straight segment, for which the start point is enough.
    if (distance(s.c1, s.p0) < 0.001f && distance(s.c2, s.p3) < 0.001f) {
      out.push_back(s.p0);
    } else {
      // Stops short of t = 1 because the next segment begins there; k = 4 samples t at 0, 0.25,
      // 0.5 and 0.75.
      for (unsigned j = 0; j < k; ++j) out.push_back(cubic_at(s, static_cast<float>(j) / k));
    }
  }
  if (!ring.closed) out.push_back(segs.back().p3);
  return dedupe_polyline(out, 0.2f);
}

// Tests 21 evenly spaced points per segment, so `t` is a multiple of 0.05 and the distance is to a
// sample. On a tie the earlier sample wins. Corner rounding is ignored.
NearestSegmentHit find_nearest_segment(const PathRing& ring, Vec2 point) {
  NearestSegmentHit best;
  std::size_t count = segment_count(ring);
  for (std::size_t i = 0; i < count; ++i) {
    RingSegment s = plain_segment(ring, i);
    for (int k = 0; k <= 20; ++k) {
      float t = static_cast<float>(k) / 20;
      Vec2 p = cubic_at(s, t);
      float d = distance(p, point);
      if (!best.found || d < best.distance) {
        best = {true, i, t, d, p};
      }
    }
  }
  return best;
}

std::pair<bool, std::size_t> insert_node_on_segment(PathRing& ring, std::size_t i, float t) {
  const std::size_t n = ring.nodes.size();
  if (n < 2 || i >= segment_count(ring)) return {false, i};
  // Keeps the new node off the segment's ends, also when the hit reported t as 0 or 1.
  t = std::clamp(std::isnan(t) ? 0.05f : t, 0.05f, 0.95f);
  std::size_t j = (i + 1) % n;
  PathNode& a = ring.nodes[i];
  PathNode& b = ring.nodes[j];
  Vec2 P0 = a.pos, P1 = a.pos + a.hout, P2 = b.pos + b.hin, P3 = b.pos;
  // De Casteljau split: the two halves trace the same curve as before. For x values 0, 30, 60, 90
  // at t = 0.5, M is 45, the outer handles shrink to 15 and -15, and the new node gets -15 and 15.
  Vec2 A = lerp(P0, P1, t), B = lerp(P1, P2, t), C = lerp(P2, P3, t);
  Vec2 D = lerp(A, B, t), E = lerp(B, C, t), M = lerp(D, E, t);
  a.hout = A - P0;
  b.hin = C - P3;
  PathNode node{M, PathNodeKind::Smooth, D - M, E - M, 0};
  // The insertion may reallocate the nodes, so `a` and `b` must not be used after it.
  ring.nodes.insert(ring.nodes.begin() + static_cast<std::ptrdiff_t>(i + 1), node);
  return {true, i + 1};
}

bool delete_ring_node(PathRing& ring, std::size_t index) {
  const std::size_t n = ring.nodes.size();
  if (index >= n) return false;
  // A closed ring keeps at least 3 nodes and an open one at least 2.
  if (ring.closed ? n <= 3 : n <= 2) return false;
  ring.nodes.erase(ring.nodes.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Accepts the two indices in either order and moves the node that comes first along the ring to
// the midpoint. That node's `corner_radius` stays as it was. On success the returned index is the
// merged node's position after the erase.
std::pair<bool, std::size_t> merge_adjacent_nodes(PathRing& ring, std::size_t a, std::size_t b) {
  const std::size_t n = ring.nodes.size();
  if (a == b || a >= n || b >= n || n < 4) return {false, a};
  std::size_t first, second;
  if ((a + 1) % n == b) {
    first = a;
    second = b;
  } else if ((b + 1) % n == a) {
    first = b;
    second = a;
  } else {
    return {false, a};
  }
  PathNode& f = ring.nodes[first];
  f.pos = lerp(f.pos, ring.nodes[second].pos, 0.5f);
  f.kind = PathNodeKind::Corner;
  f.hin = {};
  f.hout = {};
  ring.nodes.erase(ring.nodes.begin() + static_cast<std::ptrdiff_t>(second));
  // Across the wrap the erased node sits at a lower index and shifts the kept one down: merging 4
  // and 0 of 5 nodes returns 3.
  return {true, second < first ? first - 1 : first};
}

PathRing build_ring_from_points(const Polyline& points, bool closed) {
  Polyline pts = points;
  // A closed ring joins its last node to the first by itself, so a repeated start point would add
  // a segment of almost no length.
  if (closed && pts.size() >= 2 && std::fabs(pts.back().x - pts.front().x) <= 0.001f &&
      std::fabs(pts.back().y - pts.front().y) <= 0.001f)
    pts.pop_back();
  PathRing ring;
  ring.closed = closed;
  ring.nodes.reserve(pts.size());
  for (Vec2 p : pts) ring.nodes.push_back(PathNode{p, PathNodeKind::Corner, {}, {}, 0});
  return ring;
}

void set_node_kind(PathNode& node, PathNodeKind kind) {
  node.kind = kind;
  if (kind == PathNodeKind::Corner) return;
  float li = length(node.hin), lo = length(node.hout);
  // With no handle to take a direction from, both get a level default of 12.
  if (li < 0.001f && lo < 0.001f) {
    node.hin = {-12, 0};
    node.hout = {12, 0};
    li = lo = 12;
  }
  if (kind == PathNodeKind::Symmetric) {
    // Both handles take the longer one's length and line, but at least 8: lengths 3 and 5 give 8,
    // lengths 20 and 5 give 20.
    float L = std::max({li, lo, 8.0f});
    Vec2 dir;
    if (lo >= li)
      dir = lo < 1e-6f ? Vec2{1, 0} : node.hout * (1 / lo);
    else
      dir = li < 1e-6f ? Vec2{1, 0} : -node.hin * (1 / li);
    node.hout = dir * L;
    node.hin = -node.hout;
    return;
  }
  // Smooth: the longer handle turns to point away from the shorter one.
  if (lo >= li) {
    // The turned handle keeps its own length. With hin (0, -3) and hout (5, 0), hout becomes (0,
    // 5).
    float keep = std::max(lo, 0.001f);
    node.hout = li < 1e-6f ? Vec2{keep, 0} : -node.hin * (keep / li);
  } else {
    float keep = std::max(li, 0.001f);
    node.hin = lo < 1e-6f ? Vec2{keep, 0} : -node.hout * (keep / lo);
  }
}

// `tip` is in the same coordinates as the node position, while handles are stored relative to it.
// A smooth node turns the opposite handle but keeps its length, a symmetric one mirrors it, and a
// corner leaves it alone.
void set_node_handle_in(PathNode& node, Vec2 tip) {
  node.hin = tip - node.pos;
  float li = length(node.hin);
  if (node.kind == PathNodeKind::Smooth) {
    Vec2 dir = li < 1e-6f ? Vec2{1, 0} : -node.hin * (1 / li);
    node.hout = dir * std::max(length(node.hout), 0.001f);
  } else if (node.kind == PathNodeKind::Symmetric) {
    node.hout = -node.hin;
  }
}

void set_node_handle_out(PathNode& node, Vec2 tip) {
  node.hout = tip - node.pos;
  float lo = length(node.hout);
  if (node.kind == PathNodeKind::Smooth) {
    Vec2 dir = lo < 1e-6f ? Vec2{1, 0} : -node.hout * (1 / lo);
    node.hin = dir * std::max(length(node.hin), 0.001f);
  } else if (node.kind == PathNodeKind::Symmetric) {
    node.hin = -node.hout;
  }
}

// Returns n + 1 points including both ends. With too few points for the chosen curve it falls back
// to the first and last point, so `cubic` with 3 points gives a straight line.
Polyline sample_arrow_curve(bool cubic, const Polyline& pts, unsigned steps) {
  unsigned n = std::max(steps, 8u);
  Polyline out;
  if (cubic && pts.size() >= 4) {
    RingSegment s{pts[0], pts[1], pts[2], pts[3]};
    out.reserve(n + 1);
    for (unsigned i = 0; i <= n; ++i) out.push_back(cubic_at(s, static_cast<float>(i) / n));
    return out;
  }
  if (!cubic && pts.size() >= 3) {
    out.reserve(n + 1);
    for (unsigned i = 0; i <= n; ++i) {
      float t = static_cast<float>(i) / n, u = 1 - t;
      out.push_back(pts[0] * (u * u) + pts[1] * (2 * u * t) + pts[2] * (t * t));
    }
    return out;
  }
  if (pts.size() < 2) return pts;
  return {pts.front(), pts.back()};
}

std::optional<CurvePoint> arrow_curve_point_at(bool cubic, const Polyline& pts, float t) {
  t = std::isnan(t) ? 0 : std::clamp(t, 0.0f, 1.0f);
  Polyline samples = sample_arrow_curve(cubic, pts, 64);
  if (samples.size() < 2) return std::nullopt;
  // The position snaps to the nearest sample while the direction uses the exact t: with 65
  // samples, t = 0.3 picks index 19.
  std::size_t idx = static_cast<std::size_t>(std::lround(static_cast<float>(samples.size() - 1) * t));
  Vec2 dir;
  float u = 1 - t;
  if (cubic && pts.size() >= 4) {
    // Derivative of the cubic; its length doesn't matter, since `dir` is normalised below.
    dir = (pts[1] - pts[0]) * (3 * u * u) + (pts[2] - pts[1]) * (6 * u * t) +
          (pts[3] - pts[2]) * (3 * t * t);
  } else if (!cubic && pts.size() >= 3) {
    dir = (pts[1] - pts[0]) * (2 * u) + (pts[2] - pts[1]) * (2 * t);
  } else {
    std::size_t a = idx == 0 ? 0 : idx - 1;
    std::size_t b = std::min(idx + 1, samples.size() - 1);
    dir = samples[b] - samples[a];
  }
  float l = length(dir);
  // Coinciding control points can make the derivative zero, so a fixed direction avoids dividing
  // by zero.
  dir = l < 1e-6f || std::isnan(l) ? Vec2{1, 0} : dir * (1 / l);
  return CurvePoint{samples[idx], dir};
}

}  // namespace wd::ink_slate
