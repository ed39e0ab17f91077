#pragma once
// What the canvas's drawing tools make of a gesture: the box a drag gives each tool, the shape it
// builds and its name, the creation as one undo step with its status and activity lines, the
// Polygon tool's finish, the tool picker's click, and the view toggles.
#include <optional>
#include <string>

#include "ink_slate/arrange.hpp"
#include "ink_slate/canvas_star.hpp"
#include "ink_slate/canvas_state.hpp"

namespace wd::ink_slate {

// The box a drag from `start` to `end` gives a box tool (Rect, Ellipse, Text box: the spanned
// box; a Text box under 16 becomes 72 × 168 centred on the press; Tick, Cross, Step: a square,
// 40 centred on the press for a tiny drag, else at least 16). None when under 3 × 3 or for other
// tools. `preview` leaves out the minimum and the click defaults.
std::optional<Box> tool_drag_box(CanvasTool tool, Vec2 start, Vec2 end, bool preview = false);

// The shape a finished drag makes (named with n = shapes on the artboard + 1), or none when the
// drag was too small. Step takes the next badge number only when `consume` is set. Star and
// Regular also give their polar outline.
struct ToolShape {
  ShapeItem shape;
  std::optional<PolarShape> polar;
};
std::optional<ToolShape> build_tool_shape(CanvasTool tool, Vec2 start, Vec2 end, CanvasState& state,
                                          std::size_t n, bool snap, bool consume);

// Finishes a drawing drag: builds the shape, records the undo step, adds it on top as the only
// selection, logs "Added …" and writes the status; Star and Regular open a live edit. The tool
// returns to Select after a creation. True when a shape was made; `text_box` tells the caller to
// open the caption editor.
bool finish_tool_drag(EditContext& ctx, Vec2 start, Vec2 end, bool snap, bool* text_box = nullptr);
// Enter or a right click with the Polygon tool: three or more points make "Polygon n"; fewer are
// dropped. The tool returns to Select either way.
bool finish_polygon(EditContext& ctx);

// The tool picker's click: the tool changes, half-done work of other tools is dropped, the
// rotate-copies preview closes, a live Star / Regular edit ends unless the tool is Select, Star
// or Regular, the gesture resets, and the status names the tool.
void choose_tool(EditContext& ctx, CanvasTool tool);

// ---- view toggles ----

void toggle_rotate_handle(EditContext& ctx);
void toggle_uniform_scale(EditContext& ctx);
void toggle_grid(EditContext& ctx);
// Shows or hides the width/height (`geometry` false) or area/perimeter labels of the selection.
void toggle_selection_labels(EditContext& ctx, bool geometry);
// Whether the selection is non-empty and every selected shape shows those labels.
bool selection_labels_shown(const DesignStore& design, bool geometry, bool* empty = nullptr);

}  // namespace wd::ink_slate
