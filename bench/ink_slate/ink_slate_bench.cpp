// A design of 20,000 shapes: saved and loaded as the design file, written to SVG and read back.
// Run: ink_slate_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The SVGs are also left in $TMPDIR (ink_slate_bench.svg, ink_slate_bench_read_<n>.svg) for timing
// a renderer on the same documents.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <fstream>

#include "design_mix.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/svg.hpp"

using namespace wd::ink_slate;
namespace fs = std::filesystem;

namespace {

constexpr int kShapes = 20000;

const DesignStore& design() {
  static DesignStore d = bench::mixed_design(kShapes);
  return d;
}

fs::path bench_file(const char* name) { return fs::temp_directory_path() / name; }

void BM_SaveDesign(benchmark::State& state) {
  auto path = bench_file("ink_slate_bench_design.json");
  for (auto _ : state) {
    auto ok = save_design_file(path, design());
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}

void BM_LoadDesign(benchmark::State& state) {
  auto path = bench_file("ink_slate_bench_design.json");
  (void)save_design_file(path, design());
  for (auto _ : state) {
    DesignStore d = load_design_file(path);
    if (d.layers.empty() || d.layers[0].pages[0].artboards[0].shapes.size() != kShapes)
      state.SkipWithError("design did not load whole");
    benchmark::DoNotOptimize(d);
  }
}

void BM_WriteSvg(benchmark::State& state) {
  const auto shapes = find_current_artboard(design())->shapes.to_vector();
  std::string svg;
  for (auto _ : state) {
    svg = write_svg(shapes, 4000, 4000);
    benchmark::DoNotOptimize(svg);
  }
  std::ofstream(bench_file("ink_slate_bench.svg"), std::ios::binary) << svg;
  state.counters["bytes"] = static_cast<double>(svg.size());
}

// Reads back the SVG of the first `state.range(0)` shapes. The reader stops taking paths once it
// holds kMaxSvgPathShapes shapes, so the counters say how many of the document's shapes it read:
// only a run where both agree measures the whole document (compare that one with a renderer).
void BM_ReadSvg(benchmark::State& state) {
  const auto all = find_current_artboard(design())->shapes.to_vector();
  std::size_t n = std::min<std::size_t>(all.size(), static_cast<std::size_t>(state.range(0)));
  std::string svg = write_svg(std::span<const ShapeItem>(all.data(), n), 4000, 4000);
  std::size_t count = 0;
  for (auto _ : state) {
    auto read = parse_svg_shapes(svg);
    count = read.shapes.size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["shapes_in_svg"] = static_cast<double>(n);
  state.counters["shapes_read"] = static_cast<double>(count);
  state.counters["bytes"] = static_cast<double>(svg.size());
  std::ofstream(bench_file(("ink_slate_bench_read_" + std::to_string(n) + ".svg").c_str()), std::ios::binary) << svg;
}

}  // namespace

BENCHMARK(BM_SaveDesign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDesign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSvg)->Unit(benchmark::kMillisecond);
// Under the reader's path limit (every shape read) and the whole design (stopped at the limit).
BENCHMARK(BM_ReadSvg)->Arg(2000)->Arg(kShapes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
