// Tool-server Test: probes against our stdio test server, a server that never answers, and blank
// commands; the args field's words; the probe's variables.
#include "agent_desk/tool_probe.hpp"
#include "support/wait.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace ad = wd::agent_desk;
using namespace std::chrono_literals;

namespace {

// Takes the defaults of a new server and swaps in a fixed id, so the tests can ask for its view by
// name.
ad::McpServer stdio_server(std::string id, std::vector<std::string> args) {
  auto s = ad::new_mcp_server("Own", 1);
  s.id = std::move(id);
  s.command = "python3";
  s.args = std::move(args);
  return s;
}

// Keeps the finished view from inside the poll. If the probe never ends, or the id is unknown, the
// caller gets a default view.
ad::McpProbeView wait_done(const ad::McpProbes& probes, const std::string& id) {
  ad::McpProbeView done;
  (void)wd::testsupport::wait_until([&] {
    auto v = probes.view(id);
    if (v && !v->running) done = *v;
    return v && !v->running;
  });
  return done;
}

}  // namespace

TEST(ToolProbe, ListsToolsFailsAndTimesOut) {
  wd::jobs::JobRunner runner;
  // Leaves Python time to start, yet is far shorter than the hanging server's 60 seconds.
  ad::McpProbes probes(5s);
  auto good = stdio_server("mcp_1", {std::string(WD_AGENT_TEST_DIR) + "/mcp_test_server.py"});
  auto hangs = stdio_server("mcp_2", {"-c", "import time; time.sleep(60)"});
  ad::EnvMap env{{"PROBE_VAR", "1"}};

  EXPECT_TRUE(probes.test(runner, good, env));
  EXPECT_FALSE(probes.test(runner, good, env)) << "a second Test while one runs starts nothing";
  EXPECT_TRUE(probes.view("mcp_1")->running);
  EXPECT_TRUE(probes.any_running());
  EXPECT_TRUE(probes.test(runner, hangs, env));

  auto ok = wait_done(probes, "mcp_1");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.tool_count, 8u);
  EXPECT_EQ(ok.text.substr(0, ok.text.find('\n')), "echo — Repeats its text (text)");
  // Seven newlines for eight tools: one line each, with none after the last.
  EXPECT_EQ(std::count(ok.text.begin(), ok.text.end(), '\n'), 7);

  auto slow = wait_done(probes, "mcp_2");
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.failure, ad::ProbeFailure::Client);
  EXPECT_NE(slow.text.find("timed out"), std::string::npos) << slow.text;
  EXPECT_FALSE(probes.any_running());

  // A blank command fails at once, also over a finished probe; for http it asks for the URL.
  good.command = "   ";
  EXPECT_FALSE(probes.test(runner, good, env));
  // The new failure replaces the finished result under the same id, so the earlier success no
  // longer shows.
  EXPECT_EQ(probes.view("mcp_1")->failure, ad::ProbeFailure::NoCommand);
  EXPECT_FALSE(probes.view("mcp_1")->running);
  // The command is still blank; for http the same field holds the address, hence the other
  // failure.
  good.transport = "http";
  probes.test(runner, good, env);
  EXPECT_EQ(probes.view("mcp_1")->failure, ad::ProbeFailure::NoUrl);
  EXPECT_FALSE(probes.view("mcp_9"));

  // A program that does not exist is the client's failure text, not a crash.
  auto missing = stdio_server("mcp_3", {});
  missing.command = "/nonexistent/tool-server";
  probes.test(runner, missing, env);
  auto gone = wait_done(probes, "mcp_3");
  EXPECT_EQ(gone.failure, ad::ProbeFailure::Client);
  EXPECT_FALSE(gone.text.empty());
}

TEST(ToolProbe, ArgsWordsIdsAndVariables) {
  // Wide spaces split words too: E3 80 80 is U+3000 and C2 A0 is U+00A0. Quotes are ordinary
  // characters and do not hold words together. The literal is broken before d because `\xA0d`
  // would be read as one hex escape.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"-y  ms-local-mcp", {"-y", "ms-local-mcp"}},
      {"  a\tb \xE3\x80\x80 c\xC2\xA0" "d ", {"a", "b", "c", "d"}},
      {"\"quoted words\"", {"\"quoted", "words\""}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(ad::split_mcp_args(text), words) << text;
  EXPECT_EQ(ad::join_mcp_args({"-y", "ms-local-mcp"}), "-y ms-local-mcp");

  auto a = ad::new_mcp_server("New server", 111);
  auto b = ad::new_mcp_server("New server", 222);
  EXPECT_EQ(a.id, "mcp_111");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.transport, "stdio");
  // A negative number counts as 0, so the id never holds a minus sign.
  EXPECT_EQ(ad::new_mcp_server("x", -5).id, "mcp_0");

  ad::AgentDeskStore store;
  store.global_env = {{"A", "global"}, {"B", "global"}};
  // The key is enabled and has a variable name, so its absence below comes from the probe leaving
  // keys out, not from a key that would not be used anyway.
  store.api_keys.push_back(ad::ProviderApiKey{"akey_1", ad::ChatProvider::open_ai, "", *ad::seal_secret("sk-1"),
                                              "OPENAI_API_KEY", "", true});
  ad::AgentDeskProject project;
  project.env = {{"B", "project"}};
  auto env = ad::probe_env(store, &project);
  EXPECT_EQ(env["A"], "global");
  EXPECT_EQ(env["B"], "project");
  EXPECT_FALSE(env.contains("OPENAI_API_KEY")) << "a probe gets no provider key";
}
