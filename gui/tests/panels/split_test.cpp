// Dragging the sashes of the pane frame: the left rail's width and the stacked panes' division.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/workspace/module_frames.hpp"
#include "support/gui_harness.hpp"

namespace wd::panels {
namespace {

using test::GuiHarness;

float stored(GuiHarness& h, ImGuiID id) {
  return mem::memory(h.context()).persisted_f32(id).value_or(-1);
}

TEST(PaneFrameSplits, RailSashDragStoresTheClampedWidth) {
  GuiHarness h;  // 1280 x 800; the window's content starts at (8, 8), 1264 wide
  std::string status;
  auto body = [&] { show_module_frame(shell::ActiveView::SqlPier, status); };
  h.frame(body);
  EXPECT_FLOAT_EQ(stored(h, rail_width_id()), 240);  // inserted on the first read
  EXPECT_TRUE(secondary_pane_visible());
  // The sash lies right of the 240-pixel rail: x = 8 + 240 .. 8 + 244.
  h.drag({250, 400}, {350, 400}, body);
  EXPECT_FLOAT_EQ(stored(h, rail_width_id()), 340);
  // Past the minimum the width stops at 240 (A = 1260: m = 240).
  h.drag({350, 400}, {20, 400}, body);
  EXPECT_FLOAT_EQ(stored(h, rail_width_id()), 240);
  // Past the maximum it stops at A - 240 = 1020.
  h.drag({250, 400}, {1270, 400}, body);
  EXPECT_FLOAT_EQ(stored(h, rail_width_id()), 1020);
  h.move_mouse({1030, 400});
  h.frame(body);
  EXPECT_EQ(h.cursor(), ImGuiMouseCursor_ResizeEW);
}

TEST(PaneFrameSplits, NarrowWorkAreaStacksThePanesWithADraggableSash) {
  GuiHarness h(ImVec2(900, 800));  // work area 900 - 16 - 244 = 640 wide: stacked
  std::string status;
  auto body = [&] { show_module_frame(shell::ActiveView::ApiBench, status); };
  h.frame(body);
  const bool* wide = mem::memory(h.context()).find<bool>(regions_wide_id());
  ASSERT_NE(wide, nullptr);
  EXPECT_FALSE(*wide);
  // Height 784: t = 780, m = 240, M = 540, default 390; the sash spans y = 8 + 390 .. 8 + 394.
  EXPECT_FLOAT_EQ(stored(h, regions_height_id()), 390);
  h.move_mouse({600, 400});
  h.frame(body);
  EXPECT_EQ(h.cursor(), ImGuiMouseCursor_ResizeNS);
  h.drag({600, 400}, {600, 460}, body);
  EXPECT_FLOAT_EQ(stored(h, regions_height_id()), 450);
  h.drag({600, 460}, {600, 900}, body);
  EXPECT_FLOAT_EQ(stored(h, regions_height_id()), 540);
}

TEST(PaneFrameSplits, HiddenSecondaryPaneLeavesStoredSizesAlone) {
  GuiHarness h;
  std::string status;
  auto body = [&] { show_module_frame(shell::ActiveView::TableForge, status); };
  h.frame(body);
  const float width = stored(h, regions_width_id());
  EXPECT_FLOAT_EQ(width, 508);  // the default: half of the 1020-pixel work area less 2
  set_secondary_pane_visible(false);
  h.drag({762, 400}, {862, 400}, body);  // no sash where the inner one was
  EXPECT_FLOAT_EQ(stored(h, regions_width_id()), width);
}

}  // namespace
}  // namespace wd::panels
