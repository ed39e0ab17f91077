// The canvas's view (layout, transform, wheel zoom, colours, ruler ticks, edge buttons, grid
// repair), the drawing tools' boxes and shapes, the Star / Regular geometry and live edit, the
// tool picker and the view toggles.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ink_edit_fixture.hpp"
#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/canvas_tools.hpp"
#include "ink_slate/canvas_view.hpp"
#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

// ---- view ----

TEST(CanvasView, FitsTheArtboardInTheInnerArea) {
  // The inner area has the artboard's 4:3 shape, so 800/1600 and 600/1200 both give 0.5 and the
  // origin lands on the inner corner with no centring gap.
  const Box inner{100, 50, 800, 600};
  CanvasView v = compute_canvas_view({1600, 1200}, inner, 1, {});
  EXPECT_FLOAT_EQ(v.scale, 0.5f);
  EXPECT_EQ(v.origin, (Vec2{100, 50}));
  EXPECT_EQ(v.to_artboard(v.to_screen({300, 200})), (Vec2{300, 200}));
  // A zero-wide artboard counts as 1 unit wide; a tiny inner area never gives less than 0.05.
  EXPECT_FLOAT_EQ(compute_canvas_view({0, 600}, inner, 1, {}).scale, 1.0f);
  // The floor acts on the fit before the zoom: 600/100000 = 0.006 is raised to 0.05, then doubled
  // to 0.1. Applied after the zoom it would give 0.05.
  EXPECT_FLOAT_EQ(compute_canvas_view({100000, 100000}, inner, 2, {}).scale, 0.1f);
  // Pan shifts the origin; zoom scales about the inner area's centre.
  v = compute_canvas_view({1600, 1200}, inner, 2, {10, -5});
  // The scale is 0.5 × 2 = 1, so half the drawn size is 800 × 600. Centre plus pan minus that half
  // gives (-290, -255).
  EXPECT_EQ(v.origin, (Vec2{500 + 10 - 800, 350 - 5 - 600}));
}

TEST(CanvasView, HeightAndInnerArea) {
  const std::pair<float, float> heights[] = {{60, 120}, {190, 190}, {300, 300}, {900.5f, 900}, {1900, 1900}};
  for (auto [avail, h] : heights) EXPECT_FLOAT_EQ(canvas_height(avail), h) << avail;
  const CanvasLayout l = canvas_layout({10, 20}, {600, 400});
  // The inner area starts 24 in from the left and top and ends 10 short of the right and bottom:
  // 600 - 24 - 10 = 566, 400 - 24 - 10 = 366.
  EXPECT_EQ(l.inner, (Box{34, 44, 566, 366}));
}

TEST(CanvasView, WheelZoomClampsAndKeepsThePointFixed) {
  CanvasState st;
  EXPECT_TRUE(apply_zoom_scroll(st, 100, std::nullopt, {}));
  EXPECT_FLOAT_EQ(st.zoom, 1.15f);
  // The return value tells whether the zoom changed; scrolls as small as these are ignored.
  EXPECT_FALSE(apply_zoom_scroll(st, 0.1f, std::nullopt, {}));
  EXPECT_FALSE(apply_zoom_scroll(st, 0.05f, std::nullopt, {}));
  EXPECT_FLOAT_EQ(st.zoom, 1.15f);
  // Far more steps than needed, so that the limit and not the step size decides the result. At the
  // limit a further scroll changes nothing and returns false.
  for (int i = 0; i < 200; ++i) apply_zoom_scroll(st, 500, std::nullopt, {});
  EXPECT_FLOAT_EQ(st.zoom, 16);
  EXPECT_FALSE(apply_zoom_scroll(st, 500, std::nullopt, {}));
  for (int i = 0; i < 400; ++i) apply_zoom_scroll(st, -500, std::nullopt, {});
  EXPECT_FLOAT_EQ(st.zoom, 0.15f);

  // The artboard point under the pointer stays under it.
  CanvasState z;
  const Box inner{0, 0, 800, 600};
  const Vec2 pointer{600, 100};
  const Vec2 before = compute_canvas_view({800, 600}, inner, z.zoom, z.pan).to_artboard(pointer);
  // The pointer is (200, -200) from the centre. A zoom by k moves its artboard point to k times
  // that offset, so the pan must take up the difference: at k = 1.15, (-30, 30). The zoom has to
  // change here, or the comparison below would pass without testing anything.
  ASSERT_TRUE(apply_zoom_scroll(z, 300, pointer, {400, 300}));
  const Vec2 after = compute_canvas_view({800, 600}, inner, z.zoom, z.pan).to_artboard(pointer);
  EXPECT_NEAR(after.x, before.x, 1e-3);
  EXPECT_NEAR(after.y, before.y, 1e-3);
}

TEST(CanvasView, GridAndTileColoursFollowTheBackground) {
  EXPECT_EQ(grid_stroke_color({255, 255, 255, 255}), (Rgba{48, 56, 68, 36}));
  // Pure green counts as light although two of its channels are 0; grey 40 counts as dark.
  EXPECT_EQ(grid_stroke_color({0, 255, 0, 255}), (Rgba{48, 56, 68, 36}));
  EXPECT_EQ(grid_stroke_color({18, 22, 28, 255}), (Rgba{80, 90, 110, 50}));
  EXPECT_EQ(grid_stroke_color({40, 40, 40, 255}), (Rgba{80, 90, 110, 50}));
  EXPECT_EQ(tile_line_color({255, 255, 255, 255}), (Rgba{60, 70, 88, 70}));
  EXPECT_EQ(tile_line_color({18, 22, 28, 255}), (Rgba{120, 140, 160, 90}));
}

TEST(CanvasView, RulerTicks) {
  auto at_03 = ruler_ticks(0.3f, 800);
  ASSERT_EQ(at_03.size(), 9u);
  for (const auto& t : at_03) EXPECT_TRUE(t.major);
  // 17 ticks are 0 to 800 in steps of 50 with both ends counted. Index 1 (50) is minor and index 2
  // (100) major; at the small scale above the minor ones are left out.
  auto at_1 = ruler_ticks(1, 800);
  ASSERT_EQ(at_1.size(), 17u);
  EXPECT_FLOAT_EQ(at_1[1].pos, 50);
  EXPECT_FALSE(at_1[1].major);
  EXPECT_TRUE(at_1[2].major);
}

TEST(CanvasView, EdgeButtons) {
  // The artboard spans x 100 to 500 and y 100 to 400. The four hits lie 20, 30, 30 and 36 outside
  // it, on sides 0 left, 1 right, 2 top and 3 bottom. A miss is an empty optional, because 0 is a
  // real side.
  const Box art{100, 100, 400, 300};
  const Box canvas{0, 0, 700, 600};
  EXPECT_EQ(edge_button_side(art, canvas, {80, 200}), 0);
  EXPECT_EQ(edge_button_side(art, canvas, {530, 200}), 1);
  EXPECT_EQ(edge_button_side(art, canvas, {300, 70}), 2);
  EXPECT_EQ(edge_button_side(art, canvas, {300, 436}), 3);
  EXPECT_FALSE(edge_button_side(art, canvas, {300, 200}));  // inside the artboard
  EXPECT_FALSE(edge_button_side(art, canvas, {50, 200}));   // 50 away
  // A button stands 18 outside the middle of its edge: x 100 - 18 = 82, y 100 + 300/2 = 250.
  EXPECT_EQ(edge_button_centre(art, 0), (Vec2{82, 250}));
  EXPECT_EQ(edge_button_centre(art, 3), (Vec2{300, 418}));

  ArtboardItem ab;
  ab.cols = 1;
  ab.rows = 2;
  // A single column is only ever added to, Shift or not.
  EXPECT_FALSE(edge_button_removes(ab, 0, true));
  // Side 0 goes by the columns and side 2 by the rows; with two rows, Shift may take one away.
  EXPECT_TRUE(edge_button_removes(ab, 2, true));
  EXPECT_FALSE(edge_button_removes(ab, 2, false));
  // The tips must agree with edge_button_removes: no Shift hint where the single column cannot go,
  // the hint while Shift is up, and the removal text while it is down.
  EXPECT_EQ(edge_button_tip(AppLocale::En, ab, 0, true), "Add left tile (800×600)");
  EXPECT_EQ(edge_button_tip(AppLocale::En, ab, 3, false), "Add bottom tile (800×600) · Shift+click to remove");
  EXPECT_EQ(edge_button_tip(AppLocale::En, ab, 2, true), "Shift+click: remove top tile (min 1×1)");
}

TEST(CanvasView, CurrentGridRepair) {
  struct Case {
    float unit_w;
    std::uint32_t cols;
    float expect_unit;
    std::uint32_t expect_cols;
  };
  // A width close to two or more 800-wide tiles is split into columns: 2399.5 becomes 3 × 800 and
  // 1600.6 becomes 2 × 800, but 1601.5 is too far off. 800.4 is near a single tile and stays as it
  // is. A zero width falls back to 800, zero columns to 1.
  const Case cases[] = {{1600, 1, 800, 2}, {1600.6f, 1, 800, 2}, {1601.5f, 1, 1601.5f, 1}, {2399.5f, 1, 800, 3},
                        {800.4f, 1, 800.4f, 1}, {1000, 1, 1000, 1},  {0, 1, 800, 1},        {800, 0, 800, 1}};
  for (const auto& c : cases) {
    EditBench b;
    b.board().unit_w = c.unit_w;
    b.board().cols = c.cols;
    b.board().width = c.unit_w * static_cast<float>(c.cols);
    b.design.dirty = false;
    normalize_current_grid(b.design);
    EXPECT_FLOAT_EQ(b.board().unit_w, c.expect_unit) << c.unit_w;
    EXPECT_EQ(b.board().cols, c.expect_cols) << c.unit_w;
    // The stored width must follow the repaired grid: 1600.6 has to become 1600.
    EXPECT_FLOAT_EQ(b.board().width, c.expect_unit * static_cast<float>(c.expect_cols));
  }
  EditBench clean;
  // Cleared first, so the check shows that the call itself leaves a sound grid unmarked.
  clean.design.dirty = false;
  EXPECT_FALSE(normalize_current_grid(clean.design));
  EXPECT_FALSE(clean.design.dirty);
}

// ---- tools ----

TEST(CanvasTools, DragBoxes) {
  struct Case {
    CanvasTool tool;
    Vec2 a, b;
    std::optional<Box> box;
  };
  // Rect and Ellipse take a drag in either direction; a side of 2 is refused, 3 accepted. A flat
  // TextBox drag falls back to 72 × 168 centred on the press point (200 - 36 = 164, 200 - 84 =
  // 116), and a narrow Tick to 40 × 40 likewise. Step and Cross are squares of the shorter side:
  // Step's 10 grows to 16, and Cross keeps the press corner fixed, so 30 up and left gives (70,
  // 70). ArcArrow has no box.
  const Case cases[] = {
      {CanvasTool::Rect, {100, 100}, {60, 40}, Box{60, 40, 40, 60}},
      {CanvasTool::Rect, {0, 0}, {2, 50}, std::nullopt},
      {CanvasTool::Ellipse, {0, 0}, {3, 3}, Box{0, 0, 3, 3}},
      {CanvasTool::TextBox, {200, 200}, {300, 210}, Box{164, 116, 72, 168}},
      {CanvasTool::Tick, {100, 100}, {102, 150}, Box{80, 80, 40, 40}},
      {CanvasTool::Step, {0, 0}, {10, 30}, Box{0, 0, 16, 16}},
      {CanvasTool::Cross, {100, 100}, {50, 70}, Box{70, 70, 30, 30}},
      {CanvasTool::ArcArrow, {0, 0}, {50, 50}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tool));
    EXPECT_EQ(tool_drag_box(c.tool, c.a, c.b), c.box);
  }
  // The preview draws the plain square from 2 × 2 up, without defaults.
  EXPECT_EQ(tool_drag_box(CanvasTool::Step, {0, 0}, {10, 30}, true), (Box{0, 0, 10, 10}));
  EXPECT_FALSE(tool_drag_box(CanvasTool::Tick, {0, 0}, {1, 40}, true));
}

TEST(CanvasTools, RectDragMakesOneUndoableSelectedShape) {
  EditBench b;
  b.add("Old", 0, 0, 10, 10);
  b.canvas.tool = CanvasTool::Rect;
  ASSERT_TRUE(finish_tool_drag(b.ctx, {100, 100}, {60, 40}, false));
  // This refers into the shapes vector, which the undo below changes, so it must not be read after
  // that.
  const ShapeItem& r = b.board().shapes.back();
  // The number is one more than the shapes already on the board, here "Old" alone.
  EXPECT_EQ(r.name, "Rect 2");
  EXPECT_EQ((Box{r.x, r.y, r.w, r.h}), (Box{60, 40, 40, 60}));
  EXPECT_EQ(b.board().selected_ids, std::vector<std::string>{r.id});
  EXPECT_EQ(b.status, "InkSlate: Added Rect 2");
  EXPECT_EQ(b.canvas.activity_log.back(), "Added Rect 2 A=2,400.0");
  EXPECT_EQ(b.canvas.tool, CanvasTool::Select);
  EXPECT_TRUE(b.design.dirty);
  ASSERT_EQ(b.history.undo.size(), 1u);
  ASSERT_TRUE(undo(b.history, b.design.store));
  EXPECT_EQ(b.board().shapes.size(), 1u);

  // Too small: nothing, no message, the tool stays.
  EditBench s;
  s.canvas.tool = CanvasTool::Ellipse;
  EXPECT_FALSE(finish_tool_drag(s.ctx, {0, 0}, {2, 40}, false));
  EXPECT_TRUE(s.history.undo.empty());
  EXPECT_TRUE(s.status.empty());
  EXPECT_EQ(s.canvas.tool, CanvasTool::Ellipse);
}

TEST(CanvasTools, StepsCountUpAcrossToolChangesAndArrowsKeepEnglishNames) {
  EditBench b;
  for (int i = 0; i < 2; ++i) {
    // Chosen anew in each round, because a finished shape hands the tool back to Select. Going
    // through Rect shows that a tool change does not reset the step counter.
    choose_tool(b.ctx, CanvasTool::Step);
    ASSERT_TRUE(finish_tool_drag(b.ctx, {i * 100.0f, 0}, {i * 100.0f + 40, 40}, false));
    choose_tool(b.ctx, CanvasTool::Rect);
  }
  EXPECT_EQ(b.board().shapes[0].name, "Step 1");
  EXPECT_EQ(b.board().shapes[1].name, "Step 2");
  EXPECT_EQ(b.canvas.next_step_number, 3u);

  EditBench g;
  g.ctx.lang = AppLocale::De;
  g.canvas.tool = CanvasTool::SCurveArrow;
  // A drag of 7 is too short for an arrow and leaves the tool in place, so the next drag needs no
  // new choice.
  EXPECT_FALSE(finish_tool_drag(g.ctx, {0, 0}, {7, 0}, false));
  ASSERT_TRUE(finish_tool_drag(g.ctx, {0, 0}, {80, 0}, false));
  EXPECT_EQ(g.board().shapes.back().name, "S-curve arrow 1");
  EXPECT_EQ(g.board().shapes.back().kind, ShapeKind::CurveArrow);
  EXPECT_EQ(g.board().shapes.back().arrow_kind, ArrowKind::Cubic);
}

TEST(CanvasTools, PolygonNeedsThreePoints) {
  EditBench b;
  b.canvas.tool = CanvasTool::Polygon;
  b.canvas.polygon_points = {{0, 0}, {10, 0}};
  EXPECT_FALSE(finish_polygon(b.ctx));
  // Unlike a drag that is too small, a polygon with too few points also gives up its tool, so it
  // is set again below.
  EXPECT_EQ(b.canvas.tool, CanvasTool::Select);
  EXPECT_TRUE(b.board().shapes.empty());
  EXPECT_TRUE(b.history.undo.empty());
  b.canvas.tool = CanvasTool::Polygon;
  b.canvas.polygon_points = {{0, 0}, {10, 0}, {0, 10}};
  ASSERT_TRUE(finish_polygon(b.ctx));
  EXPECT_EQ(b.board().shapes.back().name, "Polygon 1");
  EXPECT_TRUE(b.canvas.polygon_points.empty());
  EXPECT_EQ(b.history.undo.size(), 1u);
}

// ---- star and regular ----

TEST(CanvasStar, Vertices) {
  auto star = star_vertices({0, 0}, 100, 2, 0, 0);
  ASSERT_EQ(star.size(), 6u);  // n taken as 3
  // Odd indices are the inner points. The last argument is their share of the radius, held within
  // 0.05 to 0.95, so 0 gives 100 × 0.05 = 5 and 1 gives 95.
  EXPECT_NEAR(length(star[1]), 5, 1e-3);
  EXPECT_NEAR(length(star_vertices({0, 0}, 100, 5, 0, 1)[1]), 95, 1e-3);
  // A Regular with 0 sides is a triangle; angles decrease from vertex to vertex.
  auto tri = regular_vertices({0, 0}, 10, 0, 0);
  ASSERT_EQ(tri.size(), 3u);
  // One step is 360/3 = 120°, so vertex 1 lies at -120° and y is about -8.66.
  EXPECT_NEAR(tri[1].y, -10 * std::sin(2 * std::numbers::pi_v<float> / 3), 1e-4);
}

TEST(CanvasStar, PolarToolPoints) {
  CanvasState st;
  EXPECT_FALSE(polar_tool_points(true, {0, 0}, {2.9f, 0}, st, false));
  // 7° above the horizontal with Shift: the first vertex lies exactly on the horizontal.
  const float a = -7 * std::numbers::pi_v<float> / 180;
  // Shift rounds the angle to 15° steps: -7/15 is about -0.47 and goes to 0. The distance of 50 is
  // not rounded.
  auto p = polar_tool_points(true, {0, 0}, {50 * std::cos(a), 50 * std::sin(a)}, st, true);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->points[0].y, 0, 1e-4);
  EXPECT_NEAR(p->points[0].x, 50, 1e-3);
  EXPECT_NEAR(p->rotate_deg, 90, 1e-4);  // 0 - (-90)
  // The counts come from the default CanvasState: 5 star points make 10 vertices, outer and inner,
  // and a Regular has 6 sides.
  EXPECT_EQ(p->points.size(), 10u);
  auto r = polar_tool_points(false, {0, 0}, {0, -40}, st, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->points.size(), 6u);
}

TEST(CanvasStar, Renaming) {
  // A number that ends the old name, or is the whole of it, is carried over. The rest is replaced,
  // even a custom name such as "Logo star", which has no number to carry.
  const std::tuple<std::string, bool, std::uint32_t, std::string> cases[] = {
      {"6-gon 12", false, 8, "8-gon 12"},
      {"Logo star", true, 5, "5-point star"},
      {"12", true, 5, "5-point star 12"},
      {"5-point star 3", true, 7, "7-point star 3"},
      {"", false, 3, "3-gon "},
  };
  for (const auto& [name, star, n, expect] : cases) EXPECT_EQ(regular_shape_name(name, star, n), expect) << name;
}

// The live edit's tip: the first vertex follows the pointer (15° steps with Shift), the radius
// never goes under 3, and the rebuilt shape keeps its transparent working fill.
TEST(CanvasStar, TipTurnsAndSizesTheLiveEdit) {
  struct Case {
    const char* name;
    Vec2 pointer;
    bool snap;
    float radius;
    float rotate_deg;  // over the start angle of -90
  };
  // Screen y grows downward, so "below" is a positive angle. 0.122173 rad is 7° and rounds to 0,
  // giving 0 + 90 = 90; 0.349066 rad is 20° and rounds to 15, giving 105. The last pointer is 1
  // away from the centre, so the radius is raised to 3.
  const Case cases[] = {
      {"right, 40 out", {240, 200}, false, 40, 90},
      {"7 degrees below the right, snapped", {200 + 50 * std::cos(0.122173f), 200 + 50 * std::sin(0.122173f)}, true, 50, 90},
      {"20 degrees below the right, snapped", {200 + 50 * std::cos(0.349066f), 200 + 50 * std::sin(0.349066f)}, true, 50, 105},
      {"onto the centre", {201, 200}, false, 3, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditBench b;
    b.canvas.tool = CanvasTool::Star;
    ASSERT_TRUE(finish_tool_drag(b.ctx, {200, 200}, {200, 100}, false));
    ASSERT_TRUE(drag_regular_tip(b.canvas, b.design, c.pointer, c.snap));
    EXPECT_NEAR(b.canvas.shape_session->radius, c.radius, 1e-3);
    EXPECT_NEAR(b.canvas.shape_rotate_deg, c.rotate_deg, 1e-3);
    const ShapeItem& s = b.board().shapes.back();
    // The vertex angle is start plus rotation: -90 + 105 = 15° puts it near (248.3, 212.9) at
    // radius 50.
    const float a = (b.canvas.shape_start_deg + b.canvas.shape_rotate_deg) * std::numbers::pi_v<float> / 180;
    ASSERT_FALSE(s.points.empty());
    EXPECT_NEAR(s.points[0].x, 200 + c.radius * std::cos(a), 1e-2);
    EXPECT_NEAR(s.points[0].y, 200 + c.radius * std::sin(a), 1e-2);
    EXPECT_EQ(s.fill_rgba[3], 0);
  }
  EditBench none;
  EXPECT_FALSE(drag_regular_tip(none.canvas, none.design, {10, 10}, false));
}

TEST(CanvasStar, DrawingOpensALiveEditThatEndsWithTheFillBack) {
  EditBench b;
  b.canvas.tool = CanvasTool::Star;
  ASSERT_TRUE(finish_tool_drag(b.ctx, {200, 200}, {200, 100}, false));
  ShapeItem& s = b.board().shapes.back();
  EXPECT_EQ(s.name, "5-point star 1");
  EXPECT_EQ(s.fill_rgba[3], 0);
  ASSERT_TRUE(b.canvas.shape_session);
  EXPECT_FLOAT_EQ(b.canvas.shape_session->radius, 100);
  // While the shape itself has alpha 0, its real fill waits in the session. Ending the edit must
  // copy it back; dropping the session without that would leave the shape transparent.
  EXPECT_EQ(b.canvas.shape_session->saved_fill, kDefaultFill);
  EXPECT_EQ(b.status, "InkSlate: Added 5-point star 1 — drag yellow tip to rotate, Done to fill");
  EXPECT_NEAR(b.canvas.shape_rotate_deg, 0, 1e-4);  // straight up = the start angle

  // The live edit rebuilds with new parameters and renames the shape.
  b.canvas.star_points = 7;
  ASSERT_TRUE(rebuild_regular_shape(b.canvas, b.design));
  EXPECT_EQ(b.board().shapes.back().name, "7-point star 1");
  EXPECT_EQ(b.board().shapes.back().points.size(), 14u);
  // The top of the box is the centre less the radius, 200 - 100.
  EXPECT_NEAR(b.board().shapes.back().y, 100, 1e-3);  // first vertex straight up

  // Choosing Regular keeps it; Rect ends it; deselecting ends it too.
  choose_tool(b.ctx, CanvasTool::Regular);
  EXPECT_TRUE(b.canvas.shape_session);
  choose_tool(b.ctx, CanvasTool::Rect);
  EXPECT_FALSE(b.canvas.shape_session);
  EXPECT_EQ(b.board().shapes.back().fill_rgba, kDefaultFill);
  EXPECT_EQ(b.status, "InkSlate: Tool — Rect");

  EditBench d;
  d.canvas.tool = CanvasTool::Regular;
  ASSERT_TRUE(finish_tool_drag(d.ctx, {100, 100}, {150, 100}, false));
  drop_stale_regular_edit(d.canvas, d.design);
  EXPECT_TRUE(d.canvas.shape_session);
  // Both forms of the selection are cleared, since either one can hold the shape.
  d.board().selected_ids.clear();
  d.board().selected_shape.reset();
  drop_stale_regular_edit(d.canvas, d.design);
  EXPECT_FALSE(d.canvas.shape_session);
  EXPECT_EQ(d.board().shapes.back().fill_rgba, kDefaultFill);
}

// ---- picker and toggles ----

TEST(CanvasToolPicker, DropsHalfDoneWorkOfOtherTools) {
  EditBench b;
  b.canvas.polygon_points = {{1, 1}};
  b.canvas.pen_nodes = {PathNode{}};
  choose_tool(b.ctx, CanvasTool::Polygon);
  // Choosing Polygon keeps its own points and drops the pen's nodes; choosing Select later drops
  // the points as well.
  EXPECT_EQ(b.canvas.polygon_points.size(), 1u);
  EXPECT_TRUE(b.canvas.pen_nodes.empty());
  b.canvas.copies_preview = CopiesPreview{};
  b.canvas.drag_mode = DragMode::Marquee;
  choose_tool(b.ctx, CanvasTool::Select);
  EXPECT_TRUE(b.canvas.polygon_points.empty());
  EXPECT_FALSE(b.canvas.copies_preview);
  EXPECT_EQ(b.canvas.drag_mode, DragMode::None);
  b.ctx.lang = AppLocale::De;
  choose_tool(b.ctx, CanvasTool::Select);
  // Built from the text table, so the German words are not repeated here. Choosing the tool that
  // is already active still reports it.
  EXPECT_EQ(b.status, "InkSlate: " + tr_fmt(AppLocale::De, TextKey::tool, {lookup_text(AppLocale::De, TextKey::select)}));
}

TEST(CanvasToggles, LabelsOfTheSelection) {
  EditBench b;
  toggle_selection_labels(b.ctx, false);
  EXPECT_EQ(b.status, "InkSlate: Select shape(s) for dimensions");
  EXPECT_FALSE(b.design.dirty);
  // Dimensions start on for A alone, so the selection counts as not shown and the first toggle
  // turns them on for all three; the second, finding all on, turns them off. The locked and the
  // hidden shape are switched and counted too.
  b.add("A", 0, 0, 10, 10).show_dims = true;
  b.add("B", 0, 0, 10, 10).locked = true;
  b.add("C", 0, 0, 10, 10).visible = false;
  b.select({"A", "B", "C"});
  EXPECT_FALSE(selection_labels_shown(b.design.store, false));
  toggle_selection_labels(b.ctx, false);
  EXPECT_EQ(b.status, "InkSlate: Dimensions shown for 3 shape(s)");
  for (const auto& s : b.board().shapes) EXPECT_TRUE(s.show_dims);
  toggle_selection_labels(b.ctx, false);
  EXPECT_EQ(b.status, "InkSlate: Dimensions hidden for 3 shape(s)");
  // The call with nothing selected left no log line.
  EXPECT_EQ(b.canvas.activity_log.size(), 2u);
  EXPECT_TRUE(b.history.undo.empty());  // label toggles make no undo step

  // A selection held only in `selected_shape` counts too.
  b.board().selected_ids.clear();
  b.board().selected_shape = "id_A";
  toggle_selection_labels(b.ctx, true);
  EXPECT_EQ(b.status, "InkSlate: Geometry shown for 1 shape(s)");

  // Cleared so that the last check covers the three view toggles alone: they flip canvas state and
  // must not mark the design as changed.
  b.design.dirty = false;
  toggle_grid(b.ctx);
  toggle_uniform_scale(b.ctx);
  toggle_rotate_handle(b.ctx);
  EXPECT_FALSE(b.canvas.show_grid);
  EXPECT_FALSE(b.canvas.uniform_scale);
  EXPECT_TRUE(b.canvas.show_rotate_handle);
  EXPECT_EQ(b.status, "InkSlate: Rotate handle on");
  EXPECT_FALSE(b.design.dirty);
}


// Drawing a shape, finishing a polygon and renaming while a Star is under live edit: undo brings
// the Star back with its kept fill, not the transparent working one.
TEST(CanvasUndo, GesturesDuringALiveEditRecordTheKeptFill) {
  struct Case {
    const char* name;
    // A failed ASSERT inside one of these lambdas leaves the lambda, not the test.
    void (*act)(EditBench&);
  };
  const Case cases[] = {
      {"rect drawn",
       [](EditBench& b) {
         b.canvas.tool = CanvasTool::Rect;
         ASSERT_TRUE(finish_tool_drag(b.ctx, {200, 200}, {260, 240}, false));
       }},
      {"polygon finished",
       [](EditBench& b) {
         b.canvas.tool = CanvasTool::Polygon;
         b.canvas.polygon_points = {{200, 200}, {260, 200}, {230, 250}};
         ASSERT_TRUE(finish_polygon(b.ctx));
       }},
      {"renamed", [](EditBench& b) { rename_shape(b.ctx, "id_Other", "Logo"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditBench b;
    b.add("Star", 0, 0, 40, 40).fill_rgba = {10, 20, 30, 0};
    b.add("Other", 100, 0, 10, 10);
    // The session is set by hand: alpha 200 is the kept fill, against the working alpha 0 on the
    // shape.
    b.canvas.shape_session = RegularEdit{"id_Star", {20, 20}, 20, {10, 20, 30, 200}, true};
    c.act(b);
    // Ending the live edit must not add a step of its own, and the step must be recorded with the
    // kept fill already back; recorded earlier, undo would bring back alpha 0.
    ASSERT_EQ(b.history.undo.size(), 1u);
    ASSERT_TRUE(undo(b.history, b.design.store));
    EXPECT_EQ(b.shape("Star").fill_rgba, (Rgba{10, 20, 30, 200}));
    EXPECT_EQ(b.shape("Other").name, "Other");
    EXPECT_EQ(b.board().shapes.size(), 2u);
  }
}

}  // namespace
}  // namespace wd::ink_slate
