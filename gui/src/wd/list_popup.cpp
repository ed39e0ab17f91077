/*
 * Supplies the frame around a choice list and its rows, and builds the column name list from them.
 * list_popup_begin changes wrapping, spacing and text colour, and list_popup_end must follow it in
 * the same window to undo them.
 */
#include "wd/list_popup.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "palette.hpp"
#include "wd/paint.hpp"

namespace wd::detail {

namespace {
constexpr float kRowTextSize = 12.0f;
}

ListPopupScope list_popup_begin(float button_min_width, float min_width) {
  // An item without height stretches the pop-up: widths 90 and 120 give 120.
  ImGui::Dummy(ImVec2(std::max(button_min_width, min_width), 0.0f));
  ListPopupScope scope;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  scope.wrap_before = w->DC.TextWrapPos;
  // A negative position turns wrapping off.
  w->DC.TextWrapPos = -1.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 2.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kText));
  return scope;
}

void list_popup_end(const ListPopupScope& scope) {
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::GetCurrentWindow()->DC.TextWrapPos = scope.wrap_before;
}

bool list_popup_row(std::string_view label, bool selected, int index) {
  // The index keeps rows with equal labels apart.
  ImGui::PushID(index);
  ImGui::PushFont(paint::text_font(kRowTextSize));
  std::string text(label);
  // ImGui does not display what follows "##".
  text += "##row";
  const bool clicked = ImGui::Selectable(text.c_str(), selected);
  ImGui::PopFont();
  ImGui::PopID();
  return clicked;
}

}  // namespace wd::detail

namespace wd {

void column_name_rows(const std::vector<std::string>& names, std::string& current, bool& changed) {
  int index = 0;
  for (const std::string& n : names) {
    // Rows below a clicked one already compare with the new name.
    if (detail::list_popup_row(n, n == current, index++)) {
      current = n;
      changed = true;
    }
  }
}

void column_list_popup(float button_min_width, float min_width, const std::vector<std::string>& names,
                       std::string& current, bool& changed) {
  auto scope = detail::list_popup_begin(button_min_width, min_width);
  // With a line height of 14, ten rows take 164 pixels; fifteen would take 244 and scroll within
  // 240.
  const float row_h = ImGui::GetTextLineHeight() + 2.0f;
  const float height = std::min(240.0f, row_h * static_cast<float>(names.size()) + 4.0f);
  bool rows_changed = false;
  if (ImGui::BeginChild("column_rows", ImVec2(0, height), false)) column_name_rows(names, current, rows_changed);
  // ImGui wants EndChild even when BeginChild returned false.
  ImGui::EndChild();
  if (rows_changed) changed = true;
  detail::list_popup_end(scope);
}

}  // namespace wd
