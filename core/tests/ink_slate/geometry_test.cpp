// Rings and nodes, shape geometry and hit testing, transforms, gradients, badge digits, units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "support/thread_time.hpp"

using namespace wd::ink_slate;

namespace {

PathRing square_ring(float side, float radius = 0, bool closed = true) {
  PathRing r = build_ring_from_points({{0, 0}, {side, 0}, {side, side}, {0, side}}, closed);
  for (auto& n : r.nodes) n.corner_radius = radius;
  return r;
}

void expect_near(Vec2 a, Vec2 b, float tol = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
}

ShapeItem shape_of(ShapeKind kind, float x, float y, float w, float h) {
  ShapeItem s = new_shape("s", x, y, w, h);
  s.kind = kind;
  return s;
}

}  // namespace

// ---- rings ----

TEST(InkRings, CornerRounding) {
  EXPECT_EQ(ring_segments(square_ring(100, 0.5f)).size(), 4u);  // radius must exceed 0.5
  auto segs = ring_segments(square_ring(100, 10));
  ASSERT_EQ(segs.size(), 8u);  // four edges and four arcs
  // The edge leaving node 0 starts 10 pixels along it (the cut of a 90 degree corner).
  expect_near(segs[0].p0, {10, 0});
  expect_near(segs[0].p3, {90, 0});
  // Cut distance limited to 0.45 of the shorter edge.
  auto tight = ring_segments(square_ring(20, 1000));
  expect_near(tight[0].p0, {9, 0});
  // Open ring: first and last nodes never round.
  auto open = ring_segments(square_ring(100, 10, false));
  EXPECT_EQ(open.size(), 5u);  // three edges, two arcs
  expect_near(open.front().p0, {0, 0});
  expect_near(open.back().p3, {0, 100});
}

TEST(InkRings, FlattenAndSample) {
  PathRing sq = square_ring(10);
  EXPECT_EQ(sample_ring_polyline(sq, 8).size(), 4u);
  EXPECT_EQ(flatten_ring(sq, 0.25f).size(), 4u);  // the first point is not repeated
  EXPECT_EQ(sample_ring_polyline(build_ring_from_points({{0, 0}, {10, 0}}, false), 8).size(), 2u);
  PathRing one = build_ring_from_points({{3, 4}}, true);
  EXPECT_EQ(flatten_ring(one, 1), (Polyline{{3, 4}}));
  EXPECT_TRUE(flatten_ring(PathRing{}, 1).empty());
  PathRing curve = sq;
  curve.nodes[0].hout = {0, -5};
  auto coarse = flatten_ring(curve, 1.0f), fine = flatten_ring(curve, 0.01f);
  EXPECT_GT(fine.size(), coarse.size());
  EXPECT_EQ(sample_ring_polyline(curve, 10).size(), 13u);  // 10 on the curve, 3 straight starts
}

TEST(InkRings, NodeEdits) {
  PathRing tri = build_ring_from_points({{0, 0}, {10, 0}, {5, 5}}, true);
  EXPECT_FALSE(delete_ring_node(tri, 0));
  PathRing line = build_ring_from_points({{0, 0}, {10, 0}}, false);
  EXPECT_FALSE(delete_ring_node(line, 0));
  EXPECT_FALSE(merge_adjacent_nodes(tri, 0, 1).first);

  PathRing open4 = build_ring_from_points({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false);
  auto [merged, at] = merge_adjacent_nodes(open4, 0, 3);
  EXPECT_TRUE(merged);
  EXPECT_EQ(at, 2u);  // node 3 keeps the midpoint; node 0 removed
  EXPECT_EQ(open4.nodes.size(), 3u);
  expect_near(open4.nodes[2].pos, {0, 5});

  PathRing sq = square_ring(10);
  auto [ok, idx] = insert_node_on_segment(sq, 0, 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(idx, 1u);
  EXPECT_EQ(sq.nodes[1].kind, PathNodeKind::Smooth);
  expect_near(sq.nodes[1].pos, {0.0725f, 0});  // t clamped to 0.05 on the straight cubic
  EXPECT_FALSE(insert_node_on_segment(sq, 5, 0.5f).first);

  PathNode n{{0, 0}, PathNodeKind::Corner, {-3, 0}, {0, 5}, 0};
  set_node_kind(n, PathNodeKind::Symmetric);
  expect_near(n.hin, {0, -8});
  expect_near(n.hout, {0, 8});
  PathNode bare{{1, 1}, PathNodeKind::Corner, {}, {}, 0};
  set_node_kind(bare, PathNodeKind::Smooth);
  expect_near(bare.hin, {-12, 0});
  expect_near(bare.hout, {12, 0});
}

TEST(InkRings, HandleDragsFollowTheNodeKind) {
  PathNode smooth{{10, 10}, PathNodeKind::Smooth, {-4, 0}, {6, 0}, 0};
  set_node_handle_in(smooth, {10, 0});  // the in-handle now points up
  expect_near(smooth.hin, {0, -10});
  expect_near(smooth.hout, {0, 6});  // opposite, keeping its own length
  PathNode sym{{0, 0}, PathNodeKind::Symmetric, {}, {}, 0};
  set_node_handle_out(sym, {3, 4});
  expect_near(sym.hin, {-3, -4});
  PathNode corner{{0, 0}, PathNodeKind::Corner, {1, 1}, {2, 2}, 0};
  set_node_handle_out(corner, {5, 0});
  expect_near(corner.hin, {1, 1});
}

TEST(InkRings, NearestSegmentAndArrowCurves) {
  auto hit = find_nearest_segment(square_ring(10), {5, -2});
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.segment, 0u);
  EXPECT_NEAR(hit.t, 0.5f, 1e-6);
  EXPECT_NEAR(hit.distance, 2, 1e-5);
  EXPECT_EQ(sample_arrow_curve(false, {{0, 0}, {5, 5}, {10, 0}}, 4).size(), 9u);
  EXPECT_EQ(sample_arrow_curve(true, {{0, 0}, {10, 0}}, 16).size(), 2u);
  auto end = arrow_curve_point_at(false, {{0, 0}, {50, 0}, {100, 0}}, 1);
  ASSERT_TRUE(end);
  expect_near(end->point, {100, 0});
  expect_near(end->direction, {1, 0});
}

// ---- shape geometry ----

TEST(InkShapeGeometry, BoxesBoundsAndOutlines) {
  ShapeItem r = shape_of(ShapeKind::Rect, 50, 0, 10, 10);
  r.w = -20;
  EXPECT_EQ(compute_shape_corners(r)[0].x, 30);
  r.w = 0;
  EXPECT_EQ(compute_shape_corners(r)[1].x, 51);

  ShapeItem img = shape_of(ShapeKind::Image, 0, 0, 10, 10);
  img.rotation = std::numbers::pi_v<float> / 4;
  Box b = compute_shape_bounds(img);
  EXPECT_NEAR(b.w, 10 * std::sqrt(2.0f), 1e-3);
  ShapeItem poly = new_polygon_shape("p", {{0, 0}, {10, 0}, {0, 10}});
  poly.rotation = 1;
  EXPECT_EQ(compute_shape_bounds(poly), (Box{0, 0, 10, 10}));

  ShapeItem tb = shape_of(ShapeKind::TextBox, 0, 0, 100, 50);
  EXPECT_EQ(compute_shape_outline(tb).size(), 4u);
  ShapeItem bubble = new_text_box_shape("t", 0, 0, 200, 100);
  auto outline = compute_shape_outline(bubble);
  ASSERT_EQ(outline.size(), 7u);  // base, tip, base, then four corners the long way round
  expect_near(outline[1], bubble.points[1]);
}

TEST(InkShapeGeometry, HitTestTable) {
  ShapeItem tick = new_tick_shape("t", 0, 0, 100, 100);
  tick.stroke_width = 2;
  tick.path_rings = {build_ring_from_points({{0, 0}, {100, 0}}, false)};
  ShapeItem holed = new_polygon_shape("h", {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  holed.path_rings.push_back(build_ring_from_points({{3, 3}, {7, 3}, {7, 7}, {3, 7}}, true));
  sync_points_from_rings(holed);
  ShapeItem openpoly = new_polygon_shape("o", {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
  openpoly.path_rings[0].closed = false;
  ShapeItem turned = shape_of(ShapeKind::Rect, 0, 0, 100, 10);
  turned.rotation = std::numbers::pi_v<float> / 2;
  ShapeItem ellipse = shape_of(ShapeKind::Ellipse, 0, 0, 20, 10);
  ShapeItem arrow = new_curve_arrow_shape("a", ArrowKind::Quadratic, {0, 0}, {100, 0});
  struct Case {
    const ShapeItem* shape;
    Vec2 p;
    bool hit;
  } cases[] = {
      {&tick, {50, 9}, true},     {&tick, {50, 10}, false},  {&holed, {1, 1}, true},
      {&holed, {5, 5}, false},    {&openpoly, {50, 50}, false}, {&openpoly, {50, 5}, true},
      {&turned, {50, 40}, true},  {&turned, {10, 5}, false}, {&ellipse, {19.9f, 5}, true},
      {&ellipse, {19, 1}, false}, {&arrow, {50, 11}, true},  {&arrow, {50, -10}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shape_hit_test(*c.shape, c.p), c.hit) << c.shape->name << " at " << c.p.x << "," << c.p.y;
}

TEST(InkShapeGeometry, AreaAndPerimeter) {
  ShapeItem holed = new_polygon_shape("h", {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  holed.holes = {{{3, 3}, {7, 3}, {7, 7}, {3, 7}}};
  EXPECT_FLOAT_EQ(compute_shape_area(holed), 84);
  EXPECT_EQ(compute_shape_area(new_curve_arrow_shape("a", ArrowKind::Cubic, {0, 0}, {9, 9})), 0);
  ShapeItem line;
  line.kind = ShapeKind::Polygon;
  line.points = {{0, 0}, {10, 0}};
  EXPECT_FLOAT_EQ(compute_shape_perimeter(line), 20);
  ShapeItem circle = shape_of(ShapeKind::Ellipse, 0, 0, 20, 20);
  EXPECT_NEAR(compute_shape_perimeter(circle), 2 * std::numbers::pi * 10, 1e-3);
  EXPECT_NEAR(compute_shape_area(circle), std::numbers::pi * 100, 1e-3);
}

TEST(InkShapeGeometry, EllipseFillPointCounts) {
  struct Case {
    float side, tolerance;
    std::size_t points;
  } cases[] = {{10, 0.25f, 126}, {10, 10, 48}, {2000, 0.25f, 256}};
  for (const auto& c : cases) {
    auto fp = shape_fill_polygons(shape_of(ShapeKind::Ellipse, 0, 0, c.side, c.side), c.tolerance);
    ASSERT_TRUE(fp);
    EXPECT_EQ(fp->outline.size(), c.points) << c.side << " " << c.tolerance;
  }
  ShapeItem tick = new_tick_shape("t", 0, 0, 10, 10);
  EXPECT_FALSE(shape_fill_polygons(tick, 0.5f));
}

// Painted at a known size, an ellipse takes the points its pixels need: every chord within a
// twentieth of a pixel of the curve, and a shape a few dozen pixels across far fewer than the
// 256 its length asked for. Turned shapes stay turned; other kinds keep their outlines.
TEST(InkShapeGeometry, EllipsesPaintedAtASizeTakeThePointsTheirPixelsNeed) {
  struct Case {
    float w, h, pixels_per_unit, rotation;
    std::size_t most;
  } cases[] = {{760, 560, 0.032f, 0, 40}, {760, 560, 0.064f, 0.3f, 56}, {760, 760, 1.0f, 0, 256},
               {40, 40, 0.05f, 0, 24}, {3000, 3000, 2.0f, 0, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w * c.pixels_per_unit);
    ShapeItem s = shape_of(ShapeKind::Ellipse, 100, 50, c.w, c.h);
    s.rotation = c.rotation;
    auto fp = shape_fill_polygons_at(s, 1.25f, c.pixels_per_unit);
    ASSERT_TRUE(fp);
    EXPECT_LE(fp->outline.size(), c.most);
    EXPECT_GE(fp->outline.size(), 24u);
    // The chords' middles, in pixels from the curve along the ellipse's own radius.
    const Vec2 centre{100 + c.w / 2, 50 + c.h / 2};
    const float a = c.w / 2, b = c.h / 2, cs = std::cos(-c.rotation), sn = std::sin(-c.rotation);
    float worst = 0;
    for (std::size_t i = 0; i < fp->outline.size(); ++i) {
      Vec2 m = (fp->outline[i] + fp->outline[(i + 1) % fp->outline.size()]) * 0.5f - centre;
      m = {m.x * cs - m.y * sn, m.x * sn + m.y * cs};
      const float k = std::sqrt((m.x / a) * (m.x / a) + (m.y / b) * (m.y / b));
      worst = std::max(worst, (1 - k) * std::min(a, b) * c.pixels_per_unit);
    }
    if (fp->outline.size() < 256) {
      EXPECT_LE(worst, 0.05f);
    }
    const auto plain = shape_fill_polygons(s, 1.25f);
    EXPECT_EQ(fp->outline.front(), plain->outline.front()) << "starts where the plain outline does";
  }
  ShapeItem box = shape_of(ShapeKind::Rect, 0, 0, 30, 20);
  box.rotation = 0.4f;
  EXPECT_EQ(shape_fill_polygons_at(box, 0.5f, 0.1f)->outline, shape_fill_polygons(box, 0.5f)->outline);
  EXPECT_EQ(shape_fill_polygons_at(shape_of(ShapeKind::Ellipse, 0, 0, 30, 20), 0.5f, 0)->outline.size(),
            shape_fill_polygons(shape_of(ShapeKind::Ellipse, 0, 0, 30, 20), 0.5f)->outline.size())
      << "no size known: as before";
}

TEST(InkShapeGeometry, Distribute) {
  auto off = distribute_offsets({{0, 0, 10, 10}, {10, 0, 10, 10}, {100, 0, 10, 10}}, true);
  EXPECT_EQ(off[1], (Vec2{40, 0}));
  EXPECT_EQ(off[0], (Vec2{0, 0}));
  EXPECT_EQ(off[2], (Vec2{0, 0}));
  auto two = distribute_offsets({{0, 0, 10, 10}, {50, 0, 10, 10}}, true);
  EXPECT_EQ(two[1], (Vec2{0, 0}));
}

// ---- transforms ----

TEST(InkTransforms, ScaleTable) {
  ShapeItem r = shape_of(ShapeKind::Rect, 0, 0, 100, 10);
  scale_shape(r, {0, 0}, 0, 2);
  EXPECT_EQ(r.w, 1);
  EXPECT_EQ(r.h, 20);
  ShapeItem m = shape_of(ShapeKind::Rect, 10, 0, 20, 10);
  scale_shape(m, {0, 0}, -1, 1);
  EXPECT_EQ(m.x, -30);
  EXPECT_EQ(m.w, 20);
  ShapeItem badge = new_step_badge("b", 0, 0, 50, 1);
  badge.stroke_width = 4;
  ShapeItem big = badge, small = badge;
  scale_shape(big, {0, 0}, 20, 20);
  scale_shape(small, {0, 0}, 0.1f, 0.1f);
  EXPECT_EQ(big.stroke_width, 48);
  EXPECT_EQ(small.stroke_width, 0.5f);
}

TEST(InkTransforms, RotateBoxAndPolygon) {
  ShapeItem r = shape_of(ShapeKind::Rect, 10, 20, 40, 30);
  rotate_shape_about(r, {30, 35}, 0.5f);
  EXPECT_NEAR(r.x, 10, 1e-4);
  EXPECT_NEAR(r.y, 20, 1e-4);
  EXPECT_EQ(r.rotation, 0.5f);
  ShapeItem same = r;
  rotate_shape_about(same, {0, 0}, 1e-9f);
  EXPECT_EQ(same, r);

  ShapeItem p = new_polygon_shape("p", {{0, 0}, {40, 0}, {40, 30}, {0, 30}});
  Box old{p.x, p.y, p.w, p.h};
  rotate_shape_about(p, {20, 15}, 0.5f);
  EXPECT_EQ(p.rotation, 0);
  EXPECT_EQ(p.fill_rotation, 0.5f);
  ASSERT_TRUE(p.fill_map);
  EXPECT_NEAR(p.fill_map->x, old.x, 1e-4);
  EXPECT_NEAR(p.fill_map->w, old.w, 1e-4);
  expect_near(p.points[1], rotate_about({40, 0}, {20, 15}, 0.5f));
}

TEST(InkTransforms, MirrorAndConversion) {
  ShapeItem img = shape_of(ShapeKind::Image, 0, 0, 10, 10);
  ShapeItem img_before = img;
  mirror_shape(img, {0, 0}, true);
  EXPECT_EQ(img, img_before);

  ShapeItem r = shape_of(ShapeKind::Rect, 0, 0, 10, 10);
  r.rotation = 0.3f;
  mirror_shape(r, {5, 5}, true);
  EXPECT_EQ(r.kind, ShapeKind::Polygon);
  EXPECT_EQ(r.rotation, 0);

  ShapeItem p = new_polygon_shape("p", {{0, 0}, {10, 0}, {5, 8}});
  p.path_rings[0].nodes[0].hout = {2, 1};
  ShapeItem p0 = p;
  mirror_shape(p, {5, 0}, true);
  mirror_shape(p, {5, 0}, true);
  ASSERT_EQ(p.path_rings[0].nodes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    expect_near(p.path_rings[0].nodes[i].pos, p0.path_rings[0].nodes[i].pos);
    expect_near(p.path_rings[0].nodes[i].hout, p0.path_rings[0].nodes[i].hout);
  }

  ShapeItem tiny = shape_of(ShapeKind::Ellipse, 0, 0, 1, 1);
  EXPECT_TRUE(ensure_path_nodes(tiny));
  EXPECT_EQ(tiny.path_rings[0].nodes.size(), 32u);
  expect_near(tiny.path_rings[0].nodes[0].pos, {1, 0.5f});  // radius 0.5 from centre (0.5, 0.5)

  ShapeItem two;
  two.kind = ShapeKind::Polygon;
  two.points = {{1, 1}, {2, 2}, {3, 1}};
  two.path_rings = {build_ring_from_points({{0, 0}, {9, 9}}, true)};
  sync_points_from_rings(two);
  EXPECT_EQ(two.points, (Polyline{{1, 1}, {2, 2}, {3, 1}}));
}

TEST(InkTransforms, ScalingATurnedTextBoxKeepsItsTailAttached) {
  ShapeItem t = new_text_box_shape("t", 0, 0, 100, 50);
  Vec2 c = box_center(normalized_box(t));
  for (auto& p : t.points) p = rotate_about(p, c, 0.4f);
  t.rotation = 0.4f;
  scale_shape_with_notch(t, {0, 0}, 2, 2);
  EXPECT_EQ(t.rotation, 0.4f);
  // Back in the box frame, the tail's base points sit on the (doubled) bottom edge.
  Vec2 c2 = box_center(normalized_box(t));
  Vec2 base = rotate_about(t.points[0], c2, -0.4f);
  EXPECT_NEAR(base.y, t.y + t.h, 1e-3);
  EXPECT_NEAR(t.w, 200, 1e-3);
}

TEST(InkTransforms, ArrowBounds) {
  ShapeItem a = new_curve_arrow_shape("a", ArrowKind::Quadratic, {0, 0}, {100, 0});
  expect_near(a.points[1], {50, 22});
  EXPECT_NEAR(a.x, -2, 1e-3);
  EXPECT_NEAR(a.y, -4.34f, 0.01f);
  EXPECT_NEAR(a.w, 104, 1e-3);
  EXPECT_NEAR(a.h, 28.34f, 0.01f);
  ShapeItem moved = a;
  translate_shape(moved, 10, 5);
  EXPECT_NEAR(moved.x, a.x + 10, 1e-3);
  EXPECT_NEAR(moved.y, a.y + 5, 1e-3);
}

// ---- gradients ----

TEST(InkGradients, StopNormalisationAndPaintSwitch) {
  ShapeItem s = shape_of(ShapeKind::Rect, 0, 0, 100, 50);
  s.fill_rgba = {10, 20, 30, 0};
  s.fill_paint = FillPaint::Linear;
  auto stops = normalized_gradient_stops(s);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0], (GradientStop{0, {10, 20, 30, 255}}));
  EXPECT_EQ(stops[1], (GradientStop{1, {10, 20, 30, 0}}));
  s.fill_stops = {{1.7f, {1, 1, 1, 1}}};
  stops = normalized_gradient_stops(s);
  EXPECT_EQ(stops[0].t, 1);
  EXPECT_EQ(stops.size(), 2u);

  ShapeItem same = shape_of(ShapeKind::Rect, 0, 0, 10, 10);
  set_fill_paint(same, FillPaint::Solid);
  EXPECT_TRUE(same.fill_stops.empty());
  set_fill_paint(same, FillPaint::Radial);
  EXPECT_EQ(same.fill_from, (Vec2{0.5f, 0.5f}));
  EXPECT_EQ(same.fill_to, (Vec2{1, 0.5f}));
  EXPECT_EQ(same.fill_stops.size(), 2u);
  set_fill_paint(same, FillPaint::Linear);
  EXPECT_EQ(same.fill_from, (Vec2{0.5f, 0.5f}));  // kept: the points do not coincide
}

// A radial sampler works its box and turn out once; its colours stay those of the full transform
// per point, for shapes turned or not, with and without their own fill box, and flat ones.
TEST(InkGradients, RadialSamplerMatchesTheFullTransformAtEveryPoint) {
  struct Case {
    float rotation, fill_rotation;
    std::optional<Box> map;
  };
  const Case cases[] = {{0, 0, std::nullopt},           {0.7f, 0, std::nullopt},         {0.3f, -1.1f, std::nullopt},
                        {0, 0.5f, Box{10, -20, 90, 40}}, {2.0f, 0, Box{80, 60, -70, -30}}, {0, 0, Box{0, 0, 0, 40}}};
  int compared = 0;
  for (const Case& c : cases) {
    ShapeItem s = shape_of(ShapeKind::Ellipse, 5, 10, 120, 70);
    s.fill_paint = FillPaint::Radial;
    s.fill_from = {0.4f, 0.55f};
    s.fill_to = {0.95f, 0.3f};
    s.fill_stops = {{0, {255, 200, 40, 230}}, {0.5f, {220, 60, 90, 200}}, {1, {30, 60, 200, 160}}};
    s.rotation = c.rotation;
    s.fill_rotation = c.fill_rotation;
    s.fill_map = c.map;
    const GradientSampler sampler(s);
    const auto stops = normalized_gradient_stops(s);
    const float r2 = std::max(length_sq(s.fill_to - s.fill_from), 1e-8f);
    for (float y = -20; y <= 100; y += 1.25f)
      for (float x = -10; x <= 140; x += 1.25f) {
        const Vec2 q = world_to_fill_point(s, {x, y});
        const float t = std::min(std::sqrt(length_sq(q - s.fill_from) / r2), 1.0f);
        ASSERT_EQ(sampler.at({x, y}), sample_gradient_stops(stops, t)) << x << "," << y << " rot " << c.rotation;
        ++compared;
      }
  }
  EXPECT_GT(compared, 60000);
}

TEST(InkGradients, ColourMappingAndTurns) {
  ShapeItem s = shape_of(ShapeKind::Rect, 0, 0, 100, 100);
  s.fill_paint = FillPaint::Linear;
  s.fill_stops = {{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}};
  EXPECT_EQ(gradient_color_at(s, {50, 30}), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(gradient_color_at(s, {-50, 30}), (Rgba{0, 0, 0, 255}));

  ShapeItem ang = s;
  set_fill_paint(ang, FillPaint::Angular);
  EXPECT_EQ(gradient_color_at(ang, {50, 50}), (Rgba{0, 0, 0, 255}));
  EXPECT_LT(gradient_color_at(ang, {100, 51})[0], 5);
  EXPECT_GT(gradient_color_at(ang, {100, 49})[0], 250);

  ShapeItem zero = s;
  zero.fill_map = Box{0, 0, 0, 10};
  EXPECT_EQ(world_to_fill_point(zero, {7, 5}).x, 0.5f);

  ShapeItem turn = s;
  rotate_gradient_quarter(turn);
  rotate_gradient_quarter(turn);
  expect_near(turn.fill_from, s.fill_to);
  expect_near(turn.fill_to, s.fill_from);
  rotate_gradient_quarter(turn);
  rotate_gradient_quarter(turn);
  expect_near(turn.fill_from, s.fill_from);

  ShapeItem rev = s;
  rev.fill_stops = {{0, {255, 0, 0, 255}}, {0.25f, {0, 255, 0, 255}}, {1, {0, 0, 255, 255}}};
  reverse_gradient(rev);
  EXPECT_EQ(rev.fill_stops[0], (GradientStop{0, {0, 0, 255, 255}}));
  EXPECT_EQ(rev.fill_stops[1], (GradientStop{0.75f, {0, 255, 0, 255}}));
  EXPECT_EQ(rev.fill_rgba, (Rgba{0, 0, 255, 255}));
}

// ---- badge digits ----

TEST(InkBadgeDigits, SegmentCountsAndSlots) {
  struct Case {
    const char* label;
    std::size_t polygons;
  } cases[] = {{"8", 7}, {"1", 2}, {"10", 8}, {"", 0}, {"a", 0}, {"1-2", 7}};
  for (const auto& c : cases) {
    ShapeItem b = new_step_badge("b", 0, 0, 40, 1);
    b.label_text = c.label;
    EXPECT_EQ(badge_digit_polygons(b).size(), c.polygons) << c.label;
  }
  ShapeItem tiny = new_step_badge("b", 0, 0, 40, 1);
  tiny.w = tiny.h = 3.9f;
  EXPECT_TRUE(badge_digit_polygons(tiny).empty());
}

TEST(InkBadgeDigits, GeometryScalesAndTurnsAboutTheCentre) {
  ShapeItem b = new_step_badge("b", 0, 0, 40, 1);
  b.label_text = "1";
  auto polys = badge_digit_polygons(b);
  ASSERT_EQ(polys.size(), 2u);
  float H = 1.8f / std::hypot(0.52f / 20, 1.0f / 20);
  // Segment 1's top point lies at the digit's top plus thickness and gap.
  float T = std::max(std::min(0.22f * 0.52f * H, 0.15f * H), 0.07f * H);
  EXPECT_NEAR(polys[0][0].y, 20 - H / 2 + T / 2 + 0.22f * T, 1e-3);

  ShapeItem big = b;
  big.w = big.h = 80;
  big.x = big.y = -20;  // same centre, twice the size
  auto bp = badge_digit_polygons(big);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(bp[0][i].x - 20, 2 * (polys[0][i].x - 20), 1e-3);
    EXPECT_NEAR(bp[0][i].y - 20, 2 * (polys[0][i].y - 20), 1e-3);
  }
  ShapeItem turned = b;
  turned.rotation = 0.7f;
  auto tp = badge_digit_polygons(turned);
  expect_near(tp[1][3], rotate_about(polys[1][3], {20, 20}, 0.7f));
}

// ---- units ----

TEST(InkUnits, GroupedNumbers) {
  struct Case {
    double value;
    unsigned decimals;
    const char* text;
  } cases[] = {{1234567.891, 2, "1,234,567.89"}, {999.96, 1, "1,000.0"}, {12345, 0, "12,345"},
               {999, 0, "999"},                  {-1234.5, 1, "-1,234.5"}, {-0.04, 1, "-0.0"},
               {-0.0, 1, "0.0"},                 {0.5, 3, "0.500"}};
  for (const auto& c : cases) EXPECT_EQ(format_grouped_number(c.value, c.decimals), c.text) << c.value;
}

TEST(InkUnits, LengthsAndAreas) {
  EXPECT_EQ(format_length(96, DisplayUnit::In, 48), "0.5000 in");
  EXPECT_EQ(format_length(0, DisplayUnit::Mm, 10), "254.00 mm");
  EXPECT_EQ(format_length(NAN, DisplayUnit::Mm, 10), "254.00 mm");
  EXPECT_EQ(format_length(96, DisplayUnit::Pt, 0), "0.00 pt");
  EXPECT_EQ(format_length(96, DisplayUnit::Px, 1234.5f), "1,234.5 px");
  EXPECT_EQ(format_length(96, DisplayUnit::Cm, 96), "2.540 cm");
  EXPECT_EQ(format_area(96, DisplayUnit::Px, 12345.67f), "12,345.7 px\u00b2");
  EXPECT_EQ(format_area(96, DisplayUnit::In, 9216), "1.0000 in\u00b2");
  EXPECT_EQ(format_area(96, DisplayUnit::Cm, 9216), "6.4516 cm\u00b2");
}

namespace {

using namespace wd::ink_slate;

Polyline star_polygon(int n, int k, Vec2 c, float r) {
  Polyline out;
  for (int j = 0; j < n; ++j) {
    const double a = 2 * 3.141592653589793 * double((std::int64_t(j) * k) % n) / n;
    out.push_back({c.x + r * float(std::cos(a)), c.y + r * float(std::sin(a))});
  }
  return out;
}

// Rows of samples as the pattern painter lays them over a box: lines across it in four
// directions (through the box's own corners and the outline's vertex rows too), turned about its
// centre or not, sampled by lerp or by a running sum of steps.
std::vector<std::vector<Vec2>> sample_rows(const Box& b, const Polyline& vertices) {
  std::vector<std::vector<Vec2>> rows;
  const Vec2 c{b.x + b.w / 2, b.y + b.h / 2};
  auto along = [&](Vec2 a, Vec2 e, int n, float turn) {
    std::vector<Vec2> row;
    for (int m = 0; m <= n; ++m) row.push_back(rotate_about(lerp(a, e, float(m) / float(n)), c, turn));
    rows.push_back(std::move(row));
  };
  for (const float turn : {0.0f, 0.37f}) {
    for (int i = 0; i <= 12; ++i) {
      const float f = float(i) / 12;
      along({b.x, b.y + f * b.h}, {b.x + b.w, b.y + f * b.h}, 157, turn);
      along({b.x + f * b.w, b.y}, {b.x + f * b.w, b.y + b.h}, 157, turn);
      along({b.x, b.y + f * b.h}, {b.x + f * b.w, b.y}, 91, turn);
      along({b.x + f * b.w, b.y + b.h}, {b.x + b.w, b.y + f * b.h}, 91, turn);
    }
    for (std::size_t v = 0; v < vertices.size(); v += std::max<std::size_t>(1, vertices.size() / 40)) {
      along({b.x, vertices[v].y}, {b.x + b.w, vertices[v].y}, 211, turn);
      along({vertices[v].x, b.y}, {vertices[v].x, b.y + b.h}, 211, turn);
    }
  }
  const float step = std::max(b.w, b.h) / 97;
  for (float v = b.y; v <= b.y + b.h; v += step) {
    std::vector<Vec2> row;
    for (float u = b.x; u <= b.x + b.w + 0.1f * step; u += step) row.push_back({u, v});
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// The inside answers for a row of samples, from one pass over the outline's edges, are the ones
// the test of each sample alone gives, sample for sample: convex, concave, with holes,
// self-crossing, tiny and huge outlines, rows through vertices and along edges.
TEST(InkHitTestAlong, ARowOfSamplesIsAnsweredAsEachSampleAlone) {
  struct Case {
    const char* name;
    Polyline outline;
    std::vector<Polyline> holes;
  };
  const Polyline square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const std::vector<Case> cases = {
      {"convex", star_polygon(7, 1, {50, 50}, 45), {}},
      {"square on the rows", square, {}},
      {"concave comb", {{0, 0}, {90, 0}, {90, 80}, {70, 80}, {70, 20}, {50, 20}, {50, 80}, {30, 80}, {30, 20}, {10, 20},
                        {10, 80}, {0, 80}},
       {}},
      {"holes", square, {{{20, 20}, {40, 20}, {40, 40}, {20, 40}}, {{50, 50}, {90, 60}, {60, 90}}, {{0, 0}, {10, 0}, {0, 10}}}},
      {"pentagram", star_polygon(5, 2, {50, 50}, 45), {}},
      {"star of 2,000 crossing points", star_polygon(2000, 999, {500, 500}, 480), {}},
      {"tiny", {{3, 3}, {3.01f, 3}, {3.004f, 3.008f}}, {}},
      {"huge", star_polygon(11, 4, {2.0e6f, -3.0e6f}, 1.5e6f), {}},
      {"thin sliver", {{0, 0}, {100, 1e-4f}, {100, 2e-4f}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeItem s = new_polygon_shape(c.name, c.outline);
    s.points = c.outline;  // as given (its rings would merge the tiny outline's close points)
    s.path_rings.clear();
    s.holes = c.holes;
    Box b = compute_shape_bounds(s);
    b = {b.x - b.w / 4, b.y - b.h / 4, b.w * 1.5f, b.h * 1.5f};  // rows that start and end outside
    std::size_t checked = 0, inside = 0, differ = 0;
    for (const auto& row : sample_rows(b, c.outline)) {
      const std::vector<char> got = shape_hit_test_along(s, row);
      ASSERT_EQ(got.size(), row.size());
      for (std::size_t m = 0; m < row.size(); ++m) {
        const bool alone = shape_hit_test(s, row[m]);
        differ += bool(got[m]) != alone;
        inside += alone;
        ++checked;
      }
    }
    EXPECT_EQ(differ, 0u) << "of " << checked;
    EXPECT_GT(inside, 0u);            // rows that meet the inside
    EXPECT_LT(inside, checked);       // and the outside
  }
}

// A row against a long outline costs the outline's edges once, not once per sample: 200 rows of
// 2,000 samples over a star of 20,000 crossing points take well under a second of the thread's
// time (asked a sample at a time: some eight billion edge tests).
TEST(InkHitTestAlong, RowsOverALongOutlineCostItsEdgesOncePerRow) {
  const Polyline star = star_polygon(20000, 9999, {500, 500}, 480);
  const ShapeItem s = new_polygon_shape("star", star);
  const auto t0 = wd::testsupport::thread_cpu_time();
  std::size_t inside = 0;
  for (int r = 0; r < 200; ++r) {
    std::vector<Vec2> row;
    const float y = 20 + 4.8f * float(r);
    for (int m = 0; m <= 2000; ++m) row.push_back(rotate_about({float(m) / 2, y}, {500, 500}, 0.2f));
    for (char in : shape_hit_test_along(s, row)) inside += in;
  }
  const double spent = (wd::testsupport::thread_cpu_time() - t0).count();
  EXPECT_GT(inside, 0u);
  EXPECT_LT(spent, 1.0);
}
