// ApiBench in the real program under a virtual X server: `workdeck --smoke api_bench` sends a GET
// to this test's loopback server (its Set-Cookie kept in the project), copies it as curl, and
// exchanges a message over a WebSocket connection with the same server.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/loopback_server.hpp"
#include "support/smoke_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wd::testsupport;

TEST(ApiBenchSmoke, SendCopyAndWebSocketFromTheRunningProgram) {
  if (!wd::test::have_virtual_x()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  LoopbackServer server;
  server.route("/smoke", [](const auto&) {
    return reply(200, "{\"result\": \"smoke-ok\"}",
                 {{"Content-Type", "application/json"}, {"Set-Cookie", "smoke=1; Path=/"}});
  });
  server.websocket("/echo", WsRoute{.on_message = [](WsPeer& p, const WsMessage& m) { p.send_text("echo: " + m.data); }});

  wd::test::SmokeRun smoke;
  ASSERT_TRUE(smoke.run("api_bench", {{"XDG_DATA_HOME", (smoke.home() / "share").string()},
                                      {"WORKDECK_SMOKE_HTTP_URL", server.url("/smoke")},
                                      {"WORKDECK_SMOKE_WS_URL", server.ws_url("/echo")}},
                        std::chrono::seconds(180)));

  // What the server saw: the GET, then the socket's message.
  bool got = false;
  for (const auto& r : server.requests()) got = got || r.target == "/smoke";
  EXPECT_TRUE(got);
  bool message = false;
  for (const auto& m : server.ws_received()) message = message || m.data == "smoke message";
  EXPECT_TRUE(message);
  // The project was saved with the cookie the answer set.
  EXPECT_TRUE(fs::exists(smoke.home() / "share" / "Workdeck" / "data" / "api_bench_projects.json"));
}

}  // namespace
