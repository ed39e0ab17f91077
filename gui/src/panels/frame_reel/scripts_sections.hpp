#pragma once
// The Scripts page's tool sections: Subtitles, Foreground / background, Change voice and Clone
// voice, each with its ready or not-installed text, its model chooser, an Install button while
// the tool is missing and its action button, plus the clone window. Tool look-ups run on a job
// and are kept until the view opens again, an install ends or a model choice changes.
#include <optional>
#include <string>

#include "common/jobs.hpp"
#include "frame_reel/voice_scripts.hpp"

namespace wd::frame_reel_gui {

struct ReelState;

struct ScriptsState {
  std::optional<frame_reel::ScriptsReadiness> readiness;  // the last look-up's answer
  jobs::Job<frame_reel::ScriptsReadiness> check;           // the look-up running
  bool check_again = false;  // asked while a look-up ran
  bool job_was_busy = false;
  int drawn_frame = -10;  // the GUI frame the sections were last drawn in
  bool clone_open = false;
  std::string clone_text;  // the clone window's lines
};

// Draws the four sections (and the clone window while it is open) at the layout cursor.
void show_scripts_sections(ReelState& s);
// Looks the tools up again (after an install, a model choice, or files put in place by hand).
void refresh_scripts_readiness(ReelState& s);
ScriptsState& scripts_state(ReelState& s);

}  // namespace wd::frame_reel_gui
