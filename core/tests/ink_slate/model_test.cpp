// Item ids, the design tree's builders, duplicators and selection, and shape constructors.
#include <gtest/gtest.h>

#include <set>

#include "common/jobs.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"

using namespace wd::ink_slate;

namespace {

std::uint64_t last_part(const std::string& id) { return std::stoull(id.substr(id.rfind('_') + 1)); }

ArtboardItem artboard_with(std::initializer_list<const char*> ids) {
  ArtboardItem a = new_artboard_item("A");
  for (const char* id : ids) {
    ShapeItem s = new_shape(id, 0, 0, 10, 10);
    s.id = id;
    a.shapes.push_back(s);
  }
  return a;
}

}  // namespace

TEST(InkItemIds, CounterSeparatesIdsMadeWithinOneTick) {
  LayerItem a = new_layer_item("a");
  LayerItem b = new_layer_item("b");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(last_part(b.id), last_part(a.id) + 1);
  EXPECT_EQ(a.id.rfind("layer_", 0), 0u);
  EXPECT_EQ(new_page_item("p").id.rfind("page_", 0), 0u);
  EXPECT_EQ(new_artboard_item("x").id.rfind("ab_", 0), 0u);
}

// Shape ids keep the two-part form but never repeat, even when made faster than the clock moves
// and from several threads at once.
TEST(InkItemIds, ShapeIdsAreUniqueUnderPressure) {
  std::vector<std::vector<std::string>> per_thread(4);
  {
    wd::jobs::JobRunner runner;
    for (auto& out : per_thread)
      runner.start("ids", [&out](wd::jobs::JobContext&) {
        for (int i = 0; i < 5000; ++i) out.push_back(new_shape("s", 0, 0, 1, 1).id);
      });
    runner.wait_idle();
  }
  std::set<std::string> all;
  for (const auto& v : per_thread)
    for (const auto& id : v) {
      EXPECT_EQ(id.rfind("shape_", 0), 0u);
      EXPECT_EQ(id.find('_', 6), std::string::npos);
      all.insert(id);
    }
  EXPECT_EQ(all.size(), 20000u);
}

TEST(InkDesignTree, NewShapeNormalisesItsSize) {
  ShapeItem s = new_shape("a", 10, 10, -30, 0);
  EXPECT_EQ(s.x, 10);
  EXPECT_EQ(s.w, 30);
  EXPECT_EQ(s.h, 1);
  EXPECT_EQ(new_shape("n", 0, 0, NAN, 5).w, 1);
}

TEST(InkDesignTree, DuplicateArtboardMapsSelectionAndNormalisesGrid) {
  ArtboardItem src = artboard_with({"a", "b", "c"});
  src.selected_ids = {"c", "a"};
  src.selected_shape = "c";
  src.cols = 0;
  src.rows = 2;
  src.unit_w = -5;
  src.unit_h = 300;
  src.width = 123;
  src.guides = {{GuideAxis::Vertical, 4}};
  ArtboardItem d = duplicate_artboard_item(src, "Copy");
  ASSERT_EQ(d.shapes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(d.shapes[i].id, src.shapes[i].id);
    EXPECT_EQ(d.shapes[i].id.rfind("shape_", 0), 0u);
    EXPECT_EQ(d.shapes[i].name, src.shapes[i].name);
  }
  EXPECT_EQ(d.selected_ids, (std::vector<std::string>{d.shapes[2].id, d.shapes[0].id}));
  EXPECT_EQ(d.selected_shape, d.shapes[2].id);
  EXPECT_EQ(d.name, "Copy");
  EXPECT_EQ(d.cols, 1u);
  EXPECT_EQ(d.rows, 2u);
  EXPECT_EQ(d.unit_w, 800);
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 600);
  EXPECT_EQ(d.guides, src.guides);
  // The duplicate's own id comes after all its shapes' ids.
  EXPECT_GT(last_part(d.id), last_part(d.shapes[2].id));
}

TEST(InkDesignTree, DuplicateArtboardSelectionFallbacks) {
  ArtboardItem stale = artboard_with({"a", "b"});
  stale.selected_ids = {"gone"};
  ArtboardItem d = duplicate_artboard_item(stale, "D");
  EXPECT_TRUE(d.selected_ids.empty());
  EXPECT_EQ(d.selected_shape, d.shapes[0].id);
  ArtboardItem empty = artboard_with({});
  empty.selected_shape = "x";
  EXPECT_FALSE(duplicate_artboard_item(empty, "E").selected_shape);
}

TEST(InkDesignTree, DuplicatePageAndLayerRenewEveryId) {
  PageItem p1 = new_page_item("P1");
  p1.artboards = {artboard_with({"a"}), artboard_with({"b"})};
  p1.selected_artboard = "missing";
  PageItem p2 = p1;
  p2.id = "p2";
  p2.selected_artboard.reset();
  PageItem dp = duplicate_page_item(p1, "Copy");
  EXPECT_EQ(dp.selected_artboard, dp.artboards[0].id);
  EXPECT_FALSE(duplicate_page_item(p2, "C").selected_artboard);

  LayerItem layer = new_layer_item("L");
  layer.pages = {p1, p2};
  layer.selected_page = "p2";
  LayerItem dl = duplicate_layer_item(layer, "L copy");
  std::set<std::string> src_ids{layer.id}, dup_ids{dl.id};
  for (const auto& p : layer.pages) {
    src_ids.insert(p.id);
    for (const auto& a : p.artboards) {
      src_ids.insert(a.id);
      for (const auto& s : a.shapes) src_ids.insert(s.id);
    }
  }
  for (const auto& p : dl.pages) {
    dup_ids.insert(p.id);
    for (const auto& a : p.artboards) {
      dup_ids.insert(a.id);
      for (const auto& s : a.shapes) dup_ids.insert(s.id);
      EXPECT_EQ(a.name, "A");
    }
  }
  EXPECT_EQ(dup_ids.size(), 11u);  // layer, 2 pages, 4 artboards, 4 shapes
  for (const auto& id : dup_ids) EXPECT_EQ(src_ids.count(id), 0u) << id;
  EXPECT_EQ(dl.name, "L copy");
  EXPECT_EQ(dl.pages[0].name, "P1");
  EXPECT_EQ(dl.selected_page, dl.pages[1].id);
}

TEST(InkDesignTree, PrimarySelectionRules) {
  ArtboardItem a = artboard_with({"a", "b"});
  a.selected_ids = {"a", "x", "b"};
  get_primary_selection(a);
  EXPECT_EQ(a.selected_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.selected_shape, "b");

  a.selected_ids.clear();
  a.selected_shape = "a";
  get_primary_selection(a);
  EXPECT_EQ(a.selected_ids, std::vector<std::string>{"a"});

  a.selected_ids.clear();
  a.selected_shape = "gone";
  get_primary_selection(a);
  EXPECT_FALSE(a.selected_shape);

  select_single(a, "nobody");
  EXPECT_EQ(a.selected_shape, "nobody");
  get_primary_selection(a);
  EXPECT_FALSE(a.selected_shape);
  EXPECT_TRUE(a.selected_ids.empty());
}

TEST(InkDesignTree, CurrentArtboardHasNoFallback) {
  DesignStore d;
  LayerItem l = new_layer_item("L");
  PageItem p = new_page_item("P");
  p.artboards.push_back(new_artboard_item("A"));
  p.selected_artboard = p.artboards[0].id;
  l.selected_page = p.id;
  l.pages.push_back(p);
  d.layers.push_back(l);
  d.selected_layer = "nope";
  EXPECT_EQ(find_current_artboard(d), nullptr);
  d.selected_layer = l.id;
  ASSERT_NE(find_current_artboard(d), nullptr);
  EXPECT_EQ(find_current_artboard(d)->name, "A");
  d.layers[0].pages[0].selected_artboard = "other";
  EXPECT_EQ(find_current_artboard(d), nullptr);
}

// ---- constructors ----

TEST(InkConstruct, PolygonDropsClosingDuplicate) {
  ShapeItem p = new_polygon_shape("p", {{0, 0}, {10, 0}, {10, 10}, {0, 0.0005f}});
  EXPECT_EQ(p.kind, ShapeKind::Polygon);
  ASSERT_EQ(p.path_rings.size(), 1u);
  EXPECT_EQ(p.path_rings[0].nodes.size(), 3u);
  EXPECT_EQ(p.points.size(), 3u);
  EXPECT_EQ((Box{p.x, p.y, p.w, p.h}), (Box{0, 0, 10, 10}));
  EXPECT_EQ(new_polygon_shape("one", {{4, 5}}).path_rings[0].nodes.size(), 1u);
  ShapeItem none = new_polygon_shape("none", {});
  EXPECT_EQ((Box{none.x, none.y, none.w, none.h}), (Box{0, 0, 1, 1}));
}

TEST(InkConstruct, TickAndCross) {
  ShapeItem t = new_tick_shape("t", 100, 100, -100, -50);
  ASSERT_EQ(t.path_rings.size(), 1u);
  EXPECT_FALSE(t.path_rings[0].closed);
  ASSERT_EQ(t.path_rings[0].nodes.size(), 3u);
  EXPECT_EQ(t.path_rings[0].nodes[0].pos, (Vec2{16, 102}));
  EXPECT_NEAR(t.path_rings[0].nodes[1].pos.x, 40, 1e-4);
  EXPECT_NEAR(t.path_rings[0].nodes[1].pos.y, 130, 1e-4);
  EXPECT_NEAR(t.path_rings[0].nodes[2].pos.x, 86, 1e-4);
  EXPECT_NEAR(t.path_rings[0].nodes[2].pos.y, 70, 1e-4);
  EXPECT_EQ(t.stroke_width, 14);
  EXPECT_EQ(t.stroke_join, StrokeJoin::Miter);
  EXPECT_EQ(new_tick_shape("small", 0, 0, 5, 5).stroke_width, 2);
  EXPECT_TRUE(is_mark_shape(t));

  ShapeItem c = new_cross_shape("c", 0, 0, 100, 100);
  ASSERT_EQ(c.path_rings.size(), 2u);
  EXPECT_EQ(c.points.size(), 2u);
  ASSERT_EQ(c.holes.size(), 1u);
  EXPECT_EQ(c.holes[0].size(), 2u);
  EXPECT_EQ(compute_shape_area(c), 0);
  EXPECT_TRUE(is_mark_shape(c));
}

TEST(InkConstruct, StepBadgeTable) {
  struct Case {
    float size;
    std::uint32_t number;
    float side, stroke, label_size;
    const char* label;
  } cases[] = {
      {10, 3, 16, 1.5f, 12, "03"},
      {200, 12, 200, 8, 96, "12"},
      {50, 123, 50, 4, 31, "123"},
  };
  for (const auto& c : cases) {
    ShapeItem b = new_step_badge("b", 0, 0, c.size, c.number);
    EXPECT_EQ(b.kind, ShapeKind::Number);
    EXPECT_EQ(b.w, c.side);
    EXPECT_EQ(b.h, c.side);
    EXPECT_FLOAT_EQ(b.stroke_width, c.stroke);
    EXPECT_FLOAT_EQ(b.label_size, c.label_size);
    EXPECT_EQ(b.label_text, c.label);
  }
}

TEST(InkConstruct, TextBoxNotch) {
  ShapeItem t = new_text_box_shape("t", 0, 0, 200, 100);
  ASSERT_EQ(t.points.size(), 3u);
  EXPECT_NEAR(t.points[0].x, 12, 1e-4);
  EXPECT_EQ(t.points[0].y, 100);
  EXPECT_NEAR(t.points[1].x, 26, 1e-4);
  EXPECT_NEAR(t.points[1].y, 122, 1e-4);
  EXPECT_NEAR(t.points[2].x, 52, 1e-4);
  EXPECT_EQ(t.points[2].y, 100);
  EXPECT_EQ(t.label_size, 16);
  EXPECT_EQ(t.fill_rgba, (Rgba{18, 22, 28, 220}));
}

TEST(InkConstruct, ArrowBulgeTable) {
  struct Case {
    Vec2 end;
    float bulge;
  } cases[] = {{{200, 0}, 44}, {{20, 0}, 12}, {{1000, 0}, 80}, {{0, 0}, 0}};
  for (const auto& c : cases) {
    auto pts = arrow_control_points(ArrowKind::Quadratic, {0, 0}, c.end);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_NEAR(pts[1].y, c.bulge, 1e-4) << c.end.x;
    EXPECT_NEAR(pts[1].x, c.end.x / 2, 1e-4);
  }
  auto cubic = arrow_control_points(ArrowKind::Cubic, {0, 0}, {100, 0});
  ASSERT_EQ(cubic.size(), 4u);
  EXPECT_GT(cubic[1].y, 0);
  EXPECT_LT(cubic[2].y, 0);  // the S: handles on opposite sides of the chord
}
