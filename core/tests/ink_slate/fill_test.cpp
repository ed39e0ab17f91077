// Fill meshes, polygon clipping, gradient stop sampling, fitting and boundary edge picking.
#include <gtest/gtest.h>

#include <algorithm>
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

// The sampler rounds each channel without the library call: every channel of a fine sweep of t
// over stops with wide and narrow, rising and falling steps matches std::round, and the byte
// rounding itself matches it across halves, the ends of the range and beyond them.
TEST(InkGradientSampling, RoundsEveryChannelAsTheLibraryDoes) {
  auto byte = [](float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); };
  for (float v : {-300.0f, -1.0f, -0.5f, -0.49f, -0.0f, 0.0f, 0.49999997f, 0.5f, 1.5f, 2.5f, 126.5f, 127.49f,
                  254.5f, 254.99f, 255.0f, 255.4f, 255.5f, 1e9f})
    EXPECT_EQ(round_to_byte(v), byte(v)) << v;
  for (int i = 0; i <= 255 * 64; ++i) ASSERT_EQ(round_to_byte(float(i) / 64), byte(float(i) / 64)) << i;
  const std::vector<std::vector<GradientStop>> tables{
      {{0, {255, 200, 40, 230}}, {0.5f, {220, 60, 90, 200}}, {1, {30, 60, 200, 160}}},
      {{0, {0, 0, 0, 0}}, {1, {255, 255, 255, 255}}},
      {{0.1f, {3, 250, 17, 1}}, {0.1003f, {250, 3, 200, 254}}, {0.9f, {7, 7, 7, 7}}},
      {{0.4f, {90, 10, 10, 255}}},
      {{0.3f, {1, 2, 3, 4}}, {0.3f, {200, 100, 50, 25}}, {0.7f, {9, 9, 9, 255}}}};
  int compared = 0;
  for (const auto& stops : tables) {
    const StopLookup lookup(stops);
    for (int k = -200; k <= 20200; ++k) {
      const float t = float(k) / 20000;
      Rgba want = stops.back().rgba;
      if (t <= stops[0].t) want = stops[0].rgba;
      else
        for (std::size_t i = 1; i < stops.size(); ++i)
          if (t <= stops[i].t) {
            const float f = (t - stops[i - 1].t) / std::max(stops[i].t - stops[i - 1].t, 1e-6f);
            for (int c = 0; c < 4; ++c) {
              const float a = stops[i - 1].rgba[c], b = stops[i].rgba[c];
              want[c] = byte(a + (b - a) * f);
            }
            break;
          }
      ASSERT_EQ(sample_gradient_stops(stops, t), want) << k;
      ASSERT_EQ(lookup.at(t), want) << "the lookup, " << k;
      ++compared;
    }
  }
  EXPECT_EQ(StopLookup({}).at(0.5f), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(StopLookup(tables[0]).at(std::nanf("")), tables[0][0].rgba);
  EXPECT_EQ(compared, 5 * 20401);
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
