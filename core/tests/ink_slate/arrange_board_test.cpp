// Current-artboard edits: click selection, the tile grid, Fit, the press classifier, image
// sizes, and the area filter's matches and actions.
#include "ink_slate/arrange_board.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <stb/stb_image_write.h>

#include "ink_edit_fixture.hpp"
#include "ink_slate/area_filter.hpp"
#include "ink_slate/clipboard_pictures.hpp"
#include "ink_test_files.hpp"

namespace wd::ink_slate {
namespace {

using testing::EditBench;

TEST(InkBoardEdits, ClickSelectionSkipsHiddenShapesAndToggles) {
  EditBench b;
  // Shapes added later lie on top, so the hidden one covers the locked one at the same spot.
  b.add("Locked", 0, 0, 50, 50).locked = true;
  b.add("Hidden", 0, 0, 50, 50).visible = false;
  ASSERT_TRUE(click_select_at(b.design, {10, 10}, false));
  EXPECT_EQ(b.board().selected_shape, "id_Locked");  // hidden on top is passed over, locked is hit
  b.add("Other", 100, 0, 10, 10);
  click_select_at(b.design, {105, 5}, true);
  EXPECT_EQ(b.board().selected_ids, (std::vector<std::string>{"id_Locked", "id_Other"}));
  // The second toggle on the same spot takes the shape out again. Once both are out, the single
  // selected_shape must be empty as well as the list.
  click_select_at(b.design, {105, 5}, true);
  click_select_at(b.design, {10, 10}, true);
  EXPECT_TRUE(b.board().selected_ids.empty());
  EXPECT_FALSE(b.board().selected_shape);
  // Selects something first, so that the click on empty canvas has a selection to clear.
  click_select_at(b.design, {10, 10}, false);
  click_select_at(b.design, {700, 500}, true);  // empty canvas clears even with the toggle
  EXPECT_FALSE(b.board().selected_shape);
}

TEST(InkBoardEdits, TileGridGrowsShrinksAndDropsShapesOutside) {
  struct Case {
    bool remove;
    std::uint8_t side;
    // Where "In" ends up. It starts at x = 10, and a tile added on the left moves the content by
    // one tile, 10 + 800 = 810, while tiles on the other sides leave it in place.
    float want_x;
    // Counts the shapes left besides "In", hence the + 1 in the check. In the removal case the
    // board is already a single tile: it stays 1×1, and even the parked shape is kept.
    std::size_t want_shapes;
    const char* want_status;
  } cases[] = {
      {false, 0, 810, 1, "InkSlate: Added left tile → 1600×600 · 2×1 tiles · 1 shape(s) outside removed"},
      {false, 1, 10, 1, "InkSlate: Added right tile → 1600×600 · 2×1 tiles · 1 shape(s) outside removed"},
      {false, 3, 10, 1, "InkSlate: Added bottom tile → 800×1200 · 1×2 tiles · 1 shape(s) outside removed"},
      {true, 0, 10, 2, "InkSlate: Removed left tile → 800×600 · 1×1 tiles"},
  };
  for (const auto& c : cases) {
    EditBench b;
    b.add("In", 10, 10, 20, 20);
    b.add("Edge", 790, 100, 40, 40);  // overlaps the right edge: stays
    // Lies outside the board even after a tile is added, so growing the grid drops it.
    b.add("Parked", 2000, 2000, 10, 10);
    b.board().unit_w = 0;  // repaired to 800
    b.board().selected_ids.clear();
    auto r = resize_tile_grid(b.design, c.remove, c.side, AppLocale::En);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.want_status);
    EXPECT_FLOAT_EQ(b.shape("In").x, c.want_x);
    EXPECT_EQ(b.board().shapes.size(), c.want_shapes + 1) << r->status;
  }
  EditBench none;
  // A selected layer that does not exist leaves no artboard to work on, so the edit returns
  // nothing.
  none.design.store.selected_layer = "gone";
  EXPECT_FALSE(resize_tile_grid(none.design, false, 0, AppLocale::En));
}

TEST(InkBoardEdits, FitZoomsToTheSelectionWithinLimits) {
  struct Case {
    float w;
    float want_zoom;
    int want_key;
  } cases[] = {{100, 5.16f, 1115}, {0.2f, 16, 1115}, {100000, 0.15f, 1115}};
  // At zoom 5.16 the 100-unit shape takes up 516 of the view's 600 points of height, the tighter
  // side. The tiny shape stops at the upper limit of 16 and the huge one at the lower limit of
  // 0.15.
  for (const auto& c : cases) {
    EditBench b;
    b.add("S", 100, 100, c.w, c.w);
    b.select({"S"});
    b.canvas.view_size = {800, 600};
    const TextKey k = zoom_to_selection(b.canvas, b.design);
    EXPECT_EQ(int(k), c.want_key);
    EXPECT_NEAR(b.canvas.zoom, c.want_zoom, 1e-3) << c.w;
  }
  EditBench b;
  b.add("S", 0, 0, 100, 100);
  b.select({"S"});
  b.canvas.view_size = {800, 600};
  zoom_to_selection(b.canvas, b.design);
  // The selection's centre (50, 50) comes to the middle of the view.
  EXPECT_NEAR(b.canvas.pan.x, 1.0f * b.canvas.zoom * (400 - 50), 1e-2);
  // A view 7 points wide has no room to fit anything into. Zoom and pan go back to their start
  // values and the caller gets a different message key.
  b.canvas.view_size = {7, 600};
  EXPECT_EQ(int(zoom_to_selection(b.canvas, b.design)), 1114);
  EXPECT_EQ(b.canvas.zoom, 1);
  EXPECT_EQ(b.canvas.pan, (Vec2{0, 0}));
}

// A phone photo held upright and stored sideways (Exif orientation 6) is imported as tall as it
// is shown, whether it comes from a file or as bytes (a paste).
TEST(InkBoardEdits, ASidewaysPhonePhotoComesInUpright) {
  std::vector<unsigned char> px(64 * 48 * 4, 200);
  std::string jpeg;
  stbi_write_jpg_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), std::size_t(size)); },
                         &jpeg, 64, 48, 4, px.data(), 90);
  ASSERT_GT(jpeg.size(), 2u);
  // The length is passed explicitly because the block has zero bytes in it; without it the string
  // would end after "Exif".
  const std::string exif = std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
  // The Exif segment goes right after the two-byte start marker of the JPEG. Its length field
  // includes its own two bytes, so it says 34 for the 32 bytes of content.
  const std::string photo = jpeg.substr(0, 2) + "\xFF\xE1" + char(0) + char(exif.size() + 2) + exif + jpeg.substr(2);
  const auto file = std::filesystem::temp_directory_path() / ("wd_phone_" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(file, std::ios::binary) << photo;
  // The stored picture is 64×48. Orientation 6 means a quarter turn, so width and height change
  // places.
  EXPECT_EQ(read_image_file(file.string()), (Vec2{48, 64}));
  auto pasted = decode_image_bytes(photo);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->width, 48u);
  EXPECT_EQ(pasted->height, 64u);
  std::filesystem::remove(file);
}

TEST(InkBoardEdits, PressBoxesAndImageSizes) {
  // The first point is in all three boxes and gives 2, so the third box beats the first. A point
  // in the first box gives 1, one in the second alone gives 0, even on its edge, and one outside
  // them all gives 2 again.
  const std::array<float, 4> a{0, 0, 10, 10}, bb{0, 0, 100, 100}, c{5, 5, 20, 20};
  EXPECT_EQ(classify_press_boxes(a, bb, c, {5, 5}), 2);     // C wins, edge inside
  EXPECT_EQ(classify_press_boxes(a, bb, c, {1, 1}), 1);
  EXPECT_EQ(classify_press_boxes(a, bb, c, {100, 50}), 0);
  EXPECT_EQ(classify_press_boxes(a, bb, c, {101, 50}), 2);
  EXPECT_FALSE(hover_tint_color(0));
  EXPECT_EQ(hover_tint_color(2), (Rgba{210, 95, 85, 22}));

  const char* icon = "/usr/share/icons/hicolor/48x48/apps";
  std::optional<std::string> png;
  // The icon folder depends on the system, so this check is left out where it does not exist.
  if (std::filesystem::exists(icon))
    for (const auto& e : std::filesystem::directory_iterator(icon))
      if (e.path().extension() == ".png") png = e.path().string();
  if (png) {
    EXPECT_EQ(read_image_file(*png), (Vec2{48, 48})) << *png;
  }
  // A readable file that is not a picture gives nothing, the same as a file that is not there.
  EXPECT_FALSE(read_image_file("/etc/hostname"));
  EXPECT_FALSE(read_image_file("/no/such/file.png"));
}

// An older design's artboard picture becomes an image shape once: centred at its pixel size and
// selected; a file some shape already shows adds nothing; a missing file only loses the field.
TEST(InkBoardEdits, BoardPicturesBecomeImageShapes) {
  testing::ScratchDir dir;
  const std::string png = (dir / "logo.png").string();
  testing::write_png(png, RgbaImage(200, 100));
  EditBench b;
  b.add("Other", 0, 0, 10, 10);
  b.board().image_path = png;
  // Reset so that the flag seen after the call was set by the call and not by the setup above.
  b.design.dirty = false;
  ASSERT_TRUE(adopt_board_images(b.design));
  EXPECT_TRUE(b.design.dirty);
  EXPECT_FALSE(b.board().image_path);
  ASSERT_EQ(b.board().shapes.size(), 2u);
  const ShapeItem& img = b.board().shapes.back();
  EXPECT_EQ(img.kind, ShapeKind::Image);
  EXPECT_EQ(img.name, "logo.png");
  EXPECT_EQ(img.image_path, png);
  // The picture keeps its pixel size and is centred; on an 800×600 board its corner is at (300,
  // 250).
  EXPECT_EQ((Box{img.x, img.y, img.w, img.h}),
            (Box{(b.board().width - 200) / 2, (b.board().height - 100) / 2, 200, 100}));
  EXPECT_EQ(b.board().selected_ids, std::vector<std::string>{img.id});

  // Once taken, nothing more happens; the same file named again adds no second shape.
  b.design.dirty = false;
  EXPECT_FALSE(adopt_board_images(b.design));
  EXPECT_FALSE(b.design.dirty);
  b.board().image_path = png;
  // True means that the design changed, not that a shape was added: clearing the field is a change
  // worth saving.
  EXPECT_TRUE(adopt_board_images(b.design));
  EXPECT_EQ(b.board().shapes.size(), 2u);

  // A missing file: the field goes, no shape, the design is marked changed.
  b.board().image_path = (dir / "gone.png").string();
  b.design.dirty = false;
  EXPECT_TRUE(adopt_board_images(b.design));
  EXPECT_FALSE(b.board().image_path);
  EXPECT_EQ(b.board().shapes.size(), 2u);
  EXPECT_TRUE(b.design.dirty);
}

TEST(InkAreaFilter, MatchesWithinLimitsAndActsOnEveryHit) {
  // A square polygon has the area side × side, so a side of sqrt(99) gives an area of 99.
  auto poly = [](float side) { return new_polygon_shape("p", {{0, 0}, {side, 0}, {side, side}, {0, side}}); };
  AreaFilter f;
  EXPECT_TRUE(area_filter_matches(f, poly(std::sqrt(99.f))));
  EXPECT_FALSE(area_filter_matches(f, new_shape("r", 0, 0, 2, 5)));  // polygons only
  // The upper limit is 100 with a little slack: 100.04 still passes and 100.06 does not. The lower
  // limit of 50 below has the same kind of slack, taking 49.96 and refusing 49.9.
  EXPECT_TRUE(area_filter_matches(f, poly(std::sqrt(100.04f))));
  EXPECT_FALSE(area_filter_matches(f, poly(std::sqrt(100.06f))));
  f.min_on = true, f.min = 50;
  EXPECT_TRUE(area_filter_matches(f, poly(std::sqrt(49.96f))));
  EXPECT_FALSE(area_filter_matches(f, poly(std::sqrt(49.9f))));
  f.max = 0;
  EXPECT_FALSE(area_filter_matches(f, poly(1)));

  EditBench b;
  for (const char* n : {"a", "big", "c"}) {
    // Areas are 25 for "a" and "c" and 2500 for "big", which is over the limit.
    ShapeItem s = poly(std::string(n) == "big" ? 50 : 5);
    s.id = std::string("id_") + n, s.name = n;
    b.board().shapes.push_back(s);
  }
  // A hidden shape still counts as a match: it is selected and deleted along with the visible one.
  b.shape("c").visible = false;
  b.select({"big"});
  AreaFilter on;
  EXPECT_TRUE(select_area_matches(b.ctx, on));
  EXPECT_EQ(b.board().selected_ids, (std::vector<std::string>{"id_a", "id_c"}));
  EXPECT_EQ(b.status, "InkSlate: Selected 2 by area filter");
  // Selecting leaves no undo step, so the single undo further down takes back the deletion.
  EXPECT_TRUE(b.history.undo.empty());
  EXPECT_TRUE(delete_area_matches(b.ctx, on));
  EXPECT_EQ(b.order(), "big");
  EXPECT_TRUE(b.board().selected_ids.empty());
  EXPECT_EQ(b.status, "InkSlate: Deleted 2/2 shape(s) by area filter");
  EXPECT_FALSE(delete_area_matches(b.ctx, on));
  EXPECT_EQ(b.status, "InkSlate: No shapes match area filter");
  ASSERT_TRUE(undo(b.history, b.design.store));
  // The deleted shapes return to their old places around "big", not to the end of the list.
  EXPECT_EQ(b.order(), "abigc");
}

}  // namespace
}  // namespace wd::ink_slate

namespace wd::ink_slate {
namespace {

TEST(InkCanvasText, EditorFieldFollowsTheZoom) {
  ShapeItem badge = new_step_badge("Step 1", 100, 100, 40, 1);
  badge.label_size = 12;
  // With no alpha the stroke cannot colour the text, so the layout has to choose a colour.
  badge.stroke_rgba = {0, 0, 0, 0};
  // 40 units at zoom 0.5 is 20 points: too small, nothing drawn; at zoom 1 it shows.
  EXPECT_FALSE(text_edit_layout(badge, {0, 0}, 0.5f).shown);
  const TextEditLayout at1 = text_edit_layout(badge, {10, 20}, 1);
  EXPECT_TRUE(at1.shown);
  EXPECT_EQ(at1.box, (Box{110, 120, 40, 40}));
  EXPECT_EQ(at1.colour, (Rgba{224, 228, 234, 255}));  // a transparent stroke gives the light text
  EXPECT_FLOAT_EQ(at1.field.x, 110 + 7.2f);
  EXPECT_EQ(at1.rows, 2);
  // Zoom would scale the label size of 12 to 1.2 here and to 600 at zoom 50. The results 10 and
  // 432 are the bounds it is held to.
  EXPECT_EQ(text_edit_layout(badge, {}, 0.1f).font_size, 10);
  EXPECT_EQ(text_edit_layout(badge, {}, 50).font_size, 432);
  // 1,976 / 518 is about 3.8, and a row that does not fit whole is not counted.
  EXPECT_EQ(text_edit_layout(badge, {}, 50).rows, 3);  // a 1,976-point field, 518 points a row
}

TEST(InkCanvasText, CopyCaptureCutsTheSelectionToTheCanvas) {
  EditBench b;
  b.add("S", 100, 100, 50, 50).stroke_width = 4;
  b.select({"S"});
  b.canvas.copy_requested = true;
  const Box canvas{0, 0, 300, 400};
  ASSERT_TRUE(begin_copy_capture(b.canvas, b.design, {0, 0}, 2, canvas, b.status, AppLocale::En));
  // Bounds 100..150 grown by 2 + 0.5 units, times 2, cut to the canvas.
  ASSERT_TRUE(b.canvas.capture_rect);
  // The left and top edges are (100 - 2.5) × 2 = 195. The right edge, 152.5 × 2 = 305, is cut to
  // the canvas width of 300, leaving 105; the bottom at 305 fits, leaving 110.
  EXPECT_EQ(*b.canvas.capture_rect, (Box{195, 195, 105, 110}));
  b.canvas.capture_rect.reset();
  // This canvas ends at 90, before the grown bounds begin at 97.5, so nothing is left to capture.
  EXPECT_FALSE(begin_copy_capture(b.canvas, b.design, {0, 0}, 1, Box{0, 0, 90, 90}, b.status, AppLocale::En));
  EXPECT_EQ(b.status, "InkSlate: Selection has no bounds");
  // The request is dropped on failure as well, or the same copy would be tried again and again.
  EXPECT_FALSE(b.canvas.copy_requested);
  b.select({});
  b.canvas.copy_requested = true;
  EXPECT_FALSE(begin_copy_capture(b.canvas, b.design, {0, 0}, 1, canvas, b.status, AppLocale::En));
  EXPECT_EQ(b.status, "InkSlate: Select a shape to copy");
  EXPECT_FALSE(b.canvas.copy_requested);
}

}  // namespace
}  // namespace wd::ink_slate
