#pragma once
// The row of drawing tool buttons in the rail's Tools panel.
#include <string>

namespace wd::panels::ink {

struct InkSlatePanelState;

// One button per tool in tool order, the active one marked "● "; a click chooses the tool.
void show_tool_picker(InkSlatePanelState& state, std::string& status);

}  // namespace wd::panels::ink
