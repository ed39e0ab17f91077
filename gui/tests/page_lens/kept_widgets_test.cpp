// The routines kept with PageLens's code for ApiBench and TableForge, in the headless fixture.
#include <gtest/gtest.h>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/page_lens/kept_widgets.hpp"
#include "support/gui_harness.hpp"

namespace lg = wd::page_lens_gui;

namespace {

TEST(KeptWidgets, GlobalsListTicksNamesAndShowsAtMost48Characters) {
  wd::test::GuiHarness h;
  const std::string long_value(60, 'v');
  // The second value is 52 characters in 53 bytes: h, a two-byte é and 50 x. Cut at 48 characters
  // it keeps 46 x; a cut by bytes would keep only 45.
  const std::vector<std::pair<std::string, std::string>> offered = {
      {"token", long_value}, {"host", "h\xc3\xa9" + std::string(50, 'x')}, {"token", "again"}};
  std::set<std::string> chosen;
  auto body = [&] { lg::show_stage_globals_list(offered, "prod", chosen); };
  h.frame(body);
  EXPECT_TRUE(h.find_text(std::string(48, 'v')));
  // Passing false matches part of a drawn text, so a longer value drawn anywhere would be found
  // here.
  EXPECT_FALSE(h.find_text(std::string(49, 'v'), false));
  // A multi-byte character counts as one.
  EXPECT_TRUE(h.find_text("h\xc3\xa9" + std::string(46, 'x')));

  const auto name = h.find_text("token");
  ASSERT_TRUE(name);
  // Either "token" row will do, since the set is keyed by name and both rows stand for the same
  // entry.
  h.click(ImVec2(name->pos.x, name->pos.y + 4), body);
  EXPECT_EQ(chosen, std::set<std::string>{"token"});
  h.frame(body);
  EXPECT_TRUE(h.find_text("\xe2\x9c\x93"));
  // Both rows of the same name show ticked; a second click unticks them.
  const auto tokens = h.drawn_texts();
  int ticks = 0;
  for (const auto& t : tokens) ticks += t.text == "\xe2\x9c\x93";
  EXPECT_EQ(ticks, 2);
  // This reuses the position found before the tick was drawn, so ticking must not move the row.
  h.click(ImVec2(name->pos.x, name->pos.y + 4), body);
  EXPECT_TRUE(chosen.empty());

  std::set<std::string> none;
  h.frame([&] { lg::show_stage_globals_list({}, "prod", none); });
  EXPECT_TRUE(h.find_text("All globals are already in prod"));
}

TEST(KeptWidgets, SelectProjectHintFollowsTheLanguage) {
  wd::test::GuiHarness h;
  struct Case {
    wd::AppLocale lang;
    const char* text;
  };
  const Case cases[] = {{wd::AppLocale::En, "Select a project"},
                        {wd::AppLocale::Ko, "\xed\x94\x84\xeb\xa1\x9c\xec\xa0\x9d\xed\x8a\xb8\xeb\xa5\xbc \xec\x84\xa0\xed\x83\x9d\xed\x95\x98\xec\x84\xb8\xec\x9a\x94"},
                        {wd::AppLocale::De, "Projekt w\xc3\xa4hlen"}};
  for (const auto& c : cases) {
    // The language is kept per context, so it is set before the frame that draws the hint.
    wd::set_current_lang(h.context(), c.lang);
    h.frame([] { lg::show_select_project_hint(); });
    EXPECT_EQ(lg::select_project_hint_text(static_cast<std::uint8_t>(c.lang)), c.text);
  }
}

TEST(KeptWidgets, DropdownBodyReportsAPickAndNeverClearsTheFlag) {
  wd::test::GuiHarness h;
  // Starting from true, with a callback that leaves the flag alone, exposes a body that resets it
  // on entry.
  bool chosen = true;
  float width = 0;
  h.frame([&] {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0, 0, 1));
    lg::show_dropdown_list_body(280, 300, [&](bool& picked) { width = ImGui::GetContentRegionAvail().x; (void)picked; },
                                chosen);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 1.0f);
    ImGui::PopStyleColor();
  });
  EXPECT_TRUE(chosen);
  // The width starts at 0, so this also fails if the callback never ran.
  EXPECT_GE(width, 280.0f);
  chosen = false;
  // From false, only the callback's write through the reference can make the flag true.
  h.frame([&] { lg::show_dropdown_list_body(280, 300, [](bool& picked) { picked = true; }, chosen); });
  EXPECT_TRUE(chosen);
}

}  // namespace
