#pragma once
// Drag reordering: moving one element to an insertion slot, and the drop-slot rule that picks the
// slot nearest to the pointer with a little hysteresis.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lists/filter.hpp"
#include "lists/list_state.hpp"

namespace wd::lists {

// Moves the element at `from` to insertion slot `to` (k: before element k; the length: after the
// last). False, and nothing moves, when the slot is the element's own place (from or from + 1)
// or when either index is out of range. Moving 0 to 3 in [A, B, C, D] gives [B, C, A, D].
template <class T>
bool move_item(std::vector<T>& list, std::size_t from, std::size_t to) {
  if (to == from || to == from + 1) return false;
  if (from >= list.size() || to > list.size()) return false;
  T element = std::move(list[from]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
  std::size_t target = from < to ? to - 1 : to;
  if (target > list.size()) target = list.size();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(target), std::move(element));
  return true;
}

// Where the shown rows are: row p (the p-th shown item) spans
// [first_top + p * pitch, first_top + p * pitch + row_height). Rows are laid out evenly, so the
// rule works without placing every row of a long list.
struct RowGeometry {
  float first_top = 0;
  float pitch = 28;  // row height + spacing
  float row_height = 26;
};

inline constexpr float kDropSlotHysteresis = 6.0f;

// The drop slot for this frame. Without a pointer height the current slot stays; without rows it
// is 0. Otherwise the row top nearest to the pointer offers its item index (the first of equally
// near rows wins), and the bottom of the last row offers the item count when strictly nearer. The
// current slot is kept while its distance is at most the winner's + 6.
std::optional<std::size_t> next_drop_slot(const VisibleRows& visible, const RowGeometry& rows,
                                          std::size_t item_count, std::optional<float> pointer_y,
                                          std::optional<std::size_t> current);

// Keeps `dragging` on the dragged item when the list changed under the drag: the index follows
// the item's id, and the drag ends (nothing moves) when the item is gone. Call once per frame
// before the rows use the index.
template <class IdAt>
void follow_dragged_item(DragListState& drag, std::size_t item_count, IdAt id_at) {
  if (!drag.dragging || !drag.dragging_id) return;
  if (*drag.dragging < item_count && id_at(*drag.dragging) == *drag.dragging_id) return;
  for (std::size_t i = 0; i < item_count; ++i) {
    if (id_at(i) == *drag.dragging_id) {
      drag.dragging = i;
      return;
    }
  }
  drag = DragListState{};
}

// Ends a drag: clears the drag state and says which move to make, if any: none when no slot was
// set, the dragged item is gone, or the slot is its own place or out of range.
struct DropMove {
  std::size_t from = 0;
  std::size_t slot = 0;
};
template <class IdAt>
std::optional<DropMove> take_drop(DragListState& drag, std::size_t item_count, IdAt id_at) {
  follow_dragged_item(drag, item_count, id_at);
  auto dragging = std::exchange(drag.dragging, std::nullopt);
  auto slot = std::exchange(drag.drop_slot, std::nullopt);
  drag.dragging_id.reset();
  if (!dragging || !slot || *dragging >= item_count || *slot > item_count) return std::nullopt;
  if (*slot == *dragging || *slot == *dragging + 1) return std::nullopt;
  return DropMove{*dragging, *slot};
}

}  // namespace wd::lists
