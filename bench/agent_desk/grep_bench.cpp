// The built-in grep of the agent tools over a generated tree of 20,000 files, against GNU
// `grep -rnE` with the same pattern over the same extensions in the same run. Prints both times
// and the ratio; the goal is at most 2 times grep's time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "agent_desk/tools.hpp"
#include "platform/platform.hpp"

namespace {

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 20000;
// The brackets around the space and the parenthesis make them literal without backslashes, so one
// string serves both searches. It matches "fn needle_200(" and nothing in the filler lines.
constexpr const char* kPattern = "fn[ ]+needle_[0-9]+[(]";
// Used both to name the files and to build grep's --include options, so the two stay in step.
// Needles go to multiples of 200, which are multiples of 5, so every hit is in an .rs file.
const char* const kExtensions[] = {"rs", "py", "md", "txt", "ts"};

struct Tree {
  fs::path root = fs::temp_directory_path() / ("wd_grep_bench_" + std::to_string(::getpid()));
  std::size_t expected_hits = 0;

  Tree() {
    fs::remove_all(root);
    std::string filler;
    for (int l = 0; l < 40; ++l)
      filler += "    let value_" + std::to_string(l) + " = compute(alpha, beta, gamma) + offset; // line\n";
    for (int i = 0; i < kFiles; ++i) {
      // 20 files share a folder and 20 such folders share a parent: file 4321 goes to d10/s16, as
      // 4321 / 400 = 10 and 216 % 20 = 16.
      const fs::path dir = root / ("d" + std::to_string(i / 400)) / ("s" + std::to_string((i / 20) % 20));
      // Indices sharing a folder are consecutive, so creating it at the first of the 20 is enough;
      // the streams do not create folders themselves.
      if (i % 20 == 0) fs::create_directories(dir);
      std::ofstream out(dir / ("f" + std::to_string(i) + "." + kExtensions[i % 5]), std::ios::binary);
      out << "// file " << i << "\n" << filler;
      if (i % 200 == 0) {
        out << "fn needle_" << i << "(x: u32) {}\n";
        ++expected_hits;
      }
      out << filler;
    }
  }
  ~Tree() { fs::remove_all(root); }

  double ours_seconds() {
    auto start = Clock::now();
    auto r = ad::grep_project(root, kPattern, std::nullopt, false, 100000, /*use_rg=*/false);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string head = "(" + std::to_string(expected_hits) + " hits)";
    // rfind from position 0 tests only the start of the text, here "(100 hits)". A mismatch is
    // reported but the time is still returned.
    if (!r || r->rfind(head, 0) != 0) std::fprintf(stderr, "built-in grep: %s\n", r ? r->substr(0, 40).c_str() : r.error().c_str());
    return secs;
  }

  double grep_seconds() {
    wd::platform::ProcessSpec spec;
    spec.argv = {"grep", "-rnE", kPattern};
    for (const char* e : kExtensions) spec.argv.push_back(std::string("--include=*.") + e);
    spec.argv.push_back(".");
    spec.cwd = root;
    spec.env = {{"LC_ALL", "C.UTF-8"}};
    auto start = Clock::now();
    auto r = wd::platform::run_process(spec);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // grep exits with 1 when nothing matches, so this also catches an empty result.
    if (!r || r->exit_code != 0) std::fprintf(stderr, "grep failed\n");
    return secs;
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_BuiltinGrep20000Files(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tree().ours_seconds());
}
void BM_GnuGrep20000Files(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tree().grep_seconds());
}
BENCHMARK(BM_BuiltinGrep20000Files)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Real time is needed because grep works in a child process, whose CPU time is not counted as this
// thread's.
BENCHMARK(BM_GnuGrep20000Files)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Best of five for each side, taken in turns (warm page cache for both), then the ratio.
  double ours = 1e9, grep = 1e9;
  for (int i = 0; i < 5; ++i) {
    ours = std::min(ours, tree().ours_seconds());
    grep = std::min(grep, tree().grep_seconds());
  }
  std::printf("built-in grep: %.1f ms over %d files\n", ours * 1000, kFiles);
  std::printf("grep -rnE:     %.1f ms over %d files, ratio %.2f (goal <= 2.00)\n", grep * 1000, kFiles, ours / grep);
  return 0;
}
