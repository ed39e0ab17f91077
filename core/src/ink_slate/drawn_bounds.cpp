// The box of everything a shape draws: its outline grown by the stroke (half widths, mitres up to
// the miter limit, square caps), arrow heads, badge digits and the ink of text.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/svg.hpp"
#include "ink_slate/text_outline.hpp"

namespace wd::ink_slate {

namespace {

// The painters and the SVG written of a shape cut a mitre at 8 half widths.
constexpr float kDrawnMiterLimit = 8;

struct DrawnBox {
  float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;

  void take(Vec2 p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  void take_around(Vec2 p, float r) {
    take({p.x - r, p.y - r});
    take({p.x + r, p.y + r});
  }
  bool any() const { return x0 <= x1 && y0 <= y1; }
};

Vec2 drawn_unit(Vec2 v) {
  const float l = std::hypot(v.x, v.y);
  return l > 1e-9f ? Vec2{v.x / l, v.y / l} : Vec2{0, 0};
}

// A polyline stroked `hw` to each side: every point grown by hw holds round and bevel joins and
// round and butt caps; a mitre within the limit and a square cap reach further, and are added.
void take_drawn_stroke(DrawnBox& g, const Polyline& raw, bool closed, float hw, StrokeJoin join, StrokeCap cap) {
  Polyline pts;
  pts.reserve(raw.size());
  for (Vec2 p : raw)
    if (std::isfinite(p.x) && std::isfinite(p.y) && (pts.empty() || distance(pts.back(), p) > 1e-6f)) pts.push_back(p);
  if (closed && pts.size() > 1 && distance(pts.front(), pts.back()) <= 1e-6f) pts.pop_back();
  if (pts.empty()) return;
  if (!(hw > 0)) {
    for (Vec2 p : pts) g.take(p);
    return;
  }
  for (Vec2 p : pts) g.take_around(p, hw);
  const std::size_t n = pts.size();
  if (n < 2) return;
  // Mitres as the stroker makes them: to the tip within the limit, cut flat at the limit past
  // it (SVG readers bevel those, which lies within).
  if (join == StrokeJoin::Miter)
    for (std::size_t i = 0; i < n; ++i) {
      if (!closed && (i == 0 || i + 1 == n)) continue;
      const Vec2 p = pts[i];
      const Vec2 u0 = drawn_unit(p - pts[(i + n - 1) % n]), u1 = drawn_unit(pts[(i + 1) % n] - p);
      const float cr = u0.x * u1.y - u0.y * u1.x;
      if (std::fabs(cr) < 1e-6f && u0.x * u1.x + u0.y * u1.y > 0) continue;
      const float side = cr > 0 ? -1.0f : 1.0f;
      const Vec2 n0 = Vec2{-u0.y, u0.x} * side, n1 = Vec2{-u1.y, u1.x} * side;
      const Vec2 a = p + n0 * hw, b = p + n1 * hw, sum = n0 + n1;
      const float sl = std::hypot(sum.x, sum.y);
      if (sl < 1e-6f) {
        g.take(a + u0 * (kDrawnMiterLimit * hw));
        g.take(b + u0 * (kDrawnMiterLimit * hw));
        continue;
      }
      const float cos_half = sl / 2;
      const Vec2 m = p + sum * (1 / sl) * (hw / cos_half);
      if (1 / cos_half <= kDrawnMiterLimit) {
        g.take(m);
      } else {
        const float f = (kDrawnMiterLimit * hw - hw * cos_half) / (hw / cos_half - hw * cos_half);
        g.take(a + (m - a) * f);
        g.take(b + (m - b) * f);
      }
    }
  if (!closed && cap == StrokeCap::Square) {
    auto square = [&](Vec2 end, Vec2 towards) {
      const Vec2 d = drawn_unit(end - towards), nrm{-d.y, d.x};
      g.take(end + d * hw + nrm * hw);
      g.take(end + d * hw - nrm * hw);
    };
    square(pts.front(), pts[1]);
    square(pts.back(), pts[n - 2]);
  }
}

}  // namespace

std::optional<Box> compute_shape_drawn_bounds(const ShapeItem& s) {
  DrawnBox g;
  const bool stroked = s.stroke_rgba[3] != 0 && std::isfinite(s.stroke_width) && s.stroke_width > 0;
  const float hw = stroked ? s.stroke_width / 2 : 0;
  const Box b = normalized_box(s);
  const bool turned = std::fabs(s.rotation) > 1e-6f;
  auto take_box = [&](float grow) {
    g.take({b.x - grow, b.y - grow});
    g.take({b.x + b.w + grow, b.y + b.h + grow});
  };
  if (!s.path_rings.empty() && s.kind == ShapeKind::Polygon) {
    bool any = false;
    for (const PathRing& ring : s.path_rings)
      if (ring.nodes.size() >= 2) {
        any = true;
        take_drawn_stroke(g, flatten_ring(ring, 0.1f), ring.closed, hw, s.stroke_join, s.stroke_cap);
      }
    if (any) return g.any() ? std::optional<Box>(Box{g.x0, g.y0, g.x1 - g.x0, g.y1 - g.y0}) : std::nullopt;
  }
  switch (s.kind) {
    case ShapeKind::Rect: {
      auto k = compute_shape_corners(s);
      take_drawn_stroke(g, Polyline(k.begin(), k.end()), true, hw, s.stroke_join, s.stroke_cap);
      break;
    }
    case ShapeKind::Image: {
      auto k = compute_shape_corners(s);
      for (Vec2 p : k) g.take(p);
      break;
    }
    case ShapeKind::Number: take_box(hw); break;  // an unturned ellipse; its digits lie within
    case ShapeKind::Ellipse:
      if (!turned) {
        take_box(hw);
      } else if (auto fp = shape_fill_polygons(s, 0.5f)) {
        take_drawn_stroke(g, fp->outline, true, hw, s.stroke_join, s.stroke_cap);
      }
      break;
    case ShapeKind::Polygon:
      if (s.points.size() < 3) break;
      take_drawn_stroke(g, s.points, true, hw, s.stroke_join, s.stroke_cap);
      for (const Polyline& hole : s.holes)
        if (hole.size() >= 3) take_drawn_stroke(g, hole, true, hw, s.stroke_join, s.stroke_cap);
      break;
    case ShapeKind::TextBox: {
      const Polyline outline = compute_shape_outline(s);
      if (outline.size() > 2) take_drawn_stroke(g, outline, true, hw, s.stroke_join, s.stroke_cap);
      if (auto glyphs = text_to_paths(s))
        for (const auto& glyph : *glyphs)
          for (const Polyline& pl : glyph)
            for (Vec2 p : pl) g.take(p);
      break;
    }
    case ShapeKind::CurveArrow: {
      const bool cubic = s.arrow_kind == ArrowKind::Cubic;
      Polyline line = sample_arrow_curve(cubic, s.points, 64);
      if (line.size() < 2) break;
      const auto tip = arrow_curve_point_at(cubic, s.points, 1);
      if (tip) line = trim_polyline_at_circle(line, tip->point - tip->direction * 6.5f, 0.5f);
      take_drawn_stroke(g, line, false, hw, s.stroke_join, s.stroke_cap);
      if (tip) {
        // The head is filled and stroked in the stroke's colour, mitred, whatever the stroke's
        // own alpha and width.
        const Vec2 t = tip->point, d = tip->direction, back = t - d * 15;
        const Polyline head{t, back + Vec2{-d.y, d.x} * 10.5f, t - d * 6.5f, back + Vec2{d.y, -d.x} * 10.5f};
        const float head_hw = std::isfinite(s.stroke_width) && s.stroke_width > 0 ? s.stroke_width / 2 : 0;
        take_drawn_stroke(g, head, true, head_hw, StrokeJoin::Miter, StrokeCap::Butt);
      }
      std::string_view label = s.label_text;
      while (!label.empty() && std::isspace(static_cast<unsigned char>(label.front()))) label.remove_prefix(1);
      while (!label.empty() && std::isspace(static_cast<unsigned char>(label.back()))) label.remove_suffix(1);
      if (!label.empty())
        if (auto mid = arrow_curve_point_at(cubic, s.points, 0.5f)) {
          // Other readers set the label in their own fonts, whose letters run up to a third
          // wider than ours (a serif face's W, i and m) and reach from the middle up to three
          // quarters of the size and more with accents: a line of a third more than our
          // advances, two sizes high, centred on the middle of the curve and turned with it.
          const float size = std::isfinite(s.label_size) ? std::max(s.label_size, 6.0f) : 6.0f;
          float advance = 0;
          for (std::size_t pos = 0; pos < label.size();) advance += glyph_advance(utf8_next(label, pos), size);
          const Vec2 u = drawn_unit(mid->direction), v{-u.y, u.x};
          const float half_w = advance * (1.4f / 2) + size * 0.25f, half_h = size;
          for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f}) g.take(mid->point + u * (sx * half_w) + v * (sy * half_h));
        }
      break;
    }
  }
  if (!g.any()) return std::nullopt;
  return Box{g.x0, g.y0, std::max(g.x1 - g.x0, 1.0f), std::max(g.y1 - g.y0, 1.0f)};
}

std::optional<Box> compute_drawn_bounds(std::span<const ShapeItem> shapes) {
  DrawnBox g;
  for (const ShapeItem& s : shapes)
    if (auto b = compute_shape_drawn_bounds(s)) {
      g.take({b->x, b->y});
      g.take({b->x + b->w, b->y + b->h});
    }
  if (!g.any()) return std::nullopt;
  return Box{g.x0, g.y0, std::max(g.x1 - g.x0, 1.0f), std::max(g.y1 - g.y0, 1.0f)};
}

}  // namespace wd::ink_slate
