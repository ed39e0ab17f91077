#pragma once
// Rows of the request editor's name/value tables (headers, query, form, listen, encrypt, the
// Cookies window): the enable toggle, the name and value fields, the row tail, the toolbar with
// Add and Presets…, the per-row hover areas, the drop of a dragged row and the header presets.
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_bench/records.hpp"
#include "lists/drag.hpp"
#include "panels/api_bench/body_rows.hpp"

namespace wd::api_bench_ui {

// A width x height toggle showing a check while set; a click flips it and returns true.
bool show_enable_toggle(bool& flag, float width, float height);
// One-line fields of a row, greyed and inactive while the row is disabled; an edit sets `dirty`.
void show_row_name_field(bool row_enabled, float row_height, std::string& text, std::string_view hint, bool& dirty);
void show_row_value_field(bool row_enabled, float row_height, std::string& text, std::string_view hint, bool& dirty);
// The right part of a row, right to left: Delete (puts `row` in `delete_slot`), the toggle and,
// filling the rest, the value field.
void show_row_tail(float row_height, std::optional<std::size_t>& delete_slot, std::size_t row, api_bench::KvItem& item,
                   bool& dirty, std::string_view value_hint);
// A whole name/value row: grip (starting a drag of `table_id`), name field and tail; everything
// after the grip inactive while the row is being dragged.
void show_kv_row(std::string_view table_id, std::size_t row, FieldDragState& drag, std::vector<api_bench::KvItem>& rows,
                 std::optional<std::size_t>& delete_slot, bool& dirty, std::string_view name_hint,
                 std::string_view value_hint);
// "Add" (a new enabled row named `new_row_name`) and, for headers, "Presets…".
void show_kv_toolbar(std::vector<api_bench::KvItem>& rows, std::string_view new_row_name, bool& dirty,
                     bool show_presets);

// Hover-only areas over each row, ids ("kv_hit", table, i) / ("mp_hit", i); their hovered flags.
std::vector<std::pair<std::size_t, bool>> kv_row_hit(std::string_view table_id,
                                                     const std::vector<std::pair<std::size_t, ImRect>>& rows);
std::vector<std::pair<std::size_t, bool>> multipart_row_hit(const std::vector<std::pair<std::size_t, ImRect>>& rows);
std::vector<std::pair<std::size_t, bool>> encrypt_row_hit(const std::vector<std::pair<std::size_t, ImRect>>& rows);

// The drop step of a table after its rows: while dragging, the target follows the pointer (row
// tops, the last bottom; 6 px hysteresis) and an accent line marks it; on release the move to
// make is returned and the state cleared. `row_rects` are the rows' screen rectangles in order.
std::optional<lists::DropMove> field_drop_step(FieldDragState& drag, const std::vector<ImRect>& row_rects);
// field_drop_step applied to a list: true when the order changed (and `dirty` is set).
template <class T>
bool apply_field_drop(FieldDragState& drag, const std::vector<ImRect>& row_rects, std::vector<T>& rows, bool& dirty) {
  auto move = field_drop_step(drag, row_rects);
  if (!move || !lists::move_item(rows, move->from, move->slot)) return false;
  dirty = true;
  return true;
}
// Removes the row at the delete slot (when in range), clears the drag, sets `dirty`.
template <class T>
void apply_field_delete(std::optional<std::size_t>& delete_slot, FieldDragState& drag, std::vector<T>& rows, bool& dirty) {
  if (!delete_slot) return;
  if (*delete_slot < rows.size()) {
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*delete_slot));
    dirty = true;
  }
  delete_slot.reset();
  drag = FieldDragState{};
}

// ---- header presets ----

struct HeaderPreset {
  const char* name;
  const char* value;
};
const std::array<HeaderPreset, 6>& header_presets();
// Some header, enabled or not, has the preset's name (trimmed, ASCII case ignored).
bool header_preset_present(const std::vector<api_bench::KvItem>& headers, std::string_view preset_name);
// The presets window's open flag (one for the module).
bool presets_window_open();
void set_presets_window_open(bool open);
// The window's contents: a click on an absent preset sets `picked`; Close sets `close`.
void show_header_presets(const std::vector<api_bench::KvItem>& headers, std::optional<std::size_t>& picked, bool& close);
// Appends the picked preset unless present; true when the headers changed.
bool add_header_preset(std::vector<api_bench::KvItem>& headers, std::size_t preset);
// The modal window around show_header_presets, shown while the flag is set; applies a pick.
void show_header_presets_window(std::vector<api_bench::KvItem>& headers, bool& dirty);

}  // namespace wd::api_bench_ui
