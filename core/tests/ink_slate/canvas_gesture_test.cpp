// The canvas's gesture steps: resize factors and the resize, rotate, gradient and guide appliers,
// moving with guide snapping, control points, the shape marquee, pen handles and renaming.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ink_edit_fixture.hpp"
#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;
constexpr float kPi = std::numbers::pi_v<float>;

// A factor is the pointer's distance from the anchor divided by the box's size on that axis. The
// anchor is the opposite corner, or the middle of the opposite side for a side handle. Right at x
// 150 gives 150 / 100 = 1.5, and Top at y -50 gives 100 / 50 = 2. A side handle leaves the other
// axis at 1 unless the resize is uniform.
TEST(CanvasResize, FactorsPerHandleAndMode) {
  const Box box{0, 0, 100, 50};
  struct Case {
    ResizeHandle handle;
    Vec2 p;
    bool uniform;
    float sx, sy;
    Vec2 anchor;
  };
  const Case cases[] = {
      {ResizeHandle::Right, {150, 25}, false, 1.5f, 1, {0, 25}},
      {ResizeHandle::Right, {150, 25}, true, 1.5f, 1.5f, {0, 25}},
      {ResizeHandle::Bottom, {50, 100}, false, 1, 2, {50, 0}},
      {ResizeHandle::Top, {50, -50}, true, 2, 2, {50, 50}},
      {ResizeHandle::BottomRight, {200, 100}, true, 2, 2, {0, 0}},
      {ResizeHandle::TopLeft, {-100, -50}, false, 2, 2, {100, 50}},
      // Onto the anchor: the extent is 1, never 0.
      {ResizeHandle::Right, {0, 25}, false, 0.01f, 1, {0, 25}},
      // Uniform corner onto the anchor: at least 0.001.
      {ResizeHandle::BottomRight, {0, 0}, true, 0.001f, 0.001f, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.handle));
    const ResizeFactors f = resize_factors(c.handle, box, c.p, c.uniform);
    EXPECT_NEAR(f.sx, c.sx, 1e-4f);
    EXPECT_NEAR(f.sy, c.sy, 1e-4f);
    EXPECT_EQ(f.anchor, c.anchor);
  }
}

// Puts the canvas into the state a resize needs, without a real pointer press. The originals are
// copies, so shapes must have their final position and rotation before start_resize is called.
struct GestureBench : EditBench {
  void start_resize(ResizeHandle h, std::initializer_list<std::string> names, bool group) {
    canvas.active_handle = static_cast<std::uint8_t>(h);
    for (const auto& n : names) canvas.drag_originals.emplace_back("id_" + n, shape(n));
    // The group box is measured from the board's selection, not from the names passed in, so
    // select() has to come first.
    if (group) canvas.drag_group_box = compute_selection_bounds(board(), false);
  }
};

// The left side at 0 is fixed. Dragging the right side to -40 turns the box over, and it must be
// stored as x -40 with width 40, not as a negative width. The pointer's y of 10 has no effect,
// because a side handle changes one axis.
TEST(CanvasResize, FreeResizePastTheFixedSideFlipsToPositiveBox) {
  GestureBench b;
  b.add("A", 0, 0, 100, 50);
  b.start_resize(ResizeHandle::Right, {"A"}, false);
  ASSERT_TRUE(apply_resize_drag(b.design, b.canvas, {-40, 10}, false));
  const ShapeItem& a = b.shape("A");
  EXPECT_FLOAT_EQ(a.x, -40);
  EXPECT_FLOAT_EQ(a.w, 40);
  EXPECT_FLOAT_EQ(a.y, 0);
  EXPECT_FLOAT_EQ(a.h, 50);
  // Each frame starts again from the original: a second step does not add up.
  ASSERT_TRUE(apply_resize_drag(b.design, b.canvas, {150, 10}, false));
  EXPECT_FLOAT_EQ(b.shape("A").x, 0);
  // The width is 150 / 100 times the original 100. Scaling the flipped box of width 40 left by the
  // first step would give another result.
  EXPECT_FLOAT_EQ(b.shape("A").w, 150);
}

// The pointer has to be read in the shape's own turned axes. Moving it 50 along the shape's x axis
// adds exactly 50 to the width and nothing to the height, although both of its canvas coordinates
// change.
TEST(CanvasResize, RotatedShapeGrowsAlongItsOwnAxisAndKeepsItsFixedSide) {
  GestureBench b;
  ShapeItem& a = b.add("A", 0, 0, 100, 50);
  a.rotation = kPi / 6;
  // Taken before the resize, since the corners of the same shape are compared again afterwards.
  const auto before = compute_shape_corners(a);  // top-left, top-right, bottom-right, bottom-left
  b.start_resize(ResizeHandle::Right, {"A"}, false);
  // The pointer 50 further along the shape's own x axis from its right edge's midpoint.
  const Vec2 axis{std::cos(kPi / 6), std::sin(kPi / 6)};
  const Vec2 right_mid = lerp(before[1], before[2], 0.5f);
  ASSERT_TRUE(apply_resize_drag(b.design, b.canvas, right_mid + axis * 50, false));
  const ShapeItem& r = b.shape("A");
  EXPECT_NEAR(r.w, 150, 1e-3);
  EXPECT_NEAR(r.h, 50, 1e-3);
  const auto after = compute_shape_corners(r);
  // The left side stays where it was.
  EXPECT_NEAR(after[0].x, before[0].x, 1e-3);
  EXPECT_NEAR(after[0].y, before[0].y, 1e-3);
  EXPECT_NEAR(after[3].x, before[3].x, 1e-3);
  EXPECT_NEAR(after[3].y, before[3].y, 1e-3);
}

// A tick keeps its proportions even when the uniform flag is false. The local tick still has the
// starting size, because the board received a copy, so it serves as the reference below.
TEST(CanvasResize, TickResizesProportionallyInFreeMode) {
  GestureBench b;
  ShapeItem tick = new_tick_shape("T", 0, 0, 40, 40);
  tick.id = "id_T";
  b.board().shapes.push_back(tick);
  b.start_resize(ResizeHandle::Right, {"T"}, false);
  ASSERT_TRUE(apply_resize_drag(b.design, b.canvas, {80, 20}, false));
  EXPECT_NEAR(b.shape("T").w / b.shape("T").h, tick.w / tick.h, 1e-3);
  EXPECT_GT(b.shape("T").w, tick.w * 1.5f);
}

// The group spans 0 to 100, and dragging its right side to 200 doubles everything from x 0. B's
// distance from that anchor doubles too, from 50 to 100. If each shape were scaled from its own
// left side, B would stay at 50 and A would cover it.
TEST(CanvasResize, GroupScalesEveryShapeFromTheGroupBox) {
  GestureBench b;
  b.add("A", 0, 0, 50, 50);
  b.add("B", 50, 0, 50, 50);
  b.select({"A", "B"});
  b.start_resize(ResizeHandle::Right, {"A", "B"}, true);
  ASSERT_TRUE(apply_resize_drag(b.design, b.canvas, {200, 25}, false));
  EXPECT_FLOAT_EQ(b.shape("A").w, 100);
  EXPECT_FLOAT_EQ(b.shape("B").x, 100);
  EXPECT_FLOAT_EQ(b.shape("B").w, 100);
}

TEST(CanvasResize, NonFiniteStepKeepsTheLastFiniteShape) {
  GestureBench b;
  b.add("A", 10, 10, 50, 50);
  b.start_resize(ResizeHandle::Right, {"A"}, false);
  ASSERT_TRUE(apply_resize_drag(b.design, b.canvas, {110, 20}, false));
  // A copy, not a reference, so it still holds the good result after the next call.
  const ShapeItem good = b.shape("A");
  apply_resize_drag(b.design, b.canvas, {std::nanf(""), 20}, false);
  // The NaN pointer must leave the entire shape as the last good step left it, not reset it to the
  // drag's original.
  EXPECT_EQ(b.shape("A"), good);
  // Nothing to work from: no change, false.
  b.canvas.drag_originals.clear();
  // Without recorded originals there is nothing to scale, and the return value says so.
  EXPECT_FALSE(apply_resize_drag(b.design, b.canvas, {200, 20}, false));
}

// The turn is the pointer's angle about the pivot minus the start angle, here 0. With snapping, 7
// degrees goes to 0 and 20 goes to 15, the nearest multiples of 15.
TEST(CanvasRotate, SnapsToFifteenDegreeStepsFromTheStartAngle) {
  GestureBench b;
  b.add("A", 0, 0, 100, 100);
  b.canvas.drag_originals.emplace_back("id_A", b.shape("A"));
  b.canvas.rotate_pivot = Vec2{50, 50};
  b.canvas.rotate_start_angle = 0.0f;
  const float seven = 7 * kPi / 180, twenty = 20 * kPi / 180;
  struct Case {
    float pointer_angle;
    bool snap;
    float expected;
  };
  for (const Case c : {Case{seven, true, 0}, Case{twenty, true, 15 * kPi / 180}, Case{twenty, false, twenty}}) {
    // The pointer sits 100 from the pivot, but only its direction counts. The passes share one
    // recorded original, so the last gives 20 degrees and not 15 + 20.
    ASSERT_TRUE(apply_rotate_drag(b.design, b.canvas, Vec2{50 + 100 * std::cos(c.pointer_angle), 50 + 100 * std::sin(c.pointer_angle)}, c.snap));
    EXPECT_NEAR(b.shape("A").rotation, c.expected, 1e-4);
  }
  // The pointer on the pivot gives no turn; without a pivot nothing runs.
  b.canvas.rotate_pivot.reset();
  EXPECT_FALSE(apply_rotate_drag(b.design, b.canvas, {0, 0}, false));
}

// The copies preview's handles: the centre handle keeps the group (the tip) where it was, the
// radius handle sets distance and direction, and within 0.5 of the centre keeps the direction.
TEST(CanvasCopiesHandles, CentreKeepsTheGroupRadiusSetsDistanceAndDirection) {
  // Gives the point where the group's centre sits on the wheel: the pivot plus the radius in the
  // direction of the angle.
  auto tip = [](const CopiesPreview& c) { return c.pivot + Vec2{std::cos(c.angle), std::sin(c.angle)} * c.radius; };
  struct Case {
    const char* name;
    bool centre;
    float start_angle;
    Vec2 pointer;
    // Expected values follow from the tip. At angle 0 it is (150, 100), so a centre moved to (50,
    // 100) has radius 100 and angle 0. A centre at (150, 160) has the tip 60 straight above it,
    // which is -90 degrees because y points down.
    float radius;
    float angle;
  };
  // Each starts from the centre (100, 100) and radius 50.
  const Case cases[] = {
      {"centre moved left", true, 0, {50, 100}, 100, 0},
      {"centre moved below the group", true, 0, {150, 160}, 60, -kPi / 2},
      {"centre onto the group keeps the direction", true, 0.7f, {100 + 50 * std::cos(0.7f), 100 + 50 * std::sin(0.7f)}, 0, 0.7f},
      {"radius out and down", false, 0, {100, 180}, 80, kPi / 2},
      {"radius within 0.5 keeps the direction", false, 0.7f, {100.3f, 100}, 0.3f, 0.7f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopiesPreview p;
    p.pivot = p.group_center = {100, 100};
    p.radius = 50;
    p.angle = c.start_angle;
    // Has to be read before the drag, which changes the pivot, radius and angle it is computed
    // from.
    const Vec2 before = tip(p);
    if (c.centre) {
      drag_copies_pivot(p, c.pointer);
      EXPECT_EQ(p.pivot, c.pointer);
      EXPECT_NEAR(tip(p).x, before.x, 1e-3);
      EXPECT_NEAR(tip(p).y, before.y, 1e-3);
    } else {
      drag_copies_radius(p, c.pointer);
      // The radius handle may change only the distance and the angle, so the centre has to stay
      // put.
      EXPECT_EQ(p.pivot, (Vec2{100, 100}));
    }
    EXPECT_NEAR(p.radius, c.radius, 1e-3);
    // When the pointer meets the tip or the centre, the direction between them is undefined or
    // unsteady. The old angle of 0.7 must survive, so that pulling the handle out again goes on
    // from the same direction.
    EXPECT_NEAR(p.angle, c.angle, 1e-4);
  }
}

// Gradient ends are stored as fractions of the shape's box, so the pointer (25, 75) in a box of
// 100 by 100 becomes (0.25, 0.75). The drag mode decides which end is written.
TEST(CanvasFillHandle, WritesOnlyTheDraggedEnd) {
  GestureBench b;
  ShapeItem& a = b.add("A", 0, 0, 100, 100);
  set_fill_paint(a, FillPaint::Linear);
  b.canvas.drag_originals.emplace_back("id_A", a);
  b.canvas.drag_mode = DragMode::FillEnd;
  const Vec2 from = a.fill_from;
  ASSERT_TRUE(drag_fill_handle(b.design, b.canvas, {25, 75}));
  EXPECT_NEAR(b.shape("A").fill_to.x, 0.25f, 1e-5);
  EXPECT_NEAR(b.shape("A").fill_to.y, 0.75f, 1e-5);
  EXPECT_EQ(b.shape("A").fill_from, from);
  // The drag finds its shape by the recorded id. Once that id matches nothing on the board, the
  // call returns false.
  b.canvas.drag_originals.front().first = "gone";
  EXPECT_FALSE(drag_fill_handle(b.design, b.canvas, {0, 0}));
}

TEST(CanvasGuides, ReleaseOnTheRulerRemovesAndTakesBackANewGuidesUndoStep) {
  const Box canvas{0, 0, 600, 400};
  const float rx = 14, ry = 14;
  // The three rows cover a new guide put back on the ruler, an existing guide dropped on the
  // canvas, and an existing guide removed.
  struct Case {
    float x;
    bool is_new;
    bool removed;
  };
  // 3 points right of the left ruler's edge is on the band (+4 tolerance); 5 is not.
  for (const Case c : {Case{rx + 3, true, true}, Case{rx + 5, false, false}, Case{rx + 3, false, true}}) {
    GestureBench b;
    b.board().guides.push_back({GuideAxis::Vertical, 100});
    // Takes the place of the step recorded when a guide drag begins, so that the release has one
    // to take back or keep.
    push_undo(b.history, b.design.store);
    b.canvas.dragged_guide = 0;
    b.canvas.guide_is_new = c.is_new;
    b.canvas.drag_mode = DragMode::Guide;
    EXPECT_EQ(finish_guide_drag(b.design, b.canvas, b.history, Vec2{c.x, 200}, canvas, rx, ry), c.removed);
    EXPECT_EQ(b.board().guides.empty(), c.removed);
    // Only a guide pulled out of the ruler and put back leaves no undo step.
    EXPECT_EQ(b.history.undo.size(), c.removed && c.is_new ? 0u : 1u);
    // The drag ends in all three cases, also when the guide stays on the canvas.
    EXPECT_EQ(b.canvas.drag_mode, DragMode::None);
    EXPECT_FALSE(b.canvas.dragged_guide);
  }
}

// A vertical guide takes the pointer's x and a horizontal one its y, so the same point (55, 66)
// gives 55 for one and 66 for the other.
TEST(CanvasGuides, PositionFollowsThePointerOnItsAxis) {
  GestureBench b;
  b.board().guides = {{GuideAxis::Vertical, 10}, {GuideAxis::Horizontal, 20}};
  EXPECT_TRUE(set_guide_position(b.design, true, 0, {55, 66}));
  EXPECT_TRUE(set_guide_position(b.design, true, 1, {55, 66}));
  EXPECT_TRUE(set_guide_position(b.design, true, 7, {1, 1}));  // out of range: nothing, still true
  EXPECT_FALSE(set_guide_position(b.design, false, 0, {1, 1}));
  // Still 55 and not 1, which shows that the call with false wrote nothing.
  EXPECT_FLOAT_EQ(b.board().guides[0].pos, 55);
  EXPECT_FLOAT_EQ(b.board().guides[1].pos, 66);
}

// The threshold is 8 divided by the scale, held between 4 and 16. Scale 1.6 gives 5, scale 4 would
// give 2 and is raised to 4, and scale 0.1 would give 80 and is cut to 16. Scale 0 must give the
// upper limit and not a division by zero.
TEST(CanvasMove, SnapThresholdFollowsTheScaleWithinFourToSixteen) {
  const std::pair<float, float> cases[] = {{1, 8}, {0.5f, 16}, {0.1f, 16}, {4, 4}, {2, 4}, {1.6f, 5}, {0, 16}};
  for (auto [scale, t] : cases) EXPECT_FLOAT_EQ(snap_threshold(scale), t) << scale;
}

// Sets up a move the way start_resize sets up a resize: it stores the start point and copies of
// the shapes, so the shapes must be in place first.
struct MoveBench : GestureBench {
  void start_move(std::initializer_list<std::string> names, Vec2 at) {
    canvas.drag_start = at;
    for (const auto& n : names) canvas.drag_originals.emplace_back("id_" + n, shape(n));
  }
};

// The drag brings the left edge to 110. At scale 1 the threshold is 8, so a guide 5 away catches
// it and one 9 away does not. At scale 4 the threshold is 4, and a guide exactly 4 away still
// catches.
TEST(CanvasMove, SnapsTheGroupEdgeToANearGuideAtEachZoom) {
  struct Case {
    float guide_offset;  // guide x minus the moved left edge
    float scale;
    bool snaps;
  };
  for (const Case c : {Case{5, 1, true}, Case{4, 4, true}, Case{5, 4, false}, Case{9, 1, false}}) {
    MoveBench b;
    b.add("A", 100, 100, 40, 40);
    b.board().guides = {{GuideAxis::Vertical, 110 + c.guide_offset}};
    b.start_move({"A"}, {0, 0});
    ASSERT_TRUE(apply_move_drag(b.design, b.canvas, {10, 3}, c.scale));
    EXPECT_FLOAT_EQ(b.shape("A").x, c.snaps ? 110 + c.guide_offset : 110);
    // There is no horizontal guide, so y follows the pointer freely. Each axis snaps on its own.
    EXPECT_FLOAT_EQ(b.shape("A").y, 103);
    EXPECT_EQ(b.canvas.snapped_guides, c.snaps ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
  }
}

// Every vertical guide is compared with the left edge, the centre and the right edge, and the
// smallest distance wins. Guide 1 is 2 from the right edge and beats guide 0, which is 3 from the
// centre, so A moves to x 2.
TEST(CanvasMove, NearestGuideWinsAndTiesGoToTheEarlierEdgeAndGuide) {
  MoveBench b;
  b.add("A", 0, 0, 40, 40);  // edges 0, 20, 40 at no offset
  // Guide 0 is 3 from the centre; guide 1 is 2 from the right edge; guide 2 is 6 below the top.
  b.board().guides = {{GuideAxis::Vertical, 23}, {GuideAxis::Vertical, 42}, {GuideAxis::Horizontal, 6}};
  b.start_move({"A"}, {0, 0});
  ASSERT_TRUE(apply_move_drag(b.design, b.canvas, {0, 0}, 1));
  EXPECT_FLOAT_EQ(b.shape("A").x, 2);
  EXPECT_FLOAT_EQ(b.shape("A").y, 6);
  // At most one guide per axis is reported, so guide 0 is missing although it was also within
  // reach.
  EXPECT_EQ(b.canvas.snapped_guides, (std::vector<std::size_t>{1, 2}));

  // Guide 0 is as far from the left edge (+1.5) as from the centre (-1.5): the left edge wins;
  // guide 1 ties with it and comes later.
  MoveBench t;
  // A width of 6 puts the edges at 0, 3 and 6, which makes the distances of 1.5 come out equal.
  t.add("A", 0, 0, 6, 40);
  t.board().guides = {{GuideAxis::Vertical, 1.5f}, {GuideAxis::Vertical, -1.5f}};
  t.start_move({"A"}, {0, 0});
  ASSERT_TRUE(apply_move_drag(t.design, t.canvas, {0, 0}, 1));
  EXPECT_FLOAT_EQ(t.shape("A").x, 1.5f);
  EXPECT_EQ(t.canvas.snapped_guides, std::vector<std::size_t>{0});
}

// The originals still list A after it has left the board. Shapes are looked up by id, since B has
// moved to A's place in the list and an index would hit the wrong one. B still gets its full move
// from 50 to 57.
TEST(CanvasMove, AShapeDeletedMeanwhileIsSkipped) {
  MoveBench b;
  b.add("A", 0, 0, 10, 10);
  b.add("B", 50, 0, 10, 10);
  b.start_move({"A", "B"}, {0, 0});
  b.board().shapes.erase(b.board().shapes.begin());
  ASSERT_TRUE(apply_move_drag(b.design, b.canvas, {7, 7}, 1));
  ASSERT_EQ(b.board().shapes.size(), 1u);
  EXPECT_FLOAT_EQ(b.shape("B").x, 57);
  EXPECT_EQ(b.canvas.drag_current, (Vec2{7, 7}));
}

// Which rule applies depends on the shape's kind and on the point's index. Point 0 of the text box
// is pulled to the nearest place on the outline, while point 1 stays where the pointer is, even
// inside the box.
TEST(CanvasControlPoint, TextBoxBasePointsStayOnTheOutlineTipMovesFreely) {
  GestureBench b;
  ShapeItem tb = new_text_box_shape("T", 0, 0, 100, 100);
  tb.id = "id_T";
  b.board().shapes.push_back(tb);
  b.canvas.moving_ids = {"id_T"};
  b.canvas.dragged_point = 0;
  ASSERT_TRUE(drag_control_point(b.design, b.canvas, {10, 40}));  // deep inside, nearest the left edge
  EXPECT_EQ(b.shape("T").points[0], (Vec2{0, 40}));
  b.canvas.dragged_point = 1;
  ASSERT_TRUE(drag_control_point(b.design, b.canvas, {30, 40}));
  EXPECT_EQ(b.shape("T").points[1], (Vec2{30, 40}));

  ShapeItem arrow = new_curve_arrow_shape("R", ArrowKind::Quadratic, {0, 0}, {100, 0});
  arrow.id = "id_R";
  b.board().shapes.push_back(arrow);
  b.canvas.moving_ids = {"id_R"};
  // The dragged point is still 1 from the text box above, and on this arrow that is the curve's
  // control point.
  ASSERT_TRUE(drag_control_point(b.design, b.canvas, {50, 300}));
  EXPECT_EQ(b.shape("R").points[1], (Vec2{50, 300}));
  // A curve does not reach its control point. With both ends at y 0 and the control at 300, the
  // middle lies at half of that, 150, so the limit is 140 and not 300.
  EXPECT_GT(b.shape("R").y + b.shape("R").h, 140);  // the box grew towards the control
}

// The first two marquees cover the same area, 5 to 35 by 5 to 20, from opposite corners and must
// select the same shapes. H lies under A but is hidden, so it is not picked up. L begins at 40,
// outside the area.
TEST(CanvasMarquee, OverlapIsStrictAndDirectionFree) {
  EditBench b;
  b.add("A", 0, 0, 10, 10);
  b.add("B", 20, 0, 10, 10);
  ShapeItem& hidden = b.add("H", 0, 0, 10, 10);
  hidden.visible = false;
  ShapeItem& locked = b.add("L", 40, 0, 10, 10);
  locked.locked = true;
  marquee_select_shapes(b.board(), {35, 20}, {5, 5}, {});
  EXPECT_EQ(b.board().selected_ids, (std::vector<std::string>{"id_A", "id_B"}));
  marquee_select_shapes(b.board(), {5, 5}, {35, 20}, {});
  EXPECT_EQ(b.board().selected_ids, (std::vector<std::string>{"id_A", "id_B"}));
  // Touching an edge only selects nothing.
  marquee_select_shapes(b.board(), {10, 0}, {20, 10}, {});
  // The marquee fills the gap from A's right edge at 10 to B's left edge at 20 and shares only
  // border lines with them. The earlier selection is replaced by an empty one, and the primary
  // shape is cleared with it.
  EXPECT_TRUE(b.board().selected_ids.empty());
  EXPECT_FALSE(b.board().selected_shape);
  // Additive: the base first, in its order, each shape once; locked shapes are picked.
  marquee_select_shapes(b.board(), {0, 0}, {60, 60}, {"id_L", "id_B"});
  EXPECT_EQ(b.board().selected_ids, (std::vector<std::string>{"id_L", "id_B", "id_A"}));
  // The primary shape is the last id in the list, here the newly added one.
  EXPECT_EQ(b.board().selected_shape, "id_A");
}

// Selection tests the upright box around the turned shape, not its exact outline. Half the
// square's diagonal is 70.7, so that box begins at 50 - 70.7 = -20.7. The marquee lies outside the
// diamond itself and also outside the unturned square, which begins at 0.
TEST(CanvasMarquee, RotatedSquareCountsByItsTurnedHull) {
  EditBench b;
  ShapeItem& s = b.add("S", 0, 0, 100, 100);
  s.rotation = kPi / 4;
  // The hull reaches to about -20.7; the marquee covers only a corner of it, outside the square.
  marquee_select_shapes(b.board(), {-20, -20}, {-5, -5}, {});
  EXPECT_EQ(b.board().selected_ids, std::vector<std::string>{"id_S"});
}

// Both lists keep the selection's order and drop ids the board no longer has. selection_ids keeps
// hidden and locked shapes, while editable_selection_ids leaves them out.
TEST(CanvasSelectionIds, StaleAndUneditableIdsDrop) {
  EditBench b;
  b.add("A", 0, 0, 10, 10);
  b.add("B", 0, 0, 10, 10).locked = true;
  b.add("C", 0, 0, 10, 10).visible = false;
  b.board().selected_ids = {"id_C", "gone", "id_B", "id_A"};
  EXPECT_EQ(selection_ids(b.board()), (std::vector<std::string>{"id_C", "id_B", "id_A"}));
  EXPECT_EQ(editable_selection_ids(b.board()), std::vector<std::string>{"id_A"});
  b.board().selected_ids.clear();
  // With no id list, only the primary shape is left, and a stale one must not be returned either.
  b.board().selected_shape = "gone";
  EXPECT_TRUE(selection_ids(b.board()).empty());
  EXPECT_TRUE(single_editable_id(b.board().shapes, "id_B").empty());
  EXPECT_EQ(single_editable_id(b.board().shapes, "id_A"), std::vector<std::string>{"id_A"});
}

// Handles are stored relative to their node, so b at x 20 with an in-handle of -10 has its tip at
// x 10, exactly on a's out-tip.
TEST(CanvasPenHandles, NearestTipWithLaterCandidatesWinningTies) {
  PathNode a{{0, 0}, PathNodeKind::Corner, {-10, 0}, {10, 0}, 0};
  PathNode b{{20, 0}, PathNodeKind::Corner, {-10, 0}, {0.4f, 0}, 0};
  // (10, 0) is the out-tip of a and the in-tip of b: the later candidate wins.
  auto hit = hit_node_handle({a, b}, {10, 0});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node, 1u);
  EXPECT_EQ(hit->side, HandleSide::In);
  // The reach is 12 and includes its limit: 12 below the tip hits and 12.5 does not.
  EXPECT_FALSE(hit_node_handle({a}, {10, 12.5f}));
  EXPECT_TRUE(hit_node_handle({a}, {10, 12}));
  // A handle shorter than 0.5 can never be grabbed.
  EXPECT_FALSE(hit_node_handle({PathNode{{0, 0}, PathNodeKind::Corner, {}, {0.4f, 0}, 0}}, {0.4f, 0}));
}

// The out-handle is dragged while the in-handle starts at (0, 30). Smooth turns the in-handle to
// the opposite direction but keeps its length of 30, giving (-30, 0). Symmetric copies the length
// as well, giving (-10, 0). Corner leaves it alone. In the last row the pointer is so near the
// node that the handle collapses to zero, and the smooth partner is not turned.
TEST(CanvasPenHandles, DragFollowsTheNodeKind) {
  struct Case {
    PathNodeKind kind;
    Vec2 p;
    Vec2 hout, hin;
  };
  const Case cases[] = {
      {PathNodeKind::Smooth, {10, 0}, {10, 0}, {-30, 0}},
      {PathNodeKind::Symmetric, {10, 0}, {10, 0}, {-10, 0}},
      {PathNodeKind::Corner, {10, 0}, {10, 0}, {0, 30}},
      {PathNodeKind::Smooth, {4.9f, 0}, {0, 0}, {0, 30}},  // retracted, the other untouched
  };
  for (const auto& c : cases) {
    // The node sits at the origin, so the pointer position and the handle's offset are the same
    // numbers. The old out-handle (5, 5) matches no expected result, so a drag that did nothing
    // would fail.
    PathNode n{{0, 0}, c.kind, {0, 30}, {5, 5}, 0};
    drag_node_handle(n, c.p, HandleSide::Out);
    EXPECT_NEAR(n.hout.x, c.hout.x, 1e-4);
    EXPECT_NEAR(n.hout.y, c.hout.y, 1e-4);
    EXPECT_NEAR(n.hin.x, c.hin.x, 1e-4);
    EXPECT_NEAR(n.hin.y, c.hin.y, 1e-4);
  }
}

// Each field is first given a value other than the expected one, so that a reset that skips it is
// noticed. The tool and the grid setting are the user's choices and must outlast a gesture.
TEST(CanvasGestureState, ResetClearsTheGestureAndKeepsTheRest) {
  EditBench b;
  b.canvas.drag_mode = DragMode::Resize;
  b.canvas.active_handle = 3;
  b.canvas.hovered_handle = 2;
  b.canvas.drag_originals.emplace_back("x", ShapeItem{});
  b.canvas.tool = CanvasTool::Rect;
  b.canvas.show_grid = false;
  push_undo(b.history, b.design.store);
  reset_canvas_interaction(b.canvas);
  EXPECT_EQ(b.canvas.drag_mode, DragMode::None);
  EXPECT_EQ(b.canvas.active_handle, kNoHandle);
  EXPECT_EQ(b.canvas.hovered_handle, kNoHandle);
  EXPECT_TRUE(b.canvas.drag_originals.empty());
  EXPECT_EQ(b.canvas.tool, CanvasTool::Rect);
  EXPECT_FALSE(b.canvas.show_grid);
  // The history is not passed to the reset, so ending a gesture this way does not take back its
  // undo step.
  EXPECT_EQ(b.history.undo.size(), 1u);
}

// Spaces around the new name are cut before it is compared and stored, so a name of spaces only
// counts as empty.
TEST(CanvasRename, TrimsAndSkipsNoChange) {
  EditBench b;
  b.add("A", 0, 0, 10, 10);
  rename_shape(b.ctx, "id_A", "  Logo  ");
  EXPECT_EQ(b.board().shapes[0].name, "Logo");
  EXPECT_EQ(b.status, "InkSlate: Renamed Logo");
  EXPECT_EQ(b.history.undo.size(), 1u);
  // Cleared so that a message from one of the three calls below would show.
  b.status.clear();
  rename_shape(b.ctx, "id_A", "Logo");
  // The same name, an empty name and an unknown id all have to leave the history and the status
  // untouched.
  rename_shape(b.ctx, "id_A", "   ");
  rename_shape(b.ctx, "gone", "X");
  EXPECT_EQ(b.history.undo.size(), 1u);
  EXPECT_TRUE(b.status.empty());
  // The successful rename set the status but added no log line, unlike a change of stacking order,
  // which writes to both.
  EXPECT_TRUE(b.canvas.activity_log.empty());
}

}  // namespace
}  // namespace wd::ink_slate
