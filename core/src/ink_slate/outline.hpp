#pragma once
// The shape outline's requests and how they change the design: a row selected, a shape shown or
// hidden, locked or unlocked, renamed, or dragged to another place in the stacking order. The
// outline lists shapes front to back (the last stored shape first); a request names shapes by id
// and is applied to the current artboard as it is when the request is applied.
#include <optional>
#include <string>
#include <vector>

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
std::optional<std::vector<std::string>> reordered_ids(const std::vector<ShapeItem>& shapes, const OutlineDrop& drop);

// Applies the requests in the order eye, lock, rename, drop, click (a click only when no drop
// came in the same frame). Each change is one undo step with its status line; a request naming a
// shape that is gone, or a drop that leaves the order as it was, leaves no undo step and no
// status. A click on another row first commits a running rename. True when the design changed.
bool apply_outline_requests(EditContext& ctx, OutlineRenameState& rename, OutlineRequests requests);

}  // namespace wd::ink_slate
