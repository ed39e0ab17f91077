#pragma once
// The shape outline's requests and how they change the design: a row selected, a shape shown or
// hidden, locked or unlocked, renamed, or dragged to another place in the stacking order. The
// outline lists shapes front to back (the last stored shape first); a request names shapes by id
// and is applied to the current artboard as it is when the request is applied.
#include <optional>
#include <string>
#include <vector>

#include "ink_slate/area_filter.hpp"
#include "ink_slate/arrange.hpp"

namespace wd::ink_slate {

struct OutlineDrop {
  std::string dragged;
  std::string target;
  bool before = true;  // in front of the target (above its row); false: behind it
};

struct OutlineRename {
  std::string id;
  std::string name;  // as typed
};

// What the rows of one frame asked for; a later row replaces an earlier row's request of the
// same kind.
struct OutlineRequests {
  std::optional<std::string> row_click;
  std::optional<std::string> toggle_visible;
  std::optional<std::string> toggle_locked;
  std::optional<OutlineDrop> drop_reorder;
  std::optional<OutlineRename> rename_commit;
};

// The in-place rename of an outline row.
struct OutlineRenameState {
  std::optional<std::string> renaming_id;
  std::string buffer;
  bool focus_pending = false;
};

// The stored order after moving `dragged` next to `target` in the front-to-back list (before:
// in front of it). Empty when either id is missing, they are equal, or fewer than 2 shapes.
std::optional<std::vector<std::string>> reordered_ids(const ShapeList& shapes, const OutlineDrop& drop);

// Applies the requests in the order eye, lock, rename, drop, click (a click only when no drop
// came in the same frame). Each change is one undo step with its status line; a request naming a
// shape that is gone, or a drop that leaves the order as it was, leaves no undo step and no
// status. A click on another row first commits a running rename. True when the design changed.
bool apply_outline_requests(EditContext& ctx, OutlineRenameState& rename, OutlineRequests requests);

// What the arrange rows of the Outline tab can do for the artboard's selection (a shape is
// selected when its id is in `selected_ids` or is `selected_shape`).
struct ArrangeAvailability {
  bool order = false;       // at least 2 shapes, at least one of them selected
  std::size_t active = 0;   // selected shapes that are visible and unlocked
  bool mirror = false;      // some selected shape is visible, unlocked and not an image
};
ArrangeAvailability arrange_availability(const ArtboardItem& artboard);

// The area of the artboard's `selected_shape` becomes the filter's upper bound; returns the
// status line, or none (and the filter unchanged) when no shape is named.
std::optional<std::string> area_max_from_selection(AreaFilter& filter, const ArtboardItem& artboard, AppLocale lang);

}  // namespace wd::ink_slate
