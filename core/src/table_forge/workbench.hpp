#pragma once
// TableForge's one state object and what happens to it outside drawing: the stores and their
// selections, the jobs (table scans, view loads, imports, Sample runs) and how their results are
// taken in a frame, the view the primary pane shows, saved queries being opened, and the effects
// of list edits on replica files. The panel draws this state and calls these steps; tests drive
// them without a window.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "i18n/texts.hpp"
#include "table_forge/dedupe.hpp"
#include "table_forge/export.hpp"
#include "table_forge/fill.hpp"
#include "table_forge/import.hpp"
#include "table_forge/recipes.hpp"
#include "table_forge/replica.hpp"
#include "table_forge/store.hpp"
#include "table_forge/view.hpp"
#include "workspace/export_history.hpp"
#include "workspace/worksheet_view.hpp"

namespace wd::table_forge {

// The rows the primary pane shows.
struct TableSample {
  std::string load_key = "none";
  std::string view_key = "none";
  std::vector<std::string> columns;
  workspace::Rows rows;
  std::optional<std::string> message;
  std::uint64_t total_rows = 0;
  std::vector<std::vector<char>> null;  // per row its NULL marks (see ViewPage), or none known
};

// A query run in the Sample tab that became the view's source.
struct ActiveSampleQuery {
  std::string replica_path;
  std::string sql;
  std::vector<std::string> columns;
};

struct PendingQueryOpen {
  std::string query_id;
  std::string database;
  std::string table;
  bool error_shown = false;
};

struct SqlEditorState {
  std::string sql;
  std::optional<std::string> last_error;
  std::optional<std::string> seen_target;
  std::optional<std::string> pending_target;
};

// The Schema tab's editor on the selected table ("<database path>::<table>"). The table's CREATE
// text is read by a job; until it lands the tab shows that it loads, and a text that lands for a
// table no longer selected is dropped.
struct SchemaEditorState {
  std::string text;
  std::optional<std::string> target_key;
  std::optional<std::string> error;
  jobs::Job<std::string> job;
  std::string job_key;  // the table the running read is for
  bool asked = false;   // the running read is CREATE's: a failure keeps the text and is told
  bool loading() const { return job.valid() && target_key && job_key == *target_key; }
};

// What "As database" made, for the frame that applies it.
// A workbook sheet whose table ends above filled rows of the sheet.
struct SheetCut {
  std::string table;
  std::uint64_t rows = 0;      // the table's data rows
  std::uint64_t left_out = 0;  // filled sheet rows below where it ends
  TableEnd end = TableEnd::TwoEmpty;
};
struct NewDatabase {
  std::string file_id;
  DatabaseItem database;
  std::uint64_t padded_rows = 0;  // short rows of a delimited source padded with empty fields
  std::vector<SheetCut> cuts;
};

// The view the current selection asks for.
struct ViewTarget {
  std::string load_key = "none";
  std::string view_key = "none";
  std::optional<std::string> message;
  bool loading = false;              // the table list is still being read
  std::optional<ViewRequest> request;  // a load is needed to show it
};

// Whether a file the selection names is there, and when it last changed, as a check found it.
struct FileFacts {
  bool present = false;
  std::filesystem::file_time_type mtime{};
  bool operator==(const FileFacts&) const = default;
};

// The files frames ask about, checked by a job: a frame reads only what the last check found. A
// path no check has seen yet counts as there (what opens it says otherwise) and is checked at
// once; the others again at most once a second while frames draw, so a window at rest checks
// nothing.
struct FilePresence {
  std::map<std::string, FileFacts> known;
  mutable std::set<std::string> asked;  // looked up by frames since the last check began
  jobs::Job<std::map<std::string, FileFacts>> job;
  std::chrono::steady_clock::time_point started{};
};

// Columns of tables whose columns are not stored, read from their files by a job for the
// Builder's catalogue: a frame reads only what a read found (nothing yet: no columns).
struct ColumnReads {
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> known;  // (file, table)
  mutable std::set<std::pair<std::string, std::string>> asked;  // wanted by frames, not read yet
  jobs::Job<std::map<std::pair<std::string, std::string>, std::vector<std::string>>> job;
};

// A rename or deletion of a replica file that an edit of the databases list asked for. The list
// changes at once; the file follows in a job, and a failure puts the entry's name back.
struct ReplicaFileEdit {
  enum class Kind : std::uint8_t { Rename, Delete };
  Kind kind = Kind::Rename;
  std::string database_id;  // Rename: the entry
  std::string path;         // the file as the entries named it
  std::string old_name;     // Rename: the entry's name before the edit, put back on failure
  std::string new_name;
  // Delete: the entry as it was and where it stood, put back when its file could not be removed
  // (the list keeps naming what is on disk).
  std::optional<DatabaseItem> removed;
  std::size_t position = 0;
  // Rename: moves a file back after the store could not be written with its move; never undone.
  bool undo = false;
};
struct ReplicaFileOutcome {
  ReplicaFileEdit edit;
  std::string new_path;  // Rename: the file's new name; empty when it stayed
  std::string error;     // empty: done
};
// The edits wait while a job carries out those asked before them, so each starts from where the
// one before left the file.
struct ReplicaFileEdits {
  std::vector<ReplicaFileEdit> waiting;
  // The way back of moves done while the store write naming them has not ended yet, with the
  // name the entry was given.
  struct WayBack {
    ReplicaFileEdit edit;
    std::string shown_name;
  };
  std::vector<WayBack> unconfirmed;
  jobs::Job<std::vector<ReplicaFileOutcome>> job;
  std::set<std::string> running_for;  // the entries the running job renames
  // The file a waiting rename would move while a table job writes it: the edits wait behind
  // that job (told once, when they start to wait).
  std::string held_by;
  bool busy() const { return job.valid() || !waiting.empty() || !unconfirmed.empty(); }
};

// What a job made of an edit of a database's tables list: the list as the file allowed it
// (refused new names and failed renames undone, tables that could not be dropped back), the
// tables of the user's own file that wait for the user's consent to be dropped, and what to tell.
struct TableEditOutcome {
  std::string database_id;
  std::vector<TableItem> tables;
  std::vector<std::string> need_consent;
  std::string status;
  bool changed = false;  // a table of the file was renamed or dropped
};
// A table of the user's own SQLite file that waits for the user's consent to be dropped.
struct TableConsent {
  std::string database_id;
  std::string table;
  std::string path;
};

// The stores as a job read them, with the data folder they lie in.
struct LoadedStores {
  FilesStore files;
  SchemaStore schema;
  QueriesStore queries;
  std::vector<workspace::ExportHistoryEntry> history;
  std::optional<std::filesystem::path> data_dir;
};

struct ForgeState {
  AppLocale lang = AppLocale::En;  // the interface language, set by the panel each frame
  FilesStore files;
  SchemaStore schema;
  QueriesStore queries;
  workspace::ExportHistory history{workspace::kTableForgeExportHistory};  // read with the stores
  bool stores_loaded = false;
  jobs::Job<LoadedStores> stores_job;  // the read the first frame starts
  std::optional<std::filesystem::path> data_dir;  // none: no replicas can be made
  FilePresence presence;
  ColumnReads builder_columns;
  ReplicaFileEdits replica_edits;
  // The replica files that table jobs of the panel (the Sync section's) are writing now: a rename
  // of one waits until its job has ended. None: no such jobs.
  std::function<std::set<std::string>()> files_written_by_table_jobs;
  // Where this session's renames moved replica files: a former path → the file's path now.
  std::map<std::string, std::string> moved_replicas;
  // An edit of the selected database's tables list being carried out on its file (the list shows
  // that it refreshes meanwhile), the list it started from, and a drop waiting for consent.
  jobs::Job<TableEditOutcome> table_edit_job;
  std::vector<TableItem> table_edits_from;
  std::optional<TableConsent> consent_wanted;

  // The table list of the selected database.
  std::optional<std::string> loading_database;
  std::optional<std::string> loaded_database;
  std::optional<std::string> select_table_after_load;
  jobs::Job<std::vector<ReplicaTableInfo>> tables_job;
  std::string tables_job_database;

  // The view.
  TableSample sample;
  jobs::Job<ViewPage> view_job;
  std::string view_job_key;
  std::string view_job_load_key;
  std::optional<ActiveSampleQuery> active_query;
  workspace::WorksheetView view;

  // Imports ("As database").
  jobs::Job<NewDatabase> import_job;
  std::string import_name;

  // Rebuilds of replicas made by older imports (stamp 2 or less), from the source file they came
  // from; the stamp of each replica is read once per modification time.
  struct StampCheck {
    std::filesystem::file_time_type mtime;
    std::int32_t stamp = 0;
    bool tried = false;  // a rebuild was attempted for this file state
    bool replica = false;  // a file of the replica folder (only those are rebuilt)
  };
  std::map<std::string, StampCheck> stamps;
  // The stamp of a replica at a modification time, read by a job (the frames wait for it).
  struct StampRead {
    std::string path;
    std::filesystem::file_time_type mtime;
    std::int32_t stamp = 0;
    bool replica = false;
  };
  jobs::Job<StampRead> stamp_job;
  jobs::Job<std::vector<ImportedTable>> rebuild_job;
  std::string rebuild_database;
  std::string rebuild_source;

  // Column recipes. `recipe_outcome` is set when the job ended (true on success) until the panel
  // reads it to close the dialog.
  jobs::Job<std::uint64_t> recipe_job;
  RecipeKind recipe_kind = RecipeKind::Split;
  std::optional<bool> recipe_outcome;
  std::string recipe_column;
  std::string recipe_database;
  std::string recipe_table;

  // Dedupe and fill: one data tool at a time, run as a job. `tool_outcome` is set when it ended
  // (true on success) until the panel reads it to close the dialog that started it.
  jobs::Job<std::uint64_t> tool_job;
  std::string tool_label;
  bool tool_is_dedupe = false;
  std::optional<bool> tool_outcome;

  // Exports: one at a time; a finished one is recorded in `history`.
  jobs::Job<ForgeExportOutcome> export_job;

  // Sample tab runs.
  jobs::Job<SqlRun> sql_job;
  std::string sql_job_path;
  std::string sql_job_prefix;

  std::optional<PendingQueryOpen> pending_query_open;
  SqlEditorState editor;
  SchemaEditorState schema_editor;
  bool table_data_changed = false;
};

// Loads the stores once, on the calling thread (the shell tells of one that could not be read).
void ensure_stores(ForgeState& s);
// The same by a job: started once, true once its end was taken and the state is the stored one.
// Nothing is drawn or saved before, so no store is written over before it was read.
bool load_stores(ForgeState& s, jobs::JobRunner& runner);
void save_files(ForgeState& s, std::string& status);
void save_schema(ForgeState& s, std::string& status);
void save_queries(ForgeState& s, std::string& status);
// The stores are handed to the store writer; a write of theirs that failed later (it waits for
// the retry) is told in `status` as a refused save is.
void tell_queued_save_failures(std::string& status);

DatabaseItem* find_database(ForgeState& s, const std::optional<std::string>& id);
const DatabaseItem* selected_database(const ForgeState& s);
const TableItem* selected_table(const ForgeState& s);
// Names of the selected database and table when both are selected.
std::optional<std::pair<std::string, std::string>> selected_names(const ForgeState& s);

TableItem table_item_from_scan(const std::string& name, const std::vector<std::string>& columns);
// Rebuilds a database's tables from a scan; tables keep ids by name, the selection by name.
void apply_table_list(DatabaseItem& db, const std::vector<ReplicaTableInfo>& infos);
// The SQLite file of a database: its own path when it exists, else a listed source file whose
// stem matches the database name (" copy" ignored), compared without ASCII case.
std::optional<std::string> database_file_path(const DatabaseItem& db, const std::vector<FileItem>& files);
// The same for a frame: from what the last file check found, touching no disk.
std::optional<std::string> database_file_path(const ForgeState& s, const DatabaseItem& db);
// Whether the file is there as the last check found it (a path not checked yet: there); the
// path is checked again soon. Touches no disk.
bool file_present(const ForgeState& s, const std::string& path);
// The facts of the last check of the path, none before its first.
const FileFacts* file_facts(const ForgeState& s, const std::string& path);
// What a file check finds for one path (a job's work).
FileFacts check_file(const std::string& path);

// The source file a replica of an older import is rebuilt from, with whether it is a workbook;
// none when the replica is current or no listed file matches. A replica stamped 1 (made from a
// workbook) is never rebuilt from delimited text.
std::optional<std::pair<std::string, bool>> rebuild_source_for(const DatabaseItem& db, std::int32_t stamp,
                                                               const std::vector<FileItem>& files);

// One frame's steps, before drawing: the table-list job, the view job, the import and Sample
// jobs, and saved-query opening. `status` gets the messages of finished jobs.
void advance(ForgeState& s, jobs::JobRunner& runner, std::string& status);
// Takes the export job's answer once it is in (the file into the history, the outcome into
// `status`); `advance` does it too. For the steps between frames while another module is shown.
void take_forge_export(ForgeState& s, std::string& status);

// The view the current selection and view settings ask for (keys, message, and the load).
ViewTarget view_target(const ForgeState& s);
// Whether the shown rows are stale (a load for another key runs or is due).
bool view_loading(const ForgeState& s);
void forget_sample(ForgeState& s);

// "As database" for a files-list entry: SQLite files are bound where they lie; CSV, TSV and
// workbooks are imported in a job; others get a database without a file. False when the id is
// unknown or an import already runs.
bool start_as_database(ForgeState& s, jobs::JobRunner& runner, const std::string& file_id, std::string& status);
bool import_running(const ForgeState& s);
jobs::Progress import_progress(const ForgeState& s);

// Runs the first statement of `sql` against the selected database's file in a job; its outcome
// goes to `status` with `prefix` ("TableForge Sample", "TableForge Builder").
void start_sample_sql(ForgeState& s, jobs::JobRunner& runner, const std::string& sql, const std::string& prefix,
                      std::string& status);
bool sample_sql_running(const ForgeState& s);
// The selected database's file and the selected table, or the error shown for it.
Result<std::pair<std::string, std::string>> resolve_selected_table(ForgeState& s);
// "{path}::{table}" of the selection, when there is one.
std::optional<std::string> editor_target_key(ForgeState& s);
// Fills an empty editor with the first-200 text of a newly selected table.
void adapt_editor(ForgeState& s);
void apply_sql_preset(ForgeState& s, int mode, std::string& status);
void clear_sample_query(ForgeState& s, std::string& status);
bool sample_query_applies(ForgeState& s);

// After the databases list changed: renamed replica files follow their names (a file another
// entry names stays), deleted entries take their replica file along unless another entry names
// it. The files are moved and removed by a job (advance() takes its end); `status` tells that it
// runs, then what it did or why it failed.
void apply_database_edits(ForgeState& s, jobs::JobRunner& runner, const std::vector<DatabaseItem>& before,
                          std::string& status);
bool replica_edits_running(const ForgeState& s);
// The path a replica file has now, for a path a job was given before a rename moved the file
// (a path never moved comes back as it is).
std::string current_replica_path(const ForgeState& s, const std::string& path);
// Takes the job's end when it is in (advance() does it too): for the steps between frames.
void take_replica_edits(ForgeState& s, std::string& status);
// Between frames while the panel is hidden, as advance() does in its frames: takes the ends of the
// jobs on database files (tables and files), sends back the moves a failed store write named,
// and starts the file edits that wait.
void advance_replica_edits_between_frames(ForgeState& s, jobs::JobRunner& runner, std::string& status);
// At exit: waits for the running jobs (tables and files) and carries out the file edits still
// waiting, so the stored entries name the files and tables as they are.
void finish_replica_edits(ForgeState& s);
// After a database's tables list changed: renames and drops run on its SQLite file in a job
// (advance() takes its end); a failure puts the entry back. Dropped tables of a file outside the
// replica folder are put back and the first waits in `consent_wanted` for the user's consent.
void apply_table_edits(ForgeState& s, jobs::JobRunner& runner, const std::vector<TableItem>& before,
                       std::string& status);
bool table_edits_running(const ForgeState& s);
// Drops a table of the user's own file after the user agreed, in a job.
void drop_confirmed_table(ForgeState& s, jobs::JobRunner& runner, const std::string& database_id,
                          const std::string& table_name, std::string& status);
// The file name a replica takes for a database name: every character but ASCII letters, digits
// and "-" becomes "_" ("database" when empty), kept to its first 100 characters, then "_2", "_3" …
// while the name is taken.
std::filesystem::path replica_rename_target(const std::filesystem::path& old_path, const std::string& name);

// Saved queries.
void open_saved_query(ForgeState& s, const std::string& query_id, std::string& status);
QueryRunStatus query_open_status(const ForgeState& s, const PendingQueryOpen& open, std::string& text,
                                 std::uint8_t& step);
void save_query_from_editor(ForgeState& s, const std::string& sql, std::string& status);

// The tables the query builder offers for the selected database: each table with its columns
// (read from the file when none are stored; a table that cannot be read has none), the selected
// table's name, and the key "{database id}|{file}" whose change starts the builder over.
struct BuilderCatalogue {
  std::string catalogue_key;
  std::vector<std::pair<std::string, std::vector<std::string>>> table_list;
  std::optional<std::string> selected_name;
};
// Touches no disk: columns a table does not store come from the reads advance() has a job make.
Result<BuilderCatalogue> builder_table_picker(const ForgeState& s);

// A recipe's title ("Split by delimiter" …), which names it in the status line.
std::string recipe_title(AppLocale lang, RecipeKind kind);
// Runs a column recipe on the selected replica table in a job; the outcome goes to `status`.
void start_recipe(ForgeState& s, jobs::JobRunner& runner, const Recipe& recipe, std::string& status);

// Deletes the duplicates of the selected replica table in a job; the outcome goes to `status`
// ("TableForge: Deduplicate — removed {} duplicate row(s)" or "… failed — {}").
void start_dedupe(ForgeState& s, jobs::JobRunner& runner, const std::vector<std::string>& match_columns,
                  const std::vector<KeepRule>& rules, std::string& status);
// Runs a fill mode on the selected replica table in a job; `label` is the mode's title.
void start_fill(ForgeState& s, jobs::JobRunner& runner, const FillRequest& request, FillMode mode,
                const std::string& label, std::string& status);
bool tool_running(const ForgeState& s);

// The replica file and table an export of the selection reads, or the error to show.
Result<std::pair<std::string, std::string>> export_source(ForgeState& s);
// Whether the view's fields, filter and sort have been made for a table yet (the SQLite copy does
// not need them); the refusal text otherwise.
Status export_view_ready(const ForgeState& s);
// Starts the export of the current view (or the copy of the replica file) to `destination`;
// the refusal text, or nothing when the job runs.
Status start_forge_export(ForgeState& s, jobs::JobRunner& runner, const ForgeExportFormat& format,
                          const std::string& delimiter, const std::filesystem::path& destination);
bool export_running(const ForgeState& s);
// Empties the export history and saves it; a failed save goes to `status`.
void clear_forge_export_history(ForgeState& s, std::string& status);

// Schema tab: reloads the CREATE text when the selected table or its file changed.
// Takes a finished read of the selected table's CREATE text, and starts one when the selection
// moved to another table. A failed read that CREATE asked for is told in `status`.
void sync_schema_editor(ForgeState& s, jobs::JobRunner& runner, std::string& status);
// CREATE: the selected table's text read again into the editor.
void reload_schema_editor(ForgeState& s, jobs::JobRunner& runner);
// Puts a SELECT of the table's columns in the Schema editor: at once from the stored columns,
// else from the columns a job reads in the file (the editor loads meanwhile).
void select_into_schema_editor(ForgeState& s, jobs::JobRunner& runner);

}  // namespace wd::table_forge
