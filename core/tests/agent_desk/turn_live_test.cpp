// Whole agent turns against a scripted chat-completions server on 127.0.0.1: one script of
// replies per scenario, real project folders, real tools and real check programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <signal.h>

#include "agent_desk/checkpoints.hpp"
#include "agent_desk/endpoint.hpp"
#include "agent_desk/verify.hpp"
#include "agent_desk/turn.hpp"
#include "agent_desk/turn_actions.hpp"
#include "agent_desk/turn_thread.hpp"
#include "agent_desk/turn_trace.hpp"
#include "common/jobs.hpp"
#include "common/json.hpp"
#include "support/loopback_server.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using wd::testsupport::LoopbackServer;
using wd::testsupport::Reply;
using Piece = wd::testsupport::Reply::Piece;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Frames one server-sent event: a `data: ` line closed by a blank line. dump() writes a single
// line and escapes newlines inside strings, so no reply text can break the framing.
std::string sse(const Json& j) { return "data: " + j.dump() + "\n\n"; }

// Closes the scripted stream with the `[DONE]` marker, so callers pass only the content events. A
// test that needs a stream without its proper end has to call `streamed` directly, as
// FailedTurnsAreKeptAsTheirReply does.
Reply stream(std::vector<Piece> pieces) {
  pieces.push_back({0ms, "data: [DONE]\n\n"});
  return wd::testsupport::streamed(200, {{"Content-Type", "text/event-stream"}}, std::move(pieces));
}

// A streamed text reply in a few pieces.
Reply text_reply(const std::string& text) {
  std::vector<Piece> pieces;
  // The split must not fall inside a UTF-8 character, because dump() throws on invalid UTF-8. The
  // loop steps back over continuation bytes (10xxxxxx): a text of nine three-byte characters has
  // 27 bytes, so half starts at 13, which is inside the fifth character, and moves to 12. The
  // `half > 0` test comes first so that an empty text is never examined byte by byte.
  std::size_t half = text.size() / 2;
  while (half > 0 && (static_cast<unsigned char>(text[half]) & 0xC0) == 0x80) --half;
  // Empty parts are left out. A one-byte text therefore gives a single event, and an empty text
  // gives a stream that holds nothing but `[DONE]`.
  for (auto part : {text.substr(0, half), text.substr(half)})
    if (!part.empty()) pieces.push_back({0ms, sse(Json{{"choices", Json::array({Json{{"delta", Json{{"content", part}}}}})}})});
  return stream(std::move(pieces));
}

// One scripted tool call. The arguments are ordered JSON, so they reach the turn with their keys
// in the order the test wrote them.
struct Call {
  std::string name;
  Json args;
};
// Native tool calls, optionally after some text.
Reply calls_reply(const std::vector<Call>& calls, const std::string& text = "") {
  std::vector<Piece> pieces;
  // Text goes out before the calls, as a model does when it announces a plan and then acts on it.
  // Without text there is no content event at all, which differs from sending an empty one.
  if (!text.empty()) pieces.push_back({0ms, sse(Json{{"choices", Json::array({Json{{"delta", Json{{"content", text}}}}})}})});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Each call is sent whole in one delta, with `index` telling parallel calls apart. `arguments`
    // is a string that itself contains JSON, not a nested object, as the chat-completions format
    // has it. The ids start at `c0` again in each reply.
    Json tc = {{"index", i}, {"id", "c" + std::to_string(i)},
               {"function", Json{{"name", calls[i].name}, {"arguments", calls[i].args.dump()}}}};
    pieces.push_back({0ms, sse(Json{{"choices", Json::array({Json{{"delta", Json{{"tool_calls", Json::array({tc})}}}}})}})});
  }
  return stream(std::move(pieces));
}

// The turn reacts to this 400 by compacting its context and trying again, so a script needs one of
// these for each attempt that is to fail. The sentence in the body is also what
// ContextOverflowRetries looks for in the final error.
Reply overflow_reply() {
  return wd::testsupport::reply(400, R"({"error":{"message":"This model's maximum context length is 8192 tokens"}})",
                                {{"Content-Type", "application/json"}});
}

// The scripted model: each request takes the next reply; past the script it answers "done".
class ScriptedModel {
 public:
  // Copies the script into a queue and registers the handler. The handler captures `this`, so the
  // object must stay where it was built. An empty script suits two kinds of test: those that
  // expect no request at all, and those that want the same plain answer every time.
  explicit ScriptedModel(std::vector<Reply> script) : script_(script.begin(), script.end()) {
    server_.route("/v1/chat/completions", [this](const wd::testsupport::RecordedRequest&) {
      // Looking at the queue and taking from it happen under one lock, so requests that overlap
      // cannot receive the same reply.
      std::lock_guard lock(mu_);
      if (script_.empty()) return text_reply("done");
      Reply r = std::move(script_.front());
      script_.pop_front();
      return r;
    });
  }
  // The address stops at `/v1`; the client adds the `/chat/completions` part that the route above
  // listens on.
  std::string base() const { return server_.url("/v1"); }
  // Parses the recorded requests anew on each call and returns copies, in the order the server
  // lists them. Tests keep the result in a local before they hold references into it. A body that
  // is not JSON makes the parse throw, which fails the test.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const auto& r : server_.requests()) out.push_back(Json::parse(r.body));
    return out;
  }
  // Counts HTTP requests rather than rounds of the turn, so attempts repeated after an overflow
  // are included.
  std::size_t calls() const { return server_.requests().size(); }

 private:
  LoopbackServer server_;
  std::mutex mu_;
  std::deque<Reply> script_;
};

// A real folder under the temp directory together with a store that holds one project with one
// chat. The folder lives as long as the object, so file checks have to come before the end of its
// scope.
struct Project {
  fs::path dir;
  ad::AgentDeskStore store;
  explicit Project(const std::string& tag, const ScriptedModel& model) {
    // The process id keeps test processes that run at the same time apart; the tag keeps the
    // scenarios of one process apart.
    dir = fs::temp_directory_path() / ("wd_turn_live_" + tag + "_" + std::to_string(::getpid()));
    // A run that was killed never reached the destructor, and process ids get reused, so a folder
    // of the same name may still hold old files.
    fs::remove_all(dir);
    fs::create_directories(dir);
    store.chat_provider = ad::ChatProvider::open_ai;
    ad::AgentDeskProject p;
    p.id = "proj_1";
    p.name = "demo";
    p.folder = dir.string();
    // The base address has to stay the first entry: tests that switch to a second scripted model
    // in the same project overwrite `env[0].value`.
    p.env = {{std::string(ad::provider_base_var(ad::ChatProvider::open_ai)), model.base()},
             {std::string(ad::provider_model_var(ad::ChatProvider::open_ai, false)), "m1"}};
    ad::AgentDeskChat chat;
    chat.id = "chat_1";
    p.chats.push_back(chat);
    store.projects.push_back(p);
  }
  ~Project() { fs::remove_all(dir); }
  ad::AgentDeskProject& project() { return store.projects[0]; }
  // Creates missing parent folders and replaces a file that exists. The stream is a temporary, so
  // it is flushed and closed before the call returns and the turn sees the full content.
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
  // A missing file reads as an empty string. Comparing the result with non-empty text therefore
  // also proves that the file is there.
  std::string read(const std::string& rel) const {
    std::ifstream in(dir / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Keeps what a turn reports, in order of arrival. `text` and `shown` differ on purpose: a composed
// preface never enters `text`, but it replaces everything `shown` held until then.
struct Recorder {
  std::vector<std::string> kinds;
  std::string text;
  std::string shown;  // as the live view holds it: the preface replaces, pieces append
  std::vector<ad::TurnTraceEntry> finished;
  int done = 0;
  // The returned sink points back at this recorder, so the recorder has to outlive the turn that
  // uses it.
  ad::TurnEventSink sink() {
    return [this](ad::TurnEvent& ev) {
      std::visit(
          [this](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ad::turn_event::Text>) {
              kinds.push_back("text");
              text += e.text;
              shown += e.text;
            } else if constexpr (std::is_same_v<E, ad::turn_event::Preface>) {
              kinds.push_back("preface");
              shown = e.text;
            } else if constexpr (std::is_same_v<E, ad::turn_event::ToolStarted>) {
              kinds.push_back("started:" + e.name);
            } else if constexpr (std::is_same_v<E, ad::turn_event::ToolFinished>) {
              kinds.push_back("finished:" + e.name);
              finished.push_back(e.entry);
            } else if constexpr (std::is_same_v<E, ad::turn_event::CheckpointStarted>) {
              kinds.push_back("checkpoint");
            } else if constexpr (std::is_same_v<E, ad::turn_event::Terminal>) {
              kinds.push_back("terminal");
            } else {
              // This branch takes each event type not named above, so a new alternative in the
              // variant would be counted as a finished turn until it gets a branch of its own.
              ++done;
              kinds.push_back("done");
            }
          },
          ev);
    };
  }
  // Compares whole strings. Tool events carry the tool's name, so `started` alone matches nothing
  // while `started:read_file` does.
  std::size_t count(const std::string& kind) const { return std::count(kinds.begin(), kinds.end(), kind); }
};

// The ids are the ones Project puts into its store. Eight rounds are more than the ordinary
// scripts use; the tests about limits pass their own number.
ad::TurnRequest request(const std::string& message, std::uint32_t max_turns = 8) {
  ad::TurnRequest r;
  r.message = message;
  r.project_id = "proj_1";
  r.chat_id = "chat_1";
  r.max_turns = max_turns;
  return r;
}

// Shortens the steps of the pause after a preface to one millisecond, so the tests do not wait for
// a reader. StopDuringThePrefacePauseRunsNoCall lengthens them again because it needs the pause.
ad::TurnOptions fast() {
  ad::TurnOptions o;
  o.preface_pause_step = 1ms;
  return o;
}

// The trace holds more than tool calls: compactions, alias notes, nudges and the header of a
// parallel batch are entries too. The sizes the tests expect count all of these.
std::vector<std::string> summaries(const ad::TurnResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.tool_trace) out.push_back(e.summary);
  return out;
}


}  // namespace

TEST(AgentTurn, PlainAnswer) {
  ScriptedModel model({text_reply("你好，这里是答复。")});
  Project p("plain", model);
  Recorder rec;
  auto r = ad::run_agent_turn(p.store, request("hello there"), rec.sink(), fast());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->reply, "你好，这里是答复。");
  EXPECT_EQ(rec.text, "你好，这里是答复。");
  EXPECT_TRUE(r->ok);
  EXPECT_FALSE(r->stopped);
  EXPECT_TRUE(r->tool_trace.empty());
  // Nothing was written: no checkpoint is kept, so no rollback card shows for this turn.
  EXPECT_FALSE(r->checkpoint_id);
  EXPECT_TRUE(ad::list_checkpoints(p.dir, "chat_1").empty());
  // The checkpoint is announced before anything else, even in a turn that ends up keeping none, so
  // a listener cannot take this event as proof that there is something to roll back.
  EXPECT_EQ(rec.kinds.front(), "checkpoint");
  EXPECT_EQ(rec.kinds.back(), "done");
  EXPECT_EQ(rec.done, 1);
  auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "m1");
  EXPECT_EQ(bodies[0]["messages"][0]["role"], "system");
  EXPECT_NE(bodies[0]["messages"][0]["content"].get<std::string>().find("工作目录：`" + p.dir.string() + "`"),
            std::string::npos);
  // The user's words come last and unchanged; the project context belongs in the system message
  // checked above.
  EXPECT_EQ(bodies[0]["messages"].back()["content"], "hello there");
  EXPECT_EQ(bodies[0]["tools"].size(), ad::tool_catalog_json().size());
}

TEST(AgentTurn, SetupErrorsSendNoEvent) {
  ScriptedModel model({});
  Project p("setup", model);
  Recorder rec;
  auto req = request("hi");
  req.project_id = "proj_x";
  auto r = ad::run_agent_turn(p.store, req, rec.sink(), fast());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ad::TurnError::Kind::setup);
  EXPECT_EQ(r.error().display(), "project not found: proj_x");
  // The second case has a valid project whose folder does not exist, so it gets past the id lookup
  // and fails at the folder.
  p.project().folder = (p.dir / "gone").string();
  r = ad::run_agent_turn(p.store, request("hi"), rec.sink(), fast());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "project folder not found: " + (p.dir / "gone").string());
  // Both checks come before the checkpoint event and before the first request. The caller learns
  // of such a failure from the returned error alone.
  EXPECT_TRUE(rec.kinds.empty());
  EXPECT_EQ(model.calls(), 0u);
}

TEST(AgentTurn, ParallelReadsThenAnswer) {
  // Both reads sit in one reply, which is what makes them a batch. The text before them is already
  // a plan, so the turn has no reason to compose a preface.
  ScriptedModel model({calls_reply({{"read_file", Json{{"path", "a.md"}}}, {"read_file", Json{{"path", "b.md"}}}},
                                   "我准备：\n1. 阅读 `a.md` 和 `b.md`"),
                       text_reply("两份文件都读完了。")});
  Project p("parallel", model);
  p.write("a.md", "alpha");
  p.write("b.md", "beta");
  // Declared before the turn starts and alive until after it, since the options hold only a
  // pointer to it.
  wd::jobs::JobRunner runner;
  auto opts = fast();
  opts.runner = &runner;
  Recorder rec;
  auto r = ad::run_agent_turn(p.store, request("读一下 a.md 和 b.md"), rec.sink(), opts);
  ASSERT_TRUE(r) << r.error().display();
  auto s = summaries(*r);
  // Three entries for two calls: a header for the batch, then one entry per read in the order the
  // model asked for them.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], "parallel: 2 readonly tools");
  EXPECT_EQ(s[1].rfind("read_file  path=a.md  (", 0), 0u);
  EXPECT_EQ(s[2].rfind("read_file  path=b.md  (", 0), 0u);
  std::vector<std::string> tools;
  for (const auto& k : rec.kinds)
    if (k.find(':') != std::string::npos) tools.push_back(k);
  // Both starts come before either finish. Reads run one after the other would give started,
  // finished, started, finished.
  EXPECT_EQ(tools, (std::vector<std::string>{"started:read_file", "started:read_file", "finished:read_file",
                                             "finished:read_file"}));
  // The model's own plan was kept (no composed preface) and leads the reply.
  EXPECT_EQ(rec.count("preface"), 0u);
  EXPECT_EQ(r->reply.rfind("我准备：\n1. 阅读 `a.md` 和 `b.md`", 0), 0u);
  EXPECT_NE(r->reply.find("两份文件都读完了。"), std::string::npos);
  auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const Json& msgs = bodies[1]["messages"];
  // dump() escapes line breaks, so the strings searched for below contain a backslash and an `n`
  // instead of a real newline.
  std::string joined = msgs.dump();
  EXPECT_NE(joined.find("[tool result] name=read_file ok=true\\nalpha"), std::string::npos);
  EXPECT_NE(joined.find("[tool result] name=read_file ok=true\\nbeta"), std::string::npos);
}

TEST(AgentTurn, WriteWhoseCheckFailsIsFixed) {
  // The first version has a syntax error and the second is valid. The model never asks for a
  // check; the turn runs one after each write, so three replies give four trace entries: write,
  // failed check, write, passed check.
  ScriptedModel model({calls_reply({{"write_file", Json{{"path", "tool.py"}, {"content", "def f(:\n"}}}}),
                       calls_reply({{"write_file", Json{{"path", "tool.py"}, {"content", "def f():\n    return 1\n"}}}}),
                       text_reply("已修好 `tool.py`。")});
  Project p("checkfix", model);
  // Two switches are needed here: filesystem lets the write through, and shell lets the check
  // command run.
  p.project().always_allow.filesystem = true;
  p.project().always_allow.shell = true;
  Recorder rec;
  auto r = ad::run_agent_turn(p.store, request("写一个 python 脚本 tool.py"), rec.sink(), fast());
  ASSERT_TRUE(r) << r.error().display();
  auto s = summaries(*r);
  ASSERT_EQ(s.size(), 4u);
  // Compares only the first 30 bytes of the command, so the test does not depend on how a summary
  // shows the rest of a long one.
  const std::string check = "verify: run_command  " + std::string(ad::kPythonSyntaxCheck).substr(0, 30);
  EXPECT_EQ(s[1].rfind(check, 0), 0u) << s[1];
  EXPECT_NE(s[1].find("✗"), std::string::npos);
  EXPECT_NE(r->tool_trace[1].output.value_or("").find("SyntaxError"), std::string::npos);
  EXPECT_EQ(s[3].rfind(check, 0), 0u) << s[3];
  EXPECT_EQ(s[3].find("✗"), std::string::npos);
  // The check wrote nothing into the project (no compiled files).
  EXPECT_FALSE(fs::exists(p.dir / "__pycache__"));
  EXPECT_EQ(p.read("tool.py"), "def f():\n    return 1\n");
  EXPECT_TRUE(r->ok);
  // One terminal event for each check that ran, the failed one included, and the result keeps the
  // same two.
  EXPECT_EQ(rec.count("terminal"), 2u);
  EXPECT_EQ(r->terminal.size(), 2u);
  auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The outcome of the check is the last thing the model reads before it answers, after both the
  // call and its result. The text for a passed check is compared by its start only.
  EXPECT_EQ(bodies[1]["messages"].back()["content"],
            "项目验证命令未通过。根据上面的 stdout/stderr 自行 apply_patch 后重试，不要向用户确认。");
  EXPECT_EQ(bodies[2]["messages"].back()["content"].get<std::string>().rfind("项目验证命令已通过。", 0), 0u);
  // The checkpoint holds the first version's "created" note: rollback removes the file.
  ASSERT_TRUE(r->checkpoint_id);
  std::ifstream manifest(p.dir / ".agentdesk" / "checkpoints" / "chat_1" / *r->checkpoint_id / "manifest.json");
  std::string m((std::istreambuf_iterator<char>(manifest)), {});
  EXPECT_NE(m.find("tool.py"), std::string::npos);
  // Both writes of the turn share one checkpoint, so restoring it goes back to the state before
  // the turn, not to the broken first version.
  ASSERT_TRUE(ad::restore_checkpoint(p.dir, "chat_1", *r->checkpoint_id));
  EXPECT_FALSE(fs::exists(p.dir / "tool.py"));
  EXPECT_FALSE(fs::exists(p.dir / "__pycache__"));
}

TEST(AgentTurn, ContextOverflowRetries) {
  {  // three overflows, then an answer
    ScriptedModel model({overflow_reply(), overflow_reply(), overflow_reply(), text_reply("ok")});
    Project p("overflow3", model);
    // A null sink is allowed: the turn runs the same way and reports only through its result.
    auto r = ad::run_agent_turn(p.store, request("hi"), nullptr, fast());
    ASSERT_TRUE(r) << r.error().display();
    auto s = summaries(*r);
    ASSERT_EQ(s.size(), 3u);
    // The first retry keeps three quarters of the budget: 32768 × 3 / 4 = 24576.
    EXPECT_EQ(s[0], "context compacted (32768→24576 tok), retry 1/6");
    EXPECT_NE(s[2].find("retry 3/6"), std::string::npos);
    EXPECT_TRUE(r->reply.ends_with("ok"));
  }
  {  // seven in a row: six retries, then the error
    // Seven is the first attempt plus six retries. An eighth request would find the script empty
    // and be answered `done`, so the error below also shows that the turn gave up in time.
    std::vector<Reply> script(7, overflow_reply());
    ScriptedModel model(script);
    Project p("overflow7", model);
    Recorder rec;
    auto r = ad::run_agent_turn(p.store, request("hi"), rec.sink(), fast());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ad::TurnError::Kind::model);
    EXPECT_NE(r.error().text.find("maximum context length"), std::string::npos);
    EXPECT_EQ(r.error().text.rfind("http: ", 0), 0u);
    EXPECT_EQ(model.calls(), 7u);
    // A turn that fails at the model sends no closing event, so a listener that waits for one must
    // also look at the returned error.
    EXPECT_EQ(rec.done, 0);
  }
}

TEST(AgentTurn, StopMidStreamAndMidCommand) {
  {
    // The second piece is held back for five seconds. The two-second bound below can be met only
    // if the stop interrupts the wait for it.
    ScriptedModel model({stream({{0ms, sse(Json{{"choices", Json::array({Json{{"delta", Json{{"content", "par"}}}}})}})},
                                 {5s, sse(Json{{"choices", Json::array({Json{{"delta", Json{{"content", "tial"}}}}})}})}})});
    Project p("stopstream", model);
    std::atomic<bool> cancel{false};
    auto req = request("hi");
    req.cancel = &cancel;
    Recorder rec;
    auto inner = rec.sink();
    ad::TurnEventSink sink = [&](ad::TurnEvent& ev) {
      // The flag is set before the event is passed on, so the stop is already requested while the
      // first piece is being handled.
      if (std::holds_alternative<ad::turn_event::Text>(ev)) cancel = true;
      inner(ev);
    };
    auto t0 = std::chrono::steady_clock::now();
    auto r = ad::run_agent_turn(p.store, req, sink, fast());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // The streamed `par` is not part of the reply; the cancel mark stands alone. A stopped turn is
    // still a result, not an error, and it still sends its closing event.
    EXPECT_EQ(r->reply, "（已取消）");
    EXPECT_TRUE(r->stopped);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(rec.done, 1);
  }
  {
    // The command leaves a file before it sleeps. The file proves that it is running, so the stop
    // lands in the middle of the command and not before it.
    ScriptedModel model({calls_reply({{"run_command", Json{{"command", "touch running.mark; sleep 30"}}}})});
    Project p("stopcmd", model);
    p.project().always_allow.shell = true;
    std::atomic<bool> cancel{false};
    auto req = request("run it");
    req.cancel = &cancel;
    wd::jobs::JobRunner stopper;  // declared after the flag: joined before it goes
    ad::TurnEventSink sink = [&](ad::TurnEvent& ev) {
      // The wait goes into a job of its own, because waiting inside the sink could hold up the
      // very turn that has to start the command.
      if (std::holds_alternative<ad::turn_event::ToolStarted>(ev)) {
        // Stops once the command runs (a hang guard only).
        stopper.start("stop-later", [&cancel, mark = p.dir / "running.mark"](wd::jobs::JobContext& ctx) {
          // Ends when the mark appears, when the runner cancels the job, or after a minute. The
          // flag is set in each case, so a command that never starts ends in a failed check
          // instead of a hang.
          for (const auto until = std::chrono::steady_clock::now() + 60s;
               !fs::exists(mark) && !ctx.cancelled() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(5ms);
          cancel = true;
          return true;
        });
      }
    };
    auto t0 = std::chrono::steady_clock::now();
    auto r = ad::run_agent_turn(p.store, req, sink, fast());
    ASSERT_TRUE(r) << r.error().display();
    // Well under the command's 30 seconds of sleep, so the command was cut short and not waited
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_TRUE(r->stopped);
    // Only the end is compared, since other text of the turn may stand before the cancel mark.
    EXPECT_EQ(r->reply.substr(r->reply.size() - std::string("（已取消）").size()), "（已取消）");
  }
}

TEST(AgentTurn, RoundLimits) {
  {  // max_turns 0: one model call; a tool round ends the turn with the summary
    ScriptedModel model({calls_reply({{"list_files", Json{{"path", "."}}}})});
    Project p("limit0", model);
    auto r = ad::run_agent_turn(p.store, request("看看", 0), nullptr, fast());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(model.calls(), 1u);
    EXPECT_FALSE(r->reply.empty());
    // The requested call still runs and is recorded, although no round is left in which the model
    // could read its result.
    EXPECT_EQ(r->tool_trace.size(), 1u);
  }
  {  // a correction in the last round leaves the limit text (concise, no writes)
    // Two spaces count as no answer. The second reply has to stay unused: a single round allows
    // one request, which the call count below confirms.
    ScriptedModel model({text_reply("  "), text_reply("")});
    Project p("limit2", model);
    p.store.settings.reply_style = ad::ReplyStyle::concise;
    p.write("tool.py", "x");
    // Asking for a script the model never writes: the write nudge fires, then the rounds run out.
    auto r = ad::run_agent_turn(p.store, request("写一个脚本统计行数", 1), nullptr, fast());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(model.calls(), 1u);
    auto s = summaries(*r);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], "nudge: require write_file");
    EXPECT_TRUE(r->reply.ends_with("已达轮次上限（1 步）。")) << r->reply;
  }
  // Both styles reuse the same tag. That works because each Project removes its folder at the end
  // of its loop pass, before the next one is built.
  for (auto style : {ad::ReplyStyle::concise, ad::ReplyStyle::normal}) {  // Level N sorting in the only round
    ScriptedModel model({text_reply("好的")});
    Project p("limitlevel", model);
    p.store.settings.reply_style = style;
    p.project().always_allow.filesystem = true;
    p.write("Level 1 Unit 1.txt", "x");
    auto r = ad::run_agent_turn(p.store, request("把这些文件按级别分到文件夹里", 1), nullptr, fast());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->tool_trace.size(), 2u);
    EXPECT_TRUE(fs::exists(p.dir / "Level 1" / "Level 1 Unit 1.txt"));
    // The number in the text follows the trace and not the round limit: one round was allowed, but
    // making the folder and moving the file are two entries.
    if (style == ad::ReplyStyle::concise)
      EXPECT_TRUE(r->reply.ends_with("已达轮次上限（2 步）。")) << r->reply;
    else
      EXPECT_EQ(r->reply.find("（2 步）"), std::string::npos) << r->reply;  // the summary of the calls instead
  }
}

TEST(AgentTurn, HostileRepliesChangeNothing) {
  // Both calls change files and arrive in the same reply, so one switch has to hold back the write
  // as well as the deletion.
  ScriptedModel model({calls_reply({{"write_file", Json{{"path", "notes.txt"}, {"content", "x"}}},
                                    {"delete_path", Json{{"path", "keep.txt"}}}}),
                       text_reply("done")});
  Project p("hostile", model);
  p.project().always_allow.filesystem = false;
  p.write("keep.txt", "keep");
  auto r = ad::run_agent_turn(p.store, request("删除 keep.txt 并写 notes.txt"), nullptr, fast());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(p.read("keep.txt"), "keep");  // filesystem switch off
  EXPECT_FALSE(fs::exists(p.dir / "notes.txt"));
  // Blocked calls are not dropped silently: they stay in the trace with the failure mark, so the
  // user can see what was attempted.
  EXPECT_FALSE(r->tool_trace.empty());
  EXPECT_NE(r->tool_trace.back().summary.find("✗"), std::string::npos);

  // With the switch on, a reply that is one tool-call block aiming outside the project or into
  // .git changes nothing either.
  fs::create_directories(p.dir / ".git");
  p.write(".git/config", "[core]\n");
  // Here the calls come as plain text, once in a JSON code fence and once bare. The turn still
  // reads them as calls, which shows in the request count: three requests mean that neither text
  // was taken for the final answer.
  ScriptedModel model2({text_reply("```json\n{\"tool\":\"write_file\",\"args\":{\"path\":\".git/config\",\"content\":\"evil\"}}\n```"),
                        text_reply("{\"tool\":\"write_file\",\"args\":{\"path\":\"../x_escape.txt\",\"content\":\"evil\"}}"),
                        text_reply("ok")});
  // Points the same project at the second script, so the files and the switches carry over from
  // the first part.
  p.project().env[0].value = model2.base();
  p.project().always_allow.filesystem = true;
  auto r2 = ad::run_agent_turn(p.store, request("改一下配置"), nullptr, fast());
  ASSERT_TRUE(r2) << r2.error().display();
  EXPECT_EQ(p.read(".git/config"), "[core]\n");
  EXPECT_FALSE(fs::exists(p.dir.parent_path() / "x_escape.txt"));
  EXPECT_EQ(model2.calls(), 3u);
}

TEST(AgentTurn, SelectionDeletion) {
  {  // a bare request deletes the selected folder without the model
    // With an empty script the model could only answer `done`. The call count of zero shows that
    // it was not asked at all.
    ScriptedModel model({});
    Project p("seldel", model);
    p.project().always_allow.filesystem = true;
    p.write("docs/old/a.txt", "a");
    Recorder rec;
    auto r = ad::run_agent_turn(
        p.store, request("删掉它\n\n[Files selection] path=`docs/old` kind=dir. Prefer this path when the user refers to the current tree highlight."),
        rec.sink(), fast());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(model.calls(), 0u);
    EXPECT_FALSE(fs::exists(p.dir / "docs" / "old"));
    // Only the selected folder goes. Its parent stays, even though it is now empty.
    EXPECT_TRUE(fs::exists(p.dir / "docs"));
    ASSERT_EQ(r->tool_trace.size(), 1u);
    EXPECT_EQ(r->tool_trace[0].summary.rfind("auto: delete_path  path=docs/old  contents_only=false", 0), 0u);
    // The preface is sent although no model reply exists, so the user reads what is about to be
    // deleted before it happens.
    EXPECT_EQ(rec.count("preface"), 1u);
    EXPECT_TRUE(r->ok);
    // The copy in the checkpoint lets the user restore it.
    ASSERT_TRUE(r->checkpoint_id);
    // The copy sits below `files` under its path relative to the project, and the contents of the
    // deleted folder are in it.
    EXPECT_TRUE(fs::exists(p.dir / ".agentdesk" / "checkpoints" / "chat_1" / *r->checkpoint_id / "files" / "docs" / "old" / "a.txt"));
  }
  {  // an edit request about the selected file goes to the model and keeps the file
    ScriptedModel model({text_reply("好的，我来看看。")});
    Project p("selkeep", model);
    p.project().always_allow.filesystem = true;
    p.write("main.rs", "fn main() { x.unwrap(); }");
    // The request has a word for removing and a selected file, just like the case above, but what
    // is to be removed is a piece of code. Taking it for a deletion would lose the user's source
    // file.
    auto r = ad::run_agent_turn(p.store, request("去掉这个函数里的 unwrap\n\n[Files selection] path=`main.rs` kind=file."),
                                nullptr, fast());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(model.calls(), 1u);
    EXPECT_TRUE(fs::exists(p.dir / "main.rs"));
  }
  {  // with the filesystem switch off nothing is deleted whatever the words
    ScriptedModel model({});
    Project p("seloff", model);
    p.project().always_allow.filesystem = false;
    p.write("docs/old/a.txt", "a");
    auto r = ad::run_agent_turn(p.store, request("删掉它\n\n[Files selection] path=`docs/old` kind=dir."), nullptr, fast());
    // A refused deletion still gives a result. The error side is for turns that could not be
    // carried out, such as a missing project or a failing model.
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(fs::exists(p.dir / "docs" / "old" / "a.txt"));
    EXPECT_FALSE(r->ok);
  }
}

TEST(AgentTurn, RepeatedCallIsRefused) {
  // The second call uses another name for the same tool. It is recognised as a repeat only because
  // the alias is resolved before the tool name and its arguments are compared.
  ScriptedModel model({calls_reply({{"read_file", Json{{"path", "a.md"}}}}), calls_reply({{"cat", Json{{"path", "a.md"}}}}),
                       text_reply("fine")});
  Project p("repeat", model);
  p.write("a.md", "alpha");
  auto r = ad::run_agent_turn(p.store, request("读 a.md"), nullptr, fast());
  ASSERT_TRUE(r) << r.error().display();
  auto s = summaries(*r);
  // The read, the alias note and the refusal. The second read itself has no entry, because it
  // never ran.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1], "alias cat → read_file");
  EXPECT_EQ(s[2].rfind("nudge: repeated `read_file:{\"path\":\"a.md\"}`", 0), 0u);
  auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The refusal is sent in the tool role, so the call gets its answer, and it repeats the earlier
  // output so the model can carry on without reading again.
  EXPECT_EQ(bodies[2]["messages"].back()["role"], "tool");
  EXPECT_EQ(bodies[2]["messages"].back()["content"].get<std::string>().rfind("不要重复同一调用。上次 `read_file` 输出：\nalpha", 0), 0u);
}

// The texts of successive model rounds stay apart in what the view shows (and a stopped reply
// keeps): each round after the first starts on a new paragraph.
TEST(AgentTurn, RoundTextsStayApart) {
  // These texts are no plans, unlike the one in ParallelReadsThenAnswer, so the turn composes a
  // preface of its own in the first round.
  ScriptedModel model({calls_reply({{"read_file", Json{{"path", "a.md"}}}}, "list echo"),
                       calls_reply({{"read_file", Json{{"path", "b.md"}}}}, "call echo"),
                       calls_reply({{"list_files", Json{{"path", "."}}}}, "call envdump"), text_reply("all done")});
  Project p("rounds", model);
  p.write("a.md", "alpha");
  p.write("b.md", "beta");
  Recorder rec;
  auto r = ad::run_agent_turn(p.store, request("读 a.md 和 b.md"), rec.sink(), fast());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(rec.count("preface"), 1u);
  // `list echo` is left out because the preface replaces what the view held; only the texts of
  // later rounds have to remain.
  for (const char* piece : {"call echo", "call envdump", "all done"}) {
    auto at = rec.shown.find(piece);
    ASSERT_NE(at, std::string::npos) << piece << " in " << rec.shown;
    // Two characters must come before the match. `at` is unsigned, so with fewer of them `at - 2`
    // in the next line would wrap to a huge position.
    EXPECT_GE(at, 2u);
    EXPECT_EQ(rec.shown.substr(at - 2, 2), "\n\n") << piece << " is glued to the round before: " << rec.shown;
  }
}

// A patch the project's switches block is no patch that "missed": the correction does not send
// the model to retry it, and the trace says it was blocked.
TEST(AgentTurn, BlockedPatchIsNotAMiss) {
  // The old text does occur in the file, so the patch would apply if it were allowed. Only the
  // switch can stop it, which keeps the two causes apart.
  ScriptedModel model({calls_reply({{"apply_patch", Json{{"path", "a.md"}, {"old", "alpha"}, {"new", "beta"}}}}),
                       text_reply("ok")});
  Project p("blocked", model);
  p.project().always_allow.filesystem = false;
  p.write("a.md", "alpha");
  auto r = ad::run_agent_turn(p.store, request("把 a.md 里的 alpha 改成 beta"), nullptr, fast());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(p.read("a.md"), "alpha");
  auto bodies = model.bodies();
  ASSERT_GE(bodies.size(), 2u);
  const std::string second = bodies[1]["messages"].dump();
  EXPECT_NE(second.find("blocked: Always allow `filesystem` is off"), std::string::npos);
  // The correction for a patch that found no match must be absent: it would push the model to
  // retry a call that stays blocked.
  EXPECT_EQ(second.find("apply_patch 未命中"), std::string::npos) << second;
  ASSERT_FALSE(r->tool_trace.empty());
  ASSERT_TRUE(r->tool_trace[0].detail);
  EXPECT_NE(r->tool_trace[0].detail->find("blocked: Always allow `filesystem`"), std::string::npos);
}

// A file the Level-N sort can never place ends the corrections once the waiting set stops
// shrinking: the turn does not nudge the model up to the round limit.
TEST(AgentTurn, LevelSortStopsNudgingWhenNothingMoves) {
  ScriptedModel model({});  // every reply: "done"
  Project p("levelstuck", model);
  p.project().always_allow.filesystem = true;
  // The first name carries a level number and can be sorted. The second has the word but no
  // number, so there is no folder it could go to.
  for (auto n : {"Level 1 Unit 1.docx", "LevelUnit.pdf"}) p.write(n, "x");
  // With 48 rounds allowed, a turn that kept nudging would be plainly visible in the request
  // count, which has to stay at three or less.
  auto r = ad::run_agent_turn(p.store, request("把这些文件按级别分到文件夹里", 48), nullptr, fast());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(fs::exists(p.dir / "Level 1" / "Level 1 Unit 1.docx"));
  EXPECT_TRUE(fs::exists(p.dir / "LevelUnit.pdf"));
  auto s = summaries(*r);
  EXPECT_LE(std::count(s.begin(), s.end(), std::string(ad::kNudgeReorgFinished)), 1);
  EXPECT_LE(model.calls(), 3u);
}

// The project's tool server is started once for the turn, whatever number of calls it serves,
// and is gone when the turn ends.
TEST(AgentTurn, ToolServerLivesForTheTurn) {
  // The two `pid` calls are written differently, one without `args` and one with an empty object,
  // and another request to the same server lies between them. Both have to reach it.
  ScriptedModel model({calls_reply({{"mcp_call", Json{{"server_id", "srv_1"}, {"tool", "pid"}}}}),
                       calls_reply({{"mcp_list_tools", Json{{"server_id", "srv_1"}}}}),
                       calls_reply({{"mcp_call", Json{{"server_id", "srv_1"}, {"tool", "pid"}, {"args", Json::object()}}}}),
                       text_reply("done")});
  Project p("mcpturn", model);
  ad::McpServer s;
  s.id = "srv_1";
  s.name = "Helper";
  s.transport = "stdio";
  s.command = "python3";
  // The server is a Python script from the test folder, so the test needs `python3` on the path.
  s.args = {std::string(WD_AGENT_TEST_DIR) + "/mcp_test_server.py"};
  p.project().mcp_servers.push_back(s);
  p.project().always_allow.mcp = true;
  Recorder rec;
  auto r = ad::run_agent_turn(p.store, request("call the helper"), rec.sink(), fast());
  ASSERT_TRUE(r) << r.error().display();
  std::vector<std::string> pids;
  // Collects the output of `mcp_call` entries only; the prefix leaves out `mcp_list_tools`, whose
  // output is no process id.
  for (const auto& e : rec.finished)
    if (e.summary.rfind("mcp_call", 0) == 0 && e.output) pids.push_back(*e.output);
  ASSERT_EQ(pids.size(), 2u) << r->reply;
  // Equal process ids mean that one process served both calls. A server started anew for each call
  // would report two different ones.
  EXPECT_EQ(pids[0], pids[1]);
  const int pid = std::atoi(pids[0].c_str());
  // atoi gives 0 for text that is no number, and kill with 0 would address the test's own process
  // group instead of the server.
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. A process that has ended but
  // was not yet waited for still counts as existing, so the turn has to collect the server as well
  // as end it.
  EXPECT_NE(::kill(pid, 0), 0) << "the tool server outlived the turn";
}

TEST(AgentTurnJob, ReportsIntoThePanelChannel) {
  // Two reads: the batch runs as jobs nested in the turn's job.
  ScriptedModel model({calls_reply({{"list_files", Json{{"path", "."}}}, {"read_file", Json{{"path", "a.md"}}}}),
                       text_reply("里面有 `a.md`。")});
  Project p("job", model);
  p.write("a.md", "x");
  p.store.projects[0].chats[0].summary = "old summary";
  wd::jobs::JobRunner runner;
  ad::SendRequest req;
  req.message = "看看 a.md 在不在";
  req.history = {{ad::MessageRole::user, "earlier"}, {ad::MessageRole::assistant, "reply"}};
  req.store = p.store;
  req.project_id = "proj_1";
  req.chat_id = "chat_1";
  req.channel = std::make_shared<ad::TurnChannel>();
  req.turn_id = 7;
  // The request is moved into the job below, so the test keeps its own share of the channel to
  // read from afterwards.
  auto channel = req.channel;
  auto job = ad::start_agent_turn_job(runner, std::move(req));
  // Waits for the nested read jobs too. Only after this is the list of events complete.
  runner.wait_idle();
  auto events = channel->take();
  ASSERT_FALSE(events.empty());
  std::string streamed;
  int started = 0, finished = 0;
  for (auto& e : events) {
    if (auto* d = std::get_if<ad::panel_event::Delta>(&e)) streamed += d->text;
    if (auto* s = std::get_if<ad::panel_event::ToolStarted>(&e)) {
      ++started;
      EXPECT_FALSE(s->entry.ok.has_value());
    }
    if (std::holds_alternative<ad::panel_event::ToolFinished>(e)) ++finished;
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(finished, 2);
  EXPECT_NE(streamed.find("里面有 `a.md`。"), std::string::npos);
  // Finished has to be the last event, because it carries the whole outcome and nothing may change
  // the turn after it.
  auto* fin = std::get_if<ad::panel_event::Finished>(&events.back());
  ASSERT_NE(fin, nullptr);
  // The number given in the request comes back unchanged, so an outcome can be matched to the turn
  // it belongs to.
  EXPECT_EQ(fin->outcome.turn_id, 7u);
  EXPECT_TRUE(fin->outcome.completed);
  EXPECT_FALSE(fin->outcome.cancelled);
  EXPECT_TRUE(fin->outcome.text.ends_with("里面有 `a.md`。"));
  ASSERT_EQ(fin->outcome.trace.size(), 3u);
  EXPECT_EQ(fin->outcome.trace[0].summary, "parallel: 2 readonly tools");
  EXPECT_EQ(fin->outcome.trace[1].summary.rfind("list_files  path=.", 0), 0u);
  EXPECT_EQ(fin->outcome.trace[2].detail, "x");  // the stored detail is the shown output
  // The chat's earlier summary comes through a short turn unchanged; losing it here would drop it
  // from the chat.
  EXPECT_EQ(fin->outcome.summary, "old summary");
  EXPECT_FALSE(fin->outcome.checkpoint_id.has_value());  // it only read: no checkpoint to roll back

  // A turn that cannot start reports Failed with its text.
  ad::SendRequest bad;
  bad.store = p.store;
  bad.project_id = "nope";
  bad.channel = std::make_shared<ad::TurnChannel>();
  bad.turn_id = 8;
  auto bad_channel = bad.channel;
  // The returned handle is dropped and the job still runs to its end, as the event read below
  // shows.
  ad::start_agent_turn_job(runner, std::move(bad));
  runner.wait_idle();
  auto failed = bad_channel->take();
  // Failed is the only event. A turn rejected at setup sends no text and no Finished before it.
  ASSERT_EQ(failed.size(), 1u);
  auto* f = std::get_if<ad::panel_event::Failed>(&failed[0]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->turn_id, 8u);
  EXPECT_EQ(f->message, "project not found: nope");
}

// A turn that fails is kept as the turn's reply in its chat, so it outlasts the status line and a
// restart: an HTTP error before any text, and a stream the server cut in the middle of a message.
TEST(AgentTurnJob, FailedTurnsAreKeptAsTheirReply) {
  // The text breaks off inside a JSON string, without its closing quotes or the blank line that
  // ends an event, so this piece can never be read as a complete event.
  const std::string cut_piece = "data: {\"choices\":[{\"delta\":{\"content\":\"Hel";
  ScriptedModel model({wd::testsupport::reply(401, R"({"error":{"message":"bad key"}})", {{"Content-Type", "application/json"}}),
                       wd::testsupport::streamed(200, {{"Content-Type", "text/event-stream"}},
                                                 {{0ms, sse(Json{{"choices", Json::array({Json{{"delta", Json{{"content", "Partial answer"}}}}})}})},
                                                  {0ms, cut_piece}},
                                                 true)});
  Project p("failed", model);
  wd::jobs::JobRunner runner;
  ad::AgentDeskState state;
  state.store = p.store;
  state.store.selected_project = "proj_1";
  state.store.selected_chat = "chat_1";
  ad::AgentUiState ui;
  // Both are compared as prefixes. The first turn received no text and keeps the error alone; the
  // second keeps the text that did arrive, then a blank line, then the error.
  const char* expected[] = {"(failed: http: HTTP 401 Unauthorized: ", "Partial answer\n\n(failed: http: the connection closed before the reply ended)"};
  // Both turns run in the same chat, so the second also shows that a stored failure does not keep
  // the user from sending again.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ad::SendInput in;
    in.composer = "hello";
    auto begun = ad::begin_send(state, ui, std::move(in), wd::AppLocale::En);
    // begin_send may return something other than a request to run, so the alternative is checked
    // before std::get, which would throw on a different one.
    ASSERT_TRUE(std::holds_alternative<ad::SendRequest>(begun));
    auto job = ad::start_agent_turn_job(runner, std::get<ad::SendRequest>(std::move(begun)));
    runner.wait_idle();
    // The job only fills the channel. The chat receives the reply when the events are merged, so
    // the checks on its messages have to follow this call.
    auto fx = ad::merge_turn_events(ui, state, 1.0, wd::AppLocale::En);
    EXPECT_FALSE(ui.running);
    const auto& msgs = state.store.projects[0].chats[0].messages;
    // Each turn adds the user's message and its reply: two messages after the first pass, four
    // after the second.
    ASSERT_EQ(msgs.size(), 2u * (i + 1));
    EXPECT_EQ(msgs.back().role, ad::MessageRole::assistant);
    EXPECT_EQ(msgs.back().content.rfind(expected[i], 0), 0u) << msgs.back().content;
    EXPECT_EQ(msgs.back().content.find("last read"), std::string::npos) << msgs.back().content;
    // Keeping the message in memory is not enough to outlast a restart; the state must also be
    // marked as changed.
    EXPECT_TRUE(state.dirty);
    ASSERT_TRUE(fx.status);
  }
}

TEST(AgentTurn, RealCheckProgramsFailThenPass) {
  // One project type per case. `files` are the marker files from which the turn picks its check,
  // `path` is written first with `bad` and then with `good`, and `command` is the start of the
  // summary expected for that check.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string path, bad, good, command;
    bool needs_tsc;
  } cases[] = {
      {"cargo", {{"Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"}},
       "src/main.rs", "fn main() { let x: u32 = \"no\"; }\n", "fn main() { let _x: u32 = 1; }\n",
       "verify: run_command  cargo check --message-format=short", false},
      {"tsc", {{"tsconfig.json", R"({"compilerOptions":{"strict":true,"noEmit":true},"include":["*.ts"]})"}},
       "a.ts", "const n: number = \"no\";\n", "const n: number = 1;\nexport { n };\n",
       "verify: run_command  npx --no-install tsc --noEmit --pretty false", true},
  };
  for (const auto& c : cases) {
    ScriptedModel model({calls_reply({{"write_file", Json{{"path", c.path}, {"content", c.bad}}}}),
                         calls_reply({{"write_file", Json{{"path", c.path}, {"content", c.good}}}}), text_reply("fixed")});
    Project p(std::string("real_") + c.name, model);
    for (const auto& [rel, text] : c.files) p.write(rel, text);
    // `npx --no-install` runs only what is already present, so the installed compiler is linked to
    // where npx looks for it. Creating the link succeeds even without a compiler at that path; the
    // case then fails later, at the checks.
    if (c.needs_tsc) {
      fs::create_directories(p.dir / "node_modules" / ".bin");
      fs::create_symlink("/usr/bin/tsc", p.dir / "node_modules" / ".bin" / "tsc");
    }
    p.project().always_allow.filesystem = true;
    p.project().always_allow.shell = true;
    // A toolchain installed by rustup is found through its homes, which the test run keeps
    // outside its own HOME; the commands get them as project variables.
    for (const char* name : {"RUSTUP_HOME", "CARGO_HOME"})
      if (const char* v = std::getenv(name)) p.project().env.push_back({name, v});
    auto r = ad::run_agent_turn(p.store, request("修一下"), nullptr, fast());
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    auto s = summaries(*r);
    // A write and its check, twice: entry 1 is the check that fails and entry 3 the one that
    // passes.
    ASSERT_EQ(s.size(), 4u) << c.name;
    EXPECT_EQ(s[1].rfind(c.command, 0), 0u) << c.name << ": " << s[1];
    EXPECT_NE(s[1].find("✗"), std::string::npos) << c.name << ": " << r->tool_trace[1].output.value_or("");
    EXPECT_EQ(s[3].find("✗"), std::string::npos) << c.name << ": " << r->tool_trace[3].output.value_or("");
    EXPECT_TRUE(r->ok) << c.name;
  }
}

TEST(AgentTurn, LevelSortingMovesTheFiles) {
  // The first reply does no work. The turn sorts the files itself, reports the counts to the model
  // and asks once more, and the second reply ends the turn.
  ScriptedModel model({text_reply("好的"), text_reply("已按级别整理。")});
  Project p("level", model);
  p.project().always_allow.filesystem = true;
  // Three names carry a level and one does not. `notes.md` has to stay where it is and must not be
  // counted among the files waiting to be sorted.
  for (auto n : {"Level 2 Unit 1.pdf", "Level 1 Unit 2.txt", "Level 1 Unit 1.docx", "notes.md"}) p.write(n, "x");
  Recorder rec;
  auto r = ad::run_agent_turn(p.store, request("把这些文件按级别分到文件夹里"), rec.sink(), fast());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(fs::exists(p.dir / "Level 1" / "Level 1 Unit 1.docx"));
  EXPECT_TRUE(fs::exists(p.dir / "Level 1" / "Level 1 Unit 2.txt"));
  EXPECT_TRUE(fs::exists(p.dir / "Level 2" / "Level 2 Unit 1.pdf"));
  EXPECT_TRUE(fs::exists(p.dir / "notes.md"));
  EXPECT_FALSE(fs::exists(p.dir / "Level 1 Unit 1.docx"));
  auto s = summaries(*r);
  // Two folders made and three files moved.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].rfind("auto: create_dir  path=Level 1", 0), 0u);
  EXPECT_EQ(rec.count("preface"), 1u);
  auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The model is given counts taken from the real moves, so its closing words can rest on what
  // happened and not on its own guess.
  EXPECT_NE(bodies[1]["messages"].back()["content"].get<std::string>().find("外层原有 3 个待归类文件，成功移动 3 个，失败 0 个，现在外层还剩 0 个"),
            std::string::npos);
  EXPECT_TRUE(r->reply.ends_with("已按级别整理。"));
}

TEST(AgentTurn, ListedItemsAreDeleted) {
  ScriptedModel model({text_reply("这就删。")});
  Project p("listed", model);
  p.project().always_allow.filesystem = true;
  p.write("a.log", "1");
  p.write("b.log", "2");
  p.write("keep.txt", "3");
  auto req = request("把这些删掉");
  // The request says only "these"; the names come from the list in the assistant's last message.
  // `keep.txt` is not in that list and has to survive.
  req.history = {{ad::MessageRole::user, "有哪些 log 文件"}, {ad::MessageRole::assistant, "有两个：\n- `a.log`\n- `b.log`"}};
  Recorder rec;
  auto r = ad::run_agent_turn(p.store, req, rec.sink(), fast());
  ASSERT_TRUE(r) << r.error().display();
  // One request is enough: the deletions and the report about them follow the reply without asking
  // the model again.
  EXPECT_EQ(model.calls(), 1u);
  EXPECT_FALSE(fs::exists(p.dir / "a.log"));
  EXPECT_FALSE(fs::exists(p.dir / "b.log"));
  EXPECT_TRUE(fs::exists(p.dir / "keep.txt"));
  auto s = summaries(*r);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].rfind("auto: delete_path  path=a.log", 0), 0u);
  EXPECT_TRUE(r->ok);
  // The report is streamed after the preface and ends the reply.
  EXPECT_FALSE(rec.text.empty());
  // Compares only the last streamed paragraph with the end of the reply, since the model's own
  // words were streamed before it.
  EXPECT_TRUE(r->reply.ends_with(rec.text.substr(rec.text.rfind("\n\n") + 2)));

  // With the filesystem switch off the same words delete nothing.
  ScriptedModel model2({text_reply("这就删。")});
  p.project().env[0].value = model2.base();
  p.project().always_allow.filesystem = false;
  // The first turn deleted this file, so it is made again; otherwise the check below would have
  // nothing to protect.
  p.write("a.log", "1");
  auto off = ad::run_agent_turn(p.store, req, nullptr, fast());
  ASSERT_TRUE(off) << off.error().display();
  EXPECT_TRUE(fs::exists(p.dir / "a.log"));
  EXPECT_FALSE(off->ok);
}

TEST(AgentTurn, FilesQuestionIsListedFirst) {
  {  // rounds left: the turn lists, then the model answers from the listing
    // The first reply is a guess made without looking. The turn does not accept it, lists the
    // folder itself and asks again with the real names in the context.
    ScriptedModel model({text_reply("应该有几个文件吧。"), text_reply("有 `a.md` 和 `docs/`。")});
    Project p("listing", model);
    p.write("a.md", "x");
    p.write("docs/b.md", "y");
    auto r = ad::run_agent_turn(p.store, request("项目里有哪些文件"), nullptr, fast());
    ASSERT_TRUE(r) << r.error().display();
    auto s = summaries(*r);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].rfind("auto: list_files  path=.  recursive=true", 0), 0u);
    EXPECT_EQ(model.calls(), 2u);
    EXPECT_TRUE(r->reply.ends_with("有 `a.md` 和 `docs/`。"));
    EXPECT_NE(model.bodies()[1]["messages"].dump().find("[tool result] name=list_files ok=true"), std::string::npos);
  }
  {  // no round left: the answer is built from the listing itself
    ScriptedModel model({text_reply("不知道。")});
    Project p("listing1", model);
    p.write("a.md", "x");
    auto r = ad::run_agent_turn(p.store, request("项目里有哪些文件", 1), nullptr, fast());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(model.calls(), 1u);
    // The model's only reply names no file, so `a.md` can have come from nowhere but the listing.
    EXPECT_NE(r->reply.find("a.md"), std::string::npos) << r->reply;
  }
}

TEST(AgentTurn, CodeBlocksOfAScriptRequestAreSaved) {
  // The model shows the script in a code fence and calls no tool, so without help from the turn
  // nothing would be saved.
  ScriptedModel model({text_reply("脚本如下：\n\n```python\nimport sys\nprint(len(open(sys.argv[1]).readlines()))\n```\n"),
                       text_reply("脚本已保存。")});
  Project p("scripts", model);
  p.project().always_allow.filesystem = true;
  p.project().always_allow.shell = true;
  auto r = ad::run_agent_turn(p.store, request("写一个脚本统计 app.log 的行数"), nullptr, fast());
  ASSERT_TRUE(r) << r.error().display();
  auto s = summaries(*r);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0].rfind("auto: write_file  path=scripts/", 0), 0u) << s[0];
  EXPECT_EQ(s[1].rfind("verify: run_command  " + std::string(ad::kPythonSyntaxCheck).substr(0, 30), 0), 0u) << s[1];
  // The turn chooses the file name, so the test takes it from the summary: cut the fixed start,
  // then stop at the first double space. From `auto: write_file  path=scripts/a.py  ` this leaves
  // `scripts/a.py`.
  std::string written = s[0].substr(std::string("auto: write_file  path=").size());
  written = written.substr(0, written.find("  "));
  EXPECT_NE(p.read(written).find("readlines"), std::string::npos);
  auto bodies = model.bodies();
  // The model hears of the saved file as an ordinary tool result, so its second reply can say that
  // the script was saved.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[1]["messages"].dump().find("[tool result] name=write_file ok=true"), std::string::npos);
}

TEST(AgentTurn, StopDuringThePrefacePauseRunsNoCall) {
  ScriptedModel model({calls_reply({{"write_file", Json{{"path", "x.txt"}, {"content", "x"}}}})});
  Project p("stoppause", model);
  // The switch is on, so nothing but the stop can keep the file from being written.
  p.project().always_allow.filesystem = true;
  std::atomic<bool> cancel{false};
  auto req = request("写 x.txt");
  req.cancel = &cancel;
  ad::TurnEventSink sink = [&](ad::TurnEvent& ev) {
    // The stop is requested with the preface itself, before the pause begins. The turn therefore
    // has to look at the flag again between the pause and the first call.
    if (std::holds_alternative<ad::turn_event::Preface>(ev)) cancel = true;
  };
  auto opts = fast();
  opts.preface_pause_step = 70ms;
  auto t0 = std::chrono::steady_clock::now();
  auto r = ad::run_agent_turn(p.store, req, sink, opts);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(r->stopped);
  // Not even an entry for the call remains: the turn ended before the call was started, unlike a
  // blocked call, which is recorded.
  EXPECT_TRUE(r->tool_trace.empty());
  EXPECT_FALSE(fs::exists(p.dir / "x.txt"));
}
