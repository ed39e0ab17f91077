// A reply of 50,000 streamed pieces (one chunk each, as a provider sends them) read through
// chat_stream, against `curl -N` reading the same stream from the same server. Prints both times
// and the ratio; the goal is at most 1.5 times curl's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "agent_desk/chat.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"

namespace {

namespace ad = wd::agent_desk;
using Clock = std::chrono::steady_clock;

constexpr int kPieces = 50000;

struct Fixture {
  wd::testsupport::LoopbackServer server;

  Fixture() {
    // The handler ignores the request, so both clients receive the same bytes even though their
    // request bodies differ.
    server.route("/v1/chat/completions", [](const auto&) {
      std::vector<wd::testsupport::Reply::Piece> pieces;
      // One place more than kPieces, for the closing [DONE] event.
      pieces.reserve(kPieces + 1);
      for (int i = 0; i < kPieces; ++i)
        pieces.push_back({std::chrono::milliseconds(0), "data: {\"choices\":[{\"delta\":{\"content\":\"tok \"}}]}\n\n"});
      pieces.push_back({std::chrono::milliseconds(0), "data: [DONE]\n\n"});
      return wd::testsupport::streamed(200, {{"Content-Type", "text/event-stream"}}, std::move(pieces));
    });
  }

  double ours_seconds() {
    ad::ChatEndpoint ep;
    ep.provider = ad::ChatProvider::open_ai;
    // The base ends at /v1, while the route registered above is the full /v1/chat/completions
    // path.
    ep.base_url = server.url("/v1");
    ep.model = "bench";
    ad::ChatStreamRequest req;
    req.messages.push_back({ad::MessageRole::user, "go", {}, {}, {}});
    std::size_t pieces = 0;
    req.on_text = [&](std::string_view) { ++pieces; };
    auto start = Clock::now();
    auto reply = ad::chat_stream(ep, req);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // Each piece carries "tok ", 4 bytes, so the whole reply is 200,000 bytes. Checking the
    // callback count as well shows pieces that were merged or dropped on the way, which the length
    // alone could not tell apart.
    if (!reply || pieces != kPieces || reply->content.size() != 4u * kPieces)
      std::fprintf(stderr, "chat_stream: %s, %zu pieces\n", reply ? "short" : reply.error().display().c_str(), pieces);
    return secs;
  }

  double curl_seconds() {
    wd::platform::ProcessSpec spec;
    // With -N curl does not buffer its output, and --data turns the request into a POST.
    spec.argv = {"curl", "-N", "--silent", "--output", "/dev/null", "-H", "Content-Type: application/json",
                 "--data", "{\"model\":\"bench\",\"stream\":true}", server.url("/v1/chat/completions")};
    // The clock covers starting the curl process and connecting, as well as reading the stream to
    // its end.
    auto start = Clock::now();
    auto result = wd::platform::run_process(spec);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result || result->exit_code != 0) std::fprintf(stderr, "curl failed\n");
    return secs;
  }
};

// Built on the first call and kept until exit, so the benchmarks and the loop in main share one
// server and its address.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ChatStream50000Pieces(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().ours_seconds());
}
void BM_CurlN50000Pieces(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().curl_seconds());
}
BENCHMARK(BM_ChatStream50000Pieces)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlN50000Pieces)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Best of five for each side, taken in turns, then the ratio.
  double ours = 1e9, curl = 1e9;
  for (int i = 0; i < 5; ++i) {
    // Each call returns seconds taken around its own request, so setting up the fixture is not in
    // these figures. The starting 1e9 is replaced by the first real time.
    ours = std::min(ours, fixture().ours_seconds());
    curl = std::min(curl, fixture().curl_seconds());
  }
  std::printf("chat_stream: %.1f ms for %d pieces\n", ours * 1000, kPieces);
  std::printf("curl -N:     %.1f ms for %d pieces, ratio %.2f (goal <= 1.50)\n", curl * 1000, kPieces, ours / curl);
  return 0;
}
