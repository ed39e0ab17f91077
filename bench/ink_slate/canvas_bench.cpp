// One InkSlate canvas frame while panning (zoom fixed, the pan changing every frame, the 4000 ×
// 4000 artboard fitted into a 3840 × 2160 window), headless, on the 20,000-shape bench design
// against its first 200 shapes. Goal: at most twice the 200-shape frame's CPU time. Also the
// memory the 20,000-shape canvas holds (resident size after its frames less before), against the
// size of its design file; goal at most three times.
// Headless there is no GPU to hand the meshes to, so the memory here counts them on the CPU; the
// program under Xvfb (canvas_under_xvfb.sh, which also times panning there) counts what it holds.
// The CPU per pointer step and the frames drawn under load need the real program and its GL
// rasterizer: canvas_under_xvfb.sh prints them (with the per-frame CPU of every thread there).
// Run: ink_slate_canvas_bench   (prints the medians, the memory and the ratios)
//      ink_slate_canvas_bench --write-design N PATH   (writes the N-shape bench design to PATH)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "i18n.hpp"
#include "design_mix.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/painter.hpp"
#include "support/gui_harness.hpp"

using namespace wd::ink_slate;

namespace {

using wd::bench::median;
using wd::bench::thread_cpu_ms;

// Resident memory of the process in bytes.
double resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

double g_canvas_bytes = 0;

// The median CPU time of one canvas frame, the pan moving by one point each frame.
double median_frame_ms(int shapes, int frames) {
  wd::test::GuiHarness h(ImVec2(3840, 2160));
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  wd::jobs::JobRunner runner;
  wd::panels::ink::InkServices services{runner, nullptr, nullptr, {}};
  wd::panels::ink::InkSlatePanelState state;
  state.design.store = bench::mixed_design(shapes);
  state.loaded = true;
  std::string status;
  auto body = [&] { wd::panels::ink::run_canvas_interaction(state, services, status); };
  const double before = resident_bytes();
  h.frames(3, body);  // meshes built once, as while the user pans
  g_canvas_bytes = resident_bytes() - before;
  std::vector<double> times;
  for (int i = 0; i < frames; ++i) {
    state.canvas.pan.x = static_cast<float>(i % 40) - 20;
    state.canvas.pan.y = static_cast<float>(i % 30) - 15;
    const double t0 = thread_cpu_ms();
    h.frame(body);
    times.push_back(thread_cpu_ms() - t0);
  }
  runner.shutdown();
  return median(std::move(times));
}

// The same frames with only the shapes painted (the shape painter alone, same view).
double median_paint_ms(int shapes, int frames) {
  wd::test::GuiHarness h(ImVec2(1920, 1080));
  h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  const DesignStore d = bench::mixed_design(shapes);
  const ArtboardItem& ab = *find_current_artboard(d);
  std::vector<double> times;
  for (int i = 0; i < frames + 3; ++i) {
    const ImVec2 offset(600.0f + static_cast<float>(i % 40), 40.0f + static_cast<float>(i % 30));
    const double t0 = thread_cpu_ms();
    h.frame([&] {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      for (const ShapeItem& s : ab.shapes) wd::panels::ink::paint_shape(draw, s, {0.17f, offset}, {});
    });
    if (i >= 3) times.push_back(thread_cpu_ms() - t0);
  }
  return median(std::move(times));
}

// What the 20,000-shape design paints at `zoom`: vertices and triangles handed to the GPU (a
// software rasterizer holds memory for each triangle of a frame).
std::pair<std::size_t, std::size_t> painted_size(float zoom) {
  wd::test::GuiHarness h(ImVec2(1920, 1080));
  h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  const DesignStore d = bench::mixed_design(20000);
  const ArtboardItem& ab = *find_current_artboard(d);
  std::size_t vertices = 0, triangles = 0;
  h.frame([&] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const int v0 = draw->VtxBuffer.Size, i0 = draw->IdxBuffer.Size;
    for (const ShapeItem& s : ab.shapes) wd::panels::ink::paint_shape(draw, s, {zoom, ImVec2(0, 0)}, {});
    vertices = std::size_t(draw->VtxBuffer.Size - v0);
    triangles = std::size_t(draw->IdxBuffer.Size - i0) / 3;
  });
  return {vertices, triangles};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write-design") {
    const auto saved = save_design_file(argv[3], bench::mixed_design(std::atoi(argv[2])));
    if (!saved) std::fprintf(stderr, "could not write %s: %s\n", argv[3], saved.error().c_str());
    return saved ? 0 : 1;
  }
  // The zooms at which a 1280 × 800 and a 3840 × 2160 window open the design (about 1.7 and 6
  // pixels a shape).
  for (float zoom : {0.11f, 0.42f}) {
    const auto [vertices, triangles] = painted_size(zoom);
    std::printf("20,000 shapes painted at zoom %.2f: %zu vertices, %zu triangles\n", zoom, vertices, triangles);
  }
  // Alternated rounds, the side that goes first swapping each round; the ratio is of the medians.
  std::vector<double> smalls, bigs;
  for (int round = 0; round < 5; ++round) {
    if (round % 2 == 0) {
      smalls.push_back(median_frame_ms(200, 120));
      bigs.push_back(median_frame_ms(20000, 60));
    } else {
      bigs.push_back(median_frame_ms(20000, 60));
      smalls.push_back(median_frame_ms(200, 120));
    }
  }
  auto quartiles = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::make_pair(v[v.size() / 4], v[(3 * v.size()) / 4]);
  };
  const double small = median(smalls), big = median(bigs);
  const double file = double(design_to_json_text(bench::mixed_design(20000)).size());
  const auto [sq1, sq3] = quartiles(smalls);
  const auto [bq1, bq3] = quartiles(bigs);
  std::printf("canvas frame while panning at 3840x2160, 200 shapes:    median %.3f ms (quartiles %.3f-%.3f) over 5 alternated rounds\n",
              small, sq1, sq3);
  std::printf("canvas frame while panning at 3840x2160, 20,000 shapes: median %.3f ms (quartiles %.3f-%.3f) over 5 alternated rounds\n",
              big, bq1, bq3);
  std::printf("ratio of medians per drawn frame: %.2f (goal <= 2)\n", big / small);
  std::printf("memory the 20,000-shape canvas holds: %.1f MB, design file %.1f MB, ratio %.2f (goal <= 3)\n",
              g_canvas_bytes / 1e6, file / 1e6, g_canvas_bytes / file);
  std::printf("shape painter alone, 200 / 20,000 shapes: %.3f / %.3f ms\n", median_paint_ms(200, 60),
              median_paint_ms(20000, 30));
  return 0;
}
