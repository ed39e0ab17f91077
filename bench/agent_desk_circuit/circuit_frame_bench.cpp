// One headless frame of the Circuit tab during a turn of 200 calls, at 3840 x 2160 and at
// 960 x 540 (goal: the large frame at most 2 times the CPU time of the small one). The routes are
// cached as on the repaints of a running turn; Route measures the frame that routes the board.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "i18n.hpp"
#include "panels/agent_desk/circuit_pane.hpp"
#include "support/gui_harness.hpp"
#include "wd/textures.hpp"

namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

// 200 calls over the board's tools, with repeats, failures and repeated changes of tool; the
// last one still running.
std::vector<ad::CircuitStep> turn_of_200() {
  std::vector<std::string_view> tools;
  for (const auto& z : ad::circuit_zones())
    for (auto t : z.tools) tools.push_back(t);
  std::vector<ad::CircuitStep> out;
  std::uint32_t x = 2024;
  for (int i = 0; i < 200; ++i) {
    x = x * 1664525u + 1013904223u;
    const std::size_t pick = (x >> 12) % (i % 4 == 0 ? 8 : tools.size());
    out.push_back({std::string(tools[pick]), static_cast<std::uint8_t>((x >> 4) % 9 == 0 ? 0 : 1)});
  }
  out.back().status = ad::kStepRunning;
  return out;
}

class NullSink final : public wd::textures::Uploader {
 public:
  ImTextureID create(const wd::textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

struct Bench {
  wd::test::GuiHarness h;
  wd::jobs::JobRunner runner;
  NullSink sink;
  wd::textures::TextureCache cache{sink, runner};
  ag::CircuitPaneState pane;
  std::vector<ad::CircuitStep> steps = turn_of_200();
  wd::test::Body body = [this] { ag::show_circuit_pane(pane, steps, true, &cache); };

  explicit Bench(ImVec2 size) : h(size) {
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the OpenGL renderer
    h.frames(3, body);
    if (!h.find_text(ad::strip_label(0, steps[0].tool)) || !h.find_text("Locate") || pane.routes.builds != 1) {
      std::fprintf(stderr, "the circuit frame is not what it should be\n");
      std::abort();
    }
  }
  ~Bench() { runner.shutdown(); }
};

void frame_at(benchmark::State& state, ImVec2 size) {
  Bench b(size);
  for (auto _ : state) b.h.frame(b.body);
  state.counters["wires"] = static_cast<double>(b.pane.routes.paths.size());
}

void BM_CircuitFrame_960x540(benchmark::State& state) { frame_at(state, ImVec2(960, 540)); }
void BM_CircuitFrame_3840x2160(benchmark::State& state) { frame_at(state, ImVec2(3840, 2160)); }

// A frame that routes the board again (the board was resized or the turn added a wire).
void BM_CircuitRoute_960x540(benchmark::State& state) {
  Bench b(ImVec2(960, 540));
  for (auto _ : state) {
    b.pane.routes.valid = false;
    b.h.frame(b.body);
  }
}

BENCHMARK(BM_CircuitFrame_960x540)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CircuitFrame_3840x2160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CircuitRoute_960x540)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
