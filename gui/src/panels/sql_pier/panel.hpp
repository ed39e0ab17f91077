#pragma once
// SqlPier's panel: stored connections added, tested and opened; the databases and tables of the
// open connection; the Worksheet (a live table or the sample SQL through the worksheet view), the
// Sample and Schema tabs. Every server call is a job of the app's runner; a result applies only
// while its key still names the selection.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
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
  // The last test succeeded with the values still on screen: Add and Save take the form only then.
  bool tested_ok = false;
  std::string tested_values;  // what that test (or the one running) sent, to see a later edit
  bool advanced = false;      // an existing connection's Danger zone and Actions are shown
};

struct PierLiveTools;  // the Scripts tab's dialogs and tool job (scripts_tab.cpp)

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
  std::optional<std::string> open_from;  // the selected connection when the open started
  jobs::Job<std::vector<std::string>> tables_job;
  std::string tables_key;
  jobs::Job<sql_pier::WorksheetRows> refresh_job;
  std::string refresh_key;  // the view key being read
  bool refresh_sample = false;  // it reads the sample SQL, not the table
  std::string shown_key;    // the view key of the rows on view (also of a failure)
  jobs::Job<std::string> create_job;
  std::string create_key;

  // The rows on view, and whether they are a sample result's (not the table's).
  workspace::WorksheetResult live;
  bool live_sample = false;

  // Sample tab.
  std::string sample_sql;
  bool sample_active = false;
  std::string sample_applied;  // the SQL the worksheet shows while active
  std::optional<std::string> sample_error;      // the last run's failure, in the note row
  std::string sample_selection;                 // the editor's last non-empty selection
  std::string sample_table_key;                 // "database.table" the editor text belongs to
  std::string sample_rows_key;                  // the table key (connection|database|table) of the Run's rows
  std::optional<std::string> sample_pending_key;  // a restored query's table, not yet selected
  bool sample_table_clicked = false;  // a row of the tables list was clicked since the last look
  // A Run waiting to start and who announces it ("SqlPier Sample", "SqlPier Builder").
  std::optional<std::string> sample_request;
  std::string sample_announce;
  // The statement running for a Run: read once, its rows held; the stop that ends it on the server.
  jobs::Job<sql_pier::QueryRows> sample_job;
  std::shared_ptr<sql_pier::QueryStop> sample_stop;
  std::string sample_running_sql;
  std::string sample_running_key;  // the table key the run belongs to
  bool sample_stop_wanted = false;  // the run is abandoned: stop it on the server too
  jobs::Job<bool> stop_job;
  // The rows of the last successful Run; the worksheet's filter and sort re-order these (no read).
  std::shared_ptr<const sql_pier::QueryRows> sample_rows;
  // A Run started after them and has not succeeded (it runs, failed or was stopped).
  bool sample_rows_stale = false;
  std::uint64_t sample_run = 0;  // counts successful Runs: a new one reshapes the worksheet
  // The columns of the selected table (not of a sample query), for the SELECT templates.
  std::string table_columns_key;
  std::vector<std::string> table_columns;

  // Schema tab.
  std::string schema_key;
  std::string create_text;
  std::string schema_error;
  bool schema_select = false;

  // Saved queries.
  sql_pier::QueriesState queries;
  bool queries_loaded = false;
  lists::NamedListState queries_list;
  std::optional<sql_pier::QueryOpenRequest> query_open;  // the query whose table the lists move to
  std::optional<std::string> pending_table;  // its table, selected once the tables are listed

  // Builder tab: the columns of the current database's tables, read in a job.
  std::string builder_key;
  std::vector<std::pair<std::string, std::vector<std::string>>> builder_columns;
  jobs::Job<std::vector<std::pair<std::string, std::vector<std::string>>>> builder_job;

  // Export and History tabs.
  PierExportState exports;
  std::string export_footer;

  // Scripts tab.
  std::shared_ptr<PierLiveTools> live_tools;
};

void show_sql_pier(PierState& s, shell::ModulePanelArgs& args);
// Between frames while another module is shown: an export that ends is taken, so its file is in
// the history (and its outcome on the status line once SqlPier is shown) even when the program is
// left from the other module.
void sql_pier_background(PierState& s, bool shown);

// Opening a saved query: its SQL goes into the Sample editor (not run), its connection, database
// and table are selected (the table once listed), and the Sample tab is shown.
void open_saved_query(PierState& s, const sql_pier::QueryItem& query);
// The connection editor's Test: a job with the form's fields; its answer shows in the window.
void start_connection_test(PierState& s, shell::ModulePanelArgs& args);
// The form's fields checked (port, host, user; the first failure is the answer) and made into the
// parameters a driver takes: host and user trimmed, the password as typed, an empty database none.
Result<sql_pier::ConnectionParams> connection_params_from_form(const ConnectionForm& form);
// Writes the parameters into a stored connection with the password sealed anew; on a sealing
// failure answers its text and leaves the connection as it was. Name, id, created, databases and
// the remembered places are not touched.
std::optional<std::string> update_connection_from_params(sql_pier::ConnectionItem& item,
                                                         const sql_pier::ConnectionParams& params);
// A new stored connection from the parameters, or the sealing failure.
Result<sql_pier::ConnectionItem> connection_from_params(std::string name, const sql_pier::ConnectionParams& params);
// Save query under the Sample editor.
void save_sample_as_query(PierState& s);
// Makes `sql` the worksheet's source (Sample's Run and Run selection, the Builder's Run); its rows
// are read in a job and `announce` ("SqlPier Sample", "SqlPier Builder") tells how it went.
void apply_sample_query(PierState& s, const std::string& sql, const std::string& announce);
// Where the opened saved query stands this frame; its row in the list shows it.
sql_pier::QueryOpenStatus query_open_status(const PierState& s);

// What the lists have selected: (connection id, database name, table name), when all three are.
struct PierSelection {
  std::string connection_id;
  std::string database;
  std::string table;
};
std::optional<PierSelection> pier_selection(const PierState& s);

}  // namespace wd::panels
