#pragma once
// The Pen tool's logic: anchors placed by presses, handles pulled out by dragging, handles of
// placed anchors reshaped, the path closed on its first anchor or ended with a right click or
// Enter, and the finished path added as a new path shape. The canvas feeds it one frame of input
// at a time, in artboard pixels.
#include <optional>

#include "ink_slate/arrange.hpp"

namespace wd::ink_slate {

// One frame of pointer and key input over the canvas.
struct PenInput {
  bool escape = false;              // Escape pressed
  bool finish = false;              // right click on the canvas, or Enter over it
  std::optional<Vec2> pointer{};    // the press-and-drag position, else the hover position
  std::optional<Vec2> drag_press{}; // set on the frame a primary drag starts: where it was pressed
  bool primary_down = false;        // the primary button is held
  bool drag_stopped = false;        // the canvas drag ended this frame
};

// Handles this short or shorter are retracted while being dragged.
inline constexpr float kPenRetract = 5.0f;
inline constexpr float kPenCloseReach = 10.0f;

// One frame of the Pen tool. True when the frame finished a path and added its shape.
bool run_pen_step(EditContext& ctx, const PenInput& input);
// Ends the path in progress as a shape ("Path n", closed or open, on top and selected); too few
// anchors cancel it. True when the shape was added to an artboard.
bool finish_pen_path(EditContext& ctx, bool closed);

}  // namespace wd::ink_slate
