#pragma once
// The keyboard across the window's fixed panels. The toolkit's Tab walks the stops of one
// window (and the child areas flattened into it) and wraps at its end; the shell's panels (rail,
// module pane, status bar, top bar) and the child areas of a module pane are windows of their
// own, so Tab alone would stay in one of them. Here Tab goes on past the last stop of one into
// the first stop of the next, in the panels' order and within a panel in the order its areas are
// drawn, Shift+Tab back; from a fresh start (no window has the keyboard) the first Tab lands on
// the first stop of the first panel. Enter presses the focused control of a panel as Space does.
// Floating windows (preferences, a module's dialogs) keep their own walk.
//
//   panel_walk::begin(kPanels);   // after window_keys::begin_frame, before the panels are drawn
//   ... draw the panels ...
//   panel_walk::end(kPanels);     // once every panel has been drawn
#include <span>

namespace wd::shell::panel_walk {

// The panels' window names, in the order Tab visits them.
using PanelNames = std::span<const char* const>;

void begin(PanelNames panels);
void end(PanelNames panels);

}  // namespace wd::shell::panel_walk
