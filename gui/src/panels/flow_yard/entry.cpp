// FlowYard's module registry entry.
#include "panels/flow_yard/panel.hpp"
#include "shell/module_registry.hpp"

namespace wd::modules {

shell::ModuleEntry flow_yard_entry() {
  return shell::module_entry<flow_yard_gui::YardState>(
      shell::ActiveView::FlowYard,
      [](flow_yard_gui::YardState& state, shell::ModulePanelArgs& args) { flow_yard_gui::show_flow_yard(state, args); },
      [](flow_yard_gui::YardState& state) { flow_yard_gui::flush_flow_yard(state); });
}

}  // namespace wd::modules
