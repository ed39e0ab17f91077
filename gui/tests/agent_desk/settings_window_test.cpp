// AgentDesk's Options window in the headless fixture: each category's controls edit the store and
// mark it dirty (number rows clamped, the denylist rebuilt from lines, the permission buttons),
// the chosen category kept between openings, the notes without a project; the tool-server rows
// (adding, args words, http fields, removing) and Test against our stdio test server, a server
// that never answers, and a blank command. Also the colour preload started twice at once (the
// panel's job beside the theme picker's test callers).
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

#include "agent_desk/highlight.hpp"
#include "agent_desk/store.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/settings_window.hpp"
#include "support/gui_harness.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "support/wait.hpp"

namespace ad = wd::agent_desk;
namespace ag = wd::agent_desk_gui;
namespace hl = wd::agent_desk::highlight;
using namespace std::chrono_literals;

namespace {

struct Options {
  wd::test::GuiHarness h{ImVec2(1280, 900)};
  wd::jobs::JobRunner runner;
  ad::AgentDeskState state;
  ag::SettingsWindowState window;

  explicit Options(bool with_project = true) {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    if (with_project) {
      ad::AgentDeskProject p;
      p.id = "proj_1";
      p.name = "proj";
      p.folder = "/tmp";
      state.store.projects.push_back(p);
      state.store.selected_project = "proj_1";
    }
    window.open = true;
    frames(2);  // a window that sizes itself shows from its second frame
  }
  ~Options() { runner.shutdown(); }
  wd::test::Body body() {
    return [this] { ag::show_settings_window(window, state, runner, wd::AppLocale::En); };
  }
  void frames(int n) { h.frames(n, body()); }
  ImVec2 at(std::string_view t, bool whole = true) {
    const auto found = h.find_text(t, whole);
    EXPECT_TRUE(found) << "not drawn: " << t;
    return found ? ImVec2(found->pos.x + 4, found->pos.y + found->size / 2) : ImVec2(-100, -100);
  }
  // A check box or radio button is clicked on its box, left of its label.
  void click_box(std::string_view label) {
    const ImVec2 p = at(label);
    h.click(ImVec2(p.x - 20, p.y), body());
  }
  void click(std::string_view t, bool whole = true) { h.click(at(t, whole), body()); }
  void category(std::string_view label) {
    click(label);
    frames(1);
  }
  // Types into the field whose hint or text `marker` is, then leaves it with a click outside.
  void type_into(std::string_view marker, std::string_view text) {
    // The marker may share a drawn run with the label before it.
    auto found = h.find_text(marker);
    if (!found) found = h.find_text(marker, false);
    ASSERT_TRUE(found) << "not drawn: " << marker;
    const std::string before = found->text.substr(0, found->text.find(marker));
    h.click(ImVec2(found->pos.x + ImGui::CalcTextSize(before.c_str()).x + 4, found->pos.y + found->size / 2), body());
    h.type_text(text);
    frames(1);
  }
  void leave_field() {
    h.click(ImVec2(1270, 890), body());
  }
  // The icon button with this tooltip in the area: each cell is hovered until the tip shows.
  std::optional<ImVec2> icon_at(std::string_view tooltip, ImRect area) {
    for (float y = area.Min.y + 5; y < area.Max.y; y += 10)
      for (float x = area.Min.x + 5; x < area.Max.x; x += 10) {
        h.move_mouse(ImVec2(x, y));
        frames(2);
        if (h.find_text(tooltip)) return ImVec2(x, y);
      }
    return std::nullopt;
  }
  // Scrolls the category's area (right of the category list) by `steps` wheel notches down.
  void scroll_card(float steps) {
    const auto agent = h.find_text("Agent");
    ASSERT_TRUE(agent);
    h.move_mouse(ImVec2(agent->pos.x + 300, agent->pos.y + 120));
    frames(1);
    h.io().MouseWheel = -steps;
    frames(2);
  }
  // Whether the text shows somewhere in the category's area, scrolled from its top down.
  bool shows_when_scrolled(std::string_view text, bool whole = true) {
    scroll_card(-100);
    for (int i = 0; i < 20; ++i) {
      if (h.find_text(text, whole)) return true;
      scroll_card(1);
    }
    return false;
  }
  // The drag value right of a number row's label.
  ImVec2 drag_of(std::string_view label) {
    const auto found = h.find_text(label, false);
    EXPECT_TRUE(found) << "not drawn: " << label;
    if (!found) return ImVec2(-100, -100);
    return ImVec2(found->pos.x + ImGui::CalcTextSize(std::string(label).c_str()).x + 8 + 30, found->pos.y + found->size / 2);
  }
  ad::AgentDeskProject& project() { return state.store.projects.front(); }
  const std::vector<ad::McpServer>& servers() { return project().mcp_servers; }
};

// Until the probe of `id` ends; the limit only guards against a hang.
ad::McpProbeView wait_probe(Options& o, const std::string& id) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (std::chrono::steady_clock::now() < limit) {
    auto v = o.window.servers.probes.view(id);
    if (v && !v->running) {
      o.frames(1);
      return *v;
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "probe did not end";
  return {};
}

}  // namespace

TEST(OptionsWindow, NumberRowsClampStoredValuesAndEditsMarkTheStore) {
  Options o;
  o.state.store.settings.max_agent_turns = 100;
  o.state.store.settings.rag_top_k = 0;
  o.state.store.settings.max_context_messages = 500;
  o.frames(1);
  // The Agent rows clamp values from outside their range as they are drawn; that is an edit.
  EXPECT_EQ(o.state.store.settings.max_agent_turns, 64u);
  EXPECT_EQ(o.state.store.settings.rag_top_k, 1u);
  EXPECT_EQ(o.state.store.settings.max_context_messages, 80u);
  EXPECT_TRUE(o.state.dirty);
  ASSERT_TRUE(o.h.find_text("Turns, history window, summarize, web search."));

  o.state.dirty = false;
  o.frames(2);
  EXPECT_FALSE(o.state.dirty) << "drawing alone changes nothing";
  o.click_box("Auto-summarize long chats");
  EXPECT_FALSE(o.state.store.settings.auto_summarize);
  EXPECT_TRUE(o.state.dirty);
  o.scroll_card(10);
  o.click_box("Normal");
  EXPECT_EQ(o.state.store.settings.reply_style, ad::ReplyStyle::normal);
  o.type_into("e.g. this project\xE2\x80\x99s test or check command", "make check");
  EXPECT_EQ(o.project().verify_command, "make check");
  // The search address and the city database host are settings of the module.
  for (const auto& [hint, typed] : {std::pair{"AGENTDESK_SEARCH_URL", "http://127.0.0.1:9/s"},
                                    std::pair{"AGENTDESK_GEOIP_BASE_URL", "http://127.0.0.1:9"}}) {
    o.leave_field();
    ASSERT_TRUE(o.shows_when_scrolled(hint)) << hint;
    o.type_into(hint, typed);
  }
  EXPECT_EQ(o.state.store.settings.web_search_url, "http://127.0.0.1:9/s");
  EXPECT_EQ(o.state.store.settings.geoip_base_url, "http://127.0.0.1:9");

  o.category("Sandbox");
  ASSERT_TRUE(o.h.find_text("Command timeout and denylist."));
  o.state.store.settings.command_timeout_secs = 2;
  o.state.dirty = false;
  o.frames(1);
  EXPECT_EQ(o.state.store.settings.command_timeout_secs, 5u);
  EXPECT_TRUE(o.state.dirty);
  // A value typed into the drag field is taken within the range.
  const ImVec2 drag = o.drag_of("Command timeout (seconds)");
  o.h.io().KeyCtrl = true;
  o.h.click(drag, o.body());
  o.h.io().KeyCtrl = false;
  o.h.io().KeysDown[ImGuiKey_A] = true;  // select the old value first
  o.h.io().KeyCtrl = true;
  o.frames(1);
  o.h.io().KeysDown[ImGuiKey_A] = false;
  o.h.io().KeyCtrl = false;
  o.h.type_text("900");
  o.frames(1);
  o.h.press_key(ImGuiKey_Enter, o.body());
  EXPECT_EQ(o.state.store.settings.command_timeout_secs, 600u);
}

// The verify command being typed stays with its project: when another project is selected under
// the open window (by any event), the keys typed before are in the first project's command and
// the ones after reach neither.
TEST(OptionsWindow, AVerifyCommandBeingTypedNeverReachesTheProjectSelectedNext) {
  Options o;
  ad::AgentDeskProject other;
  other.id = "proj_2";
  other.name = "other";
  other.folder = "/tmp";
  other.verify_command = "cargo test";
  o.state.store.projects.push_back(other);
  o.frames(1);
  o.scroll_card(10);
  o.type_into("e.g. this project\xE2\x80\x99s test or check command", "m");
  for (const char* key : {"a", "k", "e"}) {
    o.h.type_text(key);
    o.frames(1);
  }
  ASSERT_EQ(o.project().verify_command, "make");
  o.state.store.selected_project = "proj_2";
  for (const char* key : {"x", "y"}) {
    o.h.type_text(key);
    o.frames(1);
  }
  EXPECT_EQ(o.state.store.projects[1].verify_command, "cargo test");
  EXPECT_EQ(o.project().verify_command, "make");
}

// Opened, the window has the keyboard: Tab goes from the categories into the page's fields (its
// scroll area is one with the window for Tab) and on through its check boxes.
TEST(OptionsWindow, TabWalksFromTheCategoriesIntoThePage) {
  Options o;
  o.frames(2);
  bool field_reached = false, box_reached = false;
  for (int i = 0; i < 40 && !(field_reached && box_reached); ++i) {
    o.h.press_key(ImGuiKey_Tab, o.body());
    const ImGuiContext& g = *GImGui;
    ImGuiWindow* in = g.ActiveId ? g.ActiveIdWindow : g.NavWindow;
    const bool in_page = in && std::string_view(in->Name).find("agentdesk_settings_scroll") != std::string_view::npos;
    if (in_page && g.ActiveId != 0) field_reached = true;
    if (in_page && g.ActiveId == 0 && g.NavId != 0) box_reached = true;
  }
  EXPECT_TRUE(field_reached) << "Tab never entered a field of the page";
  EXPECT_TRUE(box_reached) << "Tab never stopped at a control of the page that is not a field";
  EXPECT_TRUE(o.window.open);
}

TEST(OptionsWindow, DenylistLinesPermissionsAndCommitStyle) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"rm -rf\n\n\n  format  ", {"rm -rf", "format"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"", {}},
      {"\n \n", {}},
  };
  for (const auto& [text, entries] : cases) EXPECT_EQ(ag::denylist_from_text(text), entries) << text;

  Options o;
  o.category("Sandbox");
  // Said plainly: the file tools are confined, commands are not, and the list is no guard
  // against a model that tries to get around it.
  ASSERT_TRUE(o.h.find_text("File tools stay inside the project folder; commands run with your own rights", false));
  o.type_into("e.g.", "rm -rf\n\n  format  ");
  EXPECT_EQ(o.state.store.settings.command_denylist, (std::vector<std::string>{"rm -rf", "format"}));
  EXPECT_TRUE(o.state.dirty);

  o.category("Always allow");
  ASSERT_TRUE(o.h.find_text("Default ON for this project", false));
  EXPECT_EQ(o.project().always_allow, (ad::AlwaysAllowPrefs{true, true, true, true}));  // a new project
  o.click("Reset to ask (all off)");
  EXPECT_EQ(o.project().always_allow, (ad::AlwaysAllowPrefs{false, false, false, false}));
  o.click("Allow all");
  EXPECT_EQ(o.project().always_allow, (ad::AlwaysAllowPrefs{true, true, true, true}));
  o.click("Reset to ask (all off)");
  EXPECT_EQ(o.project().always_allow, (ad::AlwaysAllowPrefs{false, false, false, false}));
  o.state.dirty = false;
  o.click_box("Network (web_search)");
  EXPECT_EQ(o.project().always_allow, (ad::AlwaysAllowPrefs{false, false, false, true}));
  EXPECT_TRUE(o.state.dirty);

  o.category("Git");
  o.click_box("Simplified Chinese");
  EXPECT_EQ(o.state.store.settings.commit_message_style, ad::CommitMessageStyle::chinese);
  o.type_into("e.g. prefer early returns", "prefer early returns");
  EXPECT_EQ(o.state.store.settings.code_style_notes, "prefer early returns");
}

TEST(OptionsWindow, CategoryIsKeptAcrossOpeningsAndWithoutAProjectOnlyGlobalsEdit) {
  Options o(false);
  EXPECT_TRUE(o.h.find_text("Options"));
  o.scroll_card(10);
  EXPECT_TRUE(o.h.find_text("Select a project first."));  // in place of the verify command
  o.category("Always allow");
  EXPECT_TRUE(o.h.find_text("Select a project first."));
  EXPECT_FALSE(o.h.find_text("Allow all"));
  o.category("MCP");
  EXPECT_TRUE(o.h.find_text("Select a project to manage MCP servers."));
  EXPECT_FALSE(o.h.find_text("Add MCP server"));
  o.category("Git");
  o.click_box("Plain English");
  EXPECT_EQ(o.state.store.settings.commit_message_style, ad::CommitMessageStyle::plain);

  o.window.open = false;
  o.frames(2);
  EXPECT_FALSE(o.h.find_text("Options"));
  o.window.open = true;
  o.frames(2);
  EXPECT_TRUE(o.h.find_text("Commit message style and code notes."));

  o.window.category = 7;  // out of range: drawn as Agent
  o.frames(1);
  EXPECT_TRUE(o.h.find_text("Turns, history window, summarize, web search."));
}

TEST(ToolServerRows, AddEditArgsHttpFieldsAndRemove) {
  Options o;
  o.category("MCP");
  o.click("Add MCP server");
  o.click("Add MCP server");
  ASSERT_EQ(o.servers().size(), 2u);
  EXPECT_NE(o.servers()[0].id, o.servers()[1].id);
  for (const auto& s : o.servers()) {
    EXPECT_EQ(s.name, "New server");
    EXPECT_EQ(s.transport, "stdio");
    EXPECT_EQ(s.id.rfind("mcp_", 0), 0u);
  }
  EXPECT_TRUE(o.state.dirty);

  // Args are words; the field shows them joined by one space in the next frame.
  o.type_into("-y ms-local-mcp", "-y  ms-local-mcp ");
  EXPECT_EQ(o.servers()[0].args, (std::vector<std::string>{"-y", "ms-local-mcp"}));
  o.leave_field();
  EXPECT_TRUE(o.h.find_text("-y ms-local-mcp"));

  // http: the command line becomes the URL, the args line the Authorization line; args stay.
  const ImVec2 http = o.at("http");
  o.h.click(ImVec2(http.x - 20, http.y), o.body());
  EXPECT_EQ(o.servers()[0].transport, "http");
  o.frames(1);
  EXPECT_TRUE(o.h.find_text("URL"));
  EXPECT_TRUE(o.h.find_text("Authorization"));
  EXPECT_TRUE(o.h.find_text("Sent as  Authorization: Bearer <token>"));
  EXPECT_EQ(o.servers()[0].args, (std::vector<std::string>{"-y", "ms-local-mcp"}));
  o.type_into("personal access token", "tok-1");
  EXPECT_EQ(o.servers()[0].token, "tok-1");

  // Removing the first row leaves the second.
  const std::string second = o.servers()[1].id;
  o.leave_field();
  o.state.dirty = false;
  // The trash button sits right of the id and the Test button.
  const auto test = o.h.find_text("Test");
  ASSERT_TRUE(test);
  const auto trash_button = o.icon_at("Remove", ImRect(test->pos.x + 20, test->pos.y - 6, test->pos.x + 100, test->pos.y + 14));
  ASSERT_TRUE(trash_button);
  o.h.click(*trash_button, o.body());
  ASSERT_EQ(o.servers().size(), 1u);
  EXPECT_EQ(o.servers()[0].id, second);
  EXPECT_TRUE(o.state.dirty);
}

TEST(ToolServerRows, TestListsToolsCopiesThemAndShowsFailures) {
  Options o;
  // The client's own time-out (two minutes): a server that starts slowly on a busy machine still
  // answers within it.
  o.window.servers.probes = ad::McpProbes();
  o.category("MCP");
  for (int i = 0; i < 3; ++i) o.click("Add MCP server");
  ASSERT_EQ(o.servers().size(), 3u);
  auto& srv = o.project().mcp_servers;
  srv[0].command = "python3";
  srv[0].args = {std::string(WD_AGENT_TEST_DIR) + "/mcp_test_server.py"};
  srv[1].command = "python3";
  srv[1].args = {"-c", "import time; time.sleep(60)"};
  srv[2].command = "   ";
  const std::string good = srv[0].id, hangs = srv[1].id, blank = srv[2].id;
  o.frames(1);

  auto test_button = [&](std::size_t row) {
    std::vector<wd::test::DrawnText> tests;
    for (const auto& t : o.h.drawn_texts())
      if (t.text == "Test") tests.push_back(t);
    EXPECT_GT(tests.size(), row);
    return tests.size() > row ? ImVec2(tests[row].pos.x + 4, tests[row].pos.y + 5) : ImVec2(-100, -100);
  };
  o.h.click(test_button(0), o.body());
  o.h.click(test_button(0), o.body());  // a second Test while one runs starts nothing
  EXPECT_TRUE(o.h.find_text("Connecting\xE2\x80\xA6 the first start can take a while"));
  o.scroll_card(20);  // the third row is below the fold
  std::vector<wd::test::DrawnText> ids;
  for (const auto& t : o.h.drawn_texts())
    if (t.text.find(blank) != std::string::npos) ids.push_back(t);
  ASSERT_EQ(ids.size(), 1u);
  const auto tests_now = o.h.drawn_texts();
  std::optional<ImVec2> third;
  for (const auto& t : tests_now)
    if (t.text == "Test" && std::abs(t.pos.y - ids[0].pos.y) < 8) third = ImVec2(t.pos.x + 4, t.pos.y + 5);
  ASSERT_TRUE(third);
  o.h.click(*third, o.body());
  o.frames(1);
  EXPECT_TRUE(o.shows_when_scrolled("Unavailable: Fill in command first"));
  o.scroll_card(-100);

  // The test server publishes eight tools.
  const auto ok = wait_probe(o, good);
  EXPECT_TRUE(ok.ok) << ok.text;
  const auto ready = o.h.find_text("Ready \xC2\xB7 8 tools");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(o.h.find_text("echo \xE2\x80\x94 Repeats its text (text)", false));
  // The copy button beside the ready line puts the tool lines on the clipboard.
  const ImVec2 copy(ready->pos.x + wd::paint::text_width(ready->text, 12) + 8 + 11, ready->pos.y + 6);
  o.h.click(copy, o.body());
  EXPECT_EQ(wd::clipboard::text(), ok.text);
  EXPECT_TRUE(o.window.servers.copied[good]);
  o.h.move_mouse(ImVec2(1270, 890));
  o.frames(2);
  EXPECT_FALSE(o.window.servers.copied[good]);

  // The server that never answers ends in the client's time-out text (a short one here: the
  // server sleeps, so it times out however busy the machine is).
  o.window.servers.probes = ad::McpProbes(2s);
  o.frames(1);
  o.h.click(test_button(1), o.body());
  const auto slow = wait_probe(o, hangs);
  EXPECT_FALSE(slow.ok);
  EXPECT_TRUE(o.shows_when_scrolled("Unavailable: mcp timed out after 2s")) << slow.text;
}

TEST(CodeColours, PreloadsStartedTogetherBuildOnce) {
  if (hl::highlighter_ready()) GTEST_SKIP() << "needs a process of its own (CTest runs each test alone)";
  // The panel's preload job and a second caller at the same time (the definition parser is not
  // reentrant: this crashed before the build was serialised).
  wd::jobs::JobRunner runner;
  std::vector<wd::jobs::Job<void>> jobs;
  for (int i = 0; i < 3; ++i)
    jobs.push_back(runner.start("preload", [](wd::jobs::JobContext&) { hl::preload_highlighter({}); }));
  for (auto& j : jobs) ASSERT_TRUE(wd::testsupport::wait_until([&] { return j.finished(); }));
  EXPECT_TRUE(hl::highlighter_ready());
  EXPECT_TRUE(hl::highlight_code("return 1;\n", "cpp", {"base16-mocha.dark", {}}, 13).highlighted);
  runner.shutdown();
}
