// The two model client families against a scripted loopback server: streamed text, reasoning,
// tool calls split over pieces, errors, slow and cut streams, Stop, images, and keys kept out of
// every error.
#include <gtest/gtest.h>

#include <chrono>

#include "agent_desk/budget.hpp"
#include "agent_desk/chat.hpp"
#include "agent_desk/reply_stream.hpp"
#include "common/base64.hpp"
#include "common/jobs.hpp"
#include "common/json.hpp"
#include "support/loopback_server.hpp"

namespace ad = wd::agent_desk;
using wd::testsupport::LoopbackServer;
using wd::testsupport::Reply;
using Piece = wd::testsupport::Reply::Piece;
using namespace std::chrono_literals;

namespace {

// Sent by the endpoints built here and echoed back by two scripted error replies, so the failure
// checks can look for this exact text in an error and know it had a chance to leak in.
constexpr const char* kKey = "sk-test-1234567890abcdef";

// Wraps one JSON text as a server-sent event. The blank line is what ends an event, so two results
// joined in one piece still read as two events.
std::string sse(const std::string& json) { return "data: " + json + "\n\n"; }

// Points a client at the scripted server. For the hosted family the base ends in "/v1" and the
// client adds "/chat/completions" itself, which is why the tests route "/v1/chat/completions". The
// key is set for the local family too, so its requests also carry an Authorization header.
ad::ChatEndpoint endpoint(const LoopbackServer& s, bool local) {
  ad::ChatEndpoint ep;
  ep.provider = local ? ad::ChatProvider::ollama_local : ad::ChatProvider::open_ai;
  ep.base_url = s.url(local ? "" : "/v1");
  ep.model = "m1";
  ep.key = kKey;
  return ep;
}

// A minimal two-message conversation. The callback keeps the bare pointer, so the string passed in
// must outlive the request; without one, on_text stays unset.
ad::ChatStreamRequest request(std::string* streamed = nullptr) {
  ad::ChatStreamRequest r;
  r.messages.push_back({ad::MessageRole::system, "be brief", {}, {}, {}});
  r.messages.push_back({ad::MessageRole::user, "hi", {}, {}, {}});
  if (streamed) r.on_text = [streamed](std::string_view t) { *streamed += t; };
  return r;
}

// Builds the family's streamed answer: each piece is a delay and the bytes sent after it. The
// pieces are taken by value because they are moved on, so a route handler can pass its own list
// and still have it for another request.
Reply stream_of(bool local, std::vector<Piece> pieces, bool cut = false) {
  return wd::testsupport::streamed(200, {{"Content-Type", local ? "application/x-ndjson" : "text/event-stream"}},
                                   std::move(pieces), cut);
}

// One conversation as the server sends it, with what must come out once the pieces are joined: the
// text, the reasoning and the finished tool calls.
struct Scripted {
  const char* name;
  bool local;
  std::vector<Piece> pieces;
  std::string content;
  std::string thinking;
  std::vector<ad::ChatToolCall> calls;
};

}  // namespace

// Runs each script through a server of its own and compares the joined reply with what the
// callbacks received along the way. It then checks the request that was sent.
TEST(ChatStream, BothFamiliesReadTheirStreams) {
  // The split call shows the joining rule: fragments belong together by index, not by arrival.
  // Index 0 sends "read_" and {"pa, then index 1 sends a whole call, then index 0 goes on with
  // "file" and th":"a and last .txt"}, giving read_file with {"path":"a.txt"}. The line-based
  // family sends no call ids and gives arguments as an object, so the client numbers the calls
  // call_0, call_1 and turns the arguments into JSON text.
  std::vector<Scripted> cases = {
      {"sse text and reasoning", false,
       {{0ms, sse(R"({"choices":[{"delta":{"reasoning_content":"think "}}]})")},
        {5ms, sse(R"({"choices":[{"delta":{"reasoning_content":"more"}}]})") + sse(R"({"choices":[{"delta":{"content":"Hel"}}]})")},
        {5ms, "data: {\"choices\":[{\"delta\":{\"content\":\"lo \\u00e9\"}}]}\r\n\r\n"},
        {0ms, sse("[DONE]")}},
       "Hello \xC3\xA9", "think more", {}},
      {"sse tool calls split by index", false,
       {{0ms, sse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"read_","arguments":"{\"pa"}}]}}]})")},
        {0ms, sse(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_b","function":{"name":"ls","arguments":"{}"}}]}}]})")},
        // A piece cut in the middle of a line is joined to the next one.
        {5ms, "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"file\",\"arguments\":\"th\\\":\\\"a\"}}"},
        {5ms, "]}}]}\n\n"},
        {0ms, sse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":".txt\"}"}}]}}]})")},
        {0ms, sse("[DONE]")}},
       "", "", {{"call_a", "read_file", R"({"path":"a.txt"})"}, {"call_b", "ls", "{}"}}},
      {"ndjson text, thinking and tool calls", true,
       {{0ms, R"({"message":{"role":"assistant","content":"","thinking":"hmm"},"done":false})" "\n"},
        {5ms, R"({"message":{"role":"assistant","content":"Hi "},"done":false})" "\n" R"({"message":{"content":"there"},)"},
        {5ms, R"("done":false})" "\n"},
        {0ms, R"({"message":{"content":"","tool_calls":[{"function":{"name":"grep","arguments":{"q":"x"}}}]},"done":false})" "\n"},
        {0ms, R"({"message":{"content":"","tool_calls":[{"function":{"name":"ls","arguments":{}}}]},"done":true})" "\n"}},
       "Hi there", "hmm", {{"call_0", "grep", R"({"q":"x"})"}, {"call_1", "ls", "{}"}}},
  };
  for (auto& c : cases) {
    LoopbackServer server;
    server.route(c.local ? "/api/chat" : "/v1/chat/completions", [&](const auto&) { return stream_of(c.local, c.pieces); });
    std::string streamed, thought;
    auto req = request(&streamed);
    req.on_thinking = [&](std::string_view t) { thought += t; };
    auto reply = ad::chat_stream(endpoint(server, c.local), req);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().display();
    EXPECT_EQ(reply->content, c.content) << c.name;
    // The callback must have seen the same text that the reply returns, with nothing repeated or
    // dropped where a piece ended inside a line.
    EXPECT_EQ(streamed, c.content) << c.name;
    EXPECT_EQ(reply->thinking.value_or(""), c.thinking) << c.name;
    EXPECT_EQ(thought, c.thinking) << c.name;
    EXPECT_EQ(reply->tool_calls, c.calls) << c.name;
    // The server is new for each case, so the first recorded request is this case's own.
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.header("Authorization").value_or(""), std::string("Bearer ") + kKey);
    auto body = wd::json::Json::parse(sent.body);
    EXPECT_EQ(body["model"], "m1");
    EXPECT_EQ(body["stream"], true);
  }
}

// Each row must fail with the right kind. A refused status, a broken or early-closed transfer and
// an error reported by the provider count as http; data that arrived but cannot be read as a
// message counts as json. The displayed text is also searched for the key, which matters most in
// the rows where the server repeats it.
TEST(ChatStream, FailuresCarryKindAndNeverTheKey) {
  struct Case {
    const char* name;
    bool local;
    Reply reply;
    ad::ChatErrorKind kind;
    std::string contains;
  } cases[] = {
      {"401 echoing the key", false,
       wd::testsupport::reply(401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + "\"}}"),
       ad::ChatErrorKind::http, "HTTP 401 Unauthorized: {\"error\""},
      {"500 on the local server", true, wd::testsupport::reply(500, R"({"error":"model 'm1' not found"})"),
       ad::ChatErrorKind::http, "HTTP 500 Internal Server Error: "},
      {"cut stream", false, stream_of(false, {{0ms, sse(R"({"choices":[{"delta":{"content":"par"}}]})")}}, true),
       ad::ChatErrorKind::http, ""},
      {"cut ndjson", true, stream_of(true, {{0ms, R"({"message":{"content":"par"},"done":false})" "\n"}}, true),
       ad::ChatErrorKind::http, ""},
      {"garbage line", true, stream_of(true, {{0ms, "not json\n"}}), ad::ChatErrorKind::json,
       std::string(ad::kStreamMalformedText)},
      {"malformed event", false, stream_of(false, {{0ms, sse(R"({"choices":[)")}, {0ms, sse("[DONE]")}}),
       ad::ChatErrorKind::json, std::string(ad::kStreamMalformedText)},
      {"event that is no object", false, stream_of(false, {{0ms, sse("[1,2]")}}), ad::ChatErrorKind::json,
       std::string(ad::kStreamNotObjectText)},
      // Closed between whole messages, before the server said the reply was complete.
      {"closed between events", false, stream_of(false, {{0ms, sse(R"({"choices":[{"delta":{"content":"par"}}]})")}}),
       ad::ChatErrorKind::http, std::string(ad::kStreamCutText)},
      {"closed between lines", true, stream_of(true, {{0ms, R"({"message":{"content":"par"},"done":false})" "\n"}}),
       ad::ChatErrorKind::http, std::string(ad::kStreamCutText)},
      {"provider error in the stream", false,
       stream_of(false, {{0ms, sse(std::string(R"({"error":{"message":"context length exceeded for key )") + kKey + "\"}}")}}),
       ad::ChatErrorKind::http, "context length exceeded"},
      {"error line of the local server", true, stream_of(true, {{0ms, R"({"error":"out of memory"})" "\n"}}),
       ad::ChatErrorKind::http, "out of memory"},
  };
  // One server per row, with the same default request, so that only the scripted reply differs
  // between failures.
  for (auto& c : cases) {
    LoopbackServer server;
    server.route(c.local ? "/api/chat" : "/v1/chat/completions", [&](const auto&) { return c.reply; });
    auto reply = ad::chat_stream(endpoint(server, c.local), request());
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().kind, c.kind) << c.name << ": " << reply.error().display();
    EXPECT_NE(reply.error().display().find(c.contains), std::string::npos) << c.name << ": " << reply.error().display();
    EXPECT_EQ(reply.error().display().find(kKey), std::string::npos) << c.name;
  }
  // A finish_reason says the reply is whole, with or without "[DONE]" after it.
  {
    // Apart from its text, this differs from the "closed between events" row only by the
    // finish_reason, and that alone turns a cut reply into a complete one.
    LoopbackServer server;
    server.route("/v1/chat/completions", [&](const auto&) {
      return stream_of(false, {{0ms, sse(R"({"choices":[{"delta":{"content":"whole"},"finish_reason":"stop"}]})")}});
    });
    auto reply = ad::chat_stream(endpoint(server, false), request());
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->content, "whole");
  }
  // Overflow answers of both families are recognised from the error text.
  for (bool local : {false, true}) {
    // The two families answer with different statuses, 500 and 400, so the overflow has to be
    // recognised from the wording. That works only while display() keeps the server's message.
    LoopbackServer server;
    server.route(local ? "/api/chat" : "/v1/chat/completions", [&](const auto&) {
      return local ? wd::testsupport::reply(500, R"({"error":"prompt too long; exceeded max context length by 12 tokens"})")
                   : wd::testsupport::reply(400, R"({"error":{"message":"This model's maximum context length is 8192 tokens","code":"context_length_exceeded"}})");
    });
    auto reply = ad::chat_stream(endpoint(server, local), request());
    ASSERT_FALSE(reply);
    EXPECT_TRUE(ad::is_context_overflow(reply.error().display())) << reply.error().display();
  }
  // A reply over the cap ends the transfer.
  {
    LoopbackServer server;
    // Each event carries 10 bytes of text but takes 56 bytes on the wire. The 50 events hold only
    // 500 bytes of text, under the cap of 1000, yet about 2800 bytes in total, so this passes only
    // if the cap counts what is received and not just the reply's text.
    std::vector<Piece> pieces(50, Piece{0ms, sse(R"({"choices":[{"delta":{"content":"0123456789"}}]})")});
    server.route("/v1/chat/completions", [&](const auto&) { return stream_of(false, pieces); });
    auto req = request();
    req.limits.max_reply_bytes = 1000;
    auto capped = ad::chat_stream(endpoint(server, false), req);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().display(), "http: the reply is larger than 1000 bytes");
  }
  // Nobody listening: a transport error, without the key.
  ad::ChatEndpoint gone;
  gone.provider = ad::ChatProvider::groq;
  {
    // The server lives only inside this block: its address is taken while it exists, and the call
    // below is made after it is gone.
    LoopbackServer server;
    gone.base_url = server.url("/v1");
  }
  gone.key = kKey;
  auto reply = ad::chat_stream(gone, request());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ad::ChatErrorKind::http);
  EXPECT_EQ(reply.error().display().find(kKey), std::string::npos);
}

// The idle limit is about how long nothing arrives. A late start within the limit must succeed,
// while headers followed by a longer silence must fail.
TEST(ChatStream, SlowFirstByteIsWaitedForButSilenceFails) {
  LoopbackServer server;
  server.route("/v1/chat/completions", [](const auto&) {
    Reply r = stream_of(false, {{0ms, sse(R"({"choices":[{"delta":{"content":"late"}}]})")}, {0ms, sse("[DONE]")}});
    r.delay = 1500ms;  // nothing at all, not even headers, for a while
    return r;
  });
  // Reached by changing only the base address to "/v1/silent", since the client adds the rest of
  // the path.
  server.route("/v1/silent/chat/completions", [](const auto&) {
    // Headers, then nothing.
    return stream_of(false, {{8000ms, sse("[DONE]")}});
  });
  auto req = request();
  // Twice the 1.5 s delay of the first route, so a slow machine still has room before the limit.
  req.limits.idle = 3s;
  auto reply = ad::chat_stream(endpoint(server, false), req);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->content, "late");

  // Far below the 8 s gap of the silent route, so the limit runs out before the next piece is due.
  req.limits.idle = 1s;
  auto ep = endpoint(server, false);
  ep.base_url = server.url("/v1/silent");
  auto silent = ad::chat_stream(ep, req);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, ad::ChatErrorKind::http);
}

// The stream's next piece is 30 s away: a stop that ends the job before it did not wait for it.
// (How fast a stop ends the stream is the agent benchmarks' business, not a bound here.)
TEST(ChatStream, StopEndsTheStreamBeforeItsNextPiece) {
  // Both families are tried, since each reads its stream in its own format and must notice the
  // stop while it waits.
  for (bool local : {false, true}) {
    LoopbackServer server;
    std::string first = local ? std::string(R"({"message":{"content":"a"},"done":false})" "\n")
                              : sse(R"({"choices":[{"delta":{"content":"a"}}]})");
    server.route(local ? "/api/chat" : "/v1/chat/completions",
                 [&](const auto&) { return stream_of(local, {{0ms, first}, {30000ms, first}}); });
    wd::jobs::JobRunner runner;
    std::atomic<bool> got_text{false};
    auto ep = endpoint(server, local);
    // The chat runs as a job. Its context's cancel flag is handed to the request, which is how
    // job.cancel() reaches a transfer that is waiting for data. The chat error is turned into the
    // job's plain error text, and the last check reads it there.
    auto job = runner.start("chat", [&](wd::jobs::JobContext& ctx) -> wd::Result<ad::ChatReply> {
      auto req = request();
      req.cancel = &ctx.cancel_flag();
      req.on_text = [&](std::string_view) { got_text = true; };
      auto r = ad::chat_stream(ep, req);
      if (!r) return wd::fail(r.error().display());
      return *r;
    });
    // Cancelling only after the first text has arrived makes sure an open stream is stopped and
    // not a job that has not begun. The time bound turns a stream that never starts into a failed
    // check instead of an endless wait.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (!got_text && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(got_text);
    job.cancel();
    // The bound must stay under the 30 s before the next piece; otherwise a stop that merely
    // waited for that piece would pass too.
    ASSERT_TRUE(job.wait_for(20s)) << "the stop waited for the stream's next piece";
    auto result = job.take();
    // Two layers are checked: the job handed over a result, and that result is itself a failure.
    ASSERT_TRUE(result && !*result);
    EXPECT_NE(result->error().find("cancelled"), std::string::npos);
  }
}

// Sends the same conversation to both families and checks how each writes images, tool calls and
// tool answers in the request body.
TEST(ChatStream, ImagesAndToolAnswersInTheRequest) {
  for (bool local : {false, true}) {
    LoopbackServer server;
    server.route(local ? "/api/chat" : "/v1/chat/completions", [&](const auto&) {
      return local ? stream_of(true, {{0ms, R"({"message":{"content":"ok"},"done":true})" "\n"}})
                   : stream_of(false, {{0ms, sse(R"({"choices":[{"delta":{"content":"ok"}}]})")}, {0ms, sse("[DONE]")}});
    });
    ad::ChatStreamRequest req;
    // Messages 1 and 4 have the same text on purpose: the image is attached by matching
    // image_message, and the newest match must win. The tool answer names only its tool; the id
    // call_7 stands only on the assistant's call before it.
    req.messages = {{ad::MessageRole::system, "s", {}, {}, {}},
                    {ad::MessageRole::user, "look", {}, {}, {}},
                    {ad::MessageRole::assistant, "", {{"call_7", "read_file", R"({"path":"a"})"}}, {}, {}},
                    {ad::MessageRole::tool, "file text", {}, "read_file", {}},
                    {ad::MessageRole::user, "look", {}, {}, {}}};
    // The length is given explicitly: four marker bytes and the four letters make 8. The request
    // states no image type, so the image/jpeg expected below has to come from the leading bytes.
    req.images = {std::string("\xFF\xD8\xFF\xE0jpeg", 8)};
    req.image_message = "look";
    req.tools_json = R"([{"type":"function","function":{"name":"read_file","parameters":{"type":"object"}}}])";
    ASSERT_TRUE(ad::chat_stream(endpoint(server, local), req));
    auto body = wd::json::Json::parse(server.requests().at(0).body);
    const auto& msgs = body["messages"];
    EXPECT_EQ(body["tools"][0]["function"]["name"], "read_file");
    std::string b64 = wd::base64_encode(req.images[0]);
    if (local) {
      EXPECT_FALSE(msgs[1].contains("images"));  // only the newest matching user message
      EXPECT_EQ(msgs[4]["images"][0], b64);
      // This family takes the arguments as a JSON object, so the text from the message is parsed
      // before sending; the other family gets the same text unchanged as a string.
      EXPECT_EQ(msgs[2]["tool_calls"][0]["function"]["arguments"]["path"], "a");
      EXPECT_EQ(msgs[3]["tool_name"], "read_file");
    } else {
      EXPECT_TRUE(msgs[1]["content"].is_string());
      // Only the message with the image has its content turned into a list of parts, with the
      // image second; the earlier "look" stays a plain string.
      EXPECT_EQ(msgs[4]["content"][1]["image_url"]["url"], "data:image/jpeg;base64," + b64);
      EXPECT_EQ(msgs[2]["tool_calls"][0]["id"], "call_7");
      EXPECT_EQ(msgs[2]["tool_calls"][0]["function"]["arguments"], R"({"path":"a"})");
      EXPECT_EQ(msgs[3]["role"], "tool");
      // The client has to find this id from the earlier assistant call, because the tool message
      // was given only the tool's name.
      EXPECT_EQ(msgs[3]["tool_call_id"], "call_7");
    }
  }
}

// Covers the calls that do not stream, configured from environment-style maps. The order of the
// calls matters, because requests are later picked from the server's record by position.
TEST(ChatOnceAndModels, BothFamilies) {
  LoopbackServer server;
  server.route("/v1/chat/completions", [](const auto&) {
    // The content is blank, so the reasoning is used in its place, trimmed from " thought \n" to
    // "thought".
    return wd::testsupport::reply(200, R"({"choices":[{"message":{"content":"  ","reasoning_content":" thought \n"}}]})");
  });
  server.route("/api/chat", [](const auto&) { return wd::testsupport::reply(200, R"({"message":{"content":"  ok\n"},"done":true})"); });
  server.route("/v1/models", [](const auto&) { return wd::testsupport::reply(200, R"({"data":[{"id":"gpt-4o"},{"id":"tts-1"}]})"); });
  server.route("/api/tags", [](const auto&) { return wd::testsupport::reply(200, R"({"models":[{"name":"qwen2.5:7b"}]})"); });

  // The base address ends in a slash while the routes have single slashes, so the client must join
  // the two without doubling it.
  ad::EnvMap openai{{"AGENTDESK_CHAT_PROVIDER", "open_ai"}, {"OPENAI_BASE_URL", server.url("/v1/")}, {"OPENAI_API_KEY", kKey},
                    {"OPENAI_MODEL", "gpt-4o"}};
  ad::EnvMap local{{"AGENTDESK_CHAT_PROVIDER", "ollama"}, {"OLLAMA_MODE", "local"}, {"OLLAMA_LOCAL_URL", server.url()},
                   {"OLLAMA_LOCAL_MODEL", "qwen2.5:7b"}, {"OLLAMA_API_KEY", ""}};
  EXPECT_EQ(ad::chat_once(openai, "sys", "user").value_or("?"), "thought");
  EXPECT_EQ(ad::chat_once(local, "sys", "user").value_or("?"), "ok");
  // The first recorded request belongs to the hosted chat_once call above; another request made
  // before it would shift this index.
  auto sent = wd::json::Json::parse(server.requests().at(0).body);
  EXPECT_EQ(sent["stream"], false);
  EXPECT_FALSE(sent.contains("tools"));
  ASSERT_EQ(sent["messages"].size(), 2u);
  EXPECT_EQ(sent["messages"][0]["role"], "system");

  // Names come back in the server's order and unfiltered: tts-1 is listed although it is not a
  // chat model by its name.
  EXPECT_EQ(ad::list_models(openai).value_or(std::vector<std::string>{}), (std::vector<std::string>{"gpt-4o", "tts-1"}));
  EXPECT_EQ(ad::list_models(local).value_or(std::vector<std::string>{}), (std::vector<std::string>{"qwen2.5:7b"}));
  // Reads the latest request, which is the local model listing just above; keep the two together.
  EXPECT_FALSE(server.requests().back().header("Authorization"));  // no local key, no header

  // Routing the same path again replaces the earlier answer, so the same settings now meet a
  // refusal.
  server.route("/v1/models", [](const auto&) { return wd::testsupport::reply(403, "forbidden"); });
  auto refused = ad::list_models(openai);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("HTTP 403"), std::string::npos);
  // No route exists under this base, so the server's own 404 is what must reach the error text.
  auto once = ad::chat_once(ad::EnvMap{{"AGENTDESK_CHAT_PROVIDER", "groq"}, {"GROQ_BASE_URL", server.url("/none")}}, "s", "u");
  ASSERT_FALSE(once);
  EXPECT_TRUE(once.error().starts_with("http: HTTP 404")) << once.error();
}

// Trims one list twice, the second time starting from what the first left, so the order of the two
// budgets matters. Shortening is expected before whole messages are dropped.
TEST(ChatBudget, TrimmingKeepsSystemAndNewestUser) {
  auto msg = [](ad::MessageRole r, std::size_t n, char fill) { return ad::ChatMessage{r, std::string(n, fill), {}, {}, {}}; };
  std::vector<ad::ChatMessage> list = {msg(ad::MessageRole::system, 400, 's'),
                                       msg(ad::MessageRole::user, 4000, 'a'),
                                       msg(ad::MessageRole::assistant, 40, 'b'),
                                       msg(ad::MessageRole::tool, 40, 'c'),
                                       msg(ad::MessageRole::user, 400, 'd')};
  // Makes message 3 the result of message 2's call. The two have to be dropped together, since a
  // result without its call would be left dangling.
  list[2].tool_calls = {{"call_1", "ls", "{}"}};
  // A token is counted per 4 characters, plus 8 for the message: 400 / 4 + 8 = 108. By the same
  // sum the 4000-character message is 1008, over the budget of 600 on its own.
  EXPECT_EQ(ad::estimate_tokens(list[4]), 400u / 4 + 8);
  ad::trim_history_to_budget(list, 600);
  EXPECT_LE(ad::estimate_tokens(list), 600u);
  EXPECT_EQ(list.size(), 5u);  // halving the longest content was enough
  EXPECT_LT(list[1].content.size(), 2100u);
  EXPECT_NE(list[1].content.find("[truncated to fit context]"), std::string::npos);

  // The system message and the newest user message started at 108 each, 216 together, so dropping
  // the others is not enough for 150 and text must be shortened as well. That is why only the
  // first character of the user message is checked below.
  ad::trim_history_to_budget(list, 150);
  EXPECT_LE(ad::estimate_tokens(list), 150u);
  // The old user message went first, then the call together with its result.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].role, ad::MessageRole::system);
  EXPECT_EQ(list[1].content[0], 'd');

  std::vector<ad::ChatMessage> small = {msg(ad::MessageRole::system, 10, 's'), msg(ad::MessageRole::user, 10, 'u')};
  // A retry gets three quarters of the budget: 32768 becomes 24576. For 2500 that would be 1875,
  // so the next line shows the floor of 2048.
  EXPECT_EQ(ad::shrink_history_for_retry(small, 32768, "prompt too long"), 24576u);
  EXPECT_EQ(ad::shrink_history_for_retry(small, 2500, ""), 2048u);
  // The mixed capitals check that the wording is matched without regard to letter case.
  EXPECT_TRUE(ad::is_context_overflow("Error: This model's Maximum Context length is 8192"));
  EXPECT_FALSE(ad::is_context_overflow("rate limited"));
  // The limit counts characters, not bytes: two characters keep "h" and the whole two-byte letter
  // after it, where a cut at two bytes would split that letter. The ellipsis and the marker come
  // on top of the limit.
  EXPECT_EQ(ad::truncate_to_fit("h\xC3\xA9llo", 2), "h\xC3\xA9\xE2\x80\xA6[truncated to fit context]");
  // Text exactly as long as the limit is returned unchanged, without a marker.
  EXPECT_EQ(ad::truncate_to_fit("short", 5), "short");
}
