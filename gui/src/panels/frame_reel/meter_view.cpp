#include "panels/frame_reel/meter_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "palette.hpp"
#include "runner.hpp"

namespace wd::frame_reel_gui {

namespace fr = wd::frame_reel;

void show_level_meter(fr::MeterState& state, const std::string& path, const fr::Peaks* peaks,
                      std::uint64_t playhead_ms, std::uint64_t length_ms, float height, bool playing) {
  if (height < 24) return;
  const float w = std::max(std::floor(ImGui::GetContentRegionAvail().x), 1.f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, height));
  const ImVec2 p1(p0.x + w, p0.y + height);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(p0, p1, IM_COL32(26, 28, 33, 255));
  draw->AddRect(ImVec2(p0.x + 0.5f, p0.y + 0.5f), ImVec2(p1.x - 0.5f, p1.y - 0.5f), palette::kStroke);
  const auto targets = fr::meter_targets(peaks, playhead_ms, length_ms, playing);
  if (fr::update_meter_state(state, path, targets, ImGui::GetTime(), playing)) request_repaint_after(0.0);
  if (state.levels.size() != fr::kMeterBars || state.peaks.size() != fr::kMeterBars) return;
  const ImVec2 a(p0.x + 4, p0.y + 4), b(p1.x - 4, p1.y - 4);
  if (b.x - a.x < 8 || b.y - a.y < 8) return;
  const auto layout = fr::meter_layout(w, height);
  if (!layout) return;
  const int k_segments = layout->segments;
  const float bar_w = layout->bar_width;
  for (int j = 0; j < fr::kMeterBars; ++j) {
    const float x = a.x + static_cast<float>(j) * (bar_w + 2);
    const int lit = fr::lit_segments(state.levels[j], k_segments);
    for (int k = 0; k < lit; ++k) {
      const auto c = fr::meter_segment_colour(k, k_segments);
      draw->AddRectFilled(ImVec2(x, b.y - 4.f * k - 3), ImVec2(x + bar_w, b.y - 4.f * k), IM_COL32(c[0], c[1], c[2], 255), 1);
    }
    if (state.peaks[j] > 0.004f) {
      const float p = std::min(static_cast<float>(k_segments), std::max(state.peaks[j] * k_segments, static_cast<float>(lit)));
      draw->AddRectFilled(ImVec2(x, b.y - 4 * p - 1), ImVec2(x + bar_w, b.y - 4 * p), IM_COL32(255, 236, 150, 255));
    }
  }
}

float meter_height_for(float available_height) {
  const float r = std::max(available_height - 160, 0.f);
  if (r >= 100) return 72;
  if (r >= 40) {
    const float h = std::clamp(r - 28, 0.f, 72.f);
    if (h >= 28) return h;
  }
  return 0;
}

}  // namespace wd::frame_reel_gui
