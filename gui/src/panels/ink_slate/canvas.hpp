#pragma once
// The primary pane of InkSlate: the current artboard with its shapes painted (artboard and path
// tabs), the icon preview (preview tab), the command row and its keys, and the trace window.
#include <cstddef>
#include <string>

#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlateState;

void show_ink_canvas(InkSlateState& state, InkServices& services, std::string& status, std::size_t tab);
// The icon preview of the selection (frame, padding, corner, zoom and pan) with its copy and
// export rows.
void show_icon_preview(InkSlateState& state, InkServices& services, std::string& status);
// The body of the trace window while it is open.
void show_trace_window(InkSlateState& state, InkServices& services, std::string& status);

}  // namespace wd::panels::ink
