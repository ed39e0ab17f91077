// The Pen tool driven frame by frame: corners and curves, reshaping handles, closing on the
// first anchor, ending with a right click, cancelling, and the shape it leaves.
#include "ink_slate/pen.hpp"

#include <gtest/gtest.h>

#include "ink_edit_fixture.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

struct PenDriver {
  EditBench b;
  PenDriver() { b.canvas.tool = CanvasTool::Pen; }
  bool frame(PenInput in) { return run_pen_step(b.ctx, in); }
  // A press at p dragged to q and released.
  bool drag(Vec2 p, Vec2 q) {
    bool done = frame({.pointer = p, .drag_press = p, .primary_down = true});
    done |= frame({.pointer = q, .primary_down = true});
    done |= frame({.pointer = q, .primary_down = false, .drag_stopped = true});
    return done;
  }
  const std::vector<PathNode>& nodes() { return b.canvas.pen_nodes; }
};

TEST(InkPen, ShortDragsMakeCornersLongerOnesSymmetricCurves) {
  struct Case {
    Vec2 to;
    PathNodeKind kind;
    Vec2 hout;
  } cases[] = {
      {{104.9f, 100}, PathNodeKind::Corner, {0, 0}},
      {{105, 100}, PathNodeKind::Symmetric, {5, 0}},
      {{100, 130}, PathNodeKind::Symmetric, {0, 30}},
  };
  for (const auto& c : cases) {
    PenDriver d;
    d.drag({100, 100}, c.to);
    ASSERT_EQ(d.nodes().size(), 1u);
    EXPECT_EQ(d.nodes()[0].kind, c.kind);
    EXPECT_EQ(d.nodes()[0].hout, c.hout);
    EXPECT_EQ(d.nodes()[0].hin, -c.hout);
    EXPECT_EQ(d.b.canvas.drag_mode, DragMode::None);
  }
  PenDriver d;
  d.drag({0, 0}, {0, 0});
  EXPECT_EQ(d.b.status, "InkSlate: Pen — drag for curve, pull back for straight, click start to close");
  // The next press after the release places a new anchor; its handles no longer move the first.
  d.drag({50, 0}, {50, 20});
  EXPECT_EQ(d.b.status, "InkSlate: Pen — 2 anchors");
  EXPECT_EQ(d.nodes()[0].hout, (Vec2{0, 0}));
  EXPECT_EQ(d.nodes()[1].hout, (Vec2{0, 20}));
}

TEST(InkPen, HandlesAreReshapedBeforeAnchorsArePlaced) {
  PenDriver d;
  d.drag({0, 0}, {0, 0});
  d.drag({100, 0}, {100, 30});  // curve: hin (0,-30), hout (0,30)
  // A press on the last anchor's in-handle tip turns it into a corner: the out-handle stays.
  d.drag({100, -30}, {80, -30});
  ASSERT_EQ(d.nodes().size(), 2u);
  EXPECT_EQ(d.nodes()[1].kind, PathNodeKind::Corner);
  EXPECT_EQ(d.nodes()[1].hin, (Vec2{-20, -30}));
  EXPECT_EQ(d.nodes()[1].hout, (Vec2{0, 30}));
  EXPECT_FALSE(d.b.canvas.pen_drag);
  // A handle within reach wins over closing: with three anchors, a press near the first anchor
  // that is also near a handle tip reshapes the handle.
  d.drag({0, 100}, {0, 100});
  d.b.canvas.pen_nodes[0].hout = {8, 0};
  d.drag({7, 0}, {20, 0});
  EXPECT_EQ(d.nodes().size(), 3u);
  EXPECT_EQ(d.nodes()[0].hout, (Vec2{20, 0}));
}

TEST(InkPen, ClosesOnTheFirstAnchorOnlyWithThreeAnchors) {
  PenDriver d;
  for (int i = 0; i < 4; ++i) d.b.add("s" + std::to_string(i), 500, 500, 10, 10);
  d.drag({0, 0}, {0, 0});
  d.drag({100, 0}, {100, 0});
  d.drag({8, 0}, {8, 0});  // two anchors: a third one goes there
  ASSERT_EQ(d.nodes().size(), 3u);
  EXPECT_TRUE(d.drag({6, 6}, {6, 6}));  // within 10 of the first anchor: closed
  EXPECT_TRUE(d.nodes().empty());
  EXPECT_EQ(d.b.canvas.tool, CanvasTool::Select);
  const ShapeItem& path = d.b.board().shapes.back();
  EXPECT_EQ(path.name, "Path 5");
  EXPECT_EQ(path.kind, ShapeKind::Polygon);
  ASSERT_EQ(path.path_rings.size(), 1u);
  EXPECT_TRUE(path.path_rings[0].closed);
  EXPECT_EQ(path.path_rings[0].nodes.size(), 3u);
  EXPECT_EQ(path.fill_rgba, kDefaultFill);
  EXPECT_EQ(d.b.board().selected_shape, path.id);
  EXPECT_EQ(d.b.status, "InkSlate: Added Path 5 (closed)");
  EXPECT_EQ(d.b.canvas.activity_log.back(), "Added Path 5");
  EXPECT_EQ(d.b.history.undo.size(), 1u);
  EXPECT_TRUE(d.b.design.dirty);
}

TEST(InkPen, RightClickEndsOpenPathsEscapeAndTooFewCancel) {
  PenDriver open;
  open.drag({0, 0}, {0, 0});
  open.drag({50, 50}, {50, 50});
  EXPECT_TRUE(open.frame({.finish = true}));
  EXPECT_FALSE(open.b.board().shapes.back().path_rings[0].closed);
  EXPECT_EQ(open.b.board().shapes.back().fill_rgba[3], 0);  // an open path has no fill
  EXPECT_EQ(open.b.status, "InkSlate: Added Path 1 (open)");

  PenDriver esc;
  for (float x : {0.f, 50.f, 100.f}) esc.drag({x, 0}, {x, 0});
  EXPECT_FALSE(esc.frame({.escape = true}));
  EXPECT_TRUE(esc.nodes().empty());
  EXPECT_EQ(esc.b.canvas.tool, CanvasTool::Pen);  // Escape keeps the Pen
  EXPECT_EQ(esc.b.status, "InkSlate: Pen cancelled");

  PenDriver few;
  few.drag({0, 0}, {0, 0});
  EXPECT_FALSE(few.frame({.finish = true}));
  EXPECT_EQ(few.b.canvas.tool, CanvasTool::Select);
  EXPECT_TRUE(few.b.board().shapes.empty());
  EXPECT_TRUE(few.b.history.undo.empty());

  // Without an artboard the path is not added and the status says so.
  PenDriver lost;
  lost.drag({0, 0}, {0, 0});
  lost.drag({9, 9}, {9, 9});
  lost.b.design.store.selected_layer = "gone";
  EXPECT_FALSE(lost.frame({.finish = true}));
  EXPECT_EQ(lost.b.status, "InkSlate: No artboard");
}

}  // namespace
}  // namespace wd::ink_slate
