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

// Every tab is placed at every width: what does not fit on a row goes on the next, the trailing
// buttons keep their room beside the tabs while all fit there, else take a row of their own.
TEST(TabStrip, WrappingPlacesEveryTab) {
  const std::vector<float> captions = {40, 60, 30, 10};  // tabs 64, 84, 54, 34 wide
  struct Case {
    float right, reserve;
    bool trailing;
    std::vector<std::size_t> rows;
    std::size_t row_count, trailing_row;
  };
  const Case cases[] = {
      {1000, 50, true, {0, 0, 0, 0}, 1, 0},
      {2 + 64 + 4 + 84 + 4 + 54 + 4 + 34 + 2, 50, true, {0, 0, 0, 0}, 2, 1},  // all fit without the buttons
      {2 + 64 + 4 + 84 + 2, 0, false, {0, 0, 1, 1}, 2, 0},
      {2 + 64 + 4 + 84 + 2 - 1, 0, false, {0, 1, 1, 2}, 3, 0},
      {30, 50, true, {0, 1, 2, 3}, 5, 4},  // narrower than every tab: one a row, each cut to the strip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.right);
    const TabRows r = wrap_tabs(0, c.right, c.reserve, c.trailing, captions);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.row_count, c.row_count);
    if (c.trailing) {
      EXPECT_EQ(r.trailing_row, c.trailing_row);
    }
    ASSERT_EQ(r.lefts.size(), captions.size());
    for (std::size_t i = 0; i < captions.size(); ++i) {
      EXPECT_GE(r.lefts[i], 2);
      EXPECT_LE(r.lefts[i] + r.widths[i], std::max(c.right - 2, 2.0f) + 0.01f) << i;
    }
  }
  EXPECT_FLOAT_EQ(wrap_tabs(0, 1000, 50, true, captions).trailing_left, 1000 - 2 - 50);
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
