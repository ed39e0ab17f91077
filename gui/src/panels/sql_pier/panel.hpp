#pragma once
// SqlPier's panel: stored connections added, tested and opened; the databases and tables of the
// open connection; the Worksheet (a live table or the sample SQL through the worksheet view), the
// Sample and Schema tabs. Every server call is a job of the app's runner; a result applies only
// while its key still names the selection.
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "lists/list_state.hpp"
#include "panels/sql_pier/export_pane.hpp"
#include "shell/module_registry.hpp"
#include "sql_pier/list_items.hpp"
#include "sql_pier/queries.hpp"
#include "sql_pier/records.hpp"
#include "sql_pier/worksheet_refresh.hpp"
#include "workspace/bars.hpp"

namespace wd::panels {

// The connection editor's fields; the password is plain while the window is open and sealed on
// save.
struct ConnectionForm {
  bool open = false;
  std::optional<std::string> editing_id;
  std::string name;
  sql_pier::DbEngine engine = sql_pier::DbEngine::Mysql;
  std::string host = "localhost";
  int port = 3306;
  std::string user;
  std::string password;
  std::string database;
  bool changed = false;
  std::string message;  // the last test's answer, shown in the window
  bool message_error = false;
};

struct PierState {
  sql_pier::ConnectionsState connections;
  bool loaded = false;
  std::string status;  // the module's last message for the shell's status line

  lists::NamedListState connections_list, databases_list, tables_list;
  std::vector<sql_pier::DbListEntry> databases, tables;
  std::optional<std::string> selected_database, selected_table;  // list entry ids
  std::optional<std::string> bound_connection;                  // whose databases are listed

  ConnectionForm form;

  // Jobs, each with the key its answer belongs to.
  jobs::Job<bool> test_job;
  jobs::Job<std::vector<std::string>> open_job;
  std::string open_key;
  jobs::Job<std::vector<std::string>> tables_job;
  std::string tables_key;
  jobs::Job<sql_pier::WorksheetRows> refresh_job;
  std::string refresh_key;  // the view key being read
  std::string shown_key;    // the view key of the rows on view (also of a failure)
  jobs::Job<std::string> create_job;
  std::string create_key;

  // The rows on view.
  workspace::WorksheetResult live;

  // Sample tab.
  std::string sample_sql;
  bool sample_active = false;
  std::string sample_applied;  // the SQL the worksheet shows while active

  // Schema tab.
  std::string schema_key;
  std::string create_text;
  std::string schema_error;
  bool schema_select = false;

  // Saved queries.
  sql_pier::QueriesState queries;
  bool queries_loaded = false;
  lists::NamedListState queries_list;
  std::optional<std::string> opened_query;   // the query whose table the lists are moving to
  std::optional<std::string> pending_table;  // its table, selected once the tables are listed

  // Builder tab: the columns of the current database's tables, read in a job.
  std::string builder_key;
  std::vector<std::pair<std::string, std::vector<std::string>>> builder_columns;
  jobs::Job<std::vector<std::pair<std::string, std::vector<std::string>>>> builder_job;

  // Export and History tabs.
  PierExportState exports;
  std::string export_footer;
};

void show_sql_pier(PierState& s, shell::ModulePanelArgs& args);

// Opening a saved query: its SQL goes into the Sample editor (not run), its connection, database
// and table are selected (the table once listed), and the Sample tab is shown.
void open_saved_query(PierState& s, const sql_pier::QueryItem& query);
// The connection editor's Test: a job with the form's fields; its answer shows in the window.
void start_connection_test(PierState& s, shell::ModulePanelArgs& args);
// Save query under the Sample editor.
void save_sample_as_query(PierState& s);

// What the lists have selected: (connection id, database name, table name), when all three are.
struct PierSelection {
  std::string connection_id;
  std::string database;
  std::string table;
};
std::optional<PierSelection> pier_selection(const PierState& s);

}  // namespace wd::panels
