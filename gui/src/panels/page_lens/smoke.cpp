/*
 * Drives the panel through one whole capture as a small state machine: frame 1 makes the session,
 * and later calls press Open, wait for live rows, press Stop and wait for the saved run. It calls
 * the functions the buttons call and reads the outcome from `LensState`, so the panel's own frame
 * work has to run between calls for polled rows and finished saves to arrive.
 */
#include "panels/page_lens/smoke.hpp"

#include <chrono>
#include <cstdlib>

#include "i18n.hpp"
#include "page_lens/catalog.hpp"

namespace wd::page_lens_gui {

namespace {

struct SmokeRun {
  int phase = 0;
  std::chrono::steady_clock::time_point deadline;
  std::string session;
  std::string run;
};

// Keeps the progress between frames. Frame 1 sets the phase, session and deadline, and phase 1
// sets the run, before anything reads them.
SmokeRun& smoke_run() {
  static SmokeRun run;
  return run;
}

}  // namespace

shell::SmokeStep smoke_step(LensState& s, shell::ModulePanelArgs& args, int frame) {
  SmokeRun& r = smoke_run();
  const auto now = std::chrono::steady_clock::now();
  if (frame == 1) {
    const char* url = std::getenv("WORKDECK_SMOKE_URL");
    if (!url || !*url) return shell::SmokeStep::failed("WORKDECK_SMOKE_URL names no page to capture");
    s.sessions_list.new_open = true;
    if (!create_session(s, url)) return shell::SmokeStep::failed("the session was refused: " + s.status);
    if (!s.ui.selected_session) return shell::SmokeStep::failed("the new session is not selected");
    r.session = *s.ui.selected_session;
    r.deadline = now + std::chrono::seconds(120);
    r.phase = 1;
    return shell::SmokeStep::running();
  }
  // One limit of 120 seconds, counted from frame 1, covers the phases together; it ends a wait for
  // rows or for a save that never comes.
  if (now > r.deadline)
    return shell::SmokeStep::failed("timed out in phase " + std::to_string(r.phase) + "; status: " + args.status);
  switch (r.phase) {
    case 1:
      // The list has shown the session: Open it.
      press_open(s);
      if (!s.ui.capturing) return shell::SmokeStep::failed("Open did not start a capture: " + s.status);
      r.run = *s.ui.current_run;
      r.phase = 2;
      return shell::SmokeStep::running();
    case 2:
      if (s.status == tr_prefixed(nullptr, "PageLens", TextKey::chrome_edge_not_found_set))
        return shell::SmokeStep::failed("no browser: " + s.status);
      if (s.running && s.rows.traffic && !s.rows.traffic->empty()) {
        // Live rows: the capture tab lists them with their visibility rule.
        std::size_t shown = 0;
        for (const auto& row : *s.rows.traffic)
          shown += traffic_row_visible(row, s.ui.traffic_types, s.store.filter_root, s.ui.traffic_search);
        if (shown == 0) return shell::SmokeStep::failed("captured rows are not listed");
        r.phase = 3;
      }
      return shell::SmokeStep::running();
    case 3:
      press_open(s);  // the button reads Stop now
      if (s.ui.capturing) return shell::SmokeStep::failed("Stop left the capture running");
      r.phase = 4;
      return shell::SmokeStep::running();
    case 4: {
      // The stop's last write is still going on; the catalogue is looked at only once it has
      // ended.
      if (s.saving_run) return shell::SmokeStep::running();
      const pl::ProxySession* session = pl::find_session(s.store.materials, r.session);
      if (!session) return shell::SmokeStep::failed("the session is gone");
      // A run saved with no exchanges does not count as a success.
      for (const auto& run : session->runs)
        if (run.id == r.run && run.count > 0) {
          if (s.status != tr_prefixed(nullptr, "PageLens", TextKey::har_record_saved))
            return shell::SmokeStep::failed("status after Stop: " + s.status);
          return shell::SmokeStep::passed("captured " + std::to_string(run.count) + " exchanges and saved the run");
        }
      return shell::SmokeStep::failed("Stop saved no run; status: " + s.status);
    }
    default: return shell::SmokeStep::failed("unknown phase");
  }
}

}  // namespace wd::page_lens_gui
