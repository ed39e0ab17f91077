// TableForge's module registry entry.
#include "panels/table_forge/panel.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

// Builds the registry entry for ForgePanel: one callback draws the panel, another finishes pending
// replica edits, and table_forge_background is attached as the background step before the entry is
// returned.
shell::ModuleEntry table_forge_entry() {
  shell::ModuleEntry e = shell::module_entry<panels::forge::ForgePanel>(
      shell::ActiveView::TableForge,
      [](panels::forge::ForgePanel& panel, shell::ModulePanelArgs& args) { panels::forge::show_table_forge(panel, args); },
      [](panels::forge::ForgePanel& panel) { table_forge::finish_replica_edits(panel.state); });
  shell::set_background_step<panels::forge::ForgePanel>(e, panels::forge::table_forge_background);
  return e;
}

}  // namespace wd::modules
