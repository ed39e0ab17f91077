#pragma once
// The panes of the nine modules: their tab lists, and the frame a module slot shows until the
// module's own panel is plugged in (its real tabs and fixed bar titles, placeholder content).
#include <span>
#include <string>

#include "panels/workspace/pane_frame.hpp"
#include "shell/modules.hpp"

namespace wd::panels {

// The tabs of a module's primary and secondary pane. PageLens's secondary tabs follow the
// primary pane's selected tab (HTML and CSS for the element tabs).
std::span<const PaneTab> primary_tabs(shell::ActiveView module);
std::span<const PaneTab> secondary_tabs(shell::ActiveView module);

// The whole frame of a module whose panel has not landed: left rail, work area with both panes,
// their real tabs and the bar texts that need no module state. The rail is empty unless the
// module hands over its rail tabs and the drawer of their panel bodies; a module that draws its
// own primary pane content hands that over too, and may fill the primary tab strip's trailing
// area; likewise the secondary pane's content. A module whose bar texts follow its own state
// hands over the status bars of its panes too, and its primary title bar when that holds controls.
void show_module_frame(shell::ActiveView module, std::string& status,
                       std::span<const RailTab> rail_tabs = {}, RailPanelDrawer rail_drawer = {},
                       PaneBody primary_content = {}, BarContent primary_trailing = {},
                       PaneBody secondary_content = {}, BarContent primary_status = {},
                       BarContent secondary_status = {}, BarContent primary_title = {});

}  // namespace wd::panels
