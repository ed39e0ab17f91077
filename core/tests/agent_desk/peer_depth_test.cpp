// Every reader of what a model server, a search service or a tool server sends refuses an answer
// nested far deeper than any real one as a failed reply, instead of following it level by level.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "agent_desk/chat.hpp"
#include "agent_desk/mcp.hpp"
#include "agent_desk/reply_stream.hpp"
#include "agent_desk/tools.hpp"
#include "agent_desk/translate.hpp"
#include "agent_desk/web_search.hpp"
#include "support/deep_json.hpp"
#include "support/loopback_server.hpp"

namespace ad = wd::agent_desk;
using wd::testsupport::deep_array;
using wd::testsupport::LoopbackServer;
using wd::testsupport::reply;
using namespace std::chrono_literals;

namespace {

// Spliced in as the value of an extra key "a" beside an otherwise usable answer, so that depth is
// the ground for the refusal and not a missing field.
const std::string kDeep = deep_array();

ad::ChatStreamRequest request() {
  ad::ChatStreamRequest r;
  r.messages.push_back({ad::MessageRole::user, "hi", {}, {}, {}});
  return r;
}

// The local provider gets the bare server address and the other one a "/v1" prefix. Together with
// what the client appends, these must give the paths routed below: "/api/chat" and
// "/v1/chat/completions".
ad::ChatEndpoint endpoint(const LoopbackServer& s, bool local) {
  ad::ChatEndpoint ep;
  ep.provider = local ? ad::ChatProvider::ollama_local : ad::ChatProvider::open_ai;
  ep.base_url = s.url(local ? "" : "/v1");
  ep.model = "m1";
  return ep;
}

// This base address ends in a slash, unlike the one in endpoint(). The request must still arrive
// at "/v1/chat/completions" or "/v1/models", without a doubled slash, to reach the routed answer.
ad::EnvMap openai_env(const LoopbackServer& s) {
  return {{"AGENTDESK_CHAT_PROVIDER", "open_ai"}, {"OPENAI_BASE_URL", s.url("/v1/")}, {"OPENAI_MODEL", "m1"}};
}

// One row per reader: the server answers on path with body and content_type, and read makes the
// client call that fetches it.
struct PeerCase {
  const char* name;
  const char* path;
  std::string body;
  const char* content_type;
  // Reads from the server; the error text when the answer was refused, nothing when it was taken.
  std::function<std::optional<std::string>(const LoopbackServer&)> read;
};

// Turns the result round: success becomes nullopt and a refusal becomes its text, so a caller can
// assert that there is an error. Calls whose value is not a string, or whose error is an object
// with display(), do the same by hand in their rows.
std::optional<std::string> error_of(const wd::Result<std::string>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace

TEST(PeerDepth, EveryModelAndSearchAnswerNestedTooDeepIsAFailedReply) {
  const std::vector<PeerCase> cases = {
      {"local stream line", "/api/chat", R"({"message":{"content":"hi"},"done":true,"a":)" + kDeep + "}\n",
       "application/x-ndjson",
       [](const LoopbackServer& s) -> std::optional<std::string> {
         auto r = ad::chat_stream(endpoint(s, true), request());
         if (r) return std::nullopt;
         return r.error().display();
       }},
      {"event stream event", "/v1/chat/completions",
       "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}],\"a\":" + kDeep + "}\n\ndata: [DONE]\n\n", "text/event-stream",
       [](const LoopbackServer& s) -> std::optional<std::string> {
         auto r = ad::chat_stream(endpoint(s, false), request());
         if (r) return std::nullopt;
         return r.error().display();
       }},
      {"one reply", "/v1/chat/completions", R"({"choices":[{"message":{"content":"ok"}}],"a":)" + kDeep + "}",
       "application/json", [](const LoopbackServer& s) { return error_of(ad::chat_once(openai_env(s), "s", "u")); }},
      {"model list", "/v1/models", R"({"data":[{"id":"m1"}],"a":)" + kDeep + "}", "application/json",
       [](const LoopbackServer& s) -> std::optional<std::string> {
         auto r = ad::list_models(openai_env(s));
         if (r) return std::nullopt;
         return r.error();
       }},
      {"web search answer", "/search", R"({"web":{"results":[{"title":"t","url":"https://example.org/"}]},"a":)" + kDeep + "}",
       "application/json",
       [](const LoopbackServer& s) {
         return error_of(ad::web_search("q", 3, {{"AGENTDESK_SEARCH_API_KEY", "k"}, {"AGENTDESK_SEARCH_URL", s.url("/search")}}));
       }},
      {"tool server answer over HTTP", "/mcp", R"({"jsonrpc":"2.0","id":1,"result":{},"a":)" + kDeep + "}", "application/json",
       [](const LoopbackServer& s) -> std::optional<std::string> {
         // For the "http" transport, command holds the server's address, where the stdio test
         // further down puts a program name.
         ad::McpServer server;
         server.id = "mcp_1";
         server.name = "Deep";
         server.transport = "http";
         server.command = s.url("/mcp");
         auto r = ad::mcp_list_tools(server, {});
         if (r) return std::nullopt;
         return r.error();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    // The handler holds c by reference. That is sound because cases outlives the server, which is
    // created anew for each row and so has just the one route.
    server.route(c.path, [&](const auto&) { return reply(200, c.body, {{"Content-Type", c.content_type}}); });
    auto err = c.read(server);
    // Has to be an ASSERT, since the next check dereferences err.
    ASSERT_TRUE(err) << "the deep answer was taken";
    EXPECT_NE(err->find("too deep"), std::string::npos) << *err;
  }
}

TEST(PeerDepth, AToolServerLineNestedTooDeepFailsTheCallAtOnce) {
  ad::McpServer s;
  s.id = "mcp_1";
  s.name = "Own";
  s.transport = "stdio";
  s.command = "python3";
  s.args = {std::string(WD_AGENT_TEST_DIR) + "/mcp_test_server.py"};
  // A steady clock is not moved by changes to the system time, so the elapsed time below can be
  // relied on.
  const auto start = std::chrono::steady_clock::now();
  auto r = ad::mcp_call_tool(s, {}, "deep", "{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nested too deep"), std::string::npos) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // not left to the two-minute answer time
}

TEST(PeerDepth, TextsFromTheModelNestedTooDeepAreNotRead) {
  // The same call without the deep member is accepted in the next check, which shows that depth
  // alone makes this one fail.
  EXPECT_FALSE(ad::parse_tool_call(R"({"tool":"ls","args":{},"a":)" + kDeep + "}"));
  EXPECT_TRUE(ad::parse_tool_call(R"({"tool":"ls","args":{}})"));
  EXPECT_FALSE(ad::parse_translation_reply(R"(["hola",)" + kDeep + "]", 1));
  // The deep event is dropped without ending the stream: the second event is still delivered and
  // becomes events[0]. The size check must come first, as it guards that index.
  auto events = ad::sse_json_messages("data: {\"a\":" + kDeep + "}\n\ndata: {\"b\":1}\n\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["b"], 1);
}
