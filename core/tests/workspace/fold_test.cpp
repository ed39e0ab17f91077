/*
 * Checks how a stack of foldable panels shares its height, how dragging a separator changes the
 * shares, and how the state is stored as RON. A WdFoldState holds two lists, folded flags and
 * weights, which must have one item per panel. fold_body_heights takes 36 off the available height
 * for every panel, folded or not, and divides the rest among the open ones by weight.
 * drag_fold_separator goes the other way and turns laid-out heights back into weights. RailPersist
 * keeps one such state per tab name.
 */
#include "workspace/fold.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wd::workspace {
namespace {

TEST(FoldState, FreshAndResized) {
  // Fresh weights are equal and add up to 1, so four panels get 0.25 each. Zero panels give empty
  // lists.
  const auto s = fresh_fold_state(4);
  EXPECT_EQ(s.collapsed, std::vector<bool>(4, false));
  EXPECT_EQ(s.weights, std::vector<float>(4, 0.25f));
  EXPECT_TRUE(fresh_fold_state(0).weights.empty());

  WdFoldState t{{true, false}, {0.9f, 0.1f}};
  ensure_len(t, 2);
  EXPECT_TRUE(t.collapsed[0]);  // the right length is kept
  // Only the weights are now too short, while the flags still have two items. One wrong list is
  // enough to reset both.
  t.weights.pop_back();
  ensure_len(t, 2);  // a list of another length resets both
  EXPECT_EQ(t, fresh_fold_state(2));
  ensure_len(t, 3);
  EXPECT_EQ(t, fresh_fold_state(3));
}

TEST(FoldState, OpenIndices) {
  WdFoldState s{{false, true, false, false}, {1, 1, 1, 1}};
  EXPECT_EQ(open_panel_indices(s, 0, 4), (std::vector<std::size_t>{0, 2, 3}));
  // The end is exclusive and the results are positions in the whole list: of panels 1 and 2, panel
  // 1 is folded, so only 2 is returned.
  EXPECT_EQ(open_panel_indices(s, 1, 3), (std::vector<std::size_t>{2}));
}

TEST(FoldHeights, SharingCases) {
  struct Case {
    const char* name;
    WdFoldState state;
    float available;
    std::vector<float> heights;
  };
  // In the 48 minimum case 200 is free and the shares are 9.52 and 190.48. The first is raised to
  // 48, the sum becomes 238.48, and scaling both by 200 / 238.48 gives 40.256 and 159.744, so a
  // final height can still be under 48. The minimum applies only when the free height has room for
  // 48 per open panel: four panels with 96 free get 24 each.
  const Case cases[] = {
      {"three equal in 400", fresh_fold_state(3), 400, {292.f / 3, 292.f / 3, 292.f / 3}},
      {"tiny weight counts as 0.05", {{false, false}, {0.01f, 1}}, 72 + 90, {90 * 0.05f / 1.05f, 90 / 1.05f}},
      {"48 minimum raises, then rescales", {{false, false}, {0.05f, 1}}, 72 + 200, {40.256f, 159.744f}},
      {"four open in 240: no minimum", fresh_fold_state(4), 240, {24, 24, 24, 24}},
      {"folded panels get nothing", {{true, false}, {0.5f, 0.5f}}, 400, {0, 328}},
      {"no free height", fresh_fold_state(2), 50, {0, 0}},
      {"all folded", {{true, true}, {0.5f, 0.5f}}, 400, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = fold_body_heights(c.state, c.available);
    // Must stop the test on a mismatch, since the loop below indexes both lists.
    ASSERT_EQ(h.size(), c.heights.size());
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], c.heights[i], 0.01) << i;
  }
}

// Panels whose content is shorter than their share take only their content's height, and the
// panels that want more get what they leave; one that wants more than its share keeps its share.
TEST(FoldHeights, ShortPanelsLeaveTheirRoomToTheOthers) {
  // Infinity stands for a panel that takes whatever height it is given. NaN has to act the same
  // way and must not spoil the sums.
  constexpr float kFills = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    WdFoldState state;
    float available;
    // One content height per panel, folded ones included. Panels past the end of the list count as
    // filling.
    std::vector<float> wanted;
    // Fitting one panel can make another fit, so sharing repeats. With 300 free and wants of 120,
    // 20 and fill, the shares are 100 each. The 20 fits and leaves 140 each for the others; now
    // the 120 fits too, and the last gets 160. A fitted panel is not raised to 48.
    std::vector<float> heights;
  };
  // Four open panels in 4 * 36 + 400: 100 each by share.
  const Case cases[] = {
      {"none short: the shares", fresh_fold_state(4), 544, {kFills, 300, 100, nan}, {100, 100, 100, 100}},
      {"three short: the list takes the rest", fresh_fold_state(4), 544, {kFills, 40, 30, 20}, {310, 40, 30, 20}},
      {"two long lists share by height", fresh_fold_state(4), 544, {500, kFills, 50, 50}, {150, 150, 50, 50}},
      {"a list wanting a little more than its share", fresh_fold_state(4), 544, {120, 20, 20, kFills}, {120, 20, 20, 240}},
      {"a fitted panel freeing room fits another", fresh_fold_state(3), 108 + 300, {120, 20, kFills}, {120, 20, 160}},
      {"the room freed less than a list wants", fresh_fold_state(3), 108 + 300, {150, 20, kFills}, {140, 20, 140}},
      {"all short: the room left stays below", fresh_fold_state(3), 108 + 300, {10, 20, 30}, {10, 20, 30}},
      {"folded panels get nothing", {{false, true, false}, {1, 1, 1}}, 108 + 300, {20, 20, kFills}, {20, 0, 280}},
      {"fewer wants than panels: the rest fill", fresh_fold_state(3), 108 + 300, {20}, {20, 140, 140}},
      {"no free height", fresh_fold_state(2), 50, {10, kFills}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = fold_body_heights(c.state, c.available, c.wanted);
    ASSERT_EQ(h.size(), c.heights.size());
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], c.heights[i], 0.01) << i;
  }
}

TEST(FoldDrag, WeightRewriting) {
  struct Case {
    const char* name;
    std::vector<float> weights;
    std::vector<float> heights;
    float dy;
    float wi, wj;
  };
  // The pair's weight sum is divided again by the new heights: 100 and 100 moved by 30 become 130
  // and 70, so the weights are 0.65 and 0.35. Neither side goes under 48, which is 48 / 200 = 0.24
  // here. A pair of 30 and 50 cannot give both sides 48, so it is split in half whatever the drag.
  const Case cases[] = {
      {"down by 30", {0.5f, 0.5f}, {100, 100}, 30, 0.65f, 0.35f},
      {"up by 30", {0.5f, 0.5f}, {100, 100}, -30, 0.35f, 0.65f},
      {"stops at 48 above", {0.5f, 0.5f}, {100, 100}, -500, 0.24f, 0.76f},
      {"stops at 48 below", {0.5f, 0.5f}, {100, 100}, 500, 0.76f, 0.24f},
      {"sum kept at least 0.1", {0.02f, 0.02f}, {100, 100}, 0, 0.05f, 0.05f},
      {"pair under 96 meets at half", {0.3f, 0.7f}, {30, 50}, 10, 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WdFoldState s{std::vector<bool>(2, false), c.weights};
    drag_fold_separator(s, 0, 1, c.heights, c.dy);
    EXPECT_NEAR(s.weights[0], c.wi, 1e-5);
    EXPECT_NEAR(s.weights[1], c.wj, 1e-5);
  }
}

TEST(RailPersist, RonRoundTripAndErrors) {
  RailPersist p;
  // The quotes inside the id have to be escaped in the RON text for it to read back.
  p.active_tab_id = "sources \"x\"";
  p.tabs["sources"] = WdFoldState{{false, true}, {0.25f, 0.75f}};
  p.tabs["env"] = fresh_fold_state(3);
  const auto text = rail_persist_to_ron(p);
  auto back = rail_persist_from_ron(text);
  ASSERT_TRUE(back) << back.error() << "\n" << text;
  EXPECT_EQ(*back, p);
  EXPECT_FALSE(rail_persist_from_ron("(active_tab_id:1)"));
  // A wrong type deep inside one tab fails the whole text; the tab is not skipped.
  EXPECT_FALSE(rail_persist_from_ron("(tabs:{\"a\":(collapsed:[1],weights:[])})"));
  EXPECT_FALSE(rail_persist_from_ron("not ron"));
  // Missing fields are not an error, unlike fields of the wrong type: they keep their defaults.
  auto empty = rail_persist_from_ron("()");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tabs.empty());
}

}  // namespace
}  // namespace wd::workspace
