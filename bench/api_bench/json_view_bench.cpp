// One frame of the response pane's Body tab showing a JSON body in the folding view, from its
// top, the way the panel draws it. The view keeps the line table and rows per body, highlights
// and lays out only the visible lines once, and tests the pointer once per frame, so a 5 MiB body
// with half of its objects folded on a 3840 x 2160 display should cost at most twice a 5 KiB
// body at 1280 x 720.
//   api_bench_json_view_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <malloc.h>

#include <cstdio>

#include <memory>
#include <string>

#include "api_bench/runtime.hpp"
#include "panels/api_bench/body_view.hpp"
#include "support/gui_harness.hpp"
#include "wd/file_dialogs.hpp"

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
  wd::api_bench::ApiBenchRuntimeState rt;
  rt.always_show_large_preview = true;  // past the large-body guard, as after Always Show
  auto& r = rt.current_response;
  r.status = 200;
  r.status_text = "OK";
  r.content_type = "application/json";
  r.preview_kind = wd::api_bench::PreviewKind::Json;
  r.body = std::make_shared<const std::string>(json_body(bytes));
  r.body_bytes = r.body->size();
  wd::api_bench_ui::BodyViewState view;
  std::string status;
  const wd::api_bench_ui::BodyViewSelection selection{std::string("req"), false};
  auto frame = [&] { wd::api_bench_ui::show_response_body(rt, selection, view, {}, status); };
  h.frame(frame);
  // Fold every other object.
  auto& cache = view.json;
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

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The heap a JSON response adds when shown (Show Anyway past the large-body guard), as the
// sender hands it over: the whole body received, no text preview, the raw part kept. Minified
// (one line, as most services send it) and pretty.
double shown_heap_ratio(const std::string& text, ImVec2 display) {
  wd::test::GuiHarness h(display);
  wd::api_bench::ApiBenchRuntimeState rt;
  rt.current_request_id = "req";
  auto& r = rt.current_response;
  auto full = std::make_shared<const wd::Bytes>(text.begin(), text.end());
  r.status = 200;
  r.status_text = "OK";
  r.content_type = "application/json";
  r.preview_kind = wd::api_bench::PreviewKind::Json;
  r.body = std::make_shared<const std::string>();
  r.body_truncated = true;
  r.body_bytes = text.size();
  r.body_raw = std::make_shared<const wd::Bytes>(full->begin(), full->begin() + std::min<std::size_t>(text.size(), 2097152));
  r.body_full = full;
  wd::api_bench_ui::BodyViewState view;
  std::string status;
  const wd::api_bench_ui::BodyViewSelection selection{std::string("req"), false};
  auto frame = [&] { wd::api_bench_ui::show_response_body(rt, selection, view, {}, status); };
  h.frame(frame);
  const std::size_t before = heap_in_use();
  rt.shown_large_bodies["req"] = wd::api_bench::response_fingerprint(r);
  h.frame(frame);
  h.frame(frame);
  const std::size_t after = heap_in_use();
  return static_cast<double>(after > before ? after - before : 0) / static_cast<double>(text.size());
}

std::string minified(std::size_t bytes) {
  std::string out = "[";
  for (int i = 0; out.size() < bytes; ++i)
    out += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
           "\",\"tags\":[\"alpha\",\"beta\"],\"active\":true},";
  out += "{}]";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::size_t size = 6800u * 1024u;
  const double flat = shown_heap_ratio(minified(size), ImVec2(1920, 1080));
  const double pretty = shown_heap_ratio(json_body(size), ImVec2(1920, 1080));
  std::printf("6.8 MB JSON shown, minified: the view adds %.2f x the body (goal <= 3)\n", flat);
  std::printf("6.8 MB JSON shown, pretty:   the view adds %.2f x the body (goal <= 3)\n", pretty);
  return 0;
}
