#pragma once
// TableForge's panel: the left rail with the files, tables, databases and queries lists, the
// primary pane (Worksheet, Schema, Sample, Builder) and the secondary pane (Scripts, Export,
// History), drawn over the one workbench state its slot owns.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/list_state.hpp"
#include "panels/workspace/export_history_pane.hpp"
#include "table_forge/files.hpp"
#include "table_forge/workbench.hpp"

namespace wd::shell {
struct ModulePanelArgs;
}
namespace wd::dialogs {
class Dialog;
}

namespace wd::panels::forge {

// A table of the user's own SQLite file that waits for the user's consent to be dropped.
struct DropConsent {
  std::string database_id;
  std::string table;
  std::string path;
};

// The Recipes section of the Scripts tab: the highlighted card and the open dialog's inputs.
// The recipe's `delimiter` is the split's; the join takes its own choice.
struct RecipeDialog {
  std::optional<table_forge::RecipeKind> highlighted;
  std::optional<table_forge::RecipeKind> open;
  table_forge::Recipe recipe;
  table_forge::JoinDelimiter join_delimiter = table_forge::JoinDelimiter::Comma;
  std::string custom_delimiter;
  std::string sample_cell;
  std::string test_result;
};

// The Deduplicate section: ticked rule kinds in priority order (0 by date, 1 ID ascending,
// 2 ID descending), match columns in tick order, each kind's column and choice, the dialog.
struct DedupeDialog {
  std::vector<std::uint8_t> rule_kinds;
  std::vector<std::string> match_columns;
  std::map<std::uint8_t, std::string> rule_columns;
  std::uint8_t choices[3] = {0, 0, 0};  // by date: 0 latest, 1 earliest; ID kinds: 0 keep max, 1 keep min
  bool dialog_open = false;
  std::optional<std::uint8_t> highlighted;
};

// The Fill section: the highlighted and the open mode (5: none) and the dialog's inputs.
struct FillDialog {
  table_forge::FillRequest request;
  std::uint8_t selected_mode = table_forge::kFillNone;
  std::uint8_t open_mode = table_forge::kFillNone;
};

// The Export tab: the save dialog of a started export, the custom separator window and the
// History tab's clear confirmation.
struct ExportPane {
  std::unique_ptr<dialogs::Dialog> save;
  const table_forge::ForgeExportFormat* pending = nullptr;
  std::string pending_delimiter;
  bool separator_open = false;
  table_forge::ExportSeparator separator = table_forge::ExportSeparator::Comma;
  std::string other_delimiter;
  bool clear_confirm = false;
  FolderReveal reveal;  // Show in folder of a history card
};

struct ForgePanel {
  ForgePanel();
  ~ForgePanel();
  ForgePanel(const ForgePanel&) = delete;
  ForgePanel& operator=(const ForgePanel&) = delete;

  table_forge::ForgeState state;
  std::string hidden_status;  // what a step between frames had to tell, for the next frame
  lists::NamedListState files_list;
  lists::NamedListState queries_list;
  lists::NamedListState databases_list;
  lists::NamedListState tables_list;
  std::optional<std::string> upload_message;
  std::unique_ptr<dialogs::Dialog> browse;  // the Upload window's open dialog
  // Dropped or picked files are looked at (folder or file, SQLite by its first bytes) by a job,
  // one batch at a time; `from_window`: given to the Upload window, which shows a refusal and
  // closes once something was added.
  struct Intake {
    std::vector<std::string> paths;
    bool from_window = false;
  };
  jobs::Job<table_forge::FileIntake> intake;
  bool intake_from_window = false;
  std::vector<Intake> intake_waiting;
  std::optional<DropConsent> consent;
  RecipeDialog recipes;
  DedupeDialog dedupe;
  FillDialog fill;
  ExportPane exports;
};

void show_table_forge(ForgePanel& panel, shell::ModulePanelArgs& args);
// Between frames while another module is shown: an export that ends is taken, so its file is in
// the history even when the program is left from the other module; the queued renames and
// deletions of database files start, and their ends are taken and stored; what they tell is told
// on TableForge's next frame.
void table_forge_background(ForgePanel& panel, bool shown, jobs::JobRunner& runner);

// The primary tab the pane frame shows (0 Worksheet … 3 Builder), and a change of it.
std::size_t forge_primary_tab();
void set_forge_primary_tab(std::size_t index);

}  // namespace wd::panels::forge
