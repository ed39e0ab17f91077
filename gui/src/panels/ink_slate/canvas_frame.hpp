#pragma once
// The InkSlate canvas in its drawing mode: the artboard with grid, tile lines, shapes, guides and
// rulers, zoom and pan, the handles of the selection (control points, resize, rotate, gradient),
// the rotate-copies and Star / Regular overlays, the artboard edge buttons, and the tools turning
// presses, drags and releases into edits of the design.
#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>

#include "ink_slate/canvas_view.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// One frame of the canvas, drawn at the layout cursor over the available region.
void run_canvas_interaction(InkSlatePanelState& state, InkServices& services, std::string& status);

// The canvas area's content by mode: 1 path-node editing, 2 the icon preview, anything else the
// drawing canvas.
void dispatch_canvas_mode(InkSlatePanelState& state, InkServices& services, std::string& status, std::size_t mode);

// The diamond at the end of a path handle: four points 4 from the tip along and across the
// handle's direction ((1, 0) for a handle shorter than 1e-4), accent filled, light outline.
void paint_handle_tip(ImDrawList* draw, ink_slate::Vec2 tip, ink_slate::Vec2 handle);
// Shows the secondary pane on its Selection tab and asks the caption editor for the focus once.
void open_caption_editor();
ImGuiID caption_focus_request_id();

// The view of the last canvas frame (tests and the bench map artboard points to the screen).
ink_slate::CanvasView last_canvas_view();
ink_slate::CanvasLayout last_canvas_layout();
// Where the renderer runs callbacks the artboard's picture is painted again over several frames:
// whether such a painting is under way, the indices a frame paints of it now, and how many
// frames the last whole one took.
bool artboard_repainting();
std::size_t artboard_repaint_budget();
int artboard_repaint_frames();
// Where the last canvas frame drew the Star / Regular bar, with the part of its window shown
// then; none when the bar was not drawn.
struct SessionBarPlace {
  ink_slate::Box bar;
  ink_slate::Box shown;
};
std::optional<SessionBarPlace> last_session_bar();

}  // namespace wd::panels::ink
