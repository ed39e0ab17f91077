#pragma once
// SqlPier's Export and History tabs: the nine export cards, the custom delimiter and SQLite
// tables windows, the save dialog, the export job and its footer text, and the history cards.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/jobs.hpp"
#include "panels/workspace/export_history_pane.hpp"
#include "shell/module_registry.hpp"
#include "sql_pier/export_job.hpp"
#include "workspace/export_history.hpp"

namespace wd::dialogs {
class Dialog;
}

namespace wd::panels {

struct PierExportState {
  // Custom delimiter window.
  bool custom_open = false;
  sql_pier::DelimiterChoice choice = sql_pier::DelimiterChoice::Comma;
  std::string custom_text;
  // SQLite tables window: the current database's tables, each chosen or not.
  bool sqlite_open = false;
  std::vector<std::pair<std::string, bool>> tables;
  jobs::Job<std::vector<std::string>> tables_job;

  // The save dialog of the export being started, and what it is for.
  std::shared_ptr<dialogs::Dialog> dialog;
  sql_pier::ExportFormat pending_format = sql_pier::ExportFormat::CsvComma;
  sql_pier::ExportSource pending_source;
  workspace::ExportFileFormat pending_file_format;
  std::vector<std::string> pending_tables;

  // The running export (one at a time).
  jobs::Job<sql_pier::ExportDone> job;

  workspace::ExportHistory history{workspace::kSqlPierExportHistory};
  bool clear_confirm = false;
  // A cut Run's export waiting for the person's word before the statement is sent again.
  bool rerun_ask = false;
  sql_pier::ExportSource rerun_source;
  sql_pier::ExportFormat rerun_format = sql_pier::ExportFormat::CsvComma;
  FolderReveal reveal;  // Show in folder of a history card

  bool busy() const { return dialog != nullptr || job.valid(); }
};

// What the export reads: available while a table is selected; made (password opened) on a click.
struct PierExportSource {
  bool available = false;
  std::function<Result<sql_pier::ExportSource>()> make;
};

// The cards and the two windows.
void show_pier_export_pane(PierExportState& s, const PierExportSource& source, shell::ModulePanelArgs& args,
                           std::string& status);

// Every frame: the save dialog's answer starts the job; a finished job writes the status line
// ("Exported {} rows to {}", "Exported {} table(s) to {}" or "Export failed — {}") and the history.
// A Show in folder of a history card tells its outcome. Answers the footer text ("Pipeline idle"
// or the progress).
std::string poll_pier_export(PierExportState& s, shell::ModulePanelArgs& args, std::string& status);
// Takes the export job's answer once it is in: the file goes into the history and the outcome
// into `status`. Answers whether it took one.
bool take_pier_export(PierExportState& s, std::string& status);

// The History tab and the footer's Clear history button and confirmation window.
void show_pier_export_history(PierExportState& s, jobs::JobRunner& runner);
void show_pier_export_footer(PierExportState& s, const std::string& footer_text);
void show_pier_clear_history_window(PierExportState& s, std::string& status);
// The question asked before a cut Run is sent again for its export; a yes starts that export.
void show_pier_rerun_window(PierExportState& s, shell::ModulePanelArgs& args, std::string& status);

// Starts a file export of `format` through the save dialog (the card's Export button).
void start_pier_file_export(PierExportState& s, const sql_pier::ExportSource& source, sql_pier::ExportFormat format,
                            shell::ModulePanelArgs& args, std::string& status);
// Starts the SQLite copy of the chosen tables through the save dialog.
void start_pier_sqlite_copy(PierExportState& s, const sql_pier::ExportSource& source, shell::ModulePanelArgs& args,
                            std::string& status);

}  // namespace wd::panels
