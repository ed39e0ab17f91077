#pragma once
// TableForge's panel: the left rail with the files, tables, databases and queries lists, the
// primary pane (Worksheet, Schema, Sample, Builder) and the secondary pane (Scripts, Export,
// History), drawn over the one workbench state its slot owns.
#include <memory>
#include <optional>
#include <string>

#include "lists/list_state.hpp"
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
struct RecipeDialog {
  std::optional<table_forge::RecipeKind> highlighted;
  std::optional<table_forge::RecipeKind> open;
  table_forge::Recipe recipe;
  std::string sample_cell;
  std::string test_result;
};

struct ForgePanel {
  ForgePanel();
  ~ForgePanel();
  ForgePanel(const ForgePanel&) = delete;
  ForgePanel& operator=(const ForgePanel&) = delete;

  table_forge::ForgeState state;
  lists::NamedListState files_list;
  lists::NamedListState queries_list;
  lists::NamedListState databases_list;
  lists::NamedListState tables_list;
  std::optional<std::string> upload_message;
  std::unique_ptr<dialogs::Dialog> browse;  // the Upload window's open dialog
  std::optional<DropConsent> consent;
  RecipeDialog recipes;
};

void show_table_forge(ForgePanel& panel, shell::ModulePanelArgs& args);

// The primary tab the pane frame shows (0 Worksheet … 3 Builder), and a change of it.
std::size_t forge_primary_tab();
void set_forge_primary_tab(std::size_t index);

}  // namespace wd::panels::forge
