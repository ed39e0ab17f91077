#pragma once
// Code in AgentDesk drawn in syntax colours: a coloured job drawn piece by piece (the toolkit
// has no text layout job), the per-text cache of jobs, and the body of a fenced code block.
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "agent_desk/highlight.hpp"
#include "common/jobs.hpp"

namespace wd::agent_desk_gui {

namespace hl = wd::agent_desk::highlight;

ImU32 to_imu32(hl::Rgb c);

// The job for a code text, tag and the prefs' theme: kept per (text, tag, theme) once the
// highlighter is loaded; a plain job made while it loads is used for this frame only.
const hl::HighlightedCode& cached_highlight(std::string_view code, std::string_view tag,
                                           const hl::CodeHighlightPrefs& prefs);

// Draws a job at the cursor in the monospace font without wrapping and reserves its size.
void draw_highlighted(const hl::HighlightedCode& job);

// The body of one fenced code block: the tag as a small label, then the code, scrolling
// horizontally in its own area (keyed by `block_key`) when wider than `avail_width`.
void show_code_block(std::string_view code, std::string_view tag, const hl::CodeHighlightPrefs& prefs,
                     float avail_width, std::uint64_t block_key);

// Once per frame of the panel: starts the preload job (once per process) and, once the colours
// are loaded, gives the Markdown views a colourer for these prefs (again when they change).
void install_code_colours(jobs::JobRunner& runner, const hl::CodeHighlightPrefs& prefs);

}  // namespace wd::agent_desk_gui
