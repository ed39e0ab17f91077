#include "flow_yard/yard_panel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace wd::flow_yard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Fixture {
  fs::path root;
  jobs::JobRunner runner;
  YardPanel panel;
  std::string project_id, workflow_id;

  explicit Fixture(std::string command, std::vector<std::string> labels = {}) {
    std::string t = (fs::temp_directory_path() / "yard-panel-XXXXXX").string();
    root = ::mkdtemp(t.data());
    panel = make_yard_panel(runner, root / "data");
    Project p = new_yard_project("P");
    Workflow w = new_yard_workflow("W");
    GraphNode n;
    n.id = make_yard_id();
    n.name = "step";
    n.command = std::move(command);
    w.nodes = {n};
    w.worker_labels = std::move(labels);
    project_id = p.id;
    workflow_id = w.id;
    p.workflows = {w};
    panel.store.projects.push_back(p);
    panel.store.selected_project = p.id;
    panel.store.selected_workflow = w.id;
  }
  ~Fixture() {
    runner.shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path file(const std::string& name, const std::string& text = "x") {
    fs::create_directories(root / "drops");
    std::ofstream(root / "drops" / name) << text;
    return root / "drops" / name;
  }
  std::optional<RunOutcome> wait_outcome() {
    for (int i = 0; i < 300; ++i) {
      if (auto o = take_run_outcome(panel)) return o;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  bool logged(const std::string& part) const {
    for (const auto& l : panel.log_lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(YardPanelRuns, StartRulesAndOutcomes) {
  Fixture f("echo hi");
  const auto before = f.panel.store.selected_workflow;
  auto missing = start_run(f.panel, f.project_id, "nope", {"manual", {}, std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "workflow not found");
  EXPECT_EQ(start_run(f.panel, "nope", f.workflow_id, {}).error(), "project not found");
  EXPECT_EQ(f.panel.store.selected_workflow, before);

  f.panel.store.projects.back().workflows[0].nodes[0].command = "sleep 30";
  ASSERT_TRUE(start_run(f.panel, f.project_id, f.workflow_id, {"manual", {}, std::nullopt}));
  EXPECT_TRUE(run_in_progress(f.panel));
  auto again = start_run(f.panel, f.project_id, f.workflow_id, {"manual", {}, std::nullopt});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a run is already in progress");
  // Stop ends it at once.
  auto t0 = std::chrono::steady_clock::now();
  stop_run(f.panel);
  auto stopped = f.wait_outcome();
  ASSERT_TRUE(stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(stopped->error, "run stopped");
  ASSERT_EQ(f.panel.store.run_log.size(), 1u);
  EXPECT_EQ(f.panel.store.run_log[0].label, "W · manual");
  EXPECT_TRUE(f.panel.dirty);

  // An outcome not yet taken is filed by the next start, never dropped.
  f.panel.store.projects.back().workflows[0].nodes[0].command = "echo fast";
  ASSERT_TRUE(start_run(f.panel, f.project_id, f.workflow_id, {"one", {}, std::nullopt}));
  while (run_in_progress(f.panel)) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(start_run(f.panel, f.project_id, f.workflow_id, {"two", {}, std::nullopt}));
  ASSERT_TRUE(f.wait_outcome());
  ASSERT_EQ(f.panel.store.run_log.size(), 3u);
  EXPECT_EQ(f.panel.store.run_log[1].label, "W · one");
  EXPECT_EQ(f.panel.store.run_log[2].label, "W · two");
  EXPECT_TRUE(f.logged("step: fast"));

  // A cycle refuses the start and leaves no slot.
  auto& wf = f.panel.store.projects.back().workflows[0];
  wf.edges = {{wf.nodes[0].id, wf.nodes[0].id}};
  EXPECT_EQ(start_run(f.panel, f.project_id, f.workflow_id, {}).error(), "workflow graph has a cycle");
  EXPECT_FALSE(f.panel.run_slot);

  // The run log keeps the newest 50.
  for (int i = 0; i < 60; ++i) f.panel.store.run_log.push_back({});
  wf.edges.clear();
  ASSERT_TRUE(start_run(f.panel, f.project_id, f.workflow_id, {"last", {}, std::nullopt}));
  ASSERT_TRUE(f.wait_outcome());
  EXPECT_EQ(f.panel.store.run_log.size(), 50u);
  EXPECT_EQ(f.panel.store.run_log.back().label, "W · last");
}

TEST(YardPanelDrops, ZoneDropsQueueCopyAndRunOneAtATime) {
  Fixture f("echo \"got $DROP_NAME\"");
  auto a = f.file("a.txt"), b = f.file("b.txt");
  EXPECT_EQ(accept_zone_drop(f.panel, {a, b}, "  "), 2u);
  EXPECT_TRUE(f.logged("queued 2 drop(s); 1 waiting after current"));
  EXPECT_TRUE(run_in_progress(f.panel));
  ASSERT_EQ(f.panel.drop_queue.size(), 1u);
  EXPECT_EQ(f.panel.drop_queue.front().path, b);
  // The same path again while queued: once.
  queue_drop(f.panel, f.project_id, f.workflow_id, b, "zone drop x", "");
  EXPECT_EQ(f.panel.drop_queue.size(), 1u);
  auto first = f.wait_outcome();
  ASSERT_TRUE(first && first->ok);
  EXPECT_TRUE(f.logged("step: got a.txt"));
  EXPECT_TRUE(handle_drop_file(f.panel));
  ASSERT_TRUE(f.wait_outcome());
  EXPECT_TRUE(f.logged("step: got b.txt"));

  // Copies into the watch folder never overwrite.
  const fs::path watch = f.root / "watch";
  fs::create_directories(watch);
  std::ofstream(watch / "report.csv") << "old";
  std::ofstream(watch / "report_1.csv") << "old";
  auto report = f.file("report.csv", "new");
  EXPECT_EQ(accept_zone_drop(f.panel, {report}, watch.string()), 1u);
  EXPECT_TRUE(fs::exists(watch / "report_2.csv"));
  EXPECT_TRUE(f.logged("copied drop → " + (watch / "report_2.csv").string()));
  ASSERT_TRUE(f.wait_outcome());

  // Without a selected workflow nothing happens.
  f.panel.store.selected_workflow.reset();
  auto lines = f.panel.log_lines.size();
  EXPECT_EQ(accept_zone_drop(f.panel, {a}, ""), 0u);
  EXPECT_EQ(f.panel.log_lines.size(), lines);
}

TEST(YardPanelDrops, LabelsDecideWhereADropRuns) {
  Fixture f("echo here", {"gpu"});
  auto file = f.file("job.bin");
  // No worker entry: the drop goes to the hub, which needs a folder template first.
  queue_drop(f.panel, f.project_id, f.workflow_id, file, "file job.bin", "");
  EXPECT_FALSE(handle_drop_file(f.panel));
  EXPECT_TRUE(f.logged("hub submit failed, keeping local queue: hub drop needs a folder template on the trigger"));
  EXPECT_EQ(f.panel.drop_queue.size(), 1u);
  // A failure pauses submissions instead of retrying every frame.
  auto lines = f.panel.log_lines.size();
  handle_drop_file(f.panel);
  EXPECT_EQ(f.panel.log_lines.size(), lines);
  EXPECT_EQ(f.panel.drop_queue.size(), 1u);

  // A worker entry carrying the label (any letter case) runs it here.
  WorkerRow me;
  me.id = "w-1";
  me.labels = {"GPU"};
  f.panel.store.workers = {me};
  f.panel.store.this_worker_id = "w-1";
  EXPECT_TRUE(handle_drop_file(f.panel));
  ASSERT_TRUE(f.wait_outcome());
  EXPECT_TRUE(f.logged("step: here"));
}

TEST(YardPanelDrops, LargeFilesAreNotSubmitted) {
  Fixture f("true", {"gpu"});
  fs::path big = f.root / "big.bin";
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp(16 * 1024 * 1024);
    out.put('x');  // 16 MiB + 1 byte
  }
  f.panel.store.hub_url = "http://127.0.0.1:9";  // nothing listens
  queue_drop(f.panel, f.project_id, f.workflow_id, big, "file big", "~/in");
  handle_drop_file(f.panel);
  for (int i = 0; i < 200 && f.panel.submit_job.running(); ++i) std::this_thread::sleep_for(10ms);
  handle_drop_file(f.panel);
  EXPECT_TRUE(f.logged("file too large for hub job (16777217 bytes, max 16777216)"));
  EXPECT_EQ(f.panel.drop_queue.size(), 1u);
}

TEST(YardPanelLog, KeepsTheNewest200Lines) {
  jobs::JobRunner runner;
  YardPanel panel;
  for (int i = 1; i <= 201; ++i) push_log(panel, std::to_string(i));
  ASSERT_EQ(panel.log_lines.size(), 200u);
  EXPECT_EQ(panel.log_lines.front(), "2");
  EXPECT_EQ(panel.log_lines.back(), "201");
  EXPECT_EQ(hub_url_or_default("  "), "http://127.0.0.1:7788");
  EXPECT_EQ(hub_url_or_default(" http://h:1/ "), "http://h:1/");
}

}  // namespace
}  // namespace wd::flow_yard
