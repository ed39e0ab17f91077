// The shell's start-up and frame cost, without a window: a Dear ImGui context of the window's
// size, the fonts installed, the application object built, frames laid out and rendered into draw
// lists (no GPU).
//
//   bench_shell                      both figures
//   bench_shell --benchmark_filter=Frame
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "id_memory.hpp"
#include "shell/app.hpp"
#include "shell/updates.hpp"

namespace {

namespace fs = std::filesystem;

// A private data folder, so that the benchmark never touches the user's stores.
struct DataFolder {
  DataFolder() {
    std::string tmpl = (fs::temp_directory_path() / "wd_bench_shell_XXXXXX").string();
    if (mkdtemp(tmpl.data())) root = tmpl;
    setenv("XDG_DATA_HOME", root.c_str(), 1);
  }
  ~DataFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

struct Headless {
  ImGuiContext* ctx = nullptr;
  std::unique_ptr<wd::shell::WorkdeckApp> app;

  // Everything up to the first drawn frame: context, fonts and style, the application object.
  Headless() {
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

void BM_StartupToFirstFrame(benchmark::State& state) {
  DataFolder folder;
  no_network();
  std::optional<Headless> h;
  for (auto _ : state) {
    h.emplace();
    h->frame();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    state.PauseTiming();  // tearing down is not part of starting
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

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
