#pragma once
// The rows of the filter editors (the worksheets' Filter window, PageLens's filter editor): one
// condition's editing line (column, test, value), the node buttons under a condition and the
// footer of a nested group. The buttons do not change the tree: a click records the node's id in
// the editor's pending actions, which the editor applies after the whole tree was drawn.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/worksheet_view.hpp"

namespace wd {

// A drop-down 20 pixels high whose text is drawn at 11.5 pixels in `colour`; `popup` draws the
// list while it is open. `width` comes from choice_combo_width.
void choice_combo(std::string_view id, std::string_view shown, ImU32 colour, float width,
                  const std::function<void()>& popup);
// The smaller of the available width and max(widest of `shown` and `options` at 11.5 + 30, 48).
float choice_combo_width(std::string_view shown, const std::vector<std::string_view>& options,
                         float available);

// The rows of a choice list inside an open drop-down: one selectable row per label at 12 pixels,
// `current` marked; answers the clicked row. The list is at least `min_width` wide and scrolls
// past 240 pixels when `scroll` is set.
std::optional<std::size_t> choice_rows(const std::vector<std::string_view>& labels,
                                       std::optional<std::size_t> current, float min_width,
                                       bool scroll = false);

// The labels of the six tests in editor order ("Is empty" ... "Ends with").
std::string_view filter_op_label(std::uint8_t op_index);

// One condition: a horizontal space of `indent`, the column chooser ("fcol" + id), the test
// chooser ("fop" + id) and, for the tests that take one, the "Value" field (else a 128-pixel
// space). Edits in place; true when anything changed.
bool show_filter_condition_row(float indent, std::uint64_t id, std::string& column,
                               std::uint8_t& op_index, std::string& value,
                               const std::vector<std::string>& columns);

// "Sibling", "Child", "Group", "Remove" under a condition of a group at `depth`, indented
// (depth + 1) x 12.
void show_filter_node_buttons(std::uint64_t condition_id, int depth,
                              workspace::FilterTreeActions& actions);
// The footer of a nested group that sits in a group at `depth`: "Remove group".
void show_filter_group_remove(std::uint64_t group_id, int depth,
                              workspace::FilterTreeActions& actions);

}  // namespace wd
