#pragma once
// The primary pane of InkSlate: the current artboard with its shapes painted (artboard and path
// tabs), the icon preview (preview tab), the import and export row above them, and the image
// actions of the pane's title bar.
#include <cstddef>
#include <string>

#include "panels/ink_slate/commands.hpp"
#include "panels/ink_slate/icon_preview.hpp"
#include "panels/ink_slate/trace_window.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

void show_ink_canvas(InkSlatePanelState& state, InkServices& services, std::string& status, std::size_t tab);
// The title bar's image actions: Trace image and Copy image.
void show_file_actions(InkSlatePanelState& state, InkServices& services, std::string& status);

}  // namespace wd::panels::ink
