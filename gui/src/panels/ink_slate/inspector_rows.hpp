#pragma once
// The sections of InkSlate's inspector (the side pane's Selection tab), one file per section:
// the panel itself (inspector.cpp), the path operations row (selection_tab.cpp), the path edit
// tools, the rotate-copies section, the caption editor and the style pickers. Each works on the
// module's one state, applies its edit in the frame it is made and replaces `status` whole when
// it reports.
#include <cstdint>
#include <string>

#include "ink_slate/inspector.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

// The whole tab: what is selected, and every row that acts on it.
void show_inspector_panel(InkSlatePanelState& state, InkServices& services, std::string& status);

// Union, Intersect, Subtract, Exclude and Divide in a row that wraps.
void show_path_operations_row(InkSlatePanelState& state, std::string& status);
// Remove jitter, Fill out, Simplify and Smooth with their settings.
void show_path_edit_section(InkSlatePanelState& state, std::string& status);
// The copies count with its step angle, and the start, Apply and Cancel of the preview.
void show_rotate_copies_section(InkSlatePanelState& state, std::string& status);
// The primary shape's caption (one line for a number badge) and its Size row.
void show_caption_editor(InkSlatePanelState& state, std::string& status, bool multi_line);
// One picker row: its label and a drop-down of the values, showing `current`.
void show_style_picker(InkSlatePanelState& state, std::string& status, ink_slate::StylePicker picker,
                       std::uint8_t current);

}  // namespace wd::panels::ink
