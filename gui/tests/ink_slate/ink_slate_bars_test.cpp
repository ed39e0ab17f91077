// The bars of InkSlate's two panes driven through the whole panel: the canvas line follows the
// zoom and the current artboard, the units line the display unit, their Fit and Units buttons
// act, and the canvas title bar holds the image actions.
#include <gtest/gtest.h>

#include "ink_slate_fixture.hpp"

namespace wd::panels::ink {
namespace {

struct BarsFixture : InkPanelFixture {
  BarsFixture() {
    body = [this] { show_ink_slate(state, runner, status); };
    ink_slate::DesignStore store;
    ink_slate::ArtboardItem& ab = empty_sample_board(store);
    for (int i = 0; i < 3; ++i) ab.shapes.push_back(ink_slate::new_shape("S" + std::to_string(i), 10.0f * i, 10, 20, 20));
    ab.unit_w = 400, ab.cols = 3;  // a 1200 × 600 board of three tiles
    show(std::move(store));
  }
};

TEST(InkSlateBars, LinesFollowZoomBoardAndUnits) {
  BarsFixture f;
  f.h.frames(2, f.body);
  EXPECT_TRUE(f.h.find_text("100% · 1200×600 · 3×1 tiles · 3 shapes"));
  EXPECT_TRUE(f.h.find_text("Units: px (artboard)"));

  f.state.canvas.zoom = 0.25f;
  f.state.canvas.display_unit = ink_slate::DisplayUnit::In;
  f.state.canvas.units_ppi = 20;  // shown at the lowest density, 36
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("25% · 1200×600 · 3×1 tiles · 3 shapes"));
  EXPECT_TRUE(f.h.find_text("Units: in · 36 ppi"));
  f.state.canvas.display_unit = ink_slate::DisplayUnit::Mm;
  f.state.canvas.units_ppi = 300;
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("Units: mm · 300 ppi"));

  // Without an artboard: a dash and no shapes.
  f.state.design.store.layers.clear();
  f.h.frame(f.body);
  EXPECT_TRUE(f.h.find_text("25% · — · 0 shapes"));
}

TEST(InkSlateBars, CanvasTitleBarHoldsTheImageActions) {
  BarsFixture f;
  f.h.frames(3, f.body);
  auto title = f.h.find_text("Canvas");
  ASSERT_TRUE(title);
  float x = title->pos.x;
  for (const char* action : {"Trace image", "Copy image"}) {
    auto t = f.h.find_text(action);
    ASSERT_TRUE(t) << action;
    EXPECT_NEAR(t->pos.y + t->size / 2, title->pos.y + title->size / 2, 3) << action;
    EXPECT_GT(t->pos.x, x) << action;
    x = t->pos.x;
  }
  // The import and export row stands below the bar, above the canvas.
  for (const char* action : {"Import image", "Import SVG", "Export SVG"}) {
    auto t = f.h.find_text(action);
    ASSERT_TRUE(t) << action;
    EXPECT_GT(t->pos.y, title->pos.y + 20) << action;
  }
}

TEST(InkSlateBars, FitAndUnitsButtons) {
  BarsFixture f;
  // Nothing selected: Fit resets the view.
  f.state.canvas.zoom = 3;
  f.click_text("Fit");
  EXPECT_FLOAT_EQ(f.state.canvas.zoom, 1);
  EXPECT_EQ(f.status.rfind("InkSlate: ", 0), 0u) << f.status;
  f.click_text("Units");
  EXPECT_TRUE(f.state.windows.units_window_open);
}

}  // namespace
}  // namespace wd::panels::ink
