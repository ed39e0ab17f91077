// highlight_code on a generated 5,000-line C++ file, against the `source-highlight` program
// colouring the same file to /dev/null in the same run. Prints both times and the ratio; the goal
// is at most 1.5 times the program's time. Our side is measured after the preload, as the panel
// sees it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent_desk/highlight.hpp"
#include "platform/platform.hpp"

namespace {

namespace hl = wd::agent_desk::highlight;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kLines = 5000;

struct Fixture {
  fs::path file = fs::temp_directory_path() / ("wd_highlight_bench_" + std::to_string(::getpid()) + ".cpp");
  std::string code;
  Fixture() {
    std::ostringstream out;
    int line = 0;
    // A block is ten lines, so 5,000 lines take blocks 0 to 499. The block number in names,
    // comments and strings keeps the blocks from being identical.
    for (int block = 0; line < kLines; ++block) {
      const std::string n = std::to_string(block);
      const std::string lines[] = {
          "#include <vector>  // block " + n,
          "/* Sums the values of block " + n,
          "   and keeps the largest. */",
          "static int sum_" + n + "(const std::vector<int>& values, double scale) {",
          "  int total = 0x" + std::to_string(block % 97) + ";",
          "  for (int v : values) { if (v > 42) total += v * 3; else total -= 1; }",
          "  const char* name = \"block " + n + " \\\"quoted\\\"\";",
          "  return static_cast<int>(total * scale) + (name[0] == 'b' ? 1 : 0);",
          "}",
          "",
      };
      for (const auto& l : lines) {
        // The count rises before each write, so the file never exceeds kLines. With 5,000 the last
        // block ends exactly at the limit; with 5,005 a further block would stop after five lines.
        if (line++ >= kLines) break;
        out << l << "\n";
      }
    }
    code = out.str();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // source-highlight opens it. It holds the same bytes as the string given to highlight_code.
    std::ofstream(file, std::ios::binary) << code;
    // Preloading in the constructor keeps it out of ours_seconds, whose clock starts only once the
    // fixture exists.
    hl::preload_highlighter({});
  }
  ~Fixture() { fs::remove(file); }

  double ours_seconds() {
    auto start = Clock::now();
    auto job = hl::highlight_code(code, "cpp", {}, 13);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // Plain text would mean the colouring being timed did not happen, so it is reported; the time
    // is returned all the same.
    if (!job.highlighted) std::fprintf(stderr, "highlight_code gave plain text\n");
    // Marks the sections as used, so the compiler cannot drop the work that made them.
    benchmark::DoNotOptimize(job.sections.data());
    return secs;
  }
  double program_seconds() {
    wd::platform::ProcessSpec spec;
    // The esc format writes terminal colour escapes, so the program does produce coloured output
    // before it is discarded.
    spec.argv = {"source-highlight", "--src-lang=cpp", "--out-format=esc", "-i", file.string(), "-o", "/dev/null"};
    // Process start and reading the source file count towards the program's time, while our side
    // works on a string already in memory.
    auto start = Clock::now();
    auto r = wd::platform::run_process(spec);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!r || r->exit_code != 0) std::fprintf(stderr, "source-highlight failed\n");
    return secs;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_HighlightCode5000Lines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().ours_seconds());
}
void BM_SourceHighlightProgram5000Lines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fixture().program_seconds());
}
BENCHMARK(BM_HighlightCode5000Lines)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SourceHighlightProgram5000Lines)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double ours = 1e9, program = 1e9;
  for (int i = 0; i < 5; ++i) {
    // The smallest of five runs is the one least disturbed by other work on the machine, and
    // taking turns exposes both sides to similar conditions.
    ours = std::min(ours, fixture().ours_seconds());
    program = std::min(program, fixture().program_seconds());
  }
  std::printf("highlight_code:   %.1f ms for %d lines\n", ours * 1000, kLines);
  std::printf("source-highlight: %.1f ms for %d lines, ratio %.2f (goal <= 1.50)\n", program * 1000, kLines,
              ours / program);
  return 0;
}
