/*
 * Runs path commands against an EditBench and checks the outcome, the shapes left on the board,
 * the selection, the undo history and the dirty flag. Shapes are added and selected first, then
 * run_path_operation or run_simplify edits the same bench that the checks read. A command that
 * fails, has too few inputs or changes nothing must leave the undo history empty.
 */
#include "ink_slate/path_tools.hpp"

#include <gtest/gtest.h>

#include "ink_edit_fixture.hpp"
#include "ink_slate/model.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

TEST(InkPathTools, UnionOfTwoRectsReplacesThemInFront) {
  EditBench b;
  b.add("A", 0, 0, 40, 40);
  b.add("B", 100, 100, 10, 10);
  b.add("C", 20, 20, 40, 40);
  b.select({"A", "C"});
  const PathCommandResult r = run_path_operation(b.history, b.design, PathOp::Union);
  ASSERT_EQ(r.outcome, PathCommandOutcome::Done) << r.error;
  EXPECT_EQ(r.shapes, 1u);
  ASSERT_EQ(b.board().shapes.size(), 2u);
  // The board held A, B, C. Both operands are gone and the union is appended, so B moves to index
  // 0 and the result lies in front of it.
  EXPECT_EQ(b.board().shapes[0].name, "B");
  EXPECT_EQ(b.board().shapes[1].kind, ShapeKind::Polygon);
  EXPECT_EQ(b.board().selected_ids, std::vector<std::string>{b.board().shapes[1].id});
  EXPECT_EQ(b.history.undo.size(), 1u);
  EXPECT_TRUE(b.design.dirty);
  // The union covers both squares: 40 x 40 twice less their 20 x 20 overlap.
  EXPECT_NEAR(compute_shape_area(b.board().shapes[1]), 2800, 1);
}

TEST(InkPathTools, InputsOutsideTheRuleLeaveNoUndoStep) {
  EditBench b;
  b.add("A", 0, 0, 40, 40);
  b.add("B", 20, 20, 40, 40).locked = true;
  ShapeItem two = new_polygon_shape("P", {{0, 0}, {10, 0}});
  two.id = "id_P";
  // With no rings only the two points remain. A ring of two nodes would be refused with a
  // different message, about needing 3 nodes.
  two.path_rings.clear();
  b.board().shapes.push_back(two);
  b.select({"A", "B"});  // the locked one stays out
  // Dropping locked B leaves A alone, one short of the two inputs needed.
  EXPECT_EQ(run_path_operation(b.history, b.design, PathOp::Union).outcome, PathCommandOutcome::TooFewInputs);
  EXPECT_TRUE(b.history.undo.empty());
  // A two-point polygon is refused by name, and nothing changes.
  b.select({"A", "B", "P"});
  const PathCommandResult r = run_path_operation(b.history, b.design, PathOp::Union);
  EXPECT_EQ(r.outcome, PathCommandOutcome::Failed);
  EXPECT_EQ(r.error, "\u201cP\u201d cannot be used in path operations");
  EXPECT_TRUE(b.history.undo.empty());
  EXPECT_EQ(b.board().shapes.size(), 3u);
  // Being hidden does not exclude a shape as being locked does: B counts again and overlaps A from
  // 20 to 40.
  b.shape("B").visible = false;
  b.shape("B").locked = false;
  b.select({"A", "B"});
  EXPECT_EQ(run_path_operation(b.history, b.design, PathOp::Intersect).outcome, PathCommandOutcome::Done);
}

// The operands come in the order they were selected, not in stacking order: the first selected
// gives the style and is what Subtract keeps.
TEST(InkPathTools, OperandsFollowTheSelectionOrder) {
  EditBench b;
  b.add("Back", 0, 0, 40, 40).fill_rgba = {255, 0, 0, 255};
  b.add("Front", 20, 0, 40, 40).fill_rgba = {0, 0, 255, 255};
  b.select({"Front", "Back"});
  PathCommandResult r = run_path_operation(b.history, b.design, PathOp::Subtract);
  ASSERT_EQ(r.outcome, PathCommandOutcome::Done) << r.error;
  ASSERT_EQ(b.board().shapes.size(), 1u);
  const ShapeItem& left = b.board().shapes[0];
  EXPECT_EQ(left.fill_rgba, (Rgba{0, 0, 255, 255}));  // Front's style
  EXPECT_NEAR(left.x, 40, 0.01f);                    // Front less Back: its right half
  // Front spans x 20 to 60 and Back 0 to 40, leaving 20 x 40. Back less Front has the same area,
  // so only the fill and x reveal a swapped order.
  EXPECT_NEAR(compute_shape_area(left), 800, 1);
}

TEST(InkPathTools, ATextBoxInTheSelectionIsRefusedByName) {
  EditBench b;
  b.add("A", 0, 0, 40, 40);
  ShapeItem text = new_text_box_shape("Text 3", 10, 10, 80, 40);
  // The bench selects by id without the "id_" prefix, hence "T" below, while the error quotes the
  // name.
  text.id = "id_T";
  b.board().shapes.push_back(text);
  b.add("C", 20, 20, 40, 40);
  b.select({"A", "T", "C"});
  // Copied after selecting, so the comparison covers only what the command does.
  const DesignStore before = b.design.store;
  const PathCommandResult r = run_path_operation(b.history, b.design, PathOp::Union);
  EXPECT_EQ(r.outcome, PathCommandOutcome::Failed);
  EXPECT_EQ(r.error, "\u201cText 3\u201d cannot be used in path operations");
  EXPECT_EQ(b.design.store, before);
  EXPECT_TRUE(b.history.undo.empty());
}

TEST(InkPathTools, SimplifyOfASimplePathAddsNoUndoStep) {
  EditBench b;
  ShapeItem tri = new_polygon_shape("T", {{0, 0}, {100, 0}, {50, 80}});
  tri.id = "id_T";
  b.board().shapes.push_back(tri);
  b.select({"T"});
  // Cleared so that the flag checked below can only come from the command.
  b.design.dirty = false;
  EXPECT_EQ(run_simplify(b.history, b.design, 1.5f, 28).outcome, PathCommandOutcome::Unchanged);
  EXPECT_TRUE(b.history.undo.empty());
  EXPECT_FALSE(b.design.dirty);
  // A square with points along its edges loses them.
  ShapeItem sq = new_polygon_shape("S", {{0, 0}, {50, 0.2f}, {100, 0}, {100, 50}, {100, 100}, {50, 100}, {0, 100}, {0, 50}});
  sq.id = "id_S";
  b.board().shapes.push_back(sq);
  b.select({"S"});
  const PathCommandResult r = run_simplify(b.history, b.design, 1.5f, 28);
  EXPECT_EQ(r.outcome, PathCommandOutcome::Done);
  EXPECT_LT(r.after, r.before);
  // This one step belongs to the second run, as the triangle added none.
  EXPECT_EQ(b.history.undo.size(), 1u);
}

}  // namespace
}  // namespace wd::ink_slate
