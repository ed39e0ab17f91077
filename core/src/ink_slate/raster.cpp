#include "ink_slate/raster.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

#include "common/image_decode.hpp"
#include "ink_slate/edit_helpers.hpp"
#include "ink_slate/scan_fill.hpp"

namespace wd::ink_slate {

namespace {

constexpr Rgba kTextFallback{224, 228, 234, 255};

std::uint32_t raster_side(float v) {
  if (std::isnan(v)) return 1;
  double r = std::round(double(v));
  return std::uint32_t(std::clamp(r, 1.0, double(kMaxRasterSide)));
}

// Design units to image pixels.
struct PixelMap {
  float s = 1;
  Vec2 t;
  Vec2 operator()(Vec2 p) const { return {p.x * s + t.x, p.y * s + t.y}; }
  Polyline map(const Polyline& pts) const {
    Polyline out;
    out.reserve(pts.size());
    for (Vec2 p : pts) out.push_back((*this)(p));
    return out;
  }
  std::vector<Polyline> map(const std::vector<Polyline>& rings) const {
    std::vector<Polyline> out;
    out.reserve(rings.size());
    for (const auto& r : rings) out.push_back(map(r));
    return out;
  }
};

// Every fill of the renderer is coverage by scanlines under the even-odd rule: its work follows
// the pixel rows and the edges each row meets, whatever the outline's crossings.
void fill_straight(RgbaImage& img, const Polyline& outline, const std::vector<Polyline>& holes, Rgba colour,
                   int sub_rows) {
  if (outline.size() < 3 || colour[3] == 0) return;
  fill_coverage(img, outline, holes, FillRule::EvenOdd, colour, sub_rows);
}

Polyline ellipse_ring(const ShapeItem& s, int n) {
  Box b = normalized_box(s);
  Vec2 c = box_center(b);
  bool turn = std::fabs(s.rotation) >= 1e-8f;
  Polyline out;
  out.reserve(std::size_t(n));
  for (int k = 0; k < n; ++k) {
    float a = 2 * kPi * float(k) / float(n);
    Vec2 p{c.x + b.w / 2 * std::cos(a), c.y + b.h / 2 * std::sin(a)};
    out.push_back(turn ? rotate_about(p, c, s.rotation) : p);
  }
  return out;
}

// Nearest texel of (u, v) in 0..1, or null for a transparent one.
const std::uint8_t* texel(const RgbaImage& pic, float u, float v) {
  auto col = std::min<long>(sat_cast<long>(std::floor(u * float(pic.width))), long(pic.width) - 1);
  auto row = std::min<long>(sat_cast<long>(std::floor(v * float(pic.height))), long(pic.height) - 1);
  if (col < 0 || row < 0) return nullptr;
  const std::uint8_t* t = pic.at(std::uint32_t(col), std::uint32_t(row));
  return t[3] == 0 ? nullptr : t;
}

struct PixelRange {
  long x0, x1, y0, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};
PixelRange pixel_range(const RgbaImage& img, const Polyline& px) {
  float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (Vec2 p : px) {
    minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
  }
  if (px.empty()) return {0, -1, 0, -1};
  return {std::max(sat_cast<long>(std::floor(minx)), 0L), std::min(sat_cast<long>(std::ceil(maxx)), long(img.width) - 1),
          std::max(sat_cast<long>(std::floor(miny)), 0L), std::min(sat_cast<long>(std::ceil(maxy)), long(img.height) - 1)};
}

constexpr std::size_t kGradientTable = 1024;

// The table step of a gradient parameter (0..1; anything else is taken as its nearer end).
[[gnu::always_inline]] inline std::size_t table_step(float t) {
  if (!(t > 0)) return 0;
  return std::min(std::size_t(t * float(kGradientTable)), kGradientTable - 1);
}

// blend_pixel, with the colours over an opaque pixel mixed in integers (rounded to the nearest
// as blend_pixel rounds its float sums: the same bytes but where those sums fall within a
// rounding of a half).
[[gnu::always_inline]] inline void blend_over(std::uint8_t* dst, Rgba src) {
  if (dst[3] != 255 || src[3] == 255 || src[3] == 0) {
    blend_pixel(dst, src);
    return;
  }
  const std::uint32_t sa = src[3], da = 255 - sa;
  for (int c = 0; c < 3; ++c) {
    const std::uint32_t v = std::uint32_t(src[c]) * sa + std::uint32_t(dst[c]) * da + 128;
    dst[c] = std::uint8_t((v + (v >> 8)) >> 8);
  }
}

void draw_image_shape(RgbaImage& img, const ShapeItem& s, const PixelMap& to_px, RasterImages& images) {
  if (!s.image_path || s.image_path->empty()) return;
  auto pic = images.get(*s.image_path);
  if (!pic || pic->width == 0 || pic->height == 0) return;
  auto corners = compute_shape_corners(s);
  Polyline c;
  for (Vec2 p : corners) c.push_back(to_px(p));
  PixelRange r = pixel_range(img, c);
  if (r.empty()) return;
  const Vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Barycentric weights of p in the triangle (a, b, c); false outside or when degenerate.
  auto bary = [](Vec2 p, Vec2 a, Vec2 b, Vec2 cc, float w[3]) {
    float area = (b.x - a.x) * (cc.y - a.y) - (cc.x - a.x) * (b.y - a.y);
    if (std::fabs(area) < 1e-8f) return false;
    w[0] = ((b.x - p.x) * (cc.y - p.y) - (cc.x - p.x) * (b.y - p.y)) / area;
    w[1] = ((cc.x - p.x) * (a.y - p.y) - (a.x - p.x) * (cc.y - p.y)) / area;
    w[2] = 1 - w[0] - w[1];
    return w[0] >= -0.0001f && w[1] >= -0.0001f && w[2] >= -0.0001f;
  };
  for (long y = r.y0; y <= r.y1; ++y)
    for (long x = r.x0; x <= r.x1; ++x) {
      Vec2 p{float(x) + 0.5f, float(y) + 0.5f};
      float w[3];
      Vec2 t;
      if (bary(p, c[0], c[1], c[2], w)) t = uv[0] * w[0] + uv[1] * w[1] + uv[2] * w[2];
      else if (bary(p, c[0], c[2], c[3], w)) t = uv[0] * w[0] + uv[2] * w[1] + uv[3] * w[2];
      else continue;
      if (const std::uint8_t* tx = texel(*pic, t.x, t.y))
        blend_pixel(img.at(std::uint32_t(x), std::uint32_t(y)), Rgba{tx[0], tx[1], tx[2], tx[3]});
    }
}

void draw_image_fill(RgbaImage& img, const ShapeItem& s, const PixelMap& to_px, RasterImages& images) {
  if (!s.fill_image_path || s.fill_image_path->empty()) return;
  auto pic = images.get(*s.fill_image_path);
  if (!pic || pic->width == 0 || pic->height == 0) return;
  auto outline = shape_fill_polygons(s, 0.75f);
  if (!outline) return;
  PixelRange r = pixel_range(img, to_px.map(outline->outline));
  const float inv = 1 / std::max(to_px.s, 0.000001f);
  for (long y = r.y0; y <= r.y1; ++y)
    for (long x = r.x0; x <= r.x1; ++x) {
      Vec2 q{(float(x) + 0.5f - to_px.t.x) * inv, (float(y) + 0.5f - to_px.t.y) * inv};
      if (!shape_hit_test(s, q)) continue;
      Vec2 uv = world_to_fill_point(s, q);
      if (!(uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1)) continue;
      if (const std::uint8_t* tx = texel(*pic, uv.x, uv.y))
        blend_pixel(img.at(std::uint32_t(x), std::uint32_t(y)), Rgba{tx[0], tx[1], tx[2], tx[3]});
    }
}

// `flat_s`: the pixels per design unit the outlines are flattened for (at least to_px.s).
void draw_fill(RgbaImage& img, const ShapeItem& s, const PixelMap& to_px, float flat_s, float tol, int n,
               int sub_rows, RasterImages& images) {
  switch (s.fill_paint) {
    case FillPaint::Linear:
    case FillPaint::Radial:
    case FillPaint::Angular: {
      // The outline's coverage is that of a solid fill, and each covered pixel takes the
      // gradient's colour at its centre: no line where pieces of a gradient meet, and the work is
      // the pixels covered, not a lattice of cells.
      auto oh = shape_fill_polygons_at(s, tol, flat_s);
      if (!oh) return;
      const GradientSampler gradient(s);
      const StopLookup colours(gradient.stops());
      const float inv = 1 / std::max(to_px.s, 0.000001f);
      const Polyline outline = to_px.map(oh->outline);
      // A fill that covers many pixels takes its colours from a table of kGradientTable steps of
      // the parameter (each its step's middle colour) instead of the stops at every pixel.
      PixelRange r = pixel_range(img, outline);
      const bool table = !r.empty() && double(r.x1 - r.x0 + 1) * double(r.y1 - r.y0 + 1) > 4.0 * kGradientTable;
      std::vector<Rgba> lut;
      if (table) {
        lut.resize(kGradientTable);
        for (std::size_t i = 0; i < kGradientTable; ++i) lut[i] = colours.at((float(i) + 0.5f) / float(kGradientTable));
      }
      std::vector<float> ts(img.width);
      scan_coverage(outline, to_px.map(oh->holes), FillRule::EvenOdd, img.width, img.height,
                    [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* cover) {
                      std::uint8_t* dst = img.at(x0, y);
                      const float wy = (float(y) + 0.5f - to_px.t.y) * inv;
                      gradient.params_along_row((float(x0) + 0.5f - to_px.t.x) * inv, inv, wy, x1 - x0, ts.data());
                      const float* t = ts.data();
                      for (std::uint32_t x = x0; x < x1; ++x, ++cover, ++t, dst += 4) {
                        if (*cover <= 0) continue;
                        Rgba colour = table ? lut[table_step(*t)] : colours.at(*t);
                        colour[3] = round_to_byte(float(colour[3]) * *cover);
                        blend_over(dst, colour);
                      }
                    }, sub_rows);
      return;
    }
    case FillPaint::Image: draw_image_fill(img, s, to_px, images); return;
    case FillPaint::Solid: break;
  }
  if (s.fill_rgba[3] == 0 || has_open_ring(s)) return;
  Polyline outline;
  std::vector<Polyline> holes;
  if (!s.path_rings.empty()) {
    bool first = true;
    for (const auto& ring : s.path_rings) {
      Polyline pl = to_px.map(flatten_ring(ring, tol));
      if (first) outline = std::move(pl), first = false;
      else holes.push_back(std::move(pl));
    }
  } else {
    switch (s.kind) {
      case ShapeKind::Rect: {
        auto c = compute_shape_corners(s);
        outline = to_px.map(Polyline(c.begin(), c.end()));
        break;
      }
      case ShapeKind::Ellipse:
      case ShapeKind::Number: outline = to_px.map(ellipse_ring(s, n)); break;
      case ShapeKind::TextBox: outline = to_px.map(compute_shape_outline(s)); break;
      case ShapeKind::Polygon:
        if (s.points.size() >= 3) outline = to_px.map(s.points), holes = to_px.map(s.holes);
        break;
      case ShapeKind::CurveArrow:
      case ShapeKind::Image: return;
    }
  }
  fill_straight(img, outline, holes, s.fill_rgba, sub_rows);
}

// `detail` over 1: the picture is painted once at the size written, as finely as one `detail`
// times as large would be (strokes and arrow heads covered by scanlines, no thinner than a pixel
// of that picture); otherwise strokes keep their meshes where rasterize_stroke keeps them.
void draw_stroke_and_extras(RgbaImage& img, const ShapeItem& s, const PixelMap& to_px, float tol, int n,
                            int sub_rows, float detail) {
  if (s.stroke_rgba[3] == 0 || !(s.stroke_width > 0)) return;
  const bool once = detail > 1;
  // A stroke thinner than the painter's thinnest is painted at that width with its alpha cut in
  // proportion, so it carries the ink of its own width (a hairline of an icon stays a hairline).
  const float thinnest = 1.0f / std::max(detail, 1.0f), exact = s.stroke_width * to_px.s;
  const float w = std::max(exact, thinnest);
  Rgba colour = s.stroke_rgba;
  if (exact < thinnest) colour[3] = std::uint8_t(std::lround(float(colour[3]) * std::max(exact, 0.0f) / thinnest));
  auto stroke_px = [&](const Polyline& px, bool closed, StrokeJoin join, StrokeCap cap) {
    if (colour[3] == 0) return;
    if (once && px.size() >= 2 && fill_stroke_coverage(img, px, closed, w, colour, join, cap, sub_rows)) return;
    rasterize_stroke(img, px, closed, w, colour, join, cap);
  };
  auto stroke = [&](const Polyline& design, bool closed) {
    stroke_px(to_px.map(design), closed, s.stroke_join, s.stroke_cap);
  };
  std::optional<CurvePoint> tip;
  if (!s.path_rings.empty()) {
    // Every ring, its holes too, as the canvas and the SVG written of the shape stroke them.
    for (const PathRing& ring : s.path_rings) stroke(flatten_ring(ring, tol), ring.closed);
  } else {
    switch (s.kind) {
      case ShapeKind::Rect: {
        auto c = compute_shape_corners(s);
        stroke(Polyline(c.begin(), c.end()), true);
        break;
      }
      case ShapeKind::Ellipse:
      case ShapeKind::Number: stroke(ellipse_ring(s, n), true); break;
      case ShapeKind::TextBox: stroke(compute_shape_outline(s), true); break;
      case ShapeKind::Polygon:
        if (s.points.size() >= 2) stroke(s.points, true);
        break;
      case ShapeKind::CurveArrow: {
        const bool cubic = s.arrow_kind == ArrowKind::Cubic;
        auto steps = unsigned(std::clamp(std::lround(16 * to_px.s * std::max(detail, 1.0f) + 24), 64L, 128L));
        Polyline curve = sample_arrow_curve(cubic, s.points, steps);
        tip = arrow_curve_point_at(cubic, s.points, 1.0f);
        if (tip) curve = trim_polyline_at_circle(curve, tip->point - tip->direction * 6.5f, 0.5f);
        stroke(curve, false);
        break;
      }
      case ShapeKind::Image: return;
    }
  }
  if (s.kind == ShapeKind::Number)
    for (const auto& digit : badge_digit_polygons(s))
      fill_straight(img, to_px.map(Polyline(digit.begin(), digit.end())), {}, s.stroke_rgba, sub_rows);
  if (s.kind == ShapeKind::CurveArrow && tip) {
    Vec2 t = tip->point, d = tip->direction, b = t - d * 15;
    Polyline head = to_px.map(Polyline{t, b + Vec2{-d.y, d.x} * 10.5f, t - d * 6.5f, b + Vec2{d.y, -d.x} * 10.5f});
    if (once) {
      fill_straight(img, head, {}, s.stroke_rgba, sub_rows);
    } else if (auto mesh = tessellate_fill(head, {}, s.stroke_rgba)) {
      rasterize_mesh(img, *mesh);
    } else {
      fill_triangle(img, head[0], head[1], head[2], s.stroke_rgba, s.stroke_rgba, s.stroke_rgba);
      fill_triangle(img, head[0], head[2], head[3], s.stroke_rgba, s.stroke_rgba, s.stroke_rgba);
    }
    stroke_px(head, true, StrokeJoin::Miter, StrokeCap::Butt);
  }
}

void draw_label(RgbaImage& img, const ShapeItem& s, const PixelMap& to_px, int sub_rows) {
  if (s.kind != ShapeKind::TextBox) return;
  auto glyphs = text_to_paths(s);
  if (!glyphs) return;
  const Rgba colour = s.stroke_rgba[3] != 0 ? s.stroke_rgba : kTextFallback;
  for (const auto& glyph : *glyphs) {
    if (glyph.empty() || glyph[0].size() <= 2) continue;
    std::vector<Polyline> holes;
    for (std::size_t i = 1; i < glyph.size(); ++i)
      if (glyph[i].size() > 2) holes.push_back(to_px.map(glyph[i]));
    fill_straight(img, to_px.map(glyph[0]), holes, colour, sub_rows);
  }
}

void apply_corner_mask(RgbaImage& img, const Box& bounds, const IconRenderOptions& o) {
  Vec2 size = o.size, pad = o.padding;
  Vec2 inner{std::max(size.x - 2 * pad.x, 1.0f), std::max(size.y - 2 * pad.y, 1.0f)};
  float h = std::min(inner.x / std::max(bounds.w, 0.001f), inner.y / std::max(bounds.h, 0.001f));
  float cw = bounds.w * h, ch = bounds.h * h;
  float left = (inner.x - cw) / 2 + pad.x, top = (inner.y - ch) / 2 + pad.y;
  float hw = std::max(cw, 1.0f) / 2, hh = std::max(ch, 1.0f) / 2;
  float r = std::clamp(o.corner_radius, 0.0f, std::max(0.0f, std::min({cw / 2, ch / 2, hw, hh})));
  if (std::isnan(r)) r = 0;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.at(x, y);
      if (p[3] == 0) continue;
      float px = float(x) + 0.5f, py = float(y) + 0.5f;
      float dx = std::fabs(px - left - hw) - hw + r, dy = std::fabs(py - top - hh) - hh + r;
      float outside = std::min(std::max(dx, dy), 0.0f) + std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f));
      float cov = std::clamp(r - outside + 0.5f, 0.0f, 1.0f);
      if (std::isnan(cov)) cov = 0;
      if (cov >= 0.999f) continue;
      p[3] = cov <= 0.001f ? 0 : std::uint8_t(std::clamp(std::round(cov * p[3]), 0.0f, 255.0f));
    }
}

}  // namespace

SelectionFraming to_svg_framing(const IconRenderOptions& o) {
  return SelectionFraming{o.offset.x, o.offset.y, o.size.x, o.size.y, o.corner_radius,
                          o.padding.x, o.padding.y, o.zoom, o.background};
}

std::shared_ptr<const RgbaImage> RasterImages::get(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const auto stamp = ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(path, ec);
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it != entries_.end() && (it->second.image || (it->second.size == size && it->second.stamp == stamp)))
    return it->second.image;
  Entry e;
  e.size = size;
  e.stamp = stamp;
  ++decodes_;
  if (auto decoded = image::decode_file(path); decoded && decoded->width > 0 && decoded->height > 0) {
    auto img = std::make_shared<RgbaImage>();
    img->width = std::uint32_t(decoded->width);
    img->height = std::uint32_t(decoded->height);
    img->pixels = std::move(decoded->pixels);
    e.image = std::move(img);
  }
  entries_[path] = e;
  return e.image;
}

std::size_t RasterImages::decodes() const {
  std::lock_guard lock(mu_);
  return decodes_;
}

void rasterize_stroke(RgbaImage& img, const Polyline& pts, bool closed, float width, Rgba colour, StrokeJoin join,
                      StrokeCap cap) {
  if (pts.size() < 2) return;
  // A translucent stroke is one area, blended once where its pieces overlap; an opaque one looks
  // the same either way and keeps its mesh and fringe.
  if (colour[3] != 255 && colour[3] != 0 && fill_stroke_coverage(img, pts, closed, width, colour, join, cap)) return;
  if (auto mesh = tessellate_stroke(pts, closed, width, colour, join, cap)) {
    feather_mesh_edges(*mesh, 1.0f);
    rasterize_mesh(img, *mesh);
    return;
  }
  if (colour[3] == 0) return;
  const float rho = std::max(width / 2, 0.5f), sigma = std::max(rho / 2, 0.5f);
  auto stamp = [&](Vec2 c) {
    long x0 = std::max(sat_cast<long>(std::floor(c.x - rho)), 0L);
    long x1 = std::min(sat_cast<long>(std::ceil(c.x + rho)), long(img.width) - 1);
    long y0 = std::max(sat_cast<long>(std::floor(c.y - rho)), 0L);
    long y1 = std::min(sat_cast<long>(std::ceil(c.y + rho)), long(img.height) - 1);
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x)
        if (distance({float(x) + 0.5f, float(y) + 0.5f}, c) <= rho)
          blend_pixel(img.at(std::uint32_t(x), std::uint32_t(y)), colour);
  };
  const std::size_t segs = closed ? pts.size() : pts.size() - 1;
  for (std::size_t i = 0; i < segs; ++i) {
    Vec2 a = pts[i], b = pts[(i + 1) % pts.size()];
    long m = std::max(1L, sat_cast<long>(std::ceil(std::max(distance(a, b), 0.001f) / sigma)));
    m = std::min(m, 1L << 20);
    for (long k = 0; k <= m; ++k) stamp(lerp(a, b, float(k) / float(m)));
  }
}

namespace {

// rasterize_shapes with `sub_rows` sample rows per pixel row in every fill, and outlines flattened
// as finely as for a picture `detail` times as large.
RgbaImage paint_shapes(std::span<const ShapeItem> shapes, const Box& bounds, const IconRenderOptions& options,
                       bool final, RasterImages* images, int sub_rows, float detail) {
  RasterImages local;
  RasterImages& pics = images ? *images : local;
  RgbaImage img(raster_side(options.size.x), raster_side(options.size.y));
  if (options.background[3] != 0)
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
      std::copy(options.background.begin(), options.background.end(), img.pixels.begin() + long(i));
  FitTarget target{options.offset, options.size, options.padding, options.zoom};
  FitResult fit = fit_transform({bounds.x, bounds.y}, {bounds.w, bounds.h}, target);
  PixelMap to_px{fit.scale, fit.translation};
  const float s = fit.scale * detail;
  float tol;
  int n;
  if (final) {
    tol = std::min(1.25f, std::max(0.02f, 0.4f / std::max(s, 0.001f)));
    n = int(std::clamp(std::lround(64 * s), 64L, 192L));
  } else {
    tol = std::min(1.25f, std::max(0.02f, 0.4f / std::max(0.85f * s, 0.001f)));
    n = int(std::clamp(std::lround(40 * s), 32L, 96L));
  }
  if (std::isnan(tol)) tol = 1.25f;
  for (const ShapeItem& shape : shapes) {
    if (shape.kind == ShapeKind::Image) {
      draw_image_shape(img, shape, to_px, pics);
      continue;
    }
    draw_fill(img, shape, to_px, s, tol, n, sub_rows, pics);
    draw_stroke_and_extras(img, shape, to_px, tol, n, sub_rows, detail);
    draw_label(img, shape, to_px, sub_rows);
  }
  if (final) apply_corner_mask(img, bounds, options);
  return img;
}

// Whether every shape is painted by coverage alone: fills of a colour or a gradient, strokes,
// arrow heads, labels and badge digits, all covered exactly across a row and by kScanFineSubRows
// sample rows down it. Pictures (nearest texels) take their smooth edges from the reduction of a
// larger picture.
bool painted_by_coverage_alone(std::span<const ShapeItem> shapes) {
  return std::none_of(shapes.begin(), shapes.end(), [](const ShapeItem& s) {
    return s.kind == ShapeKind::Image || s.fill_paint == FillPaint::Image;
  });
}

}  // namespace

RgbaImage rasterize_shapes(std::span<const ShapeItem> shapes, const Box& bounds, const IconRenderOptions& options,
                           bool final, RasterImages* images) {
  return paint_shapes(shapes, bounds, options, final, images, kScanSubRows, 1);
}

IconRenderOptions options_for_icon_size(const IconRenderOptions& frame, std::uint32_t edge) {
  const float k = float(edge) / std::max(frame.size.x, 1.0f);
  IconRenderOptions o = frame;
  o.offset = frame.offset * k;
  o.size = {float(edge), float(edge)};
  o.corner_radius = frame.corner_radius * k;
  o.padding = frame.padding * k;
  return o;
}

std::optional<RgbaImage> rasterize_icon_size(std::span<const ShapeItem> shapes, const Box& bounds,
                                             const IconRenderOptions& options, RasterImages* images) {
  const std::uint32_t w = raster_side(options.size.x), h = raster_side(options.size.y);
  if (w > 1024 || h > 1024) return rasterize_shapes(shapes, bounds, options, true, images);
  // Shapes that coverage paints alone are painted once at the size written, as finely as twice
  // the size reduced would give them (exact across a row, 16 sample rows down it against 2 × 4),
  // and their strokes exactly as wide as they are (the meshes' fringes made them heavier).
  if (painted_by_coverage_alone(shapes))
    return paint_shapes(shapes, bounds, options, true, images, kScanFineSubRows, 2);
  IconRenderOptions twice = options;
  twice.offset = options.offset * 2;
  twice.size = options.size * 2;
  twice.corner_radius = options.corner_radius * 2;
  twice.padding = options.padding * 2;
  RgbaImage big = paint_shapes(shapes, bounds, twice, true, images, kScanSubRows, 1);
  if (big.width == 0 || big.height == 0) return std::nullopt;
  return reduce_premultiplied(big, w, h);
}

RgbaImage reduce_premultiplied(const RgbaImage& src, std::uint32_t w, std::uint32_t h) {
  // Each output pixel is the area average of the source pixels it covers, weighted by their
  // alpha: the colours are averaged premultiplied, so a translucent colour keeps its alpha and a
  // transparent neighbour adds no colour.
  RgbaImage out(w, h);
  if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;
  const double sx = double(src.width) / w, sy = double(src.height) / h;
  for (std::uint32_t y = 0; y < h; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (std::uint32_t x = 0; x < w; ++x) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double acc[4] = {0, 0, 0, 0}, area = 0;
      for (auto j = std::uint32_t(y0); j < src.height && j < y1; ++j) {
        const double wy = std::min(y1, j + 1.0) - std::max(y0, double(j));
        if (wy <= 0) continue;
        for (auto i = std::uint32_t(x0); i < src.width && i < x1; ++i) {
          const double wx = std::min(x1, i + 1.0) - std::max(x0, double(i));
          if (wx <= 0) continue;
          const std::uint8_t* p = const_cast<RgbaImage&>(src).at(i, j);
          const double wgt = wx * wy, a = p[3] * wgt;
          for (int c = 0; c < 3; ++c) acc[c] += p[c] * a;
          acc[3] += a;
          area += wgt;
        }
      }
      std::uint8_t* q = out.at(x, y);
      if (area <= 0 || acc[3] <= 0) {
        q[0] = q[1] = q[2] = q[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; ++c) q[c] = std::uint8_t(std::clamp(std::lround(acc[c] / acc[3]), 0L, 255L));
      q[3] = std::uint8_t(std::clamp(std::lround(acc[3] / area), 0L, 255L));
    }
  }
  return out;
}

}  // namespace wd::ink_slate
