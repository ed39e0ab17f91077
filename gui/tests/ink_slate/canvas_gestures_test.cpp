// Canvas gestures driven headless through the whole panel: the Star tool's live edit (saved with
// its kept fill, tip, bar and Done), double clicks on badges and text boxes and the badge's field,
// the drawing tools, resize with and without Shift and on a turned shape, control-point, gradient
// and rotate-copies handles, edge buttons, the Path tab's click, digit keys and marquee, the Pen's
// Escape and right click, wheel zoom and Alt-drag panning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <numbers>
#include <thread>

#include "ink_slate_fixture.hpp"
#include "id_memory.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/node_edit.hpp"
#include "panels/ink_slate/painter.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "repaint.hpp"
#include "support/layout_check.hpp"

namespace wd::panels::ink {
namespace {

using namespace std::chrono_literals;
using ink_slate::ShapeItem;
using ink_slate::Vec2;

// The sample design's artboard holding `shapes`, loaded by the panel's own job.
struct CanvasPanel : InkPanelFixture {
  explicit CanvasPanel(std::vector<ShapeItem> shapes = {})
      : InkPanelFixture({.display = {1280, 1000}}) {  // a canvas narrower than the Star bar's widest fields
    body = [this] { show_ink_slate(state, runner, status); };
    ink_slate::DesignStore design;
    ink_slate::ArtboardItem& ab = empty_sample_board(design);
    for (auto& s : shapes) ab.shapes.push_back(std::move(s));
    load(design, 3);
  }
  // The star as the file holds it, once the delayed save has written one.
  std::optional<ShapeItem> star_on_disk() {
    for (int i = 0; i < 60; ++i) {
      h.frame(body);
      runner.wait_idle();
      auto parsed = ink_slate::parse_design_text(home.read(ink_slate::kDesignFileName));
      if (parsed)
        if (const auto* ab = ink_slate::find_current_artboard(*parsed); ab && !ab->shapes.empty())
          return ab->shapes.back();
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
};

TEST(InkCanvasStar, LiveEditSavesTheKeptFillTipStaysAtThreeAndDoneFillsIt) {
  CanvasPanel f;
  f.state.canvas.tool = ink_slate::CanvasTool::Star;
  f.h.frame(f.body);
  f.h.drag(f.at({300, 300}), f.at({380, 300}), f.body);
  f.h.frame(f.body);
  ASSERT_EQ(f.board().shapes.size(), 1u);
  ASSERT_TRUE(f.state.canvas.shape_session);
  const std::string id = f.board().shapes[0].id;
  EXPECT_EQ(f.state.canvas.shape_session->shape_id, id);
  EXPECT_EQ(f.board().shapes[0].fill_rgba[3], 0);  // painted without fill while adjustable
  EXPECT_NEAR(f.state.canvas.shape_session->radius, 80, 2.5);

  // The delayed save runs during the edit and writes the colour the shape will get back.
  const auto saved = f.star_on_disk();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, id);
  EXPECT_EQ(saved->fill_rgba, ink_slate::kDefaultFill);
  EXPECT_EQ(f.board().shapes[0].fill_rgba[3], 0);

  // The tip sits on the first vertex; dragged onto the centre the radius stops at 3.
  const std::size_t undo_before = f.state.commands.history.undo.size();
  const auto& e = *f.state.canvas.shape_session;
  const float a = (f.state.canvas.shape_start_deg + f.state.canvas.shape_rotate_deg) * 0.017453292f;
  const Vec2 tip = e.center + Vec2{std::cos(a), std::sin(a)} * e.radius;
  f.h.drag(f.at(tip), f.at(e.center), f.body);
  f.h.frame(f.body);
  ASSERT_TRUE(f.state.canvas.shape_session);
  EXPECT_FLOAT_EQ(f.state.canvas.shape_session->radius, 3.0f);
  EXPECT_EQ(f.state.commands.history.undo.size(), undo_before + 1);
  EXPECT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::None);
  EXPECT_EQ(f.board().shapes.size(), 1u);  // the tip drag drew nothing new

  // Undoing the tip drag brings back the star as it was, recorded with its kept fill.
  auto h = f.state.commands.history;
  ink_slate::DesignStore before_tip = f.state.design.store;
  ASSERT_TRUE(ink_slate::undo(h, before_tip));
  EXPECT_EQ(ink_slate::find_current_artboard(before_tip)->shapes[0].fill_rgba, ink_slate::kDefaultFill);

  auto done = f.h.find_text("Done");
  ASSERT_TRUE(done);
  f.h.click(ImVec2(done->pos.x + 4, done->pos.y + done->size * 0.5f), f.body);
  f.h.frame(f.body);
  EXPECT_FALSE(f.state.canvas.shape_session);
  EXPECT_EQ(f.board().shapes[0].fill_rgba, ink_slate::kDefaultFill);
  EXPECT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Select);
  EXPECT_EQ(f.status, "InkSlate: Star/Regular finished");
}

// Dragging the Points field of the Star bar is one undo step, taken before the first change.
TEST(InkCanvasStar, PointsDragIsOneUndoStep) {
  CanvasPanel f;
  f.state.canvas.tool = ink_slate::CanvasTool::Star;
  f.h.frame(f.body);
  f.h.drag(f.at({300, 300}), f.at({380, 300}), f.body);
  f.h.frames(2, f.body);
  ASSERT_TRUE(f.state.canvas.shape_session);
  ASSERT_EQ(f.board().shapes[0].name, "5-point star 1");
  const std::size_t undo_before = f.state.commands.history.undo.size();
  auto points = f.h.find_text("5");
  ASSERT_TRUE(points);
  const ImVec2 from = CanvasPanel::at(*points, 2);
  f.h.drag(from, ImVec2(from.x + 40, from.y), f.body, 8);
  f.h.frame(f.body);
  ASSERT_GT(f.state.canvas.star_points, 5u);
  EXPECT_EQ(f.board().shapes[0].name, std::to_string(f.state.canvas.star_points) + "-point star 1");
  EXPECT_EQ(f.status, "InkSlate: Updated regular shape");
  ASSERT_EQ(f.state.commands.history.undo.size(), undo_before + 1);
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.board().shapes[0].name, "5-point star 1");
  EXPECT_EQ(f.board().shapes[0].points.size(), 10u);
}

// The Star / Regular bar has its own room under the canvas: at every size and split it covers
// none of the drawable area and its fields and Done cover no other control nor lie beyond
// reach; it is shown whole wherever the smallest canvas would be; Done still ends the session
// at the smallest size, quick or held.
TEST(InkCanvasStar, BarCoversNoneOfTheCanvasAndStaysReachable) {
  auto overlaps = [](const ink_slate::Box& a, const ink_slate::Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  auto within = [](const ink_slate::Box& a, const ink_slate::Box& in) {
    return a.x >= in.x - 0.5f && a.y >= in.y - 0.5f && a.x + a.w <= in.x + in.w + 0.5f &&
           a.y + a.h <= in.y + in.h + 0.5f;
  };
  for (const test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    CanvasPanel f;
    f.state.canvas.tool = ink_slate::CanvasTool::Star;
    f.h.frame(f.body);
    f.h.drag(f.at({300, 300}), f.at({380, 300}), f.body);
    f.h.frame(f.body);
    ASSERT_TRUE(f.state.canvas.shape_session);
    for (const test::LayoutCase& c : test::layout_cases()) {
      if (c.size.x == 1920) continue;
      SCOPED_TRACE(c.name());
      EXPECT_THAT(test::layout_problems_at(f.h, c, f.body), ::testing::IsEmpty());
      ASSERT_TRUE(f.state.canvas.shape_session);
      const auto bar = last_session_bar();
      ASSERT_TRUE(bar);
      const ink_slate::CanvasLayout canvas = last_canvas_layout();
      EXPECT_FALSE(overlaps(bar->bar, canvas.inner))
          << "bar " << bar->bar.x << "," << bar->bar.y << " " << bar->bar.w << "x" << bar->bar.h << " canvas "
          << canvas.inner.x << "," << canvas.inner.y << " " << canvas.inner.w << "x" << canvas.inner.h;
      // Wherever the pane shows the smallest canvas whole, it shows the bar whole too.
      if (canvas.rect.y + ink_slate::kMinCanvasHeight > bar->shown.y + bar->shown.h) continue;
      for (ImGuiWindow* w : f.h.context()->Windows) {
        if (std::string_view(w->Name).find("workdeck_pane_scroll#ink_slate_primary") != std::string_view::npos &&
            w->Active) {
          EXPECT_EQ(w->ScrollMax.y, 0.0f) << w->Name;  // nothing to scroll for
        }
      }
      EXPECT_TRUE(within(bar->bar, bar->shown))
          << "bar " << bar->bar.x << "," << bar->bar.y << " " << bar->bar.w << "x" << bar->bar.h << " shown "
          << bar->shown.x << "," << bar->shown.y << " " << bar->shown.w << "x" << bar->shown.h;
      const auto done = f.h.find_text("Done");
      ASSERT_TRUE(done);
      EXPECT_TRUE(within({done->pos.x, done->pos.y, 1, done->size}, bar->bar));
    }
    test::layout_problems_at(f.h, test::layout_cases().front(), f.body);
    const auto done = f.h.find_text("Done");
    ASSERT_TRUE(done);
    f.h.click(ImVec2(done->pos.x + 4, done->pos.y + done->size * 0.5f), f.body, timing);
    f.h.frame(f.body);
    EXPECT_FALSE(f.state.canvas.shape_session);
    EXPECT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Select);
    EXPECT_EQ(f.status, "InkSlate: Star/Regular finished");
  }
}

TEST(InkCanvasDoubleClick, BadgeOpensTheTextEditorTextBoxTheCaptionEditor) {
  ShapeItem badge = ink_slate::new_step_badge("Badge", 100, 100, 80, 1);
  ShapeItem note = ink_slate::new_text_box_shape("Note", 300, 100, 160, 100);
  badge.id = "id_Badge";
  note.id = "id_Note";
  CanvasPanel f({badge, note, named_shape("Box", 100, 300, 120, 80)});
  const ImGuiID tab = content_tabs_id("ink_slate_secondary");
  auto double_click = [&](Vec2 p) {
    f.h.click(f.at(p), f.body);
    f.h.click(f.at(p), f.body);
    f.h.frames(2, f.body);
  };
  struct Case {
    const char* name;
    Vec2 point;
    bool text_editor;
    bool caption_editor;
  };
  const Case cases[] = {
      {"Badge", {140, 140}, true, false},
      {"Note", {380, 150}, false, true},
      {"Box", {160, 340}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.state.canvas.text_edit_id.reset();
    mem::memory().insert(tab, std::size_t{0});
    double_click(c.point);
    EXPECT_EQ(f.board().selected_ids, std::vector<std::string>{std::string("id_") + c.name});
    EXPECT_EQ(f.state.canvas.text_edit_id.has_value(), c.text_editor);
    EXPECT_EQ(mem::memory().get_or(tab, std::size_t{0}), c.caption_editor ? 1u : 0u);
  }
}

// A text box just drawn opens the caption editor: the Selection tab, with the field asking for
// the keys.
TEST(InkCanvasDoubleClick, ANewTextBoxOpensTheCaptionEditor) {
  CanvasPanel f;
  const ImGuiID tab = content_tabs_id("ink_slate_secondary");
  mem::memory().insert(tab, std::size_t{0});
  f.state.canvas.tool = ink_slate::CanvasTool::TextBox;
  f.h.frame(f.body);
  f.h.drag(f.at({100, 100}), f.at({300, 220}), f.body);
  f.h.frame(f.body);
  ASSERT_EQ(f.board().shapes.size(), 1u);
  EXPECT_EQ(f.board().shapes[0].kind, ink_slate::ShapeKind::TextBox);
  EXPECT_EQ(mem::memory().get_or(tab, std::size_t{0}), 1u);
  f.h.type_text("Hi");
  f.h.frames(2, f.body);
  EXPECT_EQ(f.board().shapes[0].label_text, "Hi");
}

// The badge's field opened by a double click takes the keys at once and closes on a click
// elsewhere; the badge is painted without its own text meanwhile.
TEST(InkCanvasDoubleClick, BadgeFieldTakesTheKeysAndClosesOnAClickElsewhere) {
  ShapeItem badge = ink_slate::new_step_badge("Badge", 100, 100, 120, 1);
  badge.id = "id_Badge";
  CanvasPanel f({badge});
  f.h.click(f.at({160, 160}), f.body);
  f.h.click(f.at({160, 160}), f.body);
  f.h.frames(2, f.body);
  ASSERT_TRUE(f.state.canvas.text_edit_id);
  f.h.type_text("42");
  f.h.frames(2, f.body);
  EXPECT_NE(f.board().shapes[0].label_text.find("42"), std::string::npos);
  EXPECT_EQ(f.status, "InkSlate: Text updated");
  f.h.click(f.at({500, 400}), f.body);
  f.h.frame(f.body);
  EXPECT_FALSE(f.state.canvas.text_edit_id);
  EXPECT_NE(f.board().shapes[0].label_text.find("42"), std::string::npos);
}

TEST(InkCanvasResize, ShiftInvertsTheScaleToggle) {
  CanvasPanel f({named_shape("B", 400, 300, 60, 40)});
  struct Case {
    bool uniform_scale;
    bool shift;
    bool keeps_proportions;
  };
  const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "uniform " << c.uniform_scale << ", shift " << c.shift);
    f.board().shapes[0] = named_shape("B", 400, 300, 60, 40);
    f.board().selected_ids = {"id_B"};
    f.board().selected_shape = "id_B";
    f.state.canvas.uniform_scale = c.uniform_scale;
    f.h.frame(f.body);
    f.h.set_mods(false, c.shift);
    // The bottom-right handle pulled further right than down.
    f.h.drag(f.at({460, 340}), f.at({540, 360}), f.body, 6);
    f.h.set_mods(false, false);
    f.h.frame(f.body);
    const ShapeItem& b = f.board().shapes[0];
    EXPECT_GT(b.w, 100);
    if (c.keeps_proportions) EXPECT_NEAR(b.w / b.h, 1.5f, 0.01f);
    else EXPECT_NEAR(b.h, 60, 2.5);
  }
}

// A press and release on a resize handle without motion, quick or held, leaves the shape as it
// is, wherever on the handle it was pressed; a drag from there moves the edge by the pointer's
// motion, not to the pointer.
TEST(InkCanvasResize, AClickOnAHandleChangesNothingADragMovesTheEdgeByTheMotion) {
  for (test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    CanvasPanel f({named_shape("R", 100, 100, 300, 200)});
    f.board().selected_ids = {"id_R"};
    f.board().selected_shape = "id_R";
    f.h.frame(f.body);
    const ImVec2 top = f.at({250, 100});
    const ImVec2 grab(top.x, top.y + 6);  // inside the top-middle handle, below its centre
    f.h.click(grab, f.body, timing);
    f.h.frame(f.body);
    const ShapeItem& r = f.board().shapes[0];
    EXPECT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::None);
    EXPECT_EQ((std::array<float, 4>{r.x, r.y, r.w, r.h}), (std::array<float, 4>{100, 100, 300, 200}));

    const float scale = last_canvas_view().scale;
    f.h.drag(grab, ImVec2(grab.x, grab.y - 40), f.body, 6);
    f.h.frame(f.body);
    const ShapeItem& d = f.board().shapes[0];
    EXPECT_NEAR(d.y, 100 - 40 / scale, 0.05);
    EXPECT_NEAR(d.y + d.h, 300, 0.05);  // the bottom edge stays
  }
}

// Handles other than resize and rotate, each dragged once: a curve arrow's control point follows
// the pointer, a gradient's end moves in the fill box; each drag is one undo step.
TEST(InkCanvasHandles, ControlPointAndGradientEndFollowThePointer) {
  ShapeItem arrow = ink_slate::new_curve_arrow_shape("Arrow", ink_slate::ArrowKind::Quadratic, {100, 100}, {300, 100});
  arrow.id = "id_Arrow";
  ShapeItem fill = named_shape("Fill", 400, 300, 200, 100);
  fill.fill_paint = ink_slate::FillPaint::Linear;
  fill.fill_from = {0.25f, 0.5f};  // inside the box: the resize handles on its edges come first
  fill.fill_to = {0.75f, 0.5f};
  CanvasPanel f({arrow, fill});
  auto select = [&](const char* id) {
    f.board().selected_ids = {id};
    f.board().selected_shape = id;
    f.h.frames(2, f.body);
  };

  select("id_Arrow");
  ASSERT_EQ(f.board().shapes[0].points.size(), 3u);
  const Vec2 control = f.board().shapes[0].points[1];
  std::size_t undo = f.state.commands.history.undo.size();
  f.h.drag(f.at(control), f.at({control.x + 20, control.y + 80}), f.body);
  f.h.frame(f.body);
  EXPECT_NEAR(f.board().shapes[0].points[1].x, control.x + 20, 2.5);
  EXPECT_NEAR(f.board().shapes[0].points[1].y, control.y + 80, 2.5);
  EXPECT_EQ(f.board().shapes[0].points[0], (Vec2{100, 100}));  // the ends stay
  EXPECT_EQ(f.state.commands.history.undo.size(), undo + 1);

  select("id_Fill");
  undo = f.state.commands.history.undo.size();
  // The end handle, pulled to the middle of the box's lower half.
  f.h.drag(f.at({550, 350}), f.at({500, 375}), f.body);
  f.h.frame(f.body);
  EXPECT_NEAR(f.board().shapes[1].fill_to.x, 0.5f, 0.02f);
  EXPECT_NEAR(f.board().shapes[1].fill_to.y, 0.75f, 0.03f);
  EXPECT_EQ(f.board().shapes[1].fill_from, (Vec2{0.25f, 0.5f}));
  EXPECT_EQ(f.board().shapes[1].x, 400);  // the shape itself did not move
  EXPECT_EQ(f.state.commands.history.undo.size(), undo + 1);

  // A new linear fill's ends sit on the frame's side handles: the gradient handle takes the drag.
  f.board().shapes[1].fill_from = {0, 0.5f};
  f.board().shapes[1].fill_to = {1, 0.5f};
  f.h.frames(2, f.body);
  f.h.drag(f.at({600, 350}), f.at({550, 400}), f.body);
  f.h.frame(f.body);
  EXPECT_NEAR(f.board().shapes[1].fill_to.x, 0.75f, 0.02f);
  EXPECT_NEAR(f.board().shapes[1].fill_to.y, 1.0f, 0.03f);
  EXPECT_EQ(f.board().shapes[1].w, 200);
}

// The rotate-copies preview's two handles on the canvas: the radius handle swings the group
// out, the centre handle moves the wheel and leaves the group where it is; neither is an edit.
TEST(InkCanvasHandles, CopiesPreviewHandlesChangeOnlyThePreview) {
  CanvasPanel f({named_shape("A", 280, 280, 40, 40)});
  ink_slate::CopiesPreview preview;
  preview.sources = {f.board().shapes[0]};
  preview.pivot = preview.group_center = {300, 300};
  preview.count = 3;
  f.state.canvas.copies_preview = preview;
  f.h.frames(2, f.body);
  const std::size_t undo = f.state.commands.history.undo.size();
  const auto shapes_before = f.board().shapes;
  // With radius 0 the radius handle sits 28 screen points right of the centre.
  const ImVec2 centre = f.at({300, 300});
  f.h.drag(ImVec2(centre.x + 28, centre.y), f.at({300, 400}), f.body);
  f.h.frame(f.body);
  ASSERT_TRUE(f.state.canvas.copies_preview);
  EXPECT_NEAR(f.state.canvas.copies_preview->radius, 100, 2.5);
  EXPECT_NEAR(f.state.canvas.copies_preview->angle, std::numbers::pi_v<float> / 2, 0.03);
  // The centre handle dragged left: the group's place (300, 400) stays.
  f.h.drag(centre, f.at({200, 300}), f.body);
  f.h.frame(f.body);
  const auto& c = *f.state.canvas.copies_preview;
  EXPECT_NEAR(c.pivot.x, 200, 2.5);
  EXPECT_NEAR(c.pivot.x + c.radius * std::cos(c.angle), 300, 2.5);
  EXPECT_NEAR(c.pivot.y + c.radius * std::sin(c.angle), 400, 2.5);
  EXPECT_EQ(f.state.commands.history.undo.size(), undo);
  EXPECT_EQ(f.board().shapes, shapes_before);
  EXPECT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::None);
}

// A page without artboards: the canvas says so and draws nothing else, not even the rulers.
TEST(InkCanvasBoard, WithoutAnArtboardTheCanvasAsksForOne) {
  CanvasPanel f;
  f.state.design.store.layers[0].pages[0].artboards.clear();
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("Select an artboard to draw."));
  f.state.canvas.tool = ink_slate::CanvasTool::Rect;
  const ImVec2 at = f.h.find_text("Select an artboard to draw.")->pos;
  f.h.drag(ImVec2(at.x + 20, at.y + 60), ImVec2(at.x + 120, at.y + 160), f.body);
  EXPECT_TRUE(f.state.design.store.layers[0].pages[0].artboards.empty());
  EXPECT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::None);
}

// Shift turns the right edge button from adding a column into removing one, once there are two.
TEST(InkCanvasBoard, ShiftClickOnAnEdgeButtonRemovesATile) {
  CanvasPanel f({named_shape("A", 100, 100, 40, 40)});
  f.board().selected_ids.clear();
  f.board().selected_shape.reset();
  f.state.canvas.zoom = 0.4f;  // every edge button well inside the canvas
  f.h.frames(2, f.body);
  auto right_button = [&] {
    const ink_slate::CanvasView v = last_canvas_view();
    return ImVec2(v.origin.x + f.board().width * v.scale + 18, v.origin.y + f.board().height * v.scale / 2);
  };
  f.h.set_mods(false, true);
  f.h.click(right_button(), f.body);  // a single column: Shift still adds
  f.h.frames(2, f.body);
  ASSERT_EQ(f.board().cols, 2u);
  f.h.click(right_button(), f.body);
  f.h.set_mods(false, false);
  f.h.frames(2, f.body);
  EXPECT_EQ(f.board().cols, 1u);
  EXPECT_EQ(f.status, "InkSlate: Removed right tile → 800×600 · 1×1 tiles");
  EXPECT_EQ(f.board().shapes[0].x, 100);
  EXPECT_EQ(f.state.commands.history.undo.size(), 2u);
}

// The Path tab: a click picks a node, the digit 2 makes it smooth, and a marquee from empty
// canvas catches the whole ring and says how many.
TEST(InkCanvasPathTab, ClickPicksANodeDigitSetsItsKindMarqueeCatchesTheRing) {
  CanvasPanel f({named_shape("Box", 200, 150, 200, 100)});
  f.board().selected_ids = {"id_Box"};
  f.board().selected_shape = "id_Box";
  f.body = [&f] { edit_path_nodes(f.state, f.services, f.status); };
  f.h.frames(2, f.body);
  ASSERT_EQ(f.board().shapes[0].kind, ink_slate::ShapeKind::Polygon);
  const ink_slate::NodeView v = last_node_view();
  auto at = [&](Vec2 p) { return ImVec2(v.to_screen(p).x, v.to_screen(p).y); };
  const auto& ring = f.board().shapes[0].path_rings[0];
  ASSERT_EQ(ring.nodes.size(), 4u);
  f.h.click(at(ring.nodes[2].pos), f.body);
  f.h.frame(f.body);
  ASSERT_EQ(f.state.canvas.node_selection.size(), 1u);
  EXPECT_EQ(f.state.canvas.node_selection[0].node, 2u);
  f.h.press_key(ImGuiKey('2'), f.body);  // the backend's key code of the digit
  EXPECT_EQ(f.board().shapes[0].path_rings[0].nodes[2].kind, ink_slate::PathNodeKind::Smooth);
  EXPECT_EQ(f.status, "InkSlate: Node type → Smooth");

  f.h.drag(at({150, 100}), at({450, 300}), f.body, 6);
  f.h.frames(2, f.body);
  EXPECT_EQ(f.state.canvas.node_selection.size(), 4u);
  EXPECT_EQ(f.status, "InkSlate: Path marquee selected 4 node(s)");
}

// Each drag tool on the canvas makes its shape with its name, selected, as one undo step, and
// hands the canvas back to Select; arrows keep their English names in another language.
TEST(InkCanvasTools, DragToolsMakeTheirNamedShapes) {
  struct Case {
    ink_slate::CanvasTool tool;
    ink_slate::ShapeKind kind;
    const char* name;
  };
  const Case cases[] = {
      {ink_slate::CanvasTool::Ellipse, ink_slate::ShapeKind::Ellipse, "Ellipse 1"},
      {ink_slate::CanvasTool::Regular, ink_slate::ShapeKind::Polygon, "6-gon 1"},
      {ink_slate::CanvasTool::ArcArrow, ink_slate::ShapeKind::CurveArrow, "Arc arrow 1"},
      {ink_slate::CanvasTool::SCurveArrow, ink_slate::ShapeKind::CurveArrow, "S-curve arrow 1"},
      {ink_slate::CanvasTool::Cross, ink_slate::ShapeKind::Polygon, "Cross 1"},
      {ink_slate::CanvasTool::Step, ink_slate::ShapeKind::Number, "Step 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CanvasPanel f;
    set_current_lang(f.h.context(), AppLocale::De);
    f.state.canvas.tool = c.tool;
    f.h.frame(f.body);
    f.h.drag(f.at({200, 200}), f.at({300, 280}), f.body);
    f.h.frame(f.body);
    ASSERT_EQ(f.board().shapes.size(), 1u);
    EXPECT_EQ(f.board().shapes[0].kind, c.kind);
    EXPECT_EQ(f.board().shapes[0].name, c.name);
    EXPECT_EQ(f.board().selected_ids, std::vector<std::string>{f.board().shapes[0].id});
    EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
    EXPECT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Select);
  }
}

// The Polygon tool places a point per click and Enter makes the shape, back to Select.
TEST(InkCanvasTools, PolygonClicksThenEnterMakeTheShape) {
  CanvasPanel f;
  f.state.canvas.tool = ink_slate::CanvasTool::Polygon;
  f.h.frame(f.body);
  for (Vec2 p : {Vec2{100, 100}, Vec2{300, 100}, Vec2{200, 260}}) f.h.click(f.at(p), f.body);
  EXPECT_EQ(f.state.canvas.polygon_points.size(), 3u);
  f.h.move_mouse(f.at({400, 400}));
  f.h.press_key(ImGuiKey_Enter, f.body);
  f.h.frame(f.body);
  ASSERT_EQ(f.board().shapes.size(), 1u);
  EXPECT_EQ(f.board().shapes[0].kind, ink_slate::ShapeKind::Polygon);
  EXPECT_NEAR(f.board().shapes[0].w, 200, 3);
  EXPECT_NEAR(f.board().shapes[0].h, 160, 3);
  EXPECT_TRUE(f.state.canvas.polygon_points.empty());
  EXPECT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Select);
}

// A turned rectangle shows a turned frame; its right handle pulled outwards along the turned
// axis lengthens the shape on that axis and keeps the opposite side in place.
TEST(InkCanvasResize, TurnedRectangleGrowsAlongItsOwnAxis) {
  ShapeItem r = named_shape("R", 300, 300, 100, 50);
  r.rotation = std::numbers::pi_v<float> / 6;  // 30°
  CanvasPanel f({r});
  f.board().selected_ids = {"id_R"};
  f.board().selected_shape = "id_R";
  f.state.canvas.uniform_scale = false;
  f.h.frames(2, f.body);
  const Vec2 c{350, 325}, axis{std::cos(r.rotation), std::sin(r.rotation)};
  const Vec2 handle = c + axis * 50, pulled = c + axis * 90;
  const Vec2 left_before = c - axis * 50;
  f.h.drag(f.at(handle), f.at(pulled), f.body, 6);
  f.h.frame(f.body);
  const ShapeItem& s = f.board().shapes[0];
  EXPECT_NEAR(s.w, 140, 3);
  EXPECT_NEAR(s.h, 50, 0.5);
  EXPECT_FLOAT_EQ(s.rotation, r.rotation);
  const Vec2 centre{s.x + s.w / 2, s.y + s.h / 2};
  const Vec2 left = centre - axis * (s.w / 2);
  EXPECT_NEAR(left.x, left_before.x, 2);
  EXPECT_NEAR(left.y, left_before.y, 2);
}

// The Pen on the canvas: Escape drops the path and keeps the tool; a right click after two
// anchors makes the open path.
TEST(InkCanvasPen, EscapeDropsThePathRightClickFinishesIt) {
  CanvasPanel f;
  f.state.canvas.tool = ink_slate::CanvasTool::Pen;
  f.h.frame(f.body);
  for (Vec2 p : {Vec2{100, 100}, Vec2{300, 100}, Vec2{300, 300}}) f.h.click(f.at(p), f.body);
  ASSERT_EQ(f.state.canvas.pen_nodes.size(), 3u);
  f.h.press_key(ImGuiKey_Escape, f.body);
  EXPECT_TRUE(f.state.canvas.pen_nodes.empty());
  EXPECT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Pen);
  EXPECT_EQ(f.status, "InkSlate: Pen cancelled");

  for (Vec2 p : {Vec2{100, 100}, Vec2{300, 200}}) f.h.click(f.at(p), f.body);
  f.h.click(f.at({400, 400}), f.body, 1);
  f.h.frame(f.body);
  ASSERT_EQ(f.board().shapes.size(), 1u);
  EXPECT_EQ(f.board().shapes[0].name, "Path 1");
  ASSERT_EQ(f.board().shapes[0].path_rings.size(), 1u);
  EXPECT_FALSE(f.board().shapes[0].path_rings[0].closed);
  EXPECT_EQ(f.board().shapes[0].path_rings[0].nodes.size(), 2u);
  EXPECT_TRUE(f.state.canvas.pen_nodes.empty());
}

// The wheel zooms about the pointer: the artboard point under it stays put.
TEST(InkCanvasPan, WheelZoomKeepsThePointUnderThePointer) {
  CanvasPanel f;
  const ImVec2 p = f.at({600, 150});
  f.h.move_mouse(p);
  f.h.frame(f.body);
  const float zoom = f.state.canvas.zoom;
  f.h.io().MouseWheel = 1;  // one notch
  f.h.frame(f.body);
  f.h.frame(f.body);
  EXPECT_NEAR(f.state.canvas.zoom, zoom * 1.15f, 1e-3);
  const Vec2 under = last_canvas_view().to_artboard({p.x, p.y});
  EXPECT_NEAR(under.x, 600, 1);
  EXPECT_NEAR(under.y, 150, 1);
}

// The pane around the canvas, as the toolkit shows it: its scroll child.
const ImGuiWindow* primary_pane_scroll() {
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::string_view(w->Name).find("workdeck_pane_scroll#ink_slate_primary") != std::string_view::npos)
      return w;
  return nullptr;
}

// At the default split of a small window the canvas fits its pane, so the wheel over it zooms and
// never scrolls the pane: the import row and the ruler stay in view, the canvas ends in the pane.
TEST(InkCanvasPan, WheelOverTheCanvasOnlyZoomsAtTheDefaultSplit) {
  for (ImVec2 display : {ImVec2(1024, 700), ImVec2(1280, 800)}) {
    SCOPED_TRACE(testing::Message() << display.x << "x" << display.y);
    InkPanelFixture f({.display = display});
    f.body = [&f] { show_ink_slate(f.state, f.runner, f.status); };
    ink_slate::DesignStore design;
    empty_sample_board(design);
    f.load(design, 3);
    const auto row = f.h.find_text("Import SVG");
    ASSERT_TRUE(row);
    const ink_slate::CanvasLayout layout = last_canvas_layout();
    const ImGuiWindow* pane = primary_pane_scroll();
    ASSERT_TRUE(pane);
    EXPECT_LE(layout.rect.y + layout.rect.h, pane->InnerClipRect.Max.y + 0.5f);
    EXPECT_EQ(pane->ScrollMax.y, 0);
    // The artboard, fitted to the inner area, is seen whole: its bottom edge is in the pane.
    const ink_slate::CanvasView view = last_canvas_view();
    EXPECT_LE(view.to_screen({0, 600}).y, pane->InnerClipRect.Max.y);
    f.h.move_mouse(ImVec2(layout.inner.x + layout.inner.w / 2, layout.inner.y + layout.inner.h / 2));
    f.h.frame(f.body);
    for (int notch = 0; notch < 3; ++notch) {
      const float zoom = f.state.canvas.zoom;
      f.h.io().MouseWheel = -1;
      f.h.frames(2, f.body);
      EXPECT_LT(f.state.canvas.zoom, zoom);
      const auto moved = f.h.find_text("Import SVG");
      ASSERT_TRUE(moved);
      EXPECT_EQ(moved->pos.y, row->pos.y);
      EXPECT_EQ(last_canvas_layout().rect.y, layout.rect.y);
      EXPECT_EQ(primary_pane_scroll()->Scroll.y, 0);
    }
  }
}

TEST(InkCanvasPan, AltDragPansButNotWhileThePenDragsAHandle) {
  CanvasPanel f({named_shape("A", 100, 100, 40, 40)});
  f.board().selected_ids.clear();
  f.board().selected_shape.reset();
  const ImVec2 from = f.at({60, 60}), to = f.at({200, 200});
  const Vec2 pan0 = f.state.canvas.pan;
  f.h.set_mods(false, false, true);
  f.h.drag(from, to, f.body);
  f.h.set_mods(false, false, false);
  f.h.frame(f.body);
  // Over empty canvas this drag would be a marquee catching A; with Alt it moved the view.
  EXPECT_NEAR(f.state.canvas.pan.x - pan0.x, to.x - from.x, 1.5);
  EXPECT_NEAR(f.state.canvas.pan.y - pan0.y, to.y - from.y, 1.5);
  EXPECT_TRUE(f.board().selected_ids.empty());
  EXPECT_EQ(f.board().shapes[0].x, 100);

  // The Pen: a press places an anchor and dragging pulls its handles; Alt held meanwhile does
  // not pan.
  f.state.canvas.tool = ink_slate::CanvasTool::Pen;
  f.h.frame(f.body);
  const Vec2 pan = f.state.canvas.pan;
  f.h.move_mouse(f.at({300, 300}));
  f.h.frame(f.body);
  f.h.mouse_down();
  f.h.frame(f.body);
  f.h.move_mouse(f.at({320, 300}));
  f.h.frames(2, f.body);
  f.h.set_mods(false, false, true);
  for (int i = 1; i <= 3; ++i) {
    f.h.move_mouse(f.at({320.0f + 10 * i, 310}));
    f.h.frame(f.body);
    EXPECT_TRUE(f.state.canvas.drag_mode == ink_slate::DragMode::PenNode ||
                f.state.canvas.drag_mode == ink_slate::DragMode::PenHandle);
  }
  f.h.mouse_up();
  f.h.set_mods(false, false, false);
  f.h.frame(f.body);
  EXPECT_EQ(f.state.canvas.pan, pan);
  ASSERT_EQ(f.state.canvas.pen_nodes.size(), 1u);
  // The handle kept following the pointer while Alt was held.
  EXPECT_NEAR(f.state.canvas.pen_nodes[0].hout.x, 50, 2.5);
  EXPECT_NEAR(f.state.canvas.pen_nodes[0].hout.y, 10, 2.5);
}

// Presses the left button at `at` and moves the pointer 40 units right in four framed steps,
// keeping the button down.
void press_and_move_right(CanvasPanel& f, ink_slate::Vec2 at) {
  f.h.mouse_down(0, f.at(at));
  f.h.frame(f.body);
  for (int i = 1; i <= 4; ++i) {
    f.h.move_mouse(f.at({at.x + 10.0f * float(i), at.y}));
    f.h.frame(f.body);
  }
}

// A drag held still asks for no frame soon: nothing changes until the pointer moves or lets go
// (the design is saved after the release, not during the drag), and the release saves the move.
TEST(InkCanvasDrag, AHeldStillDragAsksNoFrameAndTheReleaseSavesTheMove) {
  CanvasPanel f({named_shape("A", 100, 100, 80, 60)});
  f.h.frame(f.body);
  press_and_move_right(f, {140, 130});
  ASSERT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::Move);
  ASSERT_TRUE(f.until([&] { return mesh_jobs_running() == 0 && !artboard_repainting(); }));
  f.h.frames(3, f.body);
  clear_repaint_request();
  f.h.frames(3, f.body);
  // An age in a list asks for the frame in which its text changes, tens of seconds on.
  EXPECT_GT(pending_repaint().value_or(1e9), 10.0) << "a frame asked for with nothing changing";
  f.h.mouse_up(0);
  f.h.frame(f.body);
  ASSERT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::None);
  ASSERT_TRUE(f.until([&] {
    f.runner.wait_idle();
    const ink_slate::DesignStore saved = f.on_disk();
    const auto* ab = ink_slate::find_current_artboard(saved);
    return ab && !ab->shapes.empty() && ab->shapes[0].x > 130;
  }));
}

// Ctrl+Z pressed during a drag waits for its end: the history keeps the step before and the
// drag's own, and the shapes the drag does not move stay as they are (and as the canvas's kept
// picture of them shows them). An undo mid-drag undid the step before under the running drag,
// which the release then merged into it.
TEST(InkCanvasDrag, UndoDuringADragWaitsForItsEnd) {
  CanvasPanel f({named_shape("A", 100, 100, 80, 60), named_shape("B", 300, 100, 80, 60)});
  f.h.frame(f.body);
  f.h.drag(f.at({340, 130}), f.at({340, 200}), f.body, 4);
  f.h.frames(2, f.body);
  const float b_moved = f.board().shapes[1].y;
  ASSERT_GT(b_moved, 150);
  press_and_move_right(f, {140, 130});
  ASSERT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::Move);
  f.h.set_mods(true);
  f.h.frame(f.body);
  f.h.key_down(ImGuiKey_Z);
  f.h.frame(f.body);
  f.h.key_up(ImGuiKey_Z);
  f.h.set_mods(false);
  f.h.frame(f.body);
  EXPECT_EQ(f.board().shapes[1].y, b_moved) << "the step before the drag was undone under it";
  f.h.mouse_up(0);
  f.h.frames(2, f.body);
  const float a_moved = f.board().shapes[0].x;
  ASSERT_GT(a_moved, 120);
  EXPECT_EQ(f.board().shapes[1].y, b_moved);
  // One undo per gesture, in order.
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.board().shapes[0].x, 100);
  EXPECT_EQ(f.board().shapes[1].y, b_moved);
  ASSERT_TRUE(ink_slate::undo(f.state.commands.history, f.state.design.store));
  EXPECT_EQ(f.board().shapes[1].y, 100);
}

}  // namespace
}  // namespace wd::panels::ink
