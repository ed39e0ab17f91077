// The stroker (caps, miter-clip, round and bevel joins merged by a non-zero tessellation), polygon
// outlines, text-along-curve geometry and the diagonal clips of fill patterns.
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

#include "ink_slate/paint_mesh.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {


struct StrokeTess {
  std::deque<std::array<GLdouble, 3>> coords;
  std::deque<std::uint32_t> ids;
  std::vector<Vec2> positions;
  std::vector<std::uint32_t> indices;
  bool failed = false;
  std::uint32_t* add(double x, double y) {
    positions.push_back({float(x), float(y)});
    ids.push_back(std::uint32_t(positions.size() - 1));
    return &ids.back();
  }
};

void GLAPIENTRY st_begin(GLenum, void*) {}
void GLAPIENTRY st_edge(GLboolean, void*) {}
void GLAPIENTRY st_vertex(void* v, void* d) { static_cast<StrokeTess*>(d)->indices.push_back(*static_cast<std::uint32_t*>(v)); }
void GLAPIENTRY st_end(void*) {}
void GLAPIENTRY st_error(GLenum, void* d) { static_cast<StrokeTess*>(d)->failed = true; }
void GLAPIENTRY st_combine(GLdouble c[3], void*[4], GLfloat[4], void** out, void* d) {
  *out = static_cast<StrokeTess*>(d)->add(c[0], c[1]);
}

// Union of same-oriented polygons (non-zero rule) as plain triangles (none when nothing has area);
// absent when the tessellator fails.
std::optional<FillMesh> union_mesh(std::vector<Polyline> polys, Rgba colour) {
  GLUtesselator* tess = gluNewTess();
  if (!tess) return std::nullopt;
  StrokeTess st;
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&st_begin));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&st_edge));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&st_vertex));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&st_end));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&st_error));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&st_combine));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  gluTessNormal(tess, 0, 0, 1);
  gluTessBeginPolygon(tess, &st);
  for (auto& p : polys) {
    if (p.size() < 3 || std::fabs(shoelace_area(p)) < 1e-9f) continue;
    if (shoelace_area(p) < 0) std::reverse(p.begin(), p.end());
    gluTessBeginContour(tess);
    for (Vec2 v : p) {
      st.coords.push_back({v.x, v.y, 0});
      gluTessVertex(tess, st.coords.back().data(), st.add(v.x, v.y));
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (st.failed) return std::nullopt;
  FillMesh mesh;
  for (Vec2 p : st.positions) mesh.vertices.push_back({p, {0, 0}, colour});
  mesh.indices = std::move(st.indices);
  mesh.indices.resize(mesh.indices.size() / 3 * 3);
  return mesh;
}

// A run of the stroker closes once its pieces overlap in this many pairs (boxes that meet), or
// once it holds this many pieces: the tessellator's work on a run grows with the crossings of its
// pieces, which the overlapping pairs bound.
constexpr std::size_t kStrokeRunOverlaps = 512;
constexpr std::size_t kStrokeRunPieces = 1024;

Box bounds_of(const Polyline& p) {
  float x0 = p[0].x, y0 = p[0].y, x1 = x0, y1 = y0;
  for (Vec2 v : p) x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
  return {x0, y0, x1 - x0, y1 - y0};
}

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

}  // namespace

namespace {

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
// order along the line. Before segment i, `cut(i)` may ask for that segment to be handed over in
// two halves with `flush()` called between them (both halves share their cut edge exactly).
template <class Add, class Cut, class Flush>
void emit_stroke_pieces(const Polyline& pts, bool closed, float width, StrokeJoin join, StrokeCap cap, Add add,
                        Cut cut, Flush flush) {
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
    Vec2 a = pts[i], b = pts[(i + 1) % n], nn = normal_of(seg_dir(i)) * h;
    if (i + 1 < segs && cut(i)) {
      Vec2 mid = lerp(a, b, 0.5f);
      quad(a, mid, nn);
      flush();
      quad(mid, b, nn);
    } else {
      quad(a, b, nn);
    }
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
  // The pieces (segment quads, joins, caps) are merged in runs along the line, each run closed at
  // the middle of a segment whose two halves share their cut edge exactly. One union of every
  // piece grows far faster than the pieces where many overlap (a star of a thousand thin spikes
  // held the window for minutes); runs of bounded size keep the work linear in the nodes, and
  // only pieces of different runs that overlap (a line crossing a far part of itself) are
  // covered twice.
  FillMesh out;
  bool failed = false;
  std::vector<Polyline> run;
  std::vector<Box> run_boxes;
  std::size_t run_overlaps = 0;
  // A run the tessellator refuses fails the whole stroke, as one union did (the callers then
  // draw the plain line).
  auto flush = [&] {
    if (run.empty() || failed) return;
    auto part = union_mesh(std::move(run), colour);
    run.clear();
    run_boxes.clear();
    run_overlaps = 0;
    if (!part) {
      failed = true;
      return;
    }
    const auto base = std::uint32_t(out.vertices.size());
    out.vertices.insert(out.vertices.end(), part->vertices.begin(), part->vertices.end());
    for (auto i : part->indices) out.indices.push_back(base + i);
  };
  // An opaque stroke looks the same covered once or twice: its pieces are kept as they are, each
  // a convex polygon cut into a fan, and nothing is merged.
  const bool opaque = colour[3] == 255;
  auto add = [&](Polyline piece) {
    if (opaque) {
      if (piece.size() < 3 || !(std::fabs(shoelace_area(piece)) >= 1e-9f)) return;
      const auto base = std::uint32_t(out.vertices.size());
      for (Vec2 v : piece) out.vertices.push_back({v, {0, 0}, colour});
      for (std::uint32_t k = 1; k + 1 < piece.size(); ++k) out.indices.insert(out.indices.end(), {base, base + k, base + k + 1});
      return;
    }
    Box b = bounds_of(piece);
    for (const Box& o : run_boxes)
      run_overlaps += b.x <= o.x + o.w && o.x <= b.x + b.w && b.y <= o.y + o.h && o.y <= b.y + b.h;
    run_boxes.push_back(b);
    run.push_back(std::move(piece));
  };
  auto cut = [&](std::size_t) { return run_overlaps >= kStrokeRunOverlaps || run.size() >= kStrokeRunPieces; };
  emit_stroke_pieces(pts, closed, width, join, cap, add, cut, flush);
  flush();
  if (failed || out.indices.empty()) return std::nullopt;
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
  emit_stroke_pieces(pts, closed, width, join, cap, add, [](std::size_t) { return false; }, [] {});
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
