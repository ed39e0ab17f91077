#pragma once
// The module's one cache of what the side pane and the Measure rail show of the current artboard
// (core's SidePaneCache), kept in the context's per-id memory for the run.
#include "id_memory.hpp"
#include "ink_slate/side_pane_cache.hpp"

namespace wd::panels::ink {

inline ink_slate::SidePaneCache& side_pane_cache() {
  return mem::memory().get_or_insert<ink_slate::SidePaneCache>(mem::make_id("ink_slate", "side_pane_cache"));
}

}  // namespace wd::panels::ink
