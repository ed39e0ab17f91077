#pragma once
// The pieces of the list widget: the panel inside the frame, its header, the rows and their
// painting. `show_named_list` runs them; they are declared here for the widget's own files and
// its tests.
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/filter.hpp"
#include "panels/list_widget/named_list.hpp"

namespace wd::lists {

struct PanelInputs {
  ListModel& items;
  std::optional<std::string>& selected;
  NamedListState& state;
  bool enabled;
  const std::optional<std::string>& unavailable_text;
  const NamedListTexts& texts;
  const NamedListOptions& options;
  bool& changed;
};

// The panel inside the frame: header (filter field, new-item button) and the scroll area with
// the rows or, while the list is off, the placeholder.
void show_named_list_panel(PanelInputs& in);

void show_list_filter_field(bool enabled, float width, float height, std::string& filter,
                            std::string_view hint);
void show_list_new_button(bool enabled, std::optional<char32_t> icon, std::string_view hover_text,
                          float side, NamedListState& state);
// "Unavailable" when no text is given.
void show_list_placeholder(const std::optional<std::string>& text);

struct RowsInputs {
  const VisibleRows& visible;
  ListModel& items;
  std::string_view empty_text;
  NamedListState& state;
  std::optional<std::string>& selected;
  bool& changed;
  std::optional<char32_t> row_icon;
  std::vector<ImRect>& row_rects;
  std::chrono::system_clock::time_point now;
};

// The rows of the visible items. Only rows that reach the visible part of the scroll area are
// laid out; the others only take their place, so a long list costs what its visible rows cost.
void show_named_list_rows(RowsInputs& in);

void paint_named_list_row(const ImRect& rect, bool is_dragged, bool is_selected, bool is_drop_slot,
                          bool drag_active);
// The three-step meter at the right of a row; returns its width.
float paint_step_meter(const ImRect& row, bool failed, std::uint8_t done_steps);

// Draws one glyph centred on `centre` by its drawn bounds.
void list_glyph(ImDrawList* draw, ImVec2 centre, ImU32 colour, char32_t glyph, float size);

}  // namespace wd::lists
