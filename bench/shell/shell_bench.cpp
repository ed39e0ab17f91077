// The shell's start-up and frame cost.
//
// Headless: a Dear ImGui context of the window's size, the fonts installed (started early as the
// program does), the application object built, frames laid out and rendered into draw lists (no
// GPU), with the font atlas cache empty (cold) and filled (warm).
//
// The real program (needs an X display; run the bench under `xvfb-run -a`): `workdeck` started
// until its first drawn frame, with no font atlas cache, with the cache an earlier start left, and
// as a first start on the machine (the graphics driver's shader cache gone too); the time is the
// median of the runs, and the CPU time of all the program's threads up to its first frame is
// reported beside it (a loaded machine disturbs it less). Then the frames it draws while left
// alone.
//
// Beside it, a bare GLFW + OpenGL 3 window started the same way: the ratio of their start-ups.
//
//   xvfb-run -a bench_shell                 every figure
//   bench_shell --benchmark_filter=Frame
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <memory>
#include <optional>
#include <vector>

#include "bench_temp.hpp"
#include "fonts.hpp"
#include "id_memory.hpp"
#include "platform/platform.hpp"
#include "shell/app.hpp"
#include "shell/updates.hpp"

namespace {

namespace fs = std::filesystem;

// A private data folder, so that the benchmark never touches the user's stores.
// Each run has a folder of its own, removed at its end.
struct DataFolder {
  DataFolder() : run("wd_bench_shell"), root(run.path()) {
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  // The font atlas cache; with `all`, the graphics driver's shader cache too.
  void clear_cache(bool all = false) const {
    std::error_code ec;
    fs::remove_all(all ? root / "cache" : root / "cache" / "Workdeck", ec);
  }
  wd::bench::RunFolder run;
  fs::path root;
};

struct Headless {
  ImGuiContext* ctx = nullptr;
  std::unique_ptr<wd::shell::WorkdeckApp> app;

  // Everything up to the first drawn frame: context, fonts and style, the application object.
  Headless() {
    wd::fonts::prebake_fonts(wd::shell::AppStored{}.locale);
    ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    wd::shell::AppOptions options;
    options.probe = wd::shell::WindowProbe{[] { return std::optional<ImVec2>(ImVec2(100, 100)); },
                                           [] { return true; }};
    app = std::make_unique<wd::shell::WorkdeckApp>(
        wd::CreationContext{ctx, &wd::mem::memory(ctx).storage(), nullptr}, options);
  }
  ~Headless() {
    app->on_exit();
    app.reset();
    wd::fonts::stop_font_jobs();
    ImGui::DestroyContext(ctx);
  }
  void frame() {
    ImGui::SetCurrentContext(ctx);
    ImGui::NewFrame();
    app->update();
    ImGui::Render();
  }
};

void no_network() {
  wd::shell::set_update_checker([] { return wd::shell::UpdateOutcome(std::string("offline")); });
}

// Argument 0: no font atlas cache (cold); 1: the cache filled by an earlier start (warm).
void BM_StartupToFirstFrame(benchmark::State& state) {
  DataFolder folder;
  no_network();
  const bool warm = state.range(0) == 1;
  std::optional<Headless> h;
  if (warm) Headless().frame();
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      folder.clear_cache();
      state.ResumeTiming();
    }
    h.emplace();
    h->frame();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    state.PauseTiming();  // tearing down is not part of starting
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToFirstFrame)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond)->Iterations(3);

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What the runner prints with WORKDECK_TRACE_FRAMES set: "workdeck: <prefix><number>...".
std::optional<double> traced_number(const std::string& err, std::string_view prefix) {
  const std::size_t at = err.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(err.c_str() + at + prefix.size(), nullptr);
}

std::optional<std::string> no_display() {
  if (!std::getenv("DISPLAY")) return "no X display: run the bench under xvfb-run -a";
  return std::nullopt;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The real program from its start to its first drawn frame (the runner's trace line), with a
// fresh data folder. Argument 0: no font atlas cache; 1: the caches of an earlier start; 2: no
// cache at all (the driver's shader cache gone too), as the first start on a machine.
void BM_ProgramStartToFirstFrame(benchmark::State& state) {
  if (auto why = no_display()) {
    state.SkipWithError(why->c_str());
    return;
  }
  DataFolder folder;
  const int mode = static_cast<int>(state.range(0));
  wd::platform::ProcessSpec spec;
  spec.argv = {WORKDECK_BINARY, "--frames", "1"};
  spec.env = {{"WORKDECK_TRACE_FRAMES", "1"}, {"HOME", folder.root.string()}, {"XDG_DATA_HOME", ""},
              {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", (folder.root / "cache").string()}};
  spec.timeout = std::chrono::seconds(60);
  // The first start leaves every cache behind: the atlas of the first frame, and (made after the
  // first frame, finished before the exit) the full glyph set.
  (void)wd::platform::run_process(spec);
  std::vector<double> walls, cpus;
  for (auto _ : state) {
    if (mode != 1) folder.clear_cache(mode == 2);
    const double started = monotonic_seconds();
    auto result = wd::platform::run_process(spec);
    std::optional<double> first = result ? traced_number(result->err, "first frame at ") : std::nullopt;
    std::optional<double> cpu = result ? traced_number(result->err, "process cpu ") : std::nullopt;
    if (!first || !cpu) {
      state.SkipWithError(result ? ("no first frame: " + result->err).c_str() : result.error().c_str());
      return;
    }
    state.SetIterationTime(*first - started);
    walls.push_back((*first - started) * 1000);
    cpus.push_back(*cpu * 1000);
  }
  state.counters["wall_median_ms"] = median(walls);
  state.counters["cpu_median_ms"] = median(cpus);
}
BENCHMARK(BM_ProgramStartToFirstFrame)
    ->Arg(0)->Arg(1)->Arg(2)->ArgName("caches")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The real program beside a bare GLFW + OpenGL 3 window, in the same run and in turns: each
// started until its first frame shown (the program's first frame shows the module's content: the
// runner shows none before). The program starts with the caches an earlier start left, as people
// start it; the ratio of the two medians is the program's start-up cost over the least a window
// costs (the goal is 1.3 or less).
void BM_ProgramStartBesideABareWindow(benchmark::State& state) {
  if (auto why = no_display()) {
    state.SkipWithError(why->c_str());
    return;
  }
  DataFolder folder;
  wd::platform::ProcessSpec program;
  program.argv = {WORKDECK_BINARY, "--frames", "1"};
  program.env = {{"WORKDECK_TRACE_FRAMES", "1"}, {"HOME", folder.root.string()}, {"XDG_DATA_HOME", ""},
                 {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", (folder.root / "cache").string()}};
  program.timeout = std::chrono::seconds(60);
  wd::platform::ProcessSpec bare;
  bare.argv = {WORKDECK_BARE_WINDOW};
  bare.timeout = std::chrono::seconds(60);
  (void)wd::platform::run_process(program);  // the caches of an earlier start
  (void)wd::platform::run_process(bare);
  auto first_frame = [](const wd::platform::ProcessSpec& spec) -> std::optional<double> {
    const double started = monotonic_seconds();
    auto result = wd::platform::run_process(spec);
    if (!result) return std::nullopt;
    std::optional<double> first = traced_number(result->err, "first frame at ");
    if (!first) return std::nullopt;
    return (*first - started) * 1000;
  };
  std::vector<double> programs, bares;
  bool program_first = true;
  for (auto _ : state) {
    // Alternated rounds: the side that starts first swaps, so neither always finds the other's
    // caches warm.
    std::optional<double> p, b;
    if (program_first) {
      p = first_frame(program);
      b = first_frame(bare);
    } else {
      b = first_frame(bare);
      p = first_frame(program);
    }
    program_first = !program_first;
    if (!p || !b) {
      state.SkipWithError("a start showed no first frame");
      return;
    }
    programs.push_back(*p);
    bares.push_back(*b);
    state.SetIterationTime((*p + *b) / 1000);
  }
  state.counters["program_median_ms"] = median(programs);
  state.counters["bare_window_median_ms"] = median(bares);
  state.counters["ratio"] = median(programs) / std::max(median(bares), 1e-3);
}
BENCHMARK(BM_ProgramStartBesideABareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// The real program left alone for five seconds after its start: the frames it draws (a window
// at rest draws none after settling; the usage counters' tick asks for one every 15 s).
void BM_ProgramIdleFrames(benchmark::State& state) {
  if (auto why = no_display()) {
    state.SkipWithError(why->c_str());
    return;
  }
  DataFolder folder;
  wd::platform::ProcessSpec spec;
  spec.argv = {"sh", "-c", "\"$0\" & pid=$!; sleep 5; kill -TERM $pid; wait $pid", WORKDECK_BINARY};
  spec.env = {{"WORKDECK_TRACE_FRAMES", "1"}, {"HOME", folder.root.string()}, {"XDG_DATA_HOME", ""},
              {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", (folder.root / "cache").string()}};
  spec.timeout = std::chrono::seconds(60);
  for (auto _ : state) {
    auto result = wd::platform::run_process(spec);
    std::optional<double> frames;
    if (result) {
      // "workdeck: N frames drawn", the runner's last trace line.
      const std::size_t end = result->err.rfind(" frames drawn");
      const std::size_t start = end == std::string::npos ? end : result->err.rfind("workdeck: ", end);
      if (start != std::string::npos) frames = std::strtod(result->err.c_str() + start + 10, nullptr);
    }
    if (!frames) {
      state.SkipWithError(result ? ("no frame count: " + result->err).c_str() : result.error().c_str());
      return;
    }
    state.counters["frames_in_5s"] = *frames;
    state.counters["frames_per_s"] = *frames / 5.0;
  }
}
BENCHMARK(BM_ProgramIdleFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ShellFrame(benchmark::State& state) {
  DataFolder folder;
  no_network();
  Headless h;
  for (int i = 0; i < 5; ++i) h.frame();  // the first frames lay out new windows
  for (auto _ : state) {
    h.frame();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_ShellFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
