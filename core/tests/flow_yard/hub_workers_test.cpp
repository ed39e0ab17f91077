// A hub and three workers, each a process with its own data folder, on loopback: jobs submitted
// from drops on a fourth PC (this test) are routed by labels, a worker killed in the middle of a
// job loses it to another, and every run's real outcome reaches the hub.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "common/jobs.hpp"
#include "flow_yard/yard_panel.hpp"
#include "platform/platform.hpp"
#include "yard_station/hub_client.hpp"
#include "support/wait.hpp"

#ifndef YARD_NODE_PROGRAM
#error "YARD_NODE_PROGRAM names the test driver"
#endif

namespace wd::flow_yard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One child process with the text read from it so far. The output is kept whole across calls, so a
// value printed early can still be looked up later.
struct Node {
  platform::Process proc;
  std::string out;
  std::string err;
  // The 0ms wait makes this take what is ready and return at once. The pid check passes over a
  // Node whose process did not start.
  void pump() {
    if (proc.pid() > 0) proc.read_some(out, err, 0ms);
  }
  // The value after "<key> " on a line of the output, once it is there.
  std::optional<std::string> value(const std::string& key) {
    pump();
    // For key "PORT" and the output "PORT 7788\n", at is 0 and end is 9, so the copy starts at 5
    // and takes 9 - 0 - 4 - 1 = 4 characters: "7788".
    auto at = out.find(key + " ");
    if (at == std::string::npos) return std::nullopt;
    auto end = out.find('\n', at);
    // Without its newline the line may have been read halfway, and the value could be cut short;
    // the caller has to ask again.
    if (end == std::string::npos) return std::nullopt;
    return out.substr(at + key.size() + 1, end - at - key.size() - 1);
  }
};

// Starts the test driver with a data folder of its own through XDG_DATA_HOME. A failed start is
// recorded as a test failure and still returns a Node, one without a process.
Node spawn(std::vector<std::string> args, const fs::path& xdg) {
  platform::ProcessSpec spec;
  spec.argv = std::move(args);
  spec.argv.insert(spec.argv.begin(), YARD_NODE_PROGRAM);
  spec.env["XDG_DATA_HOME"] = xdg.string();
  // Ends with this test program however it ends, its own node programs included.
  spec.end_with_process = true;
  auto p = platform::Process::start(spec);
  EXPECT_TRUE(p) << (p ? "" : p.error());
  Node n;
  if (p) {
    n.proc = std::move(*p);
    n.proc.close_stdin();
  }
  return n;
}

// Polls about every 100 ms on the calling thread and returns false once the limit has passed.
// `each` runs before every check, so done() sees whatever it has just pumped or advanced.
template <class F>
bool wait_for(F&& done, std::chrono::seconds limit, const std::function<void()>& each = {}) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (each) each();
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The node list is replaced, so the workflow has a single node called "step"; that name turns up
// again in the failure detail checked at the end.
Workflow labelled(const std::string& name, std::vector<std::string> labels, std::string command) {
  Workflow w = new_yard_workflow(name);
  GraphNode n;
  n.id = make_yard_id();
  n.name = "step";
  n.command = std::move(command);
  w.nodes = {n};
  w.worker_labels = std::move(labels);
  return w;
}

// An update and a deletion of a worker are kept once answered: a hub killed with SIGKILL right
// after the answers comes back with the new name and without the deleted worker, round after round.
TEST(YardHubWorkers, UpdatesAndDeletionsSurviveAKill) {
  // mkdtemp writes the final name over the X's, so it needs a writable string rather than a
  // temporary's c_str().
  std::string t = (fs::temp_directory_path() / "yard-kill-XXXXXX").string();
  const fs::path root = ::mkdtemp(t.data());
  // Both starts of a round use the same hub folder, so the second hub has what the first left on
  // disk. The address and token are read afresh from the new process.
  auto start = [&](std::string& url, std::string& token) {
    Node hub = spawn({"hub", (root / "hub").string()}, root / "hub-xdg");
    std::optional<std::string> port, tok;
    EXPECT_TRUE(wd::testsupport::wait_until([&] { return (port = hub.value("PORT")) && (tok = hub.value("TOKEN")); }))
        << hub.err;
    // A missing port was only an EXPECT failure, so execution goes on; the fallback avoids reading
    // an empty optional.
    url = "http://127.0.0.1:" + port.value_or("0");
    token = tok.value_or("");
    return hub;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string url, token;
    Node hub = start(url, token);
    yard::HubAddress a{url, token, nullptr};
    auto kept = yard::hub_register_worker(a, {"kept", {}, std::nullopt, true, false, std::nullopt});
    auto gone = yard::hub_register_worker(a, {"gone", {}, std::nullopt, true, false, std::nullopt});
    ASSERT_TRUE(kept && gone);
    yard::UpdateWorkerRequest rename;
    rename.name = "renamed-" + std::to_string(round);
    ASSERT_TRUE(yard::hub_update_worker(a, kept->id, rename));
    ASSERT_TRUE(yard::hub_delete_worker(a, gone->id));
    // No request comes between the last answer and the kill, so the hub gets no later call in
    // which to save. The wait ends the old process before another one opens its folder.
    hub.proc.kill();
    hub.proc.wait();

    Node again = start(url, token);
    yard::HubAddress b{url, token, nullptr};
    auto workers = yard::hub_list_workers(b);
    ASSERT_TRUE(workers) << workers.error();
    // Starts false so that a kept worker missing from the list fails too, not just one with its
    // old name.
    bool renamed = false;
    for (const auto& w : *workers) {
      EXPECT_NE(w.id, gone->id) << "a deleted worker came back";
      if (w.id == kept->id) renamed = w.name == rename.name;
    }
    EXPECT_TRUE(renamed) << "the update was lost";
    // The next round uses the same hub folder, so the workers left over are removed first.
    for (const auto& w : *workers) (void)yard::hub_delete_worker(b, w.id);
    again.proc.kill();
    again.proc.wait();
  }
  fs::remove_all(root);
}

TEST(YardHubWorkers, ThreeWorkersRunTheDemoFromDrops) {
  std::string t = (fs::temp_directory_path() / "yard-multi-XXXXXX").string();
  const fs::path root = ::mkdtemp(t.data());

  Node hub = spawn({"hub", (root / "hub").string(), "3"}, root / "hub-xdg");
  std::optional<std::string> port, token;
  ASSERT_TRUE(wait_for([&] { return (port = hub.value("PORT")) && (token = hub.value("TOKEN")); }, 20s)) << hub.err;
  const std::string url = "http://127.0.0.1:" + *port;
  yard::HubAddress admin{url, *token, nullptr};

  struct Spec {
    const char* name;
    const char* labels;
  };
  // The labels overlap on purpose: "slow" and "cpu" fit two workers, so one can die and the other
  // take over, "local" fits gpu-box and cpu-b, and "gpu" fits gpu-box alone.
  const Spec specs[] = {{"gpu-box", "gpu,local"}, {"cpu-a", "cpu,slow"}, {"cpu-b", "cpu,local,slow"}};
  std::map<std::string, Node> workers;
  std::map<std::string, std::string> id_of, name_of;
  for (const auto& s : specs) workers[s.name] = spawn({"worker", url, *token, s.name, s.labels}, root / s.name);
  // Passed to the long waits below: a child whose output pipe fills up would block in its write
  // and stop working.
  auto pump_all = [&] {
    hub.pump();
    for (auto& [_, w] : workers) w.pump();
  };
  // Found ids are stored again on each try, which changes nothing; the wait ends when all three
  // names have one. name_of is the reverse map, for turning a job's worker_id into a name.
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& s : specs)
          if (auto id = workers[s.name].value("REGISTERED")) {
            id_of[s.name] = *id;
            name_of[*id] = s.name;
          }
        return id_of.size() == 3;
      },
      30s))
      << workers["gpu-box"].err;

  // The submitting PC: the demo store plus a few labelled workflows, no worker entry of its own.
  jobs::JobRunner runner;
  YardPanel submitter = make_yard_panel(runner, root / "submit-xdg" / "Workdeck" / "data");
  submitter.store.hub_url = url;
  submitter.hub_token = *token;
  Project& demo = submitter.store.projects.front();
  // These point into demo.workflows, and the push_back calls below may move its elements, so both
  // are used up before the first of them.
  Workflow* wide = nullptr;
  Workflow* lab = nullptr;
  for (auto& w : demo.workflows) {
    if (w.name == "Wide pipeline") wide = &w;
    if (w.name == "Share lab") lab = &w;
  }
  ASSERT_TRUE(wide && lab);
  wide->worker_labels = {"cpu"};
  for (auto& v : lab->env)
    if (v.key == "YARD_DEMO_DELAY_MS") v.value = "0";
  // The label is in capitals while the worker registered "gpu". The exit status of test -f becomes
  // the step's, so an ok job also shows that DROP_FILE named a real file. The quotes keep odd
  // names in one word.
  demo.workflows.push_back(labelled("gpu-check", {"GPU"}, "echo \"gpu $DROP_NAME\"; test -f \"$DROP_FILE\""));
  demo.workflows.push_back(labelled("failing", {"cpu"}, "echo about to fail; exit 4"));
  // The marker file shows from outside that the command has begun, and the sleep leaves time to
  // kill the worker before it ends.
  demo.workflows.push_back(labelled("slow", {"slow"}, "touch \"$DROP_FILE.running\"; sleep 6; echo slept"));
  fs::create_directories(root / "drops");
  struct Drop {
    std::string workflow, file;
  };
  // Two names hold shell syntax: if a shell ever ran the first as text, it would create a file
  // called "pwned", which is searched for at the end.
  const Drop drops[] = {{"slow", "slow.txt"},          {"Wide pipeline", "wide.csv"}, {"Share lab", "lab.csv"},
                        {"gpu-check", "a;touch pwned"}, {"gpu-check", "$(id)"},        {"failing", "fail.txt"}};
  // Each drop has its own path and so its own reason text, which leads from a job on the hub back
  // to its workflow, even for the two gpu-check drops.
  std::map<std::string, std::string> reason_to_workflow;
  for (const auto& d : drops) {
    fs::path file = root / "drops" / d.file;
    std::ofstream(file) << "payload of " << d.file;
    std::string wid;
    for (const auto& w : demo.workflows)
      if (w.name == d.workflow) wid = w.id;
    queue_drop(submitter, demo.id, wid, file, "file " + file.string(), "~/yard/" + d.workflow);
    reason_to_workflow["file " + file.string()] = d.workflow;
  }
  // Submitting advances with the frames, so they are driven by hand here. An empty queue is not
  // enough, as the last drop may still be on its way.
  ASSERT_TRUE(wait_for([&] { yard_frame(submitter); return submitter.drop_queue.empty() && !submitter.submitting; }, 30s,
                       pump_all));

  // The slow job is taken by one of the two "slow" workers; that worker dies in the middle of it.
  std::string slow_id, first_holder;
  ASSERT_TRUE(wait_for(
      [&] {
        auto jobs = yard::hub_list_jobs(admin);
        if (!jobs) return false;
        for (const auto& j : *jobs)
          if (reason_to_workflow[j.reason] == "slow" && j.state == yard::JobState::Leased) {
            slow_id = j.id;
            first_holder = j.worker_id;
            return true;
          }
        return false;
      },
      30s, pump_all));
  const std::string victim = name_of[first_holder];
  ASSERT_TRUE(victim == "cpu-a" || victim == "cpu-b") << victim;
  // Its run is under way once the command has marked the dropped file.
  ASSERT_TRUE(wait_for(
      [&] {
        // The worker may change this tree during the walk; with an error code a vanished entry
        // ends this attempt instead of throwing, and the next try walks again.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root / victim, ec), end; !ec && it != end; it.increment(ec))
          if (it->path().filename() == "slow.txt.running") return true;
        return false;
      },
      60s, pump_all));
  ::killpg(workers[victim].proc.pid(), SIGKILL);
  // The signal went to the process group led by the worker, so children still in that group died
  // with it. This wait reaps the worker itself.
  workers[victim].proc.wait();

  std::vector<yard::HubJob> final_jobs;
  ASSERT_TRUE(wait_for(
      [&] {
        auto jobs = yard::hub_list_jobs(admin);
        // The size is checked first, as a short or empty list would pass the loop below without
        // every job being done.
        if (!jobs || jobs->size() != std::size(drops)) return false;
        for (const auto& j : *jobs)
          if (j.state != yard::JobState::Done) return false;
        final_jobs = *jobs;
        return true;
      },
      120s, pump_all))
      << "workers' output:\n"
      << workers["cpu-b"].out;

  for (const auto& j : final_jobs) {
    const std::string wf = reason_to_workflow[j.reason];
    const std::string by = name_of[j.worker_id];
    SCOPED_TRACE(wf + " done by " + by + ": " + j.detail);
    if (wf == "slow") {
      // The same job, not a resubmitted copy: leased once to the killed worker and once to the one
      // that finished it, hence a lease count of 2.
      EXPECT_EQ(j.id, slow_id);
      EXPECT_TRUE(j.ok);
      EXPECT_NE(j.worker_id, first_holder);
      EXPECT_TRUE(by == "cpu-a" || by == "cpu-b");
      EXPECT_EQ(j.lease_count, 2u);
    } else if (wf == "gpu-check") {
      EXPECT_EQ(by, "gpu-box");  // labels compared without letter case
      EXPECT_TRUE(j.ok);
    } else if (wf == "Share lab") {
      EXPECT_TRUE(by == "gpu-box" || by == "cpu-b");
      EXPECT_TRUE(j.ok);
      EXPECT_EQ(j.detail, "12 node(s) ok");
    } else if (wf == "Wide pipeline") {
      EXPECT_TRUE(by == "cpu-a" || by == "cpu-b");
      EXPECT_TRUE(j.ok);
      EXPECT_EQ(j.detail, "21 node(s) ok");
    } else if (wf == "failing") {
      EXPECT_TRUE(by == "cpu-a" || by == "cpu-b");
      EXPECT_FALSE(j.ok);
      EXPECT_EQ(j.detail, "workflow finished with node failures: step failed with exit code 4");
    }
  }
  // The odd file names reached the gpu worker's inbox as names, and nothing ran them.
  const fs::path gpu_inbox = root / "gpu-box" / "Workdeck" / "yard_inbox" / "yard" / "gpu-check";
  EXPECT_TRUE(fs::exists(gpu_inbox / "a;touch pwned"));
  EXPECT_TRUE(fs::exists(gpu_inbox / "$(id)"));
  // Whole file names are compared, so the dropped "a;touch pwned" does not match; a file named
  // exactly "pwned" would mean the name had been run.
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_NE(e.path().filename(), "pwned") << e.path();
  // The submitter's log tells each queued job.
  std::size_t queued_lines = 0;
  for (const auto& l : submitter.log_lines)
    if (l.rfind("hub job ", 0) == 0 && l.find(" queued for labels ") != std::string::npos) ++queued_lines;
  EXPECT_EQ(queued_lines, std::size(drops));

  for (auto& [name, w] : workers)
    if (name != victim) {
      w.proc.terminate();
      w.proc.wait();
    }
  hub.proc.terminate();
  // Exit code 0 shows that the hub ends in order when asked to terminate.
  EXPECT_EQ(hub.proc.wait(), 0);
  runner.shutdown();
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace wd::flow_yard
