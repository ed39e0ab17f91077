#include "panels/ink_slate/trace_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "i18n.hpp"
#include "panels/ink_slate/frame.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

constexpr ImU32 kMuted = IM_COL32(130, 140, 155, 255);

void muted_line(std::string_view text, float size = 12) { wd::paint::label(text, size, kMuted); }

}  // namespace

void show_trace_window(InkSlateState& state, InkServices& sv, std::string& status) {
  TraceDialogState& t = state.commands.trace;
  wd::paint::wrapped_label(tr(K::trace_with_potrace_scale_the), 12, kMuted, ImGui::GetContentRegionAvail().x);
  std::string name = std::filesystem::path(t.path).filename().string();
  ImGui::TextUnformatted((std::string(tr(K::source)) + ": " + (name.empty() ? t.path : name)).c_str());
  muted_line(tr(K::presets_989), 12);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  std::vector<std::string> names;
  for (const auto& p : make_builtin_trace_presets()) names.push_back(p.name);
  for (const auto& p : t.presets.presets) names.push_back(p.name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) ImGui::SameLine();
    const std::string label = (t.selected == names[i] ? "\u25CF " : "") + names[i] + "##ink_preset" + std::to_string(i);
    if (ghost_button(label, 20)) apply_trace_preset(t, names[i]);
  }
  ImGui::PopStyleVar();
  if (ImGui::CollapsingHeader(std::string(tr(K::advanced_parameters)).append("###ink_trace_adv").c_str())) {
    auto label = [](K k, const char* id) { return std::string(tr(k)) + "###" + id; };
    auto choice = [&](bool& value, K on, K off, const char* id) {
      if (ghost_button(label(value ? on : off, id), 20)) value = !value;
    };
    choice(t.settings.color_mode_color, K::color, K::binary, "ink_trace_colour");
    ImGui::SameLine();
    choice(t.settings.hierarchical_stacked, K::stacked, K::cutout, "ink_trace_stack");
    int speckle = int(std::min<std::uint32_t>(t.settings.filter_speckle, 128));
    if (ImGui::SliderInt(label(K::filter_speckle, "ink_trace_speckle").c_str(), &speckle, 0, 128))
      t.settings.filter_speckle = std::uint32_t(speckle);
    ImGui::SliderInt(label(K::color_precision, "ink_trace_precision").c_str(), &t.settings.color_precision, 1, 8);
    ImGui::SliderInt(label(K::layer_difference, "ink_trace_difference").c_str(), &t.settings.layer_difference, 0, 128);
    ImGui::SliderInt(label(K::corner_threshold, "ink_trace_corner").c_str(), &t.settings.corner_threshold, 0, 180);
  }
  if (t.job.running() || t.done) {
    const auto p = t.job.progress();
    static const K stages[] = {K::reading_image, K::tracing_with_potrace, K::scaling_paths_to_board_size,
                               K::loading_scaled_paths, K::done_465};
    const int stage = p.text.empty() ? 0 : std::clamp(std::atoi(p.text.c_str()), 0, 4);
    const float fraction = t.done ? 1.0f : p.total ? float(p.done) / float(p.total) : 0.02f;
    ImGui::TextUnformatted(std::string(tr(t.done ? K::done_465 : stages[stage])).c_str());
    ImGui::ProgressBar(fraction, ImVec2(-1, 0));
  } else if (!t.message.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(220, 90, 90, 255));
    ImGui::TextWrapped("%s", t.message.c_str());
    ImGui::PopStyleColor();
  }
  if (accent_button(tr(K::trace_514), 28)) start_trace(state, sv, status);
}

}  // namespace wd::panels::ink
