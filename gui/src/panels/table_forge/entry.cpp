// TableForge's module registry entry.
#include "panels/table_forge/panel.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

shell::ModuleEntry table_forge_entry() {
  return shell::module_entry<panels::forge::ForgePanel>(
      shell::ActiveView::TableForge,
      [](panels::forge::ForgePanel& panel, shell::ModulePanelArgs& args) { panels::forge::show_table_forge(panel, args); });
}

}  // namespace wd::modules
