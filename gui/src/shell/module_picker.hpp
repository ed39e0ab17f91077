#pragma once
// The module picker: the rows of a working rail list, reordered by dragging a row to a new slot.
#include <cstddef>
#include <optional>
#include <span>

#include "i18n/texts.hpp"
#include "shell/modules.hpp"

namespace wd::shell {

// The drag state, owned by the caller. Slot k is the gap above row k; slot n the gap below the
// last of n rows. Both absent: no drag.
struct ModulePickerState {
  std::optional<std::size_t> drag_source;
  std::optional<std::size_t> drop_slot;
  bool operator==(const ModulePickerState&) const = default;
};

// Moves the row at `from` into slot `to`. Nothing changes for the slots right above and below
// the row (where it already is) or for indexes out of range.
void apply_pending_move(ModuleList& rows, std::size_t from, std::size_t to);

// The slot nearest to the pointer's y: each row top is a candidate, the earlier row winning a tie;
// the end slot (below the last row) only when strictly closer. The current slot stays while it is
// at most 6 px farther than the best one.
std::size_t choose_drop_slot(std::span<const float> row_tops, float last_bottom, float y,
                             std::optional<std::size_t> current);

// Draws the picker for the working list (reordered in place when a drag ends) and its drag state.
void show_module_picker(ModuleList& working, AppLocale lang, ModulePickerState& state);

}  // namespace wd::shell
