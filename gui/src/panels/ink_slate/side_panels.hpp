#pragma once
// The Measure group of InkSlate's rail: Dimensions (width and height) and Geometry (area and
// perimeter, with a total) of the shapes selected on the current artboard, in the display unit.
// Only the rows in view are laid out.
#include <string>
#include <string_view>
#include <vector>

#include "ink_slate/side_pane_cache.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

using ink_slate::MeasureRow;

// The selected shapes of the current artboard in selection order (selections repaired on the
// way; ids of shapes that are gone dropped): sizes (|w|, |h|, at least 1) or area and perimeter.
std::vector<MeasureRow> measure_rows(ink_slate::DesignState& design, bool geometry);

// Draws the panel; false for a panel id of another group.
bool show_measure_panel(InkSlatePanelState& state, std::string_view panel_id);

}  // namespace wd::panels::ink
