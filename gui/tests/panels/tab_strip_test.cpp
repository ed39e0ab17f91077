// Tab strips: a click selects in the same frame and is kept per strip; tabs that do not fit are
// neither drawn nor clickable; the pane body keeps its height.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "support/gui_harness.hpp"

namespace wd::panels {
namespace {

using test::GuiHarness;

constexpr PaneTab kTabs[] = {
    {"worksheet", TextKey::worksheet}, {"schema", TextKey::schema}, {"sample", TextKey::sample_502}};

TEST(TabStrip, ClickSelectsAndTheBodySeesItInTheSameFrame) {
  for (test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    GuiHarness h(ImVec2(600, 400));
    h.set_timing(timing);
    set_current_lang(h.context(), AppLocale::En);
    std::vector<std::size_t> seen;
    PaneArgs args{kTabs, {}, {}, [&](std::size_t i) { seen.push_back(i); }, {}};
    auto body = [&] { show_content_tabs(wd::palette::kPanelFill, "sql_pier_primary", args); };
    h.frame(body);
    EXPECT_EQ(stored_tab_selection("sql_pier_primary"), 0u);
    auto schema = h.find_text("Schema");
    ASSERT_TRUE(schema);
    seen.clear();
    h.click(schema->pos + ImVec2(4, 4), body);
    EXPECT_EQ(stored_tab_selection("sql_pier_primary"), 1u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1u);
    // The other pane of the module keeps its own selection.
    EXPECT_EQ(stored_tab_selection("sql_pier_secondary"), 0u);
  }
}

TEST(TabStrip, StoredSelectionIsClampedAndNarrowStripsWrapTheirTabs) {
  GuiHarness h(ImVec2(600, 400));
  set_current_lang(h.context(), AppLocale::En);
  mem::memory(h.context()).insert<std::size_t>(content_tabs_id("x_primary"), 7);
  std::size_t body_index = 99;
  float body_height = 0;
  PaneArgs args{kTabs, {}, {}, [&](std::size_t i) {
                  body_index = i;
                  body_height = ImGui::GetWindowHeight();
                }, {}};
  h.frame([&] { show_content_tabs(wd::palette::kPanelFill, "x_primary", args); });
  EXPECT_EQ(body_index, 2u);
  EXPECT_EQ(stored_tab_selection("x_primary"), 2u);
  EXPECT_TRUE(h.find_text("Sample"));
  // Card 584 x 384: inner 360 high; the body gets 360 - 32 - 4 - 34 - 4 - 36 = 250.
  EXPECT_FLOAT_EQ(body_height, 250);

  // A strip about 100 pixels wide holds one tab a row ("Worksheet" is ~60 + 24): every tab is
  // drawn, below the one before, and can be clicked.
  GuiHarness narrow(ImVec2(120, 400));
  set_current_lang(narrow.context(), AppLocale::En);
  std::size_t selection = 0;
  auto strip = [&] { show_tab_strip(mem::make_id("narrow"), kTabs, selection, {}); };
  narrow.frame(strip);
  std::optional<test::DrawnText> above;
  for (const char* caption : {"Worksheet", "Schema", "Sample"}) {
    SCOPED_TRACE(caption);
    const auto tab = narrow.find_text(caption);
    ASSERT_TRUE(tab);
    if (above) {
      EXPECT_GE(tab->pos.y, above->pos.y + 30);
    }
    above = tab;
  }
  narrow.click(ImVec2(40, above->pos.y + 6), strip);
  EXPECT_EQ(selection, 2u);
}

// A tab is chosen by its press, whatever comes between the press and the release: the strip
// moving under a held pointer (its captions measured again once the start's fonts are in, the
// pane growing a button) or the pointer leaving the tab before it lets go still switch to the
// tab that was pressed, as the toolkit's own tabs do.
TEST(TabStrip, APressChoosesTheTabWhateverHappensBeforeTheRelease) {
  struct Case {
    const char* name;
    float shift;    // how far the strip moves right after the press
    ImVec2 leave;   // where the pointer goes after the press (0, 0: it stays)
  };
  const Case cases[] = {{"the strip moves away", 160, {}}, {"the pointer leaves", 0, {590, 390}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuiHarness h(ImVec2(600, 400));
    set_current_lang(h.context(), AppLocale::En);
    std::size_t selection = 0;
    float shift = 0;
    auto strip = [&] {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
      show_tab_strip(mem::make_id("moving"), kTabs, selection, {});
    };
    h.frame(strip);
    const auto sample = h.find_text("Sample");
    ASSERT_TRUE(sample);
    h.move_mouse(sample->pos + ImVec2(4, 4));
    h.frame(strip);
    h.mouse_down();
    h.frame(strip);
    shift = c.shift;
    if (c.leave.x > 0) h.move_mouse(c.leave);
    h.frames(3, strip);
    h.mouse_up();
    h.frames(2, strip);
    EXPECT_EQ(selection, 2u);
  }
}

// A strip too narrow for its tabs beside its trailing buttons gives the buttons a row of their own
// below the tabs: every tab and every button stays on screen. A wide strip keeps one row.
TEST(TabStrip, NarrowStripsGiveTheTrailingButtonsARowOfTheirOwn) {
  struct Case {
    float width;
    bool own_row;
  };
  for (const Case c : {Case{600, false}, Case{300, true}}) {
    SCOPED_TRACE(c.width);
    GuiHarness h(ImVec2(c.width, 400));
    set_current_lang(h.context(), AppLocale::En);
    std::size_t selection = 0;
    std::vector<ImRect> buttons;
    TrailingArea trailing{true, 7, [&] {
                            for (int i = 0; i < 7; ++i) {
                              if (i > 0) ImGui::SameLine();
                              ImGui::PushID(i);
                              ImGui::Button("x", ImVec2(24, 24));
                              buttons.emplace_back(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                              ImGui::PopID();
                            }
                          }};
    float strip_bottom = 0;
    h.frame([&] {
      buttons.clear();
      show_tab_strip(mem::make_id("strip"), kTabs, selection, trailing);
      strip_bottom = ImGui::GetCursorScreenPos().y;
    });
    for (const char* caption : {"Worksheet", "Schema", "Sample"}) EXPECT_TRUE(h.find_text(caption)) << caption;
    const auto sample = h.find_text("Sample");
    ASSERT_TRUE(sample);
    ASSERT_EQ(buttons.size(), 7u);
    for (const ImRect& b : buttons) {
      EXPECT_LE(b.Max.x, c.width);
      EXPECT_LE(b.Max.y, strip_bottom);
      if (!c.own_row) {
        EXPECT_GT(b.Min.x, sample->pos.x) << "beside the tabs";
      }
    }
    EXPECT_EQ(buttons.front().Min.y > sample->pos.y + 20, c.own_row);
  }
}

}  // namespace
}  // namespace wd::panels

namespace wd::panels {
namespace {

TEST(TabStrip, FixedTabPageBodyIsAtMost392High) {
  for (test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    test::GuiHarness h(ImVec2(600, 800));
    h.set_timing(timing);
    set_current_lang(h.context(), AppLocale::En);
    float height = 0;
    std::size_t shown = 99;
    auto body = [&] {
      show_fixed_tab_page(mem::make_id("prefs"), kTabs, {}, [&](std::size_t i) {
        shown = i;
        height = ImGui::GetWindowHeight();
      });
    };
    h.frame(body);
    EXPECT_EQ(shown, 0u);
    EXPECT_FLOAT_EQ(height, 392);
    auto sample = h.find_text("Sample");
    ASSERT_TRUE(sample);
    h.click(sample->pos + ImVec2(2, 2), body);
    EXPECT_EQ(shown, 2u);
  }
}

}  // namespace
}  // namespace wd::panels

namespace wd::panels {
namespace {

TEST(PaneScroll, TreatmentsByKey) {
  test::GuiHarness h(ImVec2(416, 400));  // content 400 wide
  struct Seen {
    float width = 0, spacing = -1, height = 0;
  };
  auto measure = [&](std::string_view key) {
    Seen seen;
    h.frame([&] {
      show_pane_scroll(48, key, [&] {
        seen.width = ImGui::GetContentRegionAvail().x;
        seen.spacing = ImGui::GetStyle().ItemSpacing.x;
        seen.height = ImGui::GetWindowHeight();
      });
    });
    return seen;
  };
  const float bar = ImGui::GetStyle().ScrollbarSize;
  const Seen scrolled = measure("ink_slate_primary");
  EXPECT_FLOAT_EQ(scrolled.width, 400 - bar - 4);  // the bar's room kept, 2 + 2 inset
  EXPECT_FLOAT_EQ(scrolled.spacing, 8);
  EXPECT_FLOAT_EQ(scrolled.height, 48);
  const Seen fixed = measure("agent_desk_secondary");
  EXPECT_FLOAT_EQ(fixed.width, 400 - 4);
  EXPECT_FLOAT_EQ(fixed.spacing, 8);
  const Seen tight = measure("agent_desk_primary");
  EXPECT_FLOAT_EQ(tight.spacing, 0);
}

// A drop-down opened inside a pane keeps the window padding above its first row and below its
// last: the scroll area's own narrow padding is not passed on to it.
TEST(PaneScroll, DropDownsInsideKeepTheirPadding) {
  test::GuiHarness h(ImVec2(416, 400));
  const float padding = ImGui::GetStyle().WindowPadding.y;
  ASSERT_GT(padding, 0.f);
  float first_row_top = 0, popup_top = 0;
  auto body = [&] {
    show_pane_scroll(200, "table_forge_secondary", [&] {
      ImGui::SetNextItemWidth(120);
      if (ImGui::BeginCombo("##pick", "One")) {
        popup_top = ImGui::GetWindowPos().y;
        first_row_top = ImGui::GetCursorScreenPos().y;
        ImGui::Selectable("One");
        ImGui::Selectable("Two");
        ImGui::EndCombo();
      }
    });
  };
  h.frame(body);
  const auto combo = h.find_text("One");
  ASSERT_TRUE(combo);
  h.click(ImVec2(combo->pos.x + 4, combo->pos.y + 4), body);
  h.frame(body);
  ASSERT_GT(popup_top, 0.f) << "the drop-down opened";
  EXPECT_GE(first_row_top - popup_top, padding - 0.5f);
}

}  // namespace
}  // namespace wd::panels
