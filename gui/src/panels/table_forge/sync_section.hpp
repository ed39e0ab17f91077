#pragma once
// The Sync section of the tools panel: four operation cards (clear, import, clone, rename) and
// the dialog of the open one, which gathers the inputs, starts the table job, shows its progress
// and its outcome. One dialog state serves the whole program (TableForge's tools and SqlPier's
// live tables), so one job is watched at a time; a job the dialog let go of still reports.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "table_forge/sync_jobs.hpp"
#include "table_forge/sync_source.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}
namespace wd::dialogs {
class Dialog;
}

namespace wd::panels::forge {

struct ForgePanel;

struct SyncStatus {
  enum class Kind { None, Success, Error };
  Kind kind = Kind::None;
  std::string text;
};

struct SyncDialogState {
  SyncStatus status;
  std::string new_name;
  std::string delimiter = ",";
  std::string source_path;
  std::vector<std::string> headers;
  std::vector<std::string> mapping;  // one per table column: the source header, empty: "(skip)"
  bool confirm_clear = false;
  // An import in Replace mode waits for a second yes: the key of the table it would empty.
  std::optional<std::string> confirm_replace;
  table_forge::ImportMode mode = table_forge::ImportMode::Append;
  table_forge::SyncOp selected_op = table_forge::SyncOp::None;
  table_forge::SyncOp open_op = table_forge::SyncOp::None;
  bool open_for_live = false;  // the open dialog is SqlPier's (a live table), else TableForge's
  table_forge::SyncSourceFormat format = table_forge::SyncSourceFormat::CsvComma;

  table_forge::SyncJobs jobs;
  std::shared_ptr<dialogs::Dialog> file_dialog;                 // the open "Choose file…" dialog
  jobs::Job<table_forge::SyncSource> header_job;                // the chosen file's header being read
  std::vector<std::string> header_job_columns;                  // the table columns it maps onto
  std::optional<std::string> rollback_key;                      // the live table last checked
  jobs::Job<bool> rollback_job;                                 // whether it can roll back
  std::optional<bool> can_roll_back;
};

// The program's one dialog state.
SyncDialogState& sync_dialog_state();

// What the section acts on this frame.
struct SyncView {
  std::optional<table_forge::SyncTarget> target;  // none: `error` says why
  std::string error;
  std::string table;                 // empty: no table
  std::vector<std::string> columns;  // in table order
  // A table is selected but cannot be reached (`error` says why, as `table` is empty).
  bool selected_unreachable = false;
};

// Applies a finished job's outcome to the host's own state (lists, cached views).
using SyncApply = std::function<void(const table_forge::FinishedSync&)>;

// Which ended jobs a panel collects (by their target).
using SyncWanted = std::function<bool(const table_forge::SyncTarget&)>;

// Collects the ended jobs `wanted` accepts: each is applied (unless it failed) and told on the
// status line, and the watched one's outcome shows in the dialog. Every frame of the panel,
// whether the section is drawn or not.
void poll_sync_jobs(SyncDialogState& st, shell::ModulePanelArgs& args, const SyncWanted& wanted,
                    const SyncApply& apply);

// The cards and, when one is open, the dialog; once per frame while the section shows.
void show_sync_section(SyncDialogState& st, const SyncView& view, shell::ModulePanelArgs& args);

// TableForge's Sync section on the selected replica table, and the collection of the jobs on
// replica tables (each frame of the panel).
void show_forge_sync_section(ForgePanel& p, shell::ModulePanelArgs& args);
void poll_forge_sync_jobs(ForgePanel& p, shell::ModulePanelArgs& args);

// The source kind's pop-up list and the "Choose file…" row of the import form.
void sync_source_kind_list(float button_min_width, float min_width, table_forge::SyncSourceFormat& format,
                           bool& changed);
void sync_source_file_row(SyncDialogState& st, const std::vector<std::string>& columns,
                          shell::ModulePanelArgs& args);

}  // namespace wd::panels::forge
