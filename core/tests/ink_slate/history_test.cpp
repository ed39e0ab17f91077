// The undo history's snapshots: unchanged shape blocks shared between snapshots, snapshots never
// changed by later edits, the 40-entry limit on both stacks.
#include "ink_slate/history.hpp"

#include <gtest/gtest.h>

#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {
namespace {

DesignStore design_with(int shapes) {
  DesignStore d;
  build_sample_design(d);
  auto& ab = *find_current_artboard(d);
  ab.shapes.clear();
  for (int i = 0; i < shapes; ++i) {
    ShapeItem s = new_shape("s" + std::to_string(i), float(i), 0, 10, 10);
    s.id = "shape_" + std::to_string(i);
    ab.shapes.push_back(std::move(s));
  }
  return d;
}

const ShapeList& shapes_in(const DesignSnapshot& s) { return s.design.layers[0].pages[0].artboards[0].shapes; }

std::size_t shared_blocks(const DesignSnapshot& a, const DesignSnapshot& b) {
  return shapes_in(a).blocks_shared_with(shapes_in(b));
}

TEST(InkSnapshots, ShareUnchangedShapesAndKeepTheirOwnState) {
  DesignStore d = design_with(2000);
  EditHistory h;
  push_undo(h, d);
  auto& shapes = find_current_artboard(d)->shapes;
  shapes[1000].x += 5;  // one shape moved
  push_undo(h, d);
  const std::size_t blocks = shapes_in(h.undo[0]).block_count();
  ASSERT_GT(blocks, 10u);
  EXPECT_EQ(shared_blocks(h.undo[0], h.undo[1]), blocks - 1);  // only the block holding the moved shape is new

  // A shape inserted in the middle and one removed: the blocks away from them are still shared.
  ShapeItem extra = new_shape("extra", 0, 0, 1, 1);
  shapes.insert(shapes.begin() + 500, extra);
  shapes.erase(shapes.begin() + 1500);
  push_undo(h, d);
  EXPECT_GE(shared_blocks(h.undo[1], h.undo[2]), blocks - 2);

  // Each snapshot gives back exactly the design it was taken of, whatever happened since.
  shapes[10].name = "changed later";
  auto shapes_of = [](const DesignSnapshot& s) { return snapshot_design(s).layers[0].pages[0].artboards[0].shapes; };
  DesignStore fresh = design_with(2000);
  auto expected = fresh.layers[0].pages[0].artboards[0].shapes;
  EXPECT_EQ(shapes_of(h.undo[0]), expected);
  expected[1000].x += 5;
  EXPECT_EQ(shapes_of(h.undo[1]), expected);
  EXPECT_EQ(snapshot_design(h.undo[1]).selected_layer, d.selected_layer);
}

TEST(InkSnapshots, UndoRedoRoundTripAndLimits) {
  DesignStore d = design_with(50);
  auto& ab = *find_current_artboard(d);
  ab.selected_ids = {"shape_3"};
  ab.selected_shape = "shape_3";
  EditHistory h;
  push_undo(h, d);
  find_current_artboard(d)->shapes.erase(find_current_artboard(d)->shapes.begin() + 3);
  find_current_artboard(d)->selected_ids.clear();
  find_current_artboard(d)->selected_shape.reset();
  const DesignStore after = d;
  ASSERT_TRUE(undo(h, d));
  EXPECT_EQ(find_current_artboard(d)->shapes.size(), 50u);
  EXPECT_EQ(find_current_artboard(d)->selected_shape, "shape_3");  // the selection comes back
  ASSERT_TRUE(redo(h, d));
  EXPECT_EQ(d, after);

  // A snapshot taken back by an edit that changed nothing leaves redo empty.
  ASSERT_TRUE(undo(h, d));
  push_undo(h, d);
  pop_undo(h);
  EXPECT_TRUE(h.undo.empty());
  EXPECT_TRUE(h.redo.empty());
  EXPECT_FALSE(redo(h, d));
  EXPECT_FALSE(undo(h, d));

  for (int i = 0; i < 45; ++i) {
    push_undo(h, d);
    find_current_artboard(d)->shapes[0].x = float(i + 1);
  }
  EXPECT_EQ(h.undo.size(), kHistoryLimit);
  EXPECT_EQ(snapshot_design(h.undo.front()).layers[0].pages[0].artboards[0].shapes[0].x, 5.0f);
  while (undo(h, d)) {
  }
  EXPECT_EQ(h.redo.size(), kHistoryLimit);
}

}  // namespace
}  // namespace wd::ink_slate
