// WebSocket sessions against the loopback server: connect, exchange, close, lose the server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api_bench/url_bar.hpp"
#include "api_bench/ws_session.hpp"
#include "support/loopback_server.hpp"

namespace wd::api_bench {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackServer;
using testsupport::WsMessage;
using testsupport::WsPeer;
using testsupport::WsRoute;

// Waits until the session's record satisfies `pred`.
template <class Pred>
bool wait_state(const WsSession& s, Pred pred, std::chrono::milliseconds limit = 60s) {
  // The record is polled every 5 ms, so `pred` should test something that lasts: a state that
  // comes and goes between two polls is missed. Running out of time returns false, which fails the
  // caller's assertion instead of hanging the test. The steady clock keeps the limit independent
  // of changes to the system time.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred(ws_snapshot(s))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Also true for a session that was never connected, and straight after ws_disconnect during a
// handshake. Tests that wait for it right after ws_connect rely on that call having marked the
// session as connecting before it returns.
bool idle(const WsState& s) { return !s.connected && !s.connecting; }

// Keeps the log's order, so index 0 is the oldest entry and back() the newest.
std::vector<std::string> texts(const WsState& s) {
  std::vector<std::string> out;
  for (const auto& e : s.log) out.push_back(e.text);
  return out;
}

// The member order matters. Members are destroyed in reverse, so the runner goes first, while the
// counter its callback increments and the server its jobs talk to still exist. Keep `runner` last.
class WsSessionTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  // Atomic because the runner's callback can increment it from another thread while the test reads
  // it.
  std::atomic<int> repaints{0};
  jobs::JobRunner runner{[this] { ++repaints; }};
  void SetUp() override {
    // On opening, the server speaks first: a binary message of 3 bytes, an empty one, then a ping.
    // The two messages become the log entries `<binary 3B>` and `<binary 0B>`; the ping leaves
    // none.
    server.websocket("/echo", WsRoute{.on_open = [](WsPeer& p) {
                                        p.send_binary("abc");
                                        p.send_binary("");
                                        p.ping("pp");
                                      },
                                      .on_message = [](WsPeer& p, const WsMessage& m) {
                                        // Two texts are orders to the server: one closes the
                                        // connection properly, the other just drops it. Other text
                                        // comes back with an `echo:` prefix, and binary messages
                                        // get no answer.
                                        if (m.data == "close me") p.close();
                                        else if (m.data == "drop me") p.drop();
                                        else if (!m.binary) p.send_text("echo:" + m.data);
                                      }});
  }
};

// While the panel is hidden the session's messages fill the record without asking for frames;
// shown again, each event asks for one.
TEST_F(WsSessionTest, AHiddenPanelsMessagesDoNotWakeTheWindow) {
  WsSession s;
  ws_connect(runner, s, server.ws_url("/echo"), {});
  auto has = [](const std::string& text) {
    return [text](const WsState& st) {
      for (const auto& e : st.log)
        if (e.text == text) return true;
      return false;
    };
  };
  // This is the last opening message that makes a log entry. Waiting for it keeps the greeting's
  // entries from arriving after `before` is read and being counted against the hidden panel.
  ASSERT_TRUE(wait_state(s, has("<binary 0B>")));
  ws_set_window_wakes(s, false);
  const int before = repaints.load();
  for (const char* text : {"one", "two", "three"}) ws_send(s, text);
  // Messages keep their order on a connection, so once the third echo is logged the earlier ones
  // are too, and the count below covers the whole exchange.
  ASSERT_TRUE(wait_state(s, has("echo:three")));
  EXPECT_EQ(repaints.load(), before) << "messages of a hidden panel woke the window";
  ws_set_window_wakes(s, true);
  ws_send(s, "shown");
  ASSERT_TRUE(wait_state(s, has("echo:shown")));
  EXPECT_GT(repaints.load(), before);
  ws_disconnect(s);
  ASSERT_TRUE(wait_state(s, idle));
}

TEST_F(WsSessionTest, ConnectExchangeAndDisconnect) {
  WsSession s;
  ws_connect(runner, s, server.ws_url("/echo"), {{"X-A", "1"}, {"  ", "skipped"}, {" X-Pad ", " kept "}, {"x-a", "2"}});
  // Queued while connecting: goes out after "Connected".
  ws_send(s, "hello");
  // Six entries are expected: Connecting, Connected, the two binary messages, the sent `hello` and
  // its echo.
  ASSERT_TRUE(wait_state(s, [](const WsState& st) { return st.log.size() >= 6; }));
  auto st = ws_snapshot(s);
  EXPECT_TRUE(st.connected);
  EXPECT_FALSE(st.connecting);
  EXPECT_EQ(st.url, server.ws_url("/echo"));
  // Server-first messages and our send may interleave; check each appears in its kind.
  auto log = texts(st);
  EXPECT_EQ(log.at(0), "Connecting to " + server.ws_url("/echo") + "\xE2\x80\xA6");
  EXPECT_EQ(log.at(1), "Connected");
  auto has = [&](WsLogKind kind, const std::string& text) {
    for (const auto& e : st.log)
      if (e.kind == kind && e.text == text) return true;
    return false;
  };
  EXPECT_TRUE(has(WsLogKind::Received, "<binary 3B>"));
  EXPECT_TRUE(has(WsLogKind::Received, "<binary 0B>"));
  EXPECT_TRUE(has(WsLogKind::Sent, "hello"));
  EXPECT_TRUE(has(WsLogKind::Received, "echo:hello"));
  EXPECT_GT(st.log.at(1).ms, 1600000000000u);
  // The ping was answered with its payload and left no entry.
  ASSERT_TRUE(server.wait_for_ws_messages(2));
  // The two messages waited for are `hello` and the pong. They may come in either order, so the
  // pong is searched for rather than indexed; the server records it as a text message with a
  // `pong:` prefix.
  auto received = server.ws_received();
  EXPECT_NE(std::find(received.begin(), received.end(), WsMessage{false, "pong:pp"}), received.end());
  // Handshake headers: blank names skipped, names trimmed, values kept, a name given twice sent twice.
  auto hs = server.requests().at(0);
  // `X-A` and `x-a` are one name to HTTP, so both values are found under it, in the order they
  // were given.
  EXPECT_EQ(hs.header_all("x-a"), (std::vector<std::string>{"1", "2"}));
  // (The server's parser strips the blanks around a value, so only the trimmed name is seen here.)
  EXPECT_EQ(hs.header("x-pad"), "kept");
  EXPECT_GT(repaints.load(), 3);

  ws_disconnect(s);
  EXPECT_FALSE(ws_snapshot(s).connecting);
  ASSERT_TRUE(wait_state(s, idle));
  // An end the user asked for is logged as the last entry but is not an error, so `last_error`
  // stays unset.
  EXPECT_EQ(texts(ws_snapshot(s)).back(), "Disconnected");
  EXPECT_FALSE(ws_snapshot(s).last_error);
  // After the end, sends are dropped silently.
  auto size = ws_snapshot(s).log.size();
  ws_send(s, "late");
  runner.wait_idle();  // the session's job has ended: nothing can take the send any more
  EXPECT_EQ(ws_snapshot(s).log.size(), size);
}

// A pasted wscat command connects as Copy wscat lists it: the query rows it was split into go
// out in the handshake's target, and each -s and -H reaches the server.
TEST_F(WsSessionTest, ConnectSendsThePastedCommandsQueryAndRepeatedHeaders) {
  RequestItem request = new_request_item("ws");
  const std::string command = "wscat -c \"" + server.ws_url("/echo") +
                              "?token=x%20y&n=2\" -H \"X-A: one\" -H \"X-A: two\" -s chat -s superchat";
  ASSERT_EQ(apply_pasted_command(request, command), CommandKind::Wscat);
  ASSERT_EQ(request.query.size(), 2u) << "the query is kept in rows";
  WebSocketTarget target = websocket_target(request, {});
  WsSession s;
  ws_connect(runner, s, target.url, target.headers);
  ASSERT_TRUE(wait_state(s, [](const WsState& st) { return st.connected; }));
  auto hs = server.requests().at(0);
  EXPECT_EQ(hs.path(), "/echo");
  // The pasted `x%20y` is decoded when the query is split into rows and encoded again for the
  // target, where the blank becomes `+`. So `token=x%20y&n=2` arrives as `token=x+y&n=2`.
  EXPECT_EQ(hs.query(), "token=x+y&n=2");
  EXPECT_EQ(hs.header_all("x-a"), (std::vector<std::string>{"one", "two"}));
  // Joining the values lets the check pass whether the protocols arrive as two headers or as one
  // list in a single header.
  std::string protocols;
  for (const auto& v : hs.header_all("sec-websocket-protocol")) protocols += v + ";";
  EXPECT_NE(protocols.find("chat"), std::string::npos) << protocols;
  EXPECT_NE(protocols.find("superchat"), std::string::npos) << protocols;
  ws_disconnect(s);
  ASSERT_TRUE(wait_state(s, idle));
}

TEST_F(WsSessionTest, TheServerEndsTheSession) {
  struct Case {
    const char* message;
    const char* last_entry;
  };
  // A proper close and a lost connection get different last entries, but neither counts as an
  // error. Each case has its own session on the same server.
  for (auto c : {Case{"close me", "Server closed"}, Case{"drop me", "Stream ended"}}) {
    SCOPED_TRACE(c.message);
    WsSession s;
    ws_connect(runner, s, server.ws_url("/echo"), {});
    ASSERT_TRUE(wait_state(s, [](const WsState& st) { return st.connected; }));
    ws_send(s, c.message);
    ASSERT_TRUE(wait_state(s, idle));
    // The session's job has ended, so a stray "Disconnected" would be in the log by now.
    runner.wait_idle();
    auto st = ws_snapshot(s);
    EXPECT_EQ(texts(st).back(), c.last_entry);
    EXPECT_FALSE(st.last_error);
  }
}

TEST_F(WsSessionTest, SlowHandshakeAndOversizedMessageEndTheSessionWithAnError) {
  server.websocket("/slow", WsRoute{.handshake_delay = 1500ms});
  server.websocket("/big", WsRoute{.on_open = [](WsPeer& p) { p.send_text(std::string(4096, 'x')); }});
  WsConnectOptions quick;
  quick.connect_timeout = 200ms;
  WsSession slow;
  ws_connect(runner, slow, server.ws_url("/slow"), {}, quick);
  // The limit lies between the 200 ms timeout and the server's 1500 ms delay. Going idle within
  // 1000 ms can therefore only come from the timeout, not from the handshake finishing.
  ASSERT_TRUE(wait_state(slow, idle, 1000ms));
  auto st = ws_snapshot(slow);
  ASSERT_TRUE(st.last_error);
  EXPECT_NE(st.last_error->find("timed out"), std::string::npos) << *st.last_error;

  WsConnectOptions small;
  small.max_message_bytes = 1024;
  WsSession big;
  ws_connect(runner, big, server.ws_url("/big"), {}, small);
  // Waits for the error rather than for `connected`: the 4096-byte message is sent on opening and
  // breaks the 1024-byte limit at once, so the connected state may pass between two polls.
  ASSERT_TRUE(wait_state(big, [](const WsState& s) { return s.last_error.has_value(); }));
  EXPECT_NE(ws_snapshot(big).last_error->find("message larger than"), std::string::npos);
  EXPECT_TRUE(wait_state(big, idle));
}

TEST_F(WsSessionTest, ConnectFailures) {
  struct Case {
    std::string url;
    WsHeaders headers;
    std::string error;  // empty: only the prefix is checked
  };
  // The first two rows fail on a header value and a header name, the next two on the URL: an HTTP
  // one, then one with a leading blank, which is not trimmed away. The last points at a port that
  // is not the test server's. None may reach the server, hence the zero connections checked at the
  // end.
  std::vector<Case> cases = {
      {server.ws_url("/echo"), {{"X-Bad", "a\nb"}}, "failed to parse header value"},
      {server.ws_url("/echo"), {{"a b", "1"}}, "invalid HTTP header name"},
      {server.url("/echo"), {}, ""},
      {" " + server.ws_url("/echo"), {}, ""},
      {"ws://127.0.0.1:1/x", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    WsSession s;
    ws_connect(runner, s, c.url, c.headers);
    ASSERT_TRUE(wait_state(s, idle));
    auto st = ws_snapshot(s);
    // One entry for the attempt and one for its failure. The rfind with position 0 below is a
    // starts-with test.
    ASSERT_EQ(st.log.size(), 2u);
    EXPECT_EQ(st.log[1].text.rfind("Connect failed: ", 0), 0u);
    ASSERT_TRUE(st.last_error);
    // `last_error` holds the bare reason; only the log entry carries the prefix.
    EXPECT_EQ("Connect failed: " + *st.last_error, st.log[1].text);
    if (!c.error.empty()) {
      EXPECT_EQ(*st.last_error, c.error);
    }
  }
  // The header checks happen before any traffic.
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(WsSessionTest, ConnectWhileActiveChangesNothing) {
  WsSession s;
  ws_connect(runner, s, server.ws_url("/echo"), {});
  ASSERT_TRUE(wait_state(s, [](const WsState& st) { return st.connected; }));
  auto before = ws_snapshot(s).log.size();
  // The session is still open, so this call must be ignored: the URL stays that of `/echo`, and
  // the server has counted a single connection by the end.
  ws_connect(runner, s, server.ws_url("/other"), {});
  EXPECT_EQ(ws_snapshot(s).url, server.ws_url("/echo"));
  // Not an equality, because the server's opening messages may still be arriving between the two
  // readings.
  EXPECT_GE(ws_snapshot(s).log.size(), before);
  ws_disconnect(s);
  ASSERT_TRUE(wait_state(s, idle));
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(WsSessionTest, AStaleSessionNeverWritesIntoANewerOne) {
  server.websocket("/slow", WsRoute{.handshake_delay = 400ms});
  WsSession s;
  ws_connect(runner, s, server.ws_url("/slow"), {});
  // Makes sure the first handshake has reached the server before it is abandoned; otherwise the
  // first job might not be waiting on it when the second connect starts.
  ASSERT_TRUE(server.wait_for_requests(1));
  ws_disconnect(s);  // reads idle at once, while the first handshake is still pending
  EXPECT_FALSE(ws_is_active(s));
  // The same session object is used again, so for a while two jobs belong to it: the abandoned
  // one, held up by the 400 ms handshake, and the new one.
  ws_connect(runner, s, server.ws_url("/echo"), {});
  ASSERT_TRUE(wait_state(s, [](const WsState& st) { return st.connected; }));
  // The first session's job ends once its slow handshake is through; only the live one is left.
  for (const auto until = std::chrono::steady_clock::now() + 60s;
       runner.running() > 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  // Proves that the loop ended because the old job finished, not because its 60 s ran out. Only
  // then do the counts below show that the old job wrote nothing.
  ASSERT_EQ(runner.running(), 1u);
  auto log = texts(ws_snapshot(s));
  // The new connection starts the log afresh: the entry for `/slow` is gone. Had the old job
  // written here, there would be a second `Connected` or a `Disconnected`.
  EXPECT_EQ(log.at(0), "Connecting to " + server.ws_url("/echo") + "\xE2\x80\xA6");
  EXPECT_EQ(std::count(log.begin(), log.end(), "Connected"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Disconnected"), 0);
  EXPECT_TRUE(ws_is_connected(s));
  ws_disconnect(s);
  ASSERT_TRUE(wait_state(s, idle));
}

TEST_F(WsSessionTest, DisconnectDuringTheHandshakeClosesOnceOpen) {
  server.websocket("/slow", WsRoute{.handshake_delay = 200ms});
  WsSession s;
  ws_connect(runner, s, server.ws_url("/slow"), {});
  ws_disconnect(s);
  // Disconnecting twice must not log twice, which the exact comparison of three entries below
  // checks.
  ws_disconnect(s);
  EXPECT_FALSE(ws_is_active(s));
  // The session already reads idle while its handshake is pending, so waiting for `idle` would
  // return too early. The log's length shows when the job has really gone through opening and
  // closing.
  ASSERT_TRUE(wait_state(s, [](const WsState& st) { return st.log.size() >= 3; }));
  auto log = texts(ws_snapshot(s));
  // The first entry is compared with itself, so this checks the other two and that nothing follows
  // them.
  EXPECT_EQ(log, (std::vector<std::string>{log.at(0), "Connected", "Disconnected"}));
}

TEST(WsSessionTls, CertificatesAreValidated) {
  LoopbackServer tls({.tls = true});
  tls.websocket("/echo", WsRoute{.on_message = [](WsPeer& p, const WsMessage& m) { p.send_text(m.data); }});
  jobs::JobRunner runner;
  WsSession s;
  // Without the server's certificate as an extra CA the handshake must fail; the second session
  // differs by just that option and connects.
  ws_connect(runner, s, tls.ws_url("/echo"), {});
  ASSERT_TRUE(wait_state(s, idle));
  EXPECT_EQ(texts(ws_snapshot(s)).at(1).rfind("Connect failed: ", 0), 0u);

  WsSession trusted;
  ws_connect(runner, trusted, tls.ws_url("/echo"), {}, {.extra_ca_file = tls.certificate_file()});
  ws_send(trusted, "secure");
  // Four entries: Connecting, Connected, the sent text and its echo. This route sends nothing on
  // opening, so unlike with the fixture's `/echo` the positions are fixed.
  ASSERT_TRUE(wait_state(trusted, [](const WsState& st) { return st.log.size() >= 4; })) << texts(ws_snapshot(trusted)).back();
  auto log = texts(ws_snapshot(trusted));
  EXPECT_EQ(log.at(2), "secure");
  EXPECT_EQ(log.at(3), "secure");
  ws_disconnect(trusted);
  ASSERT_TRUE(wait_state(trusted, idle));
}

TEST(WsLog, KeepsTheNewestFiveHundred) {
  std::deque<WsLogEntry> log;
  // Pushing 1 to 501 goes one past the limit, so only the oldest entry, `1`, is dropped and `2`
  // moves to the front.
  for (int i = 1; i <= 501; ++i) ws_log_push(log, WsLogKind::Received, std::to_string(i));
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().text, "2");
  EXPECT_EQ(log.back().text, "501");
}

TEST(WsSend, WithoutASessionNothingHappens) {
  WsSession s;
  // A send is queued only once a connect has begun. Here it is dropped, and neither call leaves a
  // log entry.
  ws_send(s, "nobody");
  ws_disconnect(s);
  EXPECT_TRUE(ws_snapshot(s).log.empty());
  EXPECT_FALSE(ws_is_active(s));
}

}  // namespace
}  // namespace wd::api_bench
