#include "workspace/tabs.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wd::workspace {
namespace {

TEST(TabStrip, TrailingReserve) {
  EXPECT_FLOAT_EQ(trailing_reserve(true, 2), 50);
  EXPECT_FLOAT_EQ(trailing_reserve(true, 7), 180);
  EXPECT_FLOAT_EQ(trailing_reserve(true, 0), 0);
  EXPECT_FLOAT_EQ(trailing_reserve(false, 3), 0);
}

TEST(TabStrip, FittingStopsAtTheFirstTabThatPassesTheLimit) {
  const std::vector<float> captions = {40, 60, 30, 10};  // tabs 64, 84, 54, 34 wide
  struct Case {
    float right, reserve;
    std::size_t placed;
  };
  const Case cases[] = {
      {1000, 0, 4},
      {2 + 64 + 4 + 84 + 2, 0, 2},        // exactly two tabs fit
      {2 + 64 + 4 + 84 + 2 - 1, 0, 1},    // one pixel short for the second
      {300, 2 + 64 + 4 + 84 + 2 + 50, 1}, // reserve takes the room
      {30, 0, 0},                          // not even the first fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.right);
    const auto p = fit_tabs(0, c.right, c.reserve, captions);
    EXPECT_EQ(p.placed(), c.placed);
  }
  // A later, narrower tab is not placed after a wide one failed.
  const std::vector<float> wide_then_narrow = {10, 500, 5};
  EXPECT_EQ(fit_tabs(0, 200, 0, wide_then_narrow).placed(), 1u);
  const auto p = fit_tabs(10, 1000, 0, captions);
  ASSERT_EQ(p.placed(), 4u);
  EXPECT_FLOAT_EQ(p.lefts[0], 12);
  EXPECT_FLOAT_EQ(p.lefts[1], 12 + 64 + 4);
  EXPECT_FLOAT_EQ(p.widths[1], 84);
  // With n = 2 the row ends 52 pixels before the strip's right edge.
  EXPECT_FLOAT_EQ(fit_tabs(0, 500, trailing_reserve(true, 2), captions).row_right, 448);
}

TEST(TabStrip, SelectionClamp) {
  EXPECT_EQ(clamp_tab_selection(7, 3), 2u);
  EXPECT_EQ(clamp_tab_selection(1, 3), 1u);
  EXPECT_EQ(clamp_tab_selection(5, 0), 0u);
}

TEST(PaneKeys, TreatmentByExactKey) {
  struct Case {
    const char* key;
    PaneTreatment treatment;
  };
  const Case cases[] = {
      {"agent_desk_primary", PaneTreatment::Tight},
      {"agent_desk_secondary", PaneTreatment::Fixed},
      {"sql_pier_primary", PaneTreatment::Fixed},
      {"api_bench_secondary", PaneTreatment::Fixed},
      {"api_bench_primary", PaneTreatment::Scrolled},
      {"frame_reel_secondary", PaneTreatment::Scrolled},
      {"ink_slate_primary", PaneTreatment::Scrolled},
      {"sql_pier_primry", PaneTreatment::Scrolled},  // misspelt keys scroll
  };
  for (const auto& c : cases) EXPECT_EQ(pane_treatment(c.key), c.treatment) << c.key;
  EXPECT_EQ(primary_pane_key("table_forge"), "table_forge_primary");
  EXPECT_EQ(secondary_pane_key("page_lens"), "page_lens_secondary");
  EXPECT_FLOAT_EQ(scrolled_content_width(400, 10), 390);
  EXPECT_FLOAT_EQ(scrolled_content_width(5, 10), 1);
}

TEST(RailTabs, GroupIsCentred) {
  const std::vector<float> labels = {40, 60, 50};
  const auto row = layout_rail_tabs(0, 418, labels);
  EXPECT_FLOAT_EQ(row.width, 60 + 80 + 70 + 2 * 4);
  EXPECT_FLOAT_EQ(row.left, 100);
  EXPECT_FLOAT_EQ(row.lefts[1], 164);
  EXPECT_FLOAT_EQ(row.lefts[2], 248);
}

}  // namespace
}  // namespace wd::workspace
