#pragma once
#include <string>

#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlateState;

// The icon preview of the selection (frame, padding, corner, zoom and pan) with its copy and
// export rows.
void show_icon_preview(InkSlateState& state, InkServices& services, std::string& status);

}  // namespace wd::panels::ink
