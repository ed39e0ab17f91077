#pragma once
// The canvas pane's view toggles (rotate handle, dimension and geometry labels of the selection,
// uniform or free scaling, grid) and its Undo and Redo buttons, drawn in a row of 24-pixel
// squares.
#include <string>
#include <string_view>

namespace wd::panels::ink {

struct InkSlatePanelState;

// A 24 × 24 icon toggle with its hover text; true when clicked.
bool view_toggle_button(char32_t icon, std::string_view hover, bool active);
// The five toggles, then Undo and Redo (enabled while their history is not empty).
void toggle_canvas_view_options(InkSlatePanelState& state, std::string& status);
bool undo_button(bool enabled, InkSlatePanelState& state, std::string& status);
bool redo_button(bool enabled, InkSlatePanelState& state, std::string& status);

}  // namespace wd::panels::ink
