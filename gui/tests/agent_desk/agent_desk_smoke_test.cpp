// The real program under a virtual X server shows AgentDesk and sends one message to a scripted
// chat server on 127.0.0.1; the answer is in the stored file afterwards.
#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/smoke_run.hpp"

namespace {

TEST(AgentDeskSmoke, SendsOneMessageToAScriptedServer) {
  if (!wd::test::have_virtual_x()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  wd::testsupport::LoopbackServer server;
  server.route("/v1/chat/completions", [](const wd::testsupport::RecordedRequest&) {
    return wd::testsupport::streamed(200, {{"Content-Type", "text/event-stream"}},
                                     {{std::chrono::milliseconds(0), "data: {\"choices\":[{\"delta\":{\"content\":\"Hello, \"}}]}\n\n"},
                                      {std::chrono::milliseconds(20), "data: {\"choices\":[{\"delta\":{\"content\":\"smoke test.\"}}]}\n\n"},
                                      {std::chrono::milliseconds(0), "data: [DONE]\n\n"}});
  });
  wd::test::SmokeRun smoke;
  ASSERT_TRUE(smoke.run("agent_desk", {{"WORKDECK_SMOKE_AGENT_URL", server.url("/v1")}}));
  EXPECT_FALSE(server.requests().empty());
  const std::string stored = smoke.read(smoke.data_dir() / "agent_desk.json");
  EXPECT_NE(stored.find("Hello, smoke test."), std::string::npos) << stored;
  EXPECT_NE(stored.find("Say hello to the smoke test"), std::string::npos);
}

}  // namespace
