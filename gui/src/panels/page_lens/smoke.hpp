#pragma once
// The scripted run of PageLens in the real program (`workdeck --smoke page_lens`): a session for
// the page named by $WORKDECK_SMOKE_URL is made as the New session window makes it, opened with
// Open, its rows must appear live in the Network tab, and Stop must save the run.
#include "panels/page_lens/panel.hpp"
#include "shell/module_registry.hpp"

namespace wd::page_lens_gui {

shell::SmokeStep smoke_step(LensState& s, shell::ModulePanelArgs& args, int frame);

}  // namespace wd::page_lens_gui
