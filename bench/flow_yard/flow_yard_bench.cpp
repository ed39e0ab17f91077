// FlowYard timings, each printed beside a reference doing the same work, with the ratio:
// 1. a chain of 21 sync nodes, each `true` (run as `/bin/sh -c true`), against a shell loop that
//    runs `sh -c true` 21 times in sequence (goal: at most 1.3 times);
// 2. 21 async nodes side by side, `width` at a time, against `xargs -P width` running the same
//    21 `sh -c true` (goal: at most 1.3 times);
// 3. 2,000 claim-and-complete round trips by 4 workers against the hub, against 4 curl processes
//    making the same 4,000 requests side by side from --config files (goal: at most 1.5 times).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench_timing.hpp"
#include "common/jobs.hpp"
#include "flow_yard/engine.hpp"
#include "flow_yard/store.hpp"
#include "platform/platform.hpp"
#include "yard_station/hub_client.hpp"
#include "yard_station/hub_server.hpp"

namespace {

using wd::bench::seconds_since;

using namespace wd;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kNodes = 21;

// The id doubles as the name, and the edges built below refer to nodes by this id, so it has to be
// unique within a workflow.
flow_yard::GraphNode true_node(const std::string& id, flow_yard::NodeExec exec) {
  flow_yard::GraphNode n;
  n.id = id;
  n.name = id;
  n.command = "true";
  n.exec = exec;
  return n;
}

// Returns the wall-clock seconds of one run. The project, slot and cancel flag are made anew
// before the clock starts, so nothing carries over between iterations and their setup isn't timed.
// A failed run marks the benchmark as an error but still returns its time.
double run_engine(const flow_yard::Workflow& w, unsigned width, benchmark::State& state) {
  flow_yard::Project project;
  flow_yard::RunSlot slot;
  std::atomic<bool> cancel{false};
  flow_yard::EngineOptions options;
  options.max_parallel = width;
  const auto t0 = Clock::now();
  auto out = flow_yard::run_workflow(project, w, {"bench", {}, std::nullopt}, slot, cancel, options);
  const double took = seconds_since(t0);
  if (!out.ok) state.SkipWithError("the workflow failed");
  return took;
}

// The script is a single argument to `sh -c`, so it may hold loops and pipes. The time includes
// starting this outer shell.
double run_shell(const std::string& script, benchmark::State& state) {
  platform::ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  const auto t0 = Clock::now();
  auto r = platform::run_process(spec);
  const double took = seconds_since(t0);
  if (!r || r->exit_code != 0) state.SkipWithError("the reference failed");
  return took;
}

// `ours` and `theirs` are seconds summed over all iterations, so call this after the loop. With 20
// iterations, sums of 2.0 s and 1.6 s print as 100.0 ms and 80.0 ms, ratio 1.25. The printed goal
// is fixed at 1.3, which is why the hub benchmark prints its own line.
void report(benchmark::State& state, const char* what, const char* peer, double ours, double theirs) {
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_ms"] = ours / n * 1000;
  state.counters["peer_ms"] = theirs / n * 1000;
  state.counters["ratio"] = ours / theirs;
  std::printf("%s: engine %.1f ms, %s %.1f ms, ratio %.2f (goal <= 1.3)\n", what, ours / n * 1000, peer,
              theirs / n * 1000, ours / theirs);
}

void BM_SyncChain(benchmark::State& state) {
  flow_yard::Workflow chain;
  chain.name = "chain";
  for (int i = 0; i < kNodes; ++i) {
    chain.nodes.push_back(true_node("n" + std::to_string(i), flow_yard::NodeExec::Sync));
    // The first node has no predecessor, so 21 nodes get 20 edges and only one is ready at a time.
    if (i) chain.edges.push_back({"n" + std::to_string(i - 1), chain.nodes.back().id});
  }
  double engine = 0, shell = 0;
  // Both sides run within each iteration, so a change in machine load falls on both. The library's
  // own time column therefore covers engine and shell together; the comparison is in the counters.
  for (auto _ : state) {
    engine += run_engine(chain, 1, state);
    shell += run_shell("i=0; while [ $i -lt " + std::to_string(kNodes) + " ]; do sh -c true; i=$((i+1)); done", state);
  }
  report(state, "sync chain", "shell loop", engine, shell);
}
BENCHMARK(BM_SyncChain)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_WideParallel(benchmark::State& state) {
  // hardware_concurrency may return 0 when the count is unknown. The floor of 1 matters to the
  // peer as well, since `xargs -P 0` means no limit.
  const unsigned width = std::max(1u, std::thread::hardware_concurrency());
  flow_yard::Workflow wide;
  wide.name = "wide";
  // The common predecessor of all 21 nodes: once it is done they are all ready together, and only
  // `width` holds them back.
  flow_yard::GraphNode split;
  split.id = split.name = "split";
  split.kind = flow_yard::NodeKind::Split;
  wide.nodes.push_back(split);
  for (int i = 0; i < kNodes; ++i) {
    wide.nodes.push_back(true_node("w" + std::to_string(i), flow_yard::NodeExec::Async));
    wide.edges.push_back({"split", wide.nodes.back().id});
  }
  // `-I{}` runs one command per input line, so the 21 echoed lines become 21 separate `sh -c
  // true`.
  const std::string xargs = "i=0; while [ $i -lt " + std::to_string(kNodes) + " ]; do echo true; i=$((i+1)); done | xargs -P " +
                            std::to_string(width) + " -I{} sh -c {}";
  double engine = 0, peer = 0;
  for (auto _ : state) {
    engine += run_engine(wide, width, state);
    peer += run_shell(xargs, state);
  }
  report(state, ("wide parallel (" + std::to_string(width) + " at a time)").c_str(), "xargs -P", engine, peer);
}
BENCHMARK(BM_WideParallel)->Iterations(20)->Unit(benchmark::kMillisecond);

constexpr int kJobs = 2000;
constexpr int kWorkers = 4;

// A hub server inside the bench process, on loopback, with a data folder of its own and its
// workers already registered. One instance serves all iterations of the benchmark.
struct Hub {
  fs::path dir;
  std::unique_ptr<yard::HubServer> server;
  yard::HubAddress address;
  std::vector<std::string> worker_ids;

  Hub() {
    // mkdtemp writes the final name over the X's in place, so it needs a mutable buffer.
    std::string t = (fs::temp_directory_path() / "yard-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    yard::HubServerOptions o;
    // Port 0 lets the system pick a free port, so the address can only be put together after the
    // start.
    o.listen = "127.0.0.1:0";
    o.data_dir = dir;
    o.threads = 4;
    server = std::move(*yard::HubServer::start(o));
    address = {"http://127.0.0.1:" + std::to_string(server->port()), server->token(), nullptr};
    for (int i = 0; i < kWorkers; ++i)
      worker_ids.push_back(
          yard::hub_register_worker(address, {"w" + std::to_string(i), {"cpu"}, std::nullopt, true, false, std::nullopt})
              ->id);
  }
  ~Hub() {
    // Stop the server before its data folder is removed from under it.
    server->stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Queues kJobs jobs and returns their ids in order of submission. The jobs require the label
  // that the workers register and claim with. Both callers submit outside the timed part.
  std::vector<std::string> submit_jobs() {
    std::vector<std::string> ids;
    yard::HubJobSubmit s;
    s.require_labels = {"cpu"};
    s.watch_dir = "~/in";
    s.file_name = "f.txt";
    s.file_b64 = "aGVsbG8=";
    s.project_name = "P";
    for (int i = 0; i < kJobs; ++i) ids.push_back(yard::hub_submit_job(address, s)->id);
    return ids;
  }
};

void BM_HubRoundTrips(benchmark::State& state) {
  Hub hub;
  jobs::JobRunner runner;
  double ours = 0, curl = 0;
  for (auto _ : state) {
    // The ids aren't needed here, because each claim hands back its job. This batch must be
    // drained before the next is submitted: claims are served oldest first, so leftovers would go
    // to the curl side.
    hub.submit_jobs();
    auto t0 = Clock::now();
    std::vector<jobs::Job<int>> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.push_back(runner.start("bench worker", [&hub, w](jobs::JobContext&) {
        int done = 0;
        while (true) {
          auto job = yard::hub_claim_job(hub.address, {hub.worker_ids[static_cast<std::size_t>(w)], {"cpu"}});
          // Ends the worker on a failed call or an empty queue. Each worker thus makes one last
          // claim that finds nothing, a few requests beyond the 4,000.
          if (!job || !*job) break;
          (void)yard::hub_complete_job(hub.address, (*job)->id, {true, "started"});
          ++done;
        }
        return done;
      }));
    runner.wait_idle();
    ours += seconds_since(t0);
    int total = 0;
    for (auto& j : workers)
      if (auto r = j.take(); r && *r) total += **r;
    if (total != kJobs) state.SkipWithError("not every job was claimed and completed");

    // The same 4,000 requests from as many curl processes as there are workers, side by side;
    // each claims for its worker and completes its share of the jobs (claims are served oldest
    // first, and a completion does not depend on which claim took the job).
    auto ids = hub.submit_jobs();
    std::vector<fs::path> configs;
    for (int w = 0; w < kWorkers; ++w) {
      const fs::path& config = configs.emplace_back(hub.dir / ("curl" + std::to_string(w) + ".cfg"));
      {
        // The inner scope closes the stream, so the file is complete on disk before curl reads it.
        std::ofstream out(config);
        bool first = true;
        auto request = [&](const std::string& path, const std::string& body) {
          // `next` separates requests and resets curl's per-request options, hence the URL,
          // headers and data are written out every time.
          if (!first) out << "next\n";
          first = false;
          out << "url = \"" << hub.address.url << path << "\"\n"
              << "header = \"Authorization: Bearer " << hub.address.token << "\"\n"
              << "header = \"Content-Type: application/json\"\n"
              << "data = \"" << body << "\"\n"
              << "output = \"/dev/null\"\n";
        };
        const std::string& worker = hub.worker_ids[static_cast<std::size_t>(w)];
        // Worker 1 takes jobs 1, 5, 9 and so on up to 1997: 500 jobs and 1,000 requests per
        // process, with no job in two files.
        for (int i = w; i < kJobs; i += kWorkers) {
          // The quotes are escaped twice: the file holds \" and curl turns that into a plain quote
          // inside its quoted value.
          request("/v1/jobs/claim", "{\\\"worker_id\\\":\\\"" + worker + "\\\",\\\"labels\\\":[\\\"cpu\\\"]}");
          request("/v1/jobs/" + ids[static_cast<std::size_t>(i)] + "/complete",
                  "{\\\"ok\\\":true,\\\"detail\\\":\\\"started\\\"}");
        }
      }
    }
    std::vector<platform::Process> curls;
    const auto t1 = Clock::now();
    for (const fs::path& config : configs) {
      platform::ProcessSpec spec;
      spec.argv = {"curl", "-s", "--config", config.string()};
      auto started = platform::Process::start(spec);
      if (!started) {
        state.SkipWithError("curl did not start");
        // Leaves only the start loop; the processes already running are still waited for below.
        break;
      }
      started->close_stdin();
      curls.push_back(std::move(*started));
    }
    for (auto& c : curls) {
      std::string out, err;
      // Drains the output until it ends before waiting, since a child blocked on a full pipe would
      // never exit.
      while (c.read_some(out, err, std::chrono::milliseconds(100))) {
      }
      if (c.wait() != 0) state.SkipWithError("curl failed");
    }
    curl += seconds_since(t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["curl_ms"] = curl / n * 1000;
  state.counters["ratio"] = ours / curl;
  std::printf("hub round trips: 4 workers %.1f ms, 4 curl processes %.1f ms, ratio %.2f (goal <= 1.5)\n", ours / n * 1000,
              curl / n * 1000, ours / curl);
}
// Each iteration submits two batches, so three iterations put 12,000 jobs through the same hub.
BENCHMARK(BM_HubRoundTrips)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
