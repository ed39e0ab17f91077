#include "flow_yard/yard_panel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/clock.hpp"
#include "yard_station/hub_client.hpp"
#include "yard_station/hub_server.hpp"
#include "support/wait.hpp"

namespace wd::flow_yard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    std::optional<RunOutcome> o;
    (void)wd::testsupport::wait_until([&] { return (o = take_run_outcome(panel)).has_value(); });
    return o;
  }
  // An armed file-drop trigger "t-1" on a new folder, which a first look has primed.
  fs::path watched_trigger() {
    const fs::path watch = root / "watch";
    fs::create_directories(watch);
    TriggerRule t;
    t.id = "t-1";
    t.kind = TriggerKind::FileDrop;
    t.enabled = true;
    t.watch_dir = watch.string();
    panel.store.projects.back().workflows[0].triggers = {t};
    look();
    return watch;
  }
  // One tick of the triggers in a new second, with its read of the watched folders done and
  // taken; how many runs it started.
  int look() {
    panel.last_tick_second = 0;
    int started = tick_triggers(panel);
    if (panel.folder_read.valid()) {
      (void)wd::testsupport::wait_until([&] { return panel.folder_read.finished(); });
      if (take_folder_reads(panel) && handle_drop_file(panel)) ++started;
    }
    return started;
  }
  // Until every zone copy has handed its files over.
  bool settle_copies() {
    return wd::testsupport::wait_until([&] {
      collect_zone_copies(panel);
      return panel.zone_copies.empty();
    });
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

// A run started by anything (a trigger, a drop, a hub job) leaves the selection, the node
// selection with it, where the user put it; the run is known as its own workflow's, by the
// store's ids (a hub job's by its project and workflow names).
TEST(YardPanelRuns, ARunLeavesTheSelectionAndIsKnownAsItsWorkflows) {
  for (const bool hub : {false, true}) {
    SCOPED_TRACE(hub ? "hub job" : "store workflow");
    Fixture f("echo hi");
    Project q = new_yard_project("Q");
    q.workflows = {new_yard_workflow("V")};
    q.workflows[0].id = f.workflow_id;  // as in a duplicated project
    f.panel.store.projects.push_back(q);
    f.panel.store.selected_project = q.id;
    f.panel.store.selected_workflow = f.workflow_id;
    f.panel.store.selected_node = "a node";
    const YardStore before = f.panel.store;
    if (hub) {
      Project p = *std::find_if(f.panel.store.projects.begin(), f.panel.store.projects.end(),
                                [&](const Project& x) { return x.id == f.project_id; });
      Workflow w = p.workflows[0];
      p.id = "remote-p";  // a hub job's records carry the submitter's ids
      w.id = "remote-w";
      ASSERT_TRUE(start_hub_job_run(f.panel, p, w, {"hub", {}, std::nullopt}));
    } else {
      ASSERT_TRUE(start_run(f.panel, f.project_id, f.workflow_id, {"cron", {}, std::nullopt}));
    }
    EXPECT_EQ(f.panel.store.selected_project, before.selected_project);
    EXPECT_EQ(f.panel.store.selected_workflow, before.selected_workflow);
    EXPECT_EQ(f.panel.store.selected_node, before.selected_node);
    EXPECT_TRUE(run_is_of(f.panel, f.project_id, f.workflow_id));
    EXPECT_FALSE(run_is_of(f.panel, q.id, f.workflow_id));
    ASSERT_TRUE(f.wait_outcome());
  }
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
  ASSERT_TRUE(f.settle_copies());
  EXPECT_EQ(read_text(watch / "report_2.csv"), "new");
  EXPECT_EQ(read_text(watch / "report.csv"), "old");
  EXPECT_TRUE(f.logged("copied drop → " + (watch / "report_2.csv").string()));
  ASSERT_TRUE(f.wait_outcome());
  // A file dropped from the folder itself runs as it is, with no copy beside it.
  EXPECT_EQ(accept_zone_drop(f.panel, {watch / "report.csv"}, watch.string()), 1u);
  ASSERT_TRUE(f.settle_copies());
  auto same = f.wait_outcome();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->sample.label, "W · zone drop " + (watch / "report.csv").string());
  EXPECT_FALSE(fs::exists(watch / "report_3.csv"));

  // Without a selected workflow nothing happens.
  f.panel.store.selected_workflow.reset();
  auto lines = f.panel.log_lines.size();
  EXPECT_EQ(accept_zone_drop(f.panel, {a}, ""), 0u);
  EXPECT_EQ(f.panel.log_lines.size(), lines);
}

// A zone drop's files that cannot be copied are named with the reason, leave nothing in the
// folder (no part of a file under any name), and the others of the drop are copied and run.
TEST(YardPanelDrops, AFailedZoneCopyIsToldByNameAndLeavesNothing) {
  Fixture f("cat \"$DROP_FILE\" >> \"$DROP_FILE.seen\"");
  const fs::path watch = f.root / "watch";
  const fs::path good = f.file("good.csv", "1,2\n");
  const fs::path gone = f.root / "drops" / "gone.csv";
  const fs::path folder = f.root / "drops" / "a-folder";
  fs::create_directories(folder);
  EXPECT_EQ(accept_zone_drop(f.panel, {gone, good, folder}, watch.string()), 3u);
  ASSERT_TRUE(f.settle_copies());
  EXPECT_TRUE(f.logged("zone drop copy failed: gone.csv: open: No such file or directory"));
  EXPECT_TRUE(f.logged("zone drop copy failed: a-folder: not a regular file"));
  auto run = f.wait_outcome();
  ASSERT_TRUE(run && run->ok);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(watch)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"good.csv", "good.csv.seen"}));
  EXPECT_EQ(read_text(watch / "good.csv.seen"), "1,2\n");
}

// A file whose name is as long as the folder allows (255 bytes, in one or more bytes a letter)
// is copied under that name: the temporary name it is written under must fit as well.
TEST(YardPanelDrops, AZoneDropOfANameAtTheLengthLimitIsCopied) {
  Fixture f("cat \"$DROP_FILE\" > /dev/null");
  const fs::path watch = f.root / "watch";
  std::string e_acute;
  for (int i = 0; i < 125; ++i) e_acute += "\xc3\xa9";
  for (const std::string& name : {std::string(251, 'n') + ".csv", e_acute + ".csv", std::string("a.csv")}) {
    SCOPED_TRACE(name.size());
    const fs::path src = f.file(name, "body of " + name);
    ASSERT_EQ(accept_zone_drop(f.panel, {src}, watch.string()), 1u);
    ASSERT_TRUE(f.settle_copies());
    EXPECT_EQ(read_text(watch / name), "body of " + name);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(watch)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name});
    auto run = f.wait_outcome();
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->ok);
    fs::remove(watch / name);
  }
}

// Workdeck closing in the middle of a zone copy: no part of the file is left in the folder, under
// its name or the hidden one it was being written under.
TEST(YardPanelDrops, AZoneCopyCutShortByClosingLeavesNothingInTheFolder) {
  Fixture f("true");
  const fs::path watch = f.root / "watch";
  const fs::path big = f.file("big.bin");
  fs::resize_file(big, std::uintmax_t{2} << 30);  // sparse: read fast, written for real
  ASSERT_EQ(accept_zone_drop(f.panel, {big}, watch.string()), 1u);
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    const auto p = zone_copy_progress(f.panel);
    return p && p->second >= 1;
  }));
  f.runner.shutdown();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(watch)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{});
}

// A dropped file that grows between the drop and its copy (still being written by another program)
// never has its drop told past 100 %.
TEST(YardPanelDrops, AZoneCopyOfAGrowingFileNeverTellsMoreThanTheWhole) {
  Fixture f("true");
  const fs::path watch = f.root / "watch";
  const fs::path first = f.file("first.bin");
  const fs::path later = f.file("later.bin");
  fs::resize_file(first, std::uintmax_t{16} << 20);
  ASSERT_EQ(accept_zone_drop(f.panel, {first, later}, watch.string()), 2u);
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return zone_copy_progress(f.panel).has_value(); }));
  fs::resize_file(later, std::uintmax_t{48} << 20);  // grows while the first is copied
  int most = 0;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    if (const auto p = zone_copy_progress(f.panel)) most = std::max(most, p->second);
    collect_zone_copies(f.panel);
    return f.panel.zone_copies.empty();
  }));
  EXPECT_LE(most, 100);
  EXPECT_GT(most, 0);
  EXPECT_EQ(fs::file_size(watch / "later.bin"), std::uintmax_t{48} << 20);
}

// A drop zone whose folder is also watched by its armed trigger: the copied file runs once, from
// the drop, however long the trigger goes on looking at the folder.
TEST(YardPanelDrops, AZoneCopyIntoAWatchedFolderRunsOnce) {
  Fixture f("echo \"took $DROP_NAME\"");
  const fs::path watch = f.watched_trigger();
  ASSERT_EQ(f.panel.watches.size(), 1u);
  const fs::path big = f.file("big.bin", std::string(8 << 20, 'b'));
  ASSERT_EQ(accept_zone_drop(f.panel, {big}, watch.string(), "t-1"), 1u);
  const auto until = std::chrono::steady_clock::now() + 3500ms;
  (void)wd::testsupport::wait_until([&] {
    f.look();
    collect_zone_copies(f.panel);
    take_run_outcome(f.panel);
    return std::chrono::steady_clock::now() >= until;
  }, 1min);
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    take_run_outcome(f.panel);
    return !run_in_progress(f.panel) && f.panel.drop_queue.empty();
  }));
  ASSERT_EQ(f.panel.store.run_log.size(), 1u);
  EXPECT_TRUE(f.logged("took big.bin"));
  EXPECT_EQ(fs::file_size(watch / "big.bin"), 8u << 20);
}

// A folder listing is made by a job and taken a moment later: a file it names that is gone by
// then (a drop copy's hidden temporary, linked to its name and removed meanwhile) is not run.
TEST(YardPanelDrops, AListedFileGoneBeforeTheListingIsTakenIsNotRun) {
  Fixture f("echo \"took $DROP_NAME\"");
  const fs::path watch = f.watched_trigger();
  ASSERT_EQ(f.panel.watches.size(), 1u);
  const auto [key, watcher] = *f.panel.watches.begin();
  const fs::path gone = watch / ".big.bin.1-1.part";
  const fs::path kept = watch / "kept.bin";
  std::ofstream(kept) << "k";
  f.panel.folder_read = f.runner.start_unseen("listing", [=](jobs::JobContext&) {
    return std::vector<FolderRead>{{key, watch, watcher, {gone, kept}}};
  });
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return f.panel.folder_read.finished(); }));
  ASSERT_TRUE(take_folder_reads(f.panel));
  ASSERT_EQ(f.panel.drop_queue.size(), 1u);
  EXPECT_EQ(f.panel.drop_queue.front().path, kept);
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

// A hub-bound drop that cannot go yet follows its trigger: the folder filled in after the drop
// was queued is read at the next try, which comes soon after the change (the pause after a
// failure ends, once the setting stays put), and the user can take the entry out of the queue.
TEST(YardPanelDrops, AWaitingDropReadsItsTriggerAgainAndCanBeRemoved) {
  Fixture f("true", {"gpu"});
  TriggerRule t;
  t.id = "t-1";
  t.kind = TriggerKind::FileDrop;
  t.enabled = true;
  f.panel.store.projects.back().workflows[0].triggers = {t};
  f.panel.store.hub_url = "http://127.0.0.1:9";  // nothing listens
  auto file = f.file("job.bin");
  ASSERT_EQ(accept_zone_drop(f.panel, {file}, "", "t-1"), 1u);
  EXPECT_TRUE(f.logged("hub drop needs a folder template on the trigger"));
  ASSERT_EQ(f.panel.drop_queue.size(), 1u);
  EXPECT_FALSE(f.panel.submitting);
  const auto wait = drop_retry_in(f.panel);
  ASSERT_TRUE(wait);
  EXPECT_GT(wait->count(), 1000);
  EXPECT_EQ(f.panel.submit_error, "hub drop needs a folder template on the trigger (e.g. ~/Desktop/TAG)");

  // The pause holds while nothing changes.
  handle_drop_file(f.panel);
  EXPECT_FALSE(f.panel.submitting);

  f.panel.store.projects.back().workflows[0].triggers[0].watch_dir = "~/Desktop/GPU";
  handle_drop_file(f.panel);
  EXPECT_FALSE(f.panel.submitting) << "a setting just changed may still be typed";
  const auto settle = drop_retry_in(f.panel);
  ASSERT_TRUE(settle);
  EXPECT_LE(settle->count(), 2000);
  for (auto until = std::chrono::steady_clock::now() + 30s; !f.panel.submitting && std::chrono::steady_clock::now() < until;) {
    handle_drop_file(f.panel);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(f.panel.submitting);
  EXPECT_EQ(f.panel.submitting->watch_dir, "~/Desktop/GPU");
  // The hub cannot be reached: the drop comes back to the queue with the folder it now has.
  for (auto until = std::chrono::steady_clock::now() + 60s; f.panel.submit_job.running() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  handle_drop_file(f.panel);
  ASSERT_EQ(f.panel.drop_queue.size(), 1u);
  EXPECT_EQ(f.panel.drop_queue.front().watch_dir, "~/Desktop/GPU");
  EXPECT_TRUE(drop_retry_in(f.panel));

  // Removed, it stays out: the watch does not queue the same file again.
  EXPECT_FALSE(remove_queued_drop(f.panel, 1));
  EXPECT_TRUE(remove_queued_drop(f.panel, 0));
  EXPECT_TRUE(f.panel.drop_queue.empty());
  EXPECT_TRUE(f.logged("removed queued drop " + file.string()));
  EXPECT_FALSE(drop_retry_in(f.panel));

  // A drop whose workflow was deleted meanwhile leaves the queue with a line in the log.
  queue_drop(f.panel, f.project_id, f.workflow_id, f.file("other.bin"), "file other.bin", "~/in", "t-1");
  f.panel.store.projects.back().workflows.clear();
  handle_drop_file(f.panel);
  EXPECT_TRUE(f.panel.drop_queue.empty());
  EXPECT_TRUE(f.logged("queued drop failed (" + (f.root / "drops" / "other.bin").string() + "): workflow not found"));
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
  (void)wd::testsupport::wait_until([&] { return !(f.panel.submit_job.running()); });
  handle_drop_file(f.panel);
  EXPECT_TRUE(f.logged("file too large for hub job (16777217 bytes, max 16777216)"));
  EXPECT_EQ(f.panel.drop_queue.size(), 1u);
}

TEST(YardPanelTriggers, WatchFoldersQueueSettledFilesOnly) {
  Fixture f("echo \"took $DROP_NAME\"");
  const fs::path watch = f.root / "watch";
  fs::create_directories(watch);
  std::ofstream(watch / "old_BATCH.ready") << "there before";
  auto& wf = f.panel.store.projects.back().workflows[0];
  TriggerRule t;
  t.id = make_yard_id();
  t.kind = TriggerKind::FileDrop;
  t.enabled = true;
  t.watch_dir = watch.string();
  t.name_tag = "batch";
  t.suffix = ".READY";
  wf.triggers = {t};
  auto tick = [&] { return f.look(); };
  EXPECT_EQ(tick(), 0);  // primes: the old file is not taken
  std::ofstream(watch / "new_batch.ready") << "fresh";
  std::ofstream(watch / "notes.txt") << "ignored";
  EXPECT_EQ(tick(), 0);  // first sight
  EXPECT_EQ(tick(), 1);  // settled: queued and started
  auto out = f.wait_outcome();
  ASSERT_TRUE(out);
  EXPECT_NE(out->sample.label.find("file " + (watch / "new_batch.ready").string()), std::string::npos);
  EXPECT_TRUE(f.logged("step: took new_batch.ready"));
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(f.panel.store.run_log.size(), 1u);
  // A disabled trigger watches nothing.
  f.panel.store.projects.back().workflows[0].triggers[0].enabled = false;
  std::ofstream(watch / "later_batch.ready") << "x";
  tick();
  tick();
  EXPECT_TRUE(f.panel.drop_queue.empty());
  EXPECT_FALSE(run_in_progress(f.panel));
}

TEST(YardPanelHub, EmbeddedHubStartsOnlyForLocalAddresses) {
  Fixture f("true");
  f.panel.store.hub_url = "http://10.1.2.3:7788";
  auto remote = start_embedded_hub(f.panel);
  ASSERT_FALSE(remote);
  EXPECT_NE(remote.error().find("embedded hub only works for localhost URLs (got http://10.1.2.3:7788)"),
            std::string::npos);

  // A free port for the local hub.
  int port = 0;
  {
    yard::HubServerOptions o;
    o.listen = "127.0.0.1:0";
    o.data_dir = f.root / "probe";
    auto probe = yard::HubServer::start(o);
    ASSERT_TRUE(probe);
    port = (*probe)->port();
  }
  f.panel.store.hub_url = "http://localhost:" + std::to_string(port) + "/";
  ASSERT_TRUE(start_embedded_hub(f.panel));
  EXPECT_EQ(f.panel.hub_listen_addr, "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(wd::testsupport::wait_until(
      [&] { return f.panel.hub_job.progress().text == "hub listening on 127.0.0.1:" + std::to_string(port); }));
  EXPECT_TRUE(yard::hub_health(f.panel.store.hub_url));
  EXPECT_TRUE(hub_online(f.panel));
  EXPECT_EQ(start_embedded_hub(f.panel).error(), "hub is already running in this app");
  // The token the hub made is found for the local address, so this PC can register with it.
  EXPECT_EQ(hub_token_for(f.panel).size(), 64u);
  register_this_pc(f.panel, "", {"local"});
  (void)wd::testsupport::wait_until([&] {
    yard_frame(f.panel);
    return f.panel.store.this_worker_id.has_value();
  });
  ASSERT_TRUE(f.panel.store.this_worker_id);
  auto id = yard::load_worker_identity(f.root / "data");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->worker_id, *f.panel.store.this_worker_id);

  stop_embedded_hub(f.panel);
  EXPECT_FALSE(f.panel.hub_job.running());
  (void)wd::testsupport::wait_until([&] { return !(f.panel.hub_stopping.running()); });
  EXPECT_FALSE(f.panel.hub_stopping.running());
  EXPECT_FALSE(yard::hub_health(f.panel.store.hub_url));
}

// Stop then Start at once: the hub still shutting down holds the data folder, so "stopped" is told
// only once it has ended, and the new start waits for it instead of being refused.
TEST(YardPanelHub, StartRightAfterStopWaitsForTheSlowShutdown) {
  Fixture f("true");
  int port = 0;
  {
    yard::HubServerOptions o;
    o.listen = "127.0.0.1:0";
    o.data_dir = f.root / "probe";
    auto probe = yard::HubServer::start(o);
    ASSERT_TRUE(probe);
    port = (*probe)->port();
  }
  const std::string listening = "hub listening on 127.0.0.1:" + std::to_string(port);
  f.panel.store.hub_url = "http://127.0.0.1:" + std::to_string(port);
  std::atomic<bool> release{false};
  std::atomic<int> shutdowns{0};
  f.panel.hub_shutdown_hook = [&] {
    ++shutdowns;
    (void)wd::testsupport::wait_until([&] { return release.load(); });
  };
  ASSERT_TRUE(start_embedded_hub(f.panel));
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return f.panel.hub_job.progress().text == listening; }));
  f.panel.hub_shutdown_hook = {};

  auto kinds = [&] {
    yard_frame(f.panel);
    return take_hub_notes(f.panel);
  };
  std::vector<HubNote> notes;
  stop_embedded_hub(f.panel);
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return shutdowns.load() == 1; }));
  ASSERT_TRUE(start_embedded_hub(f.panel));
  // Held in its shutdown: not stopped yet, and the new hub has not tried the folder.
  for (int i = 0; i < 5; ++i)
    for (auto& n : kinds()) notes.push_back(n);
  EXPECT_TRUE(f.panel.hub_stopping.running());
  EXPECT_TRUE(f.panel.hub_job.running());
  EXPECT_TRUE(f.panel.hub_job.progress().text.empty());
  for (const auto& n : notes) EXPECT_NE(n.kind, HubNote::Kind::HubStopped);

  release = true;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    for (auto& n : kinds()) notes.push_back(n);
    return f.panel.hub_job.finished() || f.panel.hub_announced;
  }));
  ASSERT_TRUE(f.panel.hub_job.running()) << (notes.empty() ? std::string() : notes.back().a);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0].kind, HubNote::Kind::HubStopped);
  EXPECT_EQ(notes[1].kind, HubNote::Kind::HubMessage);
  EXPECT_EQ(notes[1].a, listening);
  EXPECT_TRUE(yard::hub_health(f.panel.store.hub_url));

  stop_embedded_hub(f.panel);
  notes.clear();
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    for (auto& n : kinds()) notes.push_back(n);
    return !notes.empty();
  }));
  EXPECT_EQ(notes[0].kind, HubNote::Kind::HubStopped);
  EXPECT_FALSE(yard::hub_health(f.panel.store.hub_url));
}

TEST(YardPanelTriggers, CronStartsOncePerNewMinute) {
  Fixture f("echo tick");
  TriggerRule t;
  t.id = make_yard_id();
  t.kind = TriggerKind::Cron;
  t.enabled = true;
  t.cron = "* * * * *";
  f.panel.store.projects.back().workflows[0].triggers = {t};
  f.panel.last_tick_second = 0;
  f.panel.last_tick_minute = unix_now_secs() / 60;
  EXPECT_EQ(tick_triggers(f.panel), 0);  // this minute was already evaluated
  f.panel.last_tick_minute = 0;
  f.panel.last_tick_second = 0;
  EXPECT_EQ(tick_triggers(f.panel), 1);
  auto out = f.wait_outcome();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->sample.label, "W · cron");
  f.panel.last_tick_second = 0;
  f.panel.last_tick_minute = unix_now_secs() / 60;
  EXPECT_EQ(tick_triggers(f.panel), 0);  // same minute
  // A disabled trigger or a bad expression starts nothing.
  f.panel.store.projects.back().workflows[0].triggers[0].cron = "61 * * * *";
  f.panel.last_tick_minute = 0;
  f.panel.last_tick_second = 0;
  EXPECT_EQ(tick_triggers(f.panel), 0);
}

// The cron expression of one local minute ("M H * * *").
std::string cron_at(std::uint64_t minute) {
  std::time_t t = static_cast<std::time_t>(minute * 60);
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::to_string(tm.tm_min) + " " + std::to_string(tm.tm_hour) + " * * *";
}

TriggerRule cron_trigger(std::string expr) {
  TriggerRule t;
  t.id = make_yard_id();
  t.kind = TriggerKind::Cron;
  t.enabled = true;
  t.cron = std::move(expr);
  return t;
}

// Every workflow due in one minute runs, one after the other; one due while a run is in progress
// waits for it and runs once.
TEST(YardPanelTriggers, EveryDueWorkflowWaitsInTheQueueAndRunsOnce) {
  Fixture f("echo first");
  auto& p = f.panel.store.projects.back();
  p.workflows[0].triggers = {cron_trigger("* * * * *")};
  Workflow second = new_yard_workflow("W2");
  GraphNode n;
  n.id = make_yard_id();
  n.name = "step";
  n.command = "echo second";
  second.nodes = {n};
  second.triggers = {cron_trigger("* * * * *")};
  p.workflows.push_back(second);
  auto tick = [&](bool new_minute) {
    f.panel.last_tick_second = 0;
    if (new_minute) f.panel.last_tick_minute = unix_now_secs() / 60 - 1;
    return tick_triggers(f.panel);
  };
  EXPECT_EQ(tick(true), 1);
  ASSERT_EQ(f.panel.cron_queue.size(), 1u);  // the second waits, it is not dropped
  ASSERT_TRUE(f.wait_outcome());
  EXPECT_EQ(tick(false), 1);
  ASSERT_TRUE(f.wait_outcome());
  EXPECT_EQ(tick(false), 0);
  ASSERT_EQ(f.panel.store.run_log.size(), 2u);
  EXPECT_EQ(f.panel.store.run_log[0].label, "W · cron");
  EXPECT_EQ(f.panel.store.run_log[1].label, "W2 · cron");
  EXPECT_FALSE(f.logged("cron run failed"));

  // Due while a manual run goes: queued once however often its minute is seen, run after it.
  p.workflows[0].nodes[0].command = "sleep 30";
  p.workflows[1].triggers.clear();
  ASSERT_TRUE(start_run(f.panel, f.project_id, f.workflow_id, {"manual", {}, std::nullopt}));
  p.workflows[0].nodes[0].command = "echo first";
  EXPECT_EQ(tick(true), 0);
  EXPECT_EQ(tick(true), 0);
  EXPECT_EQ(f.panel.cron_queue.size(), 1u);
  stop_run(f.panel);
  ASSERT_TRUE(f.wait_outcome());
  EXPECT_EQ(tick(false), 1);
  auto out = f.wait_outcome();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->sample.label, "W · cron");
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(tick(false), 0);
  EXPECT_TRUE(f.panel.cron_queue.empty());
  EXPECT_FALSE(f.logged("cron run failed"));
}

// A minute that went by while the program was busy (no tick in it) is run once when noticed; a
// minute before the last look is not run again.
TEST(YardPanelTriggers, AMinuteMissedWhileBusyRunsOnceWhenNoticed) {
  Fixture f("echo late");
  auto& w = f.panel.store.projects.back().workflows[0];
  const std::uint64_t now_minute = unix_now_secs() / 60;
  w.triggers = {cron_trigger(cron_at(now_minute - 2))};
  f.panel.last_tick_minute = now_minute - 3;
  f.panel.last_tick_second = 0;
  EXPECT_EQ(tick_triggers(f.panel), 1);
  ASSERT_TRUE(f.wait_outcome());
  f.panel.last_tick_second = 0;
  EXPECT_EQ(tick_triggers(f.panel), 0);

  w.triggers = {cron_trigger(cron_at(now_minute - 5))};
  f.panel.last_tick_minute = now_minute - 3;
  f.panel.last_tick_second = 0;
  EXPECT_EQ(tick_triggers(f.panel), 0);
  EXPECT_EQ(f.panel.store.run_log.size(), 1u);
}

TEST(YardPanelHub, WorkerListKeepsLocalEdits) {
  YardPanel panel;
  WorkerRow a;
  a.id = "w-a";
  a.name = "old";
  a.labels = {"x"};
  panel.store.workers = {a};
  WorkerRow edited = a;
  edited.name = "typed here";
  edited.labels = {"gpu"};
  panel.store.workers = {edited};
  panel.edited_worker_ids = {"w-a"};
  WorkerRow from_hub = a;
  from_hub.last_seen = 99;
  from_hub.os = yard::WorkerOs::Linux;
  WorkerRow other;
  other.id = "w-b";
  merge_worker_list(panel, {from_hub, other}, std::string("w-b"));
  ASSERT_EQ(panel.store.workers.size(), 2u);
  EXPECT_EQ(panel.store.workers[0].name, "typed here");
  EXPECT_EQ(panel.store.workers[0].labels, std::vector<std::string>{"gpu"});
  EXPECT_EQ(panel.store.workers[0].last_seen, 99u);
  EXPECT_EQ(panel.store.workers[0].os, yard::WorkerOs::Linux);
  EXPECT_EQ(panel.store.this_worker_id, "w-b");
  auto own = own_worker_entry(panel);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->id, "w-b");
  panel.store.this_worker_id = "w-gone";
  EXPECT_FALSE(own_worker_entry(panel));
}

TEST(YardPanelHub, RegisteredHereComparesHubAddresses) {
  Fixture f("true");
  const fs::path data = f.root / "data";
  EXPECT_FALSE(registered_here(f.panel, ""));  // no identity file
  struct Case {
    const char* identity_url;
    const char* typed;
    bool registered;
  } cases[] = {
      {"http://127.0.0.1:7788", "http://127.0.0.1:7788/", true},
      {"http://127.0.0.1:7788", "", true},
      {"http://127.0.0.1:7788/", "   ", true},
      {"http://10.0.0.2:7788", "", false},
      {"http://10.0.0.2:7788/", "  http://10.0.0.2:7788  ", true},
      {" http://10.0.0.2:7788", "http://10.0.0.2:7788", false},  // the stored address is not trimmed
      {"http://10.0.0.2:7788", "http://10.0.0.2:7789", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.identity_url) + " / " + c.typed);
    ASSERT_TRUE(yard::save_worker_identity(data, {c.identity_url, "w-1", "pc", ""}));
    // A rewrite of the same size within the same second is still seen.
    f.panel.identity.mtime_ns = -1;
    EXPECT_EQ(registered_here(f.panel, c.typed), c.registered);
  }
  // The identity is read again when the file changes, not on every call.
  ASSERT_TRUE(yard::save_worker_identity(data, {"http://h:1", "w-first", "pc", ""}));
  f.panel.identity.valid = false;
  EXPECT_EQ(worker_identity(f.panel)->worker_id, "w-first");
  f.panel.identity.value->worker_id = "cached";
  EXPECT_EQ(worker_identity(f.panel)->worker_id, "cached");
  ASSERT_TRUE(yard::save_worker_identity(data, {"http://h:1", "w-second-longer", "pc", ""}));
  EXPECT_EQ(worker_identity(f.panel)->worker_id, "w-second-longer");
  yard::delete_worker_identity(data);
  EXPECT_FALSE(worker_identity(f.panel));
}

// Waits for the panel's hub requests to end, collecting them like a frame does.
std::vector<HubNote> settle(YardPanel& panel) {
  std::vector<HubNote> notes;
  (void)wd::testsupport::wait_until([&] {
    collect_hub_requests(panel);
    for (auto& n : take_hub_notes(panel)) notes.push_back(std::move(n));
    return !panel.register_job.valid() && !panel.unregister_job.valid() && panel.worker_updates.empty();
  });
  return notes;
}

TEST(YardPanelHub, RegisterEditAndUnregisterAgainstAHub) {
  Fixture f("true");
  yard::HubServerOptions o;
  o.listen = "127.0.0.1:0";
  o.data_dir = f.root / "hub";
  auto hub = yard::HubServer::start(o);
  ASSERT_TRUE(hub);
  const std::string url = "http://127.0.0.1:" + std::to_string((*hub)->port());
  f.panel.store.hub_url = url + "/";
  f.panel.hub_token = (*hub)->token();
  const yard::HubAddress addr{url, (*hub)->token(), nullptr};

  // Blank name: the machine's name; labels split at "," and ";".
  f.panel.store.local_register_name = "  ";
  f.panel.store.local_register_labels = "gpu; local,batch";
  register_this_pc(f.panel);
  auto notes = settle(f.panel);
  ASSERT_EQ(notes.size(), 1u);
  ASSERT_EQ(notes[0].kind, HubNote::Kind::Registered) << notes[0].a;
  EXPECT_EQ(notes[0].b, R"(["gpu", "local", "batch"])");
  const std::string me = notes[0].a;
  EXPECT_EQ(f.panel.store.this_worker_id, me);
  EXPECT_TRUE(f.panel.register_succeeded);
  EXPECT_TRUE(registered_here(f.panel, f.panel.store.hub_url));
  auto listed = yard::hub_list_workers(addr);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, yard::machine_name());
  EXPECT_EQ((*listed)[0].labels, (std::vector<std::string>{"gpu", "local", "batch"}));
  // The identity keeps the hub's token sealed, not in the clear.
  const auto identity_text = [&] {
    std::ifstream in(f.root / "data" / yard::kWorkerIdentityFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(identity_text.find((*hub)->token()), std::string::npos);
  EXPECT_EQ(worker_identity(f.panel)->token, (*hub)->token());

  // Registering again with the same hub keeps the id.
  register_this_pc(f.panel);
  notes = settle(f.panel);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].a, me);

  // This PC's card pushed: the hub takes the row's values and the row is not left unsaved.
  WorkerRow row;
  row.id = me;
  row.name = "renamed";
  row.labels = {"x"};
  row.gpu = true;
  f.panel.store.workers = {row};
  commit_worker_edit(f.panel, me, true);
  EXPECT_TRUE(f.panel.pushing_worker_ids.count(me));
  // A poll answered meanwhile keeps what is on its way.
  WorkerRow stale = row;
  stale.name = "old";
  merge_worker_list(f.panel, {stale}, me);
  EXPECT_EQ(f.panel.store.workers[0].name, "renamed");
  notes = settle(f.panel);
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(f.panel.edited_worker_ids.empty());
  EXPECT_TRUE(f.panel.pushing_worker_ids.empty());
  listed = yard::hub_list_workers(addr);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].name, "renamed");
  EXPECT_EQ((*listed)[0].labels, std::vector<std::string>{"x"});
  EXPECT_TRUE((*listed)[0].gpu);

  // Another worker's card: kept as unsaved until Update; Update of a worker the hub does not
  // know reports the hub's error; a row missing here is "worker not found".
  WorkerRow other;
  other.id = "w-unknown";
  f.panel.store.workers.push_back(other);
  commit_worker_edit(f.panel, "w-unknown", false);
  EXPECT_TRUE(f.panel.edited_worker_ids.count("w-unknown"));
  ASSERT_TRUE(update_worker(f.panel, "w-unknown", false));
  notes = settle(f.panel);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, HubNote::Kind::UpdateFailed);
  EXPECT_FALSE(notes[0].a.empty());
  EXPECT_TRUE(f.panel.edited_worker_ids.count("w-unknown"));
  EXPECT_EQ(update_worker(f.panel, "w-missing", false).error(), "worker not found");

  // Unregister: the hub forgets the worker, the identity file goes, the heartbeat stops.
  ASSERT_TRUE(unregister_this_pc(f.panel));
  EXPECT_FALSE(f.panel.heartbeat_job.valid());
  refresh_workers(f.panel);  // no heartbeat is started while the registration is being dropped
  EXPECT_FALSE(f.panel.heartbeat_job.valid());
  notes = settle(f.panel);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, HubNote::Kind::Unregistered);
  EXPECT_EQ(notes[0].a, me);
  EXPECT_FALSE(f.panel.store.this_worker_id);
  EXPECT_FALSE(fs::exists(f.root / "data" / yard::kWorkerIdentityFile));
  listed = yard::hub_list_workers(addr);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(unregister_this_pc(f.panel).error(), "this PC is not registered");
}

TEST(YardPanelHub, UnregisterWhileTheHubIsDownStillDropsTheRegistration) {
  Fixture f("true");
  f.panel.store.hub_url = "http://127.0.0.1:9";
  ASSERT_TRUE(yard::save_worker_identity(f.root / "data", {"http://127.0.0.1:9", "w-7", "pc", ""}));
  f.panel.store.this_worker_id = "w-7";
  refresh_workers(f.panel);
  EXPECT_TRUE(f.panel.heartbeat_job.running());
  ASSERT_TRUE(unregister_this_pc(f.panel));
  const auto notes = settle(f.panel);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, HubNote::Kind::Unregistered);
  EXPECT_EQ(notes[0].a, "w-7");
  EXPECT_FALSE(worker_identity(f.panel));
  EXPECT_FALSE(f.panel.heartbeat_job.valid());

  // Registering with a hub that does not answer names the address.
  register_this_pc(f.panel);
  const auto failed = settle(f.panel);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].kind, HubNote::Kind::RegisterFailed);
  EXPECT_NE(failed[0].a.find("hub not reachable at http://127.0.0.1:9"), std::string::npos) << failed[0].a;
  EXPECT_FALSE(f.panel.register_succeeded);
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
