// The real program under a virtual X server of its own, driven the way a person's hands drive it:
// XTest input through xdotool (each call started with an argument array), clicks held for 120 ms
// and clicks whose press and release come together, a paste with V held down, a folder dialog
// answered while nobody touches the window, Escape closing a window. The outcome is read from
// the program's stores and from the state file it writes for tests (WORKDECK_TEST_STATE_FILE:
// the module shown, the open windows and the texts drawn with their places and colours). Waits
// poll that file with generous hang guards; the only sleeps are the held presses themselves. A
// failed check leaves a screenshot of the server in real_input_failures/ of the working folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/jobs.hpp"
#include "desktop/xvfb.hpp"
#include "i18n/texts.hpp"
#include "platform/child_process.hpp"
#include "platform/folder_lock.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wd::AppLocale;
using wd::TextKey;

std::string english(TextKey key) { return std::string(wd::lookup_text(AppLocale::En, key)); }

// What the program wrote after its last frame shown.
struct TextRun {
  float x = 0, y = 0, size = 0;
  std::string colour;  // RRGGBBAA
  std::string text;
};
struct WindowState {
  int frame = 0;
  std::string module;
  std::string status;
  std::vector<std::string> windows;  // back to front
  std::vector<TextRun> runs;
  std::optional<std::array<float, 4>> focus;  // where the keyboard focus is shown: x0 y0 x1 y1

  // Whether the focus is shown on the item captioned `text` (the caption's middle lies within it).
  bool focus_on(const std::string& text) const {
    if (!focus) return false;
    for (const TextRun& r : runs) {
      if (r.text != text) continue;
      const float x = r.x + r.size * 0.3f, y = r.y + r.size * 0.5f;
      if (x >= (*focus)[0] && x <= (*focus)[2] && y >= (*focus)[1] && y <= (*focus)[3]) return true;
    }
    return false;
  }
  // Where a window stands in the order, back to front (-1: not open).
  int window_order(const std::string& part) const {
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (windows[i].find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

  std::optional<TextRun> find(const std::string& text) const {
    for (const TextRun& r : runs)
      if (r.text == text) return r;
    return std::nullopt;
  }
  bool has_window(const std::string& part) const {
    for (const std::string& w : windows)
      if (w.find(part) != std::string::npos) return true;
    return false;
  }
  bool shows(const std::string& part) const {
    for (const TextRun& r : runs)
      if (r.text.find(part) != std::string::npos) return true;
    return false;
  }
};

WindowState parse_state(const std::string& text) {
  WindowState s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t sp = line.find(' ');
    const std::string head = line.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (head == "frame") s.frame = std::atoi(rest.c_str());
    else if (head == "module") s.module = rest;
    else if (head == "status") s.status = rest;
    else if (head == "window") s.windows.push_back(rest);
    else if (head == "focus") {
      std::array<float, 4> r{};
      std::istringstream fields(rest);
      if (fields >> r[0] >> r[1] >> r[2] >> r[3]) s.focus = r;
    }
    else if (head == "text") {
      TextRun r;
      std::istringstream fields(rest);
      fields >> r.x >> r.y >> r.size >> r.colour;
      std::getline(fields, r.text);
      if (!r.text.empty() && r.text[0] == ' ') r.text.erase(0, 1);
      s.runs.push_back(std::move(r));
    }
  }
  return s;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The selected tab's caption is drawn in the accent colour.
constexpr const char* kAccent = "48ba9aff";

class RealInput : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "xclip", "import"})
      if (!wd::platform::find_program(program))
        GTEST_SKIP() << program << " is not installed (packages xvfb, xdotool, xclip, imagemagick)";
    char pattern[] = "/tmp/workdeck-real-input-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    home_ = pattern;
    state_file_ = home_ / "state.txt";
    answer_file_ = home_ / "dialog-answer.txt";
    ASSERT_TRUE(start_server()) << "no virtual X server could be started";
  }

  void TearDown() override {
    if (::testing::Test::HasFailure() && !display_.empty()) screenshot();
    jobs_.shutdown();  // ends the program
    server_.reset();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // A server of this test's own, on a display number it picks itself.
  bool start_server() {
    server_ = std::make_unique<wd::test::Xvfb>();
    if (!server_->running()) return false;
    display_ = server_->display();
    return true;
  }

  // A second start of the program on the same data folder while the first runs, as a user makes
  // it; its result once it ends (at most a minute).
  auto start_second() {
    wd::platform::ProcessSpec spec;
    spec.argv = {WORKDECK_BINARY};
    spec.env = {{"DISPLAY", display_}, {"HOME", home_.string()}, {"XDG_DATA_HOME", ""},
                {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}};
    spec.timeout = 60s;
    return jobs_.start("second start", [spec](wd::jobs::JobContext& ctx) {
      auto child = wd::platform::run_child(spec, ctx.cancel_flag());
      if (child) return child->result;
      wd::platform::ProcessResult none;
      none.err = child.error();
      return none;
    });
  }

  // The program, with the rail holding all nine modules and InkSlate shown.
  void start_program(const std::map<std::string, std::string>& env = {}) {
    const fs::path data = home_ / ".local" / "share" / "Workdeck" / "data";
    fs::create_directories(data);
    std::ofstream(data / "workdeck_storage.json")
        << R"x({"app": "(active:ink_slate,sidebar_visible:true,nav_modules:[ink_slate,flow_yard,table_forge,)x"
        << R"x(sql_pier,api_bench,agent_desk,frame_reel,page_lens,paper_turn],locale:en)"})x";
    wd::platform::ProcessSpec spec;
    spec.argv = {WORKDECK_BINARY};
    spec.env = {{"DISPLAY", display_},
                {"HOME", home_.string()},
                {"XDG_DATA_HOME", ""},
                {"XDG_CONFIG_HOME", ""},
                {"XDG_CACHE_HOME", ""},
                {"WORKDECK_TEST_STATE_FILE", state_file_.string()},
                {"WORKDECK_TEST_DIALOG_ANSWER", answer_file_.string()}};
    for (const auto& [name, value] : env) spec.env[name] = value;
    program_ = jobs_.start("workdeck", [spec](wd::jobs::JobContext& ctx) {
      auto run = wd::platform::run_child(spec, ctx.cancel_flag());
      return run ? run->result.err : run.error();
    });
    ASSERT_TRUE(wait_for([](const WindowState& s) { return s.frame >= 1 && !s.runs.empty(); }))
        << "the program showed no frame";
    auto found = xdo({"search", "--sync", "--name", "Workdeck"});
    ASSERT_TRUE(found);
    window_ = found->substr(0, found->find('\n'));
    ASSERT_FALSE(window_.empty());
  }

  // Ends the program and starts it again on a data folder of its first start.
  void fresh_start() {
    if (program_.valid()) {
      program_.cancel();
      ASSERT_TRUE(wait_for_end()) << "the program did not end";
      std::error_code ec;
      fs::remove_all(home_ / ".local", ec);
      fs::remove_all(home_ / ".cache", ec);
      fs::remove(state_file_, ec);
    }
    start_program();
  }
  bool wait_for_end() {
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
      if (program_.finished()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::optional<std::string> xdo(std::vector<std::string> args) {
    wd::platform::ProcessSpec spec;
    spec.argv = {"xdotool"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {{"DISPLAY", display_}};
    spec.timeout = 30s;
    auto run = wd::platform::run_process(spec);
    if (!run || run->exit_code != 0) {
      ADD_FAILURE() << "xdotool " << (args.empty() ? "" : args[0]) << ": " << (run ? run->err : run.error());
      return std::nullopt;
    }
    return run->out;
  }

  WindowState state() const { return parse_state(read_file(state_file_)); }

  // Polls the state file until `done` holds; a hang guard, not a pace.
  bool wait_for(const std::function<bool(const WindowState&)>& done, std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (program_.finished()) return false;
      if (done(state())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Until the program has drawn nothing for a moment: what comes after is not its settling.
  bool wait_until_at_rest() {
    int last = -1;
    auto since = Clock::now();
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
      const int frame = state().frame;
      if (frame != last) {
        last = frame;
        since = Clock::now();
      } else if (Clock::now() - since > 400ms) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void move_to(float x, float y) {
    xdo({"mousemove", "--sync", "--window", window_, std::to_string(static_cast<int>(x)),
         std::to_string(static_cast<int>(y))});
  }
  // A click as people give it: the button held for 120 ms.
  void held_click(float x, float y) {
    move_to(x, y);
    xdo({"mousedown", "1"});
    std::this_thread::sleep_for(120ms);
    xdo({"mouseup", "1"});
  }
  // A key as people press it: held for 120 ms.
  void held_key(const std::string& key) {
    xdo({"keydown", key});
    std::this_thread::sleep_for(120ms);
    xdo({"keyup", key});
  }
  // Press and release together.
  void quick_click(float x, float y) {
    move_to(x, y);
    xdo({"click", "1"});
  }
  static float cx(const TextRun& r) { return r.x + 3 + r.size * 0.3f; }
  static float cy(const TextRun& r) { return r.y + r.size * 0.5f; }

  // Shows a module by a quick click on its row in the rail (the 200 pixels on the left).
  bool show_module(const std::string& id, const std::string& name) {
    std::optional<TextRun> row;
    for (const TextRun& r : state().runs)
      if (r.text == name && r.x < 200 && r.y > 48) row = r;
    if (!row) return false;
    quick_click(cx(*row), cy(*row));
    return wait_for([&](const WindowState& s) { return s.module == id; });
  }

  // Whether the tab captioned `label` near `at` is drawn as the selected one.
  static bool tab_selected(const WindowState& s, const std::string& label, const TextRun& at) {
    for (const TextRun& r : s.runs)
      if (r.text == label && std::abs(r.x - at.x) < 3 && std::abs(r.y - at.y) < 3) return r.colour == kAccent;
    return false;
  }

  // ApiBench's address field: the selected request's address on the line of the Send button (the
  // nearest text left of it and of the method; the rail's filter field lies on that line too).
  std::optional<TextRun> address_field() {
    const std::string send = english(TextKey::send_903);
    std::optional<TextRun> field;
    wait_for([&](const WindowState& s) {
      const std::optional<TextRun> button = s.find(send);
      if (!button) return false;
      for (const TextRun& r : s.runs)
        if (std::abs(r.y - button->y) < 6 && r.x < button->x - 120 && (!field || r.x > field->x)) field = r;
      return field.has_value();
    });
    return field;
  }
  // Puts `text` on the server's clipboard.
  bool put_on_clipboard(const std::string& text) {
    wd::platform::ProcessSpec clip;
    clip.argv = {"xclip", "-selection", "clipboard", "-i"};
    clip.env = {{"DISPLAY", display_}};
    clip.stdin_data = text;
    std::atomic<bool> never{false};
    auto put = wd::platform::run_child(clip, never);
    return put && put->result.exit_code == 0;
  }

  // The Globals list's New window, by its id in the program's window list: its title is also the
  // tooltip of the plus button that opens it, shown whenever that button has the keyboard focus
  // (as it has again once the window has closed after a Tab).
  static constexpr const char* kNewGlobalWindow = "api_bench_new_global_kv_window";

  // ApiBench's Env tab with the Globals list's New window open (its Name field not yet clicked):
  // the New button is the plus icon on the Globals panel, below its header.
  void open_new_global() {
    const std::string env = english(TextKey::env), globals = english(TextKey::globals);
    std::optional<TextRun> tab;
    ASSERT_TRUE(wait_for([&](const WindowState& s) {
      for (const TextRun& r : s.runs)
        if (r.text == env && r.x > 200) tab = r;
      return tab.has_value();
    })) << "no Env tab";
    quick_click(cx(*tab), cy(*tab));
    ASSERT_TRUE(wait_for([&](const WindowState& s) { return tab_selected(s, env, *tab); }));
    ASSERT_TRUE(wait_until_at_rest());
    const std::string plus = "\xEE\x84\xBD";
    std::optional<TextRun> opener;
    ASSERT_TRUE(wait_for([&](const WindowState& s) {
      std::optional<TextRun> header;
      for (const TextRun& r : s.runs)
        if (r.text == globals && r.x > 200 && r.x < 700) header = r;
      if (!header) return false;
      opener.reset();
      for (const TextRun& r : s.runs)
        if (r.text == plus && r.x > 200 && r.y > header->y && (!opener || r.y < opener->y)) opener = r;
      return opener.has_value();
    })) << "no New button on the Globals panel";
    quick_click(opener->x + opener->size * 0.5f, cy(*opener));
    const std::string name = english(TextKey::name_678);
    ASSERT_TRUE(wait_for([&](const WindowState& s) { return s.has_window(kNewGlobalWindow) && s.find(name).has_value(); }))
        << "the New global window did not open";
  }

  // Presses Tab until the focus is shown on the item captioned `caption`, at most `limit` times.
  bool tab_to(const std::string& caption, int limit = 30) {
    for (int i = 0; i <= limit; ++i) {
      if (!wait_until_at_rest()) return false;
      if (state().focus_on(caption)) return true;
      if (i == limit) break;
      const int before = state().frame;
      xdo({"key", "Tab"});
      if (!wait_for([&](const WindowState& s) { return s.frame > before; }, 10s)) return false;
    }
    return false;
  }

  fs::path api_store() const { return home_ / ".local" / "share" / "Workdeck" / "data" / "api_bench_projects.json"; }

  // Clicks the button captioned `caption` in ApiBench's pane (right of the rail).
  bool click_in_pane(const std::string& caption) {
    std::optional<TextRun> at;
    if (!wait_for([&](const WindowState& s) {
          for (const TextRun& r : s.runs)
            if (r.text == caption && r.x > 200) at = r;
          return at.has_value();
        }))
      return false;
    quick_click(cx(*at), cy(*at));
    return true;
  }

  void screenshot() {
    const fs::path folder = fs::current_path() / "real_input_failures";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path file = folder / (std::string(info->name()) + ".png");
    wd::platform::ProcessSpec spec;
    spec.argv = {"import", "-window", "root", file.string()};
    spec.env = {{"DISPLAY", display_}};
    spec.timeout = 30s;
    (void)wd::platform::run_process(spec);
    std::fprintf(stderr, "screenshot: %s\nlast state:\n%s\n", file.c_str(), read_file(state_file_).c_str());
  }

  fs::path home_;
  fs::path state_file_;
  fs::path answer_file_;
  std::string display_;
  std::string window_;
  wd::jobs::JobRunner jobs_;
  std::unique_ptr<wd::test::Xvfb> server_;
  wd::jobs::Job<std::string> program_;
};

// A click held 120 ms on a tab of each module switches it, as a quick one does.
TEST_F(RealInput, AHeldClickSwitchesATabInEveryModule) {
  start_program();
  struct Case {
    const char* id;
    const char* name;
    TextKey tab;
  };
  const Case cases[] = {
      {"ink_slate", "InkSlate", TextKey::path},       {"flow_yard", "FlowYard", TextKey::runs},
      {"table_forge", "TableForge", TextKey::schema}, {"sql_pier", "SqlPier", TextKey::history},
      {"api_bench", "ApiBench", TextKey::timeline},   {"agent_desk", "AgentDesk", TextKey::circuit},
      {"frame_reel", "FrameReel", TextKey::slicer},   {"page_lens", "PageLens", TextKey::storage},
      {"paper_turn", "PaperTurn", TextKey::edit_172},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(show_module(c.id, c.name));
    const std::string label = english(c.tab);
    ASSERT_TRUE(wait_for([&](const WindowState& s) { return s.find(label).has_value(); })) << label;
    const TextRun tab = *state().find(label);
    ASSERT_FALSE(tab_selected(state(), label, tab)) << label << " is selected already";
    held_click(cx(tab), cy(tab));
    EXPECT_TRUE(wait_for([&](const WindowState& s) { return tab_selected(s, label, tab); }, 10s))
        << "a held click on \"" << label << "\" did not select it";
  }
}

TEST_F(RealInput, AQuickClickSwitchesATab) {
  start_program();
  const std::string label = english(TextKey::preview_496);
  ASSERT_TRUE(wait_for([&](const WindowState& s) { return s.find(label).has_value(); })) << label;
  const TextRun tab = *state().find(label);
  ASSERT_FALSE(tab_selected(state(), label, tab));
  quick_click(cx(tab), cy(tab));
  EXPECT_TRUE(wait_for([&](const WindowState& s) { return tab_selected(s, label, tab); }, 10s));
}

// A click whose press and release come a few milliseconds apart in two events of their own (as a
// touchpad tap gives them: two xdotool commands) switches the canvas pane's third tab right after
// a fresh start, every start: the press and its release are one click whatever frames fall
// between them.
TEST_F(RealInput, APressAndReleaseInTwoEventsSwitchATabAfterEveryFreshStart) {
  const std::string label = english(TextKey::preview_496);
  for (int start = 0; start < 7; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    fresh_start();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&](const WindowState& s) { return s.find(label).has_value(); })) << label;
    const TextRun tab = *state().find(label);
    ASSERT_FALSE(tab_selected(state(), label, tab));
    move_to(cx(tab), cy(tab));
    xdo({"mousedown", "1"});
    xdo({"mouseup", "1"});
    EXPECT_TRUE(wait_for([&](const WindowState& s) { return tab_selected(s, label, tab); }, 10s))
        << "a press and a release in two events did not select \"" << label << "\"";
    if (::testing::Test::HasFailure()) return;
  }
}

// A multi-line curl command pasted into ApiBench's address field with V held 200 ms is imported
// once: its headers are not repeated and its body is not joined to itself.
TEST_F(RealInput, APasteWithTheKeyHeldImportsTheCommandOnce) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  const std::optional<TextRun> field = address_field();
  ASSERT_TRUE(field) << "no address field beside the Send button";
  ASSERT_TRUE(put_on_clipboard("curl -X POST 'https://example.test/pasted' \\\n  -H 'X-Pasted-Once: 1' \\\n"
                               "  -H 'Content-Type: text/plain' \\\n  --data 'pasted-body-once'\n"));

  quick_click(field->x + 20, cy(*field));
  ASSERT_TRUE(wait_until_at_rest());
  xdo({"key", "ctrl+a"});
  xdo({"keydown", "ctrl"});
  xdo({"keydown", "v"});
  std::this_thread::sleep_for(200ms);
  xdo({"keyup", "v"});
  xdo({"keyup", "ctrl"});
  const fs::path store = home_ / ".local" / "share" / "Workdeck" / "data" / "api_bench_projects.json";
  ASSERT_TRUE(wait_for([&](const WindowState&) { return read_file(store).find("X-Pasted-Once") != std::string::npos; }))
      << "the command was not imported";
  ASSERT_TRUE(wait_until_at_rest());
  const std::string stored = read_file(store);
  EXPECT_EQ(count_of(stored, "X-Pasted-Once"), 1u) << "the headers were imported more than once";
  EXPECT_EQ(count_of(stored, "pasted-body-once"), 1u) << "the body was imported more than once";
  EXPECT_NE(stored.find("https://example.test/pasted"), std::string::npos);
}

// ApiBench's Env tab with the Globals list's New window open (its Name field not yet clicked).
// The New button is the plus icon on the Globals panel, below its header.
// Typed as a person types fast, with Tab in between: every character lands in the field that
// has the focus when it is typed, Tab goes on to the window's buttons and Space presses Create.
TEST_F(RealInput, TypingRightAfterTabKeepsEveryCharacterAndTabReachesTheButtons) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  open_new_global();
  if (HasFatalFailure()) return;
  const TextRun name = *state().find(english(TextKey::name_678));
  quick_click(name.x + 20, cy(name));
  ASSERT_TRUE(wait_until_at_rest());
  xdo({"key", "--delay", "30", "g", "1", "Tab", "u", "v", "w"});
  xdo({"key", "--delay", "30", "Tab", "Tab", "space"});
  const fs::path store = home_ / ".local" / "share" / "Workdeck" / "data" / "api_bench_projects.json";
  EXPECT_TRUE(wait_for([&](const WindowState&) {
    const std::string text = read_file(store);
    return text.find("\"name\": \"g1\"") != std::string::npos && text.find("\"value\": \"uvw\"") != std::string::npos;
  }, 20s)) << "the global g1 = uvw was not created";
  EXPECT_TRUE(wait_for([](const WindowState& s) { return !s.has_window(kNewGlobalWindow); }, 10s));
}

// A window opened by its button takes the keyboard at once: with the pointer moved away and no
// click into it, typing goes into its first field, Tab goes on to the next, Enter presses the
// default button; Escape cancels, creating nothing.
TEST_F(RealInput, AWindowTakesTheKeyboardAsItOpensWithoutAClick) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // xdotool key names, typed one after the other
    bool created;
  };
  const Case cases[] = {
      {"kbopen1", {"k", "b", "o", "p", "e", "n", "1", "Tab", "v", "v", "Return"}, true},
      {"kbgone2", {"k", "b", "g", "o", "n", "e", "2", "Escape"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_new_global();
    if (HasFatalFailure()) return;
    move_to(640, 760);  // away from the window and from the button that opened it
    ASSERT_TRUE(wait_until_at_rest());
    std::vector<std::string> args = {"key", "--delay", "30"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    xdo(args);
    ASSERT_TRUE(wait_for([](const WindowState& s) { return !s.has_window(kNewGlobalWindow); }, 10s))
        << "the keys did not close the window";
    ASSERT_TRUE(wait_until_at_rest());
    const std::string stored = read_file(api_store());
    EXPECT_EQ(stored.find(c.name) != std::string::npos, c.created) << stored;
    if (c.created) {
      EXPECT_NE(stored.find("\"value\": \"vv\""), std::string::npos) << "Tab did not reach the value field";
    }
  }
}

// The first Escape in a field of a New window closes it and creates nothing.
TEST_F(RealInput, TheFirstEscapeInANewItemFieldClosesTheWindow) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  open_new_global();
  if (HasFatalFailure()) return;
  const TextRun name = *state().find(english(TextKey::name_678));
  quick_click(name.x + 20, cy(name));
  ASSERT_TRUE(wait_until_at_rest());
  xdo({"type", "--delay", "30", "dropped"});
  xdo({"key", "Escape"});
  EXPECT_TRUE(wait_for([](const WindowState& s) { return !s.has_window(kNewGlobalWindow); }, 10s))
      << "one Escape did not close the window";
  ASSERT_TRUE(wait_until_at_rest());
  EXPECT_EQ(read_file(home_ / ".local" / "share" / "Workdeck" / "data" / "api_bench_projects.json").find("dropped"),
            std::string::npos);
}

// A curl command pasted at the end of the address already in the field is imported.
TEST_F(RealInput, ACommandPastedAfterTheAddressIsImported) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  const std::optional<TextRun> field = address_field();
  ASSERT_TRUE(field) << "no address field beside the Send button";
  ASSERT_TRUE(put_on_clipboard("curl 'http://127.0.0.1:9/after' \\\n  -H 'X-Pasted-After: 1' \\\n  -X PUT \\\n"
                               "  --data-raw '{\"a\":1}'\n"));
  quick_click(field->x + 20, cy(*field));
  ASSERT_TRUE(wait_until_at_rest());
  xdo({"key", "End"});
  xdo({"key", "ctrl+v"});
  const fs::path store = home_ / ".local" / "share" / "Workdeck" / "data" / "api_bench_projects.json";
  ASSERT_TRUE(wait_for([&](const WindowState&) { return read_file(store).find("X-Pasted-After") != std::string::npos; }, 20s))
      << "the command was not imported";
  EXPECT_NE(read_file(store).find("\"url\": \"http://127.0.0.1:9/after\""), std::string::npos);
}

// Requests pasted as curl commands and sent with the Send button reach a loopback server with the
// method they were written with: every method without a body, then with a JSON body, then without
// one again on the handles the first sends left open.
TEST_F(RealInput, EveryMethodIsSentAsWrittenWithAndWithoutABody) {
  wd::testsupport::LoopbackServer server;
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  const std::optional<TextRun> field = address_field();
  ASSERT_TRUE(field) << "no address field beside the Send button";
  const TextRun send = *state().find(english(TextKey::send_903));

  struct Case {
    std::string method, path;
    std::string data;  // as received: the import lays a JSON body out
  };
  std::vector<Case> cases;
  for (const char* path : {"/none", "/json", "/again"})
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS", "GET"})
      cases.push_back({method, path + std::string("-") + std::to_string(cases.size()),
                       std::string(path) == "/json" ? "{\n  \"n\": 1\n}" : ""});
  for (const Case& c : cases)
    server.route(c.path, [](const auto&) { return wd::testsupport::reply(200, "ok", {{"Content-Type", "text/plain"}}); });
  const fs::path store = home_ / ".local" / "share" / "Workdeck" / "data" / "api_bench_projects.json";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string url = server.url(c.path);
    std::string command = "curl -X " + c.method + " '" + url + "'";
    if (!c.data.empty()) command += " -H 'Content-Type: application/json' --data '{\"n\":1}'";
    ASSERT_TRUE(put_on_clipboard(command));
    quick_click(field->x + 20, cy(*field));
    ASSERT_TRUE(wait_until_at_rest());
    xdo({"key", "ctrl+a"});
    xdo({"key", "ctrl+v"});
    ASSERT_TRUE(wait_for([&](const WindowState&) { return read_file(store).find(url) != std::string::npos; }, 20s))
        << "the command was not imported: " << command;
    ASSERT_TRUE(wait_until_at_rest());
    held_click(cx(send), cy(send));
    ASSERT_TRUE(server.wait_for_requests(i + 1, 60s)) << "nothing reached the server for " << command;
    const wd::testsupport::RecordedRequest got = server.requests().at(i);
    EXPECT_EQ(got.method, c.method) << command;
    EXPECT_EQ(got.target, c.path) << command;
    EXPECT_EQ(got.body, c.data) << command;
    if (c.method == "POST" && c.data.empty()) {
      EXPECT_EQ(got.header("content-length").value_or("none"), "0");
    }
  }
}

// The keys of a New window under the real server: Enter or Space on the button Tab reached presses
// that button (Enter on Cancel cancels, it does not create), tapped or held as a person holds it,
// and Enter in a text field confirms.
TEST_F(RealInput, EnterAndSpacePressTheFocusedButtonAndEnterInAFieldConfirms) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  struct Case {
    const char* name;   // typed into the Name field
    TextKey button;     // reached with Tab; none: the key is pressed in the field
    bool by_tab;
    const char* key;
    bool held;  // held down 120 ms; else pressed and released together
    bool created;
  };
  const Case cases[] = {
      {"enteroncancel", TextKey::cancel, true, "Return", false, false},
      {"spaceoncancel", TextKey::cancel, true, "space", false, false},
      {"spaceheldoncancel", TextKey::cancel, true, "space", true, false},
      {"enteroncreate", TextKey::create, true, "Return", false, true},
      {"spaceheldoncreate", TextKey::create, true, "space", true, true},
      {"enterinfield", TextKey::create, false, "Return", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_new_global();
    if (HasFatalFailure()) return;
    const TextRun name = *state().find(english(TextKey::name_678));
    quick_click(name.x + 20, cy(name));
    ASSERT_TRUE(wait_until_at_rest());
    xdo({"type", "--delay", "20", c.name});
    if (c.by_tab) {
      ASSERT_TRUE(tab_to(english(c.button))) << "Tab did not reach " << english(c.button);
    }
    if (c.held) held_key(c.key);
    else xdo({"key", c.key});
    ASSERT_TRUE(wait_for([](const WindowState& s) { return !s.has_window(kNewGlobalWindow); }, 10s))
        << c.key << " did not close the window";
    ASSERT_TRUE(wait_until_at_rest());
    // The plus button that opened it has the keyboard focus again; the key does not go on to it.
    EXPECT_FALSE(state().has_window(kNewGlobalWindow)) << "the window opened again";
    EXPECT_EQ(read_file(api_store()).find(c.name) != std::string::npos, c.created)
        << (c.created ? "not created" : "created although the key was pressed on Cancel");
  }
}

// Tab goes from the Preferences page's controls (a page tab, a check box just clicked) on to its
// Cancel and Save, and Enter on Cancel closes it without saving the check box.
TEST_F(RealInput, TabReachesThePreferencesButtons) {
  start_program();
  const std::string gear = "\xEE\x85\x94";
  const fs::path storage = home_ / ".local" / "share" / "Workdeck" / "data" / "workdeck_storage.json";
  for (const bool from_check_box : {false, true}) {
    SCOPED_TRACE(from_check_box ? "from a check box" : "from the page's tab");
    ASSERT_TRUE(wait_for([&](const WindowState& s) { return s.find(gear).has_value(); }));
    const TextRun at = *state().find(gear);
    quick_click(at.x + at.size * 0.5f, cy(at));
    ASSERT_TRUE(wait_for([](const WindowState& s) { return s.has_window("workdeck_preferences"); }))
        << "the Preferences window did not open";
    const std::string modules = english(TextKey::modules_54);
    std::optional<TextRun> page;
    ASSERT_TRUE(wait_for([&](const WindowState& s) {
      for (const TextRun& r : s.runs)
        if (r.text == modules && r.x > 200) page = r;
      return page.has_value();
    })) << "no Modules page";
    quick_click(cx(*page), cy(*page));
    ASSERT_TRUE(wait_until_at_rest());
    if (from_check_box) {
      // PaperTurn's box on the Modules page (right of the module rail).
      std::optional<TextRun> box;
      ASSERT_TRUE(wait_for([&](const WindowState& s) {
        for (const TextRun& r : s.runs)
          if (r.text == "PaperTurn" && r.x > 200) box = r;
        return box.has_value();
      })) << "no PaperTurn check box";
      quick_click(box->x - 12, cy(*box));
      ASSERT_TRUE(wait_until_at_rest());
    }
    const std::string stored = read_file(storage);
    EXPECT_TRUE(tab_to(english(TextKey::save), 40)) << "Tab never reached Save";
    ASSERT_TRUE(tab_to(english(TextKey::cancel), 40)) << "Tab never reached Cancel";
    xdo({"key", "Return"});
    EXPECT_TRUE(wait_for([](const WindowState& s) { return !s.has_window("workdeck_preferences"); }, 10s))
        << "Enter on Cancel did not close the window";
    ASSERT_TRUE(wait_until_at_rest());
    EXPECT_EQ(read_file(storage), stored) << "Enter on Cancel saved";
    EXPECT_NE(read_file(storage).find("paper_turn"), std::string::npos);
  }
}

// The Cookies window: Tab goes on to its buttons from a cookie's field and from the Pairs chip
// just clicked (Tab does not press the chip).
TEST_F(RealInput, TabReachesTheCookiesWindowButtons) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  const std::string env = english(TextKey::env);
  std::optional<TextRun> tab;
  ASSERT_TRUE(wait_for([&](const WindowState& s) {
    for (const TextRun& r : s.runs)
      if (r.text == env && r.x > 200) tab = r;
    return tab.has_value();
  })) << "no Env tab";
  quick_click(cx(*tab), cy(*tab));
  ASSERT_TRUE(wait_until_at_rest());
  ASSERT_TRUE(click_in_pane(english(TextKey::cookies))) << "no Cookies button";
  ASSERT_TRUE(wait_for([](const WindowState& s) { return s.has_window("api_bench_cookies_window"); }))
      << "the Cookies window did not open";
  const std::string pairs = english(TextKey::pairs), value = english(TextKey::value_525);
  ASSERT_TRUE(click_in_pane(value));
  ASSERT_TRUE(wait_until_at_rest());
  ASSERT_TRUE(click_in_pane(pairs));
  ASSERT_TRUE(wait_until_at_rest());
  EXPECT_TRUE(tab_to(english(TextKey::clear_all))) << "Tab from the Pairs chip never reached Clear all";
  EXPECT_TRUE(tab_to(english(TextKey::close))) << "Tab from the Pairs chip never reached Close";
  xdo({"key", "Return"});
  EXPECT_TRUE(wait_for([](const WindowState& s) { return !s.has_window("api_bench_cookies_window"); }, 10s))
      << "Enter on Close did not close the window";
}

// A window opened while Recent sends is open comes in front of it, and stays there.
TEST_F(RealInput, AWindowOpenedWhileRecentSendsIsOpenComesInFront) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  ASSERT_TRUE(click_in_pane(english(TextKey::history))) << "no History button";
  ASSERT_TRUE(wait_for([](const WindowState& s) { return s.has_window("api_bench_recent_sends"); }))
      << "Recent sends did not open";
  ASSERT_TRUE(wait_until_at_rest());
  open_new_global();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until_at_rest());
  const WindowState s = state();
  const int recent = s.window_order("api_bench_recent_sends");
  ASSERT_GE(recent, 0) << "Recent sends closed";
  int opened = -1;
  for (std::size_t i = 0; i < s.windows.size(); ++i)
    if (s.windows[i].find("New global") != std::string::npos) opened = static_cast<int>(i);
  ASSERT_GE(opened, 0);
  EXPECT_GT(opened, recent) << "the New global window opened behind Recent sends";
}

// At the widest rail (its sash dragged as far right as it goes) a header row's enable toggle and
// Delete lie in view in the narrow pane and take a click: no Shift+wheel needed to reach them.
TEST_F(RealInput, AtTheWidestRailARowsToggleAndDeleteTakeAClick) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  const std::optional<TextRun> field = address_field();
  ASSERT_TRUE(field) << "no address field beside the Send button";
  ASSERT_TRUE(put_on_clipboard("curl 'http://127.0.0.1:9/rows' -H 'X-Row-Kept: 1' -H 'X-Row-Gone: 2'"));
  quick_click(field->x + 20, cy(*field));
  ASSERT_TRUE(wait_until_at_rest());
  xdo({"key", "ctrl+a"});
  xdo({"key", "ctrl+v"});
  ASSERT_TRUE(wait_for([&](const WindowState&) { return read_file(api_store()).find("X-Row-Gone") != std::string::npos; }, 20s))
      << "the command was not imported";
  ASSERT_TRUE(wait_until_at_rest());

  // The rail's sash lies right of its card: the module rail is 200 wide, the card 240 by default,
  // the sash 4.
  const std::string headers = english(TextKey::headers);
  std::optional<TextRun> tab;
  for (const TextRun& r : state().runs)
    if (r.text == headers && r.x > 200 && (!tab || r.y < tab->y)) tab = r;
  ASSERT_TRUE(tab) << "no Headers tab";
  move_to(442, 600);
  ASSERT_TRUE(wait_until_at_rest());
  // Each step of the drag waits for the frame that takes it, as a hand is slower than xdotool.
  auto step = [&](const std::function<void()>& act) {
    const int before = state().frame;
    act();
    return wait_for([&](const WindowState& st) { return st.frame > before; }, 10s);
  };
  ASSERT_TRUE(step([&] { xdo({"mousedown", "1"}); }));
  std::this_thread::sleep_for(120ms);
  for (int x = 500; x <= 1270; x += 110) ASSERT_TRUE(step([&] { move_to(static_cast<float>(x), 600); }));
  ASSERT_TRUE(step([&] { xdo({"mouseup", "1"}); }));
  // The Headers tab where the rail came to rest: a frame drawn during the drag shows it part of
  // the way, and a wheel aimed by that place would turn over the rail's own list instead.
  const auto headers_tab = [&](const WindowState& s) {
    std::optional<TextRun> at;
    for (const TextRun& r : s.runs)
      if (r.text == headers && std::abs(r.y - tab->y) < 3 && r.x > tab->x + 400) at = r;
    return at;
  };
  ASSERT_TRUE(wait_for([&](const WindowState& s) { return headers_tab(s).has_value(); }, 10s)) << "the rail did not widen";
  std::optional<TextRun> moved;
  ASSERT_TRUE(wait_for([&](const WindowState&) {
    if (!wait_until_at_rest()) return false;
    const std::optional<TextRun> now = headers_tab(state());
    const bool still = now && moved && now->x == moved->x;
    moved = now;
    return still;
  }, 30s)) << "the rail did not come to rest";

  // Each row: its toggle's check and its Delete on one line, both inside the window. The pane is
  // short as well as narrow: the plain wheel (no Shift) brings the rows up. One notch at a time,
  // each looked at in the frame it drew: the wheel goes down while the rows lie below the band
  // looked in and up should they have passed above it; the place aimed at follows the pane.
  const std::string check = "\xEE\x81\xAC", cross = "\xEE\x86\xB2";
  struct RowButtons {
    TextRun toggle, remove;
  };
  std::vector<RowButtons> rows;
  std::optional<std::pair<int, int>> aimed;
  for (int wheel = 0;; ++wheel) {
    const WindowState s = state();
    const std::optional<TextRun> pane_tab = headers_tab(s);
    ASSERT_TRUE(pane_tab) << "the Headers tab left the pane's top";
    const float pane_x = pane_tab->x - 20;
    rows.clear();
    bool above = false;
    for (const TextRun& t : s.runs) {
      if (t.text != check || t.x < pane_x) continue;
      if (t.y < 160) above = true;
      if (t.y < 160 || t.y > 370) continue;
      for (const TextRun& d : s.runs)
        if (d.text == cross && std::abs(cy(d) - cy(t)) < 4 && d.x > t.x) rows.push_back({t, d});
    }
    if (rows.size() >= 2 || wheel == 12) break;
    // Over the pane below its address line; the pointer is moved only when the place changed (a
    // synced move to where it already is waits for a motion that never comes).
    const std::pair<int, int> at{static_cast<int>(pane_tab->x + 60), 250};
    if (aimed != at) {
      move_to(static_cast<float>(at.first), static_cast<float>(at.second));
      aimed = at;
    }
    ASSERT_TRUE(step([&] { xdo({"click", above ? "4" : "5"}); })) << "no frame after a wheel notch";
    ASSERT_TRUE(wait_until_at_rest());
  }
  std::sort(rows.begin(), rows.end(), [](const RowButtons& a, const RowButtons& b) { return a.toggle.y < b.toggle.y; });
  ASSERT_GE(rows.size(), 2u) << "the rows' toggle and Delete are not in view";
  for (const RowButtons& r : rows) EXPECT_LE(r.remove.x + r.remove.size, 1280.0f) << "Delete past the window's edge";

  held_click(rows[0].toggle.x + rows[0].toggle.size * 0.5f, cy(rows[0].toggle));
  ASSERT_TRUE(wait_until_at_rest());
  quick_click(rows[1].remove.x + rows[1].remove.size * 0.5f, cy(rows[1].remove));
  EXPECT_TRUE(wait_for([&](const WindowState&) { return read_file(api_store()).find("X-Row-Gone") == std::string::npos; }, 10s))
      << "a click on Delete did not remove the row";
  const std::string stored = read_file(api_store());
  const std::size_t kept = stored.find("\"X-Row-Kept\"");
  ASSERT_NE(kept, std::string::npos);
  const std::size_t enabled = stored.find("\"enabled\"", kept);
  ASSERT_NE(enabled, std::string::npos);
  EXPECT_EQ(stored.compare(enabled, 16, "\"enabled\": false"), 0) << "a click on the toggle did not disable the row";
}

// AgentDesk's folder dialog answered while nobody touches the window: the new project is drawn
// without any further input.
TEST_F(RealInput, AFolderChosenInTheDialogIsDrawnWithoutFurtherInput) {
  start_program();
  const fs::path folder = home_ / "chosen-project-folder";
  fs::create_directories(folder);
  ASSERT_TRUE(show_module("agent_desk", "AgentDesk"));
  // The projects list's "new" button (a plus icon, the module rail's first list) opens the
  // add-project window; its Browse opens the dialog.
  const std::string plus = "\xEE\x84\xBD";
  std::optional<TextRun> opener;
  ASSERT_TRUE(wait_for([&](const WindowState& s) {
    for (const TextRun& r : s.runs)
      if (r.text == plus && r.x > 200 && (!opener || r.y < opener->y)) opener = r;
    return opener.has_value();
  })) << "no way to add a project is drawn";
  held_click(cx(*opener), cy(*opener));
  const std::string browse = english(TextKey::browse);
  ASSERT_TRUE(wait_for([&](const WindowState& s) { return s.find(browse).has_value(); }));
  const TextRun button = *state().find(browse);
  held_click(cx(button), cy(button));
  const fs::path asked = answer_file_.string() + ".asked";
  ASSERT_TRUE(wait_for([&](const WindowState&) { return fs::exists(asked); })) << "no dialog was opened";
  // Nothing moves any more; then the answer comes.
  ASSERT_TRUE(wait_until_at_rest());
  const int before = state().frame;
  {
    std::ofstream(answer_file_.string() + ".part") << folder.string() << "\n";
    fs::rename(answer_file_.string() + ".part", answer_file_);
  }
  EXPECT_TRUE(wait_for([&](const WindowState& s) { return s.frame > before && s.shows("chosen-project-folder"); }, 20s))
      << "the new project was not drawn";
  EXPECT_NE(read_file(home_ / ".local" / "share" / "Workdeck" / "data" / "agent_desk.json").find("chosen-project-folder"),
            std::string::npos);
}

// Escape closes the Preferences window without acting.
TEST_F(RealInput, EscapeClosesThePreferences) {
  start_program();
  const std::string gear = "\xEE\x85\x94";  // the settings icon of the top bar
  ASSERT_TRUE(wait_for([&](const WindowState& s) { return s.find(gear).has_value(); }));
  const TextRun at = *state().find(gear);
  held_click(at.x + at.size * 0.5f, cy(at));
  ASSERT_TRUE(wait_for([](const WindowState& s) { return s.has_window("Preferences") || s.has_window("preferences"); }))
      << "the Preferences window did not open";
  xdo({"key", "Escape"});
  EXPECT_TRUE(wait_for([](const WindowState& s) { return !s.has_window("Preferences") && !s.has_window("preferences"); }, 10s))
      << "Escape did not close the Preferences window";
}

// A window opened over another one, then closed by Escape, leaves the keyboard to the window still
// in front: the next Escape closes that one too (the keys went to the top bar whose button opened
// the second window).
TEST_F(RealInput, EscapeClosesAWindowAndThenTheOneLeftInFront) {
  start_program();
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  open_new_global();
  if (HasFatalFailure()) return;
  const std::string gear = "\xEE\x85\x94";  // the settings icon of the top bar
  const TextRun at = *state().find(gear);
  held_click(at.x + at.size * 0.5f, cy(at));
  move_to(640, 790);
  ASSERT_TRUE(wait_for([](const WindowState& s) { return s.has_window("preferences"); }))
      << "the Preferences window did not open";
  ASSERT_TRUE(wait_until_at_rest());
  xdo({"key", "Escape"});
  ASSERT_TRUE(wait_for([](const WindowState& s) { return !s.has_window("preferences"); }, 10s));
  EXPECT_TRUE(state().has_window(kNewGlobalWindow));
  ASSERT_TRUE(wait_until_at_rest());
  xdo({"key", "Escape"});
  EXPECT_TRUE(wait_for([](const WindowState& s) { return !s.has_window(kNewGlobalWindow); }, 10s))
      << "the window left in front did not take Escape";
}

}  // namespace

namespace {

// Every regular file under `dir` with its bytes and change time, but for the window's own
// key-value storage (which the running first window may write by its timer at any moment).
std::map<std::string, std::pair<std::string, fs::file_time_type>> folder_files(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && it->path().filename() != "workdeck_storage.json")
      out[it->path().string()] = {read_file(it->path()), it->last_write_time(ec)};
  return out;
}

// Two starts on one data folder: the second hands over to the first (which comes to the front)
// or, where it cannot reach it, says so; either way it ends without writing anything, and the
// first runs on and keeps what was done in it.
TEST_F(RealInput, ASecondStartOnTheDataFolderEndsAndTheFirstKeepsItsEdits) {
  start_program({{"WORKDECK_TRACE_FRAMES", "1"}});
  ASSERT_TRUE(show_module("table_forge", "TableForge"));
  ASSERT_TRUE(wait_until_at_rest());
  const fs::path data = home_ / ".local" / "share" / "Workdeck" / "data";
  const auto before = folder_files(data);
  struct Case {
    const char* what;
    bool channel;  // the first window's channel is there to call
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"handed over", true, 0, "its window is brought to the front"},
      {"cannot reach the first", false, 1, "cannot be brought to the front"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.channel) fs::remove(data / "workdeck.wake");
    const int frame = state().frame;
    auto run = start_second();
    if (!c.channel) {
      // Said in a window of its own too, which has the keyboard as it opens: Enter closes it.
      std::string shown;
      ASSERT_TRUE(wd::testsupport::wait_until(
          [&] {
            wd::platform::ProcessSpec find;
            find.argv = {"xdotool", "search", "--onlyvisible", "--name", "^Workdeck$"};
            find.env = {{"DISPLAY", display_}};
            find.timeout = 30s;
            auto found = wd::platform::run_process(find);
            if (!found || run.finished()) return run.finished();
            std::istringstream lines(found->out);
            for (std::string id; std::getline(lines, id);)
              if (!id.empty() && id != window_) shown = id;
            return !shown.empty();
          },
          60s));
      ASSERT_FALSE(shown.empty()) << "no window said it";
      ASSERT_FALSE(run.finished()) << "the start ended before its window was answered";
      auto focused = xdo({"getwindowfocus"});
      ASSERT_TRUE(focused);
      EXPECT_EQ(focused->substr(0, focused->find('\n')), shown) << "the window does not have the keyboard";
      xdo({"key", "Return"});
    }
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return run.finished(); }, 60s)) << "the start did not end";
    auto taken = run.take();
    ASSERT_TRUE(taken && *taken);
    const wd::platform::ProcessResult* second = &**taken;
    EXPECT_EQ(second->exit_code, c.status) << second->err;
    EXPECT_NE(second->err.find("Workdeck already runs with the data folder " + data.string()), std::string::npos)
        << second->err;
    EXPECT_NE(second->err.find(c.says), std::string::npos) << second->err;
    if (c.channel) {
      // Brought to the front: the first draws again.
      EXPECT_TRUE(wait_for([&](const WindowState& s) { return s.frame > frame; }, 30s));
    }
    EXPECT_FALSE(program_.finished()) << "the first window ended";
  }
  const auto after = folder_files(data);
  // The first window counts its time in front: it writes its usage counters as the second's
  // window takes the keyboard from it and gives it back.
  const fs::path counters = data / "metrics.json";
  for (const auto& [name, file] : after)
    EXPECT_TRUE(name == counters.string() || (before.count(name) && before.at(name) == file)) << name << " was written";
  EXPECT_EQ(after.size(), before.size());

  // The first ends as a session does and keeps the module shown in it.
  auto pid = xdo({"getwindowpid", window_});
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(std::atoi(pid->c_str()), SIGTERM), 0);
  ASSERT_TRUE(wait_for_end());
  auto err = program_.take();
  ASSERT_TRUE(err && *err);
  EXPECT_NE((*err)->find("brought to the front by another start"), std::string::npos) << **err;
  EXPECT_FALSE(fs::exists(data / "workdeck.wake.ending")) << "the note that the window was closing stayed";
  EXPECT_NE(read_file(data / "workdeck_storage.json").find("active:table_forge"), std::string::npos);
}

// A start made while the window on its data folder is closing (Ctrl+Q, its exit path still
// writing) is not told the window comes to the front: it waits for that process to end and
// runs in its place.
TEST_F(RealInput, AStartWhileTheWindowClosesRunsOnceItHasEnded) {
  start_program();
  ASSERT_TRUE(wait_until_at_rest());
  const fs::path data = home_ / ".local" / "share" / "Workdeck" / "data";
  ASSERT_TRUE(xdo({"key", "--window", window_, "ctrl+q"}));
  // The closing window no longer takes calls.
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(data / "workdeck.wake.ending"); }, 60s));
  auto second = start_second();
  ASSERT_TRUE(wait_for_end()) << "the first window did not end";
  // The second holds the folder and runs on.
  ASSERT_TRUE(wd::testsupport::wait_until(
      [&] { return second.finished() || wd::platform::lock_folder(data, "workdeck.lock").held_elsewhere; }, 60s));
  EXPECT_FALSE(second.finished()) << "the second start ended: " << [&] {
    auto ended = second.take();
    return ended && *ended ? (*ended)->err : std::string("?");
  }();
  EXPECT_FALSE(fs::exists(data / "workdeck.wake.ending"));
  second.cancel();
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return second.finished(); }, 60s));
  auto err = second.take();
  ASSERT_TRUE(err && *err);
  EXPECT_EQ((*err)->err.find("already runs"), std::string::npos) << (*err)->err;
}

// A start whose call comes just as the window has decided to close (Ctrl+Q; its exit held there
// until the call has come) is not told the window comes to the front: it waits for that
// process to end and runs in its place.
TEST_F(RealInput, AStartRacingACloseRunsInPlaceOfTheClosingWindow) {
  const fs::path held = home_ / "exit-held";
  start_program({{"WORKDECK_TEST_HOLD_EXIT", held.string()}});
  ASSERT_TRUE(wait_until_at_rest());
  const fs::path data = home_ / ".local" / "share" / "Workdeck" / "data";
  ASSERT_TRUE(xdo({"key", "--window", window_, "ctrl+q"}));
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return fs::exists(held) || program_.finished(); }, 60s));
  ASSERT_TRUE(fs::exists(held)) << "the window did not hold its exit";
  auto second = start_second();
  ASSERT_TRUE(wait_for_end()) << "the first window did not end";
  ASSERT_TRUE(wd::testsupport::wait_until(
      [&] { return second.finished() || wd::platform::lock_folder(data, "workdeck.lock").held_elsewhere; }, 60s));
  EXPECT_FALSE(second.finished()) << "the second start ended: " << [&] {
    auto ended = second.take();
    return ended && *ended ? (*ended)->err : std::string("?");
  }();
  second.cancel();
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return second.finished(); }, 60s));
  auto err = second.take();
  ASSERT_TRUE(err && *err);
  EXPECT_EQ((*err)->err.find("already runs"), std::string::npos) << (*err)->err;
  EXPECT_EQ((*err)->err.find("brought to the front"), std::string::npos) << (*err)->err;
}

// A start made while the window on its data folder asks, as it closes, about what could not be
// written (the notice of the exit's own writes, or the quit question naming waiting saves)
// brings that window to the front with its question still open, and ends saying so.
TEST_F(RealInput, AStartWhileTheWindowAsksAboutUnwrittenFilesBringsTheQuestionToTheFront) {
  const fs::path data = home_ / ".local" / "share" / "Workdeck" / "data";
  struct Case {
    const char* what;
    bool waiting;  // a save fails before the close: the quit question asks
    TextKey shown;
  };
  const Case cases[] = {
      {"exit notice", false, TextKey::try_writing_again},
      {"quit question", true, TextKey::keep_the_window_open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (program_.valid()) {
      fs::remove_all(data / "shell.json");
      fresh_start();
    } else {
      start_program();
    }
    ASSERT_TRUE(wait_until_at_rest());
    // The shell's file cannot be written: a folder is in its way.
    fs::remove_all(data / "shell.json");
    fs::create_directories(data / "shell.json" / "in_the_way");
    if (c.waiting) {
      ASSERT_TRUE(show_module("api_bench", "ApiBench"));
    }
    ASSERT_TRUE(xdo({"key", "--window", window_, "ctrl+q"}));
    const std::string question = english(c.shown);
    ASSERT_TRUE(wait_for([&](const WindowState& s) { return s.shows(question); })) << "no question asked";
    ASSERT_TRUE(wait_until_at_rest());
    const int frame = state().frame;
    auto second = start_second();
    ASSERT_TRUE(wd::testsupport::wait_until([&] { return second.finished(); }, 60s)) << "the second start did not end";
    auto taken = second.take();
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((*taken)->exit_code, 0) << (*taken)->err;
    EXPECT_NE((*taken)->err.find("its window is brought to the front"), std::string::npos) << (*taken)->err;
    // Drawn again in front, still asking; the folder is still the first window's alone.
    EXPECT_TRUE(wait_for([&](const WindowState& s) { return s.frame > frame && s.shows(question); }, 30s));
    EXPECT_TRUE(wd::platform::lock_folder(data, "workdeck.lock").held_elsewhere);
    EXPECT_FALSE(program_.finished()) << "the first window ended";
  }
  fs::remove_all(data / "shell.json");
}

}  // namespace

namespace {

// However the session ends (a log-out's hang-up, Ctrl+C in the terminal it was started from, the
// display going away) the exit path runs: the module shown last is kept, as for a stop.
TEST_F(RealInput, EveryEndOfTheSessionSavesWhatWasDone) {
  struct Case {
    const char* what;
    int signal;  // 0: the display goes away
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {"hang-up", SIGHUP, "api_bench", "ApiBench"},
      {"interrupt", SIGINT, "sql_pier", "SqlPier"},
      {"display lost", 0, "page_lens", "PageLens"},
  };
  const fs::path storage = home_ / ".local" / "share" / "Workdeck" / "data" / "workdeck_storage.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_start();
    ASSERT_TRUE(show_module(c.id, c.name));
    auto pid = xdo({"getwindowpid", window_});
    ASSERT_TRUE(pid);
    if (c.signal) {
      ASSERT_EQ(::kill(std::atoi(pid->c_str()), c.signal), 0);
    } else {
      server_.reset();
      display_.clear();
    }
    ASSERT_TRUE(wait_for_end());
    auto err = program_.take();
    ASSERT_TRUE(err && *err);
    EXPECT_NE(read_file(storage).find(std::string("active:") + c.id), std::string::npos)
        << read_file(storage) << **err;
    if (!c.signal) {
      EXPECT_NE((*err)->find("connection to the display was lost"), std::string::npos) << **err;
      ASSERT_TRUE(start_server());
    }
  }
}

}  // namespace

namespace {

// An edit made just before another module is shown reaches its store while that module is shown
// (by the module's own work between frames, not its frames): killed then, with no exit path, the
// program starts again with every edit. PaperTurn's second pick comes within its one-second save
// spacing of the first, so it waits for the spacing while PaperTurn is hidden.
TEST_F(RealInput, AnEditFollowedAtOnceByAnotherModuleOutlivesAKill) {
  const fs::path data = home_ / ".local" / "share" / "Workdeck" / "data";
  const fs::path docs = home_ / "docs";
  fs::create_directories(docs);
  fs::create_directories(data);
  std::ofstream(docs / "note.md") << "# Note\n\nBody\n";
  std::ofstream(data / "paper_turn_ui.json")
      << R"({"folders": [{"id": "f1", "name": "Docs", "created": 1, "path": ")" << docs.string()
      << R"("}], "selected_folder": "f1", "selected": ")" << (docs / "note.md").string() << R"(", "target": "md"})";
  start_program();
  const fs::path paper_store = data / "paper_turn_ui.json";

  // ApiBench: an address typed, then SqlPier at once.
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  const std::optional<TextRun> field = address_field();
  ASSERT_TRUE(field) << "no address field beside the Send button";
  quick_click(field->x + 20, cy(*field));
  ASSERT_TRUE(wait_until_at_rest());
  xdo({"key", "End"});
  xdo({"type", "/kept-by-kill"});
  ASSERT_TRUE(wait_for([](const WindowState& s) { return s.shows("kept-by-kill"); }, 20s));
  ASSERT_TRUE(show_module("sql_pier", "SqlPier"));

  // PaperTurn: two picks of the target format a moment apart, then SqlPier at once.
  ASSERT_TRUE(show_module("paper_turn", "PaperTurn"));
  auto pick = [&](const std::string& from, const std::string& to) {
    std::optional<TextRun> combo;
    ASSERT_TRUE(wait_for([&](const WindowState& s) {
      for (const TextRun& r : s.runs)
        if (r.text == from && r.x > 200) combo = r;
      return combo.has_value();
    })) << "no target format " << from;
    quick_click(cx(*combo), cy(*combo));
    std::optional<TextRun> item;
    ASSERT_TRUE(wait_for([&](const WindowState& s) {
      for (const TextRun& r : s.runs)
        if (r.text == to && r.x > 200 && r.y > combo->y) item = r;
      return item.has_value();
    })) << "the list of formats did not open";
    quick_click(cx(*item), cy(*item));
    ASSERT_TRUE(wait_for([&](const WindowState& s) {
      for (const TextRun& r : s.runs)
        if (r.text == to && std::abs(r.y - combo->y) < 3) return true;
      return false;
    })) << to << " was not picked";
  };
  pick("Markdown", "PDF");
  pick("PDF", "Word (.docx)");
  ASSERT_TRUE(show_module("sql_pier", "SqlPier"));

  const auto api_kept = [&] { return read_file(api_store()).find("kept-by-kill") != std::string::npos; };
  const auto paper_kept = [&] { return read_file(paper_store).find("\"target\": \"docx\"") != std::string::npos; };
  EXPECT_TRUE(wait_for([&](const WindowState&) { return api_kept(); }, 20s)) << read_file(api_store());
  EXPECT_TRUE(wait_for([&](const WindowState&) { return paper_kept(); }, 20s)) << read_file(paper_store);
  EXPECT_EQ(state().module, "sql_pier") << "written while another module is shown";

  auto pid = xdo({"getwindowpid", window_});
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(std::atoi(pid->c_str()), SIGKILL), 0);
  ASSERT_TRUE(wait_for_end());
  (void)program_.take();
  EXPECT_TRUE(api_kept());
  EXPECT_TRUE(paper_kept());

  start_program();
  ASSERT_TRUE(show_module("paper_turn", "PaperTurn"));
  EXPECT_TRUE(wait_for([](const WindowState& s) { return s.shows("Word (.docx)"); }, 20s));
  ASSERT_TRUE(show_module("api_bench", "ApiBench"));
  EXPECT_TRUE(wait_for([](const WindowState& s) { return s.shows("kept-by-kill"); }, 20s));
}

}  // namespace
