#pragma once
// Four small drawing routines kept with PageLens's code for other modules: ApiBench's body text
// area, its "Select a project" hint and its stage window's list of globals to copy, and
// TableForge's drop-down list body. None keeps state of its own between frames.
#include <imgui.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "richtext/highlight.hpp"

namespace wd::page_lens_gui {

// The multi-line body field filling the space its caller gave it: monospace at 13, wrapped, the
// hint while empty. Its cursor and scroll live under the id text alone, so two fields with the
// same id text share them. `changed` is set to whether the text changed in this frame.
void show_body_text_area(std::string& body, std::string_view id_text, const richtext::Highlighter* highlighter,
                         std::string_view hint, bool& changed);

// "Select a project" in the interface language, 12 px, muted, after a space of 6.
void show_select_project_hint();
// The routine's own text for a language byte (0 zh-Hans ... 9 hi).
std::string_view select_project_hint_text(std::uint8_t lang);

// The globals offered for copying into a stage, one 52-pixel row each (check mark, name, the
// value's first 48 characters); a click ticks or unticks the name in `chosen`. With nothing
// offered: "All globals are already in <stage>".
void show_stage_globals_list(const std::vector<std::pair<std::string, std::string>>& offered,
                             std::string_view stage_name, std::set<std::string>& chosen);

// The body of a drop-down pop-up: at least as wide as the chip, no wrapping, 0 x 2 spacing, no
// override text colour inside, a scroll area at most 260 high around `list`. Sets `chosen` when
// the list picked an entry (never clears it).
void show_dropdown_list_body(float popup_width, float chip_width, const std::function<void(bool&)>& list, bool& chosen);

}  // namespace wd::page_lens_gui
