#pragma once
// InkSlate's panel: the module frame with the left rail of "Design" (tools, artboards, pages,
// layers) and "Measure" (dimensions, geometry). The open document is kept in the GUI context's
// per-id memory, loaded from the design file on first use and written back by a delayed save on a
// background thread some 300 ms after the first unsaved change.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ink_slate/store.hpp"
#include "panels/left_rail.hpp"

namespace wd::panels::ink {

// The open document and whether it changed since the last save snapshot.
using CachedDesign = ink_slate::DesignState;

// The module's rail: its two groups and their six panels.
std::span<const RailTab> rail_tabs();

// A copy of the cached design, loaded (and its artboard grids repaired) on first use.
CachedDesign read_cached_design();
// Replaces the cached design whole with the caller's copy.
void store_cached_design(CachedDesign design);
// Notes a stored change (`dirty` set) for the delayed save: the save follows the first unsaved
// change, however many come after it.
void schedule_design_save(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The delayed save of one frame: once the delay has passed since the noted change and the design
// is dirty, clears `dirty` and hands a snapshot to a save thread. Before that it asks for a frame
// when the delay runs out.
void run_delayed_save(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Writes a change that still waits for the delayed save at once, on the calling thread (the exit
// step: a change made just before closing is not lost). Nothing happens when nothing waits.
void flush_design_save();
// Whether a change waits for the delayed save.
bool save_pending();

// One rail panel's content. True when this panel has content of its own (the document lists);
// false for any other pair, whose placeholder card the rail then draws.
bool show_document_lists(std::string_view group_id, std::string_view panel_id);

// The module's entry for one frame, drawn into the current window.
void show_ink_slate(std::string& status);

}  // namespace wd::panels::ink
