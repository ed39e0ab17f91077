// The send job and the WebSocket session as jobs of the runner: results, Stop, and the runner's
// shutdown ending them at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api_bench/runtime.hpp"
#include "raw_server.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

namespace wd::api_bench {
namespace send_job_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_raw::RawConnection;
using testing_raw::RawServer;

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 60s) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

std::int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A 64 MiB body written 4 KiB every 20 ms: about five minutes when nobody stops it.
constexpr std::uint64_t kTrickleBody = std::uint64_t{64} << 20;
void trickle(RawConnection& c) {
  if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(kTrickleBody) + "\r\n\r\n"))
    return;
  std::string piece(4096, 'x');
  for (std::uint64_t left = kTrickleBody; left > 0; left -= piece.size()) {
    if (!c.write(piece)) return;
    std::this_thread::sleep_for(20ms);
  }
}

ResolvedRequest get(std::string url) {
  ResolvedRequest r;
  r.url = std::move(url);
  return r;
}

TEST(SendJob, DeliversItsResponseOnce) {
  testsupport::LoopbackServer server;
  server.route("/ok", [](const testsupport::RecordedRequest&) { return testsupport::reply(200, "fine"); });
  std::atomic<int> wakes{0};
  jobs::JobRunner runner([&] { ++wakes; });
  auto slot = make_send_slot(std::string("req_a"), "GET", server.url("/ok"));
  start_send_job(runner, *slot, get(server.url("/ok")));
  EXPECT_FALSE(slot->response);
  ASSERT_TRUE(wait_until([&] { return slot->job.finished(); }));
  EXPECT_GT(wakes.load(), 0);  // its end asked for a frame
  ASSERT_TRUE(poll_send(*slot));
  ASSERT_TRUE(slot->response);
  EXPECT_EQ(slot->response->body_text(), "fine");
  EXPECT_FALSE(poll_send(*slot));

  // A failing preparation (an encrypt rule) ends the send without traffic.
  auto failing = make_send_slot(std::nullopt, "GET", server.url("/ok"));
  start_send_job(runner, *failing, get(server.url("/ok")),
                 [](ResolvedRequest&) -> Result<void> { return fail("no key"); });
  ASSERT_TRUE(wait_until([&] { return poll_send(*failing); }));
  EXPECT_EQ(failing->response->error, "no key");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SendJob, StopEndsTheTransferAtOnce) {
  struct Case {
    const char* what;
    bool trickle_body;  // else: the server says nothing for seconds
  };
  for (auto c : {Case{"while the body trickles in", true}, Case{"while the server is silent", false}}) {
    SCOPED_TRACE(c.what);
    RawServer server(c.trickle_body ? RawServer::Writer(trickle) : RawServer::Writer([](RawConnection& conn) {
      (void)wd::testsupport::wait_until([&] { return conn.client_closed(); });
    }));
    jobs::JobRunner runner;
    SendSlot slot;
    start_send_job(runner, slot, get(server.url("/slow")));
    // The exchange is under way: the server has the request, and the trickle has begun.
    ASSERT_TRUE(wait_until([&] { return server.heads() == 1 && (!c.trickle_body || server.sent() > 4096); }));
    ASSERT_TRUE(slot.job.running());
    auto stopped_at = Clock::now();
    stop_send(slot);
    ASSERT_TRUE(slot.response);
    EXPECT_EQ(slot.response->error, kStoppedError);

    ASSERT_TRUE(wait_until([&] { return slot.job.finished(); }, 3s));
    // Well inside the five seconds the silent server waits, and the minutes the body would take.
    EXPECT_LT(ms_since(stopped_at), 2500);
    auto result = slot.job.take();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->error, kStoppedError);
    EXPECT_EQ((*result)->lines().back().text, kStoppedError);

    // The server sees the connection closed long before its answer was complete.
    ASSERT_TRUE(server.wait_done(3s));
    EXPECT_LT(ms_since(stopped_at), 2500);
    EXPECT_TRUE(server.saw_client_close());
    if (c.trickle_body) {
      EXPECT_GT(server.sent(), 4096u);
      EXPECT_LT(server.sent(), kTrickleBody / 8);
    }
  }
}

TEST(SendJob, StoppedBeforeItRunsSendsNothing) {
  testsupport::LoopbackServer server;
  server.route("/ok", [](const testsupport::RecordedRequest&) { return testsupport::reply(200, "fine"); });
  jobs::JobRunner runner;
  SendSlot slot;
  std::atomic<bool> stopped{false};
  start_send_job(runner, slot, get(server.url("/ok")), [&stopped](ResolvedRequest&) -> Result<void> {
    // The job stays in its preparation until the test has stopped it.
    wait_until([&] { return stopped.load(); });
    return {};
  });
  stop_send(slot);  // while the job prepares: the exchange then never starts
  stopped = true;
  runner.wait_idle();
  EXPECT_FALSE(poll_send(slot));  // the slot keeps its "Stopped"
  EXPECT_EQ(slot.response->error, kStoppedError);
  EXPECT_TRUE(server.requests().empty());
}

TEST(SendJob, TheRunnerShutdownEndsARunningSend) {
  RawServer server(trickle);
  auto runner = std::make_unique<jobs::JobRunner>();
  SendSlot slot;
  start_send_job(*runner, slot, get(server.url("/big")));
  ASSERT_TRUE(wait_until([&] { return server.sent() > 4096; }));  // the body is coming in
  auto start = Clock::now();
  runner->shutdown();
  // Far below the time the trickled body needs, with room for a loaded machine.
  EXPECT_LT(ms_since(start), 2500);
  EXPECT_TRUE(slot.job.finished());
  ASSERT_TRUE(server.wait_done(2s));
  EXPECT_TRUE(server.saw_client_close());
  // Once closing, a new send ends at once without traffic.
  start_send_job(*runner, slot, get(server.url("/big")));
  EXPECT_TRUE(slot.job.finished());
}

TEST(WsSessionJob, TheRunnerShutdownClosesTheSocket) {
  testsupport::LoopbackServer server;
  server.websocket("/quiet", testsupport::WsRoute{.on_open = [](testsupport::WsPeer&) {}});
  auto runner = std::make_unique<jobs::JobRunner>();
  WsSession s;
  ws_connect(*runner, s, server.ws_url("/quiet"), {});
  ASSERT_TRUE(wait_until([&] { return ws_is_connected(s); }));
  // The session blocks in a read; shutting the runner down must still end it promptly.
  auto start = Clock::now();
  runner->shutdown();
  // Far below the time the trickled body needs, with room for a loaded machine.
  EXPECT_LT(ms_since(start), 2500);
  EXPECT_TRUE(s.job.finished());
  auto st = ws_snapshot(s);
  EXPECT_FALSE(st.connected);
  EXPECT_EQ(st.log.back().text, "Disconnected");
  // No new session once the runner closes.
  ws_disconnect(s);
  ws_connect(*runner, s, server.ws_url("/quiet"), {});
  EXPECT_FALSE(ws_is_active(s));
}

}  // namespace send_job_test
}  // namespace wd::api_bench
