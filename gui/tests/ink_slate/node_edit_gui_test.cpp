// The Path tab and the canvas text tools driven headless: a rectangle becomes a path and a node
// dragged on the canvas moves (one undo step), a badge's number typed in place, and the copy of
// the selection taken from an injected screenshot.
#include "panels/ink_slate/node_edit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "ink_slate_fixture.hpp"
#include "support/thread_time.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/text_box.hpp"
#include "wd/screenshot.hpp"

namespace wd::panels::ink {
namespace {

using namespace ink_slate;

struct PathFixture : InkPanelFixture {
  explicit PathFixture(ShapeItem shape, bool select = true) {
    DesignStore d;
    auto& ab = empty_sample_board(d);
    ab.shapes = {std::move(shape)};
    ab.selected_ids.clear();
    ab.selected_shape.reset();
    if (select) select_single(ab, ab.shapes[0].id);
    show(std::move(d));
  }
  ShapeItem& shape() { return find_current_artboard(state.design.store)->shapes[0]; }
  ImVec2 screen(Vec2 p, const NodeView& v) { return {v.to_screen(p).x, v.to_screen(p).y}; }
};

TEST(InkPathTab, ARectangleBecomesAPathAndItsNodeIsDragged) {
  PathFixture f(new_shape("Box", 200, 150, 200, 100));
  f.body = [&] { edit_path_nodes(f.state, f.services, f.status); };
  f.h.frame(f.body);
  ASSERT_EQ(f.shape().kind, ShapeKind::Polygon);
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);  // the conversion is undoable
  f.h.frame(f.body);
  const NodeView v = last_node_view();
  const PathNode first = f.shape().path_rings[0].nodes[0];
  const ImVec2 from = f.screen(first.pos, v);
  f.h.drag(from, ImVec2(from.x + 60, from.y + 30), f.body, 6);
  f.h.frames(2, f.body);
  const PathNode moved = f.shape().path_rings[0].nodes[0];
  EXPECT_NEAR(moved.pos.x, first.pos.x + 60 / v.scale, 0.05);
  EXPECT_NEAR(moved.pos.y, first.pos.y + 30 / v.scale, 0.05);
  EXPECT_EQ(f.shape().points[0], moved.pos);  // the outline follows the ring
  EXPECT_EQ(f.state.canvas.drag_mode, DragMode::None);
  EXPECT_EQ(f.state.commands.history.undo.size(), 2u);
  EXPECT_TRUE(f.state.design.dirty);
  ASSERT_TRUE(undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.shape().path_rings[0].nodes[0].pos, first.pos);

  // Delete of the selected node from the keyboard.
  f.h.frame(f.body);
  f.state.canvas.node_selection = {{f.shape().id, 0, 1}};
  f.h.press_key(ImGuiKey(ImGui::GetKeyIndex(ImGuiKey_Delete)), f.body);
  EXPECT_EQ(f.status, "InkSlate: Deleted path node(s)");
  EXPECT_EQ(f.shape().path_rings[0].nodes.size(), 3u);
}

// A path of 20,000 nodes, all of them selected: the Path tab's frame draws them in a time that
// follows the nodes (it looked every node up in the whole selection: over a second a frame), and
// the selected ones in the selection's colour.
TEST(InkPathTab, AllNodesOfALongPathSelectedKeepTheFrameShort) {
  std::vector<Vec2> pts;
  for (int i = 0; i < 20000; ++i) {
    const double a = 2 * 3.141592653589793 * i / 20000;
    pts.push_back({300 + 200 * float(std::cos(a)), 250 + 200 * float(std::sin(a))});
  }
  PathFixture f(new_path_shape("Ring", {build_ring_from_points(pts, true)}));
  f.body = [&] { edit_path_nodes(f.state, f.services, f.status); };
  f.h.frames(2, f.body);
  for (std::size_t n = 0; n < pts.size(); ++n) f.state.canvas.node_selection.push_back({f.shape().id, 0, n});
  const double t0 = testsupport::thread_seconds();
  f.h.frame(f.body);
  EXPECT_LT(testsupport::thread_seconds() - t0, 0.25) << "processor seconds of the frame";
  EXPECT_TRUE(f.h.drew_colour(IM_COL32(255, 210, 48, 255), ImRect(0, 0, 4000, 4000)));
  EXPECT_EQ(f.state.canvas.node_selection.size(), pts.size());
}

// A star polygon of 20,000 nodes (each edge crossing most others) in the Path tab: the marks
// are one per cell of two pixels where many nodes share it, so the frame holds a few hundred
// thousand vertices, not a million and a half; still every node shows a mark, plain or selected.
TEST(InkPathTab, AStarOfManyNodesKeepsItsMarksFewAndEveryNodeMarked) {
  constexpr int n = 20000, k = 9999;
  std::vector<Vec2> pts;
  for (int j = 0; j < n; ++j) {
    const double a = 2 * 3.141592653589793 * double((std::int64_t(j) * k) % n) / n;
    pts.push_back({500 + 480 * float(std::cos(a)), 500 + 480 * float(std::sin(a))});
  }
  ShapeItem star = new_path_shape("Star", {build_ring_from_points(pts, true)});
  star.fill_rgba = {48, 112, 208, 255};
  PathFixture f(std::move(star));
  ArtboardItem& board = *find_current_artboard(f.state.design.store);
  board.width = board.height = 1000;  // the star's own
  f.body = [&] { edit_path_nodes(f.state, f.services, f.status); };
  f.h.frames(2, f.body);
  for (int j = 0; j < n; j += 2) f.state.canvas.node_selection.push_back({f.shape().id, 0, std::size_t(j)});
  f.h.frame(f.body);
  EXPECT_LT(ImGui::GetDrawData()->TotalVtxCount, 400000);
  const NodeView v = last_node_view();
  int unmarked = 0;
  for (int j = 0; j < n; j += 101) {
    const ImVec2 at = f.screen(pts[std::size_t(j)], v);
    if (!f.h.painted_at(j % 2 == 0 ? IM_COL32(255, 210, 48, 255) : IM_COL32(245, 248, 252, 255), at)) ++unmarked;
  }
  EXPECT_EQ(unmarked, 0);
}

TEST(InkPenOnCanvas, APathClosedOnItsFirstAnchor) {
  PathFixture f(new_shape("Box", 600, 400, 50, 50), false);
  f.body = [&] { run_canvas_interaction(f.state, f.services, f.status); };
  f.h.frame(f.body);
  f.state.canvas.tool = CanvasTool::Pen;
  f.h.frame(f.body);
  const CanvasView v = last_canvas_view();
  auto at = [&](Vec2 p) { return ImVec2(v.to_screen(p).x, v.to_screen(p).y); };
  f.h.click(at({100, 100}), f.body);
  f.h.drag(at({300, 100}), at({300, 160}), f.body, 4);  // a curve: handles pulled out
  f.h.click(at({200, 300}), f.body);
  ASSERT_EQ(f.state.canvas.pen_nodes.size(), 3u);
  EXPECT_EQ(f.state.canvas.pen_nodes[1].kind, PathNodeKind::Symmetric);
  f.h.click(at({103, 102}), f.body);  // on the first anchor: closed
  f.h.frames(2, f.body);
  const ArtboardItem& ab = *find_current_artboard(f.state.design.store);
  ASSERT_EQ(ab.shapes.size(), 2u);
  const ShapeItem& path = ab.shapes.back();
  EXPECT_EQ(path.name, "Path 2");
  ASSERT_EQ(path.path_rings.size(), 1u);
  EXPECT_TRUE(path.path_rings[0].closed);
  EXPECT_EQ(path.path_rings[0].nodes.size(), 3u);
  EXPECT_NEAR(path.path_rings[0].nodes[1].hout.y, 60, 60 * 0.05);
  EXPECT_EQ(ab.selected_shape, path.id);
  EXPECT_EQ(f.state.canvas.tool, CanvasTool::Select);
  EXPECT_EQ(f.status, "InkSlate: Added Path 2 (closed)");
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
}

TEST(InkPathTab, WithoutAnArtboardItShowsTheHint) {
  PathFixture f(new_shape("Box", 0, 0, 10, 10));
  f.state.design.store.selected_layer = "gone";
  f.body = [&] { edit_path_nodes(f.state, f.services, f.status); };
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Select an artboard to edit paths."));
}

TEST(InkCanvasTextTool, TypingIntoABadgeIsOneUndoStepPerChange) {
  ShapeItem badge = new_step_badge("Step 1", 100, 100, 80, 1);
  PathFixture f(badge);
  const std::string id = f.shape().id;
  f.state.canvas.text_edit_id = id;
  f.body = [&] { run_canvas_text_editor(f.state, {20, 20}, 1.0f, f.status); };
  f.h.frames(2, f.body);
  f.h.type_text("7");
  f.h.frames(2, f.body);
  EXPECT_EQ(f.shape().label_text, "7");  // the field opens with its text selected
  EXPECT_EQ(f.status, "InkSlate: Text updated");
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  f.h.type_text("5");
  f.h.frames(2, f.body);
  EXPECT_EQ(f.shape().label_text, "75");
  EXPECT_EQ(f.state.commands.history.undo.size(), 2u);
  // A gesture closes the editor.
  f.state.canvas.drag_mode = DragMode::Move;
  f.h.frame(f.body);
  EXPECT_FALSE(f.state.canvas.text_edit_id);
}

TEST(InkCopyCapture, TheScreenshotIsCutToTheSelection) {
  PathFixture f(new_shape("Box", 10, 10, 20, 20));
  f.state.canvas.copy_requested = true;
  run_copy_capture(f.state, {100, 100}, 2, Box{0, 0, 800, 600}, f.status);
  ASSERT_TRUE(f.state.canvas.capture_rect);
  EXPECT_TRUE(screenshot::requested());
  // The window at twice the pixel density: a 1600 × 1200 picture, red inside the selection.
  screenshot::Picture p;
  p.width = 1600, p.height = 1200, p.scale = 2;
  p.rgba.assign(std::size_t(p.width) * p.height * 4, 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t(y) * p.width + x) * 4];
      const bool inside = x >= 240 && x < 320 && y >= 240 && y < 320;
      px[0] = inside ? 255 : 0, px[3] = 255;
    }
  screenshot::deliver(std::move(p));
  const Box r = *f.state.canvas.capture_rect;
  EXPECT_TRUE(finish_copy_capture(f.state, f.services, f.status));
  EXPECT_FALSE(f.state.canvas.capture_rect);
  EXPECT_FALSE(f.state.canvas.copy_requested);
  // Bounds 10..30 grown by half the stroke (0.75) and half a unit (one point at scale 2):
  // 117.5 .. 162.5 points, 235 .. 325 pixels.
  EXPECT_EQ(r, (Box{117.5f, 117.5f, 45, 45}));
  EXPECT_EQ(f.state.commands.copy_done, "InkSlate: Copied 1 shape(s) as 90×90px PNG");
  const screenshot::Picture cut = screenshot::crop(
      screenshot::Picture{8, 8, 2, std::vector<std::uint8_t>(8 * 8 * 4, 9)}, 1, 1, 2, 10);
  EXPECT_EQ(cut.width, 4);
  EXPECT_EQ(cut.height, 6);  // cut to the picture
}

}  // namespace
}  // namespace wd::panels::ink
