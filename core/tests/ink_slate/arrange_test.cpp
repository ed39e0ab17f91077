// Edit commands on the selection: stacking order, duplicate with its remembered offset, align,
// distribute, mirror, corner radius and rotate copies, with their messages and undo steps.
#include "ink_slate/arrange.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ink_edit_fixture.hpp"
#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

// Shape strings read bottom to top, so ToFront moves letters to the right end. Selected shapes
// keep their order among themselves: moving A and C of ABCD to the front gives BDAC. A run of
// neighbours moves as one block, so AB steps forward past C and gives CABD.
TEST(InkZOrder, MovesSelectedRunsAndLeavesNoStepWhenNothingChanges) {
  struct Case {
    std::string shapes;
    std::string selected;
    ZOrderMove move;
    std::string want;
  } cases[] = {
      {"ABCD", "AB", ZOrderMove::Forward, "CABD"},
      {"ABC", "BC", ZOrderMove::Backward, "BCA"},
      {"ABCD", "AC", ZOrderMove::ToFront, "BDAC"},
      {"ABCD", "BD", ZOrderMove::ToBack, "BDAC"},
      {"ABC", "C", ZOrderMove::Forward, "ABC"},
      {"ABC", "ABC", ZOrderMove::ToFront, "ABC"},
  };
  for (const auto& c : cases) {
    EditBench b;
    for (char n : c.shapes) b.add(std::string(1, n), 0, 0, 10, 10);
    b.board().selected_ids.clear();
    for (char n : c.selected) b.board().selected_ids.push_back("id_" + std::string(1, n));
    // The last id is also made the primary selection, so both selection fields agree before the
    // command runs.
    b.board().selected_shape = b.board().selected_ids.back();
    const bool changed = change_z_order(b.ctx, c.move);
    EXPECT_EQ(b.order(), c.want) << c.shapes << " " << c.selected;
    // The last two rows are already where the move would put them. The call must then return
    // false, push no undo step and leave the status empty.
    EXPECT_EQ(changed, c.want != c.shapes);
    EXPECT_EQ(b.history.undo.size(), changed ? 1u : 0u);
    EXPECT_EQ(b.status.empty(), !changed);
  }
  EditBench b;
  b.add("Star 1", 0, 0, 5, 5), b.add("Star 2", 0, 0, 5, 5), b.add("Top", 0, 0, 5, 5);
  b.select({"Star 1", "Star 2"});
  EXPECT_TRUE(change_z_order(b.ctx, ZOrderMove::ToFront));
  // Only one of the two moved shapes is named, and the other is counted as (+1). The same text
  // must also be the newest line of the activity log.
  EXPECT_EQ(b.status, "InkSlate: Brought Star 2 (+1) to front");
  EXPECT_EQ(b.canvas.activity_log.back(), b.status);
}

// The offset comes from how far the last copies were moved away from their sources, so the steps
// depend on each other. The shape list grows by two per call for the pair: copies at 3 and 4, then
// 5 and 6, then 7 and 8.
TEST(InkDuplicate, RepeatsTheOffsetTheCopiesWereMovedBy) {
  EditBench b;
  b.add("A", 0, 0, 10, 10), b.add("B", 100, 0, 10, 10), b.add("C", 200, 0, 10, 10);
  b.select({"A", "C"});
  duplicate_selected(b.ctx);
  // Both copies sit directly above the upper source, in the sources' order, and are selected.
  ASSERT_EQ(b.board().shapes.size(), 5u);
  EXPECT_EQ(b.order(), "ABCAC");
  EXPECT_EQ(b.board().selected_ids.size(), 2u);
  EXPECT_EQ(b.board().shapes[3].id, b.board().selected_ids[0]);
  // With no remembered offset, the first copy lies exactly on its source.
  EXPECT_EQ(b.board().shapes[3].x, 0);
  EXPECT_EQ(b.status, "InkSlate: Duplicated 2 shape(s)");

  // Move the copies by (20, 10): the next duplicate repeats that step, and so does the one after.
  for (auto i : {3, 4}) translate_shape(b.board().shapes[i], 20, 10);
  duplicate_selected(b.ctx);
  EXPECT_EQ(b.status, "InkSlate: Duplicated 2 shape(s) with offset");
  // The copies at 3 and 4 are now the sources. A's copy stands at (20, 10), and repeating the step
  // of (20, 10) puts the new one at (40, 20).
  EXPECT_FLOAT_EQ(b.board().shapes[5].x, 40);
  EXPECT_FLOAT_EQ(b.board().shapes[5].y, 20);
  duplicate_selected(b.ctx);
  EXPECT_FLOAT_EQ(b.board().shapes[7].x, 60);

  // A nudge under half a pixel keeps the offset; another selection starts without one.
  for (auto i : {7, 8}) translate_shape(b.board().shapes[i], 0.4f, 0);
  duplicate_selected(b.ctx);
  // The source was nudged from 60 to 60.4, and the kept offset of 20 gives 80.4. Had the nudge
  // been added to the offset, the result would be 80.8.
  EXPECT_FLOAT_EQ(b.board().shapes[9].x, 80.4f);
  b.select({"B"});
  duplicate_selected(b.ctx);
  EXPECT_EQ(b.status, "InkSlate: Duplicated 1 shape(s)");
  // Five duplicates have run so far and each left one step. The refused call below must not add a
  // sixth.
  EXPECT_EQ(b.history.undo.size(), 5u);

  // Both selection fields are emptied, so neither can still name a shape.
  b.board().selected_ids.clear();
  b.board().selected_shape.reset();
  duplicate_selected(b.ctx);
  EXPECT_EQ(b.status, "InkSlate: Select a shape to duplicate");
  EXPECT_EQ(b.history.undo.size(), 5u);
}

// With two movable shapes the reference is their joint box, 10 to 100 across and 0 to 60 down.
// Right therefore puts A (30 wide) at 70 and B (50 wide) at 50, and Bottom puts A (20 high) at y
// 40.
TEST(InkAlign, AlignsToTheJointBoxOrTheArtboard) {
  struct Case {
    AlignMode mode;
    float want_a_x, want_b_x, want_a_y;
  } cases[] = {
      {AlignMode::Left, 10, 10, 0},
      {AlignMode::HorizontalCenter, 40, 30, 0},  // centres on the joint box's centre (55)
      {AlignMode::Right, 70, 50, 0},
      {AlignMode::Bottom, 10, 50, 40},
  };
  for (const auto& c : cases) {
    EditBench b;
    b.add("A", 10, 0, 30, 20);
    b.add("B", 100, 0, 50, 60).w = -50;  // negative width: its box runs 50..100
    b.select({"A", "B"});
    EXPECT_TRUE(align_selected(b.ctx, c.mode));
    EXPECT_FLOAT_EQ(b.shape("A").x, c.want_a_x);
    // B's stored x is its right edge because its width is negative, so the left edge has to be
    // read from the normalized box.
    EXPECT_FLOAT_EQ(normalized_box(b.shape("B")).x, c.want_b_x);
    EXPECT_FLOAT_EQ(b.shape("A").y, c.want_a_y);
  }
  EditBench b;
  b.add("A", 10, 10, 30, 20), b.add("L", 0, 0, 5, 5);
  b.shape("L").locked = true;
  b.select({"A", "L"});
  EXPECT_TRUE(align_selected(b.ctx, AlignMode::Right));  // one movable shape: to the artboard
  // A is 30 wide, so 770 puts its right edge at 800, the artboard's right side. The locked L
  // neither moves nor counts towards a joint box.
  EXPECT_FLOAT_EQ(b.shape("A").x, 770);
  EXPECT_EQ(b.status, "InkSlate: Aligned to artboard right");
  EXPECT_FALSE(align_selected(b.ctx, AlignMode::Right));
  EXPECT_EQ(b.status, "InkSlate: Already in place");
  // The repeated align changed nothing, so only the first one left an undo step.
  EXPECT_EQ(b.history.undo.size(), 1u);
  b.select({"L"});
  EXPECT_FALSE(align_selected(b.ctx, AlignMode::Left));
  EXPECT_EQ(b.status, "InkSlate: Select unlocked shape(s) to align");
}

// The outer shapes stay and the space between is shared out. A to C spans 100, the three widths
// take 30, and the remaining 70 makes two gaps of 35, so B starts at 10 + 35 = 45.
TEST(InkDistribute, EqualGapsBetweenThreeOrMore) {
  EditBench b;
  b.add("A", 0, 0, 10, 10), b.add("B", 15, 0, 10, 10), b.add("C", 90, 0, 10, 10), b.add("H", 50, 0, 10, 10);
  b.shape("H").visible = false;
  b.select({"A", "B", "C", "H"});
  EXPECT_TRUE(distribute_selected(b.ctx, true));
  EXPECT_FLOAT_EQ(b.shape("B").x, 45);
  EXPECT_FLOAT_EQ(b.shape("H").x, 50);  // hidden shapes are left out
  EXPECT_EQ(b.status, "InkSlate: Distributed 3 shape(s) horizontally");
  EXPECT_FALSE(distribute_selected(b.ctx, true));
  EXPECT_EQ(b.status, "InkSlate: Already in place");
  // Three shapes are selected but H is hidden, which leaves two. The minimum of three applies to
  // the shapes that can take part, not to the selection's size.
  b.select({"A", "B", "H"});
  EXPECT_FALSE(distribute_selected(b.ctx, true));
  EXPECT_EQ(b.status, "InkSlate: Select 3+ unlocked shapes to distribute");
  EXPECT_EQ(b.history.undo.size(), 1u);
}

// R and P together span 0 to 100, so the mirror axis is at 50 and they trade places. The image
// must not widen that span: with it the axis would be at 155 and R would land at 290.
TEST(InkMirror, FlipsPathsAboutTheSelectionCentreAndLeavesImages) {
  EditBench b;
  b.add("R", 0, 0, 20, 10), b.add("P", 80, 0, 20, 10);
  // The image is built by hand and given an id in the same id_ plus name form as the other shapes,
  // so that it can be selected with them.
  ShapeItem img = new_image_shape("I", "/tmp/x.png", 300, 300, 10, 10);
  img.id = "id_I";
  b.board().shapes.push_back(img);
  b.select({"R", "P", "I"});
  mirror_selected(b.ctx, true);
  EXPECT_EQ(b.shape("R").kind, ShapeKind::Polygon);  // a rectangle becomes a path
  EXPECT_FLOAT_EQ(normalized_box(b.shape("R")).x, 80);
  EXPECT_FLOAT_EQ(normalized_box(b.shape("P")).x, 0);
  EXPECT_EQ(b.shape("I").x, 300);
  EXPECT_EQ(b.status, "InkSlate: Mirrored 2 path(s) horizontal");
  b.select({"I"});
  mirror_selected(b.ctx, false);
  EXPECT_EQ(b.status, "InkSlate: Select a path to mirror");
  // With only an image selected, nothing is mirrored and no second undo step appears.
  EXPECT_EQ(b.history.undo.size(), 1u);
}

// Setting a radius turns a rectangle into a path, even when the radius ends up as 0. The locked
// shape is converted too, so the lock does not stop this command.
TEST(InkCornerRadius, SelectedNodesOrEveryNodeNeverNegative) {
  EditBench b;
  b.add("R", 0, 0, 40, 40), b.add("Locked", 100, 0, 40, 40);
  b.shape("Locked").locked = true;
  b.select({"R", "Locked"});
  set_corner_radius_selected(b.design, b.canvas, -3, false);
  for (const char* n : {"R", "Locked"}) {
    ASSERT_EQ(b.shape(n).kind, ShapeKind::Polygon);
    for (const auto& node : b.shape(n).path_rings[0].nodes) EXPECT_EQ(node.corner_radius, 0);
  }
  // Each entry gives a shape id, a ring and a node. Node 2 exists only because the call above
  // turned R into a path. The entries for node 99 and for an unknown shape must be skipped without
  // disturbing the valid one.
  b.canvas.node_selection = {{"id_R", 0, 2}, {"id_R", 0, 99}, {"gone", 0, 0}};
  set_corner_radius_selected(b.design, b.canvas, 6, true);
  EXPECT_EQ(b.shape("R").path_rings[0].nodes[2].corner_radius, 6);
  EXPECT_EQ(b.shape("R").path_rings[0].nodes[1].corner_radius, 0);
  EXPECT_GT(b.shape("R").points.size(), 4u);  // the rounded corner is in the outline
}

// Three copies plus the source make four places on the circle, so the turn is 360 / 4 = 90
// degrees, and two sources give 8 items. All copies go above the topmost source, one full group
// per turn, leaving d and e on top.
TEST(InkRotateCopies, CopiesAboveTheSourcesInTurnOrder) {
  EditBench b;
  for (const char* n : {"a", "S1", "b", "c", "S2", "d", "e"}) b.add(n, 0, 0, 10, 10);
  b.shape("S1").x = 0, b.shape("S2").x = 20;
  // The sources are placed first because the preview is filled from them as they stand. They span
  // 0 to 30, so the pivot (15, 5) is also the group's centre.
  b.canvas.copies_preview = CopiesPreview{{b.shape("S1"), b.shape("S2")}, {15, 5}, {15, 5}, 3, 0, 0};
  apply_rotate_copies(b.ctx);
  EXPECT_EQ(b.status, "InkSlate: Rotate copies: +3 (90.0° × 4) — 8 items");
  EXPECT_EQ(b.order(), "aS1bcS2S1S2S1S2S1S2de");
  EXPECT_EQ(b.board().selected_ids.size(), 8u);
  // The sources stay selected and come before their copies.
  EXPECT_EQ(b.board().selected_ids[0], "id_S1");
  // Copy k of S1 is S1 turned by k quarter turns about the pivot.
  const ShapeItem& first_copy = b.board().shapes[5];
  EXPECT_NEAR(first_copy.rotation, float(M_PI / 2), 1e-5);
  // S1's centre is (5, 5), which is 10 left of the pivot. A quarter turn with y pointing down
  // carries it to 10 above the pivot, at (15, -5).
  EXPECT_NEAR(box_center(normalized_box(first_copy)).x, 15, 1e-4);
  EXPECT_NEAR(box_center(normalized_box(first_copy)).y, -5, 1e-4);
  EXPECT_FALSE(b.canvas.copies_preview);
  EXPECT_EQ(b.history.undo.size(), 1u);

  // With a radius, the group's centre lands on the wheel.
  EditBench w;
  w.add("G", 0, 0, 10, 10);
  w.canvas.copies_preview = CopiesPreview{{w.shape("G")}, {100, 100}, {5, 5}, 1, 50, 0};
  apply_rotate_copies(w.ctx);
  // The wheel's centre is (100, 100) with radius 50 and angle 0, so the source itself moves to x
  // 150. Its one copy, half a turn further, is at x 50.
  EXPECT_NEAR(box_center(normalized_box(w.shape("G"))).x, 150, 1e-4);
  EXPECT_NEAR(box_center(normalized_box(w.board().shapes[1])).x, 50, 1e-3);
  EXPECT_EQ(w.status, "InkSlate: Rotate copies: +1 (180.0° × 2) — 2 items");

  // Without an artboard: failed, no undo step, preview closed.
  EditBench f;
  // The selected layer names nothing that exists, so there is no artboard to write to.
  f.design.store.selected_layer = "nothing";
  f.canvas.copies_preview = CopiesPreview{};
  apply_rotate_copies(f.ctx);
  EXPECT_EQ(f.status, "InkSlate: Rotate copies failed");
  EXPECT_TRUE(f.history.undo.empty());
  EXPECT_FALSE(f.canvas.copies_preview);
  // The failed apply has already closed the preview, and cancelling still reports its message.
  cancel_rotate_copies(f.ctx);
  EXPECT_EQ(f.status, "InkSlate: Rotate copies cancelled");
}

}  // namespace
}  // namespace wd::ink_slate

namespace wd::ink_slate {
namespace {

// During a live edit the board holds a working fill with alpha 0, while the session keeps the real
// one with alpha 200. An undo step must record the kept fill, otherwise undoing an unrelated
// command would bring Star back fully transparent.
TEST(InkLiveEditUndo, AShapeUnderLiveEditIsRecordedWithItsKeptFill) {
  testing::EditBench b;
  b.add("Star", 0, 0, 40, 40).fill_rgba = {10, 20, 30, 0};  // the working fill while adjusted
  b.add("Other", 100, 0, 10, 10);
  b.canvas.shape_session = RegularEdit{"id_Star", {20, 20}, 20, {10, 20, 30, 200}, true};
  b.select({"Other"});
  // The command acts on Other and not on Star, so the kept fill has to be put in for any recorded
  // shape under edit, not just for the selected ones.
  ASSERT_TRUE(change_z_order(b.ctx, ZOrderMove::ToBack));
  ASSERT_TRUE(undo(b.history, b.design.store));
  EXPECT_EQ(b.shape("Star").fill_rgba, (Rgba{10, 20, 30, 200}));
  ASSERT_TRUE(redo(b.history, b.design.store));
  EXPECT_EQ(b.order(), "OtherStar");
}

// The activity log keeps the newest 80 lines in order; the oldest go first.
TEST(InkActivityLog, KeepsTheNewestEightyLines) {
  CanvasState canvas;
  // The first 79 lines stay one below the limit, so none may be dropped yet. Six more make 85, and
  // the five oldest, 0 to 4, have to go.
  for (int i = 0; i < 79; ++i) push_recent_capped(canvas, "line " + std::to_string(i));
  ASSERT_EQ(canvas.activity_log.size(), 79u);
  for (int i = 79; i < 85; ++i) push_recent_capped(canvas, "line " + std::to_string(i));
  ASSERT_EQ(canvas.activity_log.size(), kActivityLogLimit);
  EXPECT_EQ(kActivityLogLimit, 80u);
  EXPECT_EQ(canvas.activity_log.front(), "line 5");
  EXPECT_EQ(canvas.activity_log.back(), "line 84");
  // Checking both ends would miss a swap in the middle, so the lines between are compared as well.
  for (std::size_t i = 0; i + 1 < canvas.activity_log.size(); ++i)
    EXPECT_EQ(canvas.activity_log[i], "line " + std::to_string(i + 5));
}

}  // namespace
}  // namespace wd::ink_slate
