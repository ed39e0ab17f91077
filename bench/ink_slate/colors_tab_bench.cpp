// One headless frame of InkSlate's Colors tab (and, beside it, the Selection tab) in a 340-wide
// pane with every shape selected, on 20,000 shapes against 200. Goal: at most 2 times the
// 200-shape frame's CPU time. The Colors tab is also timed alone.
// Run: ink_slate_colors_tab_bench   (prints the medians and the ratios)
#include <cstdio>
#include <string>

#include "bench_timing.hpp"
#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "pane_frames.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "support/gui_harness.hpp"

using namespace wd::ink_slate;

namespace {

using wd::bench::thread_cpu_ms;

// Rects, ellipses and polygons in rows, every one selected; every fourth with a linear gradient.
DesignStore make_design(int count) {
  DesignStore d;
  build_sample_design(d);
  ArtboardItem* ab = find_current_artboard(d);
  ab->shapes.clear();
  ab->selected_ids.clear();
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(i % 200) * 20, y = static_cast<float>(i / 200) * 40;
    ShapeItem s;
    switch (i % 3) {
      case 0: s = new_shape("Rect " + std::to_string(i), x, y, 15, 12); break;
      case 1:
        s = new_shape("Ellipse " + std::to_string(i), x, y, 14, 10);
        s.kind = ShapeKind::Ellipse;
        break;
      default: s = new_polygon_shape("Tri " + std::to_string(i), {{x, y}, {x + 16, y}, {x + 8, y + 14}}); break;
    }
    if (i % 4 == 0) s.fill_paint = FillPaint::Linear;
    s.fill_rgba = {std::uint8_t(i % 256), 90, 120, 200};
    ab->selected_ids.push_back(s.id);
    ab->shapes.push_back(std::move(s));
  }
  ab->selected_shape = ab->selected_ids.back();
  return d;
}

wd::ink_slate::bench::PaneFrameMedians measure(int shapes, int frames) {
  return wd::ink_slate::bench::measure_pane_frames(
      ImVec2(1280, 1400), make_design(shapes), frames,
      [](auto& state, auto& services, std::string& status) {
        ImGui::BeginChild("colors", ImVec2(340, 0));
        const double t0 = thread_cpu_ms();
        wd::panels::ink::show_colors_tab(state, services, status);
        const double colors_ms = thread_cpu_ms() - t0;
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("selection", ImVec2(340, 0));
        wd::panels::ink::show_selection_tab(state, services, status);
        ImGui::EndChild();
        return colors_ms;
      });
}

}  // namespace

int main() {
  const auto small = measure(200, 120);
  const auto big = measure(20000, 40);
  std::printf("Colors and Selection tabs, all selected, 200 shapes:    %.3f ms\n", small.whole);
  std::printf("Colors and Selection tabs, all selected, 20,000 shapes: %.3f ms\n", big.whole);
  std::printf("ratio: %.2f (goal <= 2)\n", big.whole / small.whole);
  std::printf("Colors tab alone, 200 / 20,000 shapes: %.3f / %.3f ms, ratio %.2f\n", small.part, big.part,
              big.part / small.part);
  return 0;
}
