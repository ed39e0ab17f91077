/*
 * Drives the module through a small state machine, called once a frame with one step done per
 * call. Phase 1 waits for the listing and picks a file, phase 2 cuts a clip, and phase 3 reads the
 * store back until that clip is in it. Waiting is done by returning running(), so the program goes
 * on drawing between steps.
 */
#include "panels/frame_reel/smoke.hpp"

#include <chrono>
#include <cstdlib>

#include "frame_reel/records.hpp"

namespace wd::frame_reel_gui {

namespace {

struct SmokeRun {
  int phase = 0;
  std::chrono::steady_clock::time_point deadline;
};

SmokeRun& smoke_run() {
  // Static, so that phase and deadline last from one frame's call to the next.
  static SmokeRun run;
  return run;
}

}  // namespace

shell::SmokeStep smoke_step(ReelState& s, shell::ModulePanelArgs& args, int frame) {
  SmokeRun& r = smoke_run();
  const auto now = std::chrono::steady_clock::now();
  if (frame == 1) {
    const char* folder = std::getenv("WORKDECK_SMOKE_FOLDER");
    if (!folder || !*folder) return shell::SmokeStep::failed("WORKDECK_SMOKE_FOLDER names no media folder");
    if (!add_dropped_folders(s, {folder})) return shell::SmokeStep::failed("the folder was not added: " + s.status);
    auto& store = reel_library(s).library().store;
    // The folder just added is taken to be the last one. The store is changed directly, so it is
    // marked dirty by hand.
    store.selected_folder = store.folders.back().id;
    reel_library(s).library().dirty = true;
    r.deadline = now + std::chrono::seconds(60);
    r.phase = 1;
    return shell::SmokeStep::running();
  }
  // One limit of 60 seconds, set in frame 1, covers all the phases together.
  if (now > r.deadline)
    return shell::SmokeStep::failed("timed out in phase " + std::to_string(r.phase) + "; status: " + args.status);
  if (r.phase == 1) {
    auto files = carousel_files(s);
    if (!files || files->empty()) return shell::SmokeStep::running();
    toggle_carousel(s, files->front(), false);
    if (s.slicer.path != files->front()) return shell::SmokeStep::failed("the pick did not open the slicer");
    r.phase = 2;  // the frame's snapshot check takes the new selection before a clip is made
    return shell::SmokeStep::running();
  }
  if (r.phase == 2) {
    slicer_set_in(s, 500);
    slicer_set_out(s, 1500);
    if (!slicer_add_clip(s)) return shell::SmokeStep::failed("the slicer's range made no clip");
    r.phase = 3;
    return shell::SmokeStep::running();
  }
  // The clip must be stored once the frame has put the library back.
  const frame_reel::ReelStore stored = frame_reel::load_reel_store();
  // Exactly one clip is expected, so a store that already held clips runs into the time limit.
  if (stored.clips.size() != 1 || stored.clips[0].start_ms != 500 || stored.clips[0].end_ms != 1500)
    return shell::SmokeStep::running();
  return shell::SmokeStep::passed("a folder added, a file picked and a 0.5–1.5 s clip stored");
}

}  // namespace wd::frame_reel_gui
