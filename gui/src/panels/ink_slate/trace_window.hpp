#pragma once
#include <string>

#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// The body of the trace window while it is open.
void show_trace_window(InkSlatePanelState& state, InkServices& services, std::string& status);

// "Save as preset": the current settings under the trimmed name typed in the dialog, which
// becomes the selected preset, and the presets file is written. An empty or built-in name only
// sets the dialog's message.
void save_trace_preset(TraceDialogState& dialog, std::string& status);
// "Delete preset": removes the user presets named as the selected one, clears that name where it
// was selected or last used, and writes the presets file. Built-in presets stay.
void delete_trace_preset(TraceDialogState& dialog, std::string& status);
// The size line of the dialog: the on-board size of the image and its file's pixel size.
std::string trace_size_line(const TraceDialogState& dialog);

}  // namespace wd::panels::ink
