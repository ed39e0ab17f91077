#pragma once
#include <string>

#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlateState;

// The body of the trace window while it is open.
void show_trace_window(InkSlateState& state, InkServices& services, std::string& status);

}  // namespace wd::panels::ink
