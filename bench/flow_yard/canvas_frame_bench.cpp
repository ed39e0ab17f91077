// One headless frame of FlowYard's panel at 3840 x 2160: the graph canvas showing the 21-node demo
// "Wide pipeline" against a 2,000-node, 3,000-edge workflow (goal: at most 4 times the CPU time), both
// fitted to the canvas and at zoom 1 (only what is in view is drawn); and the run monitor with 50
// runs in the log.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "flow_yard/store.hpp"
#include "i18n.hpp"
#include "panels/flow_yard/panel.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/textures.hpp"

namespace fg = wd::flow_yard_gui;
namespace fy = wd::flow_yard;

namespace {

class NullSink final : public wd::textures::Uploader {
 public:
  ImTextureID create(const wd::textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

// 2,000 program nodes on a 50-column grid; each links to the next one, and the first 1,001 also to
// the node a row below (3,000 edges in all).
fy::Workflow big_workflow() {
  fy::Workflow w = fy::new_yard_workflow("Big");
  constexpr int kNodes = 2000, kCols = 50;
  for (int i = 0; i < kNodes; ++i) {
    fy::GraphNode n;
    n.id = "n" + std::to_string(i);
    n.name = "step-" + std::to_string(i);
    n.command = "echo " + std::to_string(i);
    n.pos = {static_cast<float>(i % kCols) * 180.0f, static_cast<float>(i / kCols) * 110.0f};
    w.nodes.push_back(std::move(n));
  }
  for (int i = 0; i + 1 < kNodes && w.edges.size() < 2000; ++i) w.edges.push_back({"n" + std::to_string(i), "n" + std::to_string(i + 1)});
  for (int i = 0; i + kCols < kNodes && w.edges.size() < 3000; ++i)
    w.edges.push_back({"n" + std::to_string(i), "n" + std::to_string(i + kCols)});
  return w;
}

struct Bench {
  wd::test::GuiHarness h{ImVec2(3840, 2160)};
  wd::jobs::JobRunner runner;
  NullSink sink;
  wd::textures::TextureCache cache{sink, runner};
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  fg::YardState state{runner};
  wd::test::Body body = [this] { fg::show_flow_yard(state, args); };

  // The demo store in memory, its first workflow replaced when `big`.
  explicit Bench(bool big) {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    // As the program's OpenGL 3 renderer does: draw lists past 64K vertices go on in new commands.
    h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    state.data_dir = std::optional<std::optional<std::filesystem::path>>(std::nullopt);
    h.frame(body);
    auto& store = state.panel->store;
    store.hub_url = "http://127.0.0.1:9";
    for (auto& p : store.projects)
      for (auto& w : p.workflows)
        if (w.name == "Wide pipeline") {
          if (big) w = big_workflow();
          store.selected_project = p.id;
          store.selected_workflow = w.id;
        }
    state.fit_graph = true;
    h.frames(3, body);
  }
  ~Bench() { runner.shutdown(); }
};

void canvas_frame(benchmark::State& st) {
  Bench b(st.range(0) != 0);
  if (st.range(1) != 0) {  // zoom 1: only part of the big graph is in view
    b.state.fit_graph = false;
    b.state.graph_zoom = 1.0f;
    b.state.graph_pan = ImVec2(0, 0);
    b.h.frame(b.body);
  }
  const fy::Workflow* w = fg::selected_workflow_mut(b.state.panel->store);
  st.counters["nodes"] = static_cast<double>(w->nodes.size());
  st.counters["edges"] = static_cast<double>(w->edges.size());
  st.counters["zoom"] = b.state.graph_zoom;
  for (auto _ : st) b.h.frame(b.body);
}

void monitor_frame(benchmark::State& st) {
  Bench b(st.range(0) != 0);
  const fy::Workflow* w = fg::selected_workflow_mut(b.state.panel->store);
  auto& log = b.state.panel->store.run_log;
  log.clear();
  for (int r = 0; r < 50; ++r) {
    fy::RunSample sample;
    sample.at = 1'700'000'000 + static_cast<std::uint64_t>(r) * 60;
    sample.ms = 200 + static_cast<std::uint32_t>(r * 7);
    sample.ok = r % 5 != 0;
    sample.label = w->name + " \xc2\xb7 manual";
    for (const auto& n : w->nodes) sample.nodes.push_back({n.name, static_cast<std::uint32_t>(5 + r), true});
    log.push_back(std::move(sample));
  }
  const auto tab = b.h.find_text("Monitor");
  if (!tab) {
    st.SkipWithError("the Monitor tab is not drawn");
    return;
  }
  b.h.click(ImVec2(tab->pos.x + 4, tab->pos.y + tab->size / 2), b.body);
  b.h.frame(b.body);
  if (!b.h.find_text("Node duration (sorted slowest first)")) {
    st.SkipWithError("the monitor is not shown");
    return;
  }
  st.counters["runs"] = static_cast<double>(log.size());
  st.counters["nodes"] = static_cast<double>(w->nodes.size());
  for (auto _ : st) b.h.frame(b.body);
}

}  // namespace

// Args: big graph (0: the 21-node demo), zoom 1 instead of fitted.
BENCHMARK(canvas_frame)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(monitor_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
