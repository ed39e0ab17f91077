#pragma once
// Times headless frames of InkSlate's panes on a design: `draw` lays out the panes of one frame
// and returns the CPU milliseconds of the part it times itself. The medians cover the whole frame
// and that part, after three frames that lay out the windows.
#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

#include "bench_timing.hpp"
#include "i18n.hpp"
#include "ink_slate/records.hpp"
#include "panels/ink_slate/frame.hpp"
#include "support/gui_harness.hpp"

namespace wd::ink_slate::bench {

struct PaneFrameMedians {
  double part = 0;
  double whole = 0;
};

template <class Draw>
PaneFrameMedians measure_pane_frames(ImVec2 display, DesignStore design, int frames, Draw draw) {
  wd::test::GuiHarness h(display);
  wd::set_current_lang(h.context(), wd::AppLocale::En);
  h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  wd::jobs::JobRunner runner;
  wd::panels::ink::InkServices services{runner, nullptr, nullptr, {}};
  wd::panels::ink::InkSlatePanelState state;
  state.design.store = std::move(design);
  state.loaded = true;
  std::string status;
  double part_ms = 0;
  const auto body = [&] { part_ms = draw(state, services, status); };
  h.frames(3, body);
  std::vector<double> part, whole;
  for (int i = 0; i < frames; ++i) {
    const double t0 = wd::bench::thread_cpu_ms();
    h.frame(body);
    whole.push_back(wd::bench::thread_cpu_ms() - t0);
    part.push_back(part_ms);
  }
  runner.shutdown();
  return {wd::bench::median(part), wd::bench::median(whole)};
}

}  // namespace wd::ink_slate::bench
