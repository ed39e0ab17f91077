#pragma once
// The side pane's Outline, Selection and Colors tabs of InkSlate. The frame draws the active tab inside
// the side pane's scroll area; each tab works on the module's one state (the design, the canvas
// state, the history) and replaces `status` whole when it reports something.
#include <string>

#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// The Outline tab: the arrange rows, the area filter and the shape outline of the current artboard.
void show_shapes_panel(InkSlatePanelState& state, InkServices& services, std::string& status);
// The Selection tab: the inspector of the selected shapes.
void show_selection_tab(InkSlatePanelState& state, InkServices& services, std::string& status);
// The Colors tab: the fill panel of the selected shapes.
void show_colors_tab(InkSlatePanelState& state, InkServices& services, std::string& status);

}  // namespace wd::panels::ink
