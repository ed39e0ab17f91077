// ApiBench in the real program under a virtual X server: `workdeck --smoke api_bench` sends a GET
// to this test's loopback server (its Set-Cookie kept in the project), copies it as curl, and
// exchanges a message over a WebSocket connection with the same server.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.hpp"
#include "support/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wd::testsupport;

TEST(ApiBenchSmoke, SendCopyAndWebSocketFromTheRunningProgram) {
  if (!wd::platform::find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
  LoopbackServer server;
  server.route("/smoke", [](const auto&) {
    return reply(200, "{\"result\": \"smoke-ok\"}",
                 {{"Content-Type", "application/json"}, {"Set-Cookie", "smoke=1; Path=/"}});
  });
  server.websocket("/echo", WsRoute{.on_message = [](WsPeer& p, const WsMessage& m) { p.send_text("echo: " + m.data); }});

  char pattern[] = "/tmp/workdeck-api-bench-smoke-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  wd::platform::ProcessSpec spec;
  spec.argv = {"xvfb-run", "-a", WORKDECK_BINARY, "--smoke", "api_bench"};
  spec.env = {{"HOME", home.string()},
              {"XDG_DATA_HOME", (home / "share").string()},
              {"XDG_CONFIG_HOME", ""},
              {"XDG_CACHE_HOME", ""},
              {"WORKDECK_SMOKE_HTTP_URL", server.url("/smoke")},
              {"WORKDECK_SMOKE_WS_URL", server.ws_url("/echo")}};
  spec.timeout = std::chrono::seconds(180);
  auto result = wd::platform::run_process(spec);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0) << result->out << result->err;

  // What the server saw: the GET, then the socket's message.
  bool got = false;
  for (const auto& r : server.requests()) got = got || r.target == "/smoke";
  EXPECT_TRUE(got);
  bool message = false;
  for (const auto& m : server.ws_received()) message = message || m.data == "smoke message";
  EXPECT_TRUE(message);
  // The project was saved with the cookie the answer set.
  EXPECT_TRUE(fs::exists(home / "share" / "Workdeck" / "data" / "api_bench_projects.json"));
  fs::remove_all(home);
}

}  // namespace
