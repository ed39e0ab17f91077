#pragma once
// InkSlate's keys, run by the frame before the panes draw: the paste poll (Ctrl+V read from the
// keyboard state while the window has the focus, and the toolkit's own paste), then one edit
// command by precedence (copy, the rotate-copies preview, undo, redo, U, R, F, Delete, Ctrl+D,
// stacking order). A focused text field keeps its keys.
#include <cstddef>
#include <string>

#include "ink_slate/key_commands.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// The keys of this frame as the toolkit and the keyboard report them.
ink_slate::KeyFrame read_key_frame(bool path_tab, bool rotate_preview);
// Runs one command; the status line follows the command.
void run_key_command(InkSlatePanelState& state, InkServices& services, std::string& status, ink_slate::KeyCommand command);
// The paste poll and the key commands of one frame (`canvas_tab` 1 is the Path tab).
void run_ink_keys(InkSlatePanelState& state, InkServices& services, std::string& status, std::size_t canvas_tab);

}  // namespace wd::panels::ink
