// AgentDesk's panel sending real turns to a scripted chat server on 127.0.0.1: the streamed answer
// and its trace, Stop in the middle of a stream or of a command that goes on changing files, a
// pasted picture reaching the server as a data URL, and @file mentions inside and outside the
// project.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/store.hpp"
#include "common/json.hpp"
#include "desk_fixture.hpp"
#include "i18n.hpp"
#include "panels/agent_desk/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "support/loopback_server.hpp"
#include "wd/drops.hpp"
#include "wd/textures.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;
using wd::testsupport::LoopbackServer;
using wd::testsupport::Reply;
using Piece = wd::testsupport::Reply::Piece;
using namespace std::chrono_literals;

namespace {

using namespace wd::agent_desk_gui::desk_test;

std::string sse_text(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + escaped + "\"}}]}\n\n";
}

Reply streamed_text(std::vector<std::pair<std::chrono::milliseconds, std::string>> parts) {
  std::vector<Piece> pieces;
  for (auto& [delay, text] : parts) pieces.push_back({delay, sse_text(text)});
  pieces.push_back({0ms, "data: [DONE]\n\n"});
  return wd::testsupport::streamed(200, {{"Content-Type", "text/event-stream"}}, std::move(pieces));
}

// A reply whose model calls run_command with `command`.
Reply command_call(const std::string& command) {
  using Json = nlohmann::ordered_json;
  const Json tc = {{"index", 0}, {"id", "c0"},
                   {"function", Json{{"name", "run_command"}, {"arguments", Json{{"command", command}}.dump()}}}};
  const Json chunk = {{"choices", Json::array({Json{{"delta", Json{{"tool_calls", Json::array({tc})}}}}})}};
  return wd::testsupport::streamed(200, {{"Content-Type", "text/event-stream"}},
                                   {{0ms, "data: " + chunk.dump() + "\n\n"}, {0ms, "data: [DONE]\n\n"}});
}

class ScriptedModel {
 public:
  explicit ScriptedModel(std::vector<Reply> script) : script_(script.begin(), script.end()) {
    server_.route("/v1/chat/completions", [this](const wd::testsupport::RecordedRequest&) {
      std::lock_guard lock(mu_);
      if (script_.empty()) return streamed_text({{0ms, "done"}});
      Reply r = std::move(script_.front());
      script_.pop_front();
      return r;
    });
  }
  std::string base() const { return server_.url("/v1"); }
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.body);
    return out;
  }

 private:
  LoopbackServer server_;
  std::mutex mu_;
  std::deque<Reply> script_;
};

struct LivePanel : DeskPanel {
  fs::path project = dir / "proj";

  explicit LivePanel(const ScriptedModel& model) {
    fs::create_directories(project / "src");
    std::ofstream(project / "src" / "main.rs") << "fn main() { println!(\"hi\"); }\n";
    std::ofstream(dir / "secret.txt") << "top secret";
    wd::drops::queue().clear();
    frame();
    EXPECT_TRUE(ag::add_project_for_folder(state, project));
    auto& store = state.state.store;
    store.chat_provider = ad::ChatProvider::open_ai;
    store.projects[0].env = {{std::string(ad::provider_base_var(ad::ChatProvider::open_ai)), model.base()},
                             {std::string(ad::provider_model_var(ad::ChatProvider::open_ai, false)), "m1"},
                             {std::string(ad::provider_key_var(ad::ChatProvider::open_ai)), "test-key"}};
    store.global_env = store.projects[0].env;
    frame();
  }
  void send(const std::string& text) {
    agent = text;
    ag::send_message(state, args);
    frame();
  }
  // Frames until the condition holds (the shared wait guards against a hang).
  template <class F>
  bool frames_until(F cond) {
    return wd::testsupport::wait_until([&] {
      if (cond()) return true;
      frame();
      return false;
    });
  }
};

}  // namespace

TEST(AgentDeskPanelLive, SendShowsTheAnswerAndItsTrace) {
  ScriptedModel model({streamed_text({{0ms, "Hello "}, {50ms, "from **the model**"}})});
  LivePanel p(model);
  p.send("Say hello");
  ASSERT_TRUE(p.state.ui.running) << p.state.status;
  ASSERT_TRUE(p.frames_until([&] { return !p.state.ui.running; })) << "the turn did not end";
  ASSERT_EQ(p.chat().messages.size(), 2u);
  const auto& answer = p.chat().messages.back();
  EXPECT_EQ(answer.role, ad::MessageRole::assistant);
  EXPECT_NE(answer.content.find("Hello from **the model**"), std::string::npos) << answer.content;
  EXPECT_TRUE(answer.turn_elapsed_ms.has_value());
  EXPECT_EQ(p.status.rfind("AgentDesk: turn complete (", 0), 0u) << p.status;
  p.frame();
  EXPECT_TRUE(p.h.find_text("the model", false));
  // The stored file has the exchange.
  std::ifstream f(p.dir / "data" / "agent_desk.json");
  const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("Hello from **the model**"), std::string::npos);
}

// A person types the next message, a key a frame, while the reply streams in and its turn ends:
// every key stays in the composer, in order, and none reaches the answer or the message sent.
TEST(AgentDeskPanelLive, KeysTypedWhileAReplyStreamsAndEndsStayInTheComposer) {
  ScriptedModel model({streamed_text({{0ms, "First"}, {300ms, " and last"}})});
  LivePanel p(model);
  p.send("Talk slowly");
  ASSERT_TRUE(p.state.ui.running) << p.state.status;
  const auto hint = p.h.find_text("Message AgentDesk", false);
  ASSERT_TRUE(hint);
  p.h.click(ImVec2(hint->pos.x + 4, hint->pos.y + 4), p.body());
  std::string keys;
  const auto type_one = [&] {
    const char key = static_cast<char>('a' + keys.size() % 26);
    keys += key;
    p.h.type_text(std::string(1, key));
  };
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] {
    type_one();
    return !p.state.ui.running;
  })) << "the turn did not end";
  for (int i = 0; i < 3; ++i) {
    type_one();
    p.frame();
  }
  p.frame();
  ASSERT_GT(keys.size(), 3u);
  EXPECT_EQ(p.agent, keys);
  ASSERT_EQ(p.chat().messages.size(), 2u);
  EXPECT_EQ(p.chat().messages[0].content, "Talk slowly");
  EXPECT_EQ(p.chat().messages[1].content, "First and last");
}

TEST(AgentDeskPanelLive, StopMidStreamKeepsTheText) {
  ScriptedModel model({streamed_text({{0ms, "First part"}, {4000ms, " never shown"}})});
  LivePanel p(model);
  p.send("Talk slowly");
  ASSERT_TRUE(p.frames_until([&] { return p.state.ui.stream_text.find("First part") != std::string::npos; }))
      << p.state.status;
  p.frame();
  EXPECT_TRUE(p.h.find_text("First part", false));
  ag::stop_message(p.state);
  p.frame();
  EXPECT_FALSE(p.state.ui.running);
  ASSERT_EQ(p.chat().messages.size(), 2u);
  EXPECT_EQ(p.chat().messages.back().content, "First part\n\n(stopped)");
  // The turn ends on its own and its Finished or Failed is dropped.
  p.runner.wait_idle();
  p.frame();
  EXPECT_EQ(p.chat().messages.size(), 2u);
  EXPECT_EQ(p.status, "AgentDesk: Stopped");
}

TEST(AgentDeskPanelLive, PictureAndMentionsReachTheServer) {
  ScriptedModel model({streamed_text({{0ms, "Seen."}})});
  LivePanel p(model);
  std::vector<std::uint8_t> px(40 * 20 * 4, 90);
  ASSERT_TRUE(ag::add_pasted_picture(p.state, px.data(), px.size(), 40, 20));
  p.send("Look at @src/main.rs and @../secret.txt");
  ASSERT_TRUE(p.frames_until([&] { return !p.state.ui.running; }));
  const auto bodies = model.bodies();
  ASSERT_FALSE(bodies.empty());
  const std::string& body = bodies.front();
  EXPECT_NE(body.find("data:image/jpeg;base64,"), std::string::npos);
  EXPECT_NE(body.find("println!"), std::string::npos);
  EXPECT_NE(body.find("(unreadable: path escapes project root)"), std::string::npos);
  EXPECT_EQ(body.find("top secret"), std::string::npos);
  ASSERT_EQ(p.chat().messages.front().images.size(), 1u);
  EXPECT_TRUE(fs::exists(p.chat().messages.front().images[0]));
}

// A turn waiting on a silent model leaves the window at rest: over 10 s only the few frames a
// second that its indicator needs are drawn, and the seconds it shows still advance.
TEST(AgentDeskPanelLive, WaitingTurnDrawsOnlyWhatItsIndicatorNeeds) {
  ScriptedModel model({streamed_text({{10500ms, "late"}})});
  LivePanel p(model);
  p.send("Think hard");
  ASSERT_TRUE(p.state.ui.running);
  const int drawn = p.h.frames_as_window_would(p.body(), 10s);
  EXPECT_TRUE(p.state.ui.running);
  EXPECT_GE(drawn, 20) << "the indicator stopped moving";
  EXPECT_LE(drawn, 60) << "a waiting turn draws far more often than its indicator changes";
  EXPECT_TRUE(p.h.find_text("Running… 9s", false) || p.h.find_text("Running… 10s", false));
  ag::stop_message(p.state);
  p.frame();
}

// Stop while a command runs that goes on changing files (it ignores the end signal until the
// kill), then a new message at once, and the module hidden: the stopped answer says it is reading
// its checkpoint, gets "Roll back before edits" once the command has ended, and that gives back
// every file the command changed, made or removed.
TEST(AgentDeskPanelLive, StoppedCommandGivesItsAnswerARollbackWhateverComesNext) {
  ScriptedModel model({command_call("trap '' TERM; touch started.mark; sleep 0.3; rm gone.txt; printf changed > kept.txt; "
                                    "mkdir -m 700 made; echo new > made/new.txt; rm started.mark; sleep 30"),
                       streamed_text({{0ms, "Second answer"}})});
  LivePanel p(model);
  p.state.state.store.projects[0].always_allow.shell = true;
  std::ofstream(p.project / "gone.txt") << "keep me\n";
  std::ofstream(p.project / "kept.txt") << "original\n";
  p.send("Clean up");
  ASSERT_TRUE(p.frames_until([&] { return fs::exists(p.project / "started.mark"); })) << p.state.status;
  ag::stop_message(p.state);
  ASSERT_EQ(p.chat().messages.size(), 2u);
  p.frame();
  EXPECT_TRUE(p.h.find_text("Reading the checkpoints", false));
  p.send("What now?");
  ASSERT_TRUE(p.state.ui.running);
  // Hidden: no frame is drawn, only the module's step between frames runs.
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    ag::agent_desk_background(p.state, false);
    return !p.chat().messages[1].checkpoint_id.empty();
  })) << "the stopped answer got no checkpoint";
  EXPECT_FALSE(fs::exists(p.project / "gone.txt"));
  EXPECT_TRUE(fs::exists(p.project / "made" / "new.txt"));
  ASSERT_TRUE(p.frames_until([&] { return !p.state.ui.running; }));
  ASSERT_EQ(p.chat().messages.size(), 4u);
  EXPECT_EQ(p.chat().messages[3].content, "Second answer");
  p.frame();
  EXPECT_FALSE(p.h.find_text("Reading the checkpoints", false));
  const auto button = p.h.find_text("Roll back before edits", false);
  ASSERT_TRUE(button);
  p.h.click(ImVec2(button->pos.x + 4, button->pos.y + 4), p.body());
  // The restore writes entry by entry: its word in the status line says it has ended.
  ASSERT_TRUE(p.frames_until([&] { return p.status.find("Restored checkpoint") != std::string::npos; })) << p.status;
  std::ifstream gone(p.project / "gone.txt"), kept(p.project / "kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(gone), {}), "keep me\n");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "original\n");
  EXPECT_FALSE(fs::exists(p.project / "made"));
  EXPECT_FALSE(fs::exists(p.project / "started.mark"));
}
