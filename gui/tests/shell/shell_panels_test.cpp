// The shell's panels in the headless fixture: navigation rail, top bar, status bar, module picker,
// preferences window and the "Modules & updates" window.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "shell/module_picker.hpp"
#include "shell/nav_rail.hpp"
#include "shell/panel_walk.hpp"
#include "shell/preferences.hpp"
#include "shell/top_bar.hpp"
#include "shell/maker.hpp"
#include "shell/updates.hpp"
#include "shell_test_support.hpp"
#include "support/tab_walk.hpp"
#include "wd/buttons.hpp"

namespace wd::shell {
namespace {

using V = ActiveView;
using test::centre_of;
using test::find_text_in;

// Texts of the last frame in drawing order, top to bottom.
std::vector<std::string> texts_between(const test::GuiHarness& h, float x0, float x1) {
  std::vector<std::pair<float, std::string>> found;
  for (const auto& t : h.drawn_texts()) {
    bool icon = t.text.size() == 3 && static_cast<unsigned char>(t.text[0]) == 0xEE;  // U+E000..U+EFFF
    if (!icon && t.pos.x >= x0 && t.pos.x < x1) found.emplace_back(t.pos.y, t.text);
  }
  // Pairs sort by height first and then by text, so two texts at exactly the same height come out
  // in alphabetical order, not left to right. Callers that compare whole lists therefore need
  // texts at different heights, and a test of one horizontal bar should compare just the count.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// Holds the state the rail works on. The tests read active, changed and status back after a click,
// so the rail writes its results into these fields. The body captures this, so the fixture must
// stay in place for as long as frames are drawn with it.
struct RailFixture {
  ModuleList rail;
  ActiveView active = V::InkSlate;
  bool changed = false;
  std::string status = "ready";
  test::Body body() {
    return [this] { show_nav_rail(NavRailState{rail, active, changed, status, AppLocale::En}); };
  }
};

TEST(NavRail, ShowsEachModuleOnceInRailOrder) {
  test::GuiHarness h;
  // TableForge stands at positions 0 and 2. The first one fixes its place and the second adds no
  // row, so four entries give three module rows.
  RailFixture f{{V::TableForge, V::InkSlate, V::TableForge, V::AgentDesk}};
  h.frame(f.body());
  EXPECT_EQ(texts_between(h, 0, 1280),
            (std::vector<std::string>{"MODULES", "TableForge", "InkSlate", "AgentDesk", "CLI / GUI / AgentDesk",
                                      "share one command core"}));
  auto footer = h.find_text("share one command core");
  ASSERT_TRUE(footer);
  EXPECT_GT(footer->pos.y, 760) << "the footer sits at the bottom";

  // An empty rail still draws its heading and both footer lines; just the module rows are missing.
  RailFixture empty{{}};
  h.frame(empty.body());
  EXPECT_EQ(texts_between(h, 0, 1280),
            (std::vector<std::string>{"MODULES", "CLI / GUI / AgentDesk", "share one command core"}));
}

TEST(NavRail, ClickMakesTheModuleActiveEvenWhenItAlreadyIs) {
  test::GuiHarness h;
  RailFixture f{{V::InkSlate, V::PageLens}};
  h.frame(f.body());
  h.click(centre_of(*h.find_text("PageLens")), f.body());
  EXPECT_EQ(f.active, V::PageLens);
  EXPECT_TRUE(f.changed);
  EXPECT_EQ(f.status, "Switched to PageLens");
  // Clearing the flag and the status separates the second click from the first. Without this the
  // checks below would pass on values left over from the switch to PageLens.
  f.changed = false;
  f.status.clear();
  h.click(centre_of(*h.find_text("PageLens")), f.body());
  EXPECT_TRUE(f.changed);
  EXPECT_EQ(f.status, "Switched to PageLens");
  // The active row is painted in the accent colour.
  auto row = h.find_text("PageLens");
  EXPECT_EQ(row->colour, palette::kAccent);
  EXPECT_EQ(h.find_text("InkSlate")->colour, palette::kText);
}

// Shared state for the top and bottom bars. Both bodies build a fresh BarView from these fields in
// each frame, so a test can change a field between frames and see the effect in the next one.
struct BarFixture {
  bool sidebar = true;
  ModuleList rail = default_nav_modules();
  ActiveView active = V::InkSlate;
  std::string status = "All good";
  TopBarRequests requests;
  jobs::JobRunner runner;
  test::Body top() {
    return [this] {
      // Requests last for one frame. After several frames the field tells what the last one
      // raised, so a test that draws more frames after the event has to copy the value inside the
      // frame that raises it.
      requests = {};
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 48));
      ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration);
      show_top_bar_content(BarView{sidebar, rail, active, AppLocale::En, status}, requests);
      ImGui::End();
    };
  }
  test::Body bottom() {
    // The status bar fills the bottom 28 points of an 800 high display, from 772 to 800. The
    // updates window is drawn by the same body because the bell in the bar opens it.
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 772));
      ImGui::SetNextWindowSize(ImVec2(1280, 28));
      ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoDecoration);
      show_status_bar_content(BarView{sidebar, rail, active, AppLocale::En, status});
      ImGui::End();
      show_modules_updates_window(AppLocale::En, runner);
    };
  }
};

TEST(TopBar, TaglineWithTheRailModuleTabsWithout) {
  test::GuiHarness h;
  BarFixture f;
  h.frame_raw(f.top());
  EXPECT_TRUE(h.find_text("lightweight · reliable · ready"));
  EXPECT_FALSE(h.find_text("InkSlate"));

  f.sidebar = false;
  // ApiBench is listed twice to show that a repeat adds no second tab and that the first
  // occurrence decides the order, with ApiBench left of InkSlate.
  f.rail = {V::ApiBench, V::ApiBench, V::InkSlate};
  h.frame_raw(f.top());
  EXPECT_FALSE(h.find_text("lightweight · reliable · ready"));
  auto api = h.find_text("ApiBench");
  auto ink = h.find_text("InkSlate");
  ASSERT_TRUE(api && ink);
  EXPECT_LT(api->pos.x, ink->pos.x);
  // The range from 100 to 1000 leaves out texts near both ends of the bar, so the count covers the
  // tabs alone. A repeated ApiBench tab would make it 3.
  EXPECT_EQ(texts_between(h, 100, 1000).size(), 2u) << "one tab per module";
  EXPECT_EQ(ink->colour, palette::kAccent) << "the active module's tab";
  test::click_raw(h, centre_of(*api), f.top());
  EXPECT_EQ(f.requests.switch_module, V::ApiBench);
}

TEST(TopBar, NameNeedsADoubleClickAndButtonsRaiseTheirRequests) {
  test::GuiHarness h;
  BarFixture f;
  h.frame_raw(f.top());
  ImVec2 name = centre_of(*h.find_text("Workdeck"));
  test::click_raw(h, name, f.top());
  EXPECT_FALSE(f.requests.toggle_sidebar);
  // The idle frames keep the single click above apart from the pair below. Otherwise the first
  // press of the pair could already count as the second half of a double click.
  test::idle(h, f.top());
  h.move_mouse(name);
  h.mouse_down();
  h.frame_raw(f.top());
  h.mouse_up();
  h.frame_raw(f.top());
  h.mouse_down();
  bool toggled = false;
  // The second press completes the double click, so the request is raised in this frame. It is
  // copied here because the frame drawn after the release clears requests again.
  h.frame_raw([&] {
    f.top()();
    toggled = f.requests.toggle_sidebar;
  });
  h.mouse_up();
  h.frame_raw(f.top());
  EXPECT_TRUE(toggled);

  // Preferences at the right end; the secondary-pane toggle to its left flips the shared flag.
  test::click_raw(h, ImVec2(1280 - 8 - 16, 24), f.top());
  EXPECT_TRUE(f.requests.open_preferences);
  auto& memory = mem::memory(h.context());
  // No flag is stored before the first click, and a missing flag counts as visible: the first
  // click stores false and the second stores true.
  EXPECT_FALSE(memory.find<bool>(panels::secondary_pane_visible_id()));
  // The x position is counted from the right edge: 8 of margin, 32 for the Preferences button, a
  // gap of 4 and half of the 32 wide toggle, so 1280 - 60 = 1220. The Preferences button's own
  // centre is at 1256.
  test::click_raw(h, ImVec2(1280 - 8 - 32 - 4 - 16, 24), f.top());
  ASSERT_TRUE(memory.find<bool>(panels::secondary_pane_visible_id()));
  EXPECT_FALSE(*memory.find<bool>(panels::secondary_pane_visible_id()));
  test::click_raw(h, ImVec2(1280 - 8 - 32 - 4 - 16, 24), f.top());
  EXPECT_TRUE(*memory.find<bool>(panels::secondary_pane_visible_id()));
}

// The secondary-pane toggle keeps the keyboard when its picture changes: Space takes it again
// and again, and Tab goes on from it to Preferences, to its right.
TEST(TopBar, ThePaneToggleKeepsTheKeyboardWhenItsPictureChanges) {
  test::GuiHarness h;
  BarFixture f;
  f.sidebar = false;  // the module tabs are stops before them
  auto& memory = mem::memory(h.context());
  h.frames(2, f.top());
  const ImVec2 toggle(1280 - 8 - 32 - 4 - 16, 24);
  bool on_toggle = false;
  // The limit of 12 presses ends the test with a clear message if the toggle is never reached,
  // instead of looping without end.
  for (int i = 0; i < 12 && !on_toggle; ++i) {
    h.press_key(ImGuiKey_Tab, f.top());
    h.frames(2, f.top());
    const auto stop = test::focused_stop();
    // The toggle is recognised by the place of its focus rectangle, not by an id. The test thus
    // holds whatever id the button uses while its picture changes.
    on_toggle = stop && stop->rect.Contains(toggle);
  }
  ASSERT_TRUE(on_toggle) << "Tab never reaches the secondary-pane toggle";
  // The flag starts unset, which counts as visible, so three presses of Space give false, true,
  // false. If the button lost the keyboard after the first change, the flag would stay false and
  // the second round would fail.
  for (const bool expected : {false, true, false}) {
    h.press_key(ImGuiKey_Space, f.top());
    h.frames(2, f.top());
    ASSERT_TRUE(memory.find<bool>(panels::secondary_pane_visible_id()));
    EXPECT_EQ(*memory.find<bool>(panels::secondary_pane_visible_id()), expected);
  }
  h.press_key(ImGuiKey_Tab, f.top());
  h.frames(2, f.top());
  const auto next = test::focused_stop();
  ASSERT_TRUE(next) << "Tab from the toggle reaches nothing";
  EXPECT_TRUE(next->rect.Contains(ImVec2(1280 - 8 - 16, 24))) << "Tab from the toggle goes elsewhere than to Preferences beside it";
}

TEST(StatusBar, StatusLineModuleNameAndTheBellOpeningTheUpdatesWindow) {
  test::GuiHarness h;
  // A stub checker answers at once with an error text, so opening the updates window here asks no
  // real service. It is process-wide state, which is why the test clears it at the end.
  set_update_checker([] { return UpdateOutcome(std::string("offline")); });
  BarFixture f;
  f.active = V::FrameReel;
  h.frame_raw(f.bottom());
  auto status = h.find_text("All good");
  auto name = h.find_text("FrameReel");
  ASSERT_TRUE(status && name);
  EXPECT_LT(status->pos.x, name->pos.x);
  EXPECT_EQ(status->colour, palette::kMutedText);
  EXPECT_FALSE(updates_window_open());
  // The bell's centre is 8 of margin plus 11 from the right edge, at x 1261, and y 786 is the
  // middle of the bar between 772 and 800.
  test::click_raw(h, ImVec2(1280 - 8 - 11, 786), f.bottom());
  EXPECT_TRUE(updates_window_open());
  h.frame_raw(f.bottom());
  EXPECT_TRUE(h.find_text("Modules & updates"));
  set_update_checker({});
}

// A status longer than the bar is cut at the module's name; hovering it shows the whole text.
TEST(StatusBar, ALongStatusIsReadWholeInItsTooltip) {
  test::GuiHarness h;
  BarFixture f;
  f.status = "TableForge: ";
  // Six copies of the notice make the status far wider than the 1280 points of the bar, so its
  // last words cannot be visible in the line itself.
  for (int i = 0; i < 6; ++i) f.status += "table_forge_files.json could not be read and was kept as /home/someone/.local/share/x; ";
  f.status += "the end of the notice";
  h.frame_raw(f.bottom());
  auto line = h.find_text("TableForge:", false);
  ASSERT_TRUE(line);
  // Counts the texts that hold the ending at another height than the status line. The line's own
  // text may contain the ending although it is cut off on screen, so it must not count; what
  // remains is the tooltip.
  auto tail_runs = [&] {
    int n = 0;
    for (const auto& t : h.drawn_texts())
      if (t.text.find("the end of the notice") != std::string::npos && t.pos.y != line->pos.y) ++n;
    return n;
  };
  EXPECT_EQ(tail_runs(), 0);
  h.move_mouse(ImVec2(line->pos.x + 40, line->pos.y + 6));
  h.frame_raw(f.bottom());
  h.frame_raw(f.bottom());
  EXPECT_EQ(tail_runs(), 1);
  // A status that fits has no tooltip.
  f.status = "All good";
  h.frame_raw(f.bottom());
  h.frame_raw(f.bottom());
  // The mouse still rests on the status line here, so a tooltip for the short text would draw it a
  // second time and the count would be 2.
  int shown = 0;
  for (const auto& t : h.drawn_texts()) shown += t.text.find("All good") != std::string::npos;
  EXPECT_EQ(shown, 1);
}

// A server's message of several lines (libpq's "server closed the connection unexpectedly" with
// its tab-indented hint lines) is drawn as one line inside the bar, not centred as three lines
// that stick out above it and are cut below; the tooltip still holds the message as given.
TEST(StatusBar, AMessageOfSeveralLinesIsDrawnAsOneLineInsideTheBar) {
  // A line break together with the blanks around it becomes one space, so "a\n\tb \r\n c" gives "a
  // b c". Blanks that touch no break stay as they are, two spaces and a tab included, and breaks
  // at either end vanish with their blanks.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"a\n\tb \r\n c", "a b c"},
      {"kept  two\tblanks", "kept  two\tblanks"},
      {"\n lead and trail \n", "lead and trail"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_status(c.in), c.want) << c.in;

  test::GuiHarness h;
  BarFixture f;
  f.status = "SqlPier: Export failed — PostgreSQL query: server closed the connection unexpectedly\n"
             "\tThis probably means the server terminated abnormally\n\tbefore or while processing the request.";
  h.frame_raw(f.bottom());
  auto line = h.find_text("SqlPier: Export failed", false);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text.find('\n'), std::string::npos) << line->text;
  EXPECT_NE(line->text.find("unexpectedly This probably"), std::string::npos) << line->text;
  // The line must start at or below the bar's top edge, 772, and with 12 points allowed for its
  // height end by 800. Several lines centred in the 28 point bar would start above 772.
  EXPECT_GE(line->pos.y, 772.0f);
  EXPECT_LE(line->pos.y + 12.0f, 800.0f);
}

TEST(UpdateBell, ShowsAnUpdateOnlyForAnAvailableNotRateLimitedReply) {
  auto with = [](std::optional<UpdateOutcome> o) {
    UpdateCheckState s;
    s.outcome = std::move(o);
    return s;
  };
  ToolUpdateCheck available;
  available.update_available = true;
  ToolUpdateCheck limited = available;
  limited.rate_limited = true;
  // The five states are an available update, the same reply with the rate limit set, an error
  // text, no outcome yet (the empty braces make an empty optional) and a reply without an update.
  // Just the first may light the bell, and a null state counts as no update.
  UpdateCheckState s1 = with(available), s2 = with(limited), s3 = with(std::string("HTTP 500")), s4 = with({}),
                   s5 = with(ToolUpdateCheck{});
  EXPECT_TRUE(shows_update(&s1));
  EXPECT_FALSE(shows_update(&s2));
  EXPECT_FALSE(shows_update(&s3));
  EXPECT_FALSE(shows_update(&s4));
  EXPECT_FALSE(shows_update(&s5));
  EXPECT_FALSE(shows_update(nullptr));
}

TEST(ModulePicker, DraggingARowToTheEndMovesItThereAndEmptyShowsTheHint) {
  test::GuiHarness h;
  ModuleList working = {V::InkSlate, V::FlowYard, V::TableForge};
  ModulePickerState state;
  auto body = [&] { show_module_picker(working, AppLocale::En, state); };
  h.frame(body);
  // FlowYard is at index 1 of three. The drop point is 40 below the last row's centre, so 20 below
  // its bottom and 60 from its top: the end slot, 3, is closest. Slots are counted with the
  // dragged row still in place, so it lands at index 2.
  auto flow = h.find_text("FlowYard");
  auto table = h.find_text("TableForge");
  ASSERT_TRUE(flow && table);
  // Rows are 40 high with the window's spacing between them; drop below the last row.
  h.drag(centre_of(*flow), ImVec2(centre_of(*table).x, centre_of(*table).y + 40), body);
  EXPECT_EQ(working, (ModuleList{V::InkSlate, V::TableForge, V::FlowYard}));
  // The picker must return to its default state after the drop. A leftover source or slot would
  // carry over into the next drag.
  EXPECT_EQ(state, ModulePickerState{});

  // Released where it started: nothing moves.
  h.drag(centre_of(*h.find_text("InkSlate")), centre_of(*h.find_text("InkSlate")), body);
  EXPECT_EQ(working, (ModuleList{V::InkSlate, V::TableForge, V::FlowYard}));

  working.clear();
  h.frame(body);
  EXPECT_TRUE(h.find_text("Select at least one module above."));
}

class Preferences : public ::testing::Test {
 protected:
  // Each frame overwrites result with what the window returned in that frame, so a saved list is
  // lost if another frame follows. Tests that expect a list copy it inside the frame. The window
  // also changes lang directly.
  test::Body body() {
    return [this] { result = show_preferences_window(lang); };
  }
  void open(const ModuleList& rail) {
    set_current_lang(h.context(), lang);  // the tab captions follow the context's language
    open_preferences(rail);
    h.frames(2, body());
  }
  std::optional<test::DrawnText> find(std::string_view text) {
    return find_text_in(h, text, ImRect(300, 0, 1000, 800));
  }
  // The Modules page is taller than its scroll area: its end is reached by scrolling.
  void scroll_to_end() { test::scroll_down(h, ImVec2(640, 400), 20, body()); }
  // The text is looked up in the last drawn frame, so the page that holds it must have been drawn
  // already. A failed assertion leaves this helper but not the calling test, which goes on with
  // its next line.
  void click(std::string_view text) {
    auto t = find(text);
    ASSERT_TRUE(t) << text;
    h.click(centre_of(*t), body());
  }

  test::GuiHarness h;
  AppLocale lang = AppLocale::En;
  std::optional<ModuleList> result;
};

TEST_F(Preferences, OpensOnTheRailListWithoutRepeats) {
  // SqlPier is given twice and opens as one entry, so the counter reads 2 and not 3.
  open({V::SqlPier, V::SqlPier, V::FlowYard});
  click("Modules");
  EXPECT_TRUE(find("Selected 2/9"));
  EXPECT_EQ(preferences_working_list(), (ModuleList{V::SqlPier, V::FlowYard}));
  EXPECT_FALSE(result);
}

TEST_F(Preferences, LanguageAppliesAtOnceAndCancelKeepsIt) {
  open(default_nav_modules());
  click("Deutsch");
  EXPECT_EQ(lang, AppLocale::De);
  // The click frame may still show the old captions, so another frame is drawn before looking for
  // the German ones.
  h.frame(body());
  EXPECT_TRUE(find("Sprache")) << "the window itself switches language";
  click("Abbrechen");  // Cancel
  EXPECT_FALSE(preferences_open());
  EXPECT_FALSE(result);
  EXPECT_EQ(lang, AppLocale::De);
}

TEST_F(Preferences, CheckingAppendsUncheckingRemovesAndSaveReturnsTheList) {
  open({V::SqlPier, V::FlowYard});
  click("Modules");
  click("InkSlate");
  EXPECT_EQ(preferences_working_list(), (ModuleList{V::SqlPier, V::FlowYard, V::InkSlate}));
  // The first click unchecks SqlPier and the second checks it again. Checking appends, so SqlPier
  // moves from the front to the end of the list.
  click("SqlPier");
  click("SqlPier");
  EXPECT_EQ(preferences_working_list(), (ModuleList{V::FlowYard, V::InkSlate, V::SqlPier})) << "back at the end";
  for (const char* m : {"TableForge", "ApiBench", "AgentDesk", "FrameReel", "PageLens", "PaperTurn"}) click(m);
  h.frame(body());
  EXPECT_TRUE(find("Selected 9/9")) << "all nine can be chosen";
  std::optional<ModuleList> saved;
  auto save = find("Save");
  ASSERT_TRUE(save);
  // The click is played by hand so that the list can be caught in the frame of the release, where
  // Save acts.
  h.move_mouse(centre_of(*save));
  h.frame(body());
  h.mouse_down();
  h.frame(body());
  h.mouse_up();
  h.frame([&] {
    body()();
    saved = result;
  });
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 9u);
  EXPECT_EQ(saved->front(), V::FlowYard);
  EXPECT_FALSE(preferences_open());
}

TEST_F(Preferences, SaveWithNothingCheckedKeepsTheWindowOpen) {
  open(default_nav_modules());
  click("Modules");
  // The buttons at the end of the Modules page lie outside the visible area until it is scrolled,
  // and a click needs them on screen.
  scroll_to_end();
  click("Uncheck all");
  h.frames(2, body());
  EXPECT_TRUE(find("Select at least one module above."));
  click("Save");
  EXPECT_TRUE(preferences_open());
  EXPECT_FALSE(result);
  click("Reset defaults");
  EXPECT_EQ(preferences_working_list(), default_nav_modules());
}

TEST_F(Preferences, CloseButtonAndCancelReturnNothing) {
  open(default_nav_modules());
  click("Modules");
  // Toggling PaperTurn gives Cancel a changed list to throw away; with an untouched list the test
  // would show less.
  click("PaperTurn");
  click("Cancel");
  EXPECT_FALSE(preferences_open());
  EXPECT_FALSE(result);
  h.frame(body());
  EXPECT_FALSE(find("General")) << "closed windows draw nothing";
}

// Escape closes the window like its close button, returning nothing; Enter presses Save.
TEST_F(Preferences, EscapeClosesWithoutActingAndEnterSaves) {
  open(default_nav_modules());
  click("Modules");
  click("PaperTurn");
  h.press_key(ImGuiKey_Escape, body());
  h.frames(2, body());
  EXPECT_FALSE(preferences_open());
  EXPECT_FALSE(result);
  // Enter presses Save.
  open(default_nav_modules());
  click("Modules");
  click("PaperTurn");
  std::optional<ModuleList> saved;
  // The key press may draw more than one frame. Copying result just when it holds a list keeps the
  // saved one from being replaced by the empty result of a later frame.
  h.press_key(ImGuiKey_Enter, [&] {
    body()();
    if (result) saved = result;
  });
  ASSERT_TRUE(saved);
  EXPECT_NE(*saved, default_nav_modules());
  EXPECT_FALSE(preferences_open());
}

// Tab goes from the page's controls on to Cancel and Save below the page (from a check box and
// from the page's tab alike), and Enter on the focused Cancel cancels.
TEST_F(Preferences, TabReachesTheButtons) {
  for (bool from_check_box : {true, false}) {
    SCOPED_TRACE(from_check_box ? "from a check box" : "from the page's tab");
    open(default_nav_modules());
    click("Modules");
    if (from_check_box) click("PaperTurn");
    const ModuleList before = preferences_working_list();
    // Dear ImGui takes a window's id from the part after the three hash signs, so this lookup
    // works whatever title the current language puts before them.
    ImGuiWindow* w = ImGui::FindWindowByName("###workdeck_preferences");
    ASSERT_TRUE(w);
    const ImGuiID save = w->GetID("Save"), cancel = w->GetID("Cancel");
    // Both buttons are noted as the focus passes them, so the test does not depend on which comes
    // first in the walk.
    bool reached_save = false, reached_cancel = false;
    for (int i = 0; i < 40 && !(reached_save && reached_cancel); ++i) {
      h.press_key(ImGuiKey_Tab, body());
      h.frames(2, body());
      reached_save |= GImGui->NavId == save;
      reached_cancel |= GImGui->NavId == cancel;
    }
    EXPECT_TRUE(reached_cancel);
    EXPECT_TRUE(reached_save);
    EXPECT_EQ(preferences_working_list(), before) << "Tab changed a check box";
    // The loop above may have stopped on Save, so Tab goes on until the focus is on Cancel, round
    // the window again if need be.
    for (int i = 0; i < 40 && GImGui->NavId != cancel; ++i) {
      h.press_key(ImGuiKey_Tab, body());
      h.frames(2, body());
    }
    ASSERT_EQ(GImGui->NavId, cancel);
    h.press_key(ImGuiKey_Enter, body());
    h.frames(2, body());
    EXPECT_FALSE(preferences_open());
    EXPECT_FALSE(result) << "Enter on Cancel saved";
  }
}

// The first Tab lands on the first control shown (the General tab), with its ring; the drag guard
// over the whole content is no stop.
TEST_F(Preferences, TheFirstTabLandsOnTheFirstControl) {
  open(default_nav_modules());
  ImGuiWindow* w = ImGui::FindWindowByName("###workdeck_preferences");
  ASSERT_TRUE(w);
  h.press_key(ImGuiKey_Tab, body());
  h.frames(2, body());
  EXPECT_NE(GImGui->NavId, 0u);
  // The guard's id is compared directly because it draws nothing of its own that a search for text
  // could find.
  EXPECT_NE(GImGui->NavId, w->GetID("__workdeck_title_bar_drag_only"));
  auto general = find("General");
  ASSERT_TRUE(general);
  const ImRect around(general->pos.x - 24, general->pos.y - 12, general->pos.x + 80, general->pos.y + 24);
  EXPECT_TRUE(h.drew_colour(ImGui::GetColorU32(ImGuiCol_NavHighlight), around));
}

// Tab walks on from the page tabs through the language rows, each with its ring.
TEST_F(Preferences, TabReachesEveryLanguageRowWithItsRing) {
  open(default_nav_modules());
  for (const char* name : {"English", "Deutsch"}) {
    SCOPED_TRACE(name);
    bool reached = false;
    for (int i = 0; i < 20 && !reached; ++i) {
      h.press_key(ImGuiKey_Tab, body());
      h.frames(2, body());
      const auto row = find(name);
      const auto stop = test::focused_stop();
      // The probe point is 4 points into the caption and half its text height down, so it lies
      // inside the row. The row counts as reached when the focused rectangle contains that point.
      reached = row && stop && stop->rect.Contains(ImVec2(row->pos.x + 4, row->pos.y + row->size / 2));
    }
    ASSERT_TRUE(reached) << "Tab never reaches the row";
    const auto row = find(name);
    const ImRect around(row->pos.x - 48, row->pos.y - 16, row->pos.x + 540, row->pos.y + 32);
    EXPECT_TRUE(h.drew_colour(ImGui::GetColorU32(ImGuiCol_NavHighlight), around)) << "no ring";
  }
}

// Holds every check until the test lets it finish.
struct GatedChecker {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  // The job counts on the runner's thread while the test reads on its own, hence an atomic.
  // Counting comes before the wait, so a check that has started but is still held can be seen.
  std::atomic<int> calls{0};
  UpdateOutcome outcome = std::string("offline");
  // The check holds the checker alive while its job runs.
  static std::function<UpdateOutcome()> fn(std::shared_ptr<GatedChecker> g) {
    return [g] {
      ++g->calls;
      std::unique_lock lock(g->mutex);
      // The condition is tested before waiting, so a gate opened early is not missed. The gate
      // never closes again: after open_gate, later checks finish without waiting.
      g->cv.wait(lock, [&] { return g->release; });
      return g->outcome;
    };
  }
  void open_gate() {
    std::lock_guard lock(mutex);
    release = true;
    cv.notify_all();
  }
};

// Runs the updates window against a gated checker and records links instead of opening them. Each
// frame first polls for a finished check and then draws, so an outcome is shown in the frame that
// takes it.
class UpdatesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    set_update_checker(GatedChecker::fn(gate));
    set_link_opener([this](const std::string& url) { opened.push_back(url); });
  }
  void TearDown() override {
    // The gate must open before the runner is destroyed. A check still held at that point would
    // never end, and joining its thread would hang the test program.
    gate->open_gate();
    set_update_checker({});
    set_link_opener({});
  }
  test::Body body() {
    return [this] {
      poll_update_check(runner);
      show_modules_updates_window(AppLocale::En, runner);
    };
  }
  // Frames until the check's outcome has been taken.
  void settle() {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2); std::chrono::steady_clock::now() < until;) {
      h.frame_raw(body());
      const UpdateCheckState* s = find_update_state();
      // Returns when a check is known and none is running. After a click on Refresh this relies on
      // the click having marked the state as checking; otherwise the previous outcome would end
      // the wait too early.
      if (s && !s->checking) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the check did not finish";
  }
  std::optional<test::DrawnText> find(std::string_view text) {
    return find_text_in(h, text, ImRect(0, 0, 1280, 800));
  }

  std::shared_ptr<GatedChecker> gate = std::make_shared<GatedChecker>();
  jobs::JobRunner runner;  // joined after TearDown opened the gate
  std::vector<std::string> opened;
  test::GuiHarness h;
};

TEST_F(UpdatesWindow, FirstFrameStartsOneCheckAndRefreshWaitsForIt) {
  set_updates_window_open(true);
  h.frames(3, [this] { body()(); });
  EXPECT_TRUE(find("Checking for updates…"));
  auto refresh = find("Refresh");
  ASSERT_TRUE(refresh);
  test::click_raw(h, centre_of(*refresh), body());
  test::click_raw(h, centre_of(*refresh), body());
  // The job may not have started on its thread when the clicks are done. Waiting for the first
  // call makes the count below meaningful instead of a possible 0.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2); gate->calls < 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(gate->calls, 1) << "no second check while one runs";
  gate->open_gate();
  settle();
  h.frame_raw(body());
  EXPECT_TRUE(find("Cannot reach the server. Update check skipped."));
  EXPECT_FALSE(find("offline")) << "the error text is never shown";

  // The outcome is changed while no check runs, so the finished one is not affected. The gate is
  // already open, and the Refresh below therefore completes as the second call.
  gate->outcome = ToolUpdateCheck{};
  test::click_raw(h, centre_of(*find("Refresh")), body());
  settle();
  h.frame_raw(body());
  EXPECT_TRUE(find("You are on the latest version"));
  EXPECT_EQ(gate->calls, 2);
}

TEST_F(UpdatesWindow, StatusLineForEachReply) {
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {R"({"update_available":true})", "Update available: —"},
      {R"({"update_available":true,"latest_version":"","version":"5.0.0"})", "Update available: —"},
      {R"({"update_available":true,"version":"5.0.0"})", "Update available: 5.0.0"},
      {R"({"update_available":true,"latest":"5.1.0"})", "Update available: 5.1.0"},
      {R"({"update_available":true,"rate_limited":true})", "Daily update-check limit reached. Try again later."},
  };
  gate->open_gate();
  set_updates_window_open(true);
  for (const auto& c : cases) {
    auto reply = parse_tool_update_check(c.json);
    ASSERT_TRUE(reply) << c.json;
    gate->outcome = *reply;
    // Without a state the window's first frame starts the check itself. Once one exists, a new
    // reply has to be asked for with Refresh, as in the later rounds.
    auto state = find_update_state();
    if (state) test::click_raw(h, centre_of(*find("Refresh")), body());
    settle();
    h.frame_raw(body());
    EXPECT_TRUE(find(c.expected)) << c.json;
  }
  EXPECT_TRUE(find("Current version 4.0.2"));
}

TEST_F(UpdatesWindow, DownloadPageOpensOnlyWebAddresses) {
  gate->open_gate();
  set_updates_window_open(true);
  ToolUpdateCheck reply;
  reply.update_available = true;
  reply.message = "Faster start-up";
  // The update is offered and the button can be clicked, but a file address must not reach the
  // link opener.
  reply.download_page_url = "file:///etc/passwd";
  gate->outcome = reply;
  settle();
  h.frame_raw(body());
  EXPECT_TRUE(find("Faster start-up"));
  test::click_raw(h, centre_of(*find("Open download page")), body());
  EXPECT_TRUE(opened.empty());

  reply.download_page_url = "https://example.com/download";
  gate->outcome = reply;
  test::click_raw(h, centre_of(*find("Refresh")), body());
  settle();
  h.frame_raw(body());
  test::click_raw(h, centre_of(*find("Open download page")), body());
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/download"});

  // With an empty address the click does nothing, so the list still holds the one web address from
  // the step before.
  reply.download_page_url = "";
  gate->outcome = reply;
  test::click_raw(h, centre_of(*find("Refresh")), body());
  settle();
  h.frame_raw(body());
  test::click_raw(h, centre_of(*find("Open download page")), body());
  EXPECT_EQ(opened.size(), 1u) << "disabled without an address";
}

// Built without the maker's address there is no service to ask: no check runs, the window says
// so in the interface's language, and it offers no download page.
TEST_F(UpdatesWindow, ABuildWithoutTheServiceAddressSaysItChecksForNoUpdates) {
  if (!maker_settings().base_url.empty()) GTEST_SKIP() << "this build has the maker's address";
  // Removes the gated checker that SetUp installed; with it in place the window would have a check
  // to run.
  set_update_checker({});
  set_updates_window_open(true);
  for (int i = 0; i < kLocaleCount; ++i) {
    const auto lang = static_cast<AppLocale>(i);
    auto frame = [&] {
      poll_update_check(runner);
      show_modules_updates_window(lang, runner);
    };
    h.frames(3, frame);
    const std::string says(lookup_text(lang, TextKey::this_build_does_not_check));
    EXPECT_TRUE(find(says)) << lang_code(lang);
    EXPECT_FALSE(find(lookup_text(lang, TextKey::cannot_reach_the_server_update))) << lang_code(lang);
    EXPECT_FALSE(find(lookup_text(lang, TextKey::open_download_page))) << lang_code(lang);
    const UpdateCheckState* state = find_update_state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->checking);
    // The state exists but is not checking, and the runner has no job, so the message does not
    // merely hide a check in the background.
    EXPECT_EQ(runner.running(), 0u) << "no check was started";
  }
  // French and English must differ, which catches a translation that merely repeats the English
  // text.
  EXPECT_NE(lookup_text(AppLocale::Fr, TextKey::this_build_does_not_check),
            lookup_text(AppLocale::En, TextKey::this_build_does_not_check));
}


// A panel whose only stops lie in a child area flattened into its walk (the cards of a tab drawn
// in a child of the tab's page) is entered by Tab as any other, and Space presses the stop.
TEST(PanelWalk, TabEntersAPanelWhoseStopsLieInAFlattenedChild) {
  test::GuiHarness h;
  static const char* const kPanels[] = {"walk_a", "walk_b"};
  int pressed = 0;
  auto body = [&] {
    panel_walk::begin(kPanels);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 200));
    ImGui::Begin("walk_a");
    (void)ghost_button("First", 28);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(200, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 200));
    ImGui::Begin("walk_b");
    // The flag makes the child's items part of the parent window's keyboard walk, so walk_b has a
    // stop although none of its controls lies directly in it.
    ImGui::BeginChild("cards", ImVec2(0, 0), false, ImGuiWindowFlags_NavFlattened);
    if (ghost_button("Card", 28)) ++pressed;
    ImGui::EndChild();
    ImGui::End();
    panel_walk::end(kPanels);
  };
  auto key = [&](ImGuiKey k) {
    h.key_down(k);
    h.key_up(k);
    // Several frames are drawn after the key so that the press, the release and a move from one
    // panel to the next have taken effect before anything is checked.
    for (int i = 0; i < 6; ++i) h.frame_raw(body);
  };
  // Gives the focused item's rectangle, or nothing when no item has the focus or its highlight is
  // hidden. Dear ImGui keeps the rectangle relative to its window, so it is converted to screen
  // coordinates to be compared with x 200, the border between the two panels.
  auto ring = [&]() -> std::optional<ImRect> {
    const ImGuiContext& g = *GImGui;
    if (g.NavId == 0 || g.NavDisableHighlight || !g.NavWindow) return std::nullopt;
    return ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[ImGuiNavLayer_Main]);
  };
  for (int i = 0; i < 3; ++i) h.frame_raw(body);
  key(ImGuiKey_Tab);
  ASSERT_TRUE(ring());
  EXPECT_LT(ring()->GetCenter().x, 200.0f) << "the first Tab lands in the first panel";
  key(ImGuiKey_Tab);
  ASSERT_TRUE(ring());
  EXPECT_GT(ring()->GetCenter().x, 200.0f) << "Tab went on into the panel whose stop lies in a flattened child";
  key(ImGuiKey_Space);
  EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace wd::shell
