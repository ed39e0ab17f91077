#include "shell/metrics.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "common/store.hpp"
#include "fake_maker.hpp"

namespace wd::shell {
namespace {

using namespace std::chrono_literals;

TEST(ReportValue, PacksHoursAndLaunch) {
  struct Case {
    double secs;
    std::uint32_t launch;
    double value;
  };
  const Case cases[] = {{5400, 12, 1.512}, {144, 3, 0.03}, {900, 7, 0.37}, {0, 1, 0.01}, {-5, 2, 0.02}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(report_value(c.secs / 3600.0, c.launch), c.value) << c.secs;
  EXPECT_EQ(report_server("mod_x", "zh-Hans", "a/b/c"), "mod_x/zh-Hans/a_b_c");
}

TEST(MetricsFileForm, ReadsAndWrites) {
  MetricsFile f;
  f.launch_count = 3;
  SessionSnapshot s{"mod_k", "en", "Body", 2.5, 3, true, std::nullopt};
  queue_session_report(f, s, "app", "metric_x");
  s.accumulated_secs = 0.9;
  queue_session_report(f, s, "app", "metric_x");  // under a second: nothing queued
  ASSERT_EQ(f.pending.size(), 1u);
  EXPECT_EQ(f.pending[0].id, 1u);
  EXPECT_EQ(metric_report_body(f.pending[0].report),
            R"({"app_id":"app","metric":"metric_x","server":"mod_k/en/Body","value":0.03})");
  f.session = s;
  auto back = parse_metrics_file(metrics_file_json(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pending.size(), 1u);
  ASSERT_TRUE(back->session);
  EXPECT_EQ(back->session->tab, "Body");

  auto bad = json::parse_strict(R"({"session":{"locale":"en","tab":"x","accumulated_secs":1,"launch_count":1}})", json::kStoreDepth);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(parse_metrics_file(*bad));  // session without module_key: the whole file is unreadable
  auto lenient = json::parse_strict(R"({"next_id":4,"other":true})", json::kStoreDepth);
  ASSERT_TRUE(lenient);
  auto l = parse_metrics_file(*lenient);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->next_id, 4u);

  MetricsFile full;
  full.next_id = std::numeric_limits<std::uint64_t>::max();
  s.accumulated_secs = 10;
  queue_session_report(full, s, "", "m");
  queue_session_report(full, s, "", "m");
  EXPECT_EQ(full.pending[0].id, full.pending[1].id);
}

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wd-metrics-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    settings_.report_app_id = "report-app";
    // Reports are queued only when they can leave; the tests that post start a service of their own.
    settings_.base_url = "http://127.0.0.1:9";
    settings_.metric_id = "metric_0123";
    for (int i = 0; i < 9; ++i) settings_.module_keys[static_cast<std::size_t>(i)] = "mod_" + std::to_string(i);
  }
  void TearDown() override { fs::remove_all(dir_); }
  MetricsFile file() { return load_metrics_file(dir_); }
  fs::path dir_;
  MakerSettings settings_;
  jobs::JobRunner runner_;
};

TEST_F(MetricsTest, SessionLifecycle) {
  auto t0 = MetricsClock::now();
  auto m = new_usage_metrics(settings_, dir_, nullptr, t0);
  EXPECT_EQ(m.launch_count, 1u);
  MetricsContext body{"mod_4", "en", "Body"}, auth{"mod_4", "en", "Auth"};

  tick_usage_metrics(m, body, true, false, t0);  // opens and flushes
  ASSERT_TRUE(file().session);
  tick_usage_metrics(m, body, true, false, t0 + 10s);
  tick_usage_metrics(m, body, false, false, t0 + 20s);  // pause counts up to now
  tick_usage_metrics(m, body, false, false, t0 + 20s + 59min);  // still the same session
  EXPECT_TRUE(m.session);
  EXPECT_TRUE(file().pending.empty());
  tick_usage_metrics(m, body, true, false, t0 + 20s + 59min + 1s);  // resume: the pause is not counted
  tick_usage_metrics(m, body, true, false, t0 + 20s + 59min + 6s);
  tick_usage_metrics(m, auth, true, false, t0 + 20s + 59min + 6s);  // tab change closes the session
  auto f = file();
  ASSERT_EQ(f.pending.size(), 1u);
  EXPECT_EQ(f.pending[0].report.server, "mod_4/en/Body");
  // 25 focused seconds in launch 1: round(25/3600*10) = 0 -> "0.01".
  EXPECT_DOUBLE_EQ(f.pending[0].report.value, 0.01);
  EXPECT_EQ(f.pending[0].report.app_id, "report-app");
  ASSERT_TRUE(f.session);
  EXPECT_EQ(f.session->tab, "Auth");

  // An hour or more of pause closes the session.
  auto t1 = t0 + 2h;
  tick_usage_metrics(m, auth, false, false, t1);
  tick_usage_metrics(m, auth, false, false, t1 + 3600s);
  EXPECT_FALSE(m.session);
}

TEST_F(MetricsTest, AKilledRunIsReportedAtTheNextStart) {
  auto t0 = MetricsClock::now();
  {
    auto m = new_usage_metrics(settings_, dir_, nullptr, t0);
    tick_usage_metrics(m, {"mod_0", "en", "Path"}, true, false, t0);
    tick_usage_metrics(m, {"mod_0", "en", "Path"}, true, false, t0 + 20s);  // periodic flush
    // The run ends here without finishing.
  }
  auto f = file();
  ASSERT_TRUE(f.session);
  EXPECT_DOUBLE_EQ(f.session->accumulated_secs, 20.0);
  auto m2 = new_usage_metrics(settings_, dir_, nullptr, t0 + 1h);
  EXPECT_EQ(m2.launch_count, 2u);
  f = file();
  EXPECT_FALSE(f.session);
  ASSERT_EQ(f.pending.size(), 1u);
  EXPECT_EQ(f.pending[0].report.app_id, "");  // filled in when posted
  EXPECT_DOUBLE_EQ(f.pending[0].report.value, 0.01);
}

TEST_F(MetricsTest, LaunchCountSaturatesAndFinishActsOnce) {
  MetricsFile f;
  f.launch_count = std::numeric_limits<std::uint32_t>::max();
  ASSERT_TRUE(save_metrics_file(dir_, f));
  auto t0 = MetricsClock::now();
  auto m = new_usage_metrics(settings_, dir_, nullptr, t0);
  EXPECT_EQ(m.launch_count, std::numeric_limits<std::uint32_t>::max());
  tick_usage_metrics(m, {"mod_1", "ja", "Graph"}, true, false, t0);
  finish_metrics_session(m, "", t0 + 5s);
  finish_metrics_session(m, "", t0 + 50s);
  auto after = file();
  ASSERT_EQ(after.pending.size(), 1u);
  EXPECT_FALSE(after.session);
}

TEST_F(MetricsTest, NoDataFolderCountsInMemoryOnly) {
  auto t0 = MetricsClock::now();
  auto m = new_usage_metrics(settings_, std::nullopt, &runner_, t0);
  EXPECT_EQ(m.launch_count, 1u);
  tick_usage_metrics(m, {"mod_1", "ja", "Graph"}, true, false, t0);
  tick_usage_metrics(m, {"mod_2", "ja", "Graph"}, true, false, t0 + 5s);
  finish_metrics_session(m, "", t0 + 6s);
  EXPECT_FALSE(fs::exists(dir_ / "metrics.json"));
}

TEST_F(MetricsTest, UploadTakesReportsOnlyAfterTheServiceAccepts) {
  testing::FakeMaker maker;
  settings_.base_url = maker.base_url();
  MetricsFile f;
  SessionSnapshot s{"mod_3", "de", "Schema", 7200, 4, true, std::nullopt};
  for (int i = 0; i < 3; ++i) queue_session_report(f, s, "", "old");
  ASSERT_TRUE(save_metrics_file(dir_, f));

  maker.set_replies({{204, "No Content", ""}, {500, "Internal Server Error", "boom"}});
  auto r = upload_pending_metrics(dir_, " report-app ", settings_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 500 Internal Server Error: boom");
  EXPECT_EQ(file().pending.size(), 2u);
  auto reqs = maker.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/my/metrics/report");
  EXPECT_EQ(reqs[0].body, R"({"app_id":"report-app","metric":"metric_0123","server":"mod_3/de/Schema","value":2.04})");

  maker.set_replies({{200, "OK", ""}});
  auto ok = upload_pending_metrics(dir_, "report-app", settings_);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2u);
  EXPECT_TRUE(file().pending.empty());

  // No application id: nothing is sent and nothing leaves the queue.
  queue_session_report(f, s, "", "old");
  ASSERT_TRUE(save_metrics_file(dir_, f));
  auto none = upload_pending_metrics(dir_, "  ", settings_);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_FALSE(file().pending.empty());

  // A cancelled upload (the runner shutting down) posts nothing more.
  const std::size_t sent = maker.requests().size();
  std::atomic<bool> cancelled{true};
  auto stopped = upload_pending_metrics(dir_, "report-app", settings_, &cancelled);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, 0u);
  EXPECT_EQ(maker.requests().size(), sent);
  EXPECT_FALSE(file().pending.empty());
}

// Without a service address reports could never leave: none is queued, and the reports an
// earlier build queued are dropped at the launch.
TEST_F(MetricsTest, NoServiceAddressQueuesNothing) {
  MetricsFile old;
  SessionSnapshot s{"mod_3", "de", "Schema", 7200, 4, true, std::nullopt};
  for (int i = 0; i < 50; ++i) queue_session_report(old, s, "", "old");
  ASSERT_TRUE(save_metrics_file(dir_, old));
  settings_.base_url.clear();
  auto t0 = MetricsClock::now();
  auto m = new_usage_metrics(settings_, dir_, &runner_, t0);
  runner_.wait_idle();
  EXPECT_TRUE(file().pending.empty()) << "the old queue is dropped";
  tick_usage_metrics(m, {"mod_1", "en", "Graph"}, true, false, t0);
  tick_usage_metrics(m, {"mod_1", "en", "Runs"}, true, false, t0 + 30s);
  tick_usage_metrics(m, {"mod_1", "en", "Runs"}, true, true, t0 + 60s);  // close request
  EXPECT_FALSE(m.upload.valid()) << "no upload job without a service address";
  EXPECT_TRUE(file().pending.empty());
}

// The queue keeps the newest reports up to its bound.
TEST_F(MetricsTest, TheQueueIsBounded) {
  MetricsFile f;
  for (int i = 0; i < static_cast<int>(kMetricsQueueLimit) + 40; ++i)
    queue_session_report(f, {"mod_3", "de", "Schema", 3600.0 + i, 1, true, std::nullopt}, "", "m");
  ASSERT_EQ(f.pending.size(), kMetricsQueueLimit);
  EXPECT_EQ(f.pending.back().id, kMetricsQueueLimit + 40);
  EXPECT_EQ(f.pending.front().id, 41u);
}

// A module or tab switch leaves the file work to a job of the runner, one at a time: the frame
// only hands it over, and the job writes what the switch queued.
TEST_F(MetricsTest, FileWorkIsDoneByAJob) {
  testing::FakeMaker maker;
  maker.set_replies({{500, "Internal Server Error", "later"}});
  settings_.base_url = maker.base_url();
  auto t0 = MetricsClock::now();
  auto m = new_usage_metrics(settings_, dir_, &runner_, t0);
  tick_usage_metrics(m, {"mod_1", "en", "Graph"}, true, false, t0);
  EXPECT_TRUE(m.file_work.valid()) << "the opening snapshot is written by a job";
  runner_.wait_idle();
  tick_usage_metrics(m, {"mod_1", "en", "Runs"}, true, false, t0 + 30s);
  EXPECT_TRUE(m.file_work.valid());
  EXPECT_TRUE(metrics_file_work_pending(m));
  EXPECT_FALSE(m.upload.valid()) << "the upload waits until the report is in the file";
  for (int i = 0; i < 3; ++i) {
    runner_.wait_idle();
    tick_usage_metrics(m, {"mod_1", "en", "Runs"}, true, false, t0 + 31s);
  }
  runner_.wait_idle();
  EXPECT_FALSE(metrics_file_work_pending(m));
  EXPECT_TRUE(m.last_save);
  auto f = file();
  ASSERT_EQ(f.pending.size(), 1u) << "the switch's report";
  EXPECT_EQ(f.pending[0].report.server, "mod_1/en/Graph");
  ASSERT_TRUE(f.session);
  EXPECT_EQ(f.session->tab, "Runs");
  EXPECT_TRUE(m.upload.valid()) << "then posted";
}

// With a runner the launch is counted at once but written by a job (the write waits on the disk's
// flush); the frames' file work follows it in order, and a failed write is answered.
TEST_F(MetricsTest, TheLaunchIsWrittenByAJob) {
  MetricsFile old;
  old.launch_count = 6;
  old.session = SessionSnapshot{"mod_2", "en", "Graph", 90, 6, true, std::nullopt};
  ASSERT_TRUE(save_metrics_file(dir_, old));
  auto t0 = MetricsClock::now();
  auto m = new_usage_metrics(settings_, dir_, &runner_, t0);
  EXPECT_EQ(m.launch_count, 7u);
  EXPECT_TRUE(m.reports_waiting) << "the session the last run left open is queued";
  EXPECT_TRUE(m.file_work.valid()) << "the launch is written by a job";
  tick_usage_metrics(m, {"mod_1", "en", "Graph"}, true, false, t0);  // the opening snapshot waits for it
  for (int i = 0; i < 3 && metrics_file_work_pending(m); ++i) {
    runner_.wait_idle();
    tick_usage_metrics(m, {"mod_1", "en", "Graph"}, true, false, t0 + 1s);
  }
  EXPECT_FALSE(metrics_file_work_pending(m));
  EXPECT_TRUE(m.last_save);
  auto f = file();
  EXPECT_EQ(f.launch_count, 7u);
  ASSERT_EQ(f.pending.size(), 1u);
  EXPECT_EQ(f.pending[0].report.server, "mod_2/en/Graph");
  ASSERT_TRUE(f.session) << "the snapshot written after the launch";
  EXPECT_EQ(f.session->launch_count, 7u);

  // A data folder that cannot be made (its parent is a file): the job's failure is kept.
  const fs::path blocked = dir_ / "file";
  std::ofstream(blocked) << "x";
  jobs::JobRunner runner;
  auto failing = new_usage_metrics(settings_, blocked / "data", &runner, t0);
  EXPECT_EQ(failing.launch_count, 1u);
  runner.wait_idle();
  tick_usage_metrics(failing, {"mod_1", "en", "Graph"}, false, false, t0);
  EXPECT_FALSE(failing.last_save) << "the failed launch write is answered";
}

TEST_F(MetricsTest, BackgroundUploadDrainsTheQueue) {
  testing::FakeMaker maker;
  maker.set_replies({{200, "OK", ""}});
  settings_.base_url = maker.base_url();
  auto t0 = MetricsClock::now();
  auto m = new_usage_metrics(settings_, dir_, &runner_, t0);
  tick_usage_metrics(m, {"mod_1", "en", "Graph"}, true, false, t0);
  tick_usage_metrics(m, {"mod_1", "en", "Runs"}, true, false, t0 + 30s);
  for (int i = 0; i < 3 && !m.upload.valid(); ++i) {  // the report, then the snapshot written
    runner_.wait_idle();
    tick_usage_metrics(m, {"mod_1", "en", "Runs"}, true, false, t0 + 31s);
  }
  ASSERT_TRUE(m.upload.valid()) << "the closed session's report is posted by a job";
  runner_.wait_idle();
  auto posted = m.upload.take();
  ASSERT_TRUE(posted && *posted);
  EXPECT_EQ(**posted, 1u);
  EXPECT_TRUE(file().pending.empty());
  EXPECT_EQ(maker.requests().size(), 1u);
  finish_metrics_session(m, "", t0 + 40s);
  runner_.wait_idle();
  EXPECT_EQ(maker.requests().size(), 1u) << "the exit step starts no upload";
  EXPECT_EQ(file().pending.size(), 1u) << "the last session waits for the next run";
}

TEST(MetricsContextOfAFrame, TabCaptions) {
  MakerSettings s;
  s.module_keys[4] = "mod_api";
  auto c = metrics_context(s, ActiveView::ApiBench, 99, AppLocale::En);
  EXPECT_EQ(c.module_key, "mod_api");
  EXPECT_EQ(c.tab, "Encrypt");  // past the last tab: the last
  EXPECT_EQ(metrics_context(s, ActiveView::ApiBench, std::nullopt, AppLocale::En).tab, "Headers");
  EXPECT_EQ(c.locale, "en");
  EXPECT_NE(metrics_context(s, ActiveView::ApiBench, 0, AppLocale::En),
            metrics_context(s, ActiveView::ApiBench, 0, AppLocale::De));
}

}  // namespace
}  // namespace wd::shell
