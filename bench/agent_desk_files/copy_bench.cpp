// copy_into_folder of a generated tree of 5,000 files (50 folders of 100 files, 1 to 16 KiB each,
// two levels deep) against `cp -r` of the same tree, each into a fresh folder on the same file
// system (goal: our copy at most 1.5 times cp's time). The copies are removed between runs,
// outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "agent_desk/file_ops.hpp"
#include "platform/platform.hpp"

namespace ad = wd::agent_desk;
namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path base;
  fs::path src;
  Tree() {
    std::random_device rd;
    base = fs::temp_directory_path() / ("agent_files_bench_" + std::to_string(rd()));
    src = base / "tree";
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(1024, 16384);
    std::string bytes(16384, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + rng() % 26);
    for (int d = 0; d < 50; ++d) {
      const fs::path dir = src / ("group_" + std::to_string(d / 10)) / ("folder_" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f)
        std::ofstream(dir / ("file_" + std::to_string(f) + ".txt"), std::ios::binary)
            .write(bytes.data(), size(rng));
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

fs::path fresh_dest(const char* tag, int n) {
  const fs::path d = tree().base / (std::string(tag) + std::to_string(n));
  fs::create_directories(d);
  return d;
}

void BM_CopyIntoFolder(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dest = fresh_dest("ours_", n++);
    state.ResumeTiming();
    auto r = ad::copy_into_folder(tree().src, dest);
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
}

void BM_CpR(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dest = fresh_dest("cp_", n++);
    wd::platform::ProcessSpec spec;
    spec.argv = {"cp", "-r", tree().src.string(), dest.string()};
    state.ResumeTiming();
    auto r = wd::platform::run_process(spec);
    if (!r || r->exit_code != 0) state.SkipWithError("cp -r failed");
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CopyIntoFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
