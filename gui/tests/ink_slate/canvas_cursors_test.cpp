// The canvas's pointer cursors: our own images for what GLFW 3.3 lacks (their figures point the
// right way), and the cursor each canvas hover or gesture asks for in its frame.
#include <gtest/gtest.h>

#include "ink_slate_fixture.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "wd/cursors.hpp"

namespace wd::panels::ink {
namespace {

using cursors::Cursor;

// Whether the image's pixel at (x, y) belongs to the white figure.
bool white(const cursors::Image& img, int x, int y) {
  const std::uint8_t* p = &img.rgba[std::size_t(y * img.width + x) * 4];
  return p[0] == 255 && p[3] == 255;
}

TEST(InkCursors, OwnImagesShowTheirDirection) {
  for (Cursor c : {Cursor::Arrow, Cursor::Hand, Cursor::ResizeEW, Cursor::ResizeNS}) {
    EXPECT_FALSE(cursors::own_image(c));
    EXPECT_TRUE(cursors::image(c).rgba.empty());
  }
  std::vector<std::vector<std::uint8_t>> seen;
  for (Cursor c : {Cursor::ResizeNWSE, Cursor::ResizeNESW, Cursor::Move, Cursor::Rotate, Cursor::NotAllowed,
                   Cursor::Grab, Cursor::Grabbing}) {
    const cursors::Image img = cursors::image(c);
    ASSERT_TRUE(cursors::own_image(c));
    ASSERT_EQ(img.rgba.size(), std::size_t(img.width * img.height * 4));
    EXPECT_EQ(img.hot_x, img.width / 2);
    EXPECT_EQ(img.hot_y, img.height / 2);
    // Each one a figure of its own with a black outline and a see-through background.
    int figure = 0, outline = 0, clear = 0;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      if (img.rgba[i + 3] == 0) ++clear;
      else if (img.rgba[i] == 255) ++figure;
      else ++outline;
    }
    EXPECT_GT(figure, 20);
    EXPECT_GT(outline, 20);
    EXPECT_GT(clear, 200);
    for (const auto& other : seen) EXPECT_NE(other, img.rgba);
    seen.push_back(img.rgba);
  }
  // The diagonals reach into opposite corners.
  const cursors::Image nwse = cursors::image(Cursor::ResizeNWSE), nesw = cursors::image(Cursor::ResizeNESW);
  EXPECT_TRUE(white(nwse, 6, 6) && white(nwse, 17, 17));
  EXPECT_FALSE(white(nwse, 17, 6) || white(nwse, 6, 17));
  EXPECT_TRUE(white(nesw, 17, 6) && white(nesw, 6, 17));
  EXPECT_FALSE(white(nesw, 6, 6) || white(nesw, 17, 17));
  // The move cursor points all four ways; the not-allowed circle is hollow beside its bar.
  const cursors::Image move = cursors::image(Cursor::Move), no = cursors::image(Cursor::NotAllowed);
  EXPECT_TRUE(white(move, 12, 3) && white(move, 12, 20) && white(move, 3, 12) && white(move, 20, 12));
  EXPECT_TRUE(white(no, 12, 4) && white(no, 12, 12));
  EXPECT_FALSE(white(no, 15, 8));
}

// One 800 × 600 artboard with the shape "B" (200 × 150 at (300, 200)) selected.
struct CursorFixture : InkPanelFixture {
  CursorFixture() : InkPanelFixture({.display = {1280, 1000}, .english = false}) {
    body = [this] { show_ink_slate(state, runner, status); };
    ink_slate::DesignStore store;
    ink_slate::ArtboardItem& ab = empty_sample_board(store);
    ab.shapes.push_back(named_shape("B", 300, 200, 200, 150));
    ink_slate::select_single(ab, std::string("id_B"));
    load(store, 3);
  }
  std::optional<Cursor> hover(ImVec2 pos) {
    h.move_mouse(pos);
    h.frames(2, body);
    return cursors::requested();
  }
};

TEST(InkCursors, CanvasAsksForTheCursorOfWhatIsUnderThePointer) {
  CursorFixture f;
  // The resize handles by their direction, clockwise from the top left.
  const struct {
    ink_slate::Vec2 at;
    Cursor cursor;
  } handles[] = {
      {{300, 200}, Cursor::ResizeNWSE}, {{400, 200}, Cursor::ResizeNS}, {{500, 200}, Cursor::ResizeNESW},
      {{500, 275}, Cursor::ResizeEW},   {{500, 350}, Cursor::ResizeNWSE}, {{300, 350}, Cursor::ResizeNESW},
  };
  for (const auto& hc : handles) EXPECT_EQ(f.hover(f.at(hc.at)), hc.cursor) << hc.at.x << ", " << hc.at.y;
  // Empty artboard: nothing asked for, and an earlier frame's request does not linger.
  EXPECT_EQ(f.hover(f.at({100, 100})), std::nullopt);
  // The rotate handle, 22 points above the frame's top centre.
  f.state.canvas.show_rotate_handle = true;
  f.h.frame(f.body);
  const ImVec2 top = f.at({400, 200});
  EXPECT_EQ(f.hover(ImVec2(top.x, top.y - 22)), Cursor::Rotate);
  // Moving the shape shows the move cursor while the drag runs.
  f.h.move_mouse(f.at({400, 275}));
  f.h.frame(f.body);
  f.h.mouse_down();
  f.h.frame(f.body);
  for (int i = 1; i <= 4; ++i) {
    f.h.move_mouse(f.at({400.0f + 8 * i, 275.0f + 3 * i}));
    f.h.frame(f.body);
  }
  ASSERT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::Move);
  EXPECT_EQ(cursors::requested(), Cursor::Move);
  f.h.mouse_up();
  f.h.frames(2, f.body);
}

TEST(InkCursors, AGuideHeldOverTheRulerShowsNotAllowed) {
  CursorFixture f;
  const ink_slate::Box rect = last_canvas_layout().rect;
  // Over the top ruler: the vertical-resize cursor of a guide to pull out.
  EXPECT_EQ(f.hover(ImVec2(rect.x + 300, rect.y + 7)), Cursor::ResizeNS);
  // A vertical guide pulled out of the left ruler: the horizontal-resize cursor over it.
  f.h.drag(ImVec2(rect.x + 7, rect.y + 300), f.at({150, 100}), f.body, 6);
  f.h.frame(f.body);
  ASSERT_EQ(f.board().guides.size(), 1u);
  EXPECT_EQ(f.hover(f.at({150, 120})), Cursor::ResizeEW);
  // Grabbed again and held over the ruler, where letting go removes it.
  f.h.mouse_down();
  f.h.frame(f.body);
  for (float x : {100.0f, 50.0f, 0.0f}) {
    f.h.move_mouse(f.at({x, 120}));
    f.h.frame(f.body);
  }
  f.h.move_mouse(ImVec2(rect.x + 6, f.at({0, 120}).y));
  f.h.frames(2, f.body);
  EXPECT_EQ(cursors::requested(), Cursor::NotAllowed);
  f.h.mouse_up();
  f.h.frames(2, f.body);
}

}  // namespace
}  // namespace wd::panels::ink
