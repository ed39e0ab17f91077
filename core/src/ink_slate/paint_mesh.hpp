#pragma once
// Colour meshes for painting shapes: gradient fill meshes (linear bands, angular wedges, the
// radial grid and a refined fallback), vertex welding, the anti-aliasing fringe, the stroker,
// a software triangle rasteriser, and the geometry helpers of text along curves and of fill
// patterns. Nothing here draws on a window; the canvas painter maps these meshes to the screen.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

// ---- colours ----

// Straight colour to the premultiplied form of gradient vertices: each channel multiplied by
// alpha in linear light (sRGB decoded, scaled, encoded again); alpha 0 gives all zero, 255 keeps it.
Rgba premultiply_linear(Rgba c);
// The inverse of `premultiply_linear` (alpha 0 stays transparent).
Rgba unpremultiply_linear(Rgba c);
// Straight colour to the plain premultiplied form (channels scaled by alpha / 255, rounded).
Rgba premultiply_plain(Rgba c);

// ---- software raster ----

// Width × height pixels, rows top to bottom, RGBA with straight alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  RgbaImage() = default;
  RgbaImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h * 4, 0) {}
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &pixels[(std::size_t(y) * width + x) * 4]; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return &pixels[(std::size_t(y) * width + x) * 4];
  }
};

// Source over with straight alpha; a result of (almost) no alpha leaves the pixel alone. Inline:
// the rasterisers call it for every pixel they paint.
[[gnu::always_inline]] inline void blend_pixel(std::uint8_t* dst, Rgba src) {
  // The sums below give these exactly: an opaque source (or an empty pixel) takes the source, a
  // clear one leaves the pixel.
  if (src[3] == 255 || dst[3] == 0) {
    if (src[3] != 0) std::memcpy(dst, src.data(), 4);
    return;
  }
  if (src[3] == 0) return;
  const float sa = float(src[3]) / 255.0f, da = float(dst[3]) / 255.0f;
  const float out = sa + da * (1 - sa);
  if (out < 0.00001f) return;
  const float r = float(src[0]) * sa + float(dst[0]) * da * (1 - sa);
  const float g = float(src[1]) * sa + float(dst[1]) * da * (1 - sa);
  const float b = float(src[2]) * sa + float(dst[2]) * da * (1 - sa);
  if (out == 1.0f) {  // over an opaque pixel, mostly: a division by one changes nothing
    dst[0] = round_to_byte(r), dst[1] = round_to_byte(g), dst[2] = round_to_byte(b);
  } else {
    dst[0] = round_to_byte(r / out), dst[1] = round_to_byte(g / out), dst[2] = round_to_byte(b / out);
  }
  dst[3] = round_to_byte(out * 255.0f);
}
// Fills one triangle with interpolated straight colours (edges included; pixel centres sampled).
void fill_triangle(RgbaImage& image, Vec2 p0, Vec2 p1, Vec2 p2, Rgba c0, Rgba c1, Rgba c2);
// Every complete index triple of the mesh through `fill_triangle`, in order.
void rasterize_mesh(RgbaImage& image, const FillMesh& mesh);

// ---- fringe and welding ----

// Appends a transparent fringe `width` wide outside every true boundary edge of the mesh (edges
// of one triangle only, and not lying on another piece's boundary edge to 1/64 unit).
void feather_mesh_edges(FillMesh& mesh, float width);
// Merges vertices within `tolerance` whose colours differ by at most 2 per channel (chains merge
// as one); with `keep_centre`, vertices near `centre` never merge. Degenerate triangles go.
void weld_mesh_vertices(FillMesh& mesh, float tolerance, Vec2 centre, bool keep_centre);

// ---- gradient fills ----

// A mesh with premultiplied (linear-light) vertex colours covering outline minus holes with the
// shape's linear, radial or angular gradient, in design coordinates; `tolerance` says how coarse
// the pieces may be. Other paints and failed cases give the refined whole-outline mesh.
// Absent for an outline the tessellator refuses for its crossings.
// `pixel` is the size of one pixel of the target in design units (0: not known): the radial
// grid is then kept no finer than the target shows, so a shape small or far zoomed out on screen
// costs what it covers there, not what it would need at full size; and the pieces meet the
// outline within a small part of one of its pixels however far the target is zoomed in.
std::optional<FillMesh> render_shape_fill(const Polyline& outline, const std::vector<Polyline>& holes,
                                          const ShapeItem& shape, float tolerance, float pixel = 0);
// The radial branch on its own (absent when no cell is inside the shape).
std::optional<FillMesh> radial_gradient_mesh(const Polyline& outline, const std::vector<Polyline>& holes,
                                             const ShapeItem& shape, float tolerance, float pixel = 0);
// Canvas tolerances of gradient meshes at a zoom.
float gradient_tolerance(FillPaint paint, float zoom);

// ---- strokes ----

// The stroke of a polyline as a mesh in the points' own units: caps at open ends, miter joins
// cut flat at 8 × half the width, round or bevel joins, each piece a fan of its own. Where pieces
// overlap (at joins, where the line crosses itself) they are covered twice, which only an opaque
// colour does not show: a translucent stroke is painted as one area (`fill_stroke_coverage`,
// `stroke_coverage_mesh`). Absent for alpha 0, fewer than 2 points or width <= 0.
std::optional<FillMesh> tessellate_stroke(const Polyline& points, bool closed, float width, Rgba colour,
                                          StrokeJoin join, StrokeCap cap);
// The pieces a stroke's area is the union of, in the points' own units: a quad per segment, the
// joins and the caps as `tessellate_stroke` makes them, each a convex polygon turning the same
// way (positive shoelace area), so that under the nonzero rule they cover the stroke once. None
// for fewer than 2 points, width <= 0 or a point that is not finite.
std::vector<Polyline> stroke_pieces(const Polyline& points, bool closed, float width, StrokeJoin join,
                                    StrokeCap cap);
// Opaque lines through more points than this are drawn on the canvas as plain segments, which
// look the same and cost no mesh.
inline constexpr std::size_t kOpaqueStrokeMeshMostPoints = 5000;

// ---- polygon shapes ----

struct OutlineAndHoles {
  Polyline outline;
  std::vector<Polyline> holes;
};
// Path rings flattened (rings of fewer than 2 points dropped; first is the outline), else the
// shape's points and holes.
OutlineAndHoles polygon_outline_and_holes(const ShapeItem& shape, float tolerance);
// Canvas flattening tolerance at a zoom, in design units.
float canvas_tolerance(float zoom);

// ---- text along curves ----

struct CumulativeLengths {
  std::vector<float> lengths;
  float total = 0;
};
CumulativeLengths polyline_cumulative_lengths(const Polyline& points);
struct PointAngle {
  Vec2 point;
  float angle = 0;
};
std::optional<PointAngle> point_at_distance(const Polyline& points, const std::vector<float>& lengths, float s);
// Moves every point by d along the left normal (-dy, dx) of the local direction.
Polyline offset_polyline(const Polyline& points, float d);
using LineRange = std::pair<std::size_t, std::size_t>;  // [start, end) character indices
// Greedy wrapping at white space (or inside a word that alone overflows); newlines end lines.
std::vector<LineRange> wrap_chars_to_width(const std::u32string& chars, const std::vector<float>& advances,
                                           float gap, float width);
// Label font size of text on a curve at a zoom.
float curve_text_font_size(float label_size, float zoom);

// ---- patterns ----

struct Segment {
  Vec2 a, b;
};
// The part of x + y = k (rising) or x - y = k (falling) that crosses the box.
std::optional<Segment> clip_rising_diagonal(float k, const Box& box);
std::optional<Segment> clip_falling_diagonal(float k, const Box& box);

}  // namespace wd::ink_slate
