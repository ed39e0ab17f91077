#pragma once
// The canvas's gesture steps as pure edits of the design: ending a gesture, the ids a gesture
// starts from, the per-frame appliers of resize, rotate, gradient-handle, guide, move (with guide
// snapping) and control-point drags, the shape and node marquees, the pen handle routines, and
// renaming a shape as one undo step.
// All points are artboard pixels; callers convert pointer positions from the screen first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ink_slate/arrange.hpp"
#include "ink_slate/canvas_state.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// ---- gesture state ----

// Returns every gesture field to idle; the design, history, log, tool, previews and view stay.
void reset_canvas_interaction(CanvasState& state);

// The artboard's selection ids (`selected_shape` alone when the list is empty), ids of missing
// shapes dropped.
std::vector<std::string> selection_ids(const ArtboardItem& artboard);
// The same, keeping only visible, unlocked shapes.
std::vector<std::string> editable_selection_ids(const ArtboardItem& artboard);
// The id alone when the first shape with it is visible and unlocked, else nothing.
std::vector<std::string> single_editable_id(const ShapeList& shapes, std::string_view id);
bool is_shape_selected(const ArtboardItem& artboard, std::string_view id);

// ---- resize, rotate, gradient, guides ----

struct ResizeFactors {
  float sx = 1;
  float sy = 1;
  Vec2 anchor;
};
ResizeFactors resize_factors(ResizeHandle handle, const Box& box, Vec2 p, bool uniform);

// Rebuilds the shapes of `drag_originals` scaled from `active_handle` to the pointer (a rotated
// single shape in its own frame; several from `drag_group_box`). A step whose result is not finite
// leaves the shapes as they were. False when nothing could be applied.
bool apply_resize_drag(DesignState& design, const CanvasState& state, Vec2 pointer, bool uniform);
// Turns the originals about `rotate_pivot` by the pointer's angle minus the start angle (15°
// steps with `snap`).
bool apply_rotate_drag(DesignState& design, const CanvasState& state, Vec2 pointer, bool snap);
// Sets `fill_from` (FillStart) or `fill_to` (FillEnd) of the first original's shape.
bool drag_fill_handle(DesignState& design, const CanvasState& state, Vec2 pointer);
// Moves guide `index` to the pointer's x (vertical) or y (horizontal); true when the artboard exists.
bool set_guide_position(DesignState& design, bool active, std::size_t index, Vec2 pointer);
// Ends a guide drag; over a ruler band (`pointer` in screen points, `canvas` the canvas rectangle,
// rx/ry where the left and top rulers end) the guide is removed, and a guide pulled out of the
// ruler by this gesture takes its undo snapshot back with it. True when removed.
bool finish_guide_drag(DesignState& design, CanvasState& state, EditHistory& history,
                       std::optional<Vec2> pointer, const Box& canvas, float rx, float ry);

// ---- move and control points ----

// Guide snapping distance in artboard pixels: 8 screen points, within 4..16.
float snap_threshold(float scale);

// The rotate-copies preview's handles. The centre handle moves the wheel's centre to the point
// and keeps the group where it was (radius and direction follow); the radius handle sets the
// distance to the point and, when that is over 0.5, the direction too.
void drag_copies_pivot(CopiesPreview& preview, Vec2 pointer);
void drag_copies_radius(CopiesPreview& preview, Vec2 pointer);

// Places the originals at their start plus (pointer - drag_start), snapped to guides by the
// group's left/centre/right and top/middle/bottom; writes `drag_current` and `snapped_guides`.
bool apply_move_drag(DesignState& design, CanvasState& state, Vec2 pointer, float scale);
// Moves control point `dragged_point` of the first moving shape to the pointer (text-box base
// points stay on the bubble's outline).
bool drag_control_point(DesignState& design, const CanvasState& state, Vec2 pointer);

// ---- shape marquee and pen handles ----

// Replaces the selection with the base ids plus the visible shapes whose box overlaps the
// marquee (strictly), in stacking order.
void marquee_select_shapes(ArtboardItem& artboard, Vec2 a, Vec2 b, const std::vector<std::string>& base);
struct NodeHandleHit {
  std::size_t node = 0;
  HandleSide side = HandleSide::In;
};
// The handle tip nearest to the point within 12; later candidates win ties; handles under 0.5 skip.
std::optional<NodeHandleHit> hit_node_handle(const std::vector<PathNode>& nodes, Vec2 p);
// Sets a handle to follow the point (retracted within 5), the opposite one by the node's kind.
void drag_node_handle(PathNode& node, Vec2 p, HandleSide side);

// ---- committed edits ----

// Renames a shape (trimmed; empty or unchanged names do nothing) as one undo step.
void rename_shape(EditContext& ctx, std::string_view id, std::string_view name);

}  // namespace wd::ink_slate
