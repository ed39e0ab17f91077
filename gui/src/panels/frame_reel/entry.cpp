// FrameReel's module registry entry.
#include "fonts.hpp"
#include "frame_reel/cue_text.hpp"
#include "panels/frame_reel/panel.hpp"
#include "panels/frame_reel/smoke.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

shell::ModuleEntry frame_reel_entry() {
  namespace rg = wd::frame_reel_gui;
  auto entry = shell::module_entry<rg::ReelState>(
      shell::ActiveView::FrameReel, [](rg::ReelState& state, shell::ModulePanelArgs& args) { rg::show_frame_reel(state, args); },
      [](rg::ReelState& state) { rg::flush_frame_reel(state); });
  // Captions burnt into exports fall back to the window's own text fonts first (only the built-in
  // faces: the reader finds no system file, those come from the caption fonts' own lists).
  entry.prepare_process = [] {
    frame_reel::set_builtin_cue_fonts(
        [] { return fonts::build_raster_fonts([](const std::string&) { return fonts::FileBytes{}; }); });
  };
  shell::set_smoke_step<rg::ReelState>(entry, [](rg::ReelState& state, shell::ModulePanelArgs& args, int frame) {
    return rg::smoke_step(state, args, frame);
  });
  return entry;
}

}  // namespace wd::modules
