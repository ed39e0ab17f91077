// Two FlowYard timings, each printed with its reference and the ratio:
// 1. the 21-node "Wide pipeline" with every command `true`, run by the engine, against
//    `sh -c true` run 21 times in sequence by a shell loop (goal: at most 1.3 times);
// 2. 2,000 claim-and-complete round trips by 4 workers against the hub, against the real curl
//    making the same 4,000 requests in one process from a --config file (goal: at most 1.5 times).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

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

void BM_WidePipeline(benchmark::State& state) {
  flow_yard::Workflow wide = flow_yard::build_demo_pipeline_workflow();
  for (auto& n : wide.nodes)
    if (n.kind == flow_yard::NodeKind::Program) n.command = "true";
  flow_yard::Project project;
  double engine = 0, shell = 0;
  for (auto _ : state) {
    flow_yard::RunSlot slot;
    std::atomic<bool> cancel{false};
    auto t0 = Clock::now();
    auto out = flow_yard::run_workflow(project, wide, {"bench", {}, std::nullopt}, slot, cancel);
    engine += seconds_since(t0);
    if (!out.ok) state.SkipWithError("the pipeline failed");

    platform::ProcessSpec loop;
    loop.argv = {"/bin/sh", "-c", "i=0; while [ $i -lt 21 ]; do sh -c true; i=$((i+1)); done"};
    auto t1 = Clock::now();
    auto r = platform::run_process(loop);
    shell += seconds_since(t1);
    if (!r || r->exit_code != 0) state.SkipWithError("the shell loop failed");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_ms"] = engine / n * 1000;
  state.counters["shell_loop_ms"] = shell / n * 1000;
  state.counters["ratio"] = engine / shell;
  std::printf("wide pipeline: engine %.1f ms, shell loop %.1f ms, ratio %.2f (goal <= 1.3)\n", engine / n * 1000,
              shell / n * 1000, engine / shell);
}
BENCHMARK(BM_WidePipeline)->Iterations(20)->Unit(benchmark::kMillisecond);

// 21 sync nodes in a chain: the engine's cost per program node, without any side-by-side running.
void BM_SyncChain(benchmark::State& state) {
  flow_yard::Workflow chain;
  chain.name = "chain";
  for (int i = 0; i < 21; ++i) {
    flow_yard::GraphNode n;
    n.id = "n" + std::to_string(i);
    n.name = n.id;
    n.command = "true";
    chain.nodes.push_back(n);
    if (i) chain.edges.push_back({"n" + std::to_string(i - 1), n.id});
  }
  flow_yard::Project project;
  for (auto _ : state) {
    flow_yard::RunSlot slot;
    std::atomic<bool> cancel{false};
    auto out = flow_yard::run_workflow(project, chain, {"bench", {}, std::nullopt}, slot, cancel);
    if (!out.ok) state.SkipWithError("the chain failed");
  }
}
BENCHMARK(BM_SyncChain)->Iterations(20)->Unit(benchmark::kMillisecond);

constexpr int kJobs = 2000;
constexpr int kWorkers = 4;

struct Hub {
  fs::path dir;
  std::unique_ptr<yard::HubServer> server;
  yard::HubAddress address;
  std::vector<std::string> worker_ids;

  Hub() {
    std::string t = (fs::temp_directory_path() / "yard-bench-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    yard::HubServerOptions o;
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
    server->stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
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
    hub.submit_jobs();
    auto t0 = Clock::now();
    std::vector<jobs::Job<int>> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.push_back(runner.start("bench worker", [&hub, w](jobs::JobContext&) {
        int done = 0;
        while (true) {
          auto job = yard::hub_claim_job(hub.address, {hub.worker_ids[static_cast<std::size_t>(w)], {"cpu"}});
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

    // The same 4,000 requests from one curl process (claims are served oldest first).
    auto ids = hub.submit_jobs();
    fs::path config = hub.dir / "curl.cfg";
    {
      std::ofstream out(config);
      bool first = true;
      auto request = [&](const std::string& path, const std::string& body) {
        if (!first) out << "next\n";
        first = false;
        out << "url = \"" << hub.address.url << path << "\"\n"
            << "header = \"Authorization: Bearer " << hub.address.token << "\"\n"
            << "header = \"Content-Type: application/json\"\n"
            << "data = \"" << body << "\"\n"
            << "output = \"/dev/null\"\n";
      };
      for (int i = 0; i < kJobs; ++i) {
        request("/v1/jobs/claim", "{\\\"worker_id\\\":\\\"" + hub.worker_ids[0] + "\\\",\\\"labels\\\":[\\\"cpu\\\"]}");
        request("/v1/jobs/" + ids[static_cast<std::size_t>(i)] + "/complete", "{\\\"ok\\\":true,\\\"detail\\\":\\\"started\\\"}");
      }
    }
    platform::ProcessSpec spec;
    spec.argv = {"curl", "-s", "--config", config.string()};
    auto t1 = Clock::now();
    auto r = platform::run_process(spec);
    curl += seconds_since(t1);
    if (!r || r->exit_code != 0) state.SkipWithError("curl failed");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["curl_ms"] = curl / n * 1000;
  state.counters["ratio"] = ours / curl;
  std::printf("hub round trips: 4 workers %.1f ms, curl %.1f ms, ratio %.2f (goal <= 1.5)\n", ours / n * 1000,
              curl / n * 1000, ours / curl);
}
BENCHMARK(BM_HubRoundTrips)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
