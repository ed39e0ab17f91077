#pragma once
// The ApiBench panel: projects pane on the left (projects, folders, requests, variables, stages,
// algorithms), the request on the right (URL bar, editor tabs) above the response (status line,
// Preview / Headers / Timeline), and the module's windows: Apply referer / domain, Apply stage,
// Cookies and Recent sends.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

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
  std::string ws_message;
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
};

// One frame of the module. `args.status` is the module's status line.
void show_api_bench(ApiBenchState& state, shell::ModulePanelArgs& args);
// At exit: waits for the running writes and writes what is unsaved.
void flush_api_bench(ApiBenchState& state);

// Pieces the frame uses, open for tests.
void show_projects_pane(ApiBenchState& state, std::string& status, dialogs::DialogService* dialogs = nullptr);
void show_cookies_window(ApiBenchState& state);
void show_apply_stage_window(ApiBenchState& state, std::string& status);
// The New stage / Edit stage window opened from the stage chooser.
void show_stage_item_windows(ApiBenchState& state);
void show_apply_var_window(ApiBenchState& state, std::string& status);
void show_recent_sends_window(ApiBenchState& state, shell::ModulePanelArgs& args);
// The origin tool buttons (Cookies, Domain, Referer, Stage).
void show_variable_tools(ApiBenchState& state, std::string& status);

}  // namespace wd::api_bench_ui
