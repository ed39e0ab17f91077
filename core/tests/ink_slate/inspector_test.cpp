#include "ink_slate/inspector.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ink_edit_fixture.hpp"
#include "ink_slate/model.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

// A jagged outline: a 100 x 100 square with a stair-step along its top edge.
std::vector<Vec2> jagged_square() {
  std::vector<Vec2> pts;
  for (int i = 0; i <= 10; ++i) pts.push_back({float(i) * 10, (i % 2) ? 1.0f : 0.0f});
  pts.push_back({100, 100});
  pts.push_back({0, 100});
  return pts;
}

TEST(InkInspector, RoundAbleKindsAndSelectionSummary) {
  struct Case {
    const char* what;
    ShapeItem shape;
    bool round_able;
  };
  ShapeItem two_points = new_polygon_shape("P2", {{0, 0}, {10, 0}});
  two_points.path_rings.clear();
  const Case cases[] = {
      {"rect", new_shape("R", 0, 0, 10, 10), true},
      {"ellipse", [] { auto s = new_shape("E", 0, 0, 10, 10); s.kind = ShapeKind::Ellipse; return s; }(), true},
      {"triangle", new_polygon_shape("T", {{0, 0}, {10, 0}, {5, 8}}), true},
      {"polygon of two points", two_points, false},
      {"image", new_image_shape("I", "a.png", 0, 0, 10, 10), false},
      {"text box", new_text_box_shape("X", 0, 0, 40, 20), false},
      {"badge", new_step_badge("N", 0, 0, 20, 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_round_able(c.shape), c.round_able) << c.what;

  EditBench b;
  b.add(new_shape("A", 0, 0, 10, 10)).show_dims = true;
  b.add(new_polygon_shape("P", {{0, 0}, {10, 0}, {5, 8}}));
  b.add(new_image_shape("I", "a.png", 0, 0, 10, 10)).show_dims = true;
  b.select({"A", "P", "I"});
  SelectionSummary s = summarize_selection(b.board());
  ASSERT_TRUE(s.primary);
  EXPECT_EQ(s.primary->name, "I");
  EXPECT_EQ(s.selected, 3u);
  EXPECT_EQ(s.round_able, 2u);
  EXPECT_EQ(s.polygons, 1u);
  EXPECT_FALSE(s.all_dims);  // P does not show its dimensions

  // Checking "Show dimensions" sets it on every selected shape, without an undo step.
  ASSERT_TRUE(set_overlay_flag(b.ctx, OverlayFlag::Dimensions, true));
  EXPECT_TRUE(summarize_selection(b.board()).all_dims);
  EXPECT_TRUE(b.design.dirty);
  EXPECT_TRUE(b.history.undo.empty());
  EXPECT_EQ(b.status, "InkSlate: Dimensions shown");
  set_overlay_flag(b.ctx, OverlayFlag::Geometry, false);
  EXPECT_EQ(b.status, "InkSlate: Geometry hidden");

  // A dangling primary id: nothing is selected.
  b.board().selected_ids.clear();
  b.board().selected_shape = "gone";
  EXPECT_FALSE(summarize_selection(b.board()).primary);
}

TEST(InkInspector, CornerRadiusViewAndReport) {
  // A rect alone: no nodes yet, so the slider starts at 0 and reaches at least 8.
  EditBench r;
  r.add("R", 0, 0, 10, 10);
  r.select({"R"});
  CornerRadiusView v = corner_radius_view(r.board(), summarize_selection(r.board()), r.canvas, false);
  EXPECT_EQ(v.first, 0);
  EXPECT_EQ(v.max, 8);
  EXPECT_FALSE(v.mixed);
  EXPECT_TRUE(v.has_targets);

  struct Case {
    float a, b;
    bool mixed;
  };
  for (const Case& c : {Case{2.0f, 2.04f, false}, Case{2.0f, 2.06f, true}}) {
    EditBench b;
    ShapeItem& p = b.add(new_polygon_shape("P", {{0, 0}, {200, 0}, {200, 100}}));
    p.path_rings[0].nodes[0].corner_radius = c.a;
    for (std::size_t i = 1; i < p.path_rings[0].nodes.size(); ++i) p.path_rings[0].nodes[i].corner_radius = c.b;
    b.select({"P"});
    v = corner_radius_view(b.board(), summarize_selection(b.board()), b.canvas, false);
    EXPECT_EQ(v.mixed, c.mixed) << c.b;
    EXPECT_FLOAT_EQ(v.first, c.a);
    EXPECT_FLOAT_EQ(v.max, 50);  // half the smaller side of 200 x 100
  }

  // Node editing: only the selected nodes that still exist count; none selected disables the row.
  EditBench n;
  ShapeItem& p = n.add(new_polygon_shape("P", {{0, 0}, {20, 0}, {20, 20}}));
  p.path_rings[0].nodes[1].corner_radius = 30;
  n.select({"P"});
  EXPECT_FALSE(corner_radius_view(n.board(), summarize_selection(n.board()), n.canvas, true).has_targets);
  n.canvas.node_selection = {{"id_P", 0, 9}, {"id_P", 0, 1}};
  v = corner_radius_view(n.board(), summarize_selection(n.board()), n.canvas, true);
  EXPECT_TRUE(v.has_targets);
  EXPECT_EQ(v.first, 30);
  EXPECT_EQ(v.max, 31);  // beyond the size bound of 10: first + 1
  apply_corner_radius(n.ctx, 4, true);
  EXPECT_EQ(n.status, "InkSlate: Corner radius → 4px (2 node(s))");
  apply_corner_radius(n.ctx, 12.6f, false);
  EXPECT_EQ(n.status, "InkSlate: Corner radius → 13px (all nodes)");
  EXPECT_TRUE(n.design.dirty);
}

TEST(InkInspector, PathToolsRunOnSelectedPolygonsAsOneUndoStep) {
  struct Case {
    PathTool tool;
    const char* status_start;
    bool log_prefixed;
  };
  const Case cases[] = {
      {PathTool::RemoveJitter, "InkSlate: Removed jitter on 2 path(s): ", true},
      {PathTool::FillOut, "InkSlate: Filled out 2 path(s)", true},
      {PathTool::Simplify, "InkSlate: Simplified 2 path(s): ", true},
      {PathTool::Smooth, "InkSlate: Smoothed 2 path(s): ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_start);
    EditBench b;
    b.add(new_polygon_shape("P", jagged_square()));
    b.add("R", 0, 0, 10, 10);
    b.add(new_polygon_shape("Q", jagged_square()));
    b.select({"P", "R", "Q"});
    b.canvas.node_selection = {{"id_P", 0, 0}};
    const ShapeItem rect = b.shape("R");
    const ShapeItem before = b.shape("P");
    const PathToolRun run = run_path_tool(b.ctx, c.tool, InspectorSettings{});
    EXPECT_EQ(run.shapes, 2u);
    EXPECT_TRUE(run.changed);
    EXPECT_EQ(b.status.rfind(c.status_start, 0), 0u) << b.status;
    EXPECT_TRUE(b.shape("R") == rect);
    EXPECT_FALSE(b.shape("P") == before);
    EXPECT_TRUE(b.canvas.node_selection.empty());
    EXPECT_TRUE(b.design.dirty);
    ASSERT_EQ(b.canvas.activity_log.size(), 1u);
    EXPECT_EQ(b.canvas.activity_log[0].rfind("InkSlate: ", 0) == 0, c.log_prefixed) << b.canvas.activity_log[0];
    ASSERT_EQ(b.history.undo.size(), 1u);
    ASSERT_TRUE(undo(b.history, b.design.store));
    EXPECT_TRUE(b.shape("P") == before);
  }
}

TEST(InkInspector, PathToolsThatChangeNothingLeaveNoUndoStep) {
  // A triangle with a curved node: Simplify removes no point, so the curve stays as it was.
  EditBench b;
  ShapeItem& t = b.add(new_polygon_shape("T", {{0, 0}, {100, 0}, {50, 80}}));
  t.path_rings[0].nodes[0].hout = {10, 5};
  t.path_rings[0].nodes[0].kind = PathNodeKind::Smooth;
  const ShapeItem before = t;
  b.select({"T"});
  b.design.dirty = false;
  const PathToolRun run = run_path_tool(b.ctx, PathTool::Simplify, InspectorSettings{});
  EXPECT_EQ(run.shapes, 1u);
  EXPECT_FALSE(run.changed);
  EXPECT_EQ(b.status, "InkSlate: Path already simple at this tolerance");
  EXPECT_TRUE(b.shape("T") == before);
  EXPECT_TRUE(b.history.undo.empty());
  EXPECT_FALSE(b.design.dirty);
  EXPECT_TRUE(b.canvas.activity_log.empty());

  // No polygon among the selected shapes: no snapshot and no status.
  EditBench r;
  r.add("R", 0, 0, 10, 10);
  r.select({"R"});
  EXPECT_EQ(run_path_tool(r.ctx, PathTool::Smooth, InspectorSettings{}).shapes, 0u);
  EXPECT_TRUE(r.history.undo.empty());
  EXPECT_TRUE(r.status.empty());
}

TEST(InkInspector, StylePickWritesEveryNonImageShape) {
  EditBench b;
  b.add("R", 0, 0, 10, 10);
  b.add(new_text_box_shape("X", 0, 0, 40, 20)).locked = true;
  b.add(new_image_shape("I", "a.png", 0, 0, 10, 10));
  b.add("Other", 0, 0, 10, 10);
  b.select({"X", "I", "R"});
  EXPECT_TRUE(apply_style_pick(b.ctx, StylePicker::Pattern, 7));
  EXPECT_EQ(b.shape("R").fill_pattern, FillPattern::Dots);
  EXPECT_EQ(b.shape("X").fill_pattern, FillPattern::Dots);  // locked shapes take it too
  EXPECT_EQ(b.shape("I").fill_pattern, FillPattern::Solid);
  EXPECT_EQ(b.shape("Other").fill_pattern, FillPattern::Solid);
  EXPECT_EQ(b.status, "InkSlate: Fill → Dots");
  EXPECT_EQ(b.history.undo.size(), 1u);
  EXPECT_TRUE(b.design.dirty);

  // The same value again changes nothing: its snapshot is taken back.
  b.design.dirty = false;
  EXPECT_FALSE(apply_style_pick(b.ctx, StylePicker::Pattern, 7));
  EXPECT_EQ(b.history.undo.size(), 1u);
  EXPECT_FALSE(b.design.dirty);

  b.ctx.lang = AppLocale::De;
  EXPECT_TRUE(apply_style_pick(b.ctx, StylePicker::Cap, 2));
  EXPECT_EQ(b.shape("R").stroke_cap, StrokeCap::Square);
  EXPECT_EQ(b.shape("I").stroke_cap, StrokeCap::Round);
  EXPECT_EQ(b.status.rfind("InkSlate: ", 0), 0u);
  EXPECT_NE(b.status.find(std::string(lookup_text(AppLocale::De, style_choice_text(StylePicker::Cap, 2)))),
            std::string::npos);
  EXPECT_TRUE(apply_style_pick(b.ctx, StylePicker::Join, 2));
  EXPECT_EQ(b.shape("X").stroke_join, StrokeJoin::Bevel);
  // A value outside the list is refused without a snapshot.
  EXPECT_FALSE(apply_style_pick(b.ctx, StylePicker::Join, 3));
  EXPECT_EQ(b.history.undo.size(), 3u);
  EXPECT_EQ(style_choices(StylePicker::Pattern).size(), 11u);
}

TEST(InkInspector, CaptionViewFollowsThePrimaryKind) {
  struct Case {
    const char* what;
    ShapeItem shape;
    std::optional<TextKey> hint;
    bool size_row;
  };
  const Case cases[] = {
      {"badge", new_step_badge("N", 0, 0, 20, 3), std::nullopt, false},
      {"text box", new_text_box_shape("X", 0, 0, 40, 20), static_cast<TextKey>(1032), true},
      {"curve arrow", new_curve_arrow_shape("C", ArrowKind::Quadratic, {0, 0}, {50, 0}), static_cast<TextKey>(874), true},
  };
  for (const Case& c : cases) {
    EditBench b;
    ShapeItem& s = b.add(c.shape);
    s.label_text = "hi";
    s.label_size = 6;
    b.select({s.name});
    const CaptionView v = caption_view(b.design.store);
    EXPECT_EQ(v.hint, c.hint) << c.what;
    EXPECT_EQ(v.size_row, c.size_row) << c.what;
    EXPECT_EQ(v.text, "hi");
    EXPECT_EQ(v.shape_id, s.id);
    EXPECT_EQ(v.size, 6);  // shown clamped by the slider, stored only on a change
  }
  EditBench none;
  const CaptionView v = caption_view(none.design.store);
  EXPECT_EQ(v.text, "");
  EXPECT_EQ(v.size, 14);
  EXPECT_EQ(v.hint, static_cast<TextKey>(1032));
}

TEST(InkInspector, CaptionEditsAreOneUndoStepEach) {
  EditBench b;
  b.add(new_text_box_shape("X", 0, 0, 40, 20));
  b.select({"X"});
  for (const char* typed : {"1", "12"}) EXPECT_TRUE(set_caption_text(b.ctx, typed));
  EXPECT_EQ(b.shape("X").label_text, "12");
  EXPECT_EQ(b.status, "InkSlate: Text updated");
  EXPECT_EQ(b.history.undo.size(), 2u);
  EXPECT_TRUE(set_caption_size(b.ctx, 18));
  EXPECT_EQ(b.status, "InkSlate: Label size → 18px");
  EXPECT_TRUE(set_caption_size(b.ctx, 18.5f));
  EXPECT_EQ(b.status, "InkSlate: Label size → 18.5px");
  EXPECT_EQ(b.shape("X").label_size, 18.5f);
  EXPECT_EQ(b.history.undo.size(), 4u);
  ASSERT_TRUE(undo(b.history, b.design.store));
  EXPECT_EQ(b.shape("X").label_size, 18);

  // The shape went away before the edit was applied: nothing is written or reported.
  b.board().selected_ids.clear();
  b.board().selected_shape = "gone";
  b.design.dirty = false;
  b.status.clear();
  const std::size_t undo_steps = b.history.undo.size();
  EXPECT_FALSE(set_caption_text(b.ctx, "lost"));
  EXPECT_FALSE(set_caption_size(b.ctx, 20));
  EXPECT_FALSE(b.design.dirty);
  EXPECT_TRUE(b.status.empty());
  EXPECT_EQ(b.history.undo.size(), undo_steps);
}

TEST(InkInspector, RotateCopiesStepAndPreviewStart) {
  struct Case {
    std::uint32_t count;
    const char* text;
  };
  for (const Case& c : {Case{5, "60.0°  ·  6 items"}, Case{72, "4.9°  ·  73 items"}, Case{0, "180.0°  ·  2 items"}})
    EXPECT_EQ(rotate_copies_step_text(c.count), c.text);

  EditBench b;
  b.add("Locked", 100, 100, 10, 10).locked = true;
  b.add("A", 0, 0, 20, 10);
  b.add("B", 40, 30, 20, 10);
  b.add("Hidden", 200, 200, 10, 10).visible = false;
  b.select({"Locked", "A", "B", "Hidden"});
  std::uint32_t count = 0;
  ASSERT_TRUE(start_rotate_copies(b.ctx, count));
  EXPECT_EQ(count, 1u);  // 0 is taken as 1 and written back
  ASSERT_TRUE(b.canvas.copies_preview);
  const CopiesPreview& p = *b.canvas.copies_preview;
  ASSERT_EQ(p.sources.size(), 2u);
  EXPECT_EQ(p.sources[0].name, "A");
  EXPECT_EQ(p.pivot.x, 30);
  EXPECT_EQ(p.pivot.y, 20);
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(b.status, "InkSlate: Rotate copies ×1 — drag center/radius, Enter to apply");
  EXPECT_TRUE(b.history.undo.empty());

  // Applied without a drag, the originals stay where they were and the copy turns about the centre.
  apply_rotate_copies(b.ctx);
  EXPECT_EQ(b.shape("A").x, 0);
  EXPECT_EQ(b.shape("B").y, 30);
  EXPECT_EQ(b.board().shapes.size(), 6u);
  EXPECT_EQ(b.history.undo.size(), 1u);

  count = 500;
  b.select({"A"});
  ASSERT_TRUE(start_rotate_copies(b.ctx, count));
  EXPECT_EQ(count, 72u);

  // Nothing visible and unlocked: no preview.
  EditBench n;
  n.add("L", 0, 0, 10, 10).locked = true;
  n.add("H", 0, 0, 10, 10).visible = false;
  n.select({"L", "H"});
  count = 5;
  EXPECT_FALSE(start_rotate_copies(n.ctx, count));
  EXPECT_FALSE(n.canvas.copies_preview);
  EXPECT_EQ(n.status, "InkSlate: Select shape(s) to rotate-copy");
}

}  // namespace
}  // namespace wd::ink_slate
