// Path-node editing without a window: preparing the selection, the pointer test, node kinds,
// merges, deletes, node drags, the node marquee and clicks that insert or pick nodes.
#include "ink_slate/node_edit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ink_edit_fixture.hpp"
#include "support/thread_time.hpp"
#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

ShapeItem& add_path(EditBench& b, const std::string& name, std::vector<Vec2> pts, bool closed) {
  return b.add(new_path_shape(name, {build_ring_from_points(pts, closed)}));
}

const NodeView kView{{0, 0}, 1};

TEST(InkNodeEdit, EnteringTurnsSelectedRectsIntoPathsAsOneUndoStep) {
  EditBench b;
  b.add("R", 10, 10, 40, 30);
  b.select({"R"});
  prepare_node_editing(b.ctx);
  EXPECT_EQ(b.shape("R").kind, ShapeKind::Polygon);
  ASSERT_EQ(b.shape("R").path_rings.size(), 1u);
  EXPECT_TRUE(b.shape("R").path_rings[0].closed);
  EXPECT_TRUE(b.design.dirty);
  ASSERT_EQ(b.history.undo.size(), 1u);
  EXPECT_EQ(snapshot_design(b.history.undo[0]).layers[0].pages[0].artboards[0].shapes[0].kind, ShapeKind::Rect);
  EXPECT_EQ(b.canvas.edit_shape_ids, std::vector<std::string>{"id_R"});
  // The next frame changes nothing and records nothing, not even a write to the shapes.
  b.canvas.node_selection = {{"id_R", 0, 1}};
  const std::uint64_t revision = std::as_const(b.board().shapes).revision();
  prepare_node_editing(b.ctx);
  EXPECT_EQ(std::as_const(b.board().shapes).revision(), revision);
  EXPECT_EQ(b.history.undo.size(), 1u);
  EXPECT_EQ(b.canvas.node_selection.size(), 1u);
  // Another selection ends the node selection and a node gesture.
  b.canvas.drag_mode = DragMode::NodeMove;
  b.select({});
  prepare_node_editing(b.ctx);
  EXPECT_TRUE(b.canvas.node_selection.empty());
  EXPECT_EQ(b.canvas.drag_mode, DragMode::None);
}

TEST(InkNodeEdit, PolygonsWithoutNodesGetThemAndOnlyASelectedOneChangesTheDesign) {
  for (const bool select : {false, true}) {
    EditBench b;
    ShapeItem s = new_path_shape("P", {});
    s.id = "id_P";
    s.points = {{0, 0}, {50, 0}, {50, 40}};
    b.board().shapes.push_back(std::move(s));
    if (select) b.select({"P"});
    prepare_node_editing(b.ctx);
    ASSERT_EQ(b.shape("P").path_rings.size(), 1u) << select;
    EXPECT_EQ(b.shape("P").path_rings[0].nodes.size(), 3u) << select;
    EXPECT_EQ(b.design.dirty, select);
    EXPECT_EQ(b.canvas.edit_shape_ids.size(), select ? 1u : 0u);
    EXPECT_TRUE(b.history.undo.empty());  // rings from points are no edit to undo
  }
}

TEST(InkNodeEdit, PointerTestPrefersNodesAndIgnoresTinyHandles) {
  EditBench b;
  ShapeItem& p = add_path(b, "P", {{0, 0}, {100, 0}, {100, 100}}, true);
  p.path_rings[0].nodes[1].hin = {-6, 0};  // tip at (94, 0): as far from (97, 0) as the node
  p.path_rings[0].nodes[2].hout = {1, 0};  // exactly 1 unit: cannot be grabbed
  b.select({"P"});
  auto t = pick_path_target(b.board(), kView, {97, 0});
  ASSERT_TRUE(t);
  EXPECT_EQ(std::get<NodeRef>(*t), (NodeRef{"id_P", 0, 1}));
  t = pick_path_target(b.board(), kView, {93, 1});
  ASSERT_TRUE(t && std::holds_alternative<HandleRef>(*t));
  EXPECT_EQ(std::get<HandleRef>(*t).side, HandleSide::In);
  t = pick_path_target(b.board(), NodeView{{0, 0}, 2}, {230, 200});  // 30 screen pixels off
  EXPECT_FALSE(t);
  b.shape("P").locked = true;
  EXPECT_FALSE(pick_path_target(b.board(), kView, {100, 0}));
}

TEST(InkNodeEdit, NodeKindGivesDefaultHandlesAlongTheNeighbourChord) {
  struct Case {
    float spacing;
    PathNodeKind kind;
    float want_len;
  } cases[] = {
      {100, PathNodeKind::Smooth, 30}, {5, PathNodeKind::Smooth, 6}, {5, PathNodeKind::Symmetric, 8},
      {400, PathNodeKind::Smooth, 48},
  };
  for (const auto& c : cases) {
    EditBench b;
    add_path(b, "P", {{0, 0}, {c.spacing, 0}, {2 * c.spacing, 0}}, false);
    b.select({"P"});
    b.canvas.node_selection = {{"id_P", 0, 1}};
    set_selected_node_kind(b.ctx, c.kind);
    const PathNode& n = b.shape("P").path_rings[0].nodes[1];
    EXPECT_EQ(n.kind, c.kind);
    EXPECT_NEAR(n.hout.x, c.want_len, 1e-4) << c.spacing;
    EXPECT_NEAR(n.hin.x, -c.want_len, 1e-4) << c.spacing;
    EXPECT_NEAR(n.hout.y, 0, 1e-5);
  }
  EditBench b;
  b.ctx.lang = AppLocale::ZhHans;
  add_path(b, "P", {{0, 0}, {50, 0}}, false);
  b.select({"P"});
  b.canvas.node_selection = {{"id_P", 0, 0}};
  set_selected_node_kind(b.ctx, PathNodeKind::Smooth);
  EXPECT_EQ(b.shape("P").path_rings[0].nodes[0].hout, (Vec2{12, 0}));
  EXPECT_NE(b.status.find("Smooth"), std::string::npos);  // the kind's name stays English
}

TEST(InkNodeEdit, MergeNeedsNeighboursAndDeleteThatRemovesNothingLeavesNoStep) {
  EditBench b;
  add_path(b, "P", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, false);
  b.select({"P"});
  b.canvas.node_selection = {{"id_P", 0, 0}, {"id_P", 0, 2}};
  merge_selected_nodes(b.ctx);
  EXPECT_EQ(b.status, "InkSlate: Select two adjacent nodes to merge");
  EXPECT_TRUE(b.history.undo.empty());
  EXPECT_TRUE(b.history.redo.empty());
  b.canvas.node_selection = {{"id_P", 0, 0}, {"id_P", 0, 3}};  // first and last are neighbours
  merge_selected_nodes(b.ctx);
  EXPECT_EQ(b.status, "InkSlate: Merged path nodes");
  EXPECT_EQ(b.shape("P").path_rings[0].nodes.size(), 3u);
  ASSERT_EQ(b.canvas.node_selection.size(), 1u);
  EXPECT_EQ(b.history.undo.size(), 1u);

  EditBench t;
  add_path(t, "T", {{0, 0}, {10, 0}, {5, 9}}, true);
  t.select({"T"});
  t.canvas.node_selection = {{"id_T", 0, 0}, {"id_T", 0, 1}, {"id_T", 0, 2}};
  t.status = "before";
  delete_selected_nodes(t.ctx);
  EXPECT_EQ(t.shape("T").path_rings[0].nodes.size(), 3u);
  EXPECT_TRUE(t.history.undo.empty());
  EXPECT_EQ(t.status, "before");

  add_path(t, "Q", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {-5, 5}}, true);
  t.select({"Q"});
  t.canvas.node_selection = {{"id_Q", 0, 1}, {"id_Q", 0, 3}};
  delete_selected_nodes(t.ctx);
  ASSERT_EQ(t.shape("Q").path_rings[0].nodes.size(), 3u);
  EXPECT_EQ(t.shape("Q").path_rings[0].nodes[1].pos, (Vec2{10, 10}));
  EXPECT_EQ(t.status, "InkSlate: Deleted path node(s)");
  EXPECT_EQ(t.history.undo.size(), 1u);
}

TEST(InkNodeEdit, DragsMoveTheWholeSelectionAndMarqueesAdd) {
  EditBench b;
  add_path(b, "P", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true);
  b.select({"P"});
  prepare_node_editing(b.ctx);
  b.canvas.node_selection = {{"id_P", 0, 0}, {"id_P", 0, 1}};
  // Shift on an unselected node joins it; all three move by the same amount.
  begin_node_drag(b.ctx, NodeRef{"id_P", 0, 2}, {100, 100}, true);
  continue_node_drag(b.ctx, {110, 105});
  end_node_drag(b.ctx);
  const auto& nodes = b.shape("P").path_rings[0].nodes;
  EXPECT_EQ(nodes[0].pos, (Vec2{10, 5}));
  EXPECT_EQ(nodes[2].pos, (Vec2{110, 105}));
  EXPECT_EQ(nodes[3].pos, (Vec2{0, 100}));
  EXPECT_EQ(b.shape("P").points[0], (Vec2{10, 5}));  // the outline follows
  EXPECT_EQ(b.history.undo.size(), 1u);
  EXPECT_EQ(b.canvas.drag_mode, DragMode::None);

  // Shift marquee keeps the selection and adds each node once; an empty one reports it.
  b.canvas.node_selection = {{"id_P", 0, 3}};
  begin_node_drag(b.ctx, std::nullopt, {-5, 90}, true);
  continue_node_drag(b.ctx, {5, 110});
  end_node_drag(b.ctx);
  EXPECT_EQ(b.canvas.node_selection, (std::vector<NodeRef>{{"id_P", 0, 3}}));
  EXPECT_EQ(b.status, "InkSlate: Path marquee selected 1 node(s)");
  begin_node_drag(b.ctx, std::nullopt, {300, 300}, false);
  continue_node_drag(b.ctx, {400, 400});
  end_node_drag(b.ctx);
  EXPECT_EQ(b.status, "InkSlate: Path marquee — no nodes");

  // A handle drag moves the tip of that handle only.
  b.canvas.node_selection.clear();
  begin_node_drag(b.ctx, HandleRef{{"id_P", 0, 3}, HandleSide::Out}, {0, 100}, false);
  continue_node_drag(b.ctx, {20, 100});
  end_node_drag(b.ctx);
  EXPECT_EQ(b.shape("P").path_rings[0].nodes[3].hout, (Vec2{20, 0}));
  EXPECT_EQ(b.history.undo.size(), 2u);
}

// A marquee over a path of 40,000 nodes takes each node inside once after the base, in order,
// in a time that follows the nodes (it compared each with all taken before: seconds per move).
TEST(InkNodeEdit, AMarqueeOverManyNodesTakesEachOnceAfterTheBase) {
  EditBench b;
  std::vector<Vec2> pts;
  for (int i = 0; i < 40000; ++i) pts.push_back({float(i % 200) * 5, float(i / 200) * 5});
  add_path(b, "P", pts, false);
  b.select({"P"});
  prepare_node_editing(b.ctx);
  const ArtboardItem& ab = b.board();
  const std::vector<NodeRef> base = {{"id_P", 0, 39999}, {"id_P", 0, 5}};
  const double t0 = wd::testsupport::thread_seconds();
  const std::vector<NodeRef> got = collect_marquee_nodes(ab, {-1, -1}, {2000, 2000}, base);
  EXPECT_LT(wd::testsupport::thread_seconds() - t0, 1.0) << "processor seconds";
  ASSERT_EQ(got.size(), 40000u);
  EXPECT_EQ(got[0], base[0]);
  EXPECT_EQ(got[1], base[1]);
  std::vector<bool> seen(40000, false);
  for (const NodeRef& r : got) {
    ASSERT_EQ(r.shape_id, "id_P");
    ASSERT_FALSE(seen[r.node]) << "node " << r.node << " taken twice";
    seen[r.node] = true;
  }
  EXPECT_EQ(got[2].node, 0u);  // then the others in their order
  EXPECT_EQ(got.back().node, 39998u);
}

TEST(InkNodeEdit, DoubleClickInsertsNearASegmentElseTheNearestNodeIsPicked) {
  EditBench b;
  add_path(b, "P", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true);
  b.select({"P"});
  click_nodes(b.ctx, kView, std::nullopt, {50, 8}, false, true);
  EXPECT_EQ(b.status, "InkSlate: Inserted path node");
  ASSERT_EQ(b.shape("P").path_rings[0].nodes.size(), 5u);
  ASSERT_EQ(b.canvas.node_selection.size(), 1u);
  EXPECT_EQ(b.canvas.node_selection[0].node, 1u);
  EXPECT_EQ(b.history.undo.size(), 1u);

  b.status.clear();
  click_nodes(b.ctx, kView, std::nullopt, {89, 11}, false, true);  // 11 from the edge, node at (100, 0) is 15.6 away
  EXPECT_TRUE(b.status.empty());
  EXPECT_EQ(b.canvas.node_selection, (std::vector<NodeRef>{{"id_P", 0, 2}}));
  EXPECT_EQ(b.history.undo.size(), 1u);
  // Inside the path, far from nodes: its nearest node; outside everything: nothing.
  click_nodes(b.ctx, kView, std::nullopt, {30, 60}, false, false);
  EXPECT_EQ(b.canvas.node_selection, (std::vector<NodeRef>{{"id_P", 0, 4}}));
  click_nodes(b.ctx, kView, std::nullopt, {300, 300}, false, false);
  EXPECT_TRUE(b.canvas.node_selection.empty());
}

}  // namespace
}  // namespace wd::ink_slate
