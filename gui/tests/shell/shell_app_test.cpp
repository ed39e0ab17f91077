// The application object: where its state comes from at start, what the frame does with the top
// bar's and the rail's requests and with the preferences' result, and what the save and exit hooks
// write.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/load_problems.hpp"
#include "common/seal.hpp"
#include "common/store.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "repaint.hpp"
#include "runner.hpp"
#include "shell/app.hpp"
#include "shell/folder_taken.hpp"
#include "shell/module_registry.hpp"
#include "shell/updates.hpp"
#include "shell_test_support.hpp"
#include "support/wait.hpp"

namespace wd::shell {
namespace {

using V = ActiveView;

class ShellApp : public ::testing::Test {
 protected:
  void SetUp() override {
    set_update_checker([] { return UpdateOutcome(std::string("offline")); });
    // Load problems and save news other tests of this program left untold are not this app's.
    (void)store::take_unreported_loads();
    (void)store::take_save_news();
  }
  void TearDown() override { set_update_checker({}); }

  std::unique_ptr<WorkdeckApp> make_app(std::optional<std::string> app_text = std::nullopt,
                                        std::vector<ModuleEntry> modules = {},
                                        ActiveView smoke_module = ActiveView::Unknown) {
    auto& storage = mem::memory(h.context()).storage();
    if (app_text) storage.set(kAppKey, *app_text);
    ImGui::SetCurrentContext(h.context());
    AppOptions options;
    options.modules = std::move(modules);
    options.smoke_module = smoke_module;
    options.install_fonts = false;
    options.probe = WindowProbe{[] { return std::optional<ImVec2>(); }, [] { return true; }};
    return std::make_unique<WorkdeckApp>(CreationContext{h.context(), &storage, nullptr}, options);
  }
  test::Body frame_of(WorkdeckApp& app) {
    return [&app] { app.update(); };
  }
  // What the store holds on disk, once the writer has written what the frames handed it.
  json::Json stored(const std::string& name) {
    const auto file = home.data() / name;
    EXPECT_TRUE(testsupport::wait_until([&] { return !store::write_queued_pending(file); }));
    return *json::parse_strict(home.read(name), json::kStoreDepth);
  }

  test::TempDataHome home;
  test::GuiHarness h;
};

TEST_F(ShellApp, StartsFromTheDefaultsAndWritesTheShellFiles) {
  auto app = make_app();
  EXPECT_EQ(app->state.app.nav_modules, default_nav_modules());
  EXPECT_EQ(app->state.app.active, V::InkSlate);
  EXPECT_TRUE(app->state.app.sidebar_visible);
  EXPECT_EQ(app->state.app.locale, AppLocale::ZhHans);
  EXPECT_EQ(app->status, "Workdeck: \u5c31\u7eea");  // "Workdeck: Ready" in the default language
  EXPECT_EQ(stored("shell.json")["nav_modules"].size(), 5u);
  EXPECT_EQ(stored("nav_chain.json")["modules"][0], "ink_slate");
}

// The central area is the largest rectangle of the frame and has the colour the window is cleared
// with: it is not filled again (a software renderer pays for every pixel of every fill).
TEST_F(ShellApp, TheCentralAreaIsNotFilledOverTheClearedWindow) {
  auto app = make_app();
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  const ImGuiWindow* central = ImGui::FindWindowByName("##workdeck_central");
  ASSERT_NE(central, nullptr);
  EXPECT_TRUE(central->WasActive);
  EXPECT_GT(central->Size.x * central->Size.y, 0.5f * ImGui::GetIO().DisplaySize.x * ImGui::GetIO().DisplaySize.y);
  EXPECT_EQ(central->DrawList->VtxBuffer.Size, 0) << "the central area draws a background";
}

// Nor is a pane card of that colour (the primary pane's): the areas it sits in draw no
// background, so its fill would paint the cleared pixels again.
TEST_F(ShellApp, NoLargeFillOfTheClearColourIsDrawn) {
  auto app = make_app();
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  double area = 0;  // of the triangles whose corners all have the clear colour
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
        const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset;
        const ImDrawVert& a = v[idx[0]];
        const ImDrawVert& b = v[idx[1]];
        const ImDrawVert& c = v[idx[2]];
        if (a.col != wd::palette::kPanelFill || b.col != a.col || c.col != a.col) continue;
        area += std::abs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) / 2;
      }
    }
  }
  const double display = ImGui::GetIO().DisplaySize.x * ImGui::GetIO().DisplaySize.y;
  EXPECT_LT(area, 0.05 * display) << "the frame fills " << area / display << " of the window with the clear colour";
}

TEST_F(ShellApp, RailListComesFromNavChainThenShellThenAppValue) {
  const std::string app_text = "(active:sql_pier,sidebar_visible:false,nav_modules:[sql_pier,paper_turn],locale:en)";
  {
    auto app = make_app(app_text);
    EXPECT_EQ(app->state.app.nav_modules, (ModuleList{V::SqlPier, V::PaperTurn}));
    EXPECT_EQ(app->state.app.active, V::SqlPier);
    EXPECT_FALSE(app->state.app.sidebar_visible);
    EXPECT_EQ(app->state.app.locale, AppLocale::En);
  }
  // "shell.json" wins for the rail list, the active module and the sidebar; the language stays.
  home.write("nav_chain.json", "");  // unreadable: skipped
  home.write("shell.json",
             R"({"active":"flow_yard","sidebar_visible":true,"nav_modules":["page_lens","flow_yard","page_lens"]})");
  {
    auto app = make_app(app_text);
    EXPECT_EQ(app->state.app.nav_modules, (ModuleList{V::PageLens, V::FlowYard}));
    EXPECT_EQ(app->state.app.active, V::FlowYard);
    EXPECT_TRUE(app->state.app.sidebar_visible);
    EXPECT_EQ(app->state.app.locale, AppLocale::En);
  }
  // "nav_chain.json" wins for the rail list; its unknown ids are remembered and written back.
  home.write("nav_chain.json", R"({"modules":["paper_turn","gone_module","ink_slate","gone_module"]})");
  {
    auto app = make_app(app_text);
    EXPECT_EQ(app->state.app.nav_modules, (ModuleList{V::PaperTurn, V::InkSlate}));
    EXPECT_EQ(app->state.app.active, V::PaperTurn) << "an active module outside the rail gives way to its first";
    EXPECT_EQ(stored("nav_chain.json")["modules"], json::Json::parse(R"(["paper_turn","ink_slate","gone_module"])"));
  }
  // An empty list in "nav_chain.json" gives the default rail, whatever "shell.json" lists.
  home.write("nav_chain.json", R"({"modules":[]})");
  home.write("shell.json", R"({"active":"flow_yard","sidebar_visible":true,"nav_modules":["page_lens"]})");
  {
    auto app = make_app(app_text);
    EXPECT_EQ(app->state.app.nav_modules, default_nav_modules());
    EXPECT_EQ(app->state.app.active, V::FlowYard);
  }
}

TEST_F(ShellApp, DamagedSourcesAreSkippedAndKeptAside) {
  home.write("shell.json", "{");
  home.write("nav_chain.json", R"({"modules": 7})");
  home.write("spool_rack_models.json", "[]");
  std::filesystem::create_directories(home.data() / "spool_rack_models" / "inner");
  auto app = make_app("(active:api_bench,nav_modules:[api_bench,table_forge],locale:de");  // no closing paren
  EXPECT_EQ(app->state.app.nav_modules, default_nav_modules());
  EXPECT_EQ(app->state.app.active, V::InkSlate);
  EXPECT_EQ(app->state.app.locale, AppLocale::ZhHans);
  EXPECT_EQ(home.count_prefixed("shell.json.unreadable-"), 1);
  EXPECT_EQ(home.count_prefixed("nav_chain.json.unreadable-"), 1);
  EXPECT_FALSE(home.exists("spool_rack_models.json"));
  EXPECT_FALSE(home.exists("spool_rack_models"));
  EXPECT_EQ(stored("shell.json")["active"], "ink_slate") << "rewritten at start";
}

// Sealing falls back to the built-in key (no keyring answers on a bus that is not there), so the
// shell has the keyring notice to tell.
bool fall_back_to_the_built_in_key() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> old_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/workdeck-test-bus", 1);
  const bool built_in = seal::resolve_key(std::chrono::seconds(5)) == seal::KeySource::BuiltIn;
  if (old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus->c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return built_in;
}

// The user learns where a damaged store went, once, in the status line; the notice that no
// keyring answers comes beside it instead of replacing it.
TEST_F(ShellApp, ADamagedStoreIsToldInTheStatusLine) {
  home.write("shell.json", "{");
  ASSERT_TRUE(fall_back_to_the_built_in_key());
  auto app = make_app("(locale:en)");
  std::filesystem::path kept;
  for (const auto& e : std::filesystem::directory_iterator(home.data()))
    if (e.path().filename().string().rfind("shell.json.unreadable-", 0) == 0) kept = e.path();
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(app->status.find("shell.json could not be read and was kept as " + kept.string()), std::string::npos)
      << app->status;
  EXPECT_NE(app->status.find(lookup_text(AppLocale::En, TextKey::no_keyring_is_available_stored)), std::string::npos)
      << app->status;
  app->status.clear();
  auto body = frame_of(*app);
  h.frames(3, [&] { body(); });
  EXPECT_EQ(app->status.find("could not be read"), std::string::npos) << "told once: " << app->status;
}

// Two damaged stores make a notice longer than the status line, and the next module switch
// replaces it there: the bell's window still lists each notice whole.
TEST_F(ShellApp, EveryNoticeOfTheRunIsListedWholeWhereTheBellOpens) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  std::vector<std::string> kept;
  for (const char* name : {"table_forge_files.json", "table_forge_settings.json"}) {
    home.write(name, "{");
    store::LoadReport r;
    ASSERT_TRUE(store::load_text(home.data() / name, r));
    ASSERT_TRUE(store::set_aside_damaged(r, "damaged"));
    kept.push_back(std::string(name) + " could not be read and was kept as " + r.set_aside->string());
  }
  h.frames(2, [&] { body(); });
  for (const auto& k : kept) EXPECT_NE(app->status.find(k), std::string::npos) << app->status;
  app->status = "Switched to SqlPier";
  h.frames(2, [&] { body(); });

  test::click_raw(h, ImVec2(1280 - 12 - 11, 800 - 14), body);
  ASSERT_TRUE(updates_window_open());
  h.frames(3, [&] { body(); });
  ASSERT_TRUE(h.find_text("Notices since Workdeck started"));
  // Each notice wraps within the window: its lines, read in order, give the whole text.
  std::string shown;
  for (const auto& t : h.drawn_texts())
    if (t.pos.y > h.find_text("Notices since Workdeck started")->pos.y) shown += t.text;
  std::erase(shown, ' ');
  for (std::string k : kept) {
    std::erase(k, ' ');
    EXPECT_NE(shown.find(k), std::string::npos) << shown;
  }
  set_updates_window_open(false);
}

// A shell save that fails (a folder where shell.json goes, as a full disk refuses it) is told
// once by name, listed where the bell opens, and not tried in every frame over the status line.
// Once the way is free the retry writes it without any edit or frame, and says when.
TEST_F(ShellApp, AFailedShellSaveIsToldOnceAndWrittenOnceWritingWorks) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  const auto file = home.data() / "shell.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "in_the_way");
  app->state.app.active = V::SqlPier;  // as a module switch does
  app->changed = true;
  EXPECT_TRUE(h.frames_until(body, [&] { return app->status.find("shell.json could not be saved (") != std::string::npos; },
                             std::chrono::seconds(60)))
      << app->status;
  app->status = "Switched to SqlPier";
  // Another change of the shell fails the same way: nothing more is said.
  app->state.app.active = V::FlowYard;
  app->changed = true;
  h.frames(2, [&] { body(); });
  ASSERT_TRUE(testsupport::wait_until([&] { return !store::write_queued_pending(file); }));
  h.frames(3, [&] { body(); });
  EXPECT_EQ(app->status, "Switched to SqlPier") << "a repeating failure is told once";

  std::filesystem::remove_all(file);
  ASSERT_TRUE(testsupport::wait_until([&] { return std::filesystem::is_regular_file(file); }))
      << "written again without an edit";
  EXPECT_EQ(stored("shell.json")["active"], "flow_yard") << "the latest state is the one written";
  // Told once the retry is done with the file (its folder synced after the rename).
  EXPECT_TRUE(h.frames_until(body, [&] { return app->status.find("shell.json was written after all at ") != std::string::npos; },
                             std::chrono::seconds(60)))
      << app->status;

  test::click_raw(h, ImVec2(1280 - 12 - 11, 800 - 14), body);
  ASSERT_TRUE(updates_window_open());
  h.frames(3, [&] { body(); });
  std::string shown;
  for (const auto& t : h.drawn_texts()) shown += t.text;
  std::erase(shown, ' ');
  EXPECT_NE(shown.find("shell.jsoncouldnotbesaved"), std::string::npos) << shown;
  EXPECT_NE(shown.find("shell.jsonwaswrittenafterallat"), std::string::npos) << shown;
  set_updates_window_open(false);
}

// A failed save whose run folder (within a module's folder) is gone by its retry is not made
// again, and the status line names it and its folder.
TEST_F(ShellApp, ASaveDroppedWithItsFolderIsToldByName) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  const auto run = home.data() / "page_lens" / "hars" / "s1";
  std::filesystem::create_directories(run / "r1.har" / "in_the_way");
  ASSERT_FALSE(store::write_atomic(run / "r1.har", "{}"));
  h.frames(2, [&] { body(); });
  std::filesystem::remove_all(run);
  const std::string told = "r1.har was not written: its folder " + run.string() + " was removed";
  EXPECT_TRUE(testsupport::wait_until([&] {
    h.frames(1, [&] { body(); });
    return app->status.find(told) != std::string::npos;
  })) << app->status;
  EXPECT_FALSE(store::save_pending(run / "r1.har"));
  EXPECT_FALSE(std::filesystem::exists(run));
}

// Quitting while a failed save waits for its retry: what can be written by then is written at
// the exit, not dropped with the cancelled retry.
TEST_F(ShellApp, AFailedSaveWaitingForItsRetryIsWrittenAtTheExit) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  const auto file = home.data() / "shell.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "in_the_way");
  app->state.app.active = V::FlowYard;
  app->changed = true;
  h.frames(2, [&] { body(); });
  ASSERT_TRUE(testsupport::wait_until([&] { return store::save_pending(file); }));
  std::filesystem::remove_all(file);
  app.reset();  // before the retry's first turn (a second away)
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << "written at the exit";
  EXPECT_EQ(stored("shell.json")["active"], "flow_yard");
  EXPECT_FALSE(store::save_pending(file));
}

// A close asked for while a save waits on a failed write asks first, naming the file: keeping
// the window open leaves it running (and asks again at the next close), quitting closes it.
TEST_F(ShellApp, AQuitWithASaveWaitingAsksNamingTheFile) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  EXPECT_TRUE(app->may_close()) << "nothing waits: the close goes on";
  const auto file = home.data() / "shell.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "in_the_way");
  app->state.app.active = V::FlowYard;
  app->changed = true;
  h.frames(2, [&] { body(); });
  ASSERT_TRUE(testsupport::wait_until([&] { return store::save_pending(file); }));
  (void)take_close_window();
  auto press = [&](const char* caption) {
    h.frames(3, [&] { body(); });
    const auto at = h.find_text(caption);
    ASSERT_TRUE(at) << caption;
    test::click_raw(h, ImVec2(at->pos.x + 4, at->pos.y + at->size / 2), body);
  };
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "keep");
    EXPECT_FALSE(app->may_close());
    h.frames(3, [&] { body(); });
    std::string shown;
    for (const auto& t : h.drawn_texts()) shown += t.text + " ";
    EXPECT_NE(shown.find("shell.json"), std::string::npos) << shown;
    EXPECT_FALSE(app->may_close()) << "a second close while it asks";
    press(quit ? "Quit and lose them" : "Keep the window open");
    h.frames(2, [&] { body(); });
    EXPECT_EQ(take_close_window(), quit);
    EXPECT_FALSE(h.find_text("Keep the window open"));
  }
  std::filesystem::remove_all(file);
  store::retry_pending_saves(true);
  EXPECT_FALSE(store::save_pending(file));
}

// The exit's own saves that fail (the shell's files, here with nothing waiting as the close was
// asked) are named in the window before it ends: writing them again once the way is clear
// writes them; quitting, by its button or Escape, ends the notice with them unwritten.
TEST_F(ShellApp, TheExitNamesTheFilesItsOwnSavesCouldNotWrite) {
  enum class Answer { WriteAgain, Quit, Escape };
  for (const Answer answer : {Answer::WriteAgain, Answer::Quit, Answer::Escape}) {
    SCOPED_TRACE(static_cast<int>(answer));
    auto app = make_app("(locale:en)");
    auto body = frame_of(*app);
    h.frames(2, [&] { body(); });
    const V to = app->state.app.active == V::FlowYard ? V::ApiBench : V::FlowYard;
    ASSERT_NE(stored("shell.json")["active"], std::string(module_id(to)));
    for (const char* name : {"shell.json", "nav_chain.json"}) {
      std::filesystem::remove(home.data() / name);
      std::filesystem::create_directories(home.data() / name / "in_the_way");
    }
    app->state.app.active = to;
    ASSERT_TRUE(app->may_close()) << "nothing waits yet: the close is not held";
    EXPECT_FALSE(app->exit_notice_open());
    app->save(mem::memory(h.context()).storage());
    app->on_exit();
    ASSERT_TRUE(app->exit_notice_open());
    auto notice = [&] { app->draw_exit_notice(); };
    h.frames(3, notice);
    std::string shown;
    for (const auto& t : h.drawn_texts()) shown += t.text + " ";
    EXPECT_NE(shown.find("shell.json"), std::string::npos) << shown;
    EXPECT_NE(shown.find("nav_chain.json"), std::string::npos) << shown;
    if (answer == Answer::Escape) {
      h.press_key(ImGuiKey_Escape, notice);  // the notice has the keyboard as it opens
    } else {
      if (answer == Answer::WriteAgain)
        for (const char* name : {"shell.json", "nav_chain.json"}) std::filesystem::remove_all(home.data() / name);
      const auto at = h.find_text(answer == Answer::WriteAgain ? "Try writing again" : "Quit and lose them");
      ASSERT_TRUE(at);
      test::click_raw(h, ImVec2(at->pos.x + 4, at->pos.y + at->size / 2), notice);
    }
    ASSERT_TRUE(testsupport::wait_until([&] {
      h.frames(1, notice);
      return !app->exit_notice_open();
    }));
    const auto file = home.data() / "shell.json";
    if (answer == Answer::WriteAgain) {
      ASSERT_TRUE(std::filesystem::is_regular_file(file));
      EXPECT_EQ(stored("shell.json")["active"], std::string(module_id(to)));
      EXPECT_TRUE(std::filesystem::is_regular_file(home.data() / "nav_chain.json"));
    } else {
      EXPECT_TRUE(store::save_pending(file)) << "quit: still unwritten";
    }
    app.reset();
    for (const char* name : {"shell.json", "nav_chain.json"}) std::filesystem::remove_all(home.data() / name);
    store::retry_pending_saves(true);
    EXPECT_FALSE(store::save_pending(file));
  }
}

// A file given up at the quit question is not asked about again as the window ends; a file the
// exit could not write besides it is.
TEST_F(ShellApp, TheExitNamesOnlyWhatTheQuitQuestionDidNotGiveUp) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  // A save of the app's may still land between the two steps: until the folder holds.
  ASSERT_TRUE(testsupport::wait_until([&] {
    std::error_code ec;
    std::filesystem::remove(home.data() / "shell.json", ec);
    std::filesystem::create_directories(home.data() / "shell.json" / "in_the_way", ec);
    return !ec;
  }));
  app->state.app.active = V::FlowYard;
  app->changed = true;
  h.frames(2, [&] { body(); });
  ASSERT_TRUE(testsupport::wait_until([&] { return store::save_pending(home.data() / "shell.json"); }));
  (void)take_close_window();
  EXPECT_FALSE(app->may_close());
  h.frames(3, [&] { body(); });
  const auto quit = h.find_text("Quit and lose them");
  ASSERT_TRUE(quit);
  test::click_raw(h, ImVec2(quit->pos.x + 4, quit->pos.y + quit->size / 2), body);
  h.frames(2, [&] { body(); });
  ASSERT_TRUE(take_close_window());
  // A save of the app's may still land between the two steps: until the folder holds.
  ASSERT_TRUE(testsupport::wait_until([&] {
    std::error_code ec;
    std::filesystem::remove(home.data() / "nav_chain.json", ec);
    std::filesystem::create_directories(home.data() / "nav_chain.json" / "in_the_way", ec);
    return !ec;
  }));
  app->save(mem::memory(h.context()).storage());
  app->on_exit();
  ASSERT_TRUE(app->exit_notice_open());
  h.frames(3, [&] { app->draw_exit_notice(); });
  std::string shown;
  for (const auto& t : h.drawn_texts()) shown += t.text + " ";
  EXPECT_NE(shown.find("nav_chain.json"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("shell.json"), std::string::npos) << shown;
  app.reset();
  for (const char* name : {"shell.json", "nav_chain.json"}) std::filesystem::remove_all(home.data() / name);
  store::retry_pending_saves(true);
  EXPECT_FALSE(store::save_pending(home.data() / "nav_chain.json"));
}

// The window a start shows when the window on its data folder cannot be called, or is closing
// past the wait, names the folder and why, and closes by its button, or by Escape or Enter with no click before.
TEST_F(ShellApp, TheFolderTakenWindowNamesTheFolderAndClosesByItsButtonOrAKey) {
  const std::string text = folder_taken_text(home.data());
  EXPECT_EQ(text, "Workdeck already runs with the data folder " + home.data().string() +
                      " and cannot be brought to the front");
  // A window that is closing (its exit waiting on an answer) is not said to be unreachable.
  EXPECT_EQ(folder_taken_text(home.data(), 30), "Workdeck with the data folder " + home.data().string() +
                                                   " is closing and has not ended within 30 seconds");
  for (const char* way : {"Close", "Escape", "Enter"}) {
    SCOPED_TRACE(way);
    ImGui::SetCurrentContext(h.context());
    auto app = make_folder_taken_app(h.context(), text, false);
    test::Body body = [&] { app->update(); };
    (void)take_close_window();
    h.frames(3, body);
    std::string shown;
    for (const auto& t : h.drawn_texts()) shown += t.text + " ";
    EXPECT_NE(shown.find(home.data().string()), std::string::npos) << shown;
    EXPECT_FALSE(take_close_window());
    if (std::string_view(way) == "Close") {
      const auto at = h.find_text("Close");
      ASSERT_TRUE(at);
      test::click_raw(h, ImVec2(at->pos.x + 4, at->pos.y + at->size / 2), body);
    } else {
      h.press_key(std::string_view(way) == "Escape" ? ImGuiKey_Escape : ImGuiKey_Enter, body);
    }
    h.frames(1, body);
    EXPECT_TRUE(take_close_window());
  }
}

// A notice still on the status line follows a change of the interface language.
TEST_F(ShellApp, TheKeyringNoticeFollowsTheInterfaceLanguage) {
  ASSERT_TRUE(fall_back_to_the_built_in_key());
  auto app = make_app("(locale:zh)");
  EXPECT_EQ(app->status, lookup_text(AppLocale::ZhHans, TextKey::no_keyring_is_available_stored));
  auto body = frame_of(*app);
  app->state.app.locale = AppLocale::En;
  h.frames(2, [&] { body(); });
  EXPECT_EQ(app->status, lookup_text(AppLocale::En, TextKey::no_keyring_is_available_stored));
  // Once something else is on the status line, a language change leaves it alone.
  app->status = "other";
  app->state.app.locale = AppLocale::De;
  h.frames(2, [&] { body(); });
  EXPECT_EQ(app->status, "other");
}

TEST_F(ShellApp, DoubleClickOnTheNameTogglesTheRailAndSavesInTheSameFrame) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frame_raw(body);
  auto name = h.find_text("Workdeck");
  ASSERT_TRUE(name);
  test::click_raw(h, test::centre_of(*name), body);
  EXPECT_TRUE(app->state.app.sidebar_visible) << "a single click does nothing";

  test::double_click(h, test::centre_of(*name), body);
  EXPECT_FALSE(app->state.app.sidebar_visible);
  EXPECT_EQ(app->status, "MODULES sidebar hidden \u2014 use module tabs");
  EXPECT_EQ(stored("shell.json")["sidebar_visible"], false);
  h.frame_raw(body);
  EXPECT_FALSE(h.find_text("lightweight · reliable · ready")) << "module tabs replace the tagline";
  EXPECT_FALSE(h.find_text("MODULES")) << "no rail heading";

  // A module tab switches the module and saves.
  auto tab = h.find_text("SqlPier");
  ASSERT_TRUE(tab);
  test::click_raw(h, test::centre_of(*tab), body);
  EXPECT_EQ(app->state.app.active, V::SqlPier);
  EXPECT_EQ(app->status, "Switched to SqlPier");
  EXPECT_EQ(stored("shell.json")["active"], "sql_pier");

  test::double_click(h, test::centre_of(*h.find_text("Workdeck")), body);
  EXPECT_TRUE(app->state.app.sidebar_visible);
  EXPECT_EQ(app->status, "MODULES sidebar shown");
}

// The keyboard alone from the start: the first Tab lands on the rail's first row with the focus
// ring, Tab walks down the rail and on into the module's pane, Shift+Tab comes back onto the
// rail's last row, and Enter or Space takes the focused row.
TEST_F(ShellApp, FromAFreshStartTabWalksTheRailIntoThePaneAndKeysTakeARow) {
  auto app = make_app("(locale:en,active:ink_slate)");
  auto body = frame_of(*app);
  test::idle(h, body);
  // A key pressed and let go, then the frames the program draws for it: those after input, and
  // those the walk from one area into the next asks for (a window at rest draws no others).
  auto key = [&](ImGuiKey k, bool shift = false) {
    h.set_mods(false, shift);
    h.key_down(k);
    h.key_up(k);
    clear_repaint_request();
    for (int i = 0; i < 3; ++i) h.frame_raw(body);
    h.set_mods(false, false);
    for (int i = 0; i < 40 && pending_repaint() && *pending_repaint() <= 0; ++i) {
      clear_repaint_request();
      h.frame_raw(body);
    }
  };
  // Where the focus ring is drawn: around the item that has the keyboard, while it is shown.
  auto ring = [&]() -> std::optional<ImRect> {
    const ImGuiContext& g = *GImGui;
    if (g.NavId == 0 || g.NavDisableHighlight || !g.NavWindow) return std::nullopt;
    return ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[ImGuiNavLayer_Main]);
  };
  const ImRect rail(0, 48, 200, 772), pane(202, 48, 1280, 772);
  const ModuleList rows = visible_rail_modules(app->state.app.nav_modules);
  ASSERT_GE(rows.size(), 2u);
  std::vector<ImVec2> labels;
  for (ActiveView m : rows) {
    auto t = test::find_text_in(h, module_display_name(m), rail);
    ASSERT_TRUE(t) << module_display_name(m);
    labels.push_back(test::centre_of(*t));
  }
  EXPECT_FALSE(ring()) << "no ring before the keyboard is used";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(module_display_name(rows[i]));
    key(ImGuiKey_Tab);
    ASSERT_TRUE(ring());
    EXPECT_TRUE(ring()->Contains(labels[i])) << "the ring is on the row Tab reached";
  }
  key(ImGuiKey_Tab);
  ASSERT_TRUE(ring());
  EXPECT_TRUE(pane.Contains(ring()->GetCenter())) << "Tab went on past the rail's last row into the module's pane";
  key(ImGuiKey_Tab, true);
  ASSERT_TRUE(ring());
  EXPECT_TRUE(ring()->Contains(labels.back())) << "Shift+Tab came back onto the rail's last row";
  key(ImGuiKey_Enter);
  EXPECT_EQ(app->state.app.active, rows.back());
  EXPECT_EQ(app->status, "Switched to " + std::string(module_display_name(rows.back())));
  for (std::size_t i = 1; i < rows.size(); ++i) key(ImGuiKey_Tab, true);
  ASSERT_TRUE(ring());
  EXPECT_TRUE(ring()->Contains(labels.front()));
  key(ImGuiKey_Space);
  EXPECT_EQ(app->state.app.active, rows.front()) << "Space takes the focused row";
}

TEST_F(ShellApp, RailClickOnTheActiveModuleStillReportsAndSaves) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frame_raw(body);
  // Gone from the disk: only a save brings it back (a file put there instead would be kept aside).
  ASSERT_TRUE(testsupport::wait_until([&] { return !store::write_queued_pending(home.data() / "shell.json"); }));
  std::filesystem::remove(home.data() / "shell.json");
  auto row = test::find_text_in(h, "InkSlate", ImRect(0, 48, 200, 800));
  ASSERT_TRUE(row);
  test::click_raw(h, test::centre_of(*row), body);
  EXPECT_EQ(app->status, "Switched to InkSlate");
  EXPECT_EQ(stored("shell.json")["active"], "ink_slate");
  EXPECT_FALSE(app->changed);
}

TEST_F(ShellApp, PreferencesSaveAppliesTheRailListAndKeepsTheActiveModuleInIt) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frame_raw(body);
  // The preferences button sits at the right end of the top bar.
  test::click_raw(h, ImVec2(1280 - 16 - 16, 24), body);
  h.frame_raw(body);  // a new window is laid out once before it shows
  const ImRect window(300, 48, 1000, 800);  // the preferences window, right of the rail
  ASSERT_TRUE(test::find_text_in(h, "Preferences", window));
  auto tab = test::find_text_in(h, "Modules", window);
  ASSERT_TRUE(tab);
  test::click_raw(h, test::centre_of(*tab), body);
  test::scroll_down(h, ImVec2(640, 400), 20, body);
  auto uncheck = test::find_text_in(h, "Uncheck all", window);
  ASSERT_TRUE(uncheck);
  test::click_raw(h, test::centre_of(*uncheck), body);
  test::scroll_down(h, ImVec2(640, 400), -20, body);
  for (const char* name : {"ApiBench", "SqlPier"}) {
    auto chip = test::find_text_in(h, name, window);
    ASSERT_TRUE(chip) << name;
    test::click_raw(h, test::centre_of(*chip), body);
  }
  h.frame_raw(body);
  EXPECT_TRUE(h.find_text("Selected 2/9"));
  auto save = test::find_text_in(h, "Save", window);
  ASSERT_TRUE(save);
  test::click_raw(h, test::centre_of(*save), body);
  EXPECT_EQ(app->state.app.nav_modules, (ModuleList{V::ApiBench, V::SqlPier}));
  EXPECT_EQ(app->state.app.active, V::ApiBench);
  EXPECT_EQ(app->status, "Module layout saved \u2014 2 module(s) in MODULES sidebar / module tabs");
  EXPECT_EQ(stored("nav_chain.json")["modules"], json::Json::parse(R"(["api_bench","sql_pier"])"));
  h.frame_raw(body);
  EXPECT_FALSE(h.find_text("Uncheck all")) << "the window closed";
}

TEST_F(ShellApp, SaveHookStoresTheAppValueAndExitClosesTheUsageSession) {
  auto app = make_app("(locale:fr)");
  auto body = frame_of(*app);
  h.frames(3, [&] { body(); });
  app->state.app.active = V::ApiBench;
  auto& storage = mem::memory(h.context()).storage();
  app->save(storage);
  EXPECT_EQ(*storage.get("app"),
            "(active:api_bench,sidebar_visible:true,nav_modules:[ink_slate,flow_yard,table_forge,sql_pier,api_bench],"
            "locale:fr)");
  EXPECT_EQ(stored("shell.json")["active"], "api_bench");
  // The usage file is written by jobs one after another: the session's snapshot waits for the launch
  // count's write and goes out on a later frame (the finished job wakes the window), so keep drawing.
  EXPECT_TRUE(h.frames_until(body, [&] {
    auto j = json::parse_strict(home.read("metrics.json"), json::kStoreDepth);
    return j && (*j)["session"].is_object();
  }, std::chrono::minutes(2))) << "the open session is flushed";
  app->on_exit();
  EXPECT_TRUE(stored("metrics.json")["session"].is_null());
  EXPECT_EQ(stored("metrics.json")["launch_count"], 1);
}

// A usage file that cannot be written is told on the status line, and the words go once a
// later write worked (the folder became writable again), instead of staying as if it still failed.
TEST_F(ShellApp, AFailedUsageWriteIsToldUntilAWriteWorks) {
  auto app = make_app("(locale:en)");
  auto body = frame_of(*app);
  h.frames(3, [&] { body(); });
  auto& storage = mem::memory(h.context()).storage();
  ASSERT_TRUE(app->metrics.data_folder);
  const std::string reason = "the folder is read-only here";
  store::set_read_only_folder(*app->metrics.data_folder, reason);
  // The folder's notice is told once on a frame; the usage write's own failure after it.
  bool notice_told = false;
  EXPECT_TRUE(h.frames_until(body, [&] {
    if (app->status != reason && app->status.find(reason) != std::string::npos) notice_told = true;
    app->save(storage);
    return notice_told && app->status == reason;
  }, std::chrono::minutes(2))) << app->status;
  store::set_read_only_folder({}, {});
  EXPECT_TRUE(h.frames_until(body, [&] {
    app->save(storage);
    return static_cast<bool>(app->metrics.last_save);
  }, std::chrono::minutes(2))) << app->metrics.last_save.error();
  EXPECT_NE(app->status, reason);
  EXPECT_TRUE(stored("metrics.json")["session"].is_object());
}

// What a test module saw: its slot's state, the runner it was given and its exit step.
struct ModuleLog {
  int created = 0;
  int frames = 0;
  int preloaded = 0;
  int exits = 0;
  bool runner_closing_at_exit = true;
  const jobs::JobRunner* runner = nullptr;
  // The shared window services as the panel saw them; false once a frame brought other ones.
  const void* dialogs = nullptr;
  const void* textures = nullptr;
  bool same_services = true;
};

// A module whose state starts a preload job on the app's runner when the slot makes it.
struct PreloadingModule {
  explicit PreloadingModule(jobs::JobRunner& runner)
      : preload(runner.start("preload", [](jobs::JobContext&) { return 7; })) {}
  jobs::Job<int> preload;
  int frames = 0;
};

ModuleEntry logging_entry(std::shared_ptr<ModuleLog> log) {
  ++log->created;
  return module_entry<PreloadingModule>(
      V::FlowYard,
      [log](PreloadingModule& m, ModulePanelArgs& args) {
        log->frames = ++m.frames;  // the same state every frame
        log->runner = &args.jobs;
        if (log->dialogs && (log->dialogs != &args.dialogs || log->textures != &args.textures))
          log->same_services = false;
        log->dialogs = &args.dialogs;
        log->textures = &args.textures;
        if (auto r = m.preload.take(); r && *r) log->preloaded = **r;
        args.status = "flow frame " + std::to_string(m.frames);
      },
      [log](PreloadingModule&) {
        ++log->exits;
        log->runner_closing_at_exit = log->runner && log->runner->closing();
      });
}

TEST_F(ShellApp, ModuleSlotsOwnTheStateAndExitStepsRunBeforeTheRunnerCloses) {
  auto log = std::make_shared<ModuleLog>();
  auto app = make_app("(active:flow_yard)", {logging_entry(log)});
  app->jobs().wait_idle();  // the preload ended; its result waits for the panel
  auto body = frame_of(*app);
  h.frames(3, [&] { body(); });
  EXPECT_GE(log->frames, 3);
  EXPECT_EQ(log->preloaded, 7) << "the panel took the preload's result";
  EXPECT_EQ(log->runner, &app->jobs());
  EXPECT_NE(log->dialogs, nullptr);
  EXPECT_NE(log->textures, nullptr);
  EXPECT_TRUE(log->same_services) << "one dialog service and one texture cache for the whole run";
  EXPECT_EQ(app->status, "flow frame " + std::to_string(log->frames));

  // Another module without an entry shows its frame; the module's state stays as it was.
  app->state.app.active = V::InkSlate;
  const int before = log->frames;
  h.frames(2, [&] { body(); });
  EXPECT_EQ(log->frames, before);

  app->on_exit();
  EXPECT_EQ(log->exits, 1);
  EXPECT_FALSE(log->runner_closing_at_exit) << "module exit steps run while jobs may still start";
  EXPECT_TRUE(app->jobs().closing());
  auto late = app->jobs().start("late", [](jobs::JobContext&) { return 1; });
  auto r = late.take();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r) << "no job starts once the app has exited";
  app->on_exit();
  EXPECT_EQ(log->exits, 1) << "each exit step runs once";
}

// A module that is not shown gets the app's runner in its step between frames: work it queued
// starts there, one job after another, and each end is taken, without a frame of the module.
TEST_F(ShellApp, AHiddenModuleStartsAndTakesItsJobsBetweenFrames) {
  struct Queue {
    std::vector<int> waiting{1, 2, 3};
    jobs::Job<int> job;
  };
  struct Seen {
    std::vector<int> done;
    std::vector<const jobs::JobRunner*> runners;
    int frames = 0;
  };
  auto seen = std::make_shared<Seen>();
  ModuleEntry entry = module_entry<Queue>(V::FlowYard, [seen](Queue&, ModulePanelArgs&) { ++seen->frames; });
  set_background_step<Queue>(entry, [seen](Queue& q, bool shown, jobs::JobRunner& runner) {
    if (shown) return;
    if (auto r = q.job.take()) {
      q.job = {};
      if (*r) seen->done.push_back(**r);
    }
    if (q.job.valid() || q.waiting.empty()) return;
    const int n = q.waiting.front();
    q.waiting.erase(q.waiting.begin());
    seen->runners.push_back(&runner);
    q.job = runner.start("queued", [n](jobs::JobContext&) { return n * 10; });
  });
  auto app = make_app("(active:ink_slate)", {std::move(entry)});
  auto body = frame_of(*app);
  h.frames(2, [&] { body(); });
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    app->idle();
    return seen->done.size() == 3;
  }));
  EXPECT_EQ(seen->done, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(seen->frames, 0) << "the hidden module drew";
  ASSERT_EQ(seen->runners.size(), 3u);
  for (const jobs::JobRunner* r : seen->runners) EXPECT_EQ(r, &app->jobs());
  app->on_exit();
}

TEST_F(ShellApp, SmokeRunShowsItsModuleAndEndsWithTheStepsVerdict) {
  struct Case {
    bool with_step;
    int pass_at;  // frame at which the step ends; 0: it fails at frame 2
    int exit_status;
  };
  for (const Case c : {Case{true, 4, 0}, Case{true, 0, 1}, Case{false, 0, 1}}) {
    auto log = std::make_shared<ModuleLog>();
    ModuleEntry entry = logging_entry(log);
    int steps = 0;
    if (c.with_step)
      set_smoke_step<PreloadingModule>(entry, [&steps, c](PreloadingModule& m, ModulePanelArgs& args, int frame) {
        steps = frame;
        if (m.frames != frame) return SmokeStep::failed("the step runs after the module's own frame");
        if (c.pass_at == 0 && frame == 2) return SmokeStep::failed("no rows");
        if (frame == c.pass_at) return SmokeStep::passed(args.status);
        return SmokeStep::running();
      });
    // The stored active module is another one: the smoke run shows its own.
    auto app = make_app("(active:sql_pier)", {std::move(entry)}, V::FlowYard);
    auto body = frame_of(*app);
    h.frames(8, [&] { body(); });
    EXPECT_EQ(app->exit_status(), c.exit_status) << c.with_step << " " << c.pass_at;
    EXPECT_GE(log->frames, 1);
    if (c.with_step) {
      EXPECT_EQ(steps, c.pass_at ? c.pass_at : 2) << "no step after the verdict";
    }
    app->on_exit();
  }
}

// The status bar is drawn before the module: a status the module sets asks for the frame that
// shows it, and a shell left alone asks for none.
TEST_F(ShellApp, AStatusSetByTheModuleAsksForAFrameAndAnIdleShellForNone) {
  struct Quiet {};
  std::string next_status;
  ModuleEntry entry = module_entry<Quiet>(V::FlowYard, [&next_status](Quiet&, ModulePanelArgs& args) {
    if (!next_status.empty()) args.status = std::exchange(next_status, std::string());
  });
  auto app = make_app("(active:flow_yard)", {std::move(entry)});
  auto body = frame_of(*app);
  h.frames(3, [&] { body(); });
  // The update check and the usage counters run as jobs, some one after another (the launch count,
  // then the session's snapshot), each result taken by a frame that may start the next: draw until
  // a frame leaves none running, so that none ends (and asks for a frame) during the checks below.
  ASSERT_TRUE(h.frames_until([&] {
    app->jobs().wait_idle();
    body();
  }, [&] { return app->jobs().running() == 0; }, std::chrono::minutes(2)));
  h.frames(3, [&] { body(); });
  // Left alone, nothing asks for a frame at all: the usage counters go on in the runner's idle
  // turns, without drawing.
  auto idle = [] { return !pending_repaint(); };
  clear_repaint_request();
  h.frames(3, [&] { body(); });
  EXPECT_TRUE(idle()) << "an idle shell asks for no frame";

  next_status = "Export finished";
  h.frame([&] { body(); });
  ASSERT_TRUE(pending_repaint()) << "the new status is not on screen yet";
  EXPECT_LE(*pending_repaint(), 0.0);
  clear_repaint_request();
  h.frame([&] { body(); });
  EXPECT_TRUE(h.find_text("Export finished"));
  EXPECT_TRUE(idle()) << "once shown, nothing more is asked";
  app->on_exit();
}

}  // namespace
}  // namespace wd::shell
