#pragma once
// Edit commands on the selection of the current artboard: moving by offsets, align, distribute,
// mirror, corner radius, stacking order, duplicate and rotate copies. Each records one undo
// snapshot before its first change (and takes it back when nothing changed), writes one status
// line ("InkSlate: ..."), and appends its success line to the activity log.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/texts.hpp"
#include "ink_slate/canvas_state.hpp"
#include "ink_slate/history.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// What an edit command works with: the canvas record, the history, the design and the status
// line, and the interface language of its messages.
struct EditContext {
  CanvasState& canvas;
  EditHistory& history;
  DesignState& design;
  std::string& status;
  AppLocale lang = AppLocale::En;
};

// Records the design before an edit; a Star / Regular shape under live edit is recorded with
// its kept fill, not the working one.
void record_undo(EditContext& ctx);

// "InkSlate: <text>".
std::string ink_status(std::string_view text);
// Appends the line to the log, keeping its newest 80.
void push_recent_capped(CanvasState& canvas, std::string line);
// Writes the line as the status and appends it to the activity log.
void report_edit(EditContext& ctx, std::string line);

// The current artboard with the page and artboard selections repaired (`dirty` set on a repair)
// and its selection settled; nullptr when there is none.
ArtboardItem* settled_current_artboard(DesignState& design);

// Empties the node selection of path editing (after shapes were replaced).
void clear_node_selection(CanvasState& canvas);

// ---- moving ----

struct MovableItem {
  std::string id;
  Box box;  // the unrotated box, normalised, sides at least 1
};
// The selected, visible, unlocked shapes of the artboard in stacking order.
std::vector<MovableItem> collect_movable_selection(const ArtboardItem& artboard);
// Moves each item's shape by its offset as one undoable edit; "Already in place" when every
// offset is below 0.0001. True when a shape moved.
bool apply_moves(EditContext& ctx, const std::vector<MovableItem>& items, const std::vector<Vec2>& offsets,
                 const std::string& message);

// ---- align, distribute, mirror, corner radius ----

enum class AlignMode : std::uint8_t { Left, HorizontalCenter, Right, Top, VerticalCenter, Bottom };

bool align_selected(EditContext& ctx, AlignMode mode);
bool distribute_selected(EditContext& ctx, bool horizontal);
void mirror_selected(EditContext& ctx, bool horizontal);
// The radius on the selected path nodes (`nodes_only`) or on every node of the selected rects,
// ellipses and paths. The caller records the undo snapshot and reports.
void set_corner_radius_selected(DesignState& design, const CanvasState& canvas, float radius, bool nodes_only);

// ---- stacking order and duplicate ----

enum class ZOrderMove : std::uint8_t { ToFront, Forward, Backward, ToBack };

bool change_z_order(EditContext& ctx, ZOrderMove move);
void duplicate_selected(EditContext& ctx);

// ---- rotate copies ----

// Commits the open preview: the group moved onto the wheel and `count` turned copies inserted
// above the topmost source, all selected. Closes the preview in every case.
void apply_rotate_copies(EditContext& ctx);
// Drops the preview without touching the design.
void cancel_rotate_copies(EditContext& ctx);

}  // namespace wd::ink_slate
