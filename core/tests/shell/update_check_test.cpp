/*
 * Tests the update check from the request body and the reply reader up to whole requests against a
 * loopback service. The fake service gives the replies queued with set_replies and records what it
 * receives, so a test queues an answer, runs the check and then looks at the request. A check ends
 * in a variant: a parsed reply or an error text. The last two tests run it as a job, because there
 * it has to be ended by its time-out or by cancelling.
 */
#include "shell/update_check.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/jobs.hpp"

#include "fake_maker.hpp"
#include "support/wait.hpp"

namespace wd::shell {
namespace {

TEST(UpdateRequest, ExactBody) {
  MakerSettings s;
  s.app_id = "3f6c2a1e-8d4b-4c7a-9e21-5b0d7f4a6c13";
  // The body is compared as text, so the order of the fields counts. The test sets app_id alone;
  // platform and version are filled in without it.
  EXPECT_EQ(update_request_body(update_request_fields(s)),
            R"({"app_id":"3f6c2a1e-8d4b-4c7a-9e21-5b0d7f4a6c13","platform":"windows","current_version":"4.0.2"})");
}

TEST(UpdateReply, ReaderStrictness) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Unknown keys are ignored and an empty object is enough, but a repeated key is refused. latest
  // is another name for latest_version, so giving both counts as a repeat. null is accepted for
  // message but not for the boolean update_available.
  const Case cases[] = {
      {"{}", true},
      {R"({"update_available":true,"latest":"5.0"})", true},
      {R"({"latest":"5.0","latest_version":"5.1"})", false},
      {R"({"update_available":null})", false},
      {R"({"rate_limited":"yes"})", false},
      {R"({"message":"a","message":"b"})", false},
      {R"({"message":null,"other":[1]})", true},
      {"not json", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tool_update_check(c.body).has_value(), c.ok) << c.body;
  auto latest = parse_tool_update_check(R"({"latest":"5.0"})");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest_version_text(*latest), "5.0");
}

TEST(UpdateReply, Accessors) {
  ToolUpdateCheck r;
  EXPECT_FALSE(latest_version_text(r));
  // version is used only while latest_version is absent.
  r.version = "4.1";
  EXPECT_EQ(latest_version_text(r), "4.1");
  r.latest_version = "";
  EXPECT_FALSE(latest_version_text(r));  // present but empty: no fall-back
  r.latest_version = "4.2";
  EXPECT_EQ(latest_version_text(r), "4.2");
  EXPECT_FALSE(download_page_link(r));
  // An empty link counts as no link.
  r.download_page_url = "";
  EXPECT_FALSE(download_page_link(r));
  r.download_page_url = "https://example.com/dl";
  EXPECT_EQ(download_page_link(r), "https://example.com/dl");
}

TEST(UpdateCheck, AgainstALoopbackService) {
  testing::FakeMaker maker;
  MakerSettings s;
  s.base_url = maker.base_url();
  s.app_id = "id-1";

  maker.set_replies({{200, "OK", R"({"update_available":true,"latest_version":"5.0","download_page_url":"https://x/dl"})"}});
  auto ok = check_tool_update(s);
  ASSERT_TRUE(std::holds_alternative<ToolUpdateCheck>(ok));
  EXPECT_TRUE(std::get<ToolUpdateCheck>(ok).update_available);
  auto reqs = maker.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/my/tool-updates/check");
  EXPECT_EQ(reqs[0].body, R"({"app_id":"id-1","platform":"windows","current_version":"4.0.2"})");
  EXPECT_NE(reqs[0].headers.find("Content-Type: application/json"), std::string::npos);

  // For a failed status the error text joins the code, the reason and the body, which need not be
  // JSON.
  maker.set_replies({{503, "Service Unavailable", "busy"}});
  auto down = check_tool_update(s);
  ASSERT_TRUE(std::holds_alternative<std::string>(down));
  EXPECT_EQ(std::get<std::string>(down), "HTTP 503 Service Unavailable: busy");

  maker.set_replies({{200, "OK", "<html>"}});
  EXPECT_TRUE(std::holds_alternative<std::string>(check_tool_update(s)));

  // Being rate limited is a normal reply, not an error, so a caller has to look at the flag
  // itself; update_available can be true beside it.
  maker.set_replies({{200, "OK", R"({"rate_limited":true,"update_available":true})"}});
  auto limited = check_tool_update(s);
  ASSERT_TRUE(std::holds_alternative<ToolUpdateCheck>(limited));
  EXPECT_TRUE(std::get<ToolUpdateCheck>(limited).rate_limited);
}

TEST(UpdateCheck, NoAddressAndUnreachable) {
  MakerSettings none;
  EXPECT_TRUE(std::holds_alternative<std::string>(check_tool_update(none)));
  MakerSettings closed;
  // Nothing normally listens on port 1, so the connection is refused without a wait.
  closed.base_url = "http://127.0.0.1:1";
  EXPECT_TRUE(std::holds_alternative<std::string>(check_tool_update(closed)));
}

TEST(UpdateCheck, OnlyWebAddressesOpen) {
  for (const char* good : {"https://example.com/x", "http://a", "HTTPS://A.B"}) EXPECT_TRUE(is_web_address(good)) << good;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "", "https://", "/tmp/x", "ftp://a"})
    EXPECT_FALSE(is_web_address(bad)) << bad;
}

}  // namespace
}  // namespace wd::shell

namespace wd::shell {
namespace {

TEST(UpdateCheck, SlowServiceTimesOut) {
  testing::FakeMaker maker;
  maker.set_replies({{200, "OK", "{}", std::chrono::milliseconds(600000)}});
  MakerSettings s;
  s.base_url = maker.base_url();
  s.request_timeout = std::chrono::milliseconds(300);
  // The wait's guard ends long before the ten minutes the service holds its answer: only the
  // time-out can end the check in time.
  jobs::JobRunner runner;
  // The settings are copied into the job, which runs apart from this function.
  auto job = runner.start("check", [s](jobs::JobContext&) { return check_tool_update(s); });
  ASSERT_TRUE(testsupport::wait_until([&] { return job.finished(); }));
  auto out = job.take();
  // Two layers lie around the variant: the optional from take() and the job's own result. Both are
  // checked before ** reaches the value.
  ASSERT_TRUE(out && *out);
  EXPECT_TRUE(std::holds_alternative<std::string>(**out));
}

// The app closing ends a request still waiting on a slow service, long before its time-out.
TEST(UpdateCheck, CancelEndsAWaitingRequest) {
  testing::FakeMaker maker;
  maker.set_replies({{200, "OK", "{}", std::chrono::milliseconds(300000)}});
  MakerSettings s;
  s.base_url = maker.base_url();
  s.request_timeout = std::chrono::milliseconds(600000);
  jobs::JobRunner runner;
  // Handing over the job's cancel flag is what lets shutdown() reach the waiting request. The
  // time-out of ten minutes is longer than the five minutes of the answer, so neither can end the
  // test early.
  auto job = runner.start("check", [s](jobs::JobContext& ctx) { return check_tool_update(s, &ctx.cancel_flag()); });
  // The request waits on the maker's slow answer (a hang guard only).
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       maker.requests().empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Without a request at the service, the closing would test a check that had not begun to wait.
  ASSERT_FALSE(maker.requests().empty());
  // The closing is waited for with the wait's guard, long before the five minutes of the answer.
  jobs::JobRunner closer;
  // The closing runs on a second runner so that, should shutdown() hang, this thread can still
  // give up waiting and report it.
  auto closing = closer.start("close", [&](jobs::JobContext&) {
    runner.shutdown();
    return 0;
  });
  ASSERT_TRUE(testsupport::wait_until([&] { return closing.finished(); }));
  auto out = job.take();
  ASSERT_TRUE(out && *out);
  // A cancelled check still hands back a result, as an error text.
  EXPECT_TRUE(std::holds_alternative<std::string>(**out));
}

}  // namespace
}  // namespace wd::shell
