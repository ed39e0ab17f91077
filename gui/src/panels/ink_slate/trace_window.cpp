#include "panels/ink_slate/trace_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <imgui_stdlib.h>

#include "common/text.hpp"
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

std::string whole(float v) { return std::to_string(std::isfinite(v) ? std::lround(v) : 0L); }

bool is_builtin(std::string_view name) {
  for (const auto& p : make_builtin_trace_presets())
    if (p.name == name) return true;
  return false;
}

void write_presets(const TraceDialogState& t, std::string& status) {
  if (auto saved = save_trace_presets(t.presets); !saved) status = saved.error();
}

}  // namespace

void save_trace_preset(TraceDialogState& t, std::string& status) {
  const std::optional<std::string> last_used = t.presets.last_used;
  auto saved = save_user_preset(t.presets, t.preset_name, t.settings);
  if (!saved) {
    t.message = std::string(tr(saved.error() == SavePresetError::EmptyName ? K::enter_a_preset_name_to
                                                                            : K::cannot_overwrite_a_built_in));
    return;
  }
  // The last used preset is the one the last trace ran with, not the one saved last.
  t.presets.last_used = last_used;
  t.selected = *saved;
  t.preset_name = *saved;
  t.message.clear();
  status = tr_prefixed(nullptr, "InkSlate", K::preset_saved);
  write_presets(t, status);
}

void delete_trace_preset(TraceDialogState& t, std::string& status) {
  const std::string name = t.selected;
  if (name.empty() || is_builtin(name)) return;
  delete_user_preset(t.presets, name);
  t.selected.clear();
  status = tr_prefixed_fmt(nullptr, "InkSlate", K::deleted_preset, {name});
  write_presets(t, status);
}

std::string trace_size_line(const TraceDialogState& t) {
  const AppLocale lang = current_lang();
  const std::string board = t.box ? tr_fmt(lang, K::px_on_board, {whole(std::fabs(t.box->w)), whole(std::fabs(t.box->h))})
                                  : std::string(tr(K::natural_size_no_board_image));
  const bool known = t.image_size.x >= 1 && t.image_size.y >= 1;
  const std::string file = known ? tr_fmt(lang, K::px_file, {whole(t.image_size.x), whole(t.image_size.y)})
                                 : std::string(tr(K::unknown_file_size));
  return tr_fmt(lang, K::size_trace_uses_original_pixels, {board, file});
}

void show_trace_window(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  TraceDialogState& t = state.commands.trace;
  wd::paint::wrapped_label(tr(K::trace_with_potrace_scale_the), 12, kMuted, ImGui::GetContentRegionAvail().x);
  std::string name = std::filesystem::path(t.path).filename().string();
  ImGui::TextUnformatted((std::string(tr(K::source)) + ": " + (name.empty() ? t.path : name)).c_str());
  muted_line(trace_size_line(t), 11.5f);
  muted_line(tr(K::presets_989), 12);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  std::vector<std::string> names;
  for (const auto& p : make_builtin_trace_presets()) names.push_back(p.name);
  for (const auto& p : t.presets.presets) names.push_back(p.name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) ImGui::SameLine();
    const std::string label = (t.selected == names[i] ? "\u25CF " : "") + names[i] + "##ink_preset" + std::to_string(i);
    if (ghost_button(label, 20)) {
      apply_trace_preset(t, names[i]);
      if (!is_builtin(names[i])) t.preset_name = names[i];
    }
  }
  // Saving the settings under a name, and deleting the selected user preset.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 230, 80.0f));
  ImGui::InputTextWithHint("##ink_trace_preset_name", std::string(tr(K::preset_name_371)).c_str(), &t.preset_name);
  ImGui::SameLine();
  if (ghost_button(std::string(tr(K::save_as_preset)) + "###ink_trace_save_preset", 20)) save_trace_preset(t, status);
  if (!t.selected.empty() && !is_builtin(t.selected)) {
    ImGui::SameLine();
    if (ghost_button(std::string(tr(K::delete_preset)) + "###ink_trace_delete_preset", 20)) delete_trace_preset(t, status);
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
    muted_line(tr(K::path_mode), 12);
    const K modes[] = {K::spline, K::polygon, K::none};
    for (int m = 0; m < 3; ++m) {
      if (m) ImGui::SameLine();
      const bool on = (t.settings.path_mode > 2 ? 0 : t.settings.path_mode) == m;
      if (ghost_button((on ? "\u25CF " : "") + std::string(tr(modes[m])) + "###ink_trace_mode" + std::to_string(m), 20))
        t.settings.path_mode = std::uint8_t(m);
    }
    ImGui::SliderFloat(label(K::length_threshold, "ink_trace_length").c_str(), &t.settings.length_threshold, 0.5f, 20.0f, "%.1f");
    int iterations = int(std::min<std::uint32_t>(t.settings.max_iterations, 50));
    if (ImGui::SliderInt(label(K::max_iterations, "ink_trace_iterations").c_str(), &iterations, 1, 50))
      t.settings.max_iterations = std::uint32_t(iterations);
    ImGui::SliderInt(label(K::splice_threshold, "ink_trace_splice").c_str(), &t.settings.splice_threshold, 0, 180);
    int precision = int(std::min<std::uint32_t>(t.settings.path_precision, 8));
    if (ImGui::SliderInt(label(K::path_precision, "ink_trace_path_precision").c_str(), &precision, 0, 8))
      t.settings.path_precision = std::uint32_t(precision);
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
