// Fill meshes, polygon clipping, gradient stop sampling, fitting and boundary edge picking.
#include <gtest/gtest.h>

#include <cmath>

#include "ink_mesh_checks.hpp"
#include "ink_slate/geometry.hpp"

using namespace wd::ink_slate;

namespace {

using wd::ink_slate::testing::mesh_area;

bool any_centroid_inside(const FillMesh& m, const Polyline& region) {
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    Vec2 c = (m.vertices[m.indices[i]].pos + m.vertices[m.indices[i + 1]].pos + m.vertices[m.indices[i + 2]].pos) *
             (1.0f / 3);
    if (point_in_polygon(region, c)) return true;
  }
  return false;
}

const Polyline kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};

}  // namespace

TEST(InkTessellate, SquareWithHoleEitherWinding) {
  Polyline hole{{3, 3}, {7, 3}, {7, 7}, {3, 7}};
  Polyline reversed(hole.rbegin(), hole.rend());
  for (const Polyline& h : {hole, reversed}) {
    auto mesh = tessellate_fill(kSquare, {h}, {1, 2, 3, 4});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->indices.size() % 3, 0u);
    EXPECT_NEAR(mesh_area(*mesh), 84, 1e-3);
    EXPECT_FALSE(any_centroid_inside(*mesh, h));
    EXPECT_EQ(mesh->vertices[0].color, (Rgba{1, 2, 3, 4}));
    EXPECT_EQ(mesh->vertices[0].uv, (Vec2{0, 0}));
  }
}

TEST(InkTessellate, DegenerateInput) {
  EXPECT_FALSE(tessellate_fill({{0, 0}, {1, 1}}, {}, {}));
  auto mesh = tessellate_fill(kSquare, {{{1, 1}, {2, 2}}}, {});  // a two-point hole is ignored
  ASSERT_TRUE(mesh);
  EXPECT_NEAR(mesh_area(*mesh), 100, 1e-3);
  // A figure eight (self-intersecting) is filled by the even-odd rule.
  auto eight = tessellate_fill({{0, 0}, {10, 10}, {10, 0}, {0, 10}}, {}, {});
  ASSERT_TRUE(eight);
  EXPECT_NEAR(mesh_area(*eight), 50, 1e-3);
  EXPECT_FALSE(tessellate_fill({{0, 0}, {NAN, 1}, {2, 2}}, {}, {}));
}

TEST(InkClip, HalfPlaneAndConvex) {
  EXPECT_EQ(clip_polygon_half_plane(kSquare, {5, 0}, {5, 10}), (Polyline{{0, 0}, {5, 0}, {5, 10}, {0, 10}}));
  // A vertex on the line counts as inside.
  EXPECT_EQ(clip_polygon_half_plane({{5, 0}, {10, 5}, {5, 10}}, {5, 0}, {5, 10}).size(), 2u);
  Polyline clipper{{5, 5}, {20, 5}, {20, 20}, {5, 20}};
  auto c = clip_polygon_convex(kSquare, clipper);
  EXPECT_NEAR(std::fabs(shoelace_area(c)), 25, 1e-4);
  EXPECT_TRUE(clip_polygon_convex(kSquare, {{50, 50}, {60, 50}, {60, 60}, {50, 60}}).empty());
  EXPECT_TRUE(clip_polygon_convex(kSquare, {{0, 0}, {5, 5}}).empty());
}

TEST(InkGradientSampling, StopsTable) {
  std::vector<GradientStop> bw{{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}};
  EXPECT_EQ(sample_gradient_stops(bw, 0.5f), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(sample_gradient_stops(bw, -3), (Rgba{0, 0, 0, 255}));
  std::vector<GradientStop> step{{0.5f, {10, 10, 10, 10}}, {0.5f, {200, 200, 200, 200}}};
  EXPECT_EQ(sample_gradient_stops(step, 0.5f), (Rgba{10, 10, 10, 10}));
  EXPECT_EQ(sample_gradient_stops(step, 0.51f), (Rgba{200, 200, 200, 200}));
  EXPECT_EQ(sample_gradient_stops({}, 0.5f), (Rgba{0, 0, 0, 0}));
}

TEST(InkFit, ScaleTranslationAndZoom) {
  FitTarget t{{0, 0}, {220, 120}, {10, 10}, 1};
  auto r = fit_transform({0, 0}, {100, 50}, t);
  EXPECT_FLOAT_EQ(r.scale, 2);
  EXPECT_EQ(r.translation, (Vec2{10, 10}));
  t.zoom = 2;
  r = fit_transform({0, 0}, {100, 50}, t);
  EXPECT_FLOAT_EQ(r.scale, 4);
  EXPECT_EQ(r.translation, (Vec2{-90, -40}));
  t.zoom = 0;  // counts as 0.05
  EXPECT_FLOAT_EQ(fit_transform({0, 0}, {100, 50}, t).scale, 0.1f);
  t.zoom = 1;
  EXPECT_FLOAT_EQ(fit_transform({0, 0}, {0, 50}, t).scale, 2);  // zero width counts as 0.001
}

TEST(InkBoundaryEdge, PicksSingleTriangleEdgesAwayFromQ) {
  Polyline pts{{0, 0}, {10, 0}, {0, 10}, {100, 100}};
  std::vector<EdgeEntry> entries{
      {{0, 1}, {{0, 1, 2}, {1, 0, 3}}},  // shared edge
      {{0, 2}, {{0, 2, 1}}},             // end 0 lies at q
      {{1, 3}, {{1, 3, 0}}},
      {{2, 3}, {{2, 3, 0}}},
  };
  std::size_t cursor = 0;
  auto first = pick_boundary_edge(entries, cursor, pts, false, {0, 0}, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (TriangleRef{1, 3, 0}));
  EXPECT_EQ(cursor, 3u);
  auto second = pick_boundary_edge(entries, cursor, pts, false, {0, 0}, 4);
  EXPECT_EQ(*second, (TriangleRef{2, 3, 0}));
  EXPECT_FALSE(pick_boundary_edge(entries, cursor, pts, false, {0, 0}, 4));
  cursor = 0;
  EXPECT_EQ(*pick_boundary_edge(entries, cursor, pts, true, {0, 0}, 4), (TriangleRef{0, 2, 1}));
}
