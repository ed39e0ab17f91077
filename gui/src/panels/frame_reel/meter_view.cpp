#include "panels/frame_reel/meter_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "i18n.hpp"
#include "palette.hpp"
#include "runner.hpp"
#include "wd/paint.hpp"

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
  // A moving meter asks for the next frame a display's frame later, never at once: playback draws
  // at the playing views' pace at most, whatever the display's own rate or vsync.
  if (fr::update_meter_state(state, path, targets, ImGui::GetTime(), playing)) request_repaint_after(kMeterFrameSeconds);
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

MeterAndLane meter_and_lane_heights(float available_height) {
  if (!std::isfinite(available_height) || available_height > 1e6f) {
    // An unbounded area: the distance from the cursor to the bottom of the window instead.
    available_height = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() - ImGui::GetCursorScreenPos().y;
    if (!std::isfinite(available_height)) available_height = 0;
  }
  // A short pane does not squeeze them away: the meter keeps its height and the lane room for
  // three cue rows of 36 within its padding, and the view scrolls to them.
  constexpr float kMeter = 72, kLeastLane = 3 * 36 + 16;
  const float r = std::max(available_height - 160 - (kMeter + 4), 0.f);
  return MeterAndLane{kMeter, std::max(r, kLeastLane)};
}

std::optional<std::uint64_t> show_cue_lane(CueLaneState& state, const std::string& media_path,
                                           std::uint64_t playhead_ms, bool playing, float height) {
  if (!(height >= 1)) return std::nullopt;
  const float w = std::max(std::floor(ImGui::GetContentRegionAvail().x), 1.f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + w, p0.y + height);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(p0, p1, IM_COL32(26, 28, 33, 255));
  draw->AddRect(ImVec2(p0.x + 0.5f, p0.y + 0.5f), ImVec2(p1.x - 0.5f, p1.y - 0.5f), palette::kStroke);

  const std::vector<fr::SidecarCue> cues = state.cache.cues_for(media_path);
  if (cues.empty()) {
    paint::text(draw, ImVec2(p0.x + 10, p0.y + 8), palette::kMutedText,
                lookup_text(current_lang(), TextKey::no_subtitles_generate_an_srt), 12);
    ImGui::Dummy(ImVec2(w, height));
    return std::nullopt;
  }
  const auto current = fr::current_cue(cues, playhead_ms);
  std::optional<std::uint64_t> seek;
  const std::string list_id = "reel_sub_" + media_path;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  if (ImGui::BeginChild(list_id.c_str(), ImVec2(w, height), false)) {
    const float row_w = std::max(ImGui::GetContentRegionAvail().x, 1.f);
    ImDrawList* rows = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < cues.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 a = ImGui::GetCursorScreenPos();
      const bool clicked = ImGui::InvisibleButton("cue", ImVec2(row_w, 36));
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (clicked) seek = cues[i].start_ms;
      const bool is_current = current && *current == i;
      if (ImGui::IsItemVisible()) {
        const ImVec2 b(a.x + row_w, a.y + 36);
        if (is_current) rows->AddRectFilled(a, b, IM_COL32(72, 186, 154, 41));
        std::string text = fr::cue_time_text(cues[i].start_ms) + "  " + cues[i].text;
        std::replace(text.begin(), text.end(), '\n', ' ');
        const float th = paint::text_size(text, 12).y;
        const ImRect clip(a, ImVec2(b.x - 10, b.y));
        paint::text(rows, ImVec2(a.x + 10, a.y + (36 - th) * 0.5f), is_current ? palette::kText : palette::kMutedText,
                    text, 12, &clip);
      }
      if (is_current && playing) {
        const std::pair<std::string, std::size_t> now{media_path, i};
        if (state.followed != now) {
          ImGui::SetScrollHereY(0.5f);
          state.followed = now;
        }
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return seek;
}

}  // namespace wd::frame_reel_gui
