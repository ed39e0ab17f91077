// InkSlate's module registry entry.
#include "panels/ink_slate/frame.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

shell::ModuleEntry ink_slate_entry() {
  return shell::module_entry<panels::ink::InkSlateState>(
      shell::ActiveView::InkSlate,
      [](panels::ink::InkSlateState& state, shell::ModulePanelArgs& args) {
        panels::ink::InkServices services{args.jobs, &args.dialogs, &args.textures, {}};
        panels::ink::show_ink_slate(state, services, args.status);
      },
      [](panels::ink::InkSlateState& state) { panels::ink::flush_design_save(state); });
}

}  // namespace wd::modules
