#pragma once
// Geometry of shapes and path rings: segments and flattening, node edits, measures and hit
// tests, transforms, gradient fills, badge digits, fill meshes, units.
// Every operation is total: degenerate input gives a fallback, never an error.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ink_slate/records.hpp"

namespace wd::ink_slate {

using Polyline = std::vector<Vec2>;

// ---- path rings and nodes ----

struct RingSegment {
  Vec2 p0, c1, c2, p3;
};
struct CornerRounding {
  bool rounded = false;
  Vec2 entry, corner, exit;
};
struct NearestSegmentHit {
  bool found = false;
  std::size_t segment = 0;
  float t = 0;
  float distance = 0;
  Vec2 point;
};

std::vector<RingSegment> ring_segments(const PathRing& ring);
Polyline flatten_ring(const PathRing& ring, float tolerance);
Polyline sample_ring_polyline(const PathRing& ring, unsigned points_per_curve);
void flatten_cubic(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, float tolerance, std::uint8_t depth,
                   Polyline& out);
Polyline dedupe_polyline(const Polyline& points, float spacing);
NearestSegmentHit find_nearest_segment(const PathRing& ring, Vec2 point);
std::pair<bool, std::size_t> insert_node_on_segment(PathRing& ring, std::size_t segment, float t);
bool delete_ring_node(PathRing& ring, std::size_t index);
std::pair<bool, std::size_t> merge_adjacent_nodes(PathRing& ring, std::size_t a, std::size_t b);
PathRing build_ring_from_points(const Polyline& points, bool closed);
void set_node_kind(PathNode& node, PathNodeKind kind);
void set_node_handle_in(PathNode& node, Vec2 tip);
void set_node_handle_out(PathNode& node, Vec2 tip);
Polyline sample_arrow_curve(bool cubic, const Polyline& points, unsigned steps);
struct CurvePoint {
  Vec2 point;
  Vec2 direction;
};
std::optional<CurvePoint> arrow_curve_point_at(bool cubic, const Polyline& points, float t);

// ---- shape geometry and hit testing ----

std::array<Vec2, 4> compute_shape_corners(const ShapeItem& s);
Box compute_shape_bounds(const ShapeItem& s);
Polyline compute_shape_outline(const ShapeItem& s);
Vec2 snap_to_box_edge(const Box& box, Vec2 p);
float box_perimeter_position(const Box& box, Vec2 p);
bool shape_hit_test(const ShapeItem& s, Vec2 p);
// The answers of shape_hit_test for points that lie in order along one line (a pattern's row of
// samples, a little off the line being fine): a closed outline's edges are each met once for the
// whole row, instead of the outline walked for every point. The same answers, point for point.
std::vector<char> shape_hit_test_along(const ShapeItem& s, const std::vector<Vec2>& points);
// The same for point_in_polygon's even-odd test of one ring.
std::vector<char> points_in_polygon_along(const Polyline& poly, const std::vector<Vec2>& points);
float compute_shape_area(const ShapeItem& s);
float compute_shape_perimeter(const ShapeItem& s);
struct FillPolygons {
  Polyline outline;
  std::vector<Polyline> holes;
};
// A path with an open ring is a line: it is stroked (every ring, open or closed after its own
// flag) and filled nowhere, whatever its fill, by every painter and in the SVG written of it.
bool has_open_ring(const ShapeItem& s);
std::optional<FillPolygons> shape_fill_polygons(const ShapeItem& s, float tolerance);
// As shape_fill_polygons, for painting at `pixels_per_unit` (> 0): an ellipse takes as many points
// as keep every chord within a twentieth of a pixel of the curve (ellipse_points_for_pixels of
// its larger radius), rather than one point per `tolerance` of its length, which gave a shape a
// few pixels across hundreds of points.
std::optional<FillPolygons> shape_fill_polygons_at(const ShapeItem& s, float tolerance, float pixels_per_unit);
int ellipse_points_for_pixels(float radius_px);
Vec2 fill_rotate_point(const ShapeItem& s, Vec2 p);
Vec2 to_shape_local(const ShapeItem& s, Vec2 p);
Vec2 to_world(const ShapeItem& s, Vec2 p);
bool is_mark_shape(const ShapeItem& s);
std::vector<Vec2> distribute_offsets(const std::vector<Box>& boxes, bool horizontal);
// Even-odd crossing test.
bool point_in_polygon(const Polyline& poly, Vec2 p);
float shoelace_area(const Polyline& poly);  // signed

// ---- transforms and path conversion ----

void translate_shape(ShapeItem& s, float dx, float dy);
void scale_shape(ShapeItem& s, Vec2 anchor, float sx, float sy);
void scale_shape_with_notch(ShapeItem& s, Vec2 anchor, float sx, float sy);
void rotate_shape_about(ShapeItem& s, Vec2 pivot, float angle);
void rotate_fill_map(ShapeItem& s, Vec2 pivot, float angle);
void mirror_shape(ShapeItem& s, Vec2 anchor, bool horizontal);
bool ensure_path_nodes(ShapeItem& s);
void normalize_polygon_rings(ShapeItem& s);
void sync_points_from_rings(ShapeItem& s);
void update_arrow_bounds(ShapeItem& s);

// ---- gradient fills ----

std::vector<GradientStop> normalized_gradient_stops(const ShapeItem& s);
void ensure_gradient_stops(ShapeItem& s);
void set_fill_paint(ShapeItem& s, FillPaint paint);
// The fill box (normalised, without a minimum side when it comes from `fill_map`) and angle.
Box fill_box(const ShapeItem& s);
float fill_angle(const ShapeItem& s);
Vec2 fill_point_to_world(const ShapeItem& s, Vec2 p);
Vec2 world_to_fill_point(const ShapeItem& s, Vec2 w);
Rgba gradient_color_at(const ShapeItem& s, Vec2 w);
// `gradient_color_at` for many points of one shape, its stops and ends worked out once. The shape
// must outlive the sampler.
class GradientSampler {
 public:
  explicit GradientSampler(const ShapeItem& s);
  Rgba at(Vec2 w) const;
  // The gradient's parameter at w (what `at` samples the stops at; 0 for a paint that is not a
  // gradient), and the stops it samples.
  [[gnu::always_inline]] float param(Vec2 w) const;
  // param at n points along a row, (x0 + i * dx, y) for i < n, into out: the same sums with the
  // divisions by the box and the radius turned into products, in loops a compiler can vectorise.
  void params_along_row(float x0, float dx, float y, std::size_t n, float* out) const;
  const std::vector<GradientStop>& stops() const { return stops_; }

 private:
  const ShapeItem& s_;
  std::vector<GradientStop> stops_;
  Vec2 a_, b_;  // the gradient's ends in design units (linear, angular)
  float l2_ = 0, r2_ = 0, theta_ = 0;
  // world_to_fill_point's box and turn, worked out once (radial): the same sums per point.
  Box box_{};
  Vec2 centre_{};
  bool turned_ = false;
  float cos_ = 1, sin_ = 0;
};
inline float GradientSampler::param(Vec2 w) const {
  float t = 0;
  switch (s_.fill_paint) {
    case FillPaint::Linear: t = l2_ < 1e-8f ? 0 : dot(w - a_, b_ - a_) / l2_; break;
    case FillPaint::Radial: {
      // As world_to_fill_point, with the box and the turn taken from the constructor.
      if (turned_) {
        const float dx = w.x - centre_.x, dy = w.y - centre_.y;
        w = {centre_.x + cos_ * dx - sin_ * dy, centre_.y + sin_ * dx + cos_ * dy};
      }
      const Vec2 q{std::fabs(box_.w) < 1e-6f ? 0.5f : (w.x - box_.x) / box_.w,
                   std::fabs(box_.h) < 1e-6f ? 0.5f : (w.y - box_.y) / box_.h};
      t = std::min(std::sqrt(length_sq(q - s_.fill_from) / r2_), 1.0f);
      break;
    }
    case FillPaint::Angular:
      if (length_sq(w - a_) < 1e-6f) {
        t = 0;
      } else {
        t = (std::atan2(w.y - a_.y, w.x - a_.x) - theta_) / (2 * std::numbers::pi_v<float>);
        if (t < 0) t += 1;
      }
      break;
    default: break;
  }
  return t;
}
void reverse_gradient(ShapeItem& s);
void rotate_gradient_quarter(ShapeItem& s);

// ---- badge digits ----

std::vector<std::array<Vec2, 6>> badge_digit_polygons(const ShapeItem& s);

// ---- fill meshes, clipping and fitting ----

struct MeshVertex {
  Vec2 pos;
  Vec2 uv;
  Rgba color{};
};
struct FillMesh {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
};
// Outline minus holes as triangles by the even-odd rule, every vertex taking `color`. Absent for
// fewer than 3 points, a coordinate that is not finite, a failed tessellation, or edges that cross
// each other more than kFillMostCrossings times: each crossing becomes a vertex and the
// tessellator's work grows far faster than their number (a star polygon of 2,000 points has a
// million), so such an outline is filled by scanlines (scan_fill.hpp) instead.
inline constexpr std::size_t kFillMostCrossings = 4096;
std::optional<FillMesh> tessellate_fill(const Polyline& outline, const std::vector<Polyline>& holes,
                                        Rgba color);
// Whether the rings' edges cross each other past kFillMostCrossings (what the tessellator and
// every mesh cut from the outline refuse).
bool fill_too_crossed(const Polyline& outline, const std::vector<Polyline>& holes);
Polyline clip_polygon_half_plane(const Polyline& poly, Vec2 a, Vec2 b);
Polyline clip_polygon_convex(const Polyline& poly, const Polyline& clipper);
Rgba sample_gradient_stops(const std::vector<GradientStop>& stops, float t);
// std::round(v) clamped to a byte, without the library calls (rasterising rounds every channel of
// every pixel through it): v + 0.5 truncated, the sum taken in double so that it is exact (in
// float, 0.49999997 + 0.5 came to 1).
inline std::uint8_t round_to_byte(float v) {
  if (!(v > -0.5f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(v) + 0.5));
}
// sample_gradient_stops for many parameters of one stop list (stops in order, as
// normalized_gradient_stops gives them): each segment's width and channel steps worked out once,
// the same float sums per channel, so every colour is the one sample_gradient_stops gives.
class StopLookup {
 public:
  explicit StopLookup(const std::vector<GradientStop>& stops);
  [[gnu::always_inline]] Rgba at(float t) const {
    if (empty_) return {0, 0, 0, 0};
    t = std::isnan(t) ? 0 : std::clamp(t, 0.0f, 1.0f);
    if (t <= first_t_) return first_;
    for (const Segment& g : segments_)
      if (t <= g.t1) {
        const float f = (t - g.t0) / g.width;
        return {round_to_byte(g.from[0] + g.step[0] * f), round_to_byte(g.from[1] + g.step[1] * f),
                round_to_byte(g.from[2] + g.step[2] * f), round_to_byte(g.from[3] + g.step[3] * f)};
      }
    return last_;
  }

 private:
  struct Segment {
    float t0, t1, width;
    float from[4], step[4];
  };
  bool empty_ = true;
  float first_t_ = 0;
  Rgba first_{}, last_{};
  std::vector<Segment> segments_;
};
struct FitTarget {
  Vec2 pan;
  Vec2 size;
  Vec2 padding;
  float zoom = 1;
};
struct FitResult {
  float scale = 1;
  Vec2 translation;
};
FitResult fit_transform(Vec2 content_min, Vec2 content_size, const FitTarget& target);

using TriangleRef = std::array<std::uint32_t, 3>;
// One entry of the renderer's edge map: the triangles that share one edge.
using EdgeEntry = std::pair<std::pair<std::uint32_t, std::uint32_t>, std::vector<TriangleRef>>;
// Takes entries from [cursor, entries.end()) until one lies on the mesh boundary (exactly one
// triangle) and, unless `any` is set, has both edge ends at a squared distance >= tau from q.
// `cursor` is left after the entry returned (or at the end).
std::optional<TriangleRef> pick_boundary_edge(const std::vector<EdgeEntry>& entries,
                                              std::size_t& cursor, const Polyline& points,
                                              bool any, Vec2 q, float tau);

// ---- units and number formatting ----

enum class DisplayUnit : std::uint8_t { Px, Mm, Cm, In, Pt };
std::string format_length(float ppi, DisplayUnit unit, float px);
std::string format_area(float ppi, DisplayUnit unit, float area);
// The number with `decimals` decimals, then trailing zeros and a trailing point dropped ("12").
std::string format_number_trimmed(double value, unsigned decimals);
// Fixed decimals with "," between groups of three integer digits ("-1,234.5").
std::string format_grouped_number(double value, unsigned decimals);

}  // namespace wd::ink_slate
