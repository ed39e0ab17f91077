// Boolean path operations and the outline clean-up operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "i18n/texts.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/path_ops.hpp"

using namespace wd::ink_slate;

namespace {

ShapeItem square(const char* name, float x, float y, float side) {
  return new_polygon_shape(name, {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
}

float total_area(const std::vector<ShapeItem>& shapes) {
  float a = 0;
  for (const auto& s : shapes) a += compute_shape_area(s);
  return a;
}

}  // namespace

TEST(InkBooleanOps, Refusals) {
  ShapeItem a = square("A", 0, 0, 10);
  EXPECT_EQ(boolean_path_op({a}, PathOp::Union).error(), "Select at least two closed paths");
  ShapeItem tick = new_tick_shape("Tick", 0, 0, 10, 10);
  EXPECT_EQ(boolean_path_op({a, tick}, PathOp::Union).error(),
            "\u201cTick\u201d is an open path \u2014 close it before boolean ops");
  ShapeItem text = new_text_box_shape("Note", 0, 0, 10, 10);
  EXPECT_EQ(boolean_path_op({text, a}, PathOp::Union).error(), "\u201cNote\u201d cannot be used in path operations");
  ShapeItem two = square("Two", 0, 0, 10);
  two.path_rings = {build_ring_from_points({{0, 0}, {5, 5}}, true)};
  EXPECT_EQ(boolean_path_op({a, two}, PathOp::Union).error(), "\u201cTwo\u201d needs at least 3 nodes");
  ShapeItem empty;
  empty.kind = ShapeKind::Polygon;
  empty.name = "Empty";
  empty.points = {{0, 0}, {1, 1}};
  EXPECT_EQ(boolean_path_op({a, empty}, PathOp::Union).error(), "\u201cEmpty\u201d cannot be used in path operations");
}

TEST(InkBooleanOps, OverlappingTouchingAndDisjoint) {
  ShapeItem a = square("A", 0, 0, 10), b = square("B", 5, 0, 10), touching = square("T", 10, 0, 10),
            far = square("F", 50, 50, 10);
  struct Case {
    ShapeItem second;
    PathOp op;
    std::size_t count;  // 0: the operation fails with "... produced no geometry"
    float area;
  } cases[] = {
      {b, PathOp::Union, 1, 150},       {b, PathOp::Intersect, 1, 50},  {b, PathOp::Subtract, 1, 50},
      {b, PathOp::Exclude, 2, 100},     {touching, PathOp::Union, 1, 200}, {touching, PathOp::Intersect, 0, 0},
      {far, PathOp::Union, 2, 200},     {far, PathOp::Intersect, 0, 0},    {far, PathOp::Subtract, 1, 100},
  };
  for (const auto& c : cases) {
    auto r = boolean_path_op({a, c.second}, c.op);
    std::string label = std::string(path_op_word(c.op)) + " with " + c.second.name;
    if (c.count == 0) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), std::string(path_op_word(c.op)) + " produced no geometry");
      continue;
    }
    ASSERT_TRUE(r) << label << ": " << r.error();
    EXPECT_EQ(r->size(), c.count) << label;
    EXPECT_NEAR(total_area(*r), c.area, 0.01f) << label;
    if (r->size() == 1) EXPECT_EQ(r->front().name, path_op_word(c.op));
    else EXPECT_EQ(r->back().name, std::string(path_op_word(c.op)) + " " + std::to_string(r->size()));
  }
}

TEST(InkBooleanOps, RectangleAndEllipseUnionTakesTheFirstStyle) {
  ShapeItem r = new_shape("R", 0, 0, 20, 20);
  r.fill_rgba = {1, 2, 3, 4};
  r.stroke_width = 7;
  ShapeItem e = new_shape("E", 10, 10, 20, 20);
  e.kind = ShapeKind::Ellipse;
  auto u = boolean_path_op({r, e}, PathOp::Union);
  ASSERT_TRUE(u) << u.error();
  ASSERT_EQ(u->size(), 1u);
  const ShapeItem& s = u->front();
  EXPECT_EQ(s.name, "Union");
  EXPECT_EQ(s.kind, ShapeKind::Polygon);
  EXPECT_EQ(s.fill_rgba, r.fill_rgba);
  EXPECT_EQ(s.stroke_width, 7);
  EXPECT_NE(s.id, r.id);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.rotation, 0);
  // 400 + quarter-missing ellipse area (32-gon approximation of pi * 100).
  EXPECT_NEAR(compute_shape_area(s), 400 + 0.75f * 32 * 0.5f * 100 * std::sin(2 * 3.14159265f / 32), 0.5f);
  EXPECT_EQ(r.kind, ShapeKind::Rect);  // the inputs are not changed
}

TEST(InkBooleanOps, SubtractHoleAndDivide) {
  ShapeItem big = square("Big", 0, 0, 100), small = square("Small", 40, 40, 20);
  auto hole = boolean_path_op({big, small}, PathOp::Subtract);
  ASSERT_TRUE(hole) << hole.error();
  ASSERT_EQ(hole->size(), 1u);
  EXPECT_EQ(hole->front().name, "Subtract");
  EXPECT_EQ(hole->front().holes.size(), 1u);
  EXPECT_NEAR(compute_shape_area(hole->front()), 9600, 0.01f);
  auto none = boolean_path_op({small, big}, PathOp::Subtract);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Subtract produced no geometry");

  ShapeItem a = square("A", 0, 0, 10), b = square("B", 5, 0, 10);
  a.fill_rgba = {9, 9, 9, 9};
  auto div = boolean_path_op({a, b}, PathOp::Divide);
  ASSERT_TRUE(div) << div.error();
  ASSERT_EQ(div->size(), 2u);
  EXPECT_EQ((*div)[0].name, "Divide 1");
  EXPECT_EQ((*div)[1].name, "Divide 2");
  EXPECT_NEAR((*div)[0].x, 0, 1e-4);  // A without B
  EXPECT_NEAR((*div)[1].x, 5, 1e-4);  // A within B
  EXPECT_EQ((*div)[1].fill_rgba, a.fill_rgba);
}

// The hint above the operations says what they do with the selection (the order it was made in),
// not the stacking order, in every interface language.
TEST(InkBooleanOps, HintSpeaksOfTheSelectionOrderInEveryLanguage) {
  using namespace wd;
  const auto hint = static_cast<TextKey>(1100);
  const std::string_view en = lookup_text(AppLocale::En, hint);
  for (std::string_view word : {"selected", "first", "Subtract", "Divide", "last"})
    EXPECT_NE(en.find(word), std::string_view::npos) << word;
  for (int l = 0; l < kLocaleCount; ++l) {
    const auto lang = static_cast<AppLocale>(l);
    SCOPED_TRACE(lang_code(lang));
    EXPECT_FALSE(text_is_fallback(lang, hint));
    EXPECT_EQ(lookup_text(lang, hint).find('Z'), std::string_view::npos);  // no stacking order
  }
}

TEST(InkBooleanOps, FigureEightUsesNonZeroRule) {
  // A bow tie crossing itself at (5, 5): both lobes count as filled.
  ShapeItem bow = new_polygon_shape("Bow", {{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  ShapeItem cover = square("Cover", -5, -5, 30);
  auto r = boolean_path_op({bow, cover}, PathOp::Intersect);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(total_area(*r), 50, 0.01f);
}

// ---- clean-up ----

TEST(InkCleanup, NonPolygonsAreUntouched) {
  ShapeItem r = new_shape("r", 0, 0, 10, 10);
  ShapeItem before = r;
  EXPECT_EQ(apply_simplify(r, 1, 30), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(apply_fill_out(r, 1), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(r, before);
}

TEST(InkCleanup, SimplifyRules) {
  Polyline tri{{0, 0}, {10, 0}, {5, 1}};
  EXPECT_EQ(simplify_polygon(tri, 100, 0), tri);
  // Duplicates go, and a nearly straight vertex within the tolerance of its chord; corners stay.
  Polyline sq{{0, 0}, {5, 0.01f}, {10, 0}, {10, 10}, {10, 10}, {0, 10}};
  EXPECT_EQ(simplify_polygon(sq, 0.05f, 0).size(), 4u);
  // Tolerance 0 keeps the slight bend: only an exactly straight vertex may go.
  EXPECT_EQ(simplify_polygon(sq, 0, 0).size(), 5u);
  Polyline straight{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_EQ(simplify_polygon(straight, 0, 0).size(), 4u);
  // A spike is removed when the angle limit is above its angle.
  Polyline spiky{{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5.2f, 30}, {4.8f, 10}, {0, 10}};
  auto no_spike = simplify_polygon(spiky, 0, 20);
  for (Vec2 p : no_spike) EXPECT_LT(p.y, 20);
}

// A finely sampled round shape is nearly straight at every vertex; Simplify must keep its shape
// (within the tolerance), not cut it down to a sliver.
TEST(InkCleanup, SimplifyKeepsRoundedShapes) {
  auto rounded = [](std::size_t n, float rx, float ry) {
    Polyline p;
    for (std::size_t i = 0; i < n; ++i) {
      const float a = 2 * 3.14159265f * float(i) / float(n);
      p.push_back({100 + rx * std::cos(a), 100 + ry * std::sin(a)});
    }
    return p;
  };
  auto area = [](const Polyline& p) { return std::fabs(shoelace_area(p)); };
  auto max_gap = [](const Polyline& from, const Polyline& to) {
    // The largest distance of a point of `from` to the closed polyline `to`.
    float worst = 0;
    for (Vec2 q : from) {
      float best = 1e9f;
      for (std::size_t i = 0; i < to.size(); ++i) {
        const Vec2 a = to[i], b = to[(i + 1) % to.size()], ab = b - a;
        const float t = std::clamp(dot(q - a, ab) / std::max(length_sq(ab), 1e-12f), 0.0f, 1.0f);
        best = std::min(best, distance(q, a + ab * t));
      }
      worst = std::max(worst, best);
    }
    return worst;
  };
  struct Case {
    std::size_t nodes;
    float rx, ry, tolerance;
  } cases[] = {{96, 60, 60, 1}, {96, 80, 30, 2}, {400, 50, 50, 0.5f}, {64, 200, 10, 1}};
  for (const auto& c : cases) {
    const Polyline in = rounded(c.nodes, c.rx, c.ry);
    const Polyline out = simplify_polygon(in, c.tolerance, 0);
    EXPECT_LT(out.size(), in.size()) << c.nodes << " " << c.tolerance;  // it does simplify
    EXPECT_GE(out.size(), 6u) << c.tolerance;
    // Each of the two reductions stays within the tolerance.
    EXPECT_LE(max_gap(in, out), 2 * c.tolerance + 1e-3f) << c.nodes << " " << c.tolerance;
    EXPECT_NEAR(area(out) / area(in), 1.0f, 0.12f) << c.nodes << " " << c.tolerance;
  }
  // Through the shape operation, as the inspector runs it.
  ShapeItem blob = new_polygon_shape("Blob", rounded(96, 60, 60));
  const float before = compute_shape_area(blob);
  apply_simplify(blob, 1, 0);
  EXPECT_NEAR(compute_shape_area(blob) / before, 1.0f, 0.02f);
  EXPECT_GE(blob.w, 119);
}

TEST(InkCleanup, FillOutGrowsAndRoundsTable) {
  struct Case {
    float strength;
    float offset;
    std::size_t points_per_corner;
  } cases[] = {{0, 0.6f, 4}, {1, 4.1f, 8}};
  for (const auto& c : cases) {
    ShapeItem s = square("s", 0, 0, 100);
    auto [before, after] = apply_fill_out(s, c.strength);
    EXPECT_EQ(before, 4u);
    EXPECT_EQ(after, 4 * c.points_per_corner) << c.strength;
    EXPECT_NEAR(s.x, -c.offset, 1e-3) << c.strength;  // edges pushed out by the offset
    EXPECT_GT(compute_shape_area(s), 10000);
    EXPECT_EQ(s.path_rings.size(), 1u);
    EXPECT_EQ(s.path_rings[0].nodes.size(), after);
  }
  // Holes are offset inwards: the filled area grows on both sides.
  ShapeItem holed = square("h", 0, 0, 100);
  holed.path_rings.push_back(build_ring_from_points({{40, 40}, {60, 40}, {60, 60}, {40, 60}}, true));
  sync_points_from_rings(holed);
  float hole_before = std::fabs(shoelace_area(holed.holes[0]));
  apply_fill_out(holed, 1);
  ASSERT_EQ(holed.holes.size(), 1u);
  EXPECT_LT(std::fabs(shoelace_area(holed.holes[0])), hole_before);
}

TEST(InkCleanup, DensifyAndJitter) {
  ShapeItem s = square("s", 0, 0, 100);
  EXPECT_EQ(apply_densify(s, 1).second, 8u);  // a request of 1 resamples with 2 per edge
  ShapeItem t = square("t", 0, 0, 100);
  EXPECT_EQ(apply_densify(t, 20).second, 64u);  // at most 16
  // Every input vertex survives Catmull-Rom resampling.
  Polyline pts{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  auto dense = catmull_rom_polygon(pts, 4);
  for (Vec2 p : pts) EXPECT_NE(std::find(dense.begin(), dense.end(), p), dense.end());

  // A stair-step outline loses its small steps.
  Polyline stairs;
  for (int i = 0; i < 20; ++i) {
    stairs.push_back({static_cast<float>(i * 5), static_cast<float>(i * 5)});
    stairs.push_back({static_cast<float>(i * 5 + 5), static_cast<float>(i * 5)});
  }
  stairs.push_back({0, 100});
  ShapeItem j = new_polygon_shape("j", stairs);
  auto [before, after] = apply_remove_jitter(j, 1);
  EXPECT_EQ(before, stairs.size());
  EXPECT_LT(after, before / 4);
  EXPECT_GE(after, 3u);
  // Fewer than four points: not smoothed, still simplified (a triangle stays).
  ShapeItem tri = new_polygon_shape("tri", {{0, 0}, {10, 0}, {5, 8}});
  EXPECT_EQ(apply_remove_jitter(tri, 1).second, 3u);
}
