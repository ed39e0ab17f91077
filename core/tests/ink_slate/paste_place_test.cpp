// Where a pasted picture lands: fitted (never enlarged), centred or at the anchor kept on the
// artboard, named after the image shapes already there.
#include "ink_slate/paste_place.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ink_edit_fixture.hpp"
#include "ink_slate/edit_ops.hpp"

namespace wd::ink_slate {
namespace {

TEST(InkPastePlace, FitAndPlacementTable) {
  struct Case {
    Vec2 image;
    std::optional<Vec2> anchor;
    Box expected;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{4000, 3000}, std::nullopt, {0, 0, 800, 600}},     // shrunk to fit
      {{100, 50}, std::nullopt, {350, 275, 100, 50}},     // never enlarged, centred
      {{100, 50}, Vec2{780, 590}, {700, 550, 100, 50}},   // anchor kept on the artboard
      {{100, 50}, Vec2{-20, 10}, {0, 10, 100, 50}},
      {{1600, 300}, std::nullopt, {0, 225, 800, 150}},    // width limits
      {{300, 1200}, Vec2{700, 0}, {650, 0, 150, 600}},    // height limits
      {{0.2f, 0.2f}, std::nullopt, {399.5f, 299.5f, 1, 1}},  // at least 1 unit
      {{1000, 1000}, Vec2{nan, 5}, {nan, 0, 600, 600}},
  };
  for (const auto& c : cases) {
    const Box b = pasted_picture_box({800, 600}, c.image, c.anchor);
    if (std::isnan(c.expected.x)) {
      EXPECT_FLOAT_EQ(b.w, c.expected.w);
      EXPECT_FLOAT_EQ(b.y, c.expected.y);
      continue;
    }
    EXPECT_FLOAT_EQ(b.x, c.expected.x) << c.image.x << "x" << c.image.y;
    EXPECT_FLOAT_EQ(b.y, c.expected.y) << c.image.x << "x" << c.image.y;
    EXPECT_FLOAT_EQ(b.w, c.expected.w) << c.image.x << "x" << c.image.y;
    EXPECT_FLOAT_EQ(b.h, c.expected.h) << c.image.x << "x" << c.image.y;
  }
}

TEST(InkPastePlace, PlacedShapeIsNamedAfterTheImagesThereAndSelected) {
  testing::EditBench f;
  f.add("R", 0, 0, 10, 10);
  for (const char* n : {"one", "two"}) {
    ShapeItem img = new_image_shape(n, "/tmp/x.png", 0, 0, 5, 5);
    f.board().shapes.push_back(img);
  }
  f.board().unit_w = 0;  // not in grid form: repaired to 800 units before placing
  auto id = place_pasted_image(f.history, f.design.store, "/tmp/p.png", 100, 50, Vec2{780, 590});
  ASSERT_TRUE(id);
  const ShapeItem& s = f.board().shapes.back();
  EXPECT_EQ(s.name, "Paste 3");
  EXPECT_EQ(s.id, *id);
  EXPECT_FLOAT_EQ(f.board().width, 800);
  EXPECT_FLOAT_EQ(s.x, 700);
  EXPECT_FLOAT_EQ(s.y, 550);
  EXPECT_EQ(f.board().selected_ids, std::vector<std::string>{*id});
  EXPECT_EQ(f.history.undo.size(), 1u);
}

}  // namespace
}  // namespace wd::ink_slate
