// Gradient fills: stop lists, paint switching, fill-box mapping and colours at points.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

namespace {

bool is_gradient(FillPaint p) {
  return p == FillPaint::Linear || p == FillPaint::Radial || p == FillPaint::Angular;
}

// Builds a fade from the fill colour to the same colour at alpha 0. A fill that is itself fully
// transparent starts opaque, otherwise both ends would be invisible: {10, 20, 30, 0} gives {10,
// 20, 30, 255} at 0 and {10, 20, 30, 0} at 1.
std::vector<GradientStop> default_stops(const ShapeItem& s) {
  Rgba a = s.fill_rgba, b = s.fill_rgba;
  if (a[3] == 0) a[3] = 255;
  b[3] = 0;
  return {GradientStop{0, a}, GradientStop{1, b}};
}

}  // namespace

std::vector<GradientStop> normalized_gradient_stops(const ShapeItem& s) {
  std::vector<GradientStop> stops = s.fill_stops.empty() ? default_stops(s) : s.fill_stops;
  // NaN passes through std::clamp unchanged and would break the ordering the sort below relies on,
  // so it becomes 0 first.
  for (auto& st : stops) st.t = std::isnan(st.t) ? 0 : std::clamp(st.t, 0.0f, 1.0f);
  // The sort is stable so that two stops at the same t, a hard colour edge, keep their list order.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.t < b.t; });
  // A lone stop is repeated at 1, so callers get at least two stops and a flat colour.
  if (stops.size() == 1) stops.push_back(GradientStop{1, stops[0].rgba});
  return stops;
}

void ensure_gradient_stops(ShapeItem& s) {
  if (s.fill_stops.empty() && is_gradient(s.fill_paint)) s.fill_stops = normalized_gradient_stops(s);
}

void set_fill_paint(ShapeItem& s, FillPaint paint) {
  if (paint == s.fill_paint) return;
  s.fill_paint = paint;
  if (paint == FillPaint::Linear) {
    // Coinciding end points give a linear gradient no direction, so it gets a left-to-right axis
    // through the middle of the box.
    if (std::fabs(s.fill_from.x - s.fill_to.x) <= 1e-4f && std::fabs(s.fill_from.y - s.fill_to.y) <= 1e-4f) {
      s.fill_from = {0, 0.5f};
      s.fill_to = {1, 0.5f};
    }
  } else if (paint == FillPaint::Radial || paint == FillPaint::Angular) {
    s.fill_from = {0.5f, 0.5f};
    // The end point sets radius and direction. It is kept when switching from another paint unless
    // it lies within 0.05 of the centre on both axes, where the gradient would shrink to almost
    // nothing.
    if (std::fabs(s.fill_to.x - 0.5f) <= 0.05f && std::fabs(s.fill_to.y - 0.5f) <= 0.05f) s.fill_to = {1, 0.5f};
  }
  if (is_gradient(paint) && s.fill_stops.empty()) s.fill_stops = default_stops(s);
}

Box fill_box(const ShapeItem& s) {
  if (s.fill_map) {
    Box b = *s.fill_map;
    // A negative size is folded back onto the same area: x = 10, w = -4 becomes x = 6, w = 4.
    if (b.w < 0) {
      b.x += b.w;
      b.w = -b.w;
    }
    if (b.h < 0) {
      b.y += b.h;
      b.h = -b.h;
    }
    return b;
  }
  return normalized_box(s);
}

// With its own map the fill ignores the shape's rotation; without one it turns along with the
// shape.
float fill_angle(const ShapeItem& s) { return s.fill_map ? s.fill_rotation : s.rotation + s.fill_rotation; }

// Scales into the box first, then turns about the box centre; world_to_fill_point undoes the two
// steps in reverse order.
Vec2 fill_point_to_world(const ShapeItem& s, Vec2 p) {
  Box b = fill_box(s);
  Vec2 q{b.x + p.x * b.w, b.y + p.y * b.h};
  float a = fill_angle(s);
  if (std::fabs(a) < 1e-8f) return q;
  return rotate_about(q, box_center(b), a);
}

Vec2 world_to_fill_point(const ShapeItem& s, Vec2 w) {
  Box b = fill_box(s);
  float a = fill_angle(s);
  if (std::fabs(a) >= 1e-8f) w = rotate_about(w, box_center(b), -a);
  // A box with almost no width or height has no inverse on that axis, so the middle is returned
  // instead of dividing by zero.
  float u = std::fabs(b.w) < 1e-6f ? 0.5f : (w.x - b.x) / b.w;
  float v = std::fabs(b.h) < 1e-6f ? 0.5f : (w.y - b.y) / b.h;
  return {u, v};
}

GradientSampler::GradientSampler(const ShapeItem& s) : s_(s), stops_(normalized_gradient_stops(s)) {
  if (s.fill_paint == FillPaint::Linear || s.fill_paint == FillPaint::Angular) {
    a_ = fill_point_to_world(s, s.fill_from);
    b_ = fill_point_to_world(s, s.fill_to);
    l2_ = length_sq(b_ - a_);
    theta_ = std::atan2(b_.y - a_.y, b_.x - a_.x);
  }
  // Measured in fill space, not world space, so a radial fill stretches with a box that is not
  // square. The floor keeps 1 / r2_ finite.
  r2_ = std::max(length_sq(s.fill_to - s.fill_from), 1e-8f);
  box_ = fill_box(s);
  centre_ = box_center(box_);
  const float a = fill_angle(s);
  turned_ = std::fabs(a) >= 1e-8f;
  cos_ = std::cos(-a);
  sin_ = std::sin(-a);
}

Rgba GradientSampler::at(Vec2 w) const {
  switch (s_.fill_paint) {
    case FillPaint::Linear:
    case FillPaint::Radial:
    case FillPaint::Angular: return sample_gradient_stops(stops_, param(w));
    default: return s_.fill_rgba;
  }
}

void GradientSampler::params_along_row(float x0, float dx, float y, std::size_t n, float* out) const {
  switch (s_.fill_paint) {
    case FillPaint::Linear: {
      if (l2_ < 1e-8f) {
        std::fill(out, out + n, 0.0f);
        return;
      }
      const Vec2 d = b_ - a_;
      // Projects the point on the axis and divides by its squared length, so t grows by a constant
      // dt per step. For a_ = (0, 0), b_ = (100, 0), x0 = 0.5 and dx = 1, t0 is 0.005 and dt is
      // 0.01. Values may fall outside 0 to 1 here.
      const float k = 1 / l2_, t0 = ((x0 - a_.x) * d.x + (y - a_.y) * d.y) * k, dt = dx * d.x * k;
      for (std::size_t i = 0; i < n; ++i) out[i] = t0 + float(i) * dt;
      return;
    }
    case FillPaint::Radial: {
      // The shortcut needs world rows to stay rows in fill space and a box that can be divided by;
      // other cases leave the switch for the point-by-point loop at the end.
      if (turned_ || std::fabs(box_.w) < 1e-6f || std::fabs(box_.h) < 1e-6f) break;
      const float iw = 1 / box_.w, ih = 1 / box_.h, ir2 = 1 / r2_;
      const float qy = (y - box_.y) * ih - s_.fill_from.y, qy2 = qy * qy;
      const float qx0 = (x0 - box_.x) * iw - s_.fill_from.x, dq = dx * iw;
      for (std::size_t i = 0; i < n; ++i) {
        const float qx = qx0 + float(i) * dq;
        out[i] = std::min(std::sqrt((qx * qx + qy2) * ir2), 1.0f);
      }
      return;
    }
    default: break;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = param({x0 + float(i) * dx, y});
}

Rgba gradient_color_at(const ShapeItem& s, Vec2 w) { return GradientSampler(s).at(w); }

void reverse_gradient(ShapeItem& s) {
  if (s.fill_stops.empty()) {
    if (!is_gradient(s.fill_paint)) return;
    s.fill_stops = default_stops(s);
  }
  // Mirroring also reverses the order, hence the sort: 0, 0.25, 1 becomes 1, 0.75, 0 and then 0,
  // 0.75, 1.
  for (auto& st : s.fill_stops) st.t = 1 - st.t;
  std::stable_sort(s.fill_stops.begin(), s.fill_stops.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.t < b.t; });
  s.fill_rgba = s.fill_stops.front().rgba;
}

// Turns in world space so that the angle is a true right angle in any box. A linear axis from (0,
// 0.5) to (1, 0.5) in a 200 x 100 box turns about its middle and becomes (0.5, -0.5) to (0.5,
// 1.5); radial and angular fills turn about their start point.
void rotate_gradient_quarter(ShapeItem& s) {
  Vec2 a = fill_point_to_world(s, s.fill_from), b = fill_point_to_world(s, s.fill_to);
  // Written as a negation so that NaN coordinates return here as well.
  if (!(length_sq(b - a) >= 1e-8f)) return;
  auto R = [](Vec2 d) { return Vec2{-d.y, d.x}; };
  if (s.fill_paint == FillPaint::Radial || s.fill_paint == FillPaint::Angular) {
    s.fill_to = world_to_fill_point(s, a + R(b - a));
  } else if (s.fill_paint == FillPaint::Linear) {
    Vec2 m = (a + b) * 0.5f;
    s.fill_from = world_to_fill_point(s, m + R(a - m));
    s.fill_to = world_to_fill_point(s, m + R(b - m));
  }
}

}  // namespace wd::ink_slate
