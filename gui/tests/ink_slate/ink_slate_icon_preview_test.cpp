// The icon preview headless: the sharper raster that follows a zoomed view after 140 ms (and only
// when it adds enough pixels), the frame, corner and padding rows, and the background colour's
// hex text.
#include "panels/ink_slate/icon_preview.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <thread>

#include "ink_slate_fixture.hpp"
#include "support/thread_time.hpp"
#include "id_memory.hpp"
#include "panels/ink_slate/paint_primitives.hpp"
#include "panels/workspace/pane_frame.hpp"

namespace wd::panels::ink {
namespace {

using namespace std::chrono_literals;
using test::GuiHarness;

struct PreviewFixture : InkPanelFixture {
  PreviewFixture() : InkPanelFixture({.textures = true}) {
    body = [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(340, 880));
      ImGui::Begin("preview", nullptr, ImGuiWindowFlags_NoDecoration);
      show_icon_preview(state, services, status);
      ImGui::End();
    };
    ink_slate::DesignStore d;
    ink_slate::build_sample_design(d);
    auto& ab = *ink_slate::find_current_artboard(d);
    ab.shapes = {ink_slate::new_shape("sq", 0, 10, 100, 100)};
    ab.selected_shape = ab.shapes[0].id;
    show(std::move(d));
  }
  // Frames for about `time`, as a user would leave the preview alone.
  void wait(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      h.frame(body);
      std::this_thread::sleep_for(10ms);
    }
  }
  IconPreviewState& icon() { return state.commands.icon; }
};

TEST(InkSlateIconPreview, RasterSizes) {
  struct Case {
    ImVec2 box;
    float ppp, zoom;
    float quick, full;
    bool refine;
  } cases[] = {
      {{320, 320}, 1, 1, 640, 320, false},  {{320, 320}, 1, 3, 640, 960, true},
      {{320, 320}, 1, 1.2f, 640, 384, false}, {{320, 320}, 2, 8, 640, 1536, true},
      {{320, 320}, 0.5f, 1, 640, 320, false}, {{20, 20}, 1, 4, 64, 80, false},
  };
  for (const auto& c : cases) {
    const IconRasterSizes r = icon_raster_sizes(c.box, c.ppp, c.zoom);
    EXPECT_EQ(r.quick.x, c.quick) << c.zoom;
    EXPECT_EQ(r.full.x, c.full) << c.zoom;
    EXPECT_EQ(r.refine, c.refine) << c.zoom;
  }
}

TEST(InkSlateIconPreview, ZoomedViewGetsASharperRasterAfterAPause) {
  PreviewFixture f;
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.uploader.created.size() >= 1; }));
  ASSERT_EQ(f.uploader.created.size(), 1u);
  EXPECT_EQ(f.uploader.created[0], (std::pair<int, int>{640, 640}));
  f.wait(250ms);
  EXPECT_EQ(f.uploader.created.size(), 1u);  // zoom 1: the quick raster is sharp enough

  f.icon().zoom = 1.2f;
  f.wait(250ms);
  EXPECT_EQ(f.uploader.created.size(), 1u);  // 384 wide adds nothing

  f.icon().zoom = 3;
  f.h.frame(f.body);
  EXPECT_EQ(f.uploader.created.size(), 1u);  // not at once
  // The sharper raster is made by a job once the pause has passed, later on a busy machine.
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.uploader.created.size() >= 2; }));
  ASSERT_EQ(f.uploader.created.size(), 2u);
  EXPECT_EQ(f.uploader.created[1], (std::pair<int, int>{960, 960}));
  f.wait(200ms);
  EXPECT_EQ(f.uploader.created.size(), 2u);  // made once

  // A change of the art brings the quick raster back, and the sharper one after it.
  f.icon().background = {255, 255, 255, 255};
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.uploader.created.size() >= 3; }));
  ASSERT_EQ(f.uploader.created.size(), 3u);
  EXPECT_EQ(f.uploader.created[2], (std::pair<int, int>{640, 640}));
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.uploader.created.size() >= 4; }));
  ASSERT_EQ(f.uploader.created.size(), 4u);
  EXPECT_EQ(f.uploader.created[3], (std::pair<int, int>{960, 960}));
}

// The quick raster of a costly design (a star polygon of 2,000 points, each edge crossing most
// others) is a job's: the frame that shows the preview neither waits for it nor uploads it.
TEST(InkSlateIconPreview, TheQuickRasterIsMadeByAJobNotInTheFrame) {
  PreviewFixture f;
  std::vector<ink_slate::Vec2> points;
  for (int i = 0; i < 2000; ++i) {
    const double a = 2 * 3.14159265358979 * double(i) * 999 / 2000;
    points.push_back({250 + 200 * float(std::cos(a)), 250 + 200 * float(std::sin(a))});
  }
  auto& ab = *ink_slate::find_current_artboard(f.state.design.store);
  ab.shapes = {ink_slate::new_polygon_shape("star", points)};
  ab.selected_shape = ab.shapes[0].id;
  const double t0 = testsupport::thread_seconds();
  f.h.frame(f.body);
  EXPECT_LT(testsupport::thread_seconds() - t0, 0.25) << "processor seconds of the frame";
  EXPECT_TRUE(f.uploader.created.empty()) << "no raster made in the frame";
  EXPECT_TRUE(f.icon().quick_job.valid());
  ASSERT_TRUE(f.h.frames_until(f.body, [&] { return f.uploader.created.size() >= 1; }));
  EXPECT_EQ(f.uploader.created[0], (std::pair<int, int>{640, 640}));
}

TEST(InkSlateIconPreview, RowsEditTheFrameAndMakeTheTargetCustom) {
  PreviewFixture f;
  f.h.frames(2, f.body);
  ASSERT_TRUE(f.h.find_text("Frame"));
  ASSERT_TRUE(f.h.find_text("Corner"));
  // "No padding" keeps the target.
  auto no_pad = f.h.find_text("No padding");
  ASSERT_TRUE(no_pad);
  f.h.click(ImVec2(no_pad->pos.x - 10, no_pad->pos.y + 6), f.body);
  f.h.frame(f.body);
  EXPECT_TRUE(f.icon().no_padding);
  EXPECT_EQ(f.icon().target, IconTarget::Icns);
  EXPECT_TRUE(f.h.find_text("Frame 1024×1024 · selection corner 229 · pad 0×0"));
  // Dragging W a little to the left: the frame is no longer the preset's.
  auto w = f.h.find_text("1024 W");
  ASSERT_TRUE(w);
  f.h.drag(ImVec2(w->pos.x + 4, w->pos.y + 4), ImVec2(w->pos.x - 20, w->pos.y + 4), f.body, 4);
  f.h.frame(f.body);
  EXPECT_EQ(f.icon().target, IconTarget::Custom);
  EXPECT_LT(f.icon().frame_size.x, 1024);
  EXPECT_FLOAT_EQ(f.icon().frame_size.y, 1024);

  // Native: the frame follows the selection and cannot be dragged; a padding edit keeps Native.
  apply_icon_target(f.icon(), IconTarget::Native, std::nullopt);
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("actual size"));
  w = f.h.find_text("100 W");
  ASSERT_TRUE(w);
  f.h.drag(ImVec2(w->pos.x + 4, w->pos.y + 4), ImVec2(w->pos.x + 40, w->pos.y + 4), f.body, 4);
  EXPECT_FLOAT_EQ(f.icon().frame_size.x, 100);
  auto pad = f.h.find_text("0 X");
  ASSERT_TRUE(pad);
  f.h.drag(ImVec2(pad->pos.x + 4, pad->pos.y + 4), ImVec2(pad->pos.x + 14, pad->pos.y + 4), f.body, 4);
  EXPECT_GT(f.icon().padding.x, 0);
  EXPECT_EQ(f.icon().target, IconTarget::Native);
}

TEST(InkSlateIconPreview, CornerGoesUpToHalfTheFittedArt) {
  IconPreviewState icon;  // 1024 × 1024, padding 96
  const struct {
    bool no_padding;
    ink_slate::Vec2 content;
    float most;
  } cases[] = {{false, {200, 100}, 208}, {true, {200, 100}, 256}, {false, {0, 0}, 416}, {false, {1, 4000}, 1}};
  for (const auto& c : cases) {
    icon.no_padding = c.no_padding;
    EXPECT_NEAR(icon_corner_max(icon, c.content), c.most, 0.01) << c.content.x << "×" << c.content.y;
  }
  // A stored radius above the largest is shown at the largest and kept until the slider moves.
  GuiHarness h;
  icon.no_padding = false;
  h.frames(2, [&] { show_icon_corner_row(icon, {200, 100}); });
  EXPECT_TRUE(h.find_text("208.0 px"));
  EXPECT_FLOAT_EQ(icon.corner_radius, 229);
  EXPECT_EQ(icon.target, IconTarget::Icns);
}

TEST(InkSlateIconPreview, ExportButtonsKeepTheFirstBackground) {
  PreviewFixture f;
  f.icon().background = {1, 2, 3, 4};
  f.h.frames(2, f.body);
  auto svg = f.h.find_text("Export SVG");
  ASSERT_TRUE(svg);
  f.h.click(ImVec2(svg->pos.x + 4, svg->pos.y + 4), f.body);
  EXPECT_TRUE(f.state.windows.export_bg_window_open);
  EXPECT_TRUE(f.state.windows.export_svg);
  f.icon().background = {9, 9, 9, 9};  // changed in the open window
  auto icons = f.h.find_text("Export…");
  ASSERT_TRUE(icons);
  f.h.click(ImVec2(icons->pos.x + 4, icons->pos.y + 4), f.body);
  EXPECT_FALSE(f.state.windows.export_svg);
  EXPECT_EQ(f.state.windows.export_background_before, (ink_slate::Rgba{1, 2, 3, 4}));
}


// The veil darkens only what lies outside the art area: with padding and corner both 0 (Native,
// or 1024 PNG with no padding) there is nothing outside it, and the preview is not darkened.
TEST(InkSlateIconPreview, NoVeilWhenTheArtFillsTheFrame) {
  PreviewFixture f;
  const ImU32 veil = imgui_colour({8, 10, 14, 168});
  const ImRect all(0, 0, 340, 880);
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.drew_colour(veil, all)) << "the default target pads the art: a veil around it";
  apply_icon_target(f.icon(), IconTarget::Native, std::nullopt);
  f.h.frames(2, f.body);
  EXPECT_FALSE(f.h.drew_colour(veil, all)) << "Native: no padding, no corner";
  apply_icon_target(f.icon(), IconTarget::Png1024, std::nullopt);
  f.icon().no_padding = true;
  f.h.frames(2, f.body);
  EXPECT_FALSE(f.h.drew_colour(veil, all)) << "1024 PNG without padding";
  f.icon().corner_radius = 200;
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.drew_colour(veil, all)) << "a corner leaves the rounded-off corners to veil";

  EXPECT_TRUE(veil_is_empty({0, 0}, {100, 100}, {0, 0}, {100, 100}, 0));
  EXPECT_FALSE(veil_is_empty({0, 0}, {100, 100}, {0, 0}, {100, 100}, 4));
  EXPECT_FALSE(veil_is_empty({0, 0}, {100, 100}, {2, 0}, {100, 100}, 0));
}

// The swatch beside Export… opens the background's colour window beside it, whole on the
// display with its alpha bar inside it, on the current colour: a fully transparent background
// reads #000000 at 0 %, and a colour picked there is made opaque so that it shows at once.
TEST(InkSlateIconPreview, ColourWindowOpensWholeOnTheCurrentColour) {
  for (ImVec2 display : {ImVec2(1024, 700), ImVec2(1280, 800)}) {
    SCOPED_TRACE(testing::Message() << display.x << "x" << display.y);
    InkPanelFixture f({.display = display, .textures = true});
    f.body = [&f] { show_ink_slate(f.state, f.services, f.status); };
    ink_slate::DesignStore d;
    ink_slate::ArtboardItem& ab = empty_sample_board(d);
    ab.shapes.push_back(named_shape("sq", 0, 10, 100, 100));
    ab.selected_shape = "id_sq";
    f.show(std::move(d));
    mem::memory().insert(content_tabs_id("ink_slate_primary"), std::size_t{2});
    f.h.frames(3, f.body);
    ASSERT_EQ(f.state.commands.icon.background, (ink_slate::Rgba{0, 0, 0, 0}));
    // The pane is scrolled with the wheel until the swatch is in view.
    auto pane = [] {
      for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string_view(w->Name).find("workdeck_pane_scroll#ink_slate_primary") != std::string_view::npos)
          return w;
      return static_cast<const ImGuiWindow*>(nullptr);
    };
    ASSERT_TRUE(pane());
    f.h.move_mouse(pane()->InnerClipRect.GetCenter());
    f.h.frame(f.body);
    for (int i = 0; i < 40 && icon_background_swatch().Max.y > pane()->InnerClipRect.Max.y; ++i) {
      f.h.io().MouseWheel = -1;
      f.h.frames(2, f.body);
    }
    const ImRect swatch = icon_background_swatch();
    ASSERT_GT(swatch.GetWidth(), 0);
    ASSERT_TRUE(pane()->InnerClipRect.Contains(swatch));
    f.h.click(swatch.GetCenter(), f.body);
    f.h.frames(3, f.body);
    ASSERT_TRUE(f.state.commands.icon.colour_window_open) << swatch.Min.x << "," << swatch.Min.y << " " << swatch.Max.x << "," << swatch.Max.y;
    const ImGuiWindow* w = ImGui::FindWindowByName("###ink_icon_colour");
    ASSERT_TRUE(w && w->Active);
    EXPECT_TRUE(ImRect(ImVec2(0, 0), display).Contains(w->Rect()));
    EXPECT_GE(w->Pos.x, swatch.Min.x - 1);  // beside its swatch, not over the rail at the left
    EXPECT_FALSE(w->Rect().Overlaps(swatch));
    // Everything of the window's content, the alpha bar last, lies inside what it shows.
    EXPECT_LE(w->DC.CursorMaxPos.x, w->InnerClipRect.Max.x + 0.5f);
    EXPECT_LE(w->DC.CursorMaxPos.y, w->Rect().Max.y);
    EXPECT_TRUE(f.h.find_text("#000000"));
    EXPECT_FALSE(f.h.find_text("#808080"));
    EXPECT_TRUE(f.h.find_text("0%"));

    const auto hex = f.h.find_text("#000000");
    ASSERT_TRUE(hex);
    f.h.click(InkPanelFixture::at(*hex), f.body);
    f.h.set_mods(true);
    f.h.press_key(ImGuiKey_A, f.body);
    f.h.set_mods(false);
    f.h.type_text("#3366cc");
    f.h.frames(2, f.body);
    EXPECT_EQ(f.state.commands.icon.background, (ink_slate::Rgba{0x33, 0x66, 0xcc, 255}));
    EXPECT_TRUE(f.h.find_text("100%"));
  }
}

}  // namespace
}  // namespace wd::panels::ink
