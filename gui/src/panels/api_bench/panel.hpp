#pragma once
// The ApiBench panel in the shared workspace frame: the rail's Collections (requests, folders,
// projects) and Env (locals, globals, stages, algorithms) with a summary on each item, the request
// pane (URL bar, editor tabs) beside the response pane (status line, Preview / Headers /
// Timeline), and the module's windows: Apply referer / domain, Apply stage, Cookies and Recent
// sends.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_bench/panel_model.hpp"
#include "lists/list_state.hpp"
#include "panels/api_bench/body_rows.hpp"
#include "panels/api_bench/body_view.hpp"
#include "panels/api_bench/file_pick.hpp"
#include "panels/api_bench/item_windows.hpp"
#include "panels/api_bench/url_bar.hpp"
#include "wd/file_dialogs.hpp"
#include "shell/module_registry.hpp"

namespace wd::api_bench_ui {

struct CookiesWindowState {
  std::string text;
  std::string text_project;  // the id of the project whose cookies `text` holds
  int prev_tab = 0;
  int tab = 0;
  bool open = false;
  bool text_dirty = false;
  FieldDragState drag;
};

struct ApiBenchState {
  bool loaded = false;
  api_bench::ApiBenchModel model;
  // The list widget's state of each list of the projects pane.
  lists::NamedListState projects, folders, requests, locals, globals, stage_vars, algorithms;
  api_bench::ApplyVarWindowState apply_var;
  api_bench::ApplyStageWindowState apply_stage;
  CookiesWindowState cookies;
  int request_tab = 0;
  int response_tab = 0;
  BodyViewState body_view;
  CopyCommandState copy_command;
  // The item windows of the projects pane's lists and the stage windows.
  KvWindowsState locals_window, globals_window, stage_vars_window;
  AlgorithmWindowsState algorithm_window;
  StageWindowsState stage_windows;
  // The one open file dialog (a multipart file field, an algorithm's program).
  FilePick file_pick;
  // The scripted run of the real program (smoke.hpp).
  int smoke_stage = 0;
  // The app's runner, kept by the first frame for the work done while another module is shown,
  // and the status that work left for the next frame.
  jobs::JobRunner* runner = nullptr;
  std::string hidden_status;
};

// One frame of the module. `args.status` is the module's status line.
void show_api_bench(ApiBenchState& state, shell::ModulePanelArgs& args);
// At exit: waits for the running writes and writes what is unsaved.
void flush_api_bench(ApiBenchState& state);
// Between frames, while another module is shown: a finished send is taken (its history entry,
// cookies and Listen values recorded and written), the history read taken, a large body's
// preparation taken, and the writes polled;
// what the status line would have said waits for the next frame.
void api_bench_background(ApiBenchState& state, bool shown);
// Another module is shown: the WebSocket session's messages no longer wake the window.
void leave_api_bench(ApiBenchState& state);

// The module's key in the shared workspace frame (rail state and summaries are kept under it).
inline constexpr const char* kRailModule = "api_bench";

// The summary of one rail item for the selected project: the short text the rail shows and its
// longer form; no text when the item has nothing to say (no project or folder selected, a stage
// name of blanks).
struct RailSummaryRow {
  const char* group;
  const char* item;
  std::optional<std::string> text;
  std::optional<std::string> detail;
};
std::vector<RailSummaryRow> api_bench_rail_summaries(const api_bench::ProjectsStore& store);
// Publishes every summary to the rail, removing those without text.
void publish_rail_summaries(const api_bench::ProjectsStore& store);

// Pieces the frame uses, open for tests.
// One rail item's body (the lists of projects, folders and requests; locals, globals, stages and
// algorithms). False when it has nothing to show (its project or folder is not selected).
bool show_rail_item(ApiBenchState& state, std::string_view group, std::string_view item, std::string& status,
                    dialogs::DialogService* dialogs = nullptr, bool fill = true);
// Every rail item's body one below the other, each under its title.
void show_projects_pane(ApiBenchState& state, std::string& status, dialogs::DialogService* dialogs = nullptr);
void show_cookies_window(ApiBenchState& state, std::string& status);
void show_apply_stage_window(ApiBenchState& state, std::string& status);
// The New stage / Edit stage window opened from the stage chooser.
void show_stage_item_windows(ApiBenchState& state);
void show_apply_var_window(ApiBenchState& state, std::string& status);
void show_recent_sends_window(ApiBenchState& state, shell::ModulePanelArgs& args);
// The origin tool buttons (Cookies, Domain, Referer, Stage).
void show_variable_tools(ApiBenchState& state, std::string& status);

}  // namespace wd::api_bench_ui
