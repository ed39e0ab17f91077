#pragma once
// The scripted run of FrameReel in the real program (`workdeck --smoke frame_reel`): the folder
// named by $WORKDECK_SMOKE_FOLDER is added as a drop adds it and selected, its media must appear
// in the carousel, a pick opens the slicer, and a range set there becomes a stored clip.
#include "panels/frame_reel/panel.hpp"
#include "shell/module_registry.hpp"

namespace wd::frame_reel_gui {

shell::SmokeStep smoke_step(ReelState& s, shell::ModulePanelArgs& args, int frame);

}  // namespace wd::frame_reel_gui
