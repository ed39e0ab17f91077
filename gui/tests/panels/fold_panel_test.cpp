// Fold panel stacks in a window: header clicks fold, separator drags rewrite the weights.
#include <gtest/gtest.h>

#include "support/gui_harness.hpp"
#include "wd/fold_panel.hpp"

namespace wd {
namespace {

using test::GuiHarness;

TEST(FoldPanels, HeaderFoldsAndSeparatorDragMovesHeight) {
  GuiHarness h(ImVec2(300, 416));  // content 284 x 400
  workspace::WdFoldState state;
  const FoldPanel panels[] = {{"a", "Alpha", std::string("3"), std::string("three files")},
                              {"b", "Beta", std::nullopt, std::nullopt},
                              {"c", "Gamma", std::string("  "), std::nullopt}};
  std::vector<std::pair<std::size_t, float>> bodies;
  auto body = [&] {
    bodies.clear();
    show_fold_panels("test", "tab", panels, state, [&](std::size_t i) {
      bodies.emplace_back(i, ImGui::GetWindowHeight());
    });
  };
  h.frame(body);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NEAR(bodies[0].second, 292.0f / 3, 1.0);  // 400 - 3 x 36 shared equally (child sizes are whole pixels)
  EXPECT_TRUE(h.find_text("3"));                     // the badge
  EXPECT_EQ(state, workspace::fresh_fold_state(3));

  // Drag the separator under Alpha (its top at 8 + 28 + 97.33) down by 30.
  const float sep_y = 8 + 28 + 292.0f / 3 + 4;
  h.drag({150, sep_y}, {150, sep_y + 30}, body);
  EXPECT_NEAR(state.weights[0], (292.0f / 3 + 30) / (2 * 292.0f / 3) * (2.0f / 3), 1e-3);
  EXPECT_NEAR(state.weights[0] + state.weights[1], 2.0f / 3, 1e-5);
  EXPECT_NEAR(state.weights[2], 1.0f / 3, 1e-6);

  // Fold Beta: it keeps only its header and separator, the others share the rest.
  auto beta = h.find_text("Beta");
  ASSERT_TRUE(beta);
  h.click(beta->pos + ImVec2(2, 2), body);
  EXPECT_TRUE(state.collapsed[1]);
  h.frame(body);  // the frame of the click still drew Beta open
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].first, 0u);
  EXPECT_EQ(bodies[1].first, 2u);
}

TEST(FoldPanels, LastOpenSeparatorDoesNotReact) {
  GuiHarness h(ImVec2(300, 416));
  workspace::WdFoldState state{{false, true}, {0.5f, 0.5f}};
  const FoldPanel panels[] = {{"a", "Alpha", {}, {}}, {"b", "Beta", {}, {}}};
  auto body = [&] { show_fold_panels("t", "u", panels, state, [](std::size_t) {}); };
  h.frame(body);
  // Alpha is the only open panel: its body is 400 - 72 = 328 high, its separator below it.
  const float sep_y = 8 + 28 + 328 + 4;
  h.move_mouse({150, sep_y});
  h.frame(body);
  EXPECT_NE(h.cursor(), ImGuiMouseCursor_ResizeNS);
  h.drag({150, sep_y}, {150, sep_y - 50}, body);
  EXPECT_EQ(state.weights, (std::vector<float>{0.5f, 0.5f}));
}

}  // namespace
}  // namespace wd

namespace wd {
namespace {

// A panel whose content has its own height and says so is given that height once drawn, and the
// panel beside it that fills takes the rest; said by neither, they share the height.
TEST(FoldPanels, APanelOfItsOwnHeightLeavesTheRestToTheOthers) {
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "told" : "not told");
    GuiHarness h(ImVec2(300, 416));  // content 284 x 400
    workspace::WdFoldState state;
    const FoldPanel panels[] = {{"a", "Buttons", {}, {}}, {"b", "List", {}, {}}};
    std::vector<float> heights(2);
    auto body = [&] {
      show_fold_panels("test", "own", panels, state, [&](std::size_t i) {
        heights[i] = ImGui::GetWindowHeight();
        if (i == 0) {
          ImGui::Dummy(ImVec2(100, 40));
          if (told) fold_body_has_own_height();
        } else {
          ImGui::Dummy(ImVec2(100, std::max(ImGui::GetContentRegionAvail().y, 1.0f)));
        }
      });
    };
    h.frames(3, body);
    if (told) {
      EXPECT_NEAR(heights[0], 44, 1.0);  // the buttons and the body's padding
      EXPECT_NEAR(heights[1], 400 - 2 * 36 - 44, 1.0);
    } else {
      EXPECT_NEAR(heights[0], heights[1], 1.0);
    }
  }
}

}  // namespace
}  // namespace wd

#include "support/tab_walk.hpp"
#include "wd/buttons.hpp"

namespace wd {
namespace {

// Tab walks a stack in the order it is shown: each header, then the controls of its body, then
// the next header; a folded panel's body takes no stop.
TEST(FoldPanels, TabWalksEachHeaderThenItsBody) {
  for (const bool middle_folded : {false, true}) {
    SCOPED_TRACE(middle_folded ? "middle folded" : "all open");
    GuiHarness h(ImVec2(300, 416));
    workspace::WdFoldState state = workspace::fresh_fold_state(3);
    state.collapsed[1] = middle_folded;
    const FoldPanel panels[] = {{"a", "Alpha", {}, {}}, {"b", "Beta", {}, {}}, {"c", "Gamma", {}, {}}};
    const char* buttons[] = {"One", "Two", "Three"};
    auto body = [&] {
      show_fold_panels("t", "walk", panels, state, [&](std::size_t i) { (void)ghost_button_28(buttons[i]); });
    };
    h.frames(3, body);
    std::vector<std::string> expected_order = {"Alpha", "One", "Beta", "Two", "Gamma", "Three"};
    if (middle_folded) expected_order.erase(expected_order.begin() + 3);
    std::vector<ImVec2> at;
    for (const std::string& text : expected_order) {
      const auto t = h.find_text(text);
      ASSERT_TRUE(t) << text;
      at.push_back(ImVec2(t->pos.x + 2, t->pos.y + t->size / 2));
    }
    const std::vector<test::TabStop> stops = test::tab_walk(h, body);
    ASSERT_EQ(stops.size(), expected_order.size());
    // The walk is a ring (it starts wherever the window's first Tab lands): each stop follows the
    // one shown before it.
    const auto first = test::stop_at(stops, at[0]);
    ASSERT_TRUE(first) << expected_order[0] << " is no stop";
    for (std::size_t k = 0; k < expected_order.size(); ++k) {
      const auto index = test::stop_at(stops, at[k]);
      ASSERT_TRUE(index) << expected_order[k] << " is no stop";
      EXPECT_EQ((*index + stops.size() - *first) % stops.size(), k) << expected_order[k];
      EXPECT_TRUE(stops[*index].ring) << expected_order[k];
    }
  }
}

}  // namespace
}  // namespace wd
