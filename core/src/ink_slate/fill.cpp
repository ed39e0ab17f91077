// Fill meshes (GLU's tessellator, even-odd rule), polygon clipping, stop sampling and fitting.
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "ink_slate/geometry.hpp"
#include "ink_slate/scan_fill.hpp"

namespace wd::ink_slate {

namespace {

// What the tessellator callbacks collect for one call.
struct TessState {
  // GLU keeps the coordinate pointers until the polygon ends, and a deque leaves earlier elements
  // in place as it grows; a vector would move them.
  std::deque<std::array<GLdouble, 3>> coords;  // stable addresses for the tessellator
  std::vector<Vec2> positions;
  std::vector<std::uint32_t> indices;
  std::deque<std::uint32_t> ids;  // vertex ids handed to the tessellator as vertex data
  // Set by on_error; tessellate_fill then drops what was collected.
  bool failed = false;
};

// The id is the vertex's index in `positions`, so ids collected by on_vertex serve directly as
// mesh indices. The returned pointer stays good while `ids` grows at its end.
std::uint32_t* add_vertex(TessState& st, double x, double y) {
  st.positions.push_back({static_cast<float>(x), static_cast<float>(y)});
  st.ids.push_back(static_cast<std::uint32_t>(st.positions.size() - 1));
  return &st.ids.back();
}

// The primitive type can be ignored because the registered edge flag callback limits GLU to
// separate triangles.
void GLAPIENTRY on_begin(GLenum, void*) {}
void GLAPIENTRY on_edge_flag(GLboolean, void*) {}  // forces plain triangles
void GLAPIENTRY on_vertex(void* vertex, void* data) {
  auto* st = static_cast<TessState*>(data);
  st->indices.push_back(*static_cast<std::uint32_t*>(vertex));
}
void GLAPIENTRY on_end(void*) {}
void GLAPIENTRY on_error(GLenum, void* data) { static_cast<TessState*>(data)->failed = true; }
// Called where edges cross or points coincide: the new point gets its own id, since no input
// vertex stands for it. The weights go unused because the whole mesh takes one colour.
void GLAPIENTRY on_combine(GLdouble coords[3], void* /*neighbours*/[4], GLfloat /*weights*/[4],
                           void** out, void* data) {
  auto* st = static_cast<TessState*>(data);
  *out = add_vertex(*st, coords[0], coords[1]);
}

// Coordinates are stored as doubles in `st` before GLU sees them, as it holds on to the address
// and not the value.
void add_contour(GLUtesselator* tess, TessState& st, const Polyline& pts) {
  gluTessBeginContour(tess);
  for (Vec2 p : pts) {
    st.coords.push_back({p.x, p.y, 0});
    gluTessVertex(tess, st.coords.back().data(), add_vertex(st, p.x, p.y));
  }
  gluTessEndContour(tess);
}

bool finite_polyline(const Polyline& pts) {
  return std::all_of(pts.begin(), pts.end(), [](Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

}  // namespace

// The pair count edges * edges / 2 is an upper bound on crossings: 90 edges give 4050 and pass at
// once, 91 give 4140 and are really counted. Holes of fewer than 3 points are left out here as in
// tessellate_fill.
bool fill_too_crossed(const Polyline& outline, const std::vector<Polyline>& holes) {
  std::size_t edges = outline.size();
  for (const auto& h : holes)
    if (h.size() > 2) edges += h.size();
  // Fewer edges than this cannot cross each other past the bound, and are not counted.
  return edges * edges / 2 > kFillMostCrossings && !fill_crossings_within(outline, holes, kFillMostCrossings);
}

std::optional<FillMesh> tessellate_fill(const Polyline& outline, const std::vector<Polyline>& holes, Rgba color) {
  if (outline.size() < 3) return std::nullopt;
  if (!finite_polyline(outline)) return std::nullopt;
  // Coordinates are checked before crossings are counted or GLU is given a point. A hole of 1 or 2
  // points encloses nothing and is skipped, so its values don't matter.
  for (const auto& h : holes)
    if (h.size() > 2 && !finite_polyline(h)) return std::nullopt;
  if (fill_too_crossed(outline, holes)) return std::nullopt;
  GLUtesselator* tess = gluNewTess();
  if (!tess) return std::nullopt;
  TessState st;
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&on_begin));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&on_edge_flag));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&on_vertex));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&on_end));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&on_error));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&on_combine));
  // With the odd rule a hole cuts out of the outline whichever way either ring winds.
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  // Naming the plane's normal spares GLU from deriving one from the points.
  gluTessNormal(tess, 0, 0, 1);
  // `&st` reaches the callbacks as their `data` argument, which is why the _DATA variants are
  // registered. It must outlive gluTessEndPolygon, where triangles may still be emitted.
  gluTessBeginPolygon(tess, &st);
  add_contour(tess, st, outline);
  for (const auto& h : holes)
    if (h.size() > 2) add_contour(tess, st, h);
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (st.failed || st.indices.size() < 3) return std::nullopt;
  FillMesh mesh;
  mesh.vertices.reserve(st.positions.size());
  for (Vec2 p : st.positions) mesh.vertices.push_back(MeshVertex{p, {0, 0}, color});
  mesh.indices = std::move(st.indices);
  // Drops a trailing incomplete triangle, so that readers can step by three.
  mesh.indices.resize(mesh.indices.size() / 3 * 3);
  return mesh;
}

namespace {

// The half-plane clip written into `out` (cleared first), so that a chain of clips reuses two
// buffers instead of allocating one polygon per step.
void clip_half_plane_into(const Polyline& poly, Vec2 a, Vec2 b, Polyline& out) {
  out.clear();
  if (poly.size() < 3) return;
  Vec2 d = b - a;
  // Keeps the side where the cross product of b - a with p - a is positive: for a = (0,0), b =
  // (10,0) that is y >= 0. The slack lets points on the line count as inside; it applies to the
  // product, so as a distance it shrinks for longer edges.
  auto inside = [&](Vec2 p) { return d.x * (p.y - a.y) - d.y * (p.x - a.x) >= -1e-4f; };
  // Where prev to cur meets the line. With the line above, (2,-3) to (2,1) gives -30 / -40 = 0.75
  // and the point (2,0). A nearly parallel edge falls back to prev instead of dividing by almost
  // zero.
  auto cross = [&](Vec2 prev, Vec2 cur) {
    Vec2 h = cur - prev;
    float den = d.y * h.x - d.x * h.y;
    if (std::fabs(den) < 1e-12f) return prev;
    return prev + h * ((d.y * (a.x - prev.x) - d.x * (a.y - prev.y)) / den);
  };
  out.reserve(poly.size() + 4);
  for (std::size_t i = 0; i < poly.size(); ++i) {
    Vec2 cur = poly[i];
    // The first point's predecessor is the last one, which closes the polygon.
    Vec2 prev = poly[(i + poly.size() - 1) % poly.size()];
    bool ci = inside(cur), pi = inside(prev);
    if (ci) {
      if (!pi) out.push_back(cross(prev, cur));
      out.push_back(cur);
    } else if (pi) {
      out.push_back(cross(prev, cur));
    }
  }
  // Points (almost) on the one before them go, and a last point on the first.
  if (out.size() >= 2) {
    // Each point is compared with the last one kept, not its direct neighbour, so a run of tiny
    // steps cannot survive. The limit is a squared distance: 1e-5 units.
    std::size_t kept = 1;
    for (std::size_t i = 1; i < out.size(); ++i)
      if (length_sq(out[i] - out[kept - 1]) >= 1e-10f) out[kept++] = out[i];
    out.resize(kept);
    if (kept > 1 && length_sq(out.back() - out.front()) < 1e-10f) out.pop_back();
  }
}

}  // namespace

Polyline clip_polygon_half_plane(const Polyline& poly, Vec2 a, Vec2 b) {
  Polyline out;
  clip_half_plane_into(poly, a, b, out);
  return out;
}

// Clips by the clipper's edges in turn, i % n closing the ring. The clipper must be convex and
// wound so that its inside is the side clip_half_plane_into keeps.
Polyline clip_polygon_convex(const Polyline& poly, const Polyline& clipper) {
  const std::size_t n = clipper.size();
  if (n < 3) return {};
  Polyline cur, next;
  for (std::size_t i = 1; i <= n; ++i) {
    Vec2 a = clipper[i - 1], b = clipper[i % n];
    // Input and output must be different buffers, as the output is cleared first; hence the swap
    // after each step.
    clip_half_plane_into(i == 1 ? poly : cur, a, b, next);
    if (next.size() <= 2) return {};
    std::swap(cur, next);
  }
  return cur;
}

Rgba sample_gradient_stops(const std::vector<GradientStop>& stops, float t) {
  if (stops.empty()) return {0, 0, 0, 0};
  t = std::isnan(t) ? 0 : std::clamp(t, 0.0f, 1.0f);
  if (t <= stops[0].t) return stops[0].rgba;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].t) {
      // Stops at 0.2 and 0.6 with channel values 100 and 200 give f = 0.25 and 125 at t = 0.3. The
      // minimum width avoids a division by zero for stops at the same place.
      float f = (t - stops[i - 1].t) / std::max(stops[i].t - stops[i - 1].t, 1e-6f);
      Rgba out;
      for (int c = 0; c < 4; ++c) {
        float a = stops[i - 1].rgba[c], b = stops[i].rgba[c];
        out[c] = round_to_byte(a + (b - a) * f);
      }
      return out;
    }
  }
  return stops.back().rgba;
}

// A single stop leaves `segments_` empty, and `at` then answers with the first or last colour,
// which are the same. The width floor must match sample_gradient_stops.
StopLookup::StopLookup(const std::vector<GradientStop>& stops) {
  if (stops.empty()) return;
  empty_ = false;
  first_t_ = stops[0].t;
  first_ = stops[0].rgba;
  last_ = stops.back().rgba;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    Segment g{stops[i - 1].t, stops[i].t, std::max(stops[i].t - stops[i - 1].t, 1e-6f), {}, {}};
    for (int c = 0; c < 4; ++c) {
      const float a = stops[i - 1].rgba[c], b = stops[i].rgba[c];
      g.from[c] = a, g.step[c] = b - a;
    }
    segments_.push_back(g);
  }
}

// Content 100 x 50 at the origin, in 220 x 220 with padding 10, gets scale 2 and translation
// (10,60).
FitResult fit_transform(Vec2 cmin, Vec2 csize, const FitTarget& tg) {
  Vec2 avail{fmaxf_(tg.size.x - 2 * tg.padding.x, 1), fmaxf_(tg.size.y - 2 * tg.padding.y, 1)};
  float qx = avail.x / fmaxf_(csize.x, 0.001f), qy = avail.y / fmaxf_(csize.y, 0.001f);
  float s = std::isnan(qx) ? qy : fminf_(qx, qy);
  Vec2 t = (avail - csize * s) * 0.5f + tg.padding - cmin * s;
  float z = fmaxf_(tg.zoom, 0.05f);
  if (std::fabs(z - 1) <= 1e-6f && std::fabs(tg.pan.x) <= 1e-6f && std::fabs(tg.pan.y) <= 1e-6f) return {s, t};
  // Zoom acts about the fitted content's centre C: in that example zoom 2 without pan gives scale
  // 4 and translation (-90,10), leaving C at (110,110).
  Vec2 C = cmin * s + t + csize * s * 0.5f;
  return {s * z, tg.pan + C * (1 - z) + t * z};
}

std::optional<TriangleRef> pick_boundary_edge(const std::vector<EdgeEntry>& entries, std::size_t& cursor,
                                              const Polyline& points, bool any, Vec2 q, float tau) {
  while (cursor < entries.size()) {
    // The cursor moves on before the tests, so rejected entries are not looked at again by later
    // calls.
    const auto& entry = entries[cursor++];
    if (entry.second.size() != 1) continue;
    const TriangleRef& tri = entry.second[0];
    if (any) return tri;
    if (tri[0] >= points.size() || tri[1] >= points.size()) continue;
    // The edge's ends are read from the triangle's first two indices, so entries must store them
    // there. `tau` is squared: 4 means 2 units.
    if (length_sq(points[tri[0]] - q) >= tau && length_sq(points[tri[1]] - q) >= tau) return tri;
  }
  return std::nullopt;
}

}  // namespace wd::ink_slate
