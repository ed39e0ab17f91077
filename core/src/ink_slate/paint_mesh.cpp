// Gradient fill meshes, welding, the anti-aliasing fringe and the software triangle rasteriser.
#include "ink_slate/paint_mesh.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <tuple>

namespace wd::ink_slate {

namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

float srgb_to_linear(float c) { return c <= 10.0f / 255.0f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float linear_to_srgb(float l) {
  l = std::clamp(l, 0.0f, 1.0f);
  return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
}
std::uint8_t to_byte(float v) { return round_to_byte(v); }

struct MixHash {
  std::size_t operator()(std::uint64_t k) const {
    k = (k ^ (k >> 30)) * 0xbf58476d1ce4e5b9ull;
    k = (k ^ (k >> 27)) * 0x94d049bb133111ebull;
    return std::size_t(k ^ (k >> 31));
  }
};

// Keys to one number each, for the welder and the fringe, which ask once or a few times per
// vertex or edge: open addressing in one table sized up front, so no allocation per key.
template <class Key, class Hash = MixHash>
class KeyTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  explicit KeyTable(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < 2 * expected + 2) cap *= 2;
    keys_.resize(cap);
    values_.assign(cap, kNone);
  }
  // The number kept for `key`, `value` kept when the key is new (`added` says which).
  std::uint32_t& insert(const Key& key, std::uint32_t value, bool& added) {
    std::size_t i = slot(key);
    added = values_[i] == kNone;
    if (added) keys_[i] = key, values_[i] = value;
    return values_[i];
  }
  std::uint32_t find(const Key& key) const { return values_[slot(key)]; }

 private:
  std::size_t slot(const Key& key) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t i = Hash{}(key) & mask;
    while (values_[i] != kNone && !(keys_[i] == key)) i = (i + 1) & mask;
    return i;
  }
  std::vector<Key> keys_;
  std::vector<std::uint32_t> values_;
};

void append_mesh(FillMesh& dst, const FillMesh& src) {
  auto base = static_cast<std::uint32_t>(dst.vertices.size());
  dst.vertices.insert(dst.vertices.end(), src.vertices.begin(), src.vertices.end());
  for (auto i : src.indices) dst.indices.push_back(i + base);
}

// Holes kept after clipping each with the same clip as the outline.
template <class Clip>
std::vector<Polyline> clip_holes(const std::vector<Polyline>& holes, Clip clip) {
  std::vector<Polyline> out;
  for (const auto& h : holes) {
    if (h.size() < 3) continue;
    Polyline c = clip(h);
    if (c.size() > 2) out.push_back(std::move(c));
  }
  return out;
}

float cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// The least number of pieces around a shape and the coarsest tolerance on a target whose pixel
// is `pixel` design units (0: not known). Pieces along a rim of `rim` design units are kept at
// least a pixel long, up to the `most` a large shape needs; the tolerance never asks for pieces
// finer than `per_pixel` pixels, which is what the canvas asks at its middle zooms.
struct PixelBound {
  float pixel = 0;
  int least(float rim, int floor, int most) const {
    if (!(pixel > 0) || !std::isfinite(pixel)) return most;
    const float count = std::ceil(rim / pixel);
    return !(count > float(floor)) ? floor : count >= float(most) ? most : int(count);
  }
  float coarsest(float tol, float per_pixel) const {
    return pixel > 0 && std::isfinite(pixel) ? std::max(tol, per_pixel * pixel) : tol;
  }
};

Polyline clip_to_band(const Polyline& poly, Vec2 a, Vec2 b, float t0, float t1) {
  Vec2 d = b - a;
  Vec2 q0 = a + d * t0, q1 = a + d * t1;
  Polyline r = clip_polygon_half_plane(poly, q0, q0 + Vec2{d.y, -d.x});
  if (r.size() < 3) return {};
  return clip_polygon_half_plane(r, q1, q1 + Vec2{-d.y, d.x});
}

Polyline clip_to_wedge(const Polyline& poly, Vec2 c, Vec2 u0, Vec2 u1) {
  Polyline r = clip_polygon_half_plane(poly, c, c + u0);
  if (r.size() < 3) return {};
  return clip_polygon_half_plane(r, c + u1, c);
}

// The refined whole-outline mesh used when a gradient cannot be banded.
std::optional<FillMesh> fallback_mesh(const Polyline& outline, const std::vector<Polyline>& holes,
                                      const ShapeItem& s, float tol) {
  auto mesh = tessellate_fill(outline, holes, {255, 255, 255, 255});
  if (!mesh) return std::nullopt;
  auto colour = [&](Vec2 p) { return premultiply_linear(gradient_color_at(s, p)); };
  for (auto& v : mesh->vertices) v.color = colour(v.pos);
  const float limit = std::max(tol, 8.0f);
  for (int pass = 0; pass < 6 && mesh->vertices.size() < 2048; ++pass) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> marked;  // edge -> midpoint
    auto key = [](std::uint32_t a, std::uint32_t b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
    const std::size_t tris = mesh->indices.size() / 3;
    for (std::size_t t = 0; t < tris; ++t) {
      for (int e = 0; e < 3; ++e) {
        auto a = mesh->indices[t * 3 + e], b = mesh->indices[t * 3 + (e + 1) % 3];
        auto k = key(a, b);
        if (marked.count(k)) continue;
        if (distance(mesh->vertices[a].pos, mesh->vertices[b].pos) <= limit) continue;
        if (mesh->vertices.size() + marked.size() + 1 > 2047) continue;
        marked.emplace(k, 0);
      }
    }
    if (marked.empty()) break;
    auto add_mid = [&](std::pair<std::uint32_t, std::uint32_t> k) {
      Vec2 m = lerp(mesh->vertices[k.first].pos, mesh->vertices[k.second].pos, 0.5f);
      mesh->vertices.push_back({m, {0, 0}, colour(m)});
      return static_cast<std::uint32_t>(mesh->vertices.size() - 1);
    };
    for (auto& [k, mid] : marked) mid = add_mid(k);  // map order: sorted by index pair
    std::vector<std::uint32_t> out;
    for (std::size_t t = 0; t < tris; ++t) {
      std::array<std::uint32_t, 3> v{mesh->indices[t * 3], mesh->indices[t * 3 + 1], mesh->indices[t * 3 + 2]};
      std::array<std::optional<std::uint32_t>, 3> mids;  // edge e runs v[e] -> v[e+1]
      int count = 0;
      for (int e = 0; e < 3; ++e) {
        auto it = marked.find(key(v[e], v[(e + 1) % 3]));
        if (it != marked.end()) mids[e] = it->second, ++count;
      }
      if (count == 2) {
        for (int e = 0; e < 3; ++e)
          if (!mids[e]) {
            auto k = key(v[e], v[(e + 1) % 3]);
            auto id = add_mid(k);
            marked.emplace(k, id);
            mids[e] = id;
          }
        count = 3;
      }
      if (count == 0) {
        out.insert(out.end(), v.begin(), v.end());
      } else if (count == 1) {
        int e = mids[0] ? 0 : mids[1] ? 1 : 2;
        auto m = *mids[e];
        auto a = v[e], b = v[(e + 1) % 3], c = v[(e + 2) % 3];
        out.insert(out.end(), {a, m, c, m, b, c});
      } else {
        auto m0 = *mids[0], m1 = *mids[1], m2 = *mids[2];
        out.insert(out.end(), {v[0], m0, m2, m0, v[1], m1, m2, m1, v[2], m0, m1, m2});
      }
    }
    mesh->indices = std::move(out);
  }
  return mesh;
}

// How far apart two vertices of the pieces cut from one fill may lie and still be joined into one:
// what the cutting asks for, but on a known target (`pixel` design units a pixel) no more than a
// thirty-second of a pixel, since a join moves the outline's corners with it (a join of a few
// tenths of a unit pulled a big circle's edge pixels inside at a high zoom). Never less than the
// float positions of the outline can tell apart, so vertices cut twice still meet.
float weld_distance(float wanted, float pixel, const Polyline& outline) {
  if (!(pixel > 0)) return wanted;
  float reach = 0;
  for (Vec2 p : outline) reach = std::max(reach, std::max(std::fabs(p.x), std::fabs(p.y)));
  return std::min(wanted, std::max(pixel / 32, reach * 1e-6f));
}

// Offsets where two stops meet and the colour jumps (stripes), strictly between the ends, in order.
std::vector<float> colour_jumps(const std::vector<GradientStop>& stops) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 1 < stops.size(); ++i)
    if (stops[i + 1].t - stops[i].t < 1e-6f && stops[i].rgba != stops[i + 1].rgba && stops[i].t > 0 && stops[i].t < 1 &&
        (out.empty() || out.back() != stops[i].t))
      out.push_back(stops[i].t);
  return out;
}
// A parameter just below (side < 0) or above a jump: the colour of that side of it.
constexpr float kJumpSide = 1e-5f;

std::optional<FillMesh> linear_mesh(const Polyline& outline, const std::vector<Polyline>& holes,
                                    const ShapeItem& s, float tol, float pixel) {
  Vec2 a = fill_point_to_world(s, s.fill_from), b = fill_point_to_world(s, s.fill_to);
  Vec2 d = b - a;
  float len = length(d);
  auto colour = [&](Vec2 p) { return premultiply_linear(gradient_color_at(s, p)); };
  if (len < 0.0001f) {
    auto m = tessellate_fill(outline, holes, premultiply_linear(sample_gradient_stops(normalized_gradient_stops(s), 0)));
    return m;
  }
  float l2 = len * len;
  float tmin = std::numeric_limits<float>::infinity(), tmax = -tmin;
  auto project = [&](const Polyline& pl) {
    for (Vec2 p : pl) {
      float t = l2 < 1e-8f ? 0 : dot(p - a, d) / l2;
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
    }
  };
  project(outline);
  for (const auto& h : holes)
    if (h.size() >= 3) project(h);
  if (!std::isfinite(tmin) || tmax - tmin < 0.000001f) {
    return tessellate_fill(outline, holes, premultiply_linear(sample_gradient_stops(normalized_gradient_stops(s), 0)));
  }
  float pad = std::max(std::max(tol, 1.0f) / len, 0.002f);
  std::vector<float> cand{tmin - pad, tmax + pad, 0.0f, 1.0f};
  for (const auto& st : normalized_gradient_stops(s)) cand.push_back(st.t);
  std::sort(cand.begin(), cand.end());
  std::vector<float> kept;
  for (float c : cand) {
    if (c < tmin - pad - 0.00001f || c > tmax + pad + 0.00001f) continue;
    if (!kept.empty() && std::fabs(c - kept.back()) <= 0.00001f) continue;
    kept.push_back(c);
  }
  if (kept.size() < 2) return std::nullopt;
  float step = std::min(0.25f, std::max(0.04f, std::max(tol, 4.0f) / len));
  std::vector<float> cuts;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    float s0 = kept[i], e0 = kept[i + 1];
    int n = 1;
    if (s0 < 0.99999f && e0 > 0.00001f) n = std::min(32, std::max(1, int(std::ceil((e0 - s0) / step))));
    for (int k = 0; k < n; ++k) cuts.push_back(s0 + k * (e0 - s0) / n);
  }
  cuts.push_back(kept.back());
  FillMesh out;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    float t0 = cuts[i], t1 = cuts[i + 1];
    if (t1 - t0 < 0.000001f) continue;
    Polyline band = clip_to_band(outline, a, b, t0, t1);
    if (band.size() < 3) continue;
    auto hs = clip_holes(holes, [&](const Polyline& h) { return clip_to_band(h, a, b, t0, t1); });
    auto piece = tessellate_fill(band, hs, {255, 255, 255, 255});
    if (!piece) continue;
    // Each band takes its colours from within itself: where two stops share an offset the colour
    // jumps there, and a vertex on the band's edge must carry the colour of its own side.
    const float in0 = t0 + (t1 - t0) * 1e-4f, in1 = t1 - (t1 - t0) * 1e-4f;
    for (auto& v : piece->vertices) {
      const float t = dot(v.pos - a, d) / l2;
      v.color = colour(v.pos + d * (std::clamp(t, in0, in1) - t));
    }
    append_mesh(out, *piece);
  }
  if (out.indices.empty()) return std::nullopt;
  weld_mesh_vertices(out, weld_distance(std::min(0.4f, std::max(0.08f, 0.08f * tol)), pixel, outline), a, false);
  return out;
}

std::optional<FillMesh> angular_mesh(const Polyline& outline, const std::vector<Polyline>& holes,
                                     const ShapeItem& s, float tol, float pixel) {
  Vec2 c = fill_point_to_world(s, s.fill_from), e = fill_point_to_world(s, s.fill_to);
  float theta0 = std::atan2(e.y - c.y, e.x - c.x);
  float d2 = std::max(1.0f, length_sq(c - e));
  for (Vec2 p : outline) d2 = std::max(d2, length_sq(c - p));
  for (const auto& h : holes)
    if (h.size() >= 3)
      for (Vec2 p : h) d2 = std::max(d2, length_sq(c - p));
  float dd = std::sqrt(d2);
  int m = std::min(72, std::max(48, int(std::lround(std::max(dd, 8.0f) * kTwoPi / std::max(tol, 10.0f)))));
  // Vertices this near a wedge's side are put on it (the same cap as joins: they move the outline).
  float snap = weld_distance(std::max(0.06f * std::max(tol, 4.0f), 0.15f), pixel, outline), near = 0.75f * snap;
  auto stops = normalized_gradient_stops(s);
  auto frac = [&](Vec2 p) {
    if (length_sq(p - c) < 1e-6f) return 0.0f;
    float t = (std::atan2(p.y - c.y, p.x - c.x) - theta0) / kTwoPi;
    return t < 0 ? t + 1 : t;
  };
  FillMesh out;
  for (int k = 0; k < m; ++k) {
    float t0 = float(k) / m, t1 = float(k + 1) / m;
    Vec2 u0{std::cos(theta0 + kTwoPi * t0), std::sin(theta0 + kTwoPi * t0)};
    Vec2 u1{std::cos(theta0 + kTwoPi * t1), std::sin(theta0 + kTwoPi * t1)};
    Polyline w = clip_to_wedge(outline, c, u0, u1);
    if (w.size() < 3) continue;
    auto hs = clip_holes(holes, [&](const Polyline& h) { return clip_to_wedge(h, c, u0, u1); });
    auto piece = tessellate_fill(w, hs, {255, 255, 255, 255});
    if (!piece) continue;
    for (auto& v : piece->vertices) {
      Vec2 p = v.pos, rel = p - c;
      if (length_sq(rel) < snap * snap) {
        p = c;
      } else {
        float d0 = std::fabs(cross(u0, rel)), d1 = std::fabs(cross(u1, rel));
        if (d0 <= snap && d0 <= d1) p = c + u0 * std::max(dot(rel, u0), 0.0f);
        else if (d1 <= snap) p = c + u1 * std::max(dot(rel, u1), 0.0f);
      }
      float t;
      if (length_sq(p - c) < 1e-6f) {
        t = (t0 + t1) / 2;
      } else {
        Vec2 r2 = p - c;
        float d0 = std::fabs(cross(u0, r2)), d1 = std::fabs(cross(u1, r2));
        if (d0 <= near && d0 <= d1) t = t0;
        else if (d1 <= near) t = t1;
        else {
          float a = frac(p);
          if (t1 >= 0.99999f && a < 0.5f) t = 1;
          else if (t0 <= 0.00001f && a > 0.5f) t = 0;
          else t = std::clamp(a, t0, std::min(t1, 1.0f));
        }
      }
      v.pos = p;
      v.color = premultiply_linear(sample_gradient_stops(stops, std::clamp(t, 0.0f, 1.0f)));
    }
    append_mesh(out, *piece);
  }
  if (out.indices.empty()) return std::nullopt;
  weld_mesh_vertices(out, weld_distance(std::max(0.06f * std::max(tol, 4.0f), 0.2f), pixel, outline), c, true);
  return out;
}

// Keeps only vertices that some triangle uses, in their order.
void drop_unused_vertices(FillMesh& m) {
  std::vector<std::uint32_t> remap(m.vertices.size(), UINT32_MAX);
  for (auto i : m.indices) remap[i] = 0;
  std::vector<MeshVertex> verts;
  for (std::size_t i = 0; i < m.vertices.size(); ++i)
    if (remap[i] == 0) {
      remap[i] = static_cast<std::uint32_t>(verts.size());
      verts.push_back(m.vertices[i]);
    }
  for (auto& i : m.indices) i = remap[i];
  m.vertices = std::move(verts);
}

// Even-odd inside test with the grid's own slack in the denominator.
bool inside_even_odd(const Polyline& poly, Vec2 p) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    Vec2 a = poly[i], b = poly[j];
    if ((a.y > p.y) != (b.y > p.y)) {
      float x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y + 1.1920929e-7f);
      if (p.x < x) in = !in;
    }
  }
  return in;
}

// Whether a closed polygon turns one way only and never folds back on itself (the clipper's
// bridges along a cell's side fold back); edges of no length are passed over.
bool is_convex(const Polyline& p) {
  const std::size_t n = p.size();
  int turn = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 e1 = p[i] - p[(i + n - 1) % n], e2 = p[(i + 1) % n] - p[i];
    const float l = length(e1) * length(e2);
    if (!(l > 1e-12f)) continue;
    const float c = cross(e1, e2);
    if (std::fabs(c) <= 1e-6f * l) {
      if (dot(e1, e2) < 0) return false;
      continue;
    }
    const int t = c > 0 ? 1 : -1;
    if (turn != 0 && t != turn) return false;
    turn = t;
  }
  return true;
}

// The even-odd test above over only the edges that reach the point's band of heights: a gradient
// lattice asks it thousands of times per shape, and on a long outline each ask would walk the
// whole outline. The same edges decide and with the same arithmetic, so the answers are those of
// `inside_even_odd`. An outline with a coordinate that is not finite is walked whole.
class EvenOddIndex {
 public:
  explicit EvenOddIndex(const Polyline& poly) : poly_(poly) {
    const std::size_t n = poly.size();
    if (n < 2) return;
    lo_ = hi_ = poly[0].y;
    for (Vec2 p : poly) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
      lo_ = std::min(lo_, p.y), hi_ = std::max(hi_, p.y);
    }
    bands_ = hi_ > lo_ ? std::clamp<std::size_t>(n / 4, 1, 512) : 1;
    std::vector<std::uint32_t> count(bands_ + 1, 0);
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto [b0, b1] = edge_bands(i);
      total += b1 - b0 + 1;
      if (total > 8 * n + 64) {  // edges spanning most bands: walking them all is as cheap
        bands_ = 0;
        return;
      }
      for (std::size_t b = b0; b <= b1; ++b) ++count[b + 1];
    }
    for (std::size_t b = 0; b < bands_; ++b) count[b + 1] += count[b];
    start_ = count;
    edges_.resize(total);
    for (std::size_t i = 0; i < n; ++i) {
      auto [b0, b1] = edge_bands(i);
      for (std::size_t b = b0; b <= b1; ++b) edges_[count[b]++] = std::uint32_t(i);
    }
  }

  bool contains(Vec2 p) const {
    if (bands_ == 0) return inside_even_odd(poly_, p);
    return band_parity(p, [&](Vec2 a, Vec2 c) { return a.x + (p.y - a.y) * (c.x - a.x) / (c.y - a.y + 1.1920929e-7f); });
  }

  // Whether some edge's bounding box meets the box [x0, x1] × [y0, y1] (always, when not indexed).
  bool edge_near(float x0, float y0, float x1, float y1) const {
    if (bands_ == 0 || !(y1 >= lo_ && y0 <= hi_)) return bands_ == 0;
    for (std::size_t b = band(std::max(y0, lo_)), last = band(std::min(y1, hi_)); b <= last; ++b)
      for (std::size_t k = start_[b]; k < start_[b + 1]; ++k) {
        const std::size_t i = edges_[k];
        Vec2 a = poly_[i], c = poly_[i == 0 ? poly_.size() - 1 : i - 1];
        if (std::max(a.x, c.x) >= x0 && std::min(a.x, c.x) <= x1 && std::max(a.y, c.y) >= y0 &&
            std::min(a.y, c.y) <= y1)
          return true;
      }
    return false;
  }

  // The even-odd rule computed exactly, for a point that no edge comes near (indexed outlines only).
  bool contains_far(Vec2 p) const {
    return band_parity(p, [&](Vec2 a, Vec2 c) {
      return a.x + (double(p.y) - a.y) * (double(c.x) - a.x) / (double(c.y) - a.y);
    });
  }

  bool indexed() const { return bands_ != 0; }

 private:
  // The parity of the edges of the point's band that cross its height, each crossing on the
  // point's right (`x_at` says where an edge crosses).
  template <class XAt>
  bool band_parity(Vec2 p, XAt x_at) const {
    // An edge crosses the point's height only when one end is above it and the other not.
    if (!(p.y >= lo_ && p.y < hi_)) return false;
    bool in = false;
    const std::size_t b = band(p.y);
    for (std::size_t k = start_[b]; k < start_[b + 1]; ++k) {
      const std::size_t i = edges_[k];
      Vec2 a = poly_[i], c = poly_[i == 0 ? poly_.size() - 1 : i - 1];
      if ((a.y > p.y) != (c.y > p.y) && p.x < x_at(a, c)) in = !in;
    }
    return in;
  }

  std::size_t band(float y) const {
    if (bands_ <= 1) return 0;
    const double t = (double(y) - lo_) / (double(hi_) - lo_) * double(bands_);
    return std::size_t(std::clamp(t, 0.0, double(bands_ - 1)));
  }
  std::pair<std::size_t, std::size_t> edge_bands(std::size_t i) const {
    float a = poly_[i].y, c = poly_[i == 0 ? poly_.size() - 1 : i - 1].y;
    return {band(std::min(a, c)), band(std::max(a, c))};
  }

  const Polyline& poly_;
  float lo_ = 0, hi_ = 0;
  std::size_t bands_ = 0;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> edges_;
};

}  // namespace

// ---- colours ----

namespace {

// Every channel's premultiplied value and its inverse for every alpha, worked out once with the
// sums below: a channel and an alpha are each one of 256 bytes, so the tables give exactly what the
// sums give, without two powers per channel for every vertex of every gradient mesh.
struct LinearTables {
  std::array<std::uint8_t, 65536> times{}, over{};  // [alpha * 256 + channel]
  LinearTables() {
    for (int a = 1; a < 255; ++a) {
      const float k = float(a) / 255.0f;
      for (int c = 0; c < 256; ++c) {
        const float lin = srgb_to_linear(float(c) / 255.0f);
        times[std::size_t(a * 256 + c)] = to_byte(linear_to_srgb(lin * k) * 255.0f);
        over[std::size_t(a * 256 + c)] = to_byte(linear_to_srgb(lin / k) * 255.0f);
      }
    }
  }
};
const LinearTables& linear_tables() {
  static const LinearTables tables;
  return tables;
}

}  // namespace

Rgba premultiply_linear(Rgba c) {
  if (c[3] == 0) return {0, 0, 0, 0};
  if (c[3] == 255) return c;
  const auto& t = linear_tables().times;
  const std::size_t row = std::size_t(c[3]) * 256;
  return {t[row + c[0]], t[row + c[1]], t[row + c[2]], c[3]};
}

Rgba unpremultiply_linear(Rgba c) {
  if (c[3] == 0) return {0, 0, 0, 0};
  if (c[3] == 255) return c;
  const auto& t = linear_tables().over;
  const std::size_t row = std::size_t(c[3]) * 256;
  return {t[row + c[0]], t[row + c[1]], t[row + c[2]], c[3]};
}

Rgba premultiply_plain(Rgba c) {
  if (c[3] == 0) return {0, 0, 0, 0};
  if (c[3] == 255) return c;
  Rgba out = c;
  for (int i = 0; i < 3; ++i) out[i] = to_byte(c[i] * (c[3] / 255.0f));
  return out;
}

// ---- software raster ----

namespace {

// Twice the signed area of (a, b, p): positive when p lies left of a → b (y down: clockwise on
// screen). Worked from the edge's endpoints in one order whichever way it is walked, so the two
// triangles sharing an edge get exactly opposite values at every point.
double edge_value(Vec2 a, Vec2 b, Vec2 p) {
  const bool swap = b.x < a.x || (b.x == a.x && b.y < a.y);
  const Vec2 s = swap ? b : a, t = swap ? a : b;
  const double v = (double(t.x) - s.x) * (double(p.y) - s.y) - (double(t.y) - s.y) * (double(p.x) - s.x);
  return swap ? -v : v;
}

// edge_value for one edge at many points: the endpoints' order and differences worked out once,
// the sums per point the same as edge_value's, so each value is exactly edge_value's. `row` takes
// the part that depends on the row only.
struct EdgeLine {
  double sx, sy, dx, dy;
  bool swap;
  EdgeLine(Vec2 a, Vec2 b) {
    swap = b.x < a.x || (b.x == a.x && b.y < a.y);
    const Vec2 s = swap ? b : a, t = swap ? a : b;
    sx = s.x, sy = s.y, dx = double(t.x) - s.x, dy = double(t.y) - s.y;
  }
  double row(float py) const { return dx * (double(py) - sy); }
  double at(double row_part, float px) const {
    const double v = row_part - dy * (double(px) - sx);
    return swap ? -v : v;
  }
};

}  // namespace

void fill_triangle(RgbaImage& img, Vec2 p0, Vec2 p1, Vec2 p2, Rgba c0, Rgba c1, Rgba c2) {
  if (img.width == 0 || img.height == 0) return;
  auto fin = [](float v) { return std::isnan(v) ? 0.0f : v; };
  float minx = std::min({fin(p0.x), fin(p1.x), fin(p2.x)}), maxx = std::max({fin(p0.x), fin(p1.x), fin(p2.x)});
  float miny = std::min({fin(p0.y), fin(p1.y), fin(p2.y)}), maxy = std::max({fin(p0.y), fin(p1.y), fin(p2.y)});
  long x0 = std::max(sat_cast<long>(std::floor(minx)), 0L);
  long x1 = std::min(sat_cast<long>(std::ceil(maxx)), long(img.width) - 1);
  long y0 = std::max(sat_cast<long>(std::floor(miny)), 0L);
  long y1 = std::min(sat_cast<long>(std::ceil(maxy)), long(img.height) - 1);
  if (x0 > x1 || y0 > y1) return;
  const double area = edge_value(p0, p1, p2);
  if (!(std::fabs(area) >= 0.000001)) return;
  const bool uniform = c0 == c1 && c1 == c2;
  if (uniform && c0[3] == 0) return;
  // Walked the way that makes the area positive, each edge keeps inside the pixels on its left.
  const bool flip = area < 0;
  const Vec2 v[3] = {p0, flip ? p2 : p1, flip ? p1 : p2};
  const Rgba col[3] = {c0, flip ? c2 : c1, flip ? c1 : c2};
  const double whole = std::fabs(area);
  // A pixel centre on an edge belongs to one of the two triangles that share it: to the one that
  // walks the edge downwards (or leftwards, when level). Taken by both, a translucent fill was
  // blended twice along every inner edge; taken by neither, it showed a gap.
  bool owns[3];
  for (int e = 0; e < 3; ++e) {
    const Vec2 a = v[e], b = v[(e + 1) % 3];
    owns[e] = b.y > a.y || (b.y == a.y && b.x < a.x);
  }
  const EdgeLine lines[3] = {EdgeLine(v[0], v[1]), EdgeLine(v[1], v[2]), EdgeLine(v[2], v[0])};
  for (long y = y0; y <= y1; ++y) {
    // The row's pixels between the edges, found from the edges' lines and widened by a pixel on
    // each side; the exact test below decides each of them, so a long thin triangle costs its
    // pixels rather than its bounding box.
    double lo = double(x0), hi = double(x1);
    const double py = double(y) + 0.5;
    for (int e = 0; e < 3; ++e) {
      const Vec2 a = v[e], b = v[(e + 1) % 3];
      const double dy = double(b.y) - a.y;
      if (dy == 0) continue;
      const double at = a.x + (double(b.x) - a.x) * (py - a.y) / dy - 0.5;
      if (dy > 0) hi = std::min(hi, at);
      else lo = std::max(lo, at);
    }
    if (!(lo <= hi + 2)) continue;
    const long from = std::max(x0, long(std::floor(std::clamp(lo, double(x0), double(x1)))) - 1);
    const long to = std::min(x1, long(std::ceil(std::clamp(hi, double(x0), double(x1)))) + 1);
    const float pyf = float(y) + 0.5f;
    const double rows[3] = {lines[0].row(pyf), lines[1].row(pyf), lines[2].row(pyf)};
    if (uniform) {
      // Each edge's value moves one way along a row (every step of its sum is monotonic), so the
      // pixels inside all three edges are one run: found from its two ends, and filled whole.
      auto inside = [&](long x) {
        const float pxf = float(x) + 0.5f;
        for (int e = 0; e < 3; ++e) {
          const double w = lines[e].at(rows[e], pxf);
          if (!(w > 0 || (w == 0 && owns[e]))) return false;
        }
        return true;
      };
      long first = from;
      while (first <= to && !inside(first)) ++first;
      if (first > to) continue;
      long last = to;
      while (last > first && !inside(last)) --last;
      std::uint8_t* dst = img.at(std::uint32_t(first), std::uint32_t(y));
      for (long x = first; x <= last; ++x, dst += 4) blend_pixel(dst, c0);
      continue;
    }
    for (long x = from; x <= to; ++x) {
      const float pxf = float(x) + 0.5f;
      double w[3];
      bool in = true;
      for (int e = 0; e < 3 && in; ++e) {
        // The weight of the vertex across from edge e.
        w[(e + 2) % 3] = lines[e].at(rows[e], pxf);
        in = w[(e + 2) % 3] > 0 || (w[(e + 2) % 3] == 0 && owns[e]);
      }
      if (!in) continue;
      std::uint8_t* dst = img.at(std::uint32_t(x), std::uint32_t(y));
      for (double& k : w) k /= whole;
      const double a = w[0] * col[0][3] + w[1] * col[1][3] + w[2] * col[2][3];
      if (a < 0.5) continue;
      Rgba src;
      for (int i = 0; i < 3; ++i)
        src[i] = to_byte(float((w[0] * col[0][i] * col[0][3] + w[1] * col[1][i] * col[1][3] + w[2] * col[2][i] * col[2][3]) / a));
      src[3] = to_byte(float(a));
      blend_pixel(dst, src);
    }
  }
}

void rasterize_mesh(RgbaImage& image, const FillMesh& mesh) {
  const std::size_t n = mesh.vertices.size();
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    auto i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
    if (i0 >= n || i1 >= n || i2 >= n) continue;
    const auto &a = mesh.vertices[i0], &b = mesh.vertices[i1], &c = mesh.vertices[i2];
    fill_triangle(image, a.pos, b.pos, c.pos, a.color, b.color, c.color);
  }
}

// ---- fringe ----

void feather_mesh_edges(FillMesh& mesh, float width) {
  if (!(width > 0) || mesh.indices.size() < 3 || mesh.vertices.size() < 3) return;
  struct Edge {
    std::uint32_t a, b, c;
  };
  // Edges used once, in the order first seen.
  KeyTable<std::uint64_t> slot(mesh.indices.size());
  std::vector<std::optional<Edge>> edges;
  const std::size_t nv = mesh.vertices.size();
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    std::uint32_t v[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
    if (v[0] >= nv || v[1] >= nv || v[2] >= nv) continue;
    for (int e = 0; e < 3; ++e) {
      std::uint32_t a = v[e], b = v[(e + 1) % 3], c = v[(e + 2) % 3];
      std::uint64_t key = (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
      bool added = false;
      const std::uint32_t at = slot.insert(key, std::uint32_t(edges.size()), added);
      if (added) {
        edges.push_back(Edge{a, b, c});
      } else if (edges[at]) {
        edges[at].reset();
      } else {
        edges[at] = Edge{a, b, c};  // third use: count it as open again
      }
    }
  }
  // Coincident boundary edges of touching pieces are seams, not boundaries.
  auto gkey = [&](const Edge& e) {
    auto q = [](Vec2 p) { return std::make_pair(std::lround(p.x * 64), std::lround(p.y * 64)); };
    auto pa = q(mesh.vertices[e.a].pos), pb = q(mesh.vertices[e.b].pos);
    if (pb < pa) std::swap(pa, pb);
    return std::make_pair(pa, pb);
  };
  using GroupKey = std::pair<std::pair<long, long>, std::pair<long, long>>;
  struct GroupHash {
    std::size_t operator()(const GroupKey& k) const {
      std::uint64_t h = 1469598103934665603ull;
      for (long v : {k.first.first, k.first.second, k.second.first, k.second.second})
        h = (h ^ std::uint64_t(v)) * 1099511628211ull;
      return std::size_t(h ^ (h >> 29));
    }
  };
  KeyTable<GroupKey, GroupHash> groups(edges.size());
  std::vector<std::uint32_t> group_of(edges.size(), 0), group_size;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (!edges[i]) continue;
    bool added = false;
    const std::uint32_t g = groups.insert(gkey(*edges[i]), std::uint32_t(group_size.size()), added);
    if (added) group_size.push_back(0);
    ++group_size[g];
    group_of[i] = g;
  }
  std::vector<char> open(edges.size(), 0);
  std::size_t boundary = 0;
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (edges[i] && group_size[group_of[i]] == 1) open[i] = 1, ++boundary;
  mesh.vertices.reserve(mesh.vertices.size() + boundary * 2);
  mesh.indices.reserve(mesh.indices.size() + boundary * 6);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (!open[i]) continue;
    const auto& e = edges[i];
    Vec2 a = mesh.vertices[e->a].pos, b = mesh.vertices[e->b].pos, c = mesh.vertices[e->c].pos;
    Vec2 d = b - a;
    Vec2 n{-d.y, d.x};
    if (dot(n, c - (a + b) * 0.5f) >= 0) n = -n;
    float len = length(n);
    if (len < 1e-8f) continue;
    n = n * (width / len);
    auto ia = e->a, ib = e->b;
    auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back({a + n, mesh.vertices[ia].uv, {0, 0, 0, 0}});
    mesh.vertices.push_back({b + n, mesh.vertices[ib].uv, {0, 0, 0, 0}});
    mesh.indices.insert(mesh.indices.end(), {ia, ib, base + 1, ia, base + 1, base});
  }
}

// ---- welding ----

namespace {

// distance(a, b) > d, the root taken only for the few pairs whose squares lie within a
// hundred-thousandth of d's: beyond that margin the float distance cannot round to the other side.
bool farther_than(Vec2 a, Vec2 b, float d) {
  const Vec2 v = a - b;
  const double s = double(v.x) * v.x + double(v.y) * v.y, dd = double(d) * d;
  if (s > dd * (1 + 1e-5)) return true;
  if (s < dd * (1 - 1e-5)) return false;
  return length(v) > d;
}

}  // namespace

void weld_mesh_vertices(FillMesh& mesh, float tol, Vec2 centre, bool keep_centre) {
  const std::size_t n = mesh.vertices.size();
  if (n < 2) return;
  float g = std::max(tol, 0.0001f);
  auto cell = [&](Vec2 p) {
    return std::make_pair(sat_cast<std::int32_t>(std::floor(p.x / g)), sat_cast<std::int32_t>(std::floor(p.y / g)));
  };
  auto cell_key = [](std::int32_t x, std::int32_t y) { return (std::uint64_t(std::uint32_t(x)) << 32) | std::uint32_t(y); };
  // Each vertex's cell of side g; the vertices that may merge with it lie in the 3 x 3 cells
  // around it. The cells are kept in blocks of 4 x 4 (a chain in index order per block, its first
  // vertex in the table, the next of each in `next_in_block`), so finding those cells' vertices
  // takes one to four look-ups rather than nine.
  std::vector<std::int32_t> fx(n), fy(n);
  for (std::uint32_t i = 0; i < n; ++i) std::tie(fx[i], fy[i]) = cell(mesh.vertices[i].pos);
  KeyTable<std::uint64_t> grid(n);
  std::vector<std::uint32_t> next_in_block(n, KeyTable<std::uint64_t>::kNone);
  for (std::uint32_t i = std::uint32_t(n); i-- > 0;) {
    bool added = false;
    std::uint32_t& first = grid.insert(cell_key(fx[i] >> 2, fy[i] >> 2), i, added);
    if (!added) next_in_block[i] = first, first = i;
  }
  float keep_r = std::max(2 * tol, 0.5f);
  auto kept = [&](std::uint32_t i) { return keep_centre && distance(mesh.vertices[i].pos, centre) < keep_r; };
  std::vector<std::uint32_t> parent(n);
  for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
  auto find = [&](std::uint32_t i) {
    std::uint32_t r = i;
    while (parent[r] != r) r = parent[r];
    while (parent[i] != r) {
      auto next = parent[i];
      parent[i] = r;
      i = next;
    }
    return r;
  };
  // The near vertices of one vertex, merged in the order of their cells (row, then column) and
  // then of their index: which vertex stands for a merged group follows from that order.
  struct Near {
    std::int64_t dy, dx;
    std::uint32_t k;
    bool operator<(const Near& o) const { return std::tie(dy, dx, k) < std::tie(o.dy, o.dx, o.k); }
  };
  std::vector<Near> near;
  for (std::uint32_t j = 0; j < n; ++j) {
    if (kept(j)) continue;
    const auto& vj = mesh.vertices[j];
    const std::int64_t cx = fx[j], cy = fy[j];
    near.clear();
    for (std::int64_t by = (cy - 1) >> 2; by <= (cy + 1) >> 2; ++by)
      for (std::int64_t bx = (cx - 1) >> 2; bx <= (cx + 1) >> 2; ++bx)
        for (std::uint32_t k = grid.find(cell_key(std::int32_t(bx), std::int32_t(by))); k != KeyTable<std::uint64_t>::kNone;
             k = next_in_block[k]) {
          if (k <= j) continue;
          const std::int64_t dy = fy[k] - cy, dx = fx[k] - cx;
          if (dy < -1 || dy > 1 || dx < -1 || dx > 1 || kept(k)) continue;
          const auto& vk = mesh.vertices[k];
          if (farther_than(vj.pos, vk.pos, tol)) continue;
          bool close = true;
          for (int ch = 0; ch < 4; ++ch) close = close && std::abs(int(vj.color[ch]) - int(vk.color[ch])) <= 2;
          if (close) near.push_back({dy, dx, k});
        }
    std::sort(near.begin(), near.end());
    for (const Near& m : near) {
      auto rj = find(j), rk = find(m.k);
      if (rj != rk) parent[rk] = rj;
    }
  }
  std::vector<std::uint32_t> remap(n, UINT32_MAX);
  std::vector<MeshVertex> verts;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto r = find(i);
    if (remap[r] == UINT32_MAX) {
      remap[r] = static_cast<std::uint32_t>(verts.size());
      verts.push_back(mesh.vertices[r]);
    }
    remap[i] = remap[r];
  }
  std::vector<std::uint32_t> idx;
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    if (mesh.indices[t] >= n || mesh.indices[t + 1] >= n || mesh.indices[t + 2] >= n) continue;
    auto a = remap[mesh.indices[t]], b = remap[mesh.indices[t + 1]], c = remap[mesh.indices[t + 2]];
    if (a == b || b == c || a == c) continue;
    idx.insert(idx.end(), {a, b, c});
  }
  mesh.vertices = std::move(verts);
  mesh.indices = std::move(idx);
}

// ---- gradients ----

float gradient_tolerance(FillPaint paint, float zoom) {
  float z = std::max(zoom, 0.2f);
  if (paint == FillPaint::Radial) return std::min(14.0f, std::max(2.5f, 8 / z));
  return std::min(28.0f, std::max(4.0f, 12 / z));
}

namespace {

// The premultiplied (linear-light) channel of straight channel `c` (0-255) under alpha `a` (0-1),
// unrounded: what premultiply_linear rounds.
float premultiplied_channel(float c, float a) {
  return a >= 1 ? c : linear_to_srgb(srgb_to_linear(c / 255.0f) * a) * 255.0f;
}

// Parameters strictly between `t0` and `t1` (one stop segment, no stop between them) at which a
// line along which the parameter grows in step with the distance must be cut so that blending its
// pieces' end colours stays within `within` levels of every premultiplied colour between them:
// the stops blend in straight colour and the pieces in premultiplied colour, which agree only
// where the alpha does not change. No piece is cut shorter than `shortest` in parameter. In order.
void premultiplied_cuts(const std::vector<GradientStop>& stops, float t0, float t1, float shortest, float within,
                        int depth, std::vector<float>& out) {
  if (depth <= 0 || t1 - t0 <= shortest) return;
  auto colour = [&](float t) {
    const Rgba c = sample_gradient_stops(stops, t);
    const float a = float(c[3]) / 255.0f;
    return std::array<float, 4>{premultiplied_channel(c[0], a), premultiplied_channel(c[1], a),
                                premultiplied_channel(c[2], a), float(c[3])};
  };
  // The ends as seen from inside the segment: where two stops share an offset the colour jumps.
  const float in = (t1 - t0) * 1e-4f;
  const auto a = colour(t0 + in), b = colour(t1 - in);
  float worst = 0;
  for (float u : {0.25f, 0.5f, 0.75f}) {
    const auto m = colour(t0 + (t1 - t0) * u);
    for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(a[i] + (b[i] - a[i]) * u - m[i]));
  }
  // The sampled colours are rounded to bytes: half a level of slack.
  if (worst <= within + 0.5f) return;
  const float mid = (t0 + t1) / 2;
  premultiplied_cuts(stops, t0, mid, shortest, within, depth - 1, out);
  out.push_back(mid);
  premultiplied_cuts(stops, mid, t1, shortest, within, depth - 1, out);
}

// A radial gradient on a convex shape that holds the gradient's centre: lines from the centre to
// the outline's points, each cut where the parameter passes a level (one at each stop, one where
// the colour stops changing, and between them where blending premultiplied colours along the line
// would part from the gradient by more than half a level, but no closer than a pixel). Along such
// a line the parameter grows in step with the distance, so between two levels the blend of their
// colours is the gradient's; the lines are at most 11.25 degrees apart in the fill's own units
// (long sides get points between), so the pieces carry the gradient as the lattice does, without
// cells to clip against the outline or vertices to weld, and the pieces' outer edges are the
// outline itself. Absent when the shape is not so, or when its outline has so many points that
// the lines would be more pieces than the lattice.
std::optional<FillMesh> radial_rays(const Polyline& shape_outline, const std::vector<Polyline>& holes,
                                    const ShapeItem& s, float pixel) {
  if (!(pixel > 0) || !std::isfinite(pixel) || !holes.empty() || shape_outline.size() < 3 ||
      shape_outline.size() > 4096 || !is_convex(shape_outline))
    return std::nullopt;
  const Vec2 centre = fill_point_to_world(s, s.fill_from);
  if (!inside_even_odd(shape_outline, centre)) return std::nullopt;
  const std::vector<GradientStop> stops = normalized_gradient_stops(s);
  const float from_to2 = std::max(length_sq(s.fill_from - s.fill_to), 1e-8f);
  auto t_at = [&](Vec2 p) { return std::sqrt(length_sq(s.fill_from - world_to_fill_point(s, p)) / from_to2); };
  constexpr float kMostTurn = 2 * std::numbers::pi_v<float> / 32 + 1e-4f;
  Polyline outline;
  for (std::size_t i = 0; i < shape_outline.size(); ++i) {
    const Vec2 p = shape_outline[i], q = shape_outline[(i + 1) % shape_outline.size()];
    // The turn between the lines as the gradient sees it: its circles are circles in the fill's
    // own units, which a box wider than high stretches.
    const Vec2 u = world_to_fill_point(s, p) - s.fill_from, v = world_to_fill_point(s, q) - s.fill_from;
    const float turn = std::atan2(std::fabs(cross(u, v)), dot(u, v));
    if (!std::isfinite(turn)) return std::nullopt;
    const int parts = std::max(1, int(std::ceil(turn / kMostTurn)));
    if (parts > 64) return std::nullopt;
    for (int k = 0; k < parts; ++k) outline.push_back(lerp(p, q, float(k) / float(parts)));
  }
  if (outline.size() > 256) return std::nullopt;
  // Parameter at each point, and pixels per unit of parameter along its line.
  std::vector<float> tp(outline.size());
  float t_top = 0, px_per_t = 0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    tp[i] = t_at(outline[i]);
    if (!(tp[i] > 1e-4f) || !std::isfinite(tp[i])) return std::nullopt;
    t_top = std::max(t_top, tp[i]);
    px_per_t = std::max(px_per_t, distance(centre, outline[i]) / pixel / tp[i]);
  }
  const float reach = std::min(t_top, 1.0f);
  std::vector<float> ends{0};
  for (const auto& st : stops)
    if (st.t > 0 && st.t < reach) ends.push_back(st.t);
  ends.push_back(reach);
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end(), [&](float a, float b) { return b - a < 1e-4f * reach; }), ends.end());
  const float shortest = px_per_t > 0 ? 1 / px_per_t : reach;
  std::vector<float> levels;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    premultiplied_cuts(stops, ends[i], ends[i + 1], shortest, 0.5f, 8, levels);
    levels.push_back(ends[i + 1]);
  }
  FillMesh mesh;
  auto vertex = [&](Vec2 p, float side) {
    const float t = side == 0 ? std::min(t_at(p), 1.0f) : std::clamp(t_at(p) + side, 0.0f, 1.0f);
    mesh.vertices.push_back({p, {0, 0}, premultiply_linear(sample_gradient_stops(stops, t))});
    return std::uint32_t(mesh.vertices.size() - 1);
  };
  vertex(centre, 0);
  const std::size_t m = outline.size();
  // ids[level][ray]: the point where the line reaches the level, or the outline's point when it
  // ends first (the last level is the outline itself); the colour seen from inside the level.
  // above[level][ray]: the same points as seen from outside, their own vertices where the colour
  // jumps at the level.
  const std::vector<float> jumps = colour_jumps(stops);
  std::vector<std::vector<std::uint32_t>> ids(levels.size() + 1, std::vector<std::uint32_t>(m));
  for (std::size_t j = 0; j < m; ++j) ids[levels.size()][j] = vertex(outline[j], 0);
  std::vector<std::vector<std::uint32_t>> above = ids;
  for (std::size_t r = 0; r < levels.size(); ++r) {
    const bool jump = std::any_of(jumps.begin(), jumps.end(), [&](float jt) { return std::fabs(jt - levels[r]) < 1e-6f; });
    for (std::size_t j = 0; j < m; ++j) {
      if (levels[r] < tp[j] * 0.999f) {
        const Vec2 p = centre + (outline[j] - centre) * (levels[r] / tp[j]);
        ids[r][j] = vertex(p, jump ? -kJumpSide : 0);
        above[r][j] = jump ? vertex(p, kJumpSide) : ids[r][j];
      } else {
        ids[r][j] = above[r][j] = ids[levels.size()][j];
      }
    }
  }
  auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (a != b && b != c && a != c) mesh.indices.insert(mesh.indices.end(), {a, b, c});
  };
  for (std::size_t j = 0; j < m; ++j) add(0, ids[0][j], ids[0][(j + 1) % m]);
  for (std::size_t r = 0; r < levels.size(); ++r)
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t k = (j + 1) % m;
      add(above[r][j], ids[r + 1][j], ids[r + 1][k]);
      add(above[r][j], ids[r + 1][k], above[r][k]);
    }
  return mesh;
}

}  // namespace

std::optional<FillMesh> radial_gradient_mesh(const Polyline& outline, const std::vector<Polyline>& holes,
                                             const ShapeItem& s, float tol, float pixel) {
  if (auto rays = radial_rays(outline, holes, s, pixel)) return rays;
  const Vec2 c = s.fill_from;
  const float r0 = std::max(distance(s.fill_from, s.fill_to), 0.0001f);
  float big_r = r0;
  auto reach = [&](const Polyline& pl) {
    for (Vec2 p : pl) big_r = std::max(big_r, distance(c, world_to_fill_point(s, p)));
  };
  reach(outline);
  for (const auto& h : holes) reach(h);
  const float sx = norm_side(s.w), sy = norm_side(s.h);
  const float big_s = std::max({sx, sy, 1.0f});
  // On a known target the least number of sectors shrinks for a shape a few pixels across (each
  // a pixel long where the shape reaches; the rings stay, a stop's colour between two of them
  // shows), and zoomed far out the lattice stays as coarse on screen as at the canvas's middle
  // zooms.
  // The least number of sectors keeps them about a pixel long where the shape reaches, but no
  // more than 32 of them need to be shorter than two pixels: 32 chords stay within half a percent
  // of the gradient's circles, and a shape a few dozen pixels across took twice the cells with
  // nothing more to show. Rings are kept at most two pixels apart.
  const float outline_r = big_r;  // how far the outline reaches, in the fill's own units
  const PixelBound px{pixel};
  const float rim = kTwoPi * big_r * big_s;
  const int least_m = std::max(std::min(32, px.least(rim, 8, 64)), px.least(rim / 2, 8, 64));
  const int least_n = px.least(big_s * r0 / 2, 4, 12);
  big_r += std::max(std::max(tol, 1.0f) / big_s, 0.002f);
  const float coarse = px.coarsest(tol, 8);
  const int m = std::min(128, std::max(least_m, int(std::lround(kTwoPi * big_r * big_s / std::max(coarse, 5.0f)))));
  const int n = std::min(32, std::max(least_n, int(std::lround(big_s * r0 / std::max(coarse, 4.0f)))));
  const auto stops = normalized_gradient_stops(s);
  std::vector<float> radii;
  for (int k = 0; k <= n; ++k) radii.push_back(k * r0 / n);
  if (n < 12) {
    // Fewer rings than a stop's usual place among them: each stop between the ends gets its
    // own ring, or its colour would be passed over between two rings.
    for (const auto& st : stops)
      if (st.t > 0 && st.t < 1) radii.push_back(st.t * r0);
    std::sort(radii.begin(), radii.end());
    radii.erase(std::unique(radii.begin(), radii.end(), [&](float a, float b) { return b - a < 0.02f * r0 / n; }),
                radii.end());
  }
  // A ring at each offset where the colour jumps, so no cell spans a jump (one near it moves there).
  const std::vector<float> jumps = colour_jumps(stops);
  for (float jt : jumps) {
    auto near = std::min_element(radii.begin(), radii.end(), [&](float a, float b) {
      return std::fabs(a - jt * r0) < std::fabs(b - jt * r0);
    });
    if (std::fabs(*near - jt * r0) < 0.02f * r0 / n && near != radii.begin()) *near = jt * r0;
    else radii.insert(std::upper_bound(radii.begin(), radii.end(), jt * r0), jt * r0);
  }
  // Cells reach the shape's edge: a ring beyond the gradient's end holds what of the outline lies
  // past it. Within 2 % of the end it is left out unless the target shows the band between the
  // last ring's chords and the outline (a circle at the gradient's end, far zoomed in, lost its
  // edge pixels to those chords).
  const float band = (outline_r - r0 * std::cos(kTwoPi / 2 / float(m))) * big_s;
  if (big_r > 1.02f * r0 || (pixel > 0 && band > pixel / 32)) radii.push_back(big_r);
  std::vector<Vec2> dirs;
  for (int j = 0; j < m; ++j) dirs.push_back({std::cos(kTwoPi * j / m), std::sin(kTwoPi * j / m)});
  const float from_to2 = std::max(length_sq(s.fill_from - s.fill_to), 1e-8f);
  FillMesh mesh;
  auto add_stop_vertex = [&](Vec2 pos, float t) {
    mesh.vertices.push_back({pos, {0, 0}, premultiply_linear(sample_gradient_stops(stops, std::clamp(t, 0.0f, 1.0f)))});
    return static_cast<std::uint32_t>(mesh.vertices.size() - 1);
  };
  auto t_at = [&](Vec2 p) { return std::min(1.0f, std::sqrt(length_sq(c - world_to_fill_point(s, p)) / from_to2)); };
  auto at = [&](std::size_t k, int j) { return fill_point_to_world(s, c + dirs[j] * radii[k]); };
  std::vector<const Polyline*> real_holes;
  for (const auto& h : holes)
    if (h.size() >= 3) real_holes.push_back(&h);
  const EvenOddIndex outline_index(outline);
  std::vector<EvenOddIndex> hole_index;
  hole_index.reserve(real_holes.size());
  for (auto* h : real_holes) hole_index.emplace_back(*h);
  auto in_holes = [&](Vec2 p) {
    for (const auto& h : hole_index)
      if (h.contains(p)) return true;
    return false;
  };
  auto inside = [&](Vec2 p) { return outline_index.contains(p) && !in_holes(p); };
  // Which edges come near a lattice cell decides how it is filled: none, and the cell is whole
  // when its corners are inside and empty when they are not (most of the lattice beyond a shape's
  // edge); some, and the cell is clipped, even with its corners inside (a star's notch, a small
  // hole between lattice points).
  enum class CellCover { Whole, Empty, Clip };
  auto cover = [&](const Polyline& cellp, bool corners_inside) {
    float x0 = cellp[0].x, y0 = cellp[0].y, x1 = x0, y1 = y0, shortest = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < cellp.size(); ++i) {
      Vec2 p = cellp[i];
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      shortest = std::min(shortest, distance(p, cellp[(i + 1) % cellp.size()]));
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return CellCover::Clip;
    // Wider than the clipper's slack (a cross product of 1e-4 along the cell's shortest side).
    const float reach = std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1), 1.0f});
    const float margin = 1e-3f + 1e-5f * reach + 1e-3f / std::max(shortest, 1e-6f);
    x0 -= margin, y0 -= margin, x1 += margin, y1 += margin;
    if (outline_index.edge_near(x0, y0, x1, y1)) return CellCover::Clip;
    for (const auto& h : hole_index)
      if (h.edge_near(x0, y0, x1, y1)) return CellCover::Clip;
    if (corners_inside) return CellCover::Whole;
    return outline_index.contains_far(cellp[0]) ? CellCover::Clip : CellCover::Empty;
  };
  // The parameter range of the cell being clipped: inside it at a ring where the colour jumps.
  float cell_lo = -1, cell_hi = 2;
  auto cell_t = [&](Vec2 p) { return std::clamp(t_at(p), cell_lo, cell_hi); };
  auto edge_cell = [&](const Polyline& cellp) {
    Polyline piece = clip_polygon_convex(outline, cellp);
    if (piece.size() < 3 || std::fabs(shoelace_area(piece)) < 0.001f) return;
    std::vector<Polyline> hs;
    for (auto* h : real_holes) {
      Polyline ch = clip_polygon_convex(*h, cellp);
      if (ch.size() > 2) hs.push_back(std::move(ch));
    }
    // A fan covers a convex piece only: where a concave outline (a star's points) passes through
    // the cell, the piece is tessellated as one with holes is.
    if (!hs.empty() || !is_convex(piece)) {
      auto part = tessellate_fill(piece, hs, {255, 255, 255, 255});
      if (!part) return;
      // Tessellating a piece against a hole clipped by the same cell leaves hairline slivers
      // where the two nearly coincide; a triangle of the true piece never has its centre in a hole.
      std::vector<std::uint32_t> keep;
      for (std::size_t t = 0; t + 2 < part->indices.size(); t += 3) {
        Vec2 a = part->vertices[part->indices[t]].pos, b = part->vertices[part->indices[t + 1]].pos,
             d = part->vertices[part->indices[t + 2]].pos;
        if (std::fabs(cross(b - a, d - a)) < 1e-6f || !inside((a + b + d) * (1.0f / 3))) continue;
        keep.insert(keep.end(), {part->indices[t], part->indices[t + 1], part->indices[t + 2]});
      }
      part->indices = std::move(keep);
      drop_unused_vertices(*part);
      for (auto& v : part->vertices)
        v.color = premultiply_linear(sample_gradient_stops(stops, std::clamp(cell_t(v.pos), 0.0f, 1.0f)));
      append_mesh(mesh, *part);
      return;
    }
    if (shoelace_area(piece) < 0) std::reverse(piece.begin(), piece.end());
    if (std::fabs(shoelace_area(piece)) < 0.001f) return;
    std::vector<std::uint32_t> ids;
    for (Vec2 p : piece) ids.push_back(add_stop_vertex(p, cell_t(p)));
    for (std::size_t k = 1; k + 1 < ids.size(); ++k) mesh.indices.insert(mesh.indices.end(), {ids[0], ids[k], ids[k + 1]});
  };
  // The clipper expects a counter-clockwise (positive shoelace) convex cell.
  auto as_clip = [](Polyline& p) -> const Polyline& {
    if (shoelace_area(p) < 0) std::reverse(p.begin(), p.end());
    return p;
  };
  const std::uint32_t centre = add_stop_vertex(fill_point_to_world(s, c), 0);
  // ring[k]: ring k's points coloured as seen from inside it; ring_out[k] as seen from outside (the
  // same vertices unless the colour jumps at the ring).
  std::vector<std::vector<std::uint32_t>> ring(radii.size());
  std::vector<char> jump_at(radii.size(), 0);
  for (std::size_t k = 1; k < radii.size(); ++k) {
    const float t = radii[k] / r0;
    jump_at[k] = std::any_of(jumps.begin(), jumps.end(), [&](float jt) { return std::fabs(jt - t) < 1e-6f; });
    for (int j = 0; j < m; ++j) ring[k].push_back(add_stop_vertex(at(k, j), jump_at[k] ? t - kJumpSide : t));
  }
  std::vector<std::vector<std::uint32_t>> ring_out = ring;
  for (std::size_t k = 1; k < radii.size(); ++k)
    if (jump_at[k])
      for (int j = 0; j < m; ++j) ring_out[k][j] = add_stop_vertex(at(k, j), radii[k] / r0 + kJumpSide);
  const Vec2 centre_pos = mesh.vertices[centre].pos;
  // Each lattice point is tested once; the cells around it share the answer.
  const bool centre_inside = inside(centre_pos);
  std::vector<std::vector<char>> lattice_inside(radii.size());
  for (std::size_t k = 1; k < radii.size(); ++k)
    for (int j = 0; j < m; ++j) lattice_inside[k].push_back(inside(mesh.vertices[ring[k][j]].pos));
  auto pos = [&](std::size_t k, int j) { return mesh.vertices[ring[k][j]].pos; };
  Polyline cellp;  // one cell at a time, its storage kept from cell to cell
  for (int j = 0; j < m; ++j) {
    int j2 = (j + 1) % m;
    for (std::size_t k = 0; k + 1 < radii.size(); ++k) {
      bool corners_inside;
      if (k == 0) {
        cellp.assign({centre_pos, pos(1, j), pos(1, j2)});
        corners_inside = centre_inside && lattice_inside[1][j] && lattice_inside[1][j2];
      } else {
        cellp.assign({pos(k, j), pos(k + 1, j), pos(k + 1, j2), pos(k, j2)});
        corners_inside = lattice_inside[k][j] && lattice_inside[k + 1][j] && lattice_inside[k + 1][j2] && lattice_inside[k][j2];
      }
      switch (cover(cellp, corners_inside)) {
        case CellCover::Empty: break;
        case CellCover::Clip:
          cell_lo = jump_at[k] ? radii[k] / r0 + kJumpSide : -1;
          cell_hi = jump_at[k + 1] ? radii[k + 1] / r0 - kJumpSide : 2;
          edge_cell(as_clip(cellp));
          break;
        case CellCover::Whole:
          if (k == 0) {
            mesh.indices.insert(mesh.indices.end(), {centre, ring[1][j], ring[1][j2]});
          } else {
            mesh.indices.insert(mesh.indices.end(), {ring_out[k][j], ring[k + 1][j], ring[k + 1][j2], ring_out[k][j],
                                                     ring[k + 1][j2], ring_out[k][j2]});
          }
          break;
      }
    }
  }
  drop_unused_vertices(mesh);
  if (mesh.indices.empty()) return std::nullopt;
  float wt = std::min(0.4f, std::max(0.08f, 0.08f * std::max(r0 * std::max(std::min(sx, sy), 1.0f) / n, 0.5f)));
  weld_mesh_vertices(mesh, weld_distance(wt, pixel, outline), centre_pos, false);
  return mesh;
}

std::optional<FillMesh> render_shape_fill(const Polyline& outline, const std::vector<Polyline>& holes,
                                          const ShapeItem& shape, float tol, float pixel) {
  if (outline.size() < 3) return std::nullopt;
  // Bands, rings and cells clipped against an outline of a million crossings cost what the
  // tessellator would: such an outline is refused here too (its callers cover it by scanlines).
  if (fill_too_crossed(outline, holes)) return std::nullopt;
  std::optional<FillMesh> mesh;
  switch (shape.fill_paint) {
    case FillPaint::Linear: mesh = linear_mesh(outline, holes, shape, tol, pixel); break;
    case FillPaint::Angular: mesh = angular_mesh(outline, holes, shape, tol, pixel); break;
    case FillPaint::Radial: mesh = radial_gradient_mesh(outline, holes, shape, tol, pixel); break;
    default: break;
  }
  if (mesh && !mesh->indices.empty()) return mesh;
  return fallback_mesh(outline, holes, shape, tol);
}

}  // namespace wd::ink_slate
