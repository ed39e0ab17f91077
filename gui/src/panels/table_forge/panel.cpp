/*
 * Draws one frame of the TableForge module and keeps its jobs moving while another module is on
 * screen. A shown frame first advances the state, which may end in a loading card, then takes
 * finished sync jobs, draws the rail with both panes, and opens the floating windows last. Tab
 * bodies and windows live elsewhere and work on the same panel object, reporting through the
 * status text in the arguments. A hidden frame has no such text, so its messages wait in the panel
 * until the next shown frame.
 */
#include "panels/table_forge/panel.hpp"

#include <utility>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/workspace/module_frames.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/table_forge/parts.hpp"
#include "panels/table_forge/sync_section.hpp"
#include "panels/workspace/worksheet_windows.hpp"
#include "shell/module_registry.hpp"
#include "sql_pier/client_libraries.hpp"
#include "wd/buttons.hpp"
#include "wd/file_dialogs.hpp"
#include "workspace/bars.hpp"

namespace wd::panels::forge {

using K = TextKey;
namespace tf = table_forge;

// The callback captures nothing of the panel: it asks the shared sync dialog state each time it is
// called, so the answer follows the jobs of that moment.
ForgePanel::ForgePanel() {
  state.files_written_by_table_jobs = [] { return sync_dialog_state().jobs.replica_files_written(); };
}
ForgePanel::~ForgePanel() = default;

namespace {

constexpr RailPanel kSourcePanels[] = {
    {"files", K::files_447, K::no_sources_yet, K::add_excel_csv_sqlite_or},
    {"tables", K::tables, K::no_tables, K::tables_in_the_selected_database},
    {"databases", K::databases, K::no_databases, K::one_sqlite_file_is_one},
};
constexpr RailPanel kSessionPanels[] = {
    {"queries", K::queries, K::no_queries, K::save_sample_sql_here_then},
};
// The ids here and in the two panel arrays are the strings show_forge_rail_list compares. A panel
// added here without a branch there is answered with false and draws no list.
constexpr RailTab kRailTabs[] = {
    {"sources", kSourcePanels, K::sources},
    {"sessions", kSessionPanels, K::sessions},
};

constexpr const char* kPrimaryPane = "table_forge_primary";

}  // namespace

std::size_t forge_primary_tab() {
  // The stored index is checked on reading, not on writing: 3 stays 3, while 4 falls back to 0,
  // the worksheet.
  std::size_t i = stored_tab_selection(kPrimaryPane);
  return i <= 3 ? i : 0;
}

void set_forge_primary_tab(std::size_t index) {
  mem::memory().get_or_insert<std::size_t>(content_tabs_id(kPrimaryPane)) = index;
}

std::string primary_tab_title(const ForgePanel& p) {
  if (const tf::TableItem* t = tf::selected_table(p.state)) return t->name;
  return std::string(tr(K::no_table));
}

void table_forge_background(ForgePanel& p, bool shown, jobs::JobRunner& runner) {
  // A shown panel takes these steps in show_table_forge instead.
  if (shown) return;
  std::string status;
  tf::take_forge_export(p.state, status);
  tf::advance_replica_edits_between_frames(p.state, runner, status);
  // Only a non-empty text is kept, so a quiet step does not wipe a message still waiting to be
  // shown.
  if (!status.empty()) p.hidden_status = std::move(status);
}

void show_table_forge(ForgePanel& p, shell::ModulePanelArgs& args) {
  sql_pier::set_client_message_language(current_lang());  // a live table's connection failures
  tf::ForgeState& s = p.state;
  s.lang = current_lang();
  // Shown before the state advances, so anything the steps below report replaces the older
  // message.
  if (!p.hidden_status.empty()) args.status = std::exchange(p.hidden_status, {});
  tf::advance(s, args.jobs, args.status);
  // The stores are read by a job: until it lands there is nothing to show or edit.
  if (!s.stores_loaded) return card_frame("TableForge", tr(K::loading_2605));
  tf::tell_queued_save_failures(args.status);
  // Table jobs end whichever tab is shown.
  poll_forge_sync_jobs(p, args);
  if (auto message = take_folder_reveal(p.exports.reveal)) args.status = "TableForge: " + *message;

  // The lambdas of this frame hold references to p and args, so none of them may be kept beyond
  // this call.
  const RailDescription rail{"table_forge", kRailTabs,
                             [&p, &args](std::string_view tab, std::string_view panel) {
                               return show_forge_rail_list(p, args, tab, panel);
                             }};
  PaneArgs primary;
  primary.tabs = primary_tabs(shell::ActiveView::TableForge);
  primary.content = [&p, &args](std::size_t tab) {
    switch (tab) {
      case 1: show_schema_tab(p, args); break;
      case 2: show_sample_tab(p, args); break;
      case 3: show_builder_tab(p, args); break;
      default: show_worksheet_tab(p, args); break;
    }
  };
  const AppLocale lang = s.lang;
  primary.title_bar = [&p, lang] {
    bar_title(workspace::forge_worksheet_title(lang, primary_tab_title(p), tf::sample_query_applies(p.state)));
  };
  primary.status_bar = [&p, lang] {
    workspace::WorksheetResult result;
    result.column_names = p.state.sample.columns;
    result.loaded_rows = p.state.sample.rows;
    result.total_row_count = p.state.sample.total_rows;
    result.error = p.state.sample.message;
    workspace::WorksheetGridState grid = p.state.view;
    bar_status_text(workspace::worksheet_count_text(lang, result, grid));
  };
  PaneArgs secondary;
  secondary.tabs = secondary_tabs(shell::ActiveView::TableForge);
  secondary.content = [&p, &args](std::size_t tab) {
    switch (tab) {
      case 1: show_export_tab(p, args); break;
      case 2: show_history_tab(p, args); break;
      default: show_scripts_tab(p, args); break;
    }
  };
  secondary.title_bar = [] { bar_title(tr(K::transform)); };
  show_workspace_left_rail(rail, primary, secondary);

  // Drawn after the workspace, so a window that a list or tab asked for in this frame appears in
  // the same frame.
  show_forge_windows(p, args);
  // The Sort, Filter and Fields windows edit the view; a change reloads it next frame.
  if (!s.sample.columns.empty()) show_worksheet_windows(s.view, s.sample.columns, "table_forge");
}

}  // namespace wd::panels::forge
