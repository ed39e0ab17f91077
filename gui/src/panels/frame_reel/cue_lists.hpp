#pragma once
// The subtitle look's choice lists and the Denoise tool row: the preset list (four built-in looks,
// then the user's saved ones), the font list, and the button that starts denoising the file
// picked on the strip. The lists are pop-up bodies; the caller opens and closes the pop-up.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame_reel/edit_state.hpp"

namespace wd::frame_reel_gui {

struct ReelState;

// A click sets the preset id and the whole style (a built-in's values or a copy of a user preset's
// style, whose id is "user:<index>"); `changed` is set in the frame of a click.
void cue_preset_list(float button_min_width, float min_width, frame_reel::CueStyle& style, std::string& preset_id,
                     std::span<const frame_reel::CueUserPreset> user_presets, bool& changed);
// Default, Sans, CJK, Japanese, Korean; a click writes the style's font.
void cue_font_list(float button_min_width, float min_width, frame_reel::CueStyle& style, bool& changed);

// "Denoise" (disabled unless `enabled`): a click with a path starts the module's denoise job;
// true when a job was started.
bool denoise_button(ReelState& s, bool enabled, const std::optional<std::string>& path);

}  // namespace wd::frame_reel_gui
