#pragma once
// FlowYard's panel: projects and workflows in the rail, the workflow's graph on a canvas the user
// edits, the node inspector, trigger editor and environment pane, the runs and monitor tabs, the
// drop queue and the workers view. The module's slot owns `YardState`; the working state of the
// engine (store, run slot, drop queue, hub jobs) is the core's `YardPanel` inside it.
#include <imgui.h>
#include <imgui_internal.h>  // ImVec2 arithmetic

#include <filesystem>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "flow_yard/yard_panel.hpp"
#include "i18n/texts.hpp"
#include "lists/list_state.hpp"
#include "wd/file_dialogs.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}

namespace wd::flow_yard_gui {

namespace fy = wd::flow_yard;

// Node box size in graph units.
inline constexpr float kNodeW = 128.0f;
inline constexpr float kNodeH = 52.0f;

// What an open folder picker will fill in.
struct PendingFolderPick {
  std::string trigger_id;
  std::unique_ptr<dialogs::Dialog> dialog;
};
struct PendingFilePick {
  std::string trigger_id;
  std::string watch_dir;
  std::unique_ptr<dialogs::Dialog> dialog;
};

struct CanvasCache;  // the graph canvas's per-frame lookups, kept between frames

struct YardState {
  explicit YardState(jobs::JobRunner& runner) : runner(&runner) {}

  jobs::JobRunner* runner = nullptr;
  // Set before the first frame to use another data folder (tests); else the program's.
  std::optional<std::optional<std::filesystem::path>> data_dir;
  std::unique_ptr<fy::YardPanel> panel;  // made on the first frame

  // Graph view (never stored).
  std::optional<std::string> link_from;
  ImVec2 graph_pan{0, 0};
  ImVec2 graph_size{0, 0};
  float graph_zoom = 1.0f;
  bool fit_graph = true;
  std::shared_ptr<CanvasCache> canvas_cache;

  lists::NamedListState projects_list;
  lists::NamedListState workflows_list;

  std::string status;  // "FlowYard: …" written into the shell's status each frame it changes
  bool status_changed = false;  // a status not yet written into the shell's (set between frames too)
  std::string last_save_error;  // the failed save already told
  // The run's node changes last taken between frames (the slot and its count).
  const void* seen_run_slot = nullptr;
  std::uint64_t seen_run_changes = 0;
  // The zone copy's progress last told in the status line (file, percent).
  std::optional<std::pair<std::string, int>> seen_copy_progress;
  // What the zone copies under way handed over so far, told together once the last one ends:
  // the files queued, and the files that failed (name, why).
  std::size_t copies_queued = 0;
  std::vector<std::pair<std::string, std::string>> copy_failures;
  // What the workers view shows of the hub's worker list, as last drawn.
  std::string seen_workers;

  std::optional<PendingFolderPick> folder_pick;
  std::optional<PendingFilePick> file_pick;

  // Workers view.
  std::string hub_url_edit;
  bool setup_open = false;               // the worker setup window
  bool close_setup_on_register = false;  // a registration started from it closes it on success
  bool token_card_closed = false;        // the embedded hub's token was shown; now only its tail
  std::string token_card_mark;           // fingerprint of the token the card was last decided for

  // The scripted run of the real program (`workdeck --smoke flow_yard`).
  bool smoke_started = false;
  std::size_t smoke_runs_before = 0;
};

void show_flow_yard(YardState& s, shell::ModulePanelArgs& args);
// The work between frames, shown or hidden (the module entry's background step): the worker's
// hub poll, the triggers, the drop queue, a finished run and the store's save.
void flow_yard_background(YardState& s, bool shown);
// At exit: writes a store left unsaved.
void flush_flow_yard(YardState& s);

// The pieces, also called by the tests.
fy::Workflow* selected_workflow_mut(fy::YardStore& store);
fy::Project* selected_project_mut(fy::YardStore& store);
void normalize_selection(fy::YardStore& store);
void set_status(YardState& s, std::string message);  // "FlowYard: " + message
void add_graph_node(YardState& s, fy::NodeKind kind, std::string_view prefix);
// "Run once": a manual run of the selected workflow; the status line says how it started.
Status run_once(YardState& s);
void fit_graph_view(YardState& s, float w, float h);
void reset_graph_view(YardState& s, float w, float h);
std::vector<std::string> share_env_names(const fy::GraphNode& node);
std::vector<std::string> accessible_var_names(const fy::Project& p, const fy::Workflow& w, const std::string& node_id);

void show_graph_canvas(YardState& s);
void show_node_inspector(YardState& s);
void show_workflow_pane(YardState& s, dialogs::DialogService& dialogs);
void show_env_pane(YardState& s);
void show_runs_tab(YardState& s);
void show_run_history(YardState& s);
bool show_drop_queue(YardState& s);
bool show_workers_view(YardState& s);
// What a worker's card shows of its last sight at `now`: whether it is online, and its age text.
bool worker_online(const fy::WorkerRow& w, std::uint64_t now);
std::string worker_seen_age(const fy::WorkerRow& w, std::uint64_t now);
// When the worker was last seen, as a local time of day (with the date when not today).
std::string worker_seen_clock(const fy::WorkerRow& w, std::uint64_t now);
// Words the answers of finished hub requests into the status line.
void apply_hub_notes(YardState& s);

struct CronPreset {
  const char* expr;
  TextKey label;
};
std::span<const CronPreset> cron_presets();

}  // namespace wd::flow_yard_gui
