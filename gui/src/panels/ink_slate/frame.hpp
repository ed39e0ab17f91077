#pragma once
// InkSlate's panel: the module frame with the left rail of "Design" (tools, artboards, pages,
// layers) and "Measure" (dimensions, geometry). The open design lives in the module's state,
// owned by its slot; it is read from the design file by a job when the module first shows, and
// written back by a delayed save job some 300 ms after the first unsaved change.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/jobs.hpp"
#include "ink_slate/canvas_state.hpp"
#include "ink_slate/inspector.hpp"
#include "ink_slate/outline.hpp"
#include "ink_slate/store.hpp"
#include "panels/ink_slate/commands.hpp"
#include "panels/ink_slate/outline.hpp"
#include "panels/ink_slate/windows.hpp"
#include "panels/workspace/left_rail.hpp"

namespace wd::panels::ink {

// The design file as read: the design (artboard grids repaired) and how the reading went.
struct LoadedDesign {
  ink_slate::DesignState design;
  ink_slate::DesignLoadReport report;
};

// The module's state.
struct InkSlatePanelState {
  // The open design and whether it changed since the last save snapshot; valid once `loaded`.
  ink_slate::DesignState design;
  bool loaded = false;
  jobs::Job<LoadedDesign> load_job;
  std::optional<ink_slate::DesignLoadReport> load_report;  // until its notice was shown
  // The delayed save: the change mark, and the save jobs still running.
  ink_slate::DesignChangeMark save_mark;
  bool save_mark_dragged = false;  // whether the last frame that marked a change was in a drag
  std::vector<jobs::Job<void>> save_jobs;
  // The last save failed: no new save starts before the next change (the design stays dirty).
  bool save_failed = false;
  // Undo history, icon settings, dialogs and jobs of the file and edit commands.
  InkCommandsState commands;
  // The canvas's tool, gesture, view and live edits (never saved).
  ink_slate::CanvasState canvas;
  // The Selection tab's path tool settings and rotate-copies count (never saved).
  ink_slate::InspectorSettings inspector;
  // The artboard's size on the canvas at zoom 1 (0 until drawn); copies take their scale from it.
  ink_slate::Vec2 canvas_fitted;
  // The paste poll: Ctrl+V held at the last poll; where the next pasted picture's corner goes.
  bool paste_key_down = false;
  std::optional<ink_slate::Vec2> paste_anchor;
  // The outline's in-place rename.
  ink_slate::OutlineRenameState outline_rename;
  // The Outline tab's area filter (never saved).
  ink_slate::AreaFilter area_filter;
  // The units, artboard background and export background windows.
  InkWindowsState windows;
  // The scripted run's stage and the size of the picture it copies.
  int smoke_stage = 0;
  std::pair<std::uint32_t, std::uint32_t> smoke_copy_size{0, 0};
  ink_slate::Box smoke_crop;        // the crop cut from the injected screenshot (points)
  float smoke_scale = 1;            // its pixels per point
  jobs::Job<std::optional<std::string>> smoke_read;  // the clipboard's picture read back
};

// The module's rail: its two groups and their six panels.
std::span<const RailTab> rail_tabs();

// The duplicate series lasts while the current artboard's selection is exactly its copies; any
// other selection ends it, so a later Ctrl+D on the same shapes starts without an offset.
void forget_stale_duplicate_series(InkSlatePanelState& state);
// Reads the design file now, on the calling thread (tests; the panel loads through a job).
void load_design_now(InkSlatePanelState& state);
// Starts reading the design file on a job, unless it is read or being read (the app does this
// when it starts, so that the design is there for the first frame).
void start_design_load(InkSlatePanelState& state, jobs::JobRunner& runner);
// Notes a stored change (`dirty` set) for the delayed save: the save follows the first unsaved
// change, however many come after it.
void schedule_design_save(InkSlatePanelState& state,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The delayed save of one frame: takes the results of finished save jobs (a failure goes to the
// status line and the design stays dirty); once the delay has passed since the noted change and
// the design is dirty, clears `dirty` and hands a snapshot to a save job. Before that it asks for
// a frame when the delay runs out.
void run_delayed_save(InkSlatePanelState& state, jobs::JobRunner& jobs, std::string& status,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Writes a change that still waits for the delayed save at once, on the calling thread (the exit
// step: a change made just before closing is not lost), after committing a shape name still being
// typed in the outline. Nothing happens when nothing waits.
void flush_design_save(InkSlatePanelState& state);
// Leaving the module: a change that waits for the delayed save goes to a save job now (its result
// is taken when the module shows again, or at exit).
void save_on_leave(InkSlatePanelState& state, jobs::JobRunner& jobs);
// Whether a change waits for the delayed save.
bool save_pending(const InkSlatePanelState& state);

// One rail panel's content over the design. True when this panel has content of its own (the
// document lists); false for any other pair, whose placeholder card the rail then draws.
bool show_document_lists(InkSlatePanelState& state, std::string_view group_id, std::string_view panel_id,
                         std::string& status);
// After the canvas and the bars drew: a change of this frame is noted for the delayed save; during
// a canvas drag the note moves with each change so nothing is saved before the drag ends.
void note_canvas_change(InkSlatePanelState& state,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The canvas pane's status line: zoom, the current artboard's size and tiles, its shape count.
std::string canvas_bar_text(const InkSlatePanelState& state);
// The side pane's status line: the display unit with its pixels per inch, or pixels.
std::string units_bar_text(const InkSlatePanelState& state);

// The side pane's content: 1 the Selection tab, 2 the Colors tab, any other value the Outline tab.
void dispatch_side_tab(InkSlatePanelState& state, InkServices& services, std::string& status, std::size_t tab);

// The module's entry for one frame, drawn into the current window.
void show_ink_slate(InkSlatePanelState& state, InkServices& services, std::string& status);
// The same without file dialogs and textures.
void show_ink_slate(InkSlatePanelState& state, jobs::JobRunner& jobs, std::string& status);

}  // namespace wd::panels::ink
