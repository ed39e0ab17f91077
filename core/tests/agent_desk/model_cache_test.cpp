// The model list book against the scripted loopback server: answers merged in the user's order,
// the slow mark after two seconds, failures, and answers of replaced fetches dropped.
#include "agent_desk/model_cache.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent_desk/endpoint.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

namespace ad = wd::agent_desk;
using Names = std::vector<std::string>;

namespace {

// The base and key variable names come from the library's own helpers, so the environment matches
// what the fetch looks up for this provider.
ad::EnvMap openai_env(const std::string& base) {
  return ad::EnvMap{{"AGENTDESK_CHAT_PROVIDER", "open_ai"},
                    {std::string(ad::provider_base_var(ad::ChatProvider::open_ai)), base},
                    {std::string(ad::provider_key_var(ad::ChatProvider::open_ai)), "k"}};
}

// Polls like the panel's frames until the book reports something other than Loading.
std::optional<ad::ModelFetchNews> poll_until_news(ad::ModelBook& book, double& clock, double step = 0.0) {
  std::optional<ad::ModelFetchNews> found;
  (void)wd::testsupport::wait_until([&] {
    bool repaint = false;
    auto news = book.poll(clock, repaint);
    // The clock moves only on polls without a final result, so afterwards it still holds the time
    // at which the news came. With the default step of 0 it stands still, and a long real wait
    // cannot make a fetch slow.
    if (news && news->kind != ad::ModelFetchNews::Kind::Loading) found = std::move(news);
    else clock += step;
    return found.has_value();
  });
  // Empty when the wait gave up before any such news came.
  return found;
}

}  // namespace

TEST(ModelBook, MergeKeepsTheUserOrder) {
  ad::ModelBook book;
  struct Case {
    Names cached, fetched, merged;
  };
  // In the first case b and a keep their cached order, c is gone from the answer and drops out,
  // and d is new and goes to the end. Duplicates collapse on either side, and an empty answer
  // empties the list.
  const Case cases[] = {
      {{"b", "a", "c"}, {"a", "b", "d"}, {"b", "a", "d"}},
      {{}, {"x", "y", "x"}, {"x", "y"}},
      {{"b", "a"}, {}, {}},
      {{"a", "a", "b"}, {"b", "a"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    book.store_cached_models("k", c.cached);
    book.merge_model_list("k", c.fetched);
    EXPECT_EQ(book.cached_models("k"), c.merged);
  }
  EXPECT_TRUE(book.cached_models("other").empty());

  Names names{"a", "b", "c", "d"};
  EXPECT_TRUE(ad::reorder_model(names, 3, 0));
  EXPECT_EQ(names, (Names{"d", "a", "b", "c"}));
  // The target index counts after the entry is taken out: without d the list is a, b, c, and
  // inserting at 2 gives a, b, d, c.
  EXPECT_TRUE(ad::reorder_model(names, 0, 2));
  EXPECT_EQ(names, (Names{"a", "b", "d", "c"}));
  // Index 4 is one past the end of four names, so the move is refused.
  EXPECT_FALSE(ad::reorder_model(names, 4, 0));
}

TEST(ModelBook, LatencyAndSpeedBars) {
  ad::ModelBook book;
  book.record_model_latency("openai", 10.0, 10.25);
  EXPECT_DOUBLE_EQ(*book.model_latency("openai"), 0.25);
  book.record_model_latency("openai", 10.0, 14.0);
  EXPECT_DOUBLE_EQ(*book.model_latency("openai"), 2.0);  // clamped, one pair per key
  book.record_model_latency("groq", 0.0, 5.0);
  EXPECT_DOUBLE_EQ(*book.model_latency("groq"), 2.0);  // no start time counts as slow
  EXPECT_FALSE(book.model_latency("none"));
  // The expected values fit ten bars spread over two seconds with halves rounded up: 0.3 s leaves
  // 8.5 and lights 9, 1.5 s leaves 2.5 and lights 3. Anything past two seconds lights none.
  const std::pair<double, int> bars[] = {{0.25, 9}, {0.3, 9}, {1.5, 3}, {2.0, 0}, {0.0, 10}, {9.0, 0}};
  for (auto [latency, lit] : bars) EXPECT_EQ(ad::speed_bars(latency), lit) << latency;
}

TEST(ModelBook, FetchListsFailsAndTurnsSlow) {
  wd::testsupport::LoopbackServer server;
  // Atomic because the request handler reads it while the test body changes it between fetches.
  std::atomic<int> delay_ms{0};
  server.route("/v1/models", [&](const wd::testsupport::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    return wd::testsupport::reply(200, R"({"data":[{"id":"m-a"},{"id":"m-b"},{"id":"m-c"}]})",
                                  {{"Content-Type", "application/json"}});
  });
  server.route("/bad/models", [](const wd::testsupport::RecordedRequest&) {
    return wd::testsupport::reply(401, "no key");
  });
  wd::jobs::JobRunner runner;
  ad::ModelBook book;
  // "gone" is missing from the server's answer and m-b is missing here, so one fetch shows both
  // removal and appending.
  book.store_cached_models("openai", {"m-c", "gone", "m-a"});

  double clock = 100.0;
  auto loading = book.start_fetch(runner, openai_env(server.url("/v1")), "OpenAI", "openai", clock);
  EXPECT_EQ(loading.kind, ad::ModelFetchNews::Kind::Loading);
  // The fetch counts as running from start_fetch on, before the first poll, and only for its own
  // key.
  EXPECT_TRUE(book.fetch_running_for("openai"));
  EXPECT_FALSE(book.fetch_running_for("groq"));
  // Five seconds have passed on the book's clock, but the elapsed time is capped at 2.
  EXPECT_DOUBLE_EQ(*book.fetch_elapsed_for("openai", clock + 5), 2.0);
  auto listed = poll_until_news(book, clock);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->kind, ad::ModelFetchNews::Kind::Listed);
  EXPECT_EQ(listed->label, "OpenAI");
  EXPECT_EQ(listed->count, 3u);
  EXPECT_EQ(book.cached_models("openai"), (Names{"m-c", "m-a", "m-b"}));
  EXPECT_FALSE(book.fetch_running());
  EXPECT_TRUE(book.model_latency("openai"));

  // A failure keeps the cached list and carries the client's text.
  book.start_fetch(runner, openai_env(server.url("/bad")), "OpenAI", "openai", clock);
  auto failed = poll_until_news(book, clock);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, ad::ModelFetchNews::Kind::Failed);
  // Only the status code is looked for, so the wording around it may change.
  EXPECT_NE(failed->error.find("401"), std::string::npos) << failed->error;
  EXPECT_EQ(book.cached_models("openai"), (Names{"m-c", "m-a", "m-b"}));

  // A provider that answers late: slow after two seconds of input clock, no bars, the late
  // answer changes nothing.
  delay_ms = 2500;
  // This list shares no name with the server's answer, so a late merge would be visible in the
  // last check.
  book.store_cached_models("openai", {"old"});
  const double start = clock;
  book.start_fetch(runner, openai_env(server.url("/v1")), "OpenAI", "openai", start);
  // Forty steps of 0.05 bring the book's clock to two seconds; the server holds its answer back
  // for 2.5 real seconds so that the slow mark can come first.
  auto slow = poll_until_news(book, clock, 0.05);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->kind, ad::ModelFetchNews::Kind::Slow);
  EXPECT_GE(clock - start, 2.0);
  EXPECT_EQ(book.fetch_slow_for("openai"), "OpenAI");
  EXPECT_EQ(ad::speed_bars(*book.model_latency("openai")), 0);
  // The late request has to finish before the next poll; otherwise an empty poll could just mean
  // that the answer was still on its way.
  runner.wait_idle();
  bool repaint = false;
  EXPECT_FALSE(book.poll(clock + 10, repaint));
  EXPECT_EQ(book.cached_models("openai"), (Names{"old"}));

  // A fetch started at clock 0 never turns slow; a new fetch clears the slow mark.
  delay_ms = 300;
  book.start_fetch(runner, openai_env(server.url("/v1")), "Groq", "groq", 0.0);
  // The mark for openai goes away as soon as a fetch for another key starts, without a poll in
  // between.
  EXPECT_FALSE(book.fetch_slow_for("openai"));
  // Polling at clock 50 would be far past the limit if 0 were taken as a real start time. The
  // latency is still recorded as the full 2.0.
  double late = 50.0;
  auto answered = poll_until_news(book, late);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->kind, ad::ModelFetchNews::Kind::Listed);
  EXPECT_DOUBLE_EQ(*book.model_latency("groq"), 2.0);
}

TEST(ModelBook, AnswerOfAReplacedFetchIsDropped) {
  wd::testsupport::LoopbackServer server;
  server.route("/a/models", [](const wd::testsupport::RecordedRequest&) {
    return wd::testsupport::reply(200, R"({"data":[{"id":"from-a"}]})", {{"Content-Type", "application/json"}});
  });
  server.route("/b/models", [](const wd::testsupport::RecordedRequest&) {
    // The delay leaves polls during which A's finished answer is the only one there. If the book
    // still delivered it, the first news would carry the label A.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return wd::testsupport::reply(200, R"({"data":[{"id":"from-b"}]})", {{"Content-Type", "application/json"}});
  });
  wd::jobs::JobRunner runner;
  ad::ModelBook book;
  double clock = 1.0;
  book.start_fetch(runner, openai_env(server.url("/a")), "A", "a", clock);
  runner.wait_idle();  // A's answer waits in its slot, unread
  book.start_fetch(runner, openai_env(server.url("/b")), "B", "b", clock);
  auto news = poll_until_news(book, clock);
  ASSERT_TRUE(news);
  EXPECT_EQ(news->label, "B");
  EXPECT_EQ(book.cached_models("b"), (Names{"from-b"}));
  // A's answer must not reach the cache either, not even under its own key.
  EXPECT_TRUE(book.cached_models("a").empty());
}
