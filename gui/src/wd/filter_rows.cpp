/*
 * Draws the building blocks of filter rows: choice boxes, a whole condition row, and the buttons
 * that ask for changes to the tree. choice_combo draws the box and runs a callback while its
 * pop-up is open; the callback calls choice_rows, which answers the picked index, and the caller
 * stores it. The width from choice_combo_width serves both the box and its list. The node buttons
 * change no tree themselves: they leave a node id in the FilterTreeActions for the caller to carry
 * out.
 */
#include "wd/filter_rows.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n.hpp"
#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/list_popup.hpp"
#include "wd/paint.hpp"

namespace wd {

namespace {

constexpr float kComboTextSize = 11.5f;
constexpr float kComboHeight = 20.0f;
constexpr float kIndentStep = 12.0f;
constexpr float kValueWidth = 120.0f;

void indent_space(float pixels) {
  const float snapped = std::round(pixels * 32.0f) / 32.0f;
  if (snapped <= 0) return;
  ImGui::Dummy(ImVec2(snapped, 0));
  ImGui::SameLine(0, 0);
}

// Makes ids such as fcol_7, so the same control in different rows keeps its own ImGui state.
std::string salted(std::string_view text, std::uint64_t id) {
  return std::string(text) + "_" + std::to_string(id);
}

}  // namespace

// Measures all options as well as the shown text, so picking another option does not resize the
// box. A widest text of 50 gives 80, one of 10 gives the minimum of 48, and the available width
// caps both.
float choice_combo_width(std::string_view shown, const std::vector<std::string_view>& options, float available) {
  float widest = paint::text_width(shown, kComboTextSize);
  for (std::string_view o : options) widest = std::max(widest, paint::text_width(o, kComboTextSize));
  return std::min(available, std::max(widest + 30.0f, 48.0f));
}

void choice_combo(std::string_view id, std::string_view shown, ImU32 colour, float width,
                  const std::function<void()>& popup) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::PushFont(paint::text_font(kComboTextSize));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(4, std::max((kComboHeight - ImGui::GetFontSize()) * 0.5f, 0.0f)));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  // ImGui reads a width of 0 or below as a special request, so the width is kept at 1 or more.
  ImGui::SetNextItemWidth(std::max(width, 1.0f));
  const bool open = ImGui::BeginCombo("##combo", std::string(shown).c_str(), ImGuiComboFlags_HeightLarge);
  // Undone before the pop-up is drawn, so the box's colour, padding and font do not carry over
  // into its rows.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PopFont();
  if (open) {
    popup();
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

std::optional<std::size_t> choice_rows(const std::vector<std::string_view>& labels,
                                       std::optional<std::size_t> current, float min_width, bool scroll) {
  // The shared choice list: its widths, spacing, colour and rows; here answering the row index.
  std::vector<ListOption<std::size_t>> options;
  options.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) options.push_back({i, labels[i]});
  // Without a current choice the value is one past the last row: with 6 labels it is 6, which
  // marks none of the rows 0 to 5.
  std::size_t value = current.value_or(labels.size());
  bool changed = false;
  if (!scroll) {
    list_popup(0.0f, min_width, std::span<const ListOption<std::size_t>>(options), value, changed);
  } else {
    auto scope = detail::list_popup_begin(0.0f, min_width);
    const float row_h = ImGui::GetTextLineHeight() + 2.0f;
    // Grows with the rows up to 240 pixels and scrolls beyond that: at 16 pixels a row, 5 rows
    // give 84 and 20 rows give 240.
    const float height = std::min(240.0f, row_h * static_cast<float>(labels.size()) + 4.0f);
    if (ImGui::BeginChild("choice_rows", ImVec2(0, height), false))
      for (std::size_t i = 0; i < labels.size(); ++i)
        if (detail::list_popup_row(labels[i], value == i, static_cast<int>(i))) value = i, changed = true;
    ImGui::EndChild();
    // A row in the child does not close the pop-up by itself (the child is no pop-up window).
    if (changed) ImGui::CloseCurrentPopup();
    detail::list_popup_end(scope);
  }
  if (!changed) return std::nullopt;
  return value;
}

namespace {
std::optional<std::size_t> index_of(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}
}  // namespace

// Indexes 0 and 1 are the two tests without a value, which show_filter_condition_row relies on. An
// index above 5 gets the last label instead of reading past the array.
std::string_view filter_op_label(std::uint8_t op_index) {
  static constexpr TextKey kLabels[] = {TextKey::is_empty,         TextKey::is_not_empty, TextKey::contains,
                                        TextKey::does_not_contain, TextKey::starts_with,  TextKey::ends_with};
  return tr(kLabels[std::min<std::uint8_t>(op_index, 5)]);
}

// Writes edits straight into column, op_index and value, and answers true in a frame where one of
// them was edited or picked.
bool show_filter_condition_row(float indent, std::uint64_t id, std::string& column, std::uint8_t& op_index,
                               std::string& value, const std::vector<std::string>& columns) {
  bool changed = false;
  indent_space(indent);

  // Column chooser.
  const bool chosen = !column.empty();
  const std::string_view shown = chosen ? std::string_view(column) : tr(TextKey::column);
  std::vector<std::string_view> names(columns.begin(), columns.end());
  const float col_w = choice_combo_width(shown, names, ImGui::GetContentRegionAvail().x);
  choice_combo(salted("fcol", id), shown, chosen ? palette::kText : palette::kMutedText, col_w, [&] {
    if (auto i = choice_rows(names, index_of(columns, column), col_w, true)) {
      column = columns[*i];
      changed = true;
    }
  });

  // Test chooser.
  ImGui::SameLine();
  std::vector<std::string_view> labels;
  for (std::uint8_t i = 0; i < 6; ++i) labels.push_back(filter_op_label(i));
  const std::string_view op_shown = filter_op_label(op_index);
  const float op_w = choice_combo_width(op_shown, labels, ImGui::GetContentRegionAvail().x);
  choice_combo(salted("fop", id), op_shown, palette::kText, op_w, [&] {
    if (auto i = choice_rows(labels, op_index, op_w)) {
      op_index = static_cast<std::uint8_t>(*i);
      changed = true;
    }
  });

  // Value.
  ImGui::SameLine();
  // The stored value is left as it is, and an empty space as wide as the field keeps the row's
  // width the same for all tests.
  if (op_index < 2) {
    ImGui::Dummy(ImVec2(kValueWidth + ImGui::GetStyle().ItemSpacing.x, 0));
    return changed;
  }
  ImGui::PushID(salted("fval", id).c_str());
  ImGui::PushFont(paint::text_font(12.0f));
  const float h = std::max(ImGui::GetFrameHeight(), 20.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, std::max((h - ImGui::GetFontSize()) * 0.5f, 0.0f)));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kText));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::ColorConvertU32ToFloat4(palette::kMutedText));
  ImGui::SetNextItemWidth(kValueWidth);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float wrap_before = w->DC.TextWrapPos;
  // A wrap position set by the caller would still be in force here; -1 turns wrapping off while
  // the field is drawn, and the old value is put back afterwards.
  w->DC.TextWrapPos = -1.0f;
  const std::string hint(tr(TextKey::value_525));
  if (ImGui::InputTextWithHint("##value", hint.c_str(), &value)) changed = true;
  w->DC.TextWrapPos = wrap_before;
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::PopID();
  return changed;
}

// The id scope is needed because the button labels repeat under each condition. Depth 0 indents by
// 12 pixels, depth 1 by 24.
void show_filter_node_buttons(std::uint64_t condition_id, int depth, workspace::FilterTreeActions& actions) {
  ImGui::PushID(salted("filter_node", condition_id).c_str());
  indent_space(static_cast<float>(depth + 1) * kIndentStep);
  if (ghost_button(std::string(tr(TextKey::sibling)) + "##sibling", 28)) actions.add_sibling = condition_id;
  ImGui::SameLine();
  if (ghost_button(std::string(tr(TextKey::child)) + "##child", 28)) actions.nest = condition_id;
  ImGui::SameLine();
  if (ghost_button(std::string(tr(TextKey::group)) + "##group", 28)) actions.add_group = condition_id;
  ImGui::SameLine();
  if (ghost_button(std::string(tr(TextKey::remove)) + "##remove", 28)) actions.remove = condition_id;
  ImGui::PopID();
}

// Uses the same remove slot as a condition's Remove button, so a caller handles both through one
// action.
void show_filter_group_remove(std::uint64_t group_id, int depth, workspace::FilterTreeActions& actions) {
  ImGui::PushID(salted("filter_group", group_id).c_str());
  indent_space(static_cast<float>(depth + 1) * kIndentStep);
  if (ghost_button(std::string(tr(TextKey::remove_group)) + "##remove_group", 28)) actions.remove = group_id;
  ImGui::PopID();
}

}  // namespace wd
