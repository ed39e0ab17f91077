// One headless frame of InkSlate's side pane and rail with every shape selected: the Outline tab
// in a 340 × 1000 pane, and the Measure rail's Dimensions and Geometry lists, on the 20,000-shape
// bench design against its first 200 shapes. Goal: at most 2 times the 200-shape frame's CPU
// time. The Outline part is also timed alone.
// Run: ink_slate_side_pane_bench   (prints the medians and the ratios)

#include <cstdio>
#include <string>

#include "bench_timing.hpp"
#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "pane_frames.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/outline.hpp"
#include "panels/ink_slate/side_panels.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "support/gui_harness.hpp"

using namespace wd::ink_slate;

namespace {

using wd::bench::thread_cpu_ms;

// Rects, ellipses, polygons and paths in rows, every one selected.
DesignStore make_design(int count) {
  DesignStore d;
  build_sample_design(d);
  ArtboardItem* ab = find_current_artboard(d);
  ab->shapes.clear();
  ab->selected_ids.clear();
  ab->unit_w = ab->width = 4000;
  ab->unit_h = ab->height = 4000;
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(i % 200) * 20, y = static_cast<float>(i / 200) * 40;
    ShapeItem s;
    switch (i % 4) {
      case 0: s = new_shape("Rect " + std::to_string(i), x, y, 15, 12); break;
      case 1:
        s = new_shape("Ellipse " + std::to_string(i), x, y, 14, 10);
        s.kind = ShapeKind::Ellipse;
        break;
      case 2:
        s = new_polygon_shape("Star " + std::to_string(i), {{x, y}, {x + 8, y + 3}, {x + 16, y}, {x + 12, y + 8},
                                                            {x + 14, y + 16}, {x + 8, y + 11}, {x + 2, y + 16}});
        break;
      default: {
        PathRing r = build_ring_from_points({{x, y}, {x + 16, y}, {x + 16, y + 16}, {x, y + 16}}, true);
        r.nodes[0].hout = {4, -4};
        s = new_path_shape("Path " + std::to_string(i), {r});
        break;
      }
    }
    ab->selected_ids.push_back(s.id);
    ab->shapes.push_back(std::move(s));
  }
  ab->selected_shape = ab->selected_ids.back();
  return d;
}

wd::ink_slate::bench::PaneFrameMedians measure(int shapes, int frames) {
  return wd::ink_slate::bench::measure_pane_frames(
      ImVec2(1280, 1000), make_design(shapes), frames,
      [](auto& state, auto& services, std::string& status) {
        ImGui::BeginChild("rail", ImVec2(260, 0));
        wd::panels::ink::show_measure_panel(state, "dimensions");
        wd::panels::ink::show_measure_panel(state, "geometry");
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("side", ImVec2(340, 0));
        const double t0 = thread_cpu_ms();
        wd::panels::ink::show_shapes_panel(state, services, status);
        const double outline_ms = thread_cpu_ms() - t0;
        ImGui::EndChild();
        return outline_ms;
      });
}

}  // namespace

int main() {
  const auto small = measure(200, 120);
  const auto big = measure(20000, 40);
  std::printf("side pane frame (Outline tab, Dimensions, Geometry), all selected, 200 shapes:    %.3f ms\n", small.whole);
  std::printf("side pane frame (Outline tab, Dimensions, Geometry), all selected, 20,000 shapes: %.3f ms\n", big.whole);
  std::printf("ratio: %.2f (goal <= 2)\n", big.whole / small.whole);
  std::printf("Outline tab alone, 200 / 20,000 shapes: %.3f / %.3f ms, ratio %.2f\n", small.part, big.part,
              big.part / small.part);
  return 0;
}
