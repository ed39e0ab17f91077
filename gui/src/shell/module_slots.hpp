#pragma once
// The central area's dispatch to the nine module panels. A module's panel is plugged into its
// slot when the module exists; until then the slot shows the module's pane frame with its tabs
// and placeholder content.
#include <functional>
#include <string>

#include "shell/modules.hpp"

namespace wd::shell {

// What a module panel gets every frame: the shell's status line to read and replace, and the
// shell's agent text (used by AgentDesk only).
struct ModulePanelArgs {
  std::string& status;
  std::string& agent_text;
};
using ModulePanel = std::function<void(ModulePanelArgs&)>;

// Plugs a module's panel into its slot (an empty function restores the empty frame).
void set_module_panel(ActiveView module, ModulePanel panel);

// A module's own step at exit (writing what waits for a delayed save); run by the shell's exit
// hook for every module that set one, active or not.
void set_module_exit_hook(ActiveView module, std::function<void()> hook);
void run_module_exit_hooks();

// Draws the active module's panel into the current window; any value outside the nine modules
// shows InkSlate.
void show_active_module(ActiveView active, std::string& agent_text, std::string& status);

// Starts the AgentDesk code-highlighting preload once per process, on a detached thread, when
// AgentDesk has given its loader; later calls do nothing.
void set_highlight_preload(std::function<void()> load);
void spawn_highlight_preload();

}  // namespace wd::shell
