// One frame of the response pane showing a JSON body in the folding view, from its top. Only
// the visible lines are highlighted and drawn, so a 5 MiB body with half of its objects folded
// on a 3840 x 2160 display should cost at most twice a 5 KiB body at 1280 x 720.
//   api_bench_json_view_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "panels/api_bench/body_view.hpp"
#include "support/gui_harness.hpp"

namespace {

// Pretty JSON of about `bytes`: an array of small objects, each over several lines.
std::string json_body(std::size_t bytes) {
  std::string out = "[\n";
  for (int i = 0; out.size() < bytes; ++i) {
    out += "  {\n    \"id\": " + std::to_string(i) + ",\n    \"name\": \"item number " + std::to_string(i) +
           "\",\n    \"tags\": [\"alpha\", \"beta\"],\n    \"active\": true\n  },\n";
  }
  out += "  {}\n]";
  return out;
}

void json_view_frame(benchmark::State& state, std::size_t bytes, ImVec2 display) {
  wd::test::GuiHarness h(display);
  const std::string body = json_body(bytes);
  wd::api_bench_ui::JsonViewCache cache;
  auto frame = [&] {
    wd::api_bench_ui::show_json_view(body, cache);
  };
  h.frame(frame);
  // Fold every other object.
  bool fold = true;
  for (std::uint32_t line = 1; line < cache.lines.fold_end.size(); ++line) {
    if (cache.lines.fold_end[line] == 0) continue;
    if (fold) cache.fold.folded.insert(line);
    fold = !fold;
  }
  h.frame(frame);
  for (auto _ : state) h.frame(frame);
  state.counters["lines"] = static_cast<double>(cache.lines.line_count());
  state.counters["rows"] = static_cast<double>(cache.rows.size());
}

void BM_JsonView5MiB_4K(benchmark::State& state) { json_view_frame(state, 5u << 20, ImVec2(3840, 2160)); }
void BM_JsonView5KiB_720p(benchmark::State& state) { json_view_frame(state, 5u << 10, ImVec2(1280, 720)); }
BENCHMARK(BM_JsonView5MiB_4K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonView5KiB_720p)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
