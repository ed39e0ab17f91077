#include "panels/api_bench/rule_rows.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "api_bench/constructors.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/api_bench/kv_rows.hpp"
#include "panels/api_bench/row_icons.hpp"
#include "wd/list_popup.hpp"
#include "wd/paint.hpp"

namespace wd::api_bench_ui {

using api_bench::KvItem;

namespace {

constexpr const char* kAlgorithmPlaceholder = "algorithm";

template <class Tail>
void rule_row(std::string_view table, std::size_t row, FieldDragState& drag, std::vector<KvItem>& rules,
              std::string_view name_hint, bool& dirty, Tail tail) {
  if (row >= rules.size()) return;
  const float h = editor_row_height();
  ImGui::PushID(table.data(), table.data() + table.size());
  ImGui::PushID(rules[row].id.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  const GripResponse grip = show_field_grip(table, row);
  if (grip.drag_started) drag.drag_source = row;
  ImGui::SameLine();
  ImGui::BeginDisabled(drag.drag_source == row);
  KvItem& rule = rules[row];
  show_row_name_field(rule.enabled, h, rule.name, name_hint, dirty);
  ImGui::SameLine();
  tail(h, rule);
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace

std::string_view encrypt_field_hint(api_bench::EncryptTarget target) {
  switch (target) {
    case api_bench::EncryptTarget::Headers: return "X-Sign";
    case api_bench::EncryptTarget::Query: return "token";
    default: return "password";
  }
}

void show_listen_row_frame(std::size_t row, FieldDragState& drag, std::vector<KvItem>& rules,
                           std::optional<std::size_t>& delete_slot, bool& dirty) {
  rule_row("listen", row, drag, rules, "variable", dirty,
           [&](float h, KvItem& rule) { show_row_tail(h, delete_slot, row, rule, dirty, "data.token"); });
}

void show_encrypt_row_frame(std::size_t row, FieldDragState& drag, std::vector<KvItem>& rules,
                            api_bench::EncryptTarget target, const std::vector<std::string>& algorithm_names,
                            std::optional<std::size_t>& delete_slot, bool& dirty) {
  rule_row("encrypt", row, drag, rules, encrypt_field_hint(target), dirty, [&](float h, KvItem& rule) {
    // Right to left: Delete, the toggle, then the chooser in what is left.
    const float room = std::max(ImGui::GetContentRegionAvail().x - 2.0f * (h + 8.0f), 48.0f);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(room);
    show_algorithm_combo(rule.enabled, h, algorithm_names, rule.id, rule.value, dirty);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const float used = ImGui::GetItemRectSize().x;
    ImGui::SameLine(0, 8.0f + std::max(room - used, 0.0f));
    if (show_enable_toggle(rule.enabled, h, h)) dirty = true;
    ImGui::SameLine(0, 8);
    if (icon_tip_button(icon::kX, "Delete", h, h)) delete_slot = row;
  });
}

void show_listen_target_popup(float combo_width, api_bench::ListenTarget& target, bool& dirty) {
  const ListOption<api_bench::ListenTarget> options[] = {{api_bench::ListenTarget::Locals, tr(TextKey::locals)},
                                                         {api_bench::ListenTarget::Globals, tr(TextKey::globals)}};
  list_popup(combo_width, combo_width, std::span<const ListOption<api_bench::ListenTarget>>(options), target, dirty);
}

float algorithm_combo_text_size(float row_height) { return row_height <= 22.0f ? 11.5f : 12.0f; }

float algorithm_combo_width(float row_height, const std::vector<std::string>& algorithm_names, float available) {
  const float size = algorithm_combo_text_size(row_height);
  float widest = paint::text_width(kAlgorithmPlaceholder, size);
  for (const std::string& n : algorithm_names) widest = std::max(widest, paint::text_width(n, size));
  return std::min(available, std::max(widest + 30.0f, 48.0f));
}

void show_algorithm_combo(bool rule_enabled, float row_height, const std::vector<std::string>& algorithm_names,
                          std::string_view rule_id, std::string& value, bool& dirty) {
  ImGui::BeginDisabled(!rule_enabled);
  const float size = algorithm_combo_text_size(row_height);
  const float available = std::min(ImGui::CalcItemWidth(), ImGui::GetContentRegionAvail().x);
  const float width = algorithm_combo_width(row_height, algorithm_names, available);
  const std::string shown = api_bench::trim_unicode(value).empty() ? std::string(kAlgorithmPlaceholder) : value;
  const ImGuiID id = mem::make_id("api_bench_encrypt_alg", rule_id);
  ImGui::PushID(static_cast<int>(id));
  ImFont* font = paint::text_font(size);
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(8, std::max((row_height - ImGui::GetFontSize()) * 0.5f, 0.0f)));
  ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##alg", shown.c_str(), ImGuiComboFlags_HeightLarge)) {
    show_algorithm_popup(width, algorithm_names, value, dirty);
    ImGui::EndCombo();
  }
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::PopID();
  ImGui::EndDisabled();
}

void show_algorithm_popup(float combo_width, const std::vector<std::string>& algorithm_names, std::string& value,
                          bool& dirty) {
  // Selected: the trimmed value equals the name exactly.
  std::string trimmed(api_bench::trim_unicode(value));
  std::vector<ListOption<std::string>> options;
  options.reserve(algorithm_names.size());
  for (const std::string& n : algorithm_names) options.push_back({n, n});
  bool changed = false;
  list_popup(combo_width, combo_width, std::span<const ListOption<std::string>>(options), trimmed, changed);
  if (changed) {
    value = trimmed;
    dirty = true;
  }
}

}  // namespace wd::api_bench_ui
