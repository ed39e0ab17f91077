#pragma once
// The Path tab's canvas: the current artboard with the selected paths' rings, nodes and Bézier
// handles, and the gestures that edit them (pick, drag, marquee, insert, merge, delete, node
// kinds), zoom and pan.
#include <string>

#include "ink_slate/node_edit.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// One frame of path-node editing, drawn at the layout cursor over the available region.
void edit_path_nodes(InkSlatePanelState& state, InkServices& services, std::string& status);

// The view of the last frame of path-node editing (tests map artboard points to the screen).
ink_slate::NodeView last_node_view();

}  // namespace wd::panels::ink
