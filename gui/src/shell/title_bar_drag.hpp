#pragma once
// The shell's windows move only by their title bar.

namespace wd::shell {

// Registers a drag-only interaction over the whole content area of the current window, so that a
// drag starting on empty content does not move the window: it moves only by its title bar. Later
// widgets still take hover and clicks over it. The layout cursor is left where it was.
void title_bar_drag_guard();

}  // namespace wd::shell
