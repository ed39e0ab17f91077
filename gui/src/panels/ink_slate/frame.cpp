#include "panels/ink_slate/frame.hpp"

#include <algorithm>
#include <cstdio>
#include <imgui.h>
#include <utility>

#include "i18n/notices.hpp"
#include "ink_slate/arrange_board.hpp"
#include "ink_slate/number_range.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "panels/ink_slate/canvas.hpp"
#include "panels/ink_slate/canvas_bar.hpp"
#include "panels/ink_slate/keys.hpp"
#include "panels/ink_slate/outline.hpp"
#include "panels/ink_slate/painter.hpp"
#include "panels/ink_slate/side_panels.hpp"
#include "panels/ink_slate/text_box.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "panels/ink_slate/tools_row.hpp"
#include "panels/ink_slate/trace_window.hpp"
#include "panels/list_widget/items_ink_slate.hpp"
#include "panels/workspace/module_frames.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "workspace/bars.hpp"
#include "runner.hpp"

namespace wd::panels::ink {

using K = TextKey;

namespace {

constexpr RailPanel kDesignPanels[] = {
    {"tools", K::tools, K::tools, K::select_pen_rect_ellipse_polygon},
    {"artboards", K::artboards, K::no_artboards, K::artboards_of_the_selected_page},
    {"pages", K::pages_475, K::no_pages, K::pages_in_the_selected_layer},
    {"layers", K::layers, K::no_layers, K::top_level_layer_groups_for},
};
constexpr RailPanel kMeasurePanels[] = {
    {"dimensions", K::dimensions, K::nothing_selected, K::select_a_shape_to_see_534},
    {"geometry", K::geometry, K::nothing_selected, K::select_a_shape_to_see_535},
};
constexpr RailTab kRailTabs[] = {
    {"design", kDesignPanels, K::design},
    {"measure", kMeasurePanels, K::measure},
};

ImGuiID list_state_id(std::string_view list) { return mem::make_id("ink_slate_list_state", list); }

LoadedDesign load_design() {
  LoadedDesign out;
  out.design = ink_slate::normalize_design_store(ink_slate::load_design_store(&out.report));
  // Reads the pictures of an older design's artboards here, off the frame.
  ink_slate::adopt_board_images(out.design);
  return out;
}

}  // namespace

void start_design_load(InkSlatePanelState& state, jobs::JobRunner& runner) {
  if (state.loaded || state.load_job.valid()) return;
  state.load_job = runner.start("InkSlate design load", [](jobs::JobContext&) { return load_design(); });
}

namespace {

void adopt(InkSlatePanelState& state, LoadedDesign loaded) {
  state.design = std::move(loaded.design);
  state.load_report = std::move(loaded.report);
  state.loaded = true;
  // A selection naming shapes the file does not hold is settled before anything paints it, so
  // the first canvas painting is not made again on the next frame.
  if (ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(state.design.store))
    ink_slate::get_primary_selection(*ab);
  if (state.design.dirty) schedule_design_save(state);  // artboard pictures taken in as shapes
}

// Takes the load job's result once it is there; starts the job on the first call.
void keep_loading(InkSlatePanelState& state, jobs::JobRunner& runner, std::string& status) {
  if (state.loaded) return;
  start_design_load(state, runner);
  auto r = state.load_job.take();
  if (!r) return;
  if (*r) {
    adopt(state, std::move(**r));
    return;
  }
  // The loader never fails (problems give the sample), but a job can: go on with the sample.
  ink_slate::DesignStore sample;
  ink_slate::build_sample_design(sample);
  state.design = ink_slate::normalize_design_store(std::move(sample));
  state.loaded = true;
  status = r->error();
}

// Runs one of the three document lists over the design and its own list state; a change is noted
// for the delayed save.
template <class Show>
void show_document_list(InkSlatePanelState& state, std::string_view list, Show show) {
  lists::NamedListState& list_state = mem::memory().get_or_insert<lists::NamedListState>(list_state_id(list));
  if (!show(state.design.store, list_state)) return;
  state.design.dirty = true;
  schedule_design_save(state);
}

}  // namespace

std::span<const RailTab> rail_tabs() { return kRailTabs; }

std::string canvas_bar_text(const InkSlatePanelState& state) {
  std::optional<workspace::ArtboardSummary> board;
  if (const ink_slate::ArtboardItem* ab = state.loaded ? ink_slate::find_current_artboard(state.design.store) : nullptr)
    board = workspace::ArtboardSummary{ab->width, ab->height, ab->cols, ab->rows, ab->shapes.size()};
  return workspace::canvas_status_text(current_lang(), state.canvas.zoom, board);
}

std::string units_bar_text(const InkSlatePanelState& state) {
  return workspace::units_text(static_cast<std::uint8_t>(state.canvas.display_unit), state.canvas.units_ppi, current_lang());
}

void load_design_now(InkSlatePanelState& state) { adopt(state, load_design()); }

void forget_stale_duplicate_series(InkSlatePanelState& state) {
  ink_slate::CanvasState& cs = state.canvas;
  if (cs.last_duplicate_ids.empty()) return;
  const ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(state.design.store);
  if (!ab) return;
  const auto& sel = ab->selected_ids;
  const bool same = sel.size() == cs.last_duplicate_ids.size() &&
                    std::all_of(cs.last_duplicate_ids.begin(), cs.last_duplicate_ids.end(), [&](const std::string& id) {
                      return std::find(sel.begin(), sel.end(), id) != sel.end();
                    });
  if (same) return;
  cs.last_duplicate_ids.clear();
  cs.last_duplicate_center = {};
  cs.duplicate_offset.reset();
}

void schedule_design_save(InkSlatePanelState& state, std::chrono::steady_clock::time_point now) {
  state.save_failed = false;
  // No canvas drag exists yet to keep moving the save back.
  ink_slate::mark_design_changed(state.save_mark, false, now);
  request_repaint_after(ink_slate::kSaveDelay);
}

namespace {
// The Star / Regular shape under live edit, saved with its kept fill.
const ink_slate::RegularEdit* live_edit(const InkSlatePanelState& state) {
  return state.canvas.shape_session ? &*state.canvas.shape_session : nullptr;
}
}  // namespace

void run_delayed_save(InkSlatePanelState& state, jobs::JobRunner& runner, std::string& status,
                      std::chrono::steady_clock::time_point now) {
  for (auto& job : state.save_jobs) {
    auto r = job.take();
    if (r && !*r) {
      status = r->error();
      state.design.dirty = true;  // the file does not hold this design: keep it unsaved
      state.save_failed = true;
    }
  }
  std::erase_if(state.save_jobs, [](const jobs::Job<void>& j) { return j.finished(); });
  if (!state.save_mark.at || !state.loaded) return;
  // No save during a canvas drag: the mark keeps moving until the gesture ends.
  const bool dragging = state.canvas.drag_mode != ink_slate::DragMode::None;
  ink_slate::DesignSaveStep step = ink_slate::design_save_step(state.design, state.save_mark, dragging, now, live_edit(state));
  if (step.repaint_after) {
    request_repaint_after(*step.repaint_after);
    return;
  }
  if (step.job) state.save_jobs.push_back(ink_slate::start_design_save_job(runner, std::move(*step.job)));
}

namespace {

// A shape name being typed in the outline when the session ends is the user's last edit: it is
// committed as Enter would (one undo step), since no frame comes to take it.
void commit_open_rename(InkSlatePanelState& state) {
  ink_slate::OutlineRenameState& rename = state.outline_rename;
  if (!state.loaded || !rename.renaming_id) return;
  ink_slate::OutlineRequests req;
  req.rename_commit = ink_slate::OutlineRename{*rename.renaming_id, std::move(rename.buffer)};
  rename.renaming_id.reset();
  rename.buffer.clear();
  std::string status;
  ink_slate::EditContext ctx{state.canvas, state.commands.history, state.design, status, current_lang()};
  ink_slate::apply_outline_requests(ctx, rename, std::move(req));
}

}  // namespace

void flush_design_save(InkSlatePanelState& state) {
  commit_open_rename(state);
  if (!state.loaded || !state.design.dirty) return;
  // A mark old enough that the step hands out its job now.
  ink_slate::DesignChangeMark mark{ink_slate::SaveClock::now() - 2 * ink_slate::kSaveDelay};
  ink_slate::DesignSaveStep step = ink_slate::design_save_step(state.design, mark, false, ink_slate::SaveClock::now(), live_edit(state));
  state.save_mark.at.reset();
  if (!step.job) return;
  if (auto saved = ink_slate::run_debounced_save(*step.job); !saved) {
    state.design.dirty = true;
    std::fprintf(stderr, "workdeck: InkSlate: %s\n", saved.error().c_str());
  }
}

void save_on_leave(InkSlatePanelState& state, jobs::JobRunner& runner) {
  // Also after a failed save: the way may be free again, and no edit follows while another
  // module is shown. A failing job sets the flag again.
  if (!state.loaded || !state.design.dirty) return;
  state.save_failed = false;
  ink_slate::DesignChangeMark mark{ink_slate::SaveClock::now() - 2 * ink_slate::kSaveDelay};
  ink_slate::DesignSaveStep step = ink_slate::design_save_step(state.design, mark, false, ink_slate::SaveClock::now(), live_edit(state));
  state.save_mark.at.reset();
  if (step.job) state.save_jobs.push_back(ink_slate::start_design_save_job(runner, std::move(*step.job)));
}

bool save_pending(const InkSlatePanelState& state) { return state.save_mark.at.has_value(); }

bool show_document_lists(InkSlatePanelState& state, std::string_view group_id, std::string_view panel_id,
                         std::string& status) {
  if (group_id == "measure") return show_measure_panel(state, panel_id);
  if (group_id != "design" || !state.loaded) return false;
  if (panel_id == "tools") {
    show_tool_picker(state, status);
    return true;
  }
  if (panel_id == "layers") {
    show_document_list(state, "layers", lists::show_ink_layers_list);
    return true;
  }
  if (panel_id == "pages") {
    show_document_list(state, "pages", lists::show_ink_pages_list);
    return true;
  }
  if (panel_id == "artboards") {
    show_document_list(state, "artboards", lists::show_ink_artboards_list);
    return true;
  }
  return false;
}

void dispatch_side_tab(InkSlatePanelState& state, InkServices& services, std::string& status, std::size_t tab) {
  if (!state.loaded) return;
  switch (tab) {
    case 1: show_selection_tab(state, services, status); break;
    case 2: show_colors_tab(state, services, status); break;
    default: show_shapes_panel(state, services, status); break;
  }
}

void show_ink_slate(InkSlatePanelState& state, InkServices& services, std::string& status) {
  jobs::JobRunner& runner = services.runner;
  const MeshJobScope mesh_jobs(runner);  // no costly shape mesh is built in this frame
  keep_loading(state, runner, status);
  // After a failed save the design stays unsaved but waits for the next edit before it is tried
  // again: during the frame it is marked clean, so an edit of this frame shows as a new change.
  const bool unsaved_after_failure = state.save_failed && state.design.dirty;
  if (unsaved_after_failure) state.design.dirty = false;
  if (state.loaded) poll_commands(state, services, status);
  run_delayed_save(state, runner, status);
  if (state.loaded) {
    // A copy the canvas started: the requested screenshot's crop goes to the clipboard.
    finish_copy_capture(state, services, status);
    run_ink_keys(state, services, status, stored_tab_selection("ink_slate_primary"));
    forget_stale_duplicate_series(state);
  }
  if (state.loaded) {
    show_trace_dialog(state, services, status);
    show_ink_windows(state, services, status);
  }
  if (state.design.dirty && !state.save_failed && !save_pending(state)) schedule_design_save(state);
  show_module_frame(
      shell::ActiveView::InkSlate, status, rail_tabs(),
      [&state, &status](std::string_view group, std::string_view panel) {
        return show_document_lists(state, group, panel, status);
      },
      [&state, &services, &status](std::size_t tab) { show_ink_canvas(state, services, status, tab); },
      [&state, &status] { toggle_canvas_view_options(state, status); },
      [&state, &services, &status](std::size_t tab) { dispatch_side_tab(state, services, status, tab); },
      [&state, &status] {
        // The text is cut before the Fit and Background buttons rather than pushing them off.
        bar_label_fitted(canvas_bar_text(state), 12.0f, palette::kMutedText, state.loaded ? bar_right_width() : 0.0f);
        if (state.loaded) bar_right_aligned([&] { show_fit_button(state, status); });
      },
      [&state] {
        bar_status_text(units_bar_text(state));
        bar_right_aligned([&] { show_units_button(state); });
      },
      [&state, &services, &status] {
        bar_title(tr(TextKey::canvas));
        bar_right_aligned([&] { show_file_actions(state, services, status); });
      });
  if (unsaved_after_failure) {
    if (state.design.dirty && state.save_failed) schedule_design_save(state);  // an edit: try again
    state.design.dirty = true;
  }
  note_canvas_change(state);
}

void note_canvas_change(InkSlatePanelState& state, std::chrono::steady_clock::time_point now) {
  if (!state.loaded || !state.design.dirty) return;
  // Whatever an edit of this frame brought in is brought into the design's range before the
  // next frame measures or paints it (shapes already in range are only looked at, once per
  // change of the list).
  if (ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(state.design.store)) {
    static const ink_slate::ArtboardItem* checked_board = nullptr;
    static std::uint64_t checked_revision = 0;
    if (checked_board != ab || checked_revision != ab->shapes.revision()) {
      ink_slate::clamp_artboard_numbers(*ab);
      checked_board = ab;
      checked_revision = ab->shapes.revision();
    }
  }
  if (state.save_failed) return;
  // While a drag runs the mark follows the latest change; otherwise the first change counts.
  // No save runs while a drag lasts, and a drag held still draws nothing: the frame of its
  // release asks for the one that saves (a frame asked at each of its frames came every 300 ms).
  const bool dragging = state.canvas.drag_mode != ink_slate::DragMode::None;
  const bool released = state.save_mark_dragged && !dragging;
  state.save_mark_dragged = dragging;
  if (!dragging && save_pending(state)) {
    if (released) request_repaint_after(ink_slate::kSaveDelay);
    return;
  }
  ink_slate::mark_design_changed(state.save_mark, dragging, now);
  if (!dragging) request_repaint_after(ink_slate::kSaveDelay);
}

void show_ink_slate(InkSlatePanelState& state, jobs::JobRunner& runner, std::string& status) {
  InkServices services{runner, nullptr, nullptr, {}};
  show_ink_slate(state, services, status);
}

}  // namespace wd::panels::ink
