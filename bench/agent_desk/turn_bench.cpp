// A 40-round agent turn (one read_file call a round, then the answer) against the scripted chat
// server with no delay, against curl sending the same 41 recorded request bodies to the same
// server in one process (`curl --config`, one transfer after the other). Prints both times and
// the ratio; the goal is at most 1.5 times curl's time. The 420 ms pause after the plan preface
// is left out (a fixed wait of the interface, not work), and printed apart.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/turn.hpp"
#include "common/json.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"

namespace {

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kRounds = 40;

std::string sse(const Json& j) { return "data: " + j.dump() + "\n\n"; }

struct Fixture {
  wd::testsupport::LoopbackServer server;
  fs::path dir = fs::temp_directory_path() / ("wd_turn_bench_" + std::to_string(::getpid()));
  ad::AgentDeskStore store;

  Fixture() {
    // The reply depends only on the request: the number of tool results so far picks the next file.
    server.route("/v1/chat/completions", [](const wd::testsupport::RecordedRequest& r) {
      Json body = Json::parse(r.body, nullptr, false);
      int done = 0;
      if (body.is_object())
        for (const auto& m : body["messages"])
          if (m.value("role", "") == "tool") ++done;
      std::vector<wd::testsupport::Reply::Piece> pieces;
      if (done < kRounds) {
        Json tc = {{"index", 0}, {"id", "c"}, {"function", Json{{"name", "read_file"}, {"arguments", Json{{"path", "f" + std::to_string(done) + ".txt"}}.dump()}}}};
        pieces.push_back({std::chrono::milliseconds(0), sse(Json{{"choices", Json::array({Json{{"delta", Json{{"tool_calls", Json::array({tc})}}}}})}})});
      } else {
        pieces.push_back({std::chrono::milliseconds(0), sse(Json{{"choices", Json::array({Json{{"delta", Json{{"content", "all read"}}}}})}})});
      }
      pieces.push_back({std::chrono::milliseconds(0), "data: [DONE]\n\n"});
      return wd::testsupport::streamed(200, {{"Content-Type", "text/event-stream"}}, std::move(pieces));
    });
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < kRounds; ++i) std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << "line " << i << "\n";
    store.chat_provider = ad::ChatProvider::open_ai;
    ad::AgentDeskProject p;
    p.id = "bench";
    p.folder = dir.string();
    p.env = {{std::string(ad::provider_base_var(ad::ChatProvider::open_ai)), server.url("/v1")},
             {std::string(ad::provider_model_var(ad::ChatProvider::open_ai, false)), "bench"}};
    store.projects.push_back(p);
  }
  ~Fixture() { fs::remove_all(dir); }

  double turn_seconds(std::chrono::milliseconds pause_step = std::chrono::milliseconds(0)) {
    ad::AgentDeskStore copy = store;
    ad::TurnRequest req;
    req.message = "read every file";
    req.project_id = "bench";
    req.max_turns = kRounds + 1;
    ad::TurnOptions opt;
    opt.preface_pause_step = pause_step;
    std::size_t before = server.requests().size();
    auto start = Clock::now();
    auto r = ad::run_agent_turn(copy, req, nullptr, opt);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t sent = server.requests().size() - before;
    if (!r || sent != kRounds + 1 || r->tool_trace.size() != kRounds)
      std::fprintf(stderr, "turn: %s, %zu requests\n", r ? "short" : r.error().display().c_str(), sent);
    return secs;
  }

  // The bodies of the last turn, written as one curl config of transfers in a row.
  fs::path curl_config() {
    auto reqs = server.requests();
    fs::path cfg = dir / "curl.cfg";
    std::ofstream out(cfg);
    for (std::size_t i = reqs.size() - (kRounds + 1); i < reqs.size(); ++i) {
      fs::path body = dir / ("body" + std::to_string(i) + ".json");
      std::ofstream(body, std::ios::binary) << reqs[i].body;
      if (i + kRounds + 1 != reqs.size()) out << "next\n";
      out << "url = \"" << server.url("/v1/chat/completions") << "\"\n"
          << "header = \"Content-Type: application/json\"\n"
          << "data-binary = \"@" << body.string() << "\"\n"
          << "output = \"/dev/null\"\nsilent\n";
    }
    return cfg;
  }

  double curl_seconds(const fs::path& cfg) {
    wd::platform::ProcessSpec spec;
    spec.argv = {"curl", "--config", cfg.string()};
    auto start = Clock::now();
    auto result = wd::platform::run_process(spec);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result || result->exit_code != 0) std::fprintf(stderr, "curl failed\n");
    return secs;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Turn40Rounds(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().turn_seconds());
}
BENCHMARK(BM_Turn40Rounds)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double turn = 1e9, curl = 1e9;
  fs::path cfg;
  for (int i = 0; i < 5; ++i) {
    turn = std::min(turn, fixture().turn_seconds());
    if (cfg.empty()) cfg = fixture().curl_config();
    curl = std::min(curl, fixture().curl_seconds(cfg));
  }
  double with_pause = fixture().turn_seconds(std::chrono::milliseconds(70));
  std::printf("agent turn: %.1f ms for %d rounds (%.1f ms with the 420 ms preface pause)\n", turn * 1000, kRounds,
              with_pause * 1000);
  std::printf("curl --config: %.1f ms for the same %d bodies, ratio %.2f (goal <= 1.50)\n", curl * 1000, kRounds + 1,
              turn / curl);
  return 0;
}
