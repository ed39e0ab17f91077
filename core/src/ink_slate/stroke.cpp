// The stroker (segment quads, caps, miter-clip, round and bevel joins), polygon outlines,
// text-along-curve geometry and the diagonal clips of fill patterns.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ink_slate/paint_mesh.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {

Vec2 normal_of(Vec2 u) { return {-u.y, u.x}; }
Vec2 unit(Vec2 v) {
  float l = length(v);
  return l > 0 ? v * (1 / l) : Vec2{};
}

// Points of an arc about c from angle a0 turning by sweep, both ends included.
void arc_points(Polyline& out, Vec2 c, float r, float a0, float sweep, float tol) {
  float step = r > tol ? 2 * std::acos(std::clamp(1 - tol / r, -1.0f, 1.0f)) : kPi / 2;
  int n = std::clamp(int(std::ceil(std::fabs(sweep) / std::max(step, 0.01f))), 1, 256);
  for (int i = 0; i <= n; ++i) {
    float a = a0 + sweep * i / n;
    out.push_back(c + Vec2{std::cos(a), std::sin(a)} * r);
  }
}

// A line made ready for stroking: points that are not finite refuse it, repeated points go, and a
// closed line of fewer than 3 distinct points is stroked open.
bool prepare_line(const Polyline& in, bool& closed, Polyline& pts) {
  closed = closed && in.size() > 2;
  pts.clear();
  for (Vec2 p : in) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    if (pts.empty() || length_sq(p - pts.back()) > 1e-12f) pts.push_back(p);
  }
  if (closed && pts.size() > 1 && length_sq(pts.back() - pts.front()) <= 1e-12f) pts.pop_back();
  if (pts.size() < 2) return false;
  if (closed && pts.size() < 3) closed = false;
  return true;
}

// Hands every piece of the stroke of `pts` (prepared) to `add`: segment quads, joins and caps, in
// order along the line.
template <class Add>
void emit_stroke_pieces(const Polyline& pts, bool closed, float width, StrokeJoin join, StrokeCap cap, Add add) {
  const float h = width / 2;
  const float tol = std::clamp(0.04f * width, 0.08f, 0.35f);
  const float limit = 8;
  const std::size_t n = pts.size();
  const std::size_t segs = closed ? n : n - 1;
  auto seg_dir = [&](std::size_t i) { return unit(pts[(i + 1) % n] - pts[i]); };
  auto quad = [&](Vec2 a, Vec2 b, Vec2 nn) { add(Polyline{a + nn, b + nn, b - nn, a - nn}); };
  // The join at vertex v, between the segments that end and start there.
  auto add_join = [&](std::size_t v) {
    Vec2 p = pts[v];
    Vec2 u0 = closed ? seg_dir((v + segs - 1) % segs) : seg_dir(v - 1);
    Vec2 u1 = closed ? seg_dir(v % segs) : seg_dir(v);
    float cr = u0.x * u1.y - u0.y * u1.x;
    if (std::fabs(cr) < 1e-6f && dot(u0, u1) > 0) return;
    float side = cr > 0 ? -1.0f : 1.0f;  // the outer side, as a multiple of the left normal
    Vec2 n0 = normal_of(u0) * side, n1 = normal_of(u1) * side;
    Vec2 a = p + n0 * h, b = p + n1 * h;
    switch (join) {
      case StrokeJoin::Bevel: add(Polyline{p, a, b}); break;
      case StrokeJoin::Round: {
        Polyline fan{p};
        float a0 = std::atan2(n0.y, n0.x), a1 = std::atan2(n1.y, n1.x);
        float sweep = a1 - a0;
        while (sweep > kPi) sweep -= 2 * kPi;
        while (sweep < -kPi) sweep += 2 * kPi;
        arc_points(fan, p, h, a0, sweep, tol);
        add(std::move(fan));
        break;
      }
      case StrokeJoin::Miter: {
        Vec2 sum = n0 + n1;
        float sl = length(sum);
        if (sl < 1e-6f) {  // a full turn back: the miter runs ahead along the incoming direction
          add(Polyline{p, a, a + u0 * (limit * h), b + u0 * (limit * h), b});
          break;
        }
        Vec2 bis = sum * (1 / sl);
        float cos_half = sl / 2;  // cosine of half the angle between the normals
        Vec2 m = p + bis * (h / cos_half);
        if (1 / cos_half <= limit) {
          add(Polyline{p, a, m, b});
        } else {
          float f = (limit * h - h * cos_half) / (h / cos_half - h * cos_half);
          add(Polyline{p, a, a + (m - a) * f, b + (m - b) * f, b});
        }
        break;
      }
    }
  };
  auto add_cap = [&](Vec2 p, Vec2 outward) {
    Vec2 nn = normal_of(outward) * h;
    if (cap == StrokeCap::Square) {
      add(Polyline{p + nn, p - nn, p - nn + outward * h, p + nn + outward * h});
    } else {
      Polyline half;
      float a0 = std::atan2(nn.y, nn.x);
      arc_points(half, p, h, a0, -kPi, tol);
      add(std::move(half));
    }
  };
  if (!closed && cap != StrokeCap::Butt) add_cap(pts[0], -seg_dir(0));
  // Segment i runs from vertex i to i + 1; the join at its end follows it (a closed line's join
  // at vertex 0 comes last).
  for (std::size_t i = 0; i < segs; ++i) {
    quad(pts[i], pts[(i + 1) % n], normal_of(seg_dir(i)) * h);
    if (closed) add_join((i + 1) % n);
    else if (i + 1 < segs) add_join(i + 1);
  }
  if (!closed && cap != StrokeCap::Butt) add_cap(pts[n - 1], seg_dir(n - 2));
}

}  // namespace

std::optional<FillMesh> tessellate_stroke(const Polyline& in, bool closed, float width, Rgba colour, StrokeJoin join,
                                          StrokeCap cap) {
  if (colour[3] == 0 || in.size() < 2 || !(width > 0)) return std::nullopt;
  Polyline pts;
  if (!prepare_line(in, closed, pts)) return std::nullopt;
  // Each piece (a segment's quad, a join, a cap) is a convex polygon cut into a fan; where pieces
  // overlap they are covered twice, which an opaque colour does not show.
  FillMesh out;
  auto add = [&](Polyline piece) {
    if (piece.size() < 3 || !(std::fabs(shoelace_area(piece)) >= 1e-9f)) return;
    const auto base = std::uint32_t(out.vertices.size());
    for (Vec2 v : piece) out.vertices.push_back({v, {0, 0}, colour});
    for (std::uint32_t k = 1; k + 1 < piece.size(); ++k) out.indices.insert(out.indices.end(), {base, base + k, base + k + 1});
  };
  emit_stroke_pieces(pts, closed, width, join, cap, add);
  if (out.indices.empty()) return std::nullopt;
  return out;
}

std::vector<Polyline> stroke_pieces(const Polyline& in, bool closed, float width, StrokeJoin join, StrokeCap cap) {
  std::vector<Polyline> pieces;
  if (in.size() < 2 || !(width > 0)) return pieces;
  Polyline pts;
  if (!prepare_line(in, closed, pts)) return pieces;
  auto add = [&](Polyline piece) {
    const float area = piece.size() < 3 ? 0.0f : shoelace_area(piece);
    if (!(std::fabs(area) >= 1e-9f)) return;
    if (area < 0) std::reverse(piece.begin(), piece.end());
    pieces.push_back(std::move(piece));
  };
  emit_stroke_pieces(pts, closed, width, join, cap, add);
  return pieces;
}

float canvas_tolerance(float zoom) {
  float z = zoom <= 0.001f || std::isnan(zoom) ? 0.001f : zoom;
  return std::clamp(0.4f / z, 0.02f, 1.25f);
}

OutlineAndHoles polygon_outline_and_holes(const ShapeItem& s, float tol) {
  OutlineAndHoles out;
  bool first = true;
  for (const auto& ring : s.path_rings) {
    Polyline pl = flatten_ring(ring, tol);
    if (pl.size() < 2) continue;
    if (first) out.outline = std::move(pl), first = false;
    else out.holes.push_back(std::move(pl));
  }
  if (first) {
    out.outline = s.points;
    out.holes = s.holes;
  }
  return out;
}

// ---- text along curves ----

CumulativeLengths polyline_cumulative_lengths(const Polyline& pts) {
  CumulativeLengths r;
  for (std::size_t i = 0; i < pts.size(); ++i) r.lengths.push_back(i == 0 ? 0 : r.lengths.back() + distance(pts[i], pts[i - 1]));
  r.total = r.lengths.empty() ? 0 : r.lengths.back();
  return r;
}

std::optional<PointAngle> point_at_distance(const Polyline& pts, const std::vector<float>& lengths, float s) {
  if (pts.size() != lengths.size() || pts.size() < 2) return std::nullopt;
  float total = lengths.back();
  s = std::clamp(std::isnan(s) ? 0.0f : s, 0.0f, total);
  std::size_t i = pts.size() - 2;
  for (std::size_t k = 0; k + 1 < pts.size(); ++k)
    if (lengths[k + 1] >= s) {
      i = k;
      break;
    }
  float t = std::clamp((s - lengths[i]) / std::max(lengths[i + 1] - lengths[i], 0.0001f), 0.0f, 1.0f);
  Vec2 d = pts[i + 1] - pts[i];
  return PointAngle{pts[i] + d * t, std::atan2(d.y, d.x)};
}

Polyline offset_polyline(const Polyline& pts, float d) {
  if (pts.size() < 2 || std::fabs(d) < 0.0001f) return pts;
  Polyline out;
  const std::size_t n = pts.size();
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 b;
    if (i == 0) b = pts[1] - pts[0];
    else if (i == n - 1) b = pts[n - 1] - pts[n - 2];
    else b = unit(pts[i] - pts[i - 1]) + unit(pts[i + 1] - pts[i]);
    Vec2 nn = Vec2{-b.y, b.x} * (1 / std::max(length(b), 0.0001f));
    out.push_back(pts[i] + nn * d);
  }
  return out;
}

namespace {
}  // namespace

std::vector<LineRange> wrap_chars_to_width(const std::u32string& chars, const std::vector<float>& advances, float gap,
                                           float width) {
  std::vector<LineRange> lines;
  const std::size_t n = chars.size();
  auto adv = [&](std::size_t i) { return i < advances.size() ? std::max(advances[i], 0.0f) : 0.0f; };
  std::size_t i = 0;
  while (i < n) {
    while (i < n && chars[i] == U'\n') ++i;
    if (i >= n) break;
    std::size_t start = i;
    float w = adv(i);
    std::optional<std::size_t> last_space;
    if (is_white_space(chars[i])) last_space = i;
    ++i;
    std::size_t end = n;
    bool broke = false;
    while (i < n) {
      if (chars[i] == U'\n') {
        end = i;
        broke = true;
        break;
      }
      float nw = w + gap + adv(i);
      if (nw > width) {
        end = last_space ? *last_space + 1 : i;
        broke = true;
        break;
      }
      w = nw;
      if (is_white_space(chars[i])) last_space = i;
      ++i;
    }
    if (!broke) end = n;
    lines.push_back({start, end});
    i = end;
    while (i < n && chars[i] != U'\n' && is_white_space(chars[i])) ++i;
  }
  if (lines.empty()) lines.push_back({0, n});
  return lines;
}

float curve_text_font_size(float label_size, float zoom) {
  float f = std::min(96.0f, std::max(7.0f, std::max(label_size, 6.0f) * zoom));
  float r = std::round(f);
  return std::fabs(f - r) <= 0.15f ? r : f;
}

// ---- pattern clips ----

namespace {
void push_box_point(Polyline& list, const Box& box, float x, float y) {
  const float e = 0.001f;
  if (x < box.x - e || x > box.x + box.w + e || y < box.y - e || y > box.y + box.h + e) return;
  Vec2 p{std::clamp(x, box.x, box.x + box.w), std::clamp(y, box.y, box.y + box.h)};
  if (!list.empty() && distance(list.back(), p) <= e) return;
  list.push_back(p);
}
std::optional<Segment> clip_diagonal(float k, const Box& b, float sign) {
  // The line x + sign·y = k crossed with the left, right, top and bottom edges.
  Polyline pts;
  push_box_point(pts, b, b.x, (k - b.x) * sign);
  push_box_point(pts, b, b.x + b.w, (k - b.x - b.w) * sign);
  push_box_point(pts, b, k - sign * b.y, b.y);
  push_box_point(pts, b, k - sign * (b.y + b.h), b.y + b.h);
  if (pts.size() < 2) return std::nullopt;
  return Segment{pts[0], pts[1]};
}
}  // namespace

std::optional<Segment> clip_rising_diagonal(float k, const Box& box) { return clip_diagonal(k, box, 1); }
std::optional<Segment> clip_falling_diagonal(float k, const Box& box) { return clip_diagonal(k, box, -1); }

}  // namespace wd::ink_slate
