// Whole-design commands: undo and redo, Delete, the selection's bounds, the board image, and
// placing imported (real SVG icons from the system), pasted and traced shapes; copy sizing.
#include "ink_slate/edit_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/svg.hpp"

namespace wd::ink_slate {
namespace {

DesignStore sample() {
  DesignStore d;
  build_sample_design(d);
  return d;
}
ArtboardItem& board(DesignStore& d) { return *find_current_artboard(d); }

ShapeItem add_rect(DesignStore& d, float x, float y, float w, float h) {
  ShapeItem s = new_shape("r", x, y, w, h);
  board(d).shapes.push_back(s);
  return s;
}

TEST(InkHistory, KeepsFortySnapshotsAndRedoEndsWithANewEdit) {
  DesignStore d = sample();
  EditHistory h;
  for (int i = 0; i < 41; ++i) {
    push_undo(h, d);
    board(d).shapes[0].x = float(i + 1);
  }
  EXPECT_EQ(h.undo.size(), 40u);
  int undone = 0;
  while (undo(h, d)) ++undone;
  EXPECT_EQ(undone, 40);
  EXPECT_EQ(board(d).shapes[0].x, 1.0f);  // the oldest kept snapshot
  EXPECT_FALSE(undo(h, d));
  ASSERT_TRUE(redo(h, d));
  EXPECT_EQ(board(d).shapes[0].x, 2.0f);
  push_undo(h, d);  // a new edit
  board(d).shapes[0].x = 99;
  EXPECT_FALSE(redo(h, d));
  ASSERT_TRUE(undo(h, d));
  EXPECT_EQ(board(d).shapes[0].x, 2.0f);
}

TEST(InkHistory, RestoredSnapshotsHaveTheirGridsRepaired) {
  struct Case {
    float unit_w;
    std::uint32_t cols;
    float want_unit, want_width;
    std::uint32_t want_cols;
  } cases[] = {{1600.4f, 1, 800, 1600, 2}, {0, 1, 800, 800, 1}, {1234, 1, 1234, 1234, 1}, {800, 0, 800, 800, 1}};
  for (const auto& c : cases) {
    DesignStore d = sample();
    board(d).unit_w = c.unit_w;
    board(d).cols = c.cols;
    EditHistory h;
    push_undo(h, d);
    ASSERT_TRUE(undo(h, d));
    EXPECT_EQ(board(d).unit_w, c.want_unit) << c.unit_w;
    EXPECT_EQ(board(d).cols, c.want_cols) << c.unit_w;
    EXPECT_EQ(board(d).width, c.want_width) << c.unit_w;
  }
}

TEST(InkDelete, RemovesEverySelectedShapeLockedOrNot) {
  DesignStore d = sample();
  board(d).shapes.clear();
  ShapeItem a = add_rect(d, 0, 0, 10, 10), b = add_rect(d, 0, 0, 10, 10), c = add_rect(d, 0, 0, 10, 10),
            keep = add_rect(d, 0, 0, 10, 10);
  board(d).shapes[1].locked = true;
  board(d).selected_ids = {a.id, b.id};
  board(d).selected_shape = c.id;  // normalised: the ids list wins, so name c there too
  board(d).selected_ids.push_back(c.id);
  EditHistory h;
  DeleteOutcome out = delete_selected(h, d);
  EXPECT_TRUE(out.recorded);
  EXPECT_EQ(out.removed, 3u);
  ASSERT_EQ(board(d).shapes.size(), 1u);
  EXPECT_EQ(board(d).shapes[0].id, keep.id);
  EXPECT_TRUE(board(d).selected_ids.empty());
  EXPECT_FALSE(board(d).selected_shape);
  ASSERT_TRUE(undo(h, d));
  EXPECT_EQ(board(d).shapes.size(), 4u);
  // Nothing selected: no snapshot. A stale id: a snapshot, nothing removed.
  EditHistory h2;
  board(d).selected_ids.clear();
  board(d).selected_shape.reset();
  EXPECT_FALSE(delete_selected(h2, d).recorded);
  board(d).selected_ids = {"gone"};
  DeleteOutcome stale = delete_selected(h2, d);
  EXPECT_TRUE(stale.recorded);
  EXPECT_EQ(stale.removed, 0u);
  EXPECT_EQ(h2.undo.size(), 1u);
}

TEST(InkSelection, BoundsLeaveOutHiddenAndOptionallyLockedShapes) {
  DesignStore d = sample();
  auto& ab = board(d);
  ab.shapes.clear();
  ShapeItem turned = new_shape("t", 0, 0, 20, 10);
  turned.rotation = std::numbers::pi_v<float> / 2;  // 10 wide, 20 high about (10, 5)
  ShapeItem locked = new_shape("l", 100, 100, 10, 10);
  locked.locked = true;
  ShapeItem hidden = new_shape("h", -500, -500, 10, 10);
  hidden.visible = false;
  ShapeItem flipped = new_shape("f", 50, 50, 10, 10);
  flipped.kind = ShapeKind::Polygon;
  flipped.w = -30;  // the box runs from 20 to 50
  ab.shapes = {turned, locked, hidden, flipped};
  for (const auto& s : ab.shapes) ab.selected_ids.push_back(s.id);
  auto all = compute_selection_bounds(ab, false);
  ASSERT_TRUE(all);
  EXPECT_NEAR(all->x, 5, 1e-4);
  EXPECT_NEAR(all->y, -5, 1e-4);
  EXPECT_NEAR(all->x + all->w, 110, 1e-4);
  auto unlocked = compute_selection_bounds(ab, true);
  ASSERT_TRUE(unlocked);
  EXPECT_NEAR(unlocked->x + unlocked->w, 50, 1e-4);
  EXPECT_EQ(selected_visible_shapes(ab).size(), 3u);
  ab.selected_ids = {hidden.id};
  EXPECT_FALSE(compute_selection_bounds(ab, false));
}

// A speech bubble's notch reaches below its box: the shape's bounds, the selection's (what Export
// SVG frames and Fit zooms to) and the exported viewBox hold it, upright and turned.
TEST(InkSelection, BoundsHoldATextBoxNotch) {
  DesignStore d = sample();
  auto& ab = board(d);
  ShapeItem bubble = new_text_box_shape("Note", 100, 100, 339, 106);
  float notch_low = -INFINITY;
  for (Vec2 p : compute_shape_outline(bubble)) notch_low = std::max(notch_low, p.y);
  ASSERT_GT(notch_low, 206 + 5);  // the notch hangs below the box
  ab.shapes = {bubble};
  ab.selected_ids = {bubble.id};
  for (float rotation : {0.0f, 0.4f}) {
    SCOPED_TRACE(rotation);
    ab.shapes[0].rotation = rotation;
    Polyline outline = compute_shape_outline(ab.shapes[0]);
    float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    for (Vec2 p : outline) lo_x = std::min(lo_x, p.x), lo_y = std::min(lo_y, p.y), hi_x = std::max(hi_x, p.x), hi_y = std::max(hi_y, p.y);
    const Box own = compute_shape_bounds(ab.shapes[0]);
    auto sel = compute_selection_bounds(ab, false);
    ASSERT_TRUE(sel);
    for (const Box& b : {own, *sel}) {
      EXPECT_LE(b.x, lo_x + 1e-3);
      EXPECT_LE(b.y, lo_y + 1e-3);
      EXPECT_GE(b.x + b.w, hi_x - 1e-3);
      EXPECT_GE(b.y + b.h, hi_y - 1e-3);
    }
    // The exported file's viewBox is as tall as the bubble with its notch.
    const std::string svg = build_artboard_svg(selected_visible_shapes(ab), *sel);
    const std::size_t at = svg.find("viewBox=\"0 0 ");
    ASSERT_NE(at, std::string::npos);
    float vw = 0, vh = 0;
    ASSERT_EQ(std::sscanf(svg.c_str() + at, "viewBox=\"0 0 %f %f", &vw, &vh), 2);
    EXPECT_GE(vh, hi_y - lo_y - 0.5f);
  }
}

TEST(InkBoardImage, SelectedImageThenSameFileThenTopmost) {
  DesignStore d = sample();
  auto& ab = board(d);
  ab.shapes.clear();
  ShapeItem a = new_image_shape("a", "/tmp/x/A.png", 0, 0, 10, 10);
  ShapeItem b = new_image_shape("b", "C:\\Pics\\B.PNG", 20, 0, 10, 10);
  ShapeItem c = new_image_shape("c", "/tmp/x/c.png", 40, 0, 10, 10);
  ShapeItem r = new_shape("r", 60, 0, 10, 10);
  ab.shapes = {a, b, c, r};
  select_single(ab, r.id);
  EXPECT_EQ(find_board_image_box(d, "c:/pics/b.png")->x, 20);  // unresolvable: slash- and case-blind
  EXPECT_EQ(find_board_image_box(d, "/nowhere.png")->x, 40);   // topmost image
  EXPECT_EQ(find_board_image_box(d, "")->x, 40);
  select_single(ab, a.id);
  EXPECT_EQ(find_board_image_box(d, "/tmp/x/c.png")->x, 0);   // the selected image wins
  ab.shapes = {r};
  EXPECT_FALSE(find_board_image_box(d, ""));
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A real icon of the system's icon theme (Debian's adwaita-icon-theme), not one we wrote.
std::optional<std::filesystem::path> system_svg() {
  for (const char* p : {"/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg",
                        "/usr/share/icons/Adwaita/scalable/actions/edit-cut-symbolic.svg"})
    if (std::filesystem::exists(p)) return std::filesystem::path(p);
  return std::nullopt;
}

TEST(InkImport, SvgWithoutBoardImageReplacesTheShapes) {
  auto path = system_svg();
  if (!path) GTEST_SKIP() << "no system SVG icon";
  DesignStore d = sample();
  add_rect(d, 0, 0, 5, 5);
  EditHistory h;
  auto r = place_imported_svg(h, d, read_text(*path));
  ASSERT_TRUE(r) << int(r.error().error);
  EXPECT_FALSE(r->scaled);
  EXPECT_GE(r->count, 1u);
  EXPECT_EQ(board(d).shapes.size(), r->count);
  EXPECT_EQ(board(d).selected_shape, board(d).shapes.back().id);
  auto b = compute_selection_bounds(board(d), false);
  ASSERT_TRUE(b);
  // A 16 x 16 symbolic icon read at its natural size.
  EXPECT_GE(b->x, -0.5f);
  EXPECT_LE(b->x + b->w, 16.5f);
  ASSERT_TRUE(undo(h, d));
  EXPECT_EQ(board(d).shapes.size(), 2u);
}

TEST(InkImport, SvgBesideTheSelectedImageScaledToItsAbsoluteSize) {
  auto path = system_svg();
  if (!path) GTEST_SKIP() << "no system SVG icon";
  DesignStore d = sample();
  auto& ab = board(d);
  ShapeItem img = new_image_shape("img", "/tmp/pic.png", 300, 40, -160, 160);  // runs from 140 to 300
  ab.shapes.push_back(img);
  select_single(ab, img.id);
  const std::size_t before = ab.shapes.size();
  EditHistory h;
  auto r = place_imported_svg(h, d, read_text(*path));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->scaled);
  EXPECT_NEAR(r->scale_x, 10, 1e-4);  // 16 -> 160
  EXPECT_EQ(board(d).shapes.size(), before + r->count);
  EXPECT_EQ(board(d).shapes[before].name, "SVG 1");
  ArtboardItem copy = board(d);
  copy.selected_ids.clear();
  for (std::size_t i = before; i < copy.shapes.size(); ++i) copy.selected_ids.push_back(copy.shapes[i].id);
  auto b = compute_selection_bounds(copy, false);
  ASSERT_TRUE(b);
  EXPECT_GE(b->x, 300 + 160 + 24 - 1.0f);  // x + |w| + 24
  EXPECT_LE(b->x + b->w, 300 + 160 + 24 + 160 + 1.0f);
  EXPECT_GE(b->y, 40 - 1.0f);
}

TEST(InkImport, SvgFailuresChangeNothing) {
  DesignStore d = sample();
  DesignStore before = d;
  EditHistory h;
  auto none = place_imported_svg(h, d, "<svg xmlns='http://www.w3.org/2000/svg'><text>hi</text></svg>");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().error, SvgImportError::NoShapes);
  ShapeItem img = new_image_shape("img", "/tmp/pic.png", 0, 0, 10, 10);
  board(d).shapes.push_back(img);
  before = d;
  auto bad = place_imported_svg(h, d, "<rect width='3' height='3'/>");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().error, SvgImportError::ScaleFailed);
  EXPECT_EQ(bad.error().detail, "SVG has no <svg> root");
  EXPECT_EQ(d, before);
  EXPECT_TRUE(h.undo.empty());
  DesignStore empty;
  auto no_board = place_imported_svg(h, empty, "<svg><rect width='3' height='3'/></svg>");
  ASSERT_FALSE(no_board);
  EXPECT_EQ(no_board.error().error, SvgImportError::NoArtboard);
}

TEST(InkImport, ImagesKeepTheirNaturalSizeAndPastesShrinkToFit) {
  DesignStore d = sample();
  board(d).image_path = "/tmp/bg.png";
  EditHistory h;
  auto id = place_imported_image(h, d, "/tmp/photo.large.jpg", 2000, 100);
  ASSERT_TRUE(id);
  const ShapeItem& big = board(d).shapes.back();
  EXPECT_EQ(big.name, "photo.large");
  EXPECT_EQ(big.x, 0);
  EXPECT_EQ(big.y, 250);
  EXPECT_EQ(big.w, 2000);
  EXPECT_FALSE(board(d).image_path);
  EXPECT_EQ(board(d).selected_ids, std::vector<std::string>{*id});
  auto small = place_imported_image(h, d, "/tmp/icon.png", 100, 50);
  ASSERT_TRUE(small);
  EXPECT_EQ(board(d).shapes.back().x, 350);
  EXPECT_EQ(board(d).shapes.back().y, 275);
  auto pasted = place_pasted_image(h, d, "/tmp/paste.png", 1600, 300);
  ASSERT_TRUE(pasted);
  const ShapeItem& p = board(d).shapes.back();
  EXPECT_EQ(p.name, "Paste 3");
  EXPECT_EQ(p.w, 800);
  EXPECT_EQ(p.h, 150);
  auto tiny = place_pasted_image(h, d, "/tmp/paste2.png", 20, 10);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(board(d).shapes.back().w, 20);  // never enlarged
  EXPECT_EQ(h.undo.size(), 4u);
  DesignStore empty;
  EXPECT_FALSE(place_imported_image(h, empty, "/tmp/a.png", 1, 1));
}

TEST(InkCopyPlan, MarginAndScale) {
  DesignStore d = sample();
  const ArtboardItem& ab = board(d);
  ShapeItem s = new_shape("s", 0, 0, 100, 50);
  s.stroke_width = 10;
  ShapeItem neg = new_shape("n", 0, 0, 1, 1);
  neg.stroke_width = -40;
  std::vector<ShapeItem> shapes{s, neg};
  Box bounds{0, 0, 100, 50};
  CopyPlan low = plan_copy_image(shapes, bounds, ab, {800, 600}, 0.1f, 1);
  EXPECT_EQ(low.margin, 7);
  EXPECT_EQ(low.source.x, -7);
  EXPECT_EQ(low.source.w, 114);
  EXPECT_EQ(low.width, 228u);  // at least 2 pixels per unit
  CopyPlan high = plan_copy_image(shapes, bounds, ab, {800, 600}, 30, 2);
  EXPECT_EQ(high.width, 114u * 8);
  CopyPlan huge = plan_copy_image(shapes, Box{0, 0, 5000, 100}, ab, {800, 600}, 4, 1);
  EXPECT_EQ(huge.width, 4096u);
  EXPECT_LT(huge.height, 100u);
}

}  // namespace
}  // namespace wd::ink_slate
