// The InkSlate canvas driven headless through the whole panel: a Rect drawn with the tool picker
// and undone, a Shift marquee, a move that snaps onto a guide, resize and rotate handles, a guide
// pulled out of the ruler and dropped back, the delayed save that waits for the drag's end, and the
// kept shape mesh that a pan only moves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "ink_slate_fixture.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/painter.hpp"
#include "wd/mesh_cache.hpp"

namespace wd::panels::ink {
namespace {

using namespace std::chrono_literals;
using ink_slate::ShapeItem;
using ink_slate::Vec2;

// One layer, page and artboard (800 × 600) with a 40 × 40 shape "A" at (100, 100) and a 60 × 40
// shape "B" at (400, 300).
ink_slate::DesignStore board_with_two_shapes() {
  ink_slate::DesignStore store;
  ink_slate::ArtboardItem& ab = empty_sample_board(store);
  ab.shapes.push_back(named_shape("A", 100, 100, 40, 40));
  ab.shapes.push_back(named_shape("B", 400, 300, 60, 40));
  ab.selected_ids.clear();
  ab.selected_shape.reset();
  return store;
}

struct CanvasFixture : InkPanelFixture {
  explicit CanvasFixture(const ink_slate::DesignStore& design) : InkPanelFixture({.display = {1280, 1000}}) {
    body = [this] { show_ink_slate(state, runner, status); };
    load(design, 3);
  }
  ShapeItem* shape(std::string_view name) {
    for (auto& s : board().shapes)
      if (s.name == name) return &s;
    return nullptr;
  }
  void click_text(std::string_view text) {
    InkPanelFixture::click_text(text, 0, 4);
    h.frame(body);
  }
};

TEST(InkCanvas, RectDrawnWithThePickerIsOneUndoStep) {
  CanvasFixture f(board_with_two_shapes());
  ASSERT_TRUE(f.h.find_text("Canvas"));
  f.click_text("Rect");
  EXPECT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Rect);
  EXPECT_EQ(f.status, "InkSlate: Tool — Rect");
  ASSERT_TRUE(f.h.find_text("● Rect"));

  f.h.drag(f.at({200, 200}), f.at({320, 260}), f.body);
  f.h.frame(f.body);
  ShapeItem* r = f.shape("Rect 3");
  ASSERT_TRUE(r);
  // Pointer positions are whole screen points, a little over one artboard unit each here.
  EXPECT_NEAR(r->x, 200, 2.5);
  EXPECT_NEAR(r->w, 120, 2.5);
  EXPECT_NEAR(r->h, 60, 2.5);
  EXPECT_EQ(f.board().selected_ids, std::vector<std::string>{r->id});
  EXPECT_EQ(f.status, "InkSlate: Added Rect 3");
  EXPECT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Select);
  ASSERT_EQ(f.state.commands.history.undo.size(), 1u);
  ASSERT_TRUE(undo_command(f.state, f.status));
  f.h.frame(f.body);
  EXPECT_FALSE(f.shape("Rect 3"));
  EXPECT_EQ(f.board().shapes.size(), 2u);
}

TEST(InkCanvas, ShiftMarqueeAddsToTheSelectionAndClicksSelect) {
  CanvasFixture f(board_with_two_shapes());
  f.h.click(f.at({120, 120}), f.body);
  EXPECT_EQ(f.board().selected_ids, std::vector<std::string>{"id_A"});
  f.h.set_mods(false, true);
  f.h.drag(f.at({380, 280}), f.at({480, 360}), f.body);
  f.h.set_mods(false, false);
  f.h.frame(f.body);
  EXPECT_EQ(f.board().selected_ids, (std::vector<std::string>{"id_A", "id_B"}));
  EXPECT_EQ(f.status, "InkSlate: Marquee selected 2");
  EXPECT_TRUE(f.state.commands.history.undo.empty());  // selection changes make no undo step
  // Without Shift a marquee over nothing replaces the selection with nothing.
  f.h.drag(f.at({600, 100}), f.at({700, 200}), f.body);
  f.h.frame(f.body);
  EXPECT_TRUE(f.board().selected_ids.empty());
  EXPECT_EQ(f.status, "InkSlate: Marquee — nothing selected");
}

TEST(InkCanvas, MoveSnapsOntoAGuideAndLockedShapesStay) {
  ink_slate::DesignStore design = board_with_two_shapes();
  ink_slate::find_current_artboard(design)->guides.push_back({ink_slate::GuideAxis::Vertical, 300});
  design.layers[0].pages[0].artboards[0].shapes[1].locked = true;
  CanvasFixture f(design);
  // A's left edge lands 3 units short of the guide: it snaps on.
  f.h.drag(f.at({120, 120}), f.at({317, 150}), f.body, 6);
  f.h.frame(f.body);
  EXPECT_FLOAT_EQ(f.shape("A")->x, 300);
  EXPECT_NEAR(f.shape("A")->y, 130, 2.5);
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  EXPECT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::None);
  EXPECT_TRUE(f.state.canvas.snapped_guides.empty());
  // A locked shape is selected by the press but not moved.
  f.h.drag(f.at({420, 320}), f.at({500, 400}), f.body);
  f.h.frame(f.body);
  EXPECT_EQ(f.board().selected_ids, std::vector<std::string>{"id_B"});
  EXPECT_FLOAT_EQ(f.shape("B")->x, 400);
}

TEST(InkCanvas, ResizeAndRotateHandles) {
  CanvasFixture f(board_with_two_shapes());
  f.h.click(f.at({420, 320}), f.body);
  ASSERT_EQ(f.board().selected_ids, std::vector<std::string>{"id_B"});
  // Bottom-right handle with uniform scaling (the default): proportions kept.
  f.h.drag(f.at({460, 340}), f.at({520, 380}), f.body, 6);
  f.h.frame(f.body);
  EXPECT_NEAR(f.shape("B")->w / f.shape("B")->h, 1.5f, 0.01f);
  EXPECT_GT(f.shape("B")->w, 100);
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);

  f.state.canvas.show_rotate_handle = true;
  f.h.frame(f.body);
  const ShapeItem b = *f.shape("B");
  const Vec2 top{b.x + b.w / 2, b.y};
  const ImVec2 handle(f.at(top).x, f.at(top).y - 22);
  const ImVec2 centre = f.at({b.x + b.w / 2, b.y + b.h / 2});
  // Drag the handle a quarter turn clockwise about the frame's centre.
  const float reach = centre.y - handle.y;
  f.h.drag(handle, ImVec2(centre.x + reach, centre.y), f.body, 8);
  f.h.frame(f.body);
  EXPECT_NEAR(f.shape("B")->rotation, std::numbers::pi_v<float> / 2, 0.05f);
  EXPECT_EQ(f.state.commands.history.undo.size(), 2u);
}

// A drawing tool's drag that starts 10 points beside a guide draws; the guide stays where it was.
// With the Select tool the same press takes the guide.
TEST(InkCanvas, ADragBesideAGuideDrawsWithADrawingTool) {
  ink_slate::DesignStore design = board_with_two_shapes();
  ink_slate::find_current_artboard(design)->guides.push_back({ink_slate::GuideAxis::Vertical, 250});
  CanvasFixture f(design);
  const ImVec2 guide = f.at({250, 200});
  f.click_text("Rect");
  ASSERT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Rect);
  f.h.drag(ImVec2(guide.x + 10, guide.y), ImVec2(guide.x + 130, guide.y + 70), f.body, 6);
  f.h.frame(f.body);
  EXPECT_TRUE(f.shape("Rect 3")) << "no shape was drawn";
  EXPECT_FLOAT_EQ(f.board().guides[0].pos, 250) << "the guide moved";

  ASSERT_EQ(f.state.canvas.tool, ink_slate::CanvasTool::Select);
  f.h.drag(ImVec2(guide.x - 10, guide.y + 200), ImVec2(guide.x - 60, guide.y + 200), f.body, 6);
  f.h.frame(f.body);
  EXPECT_LT(f.board().guides[0].pos, 230) << "the Select tool takes the guide from 10 points";
}

TEST(InkCanvas, GuidesComeOutOfTheRulerAndGoBackIntoIt) {
  CanvasFixture f(board_with_two_shapes());
  const ink_slate::Box rect = last_canvas_layout().rect;
  const ImVec2 top_band(rect.x + 300, rect.y + 7);
  // Pulled out of the top ruler onto the artboard: a horizontal guide where it was let go.
  f.h.drag(top_band, f.at({300, 250}), f.body, 6);
  f.h.frame(f.body);
  ASSERT_EQ(f.board().guides.size(), 1u);
  EXPECT_EQ(f.board().guides[0].axis, ink_slate::GuideAxis::Horizontal);
  EXPECT_NEAR(f.board().guides[0].pos, 250, 2.5);
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  // Another one pulled out and let go still over the ruler: no guide and no undo step.
  f.h.drag(ImVec2(top_band.x + 40, top_band.y), ImVec2(top_band.x + 60, rect.y + 10), f.body, 4);
  f.h.frame(f.body);
  ASSERT_EQ(f.board().guides.size(), 1u);
  EXPECT_NEAR(f.board().guides[0].pos, 250, 2.5);
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  // The existing guide dragged onto the left ruler goes too.
  f.h.drag(f.at({300, 250}), ImVec2(rect.x + 6, f.at({300, 250}).y), f.body, 6);
  f.h.frame(f.body);
  EXPECT_TRUE(f.board().guides.empty());
  EXPECT_EQ(f.state.commands.history.undo.size(), 2u);
}

TEST(InkCanvas, EdgeButtonsAddATileOnPressAndReleaseOfTheSameSide) {
  CanvasFixture f(board_with_two_shapes());
  // Zoomed out so that every edge button lies well inside the canvas, clear of the rulers.
  f.state.canvas.zoom = 0.5f;
  f.h.frames(2, f.body);
  const Vec2 o = last_canvas_view().origin;
  const float scale = last_canvas_view().scale;
  const ImVec2 left(o.x - 18, o.y + 300 * scale);
  const ImVec2 top(o.x + 400 * scale, o.y - 18);
  // Pressed on the left button and let go on the top one: nothing.
  f.h.move_mouse(left);
  f.h.frame(f.body);
  f.h.mouse_down();
  f.h.frame(f.body);
  f.h.move_mouse(top);
  f.h.frame(f.body);
  f.h.mouse_up();
  f.h.frame(f.body);
  EXPECT_EQ(f.board().cols, 1u);
  EXPECT_EQ(f.board().rows, 1u);
  EXPECT_TRUE(f.state.commands.history.undo.empty());
  // A click on the left button adds a column there: the shapes keep their place on the content.
  f.h.click(left, f.body);
  f.h.frame(f.body);
  EXPECT_EQ(f.board().cols, 2u);
  EXPECT_FLOAT_EQ(f.board().width, 1600);
  EXPECT_FLOAT_EQ(f.shape("A")->x, 900);
  EXPECT_EQ(f.state.commands.history.undo.size(), 1u);
  EXPECT_NE(f.status.find("InkSlate: "), std::string::npos);
  EXPECT_NE(f.status.find("1600×600"), std::string::npos);
  // With the Tick tool active the buttons are gone: a click there adds nothing.
  f.state.canvas.tool = ink_slate::CanvasTool::Tick;
  const Vec2 o2 = last_canvas_view().origin;
  const float s2 = last_canvas_view().scale;
  f.h.click(ImVec2(o2.x - 18, o2.y + 300 * s2), f.body);
  f.h.frame(f.body);
  EXPECT_EQ(f.board().cols, 2u);
}

TEST(InkCanvas, NoSaveDuringADragAndOneAfterTheDelay) {
  CanvasFixture f(board_with_two_shapes());
  const auto saved_before = f.on_disk();
  f.h.move_mouse(f.at({120, 120}));
  f.h.frame(f.body);
  f.h.mouse_down();
  f.h.frame(f.body);
  for (int i = 1; i <= 8; ++i) {
    f.h.move_mouse(f.at({120.0f + 20 * i, 120}));
    f.h.frame(f.body);
    std::this_thread::sleep_for(60ms);
  }
  ASSERT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::Move);
  EXPECT_NEAR(f.shape("A")->x, 260, 2.5);
  const float moved_x = f.shape("A")->x;
  // Half a second of dragging: the file still holds the old place.
  EXPECT_EQ(f.on_disk(), saved_before);
  f.h.mouse_up();
  f.h.frame(f.body);
  EXPECT_EQ(f.state.canvas.drag_mode, ink_slate::DragMode::None);
  f.h.frame(f.body);
  f.runner.wait_idle();
  EXPECT_EQ(f.on_disk(), saved_before);  // not at once either
  EXPECT_TRUE(f.h.frames_until(
      f.body,
      [&] {
        const auto disk = f.on_disk();
        const auto* ab = ink_slate::find_current_artboard(disk);
        return ab && !ab->shapes.empty() && ab->shapes[0].x == moved_x;
      },
      std::chrono::minutes(2), 20ms));
}

// Whether vertices of this colour were written on the canvas into the last frame's draw lists
// themselves (meshes kept on the GPU and drawn by a callback do not count).
bool wrote_colour_on_canvas(ImU32 colour) {
  const ink_slate::Box r = last_canvas_layout().rect;
  const ImRect canvas(r.x, r.y, r.x + r.w, r.y + r.h);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == colour && canvas.Contains(v.pos)) return true;
  return false;
}

// A pan draws the kept canvas mesh moved, painting no shape again; a change of a shape, the zoom
// or the selection paints the mesh again once, and the next frame draws it as kept.
TEST(InkCanvas, PanDrawsTheKeptMeshAndChangesPaintItAgain) {
  ink_slate::DesignStore design = board_with_two_shapes();
  for (auto& s : ink_slate::find_current_artboard(design)->shapes) s.fill_rgba = {250, 40, 40, 255};
  CanvasFixture f(design);
  const ImU32 red = IM_COL32(250, 40, 40, 255);
  auto a_on_screen = [&] { return ImRect(f.at({100, 100}), f.at({140, 140})); };
  const ImRect before = a_on_screen();
  std::size_t builds = canvas_mesh_builds();
  std::size_t shape_builds = mesh_builds();
  f.state.canvas.pan = {f.state.canvas.pan.x + 300, f.state.canvas.pan.y};
  f.h.frame(f.body);
  const ImRect after = a_on_screen();
  ASSERT_GT(after.Min.x, before.Max.x) << "the pan moved the shape clear of where it was";
  EXPECT_EQ(canvas_mesh_builds(), builds);
  EXPECT_EQ(mesh_builds(), shape_builds);
  EXPECT_FALSE(wrote_colour_on_canvas(red)) << "no shape vertices written while panning";
  EXPECT_TRUE(f.h.drew_colour(red, after));
  EXPECT_FALSE(f.h.drew_colour(red, before));

  struct Change {
    const char* what;
    std::function<void(CanvasFixture&)> apply;
    ImU32 shown;  // a colour the frame after the change shows inside shape A
  };
  const Change changes[] = {
      {"one shape's fill", [](CanvasFixture& c) { c.shape("A")->fill_rgba = {40, 250, 40, 255}; },
       IM_COL32(40, 250, 40, 255)},
      {"another shape moved", [](CanvasFixture& c) { c.shape("B")->x += 10; }, IM_COL32(40, 250, 40, 255)},
      {"the zoom", [](CanvasFixture& c) { c.state.canvas.zoom *= 1.5f; }, IM_COL32(40, 250, 40, 255)},
      {"the selection",
       [](CanvasFixture& c) {
         c.board().selected_ids = {"id_A"};
         c.board().selected_shape = "id_A";
       },
       IM_COL32(40, 250, 40, 255)},
  };
  for (const Change& c : changes) {
    builds = canvas_mesh_builds();
    c.apply(f);
    f.h.frame(f.body);
    EXPECT_EQ(canvas_mesh_builds(), builds + 1) << c.what;
    EXPECT_TRUE(f.h.drew_colour(c.shown, a_on_screen())) << c.what;
    f.h.frame(f.body);
    EXPECT_EQ(canvas_mesh_builds(), builds + 1) << c.what << ": the next frame keeps it";
  }
}


// Panned far in any direction, nothing of the artboard (its board, its shapes, the kept mesh drawn
// through the callback) is drawn outside the canvas rectangle: not over the import row above it,
// not over the pane's frame beside and below it.
TEST(InkCanvas, APannedArtboardStaysInsideTheCanvas) {
  ink_slate::DesignStore design = board_with_two_shapes();
  ink_slate::ArtboardItem& ab = *ink_slate::find_current_artboard(design);
  ab.bg_rgba = {201, 13, 77, 255};
  for (auto& s : ab.shapes) s.fill_rgba = {13, 201, 77, 255};
  ab.shapes.push_back(named_shape("Wide", -400, -300, 1600, 1200));
  ab.shapes.back().fill_rgba = {13, 201, 77, 255};
  CanvasFixture f(design);
  const ImU32 board = IM_COL32(201, 13, 77, 255), fill = IM_COL32(13, 201, 77, 255);
  for (Vec2 pan : {Vec2{-700, -600}, Vec2{900, 800}, Vec2{-900, 700}, Vec2{800, -700}, Vec2{0, 0}}) {
    f.state.canvas.pan = pan;
    f.state.canvas.zoom = 2;
    f.h.frames(2, f.body);
    const ink_slate::Box r = last_canvas_layout().rect;
    ImRect canvas(r.x, r.y, r.x + r.w, r.y + r.h);
    canvas.Expand(0.5f);
    // A command drawing over the canvas must be clipped to it; other panels' small thumbnails
    // (clipped wholly outside the canvas) are not the canvas's painting.
    auto inside = [&](const ImVec4& clip) {
      const ImRect c(clip.x, clip.y, clip.z, clip.w);
      return canvas.Contains(c) || !canvas.Overlaps(c);
    };
    std::size_t board_cmds = 0, meshes = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_TRUE(data);
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (auto m = wd::mesh::drawn_mesh(cmd)) {
          ++meshes;
          EXPECT_TRUE(inside(cmd.ClipRect)) << "kept mesh at pan " << pan.x << "," << pan.y;
          continue;
        }
        if (cmd.UserCallback) continue;
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
          const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]];
          if (v.col != board && v.col != fill) continue;
          board_cmds += v.col == board;
          EXPECT_TRUE(inside(cmd.ClipRect)) << "drawn with clip " << cmd.ClipRect.x << "," << cmd.ClipRect.y << " "
                                            << cmd.ClipRect.z << "," << cmd.ClipRect.w << " at pan " << pan.x << ","
                                            << pan.y;
          break;
        }
      }
    }
    EXPECT_GT(board_cmds + meshes, 0u) << "the artboard shows somewhere at pan " << pan.x << "," << pan.y;
  }
}

// A save that fails (a folder stands where the design file goes, as a full disk refuses it) is
// tried again at the next edit once the way is free: the file then holds every shape drawn since.
TEST(InkCanvas, AFailedSaveIsTriedAgainAtTheNextDrawnShape) {
  CanvasFixture f(board_with_two_shapes());
  const auto file = f.home.data() / ink_slate::kDesignFileName;
  auto draw_rect = [&](Vec2 from, Vec2 to) {
    f.click_text("Rect");
    f.h.drag(f.at(from), f.at(to), f.body);
    f.h.frame(f.body);
  };
  auto shapes_on_disk = [&] {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::size_t{0};
    ink_slate::DesignStore disk = f.on_disk();
    const ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(disk);
    return ab ? ab->shapes.size() : std::size_t{0};
  };
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "in_the_way");
  draw_rect({200, 200}, {320, 260});
  ASSERT_TRUE(f.shape("Rect 3"));
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.state.save_failed; }, std::chrono::minutes(2)));
  EXPECT_NE(f.status.find(file.string()), std::string::npos) << f.status;

  std::filesystem::remove_all(file);  // the space is free again
  f.h.frames(3, f.body);
  EXPECT_FALSE(std::filesystem::exists(file));  // no retry without an edit
  draw_rect({500, 100}, {560, 160});
  ASSERT_TRUE(f.shape("Rect 4"));
  EXPECT_EQ(f.status, "InkSlate: Added Rect 4");
  EXPECT_TRUE(f.h.frames_until(f.body, [&] { return shapes_on_disk() == 4; }, std::chrono::minutes(2)));
  EXPECT_FALSE(f.state.save_failed);
}

}  // namespace
}  // namespace wd::panels::ink
