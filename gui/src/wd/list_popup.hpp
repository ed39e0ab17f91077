#pragma once
// The body of a choice list: what a drop-down button's pop-up shows. The creating row opens,
// places and closes the pop-up; the list draws one selectable row per option, marks the current
// value, writes the clicked option into it and says that a click happened.
//
//   if (ImGui::BeginPopup("fop")) {
//     const wd::ListOption<int> ops[] = {{0, "Contains"}, {1, "Does not contain"}};
//     wd::list_popup(button_w, min_w, std::span(ops), op, changed);
//     ImGui::EndPopup();
//   }
#include <imgui.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wd {

template <class V>
struct ListOption {
  V value;
  std::string_view label;
};

namespace detail {
// Steps shared by every list: the minimum widths, no wrapping, 0 x 2 spacing, the override text
// colour cleared. Undone by list_popup_end.
struct ListPopupScope {
  float wrap_before = 0;
};
ListPopupScope list_popup_begin(float button_min_width, float min_width);
void list_popup_end(const ListPopupScope& scope);
// One row at 12 px in the text colour; true when clicked (mouse or keyboard activation).
bool list_popup_row(std::string_view label, bool selected, int index);
}  // namespace detail

// The rows of `options` in order; a click writes its value into `value` (rows below compare with
// the new value) and sets `changed` (never cleared here).
template <class V>
void list_popup(float button_min_width, float min_width, std::span<const ListOption<V>> options, V& value,
                bool& changed) {
  auto scope = detail::list_popup_begin(button_min_width, min_width);
  bool clicked = false;
  int index = 0;
  for (const ListOption<V>& o : options) {
    if (detail::list_popup_row(o.label, o.value == value, index++)) {
      value = o.value;
      clicked = true;
    }
  }
  if (clicked) changed = true;
  detail::list_popup_end(scope);
}

// Rows of names: selected when equal to `current` byte for byte; a click copies the name into it.
void column_name_rows(const std::vector<std::string>& names, std::string& current, bool& changed);
// The column lists: the common body around a scroll area at most 240 high holding the names.
void column_list_popup(float button_min_width, float min_width, const std::vector<std::string>& names,
                       std::string& current, bool& changed);

}  // namespace wd
