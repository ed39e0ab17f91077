// The workspace left rail: tab switching is stored (persisted), panel notes show as badges, and
// a drawer that draws nothing leaves the placeholder card.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/workspace/left_rail.hpp"
#include "support/gui_harness.hpp"
#include "workspace/fold.hpp"

namespace wd::panels {
namespace left_rail_test {

using test::GuiHarness;

// The last two keys matter to the test: "list" carries scripts as its second key, which is the
// text looked up as the placeholder once its drawer reports nothing drawn.
constexpr RailPanel kSources[] = {{"tree", TextKey::worksheet, TextKey::schema, TextKey::sample_502},
                                  {"list", TextKey::builder, TextKey::scripts, TextKey::export_text_85}};
constexpr RailPanel kEnv[] = {{"vars", TextKey::env, TextKey::history, TextKey::preview_496}};
// The ids are what gets stored, and the order counts: "sources" comes first, so it is both the
// starting tab and the fallback for an unknown id.
constexpr RailTab kTabs[] = {{"sources", kSources, TextKey::outline_497}, {"env", kEnv, TextKey::selection_498}};

TEST(LeftRail, TabSwitchIsStoredAndNotesShow) {
  for (test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    GuiHarness h(ImVec2(300, 600));
    h.set_timing(timing);
    set_current_lang(h.context(), AppLocale::En);
    std::vector<std::string> drawn;
    // The drawer logs each call as "tab/panel" and returns true just for "tree". "list" is
    // therefore called but counts as having drawn nothing, which brings up its placeholder.
    RailDescription rail{"test_module", kTabs, [&](std::string_view tab, std::string_view panel) {
                           drawn.push_back(std::string(tab) + "/" + std::string(panel));
                           return panel == "tree";
                         }};
    set_rail_panel_note("test_module", "sources", "tree", std::string("12"), std::string("  "));
    auto body = [&] {
      // A click may take several frames, so the log is emptied at the start of each; what remains
      // describes the last frame alone.
      drawn.clear();
      show_left_rail(rail);
    };
    h.frame(body);
    EXPECT_EQ(drawn, (std::vector<std::string>{"sources/tree", "sources/list"}));
    EXPECT_TRUE(h.find_text("12"));
    const RailPanelNote* note = find_rail_panel_note("test_module", "sources", "tree");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->hover);  // a blank hover is dropped
    EXPECT_TRUE(h.find_text(std::string(lookup_text(AppLocale::En, TextKey::scripts))));  // placeholder

    auto selection_tab = h.find_text(std::string(lookup_text(AppLocale::En, TextKey::selection_498)));
    ASSERT_TRUE(selection_tab);
    h.click(selection_tab->pos + ImVec2(2, 2), body);
    EXPECT_EQ(drawn, (std::vector<std::string>{"env/vars"}));
    auto text = mem::memory(h.context()).persisted_text(rail_persist_id("test_module"));
    ASSERT_TRUE(text);
    auto persist = workspace::rail_persist_from_ron(*text);
    ASSERT_TRUE(persist);
    EXPECT_EQ(persist->active_tab_id, "env");
    // Both tabs have an entry in the stored state, not just the active one.
    EXPECT_EQ(persist->tabs.size(), 2u);

    // A blank badge with no hover text leaves nothing to show, so the whole note is removed and
    // the lookup gives null.
    set_rail_panel_note("test_module", "sources", "tree", std::string(" "), std::nullopt);
    EXPECT_EQ(find_rail_panel_note("test_module", "sources", "tree"), nullptr);
  }
}

TEST(LeftRail, UnknownStoredTabFallsBackToTheFirst) {
  GuiHarness h(ImVec2(300, 600));
  // This text parses, but its id matches no entry of kTabs, so the fallback is tested apart from
  // the unreadable text further down.
  mem::memory(h.context()).set_persisted_text(rail_persist_id("m"), "(active_tab_id:\"gone\",tabs:{})");
  RailDescription rail{"m", kTabs, {}};
  h.frame([&] { show_left_rail(rail); });
  // Drawing the rail writes the corrected id back, so the stored text itself is read again here.
  auto persist = workspace::rail_persist_from_ron(*mem::memory(h.context()).persisted_text(rail_persist_id("m")));
  ASSERT_TRUE(persist);
  EXPECT_EQ(persist->active_tab_id, "sources");
  // An unreadable stored text is dropped and the rail starts from its defaults.
  mem::memory(h.context()).set_persisted_text(rail_persist_id("m"), "{{{");
  h.frame([&] { show_left_rail(rail); });
  EXPECT_EQ(workspace::rail_persist_from_ron(*mem::memory(h.context()).persisted_text(rail_persist_id("m")))->active_tab_id,
            "sources");
}

}  // namespace left_rail_test
}  // namespace wd::panels
