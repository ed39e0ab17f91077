#pragma once
// Text typed on the canvas: the text field laid over a number badge or text box, the canvas step
// that edits a badge's number in place, and the copy of the selection as a picture of the screen
// (the request becomes a screen rectangle, the next frame's screenshot is cut to it and put on
// the clipboard).
#include <string>

#include "ink_slate/records.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

struct TextFieldResponse {
  bool changed = false;
  bool focused = false;
  bool hovered = false;
};

// The field inside a floating area of exactly `box_w` × `box_h` at the cursor: one centred line
// without a hint for a number badge, else wrapped lines with the hint "Type here — Enter for a
// new line". `id` makes the field's identity; `take_focus` gives it the keyboard.
TextFieldResponse show_text_edit_box(const std::string& id, ink_slate::ShapeKind kind, std::string& buffer, float box_w,
                                     float box_h, float font_size, ink_slate::Rgba colour, float wrap_width, int rows,
                                     bool take_focus = false);

// One frame of the badge editor (`text_edit_id`) over the canvas drawn with the view (screen =
// origin + artboard × scale). Each changed frame is one undo step.
void run_canvas_text_editor(InkSlatePanelState& state, ink_slate::Vec2 origin, float scale, std::string& status);

// Turns a copy request into the screen rectangle and asks for a screenshot of the next frame.
void run_copy_capture(InkSlatePanelState& state, ink_slate::Vec2 origin, float scale, const ink_slate::Box& canvas_rect,
                      std::string& status);
// When the screenshot has come: cuts it to the rectangle and puts it on the clipboard as a PNG.
// True when a picture was taken (the request is over either way).
bool finish_copy_capture(InkSlatePanelState& state, InkServices& services, std::string& status);

}  // namespace wd::panels::ink
